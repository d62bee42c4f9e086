// gorble_sdl2.color as other native modules see it: the layout of a Color,
// its native method table, and the three conversions the module publishes.
//
//   capi::import_type("gorble_sdl2.color", "Color", sizeof(gorble_sdl2::Color));
//   capi::import_function(gorble_sdl2::published::map_color, map_color);
#pragma once

#include "capi/module.h"

#include <SDL.h>

namespace gorble_sdl2 {

struct Color;

// Each slot returns a new reference to None, or null with the error set.
struct ColorVtable {
    PyObject* (*assign_rgba)(Color* self, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
    PyObject* (*from_name)(Color* self, PyObject* name);
    PyObject* (*from_hex)(Color* self, PyObject* text);
};

struct Color {
    PyObject_HEAD ColorVtable* vtab;
    PyObject* weakreflist;
    Uint8 r;
    Uint8 g;
    Uint8 b;
    Uint8 a;
    Uint8 length;  // how many channels the colour shows as a sequence, 1 to 4
};

// The pixel value of a colour-like value for the surface's format; on
// failure kMapColorFailed with the error set.  kMapColorFailed is also a
// valid pixel: only a pending error makes it a failure.
using map_color_function = Uint32(SDL_Surface* surface, PyObject* color);
inline constexpr Uint32 kMapColorFailed = 0xAABBCCDD;

// A new Color for a pixel value of the surface; null with the error set.
using get_color_function = PyObject*(Uint32 pixel, SDL_Surface* surface);

// Fills `out` from a colour-like value and returns None; null with the
// error set.
using to_sdl_color_function = PyObject*(PyObject* color, SDL_Color* out);

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_function<map_color_function> map_color{"gorble_sdl2.color", "map_color",
                                                                        "Uint32 (SDL_Surface *, PyObject *)"};
inline constexpr capi::published_function<get_color_function> get_color{"gorble_sdl2.color", "get_color",
                                                                        "PyObject *(Uint32, SDL_Surface *)"};
inline constexpr capi::published_function<to_sdl_color_function> to_sdl_color{"gorble_sdl2.color", "to_sdl_color",
                                                                              "PyObject *(PyObject *, SDL_Color *)"};
}  // namespace published

}  // namespace gorble_sdl2
