// The binding's four native entries that every engine module touching
// pixels, fonts or media imports at once: a Surface's SDL surface, a Surface
// for an SDL surface, a Window's SDL window and a stream over a Python file.
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/display.h"
#include "src/gorble_sdl2/rwobject.h"
#include "src/gorble_sdl2/surface.h"

namespace gorble_sdl2 {

struct BindingInterface {
    RWopsFromPython_function* rwops_from_python;
    PySurface_AsSurface_function* as_surface;
    PySurface_New_function* new_surface;
    PyWindow_AsWindow_function* as_window;
};

// Fetched from the published tables with their signatures checked; a missing
// module, entry or signature fails the importer's initialisation.
inline BindingInterface import_binding_interface() {
    BindingInterface b{};
    capi::import_function("gorble_sdl2.rwobject", "RWopsFromPython", b.rwops_from_python, RWopsFromPython_signature);
    capi::import_function("gorble_sdl2.surface", "PySurface_AsSurface", b.as_surface, PySurface_AsSurface_signature);
    capi::import_function("gorble_sdl2.surface", "PySurface_New", b.new_surface, PySurface_New_signature);
    capi::import_function("gorble_sdl2.display", "PyWindow_AsWindow", b.as_window, PyWindow_AsWindow_signature);
    return b;
}

}  // namespace gorble_sdl2
