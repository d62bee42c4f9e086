// Row loops of the two alpha composites and the blend modes for 32-bit
// pixels of one colour layout, and of the opaque copy, in portable SIMD
// with the instruction set chosen at run time.
// Same arithmetic as the scalar rules, lane for lane:
//   colour  (d * (256 - sA) + s * (sA + 1)) >> 8       (plain)
//           min(s + d - (d * sA >> 8), 255)             (premultiplied)
//   alpha   sA + dA - sA * dA / 255, the division exact as (x + 1 + (x >> 8)) >> 8
// Each colour byte is worked on in a 16-bit lane: the low byte of a lane
// after masking, the high byte after a shift.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "src/gorble_sdl2/blit/blit_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "src/gorble_sdl2/blit/blit_vector.h"

HWY_BEFORE_NAMESPACE();
namespace gorble_sdl2::blit::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<uint32_t>;
using D16 = hn::Repartition<uint16_t, D32>;
using V32 = hn::Vec<D32>;

#if HWY_TARGET == HWY_SCALAR
// No vectors of 16-bit halves here: the same arithmetic a pixel at a time.
template <bool Premultiplied>
HWY_INLINE uint32_t composite(uint32_t s, uint32_t d, const SimdShape& k) {
    const uint32_t sa = (s >> k.src_ashift) & 0xFF;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        const uint32_t c = Premultiplied ? std::min<uint32_t>(sc + dc - ((dc * sa) >> 8), 255)
                                         : (dc * (256 - sa) + sc * (sa + 1)) >> 8;
        out |= c << shift;
    }
    out &= k.color;
    if (!k.dst_amask) return out;
    const uint32_t da = (d >> k.dst_ashift) & 0xFF, x = sa * da;
    out |= (sa + da - ((x + 1 + (x >> 8)) >> 8)) << k.dst_ashift;
    return !Premultiplied && da == 0 ? s : out;
}

template <ByteOp Op>
HWY_INLINE uint32_t bytes(uint32_t s, uint32_t d, const ByteMasks& k) {
    s |= k.fill;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        const int c = Op == ByteOp::add ? std::min(sc + dc, 255)
            : Op == ByteOp::sub         ? std::max(dc - sc, 0)
            : Op == ByteOp::mult        ? (sc * dc) >> 8
            : Op == ByteOp::min         ? std::min(sc, dc)
                                        : std::max(sc, dc);
        out |= uint32_t(c) << shift;
    }
    return (out & k.take) | (d & k.keep);
}

template <class Word>
HWY_INLINE void row(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const Word& word) {
    auto* sp = reinterpret_cast<const uint32_t*>(s);
    auto* dp = reinterpret_cast<uint32_t*>(d);
    for (size_t j = 0; j < n; ++j) {
        const size_t i = reversed ? n - 1 - j : j;
        dp[i] = word(sp[i], dp[i]);
    }
}

#else
// sA + dA - sA * dA / 255 in the destination's alpha byte, over `color`.
HWY_INLINE V32 with_alpha(V32 color, V32 sa, V32 da, const SimdShape& k) {
    const D32 d32;
    const V32 x = hn::Mul(sa, da);
    const V32 quotient = hn::ShiftRight<8>(hn::Add(hn::Add(x, hn::Set(d32, 1)), hn::ShiftRight<8>(x)));
    const V32 a = hn::Sub(hn::Add(sa, da), quotient);
    return hn::Or(color, hn::ShiftLeftSame(a, k.dst_ashift));
}

