// A module that exists only for the tests: it imports gorble_sdl2.display's
// native interface as the engine's modules do (the Window layout checked by
// size, main_window by address, PyWindow_AsWindow by signature text) and
// shows the suites what native code sees.
#include "capi/capi.h"
#include "src/gorble_sdl2/display.h"

#include <SDL.h>

#include <cstdint>

namespace {

using capi::owned;
using namespace gorble_sdl2;

PyTypeObject* window_type;
Window** main_window;
PyWindow_AsWindow_function* as_window;

owned address(const void* p) { return capi::py_int(reinterpret_cast<std::uintptr_t>(p)); }

Window* window_of(PyObject* o) {
    capi::check_argument_type(o, "window", window_type, capi::none_is::refused);
    return reinterpret_cast<Window*>(o);
}

// The main window as read through the published address, at this moment.
owned get_main_window(PyObject*) { return owned::borrow(reinterpret_cast<PyObject*>(*main_window)); }

// PyWindow_AsWindow's result as an address (0 for null), and whether it
// left an exception set.
owned call_as_window(PyObject*, PyObject* o) {
    SDL_Window* w = as_window(o);
    bool error = PyErr_Occurred() != nullptr;
    PyErr_Clear();  // idioms: by hand, whether it was set is the answer
    return capi::tuple_of(address(w).get(), capi::py_bool(error).get());
}

// The native fields of a Window: (window, window_surface, gl_context,
// creation_flags), pointers as addresses.
owned fields(PyObject*, PyObject* o) {
    Window* w = window_of(o);
    return capi::tuple_of(address(w->window).get(), address(w->window_surface).get(), address(w->gl_context).get(),
                          w->creation_flags);
}

// SDL's own flags of a live Window's SDL window.
owned sdl_flags(PyObject*, PyObject* o) {
    Window* w = window_of(o);
    if (!w->window) capi::raise(PyExc_ValueError, "no SDL window");
    return capi::py_int(SDL_GetWindowFlags(w->window));
}

PyMethodDef methods[] = {
    capi::method<&get_main_window>("main_window"),
    capi::method<&call_as_window>("as_window"),
    capi::method<&fields>("fields"),
    capi::method<&sdl_flags>("sdl_flags"),
    capi::end_of_methods,
};

void body(PyObject*) {
    window_type = capi::import_type("gorble_sdl2.display", "Window", sizeof(Window));
    capi::import_variable(gorble_sdl2::published::main_window, main_window);
    capi::import_function(gorble_sdl2::published::PyWindow_AsWindow, as_window);
}

}  // namespace

PyMODINIT_FUNC init_windowtest() { capi::init_module("_windowtest", methods, body); }
