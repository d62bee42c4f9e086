// The memory one image load may take, counted where it is taken: every
// allocation a decoder makes through SDL on the loading thread (surfaces,
// the library's own buffers, what it reads a whole file into) is charged
// to the load, and one past the bound fails as out of memory does.
#pragma once

#include <cstdint>

namespace gorble_sdl2 {

// What SDL allocates for one load: a picture at the pixel bound in four
// bytes a pixel, and room for the decoder's own buffers.
constexpr std::int64_t kLargestImageBytes = (std::int64_t(1) << 30) + (std::int64_t(1) << 26);

// The JPEG decoder's own working memory (coefficients of a progressive or
// multi-scan file, kept by the decoder outside SDL) has a bound of its own,
// held by reading the file's frame header before the decoder does.
constexpr std::int64_t kLargestJpegWorkBytes = std::int64_t(768) << 20;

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
