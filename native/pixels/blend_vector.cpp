// The blends and the colour matrix on vectors of pixels.  The blends keep
// the packed arithmetic of the plain loops lane for lane; the matrix
// keeps every single-precision product and sum in the same order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "native/pixels/blend_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstring>

#include "native/pixels/vector.h"
// Must follow foreach_target.h.
#include "native/pixels/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tavik::pixels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void Blend32(const view& a, const view& b, const view& dst, int alpha) { portable::blend32(a, b, dst, alpha); }
void ImageBlend32(const view& a, const view& b, const view& dst, const view& img, int aoff, const uint8_t* amap) {
    portable::imageblend32(a, b, dst, img, aoff, amap);
}
void ColorMatrix32(const view& src, const view& dst, const matrix_terms& m) { portable::colormatrix32(src, dst, m); }
#else
using D32 = hn::ScalableTag<uint32_t>;
using V32 = hn::Vec<D32>;

// Every row of dst, `lanes` pixels at a time: `word(x, i)` gives the words
// for pixels x to x + lanes - 1 of row i.  The last few pixels of a row
// are worked on as a whole vector whose lanes past the row read copies.
template <class Word>
HWY_INLINE void each_row(const view& dst, const Word& word) {
    const D32 d32;
    const size_t lanes = hn::Lanes(d32);
    const size_t w = size_t(dst.w);
    for (int y = 0; y < dst.h; y++) {
        auto* d = reinterpret_cast<uint32_t*>(dst.row(y));
        size_t x = 0;
        for (; x + lanes <= w; x += lanes) hn::StoreU(word(x, y, lanes), d32, d + x);
        if (x < w) {
            HWY_ALIGN uint32_t rest[HWY_MAX_BYTES / 4];
            hn::Store(word(x, y, w - x), d32, rest);
            std::memcpy(d + x, rest, (w - x) * 4);
        }
    }
}

// n words from p, the rest of the vector 0.
HWY_INLINE V32 load(const uint8_t* p, size_t n) {
    const D32 d32;
    if (n == hn::Lanes(d32)) return hn::LoadU(d32, reinterpret_cast<const uint32_t*>(p));
    HWY_ALIGN uint32_t rest[HWY_MAX_BYTES / 4] = {};
    std::memcpy(rest, p, n * 4);
    return hn::Load(d32, rest);
}

// A + floor((B - A) * w / 256) per byte, in the packed form that defines
// the result for every w.
HWY_INLINE V32 mix(V32 a, V32 b, V32 w) {
    const D32 d32;
    const V32 mask = hn::Set(d32, 0x00FF00FF);
    const V32 ae = hn::And(a, mask), be = hn::And(b, mask);
    const V32 ao = hn::And(hn::ShiftRight<8>(a), mask), bo = hn::And(hn::ShiftRight<8>(b), mask);
    const V32 even = hn::And(hn::Add(ae, hn::ShiftRight<8>(hn::Mul(hn::Sub(be, ae), w))), mask);
    const V32 odd = hn::And(hn::Add(hn::Mul(hn::Sub(bo, ao), w), hn::ShiftLeft<8>(ao)), hn::Set(d32, 0xFF00FF00u));
    return hn::Or(even, odd);
}

// Weights from 0 to 256 mix bytes in 16-bit lanes, two multiplications a
// vector of 16-bit lanes instead of two a vector of 32-bit lanes; other
// weights carry between the bytes of a pair, as the packed form does.
void Blend32(const view& a, const view& b, const view& dst, int alpha) {
    const D32 d32;
    if (alpha < 0 || alpha > 256) {
        const V32 w = hn::Set(d32, uint32_t(alpha));
        each_row(dst, [&](size_t x, int y, size_t n) {
            return mix(load(a.row(y) + 4 * x, n), load(b.row(y) + 4 * x, n), w);
        });
        return;
    }
    const hn::Repartition<uint16_t, D32> d16;
    const auto w = hn::Set(d16, uint16_t(alpha));
    each_row(dst, [&](size_t x, int y, size_t n) {
        const auto pa = hn::BitCast(d16, load(a.row(y) + 4 * x, n)), pb = hn::BitCast(d16, load(b.row(y) + 4 * x, n));
        return hn::BitCast(d32, mix_bytes(pa, pb, w));
    });
}

void ImageBlend32(const view& a, const view& b, const view& dst, const view& img, int aoff, const uint8_t* amap) {
    const D32 d32;
    const hn::RebindToSigned<D32> di;
    // The table widened to words, so that a vector of weights is one gather.
    HWY_ALIGN int32_t table[256];
    for (int i = 0; i < 256; i++) table[i] = amap[i];
    const int shift = 8 * aoff;
    each_row(dst, [&](size_t x, int y, size_t n) {
        const V32 index = hn::And(hn::ShiftRightSame(load(img.row(y) + 4 * x, n), shift), hn::Set(d32, 255));
        const V32 w = hn::BitCast(d32, hn::GatherIndex(di, table, hn::BitCast(di, index)));
        return mix(load(a.row(y) + 4 * x, n), load(b.row(y) + 4 * x, n), w);
    });
}