template <bool Premultiplied>
HWY_INLINE V32 composite(V32 sv, V32 dv, const SimdShape& k) {
    const D32 d32;
    const D16 d16;
    const V32 byte = hn::Set(d32, 0xFF);
    const V32 sa = hn::And(hn::ShiftRightSame(sv, k.src_ashift), byte);
    const auto a16 = hn::BitCast(d16, hn::Or(sa, hn::ShiftLeft<16>(sa)));
    const auto s16 = hn::BitCast(d16, sv), t16 = hn::BitCast(d16, dv);
    const auto low = hn::Set(d16, 0x00FF);
    const auto s_lo = hn::And(s16, low), s_hi = hn::ShiftRight<8>(s16);
    const auto d_lo = hn::And(t16, low), d_hi = hn::ShiftRight<8>(t16);
    hn::Vec<D16> mixed;
    if (Premultiplied) {
        auto mix = [&](auto s, auto d) {
            return hn::Min(hn::Sub(hn::Add(s, d), hn::ShiftRight<8>(hn::Mul(d, a16))), low);
        };
        mixed = hn::Or(mix(s_lo, d_lo), hn::ShiftLeft<8>(mix(s_hi, d_hi)));
    } else {
        const auto inv = hn::Sub(hn::Set(d16, 256), a16), keep = hn::Add(a16, hn::Set(d16, 1));
        const auto lo = hn::ShiftRight<8>(hn::Add(hn::Mul(d_lo, inv), hn::Mul(s_lo, keep)));
        const auto hi = hn::And(hn::Add(hn::Mul(d_hi, inv), hn::Mul(s_hi, keep)), hn::Set(d16, 0xFF00));
        mixed = hn::Or(lo, hi);
    }
    V32 out = hn::And(hn::BitCast(d32, mixed), hn::Set(d32, k.color));
    if (!k.dst_amask) return out;
    const V32 da = hn::And(hn::ShiftRightSame(dv, k.dst_ashift), byte);
    out = with_alpha(out, sa, da, k);
    // The plain blit gives a transparent destination pixel the source as it is.
    if (!Premultiplied) out = hn::IfThenElse(hn::Eq(da, hn::Zero(d32)), sv, out);
    return out;
}

template <ByteOp Op>
HWY_INLINE V32 bytes(V32 sv, V32 dv, const ByteMasks& k) {
    const D32 d32;
    const hn::Repartition<uint8_t, D32> d8;
    const D16 d16;
    sv = hn::Or(sv, hn::Set(d32, k.fill));
    const auto s8 = hn::BitCast(d8, sv), t8 = hn::BitCast(d8, dv);
    V32 out;
    if (Op == ByteOp::add) out = hn::BitCast(d32, hn::SaturatedAdd(s8, t8));
    if (Op == ByteOp::sub) out = hn::BitCast(d32, hn::SaturatedSub(t8, s8));
    if (Op == ByteOp::min) out = hn::BitCast(d32, hn::Min(s8, t8));
    if (Op == ByteOp::max) out = hn::BitCast(d32, hn::Max(s8, t8));
    if (Op == ByteOp::mult) {
        // Products of two bytes fit a 16-bit lane.
        const auto s16 = hn::BitCast(d16, sv), t16 = hn::BitCast(d16, dv);
        const auto low = hn::Set(d16, 0x00FF);
        const auto lo = hn::ShiftRight<8>(hn::Mul(hn::And(s16, low), hn::And(t16, low)));
        const auto hi = hn::AndNot(low, hn::Mul(hn::ShiftRight<8>(s16), hn::ShiftRight<8>(t16)));
        out = hn::BitCast(d32, hn::Or(lo, hi));
    }
    return hn::Or(hn::And(out, hn::Set(d32, k.take)), hn::And(dv, hn::Set(d32, k.keep)));
}

// One row of n pixels starting at its leftmost pixel, `word(s, d)` on whole
// vectors; a reversed row runs from the right so that a surface blitted
// onto itself reads each source pixel before it is overwritten.  The
// remainder of a row is worked on in a local vector's worth of pixels,
// loaded whole before it is stored.
template <class Word>
HWY_INLINE void row(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const Word& word) {
    const D32 d32;
    const size_t lanes = hn::Lanes(d32);
    auto* sp = reinterpret_cast<const uint32_t*>(s);
    auto* dp = reinterpret_cast<uint32_t*>(d);
    auto vector_at = [&](size_t i) { hn::StoreU(word(hn::LoadU(d32, sp + i), hn::LoadU(d32, dp + i)), d32, dp + i); };
    auto rest_at = [&](size_t i, size_t count) {
        if (!count) return;
        HWY_ALIGN uint32_t sb[HWY_MAX_BYTES / 4] = {}, db[HWY_MAX_BYTES / 4] = {};
        std::memcpy(sb, sp + i, count * 4);
        std::memcpy(db, dp + i, count * 4);
        hn::Store(word(hn::Load(d32, sb), hn::Load(d32, db)), d32, db);
        std::memcpy(dp + i, db, count * 4);
    };
    if (!reversed) {
        size_t i = 0;
        for (; i + lanes <= n; i += lanes) vector_at(i);
        rest_at(i, n - i);
    } else {
        size_t i = n;
        for (; i >= lanes; i -= lanes) vector_at(i - lanes);
        rest_at(0, i);
    }
}
#endif

