// Loops for the common case: 32-bit pixels whose colour channels are whole
// bytes in the same places in source and destination.  They give the bytes
// of the general loops, a block of pixels at a time, in a form the compiler
// turns into vector code: each block is copied into local arrays (so nothing
// aliases), worked on with fixed trip counts, and copied back.
#pragma once

#include "src/gorble_sdl2/blit_pixels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gorble_sdl2::blit::words {

constexpr int kBlock = 16;

// Two 8-bit fields of a 32-bit word in each half: bytes 0 and 2, or (after a
// shift by 8) bytes 1 and 3.  Products of a field by at most 256 stay below
// 65,536, so fields never carry into each other.
constexpr Uint32 kEven = 0x00FF00FF;

// floor(x / 255) for 0 <= x <= 255 * 255, without a division.
inline Uint32 div255(Uint32 x) { return (x + 1 + (x >> 8)) >> 8; }

// The shape of one specialised blit, worked out once.
struct Shape {
    Uint32 color;      // the destination's red, green and blue masks
    int src_ashift;    // where the source's alpha byte is (plain and premultiplied)
    int dst_ashift;
    Uint32 dst_amask;
};

// Whether the job can run in blocks with the result of the pixel-by-pixel
// walk: the two rows never share memory, or they have one pitch and one
// pixel size (a surface onto itself), where the walk's direction already
// keeps every source pixel ahead of the writes.
inline bool blocks_are_safe(const BlitJob& job) {
    const std::ptrdiff_t src_pitch = std::abs(job.src_row_skip + std::ptrdiff_t(job.width) * job.src_pixel_step);
    const std::ptrdiff_t dst_pitch = std::abs(job.dst_row_skip + std::ptrdiff_t(job.width) * job.dst_pixel_step);
    if (src_pitch == dst_pitch && job.src_pixel_step == job.dst_pixel_step) return true;
    auto range = [&](const Uint8* p, int step, std::ptrdiff_t pitch) {
        const Uint8* lo = p;
        if (step < 0) lo = p - (job.height - 1) * pitch - std::ptrdiff_t(job.width - 1) * -step;
        return std::pair{reinterpret_cast<std::uintptr_t>(lo),
                         reinterpret_cast<std::uintptr_t>(lo) + (job.height - 1) * pitch + job.width * 4};
    };
    auto [s0, s1] = range(job.src_pixels, job.src_pixel_step, src_pitch);
    auto [d0, d1] = range(job.dst_pixels, job.dst_pixel_step, dst_pitch);
    return s1 <= d0 || d1 <= s0;
}

// Runs `block(s, d, n)` over every row in the job's walk order, in blocks of
// at most kBlock pixels given by their leftmost pixel; a reversed walk takes
// each row's blocks from the right.
template <class Block>
inline void for_each_block(const BlitJob& job, Block&& block) {
    const bool reversed = job.src_pixel_step < 0;
    const std::ptrdiff_t src_row = job.src_row_skip + std::ptrdiff_t(job.width) * job.src_pixel_step;
    const std::ptrdiff_t dst_row = job.dst_row_skip + std::ptrdiff_t(job.width) * job.dst_pixel_step;
    const std::ptrdiff_t back = reversed ? std::ptrdiff_t(job.width - 1) * 4 : 0;
    const Uint8* s = job.src_pixels - back;
    Uint8* d = job.dst_pixels - back;
    for (int y = 0; y < job.height; ++y, s += src_row, d += dst_row) {
        if (!reversed) {
            int x = 0;
            for (; x + kBlock <= job.width; x += kBlock) block(s + x * 4, d + x * 4, kBlock);
            if (x < job.width) block(s + x * 4, d + x * 4, job.width - x);
        } else {
            int x = job.width;
            for (; x >= kBlock; x -= kBlock) block(s + (x - kBlock) * 4, d + (x - kBlock) * 4, kBlock);
            if (x > 0) block(s, d, x);
        }
    }
}

