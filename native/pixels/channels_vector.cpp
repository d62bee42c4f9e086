// The table map on vectors, where the machine gathers: every byte is one
// gather from its table of words, whose entries already stand at the
// byte's place.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "native/pixels/channels_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstring>

#include "native/pixels/vector.h"

HWY_BEFORE_NAMESPACE();
namespace tavik::pixels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A gather is one instruction from AVX2 on; elsewhere it is a load a lane
// and some shuffling, which the plain loop beats.
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SSSE3 || HWY_TARGET == HWY_SSE4 || \
    HWY_TARGET == HWY_NEON
void Map32(const view& src, const view& dst, const uint32_t* tables) { portable::map32(src, dst, tables); }
#else
void Map32(const view& src, const view& dst, const uint32_t* tables) {
    // Eight lanes a gather: 16-lane gathers ran slower than the plain loop.
    const hn::CappedTag<int32_t, 8> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const size_t lanes = hn::Lanes(di);
    const auto* t = reinterpret_cast<const int32_t*>(tables);
    const auto byte = hn::Set(di, 255);
    auto map = [&](hn::Vec<decltype(di)> p) {
        const auto b0 = hn::GatherIndex(di, t, hn::And(p, byte));
        const auto b1 = hn::GatherIndex(di, t + 256, hn::And(hn::ShiftRight<8>(p), byte));
        const auto b2 = hn::GatherIndex(di, t + 512, hn::And(hn::ShiftRight<16>(p), byte));
        const auto b3 = hn::GatherIndex(di, t + 768, hn::BitCast(di, hn::ShiftRight<24>(hn::BitCast(du, p))));
        return hn::Or(hn::Or(b0, b1), hn::Or(b2, b3));
    };
    const size_t w = size_t(src.w);
    for (int y = 0; y < src.h; y++) {
        const auto* s = reinterpret_cast<const int32_t*>(src.row(y));
        auto* d = reinterpret_cast<int32_t*>(dst.row(y));
        size_t x = 0;
        for (; x + lanes <= w; x += lanes) hn::StoreU(map(hn::LoadU(di, s + x)), di, d + x);
        if (x < w) {
            HWY_ALIGN int32_t rest[HWY_MAX_BYTES / 4] = {};
            std::memcpy(rest, s + x, (w - x) * 4);
            hn::Store(map(hn::Load(di, rest)), di, rest);
            std::memcpy(d + x, rest, (w - x) * 4);
        }
    }
}
#endif

}  // namespace tavik::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavik::pixels {

HWY_EXPORT(Map32);

void vector::map32(const view& src, const view& dst, const std::uint32_t* tables) {
    HWY_DYNAMIC_DISPATCH(Map32)(src, dst, tables);
}

}  // namespace tavik::pixels
#endif