// The matrix's terms as plain floats: a vector type may not be an array
// element on every target (SVE's have no fixed size), and locals whose
// address never escapes let the broadcasts move out of the loop.
struct matrix_floats {
    float c[4][4], low[4], high[4], k[4];
};

// Byte j's bounded sum plus its constant term.
template <bool Finite, bool KeepAlpha, class DF, class VF>
HWY_INLINE VF channel(DF df, const matrix_floats& f, int j, VF p0, VF p1, VF p2, VF p3) {
    VF sum = hn::Add(hn::Add(hn::Mul(p0, hn::Set(df, f.c[j][0])), hn::Mul(p1, hn::Set(df, f.c[j][1]))),
                     hn::Mul(p2, hn::Set(df, f.c[j][2])));
    if (!KeepAlpha) sum = hn::Add(sum, hn::Mul(p3, hn::Set(df, f.c[j][3])));
    // NaN fails the comparison and goes to the low end.
    const VF low = hn::Set(df, f.low[j]);
    const VF raised = Finite ? hn::Max(sum, low) : hn::IfThenElse(hn::Ge(sum, low), sum, low);
    return hn::Add(hn::Trunc(hn::Min(raised, hn::Set(df, f.high[j]))), hn::Set(df, f.k[j]));
}

// The results are put together in floats: trunc(bounded) + k is a whole
// number from 0 to 255, and with 2^23 added to the low byte of a pair
// (2^23 + k fits the 24-bit mantissa exactly) the pair b0 + 256 * b1
// lands, exactly, in the float's low mantissa bits.  A matrix that keeps
// alpha (matrix_terms) takes the source's alpha byte as it is and leaves
// out the alpha terms of the colour sums, which add only zeros.
template <bool Finite, bool KeepAlpha>
void matrix(const view& src, const view& dst, const matrix_terms& m) {
    const D32 d32;
    const hn::Repartition<float, D32> df;
    const hn::RebindToSigned<D32> di;
    using VF = hn::Vec<decltype(df)>;
    matrix_floats f;
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) f.c[j][i] = m.c[j][i];
        f.low[j] = m.low[j];
        f.high[j] = m.high[j];
        f.k[j] = float(m.k[j]) + (j % 2 == 0 ? 8388608.0f : 0.0f);
    }
    const V32 byte = hn::Set(d32, 255), pair = hn::Set(d32, 0xFFFF), alpha = hn::Set(d32, 0xFF000000u);
    const VF shift8 = hn::Set(df, 256.0f);
    each_row(dst, [&](size_t x, int y, size_t n) {
        const V32 w = load(src.row(y) + 4 * x, n);
        const VF p0 = hn::ConvertTo(df, hn::BitCast(di, hn::And(w, byte)));
        const VF p1 = hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<8>(w), byte)));
        const VF p2 = hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<16>(w), byte)));
        const VF p3 = KeepAlpha ? p2 : hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<24>(w)));
        const VF v0 = channel<Finite, KeepAlpha>(df, f, 0, p0, p1, p2, p3);
        const VF v1 = channel<Finite, KeepAlpha>(df, f, 1, p0, p1, p2, p3);
        const VF v2 = channel<Finite, KeepAlpha>(df, f, 2, p0, p1, p2, p3);
        const V32 lo = hn::BitCast(d32, hn::Add(hn::Mul(v1, shift8), v0));
        if constexpr (KeepAlpha) {
            const V32 blue = hn::ShiftLeft<16>(hn::And(hn::BitCast(d32, v2), byte));
            return hn::Or(hn::Or(hn::And(lo, pair), blue), hn::And(w, alpha));
        } else {
            const VF v3 = channel<Finite, KeepAlpha>(df, f, 3, p0, p1, p2, p3);
            const V32 hi = hn::BitCast(d32, hn::Add(hn::Mul(v3, shift8), v2));
            return hn::Or(hn::And(lo, pair), hn::ShiftLeft<16>(hi));
        }
    });
}

void ColorMatrix32(const view& src, const view& dst, const matrix_terms& m) {
    if (m.keeps_alpha) {
        if (m.finite) matrix<true, true>(src, dst, m);
        else matrix<false, true>(src, dst, m);
    } else {
        if (m.finite) matrix<true, false>(src, dst, m);
        else matrix<false, false>(src, dst, m);
    }
}
#endif

}  // namespace tavik::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavik::pixels {

HWY_EXPORT(Blend32);
HWY_EXPORT(ImageBlend32);
HWY_EXPORT(ColorMatrix32);

void vector::blend32(const view& a, const view& b, const view& dst, int alpha) {
    HWY_DYNAMIC_DISPATCH(Blend32)(a, b, dst, alpha);
}
void vector::imageblend32(const view& a, const view& b, const view& dst, const view& img, int aoff,
                          const std::uint8_t* amap) {
    HWY_DYNAMIC_DISPATCH(ImageBlend32)(a, b, dst, img, aoff, amap);
}
void vector::colormatrix32(const view& src, const view& dst, const matrix_terms& m) {
    HWY_DYNAMIC_DISPATCH(ColorMatrix32)(src, dst, m);
}

}  // namespace tavik::pixels
#endif
