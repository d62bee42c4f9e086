// The pixel pass and border fill of gltexture's premultiply: plain C++ on
// buffers, no Python, run with the interpreter lock released.  The row
// loops are vectors of the instruction set chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::gl::gltexture_module {

// A box's pixels outside the surface before and after it on one axis (0 or
// 1 each): never read, only filled by the border copy.
struct axis_plan {
    int lead;
    int trail;
};

struct premultiply_job {
    const std::uint8_t* pixels;  // the surface's first row
    int pitch;
    int x, y;           // the box's corner on the surface
    std::uint8_t* out;  // w * h * 4 bytes, never the surface's own
    int w, h;
    axis_plan columns, rows;
    bool alpha;
    bool left, top, right, bottom;
};

// Writes the box into `out`, then the border columns and rows.
void run_premultiply(const premultiply_job& job);

// One row of `n` 32-bit pixels into a buffer that does not overlap it:
// colour bytes premultiplied by byte 3, or byte 3 set to 255.
void premultiply_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t n);
void opaque_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t n);

}  // namespace tavik::gl::gltexture_module
