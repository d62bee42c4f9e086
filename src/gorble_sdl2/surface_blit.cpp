// gorble_sdl2.surface: blits, fills, scrolling, conversion, and the colour
// key and alpha SDL keeps in a surface's blit set-up.
#include "src/gorble_sdl2/surface_module.h"

#include "src/gorble_sdl2/blit/blit.h"

#include <algorithm>
#include <cstring>

namespace gorble_sdl2::surface_module {

// ------------------------------------------------------------ blit, fill, scroll

namespace {

Uint32 blend_mode_for(bool has_colorkey) { return has_colorkey ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND; }

// The colour key and surface alpha SDL keeps in a surface's blit set-up,
// read under the hold: another thread's conversion of the surface clears
// both while it copies the pixels.
struct blit_setup {
    bool has_colorkey;
    Uint32 colorkey;
    Uint8 alpha;
};

blit_setup setup_of(SDL_Surface* s) {
    blit_setup setup{false, 0, 255};
    const capi::thread_hold held(blit_state());
    // Asked first: a failing query leaves an error record on the thread.
    setup.has_colorkey = SDL_HasColorKey(s) && SDL_GetColorKey(s, &setup.colorkey) == 0;
    SDL_GetSurfaceAlphaMod(s, &setup.alpha);
    return setup;
}

}  // namespace

owned blit(Surface* self, PyObject* args, PyObject* kwds) {
    auto [source_arg, dest, area_arg, flags_arg] =
        capi::parse("blit", args, kwds, {"source", "dest", "area", "special_flags"}, capi::defaults(Py_None, 0));
    int special_flags = capi::to_int<int>(flags_arg);
    capi::check_argument_type(source_arg, "source", &SurfaceType, capi::none_is::refused);
    owned source = owned::borrow(source_arg);
    owned area = area_arg.held();
    const surface_pin target = pinned(self);
    surface_pin source_pin = pinned_surface(source.get(), "source", &SurfaceType);
    SDL_Surface* dst = target.get();
    SDL_Surface* src = source_pin.get();

    // The blend mode is set inside the blit's own hold on blit_state.
    const blit_setup setup = setup_of(src);
    const bool has_colorkey = setup.has_colorkey;
    SDL_BlendMode mode = static_cast<SDL_BlendMode>(blend_mode_for(has_colorkey));
    if (!src->format->Amask) {
        if (setup.alpha != 255 && (dst->format->Amask != 0 || has_colorkey)) {
            // Surface alpha onto an alpha destination (or with a colour key):
            // made into per-pixel alpha first, so the blitter composites it.
            if (capi::truth(area.get())) {
                source = capi::call_method(source.get(), "subsurface", area.get());
                capi::check_cast(source.get(), &SurfaceType, capi::none_is::refused);
                area = capi::none();
                source_pin = pinned_surface(source.get(), "source", &SurfaceType);
                src = source_pin.get();
            }
            owned size = capi::call_method(source.get(), "get_size");
            owned srcalpha = this_module.global("SRCALPHA");
            owned temporary = capi::call(reinterpret_cast<PyObject*>(&SurfaceType), size.get(), srcalpha.get());
            SDL_Surface* with_alpha = sdl(temporary.get(), "source");
            src = sdl(source.get(), "source");  // after the script code above
            {
                const unlocked_blit unlocked;
                SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
                SDL_UpperBlit(src, nullptr, with_alpha, nullptr);
            }
            source = temporary;
            source_pin = pinned_surface(source.get(), "source", &SurfaceType);
            src = with_alpha;
            mode = SDL_BLENDMODE_BLEND;
        }
    }

    SDL_Rect dest_rect = far_off_clamped(rect_argument(dest, "dest"));
    SDL_Rect area_rect{};
    const bool has_area = !area.is_none();
    if (has_area) area_rect = far_off_clamped(rect_argument(area.get(), "area"));
    // Read again: the conversions can run script code that gives either
    // Surface other pixels (a window's surface is replaced on a resize).
    dst = sdl(self);
    src = sdl(source.get(), "source");

    int rc;
    {
        const unlocked_blit unlocked;
        SDL_SetSurfaceBlendMode(src, mode);
        SDL_Rect* area_pointer = has_area ? &area_rect : nullptr;
        if (src->format->Amask || special_flags != 0)
            rc = gorble_Blit(src, area_pointer, dst, &dest_rect, special_flags);
        else if (blit::copy_opaque(src, area_pointer, dst, &dest_rect)) rc = 0;
        else rc = SDL_UpperBlit(src, area_pointer, dst, &dest_rect);
    }
    if (rc != 0) raise_error();

    // The area named by the arguments, not the clipped one.
    owned x = capi::item(dest, 0);
    owned y = capi::item(dest, 1);
    owned fields = capi::tuple_of(x.get(), y.get(), src->w, src->h);
    owned rect_class = this_module.global("Rect");
    owned changed = capi::call(rect_class.get(), fields.get());
    owned bounds = capi::call_method(as_object(self), "get_rect");
    return capi::call_method(changed.get(), "clip", bounds.get());
}

owned fill(Surface* self, PyObject* args, PyObject* kwds) {
    // special_flags is accepted and never read.
    auto [color, rect_arg, special_flags] = capi::parse("fill", args, kwds, {"color", "rect", "special_flags"}, 1);
    (void)special_flags;
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    Uint32 pixel = mapped(s, color);
    if (!rect_arg || rect_arg == Py_None) {
        int rc;
        {
            capi::without_gil unlocked;
            rc = SDL_FillRect(s, nullptr, pixel);
        }
        if (rc != 0) raise_error();
        return make_rect(0, 0, s->w, s->h);
    }
    SDL_Rect r = rect_argument(rect_arg);
    if (r.x < 0) {
        r.w += r.x;
        r.x = 0;
    }
    if (r.y < 0) {
        r.h += r.y;
        r.y = 0;
    }
    if (r.w <= 0 || r.h <= 0) return make_rect(0, 0, 0, 0);
    const SDL_Rect inside = within_int_range(r, s->clip_rect);
    int rc;
    {
        capi::without_gil unlocked;
        rc = SDL_FillRect(s, &inside, pixel);
    }
    if (rc != 0) raise_error();
    return make_rect(r.x, r.y, r.w, r.h);
}

owned scroll(Surface* self, PyObject* args, PyObject* kwds) {
    auto [dx_arg, dy_arg] = capi::parse("scroll", args, kwds, {"dx", "dy"}, 0);
    const long long dx = dx_arg ? capi::to_int<int>(dx_arg) : 0;
    const long long dy = dy_arg ? capi::to_int<int>(dy_arg) : 0;
    const surface_pin pin = pinned(self);
    // The lock is script code, which may give the Surface other pixels (a
    // window's surface is replaced on a resize): they are read after it.
    SDL_Surface* s = locked(self);
    const long long width = s->w, height = s->h, pitch = s->pitch, bpp = s->format->BytesPerPixel;
    // A shift by the size or more leaves no pixel to move.
    const long long rows = std::max(height - std::llabs(dy), 0LL);
    const long long row_bytes = std::max(width - std::llabs(dx), 0LL) * bpp;
    const long long from = std::max(-dx, 0LL) * bpp + std::max(-dy, 0LL) * pitch;
    const long long to = std::max(dx, 0LL) * bpp + std::max(dy, 0LL) * pitch;
    Uint8* pixels = static_cast<Uint8*>(s->pixels);
    if (rows > 0 && row_bytes > 0 && pixels) {
        capi::without_gil unlocked;
        Uint8* source = pixels + from;
        Uint8* target = pixels + to;
        if (source < target) {
            for (long long row = rows - 1; row >= 0; row--)
                std::memmove(target + row * pitch, source + row * pitch, row_bytes);
        } else {
            for (long long row = 0; row < rows; row++)
                std::memmove(target + row * pitch, source + row * pitch, row_bytes);
        }
    }
    capi::call_method(as_object(self), "unlock");
    return capi::none();
}

// ------------------------------------------------------------ conversion

owned convert(Surface* self, PyObject* args, PyObject* kwds) {
    auto [surface] = capi::parse("convert", args, kwds, {"surface"}, 0);
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    owned sample = surface && is_surface(surface) ? owned::borrow(surface) : display_surface();
    if (sample.is_none()) raise_error("No video mode has been set.");
    SDL_PixelFormat* f = sdl(sample.get(), "surface")->format;
    SDL_Surface* converted;
    if (f->Amask) {
        Uint32 format = SDL_MasksToPixelFormatEnum(32, f->Rmask, f->Gmask, f->Bmask, 0);
        const unlocked_blit unlocked;
        converted = SDL_ConvertSurfaceFormat(s, format, 0);
    } else {
        const unlocked_blit unlocked;
        converted = SDL_ConvertSurface(s, f, 0);
    }
    if (!converted) raise_error();
    return adopt(converted);
}

owned convert_alpha(Surface* self, PyObject* args, PyObject* kwds) {
    auto [surface] = capi::parse("convert_alpha", args, kwds, {"surface"}, 0);
    if (surface) capi::check_argument_type(surface, "surface", &SurfaceType, capi::none_is::allowed);
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    owned sample = surface && surface != Py_None ? owned::borrow(surface) : display_surface();
    if (sample.is_none()) raise_error("No video mode has been set.");
    SDL_PixelFormat* f = sdl(sample.get(), "surface")->format;
    SDL_Surface* converted;
    if (f->Amask) {
        const unlocked_blit unlocked;
        converted = SDL_ConvertSurface(s, f, 0);
    } else {
        masks m{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        if (f->BytesPerPixel == 4) m = {f->Rmask, f->Gmask, f->Bmask, ~(f->Rmask | f->Gmask | f->Bmask)};
        Uint32 format = SDL_MasksToPixelFormatEnum(32, m.r, m.g, m.b, m.a);
        const unlocked_blit unlocked;
        converted = SDL_ConvertSurfaceFormat(s, format, 0);
    }
    if (!converted) raise_error();
    return adopt(converted);
}

owned copy(Surface* self) {
    PyObject* o = as_object(self);
    return capi::call_method(o, sdl(self)->format->Amask ? "convert_alpha" : "convert", o);
}

// ------------------------------------------------------------ colour key and alpha

owned set_colorkey(Surface* self, PyObject* args, PyObject* kwds) {
    auto [color, flags] = capi::parse("set_colorkey", args, kwds, {"color", "flags"}, 1);
    (void)flags;  // accepted; no run-length acceleration is asked for
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    const bool keyed = color != Py_None;
    const Uint32 key = keyed ? mapped(s, color) : 0;
    int rc;
    {
        // A key change drops the surface's blit map, which another thread's
        // blit from it may be using.
        const capi::thread_hold held(blit_state());
        rc = SDL_SetColorKey(s, keyed ? 1 : 0, key);
    }
    if (rc != 0) raise_error();
    return capi::none();
}

// Pinned: the wait for the hold lets other threads run.
owned get_colorkey(Surface* self) {
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    const blit_setup setup = setup_of(s);
    if (!setup.has_colorkey) return capi::none();
    return capi::check(get_color(setup.colorkey, s));
}

owned set_alpha(Surface* self, PyObject* args, PyObject* kwds) {
    auto [value, flags] = capi::parse("set_alpha", args, kwds, {"value", "flags"}, 1);
    (void)flags;
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    owned opaque = capi::py_int(255);
    if (value == Py_None) {
        self->alpha_enabled = 0;
        value = opaque.get();
    } else {
        self->alpha_enabled = 1;
    }
    Uint8 alpha = capi::to_int<Uint8>(value);
    int rc;
    {
        const capi::thread_hold held(blit_state());  // as for a colour key
        rc = SDL_SetSurfaceAlphaMod(s, alpha);
    }
    if (rc != 0) raise_error();
    return capi::none();
}

owned get_alpha(Surface* self) {
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    if (self->alpha_enabled == 0 && s->format->Amask == 0) return capi::none();
    return capi::py_int(setup_of(s).alpha);
}

}  // namespace gorble_sdl2::surface_module
