// gorble_sdl2.surface: Surface, the binding's image in memory over one SDL
// surface, and PySurface_AsSurface / PySurface_New, through which the
// engine's native modules reach and wrap SDL surfaces.
//
// Methods that call other methods of the same object (lock and unlock
// around pixel access, get_size and get_rect in blit, convert in copy) go
// through ordinary attribute lookup, so a script subclass's overrides take
// part.  Module names the methods use (Rect, error, SRCALPHA, total_size,
// warnings) are looked up in the module's namespace at each use.
#include "src/gorble_sdl2/surface.h"

#include "capi/capi.h"
#include "capi/gc_fields.h"
#include "capi/number.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/blit/blit.h"
#include "src/gorble_sdl2/color.h"
#include "src/gorble_sdl2/rect.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace gorble_sdl2 {
namespace {

using capi::owned;

extern PyTypeObject SurfaceType;
PyObject* const surface_type = reinterpret_cast<PyObject*>(&SurfaceType);

// Module state, made once at import.
capi::module_handle this_module;
map_color_function* map_color;
get_color_function* get_color;
to_sdl_rect_function* to_sdl_rect;
PyTypeObject* color_type;  // imported with its native method table, as every user of Color does
ColorVtable* color_vtable;

Surface* as_surface(PyObject* o) { return reinterpret_cast<Surface*>(o); }
PyObject* as_object(Surface* s) { return reinterpret_cast<PyObject*>(s); }
bool is_surface(PyObject* o) { return capi::is_instance(o, &SurfaceType); }

[[noreturn]] void raise_error(const char* message = nullptr) { raise_binding_error(this_module, message); }

// The SDL surface every operation but construction and release needs; an
// empty shell has none.  `name` is the argument the Surface came from.
SDL_Surface* sdl(Surface* s, const char* name = "self") { return filled_surface(as_object(s), name); }
SDL_Surface* sdl(PyObject* o, const char* name = "self") { return filled_surface(o, name); }

// The same, pinned for the call: a method that runs script code between
// reading the SDL surface and its last use of it holds one of these.
surface_pin pinned(Surface* s) { return pinned_surface(as_object(s), "self", &SurfaceType); }

// The byte count of an SDL surface, as a 32-bit product.
int pixel_bytes(SDL_Surface* s) {
    return static_cast<int>(static_cast<unsigned>(s->h) * static_cast<unsigned>(s->pitch));
}

owned make_rect(int x, int y, int w, int h) {
    owned rect = this_module.global("Rect");
    owned fields = capi::tuple_of(x, y, w, h);
    return capi::call(rect.get(), fields.get());
}

// A rectangle-like argument; `name` (or none) goes into to_sdl_rect's message.
SDL_Rect rect_argument(PyObject* value, const char* name = nullptr) {
    SDL_Rect rect{};
    int rc;
    if (name) {
        owned text = capi::py_str(name);
        to_sdl_rect_args optional{1, text.get()};
        rc = to_sdl_rect(value, &rect, &optional);
    } else {
        rc = to_sdl_rect(value, &rect, nullptr);
    }
    if (rc != 0) capi::fail();
    return rect;
}

// The blitters clip by adding and subtracting positions, sizes and clip
// edges in int arithmetic, which wraps for coordinates near the int range
// and then reads and writes outside both surfaces.  Positions and sizes are
// brought within 2^29 of the origin first: far beyond any surface a game
// can hold, so the blit writes what it would have written (nothing that
// far off), and no sum of four such terms wraps.
constexpr int far_off = 1 << 29;

SDL_Rect far_off_clamped(SDL_Rect r) {
    for (int* v : {&r.x, &r.y, &r.w, &r.h}) *v = std::clamp(*v, -far_off, far_off);
    return r;
}

// SDL intersects rectangles in int arithmetic: a rectangle whose right or
// bottom edge lies beyond the int range wraps there, and SDL then works on a
// rectangle outside the surface.  Such a rectangle is intersected with
// `bounds` here, in 64 bits, before SDL sees it; any other passes unchanged,
// so that SDL's own results (an empty clip's position included) stay as
// they are.
SDL_Rect within_int_range(const SDL_Rect& r, const SDL_Rect& bounds) {
    const long long right = static_cast<long long>(r.x) + r.w, bottom = static_cast<long long>(r.y) + r.h;
    if (right == static_cast<int>(right) && bottom == static_cast<int>(bottom)) return r;
    const int x = std::max(r.x, bounds.x), y = std::max(r.y, bounds.y);
    const long long w = std::min(right, static_cast<long long>(bounds.x) + bounds.w) - x;
    const long long h = std::min(bottom, static_cast<long long>(bounds.y) + bounds.h) - y;
    return {x, y, static_cast<int>(std::max(w, 0LL)), static_cast<int>(std::max(h, 0LL))};
}

Uint32 mapped(SDL_Surface* s, PyObject* color) {
    Uint32 pixel = map_color(s, color);
    if (pixel == kMapColorFailed && PyErr_Occurred()) capi::fail();
    return pixel;
}

// total_size += delta, as a module global (else a built-in) rebound in the
// module's namespace.
void add_to_total_size(int delta) {
    owned total = this_module.global("total_size");
    owned change = capi::py_int(delta);
    owned sum = capi::plus(total.get(), change.get());
    this_module.set_global("total_size", sum.get());
}

void warn(const char* message) {
    owned warnings = this_module.global("warnings");
    owned function = capi::getattr(warnings.get(), "warn");
    capi::call(function.get(), capi::py_str(message).get());
}

// The display surface: get_surface of the display module, imported at each
// use so that either module can be imported first.
owned display_surface() {
    owned display = capi::import_module("gorble_sdl2.display");
    owned get_surface = capi::import_from(display.get(), "get_surface");
    owned sample = capi::call(get_surface.get());
    capi::check_cast(sample.get(), &SurfaceType, capi::none_is::allowed);
    return sample;
}

// The outermost surface of a subsurface chain.
Surface* root_of(Surface* s) {
    while (s->parent_surface != Py_None) s = as_surface(s->parent_surface);
    return s;
}

// ------------------------------------------------------------ native methods

void take_surface(Surface* self, SDL_Surface* surface) {
    capi::report_failure("gorble_sdl2.surface.Surface.take_surface", [&] {
        self->sdl_surface = surface;
        self->owns_surface_pixels = 1;
        add_to_total_size(pixel_bytes(surface));
    });
}

SurfaceVtable surface_vtable{take_surface};

// A new plain Surface that owns `surface`.
owned adopt(SDL_Surface* surface) { return adopt_surface(&SurfaceType, surface); }

// ------------------------------------------------------------ construction

constexpr PyObject* Surface::*const surface_references[] = {&Surface::lock_list, &Surface::parent_surface,
                                                            &Surface::root_surface, &Surface::window_flags_getter};
using surface_gc = capi::gc_fields<Surface, surface_references, &Surface::weakreflist>;

PyObject* surface_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Surface>(type, [](Surface* self) {
        self->vtab = &surface_vtable;
        surface_gc::set_none(self);
    });
}

