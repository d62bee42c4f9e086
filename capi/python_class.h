// Ordinary classes made by native code, as a class statement would make
// them: with no base a classic class, otherwise by the metaclass of the
// first base, with `__module__` and `__doc__`, and native functions as
// methods.  Each function receives the instance as its first positional
// argument, as a Python method does (the definition's self is null), so the
// interpreter's own checks of unbound calls apply.  The method table is
// ended by capi::end_of_methods, as every other table is; a table without
// it is refused when the class is made.
#pragma once

#include "capi/object.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace capi {

namespace detail {
owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases, const char* doc,
                 PyMethodDef* methods, const PyMethodDef& last);
}  // namespace detail

inline owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases,
                        const char* doc) {
    static PyMethodDef none[] = {{nullptr, nullptr, 0, nullptr}};
    return detail::make_class(module_name, name, bases, doc, none, none[0]);
}
template <std::size_t N>
owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases, const char* doc,
                 PyMethodDef (&methods)[N]) {
    return detail::make_class(module_name, name, bases, doc, methods, methods[N - 1]);
}
template <std::size_t N>
owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases, const char* doc,
                 std::array<PyMethodDef, N>& methods) {
    static_assert(N > 0, "a method table holds at least its end");
    return detail::make_class(module_name, name, bases, doc, methods.data(), methods[N - 1]);
}

// Adds one native function to a class as a method; the definition lives as
// long as the class.
void add_method(PyObject* cls, const char* module_name, PyMethodDef* def);

}  // namespace capi
