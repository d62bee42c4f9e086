// gorble_sdl2.surface: Surface, the binding's image in memory over one SDL
// surface, and PySurface_AsSurface / PySurface_New, through which the
// engine's native modules reach and wrap SDL surfaces.  This file holds the
// module, the type and its construction and release, and the helpers its
// concerns share (surface_module.h); the methods are in surface_blit.cpp,
// surface_pixels.cpp and surface_geometry.cpp.
//
// Methods that call other methods of the same object (lock and unlock
// around pixel access, get_size and get_rect in blit, convert in copy) go
// through ordinary attribute lookup, so a script subclass's overrides take
// part.  Module names the methods use (Rect, error, SRCALPHA, total_size,
// warnings) are looked up in the module's namespace at each use.
#include "src/gorble_sdl2/surface_module.h"

#include "capi/gc_fields.h"

#include <algorithm>
#include <cstdint>

namespace gorble_sdl2::surface_module {

capi::module_handle this_module;
map_color_function* map_color;
get_color_function* get_color;
to_sdl_rect_function* to_sdl_rect;
PyTypeObject* color_type;  // imported with its native method table, as every user of Color does
ColorVtable* color_vtable;

void raise_error(const char* message) { raise_binding_error(this_module, message); }

int pixel_bytes(SDL_Surface* s) {
    return static_cast<int>(static_cast<unsigned>(s->h) * static_cast<unsigned>(s->pitch));
}

owned make_rect(int x, int y, int w, int h) {
    owned rect = this_module.global("Rect");
    owned fields = capi::tuple_of(x, y, w, h);
    return capi::call(rect.get(), fields.get());
}

SDL_Rect rect_argument(PyObject* value, const char* name) {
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

namespace {

// total_size += delta, as a module global (else a built-in) rebound in the
// module's namespace.
void add_to_total_size(int delta) {
    owned total = this_module.global("total_size");
    owned change = capi::py_int(delta);
    owned sum = capi::plus(total.get(), change.get());
    this_module.set_global("total_size", sum.get());
}

}  // namespace

void warn(const char* message) {
    owned warnings = this_module.global("warnings");
    owned function = capi::getattr(warnings.get(), "warn");
    capi::call(function.get(), capi::py_str(message).get());
}

// get_surface of the display module, imported at each use so that either
// module can be imported first.
owned display_surface() {
    owned display = capi::import_module("gorble_sdl2.display");
    owned get_surface = capi::import_from(display.get(), "get_surface");
    owned sample = capi::call(get_surface.get());
    capi::check_cast(sample.get(), &SurfaceType, capi::none_is::allowed);
    return sample;
}

Surface* root_of(Surface* s) {
    while (s->parent_surface != Py_None) s = as_surface(s->parent_surface);
    return s;
}

void list_subsurface(Surface* parent, Surface* child) noexcept {
    child->listed.parent = parent;
    child->listed.previous = nullptr;
    child->listed.next = parent->listed.first;
    if (child->listed.next) child->listed.next->listed.previous = child;
    parent->listed.first = child;
}

namespace {

// A Surface that goes leaves its parent's list, and its own subsurfaces
// (alive only if the collector cleared their link to it) leave its list.
void unlist(Surface* self) noexcept {
    subsurface_links& links = self->listed;
    if (links.parent) {
        if (links.previous) links.previous->listed.next = links.next;
        else links.parent->listed.first = links.next;
        if (links.next) links.next->listed.previous = links.previous;
    }
    for (Surface* child = links.first; child;) {
        Surface* next = child->listed.next;
        child->listed.parent = child->listed.next = child->listed.previous = nullptr;
        child = next;
    }
    links = {};
}

}  // namespace

// ------------------------------------------------------------ native methods

namespace {

void take_surface(Surface* self, SDL_Surface* surface) {
    capi::report_failure("gorble_sdl2.surface.Surface.take_surface", [&] {
        self->sdl_surface = surface;
        self->owns_surface_pixels = 1;
        add_to_total_size(pixel_bytes(surface));
    });
}

SurfaceVtable surface_vtable{take_surface};

}  // namespace

owned adopt(SDL_Surface* surface) { return adopt_surface(&SurfaceType, surface); }

namespace {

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
        unlist(self);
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

}  // namespace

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
    return capi::guard(
        [&] { return capi::traced("gorble_sdl2.surface.PySurface_New", [&] { return adopt(surface); }); });
}

// ------------------------------------------------------------ module

namespace {

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::bind_builtins(module);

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
}  // namespace gorble_sdl2::surface_module

PyMODINIT_FUNC initsurface() {
    capi::init_module("gorble_sdl2.surface", capi::no_functions, gorble_sdl2::surface_module::init_body);
}
