// Pixellation, channel tables, linear channel scaling, alpha munging and the
// static-grey reduction.
#include "native/pixels/pixels.h"
#include "native/pixels/vector.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tavik::pixels {

namespace {

std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

template <int B>
void pixellate(const view& src, const view& dst, int aw, int ah, int ow, int oh) {
    const unsigned nx = (unsigned(src.w) + unsigned(aw) - 1) / unsigned(aw);
    const unsigned ny = (unsigned(src.h) + unsigned(ah) - 1) / unsigned(ah);
    // Block origins in 64 bits: a block that starts past the destination's
    // edge is empty, however large the product.
    for (unsigned j = 0; j < ny; j++) {
        const long long dy0 = (long long)j * oh;
        if (dy0 >= dst.h) break;
        const long long dy1 = std::min<long long>(dy0 + oh, dst.h);
        const long long sy0 = (long long)j * ah;
        const long long sy1 = std::min<long long>(sy0 + ah, src.h);
        for (unsigned i = 0; i < nx; i++) {
            const long long dx0 = (long long)i * ow;
            if (dx0 >= dst.w) break;
            const long long dx1 = std::min<long long>(dx0 + ow, dst.w);
            if (dy1 <= dy0 || dx1 <= dx0) continue;
            const long long sx0 = (long long)i * aw;
            const long long sx1 = std::min<long long>(sx0 + aw, src.w);

            // 64-bit sums: a block of any size averages correctly.
            long long sum[B] = {};
            for (long long y = sy0; y < sy1; y++) {
                const std::uint8_t* p = src.row(int(y)) + sx0 * B;
                for (long long x = sx0; x < sx1; x++, p += B)
                    for (int k = 0; k < B; k++) sum[k] += p[k];
            }
            const long long count = (sx1 - sx0) * (sy1 - sy0);
            std::uint8_t average[B];
            for (int k = 0; k < B; k++) average[k] = std::uint8_t(sum[k] / count);

            for (long long y = dy0; y < dy1; y++) {
                std::uint8_t* p = dst.row(int(y)) + dx0 * B;
                for (long long x = dx0; x < dx1; x++, p += B) std::memcpy(p, average, B);
            }
        }
    }
}

template void pixellate<3>(const view&, const view&, int, int, int, int);
template void pixellate<4>(const view&, const view&, int, int, int, int);

// The four tables one after another for the vectors' byte lookups, and
// widened to words with each entry at its byte's place, so that in the
// plain loop a pixel is the OR of four lookups.
void map32(const view& src, const view& dst, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
           const std::uint8_t* a) {
    std::uint8_t tables[4 * 256];
    std::memcpy(tables, r, 256);
    std::memcpy(tables + 256, g, 256);
    std::memcpy(tables + 512, b, 256);
    std::memcpy(tables + 768, a, 256);
    std::uint32_t words[4 * 256];
    for (std::size_t v = 0; v < 256; v++) {
        words[v] = r[v];
        words[256 + v] = std::uint32_t(g[v]) << 8;
        words[512 + v] = std::uint32_t(b[v]) << 16;
        words[768 + v] = std::uint32_t(a[v]) << 24;
    }
    vector::map32(src, dst, tables, words);
}

void portable::map32(const view& src, const view& dst, const std::uint32_t* tables) {
    const std::size_t w = std::size_t(src.w);
    for (int y = 0; y < src.h; y++) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = dst.row(y);
        for (std::size_t x = 0; x < w; x++) {
            const std::uint32_t p = load32(s + 4 * x);
            store32(d + 4 * x,
                    tables[p & 255] | tables[256 + ((p >> 8) & 255)] | tables[512 + ((p >> 16) & 255)] |
                        tables[768 + (p >> 24)]);
        }
    }
}

void map24(const view& src, const view& dst, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b) {
    for (int y = 0; y < src.h; y++) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = dst.row(y);
        for (std::ptrdiff_t x = 0; x < src.w; x++) {
            d[3 * x] = r[s[3 * x]];
            d[3 * x + 1] = g[s[3 * x + 1]];
            d[3 * x + 2] = b[s[3 * x + 2]];
        }
    }
}

namespace {

// Bits 8 to 15 of v * m for every byte value v: a linear map is a table map.
void linear_table(std::uint8_t (&t)[256], int m) {
    for (int v = 0; v < 256; v++) t[v] = std::uint8_t((std::uint32_t(v) * std::uint32_t(m)) >> 8);
}

}  // namespace

// Bits 8 to 15 of v * m depend only on m's low 16 bits, so every byte is
// worked on in 16-bit arithmetic, two bytes to a 16-bit word: the even
// byte's product shifted down, the odd byte's product masked in place.
void portable::linmap32(const view& src, const view& dst, const std::uint16_t (&m)[4]) {
    const std::size_t w = std::size_t(src.w);
    for (int y = 0; y < src.h; y++) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = dst.row(y);
        for (std::size_t x = 0; x < w; x++) {
            std::uint16_t lo, hi;
            std::memcpy(&lo, s + 4 * x, 2);
            std::memcpy(&hi, s + 4 * x + 2, 2);
            lo = std::uint16_t((std::uint16_t((lo & 255) * m[0]) >> 8) | (std::uint16_t((lo >> 8) * m[1]) & 0xFF00));
            hi = std::uint16_t((std::uint16_t((hi & 255) * m[2]) >> 8) | (std::uint16_t((hi >> 8) * m[3]) & 0xFF00));
            std::memcpy(d + 4 * x, &lo, 2);
            std::memcpy(d + 4 * x + 2, &hi, 2);
        }
    }
}

void linmap32(const view& src, const view& dst, int r, int g, int b, int a) {
    const std::uint16_t m[4] = {std::uint16_t(r), std::uint16_t(g), std::uint16_t(b), std::uint16_t(a)};
    vector::linmap32(src, dst, m);
}

void linmap24(const view& src, const view& dst, int r, int g, int b) {
    std::uint8_t t[3][256];
    linear_table(t[0], r);
    linear_table(t[1], g);
    linear_table(t[2], b);
    map24(src, dst, t[0], t[1], t[2]);
}

void alpha_munge(const view& src, const view& dst, int src_step, int srcchan, int dstchan, const std::uint8_t* amap) {
    for (int y = 0; y < dst.h; y++) {
        const std::uint8_t* s = src.row(y) + srcchan;
        std::uint8_t* d = dst.row(y) + dstchan;
        for (std::ptrdiff_t x = 0; x < dst.w; x++) d[4 * x] = amap[s[src_step * x]];
    }
}

void staticgray(const view& src, const view& dst, int rmul, int gmul, int bmul, int amul, int shift,
                const std::uint8_t* vmap) {
    const int w = dst.w & 0xFFFF, h = dst.h & 0xFFFF;
    const int s = shift & 31;
    for (int y = 0; y < h; y++) {
        const std::uint8_t* p = src.row(y);
        std::uint8_t* d = dst.row(y);
        for (int x = 0; x < w; x++, p += 4) {
            const int sum = p[0] * rmul + p[1] * gmul + p[2] * bmul + p[3] * amul;
            d[x] = vmap[sum >> s];
        }
    }
}

}  // namespace tavik::pixels
