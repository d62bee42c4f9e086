// The software blitter: clipping, locking, the walk over possibly
// overlapping memory, and one loop per mode chosen once per blit; and the
// opaque copy, which shares its clipping and its vector rows.
#include "src/gorble_sdl2/blit/blit.h"

#include "src/gorble_sdl2/blit/blit_pixels.h"
#include "src/gorble_sdl2/blit/blit_words.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace gorble_sdl2::blit {
namespace {

// ---------------------------------------------------------------- plain blit

void blit_plain(const BlitJob& job) {
    const Layout src(job.src_format), dst(job.dst_format);
    if (words::try_plain(job, src, dst)) return;
    walk(job, [&](const Uint8* s, Uint8* d) { dst.write(d, composite(src.read(s), dst.read(d))); });
}

// ------------------------------------------------------- premultiplied blit

void blit_premultiplied(const BlitJob& job) {
    const Layout src(job.src_format), dst(job.dst_format);
    if (words::try_premultiplied(job, src, dst)) return;
    walk(job, [&](const Uint8* s, Uint8* d) { dst.write(d, composite_premultiplied(src.read(s), dst.read(d))); });
}

// ------------------------------------------------------------ RGB blend modes

// Whole-byte 24- and 32-bit pixels of a source without alpha: three byte
// operations per pixel; the destination's fourth byte is never touched.
template <class Op>
void blend_rgb_bytes(const BlitJob& job, const Layout& src, const Layout& dst) {
    const int sr = src.byte_of(src.r), sg = src.byte_of(src.g), sb = src.byte_of(src.b);
    const int dr = dst.byte_of(dst.r), dg = dst.byte_of(dst.g), db = dst.byte_of(dst.b);
    walk(job, [&](const Uint8* s, Uint8* d) {
        d[dr] = Uint8(Op::apply(s[sr], d[dr]));
        d[dg] = Uint8(Op::apply(s[sg], d[dg]));
        d[db] = Uint8(Op::apply(s[sb], d[db]));
    });
}

// Every other pairing: unpack, operate, pack.  The destination's alpha is
// read and written back unchanged; the source's is never read.
template <class Op>
void blend_rgb_channels(const BlitJob& job, const Layout& src, const Layout& dst) {
    walk(job, [&](const Uint8* s, Uint8* d) {
        Rgba a = src.read(s), b = dst.read(d);
        dst.write(d, {Op::apply(a.r, b.r), Op::apply(a.g, b.g), Op::apply(a.b, b.b), b.a});
    });
}

template <class Op>
void blend_rgb(const BlitJob& job) {
    const Layout src(job.src_format), dst(job.dst_format);
    if (words::try_rgb(Op::kind, job, src, dst)) return;
    bool bytes = src.bytes >= 3 && dst.bytes >= 3 && !src.a.mask && src.whole_bytes() && dst.whole_bytes();
    if (bytes) blend_rgb_bytes<Op>(job, src, dst);
    else blend_rgb_channels<Op>(job, src, dst);
}

// ----------------------------------------------------------- RGBA blend modes

// Two 32-bit formats of one whole-byte layout: every byte with its
// counterpart, alpha included.
template <class Op>
void blend_rgba_bytes(const BlitJob& job) {
    walk(job, [](const Uint8* s, Uint8* d) {
        for (int i = 0; i < 4; ++i) d[i] = Uint8(Op::apply(s[i], d[i]));
    });
}

template <class Op>
void blend_rgba_channels(const BlitJob& job, const Layout& src, const Layout& dst) {
    walk(job, [&](const Uint8* s, Uint8* d) {
        Rgba a = src.read(s), b = dst.read(d);
        dst.write(d, {Op::apply(a.r, b.r), Op::apply(a.g, b.g), Op::apply(a.b, b.b), Op::apply(a.a, b.a)});
    });
}

// The destination has an alpha mask (the dispatcher sends the others to the
// RGB kernels).
template <class Op>
void blend_rgba(const BlitJob& job) {
    const Layout src(job.src_format), dst(job.dst_format);
    if (words::try_rgba(Op::kind, job, src, dst)) return;
    const SDL_PixelFormat &sf = *job.src_format, &df = *job.dst_format;
    bool same = src.bytes == 4 && dst.bytes == 4 && sf.Rmask == df.Rmask && sf.Gmask == df.Gmask &&
        sf.Bmask == df.Bmask && sf.Amask == df.Amask && dst.whole_bytes();
    if (same) blend_rgba_bytes<Op>(job);
    else blend_rgba_channels<Op>(job, src, dst);
}

// ----------------------------------------------------------------- dispatch

Uint8* first_pixel(const SDL_Surface* s, int x, int y) {
    // Pointer-width arithmetic: large surfaces must not wrap.
    return static_cast<Uint8*>(s->pixels) + std::ptrdiff_t(y) * s->pitch + std::ptrdiff_t(x) * s->format->BytesPerPixel;
}

// Reverses the walk when the destination starts inside the source's memory
// on columns its rows share, so that every source pixel is read before the
// blit writes over it.
void choose_direction(BlitJob& job, const SDL_Surface* src, const SDL_Surface* dst) {
    const std::ptrdiff_t src_pitch = src->pitch, dst_pitch = dst->pitch;
    const std::ptrdiff_t span = std::ptrdiff_t(job.width) * src->format->BytesPerPixel;
    const auto first = reinterpret_cast<std::uintptr_t>(job.src_pixels);
    const std::ptrdiff_t extent = (job.height - 1) * src_pitch + span;
    const std::uintptr_t end = first + std::uintptr_t(extent);
    const auto target = reinterpret_cast<std::uintptr_t>(job.dst_pixels);
    if (target <= first || target >= end || src_pitch <= 0) return;
    const std::ptrdiff_t offset = std::ptrdiff_t((target - first) % std::uintptr_t(src_pitch));
    if (offset >= span && offset <= src_pitch - span) return;
    job.src_pixels += extent - src->format->BytesPerPixel;
    job.dst_pixels += (job.height - 1) * dst_pitch + std::ptrdiff_t(job.width - 1) * dst->format->BytesPerPixel;
    job.src_pixel_step = -job.src_pixel_step;
    job.src_row_skip = -job.src_row_skip;
    job.dst_pixel_step = -job.dst_pixel_step;
    job.dst_row_skip = -job.dst_row_skip;
}

// Pixels the loops can address: present, and a size of one to four bytes
// (formats of fewer than 8 bits per pixel pack several pixels in a byte).
bool addressable(const SDL_Surface* s) {
    int bytes = s->format->BytesPerPixel;
    return s->pixels && s->format->BitsPerPixel >= 8 && bytes >= 1 && bytes <= 4;
}

using Mode = void (*)(const BlitJob&);

// The mode of a flag, or null for a value that is not a blend flag.  The
// RGBA flags fall back to the RGB kernels when there is no alpha to combine.
Mode choose_mode(int flag, bool dst_alpha) {
    switch (flag) {
        case plain: return blit_plain;
        case rgb_add: return blend_rgb<Add>;
        case rgb_sub: return blend_rgb<Sub>;
        case rgb_mult: return blend_rgb<Mult>;
        case rgb_min: return blend_rgb<Min>;
        case rgb_max: return blend_rgb<Max>;
        case rgba_add: return dst_alpha ? blend_rgba<Add> : blend_rgb<Add>;
        case rgba_sub: return dst_alpha ? blend_rgba<Sub> : blend_rgb<Sub>;
        case rgba_mult: return dst_alpha ? blend_rgba<Mult> : blend_rgb<Mult>;
        case rgba_min: return dst_alpha ? blend_rgba<Min> : blend_rgb<Min>;
        case rgba_max: return dst_alpha ? blend_rgba<Max> : blend_rgb<Max>;
        case premultiplied: return blit_premultiplied;
        default: return nullptr;
    }
}

void run(Mode mode, SDL_Surface* src, const SDL_Rect& area, SDL_Surface* dst, const SDL_Rect& to) {
    BlitJob job{
        .width = area.w,
        .height = area.h,
        .src_pixels = first_pixel(src, area.x, area.y),
        .src_pixel_step = src->format->BytesPerPixel,
        .src_row_skip = src->pitch - area.w * src->format->BytesPerPixel,
        .dst_pixels = first_pixel(dst, to.x, to.y),
        .dst_pixel_step = dst->format->BytesPerPixel,
        .dst_row_skip = dst->pitch - area.w * dst->format->BytesPerPixel,
        .src_format = src->format,
        .dst_format = dst->format,
        .src_flags = src->flags,
        .dst_flags = dst->flags,
    };
    choose_direction(job, src, dst);
    mode(job);
}

// Locks what must be locked (RLE surfaces), runs the mode, unlocks.
int blit_with_flags(SDL_Surface* src, const SDL_Rect& area, SDL_Surface* dst, const SDL_Rect& to, int flags) {
    bool failed = false, dst_locked = false, src_locked = false;
    if (dst->flags & SDL_RLEACCEL) {
        if (SDL_LockSurface(dst) < 0) failed = true;
        else dst_locked = true;
    }
    if (src->flags & SDL_RLEACCEL) {
        if (SDL_LockSurface(src) < 0) failed = true;
        else src_locked = true;
    }
    if (!failed && area.w > 0 && area.h > 0) {
        Mode mode = choose_mode(flags, dst->format->Amask != 0);
        if (!mode) {
            SDL_SetError("Invalid argument passed to blit.");
            failed = true;
        } else if (!addressable(src) || !addressable(dst)) {
            SDL_SetError("Blit combination not supported");
            failed = true;
        } else {
            run(mode, src, area, dst, to);
        }
    }
    if (dst_locked) SDL_UnlockSurface(dst);
    if (src_locked) SDL_UnlockSurface(src);
    return failed ? -1 : 0;
}

// One axis of the clipping, in 64-bit arithmetic so that positions near the
// ends of the int range cannot wrap into the surface.
struct Span {
    std::int64_t src, dst, len;
};

Span clip_axis(std::int64_t src, std::int64_t len, std::int64_t dst, int src_size, int clip, int clip_len) {
    if (src < 0) {
        len += src;
        dst -= src;
        src = 0;
    }
    len = std::min(len, std::int64_t(src_size) - src);
    std::int64_t over = clip - dst;
    if (over > 0) {
        len -= over;
        dst = clip;
        src += over;
    }
    over = dst + len - clip - clip_len;
    if (over > 0) len -= over;
    return {src, dst, len};
}

int saturate(std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

// Clips as SDL_UpperBlit does.  `to` comes back at the first visible
// pixel, its w and h the drawn size (0 when nothing is visible); the
// result is the source rectangle to draw.
SDL_Rect clip(const SDL_Surface* src, const SDL_Rect* srcrect, const SDL_Surface* dst, SDL_Rect& to) {
    const SDL_Rect area = srcrect ? *srcrect : SDL_Rect{0, 0, src->w, src->h};
    const SDL_Rect& bounds = dst->clip_rect;
    const Span x = clip_axis(area.x, area.w, to.x, src->w, bounds.x, bounds.w);
    const Span y = clip_axis(area.y, area.h, to.y, src->h, bounds.y, bounds.h);
    to.x = saturate(x.dst);
    to.y = saturate(y.dst);
    if (x.len <= 0 || y.len <= 0) {
        to.w = to.h = 0;
        return {0, 0, 0, 0};
    }
    to.w = int(x.len);
    to.h = int(y.len);
    return {int(x.src), int(y.src), to.w, to.h};
}

// ------------------------------------------------------------ opaque copy

// How the opaque copy writes a row, chosen once per blit.
struct CopyPlan {
    enum Kind { none, keep, shuffle, widen } kind = none;
    Uint32 kept = 0;      // for `keep`: the bits of each word that stay
    ByteShuffle bytes{};  // for `shuffle` and `widen`; its fill serves `keep` too
};

// The pairs whose SDL blend is a copy this can make: one format of 1 to 3
// bytes onto itself (unused bits cleared), and 3- or 4-byte pixels of
// whole-byte channels onto 4-byte ones.
CopyPlan plan_copy(const SDL_PixelFormat& sf, const SDL_PixelFormat& df) {
    const Layout src(&sf), dst(&df);
    CopyPlan plan;
    if (src.a.mask || sf.palette || df.palette) return plan;
    const Uint32 color = src.r.mask | src.g.mask | src.b.mask;
    if (sf.format == df.format && src.bytes <= 3) {
        const bool narrow = src.r.wide == 0 && src.g.wide == 0 && src.b.wide == 0;
        if (!narrow || (src.bytes == 3 && color != 0xFFFFFF)) return plan;
        plan.kind = CopyPlan::keep;
        plan.kept = src.bytes == 1 ? color * 0x01010101u : src.bytes == 2 ? color * 0x10001u : ~0u;
        return plan;
    }
    if (dst.bytes != 4 || src.bytes < 3 || !src.whole_bytes() || !dst.whole_bytes()) return plan;
    ByteShuffle& k = plan.bytes;
    std::fill(std::begin(k.from), std::end(k.from), ByteShuffle::none);
    k.fill = dst.a.mask;
    bool in_place = src.bytes == 4;
    for (auto [from, to] : {std::pair{src.r, dst.r}, {src.g, dst.g}, {src.b, dst.b}}) {
        k.from[to.byte4()] = Uint8(src.byte_of(from));
        in_place = in_place && from.shift == to.shift;
    }
    plan.kind = src.bytes == 3 ? CopyPlan::widen : in_place ? CopyPlan::keep : CopyPlan::shuffle;
    plan.kept = color;
    return plan;
}

// The plan's row loop on every row from `s` and `d`, bottom row first
// when reversed.
void run_copy(const CopyPlan& plan, const Uint8* s, std::ptrdiff_t src_pitch, Uint8* d, std::ptrdiff_t dst_pitch,
              int width, int height, int bytes_per_pixel, bool reversed) {
    auto rows = [&](auto row) {
        for (int i = 0; i < height; ++i) {
            const std::ptrdiff_t y = reversed ? height - 1 - i : i;
            row(s + y * src_pitch, d + y * dst_pitch);
        }
    };
    const std::size_t n = std::size_t(width);
    switch (plan.kind) {
        case CopyPlan::keep:
            return rows([&](const Uint8* from, Uint8* to) {
                keep_row(from, to, n * std::size_t(bytes_per_pixel), reversed, plan.kept, plan.bytes.fill);
            });
        case CopyPlan::shuffle:
            return rows([&](const Uint8* from, Uint8* to) { shuffle_row(from, to, n, reversed, plan.bytes); });
        case CopyPlan::widen: return rows([&](const Uint8* from, Uint8* to) { widen_row(from, to, n, plan.bytes); });
        case CopyPlan::none: return;
    }
}

}  // namespace

bool copy_opaque(SDL_Surface* src, const SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect) {
    if (!src || !dst || src->locked || dst->locked || !src->pixels || !dst->pixels) return false;
    if (((src->flags | dst->flags) & SDL_RLEACCEL) || SDL_HasSurfaceRLE(src)) return false;
    Uint8 alpha = 0, r = 0, g = 0, b = 0;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    if (SDL_HasColorKey(src) || SDL_GetSurfaceAlphaMod(src, &alpha) != 0 || alpha != 255 ||
        SDL_GetSurfaceColorMod(src, &r, &g, &b) != 0 || (r & g & b) != 255 ||
        SDL_GetSurfaceBlendMode(src, &mode) != 0 || mode != SDL_BLENDMODE_BLEND)
        return false;
    const CopyPlan plan = plan_copy(*src->format, *dst->format);
    if (plan.kind == CopyPlan::none || src->pitch <= 0 || dst->pitch <= 0) return false;

    SDL_Rect to = dstrect ? SDL_Rect{dstrect->x, dstrect->y, 0, 0} : SDL_Rect{0, 0, 0, 0};
    const SDL_Rect area = clip(src, srcrect, dst, to);
    if (area.w > 0) {
        const int sb = src->format->BytesPerPixel, db = dst->format->BytesPerPixel;
        const Uint8* s = first_pixel(src, area.x, area.y);
        Uint8* d = first_pixel(dst, to.x, to.y);
        auto extent = [&](const Uint8* p, std::ptrdiff_t pitch, int bytes) {
            const auto first = reinterpret_cast<std::uintptr_t>(p);
            return std::pair{first, first + std::uintptr_t((area.h - 1) * pitch + std::ptrdiff_t(area.w) * bytes)};
        };
        const auto [s0, s1] = extent(s, src->pitch, sb);
        const auto [d0, d1] = extent(d, dst->pitch, db);
        const bool shared = s0 < d1 && d0 < s1;
        // Shared memory is walked in the direction that reads every source
        // pixel before it is overwritten, which needs one row layout.
        if (shared && (src->pitch != dst->pitch || sb != db)) return false;
        run_copy(plan, s, src->pitch, d, dst->pitch, area.w, area.h, sb, shared && d0 > s0);
    }
    if (dstrect) *dstrect = to;
    return true;
}

}  // namespace gorble_sdl2::blit

extern "C" int gorble_Blit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect, int flags) {
    using namespace gorble_sdl2::blit;
    if (!src || !dst) return SDL_SetError("SDL_UpperBlit: passed a NULL surface");
    if (src->locked || dst->locked) return SDL_SetError("Surfaces must not be locked during blit");

    SDL_Rect origin{0, 0, 0, 0};
    if (!dstrect) dstrect = &origin;
    const SDL_Rect area = clip(src, srcrect, dst, *dstrect);
    if (area.w == 0) return 0;
    return blit_with_flags(src, area, dst, *dstrect, flags);
}
