// The memory one image load may take, counted where it is taken: every
// allocation a decoder makes through SDL on the loading thread (surfaces,
// the library's own buffers, what it reads a whole file into) is charged
// to the load, and one past the bound fails as out of memory does.
#pragma once

#include <cstdint>

namespace gorble_sdl2 {

// What one load may hold: what its decoder allocates through SDL, and what
// a decoder keeps outside SDL as the file's header tells it (a JPEG's
// coefficients, a lossless WebP's pixels, a TIFF's strip).  A picture at
// the pixel bound in four bytes a pixel fits, with room for buffers.
constexpr std::int64_t kLargestImageBytes = (std::int64_t(1) << 30) + (std::int64_t(1) << 26);

// Puts the counting allocator under SDL; once, before the first load.  Blocks SDL allocated before stay
// valid: the counting allocator hands them to the same functions.
void install_image_budget();

// The budget of one load on the calling thread, for as long as it lives.
class image_budget {
public:
    image_budget();
    ~image_budget();
    image_budget(const image_budget&) = delete;
    image_budget& operator=(const image_budget&) = delete;

    // Takes `bytes` that a decoder will allocate outside SDL; false (and
    // nothing taken) when they do not fit.
    bool reserve(std::int64_t bytes);

    // Whether an allocation was refused; `wanted` is how much the load
    // would have held with it.
    bool exceeded() const { return refused_; }
    std::int64_t wanted() const { return wanted_; }

    // Reading the file stopped at the stream's bound: the load fails, and
    // no large block is allocated for it any more (a decoder that reads a
    // whole file then fails at once).
    void exhaust() { exhausted_ = true; }
    bool exhausted() const { return exhausted_; }

private:
    friend struct budget_access;
    std::int64_t held_ = 0;
    std::int64_t wanted_ = 0;
    bool refused_ = false;
    bool exhausted_ = false;
    image_budget* outer_;
};

}  // namespace gorble_sdl2
