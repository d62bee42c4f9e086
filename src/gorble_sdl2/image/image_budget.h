// The memory one image load may take, counted where it is taken: every
// allocation a decoder makes through SDL on the loading thread (surfaces,
// the library's own buffers, what it reads a whole file into) is charged
// to the load, and one past the bound fails as out of memory does.
#pragma once

#include <SDL.h>

#include <setjmp.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace gorble_sdl2 {

// What one load may hold: what its decoder allocates through SDL, and what
// a decoder keeps outside SDL as the file's header tells it (a JPEG's
// coefficients, a lossless WebP's pixels, a TIFF's strip).  A picture at
// the pixel bound in four bytes a pixel fits, with room for buffers.
constexpr std::int64_t kLargestImageBytes = (std::int64_t(1) << 30) + (std::int64_t(1) << 26);

// How a decoder lays out a gradient that it paints through a table of
// colours, indexed by numbers it works out from the block: a head of
// `head` bytes that starts with the `transform` floats taking a pixel's
// position to the gradient's (the index is that position, scaled), and
// holds the count of stops (an int at `count_at`); then `stop` bytes a
// stop, its position a float `offset_at` into it (the stops fill the
// table between their positions).  Such a block is taken with malloc, of
// exactly its stops' size.
struct gradient_layout {
    std::size_t head = 0, transform = 0, count_at = 0, stop = 0, offset_at = 0;

    bool used() const { return stop != 0; }
    // Whether a block of `size` may be a gradient of one stop or more.
    bool may_be(std::size_t size) const { return used() && size >= head + stop && (size - head) % stop == 0; }
    // The gradient `p` (a block of `size`, with at least `stop` bytes of
    // slack past it) mended so that every index its decoder works out from
    // it lies in the table, and a gradient of one stop is painted as that
    // stop: see gradient_mends.
    void mend(void* p, std::size_t size) const;
};

// Finds the gradients of one decode among the blocks it takes, each once
// it is written (which a decoder has done by the time it takes its next
// block), and mends them once the decoder has read the whole file: after
// its last shape the reader works the picture's size into every
// gradient's transform, and inverts it, which can take a number mended
// before past a float's range or make it none.  Only where this
// decoder's arithmetic is done and before it paints can a number be
// checked for what it becomes: any number a file gives may come out of it
// not a number or past a float's range.
//
// A gradient is made for the shape that paints with it: a block of a
// gradient's size, whose count is what that size holds and whose address
// the block taken just before it (or the one before that, for a shape's
// second gradient) holds by then.  The mend writes only numbers the
// decoder reads as a gradient's.  The file's bytes are the first block the
// decode takes (grown, it moves), and it frees them once it has read them.
class gradient_mends {
public:
    void use(const gradient_layout& layout) { layout_ = layout; }
    // Before each block the decoder takes.
    void before_block() {
        if (recent_[0].pending) mend_newest();
    }
    // A block the decoder took, with malloc or otherwise.
    void taken(void* p, std::size_t size, bool from_malloc);
    // A block the decoder freed (`moved`: resized, and taken again next).
    void gone(void* p, bool moved = false);
    // The decode is over: no block is pending, nor holds a gradient.
    void forget_blocks() {
        for (block& b : recent_) b = {};
        found_.clear();
        file_ = nullptr;
        file_taken_ = file_moving_ = false;
    }

private:
    void mend_newest();
    struct block {
        void* p = nullptr;
        std::size_t size = 0;
        bool pending = false;  // may be a gradient, not yet written
    };
    gradient_layout layout_;
    // The last blocks taken, the newest first.
    block recent_[3];
    // The gradients found while the file is read and not freed since, by
    // address, with their sizes: mended once it is read.
    std::unordered_map<void*, std::size_t> found_;
    // The block of the file's bytes, once taken; moving when it is resized.
    void* file_ = nullptr;
    bool file_taken_ = false, file_moving_ = false;
};

// Puts the counting allocator under SDL; once, before the first load.  Blocks SDL allocated before stay
// valid: the counting allocator hands them to the same functions.
void install_image_budget();

// The budget of one load: what the calling thread allocates through SDL
// while a charged_to of it lives.
class image_budget {
public:
    image_budget() = default;
    image_budget(const image_budget&) = delete;
    image_budget& operator=(const image_budget&) = delete;

    // Takes `bytes` that a decoder will allocate outside SDL; false (and
    // nothing taken) when they do not fit.
    bool reserve(std::int64_t bytes);

    // Whether an allocation was refused; `wanted` is how much the load
    // would have held with it.
    bool exceeded() const { return refused_; }
    std::int64_t wanted() const { return wanted_; }

    // Reading the file stopped at one of the stream's bounds, which
    // `message` names: the load fails with it, and no large block is
    // allocated for it any more (a decoder that reads a whole file then
    // fails at once).
    void exhaust(const char* message) {
        exhausted_ = true;
        SDL_strlcpy(exhaustion_, message, sizeof exhaustion_);
    }
    bool exhausted() const { return exhausted_; }
    const char* exhaustion() const { return exhaustion_; }

    // Gives each block this load takes at least `bytes` of zeroed slack past
    // its end, for a decoder known to read that far past one.
    void widen_slack(std::size_t bytes) {
        if (bytes > slack_) slack_ = bytes;
    }

