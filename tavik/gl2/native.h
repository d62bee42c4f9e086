// Small pieces the model renderer's modules share.
#pragma once

#include "capi/capi.h"

namespace tavik::gl2 {

// Instances of script subclasses take part in garbage collection and must
// leave it before they are freed.
inline void untrack_if_collected(PyObject* o) {
    if (PyType_IS_GC(Py_TYPE(o))) PyObject_GC_UnTrack(o);
}

}  // namespace tavik::gl2
