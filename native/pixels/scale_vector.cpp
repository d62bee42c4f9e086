// Bilinear scaling of 4-byte pixels on vectors: both stages blend bytes in
// 16-bit lanes (lanes-inl.h).  The
// horizontal stage takes each vector of destination pixels' pairs from
// the blended row by lane shuffles of the one or two vectors of the row
// that hold them all, which is the case wherever the scale does not
// shrink the row by more than about half; elsewhere it gathers them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "native/pixels/scale_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/aligned_allocator.h>
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "native/pixels/vector.h"
// Must follow foreach_target.h.
#include "native/pixels/lanes-inl.h"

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
using V32 = hn::Vec<D32>;

void Scale4(const scale_walk& walk) {
    const D32 d32;
    const D16 d16;
    const DI di;
    const size_t lanes = hn::Lanes(d32), bytes = 4 * lanes;
    const view& src = walk.src;
    const view& dst = walk.dst;
    // The blended row from pixel -1, with room for two whole vectors read
    // from the pixel after its last.
    const size_t length = size_t(src.w) + 2 + 2 * lanes;
    auto memory = hwy::AllocateAligned<uint32_t>(length);
    std::memset(memory.get(), 0, length * 4);
    uint32_t* row = memory.get() + 1;
    uint8_t* v = reinterpret_cast<uint8_t*>(row);
    const V32 in_one = hn::Set(d32, uint32_t(lanes)), in_two = hn::Set(d32, uint32_t(2 * lanes));
    auto words = [&](const uint8_t* p) { return hn::LoadU(d16, reinterpret_cast<const uint16_t*>(p)); };
    // Destination pixels x onward: their pairs' columns, as offsets from
    // the first's, select lanes of the row from that column on.
    auto pixels = [&](const int32_t* column, const uint32_t* fx) {
        const int32_t base = column[0];
        const auto k = hn::LoadU(di, column);
        const V32 idx = hn::BitCast(d32, hn::Sub(k, hn::Set(di, base)));
        // The right neighbours are the same lanes of the row one pixel on.
        V32 l, r;
        if (hn::AllTrue(d32, hn::Lt(idx, in_one))) {
            const auto lane = hn::IndicesFromVec(d32, idx);
            l = hn::TableLookupLanes(hn::LoadU(d32, row + base), lane);
            r = hn::TableLookupLanes(hn::LoadU(d32, row + base + 1), lane);
        } else if (hn::AllTrue(d32, hn::Lt(idx, in_two))) {
            // Lanes of the second vector: idx - N, which wraps past idx
            // for the first's.
            const V32 low = hn::Min(idx, hn::Sub(idx, hn::Set(d32, uint32_t(lanes))));
            const auto lane = hn::IndicesFromVec(d32, low);
            const auto in_first = hn::Eq(low, idx);
            auto pick = [&](const uint32_t* p) HWY_ATTR {
                return hn::IfThenElse(in_first, hn::TableLookupLanes(hn::LoadU(d32, p), lane),
                                      hn::TableLookupLanes(hn::LoadU(d32, p + lanes), lane));
            };
            l = pick(row + base);
            r = pick(row + base + 1);
        } else {
            l = hn::GatherIndex(d32, row, k);
            r = hn::GatherIndex(d32, row + 1, k);
        }
        const auto f32 = hn::LoadU(d32, fx);
        const V16 f = hn::BitCast(d16, hn::Or(f32, hn::ShiftLeft<16>(f32)));
        return hn::BitCast(d32, mix_bytes(hn::BitCast(d16, l), hn::BitCast(d16, r), f));
    };

    const size_t first = size_t(walk.first) * 4, last = size_t(walk.last + 1) * 4;
    const size_t w = size_t(dst.w);
    // Where the columns only grow, the vertical stage runs just ahead of
    // the horizontal one, a few vectors at a time, so that the source's
    // reads overlap the horizontal stage's work.
    // It keeps `lead` bytes ahead, so that the pixels the horizontal stage
    // loads were stored a while before.
    const size_t lead = 16 * bytes;
    bool ascending = true;
    for (size_t x = 1; x < w; x++) ascending &= walk.column[x] >= walk.column[x - 1];
    for (int y = 0; y < dst.h; y++) {
        const uint8_t* top = src.row(walk.top[y]);
        const uint8_t* bottom = src.row(walk.bottom[y]);
        const uint32_t fy = walk.fy[y], gy = 256 - fy;
        const V16 f = hn::Set(d16, uint16_t(fy));
        // The next row's two source rows are fetched meanwhile: rows far
        // apart in memory defeat the hardware's guess.
        const int next = std::min(y + 1, dst.h - 1);
        const uint8_t* next_top = src.row(walk.top[next]);
        const uint8_t* next_bottom = src.row(walk.bottom[next]);
        size_t done = repeats_row(walk, y) ? last : first;
        // The blended row's bytes up to `end` at least.
        auto blend_to = [&](size_t end) {
            if (done >= end) return;
            for (; done < end && done + bytes <= last; done += bytes) {
                hwy::Prefetch(next_top + done);
                hwy::Prefetch(next_bottom + done);
                hn::StoreU(mix_bytes(words(top + done), words(bottom + done), f), d16,
                           reinterpret_cast<uint16_t*>(v + done));
            }
            if (done < end)
                for (; done < last; done++) v[done] = uint8_t((top[done] * gy + bottom[done] * fy) >> 8);
            row[-1] = row[0];
            if (done == last) row[src.w] = row[src.w - 1];
        };
        if (!ascending) blend_to(last);
        else blend_to(std::min(last, first + lead));
        // Destination pixels x onward, from the blended row up to the
        // last one's pair.
        auto blended_pixels = [&](const int32_t* column, const uint32_t* fx) {
            blend_to(std::min(last, size_t(column[lanes - 1] + 2) * 4 + lead));
            return pixels(column, fx);
        };

        auto* d = reinterpret_cast<uint32_t*>(dst.row(y));
        size_t x = 0;
        for (; x + lanes <= w; x += lanes) hn::StoreU(blended_pixels(walk.column + x, walk.fx + x), d32, d + x);
        if (x < w) {
            // The last pixels' columns in whole vectors; the lanes past
            // them repeat the last column and are dropped.
            HWY_ALIGN int32_t column[HWY_MAX_BYTES / 4];
            HWY_ALIGN uint32_t fx[HWY_MAX_BYTES / 4] = {}, rest[HWY_MAX_BYTES / 4];
            const size_t n = w - x;
            std::memcpy(column, walk.column + x, n * 4);
            std::memcpy(fx, walk.fx + x, n * 4);
            std::fill(column + n, column + lanes, column[n - 1]);
            hn::Store(blended_pixels(column, fx), d32, rest);
            std::memcpy(d + x, rest, n * 4);
        }
        // Whole, for a next row that repeats this one.
        blend_to(last);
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
