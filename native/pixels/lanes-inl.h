// Lane arithmetic that several vector kernels share, compiled once per
// instruction set: include it from a kernel's per-target part (after
// hwy/foreach_target.h), like Highway's own -inl headers.
#if defined(TAVIK_PIXELS_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAVIK_PIXELS_LANES_INL_H_
#undef TAVIK_PIXELS_LANES_INL_H_
#else
#define TAVIK_PIXELS_LANES_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tavik::pixels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// (a * (256 - w) + b * w) >> 8, which is a + floor((b - a) * w / 256), for
// every byte of 16-bit lanes that hold two, w from 0 to 256 in every lane:
// bits 8 to 15 of (b - a) * w wrapped to 16 bits are that floor modulo 256,
// and the sum's low byte is exact.  The even bytes are worked on shifted
// down, the odd bytes in place.
template <class V>
HWY_INLINE V mix_bytes(V a, V b, V w) {
    const hn::DFromV<V> d16;
    const V low = hn::Set(d16, 0x00FF);
    const V ae = hn::And(a, low);
    const V even = hn::Add(ae, hn::ShiftRight<8>(hn::Mul(hn::Sub(hn::And(b, low), ae), w)));
    const V odd = hn::Add(hn::Mul(hn::Sub(hn::ShiftRight<8>(b), hn::ShiftRight<8>(a)), w), hn::AndNot(low, a));
    return hn::Or(hn::And(even, low), hn::AndNot(low, odd));
}

// The same mix on bytes spread one to a 16-bit lane (0 to 255 each), for
// one weight w from 0 to 256 in every lane, given as `high` = w * 256 in
// 16-bit two's complement.  The high half of the signed product
// (b - a) * high is floor((b - a) * w / 256) for w below 128; from 128 on
// (high is w * 256 - 65536) it is that less b - a, and b plus it is the
// same sum, since a + (b - a) = b.  `FromB` is w >= 128.
template <bool FromB, class V>
HWY_INLINE V mix_spread(V a, V b, V high) {
    const hn::DFromV<V> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    const auto product = hn::MulHigh(hn::BitCast(di16, hn::Sub(b, a)), hn::BitCast(di16, high));
    return hn::Add(FromB ? b : a, hn::BitCast(d16, product));
}

// The same on spread bytes for a weight w from 0 to 255 in each lane,
// given as `half` = w * 128: the high half of 2 (b - a) * 128 w is
// floor((b - a) * w / 256).
template <class V>
HWY_INLINE V mix_spread_lanes(V a, V b, V half) {
    const hn::DFromV<V> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    const V d = hn::Sub(b, a);
    return hn::Add(a, hn::BitCast(d16, hn::MulHigh(hn::BitCast(di16, hn::Add(d, d)), hn::BitCast(di16, half))));
}
#endif

}  // namespace tavik::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
