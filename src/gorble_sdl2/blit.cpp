// The software blitter: clipping, locking, the walk over possibly
// overlapping memory, and one loop per mode chosen once per blit.
#include "src/gorble_sdl2/blit.h"

#include "src/gorble_sdl2/blit_pixels.h"
#include "src/gorble_sdl2/blit_words.h"

#include <climits>
#include <cstddef>
#include <cstdint>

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
    walk(job, [&](const Uint8* s, Uint8* d) {
        dst.write(d, composite_premultiplied(src.read(s), dst.read(d)));
    });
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
void blend_rgb(const BlitJob* info) {
    const Layout src(info->src_format), dst(info->dst_format);
    if (words::try_rgb(Op::kind, *info, src, dst)) return;
    bool bytes = src.bytes >= 3 && dst.bytes >= 3 && !src.a.mask && src.whole_bytes() && dst.whole_bytes();
    if (bytes)
        blend_rgb_bytes<Op>(*info, src, dst);
    else
        blend_rgb_channels<Op>(*info, src, dst);
}

void blend_rgb_add(const BlitJob* info) { blend_rgb<Add>(info); }
void blend_rgb_sub(const BlitJob* info) { blend_rgb<Sub>(info); }
void blend_rgb_mult(const BlitJob* info) { blend_rgb<Mult>(info); }
void blend_rgb_min(const BlitJob* info) { blend_rgb<Min>(info); }
void blend_rgb_max(const BlitJob* info) { blend_rgb<Max>(info); }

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
    if (same)
        blend_rgba_bytes<Op>(job);
    else
        blend_rgba_channels<Op>(job, src, dst);
}

// ----------------------------------------------------------------- dispatch

Uint8* first_pixel(const SDL_Surface* s, int x, int y) {
    // Pointer-width arithmetic: large surfaces must not wrap.
    return static_cast<Uint8*>(s->pixels) + std::ptrdiff_t(y) * s->pitch +
           std::ptrdiff_t(x) * s->format->BytesPerPixel;
}

// Reverses the walk when the destination starts inside the source's memory
// on columns its rows share, so that every source pixel is read before the
// blit writes over it.
void choose_direction(BlitJob& job, const SDL_Surface* src, const SDL_Surface* dst) {
    const std::ptrdiff_t src_pitch = src->pitch, dst_pitch = dst->pitch;
    const std::ptrdiff_t span = std::ptrdiff_t(job.width) * src->format->BytesPerPixel;
    const auto first = reinterpret_cast<std::uintptr_t>(job.src_pixels);
    const std::uintptr_t end = first + std::uintptr_t((job.height - 1) * src_pitch + span);
    const auto target = reinterpret_cast<std::uintptr_t>(job.dst_pixels);
    if (target <= first || target >= end || src_pitch <= 0) return;
    const std::ptrdiff_t offset = std::ptrdiff_t((target - first) % std::uintptr_t(src_pitch));
    if (offset >= span && offset <= src_pitch - span) return;
    job.src_pixels = reinterpret_cast<Uint8*>(end) - src->format->BytesPerPixel;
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

template <void (*Kernel)(const BlitJob*)>
void rgb_mode(const BlitJob& job) {
    Kernel(&job);
}

// The mode of a flag, or null for a value that is not a blend flag.  The
// RGBA flags fall back to the RGB kernels when there is no alpha to combine.
Mode choose_mode(Uint32 flags, bool dst_alpha) {
    switch (flags) {
    case 0: return blit_plain;
    case 1: return rgb_mode<blend_rgb_add>;
    case 2: return rgb_mode<blend_rgb_sub>;
    case 3: return rgb_mode<blend_rgb_mult>;
    case 4: return rgb_mode<blend_rgb_min>;
    case 5: return rgb_mode<blend_rgb_max>;
    case 6: return dst_alpha ? blend_rgba<Add> : rgb_mode<blend_rgb_add>;
    case 7: return dst_alpha ? blend_rgba<Sub> : rgb_mode<blend_rgb_sub>;
    case 8: return dst_alpha ? blend_rgba<Mult> : rgb_mode<blend_rgb_mult>;
    case 9: return dst_alpha ? blend_rgba<Min> : rgb_mode<blend_rgb_min>;
    case 16: return dst_alpha ? blend_rgba<Max> : rgb_mode<blend_rgb_max>;
    case 17: return blit_premultiplied;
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
        if (SDL_LockSurface(dst) < 0)
            failed = true;
        else
            dst_locked = true;
    }
    if (src->flags & SDL_RLEACCEL) {
        if (SDL_LockSurface(src) < 0)
            failed = true;
        else
            src_locked = true;
    }
    if (!failed && area.w > 0 && area.h > 0) {
        Mode mode = choose_mode(Uint32(flags), dst->format->Amask != 0);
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

}  // namespace
}  // namespace gorble_sdl2::blit

extern "C" int gorble_Blit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect, int flags) {
    using namespace gorble_sdl2::blit;
    if (!src || !dst) return SDL_SetError("SDL_UpperBlit: passed a NULL surface");
    if (src->locked || dst->locked) return SDL_SetError("Surfaces must not be locked during blit");

    SDL_Rect origin{0, 0, 0, 0};
    if (!dstrect) dstrect = &origin;

    SDL_Rect area = srcrect ? *srcrect : SDL_Rect{0, 0, src->w, src->h};
    const SDL_Rect& clip = dst->clip_rect;
    Span x = clip_axis(area.x, area.w, dstrect->x, src->w, clip.x, clip.w);
    Span y = clip_axis(area.y, area.h, dstrect->y, src->h, clip.y, clip.h);
    dstrect->x = saturate(x.dst);
    dstrect->y = saturate(y.dst);
    if (x.len <= 0 || y.len <= 0) {
        dstrect->w = dstrect->h = 0;
        return 0;
    }
    dstrect->w = int(x.len);
    dstrect->h = int(y.len);
    return blit_with_flags(src, SDL_Rect{int(x.src), int(y.src), int(x.len), int(y.len)}, dst, *dstrect, flags);
}