struct masks {
    Uint32 r, g, b, a;
};

masks masks_of(SDL_PixelFormat* f) { return {f->Rmask, f->Gmask, f->Bmask, f->Amask}; }

void construct(Surface* self, PyObject* args, PyObject* kwds) {
    auto [size, flags, depth_arg, masks_arg] =
        capi::parse("__init__", args, kwds, {"size", "flags", "depth", "masks"}, capi::defaults(0, 32, Py_None));
    // A second construction would drop a subsurface's parent while its
    // pixels are still in use, or swap the pixels under a method that
    // checked a position against the old ones (through an overridden lock).
    if (self->sdl_surface) raise_error("This Surface already holds an SDL surface: __init__ cannot run again.");

    capi::set_field(self->lock_list, Py_None);
    capi::set_field(self->parent_surface, Py_None);
    self->offset_x = 0;
    self->offset_y = 0;
    capi::set_field(self->window_flags_getter, Py_None);

    if (capi::holds(size, capi::tuple_of().get(), Py_EQ)) return;

    auto size_items = capi::unpack<2>(size);
    int width = capi::to_int<int>(size_items[0].get());
    int height = capi::to_int<int>(size_items[1].get());
    // Refused whatever the interpreter's optimisation level: SDL would take it.
    if (width < 0 || height < 0)
        capi::raise_format(PyExc_ValueError, "Argument 'size' must not be negative (got %d, %d)", width, height);

    masks m;
    int depth;
    if (masks_arg != Py_None) {
        auto items = capi::unpack<4>(masks_arg);
        m = {capi::to_int<Uint32>(items[0].get(), "uint32_t"), capi::to_int<Uint32>(items[1].get(), "uint32_t"),
             capi::to_int<Uint32>(items[2].get(), "uint32_t"), capi::to_int<Uint32>(items[3].get(), "uint32_t")};
        depth = capi::to_int<int>(depth_arg);
    } else if (is_surface(depth_arg)) {
        SDL_PixelFormat* f = sdl(depth_arg, "depth")->format;
        m = masks_of(f);
        depth = f->BitsPerPixel;
    } else {
        owned sample = display_surface();
        if (capi::truth(sample.get()) && sdl(sample.get(), "get_surface()")->format->BitsPerPixel == 32)
            m = masks_of(sdl(sample.get(), "get_surface()")->format);
        else m = {0x000000FF, 0x0000FF00, 0x00FF0000, 0};
        owned srcalpha = this_module.global("SRCALPHA");
        owned wants_alpha = capi::bit_and(flags, srcalpha.get());
        if (capi::truth(wants_alpha.get())) {
            if (m.a == 0) m.a = ~(m.r | m.g | m.b);
        } else {
            m.a = 0;
        }
        depth = 32;
    }

    SDL_Surface* made;
    {
        capi::without_gil unlocked;
        made = SDL_CreateRGBSurface(0, width, height, depth, m.r, m.g, m.b, m.a);
    }
    if (!made) raise_error();
    self->vtab->take_surface(self, made);
}

