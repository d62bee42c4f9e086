// Row kernels of the surface primitives for 32-bit pixels whose channels
// are whole bytes, in portable SIMD with the instruction set chosen at run
// time.  The blend is the primitives' own, lane for lane:
//   d + floor((s - d) * a / 256)   on every channel byte, 0 elsewhere,
// worked in 16-bit lanes as MulHigh((s - d) << 7, a << 1), which is exactly
// (s - d) * a * 256 / 65536 rounded toward minus infinity.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "src/gorble_sdl2/primitives/primitives_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstring>

#include "src/gorble_sdl2/primitives/primitives.h"

HWY_BEFORE_NAMESPACE();
namespace gorble_sdl2::primitives::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<uint32_t>;

void FillRow(uint32_t* row, size_t n, uint32_t pixel) {
    const D32 d32;
    const size_t lanes = hn::Lanes(d32);
    const auto v = hn::Set(d32, pixel);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(v, d32, row + i);
    for (; i < n; ++i) row[i] = pixel;
}

#if HWY_TARGET == HWY_SCALAR
void BlendRow(uint32_t* row, size_t n, uint32_t color, uint32_t keep, uint8_t alpha) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = (row[i] >> shift) & 0xFF, s = (color >> shift) & 0xFF;
            out |= uint32_t(d + (((s - d) * alpha) >> 8)) << shift;
        }
        row[i] = out & keep;
    }
}
#else
void BlendRow(uint32_t* row, size_t n, uint32_t color, uint32_t keep, uint8_t alpha) {
    const D32 d32;
    const hn::Repartition<uint16_t, D32> du;
    const hn::Repartition<int16_t, D32> di;
    const size_t lanes = hn::Lanes(d32);
    // Bytes 0 and 2 of a word sit in the low bytes of its two 16-bit lanes,
    // bytes 1 and 3 in their high bytes.
    auto low_bytes = [&](hn::Vec<D32> v) { return hn::BitCast(di, hn::And(hn::BitCast(du, v), hn::Set(du, 0xFF))); };
    auto high_bytes = [&](hn::Vec<D32> v) { return hn::BitCast(di, hn::ShiftRight<8>(hn::BitCast(du, v))); };
    const auto s_lo = low_bytes(hn::Set(d32, color)), s_hi = high_bytes(hn::Set(d32, color));
    const auto weight = hn::Set(di, int16_t(alpha * 2));
    const auto kept = hn::Set(d32, keep);
    auto mix = [&](auto s, auto d) {
        return hn::BitCast(du, hn::Add(d, hn::MulHigh(hn::ShiftLeft<7>(hn::Sub(s, d)), weight)));
    };
    auto word = [&](hn::Vec<D32> v) {
        const auto mixed = hn::Or(mix(s_lo, low_bytes(v)), hn::ShiftLeft<8>(mix(s_hi, high_bytes(v))));
        return hn::And(hn::BitCast(d32, mixed), kept);
    };
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(word(hn::LoadU(d32, row + i)), d32, row + i);
    if (i < n) {
        HWY_ALIGN uint32_t rest[HWY_MAX_BYTES / 4] = {};
        std::memcpy(rest, row + i, (n - i) * 4);
        hn::Store(word(hn::Load(d32, rest)), d32, rest);
        std::memcpy(row + i, rest, (n - i) * 4);
    }
}
#endif

}  // namespace gorble_sdl2::primitives::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gorble_sdl2::primitives {

HWY_EXPORT(FillRow);
HWY_EXPORT(BlendRow);

void fill_row32(Uint32* row, std::size_t n, Uint32 pixel) { HWY_DYNAMIC_DISPATCH(FillRow)(row, n, pixel); }

void blend_row32(Uint32* row, std::size_t n, Uint32 color, Uint32 keep, Uint8 alpha) {
    HWY_DYNAMIC_DISPATCH(BlendRow)(row, n, color, keep, alpha);
}

}  // namespace gorble_sdl2::primitives
#endif
