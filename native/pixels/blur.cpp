// Box blurs: the box sizes of a radius, and the linear pass.
//
// A pass keeps a running sum per byte position, so its cost does not depend
// on the radius.  The division by the window length d is an exact
// reciprocal multiply: with sums S <= 255 * d and M = ceil(2^k / d), the
// quotient (S * M) >> k is exact while 255 * d * (d - 1) < 2^k.  Windows up
// to 129 samples keep sums in 16 bits and take the high half of a 16-bit
// product (k = 16 + floor(log2 d)); up to 4103, 32-bit sums and k = 32;
// longer ones divide.  Vertical passes walk rows, with one sum per byte of a row,
// so that memory is read in order and the loop vectorises.
#include "native/pixels/pixels.h"
#include "native/pixels/vector.h"

#include <algorithm>
#include <bit>
#include <type_traits>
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

enum class divide_by { mul16, mul32, division };

template <divide_by D>
struct divider {
    using sum_type = std::conditional_t<D == divide_by::mul16, std::uint16_t, std::uint32_t>;
    std::uint32_t d, m = 0, shift = 0;
    explicit divider(std::uint32_t window) : d(window) {
        if constexpr (D == divide_by::mul16) {
            shift = std::bit_width(window) - 1;
            m = ((1u << (16 + shift)) + window - 1) / window;
        } else if constexpr (D == divide_by::mul32) {
            m = std::uint32_t((1ull << 32) / window + 1);
        }
    }
    std::uint8_t operator()(sum_type sum) const {
        if constexpr (D == divide_by::mul16)
            return std::uint8_t(std::uint16_t((std::uint32_t(sum) * m) >> 16) >> shift);
        else if constexpr (D == divide_by::mul32) return std::uint8_t((std::uint64_t(sum) * m) >> 32);
        else return std::uint8_t(sum / d);
    }
};

// A row is extended by its edge samples (r + 1 on the left, r on the
// right) and summed into running totals; each output is the difference of
// two totals 2r + 1 samples apart (exact modulo the sum type, which holds
// any window's sum).  Both loops vectorise.
template <int B, class Div>
void horizontal(const view& src, const view& dst, int r, Div div) {
    using sum_type = typename Div::sum_type;
    const int L = dst.w;
    const int window = B * (2 * r + 1);
    std::vector<sum_type> totals(std::size_t(L + 2 * r + 1) * B + B);
    sum_type* total = totals.data() + B;  // total[-B .. -1] stay 0
    for (int y = 0; y < dst.h; y++) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = dst.row(y);
        int j = 0;
        for (int i = 0; i <= r; i++)
            for (int k = 0; k < B; k++, j++) total[j] = total[j - B] + s[k];
        for (int i = 0; i < B * L; i++, j++) total[j] = total[j - B] + s[i];
        for (int i = 0; i < r; i++)
            for (int k = 0; k < B; k++, j++) total[j] = total[j - B] + s[B * (L - 1) + k];
        // Output i sums extended samples i + 1 to i + 2r + 1.
        for (int i = 0; i < B * L; i++) d[i] = div(sum_type(total[i + window] - total[i]));
    }
}

template <int B, class Div>
void vertical(const view& src, const view& dst, int r, Div div) {
    using sum_type = typename Div::sum_type;
    const int L = dst.h;
    const int n = dst.w * B;
    std::vector<sum_type> sums(n);
    sum_type* sum = sums.data();
    const std::uint8_t* first = src.row(0);
    const std::uint8_t* last = src.row(L - 1);
    for (int j = 0; j < n; j++) sum[j] = sum_type((r + 1) * first[j]);
    for (int i = 1; i < r; i++) {
        const std::uint8_t* s = src.row(i);
        for (int j = 0; j < n; j++) sum[j] += s[j];
    }
    for (int i = 0; i < L; i++) {
        const std::uint8_t* add = i + r < L ? src.row(i + r) : last;
        const std::uint8_t* sub = i - r > 0 ? src.row(i - r) : first;
        std::uint8_t* d = dst.row(i);
        for (int j = 0; j < n; j++) {
            const sum_type v = sum_type(sum[j] + add[j]);
            d[j] = div(v);
            sum[j] = sum_type(v - sub[j]);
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
void portable::short_blur(const view& src, const view& dst, const short_box& box, bool is_vertical) {
    pass<B, divide_by::mul16>(src, dst, box.r, is_vertical);
}

template void portable::short_blur<3>(const view&, const view&, const short_box&, bool);
template void portable::short_blur<4>(const view&, const view&, const short_box&, bool);

template <int B>
void linblur(const view& src, const view& dst, int r, bool is_vertical) {
    if (dst.w <= 0 || dst.h <= 0) return;
    const long long window = 2LL * r + 1;
    if (window <= 129) {
        const divider<divide_by::mul16> div{std::uint32_t(window)};
        vector::short_blur(src, dst, {r, std::uint16_t(div.m), int(div.shift)}, is_vertical, B);
    } else if (window < 4104) {
        pass<B, divide_by::mul32>(src, dst, r, is_vertical);
    } else {
        pass<B, divide_by::division>(src, dst, r, is_vertical);
    }
}

template void linblur<3>(const view&, const view&, int, bool);
template void linblur<4>(const view&, const view&, int, bool);

}  // namespace tavik::pixels