int surface_init(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] { construct(as_surface(self), args, kwds); });
}

void report_release_error() {
    capi::translate_exception();
    capi::write_unraisable("gorble_sdl2.surface.Surface.__dealloc__");
}

// Release; whatever it cannot do is reported, never raised.  An owned SDL
// surface is freed even when the byte count cannot be updated.
void release_pixels(Surface* self) {
    SDL_Surface* s = self->sdl_surface;
    if (s && self->owns_surface_pixels == 1) {
        try {
            owned total = this_module.global("total_size");
            if (capi::truth(total.get())) add_to_total_size(-pixel_bytes(s));
        } catch (...) {
            report_release_error();
        }
        free_under_blit_hold(s);
    } else if (self->is_window_surface == 1) {
        // The window owns it.
    } else if (capi::truth(self->parent_surface)) {
        free_under_blit_hold(s);  // a subsurface's own SDL surface, never the parent's pixels
    } else {
        warn("Memory leak via Surface in gorble_sdl2.");
    }
}

// A long chain of subsurfaces is released without deep C recursion.
void surface_dealloc(PyObject* o) noexcept {
    surface_gc::dealloc_with(o, [o] {
        Surface* self = as_surface(o);
        capi::keep_exception kept;
        ++Py_REFCNT(o);  // script code run by the release must not see a dead object
        try {
            release_pixels(self);
        } catch (...) {
            report_release_error();
        }
        --Py_REFCNT(o);
    });
}

PyObject* surface_repr(PyObject* o) noexcept {
    return capi::guard([&] {
        SDL_Surface* s = sdl(o);
        return capi::check(PyString_FromFormat("<Surface(%dx%dx%d)>", s->w, s->h, s->format->BitsPerPixel));
    });
}

owned pixels_address(Surface* self) { return capi::py_int(reinterpret_cast<std::uintptr_t>(sdl(self)->pixels)); }

