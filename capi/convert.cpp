/*
 * Reads Python objects as C numbers, owned items and byte views, reporting each failure as a
 * Python exception that leaves as a C++ one. to_int sends a non-integer through integer_of first,
 * then reads the int or long with long_value or unsigned_value and narrows the wide result itself,
 * calling overflow when it does not fit. The byte views point into the object they came from, so
 * the caller keeps that object alive.
 */
#include "capi/convert.h"
#include "capi/iterate.h"

#include <cstring>

namespace capi::detail {

// nb_long is tried only when the type has no nb_int; an nb_int that fails ends the attempt with
// its own exception. The result is an int or a long, so to_int's second call reads it directly.
owned integer_of(PyObject* o) {
    PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
    const char* slot = nullptr;
    PyObject* result = nullptr;
    if (number && number->nb_int) {
        slot = "int";
        result = number->nb_int(o);
    } else if (number && number->nb_long) {
        slot = "long";
        result = number->nb_long(o);
    }
    if (!result) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "an integer is required");
        fail();
    }
    // Owned before the type check, so that the raise below drops it.
    owned value = owned::steal(result);
    if (!PyInt_Check(result) && !PyLong_Check(result)) {
        raise_format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", slot, slot, Py_TYPE(result)->tp_name);
    }
    return value;
}

void overflow(const char* type_name, bool negative) {
    if (negative) raise_format(PyExc_OverflowError, "can't convert negative value to %s", type_name);
    raise_format(PyExc_OverflowError, "value too large to convert to %s", type_name);
}

long long long_value(PyObject* integer) {
    if (PyInt_Check(integer)) return PyInt_AS_LONG(integer);
    long v = PyLong_AsLong(integer);
    // -1 is also a legitimate value; only a pending exception makes it a failure.
    if (v == -1 && PyErr_Occurred()) fail();
    return v;
}

unsigned long long unsigned_value(PyObject* integer, const char* type_name) {
    if (PyInt_Check(integer)) {
        long v = PyInt_AS_LONG(integer);
        if (v < 0) overflow(type_name, true);
        return static_cast<unsigned long long>(v);
    }
    // A long keeps its sign in its size. Testing it first gives the message that names type_name.
    if (Py_SIZE(integer) < 0) overflow(type_name, true);
    unsigned long v = PyLong_AsUnsignedLong(integer);
    if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) fail();
    return v;
}

}  // namespace capi::detail

namespace capi {

double to_double(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) fail();
    return v;
}

void unpack_into(PyObject* o, owned* items, Py_ssize_t n) {
    auto too_many = [n] { raise_format(PyExc_ValueError, "too many values to unpack (expected %zd)", n); };
    auto too_few = [](Py_ssize_t found) {
        raise_format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found, found == 1 ? "" : "s");
    };
    // Subclasses take the slower path, as they may define their own __iter__.
    if (PyTuple_CheckExact(o) || PyList_CheckExact(o)) {
        Py_ssize_t size = Py_SIZE(o);
        if (size > n) too_many();
        if (size < n) too_few(size);
        PyObject** source = PySequence_Fast_ITEMS(o);
        for (Py_ssize_t i = 0; i < n; i++) items[i] = owned::borrow(source[i]);
        return;
    }
    owned iterator = iter(o);
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject* item = PyIter_Next(iterator.get());
        if (!item) {
            if (PyErr_Occurred()) fail();
            // i is the number of items found: n = 3 and an iterator ending after one gives "need
            // more than 1 value to unpack".
            too_few(i);
        }
        items[i] = owned::steal(item);
    }
    // One step past n tells an exact fit from a surplus, so even an endless iterator is stepped at
    // most n + 1 times.
    PyObject* extra = PyIter_Next(iterator.get());
    if (extra) {
        Py_DECREF(extra);
        too_many();
    }
    if (PyErr_Occurred()) fail();
}

std::string_view byte_string(PyObject* o) {
    if (PyString_Check(o)) return {PyString_AS_STRING(o), static_cast<std::size_t>(PyString_GET_SIZE(o))};
    if (PyByteArray_Check(o)) return {PyByteArray_AS_STRING(o), static_cast<std::size_t>(PyByteArray_GET_SIZE(o))};
    raise_format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(o)->tp_name);
}

const char* file_name(PyObject* encoded, PyObject* given) {
    std::string_view bytes = byte_string(encoded);
    if (bytes.find('\0') != std::string_view::npos)
        raise_format(PyExc_TypeError, "file() argument 1 must be encoded string without null bytes, not %.50s",
                     Py_TYPE(given)->tp_name);
    return bytes.data();
}

}  // namespace capi
