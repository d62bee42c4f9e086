// The model renderer's GL entry table, as its native modules see it.
//
// No module of the model renderer calls a GL function by its linked name:
// tavik.gl2.uguugl holds one variable per function, filled by its load(),
// and every importer keeps the variables' addresses (GLEntries) and reads
// the variable at each call.  An entry that load() has not filled is
// refused with a RuntimeError instead of being called.
#pragma once

#include "capi/capi.h"

// Only the types and constants: calls go through the entry table.
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <GLES2/gl2.h>

namespace tavik::gl2 {

[[noreturn]] inline void not_loaded(const char* name) {
    capi::raise_format(PyExc_RuntimeError, "%.200s is not loaded: call load() once a GL context exists", name);
}

template <class F>
F loaded(F function, const char* name) {
    if (!function) not_loaded(name);
    return function;
}

}  // namespace tavik::gl2

#include "gl2/gl2_entries.h"
