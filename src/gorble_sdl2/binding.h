// Small pieces the binding's modules share: raising the binding's error,
// the bytes of a string argument handed to SDL, registration with the
// package, and ordinary Python classes whose methods are native.
#pragma once

#include "capi/capi.h"

#include <initializer_list>

namespace gorble_sdl2 {

// Raises `error` (gorble_sdl2.error.error, as the module holds it): with no
// message it carries SDL's current error text.
[[noreturn]] inline void raise_binding_error(PyObject* error, const char* message = nullptr) {
    capi::owned args = message ? capi::make_tuple({capi::owned(capi::py_str(message)).get()})
                               : capi::check(PyTuple_New(0));
    capi::owned instance = capi::call_tuple(error, args.get());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
    capi::fail();
}

// The C string of a byte string, a bytearray, or text in the interpreter's
// default encoding; `keep` holds the encoded text while it is used.
// TypeError "expected string or Unicode object, %.200s found" otherwise.
inline const char* string_argument(PyObject* o, capi::owned& keep) {
    if (PyString_Check(o)) return PyString_AS_STRING(o);
    if (PyByteArray_Check(o)) return PyByteArray_AS_STRING(o);
    if (PyUnicode_Check(o)) {
        keep = capi::check(PyUnicode_AsEncodedString(o, nullptr, nullptr));
        return PyString_AS_STRING(keep.get());
    }
    capi::raise_format(PyExc_TypeError, "expected string or Unicode object, %.200s found", Py_TYPE(o)->tp_name);
}

// Binds the module's function `def` (init or quit) under its own name as
// what the package's `registrar` (register_init or register_quit) returns
// for it; the module's namespace must hold the package as gorble_sdl2.
inline void register_with_package(PyObject* module, const char* qualified_name, PyMethodDef* def,
                                  const char* registrar) {
    capi::owned module_name = capi::py_str(qualified_name);
    capi::owned function = capi::check(PyCFunction_NewEx(def, module, module_name.get()));
    capi::owned package = capi::module_global(PyModule_GetDict(module), "gorble_sdl2");
    capi::owned register_function = capi::getattr(package.get(), registrar);
    capi::check_status(PyModule_AddObject(module, def->ml_name, capi::call(register_function.get(), function.get()).release()));
}

// An ordinary class, made as a class statement makes it: with no base, a
// classic class; otherwise by the metaclass of the first base.
inline capi::owned python_class(const char* module_name, const char* name,
                                std::initializer_list<PyObject*> bases = {}) {
    capi::owned class_name = capi::py_str(name);
    capi::owned base_tuple = capi::check(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
    Py_ssize_t i = 0;
    for (PyObject* base : bases) {
        Py_INCREF(base);
        PyTuple_SET_ITEM(base_tuple.get(), i++, base);
    }
    capi::owned namespace_ = capi::check(PyDict_New());
    capi::check_status(PyDict_SetItemString(namespace_.get(), "__module__", capi::py_str(module_name).get()));
    if (bases.size() == 0) return capi::check(PyClass_New(base_tuple.get(), namespace_.get(), class_name.get()));
    PyObject* metaclass = reinterpret_cast<PyObject*>(Py_TYPE(*bases.begin()));
    return capi::call(metaclass, class_name.get(), base_tuple.get(), namespace_.get());
}

// A native function of `module_name`, bound in `cls` as a method: the
// instance arrives as the function's first argument.
inline void add_method(PyObject* cls, const char* module_name, PyMethodDef* def) {
    capi::owned module = capi::py_str(module_name);
    capi::owned function = capi::check(PyCFunction_NewEx(def, nullptr, module.get()));
    capi::owned method = capi::check(PyMethod_New(function.get(), nullptr, cls));
    capi::setattr(cls, def->ml_name, method.get());
}

}  // namespace gorble_sdl2
