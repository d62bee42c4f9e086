// The table map on vectors: the pixels are split into one vector per
// channel, and each channel's bytes are looked up in its 256-byte table as
// sixteen 16-byte pieces, a byte shuffle each by the low four bits of the
// byte, of which the high four bits choose one.  The linear map: the
// plain loop's 16-bit arithmetic, a vector of pixels at a time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "native/pixels/channels_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstdint>
#include <cstring>

#include "native/pixels/vector.h"

HWY_BEFORE_NAMESPACE();
namespace tavik::pixels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Without byte shuffles (or with vectors of only 16 bytes, where the
// sixteen shuffles a channel cost more than four loads a pixel) the plain
// loop is the faster.
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SSSE3 || HWY_TARGET == HWY_SSE4
void Map32(const view& src, const view& dst, const uint8_t*, const uint32_t* words) {
    portable::map32(src, dst, words);
}
#else
using D8 = hn::ScalableTag<uint8_t>;
using V8 = hn::Vec<D8>;

// The sixteen 16-byte pieces of one channel's table as the lookups load
// them.  A load that repeats 16 bytes across a wider vector takes a slot of
// the byte shuffle unit on some x86 cores (AMD's), the unit the lookups are
// bound by: there each piece is laid out across a whole vector once per
// call, and loaded whole.  Elsewhere the repeating load is as cheap as any.
#if HWY_ARCH_X86
constexpr size_t kPieceStride = HWY_MAX_BYTES;
HWY_INLINE V8 load_piece(const uint8_t* pieces, int k) { return hn::Load(D8(), pieces + kPieceStride * k); }
#else
constexpr size_t kPieceStride = 16;
HWY_INLINE V8 load_piece(const uint8_t* pieces, int k) { return hn::LoadDup128(D8(), pieces + kPieceStride * k); }
#endif
constexpr size_t kChannelStride = 16 * kPieceStride;

// table[v] for every byte v: piece v >> 4 at v & 15, the pieces chosen by
// a tree of selections on bits 4 to 7.  The masks are only ever captured
// by reference: a vector or mask type may not be a member (SVE's have no
// fixed size).
HWY_INLINE V8 lookup(const uint8_t* pieces, V8 v) {
    const D8 d;
    const V8 low = hn::And(v, hn::Set(d, 15));
    const auto bit4 = hn::TestBit(v, hn::Set(d, 0x10));
    const auto bit5 = hn::TestBit(v, hn::Set(d, 0x20));
    const auto bit6 = hn::TestBit(v, hn::Set(d, 0x40));
    const auto bit7 = hn::TestBit(v, hn::Set(d, 0x80));
    auto piece = [&](int k) HWY_ATTR { return hn::TableLookupBytes(load_piece(pieces, k), low); };
    auto two = [&](int k) HWY_ATTR { return hn::IfThenElse(bit4, piece(k + 1), piece(k)); };
    auto four = [&](int k) HWY_ATTR { return hn::IfThenElse(bit5, two(k + 2), two(k)); };
    auto eight = [&](int k) HWY_ATTR { return hn::IfThenElse(bit6, four(k + 4), four(k)); };
    return hn::IfThenElse(bit7, eight(8), eight(0));
}

#if HWY_ARCH_X86
// The 32-bit lanes of four vectors as the rows of a 4x4 matrix in each
// 16-byte block, transposed in place; done twice it gives them back.
HWY_INLINE void transpose(V8& a, V8& b, V8& c, V8& d) {
    const hn::Repartition<uint32_t, D8> d32;
    const hn::Repartition<uint64_t, D8> d64;
    const auto a32 = hn::BitCast(d32, a), b32 = hn::BitCast(d32, b);
    const auto c32 = hn::BitCast(d32, c), d32v = hn::BitCast(d32, d);
    const auto ab_low = hn::BitCast(d64, hn::InterleaveLower(d32, a32, b32));
    const auto cd_low = hn::BitCast(d64, hn::InterleaveLower(d32, c32, d32v));
    const auto ab_high = hn::BitCast(d64, hn::InterleaveUpper(d32, a32, b32));
    const auto cd_high = hn::BitCast(d64, hn::InterleaveUpper(d32, c32, d32v));
    const D8 d8;
    a = hn::BitCast(d8, hn::InterleaveLower(d64, ab_low, cd_low));
    b = hn::BitCast(d8, hn::InterleaveUpper(d64, ab_low, cd_low));
    c = hn::BitCast(d8, hn::InterleaveLower(d64, ab_high, cd_high));
    d = hn::BitCast(d8, hn::InterleaveUpper(d64, ab_high, cd_high));
}

// `lanes` pixels from s to d (which may be the same).  The lookups need
// each channel in a vector of its own, in any order of the pixels that
// the store undoes: one byte shuffle gathers each block's channels into
// its four words, and a transpose of the words the blocks of four vectors.
// That is half the shuffles of splitting the pixels in order, and the
// byte shuffle is its own inverse.
HWY_INLINE void map_pixels(const uint8_t* pieces, const uint8_t* s, uint8_t* d) {
    const D8 d8;
    const size_t n = hn::Lanes(d8);
    alignas(16) static constexpr uint8_t kByChannel[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    const V8 by_channel = hn::LoadDup128(d8, kByChannel);
    V8 c0 = hn::TableLookupBytes(hn::LoadU(d8, s), by_channel);
    V8 c1 = hn::TableLookupBytes(hn::LoadU(d8, s + n), by_channel);
    V8 c2 = hn::TableLookupBytes(hn::LoadU(d8, s + 2 * n), by_channel);
    V8 c3 = hn::TableLookupBytes(hn::LoadU(d8, s + 3 * n), by_channel);
    transpose(c0, c1, c2, c3);
    c0 = lookup(pieces, c0);
    c1 = lookup(pieces + kChannelStride, c1);
    c2 = lookup(pieces + 2 * kChannelStride, c2);
    c3 = lookup(pieces + 3 * kChannelStride, c3);
    transpose(c0, c1, c2, c3);
    hn::StoreU(hn::TableLookupBytes(c0, by_channel), d8, d);
    hn::StoreU(hn::TableLookupBytes(c1, by_channel), d8, d + n);
    hn::StoreU(hn::TableLookupBytes(c2, by_channel), d8, d + 2 * n);
    hn::StoreU(hn::TableLookupBytes(c3, by_channel), d8, d + 3 * n);
}
#else
// `lanes` pixels from s to d (which may be the same): the loads and
// stores that split and join the channels are single instructions here.
HWY_INLINE void map_pixels(const uint8_t* pieces, const uint8_t* s, uint8_t* d) {
    const D8 d8;
    V8 c0, c1, c2, c3;
    hn::LoadInterleaved4(d8, s, c0, c1, c2, c3);
    hn::StoreInterleaved4(lookup(pieces, c0), lookup(pieces + kChannelStride, c1),
                          lookup(pieces + 2 * kChannelStride, c2), lookup(pieces + 3 * kChannelStride, c3), d8, d);
}
#endif

// The last few pixels of a row, fewer than `lanes`, through a buffer.
HWY_INLINE void map_few(const uint8_t* pieces, const uint8_t* s, uint8_t* d, size_t count) {
    HWY_ALIGN uint8_t few[4 * HWY_MAX_BYTES] = {};
    std::memcpy(few, s, count * 4);
    map_pixels(pieces, few, few);
    std::memcpy(d, few, count * 4);
}

void Map32(const view& src, const view& dst, const uint8_t* tables, const uint32_t*) {
    const D8 d8;
    const size_t lanes = hn::Lanes(d8);
#if HWY_ARCH_X86
    HWY_ALIGN uint8_t pieces[4 * kChannelStride];
    for (size_t k = 0; k < 64; k++) hn::Store(hn::LoadDup128(d8, tables + 16 * k), d8, pieces + kPieceStride * k);
#else
    const uint8_t* pieces = tables;
#endif
    const size_t w = size_t(src.w);
    for (int y = 0; y < src.h; y++) {
        const uint8_t* s = src.row(y);
        uint8_t* d = dst.row(y);
        size_t x = 0;
        for (; x + lanes <= w; x += lanes) map_pixels(pieces, s + 4 * x, d + 4 * x);
        if (x < w) map_few(pieces, s + 4 * x, d + 4 * x, w - x);
    }
}
#endif

#if HWY_TARGET == HWY_SCALAR
void Linmap32(const view& src, const view& dst, const uint16_t (&m)[4]) { portable::linmap32(src, dst, m); }
#else
// Bits 8 to 15 of the even bytes' products shifted down, of the odd bytes'
// products in place; 16-bit lanes alternate between bytes 0, 1 and 2, 3.
HWY_INLINE hn::Vec<hn::ScalableTag<uint16_t>> linear(hn::Vec<hn::ScalableTag<uint16_t>> v,
                                                     hn::Vec<hn::ScalableTag<uint16_t>> even,
                                                     hn::Vec<hn::ScalableTag<uint16_t>> odd) {
    const hn::ScalableTag<uint16_t> d16;
    const auto low = hn::Set(d16, 0x00FF);
    return hn::Or(hn::ShiftRight<8>(hn::Mul(hn::And(v, low), even)),
                  hn::AndNot(low, hn::Mul(hn::ShiftRight<8>(v), odd)));
}

void Linmap32(const view& src, const view& dst, const uint16_t (&m)[4]) {
    const hn::ScalableTag<uint16_t> d16;
    const hn::Repartition<uint32_t, decltype(d16)> d32;
    const auto even = hn::BitCast(d16, hn::Set(d32, uint32_t(m[0]) | uint32_t(m[2]) << 16));
    const auto odd = hn::BitCast(d16, hn::Set(d32, uint32_t(m[1]) | uint32_t(m[3]) << 16));
    const size_t bytes = 2 * hn::Lanes(d16);
    const size_t n = size_t(src.w) * 4;
    for (int y = 0; y < src.h; y++) {
        const uint8_t* s = src.row(y);
        uint8_t* d = dst.row(y);
        size_t j = 0;
        for (; j + bytes <= n; j += bytes)
            hn::StoreU(linear(hn::LoadU(d16, reinterpret_cast<const uint16_t*>(s + j)), even, odd), d16,
                       reinterpret_cast<uint16_t*>(d + j));
        if (j < n) {
            // The last pixels through a buffer of a whole vector.
            HWY_ALIGN uint16_t rest[HWY_MAX_BYTES / 2] = {};
            std::memcpy(rest, s + j, n - j);
            hn::Store(linear(hn::Load(d16, rest), even, odd), d16, rest);
            std::memcpy(d + j, rest, n - j);
        }
    }
}
#endif

}  // namespace tavik::pixels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavik::pixels {

HWY_EXPORT(Map32);
HWY_EXPORT(Linmap32);

void vector::map32(const view& src, const view& dst, const std::uint8_t* tables, const std::uint32_t* words) {
    HWY_DYNAMIC_DISPATCH(Map32)(src, dst, tables, words);
}

void vector::linmap32(const view& src, const view& dst, const std::uint16_t (&m)[4]) {
    HWY_DYNAMIC_DISPATCH(Linmap32)(src, dst, m);
}

}  // namespace tavik::pixels
#endif
