// Box passes of windows up to 129 samples on vectors.  Bytes are summed in
// 16-bit lanes, the even and the odd bytes of a row apart, so that the
// quotients of a pair of lanes make one byte pair again by a shift.
//
// Along rows, every pixel's running totals are kept as two words of two
// 16-bit sums each (bytes 0 and 2, bytes 1 and 3).  Carries between the
// sums of a word do no harm: the difference of two totals, taken in 32
// bits, is exactly the two window sums, each below 2^16.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "native/pixels/blur_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/aligned_allocator.h>
#include <hwy/highway.h>

#include <cstring>

#include "native/pixels/vector.h"

HWY_BEFORE_NAMESPACE();
namespace tavik::pixels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void ShortBlur(const view& src, const view& dst, const short_box& box, bool vertical, int bytes_per_pixel) {
    if (bytes_per_pixel == 4) portable::short_blur<4>(src, dst, box, vertical);
    else portable::short_blur<3>(src, dst, box, vertical);
}
#else
using D16 = hn::ScalableTag<uint16_t>;
using D32 = hn::Repartition<uint32_t, D16>;
using V16 = hn::Vec<D16>;

// Window sums to averages, (sum * m) >> (16 + shift); `m` is box.m in
// every lane.  (A vector type is no struct member: SVE's have no fixed
// size.)
HWY_INLINE V16 divide(V16 sum, V16 m, const short_box& box) {
    return hn::ShiftRightSame(hn::MulHigh(sum, m), box.shift);
}
HWY_INLINE std::uint32_t divide(std::uint32_t sum, const short_box& box) {
    return std::uint16_t((sum * box.m) >> 16) >> box.shift;
}

// Rows walked top to bottom with one running sum per byte of a row.
void vertical_pass(const view& src, const view& dst, const short_box& box, size_t n) {
    const D16 d16;
    const size_t lanes = hn::Lanes(d16), block = 2 * lanes;
    const size_t full = n / block * block;
    const int L = dst.h, r = box.r;
    const V16 m = hn::Set(d16, box.m);
    // Per block, the even bytes' sums and then the odd bytes'; past the
    // whole blocks, one sum per byte.
    auto sums_memory = hwy::AllocateAligned<uint16_t>(n + block);
    uint16_t* sums = sums_memory.get();
    uint16_t* tail = sums + full;
    const V16 low = hn::Set(d16, 0x00FF);
    auto words = [&](const uint8_t* p) { return hn::LoadU(d16, reinterpret_cast<const uint16_t*>(p)); };

    const uint8_t* first = src.row(0);
    const uint8_t* last = src.row(L - 1);
    const V16 copies = hn::Set(d16, uint16_t(r + 1));
    for (size_t j = 0; j < full; j += block) {
        const V16 w = words(first + j);
        V16 even = hn::Mul(hn::And(w, low), copies), odd = hn::Mul(hn::ShiftRight<8>(w), copies);
        for (int i = 1; i < r; i++) {
            const V16 v = words(src.row(i) + j);
            even = hn::Add(even, hn::And(v, low));
            odd = hn::Add(odd, hn::ShiftRight<8>(v));
        }
        hn::Store(even, d16, sums + j);
        hn::Store(odd, d16, sums + j + lanes);
    }
    for (size_t j = full; j < n; j++) {
        uint32_t sum = uint32_t(r + 1) * first[j];
        for (int i = 1; i < r; i++) sum += src.row(i)[j];
        tail[j - full] = uint16_t(sum);
    }

    for (int i = 0; i < L; i++) {
        const uint8_t* add = i + r < L ? src.row(i + r) : last;
        const uint8_t* sub = i - r > 0 ? src.row(i - r) : first;
        uint8_t* d = dst.row(i);
        for (size_t j = 0; j < full; j += block) {
            const V16 a = words(add + j);
            const V16 even = hn::Add(hn::Load(d16, sums + j), hn::And(a, low));
            const V16 odd = hn::Add(hn::Load(d16, sums + j + lanes), hn::ShiftRight<8>(a));
            hn::StoreU(hn::Or(divide(even, m, box), hn::ShiftLeft<8>(divide(odd, m, box))), d16,
                       reinterpret_cast<uint16_t*>(d + j));
            const V16 s = words(sub + j);
            hn::Store(hn::Sub(even, hn::And(s, low)), d16, sums + j);
            hn::Store(hn::Sub(odd, hn::ShiftRight<8>(s)), d16, sums + j + lanes);
        }
        for (size_t j = full; j < n; j++) {
            const uint32_t sum = uint16_t(tail[j - full] + add[j]);
            d[j] = uint8_t(divide(sum, box));
            tail[j - full] = uint16_t(sum - sub[j]);
        }
    }
}

