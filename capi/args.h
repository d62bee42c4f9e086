// Argument binding with the messages every module gives:
//   "%.200s() takes %.8s %zd positional argument%.1s (%zd given)"
//   "%.200s() got an unexpected keyword argument '%.200s'"
//   "%s() got multiple values for keyword argument '%s'"
//   "%.200s() keywords must be strings"
//
//   auto [x, y] = capi::parse("move", args, kwds, {"x", "y"});
//   auto [a, b] = capi::parse("f", args, kwds, {"a", "b"}, 1);  // b optional
//
// Parameters are positional-or-keyword; an optional one that is not given
// comes back as nullptr.  The references are borrowed from args and kwds.
#pragma once

#include "capi/object.h"

#include <array>
#include <cstddef>

namespace capi {

void parse_into(const char* function, PyObject* args, PyObject* kwds, const char* const* names, std::size_t count,
                std::size_t required, PyObject** values);

template <std::size_t N>
std::array<PyObject*, N> parse(const char* function, PyObject* args, PyObject* kwds, const char* const (&names)[N],
                               std::size_t required = N) {
    std::array<PyObject*, N> values{};
    parse_into(function, args, kwds, names, N, required, values.data());
    return values;
}

// For functions that take any number of positional arguments and no keywords.
void no_keywords(const char* function, PyObject* kwds);

// The argument count message on its own, for hand-written slots.
[[noreturn]] void raise_argument_count(const char* function, bool exact, Py_ssize_t min, Py_ssize_t max,
                                       Py_ssize_t given);

// Whether a check lets None through.  Every call says so: an enum class, so
// neither a bare bool nor a forgotten argument compiles.
enum class none_is { allowed, refused };

// "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";
// `exact` refuses subtypes too, as for built-in types such as unicode.
void check_argument_type(PyObject* o, const char* name, PyTypeObject* type, none_is none, bool exact = false);

// "Cannot convert %.200s to %.200s": a cast to an extension type.
void check_cast(PyObject* o, PyTypeObject* type, none_is none);

// "Expected %.16s, got %.200s": an exact built-in type (tuple, list, dict).
void check_exact(PyObject* o, PyTypeObject* type, none_is none);

}  // namespace capi
