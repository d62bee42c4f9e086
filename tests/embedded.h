// Starting the interpreter inside a test or benchmark program: the built
// bundle is its home and the bundle's packages are importable.
#pragma once

#include "capi/capi.h"

#include <cstdlib>

namespace embedded {

inline void start() {
    static char home[] = TAVIK_BUNDLE_DIR;
    Py_NoSiteFlag = 1;
    Py_SetPythonHome(home);
    Py_Initialize();
    PyObject* path = PySys_GetObject(const_cast<char*>("path"));
    PyObject* packages = PyString_FromString(TAVIK_BUNDLE_DIR "/ios-python");
    if (!path || !packages || PyList_Insert(path, 0, packages) < 0) std::abort();
    Py_DECREF(packages);
}

// A module the program cannot run without.
inline PyObject* import(const char* name) {
    PyObject* module = PyImport_ImportModule(name);  // idioms: by hand, before any boundary exists
    if (!module) {
        PyErr_Print();
        std::exit(1);
    }
    return module;
}

// The namespace of __main__ after running a benchmark's set-up source
// once; the program ends if the source raises.
inline PyObject* main_namespace(const char* setup_source) {
    PyObject* main = import("__main__");
    PyObject* d = PyModule_GetDict(main);
    PyObject* result = PyRun_String(setup_source, Py_file_input, d, d);
    if (!result) {
        PyErr_Print();
        std::exit(1);
    }
    Py_DECREF(result);
    return d;
}

// Calls a function of that namespace without arguments; the program ends
// if it raises.
inline void call(PyObject* globals, const char* name) {
    try {
        capi::call(PyDict_GetItemString(globals, name));
    } catch (const capi::python_error&) {
        PyErr_Print();
        std::exit(1);
    }
}

}  // namespace embedded