PyObject* get_pixels_address(PyObject* self, void*) noexcept {
    return capi::guard([&] { return pixels_address(as_surface(self)); });
}

owned size_of(Surface* self) {
    if (self->sdl_surface && self->owns_surface_pixels == 1) return capi::py_int(pixel_bytes(self->sdl_surface));
    return capi::py_int(0);
}

// ------------------------------------------------------------ blit, fill, scroll

// Calls the object's own lock, then reads its SDL surface: the lock may be
// script code that gives the Surface other pixels.
SDL_Surface* locked(Surface* self) {
    capi::call_method(as_object(self), "lock");
    return sdl(self);
}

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
            owned temporary = capi::call(surface_type, size.get(), srcalpha.get());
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
    owned fields = capi::make_tuple({x.get(), y.get(), capi::py_int(src->w).get(), capi::py_int(src->h).get()});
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

// ------------------------------------------------------------ locking and pixels

PyObject* lock_list_of(Surface* root) {
    if (root->lock_list == Py_None) {
        owned fresh = capi::check(PyList_New(0));
        capi::set_field(root->lock_list, fresh.get());
    }
    return root->lock_list;
}

owned lock(Surface* self, PyObject* args, PyObject* kwds) {
    auto [owner] = capi::parse("lock", args, kwds, {"lock"}, 0);
    Surface* root = root_of(self);
    const surface_pin pin = pinned(root);
    SDL_Surface* s = pin.get();
    if (!owner || owner == Py_None) owner = as_object(self);
    capi::append(lock_list_of(root), owner);
    SDL_LockSurface(s);
    return capi::none();
}

owned unlock(Surface* self, PyObject* args, PyObject* kwds) {
    auto [owner] = capi::parse("unlock", args, kwds, {"lock"}, 0);
    Surface* root = root_of(self);
    const surface_pin pin = pinned(root);
    SDL_Surface* s = pin.get();
    if (!owner || owner == Py_None) owner = as_object(self);
    capi::call_method(lock_list_of(root), "remove", owner);
    SDL_UnlockSurface(s);
    return capi::none();
}

owned mustlock(Surface* self) { return capi::py_int((sdl(root_of(self))->flags & SDL_RLEACCEL) ? 1 : 0); }

owned get_locked(Surface* self) {
    if (self->lock_list != Py_None && capi::truth(self->lock_list)) return capi::py_bool(true);
    return capi::none();
}

owned get_locks(Surface* self) { return owned::borrow(lock_list_of(root_of(self))); }

// The checks every single-pixel method makes before it touches a pixel.
struct pixel_position {
    int x, y;
};

pixel_position position(Surface* self, PyObject* pos, PyObject* outside_error) {
    auto items = capi::unpack<2>(pos);
    int x = capi::to_int<int>(items[0].get());
    int y = capi::to_int<int>(items[1].get());
    SDL_Surface* s = sdl(self);
    if (x < 0 || x >= s->w || y < 0 || y >= s->h) capi::raise(outside_error, "Position outside surface.");
    if (s->format->BytesPerPixel != 4) raise_error("Surface has unsupported bytesize.");
    return {x, y};
}

Uint32* pixel_at(SDL_Surface* s, pixel_position p) {
    return reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(p.y) * s->pitch +
                                     static_cast<std::ptrdiff_t>(p.x) * 4);
}

// Reads the pixel between the object's own lock and unlock.
Uint32 read_pixel(Surface* self, PyObject* pos, PyObject* outside_error) {
    pixel_position p = position(self, pos, outside_error);
    capi::call_method(as_object(self), "lock");
    Uint32 value = *pixel_at(self->sdl_surface, p);
    capi::call_method(as_object(self), "unlock");
    return value;
}

owned get_at(Surface* self, PyObject* pos) {
    const surface_pin pin = pinned(self);
    Uint32 value = read_pixel(self, pos, PyExc_IndexError);
    return capi::check(get_color(value, self->sdl_surface));
}

