// The transform's pixel loop on vectors of pixels: each lane does the
// packed arithmetic of the plain loop, with its four neighbours gathered
// by byte offset from the source's first pixel or read ahead into columns.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "native/pixels/transform_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "native/pixels/vector.h"

HWY_BEFORE_NAMESPACE();
namespace tavik::pixels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void Transform32(const transform_walk& walk) { portable::transform32(walk); }
#else
using D32 = hn::ScalableTag<uint32_t>;
using D16 = hn::Repartition<uint16_t, D32>;
using DI = hn::RebindToSigned<D32>;
using V32 = hn::Vec<D32>;
using V16 = hn::Vec<D16>;

// A by f/256 toward B, lanes of two bytes.
HWY_INLINE V32 lerp(V32 a, V32 b, V32 f, V32 mask) {
    return hn::And(hn::Add(a, hn::ShiftRight<8>(hn::Mul(hn::Sub(b, a), f))), mask);
}

// (a * g + b * f) >> 8 with g = 256 - f, lanes of one byte: for f <= 256
// this is a + floor((b - a) * f / 256), which is what the packed lerp gives.
HWY_INLINE V16 mix(V16 a, V16 b, V16 f, V16 g) { return hn::Add(hn::Mul(a, g), hn::Mul(b, f)); }

// Every segment of the tile walk, `lanes` pixels at a time; `pixels(X, Y,
// dw)` gives the words for the positions X, Y over the destination words dw.
template <class Pixels>
HWY_INLINE void walk_tiles(const transform_walk& walk, const Pixels& pixels) {
    const D32 d32;
    const size_t lanes = hn::Lanes(d32);
    const V32 lane_x = hn::Mul(hn::Iota(d32, 0), hn::Set(d32, walk.step_x));
    const V32 lane_y = hn::Mul(hn::Iota(d32, 0), hn::Set(d32, walk.step_y));
    const V32 jump_x = hn::Set(d32, uint32_t(lanes) * walk.step_x);
    const V32 jump_y = hn::Set(d32, uint32_t(lanes) * walk.step_y);
    for_each_segment(walk, [&](int y, int first, int last, uint32_t X0, uint32_t Y0) HWY_ATTR {
        V32 X = hn::Add(hn::Set(d32, X0), lane_x);
        V32 Y = hn::Add(hn::Set(d32, Y0), lane_y);
        auto* d = reinterpret_cast<uint32_t*>(walk.dst.row(y) + 4 * std::ptrdiff_t(first));
        // The row's next tile is fetched while this one is worked: the walk
        // leaves each row after a tile, too soon for the hardware to follow.
        const std::uint8_t* row = walk.dst.row(y);
        const int ahead = std::min(walk.spans[y].x1, last + transform_tile);
        for (int x = last + 1; x <= ahead; x += 16) hwy::Prefetch(row + 4 * std::ptrdiff_t(x));
        if (last < ahead) hwy::Prefetch(row + 4 * std::ptrdiff_t(ahead));
        size_t n = size_t(last - first) + 1;
        for (; n >= lanes; n -= lanes, d += lanes) {
            hn::StoreU(pixels(X, Y, hn::LoadU(d32, d)), d32, d);
            X = hn::Add(X, jump_x);
            Y = hn::Add(Y, jump_y);
        }
        if (n) {
            // The last few pixels through a whole vector of their own; the
            // lanes past them sample clamped positions and are dropped.
            HWY_ALIGN uint32_t rest[HWY_MAX_BYTES / 4] = {};
            std::memcpy(rest, d, n * 4);
            hn::Store(pixels(X, Y, hn::Load(d32, rest)), d32, rest);
            std::memcpy(d, rest, n * 4);
        }
    });
}

