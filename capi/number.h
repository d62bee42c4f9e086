// Python arithmetic on objects, as a script's operators and built-ins do it:
// each result is a new reference, each failure the interpreter's own
// exception, passed on.  For C numbers out of objects see convert.h.
#pragma once

#include "capi/module.h"
#include "capi/object.h"

namespace capi {

inline owned add(PyObject* a, PyObject* b) { return check(PyNumber_Add(a, b)); }
inline owned subtract(PyObject* a, PyObject* b) { return check(PyNumber_Subtract(a, b)); }
inline owned multiply(PyObject* a, PyObject* b) { return check(PyNumber_Multiply(a, b)); }
// Python 2's `/`: floor division of two integers, true division otherwise.
inline owned divide(PyObject* a, PyObject* b) { return check(PyNumber_Divide(a, b)); }
inline owned floor_divide(PyObject* a, PyObject* b) { return check(PyNumber_FloorDivide(a, b)); }
inline owned remainder(PyObject* a, PyObject* b) { return check(PyNumber_Remainder(a, b)); }
inline owned negative(PyObject* a) { return check(PyNumber_Negative(a)); }
inline owned absolute(PyObject* a) { return check(PyNumber_Absolute(a)); }
inline owned bit_and(PyObject* a, PyObject* b) { return check(PyNumber_And(a, b)); }
inline owned bit_or(PyObject* a, PyObject* b) { return check(PyNumber_Or(a, b)); }

// int(x), toward zero; float(x).
inline owned int_of(PyObject* x) { return check(PyNumber_Int(x)); }
inline owned float_of(PyObject* x) { return check(PyNumber_Float(x)); }

// round(x), the built-in: halves away from zero, a float.
inline owned round_of(PyObject* x) {
    owned round = builtin("round");
    return call(round.get(), x);
}

// `a < b` as a value, and the two ways a comparison is tested: `holds` is a
// script's `if a < b:`, the truth of what the comparison returns; `compare` is the one min(), max()
// and `in` make, where an object equals itself without being asked.
inline owned rich_compare(PyObject* a, PyObject* b, int op) { return check(PyObject_RichCompare(a, b, op)); }
inline bool holds(PyObject* a, PyObject* b, int op) { return truth(check(PyObject_RichCompare(a, b, op)).get()); }
inline bool compare(PyObject* a, PyObject* b, int op) { return check_status(PyObject_RichCompareBool(a, b, op)) != 0; }

// min(a, b) and max(a, b): the first unless the second is smaller (larger).
inline owned smaller(PyObject* a, PyObject* b) { return owned::borrow(compare(b, a, Py_LT) ? b : a); }
inline owned larger(PyObject* a, PyObject* b) { return owned::borrow(compare(b, a, Py_GT) ? b : a); }

}  // namespace capi
