// Box blurs: the box sizes of a radius, and the linear pass.
//
// A pass keeps a running sum per byte position, so its cost does not depend
// on the radius.  The division by the window length is an exact reciprocal
// multiply: with sums below 255 * d, ceil(2^24 / d) gives the true quotient
// for d <= 255 in 32 bits, ceil(2^32 / d) for d < 4104 in 64 bits; longer
// windows divide.  Vertical passes walk rows, with one sum per byte of a row,
// so that memory is read in order and the loop vectorises.
#include "native/pixels/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik::pixels {

box_sizes blur_boxes(float s) {
    const float t = (s * 12.0f) * s;
    const float q = t / 3.0f + 1.0f;
    const double root = std::floor(std::sqrt(double(q)));
    // Beyond any surface's size the sizes only need to be too large.
    if (!(root < 1e9)) return {{1LL << 40, 1LL << 40, 1LL << 40}};
    const int c = int(root);
    const int wl = (c % 2 != 0) ? c : c - 1;
    const int wu = wl + 2;
    // 3*wl^2 in wrapping 32-bit arithmetic, as the integers of this formula are.
    const int wl2 = int(3u * unsigned(wl) * unsigned(wl));
    const float m = std::round((((t - float(wl2)) - float(12 * wl)) - 9.0f) / float(-4 * wl - 4));
    box_sizes sizes;
    for (int k = 0; k < 3; k++) sizes.radius[k] = m > float(k) ? wl : wu;
    return sizes;
}

namespace {

enum class divide_by { mul24, mul32, division };

template <divide_by D>
struct divider {
    std::uint32_t d, m;
    explicit divider(std::uint32_t window) : d(window) {
        if constexpr (D == divide_by::mul24) m = (1u << 24) / window + 1;
        else if constexpr (D == divide_by::mul32) m = std::uint32_t((1ull << 32) / window + 1);
        else m = 0;
    }
    std::uint8_t operator()(std::uint32_t sum) const {
        if constexpr (D == divide_by::mul24) return std::uint8_t((sum * m) >> 24);
        else if constexpr (D == divide_by::mul32) return std::uint8_t((std::uint64_t(sum) * m) >> 32);
        else return std::uint8_t(sum / d);
    }
};

template <int B, class Div>
void horizontal(const view& src, const view& dst, int r, Div div) {
    const int L = dst.w;
    for (int y = 0; y < dst.h; y++) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = dst.row(y);
        std::uint32_t sum[B];
        for (int k = 0; k < B; k++) {
            sum[k] = std::uint32_t(r + 1) * s[k];
            for (int i = 1; i < r; i++) sum[k] += s[B * i + k];
        }
        // The first r samples repeat the left edge, the last r the right one.
        int i = 0;
        for (; i < r; i++)
            for (int k = 0; k < B; k++) {
                sum[k] += s[B * (i + r) + k];
                d[B * i + k] = div(sum[k]);
                sum[k] -= s[k];
            }
        for (; i < L - r; i++)
            for (int k = 0; k < B; k++) {
                sum[k] += s[B * (i + r) + k];
                d[B * i + k] = div(sum[k]);
                sum[k] -= s[B * (i - r) + k];
            }
        for (; i < L; i++)
            for (int k = 0; k < B; k++) {
                sum[k] += s[B * (L - 1) + k];
                d[B * i + k] = div(sum[k]);
                sum[k] -= s[B * (i - r) + k];
            }
    }
}

template <int B, class Div>
void vertical(const view& src, const view& dst, int r, Div div) {
    const int L = dst.h;
    const int n = dst.w * B;
    std::vector<std::uint32_t> sums(n);
    std::uint32_t* sum = sums.data();
    const std::uint8_t* first = src.row(0);
    const std::uint8_t* last = src.row(L - 1);
    for (int j = 0; j < n; j++) sum[j] = std::uint32_t(r + 1) * first[j];
    for (int i = 1; i < r; i++) {
        const std::uint8_t* s = src.row(i);
        for (int j = 0; j < n; j++) sum[j] += s[j];
    }
    for (int i = 0; i < L; i++) {
        const std::uint8_t* add = i + r < L ? src.row(i + r) : last;
        const std::uint8_t* sub = i - r > 0 ? src.row(i - r) : first;
        std::uint8_t* d = dst.row(i);
        for (int j = 0; j < n; j++) {
            const std::uint32_t v = sum[j] + add[j];
            d[j] = div(v);
            sum[j] = v - sub[j];
        }
    }
}

template <int B, divide_by D>
void pass(const view& src, const view& dst, int r, bool is_vertical) {
    divider<D> div(std::uint32_t(2 * r + 1));
    if (is_vertical) vertical<B>(src, dst, r, div);
    else horizontal<B>(src, dst, r, div);
}

}  // namespace

template <int B>
void linblur(const view& src, const view& dst, int r, bool is_vertical) {
    if (dst.w <= 0 || dst.h <= 0) return;
    const long long window = 2LL * r + 1;
    if (window <= 255) pass<B, divide_by::mul24>(src, dst, r, is_vertical);
    else if (window < 4104) pass<B, divide_by::mul32>(src, dst, r, is_vertical);
    else pass<B, divide_by::division>(src, dst, r, is_vertical);
}

template void linblur<3>(const view&, const view&, int, bool);
template void linblur<4>(const view&, const view&, int, bool);

}  // namespace tavik::pixels
