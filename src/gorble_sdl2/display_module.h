// What the sources of gorble_sdl2.display share: the module's native state,
// the Window type, and the lookups that reach the module's variables at
// each use.
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/display.h"
#include "src/gorble_sdl2/rect.h"
#include "src/gorble_sdl2/surface.h"

namespace gorble_sdl2::display_module {

using capi::owned;

constexpr Uint32 kWindowOpenGL = SDL_WINDOW_OPENGL;
constexpr Uint32 kFullscreenMask = SDL_WINDOW_FULLSCREEN_DESKTOP;  // 0x1001: either fullscreen bit

extern capi::module_handle this_module;

// The main window: a Window, or None.  Its address is published.
extern Window* main_window;

// The shared defaults of Window() and set_mode, made once at import.
extern PyObject* default_position;
extern PyObject* default_resolution;

extern PyTypeObject* surface_type;
extern SurfaceVtable* surface_vtable;
extern to_sdl_rect_function* to_sdl_rect;

extern PyTypeObject WindowType;

inline Window* as_window(PyObject* o) { return reinterpret_cast<Window*>(o); }
inline PyObject* as_object(Window* w) { return reinterpret_cast<PyObject*>(w); }
inline PyObject* main_object() { return as_object(main_window); }
inline bool has_main_window() { return main_object() != Py_None; }

[[noreturn]] void raise_error(const char* message = nullptr);

// SDL's default GL attributes on the device are those of OpenGL ES 2, the
// only API there; a desktop SDL defaults to desktop GL, so ask for ES.
void prefer_gles();

// SDL loads the GL library with the first GL window and unloads it when the
// last one goes, and Mesa's software driver goes with it.  Unloading that
// driver and loading it again as GL windows came and went preceded heap
// corruption in long runs (crashes inside its unload and its next load),
// though plain cycles of it were clean, and reloading it serves no game.  So
// once a GL window or gl_load_library has loaded the library, the module
// holds one load of its own for the rest of the process.
// SDL picks the library at its load by the GL profile in force (desktop GL,
// ES 1 or ES 2) and by a path script code gives; before_gl_load, called
// before anything that may load it, lets the hold go when another library is
// asked for, so that SDL loads that one once nothing else holds the old.
// Both run under the interpreter lock.
void before_gl_load(const char* path);
// Takes the hold, when the library is loaded and it is not yet held.
void hold_gl_library();

// A C string of a byte string, or of text encoded as UTF-8.
owned utf8_bytes(PyObject* o);
const char* c_string(const owned& o);

owned pair(int a, int b);

// Adds the Window type to the module.
void add_window_type(PyObject* module);

SDL_Window* PyWindow_AsWindow(PyObject* window) noexcept;

}  // namespace gorble_sdl2::display_module
