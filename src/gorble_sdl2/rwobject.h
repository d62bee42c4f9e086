// gorble_sdl2.rwobject as other native modules see it: the two functions
// that turn a file name, a window into a larger file or a Python file
// object into an SDL read/write stream.
//
//   capi::import_function("gorble_sdl2.rwobject", "RWopsFromPython", rwops_from_python,
//                         gorble_sdl2::RWopsFromPython_signature);
#pragma once

#include "capi/python.h"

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
inline constexpr char to_rwops_signature[] =
    "SDL_RWops *(PyObject *, struct __pyx_opt_args_11gorble_sdl2_8rwobject_to_rwops *__pyx_optional_args)";

// to_rwops with the mode "rb".
using RWopsFromPython_function = SDL_RWops*(PyObject* filelike);
inline constexpr char RWopsFromPython_signature[] = "SDL_RWops *(PyObject *)";

}  // namespace gorble_sdl2