// Words or vectors alike: `composite` and `bytes` are the target's own.
template <bool Premultiplied>
HWY_INLINE void composite_row(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const SimdShape& k) {
    row(s, d, n, reversed, [&](auto sv, auto dv) { return composite<Premultiplied>(sv, dv, k); });
}

template <ByteOp Op>
HWY_INLINE void bytes_row(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const ByteMasks& k) {
    row(s, d, n, reversed, [&](auto sv, auto dv) { return bytes<Op>(sv, dv, k); });
}

// ------------------------------------------------------------ opaque copy
// Rows that may share memory run in the walk's direction, each vector
// loaded before it is stored, so that no source byte is overwritten
// before it is read; the remainder of a row goes a pixel (or byte) at a
// time, at the end the walk reaches last.

HWY_INLINE uint32_t shuffled(const uint8_t* p, const ByteShuffle& k) {
    uint32_t out = k.fill;
    for (int i = 0; i < 4; ++i)
        if (k.from[i] != ByteShuffle::none) out |= uint32_t(p[k.from[i]]) << (8 * i);
    return out;
}

// `unit(i)` for i in [0, n), a vector's worth at a time through
// `vector(i)` for i a multiple of `step`, in the order of the walk.
template <class Vector, class Unit>
HWY_INLINE void in_order(size_t n, size_t step, bool reversed, const Vector& vector, const Unit& unit) {
    const size_t whole = n - n % step;
    if (!reversed) {
        for (size_t i = 0; i < whole; i += step) vector(i);
        for (size_t i = whole; i < n; ++i) unit(i);
    } else {
        for (size_t i = n; i-- > whole;) unit(i);
        for (size_t i = whole; i > 0; i -= step) vector(i - step);
    }
}

void KeepRow(const uint8_t* s, uint8_t* d, size_t bytes, bool reversed, uint32_t keep, uint32_t fill) {
    auto byte_at = [&](size_t j) {
        const int shift = 8 * int(j % 4);
        d[j] = uint8_t((s[j] & (keep >> shift)) | (fill >> shift));
    };
#if HWY_TARGET == HWY_SCALAR
    in_order(bytes, 1, reversed, byte_at, byte_at);
#else
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint32_t, decltype(d8)> d32;
    const auto k = hn::BitCast(d8, hn::Set(d32, keep)), f = hn::BitCast(d8, hn::Set(d32, fill));
    auto vector_at = [&](size_t j) { hn::StoreU(hn::Or(hn::And(hn::LoadU(d8, s + j), k), f), d8, d + j); };
    in_order(bytes, hn::Lanes(d8), reversed, vector_at, byte_at);
#endif
}

void ShuffleRow(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const ByteShuffle& k) {
    auto pixel_at = [&](size_t i) {
        const uint32_t v = shuffled(s + 4 * i, k);
        std::memcpy(d + 4 * i, &v, 4);
    };
#if HWY_TARGET == HWY_SCALAR
    in_order(n, 1, reversed, pixel_at, pixel_at);
#else
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint32_t, decltype(d8)> d32;
    // Byte shuffles stay within 16-byte blocks: four pixels each.
    HWY_ALIGN uint8_t table[16];
    for (int j = 0; j < 16; ++j) {
        const uint8_t from = k.from[j % 4];
        table[j] = from == ByteShuffle::none ? from : uint8_t(j - j % 4 + from);
    }
    const auto index = hn::LoadDup128(d8, table);
    const auto f = hn::BitCast(d8, hn::Set(d32, k.fill));
    auto vector_at = [&](size_t i) {
        hn::StoreU(hn::Or(hn::TableLookupBytesOr0(hn::LoadU(d8, s + 4 * i), index), f), d8, d + 4 * i);
    };
    in_order(n, hn::Lanes(d32), reversed, vector_at, pixel_at);
#endif
}

