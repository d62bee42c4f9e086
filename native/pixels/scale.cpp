// Bilinear scaling.
//
// The x positions are the same for every row (one accumulated sum), so the
// columns and fractions are worked out once per call.  Each destination row
// first blends the two source rows it samples into one row (the vertical
// stage, contiguous and vectorised), then picks and blends pairs of pixels
// of that row.  Both stages truncate exactly as the per-sample formula does.
#include "native/pixels/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik::pixels {

namespace {

int clamp(int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; }

struct column {
    int c0, c1;        // byte offsets of the left and right neighbours
    std::uint32_t fx;  // 0 to 255
};

}  // namespace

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

    std::vector<column> columns(dst.w);
    int lo = src.w - 1, hi = 0;
    float xpos = area.sx * 256.0f + xstep * area.dx;
    for (int x = 0; x < dst.w; x++) {
        const int X = truncate(xpos);
        const int c = X >> 8;
        const int c0 = clamp(c, src.w - 1), c1 = clamp(c + 1, src.w - 1);
        lo = std::min(lo, c0);
        hi = std::max(hi, c1);
        columns[x] = {c0 * B, c1 * B, std::uint32_t(X & 255)};
        xpos += xstep;
    }

    // The vertical stage covers the source columns the row's samples use.
    std::vector<std::uint8_t> blended(std::size_t(src.w) * B + 4);
    std::uint8_t* v = blended.data();
    const int first = lo * B, last = (hi + 1) * B;
    for (int y = 0; y < dst.h; y++) {
        const int Y = truncate(area.sy * 256.0f + ystep * (float(y) + area.dy));
        const std::uint8_t* top = src.row(clamp(Y >> 8, src.h - 1));
        const std::uint8_t* bottom = src.row(clamp((Y >> 8) + 1, src.h - 1));
        const unsigned fy = unsigned(Y & 255), gy = 256 - fy;
        for (int j = first; j < last; j++) v[j] = std::uint8_t((top[j] * gy + bottom[j] * fy) >> 8);

        std::uint8_t* d = dst.row(y);
        if constexpr (B == 4) {
            // Two bytes per multiplication; a lane never exceeds 255 * 256.
            for (int x = 0; x < dst.w; x++) {
                const column& col = columns[x];
                std::uint32_t l, r;
                std::memcpy(&l, v + col.c0, 4);
                std::memcpy(&r, v + col.c1, 4);
                const std::uint32_t f = col.fx, g = 256 - f;
                const std::uint32_t even = (((l & 0x00FF00FF) * g + (r & 0x00FF00FF) * f) >> 8) & 0x00FF00FF;
                const std::uint32_t odd = (((l >> 8) & 0x00FF00FF) * g + ((r >> 8) & 0x00FF00FF) * f) & 0xFF00FF00;
                const std::uint32_t out = even | odd;
                std::memcpy(d + 4 * x, &out, 4);
            }
        } else {
            for (int x = 0; x < dst.w; x++) {
                const column& col = columns[x];
                const unsigned f = col.fx, g = 256 - f;
                for (int k = 0; k < B; k++) d[B * x + k] = std::uint8_t((v[col.c0 + k] * g + v[col.c1 + k] * f) >> 8);
            }
        }
    }
}

template void scale<3>(const view&, const view&, bool, const scale_area&);
template void scale<4>(const view&, const view&, bool, const scale_area&);

}  // namespace tavik::pixels