// Any weight and alpha shift: the packed arithmetic as it stands, with
// the four neighbours gathered one word each.
void packed(const transform_walk& walk) {
    const D32 d32;
    const DI di;
    const view& src = walk.src;
    const auto* base = reinterpret_cast<const uint32_t*>(src.pixels);
    const auto last_col = hn::Set(di, src.w - 1), last_row = hn::Set(di, src.h - 1);
    const auto zero = hn::Zero(di), one = hn::Set(di, 1), pitch = hn::Set(di, src.pitch);
    const V32 mask = hn::Set(d32, 0x00FF00FF), byte = hn::Set(d32, 255), A = hn::Set(d32, walk.A);
    walk_tiles(walk, [&](V32 X, V32 Y, V32 dw) {
        const auto c = hn::Min(hn::Max(hn::ShiftRight<16>(hn::BitCast(di, X)), zero), last_col);
        const auto r = hn::Min(hn::Max(hn::ShiftRight<16>(hn::BitCast(di, Y)), zero), last_row);
        const auto right = hn::ShiftLeft<2>(hn::Sub(hn::Min(hn::Add(c, one), last_col), c));
        const auto top = hn::Add(hn::Mul(r, pitch), hn::ShiftLeft<2>(c));
        const auto bottom = hn::Add(hn::Mul(hn::Min(hn::Add(r, one), last_row), pitch), hn::ShiftLeft<2>(c));
        const V32 tl = hn::GatherOffset(d32, base, top), tr = hn::GatherOffset(d32, base, hn::Add(top, right));
        const V32 bl = hn::GatherOffset(d32, base, bottom), br = hn::GatherOffset(d32, base, hn::Add(bottom, right));
        const V32 fx = hn::And(hn::ShiftRight<8>(X), byte), fy = hn::And(hn::ShiftRight<8>(Y), byte);

        const V32 left_e = lerp(hn::And(tl, mask), hn::And(bl, mask), fy, mask);
        const V32 right_e = lerp(hn::And(tr, mask), hn::And(br, mask), fy, mask);
        const V32 left_o = lerp(hn::And(hn::ShiftRight<8>(tl), mask), hn::And(hn::ShiftRight<8>(bl), mask), fy, mask);
        const V32 right_o = lerp(hn::And(hn::ShiftRight<8>(tr), mask), hn::And(hn::ShiftRight<8>(br), mask), fy, mask);
        const V32 se = lerp(left_e, right_e, fx, mask);
        const V32 so = lerp(left_o, right_o, fx, mask);

        const V32 sample_alpha = hn::And(hn::ShiftRightSame(hn::Or(se, hn::ShiftLeft<8>(so)), walk.alpha_shift), byte);
        const V32 alpha = hn::ShiftRight<8>(hn::Mul(sample_alpha, A));
        const V32 de = hn::And(dw, mask), dodd = hn::And(hn::ShiftRight<8>(dw), mask);
        const V32 even = hn::And(hn::Add(de, hn::ShiftRight<8>(hn::Mul(alpha, hn::Sub(se, de)))), mask);
        const V32 odd =
            hn::And(hn::Add(hn::ShiftLeft<8>(dodd), hn::Mul(alpha, hn::Sub(so, dodd))), hn::Set(d32, 0xFF00FF00u));
        return hn::Or(even, odd);
    });
}

// Whether the 16.16 positions start + i * step, i < count, accumulated
// modulo 2^32 as the walk does, all have a whole part within [0, most].
HWY_INLINE bool inside(uint32_t start, uint32_t step, size_t count, int most) {
    const std::int64_t first = std::int32_t(start);
    const std::int64_t last = first + std::int64_t(count - 1) * std::int32_t(step);
    const std::int64_t top = (std::int64_t(most) + 1) * 65536;
    return std::min(first, last) >= 0 && std::max(first, last) < top && last <= INT32_MAX && last >= INT32_MIN;
}

