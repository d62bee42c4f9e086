// The common case, sent to the vector row loops: 32-bit pixels whose colour
// channels are whole bytes in the same places in source and destination.
// Each function answers false, having written nothing, when the blit is not
// such a case; the general loops then do it.
#pragma once

#include "src/gorble_sdl2/blit/blit_pixels.h"
#include "src/gorble_sdl2/blit/blit_vector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace gorble_sdl2::blit::words {

// Whether the rows can be worked on a vector at a time with the result of
// the pixel-by-pixel walk: the two rectangles never share memory, or they
// have one pitch and one pixel size (a surface onto itself), where the
// walk's direction already keeps every source pixel ahead of the writes.
inline bool vectors_are_safe(const BlitJob& job) {
    const std::ptrdiff_t src_pitch = std::abs(job.src_row_skip + std::ptrdiff_t(job.width) * job.src_pixel_step);
    const std::ptrdiff_t dst_pitch = std::abs(job.dst_row_skip + std::ptrdiff_t(job.width) * job.dst_pixel_step);
    if (src_pitch == dst_pitch && job.src_pixel_step == job.dst_pixel_step) return true;
    auto range = [&](const Uint8* p, int step, std::ptrdiff_t pitch) {
        const std::ptrdiff_t extent = (job.height - 1) * pitch + std::ptrdiff_t(job.width - 1) * 4;
        const auto first = reinterpret_cast<std::uintptr_t>(step < 0 ? p - extent : p);
        return std::pair{first, first + extent + 4};
    };
    auto [s0, s1] = range(job.src_pixels, job.src_pixel_step, src_pitch);
    auto [d0, d1] = range(job.dst_pixels, job.dst_pixel_step, dst_pitch);
    return s1 <= d0 || d1 <= s0;
}

// Runs `row(s, d, n, reversed)` on every row in the job's walk order, with
// the row's leftmost pixels.
template <class Row>
inline void for_each_row(const BlitJob& job, Row&& row) {
    const bool reversed = job.src_pixel_step < 0;
    const std::ptrdiff_t src_row = job.src_row_skip + std::ptrdiff_t(job.width) * job.src_pixel_step;
    const std::ptrdiff_t dst_row = job.dst_row_skip + std::ptrdiff_t(job.width) * job.dst_pixel_step;
    const std::ptrdiff_t back = reversed ? std::ptrdiff_t(job.width - 1) * 4 : 0;
    const Uint8* s = job.src_pixels - back;
    Uint8* d = job.dst_pixels - back;
    for (int y = 0; y < job.height; ++y, s += src_row, d += dst_row) row(s, d, std::size_t(job.width), reversed);
}

inline bool same_colors(const Layout& src, const Layout& dst) {
    return src.bytes == 4 && dst.bytes == 4 && src.whole_bytes() && dst.whole_bytes() && src.r.mask == dst.r.mask &&
        src.g.mask == dst.g.mask && src.b.mask == dst.b.mask;
}

inline Uint32 color_of(const Layout& f) { return f.r.mask | f.g.mask | f.b.mask; }

inline SimdShape shape_of(const Layout& src, const Layout& dst) {
    return {color_of(dst), src.a.shift, dst.a.shift, dst.a.mask};
}

// The plain blit of a source with alpha onto a destination whose alpha, if
// any, sits where the source's does (a transparent destination pixel takes
// the source word as it is).
inline bool try_plain(const BlitJob& job, const Layout& src, const Layout& dst) {
    if (!same_colors(src, dst) || !src.a.mask || (dst.a.mask && dst.a.mask != src.a.mask)) return false;
    if (!vectors_are_safe(job)) return false;
    const SimdShape k = shape_of(src, dst);
    for_each_row(job, [&](const Uint8* s, Uint8* d, std::size_t n, bool reversed) { plain_row(s, d, n, reversed, k); });
    return true;
}

inline bool try_premultiplied(const BlitJob& job, const Layout& src, const Layout& dst) {
    if (!same_colors(src, dst) || !src.a.mask || !vectors_are_safe(job)) return false;
    const SimdShape k = shape_of(src, dst);
    for_each_row(
        job, [&](const Uint8* s, Uint8* d, std::size_t n, bool reversed) { premultiplied_row(s, d, n, reversed, k); });
    return true;
}

inline void run_bytes(const BlitJob& job, ByteOp op, const ByteMasks& k) {
    for_each_row(job,
                 [&](const Uint8* s, Uint8* d, std::size_t n, bool reversed) { bytes_row(op, s, d, n, reversed, k); });
}

// The RGB modes: a source without alpha keeps the destination's fourth byte
// (whatever it holds); a source with alpha keeps only the destination's
// alpha and clears unused bits.
inline bool try_rgb(ByteOp op, const BlitJob& job, const Layout& src, const Layout& dst) {
    if (!same_colors(src, dst) || !vectors_are_safe(job)) return false;
    const Uint32 color = color_of(dst);
    run_bytes(job, op, {0, color, src.a.mask ? dst.a.mask : ~color});
    return true;
}

// The RGBA modes (the destination has alpha): a source without alpha counts
// as alpha 255.
inline bool try_rgba(ByteOp op, const BlitJob& job, const Layout& src, const Layout& dst) {
    if (!same_colors(src, dst) || (src.a.mask && src.a.mask != dst.a.mask) || !vectors_are_safe(job)) return false;
    run_bytes(job, op, {src.a.mask ? 0 : dst.a.mask, color_of(dst) | dst.a.mask, 0});
    return true;
}

}  // namespace gorble_sdl2::blit::words
