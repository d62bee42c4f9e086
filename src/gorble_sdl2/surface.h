// gorble_sdl2.surface as other native modules see it: the layout of a
// Surface, its native method table, and the two functions the module
// publishes.  Every module that touches pixels includes this header.
//
//   capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));
//   capi::import_function(gorble_sdl2::published::PySurface_AsSurface, as_surface);
#pragma once

#include "capi/args.h"
#include "capi/module.h"
#include "capi/gil.h"
#include "capi/pin.h"
#include "capi/thread_lock.h"

#include <SDL.h>

#include <cstddef>

namespace gorble_sdl2 {

struct Surface;

struct SurfaceVtable {
    // Adopts an SDL surface: the Surface frees it when it goes and counts it
    // in the module's total_size.  Failures are reported as unraisable.
    void (*take_surface)(Surface* self, SDL_Surface* surface);
};

// Where a Surface stands in the Surface type's own record of live
// subsurfaces, which a window walks to move them off the pixels SDL frees
// (for_each_subsurface).  Script code can neither see nor change it: a
// subsurface is listed under its parent when `subsurface` fills it and
// leaves the list when it goes.  The links hold no references; a listed
// subsurface holds its parent (parent_surface), and a parent that goes
// first (only after the collector cleared that field) unlists them all.
struct subsurface_links {
    Surface* parent;  // the surface this one is listed under; null when unlisted
    Surface* first;   // the first subsurface listed under this one
    Surface* next;    // the next and previous ones listed under the same parent
    Surface* previous;
};

// The field order is part of the contract with importers.
struct Surface {
    PyObject_HEAD SurfaceVtable* vtab;
    PyObject* weakreflist;
    SDL_Surface* sdl_surface;  // null only in a shell that is being filled
    int owns_surface_pixels;   // 1: freed with the object, counted in total_size
    int is_window_surface;     // 1: a window's own surface, never freed here
    PyObject* lock_list;       // None or a list of lock owners (outermost surface)
    PyObject* parent_surface;  // None, or the Surface this one is a subsurface of
    PyObject* root_surface;    // None; the outermost surface is found through the parents
    int offset_x;              // position inside parent_surface
    int offset_y;
    PyObject* window_flags_getter;  // None, or the owning window's bound get_window_flags
    int alpha_enabled;              // 1 after set_alpha with a value
    // Calls using the pixels of this surface: a window refuses to move its
    // surface (BufferError) while it or any subsurface of it is pinned, so
    // sdl_surface and its pixels stay put.
    capi::pin_count pins;
    subsurface_links listed;
};

// Calls visit(subsurface, x, y) for every listed subsurface of `root` and
// theirs in turn, parents first, with each one's position inside root.  No
// C stack per level (a chain is as long as script code makes it); `visit`
// must neither run script code nor make or drop a subsurface.
template <class Visit>
void for_each_subsurface(Surface* root, Visit&& visit) {
    Surface* s = root->listed.first;
    int x = 0, y = 0;  // the position of s's parent inside root
    while (s) {
        visit(s, x + s->offset_x, y + s->offset_y);
        if (s->listed.first) {
            x += s->offset_x;
            y += s->offset_y;
            s = s->listed.first;
            continue;
        }
        while (!s->listed.next) {
            s = s->listed.parent;
            if (s == root) return;
            x -= s->offset_x;
            y -= s->offset_y;
        }
        s = s->listed.next;
    }
}

// The binding's one refusal of a Surface that holds no SDL surface (an
// empty shell, or one whose making stopped short): there is nothing to
// touch.  `name` is the argument the shell came from ("self" for methods).
[[noreturn]] inline void refuse_empty_surface(const char* name) {
    capi::raise_format(PyExc_ValueError, "Argument '%.200s' holds no SDL surface", name);
}

// A call's pin on the pixels of a filled Surface: the SDL surface read at
// pinning is the Surface's, with the same pixels, until the pin goes.
// Taken only through pinned_surface, which checks what it pins.
class surface_pin {
public:
    surface_pin() noexcept = default;
    SDL_Surface* get() const noexcept { return reinterpret_cast<Surface*>(pin_.get())->sdl_surface; }

private:
    explicit surface_pin(PyObject* surface) : pin_(surface, reinterpret_cast<Surface*>(surface)->pins) {}
    friend surface_pin pinned_surface(PyObject* o, const char* name, PyTypeObject* surface_type);

