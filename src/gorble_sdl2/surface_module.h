// What the sources of gorble_sdl2.surface share: the module's native state,
// the Surface type, the helpers every concern uses, and the methods the
// type's table binds (surface_blit.cpp: blits, fills, conversion, colour
// key and alpha; surface_pixels.cpp: locks and pixel access;
// surface_geometry.cpp: subsurfaces, clipping, size and format).
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/color.h"
#include "src/gorble_sdl2/rect.h"
#include "src/gorble_sdl2/surface.h"

namespace gorble_sdl2::surface_module {

using capi::owned;

extern PyTypeObject SurfaceType;

// Module state, made once at import.
extern capi::module_handle this_module;
extern map_color_function* map_color;
extern get_color_function* get_color;
extern to_sdl_rect_function* to_sdl_rect;
extern PyTypeObject* color_type;  // imported with its native method table, as every user of Color does
extern ColorVtable* color_vtable;

inline Surface* as_surface(PyObject* o) { return reinterpret_cast<Surface*>(o); }
inline PyObject* as_object(Surface* s) { return reinterpret_cast<PyObject*>(s); }
inline bool is_surface(PyObject* o) { return capi::is_instance(o, &SurfaceType); }

[[noreturn]] void raise_error(const char* message = nullptr);

// The SDL surface every operation but construction and release needs; an
// empty shell has none.  `name` is the argument the Surface came from.
inline SDL_Surface* sdl(Surface* s, const char* name = "self") { return filled_surface(as_object(s), name); }
inline SDL_Surface* sdl(PyObject* o, const char* name = "self") { return filled_surface(o, name); }

// The same, pinned for the call: a method that runs script code between
// reading the SDL surface and its last use of it holds one of these.
inline surface_pin pinned(Surface* s) { return pinned_surface(as_object(s), "self", &SurfaceType); }

// The byte count of an SDL surface, as a 32-bit product.
int pixel_bytes(SDL_Surface* s);

owned make_rect(int x, int y, int w, int h);

// A rectangle-like argument; `name` (or none) goes into to_sdl_rect's message.
SDL_Rect rect_argument(PyObject* value, const char* name = nullptr);

// A rectangle brought within reach of SDL's int arithmetic (see surface.cpp).
SDL_Rect far_off_clamped(SDL_Rect r);
SDL_Rect within_int_range(const SDL_Rect& r, const SDL_Rect& bounds);

// A colour argument as the surface's pixel value.
Uint32 mapped(SDL_Surface* s, PyObject* color);

// warnings.warn(message), through the module's warnings.
void warn(const char* message);

// A surface format's four masks.
struct masks {
    Uint32 r, g, b, a;
};
inline masks masks_of(SDL_PixelFormat* f) { return {f->Rmask, f->Gmask, f->Bmask, f->Amask}; }

// Calls the object's own lock, then reads its SDL surface: the lock may be
// script code that gives the Surface other pixels.
inline SDL_Surface* locked(Surface* self) {
    capi::call_method(as_object(self), "lock");
    return sdl(self);
}

// The display surface, or None.
owned display_surface();

// The outermost surface of a subsurface chain.
Surface* root_of(Surface* s);

// Lists a filled subsurface under its parent, in the record windows walk.
void list_subsurface(Surface* parent, Surface* child) noexcept;

// A new plain Surface that owns `surface`.
owned adopt(SDL_Surface* surface);

// The methods of Surface, by concern.
owned blit(Surface* self, PyObject* args, PyObject* kwds);
owned fill(Surface* self, PyObject* args, PyObject* kwds);
owned scroll(Surface* self, PyObject* args, PyObject* kwds);
owned convert(Surface* self, PyObject* args, PyObject* kwds);
owned convert_alpha(Surface* self, PyObject* args, PyObject* kwds);
owned copy(Surface* self);
owned set_colorkey(Surface* self, PyObject* args, PyObject* kwds);
owned get_colorkey(Surface* self);
owned set_alpha(Surface* self, PyObject* args, PyObject* kwds);
owned get_alpha(Surface* self);

owned lock(Surface* self, PyObject* args, PyObject* kwds);
owned unlock(Surface* self, PyObject* args, PyObject* kwds);
owned mustlock(Surface* self);
owned get_locked(Surface* self);
owned get_locks(Surface* self);
owned get_at(Surface* self, PyObject* pos);
owned get_at_mapped(Surface* self, PyObject* pos);
owned set_at(Surface* self, PyObject* args, PyObject* kwds);
owned map_rgb(Surface* self, PyObject* color);
owned unmap_rgb(Surface* self, PyObject* value);
owned get_bounding_rect(Surface* self, PyObject* args, PyObject* kwds);
owned get_view(Surface* self, PyObject* args, PyObject* kwds);
owned get_buffer(Surface* self);

owned subsurface(Surface* self, PyObject* args, PyObject* kwds);
owned get_parent(Surface* self);
owned get_abs_parent(Surface* self);
owned get_offset(Surface* self);
owned get_abs_offset(Surface* self);
owned set_clip(Surface* self, PyObject* rect);
owned get_clip(Surface* self);
owned get_size(Surface* self);
owned get_width(Surface* self);
owned get_height(Surface* self);
owned get_bitsize(Surface* self);
owned get_bytesize(Surface* self);
owned get_pitch(Surface* self);
owned get_rect(Surface* self, PyObject* args, PyObject* kwds);
owned get_flags(Surface* self);
owned get_masks(Surface* self);
owned get_shifts(Surface* self);
owned get_losses(Surface* self);
owned set_masks(Surface* self, PyObject* value);
owned set_shifts(Surface* self, PyObject* value);

}  // namespace gorble_sdl2::surface_module
