// Python arithmetic on objects, as a script's operators and built-ins do it:
// each result is a new reference, each failure the interpreter's own
// exception, passed on; `number` gives them C++ operators.  For C numbers out
// of objects see convert.h.
#pragma once

#include "capi/module.h"
#include "capi/convert.h"
#include "capi/object.h"

#include <cmath>
#include <utility>

namespace capi {

// The operations below hold what they are given while the interpreter runs
// them, as getattr does (object.h).
namespace detail {
inline PyObject* power_of(PyObject* a, PyObject* b) { return PyNumber_Power(a, b, Py_None); }
}  // namespace detail

// a + b (`capi::add` binds a module attribute, module.h).
inline owned plus(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_Add>(a, b); }
inline owned subtract(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_Subtract>(a, b); }
inline owned multiply(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_Multiply>(a, b); }
// Python 2's `/`: floor division of two integers, true division otherwise.
inline owned divide(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_Divide>(a, b); }
inline owned floor_divide(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_FloorDivide>(a, b); }
inline owned remainder(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_Remainder>(a, b); }
inline owned negative(PyObject* a) { return detail::held_unary<PyNumber_Negative>(a); }
inline owned absolute(PyObject* a) { return detail::held_unary<PyNumber_Absolute>(a); }
inline owned bit_and(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_And>(a, b); }
inline owned bit_or(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_Or>(a, b); }
inline owned invert(PyObject* a) { return detail::held_unary<PyNumber_Invert>(a); }
// pow(a, b), the two-argument built-in.
inline owned power(PyObject* a, PyObject* b) { return detail::held_binary<detail::power_of>(a, b); }
// `a /= b`: the in-place form first, for a type that defines one.
inline owned divide_in_place(PyObject* a, PyObject* b) { return detail::held_binary<PyNumber_InPlaceDivide>(a, b); }

// Whether `x` offers any numeric conversion (the C API's number check).
inline bool is_number(PyObject* x) noexcept { return PyNumber_Check(x) != 0; }
// operator.index(x): an int or long for something that may be used as an
// index, TypeError for anything else.
inline owned index_of(PyObject* x) { return detail::held_unary<PyNumber_Index>(x); }
// The Py_ssize_t of an index_of result; a value out of range raises
// `overflow` (an exception type), or is clamped when `overflow` is null.
inline Py_ssize_t to_ssize(PyObject* index, PyObject* overflow) {
    Py_ssize_t v = PyNumber_AsSsize_t(index, overflow);
    if (v == -1 && PyErr_Occurred()) fail();
    return v;
}

// int(x), toward zero; float(x).
inline owned int_of(PyObject* x) { return detail::held_unary<PyNumber_Int>(x); }
inline owned float_of(PyObject* x) { return detail::held_unary<PyNumber_Float>(x); }

// round(x) as the interpreter's own built-in gives it (script code may
// replace the one in __builtin__): x as a float (its __float__), rounded to
// the nearest whole number with halves away from zero, a float.
inline owned round_of(PyObject* x) {
    owned held = owned::borrow(x);
    return py_float(std::round(to_double(x)));
}

// `a < b` as a value, and the two ways a comparison is tested: `holds` is a
// script's `if a < b:`, the truth of what the comparison returns; `compare` is the one min(), max()
// and `in` make, where an object equals itself without being asked.
inline owned rich_compare(PyObject* a, PyObject* b, int op) {
    owned held_a = owned::borrow(a), held_b = owned::borrow(b);
    return check(PyObject_RichCompare(a, b, op));
}
inline bool holds(PyObject* a, PyObject* b, int op) { return truth(rich_compare(a, b, op).get()); }
inline bool compare(PyObject* a, PyObject* b, int op) {
    owned held_a = owned::borrow(a), held_b = owned::borrow(b);
    return check_status(PyObject_RichCompareBool(a, b, op)) != 0;
}

// min(a, b) and max(a, b): the first unless the second is smaller (larger).
inline owned smaller(PyObject* a, PyObject* b) {
    owned held_a = owned::borrow(a), held_b = owned::borrow(b);
    return compare(b, a, Py_LT) ? held_b : held_a;
}
inline owned larger(PyObject* a, PyObject* b) {
    owned held_a = owned::borrow(a), held_b = owned::borrow(b);
    return compare(b, a, Py_GT) ? held_b : held_a;
}
// The script expression `a if a > b else b`: ties go to `b`, and the
// comparison is taken by the truth of what it returns.
inline owned if_larger(PyObject* a, PyObject* b) {
    owned held_a = owned::borrow(a), held_b = owned::borrow(b);
    return holds(a, b, Py_GT) ? held_a : held_b;
}

// The functions above written as C++ operators, for code that computes sizes
// and boxes as script code would, so its results match the script's to the
// last bit: a quotient of two integers is floored, one with a real operand is
// real, int_of truncates, a comparison is `compare`'s.  A number holds any
// object (a tuple compares as one); it is an argument of tuple_of and call as
// it stands.
//
//   capi::number ratio = capi::number(1.0) * pwidth / vwidth;
//   capi::number view = capi::larger(capi::int_of(vwidth * ratio), 1);
class number {
public:
    number() = default;
    number(owned o) : o_(std::move(o)) {}                        // NOLINT(google-explicit-constructor)
    number(PyObject* borrowed) : o_(owned::borrow(borrowed)) {}  // NOLINT(google-explicit-constructor)
    number(double d) : o_(py_float(d)) {}                        // NOLINT(google-explicit-constructor)
    number(int i) : o_(py_int(i)) {}                             // NOLINT(google-explicit-constructor)
    number(long i) : o_(py_int(i)) {}                            // NOLINT(google-explicit-constructor)

    PyObject* get() const noexcept { return o_.get(); }
    const owned& object() const noexcept { return o_; }
    operator const owned&() const noexcept { return o_; }  // NOLINT(google-explicit-constructor)
    owned release() noexcept { return std::move(o_); }
    double as_double() const { return to_double(get()); }

    friend number operator+(const number& a, const number& b) { return plus(a.get(), b.get()); }
    friend number operator-(const number& a, const number& b) { return subtract(a.get(), b.get()); }
    friend number operator*(const number& a, const number& b) { return multiply(a.get(), b.get()); }
    friend number operator/(const number& a, const number& b) { return divide(a.get(), b.get()); }
    friend number operator-(const number& a) { return negative(a.get()); }

    friend bool operator<(const number& a, const number& b) { return compare(a.get(), b.get(), Py_LT); }
    friend bool operator<=(const number& a, const number& b) { return compare(a.get(), b.get(), Py_LE); }
    friend bool operator>(const number& a, const number& b) { return compare(a.get(), b.get(), Py_GT); }
    friend bool operator>=(const number& a, const number& b) { return compare(a.get(), b.get(), Py_GE); }
    friend bool operator==(const number& a, const number& b) { return compare(a.get(), b.get(), Py_EQ); }
    friend bool operator!=(const number& a, const number& b) { return compare(a.get(), b.get(), Py_NE); }

private:
    owned o_;
};

inline number int_of(const number& x) { return int_of(x.get()); }
inline number smaller(const number& a, const number& b) { return smaller(a.get(), b.get()); }
inline number larger(const number& a, const number& b) { return larger(a.get(), b.get()); }

}  // namespace capi
