// Ordinary classes made by native code, as a class statement would make
// them: with no base a classic class, otherwise by the metaclass of the
// first base, with `__module__` and `__doc__`, and native functions as
// methods.  Each function receives the instance as its first positional
// argument, as a Python method does (the definition's self is null), so the
// interpreter's own checks of unbound calls apply.  The method table is
// ended by capi::end_of_methods, as every other table is; a table without
// it is refused when the class is made.
#pragma once

#include "capi/boundary.h"
#include "capi/object.h"

#include <cstddef>
#include <initializer_list>
#include <span>

namespace capi {

// wraps PyClass_New, PyErr_NewException, PyErr_NewExceptionWithDoc
owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases, const char* doc,
                 std::span<PyMethodDef> methods);
inline owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases,
                        const char* doc) {
    static PyMethodDef none[] = {end_of_methods};
    return make_class(module_name, name, bases, doc, none);
}

// Adds one native function to a class as a method; the definition lives as
// long as the class.
// wraps PyMethod_New
void add_method(PyObject* cls, const char* module_name, PyMethodDef* def);

}  // namespace capi
