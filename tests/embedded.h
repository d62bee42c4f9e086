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
        capi::print_exception();
        std::exit(1);
    }
    return module;
}

// The namespace of a module the program cannot run without (source text
// runs in it), held for the life of the program through import()'s
// reference, which is never let go.
inline PyObject* module_globals(const char* name) {
    return PyModule_GetDict(import(name));  // idioms: by hand, the module is kept for the program's life
}

// A new namespace for source text, its built-ins bound as a module's are:
// `__builtins__` is the `__builtin__` module.
inline PyObject* new_namespace() {
    PyObject* d = PyDict_New();
    if (!d) std::abort();
    capi::set_dict_item(d, "__builtins__", capi::import_module("__builtin__").get());
    return d;
}

// The namespace of __main__ after running a benchmark's set-up source
// once; the program ends if the source raises.
inline PyObject* main_namespace(const char* setup_source) {
    PyObject* d = module_globals("__main__");
    PyObject* result = PyRun_String(setup_source, Py_file_input, d, d);
    if (!result) {
        capi::print_exception();
        std::exit(1);
    }
    Py_DECREF(result);
    return d;
}

// Calls a function of that namespace without arguments; the program ends
// if it raises.
inline void call(PyObject* globals, const char* name) {
    try {
        capi::call(capi::dict_item(globals, name).get());
    } catch (const capi::python_error&) {
        capi::print_exception();
        std::exit(1);
    }
}

}  // namespace embedded
