// The picture size an image file's header declares, read before any of the
// image library's decoders allocates for it: a few bytes of file can claim
// gigabytes.
#pragma once

#include "src/gorble_sdl2/image/image_bounds.h"
#include "src/gorble_sdl2/image/image_budget.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>

namespace gorble_sdl2 {

// Encoders write a few scans, a few dozen at the most: past this a file is
// made to cost time, each scan walking every block of the picture.
constexpr int kLargestJpegScans = 256;

// The most colour keys an XPM reader compares (bytes of key, for every
// pixel, along the longest chain of its colour table), and the most pixels
// an XCF reader walks (every layer's tiles and its copy onto the canvas,
// every channel's fill and copy): some seconds of work, many times what
// real pictures ask.
constexpr std::int64_t kLargestXpmKeyWork = std::int64_t(1) << 32;
constexpr std::int64_t kLargestXcfWork = std::int64_t(1) << 34;

struct declared_size {
    bool known;  // false: no format this reader knows, or a header cut short
    std::int64_t width, height;
    // A picture whose size no header gives: its decoder takes it from the
    // extent of what it draws.
    bool undeclared = false;
    // What the decoder keeps outside SDL besides the picture, in bytes.
    std::int64_t work_bytes = 0;
    // What a decoder that uses its allocations unchecked takes through SDL
    // at once, as the header tells: refused past the bound before it starts.
    std::int64_t decoder_bytes = 0;
    // The decoder reads up to this many bytes past a block it allocated
    // (a colour map indexed by any byte): each block of the load has that
    // much slack, zeroed.
    std::size_t block_slack = 0;
    // The gradients the decoder makes, which the load mends as it makes
    // them (a decoder that reads a number from one as an index).
    gradient_layout gradients;
    // Why the file must not be decoded, or null.
    const char* refusal = nullptr;
};

// Reads the header at the stream's position and seeks back to it.  `tga`
// says the file is read as TGA, a format with no signature.
declared_size read_declared_size(SDL_RWops* rw, bool tga);

inline bool within_bounds(const declared_size& size) { return within_bounds(size.width, size.height); }

}  // namespace gorble_sdl2
