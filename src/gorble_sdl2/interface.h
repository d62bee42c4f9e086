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
    capi::import_function(published::RWopsFromPython, b.rwops_from_python);
    capi::import_function(published::PySurface_AsSurface, b.as_surface);
    capi::import_function(published::PySurface_New, b.new_surface);
    capi::import_function(published::PyWindow_AsWindow, b.as_window);
    return b;
}

// The best-effort form, for a module that can do without some entries: an
// entry that cannot be had keeps its value in `b` and its failure goes to
// `attempts`, the others are still fetched.  The surface module's second
// entry is not tried once its first has failed.
inline void import_binding_interface(BindingInterface& b, capi::import_attempts& attempts) {
    attempts.import_function(published::RWopsFromPython, b.rwops_from_python);
    if (attempts.import_function(published::PySurface_AsSurface, b.as_surface))
        attempts.import_function(published::PySurface_New, b.new_surface);
    attempts.import_function(published::PyWindow_AsWindow, b.as_window);
}

}  // namespace gorble_sdl2
