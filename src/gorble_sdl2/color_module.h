// What the sources of gorble_sdl2.color share: the Color type, the module
// state and helpers both concerns use, and the colour-space attributes and
// methods the type binds (color_spaces.cpp); color.cpp has the rest of the
// type, its arithmetic, the conversions for other modules and the module.
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/color.h"

#include <cstdint>

namespace gorble_sdl2::color_module {

using capi::owned;

extern PyTypeObject ColorType;
inline PyObject* const color_type = reinterpret_cast<PyObject*>(&ColorType);

// Module state, made once at import.
struct color_constants {
    PyObject *empty, *hash, *zero_x, *hex_format, *rgba, *three_bytes, *four_bytes;
    PyObject *float_255, *float_360;
};
extern color_constants constants;

inline constexpr Uint8 Color::*const channels[] = {&Color::r, &Color::g, &Color::b, &Color::a};

inline PyObject* as_object(Color* c) { return reinterpret_cast<PyObject*>(c); }

// The byte conversion: an int, a long or anything with __int__ / __long__
// (floats truncate toward zero), within 0 to 255.
inline Uint8 byte(PyObject* v) { return capi::to_int<std::uint8_t>(v); }
inline Uint8 byte(const owned& v) { return byte(v.get()); }

// The colour spaces, as Color's attributes (cmy, hsva, hsla, i1i2i3) and
// methods (normalize, correct_gamma).
owned cmy_get(Color* c);
void cmy_set(Color* c, PyObject* value);
owned hsva_get(Color* c);
void hsva_set(Color* c, PyObject* value);
owned hsla_get(Color* c);
void hsla_set(Color* c, PyObject* value);
owned i1i2i3_get(Color* c);
void i1i2i3_set(Color* c, PyObject* value);
owned normalize(Color* c);
owned correct_gamma(Color* self, PyObject* gamma);

}  // namespace gorble_sdl2::color_module