// Running totals of the lanes of a vector, in log2(lanes) steps that each
// add the lane 1, 2, 4, ... places below.  The lane indices and masks are
// made where they are used (they may not be kept in arrays on SVE); they
// do not depend on v, so they are made once per loop.
HWY_INLINE hn::Vec<D32> lane_totals(hn::Vec<D32> v) {
    const D32 d32;
    const hn::RebindToSigned<D32> di;
    constexpr int steps = hwy::CeilLog2(hn::MaxLanes(D32()));
    for (int s = 0; s < steps; s++) {
        const int step = 1 << s;
        if (size_t(step) < hn::Lanes(d32)) {
            const auto below =
                hn::IndicesFromVec(d32, hn::Max(hn::Sub(hn::Iota(di, 0), hn::Set(di, step)), hn::Zero(di)));
            v = hn::Add(v, hn::IfThenZeroElse(hn::FirstN(d32, size_t(step)), hn::TableLookupLanes(v, below)));
        }
    }
    return v;
}

// The last lane in every lane.
HWY_INLINE hn::Vec<D32> last_lane(hn::Vec<D32> v) {
    const D32 d32;
    const hn::RebindToSigned<D32> di;
    return hn::TableLookupLanes(v, hn::IndicesFromVec(d32, hn::Set(di, int32_t(hn::Lanes(d32)) - 1)));
}

// Rows of 4-byte pixels: the running totals of the row extended by its
// edge pixels (r + 1 on the left, r on the right), then every output as
// the difference of two totals 2r + 1 pixels apart.
void horizontal_pass(const view& src, const view& dst, const short_box& box) {
    const D32 d32;
    const D16 d16;
    const size_t lanes = hn::Lanes(d32);
    const int L = dst.w, r = box.r, window = 2 * r + 1;
    const V16 m = hn::Set(d16, box.m);
    // Room for a whole vector read past the last output.
    const size_t length = size_t(L) + 2 * size_t(r) + 1 + lanes;
    auto memory = hwy::AllocateAligned<uint32_t>(2 * length);
    uint32_t* even_totals = memory.get();
    uint32_t* odd_totals = even_totals + length;
    std::memset(even_totals, 0, 2 * length * sizeof(uint32_t));
    const auto pairs = hn::Set(d32, 0x00FF00FF);

    for (int y = 0; y < dst.h; y++) {
        const uint8_t* s = src.row(y);
        uint8_t* d = dst.row(y);
        uint32_t even = 0, odd = 0;
        size_t j = 0;
        auto add = [&](const uint8_t* p) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            even += v & 0x00FF00FF;
            odd += (v >> 8) & 0x00FF00FF;
            even_totals[j] = even;
            odd_totals[j] = odd;
            j++;
        };
        for (int i = 0; i <= r; i++) add(s);
        auto even_carry = hn::Set(d32, even), odd_carry = hn::Set(d32, odd);
        size_t x = 0;
        for (; x + lanes <= size_t(L); x += lanes, j += lanes) {
            const auto p = hn::LoadU(d32, reinterpret_cast<const uint32_t*>(s + 4 * x));
            const auto e = hn::Add(lane_totals(hn::And(p, pairs)), even_carry);
            const auto o = hn::Add(lane_totals(hn::And(hn::ShiftRight<8>(p), pairs)), odd_carry);
            hn::StoreU(e, d32, even_totals + j);
            hn::StoreU(o, d32, odd_totals + j);
            even_carry = last_lane(e);
            odd_carry = last_lane(o);
        }
        even = hn::GetLane(even_carry);
        odd = hn::GetLane(odd_carry);
        for (; x < size_t(L); x++) add(s + 4 * x);
        for (int i = 0; i < r; i++) add(s + 4 * std::ptrdiff_t(L - 1));

        auto pixels = [&](size_t x) {
            const auto e = hn::Sub(hn::LoadU(d32, even_totals + x + window), hn::LoadU(d32, even_totals + x));
            const auto o = hn::Sub(hn::LoadU(d32, odd_totals + x + window), hn::LoadU(d32, odd_totals + x));
            return hn::Or(divide(hn::BitCast(d16, e), m, box), hn::ShiftLeft<8>(divide(hn::BitCast(d16, o), m, box)));
        };
        x = 0;
        for (; x + lanes <= size_t(L); x += lanes) hn::StoreU(pixels(x), d16, reinterpret_cast<uint16_t*>(d + 4 * x));
        if (x < size_t(L)) {
            HWY_ALIGN uint16_t rest[HWY_MAX_BYTES / 2];
            hn::Store(pixels(x), d16, rest);
            std::memcpy(d + 4 * x, rest, (size_t(L) - x) * 4);
        }
    }
}

void ShortBlur(const view& src, const view& dst, const short_box& box, bool vertical, int bytes_per_pixel) {
    if (vertical) vertical_pass(src, dst, box, size_t(dst.w) * bytes_per_pixel);
    else if (bytes_per_pixel == 4) horizontal_pass(src, dst, box);
    else portable::short_blur<3>(src, dst, box, false);
}
#endif

}  // namespace tavik::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavik::pixels {

HWY_EXPORT(ShortBlur);

void vector::short_blur(const view& src, const view& dst, const short_box& box, bool vertical, int bytes_per_pixel) {
    HWY_DYNAMIC_DISPATCH(ShortBlur)(src, dst, box, vertical, bytes_per_pixel);
}

}  // namespace tavik::pixels
#endif
