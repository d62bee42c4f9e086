// Blends by a constant or by an image, and the colour matrix.
#include "native/pixels/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik::pixels {

namespace {

// The destination's extent as the cores count it, in 16 bits each way.
int extent(int n) { return n & 0xFFFF; }

}  // namespace

void blend32(const view& a, const view& b, const view& dst, int alpha) {
    const std::uint32_t w = std::uint32_t(alpha);
    const int width = extent(dst.w), height = extent(dst.h);
    for (int y = 0; y < height; y++) {
        const std::uint8_t* pa = a.row(y);
        const std::uint8_t* pb = b.row(y);
        std::uint8_t* d = dst.row(y);
        for (int x = 0; x < width; x++) {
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
void imageblend32(const view& a, const view& b, const view& dst, const view& img, int aoff,
                  const std::uint8_t* amap) {
    const int width = extent(dst.w), height = extent(dst.h);
    std::vector<std::uint32_t> weights(width);
    std::uint32_t* w = weights.data();
    for (int y = 0; y < height; y++) {
        const std::uint8_t* pa = a.row(y);
        const std::uint8_t* pb = b.row(y);
        const std::uint8_t* pi = img.row(y) + aoff;
        std::uint8_t* d = dst.row(y);
        for (int x = 0; x < width; x++) w[x] = amap[pi[4 * x]];
        for (int x = 0; x < width; x++) {
            std::uint32_t va, vb;
            std::memcpy(&va, pa + 4 * x, 4);
            std::memcpy(&vb, pb + 4 * x, 4);
            const std::uint32_t out = mix(va, vb, w[x]);
            std::memcpy(d + 4 * x, &out, 4);
        }
    }
}

namespace {

// trunc(sum) + k clamped to 0..255.  For |k| <= 2^29 a sum beyond +-2^30
// clamps the same as +-2^30 does, which truncates within int.
template <bool Huge>
std::uint8_t clamp_byte(float sum, float k) {
    if constexpr (Huge) {
        // Exact in double: both are whole numbers, and rounding their sum
        // keeps its order against 0 and 255.
        const double v = std::trunc(double(sum)) + double(k);
        return std::uint8_t(!(v > 0.0) ? 0.0 : v > 255.0 ? 255.0 : v);
    } else {
        // NaN goes to the low end, as a failed conversion would.
        const float bounded = sum > 1073741824.0f ? 1073741824.0f : sum >= -1073741824.0f ? sum : -1073741824.0f;
        const int v = int(bounded) + int(k);
        return std::uint8_t(std::clamp(v, 0, 255));
    }
}

template <bool Huge>
void matrix(const view& src, const view& dst, const float (&c)[20], const float (&k)[4]) {
    const int width = extent(dst.w), height = extent(dst.h);
    for (int y = 0; y < height; y++) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = dst.row(y);
        for (int x = 0; x < width; x++) {
            const float p0 = s[4 * x], p1 = s[4 * x + 1], p2 = s[4 * x + 2], p3 = s[4 * x + 3];
            const float s0 = ((p0 * c[0] + p1 * c[1]) + p2 * c[2]) + p3 * c[3];
            const float s1 = ((p0 * c[5] + p1 * c[6]) + p2 * c[7]) + p3 * c[8];
            const float s2 = ((p0 * c[10] + p1 * c[11]) + p2 * c[12]) + p3 * c[13];
            const float s3 = ((p0 * c[15] + p1 * c[16]) + p2 * c[17]) + p3 * c[18];
            d[4 * x] = clamp_byte<Huge>(s0, k[0]);
            d[4 * x + 1] = clamp_byte<Huge>(s1, k[1]);
            d[4 * x + 2] = clamp_byte<Huge>(s2, k[2]);
            d[4 * x + 3] = clamp_byte<Huge>(s3, k[3]);
        }
    }
}

}  // namespace

void colormatrix32(const view& src, const view& dst, const float (&c)[20]) {
    float k[4];
    bool huge = false;
    for (int j = 0; j < 4; j++) {
        k[j] = std::trunc(c[5 * j + 4] * 255.0f);
        if (!(std::fabs(k[j]) <= 536870912.0f)) huge = true;
    }
    if (huge) matrix<true>(src, dst, c, k);
    else matrix<false>(src, dst, c, k);
}

}  // namespace tavik::pixels
