#include "capi/args.h"

#include <cstring>

namespace capi {

void raise_argument_count(const char* function, bool exact, Py_ssize_t min, Py_ssize_t max,
                          Py_ssize_t given) {
    Py_ssize_t expected = given < min ? min : max;
    const char* bound = exact ? "exactly" : given < min ? "at least" : "at most";
    raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 function, bound, expected, expected == 1 ? "" : "s", given);
}

namespace {

// The parameter a keyword names, or -1.
Py_ssize_t parameter_index(PyObject* key, const char* const* names, std::size_t count) {
    const char* text = nullptr;
    owned encoded;
    if (PyString_Check(key)) {
        text = PyString_AS_STRING(key);
    } else {
        encoded = owned::steal(PyUnicode_AsASCIIString(key));
        if (!encoded) {
            PyErr_Clear();
            return -1;
        }
        text = PyString_AS_STRING(encoded.get());
    }
    for (std::size_t i = 0; i < count; i++)
        if (std::strcmp(names[i], text) == 0) return static_cast<Py_ssize_t>(i);
    return -1;
}

[[noreturn]] void bad_keyword(const char* function, PyObject* key, bool repeated) {
    owned text = PyString_Check(key) ? owned::borrow(key) : check(PyObject_Str(key));
    if (repeated)
        raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%s'", function,
                     PyString_AS_STRING(text.get()));
    raise_format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%.200s'", function,
                 PyString_AS_STRING(text.get()));
}

}  // namespace

void parse_into(const char* function, PyObject* args, PyObject* kwds, const char* const* names,
                std::size_t count, std::size_t required, PyObject** values) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(count);
    const Py_ssize_t min = static_cast<Py_ssize_t>(required);
    const bool exact = min == n;
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given > n) raise_argument_count(function, exact, min, n, given);
    for (Py_ssize_t i = 0; i < given; i++) values[i] = PyTuple_GET_ITEM(args, i);

    Py_ssize_t keywords = kwds ? PyDict_Size(kwds) : 0;
    if (keywords == 0) {
        if (given < min) raise_argument_count(function, exact, min, n, given);
        return;
    }
    // Parameters after the positional ones are taken by name, in order; the
    // first required one that is missing is reported by its position.
    for (Py_ssize_t i = given; i < n; i++) {
        PyObject* value = keywords > 0 ? PyDict_GetItemString(kwds, names[i]) : nullptr;
        if (value) {
            values[i] = value;
            keywords--;
        } else if (i < min) {
            raise_argument_count(function, exact, min, n, i);
        }
    }
    if (keywords == 0) return;

    // Some keyword is left over: find it in the dictionary's order.
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwds, &pos, &key, &value)) {
        if (!PyString_Check(key) && !PyUnicode_Check(key))
            raise_format(PyExc_TypeError, "%.200s() keywords must be strings", function);
        Py_ssize_t index = parameter_index(key, names, count);
        if (index < 0) bad_keyword(function, key, false);
        if (index < given) bad_keyword(function, key, true);
    }
}

void no_keywords(const char* function, PyObject* kwds) {
    if (!kwds || PyDict_Size(kwds) == 0) return;
    PyObject *key, *value, *last = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwds, &pos, &key, &value)) {
        if (!PyString_Check(key) && !PyUnicode_Check(key))
            raise_format(PyExc_TypeError, "%.200s() keywords must be strings", function);
        last = key;
    }
    bad_keyword(function, last, false);
}

void check_argument_type(PyObject* o, const char* name, PyTypeObject* type, bool none_allowed, bool exact) {
    if ((none_allowed && o == Py_None) || Py_TYPE(o) == type || (!exact && PyType_IsSubtype(Py_TYPE(o), type)))
        return;
    raise_format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 type->tp_name, Py_TYPE(o)->tp_name);
}

void check_cast(PyObject* o, PyTypeObject* type, bool none_allowed) {
    if ((none_allowed && o == Py_None) || Py_TYPE(o) == type || PyType_IsSubtype(Py_TYPE(o), type)) return;
    raise_format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name, type->tp_name);
}

void check_exact(PyObject* o, PyTypeObject* type, bool none_allowed) {
    if ((none_allowed && o == Py_None) || Py_TYPE(o) == type) return;
    raise_format(PyExc_TypeError, "Expected %.16s, got %.200s", type->tp_name, Py_TYPE(o)->tp_name);
}

}  // namespace capi
