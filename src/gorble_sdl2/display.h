// gorble_sdl2.display as other native modules see it: the layout of a
// Window and the two entries the module publishes.
//
//   capi::import_type("gorble_sdl2.display", "Window", sizeof(gorble_sdl2::Window));
//   capi::import_variable(gorble_sdl2::published::main_window, main_window);
//   capi::import_function(gorble_sdl2::published::PyWindow_AsWindow, as_window);
#pragma once

#include "capi/module.h"
#include "capi/pin.h"

#include <SDL.h>

namespace gorble_sdl2 {

// The field order is part of the contract with importers.  After destroy
// every handle is null: a destroyed Window never reaches SDL again.
struct Window {
    PyObject_HEAD PyObject* weakreflist;
    SDL_Window* window;           // null before construction and after destroy
    SDL_Surface* window_surface;  // SDL's surface of the window, once fetched
    PyObject* surface;            // the Surface script code draws into, or None
    SDL_GLContext gl_context;     // null when the window has no GL context
    Uint32 creation_flags;        // the flags the window was made with
    // A weak reference to the Surface that wraps window_surface (or null):
    // it is given pixels of its own before SDL frees the window's.
    PyObject* surface_wrapper;
    // Presents in flight (flip lets go of the interpreter lock while SDL
    // shows the window): the window cannot change or go under them.
    capi::pin_count presents;
    SDL_threadID gl_thread;  // the thread the GL context was made (and is current) on
    // The thread that fetched window_surface: where SDL presents it through
    // a renderer of its own, that renderer's GL context is current there.
    SDL_threadID surface_thread;
};

// The address of the display module's main window variable, which holds a
// Window or None: read it through the address at each use.
using main_window_variable = Window*;

// The SDL window of a Window, or of the main window for None; null, with no
// exception set, when there is none or it has been destroyed.
using PyWindow_AsWindow_function = SDL_Window*(PyObject* window);

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_variable<main_window_variable> main_window{
    "gorble_sdl2.display", "main_window", "struct __pyx_obj_11gorble_sdl2_7display_Window *"};
inline constexpr capi::published_function<PyWindow_AsWindow_function> PyWindow_AsWindow{
    "gorble_sdl2.display", "PyWindow_AsWindow", "SDL_Window *(PyObject *)"};
}  // namespace published

}  // namespace gorble_sdl2
