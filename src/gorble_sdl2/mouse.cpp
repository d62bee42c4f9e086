// gorble_sdl2.mouse: the pointer as SDL sees it at the moment of each call.
// The cursor-shape calls of the classic interface accept their arguments
// and do nothing: SDL2 has no counterpart.
#include "capi/capi.h"

#include <SDL.h>

namespace gorble_sdl2 {
namespace {

using capi::owned;

owned nothing(PyObject*) { return capi::none(); }

owned get_pressed(PyObject*) {
    Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    return capi::tuple_of((buttons & SDL_BUTTON_LMASK) ? 1 : 0, (buttons & SDL_BUTTON_MMASK) ? 1 : 0,
                          (buttons & SDL_BUTTON_RMASK) ? 1 : 0);
}

owned get_pos(PyObject*) {
    int x, y;
    SDL_GetMouseState(&x, &y);
    return capi::tuple_of(x, y);
}

owned get_rel(PyObject*) {
    int dx, dy;
    SDL_GetRelativeMouseState(&dx, &dy);
    return capi::tuple_of(dx, dy);
}

// Moves the pointer inside the window that has the mouse focus, if any.
owned set_pos(PyObject*, PyObject* pos) {
    auto [x_value, y_value] = capi::unpack<2>(pos);
    int x = capi::to_int<int>(x_value.get());
    int y = capi::to_int<int>(y_value.get());
    SDL_WarpMouseInWindow(nullptr, x, y);
    return capi::none();
}

owned set_visible(PyObject*, PyObject* visible) {
    SDL_ShowCursor(capi::truth(visible) ? 1 : 0);
    return capi::none();
}

owned get_focused(PyObject*) { return capi::py_bool(SDL_GetMouseFocus() != nullptr); }

owned set_cursor(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("set_cursor", args, kwds, {"size", "hotspot", "xormasks", "andmasks"});
    return capi::none();
}

PyMethodDef module_methods[] = {
    capi::method<&nothing>("init"),
    capi::method<&nothing>("quit"),
    capi::method<&get_pressed>("get_pressed"),
    capi::method<&get_pos>("get_pos"),
    capi::method<&get_rel>("get_rel"),
    capi::method<&set_pos>("set_pos"),
    capi::method<&set_visible>("set_visible"),
    capi::method<&get_focused>("get_focused"),
    capi::method<&set_cursor>("set_cursor"),
    capi::method<&nothing>("get_cursor"),
    capi::end_of_methods,
};

void init_body(PyObject*) {}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initmouse() {
    capi::init_module("gorble_sdl2.mouse", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