owned get_at_mapped(Surface* self, PyObject* pos) {
    const surface_pin pin = pinned(self);
    return capi::py_int(read_pixel(self, pos, PyExc_ValueError));
}

owned set_at(Surface* self, PyObject* args, PyObject* kwds) {
    auto [pos, color] = capi::parse("set_at", args, kwds, {"pos", "color"});
    const surface_pin pin = pinned(self);
    pixel_position p = position(self, pos, PyExc_ValueError);
    Uint32 pixel = mapped(self->sdl_surface, color);
    capi::call_method(as_object(self), "lock");
    *pixel_at(self->sdl_surface, p) = pixel;
    capi::call_method(as_object(self), "unlock");
    return capi::none();
}

owned map_rgb(Surface* self, PyObject* color) {
    const surface_pin pin = pinned(self);
    return capi::py_int(mapped(pin.get(), color));
}

owned unmap_rgb(Surface* self, PyObject* value) {
    Uint32 pixel = capi::to_int<Uint32>(value, "uint32_t");
    const surface_pin pin = pinned(self);
    return capi::check(get_color(pixel, pin.get()));
}

// ------------------------------------------------------------ subsurfaces and clipping

owned subsurface(Surface* self, PyObject* args, PyObject* kwds) {
    capi::no_keywords("subsurface", kwds);
    const surface_pin pin = pinned(self);
    SDL_Rect r = rect_argument(PyTuple_GET_SIZE(args) == 1 ? PyTuple_GET_ITEM(args, 0) : args);
    SDL_Surface* s = pin.get();
    if (r.w < 0 || r.h < 0) raise_error("subsurface size must be non-negative.");
    if (r.x < 0 || r.y < 0 || static_cast<long long>(r.x) + r.w > s->w || static_cast<long long>(r.y) + r.h > s->h)
        raise_error("subsurface rectangle outside surface area.");
    // SDL frees and reallocates the plain pixels of a run-length encoded
    // surface as it encodes and decodes it, so a child could not keep
    // pointing into them.
    if (SDL_HasSurfaceRLE(s)) raise_error("subsurface of a run-length encoded surface is not supported.");

    SDL_PixelFormat* f = s->format;
    Uint8* first = static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(r.y) * s->pitch +
        static_cast<std::ptrdiff_t>(r.x) * f->BytesPerPixel;
    SDL_Surface* child_surface =
        SDL_CreateRGBSurfaceFrom(first, r.w, r.h, f->BitsPerPixel, s->pitch, f->Rmask, f->Gmask, f->Bmask, f->Amask);
    if (!child_surface) raise_error();

    owned child = shell_for(&SurfaceType, child_surface);
    Surface* c = as_surface(child.get());
    c->sdl_surface = child_surface;
    capi::set_field(c->parent_surface, as_object(self));
    c->offset_x = r.x;
    c->offset_y = r.y;
    if (self->alpha_enabled) {
        owned alpha = capi::call_method(as_object(self), "get_alpha");
        capi::call_method(child.get(), "set_alpha", alpha.get());
    }
    return child;
}

owned get_parent(Surface* self) { return owned::borrow(self->parent_surface); }

owned get_abs_parent(Surface* self) { return owned::borrow(as_object(root_of(self))); }

owned get_offset(Surface* self) { return capi::tuple_of(self->offset_x, self->offset_y); }

owned get_abs_offset(Surface* self) {
    long long x = 0, y = 0;
    for (Surface* s = self;; s = as_surface(s->parent_surface)) {
        x += s->offset_x;
        y += s->offset_y;
        if (s->parent_surface == Py_None) break;
    }
    return capi::make_tuple({capi::py_int(x).get(), capi::py_int(y).get()});
}

owned set_clip(Surface* self, PyObject* rect) {
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    if (rect == Py_None) {
        SDL_SetClipRect(s, nullptr);
    } else {
        const SDL_Rect r = within_int_range(rect_argument(rect), {0, 0, s->w, s->h});
        SDL_SetClipRect(s, &r);
    }
    return capi::none();
}

