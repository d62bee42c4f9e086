// The affine transform blit: for each destination row, the span whose
// source positions fall inside the source is found once from the four edge
// crossings; inside it positions advance by 16.16 integer steps, and each
// pixel is a packed bilinear sample blended over the destination.
// Neighbours past the source's last column or row repeat the edge.
#include "native/pixels/pixels.h"
#include "native/pixels/vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik::pixels {

namespace {

// Steps whose reciprocal is within 1/256 of a whole number move 1/256
// toward zero, so that plain mode never lands exactly on a pixel's right
// neighbour.
float plain_step(float v) {
    if (v == 0.0f) return v;
    const float rem = std::fmod(1.0f / v, 1.0f);
    if (std::fabs(rem) < 0.00390625f) return float(double(v) - (v > 0 ? 1.0 : -1.0) / 256.0);
    return v;
}

std::uint32_t load(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Narrows [lo, hi] to where 0 <= start + step * x <= bound; false when no
// x can be drawn.
bool narrow(double& lo, double& hi, float start, float step, double bound) {
    if (step == 0.0f) return !(start < 0.0f || double(start) > bound);
    const double p = (0.0 - double(start)) / double(step);
    const double q = (bound - double(start)) / double(step);
    lo = std::max(lo, std::min(p, q));
    hi = std::min(hi, std::max(p, q));
    return true;
}

}  // namespace

namespace portable {

void transform32(const transform_walk& walk) {
    const view& src = walk.src;
    const int last_col = src.w - 1, last_row = src.h - 1;
    const std::uint32_t step_x = walk.step_x, step_y = walk.step_y, A = walk.A;
    for_each_segment(walk, [&](int y, int first, int last, std::uint32_t X, std::uint32_t Y) {
        std::uint8_t* d = walk.dst.row(y) + 4 * std::ptrdiff_t(first);
        for (int x = first; x <= last; x++, d += 4, X += step_x, Y += step_y) {
            const int c = std::clamp(int(X) >> 16, 0, last_col);
            const int r = std::clamp(int(Y) >> 16, 0, last_row);
            const int c1 = std::min(c + 1, last_col) - c;
            const std::uint8_t* top = src.row(r) + 4 * std::ptrdiff_t(c);
            const std::uint8_t* bottom = src.row(std::min(r + 1, last_row)) + 4 * std::ptrdiff_t(c);
            const std::uint32_t fx = (X >> 8) & 255, fy = (Y >> 8) & 255;

            const std::uint32_t tl = load(top), tr = load(top + 4 * std::ptrdiff_t(c1));
            const std::uint32_t bl = load(bottom), br = load(bottom + 4 * std::ptrdiff_t(c1));
            const std::uint32_t s = mix(mix(tl, bl, fy), mix(tr, br, fy), fx);

            const std::uint32_t alpha = (((s >> walk.alpha_shift) & 255) * A) >> 8;
            const std::uint32_t out = mix(load(d), s, alpha);
            std::memcpy(d, &out, 4);
        }
    });
}

}  // namespace portable

void transform32(const view& src, const view& dst, affine m, int alpha_shift, float a, bool precise) {
    if (src.w <= 0 || src.h <= 0 || dst.w <= 0 || dst.h <= 0) return;
    double wb = src.w, hb = src.h;
    if (!precise) {
        m.xdx = plain_step(m.xdx);
        m.ydx = plain_step(m.ydx);
        m.xdy = plain_step(m.xdy);
        m.ydy = plain_step(m.ydy);
        wb -= 1.0 / 256;
        hb -= 1.0 / 256;
    }
    std::uint32_t A;
    const float scaled = a * 256.0f;
    if (!(scaled > 0.0f)) A = 0;
    else if (scaled >= 4294967296.0f) A = 0xFFFFFFFFu;
    else A = std::uint32_t(scaled);

    std::vector<transform_span> spans(dst.h);
    for (int y = 0; y < dst.h; y++) {
        transform_span& sp = spans[y];
        sp = {0, -1, 0, 0};
        const float rx = m.xdy * float(y) + m.corner_x;
        const float ry = m.ydy * float(y) + m.corner_y;
        double lo = 0.0, hi = double(dst.w) - 1.0;
        if (!narrow(lo, hi, rx, m.xdx, wb) || !narrow(lo, hi, ry, m.ydx, hb)) continue;
        lo = std::ceil(lo);
        hi = std::floor(hi);
        if (!(lo <= hi)) continue;
        const int x0 = int(lo);
        sp = {x0, int(hi), std::uint32_t(truncate((double(x0) * double(m.xdx) + double(rx)) * 65536.0)),
              std::uint32_t(truncate((double(x0) * double(m.ydx) + double(ry)) * 65536.0))};
    }
    const transform_walk walk{src,
                              dst,
                              spans.data(),
                              std::uint32_t(truncate(double(m.xdx) * 65536.0)),
                              std::uint32_t(truncate(double(m.ydx) * 65536.0)),
                              A,
                              alpha_shift};
    vector::transform32(walk);
}

}  // namespace tavik::pixels
