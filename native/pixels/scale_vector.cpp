// Bilinear scaling of 4-byte pixels on vectors: both stages blend bytes in
// 16-bit lanes (even bytes shifted down, odd bytes masked in place), and
// the horizontal stage gathers each pixel's two neighbours from the
// blended row.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "native/pixels/scale_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/aligned_allocator.h>
#include <hwy/highway.h>

#include <cstring>

#include "native/pixels/vector.h"

HWY_BEFORE_NAMESPACE();
namespace tavik::pixels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void Scale4(const scale_walk& walk) { portable::scale<4>(walk); }
#else
using D32 = hn::ScalableTag<uint32_t>;
using D16 = hn::Repartition<uint16_t, D32>;
using DI = hn::RebindToSigned<D32>;
using V16 = hn::Vec<D16>;

// (a * g + b * f) >> 8 for the even bytes of two words, and in place for
// the odd bytes, with f and g = 256 - f in every 16-bit lane.
HWY_INLINE V16 blend(V16 a, V16 b, V16 f, V16 g) {
    const D16 d16;
    const V16 low = hn::Set(d16, 0x00FF);
    const V16 even = hn::ShiftRight<8>(hn::Add(hn::Mul(hn::And(a, low), g), hn::Mul(hn::And(b, low), f)));
    const V16 odd = hn::Add(hn::Mul(hn::ShiftRight<8>(a), g), hn::Mul(hn::ShiftRight<8>(b), f));
    return hn::Or(even, hn::AndNot(low, odd));
}

void Scale4(const scale_walk& walk) {
    const D32 d32;
    const D16 d16;
    const DI di;
    const size_t lanes = hn::Lanes(d32), bytes = 4 * lanes;
    const view& src = walk.src;
    const view& dst = walk.dst;
    auto memory = hwy::AllocateAligned<uint8_t>(size_t(src.w) * 4 + bytes);
    uint8_t* v = memory.get();
    const auto* base = reinterpret_cast<const uint32_t*>(v);
    const V16 full = hn::Set(d16, 256);
    auto words = [&](const uint8_t* p) { return hn::LoadU(d16, reinterpret_cast<const uint16_t*>(p)); };
    // Lanes of a vector of pixels x onward: each pixel's fraction in both halves.
    auto pixels = [&](const int32_t* left, const int32_t* right, const uint32_t* fx) {
        const auto f32 = hn::LoadU(d32, fx);
        const V16 f = hn::BitCast(d16, hn::Or(f32, hn::ShiftLeft<16>(f32)));
        const V16 l = hn::BitCast(d16, hn::GatherOffset(d32, base, hn::LoadU(di, left)));
        const V16 r = hn::BitCast(d16, hn::GatherOffset(d32, base, hn::LoadU(di, right)));
        return hn::BitCast(d32, blend(l, r, f, hn::Sub(full, f)));
    };

    const size_t first = size_t(walk.first), last = size_t(walk.last);
    const size_t w = size_t(dst.w);
    for (int y = 0; y < dst.h; y++) {
        const uint8_t* top = src.row(walk.top[y]);
        const uint8_t* bottom = src.row(walk.bottom[y]);
        const uint32_t fy = walk.fy[y], gy = 256 - fy;
        const V16 f = hn::Set(d16, uint16_t(fy)), g = hn::Set(d16, uint16_t(gy));
        size_t j = first;
        for (; j + bytes <= last; j += bytes)
            hn::StoreU(blend(words(top + j), words(bottom + j), f, g), d16, reinterpret_cast<uint16_t*>(v + j));
        for (; j < last; j++) v[j] = uint8_t((top[j] * gy + bottom[j] * fy) >> 8);

        auto* d = reinterpret_cast<uint32_t*>(dst.row(y));
        size_t x = 0;
        for (; x + lanes <= w; x += lanes) hn::StoreU(pixels(walk.left + x, walk.right + x, walk.fx + x), d32, d + x);
        if (x < w) {
            // The last pixels' columns copied into whole vectors; the lanes
            // past them read the blended row's first pixel and are dropped.
            HWY_ALIGN int32_t left[HWY_MAX_BYTES / 4] = {}, right[HWY_MAX_BYTES / 4] = {};
            HWY_ALIGN uint32_t fx[HWY_MAX_BYTES / 4] = {}, rest[HWY_MAX_BYTES / 4];
            const size_t n = w - x;
            std::memcpy(left, walk.left + x, n * 4);
            std::memcpy(right, walk.right + x, n * 4);
            std::memcpy(fx, walk.fx + x, n * 4);
            for (size_t i = n; i < lanes; i++) left[i] = right[i] = walk.first;
            hn::Store(pixels(left, right, fx), d32, rest);
            std::memcpy(d + x, rest, n * 4);
        }
    }
}
#endif

}  // namespace tavik::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavik::pixels {

HWY_EXPORT(Scale4);

void vector::scale4(const scale_walk& walk) { HWY_DYNAMIC_DISPATCH(Scale4)(walk); }

}  // namespace tavik::pixels
#endif
