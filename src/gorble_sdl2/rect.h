// gorble_sdl2.rect as other native modules see it: the layout of a Rect and
// the native function to_sdl_rect, which turns any rectangle-like value into
// an SDL rectangle.
//
//   capi::import_type("gorble_sdl2.rect", "Rect", sizeof(gorble_sdl2::Rect));
//   capi::import_function(gorble_sdl2::published::to_sdl_rect, to_sdl_rect);
#pragma once

#include "capi/module.h"

#include <SDL.h>

namespace gorble_sdl2 {

struct Rect {
    PyObject_HEAD PyObject* weakreflist;
    int x;
    int y;
    int w;
    int h;
};

// The optional arguments of to_sdl_rect: when `count` is at least 1,
// `argname` names the caller's parameter in the error message.
struct to_sdl_rect_args {
    int count;
    PyObject* argname;
};

// 0 on success; -1 with TypeError "Argument must be a rect style object."
// (or "Argument <argname> must be ...") set.  `rect` may be partly written
// on failure.
using to_sdl_rect_function = int(PyObject* value, SDL_Rect* rect, to_sdl_rect_args* optional);

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_function<to_sdl_rect_function> to_sdl_rect{
    "gorble_sdl2.rect", "to_sdl_rect",
    "int (PyObject *, SDL_Rect *, struct __pyx_opt_args_11gorble_sdl2_4rect_to_sdl_rect *__pyx_optional_args)"};
}  // namespace published

}  // namespace gorble_sdl2
