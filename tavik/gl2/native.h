// Small pieces the model renderer's modules share.
//
// How the modules import each other.  gl2draw, gl2shader and gl2texture
// each import the other two while they initialise (gl2geometry and uguugl
// import none of them), so whichever script code imports first is still
// half made when the others reach back for it: Python hands them the
// module as it stands in sys.modules, and import_type finds only what it
// already holds.  Hence each of these modules adds its types, native
// method tables and the classes others bind before it imports any module
// of the cycle, and reaches the others by their full dotted names, as a
// module still initialising is not yet an attribute of its package.
#pragma once

#include "capi/capi.h"

namespace tavik::gl2 {

// For a dealloc whose object may be an instance of a script subclass,
// which the collector tracks.  The interpreter's subclass dealloc has
// already taken such an instance out of the collector before it calls the
// native one, so this does nothing there; it guards only a caller that
// reaches the native dealloc some other way.
inline void untrack_if_collected(PyObject* o) {
    if (PyType_IS_GC(Py_TYPE(o))) PyObject_GC_UnTrack(o);
}

}  // namespace tavik::gl2
