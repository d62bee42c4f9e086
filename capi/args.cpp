#include "capi/args.h"

#include <cstring>

namespace capi {

void raise_argument_count(const char* function, count_is count, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given) {
    Py_ssize_t expected = given < min ? min : max;
    const char* bound = count == count_is::exact ? "exactly" : given < min ? "at least" : "at most";
    raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", function, bound,
                 expected, expected == 1 ? "" : "s", given);
}

namespace {

// A keyword's text: a str (or str subclass) as it is, a unicode name in
// ASCII; null for a unicode name with other characters, which names no
// parameter.
const char* keyword_text(PyObject* key, owned& encoded) {
    if (PyString_Check(key)) return PyString_AS_STRING(key);
    encoded = owned::steal(PyUnicode_AsASCIIString(key));
    if (!encoded) {
        PyErr_Clear();
        return nullptr;
    }
    return PyString_AS_STRING(encoded.get());
}

// The parameter a keyword names by its text, or -1.
Py_ssize_t parameter_index(PyObject* key, const char* const* names, std::size_t count) {
    owned encoded;
    const char* text = keyword_text(key, encoded);
    if (!text) return -1;
    for (std::size_t i = 0; i < count; i++)
        if (std::strcmp(names[i], text) == 0) return static_cast<Py_ssize_t>(i);
    return -1;
}

[[noreturn]] void bad_keyword(const char* function, PyObject* key, bool repeated) {
    // A unicode name that is not ASCII is shown escaped, so that the message
    // itself cannot fail to encode.
    owned text =
        PyString_Check(key) ? owned::borrow(key) : check(PyUnicode_AsEncodedString(key, "ascii", "backslashreplace"));
    if (repeated)
        raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%s'", function,
                     PyString_AS_STRING(text.get()));
    raise_format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%.200s'", function,
                 PyString_AS_STRING(text.get()));
}

}  // namespace

void parse_into(const char* function, PyObject* args, PyObject* kwds, const char* const* names, std::size_t count,
                std::size_t required, arg* values) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(count);
    const Py_ssize_t min = static_cast<Py_ssize_t>(required);
    const count_is bound = min == n ? count_is::exact : count_is::ranged;
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given > n) raise_argument_count(function, bound, min, n, given);
    for (Py_ssize_t i = 0; i < given; i++) values[i] = PyTuple_GET_ITEM(args, i);

    Py_ssize_t keywords = kwds ? PyDict_Size(kwds) : 0;
    if (keywords == 0) {
        if (given < min) raise_argument_count(function, bound, min, n, given);
        return;
    }
    // Parameters after the positional ones are looked up by name, in order.
    // A lookup can run a key's __eq__, which may change the dict: each value
    // is held as soon as it is found.
    for (Py_ssize_t i = given; i < n && keywords > 0; i++) {
        if (PyObject* value = PyDict_GetItemString(kwds, names[i])) {
            values[i] = value;
            keywords--;
        }
    }
    // A keyword left over is matched by its text, in the dictionary's order:
    // a str subclass with a hash or equality of its own misses the lookup
    // above, and its value is used all the same, never dropped.  The first
    // keyword that names nothing, or a parameter that already has a value,
    // is reported once the count has been checked.  Nothing in this walk
    // calls out, so the dict cannot change during it.
    owned refused;
    bool repeated = false;
    if (keywords > 0) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            if (!PyString_Check(key) && !PyUnicode_Check(key))
                raise_format(PyExc_TypeError, "%.200s() keywords must be strings", function);
            Py_ssize_t index = parameter_index(key, names, count);
            if (index >= given && values[index].get() == value) continue;  // found by the lookup
            if (index >= given && !values[index]) {
                values[index] = value;
            } else if (!refused) {
                refused = owned::borrow(key);
                repeated = index >= 0;
            }
        }
    }
    for (Py_ssize_t i = given; i < min; i++)
        if (!values[i]) raise_argument_count(function, bound, min, n, i);
    if (refused) bad_keyword(function, refused.get(), repeated);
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

std::vector<std::pair<owned, owned>> keyword_items(PyObject* kwds) {
    std::vector<std::pair<owned, owned>> items;
    if (!kwds) return items;
    items.reserve(static_cast<std::size_t>(PyDict_Size(kwds)));
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwds, &pos, &key, &value)) items.emplace_back(owned::borrow(key), owned::borrow(value));
    return items;
}

namespace {
bool passes_as_none(PyObject* o, none_is none) { return none == none_is::allowed && o == Py_None; }
}  // namespace

void check_argument_type(PyObject* o, const char* name, PyTypeObject* type, none_is none, subtypes_are subtypes) {
    if (passes_as_none(o, none) || Py_TYPE(o) == type ||
        (subtypes == subtypes_are::accepted && PyType_IsSubtype(Py_TYPE(o), type)))
        return;
    raise_format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 type->tp_name, Py_TYPE(o)->tp_name);
}

void check_cast(PyObject* o, PyTypeObject* type, none_is none) {
    if (passes_as_none(o, none) || Py_TYPE(o) == type || PyType_IsSubtype(Py_TYPE(o), type)) return;
    raise_format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name, type->tp_name);
}

void check_exact(PyObject* o, PyTypeObject* type, none_is none) {
    if (passes_as_none(o, none) || Py_TYPE(o) == type) return;
    raise_format(PyExc_TypeError, "Expected %.16s, got %.200s", type->tp_name, Py_TYPE(o)->tp_name);
}

}  // namespace capi
