// Blends by a constant or by an image, and the colour matrix.
#include "native/pixels/pixels.h"
#include "native/pixels/vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik::pixels {

namespace {

// The destination's extent as the cores count it, in 16 bits each way.
view counted(const view& dst) { return {dst.pixels, dst.w & 0xFFFF, dst.h & 0xFFFF, dst.pitch}; }

}  // namespace

namespace portable {

void blend32(const view& a, const view& b, const view& dst, int alpha) {
    const std::uint32_t w = std::uint32_t(alpha);
    for (int y = 0; y < dst.h; y++) {
        const std::uint8_t* pa = a.row(y);
        const std::uint8_t* pb = b.row(y);
        std::uint8_t* d = dst.row(y);
        for (std::ptrdiff_t x = 0; x < dst.w; x++) {
            std::uint32_t va, vb;
            std::memcpy(&va, pa + 4 * x, 4);
            std::memcpy(&vb, pb + 4 * x, 4);
            const std::uint32_t out = mix(va, vb, w);
            std::memcpy(d + 4 * x, &out, 4);
        }
    }
}

// The weights of a row are looked up first, so that the mix itself runs
// as blend's does.
void imageblend32(const view& a, const view& b, const view& dst, const view& img, int aoff, const std::uint8_t* amap) {
    std::vector<std::uint32_t> weights(dst.w);
    std::uint32_t* w = weights.data();
    for (int y = 0; y < dst.h; y++) {
        const std::uint8_t* pa = a.row(y);
        const std::uint8_t* pb = b.row(y);
        const std::uint8_t* pi = img.row(y) + aoff;
        std::uint8_t* d = dst.row(y);
        for (std::ptrdiff_t x = 0; x < dst.w; x++) w[x] = amap[pi[4 * x]];
        for (std::ptrdiff_t x = 0; x < dst.w; x++) {
            std::uint32_t va, vb;
            std::memcpy(&va, pa + 4 * x, 4);
            std::memcpy(&vb, pb + 4 * x, 4);
            const std::uint32_t out = mix(va, vb, w[x]);
            std::memcpy(d + 4 * x, &out, 4);
        }
    }
}

void colormatrix32(const view& src, const view& dst, const matrix_terms& m) {
    for (int y = 0; y < dst.h; y++) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = dst.row(y);
        for (std::ptrdiff_t x = 0; x < dst.w; x++) {
            const float p0 = s[4 * x], p1 = s[4 * x + 1], p2 = s[4 * x + 2], p3 = s[4 * x + 3];
            for (int k = 0; k < 4; k++) {
                const float* c = m.c[k];
                const float sum = ((p0 * c[0] + p1 * c[1]) + p2 * c[2]) + p3 * c[3];
                const float bounded = std::min(sum >= m.low[k] ? sum : m.low[k], m.high[k]);
                d[4 * x + k] = std::uint8_t(int(bounded) + m.k[k]);
            }
        }
    }
}

}  // namespace portable

void blend32(const view& a, const view& b, const view& dst, int alpha) { vector::blend32(a, b, counted(dst), alpha); }

void imageblend32(const view& a, const view& b, const view& dst, const view& img, int aoff, const std::uint8_t* amap) {
    vector::imageblend32(a, b, counted(dst), img, aoff, amap);
}

namespace {

// Constant terms beyond +-2^23, whose bounds would not be exact floats:
// the sums are clamped on their own and added in double precision.
void huge_matrix(const view& src, const view& dst, const float (&c)[20], const float (&k)[4]) {
    for (int y = 0; y < dst.h; y++) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = dst.row(y);
        for (std::ptrdiff_t x = 0; x < dst.w; x++) {
            const float p0 = s[4 * x], p1 = s[4 * x + 1], p2 = s[4 * x + 2], p3 = s[4 * x + 3];
            for (int j = 0; j < 4; j++) {
                const float* row = c + 5 * std::ptrdiff_t(j);
                const float sum = ((p0 * row[0] + p1 * row[1]) + p2 * row[2]) + p3 * row[3];
                // Exact in double: both are whole numbers, and rounding their
                // sum keeps its order against 0 and 255 (NaN gives 0).
                const double v = std::trunc(double(sum)) + double(k[j]);
                d[4 * x + j] = std::uint8_t(!(v > 0.0) ? 0.0 : v > 255.0 ? 255.0 : v);
            }
        }
    }
}

}  // namespace

void colormatrix32(const view& src, const view& dst, const float (&c)[20]) {
    float k[4];
    bool huge = false;
    for (int j = 0; j < 4; j++) {
        k[j] = std::trunc(c[5 * j + 4] * 255.0f);
        if (!(std::fabs(k[j]) <= 8388608.0f)) huge = true;
    }
    if (huge) return huge_matrix(src, counted(dst), c, k);
    matrix_terms m;
    m.finite = true;
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) {
            m.c[j][i] = c[5 * j + i];
            if (!(std::fabs(c[5 * j + i]) <= 0x1p100f)) m.finite = false;
        }
        m.k[j] = int(k[j]);
        m.low[j] = -k[j];
        m.high[j] = 255.0f - k[j];
    }
    m.keeps_alpha =
        c[3] == 0 && c[8] == 0 && c[13] == 0 && c[15] == 0 && c[16] == 0 && c[17] == 0 && c[18] == 1 && m.k[3] == 0;
    vector::colormatrix32(src, counted(dst), m);
}

}  // namespace tavik::pixels
