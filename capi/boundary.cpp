#include "capi/boundary.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

namespace capi {

void translate_exception() noexcept {
    try {
        throw;
    } catch (const python_error&) {
        // The exception is already set.
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
}

void write_unraisable(const char* where, unraisable shown) noexcept {
    if (shown != unraisable::noted && PyErr_Occurred()) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        if (shown == unraisable::printed) {
            PyErr_Display(type, value, tb);
        } else {
            // The printer consumes the exception: it gets references of its
            // own, and the exception is restored for the hook.
            Py_XINCREF(type);
            Py_XINCREF(value);
            Py_XINCREF(tb);
            PyErr_Restore(type, value, tb);
            PyErr_PrintEx(1);
        }
        PyErr_Restore(type, value, tb);
    }
    PyObject* context = PyString_FromString(where);
    PyErr_WriteUnraisable(context ? context : Py_None);
    Py_XDECREF(context);
}

void print_exception() noexcept { PyErr_Print(); }

void detail::add_traceback(const char* function, const char* file, int line) noexcept {
    // "tavik/gl/gldraw_walk.cpp" is shown as "tavik/gl/gldraw_walk".  The
    // build maps the tree's folder away; a compiler cache that hands the
    // compiler paths relative to the build folder leaves "../" in front.
    std::string_view path = file;
    while (path.starts_with("../") || path.starts_with("./")) path.remove_prefix(path.find('/') + 1);
    std::size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) path = path.substr(0, dot);
    char shown[256];
    const std::size_t n = std::min(path.size(), sizeof shown - 1);
    path.copy(shown, n);
    shown[n] = '\0';
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyCodeObject* code = PyCode_NewEmpty(shown, function, line);
    PyObject* globals = PyDict_New();
    PyFrameObject* frame = nullptr;
    if (code && globals) frame = PyFrame_New(PyThreadState_GET(), code, globals, nullptr);
    PyErr_Restore(type, value, tb);
    if (frame) {
        frame->f_lineno = line;
        PyTraceBack_Here(frame);
    }
    Py_XDECREF(reinterpret_cast<PyObject*>(frame));
    Py_XDECREF(globals);
    Py_XDECREF(reinterpret_cast<PyObject*>(code));
}

void check_ended(std::span<const PyMethodDef> table, const char* kind, const char* name) {
    if (table.empty() || table.back().ml_name)
        raise_format(PyExc_SystemError, "the method table of %s %.200s is not ended by capi::end_of_methods", kind,
                     name);
    // The interpreter stops at the first end: whatever follows it would
    // silently never be bound.
    bool ended = false;
    for (const PyMethodDef& def : table) {
        if (!def.ml_name) ended = true;
        else if (ended)
            raise_format(PyExc_SystemError, "the method table of %s %.200s has capi::end_of_methods before %.200s",
                         kind, name, def.ml_name);
    }
}

}  // namespace capi