// A weight of at most 1 (every alpha <= 255), an alpha on a whole byte and
// a source at least two pixels wide: every step stays within 16-bit lanes
// of one byte each, and each row's two neighbours come in one 8-byte read.
// Where gathers cost more than plain loads (all but the widest vectors),
// each segment's neighbours are first read into two columns of pairs, and
// the vectors work on the columns.
void bytewise(const transform_walk& walk) {
    constexpr bool gathers = HWY_TARGET <= HWY_AVX3;
    // A segment's pairs of neighbours (a row's left and right words), with
    // room for the lanes of its last vector.
    constexpr size_t room = transform_tile + HWY_MAX_BYTES / 4;
    HWY_ALIGN uint64_t tops[room], bottoms[room];

    // The segment is its own function (for_each_segment has no vector
    // target), so everything it uses is copied in: with aliasing left open,
    // each store would otherwise reload every captured value.
    for_each_segment(
        walk,
        [&walk, tops_ = &tops[0], bottoms_ = &bottoms[0]](int y, int first, int last, uint32_t X0,
                                                          uint32_t Y0) HWY_ATTR {
            const D32 d32;
            const D16 d16;
            const DI di;
            const hn::Half<DI> dh;
            const hn::Repartition<uint64_t, D32> d64;
            const hn::RebindToSigned<decltype(d64)> di64;
            const size_t lanes = hn::Lanes(d32);
            uint64_t* const tops = tops_;
            uint64_t* const bottoms = bottoms_;
            const std::uint8_t* const pixels = walk.src.pixels;
            const int last_col = walk.src.w - 1, pair_col = walk.src.w - 2, last_row = walk.src.h - 1;
            const std::ptrdiff_t pitch = walk.src.pitch;
            const uint32_t step_x = walk.step_x, step_y = walk.step_y;
            std::uint8_t* const row = walk.dst.row(y);
            const int span_end = walk.spans[y].x1;

            // The row's next tile, destination and source, is fetched while
            // this one is worked: the walk leaves each row after a tile, too
            // soon for the hardware to follow.  Every other source position is
            // near enough.
            const int ahead = std::min(span_end, last + transform_tile);
            for (int x = last + 1; x <= ahead; x += 16) hwy::Prefetch(row + 4 * std::ptrdiff_t(x));
            if (last < ahead) hwy::Prefetch(row + 4 * std::ptrdiff_t(ahead));
            const size_t n = size_t(last - first) + 1;
            // Whole vectors of positions; those past the segment are clamped
            // like any other and their pixels dropped.
            const size_t whole = (n + lanes - 1) / lanes * lanes;
            if (last < span_end) {
                const size_t next = size_t(ahead - last);
                const uint32_t AX = X0 + uint32_t(n) * step_x, AY = Y0 + uint32_t(n) * step_y;
                uint32_t X = AX, Y = AY;
                if (inside(AX, step_x, next, last_col) && inside(AY, step_y, next, last_row)) {
                    for (size_t i = 0; i < next; i += 2, X += 2 * step_x, Y += 2 * step_y)
                        hwy::Prefetch(pixels + (int(Y) >> 16) * pitch + 4 * std::ptrdiff_t(int(X) >> 16));
                } else {
                    for (size_t i = 0; i < next; i += 2, X += 2 * step_x, Y += 2 * step_y) {
                        const int c = std::clamp(int(X) >> 16, 0, last_col), r = std::clamp(int(Y) >> 16, 0, last_row);
                        hwy::Prefetch(pixels + r * pitch + 4 * std::ptrdiff_t(c));
                    }
                }
            }

            if constexpr (!gathers) {
                uint32_t X = X0, Y = Y0;
                if (inside(X0, step_x, whole, pair_col) && inside(Y0, step_y, whole, last_row - 1)) {
                    // No position needs a clamp or the edge.
                    for (size_t i = 0; i < whole; i++, X += step_x, Y += step_y) {
                        const std::uint8_t* top = pixels + (int(Y) >> 16) * pitch + 4 * std::ptrdiff_t(int(X) >> 16);
                        std::memcpy(tops + i, top, 8);
                        std::memcpy(bottoms + i, top + pitch, 8);
                    }
                } else {
                    for (size_t i = 0; i < whole; i++, X += step_x, Y += step_y) {
                        const int c = std::clamp(int(X) >> 16, 0, last_col);
                        const int r = std::clamp(int(Y) >> 16, 0, last_row);
                        // The pair starts one column early at the last column,
                        // whose right neighbour is itself.
                        const std::uint8_t* top = pixels + r * pitch + 4 * std::ptrdiff_t(std::min(c, pair_col));
                        const std::uint8_t* bottom = top + (r < last_row ? pitch : 0);
                        uint64_t t, b;
                        std::memcpy(&t, top, 8);
                        std::memcpy(&b, bottom, 8);
                        if (c > pair_col) {
                            t = (t >> 32) * 0x100000001u;
                            b = (b >> 32) * 0x100000001u;
                        }
                        tops[i] = t;
                        bottoms[i] = b;
                    }
                }
            }

            const V16 low = hn::Set(d16, 0x00FF), high = hn::Set(d16, 0xFF00), full = hn::Set(d16, 256);
            const V16 A = hn::BitCast(d16, hn::Set(d32, walk.A * 0x10001u));
            // Byte shuffles that put, within each word, byte k into both 16-bit halves.
            const V32 quad =
                hn::Mul(hn::ShiftLeft<2>(hn::And(hn::Iota(d32, 0), hn::Set(d32, 3))), hn::Set(d32, 0x10001));
            auto both_halves = [&](uint32_t k)
                                   HWY_ATTR { return hn::Add(quad, hn::Set(d32, 0x80008000u + k * 0x10001u)); };
            const V32 fraction = both_halves(1);
            // Alpha byte k of a sample is byte k & 2 of the even or odd half.
            const int k = walk.alpha_shift / 8;
            const V32 alpha_byte = both_halves(uint32_t(k & 2));
            const bool odd_alpha = (k & 1) != 0;
            const auto* base = reinterpret_cast<const uint64_t*>(pixels);
            const auto v_last_col = hn::Set(di, last_col), v_pair_col = hn::Set(di, pair_col);
            const auto v_last_row = hn::Set(di, last_row), v_pitch = hn::Set(di, int(pitch)), zero = hn::Zero(di);
            // The pairs at the lower and upper halves' offsets.  (Out-parameters:
            // SVE's vectors may not be members of a pair.)
            auto gather = [&](auto offsets, V32& lower, V32& upper) HWY_ATTR {
                lower = hn::BitCast(d32, hn::GatherOffset(d64, base, hn::PromoteTo(di64, hn::LowerHalf(dh, offsets))));
                upper = hn::BitCast(d32, hn::GatherOffset(d64, base, hn::PromoteTo(di64, hn::UpperHalf(dh, offsets))));
            };

            auto blend = [&](size_t i, V32 X, V32 Y, V32 dw) HWY_ATTR {
                V32 tl, tr, bl, br;
                if constexpr (gathers) {
                    const auto c = hn::Min(hn::Max(hn::ShiftRight<16>(hn::BitCast(di, X)), zero), v_last_col);
                    const auto r = hn::Min(hn::Max(hn::ShiftRight<16>(hn::BitCast(di, Y)), zero), v_last_row);
                    // As in the columns above.
                    const auto at_edge = hn::RebindMask(d32, hn::Gt(c, v_pair_col));
                    const auto top = hn::Add(hn::Mul(r, v_pitch), hn::ShiftLeft<2>(hn::Min(c, v_pair_col)));
                    const auto bottom = hn::Add(top, hn::IfThenElseZero(hn::Lt(r, v_last_row), v_pitch));
                    V32 t0, t1, b0, b1;
                    gather(top, t0, t1);
                    gather(bottom, b0, b1);
                    tr = hn::ConcatOdd(d32, t1, t0);
                    br = hn::ConcatOdd(d32, b1, b0);
                    tl = hn::IfThenElse(at_edge, tr, hn::ConcatEven(d32, t1, t0));
                    bl = hn::IfThenElse(at_edge, br, hn::ConcatEven(d32, b1, b0));
                } else {
                    const size_t half = lanes / 2;
                    const V32 t0 = hn::BitCast(d32, hn::Load(d64, tops + i));
                    const V32 t1 = hn::BitCast(d32, hn::Load(d64, tops + i + half));
                    const V32 b0 = hn::BitCast(d32, hn::Load(d64, bottoms + i));
                    const V32 b1 = hn::BitCast(d32, hn::Load(d64, bottoms + i + half));
                    tl = hn::ConcatEven(d32, t1, t0);
                    tr = hn::ConcatOdd(d32, t1, t0);
                    bl = hn::ConcatEven(d32, b1, b0);
                    br = hn::ConcatOdd(d32, b1, b0);
                }
                const V16 fx = hn::BitCast(d16, hn::TableLookupBytesOr0(X, fraction)), gx = hn::Sub(full, fx);
                const V16 fy = hn::BitCast(d16, hn::TableLookupBytesOr0(Y, fraction)), gy = hn::Sub(full, fy);
                auto even = [&](V32 w) HWY_ATTR { return hn::And(hn::BitCast(d16, w), low); };
                auto odd = [&](V32 w) HWY_ATTR { return hn::ShiftRight<8>(hn::BitCast(d16, w)); };
                const V16 left_e = hn::ShiftRight<8>(mix(even(tl), even(bl), fy, gy));
                const V16 right_e = hn::ShiftRight<8>(mix(even(tr), even(br), fy, gy));
                const V16 left_o = hn::ShiftRight<8>(mix(odd(tl), odd(bl), fy, gy));
                const V16 right_o = hn::ShiftRight<8>(mix(odd(tr), odd(br), fy, gy));
                const V16 se = hn::ShiftRight<8>(mix(left_e, right_e, fx, gx));
                const V16 so = hn::ShiftRight<8>(mix(left_o, right_o, fx, gx));

                const V16 sample_alpha =
                    hn::BitCast(d16, hn::TableLookupBytesOr0(hn::BitCast(d32, odd_alpha ? so : se), alpha_byte));
                const V16 alpha = hn::ShiftRight<8>(hn::Mul(sample_alpha, A));
                const V16 keep = hn::Sub(full, alpha);
                const V16 out_e = hn::ShiftRight<8>(mix(even(dw), se, alpha, keep));
                const V16 out_o = hn::And(mix(odd(dw), so, alpha, keep), high);
                return hn::BitCast(d32, hn::Or(out_e, out_o));
            };

            V32 X = hn::Add(hn::Set(d32, X0), hn::Mul(hn::Iota(d32, 0), hn::Set(d32, step_x)));
            V32 Y = hn::Add(hn::Set(d32, Y0), hn::Mul(hn::Iota(d32, 0), hn::Set(d32, step_y)));
            const V32 jump_x = hn::Set(d32, uint32_t(lanes) * step_x), jump_y = hn::Set(d32, uint32_t(lanes) * step_y);
            auto* d = reinterpret_cast<uint32_t*>(row + 4 * std::ptrdiff_t(first));
            size_t i = 0;
            for (; i + lanes <= n; i += lanes) {
                hn::StoreU(blend(i, X, Y, hn::LoadU(d32, d + i)), d32, d + i);
                X = hn::Add(X, jump_x);
                Y = hn::Add(Y, jump_y);
            }
            if (i < n) {
                HWY_ALIGN uint32_t rest[HWY_MAX_BYTES / 4] = {};
                std::memcpy(rest, d + i, (n - i) * 4);
                hn::Store(blend(i, X, Y, hn::Load(d32, rest)), d32, rest);
                std::memcpy(d + i, rest, (n - i) * 4);
            }
        });
}

void Transform32(const transform_walk& walk) {
    // Byte offsets into the source are 32-bit lanes.
    if (std::int64_t(walk.src.h) * walk.src.pitch > INT_MAX) return portable::transform32(walk);
    if (walk.A <= 256 && walk.alpha_shift % 8 == 0 && walk.src.w >= 2) bytewise(walk);
    else packed(walk);
}
#endif

}  // namespace tavik::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavik::pixels {

HWY_EXPORT(Transform32);

void vector::transform32(const transform_walk& walk) { HWY_DYNAMIC_DISPATCH(Transform32)(walk); }

}  // namespace tavik::pixels
#endif
