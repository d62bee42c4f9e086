// gorble_sdl2.rwobject as other native modules see it: the two functions
// that turn a file name, a window into a larger file or a Python file
// object into an SDL read/write stream.
//
//   capi::import_function(gorble_sdl2::published::RWopsFromPython, rwops_from_python);
#pragma once

#include "capi/module.h"

#include <SDL.h>

namespace gorble_sdl2 {

// The optional arguments of to_rwops: when `count` is at least 1, `mode`
// is the open mode (a byte or text string); otherwise "rb".
struct to_rwops_args {
    int count;
    PyObject* mode;
};

// A new stream that the caller ends with SDL_RWclose; null with the error
// set.  Called with the interpreter lock held.
using to_rwops_function = SDL_RWops*(PyObject* filelike, to_rwops_args* optional);

// to_rwops with the mode "rb".
using RWopsFromPython_function = SDL_RWops*(PyObject* filelike);

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_function<to_rwops_function> to_rwops{
    "gorble_sdl2.rwobject", "to_rwops",
    "SDL_RWops *(PyObject *, struct __pyx_opt_args_11gorble_sdl2_8rwobject_to_rwops *__pyx_optional_args)"};
inline constexpr capi::published_function<RWopsFromPython_function> RWopsFromPython{
    "gorble_sdl2.rwobject", "RWopsFromPython", "SDL_RWops *(PyObject *)"};
}  // namespace published

}  // namespace gorble_sdl2