void WidenRow(const uint8_t* s, uint8_t* d, size_t n, const ByteShuffle& k) {
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    // Four pixels a step, in 16-byte blocks: 12 bytes in, 16 out.
    const hn::Full128<uint8_t> d8;
    const hn::Full128<uint32_t> d32;
    HWY_ALIGN uint8_t table[16];
    for (int j = 0; j < 16; ++j) {
        const uint8_t from = k.from[j % 4];
        table[j] = from == ByteShuffle::none ? from : uint8_t(3 * (j / 4) + from);
    }
    const auto index = hn::Load(d8, table);
    const auto f = hn::BitCast(d8, hn::Set(d32, k.fill));
    // A step reads 16 bytes for its 12: it stops while 16 are left.
    for (; i + 6 <= n; i += 4)
        hn::StoreU(hn::Or(hn::TableLookupBytesOr0(hn::LoadU(d8, s + 3 * i), index), f), d8, d + 4 * i);
#endif
    for (; i < n; ++i) {
        const uint32_t v = shuffled(s + 3 * i, k);
        std::memcpy(d + 4 * i, &v, 4);
    }
}

// ------------------------------------------------------------ entries

void PlainRow(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const SimdShape& k) {
    composite_row<false>(s, d, n, reversed, k);
}
void PremultipliedRow(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const SimdShape& k) {
    composite_row<true>(s, d, n, reversed, k);
}
void BytesRow(ByteOp op, const uint8_t* s, uint8_t* d, size_t n, bool reversed, const ByteMasks& k) {
    switch (op) {
        case ByteOp::add: return bytes_row<ByteOp::add>(s, d, n, reversed, k);
        case ByteOp::sub: return bytes_row<ByteOp::sub>(s, d, n, reversed, k);
        case ByteOp::mult: return bytes_row<ByteOp::mult>(s, d, n, reversed, k);
        case ByteOp::min: return bytes_row<ByteOp::min>(s, d, n, reversed, k);
        case ByteOp::max: return bytes_row<ByteOp::max>(s, d, n, reversed, k);
    }
}

}  // namespace gorble_sdl2::blit::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gorble_sdl2::blit {

HWY_EXPORT(PlainRow);
HWY_EXPORT(PremultipliedRow);
HWY_EXPORT(BytesRow);
HWY_EXPORT(KeepRow);
HWY_EXPORT(ShuffleRow);
HWY_EXPORT(WidenRow);

void plain_row(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const SimdShape& k) {
    HWY_DYNAMIC_DISPATCH(PlainRow)(s, d, n, reversed, k);
}
void premultiplied_row(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const SimdShape& k) {
    HWY_DYNAMIC_DISPATCH(PremultipliedRow)(s, d, n, reversed, k);
}
void bytes_row(ByteOp op, const uint8_t* s, uint8_t* d, size_t n, bool reversed, const ByteMasks& k) {
    HWY_DYNAMIC_DISPATCH(BytesRow)(op, s, d, n, reversed, k);
}
void keep_row(const uint8_t* s, uint8_t* d, size_t bytes, bool reversed, uint32_t keep, uint32_t fill) {
    HWY_DYNAMIC_DISPATCH(KeepRow)(s, d, bytes, reversed, keep, fill);
}
void shuffle_row(const uint8_t* s, uint8_t* d, size_t n, bool reversed, const ByteShuffle& k) {
    HWY_DYNAMIC_DISPATCH(ShuffleRow)(s, d, n, reversed, k);
}
void widen_row(const uint8_t* s, uint8_t* d, size_t n, const ByteShuffle& k) {
    HWY_DYNAMIC_DISPATCH(WidenRow)(s, d, n, k);
}

}  // namespace gorble_sdl2::blit
#endif