// Runs `kernel(s, d)` on every block: the block's pixels are copied into
// local arrays of kBlock words (so nothing aliases and every load comes
// before any store), worked on with fixed trip counts, and copied back.
template <class Kernel>
inline void run(const BlitJob& job, const Kernel& kernel) {
    for_each_block(job, [&](const Uint8* s, Uint8* d, int n) {
        Uint32 sw[kBlock], dw[kBlock];
        if (n == kBlock) {
            std::memcpy(sw, s, sizeof sw);
            std::memcpy(dw, d, sizeof dw);
            kernel(sw, dw);
            std::memcpy(d, dw, sizeof dw);
        } else {
            std::memset(sw, 0, sizeof sw);
            std::memset(dw, 0, sizeof dw);
            std::memcpy(sw, s, std::size_t(n) * 4);
            std::memcpy(dw, d, std::size_t(n) * 4);
            kernel(sw, dw);
            std::memcpy(d, dw, std::size_t(n) * 4);
        }
    });
}

using Block = Uint32[kBlock];
using Halves = Uint16[2 * kBlock];  // a block as 16-bit halves: bytes 0-1, 2-3

// Each pixel's alpha (at `shift`) in both of its 16-bit halves.
inline void spread_alpha(const Block& w, int shift, Halves& out) {
    Block a;
    for (int i = 0; i < kBlock; ++i) a[i] = ((w[i] >> shift) & 0xFF) * 0x00010001u;
    std::memcpy(out, a, sizeof a);
}

// The alpha of the two composites, sA + dA - sA * dA / 255, in place of the
// destination's alpha byte.  In the plain blit a destination pixel of alpha
// 0 takes the source pixel as it is.
template <bool TransparentTakesSource>
inline void composite_alpha(const Block& sw, Block& dw, const Block& color, const Shape& k) {
    for (int i = 0; i < kBlock; ++i) {
        const Uint32 sa = (sw[i] >> k.src_ashift) & 0xFF, da = (dw[i] >> k.dst_ashift) & 0xFF;
        const Uint32 out = color[i] | (sa + da - div255(sa * da)) << k.dst_ashift;
        if (TransparentTakesSource) {
            const Uint32 take = 0u - Uint32(da == 0);
            dw[i] = (sw[i] & take) | (out & ~take);
        } else {
            dw[i] = out;
        }
    }
}

// Source-over with straight alpha: colour d + ((s - d) * sA + s) / 256,
// rewritten as (d * (256 - sA) + s * (sA + 1)) / 256, whose two products
// are never negative and whose sum fits 16 bits; so each colour byte is
// worked on in a 16-bit lane.
inline void plain(const Block& sw, Block& dw, const Shape& k) {
    Halves s, d, a, c;
    std::memcpy(s, sw, sizeof s);
    std::memcpy(d, dw, sizeof d);
    spread_alpha(sw, k.src_ashift, a);
    for (int j = 0; j < 2 * kBlock; ++j) {
        const Uint16 inv = Uint16(256 - a[j]), keep = Uint16(a[j] + 1);
        const Uint16 lo = Uint16(Uint16(Uint16(d[j] & 0xFF) * inv) + Uint16(Uint16(s[j] & 0xFF) * keep)) >> 8;
        const Uint16 hi = Uint16(Uint16(Uint16(d[j] >> 8) * inv) + Uint16(Uint16(s[j] >> 8) * keep)) & 0xFF00;
        c[j] = Uint16(lo | hi);
    }
    Block color;
    std::memcpy(color, c, sizeof color);
    for (int i = 0; i < kBlock; ++i) color[i] &= k.color;
    if (k.dst_amask)
        composite_alpha<true>(sw, dw, color, k);
    else
        std::memcpy(dw, color, sizeof color);
}

// Premultiplied source-over: colour min(s + d - d * sA / 256, 255).
inline void premultiplied(const Block& sw, Block& dw, const Shape& k) {
    Halves s, d, a, c;
    std::memcpy(s, sw, sizeof s);
    std::memcpy(d, dw, sizeof d);
    spread_alpha(sw, k.src_ashift, a);
    for (int j = 0; j < 2 * kBlock; ++j) {
        auto mix = [&](Uint16 sc, Uint16 dc) {
            const Uint16 t = Uint16(sc + dc - (Uint16(dc * a[j]) >> 8));
            return t > 255 ? Uint16(255) : t;
        };
        c[j] = Uint16(mix(s[j] & 0xFF, d[j] & 0xFF) | mix(s[j] >> 8, d[j] >> 8) << 8);
    }
    Block color;
    std::memcpy(color, c, sizeof color);
    for (int i = 0; i < kBlock; ++i) color[i] &= k.color;
    if (k.dst_amask)
        composite_alpha<false>(sw, dw, color, k);
    else
        std::memcpy(dw, color, sizeof color);
}

