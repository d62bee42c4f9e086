// The inner loops of the kernels in two forms: plain C++ (`portable`), and
// vectors of the widest instruction set the machine has (`vector`, chosen
// at run time; where the machine has no vectors it runs the plain form).
// Both give the same bytes; the kernels' public entries in pixels.h set up
// the arithmetic and call `vector`.
#pragma once

#include "native/pixels/pixels.h"

#include <algorithm>
#include <cstdint>

namespace tavik::pixels {

// A destination row of the transform: pixels x0 to x1 (none when x1 < x0),
// the first at the 16.16 source position (X, Y).
struct transform_span {
    int x0, x1;
    std::uint32_t X, Y;
};

struct transform_walk {
    view src, dst;
    const transform_span* spans;   // one per destination row
    std::uint32_t step_x, step_y;  // 16.16, added once per pixel
    std::uint32_t A;               // a * 256
    int alpha_shift;
};

// The destination in strips of 16 rows and tiles of 64 columns, so that a
// rotated walk reads a compact patch of the source.  For the part of each
// row's span within a tile, segment(y, first, last, X, Y) gets the row, its
// first and last pixel, and the 16.16 position of the first: its span's
// start plus whole steps, as per-pixel additions would give (modulo 2^32).
constexpr int transform_strip = 16, transform_tile = 64;

template <class Segment>
void for_each_segment(const transform_walk& walk, const Segment& segment) {
    constexpr int strip = transform_strip, tile = transform_tile;
    for (int y0 = 0; y0 < walk.dst.h; y0 += strip) {
        const int rows = std::min(strip, walk.dst.h - y0);
        for (int t0 = 0; t0 < walk.dst.w; t0 += tile)
            for (int y = y0; y < y0 + rows; y++) {
                const transform_span& sp = walk.spans[y];
                const int first = std::max(sp.x0, t0), last = std::min(sp.x1, t0 + tile - 1);
                if (first > last) continue;
                const std::uint32_t skipped = std::uint32_t(first - sp.x0);
                segment(y, first, last, sp.X + skipped * walk.step_x, sp.Y + skipped * walk.step_y);
            }
    }
}

// The colour matrix where every constant term k (trunc(c * 255)) lies
// within +-2^23: a sum s gives clamp(trunc(s) + k, 0, 255), which equals
// trunc(min(max(s, -k), 255 - k)) + k, NaN taken as -k; the bounds are
// exact floats.
struct matrix_terms {
    float c[4][4];  // c[k][j] multiplies byte j for byte k
    float low[4], high[4];
    int k[4];
    bool finite;  // every coefficient within +-2^100: no sum is NaN or infinite
    // The alpha row is (0, 0, 0, 1) with k 0 and no colour row reads alpha:
    // the alpha byte passes through.  Terms with a zero coefficient add a
    // zero (the pixels are finite), which leaves every sum as it is.
    bool keeps_alpha;
};

// A box pass of windows up to 129 samples (sums fit 16 bits): a sum s
// becomes (s * m) >> (16 + shift), exactly s / window.
struct short_box {
    int r;
    std::uint16_t m;
    int shift;
};

// Bilinear scaling with its columns and rows worked out.  Destination row
// y blends source rows top[y] and bottom[y] by fy[y] into one row, of
// which only the pixels first to last are needed; that row is kept with a
// copy of its edge pixel on either side (pixels -1 and src.w), so that
// destination pixel x blends the row's pixels column[x] and column[x] + 1
// by fx[x], column[x] running from -1 to src.w - 1: the clamped
// neighbours at both edges become a pair like any other.
struct scale_walk {
    view src, dst;
    const std::int32_t* column;
    const std::uint32_t* fx;
    const std::int32_t* top;
    const std::int32_t* bottom;
    const std::uint32_t* fy;
    int first, last;
};

// Row y blends the same two rows by the same weight as row y - 1: its
// blended row is the one already made.
inline bool repeats_row(const scale_walk& walk, int y) {
    return y > 0 && walk.top[y] == walk.top[y - 1] && walk.bottom[y] == walk.bottom[y - 1] &&
        walk.fy[y] == walk.fy[y - 1];
}

namespace portable {
template <int B>
void scale(const scale_walk& walk);
// tables: 256 words for each byte, the entries in place (table k << 8k).
void map32(const view& src, const view& dst, const std::uint32_t* tables);
// m: the four multipliers' low 16 bits, byte 0's first.
void linmap32(const view& src, const view& dst, const std::uint16_t (&m)[4]);
void transform32(const transform_walk& walk);
void blend32(const view& a, const view& b, const view& dst, int alpha);
void imageblend32(const view& a, const view& b, const view& dst, const view& img, int aoff, const std::uint8_t* amap);
void colormatrix32(const view& src, const view& dst, const matrix_terms& m);
template <int B>
void short_blur(const view& src, const view& dst, const short_box& box, bool vertical);
}  // namespace portable

// The blends and the matrix take the destination's extent as it is; the
// public entries reduce it to 16 bits first.
namespace vector {
void scale4(const scale_walk& walk);
// tables: the 256 bytes of each channel's table in turn; words: the same
// as portable::map32 takes them, for the plain loop.
void map32(const view& src, const view& dst, const std::uint8_t* tables, const std::uint32_t* words);
void linmap32(const view& src, const view& dst, const std::uint16_t (&m)[4]);
void transform32(const transform_walk& walk);
void blend32(const view& a, const view& b, const view& dst, int alpha);
void imageblend32(const view& a, const view& b, const view& dst, const view& img, int aoff, const std::uint8_t* amap);
void colormatrix32(const view& src, const view& dst, const matrix_terms& m);
// Both passes of 32-bit pixels; the vertical pass of 24-bit pixels.
void short_blur(const view& src, const view& dst, const short_box& box, bool vertical, int bytes_per_pixel);
}  // namespace vector

}  // namespace tavik::pixels
