// Cropping a render tree and collecting its focus regions.
#include "tavik/display/render_module.h"

namespace tavik::display::render_module {

owned cut_subsurface(Render*, PyObject*, PyObject*) {
    capi::raise(PyExc_NotImplementedError, "subsurface");
}

owned take_focuses_walk(Render*, PyObject* const*) {
    capi::raise(PyExc_NotImplementedError, "take_focuses");
}

owned focus_at_point_walk(Render*, PyObject*, PyObject*, PyObject*) {
    capi::raise(PyExc_NotImplementedError, "focus_at_point");
}

}  // namespace tavik::display::render_module
