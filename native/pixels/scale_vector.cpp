// Bilinear scaling of 4-byte pixels on vectors: both stages blend bytes in
// 16-bit lanes (lanes-inl.h).  Where the columns only grow (every scale
// but a mirrored one), each vector of destination pixels blends the one
// or two vectors of source pixels that hold all its pairs vertically, in
// registers, and takes the pairs from them by lane shuffles.  Elsewhere,
// and for a row whose blend the next row uses again, the vertical stage
// makes the blended row, and the horizontal stage takes the pairs from it
// by the same shuffles, or gathers them where they lie further apart.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "native/pixels/scale_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/aligned_allocator.h>
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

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

// Where a vector of destination pixels finds its pairs (see Scale4).
enum pair_kind : uint8_t { kFollowing, kInOne, kInTwo, kThroughRow };

void Scale4(const scale_walk& walk) {
    const D32 d32;
    const D16 d16;
    const DI di;
    const size_t lanes = hn::Lanes(d32), bytes = 4 * lanes;
    const view& src = walk.src;
    const view& dst = walk.dst;
    const size_t w = size_t(dst.w), vectors = (w + lanes - 1) / lanes, padded = vectors * lanes;
    // The blended row from pixel -1, with room for two whole vectors read
    // from the pixel after its last; then the columns and the horizontal
    // weights (times 128, in both halves of a pixel's word: mix_spread_lanes)
    // in whole vectors, whose lanes past the row repeat the last column
    // with a weight of 0.
    const size_t length = size_t(src.w) + 2 + 2 * lanes;
    auto memory = hwy::AllocateAligned<uint32_t>(length + 2 * padded);
    std::memset(memory.get(), 0, length * 4);
    uint32_t* row = memory.get() + 1;
    uint8_t* v = reinterpret_cast<uint8_t*>(row);
    int32_t* columns = reinterpret_cast<int32_t*>(memory.get() + length);
    uint32_t* weights = memory.get() + length + padded;
    for (size_t x = 0; x < padded; x++) {
        columns[x] = walk.column[std::min(x, w - 1)];
        weights[x] = x < w ? walk.fx[x] * 128 * 0x10001u : 0;
    }
    const V32 in_one = hn::Set(d32, uint32_t(lanes)), in_two = hn::Set(d32, uint32_t(2 * lanes));
    auto words = [&](const uint8_t* p) HWY_ATTR { return hn::LoadU(d16, reinterpret_cast<const uint16_t*>(p)); };
    // The pairs of the destination pixels of `column` onward from the
    // blended row: their columns, as offsets from the first's, select
    // lanes of the row from that column on.
    auto pairs_in_row = [&](const int32_t* column, V32& l, V32& r) HWY_ATTR {
        const int32_t base = column[0];
        const auto k = hn::LoadU(di, column);
        const V32 idx = hn::BitCast(d32, hn::Sub(k, hn::Set(di, base)));
        // The right neighbours are the same lanes of the row one pixel on.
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
    };
    // The horizontal stage on pairs whose bytes are spread to 16-bit
    // lanes: bytes 0 and 2 of each pixel in one vector, 1 and 3 in another.
    const V16 low = hn::Set(d16, 0x00FF);
    auto blend_spread = [&](V16 l_even, V16 l_odd, V16 r_even, V16 r_odd, size_t x) HWY_ATTR {
        const V16 half = hn::BitCast(d16, hn::LoadU(d32, weights + x));
        const V16 even = mix_spread_lanes(l_even, r_even, half), odd = mix_spread_lanes(l_odd, r_odd, half);
        return hn::BitCast(d32, hn::Or(even, hn::ShiftLeft<8>(odd)));
    };
    auto blend_pairs = [&](V32 l, V32 r, size_t x) HWY_ATTR {
        const V16 l16 = hn::BitCast(d16, l), r16 = hn::BitCast(d16, r);
        return blend_spread(hn::And(l16, low), hn::ShiftRight<8>(l16), hn::And(r16, low), hn::ShiftRight<8>(r16), x);
    };

    bool ascending = true;
    for (size_t x = 1; x < w; x++) ascending &= walk.column[x] >= walk.column[x - 1];
    // Vertically blending the source pixels where a vector of destination
    // pixels needs them costs about what the blended row's share does at
    // any scale up to halving, without storing the row and loading it
    // back.  The columns are the same in every row, so where each vector
    // finds its pairs is worked out once: in one vector of source pixels
    // from its first column, or in two (the even and odd pixels where each
    // pair follows the one before), or, where they lie further apart or
    // reach past the source's row, in the blended row.
    auto kinds = hwy::AllocateAligned<uint8_t>(vectors);
    for (size_t i = 0; i < vectors; i++) {
        const int32_t* column = columns + i * lanes;
        const int32_t base = column[0];
        // Pixels from the first pair's left to the last pair's right.
        const size_t span = size_t(column[lanes - 1] - base) + 2;
        bool following = true;
        for (size_t k = 0; k < lanes; k++) following &= column[k] == base + 2 * int32_t(k);
        if (base >= 0 && span <= lanes && size_t(base) + lanes <= size_t(src.w)) kinds[i] = kInOne;
        else if (base >= 0 && span <= 2 * lanes && size_t(base) + 2 * lanes <= size_t(src.w))
            kinds[i] = following ? kFollowing : kInTwo;
        else kinds[i] = kThroughRow;
    }
    const V32 one = hn::Set(d32, 1);

    const size_t first = size_t(walk.first) * 4, last = size_t(walk.last + 1) * 4;
    // Where the blended row is made and the columns only grow, the
    // vertical stage runs just ahead of the horizontal one, a few vectors
    // at a time, so that the source's reads overlap the horizontal
    // stage's work.
    // It keeps `lead` bytes ahead, so that the pixels the horizontal stage
    // loads were stored a while before.
    const size_t lead = 16 * bytes;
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
        auto* d = reinterpret_cast<uint32_t*>(dst.row(y));
        auto store = [&](V32 out, size_t x) HWY_ATTR {
            if (x + lanes <= w) {
                hn::StoreU(out, d32, d + x);
            } else {
                HWY_ALIGN uint32_t rest[HWY_MAX_BYTES / 4];
                hn::Store(out, d32, rest);
                std::memcpy(d + x, rest, (w - x) * 4);
            }
        };
        if (ascending && !repeats_row(walk, y) && !(y + 1 < dst.h && repeats_row(walk, y + 1))) {
            // The row's vectors, with the vertical blend made for a weight
            // of 0 (the upper row as it is), below 128 or from 128 on.
            auto each_vector = [&](auto vertical) HWY_ATTR {
                constexpr int weight_kind = decltype(vertical)::value;
                const V16 high = hn::Set(d16, uint16_t(fy << 8));
                // Source pixels p onward, blended vertically, spread.
                auto source = [&](int32_t p, V16& even, V16& odd) HWY_ATTR {
                    const V16 t = words(top + 4 * size_t(p));
                    if constexpr (weight_kind == 0) {
                        even = hn::And(t, low);
                        odd = hn::ShiftRight<8>(t);
                    } else {
                        const V16 b = words(bottom + 4 * size_t(p));
                        even = mix_spread<weight_kind == 2>(hn::And(t, low), hn::And(b, low), high);
                        odd = mix_spread<weight_kind == 2>(hn::ShiftRight<8>(t), hn::ShiftRight<8>(b), high);
                    }
                };
                for (size_t i = 0, x = 0; i < vectors; i++, x += lanes) {
                    const int32_t* column = columns + x;
                    const int32_t base = column[0];
                    if (kinds[i] == kThroughRow) {
                        // The blended row where the pairs lie.
                        const size_t from = size_t(std::max(base, 0)) * 4;
                        const size_t to = std::min(column[lanes - 1] + 2, src.w) * size_t(4);
                        size_t j = from;
                        for (; j + bytes <= to; j += bytes)
                            hn::StoreU(mix_bytes(words(top + j), words(bottom + j), f), d16,
                                       reinterpret_cast<uint16_t*>(v + j));
                        for (; j < to; j++) v[j] = uint8_t((top[j] * gy + bottom[j] * fy) >> 8);
                        row[-1] = row[0];
                        row[src.w] = row[src.w - 1];
                        V32 l, r;
                        pairs_in_row(column, l, r);
                        store(blend_pairs(l, r, x), x);
                        continue;
                    }
                    // The pairs' columns as offsets from the first's.
                    auto offsets = [&]() HWY_ATTR {
                        return hn::BitCast(d32, hn::Sub(hn::LoadU(di, column), hn::Set(di, base)));
                    };
                    V16 lo_even, lo_odd;
                    source(base, lo_even, lo_odd);
                    // Each pair's left and right pixel, of the even and of
                    // the odd bytes.
                    V32 l_even, l_odd, r_even, r_odd;
                    if (kinds[i] == kInOne) {
                        const V32 idx = offsets();
                        const auto at_l = hn::IndicesFromVec(d32, idx);
                        const auto at_r = hn::IndicesFromVec(d32, hn::Add(idx, one));
                        l_even = hn::TableLookupLanes(hn::BitCast(d32, lo_even), at_l);
                        r_even = hn::TableLookupLanes(hn::BitCast(d32, lo_even), at_r);
                        l_odd = hn::TableLookupLanes(hn::BitCast(d32, lo_odd), at_l);
                        r_odd = hn::TableLookupLanes(hn::BitCast(d32, lo_odd), at_r);
                    } else {
                        V16 hi_even, hi_odd;
                        source(base + int32_t(lanes), hi_even, hi_odd);
                        const V32 le = hn::BitCast(d32, lo_even), lo = hn::BitCast(d32, lo_odd);
                        const V32 he = hn::BitCast(d32, hi_even), ho = hn::BitCast(d32, hi_odd);
                        if (kinds[i] == kFollowing) {
                            l_even = hn::ConcatEven(d32, he, le);
                            r_even = hn::ConcatOdd(d32, he, le);
                            l_odd = hn::ConcatEven(d32, ho, lo);
                            r_odd = hn::ConcatOdd(d32, ho, lo);
                        } else {
                            // Lanes of the second vector: i - N, which
                            // wraps past i for the first's.
                            const V32 n = hn::Set(d32, uint32_t(lanes));
                            const V32 idx = offsets(), idx_r = hn::Add(idx, one);
                            const V32 low_l = hn::Min(idx, hn::Sub(idx, n)), low_r = hn::Min(idx_r, hn::Sub(idx_r, n));
                            const auto at_l = hn::IndicesFromVec(d32, low_l), at_r = hn::IndicesFromVec(d32, low_r);
                            const auto first_l = hn::Eq(low_l, idx), first_r = hn::Eq(low_r, idx_r);
                            auto pick = [&](V32 in_lo, V32 in_hi, const auto& at, const auto& in_first) HWY_ATTR {
                                return hn::IfThenElse(in_first, hn::TableLookupLanes(in_lo, at),
                                                      hn::TableLookupLanes(in_hi, at));
                            };
                            l_even = pick(le, he, at_l, first_l);
                            r_even = pick(le, he, at_r, first_r);
                            l_odd = pick(lo, ho, at_l, first_l);
                            r_odd = pick(lo, ho, at_r, first_r);
                        }
                    }
                    store(blend_spread(hn::BitCast(d16, l_even), hn::BitCast(d16, l_odd), hn::BitCast(d16, r_even),
                                       hn::BitCast(d16, r_odd), x),
                          x);
                }
            };
            if (fy == 0) each_vector(std::integral_constant<int, 0>());
            else if (fy < 128) each_vector(std::integral_constant<int, 1>());
            else each_vector(std::integral_constant<int, 2>());
            continue;
        }

        size_t done = repeats_row(walk, y) ? last : first;
        // The blended row's bytes up to `end` at least.
        auto blend_to = [&](size_t end) HWY_ATTR {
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
        for (size_t x = 0; x < w; x += lanes) {
            // Up to the last pixel's pair, and a little ahead.
            blend_to(std::min(last, size_t(columns[x + lanes - 1] + 2) * 4 + lead));
            V32 l, r;
            pairs_in_row(columns + x, l, r);
            store(blend_pairs(l, r, x), x);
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