// The blend modes on whole words: each byte with its counterpart.  `fill`
// sets bytes the source stands for but does not store (a missing alpha is
// 255), `take` picks the result's bytes and `keep` the destination's bytes
// that stay; everything else becomes 0.
struct Bytes {
    Uint32 fill, take, keep;
};

template <class Op>
inline void bytes(Block& sw, Block& dw, const Bytes& k) {
    for (int i = 0; i < kBlock; ++i) sw[i] |= k.fill;
    Uint8 s[4 * kBlock], d[4 * kBlock], o[4 * kBlock];
    std::memcpy(s, sw, sizeof s);
    std::memcpy(d, dw, sizeof d);
    for (int j = 0; j < 4 * kBlock; ++j) o[j] = Uint8(Op::apply(s[j], d[j]));
    Block out;
    std::memcpy(out, o, sizeof out);
    for (int i = 0; i < kBlock; ++i) dw[i] = (out[i] & k.take) | (dw[i] & k.keep);
}

// Colour channels of the two formats are the same whole bytes.
inline bool same_colors(const Layout& src, const Layout& dst) {
    return src.bytes == 4 && dst.bytes == 4 && src.whole_bytes() && dst.whole_bytes() && src.r.mask == dst.r.mask &&
           src.g.mask == dst.g.mask && src.b.mask == dst.b.mask;
}

inline Shape shape_of(const Layout& src, const Layout& dst) {
    return {dst.r.mask | dst.g.mask | dst.b.mask, src.a.shift, dst.a.shift, dst.a.mask};
}

// The plain blit of a source with alpha onto a destination whose alpha, if
// any, sits where the source's does.
inline bool try_plain(const BlitJob& job, const Layout& src, const Layout& dst) {
    if (!same_colors(src, dst) || !src.a.mask || (dst.a.mask && dst.a.mask != src.a.mask)) return false;
    if (!blocks_are_safe(job)) return false;
    const Shape k = shape_of(src, dst);
    run(job, [&](Block& s, Block& d) { plain(s, d, k); });
    return true;
}

inline bool try_premultiplied(const BlitJob& job, const Layout& src, const Layout& dst) {
    if (!same_colors(src, dst) || !src.a.mask || !blocks_are_safe(job)) return false;
    const Shape k = shape_of(src, dst);
    run(job, [&](Block& s, Block& d) { premultiplied(s, d, k); });
    return true;
}

// The RGB modes: a source without alpha keeps the destination's fourth byte
// (whatever it holds); a source with alpha keeps only the destination's
// alpha and clears unused bits.
template <class Op>
inline bool try_rgb(const BlitJob& job, const Layout& src, const Layout& dst) {
    if (!same_colors(src, dst) || !blocks_are_safe(job)) return false;
    const Uint32 color = dst.r.mask | dst.g.mask | dst.b.mask;
    const Bytes k{0, color, src.a.mask ? dst.a.mask : ~color};
    run(job, [&](Block& s, Block& d) { bytes<Op>(s, d, k); });
    return true;
}

// The RGBA modes (the destination has alpha): a source without alpha counts
// as alpha 255.
template <class Op>
inline bool try_rgba(const BlitJob& job, const Layout& src, const Layout& dst) {
    if (!same_colors(src, dst) || (src.a.mask && src.a.mask != dst.a.mask) || !blocks_are_safe(job)) return false;
    const Uint32 color = dst.r.mask | dst.g.mask | dst.b.mask;
    const Bytes k{src.a.mask ? 0 : dst.a.mask, color | dst.a.mask, 0};
    run(job, [&](Block& s, Block& d) { bytes<Op>(s, d, k); });
    return true;
}

}  // namespace gorble_sdl2::blit::words