    capi::pin pin_;
};

// The one way to pin a Surface, for the binding and the engine alike: `o`
// pinned for the caller's call.  Anything but an instance of `surface_type`
// (the binding's Surface, as the caller imported it; None included) is
// refused with the incorrect-type TypeError naming the argument, an empty
// shell with refuse_empty_surface.
inline surface_pin pinned_surface(PyObject* o, const char* name, PyTypeObject* surface_type) {
    capi::check_argument_type(o, name, surface_type, capi::none_is::refused);
    if (!reinterpret_cast<Surface*>(o)->sdl_surface) refuse_empty_surface(name);
    return surface_pin(o);
}

// SDL keeps a blit's set-up in the source surface (its blend mode and its
// blit map, which the destination's list links to), and its conversions
// change a source's for their own blit: two threads blitting from,
// blitting into, converting or setting the blend mode of one surface would
// write that set-up at once.  Every such step runs under this one hold, and
// a blend mode a blit relies on is set inside the same hold as the blit.
inline capi::thread_lock& blit_state() {
    static capi::thread_lock lock;
    return lock;
}

// The hold on blit_state, then the interpreter lock let go: the scope of a
// blit or conversion made without the interpreter lock.
class unlocked_blit {
public:
    unlocked_blit() noexcept = default;
    unlocked_blit(const unlocked_blit&) = delete;
    unlocked_blit& operator=(const unlocked_blit&) = delete;

private:
    capi::thread_hold held_{blit_state()};
    capi::without_gil unlocked_;
};

// SDL's conversion of a surface other threads may blit, made under the
// hold with the interpreter lock let go; called with that lock held.
inline SDL_Surface* converted_under_blit_hold(SDL_Surface* s, Uint32 format) {
    const unlocked_blit unlocked;
    return SDL_ConvertSurfaceFormat(s, format, 0);
}

// A copy of `s` that SDL's writers read as they read `s` itself: the same
// format, pitch (which SDL's BMP writer records), palette colours, pixels,
// colour key, modulation and blend mode.  SDL's own duplicate refuses an
// indexed surface whose colours are all white, as the constructor leaves an
// 8-bit one.  Called under the hold: an encoded source is decoded to be
// read, as SDL's writers decode it.
inline SDL_Surface* exact_copy(SDL_Surface* s) {
    void* pixels = SDL_calloc(std::size_t(s->h > 0 ? s->h : 1), std::size_t(s->pitch > 0 ? s->pitch : 1));
    if (!pixels) {
        SDL_OutOfMemory();
        return nullptr;
    }
    SDL_Surface* copy =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, s->w, s->h, s->format->BitsPerPixel, s->pitch, s->format->format);
    if (!copy) {
        SDL_free(pixels);
        return nullptr;
    }
    copy->flags &= ~Uint32(SDL_PREALLOC);  // its pixels go with it
    // A palette of the source's size: a writer records how many colours it
    // has.  (The copy's own has as many as its depth can index.)
    const SDL_Palette* colours = s->format->palette;
    SDL_Palette* palette = copy->format->palette;
    if (colours && palette && colours->ncolors > 0 && colours->ncolors < palette->ncolors) {
        palette = SDL_AllocPalette(colours->ncolors);
        if (!palette || SDL_SetSurfacePalette(copy, palette) != 0) {
            if (palette) SDL_FreePalette(palette);
            SDL_FreeSurface(copy);
            return nullptr;
        }
        SDL_FreePalette(palette);  // the copy holds it
    }
    if (colours && palette)
        SDL_SetPaletteColors(palette, colours->colors, 0, SDL_min(colours->ncolors, palette->ncolors));
    if (SDL_LockSurface(s) != 0) {
        SDL_FreeSurface(copy);
        return nullptr;
    }
    // (A 15-bit pixel takes two bytes; pixels of fewer than eight bits share them.)
    const std::size_t w = std::size_t(s->w), bits = s->format->BitsPerPixel;
    const std::size_t row = bits < 8 ? (w * bits + 7) / 8 : w * s->format->BytesPerPixel;
    for (int y = 0; y < s->h; y++)
        SDL_memcpy(static_cast<Uint8*>(copy->pixels) + std::ptrdiff_t(y) * copy->pitch,
                   static_cast<const Uint8*>(s->pixels) + std::ptrdiff_t(y) * s->pitch, row);
    SDL_UnlockSurface(s);
    Uint32 key;
    if (SDL_GetColorKey(s, &key) == 0) SDL_SetColorKey(copy, SDL_TRUE, key);
    Uint8 r, g, b, a;
    SDL_GetSurfaceColorMod(s, &r, &g, &b);
    SDL_SetSurfaceColorMod(copy, r, g, b);
    SDL_GetSurfaceAlphaMod(s, &a);
    SDL_SetSurfaceAlphaMod(copy, a);
    SDL_BlendMode mode;
    SDL_GetSurfaceBlendMode(s, &mode);
    SDL_SetSurfaceBlendMode(copy, mode);
    return copy;
}

// Freeing a surface unlinks the blit maps of every source that last blitted
// into it, which a blit on another thread may be using: under the hold.
// Called with the interpreter lock held.
inline void free_under_blit_hold(SDL_Surface* s) {
    const capi::thread_hold held(blit_state());
    SDL_FreeSurface(s);
}

// The same two for a file writer, which runs with the interpreter lock or
// without it: it takes the lock back only to wait its turn for the hold,
// as every thread does, and the rows it writes from the copy go out with
// neither held.
inline SDL_Surface* writer_converted(SDL_Surface* s, Uint32 format) {
    const capi::with_gil locked;
    return converted_under_blit_hold(s, format);
}

inline void writer_released(SDL_Surface* copy) {
    const capi::with_gil locked;
    free_under_blit_hold(copy);
}

// The SDL surface of a Surface; no checks: the caller passes a Surface.
using PySurface_AsSurface_function = SDL_Surface*(PyObject* surface);

// A new Surface that owns `surface` (non-null); null with the error set.
using PySurface_New_function = PyObject*(SDL_Surface* surface);

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_function<PySurface_AsSurface_function> PySurface_AsSurface{
    "gorble_sdl2.surface", "PySurface_AsSurface", "SDL_Surface *(PyObject *)"};
inline constexpr capi::published_function<PySurface_New_function> PySurface_New{"gorble_sdl2.surface", "PySurface_New",
                                                                                "PyObject *(SDL_Surface *)"};
}  // namespace published

}  // namespace gorble_sdl2