owned get_clip(Surface* self) {
    SDL_Rect r;
    SDL_GetClipRect(sdl(self), &r);
    return capi::tuple_of(r.x, r.y, r.w, r.h);
}

// ------------------------------------------------------------ geometry and format

owned get_size(Surface* self) {
    SDL_Surface* s = sdl(self);
    return capi::tuple_of(s->w, s->h);
}

owned get_width(Surface* self) { return capi::py_int(sdl(self)->w); }
owned get_height(Surface* self) { return capi::py_int(sdl(self)->h); }
owned get_bitsize(Surface* self) { return capi::py_int(sdl(self)->format->BitsPerPixel); }
owned get_bytesize(Surface* self) { return capi::py_int(sdl(self)->format->BytesPerPixel); }
owned get_pitch(Surface* self) { return capi::py_int(sdl(self)->pitch); }

owned get_rect(Surface* self, PyObject* args, PyObject* kwds) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 0) capi::raise_argument_count("get_rect", capi::count_is::exact, 0, 0, given);
    SDL_Surface* s = sdl(self);
    owned rect = make_rect(0, 0, s->w, s->h);
    for (const auto& [key, value] : capi::keyword_items(kwds)) capi::setattr(rect.get(), key.get(), value.get());
    return rect;
}

owned get_flags(Surface* self) {
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    owned flags = self->window_flags_getter != Py_None ? capi::call(self->window_flags_getter) : capi::py_int(0);
    if (s->format->Amask || self->alpha_enabled) {
        owned srcalpha = this_module.global("SRCALPHA");
        flags = capi::bit_or(flags.get(), srcalpha.get());
    }
    return flags;
}

owned four(Uint32 a, Uint32 b, Uint32 c, Uint32 d) {
    return capi::make_tuple(
        {capi::py_int(a).get(), capi::py_int(b).get(), capi::py_int(c).get(), capi::py_int(d).get()});
}

owned get_masks(Surface* self) {
    SDL_PixelFormat* f = sdl(self)->format;
    return four(f->Rmask, f->Gmask, f->Bmask, f->Amask);
}

owned get_shifts(Surface* self) {
    SDL_PixelFormat* f = sdl(self)->format;
    return four(f->Rshift, f->Gshift, f->Bshift, f->Ashift);
}

owned get_losses(Surface* self) {
    SDL_PixelFormat* f = sdl(self)->format;
    return four(f->Rloss, f->Gloss, f->Bloss, f->Aloss);
}

owned set_masks(Surface*, PyObject*) {
    warn("Surface.set_masks is not supported.");
    return capi::none();
}

owned set_shifts(Surface*, PyObject*) {
    warn("Surface.set_shifts is not supported.");
    return capi::none();
}