    // Finds and mends the gradients the decoder makes, laid out so.
    void mend_gradients(const gradient_layout& layout) {
        gradients_.use(layout);
        widen_slack(layout.stop);
    }

    // Whether the last decode run_abandonable ran was abandoned.
    bool abandoned() const { return abandoned_; }

    // Whether it was abandoned for its time: past the seconds of the
    // loading thread's processor time run_abandonable was given.
    bool overran() const { return overran_; }

    // Whether it was abandoned because the C library gave no block it asked
    // for (within the bound).
    bool starved() const { return starved_; }

private:
    friend struct budget_access;
    friend SDL_Surface* run_abandonable(image_budget&, int, SDL_Surface* (*)(void*), void*);
    // Set while an abandonable decoder runs: where a refusal jumps to, and
    // the blocks the decoder took, freed if it is abandoned.
    sigjmp_buf* abandon_to_ = nullptr;
    std::unordered_set<void*> decoder_blocks_;
    bool abandoned_ = false;
    bool overran_ = false;
    bool starved_ = false;
    // The blocks this load allocated and has not freed, each with the size
    // asked for it: only these are credited back when freed.  A block made
    // before the load (a Surface a file object's read() drops, say) is not
    // the load's to spend.
    std::unordered_map<void*, std::size_t> owned_;
    std::int64_t held_ = 0;
    std::int64_t wanted_ = 0;
    bool refused_ = false;
    bool exhausted_ = false;
    char exhaustion_[120] = {};
    // What each block has past its end, zeroed.  The image library reads a
    // little past some of its blocks (the vector reader a byte past a style
    // rule it copied, the XCF reader two past a tile) and reads fields it
    // never set: with zeros there, one file gives one picture.  Small, so
    // that the sanitizers still report a read any further past a block.
    std::size_t slack_ = 16;
    gradient_mends gradients_;
};

// The processor time an abandonable decoder may take, in seconds, for a
// picture of `pixels` (as its file declares it) read from `file_bytes`: a
// few bytes of vector picture can ask for unbounded drawing (dashes finer
// than a float's spacing never end, and allocate nothing; every shape
// costs the whole canvas), which no allocation shows.  The vector reader
// clears a whole row of the canvas for each row of each shape and draws
// each shape's area, and parses the whole file first: its time grows with
// both.  The bound is some seven times what the largest valid drawings
// take here (a 6667 x 6667 map of a country's borders takes six seconds,
// and is allowed 43), so that a device several times slower still draws
// them; ten seconds at the least, well past what a small picture takes.
constexpr int kShortestAbandonableWork = 10;
inline int longest_abandonable_work(std::int64_t pixels, std::int64_t file_bytes) {
    // 0.75 microseconds a pixel and 0.1 a byte of file.
    return kShortestAbandonableWork + int((pixels / 4 * 3 + file_bytes / 10) / 1000000);
}

// Runs `decode(context)` under `budget` so that the decoder is never handed
// a null: where the budget would refuse it a block, or the C library gives
// none (`budget.starved()`), the decoder is abandoned (a jump back here);
// the result is then null and `budget.abandoned()` true.  So it is when its
// time passes `seconds` of processor time, at a moment it runs the image
// library's own code (never inside SDL, the C library or a stream's
// callback, which may hold a lock); `budget.overran()` then says so.  The
// time is the decoder's own: it pauses while an outside_image_budget lives
// (script code a read runs, and any load that code makes, with a time of its
// own), and no other decode's time may run on the thread when it is
// called.  Of the blocks the decoder took, only those its picture (if it made
// one) or SDL's own globals hold are kept: the rest are freed, whether it
// was abandoned, failed or succeeded.  Only for a decoder that uses its
// allocations unchecked and whose whole state is what it allocates through
// SDL: it holds no lock, no file and no other library's handle across an
// allocation, and hands no block but its picture to anything that outlives
// it.
SDL_Surface* run_abandonable(image_budget& budget, int seconds, SDL_Surface* (*decode)(void*), void* context);

// While it lives, what the calling thread allocates through SDL is charged
// to `budget`.  A load charges only its decoder's work: script code it runs
// (a file object's methods, a name's encode) is never its to pay for, and
// a decoder runs with the interpreter lock let go, where no script code
// runs but a stream's, which steps outside (outside_image_budget).
class charged_to {
public:
    explicit charged_to(image_budget& budget);
    ~charged_to();
    charged_to(const charged_to&) = delete;
    charged_to& operator=(const charged_to&) = delete;

private:
    image_budget* outer_;
};

class time_bound;

// While it lives, no allocation on this thread counts for any load, and the
// processor time of the decode under way is not counted: what script code
// behind a file object does is not the decoder's (blocks it makes are never
// freed with an abandoned decoder, and a load it makes in turn has a budget
// and a time of its own).
class outside_image_budget {
public:
    outside_image_budget();
    ~outside_image_budget();
    outside_image_budget(const outside_image_budget&) = delete;
    outside_image_budget& operator=(const outside_image_budget&) = delete;

private:
    image_budget* saved_;
    time_bound* paused_;
};

}  // namespace gorble_sdl2
