// Small pieces the model renderer's modules share.
#pragma once

#include "capi/capi.h"

namespace tavik::gl2 {

// Instances of script subclasses take part in garbage collection and must
// leave it before they are freed.
inline void untrack_if_collected(PyObject* o) {
    if (PyType_IS_GC(Py_TYPE(o))) PyObject_GC_UnTrack(o);
}

// A pending exception survives a clean-up that may call into Python.
struct keep_exception {
    PyObject *type, *value, *traceback;
    keep_exception() { PyErr_Fetch(&type, &value, &traceback); }
    ~keep_exception() { PyErr_Restore(type, value, traceback); }
    keep_exception(const keep_exception&) = delete;
    keep_exception& operator=(const keep_exception&) = delete;
};

// The body of a native entry that has no way to raise: its failure goes to
// the interpreter's unraisable hook under `where`.
template <class F>
void report_failure(const char* where, F&& body) {
    try {
        body();
    } catch (...) {
        capi::translate_exception();
        capi::write_unraisable(where);
    }
}

}  // namespace tavik::gl2
