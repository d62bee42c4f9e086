// The pixel kernels of _tavik: whole-surface operations on raw bytes, with
// no Python and no SDL in sight, so that tests and benchmarks call them
// directly.  A kernel never fails: the module refuses every argument that
// would take it outside its surfaces before it is called.
//
// Bytes are addressed by their position in the pixel (0 to 3), never by
// colour; a 32-bit pixel read as one word is little-endian (byte 0 lowest).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tavik::pixels {

static_assert(std::endian::native == std::endian::little, "pixel words are read little-endian");

// A surface as the kernels see it: rows of `pitch` bytes from `pixels`.
struct view {
    std::uint8_t* pixels;
    int w;
    int h;
    int pitch;

    std::uint8_t* row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * pitch; }
};

// Truncation toward zero that cannot leave the int range (NaN gives 0):
// positions from script numbers may lie anywhere.
inline int truncate(double v) {
    if (v != v) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int(v);
}

// ------------------------------------------------------------ channels.cpp

// Blocks of aw x ah source pixels averaged into blocks of ow x oh.
// aw, ah >= 1; ow, oh >= 0.
template <int B>
void pixellate(const view& src, const view& dst, int aw, int ah, int ow, int oh);

// Every byte through the table of its position (256 entries each); the
// extent is the source's, which dst must cover.
void map32(const view& src, const view& dst, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
           const std::uint8_t* a);
void map24(const view& src, const view& dst, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b);

// Every byte v becomes bits 8 to 15 of v * m, m chosen by its position.
void linmap32(const view& src, const view& dst, int r, int g, int b, int a);
void linmap24(const view& src, const view& dst, int r, int g, int b);

// Byte dstchan of every 4-byte destination pixel = amap[byte srcchan of the
// source pixel], source pixels `src_step` bytes apart.
void alpha_munge(const view& src, const view& dst, int src_step, int srcchan, int dstchan, const std::uint8_t* amap);

// One byte a destination pixel: vmap[(b0*rmul + b1*gmul + b2*bmul + b3*amul) >> shift].
// The extent is the destination's, taken modulo 65536.
void staticgray(const view& src, const view& dst, int rmul, int gmul, int bmul, int amul, int shift,
                const std::uint8_t* vmap);

// ------------------------------------------------------------ blur.cpp

// The radii of the three passes of one axis of a blur of radius s.  Very
// large (or NaN) radii give sizes no surface can take.
struct box_sizes {
    long long radius[3];
};
box_sizes blur_boxes(float s);

// One box pass of radius r (averaging 2r + 1 samples, edges repeated) along
// rows or columns; needs 2r + 1 <= the line length and src the size of dst.
template <int B>
void linblur(const view& src, const view& dst, int r, bool vertical);

// ------------------------------------------------------------ scale.cpp

struct scale_area {
    float sx, sy, sw, sh;  // source rectangle
    float dx, dy, dw, dh;  // where dst lies in the scaled image, and its size
};

// Bilinear scaling; neighbours past the source's edge repeat the edge.  In
// plain mode dw and dh must not be 0.
template <int B>
void scale(const view& src, const view& dst, bool precise, const scale_area& area);

// ------------------------------------------------------------ transform.cpp

struct affine {
    float corner_x, corner_y, xdx, ydx, xdy, ydy;
};

// Bilinear samples of src at affine positions blended over dst; the alpha
// byte of a sample is at bit `alpha_shift` (0 to 31) of its word.
void transform32(const view& src, const view& dst, affine m, int alpha_shift, float a, bool precise);

// ------------------------------------------------------------ blend.cpp

// The extent of these is the destination's (modulo 65536 each way), which
// every source must cover.
void blend32(const view& a, const view& b, const view& dst, int alpha);
void imageblend32(const view& a, const view& b, const view& dst, const view& img, int aoff, const std::uint8_t* amap);
// c[5k + j] is coefficient ckj.
void colormatrix32(const view& src, const view& dst, const float (&c)[20]);

// The packed mix of two pixel words by w/256: A + floor((B - A) * w / 256)
// for every byte when 0 <= w <= 256.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t ae = a & 0x00FF00FF, be = b & 0x00FF00FF;
    const std::uint32_t ao = (a >> 8) & 0x00FF00FF, bo = (b >> 8) & 0x00FF00FF;
    const std::uint32_t even = (ae + (((be - ae) * w) >> 8)) & 0x00FF00FF;
    const std::uint32_t odd = ((bo - ao) * w + (ao << 8)) & 0xFF00FF00;
    return even | odd;
}

}  // namespace tavik::pixels