// The bounding-rectangle scan, by the format's own pixel size so that no
// read passes the end of a row.
template <int Bytes>
Uint32 load(const Uint8* p) {
    if constexpr (Bytes == 4) {
        Uint32 v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (Bytes == 2) {
        Uint16 v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (Bytes == 3) {
        return p[0] | (p[1] << 8) | (p[2] << 16);
    } else {
        return p[0];
    }
}

struct bounds {
    int min_x, min_y, max_x, max_y;
    bool found;
};

template <int Bytes>
void scan_visible(const Uint8* pixels, int pitch, int width, int height, Uint32 amask, Uint32 threshold, bounds& b) {
    auto visible = [&](const Uint8* row, int x) {
        return (load<Bytes>(row + static_cast<std::ptrdiff_t>(x) * Bytes) & amask) >= threshold;
    };
    const Uint8* last = pixels + static_cast<std::ptrdiff_t>(height - 1) * pitch;
    if ((load<Bytes>(pixels) & amask) > threshold &&
        (load<Bytes>(last + static_cast<std::ptrdiff_t>(width - 1) * Bytes) & amask) > threshold) {
        b = {0, 0, width - 1, height - 1, true};
        return;
    }
    for (int y = 0; y < height; y++) {
        const Uint8* row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
        int left = 0;
        while (left < width && !visible(row, left)) left++;
        if (left == width) continue;
        int right = width - 1;
        while (!visible(row, right)) right--;
        b.min_x = std::min(b.min_x, left);
        b.max_x = std::max(b.max_x, right);
        b.min_y = std::min(b.min_y, y);
        b.max_y = std::max(b.max_y, y);
        b.found = true;
    }
}

owned get_bounding_rect(Surface* self, PyObject* args, PyObject* kwds) {
    auto [min_alpha] = capi::parse("get_bounding_rect", args, kwds, {"min_alpha"}, capi::defaults(1));
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    const Uint32 amask = s->format->Amask;
    // Only numbers take part: a sequence times 0x01010101 would be repeated.
    if (!capi::is_number(min_alpha)) capi::raise(PyExc_TypeError, "an integer is required");
    owned spread = capi::multiply(capi::py_int(0x01010101).get(), min_alpha);
    owned picked = capi::bit_and(spread.get(), capi::py_int(amask).get());
    const Uint32 threshold = capi::to_int<Uint32>(picked.get(), "uint32_t");

    const int width = s->w, height = s->h;
    if (width == 0 || amask == 0 || height == 0) return make_rect(0, 0, width, height);

    bounds b{width - 1, height - 1, 0, 0, false};
    s = locked(self);  // a window's surface moved to a copy keeps its size and format
    if (const Uint8* pixels = static_cast<const Uint8*>(s->pixels)) {
        capi::without_gil unlocked;
        switch (s->format->BytesPerPixel) {
            case 4: scan_visible<4>(pixels, s->pitch, width, height, amask, threshold, b); break;
            case 3: scan_visible<3>(pixels, s->pitch, width, height, amask, threshold, b); break;
            case 2: scan_visible<2>(pixels, s->pitch, width, height, amask, threshold, b); break;
            default: scan_visible<1>(pixels, s->pitch, width, height, amask, threshold, b); break;
        }
    }
    capi::call_method(as_object(self), "unlock");
    if (!b.found) return make_rect(0, 0, 0, 0);
    return make_rect(b.min_x, b.min_y, std::min(width - b.min_x, b.max_x - b.min_x + 1),
                     std::min(height - b.min_y, b.max_y - b.min_y + 1));
}

owned get_view(Surface*, PyObject* args, PyObject* kwds) {
    capi::parse("get_view", args, kwds, {"kind"}, 0);
    raise_error("Surface.get_view is not supported.");
}

// The first byte of the pixels; 0 for a surface without pixel bytes.
owned get_buffer(Surface* self) {
    SDL_Surface* s = sdl(self);
    if (!s->pixels || s->h <= 0 || s->pitch <= 0) return capi::py_int(0);
    return capi::py_int(*static_cast<const Uint8*>(s->pixels));
}

constexpr capi::pickle_refusal pickle_refusal = capi::native_constructor();

// ------------------------------------------------------------ the type

PyMethodDef surface_methods[] = {
    capi::method<&size_of>("__sizeof__"),
    capi::method<&blit>("blit"),
    capi::method<&fill>("fill"),
    capi::method<&scroll>("scroll"),
    capi::method<&convert>("convert"),
    capi::method<&convert_alpha>("convert_alpha"),
    capi::method<&copy>("copy"),
    capi::method<&set_colorkey>("set_colorkey"),
    capi::method<&get_colorkey>("get_colorkey"),
    capi::method<&set_alpha>("set_alpha"),
    capi::method<&get_alpha>("get_alpha"),
    capi::method<&lock>("lock"),
    capi::method<&unlock>("unlock"),
    capi::method<&mustlock>("mustlock"),
    capi::method<&get_locked>("get_locked"),
    capi::method<&get_locks>("get_locks"),
    capi::method<&get_at>("get_at"),
    capi::method<&set_at>("set_at"),
    capi::method<&get_at_mapped>("get_at_mapped"),
    capi::method<&map_rgb>("map_rgb"),
    capi::method<&unmap_rgb>("unmap_rgb"),
    capi::method<&subsurface>("subsurface"),
    capi::method<&get_parent>("get_parent"),
    capi::method<&get_abs_parent>("get_abs_parent"),
    capi::method<&get_offset>("get_offset"),
    capi::method<&get_abs_offset>("get_abs_offset"),
    capi::method<&set_clip>("set_clip"),
    capi::method<&get_clip>("get_clip"),
    capi::method<&get_size>("get_size"),
    capi::method<&get_width>("get_width"),
    capi::method<&get_height>("get_height"),
    capi::method<&get_rect>("get_rect"),
    capi::method<&get_bitsize>("get_bitsize"),
    capi::method<&get_bytesize>("get_bytesize"),
    capi::method<&get_pitch>("get_pitch"),
    capi::method<&get_flags>("get_flags"),
    capi::method<&get_masks>("get_masks"),
    capi::method<&get_shifts>("get_shifts"),
    capi::method<&get_losses>("get_losses"),
    capi::method<&set_masks>("set_masks"),
    capi::method<&set_shifts>("set_shifts"),
    capi::method<&get_bounding_rect>("get_bounding_rect"),
    capi::method<&get_view>("get_view"),
    capi::method<&get_buffer>("get_buffer"),
    capi::refuse_reduce<pickle_refusal>(),
    capi::refuse_setstate<pickle_refusal>(),
    capi::end_of_methods,
};

const capi::field surface_fields[] = {
    capi::computed("_pixels_address", get_pixels_address, nullptr, capi::readonly),
};

PyTypeObject SurfaceType = {
    CAPI_TYPE_HEAD,
    .tp_name = "gorble_sdl2.surface.Surface",
    .tp_basicsize = sizeof(Surface),
    .tp_dealloc = surface_dealloc,
    .tp_repr = surface_repr,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = surface_gc::traverse,
    .tp_clear = surface_gc::clear,
    .tp_weaklistoffset = offsetof(Surface, weakreflist),
    .tp_init = surface_init,
    .tp_new = surface_new,
};

// ------------------------------------------------------------ C interface

SDL_Surface* PySurface_AsSurface(PyObject* surface) { return as_surface(surface)->sdl_surface; }

PyObject* PySurface_New(SDL_Surface* surface) {
    PyObject* result = capi::guard([&] { return adopt(surface); });
    if (!result) capi::add_traceback("gorble_sdl2.surface.PySurface_New");
    return result;
}

// ------------------------------------------------------------ module

PyMethodDef module_methods[] = {capi::end_of_methods};

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add(module, "__builtins__", owned::borrow(PyImport_AddModule("__builtin__")));

    capi::publish(module, published::PySurface_AsSurface, &PySurface_AsSurface);
    capi::publish(module, published::PySurface_New, &PySurface_New);
    capi::add_type(module, "Surface", &SurfaceType,
                   {.methods = surface_methods, .vtable = &surface_vtable, .fields = surface_fields});

    color_type = capi::import_type("gorble_sdl2.color", "Color", sizeof(Color));
    color_vtable = capi::import_vtable<ColorVtable>(color_type);
    capi::import_type("gorble_sdl2.rect", "Rect", sizeof(Rect));
    capi::import_function(published::map_color, map_color);
    capi::import_function(published::get_color, get_color);
    capi::import_function(published::to_sdl_rect, to_sdl_rect);

    capi::add(module, "Rect", capi::import_from(capi::import_module("gorble_sdl2.rect").get(), "Rect"));
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    capi::add(module, "SRCALPHA", capi::import_from(capi::import_module("gorble_sdl2.locals").get(), "SRCALPHA"));
    capi::add(module, "gorble_sdl2", capi::import_relative(module, "gorble_sdl2"));
    capi::add(module, "warnings", capi::import_relative(module, "warnings"));
    capi::add(module, "total_size", capi::py_int(0));
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initsurface() {
    capi::init_module("gorble_sdl2.surface", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
