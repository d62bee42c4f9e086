// Checksummed pickling of extension types whose fields are plain values.
//
// The reduced form is (__pyx_unpickle_<Type>, (type, checksum, state)), or
// (__pyx_unpickle_<Type>, (type, checksum, None), state) when the state must
// go through __setstate__ (an instance dictionary, or an object field that
// is not None).  The state holds the fields in the order of their names,
// then the instance dictionary if there is one; the checksum is the first
// seven hex digits of the MD5 of the sorted names joined by spaces, so a
// changed field list refuses old pickles with "Incompatible checksums".
#pragma once

#include "capi/module.h"
#include "capi/type.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace capi {

struct pickle_spec {
    const char* type_name;          // "Matrix": names __pyx_unpickle_Matrix
    PyTypeObject* type;             // whose __new__ rebuilds the object
    std::span<const field> fields;  // pickled fields, in any order

    // Filled when the type is added to its module.
    module_handle module;
    long checksum = 0;
    std::vector<const field*> order;
    std::string message;  // "Incompatible checksums (%s vs 0x... = (...))"
    std::string unpickle_name;
    PyMethodDef unpickle{};
};

// The checksum of a field list.
long layout_checksum(std::vector<std::string> names);

// Adds __reduce_cython__ and __setstate_cython__ to the type and binds
// __pyx_unpickle_<Type> in the module; called by add_type.
void enable_pickling(PyObject* module, pickle_spec* spec);

// Installs __reduce_cython__ / __setstate_cython__ as __reduce__ /
// __setstate__ unless the type has its own pickling (a __getstate__, or a
// __reduce__ or __reduce_ex__ of its own); called by add_type.
void setup_reduce(PyTypeObject* type);

// Why a type cannot be pickled, in the one wording its refusal uses: a type
// whose construction is native, or one whose listed fields have no Python
// form.
//
//   PyMethodDef methods[] = {
//       capi::refuse_reduce<capi::unconvertible("self.face,self.stream")>(),
//       capi::refuse_setstate<capi::unconvertible("self.face,self.stream")>(), ...
struct pickle_refusal {
    char text[160]{};
};

namespace detail {
constexpr void append_text(pickle_refusal& r, std::size_t& at, const char* text) {
    while (*text && at + 1 < sizeof r.text) r.text[at++] = *text++;
}
}  // namespace detail

constexpr pickle_refusal native_constructor() {
    pickle_refusal r;
    std::size_t at = 0;
    detail::append_text(r, at, "no default __reduce__ due to non-trivial __cinit__");
    return r;
}

// `fields` as script code names them, "self.a,self.b".
constexpr pickle_refusal unconvertible(const char* fields) {
    pickle_refusal r;
    std::size_t at = 0;
    detail::append_text(r, at, fields);
    detail::append_text(r, at, " cannot be converted to a Python object for pickling");
    return r;
}

namespace detail {
template <pickle_refusal Why>
PyObject* refuse_pickling(PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_TypeError, Why.text);
    return nullptr;
}
}  // namespace detail

// The two pickling methods of a type that refuses pickling.
template <pickle_refusal Why>
constexpr PyMethodDef refuse_reduce() {
    return {"__reduce_cython__", &detail::refuse_pickling<Why>, METH_NOARGS, nullptr};
}
template <pickle_refusal Why>
constexpr PyMethodDef refuse_setstate() {
    return {"__setstate_cython__", &detail::refuse_pickling<Why>, METH_O, nullptr};
}

}  // namespace capi
