// Bilinear scaling.
//
// Each destination row first blends the two source rows it samples into
// one row (the vertical stage, contiguous and vectorised), then picks and
// blends pairs of pixels of that row.  Both stages truncate exactly as the
// per-sample formula does.  Rows that blend the same two rows by the same
// weight share one blended row.
#include "native/pixels/pixels.h"
#include "native/pixels/vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik::pixels {

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

template <int B>
void portable::scale(const scale_walk& walk) {
    const view& src = walk.src;
    const view& dst = walk.dst;
    std::vector<std::uint8_t> blended(std::size_t(src.w + 2) * B);
    std::uint8_t* v = blended.data() + B;
    const std::ptrdiff_t first = std::ptrdiff_t(walk.first) * B, last = std::ptrdiff_t(walk.last + 1) * B;
    for (int y = 0; y < dst.h; y++) {
        if (!repeats_row(walk, y)) {
            const std::uint8_t* top = src.row(walk.top[y]);
            const std::uint8_t* bottom = src.row(walk.bottom[y]);
            const unsigned fy = walk.fy[y], gy = 256 - fy;
            for (std::ptrdiff_t j = first; j < last; j++) v[j] = std::uint8_t((top[j] * gy + bottom[j] * fy) >> 8);
            std::memcpy(v - B, v, B);
            std::memcpy(v + std::ptrdiff_t(src.w) * B, v + std::ptrdiff_t(src.w - 1) * B, B);
        }

        std::uint8_t* d = dst.row(y);
        if constexpr (B == 4) {
            // Two bytes per multiplication: (l * g + r * f) / 256 is
            // l + (r - l) * f / 256 to the bit.
            for (std::ptrdiff_t x = 0; x < dst.w; x++) {
                std::uint32_t pair[2];
                std::memcpy(pair, v + 4 * std::ptrdiff_t(walk.column[x]), 8);
                const std::uint32_t out = mix(pair[0], pair[1], walk.fx[x]);
                std::memcpy(d + 4 * x, &out, 4);
            }
        } else {
            for (std::ptrdiff_t x = 0; x < dst.w; x++) {
                const unsigned f = walk.fx[x], g = 256 - f;
                const std::uint8_t* l = v + std::ptrdiff_t(walk.column[x]) * B;
                for (int k = 0; k < B; k++) d[B * x + k] = std::uint8_t((l[k] * g + l[B + k] * f) >> 8);
            }
        }
    }
}

template void portable::scale<3>(const scale_walk&);
template void portable::scale<4>(const scale_walk&);

// The x positions are the same for every row (one accumulated sum), so the
// columns and fractions are worked out once per call, and the rows too.
template <int B>
void scale(const view& src, const view& dst, bool precise, const scale_area& area) {
    if (src.w <= 0 || src.h <= 0 || dst.w <= 0 || dst.h <= 0) return;
    const float sw1 = area.sw - 1.0f, sh1 = area.sh - 1.0f;
    float xstep, ystep;
    if (precise) {
        xstep = area.dw > 1.0f ? float(double(sw1) * 256.0 / double(area.dw - 1.0f)) : 0.0f;
        ystep = area.dh > 1.0f ? float(double(sh1) * 256.0 / double(area.dh - 1.0f)) : 0.0f;
    } else {
        xstep = float(double(sw1) * 255.0 / double(area.dw));
        ystep = float(double(sh1) * 255.0 / double(area.dh));
    }

    std::vector<std::int32_t> offsets(std::size_t(dst.w) + 2 * std::size_t(dst.h));
    std::vector<std::uint32_t> fractions(std::size_t(dst.w) + std::size_t(dst.h));
    std::int32_t* column = offsets.data();
    std::int32_t* top = column + dst.w;
    std::int32_t* bottom = top + dst.h;
    std::uint32_t* fx = fractions.data();
    std::uint32_t* fy = fx + dst.w;
    int lo = src.w - 1, hi = -1;
    float xpos = area.sx * 256.0f + xstep * area.dx;
    for (int x = 0; x < dst.w; x++) {
        const int X = truncate(xpos);
        const int c = clamp(X >> 8, -1, src.w - 1);
        lo = std::min(lo, c);
        hi = std::max(hi, c);
        column[x] = c;
        fx[x] = std::uint32_t(X & 255);
        xpos += xstep;
    }
    for (int y = 0; y < dst.h; y++) {
        const int Y = truncate(area.sy * 256.0f + ystep * (float(y) + area.dy));
        top[y] = clamp(Y >> 8, 0, src.h - 1);
        bottom[y] = clamp((Y >> 8) + 1, 0, src.h - 1);
        fy[y] = std::uint32_t(Y & 255);
    }
    // The vertical stage covers the pixels the row's pairs use.
    const scale_walk walk{src, dst, column, fx, top, bottom, fy, std::max(lo, 0), std::min(hi + 1, src.w - 1)};
    if constexpr (B == 4) vector::scale4(walk);
    else portable::scale<B>(walk);
}

template void scale<3>(const view&, const view&, bool, const scale_area&);
template void scale<4>(const view&, const view&, bool, const scale_area&);

}  // namespace tavik::pixels
