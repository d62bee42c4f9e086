// Arithmetic on script-level numbers with the script language's own rules
// (capi/number.h), written as C++ operators:
// a quotient of two integers is floored, one with a real operand is real,
// int() truncates.  The drawing code computes sizes and boxes this way so
// that its results match what script code would compute to the last bit.
//
//   value ratio = 1.0 * pwidth / vwidth;
//   value view = value::int_of(vwidth * ratio);
#pragma once

#include "capi/capi.h"

namespace tavik::gl2 {

class value {
public:
    value() = default;
    value(capi::owned o) : o_(std::move(o)) {}
    value(PyObject* borrowed) : o_(capi::owned::borrow(borrowed)) {}
    value(double d) : o_(capi::py_float(d)) {}
    value(int i) : o_(capi::py_int(i)) {}
    value(long i) : o_(capi::py_int(i)) {}

    PyObject* get() const { return o_.get(); }
    const capi::owned& object() const { return o_; }
    // A value is an argument of capi's calls and containers as it stands.
    operator const capi::owned&() const { return o_; }  // NOLINT(google-explicit-constructor)
    capi::owned release() { return std::move(o_); }

    // int(x): truncation toward zero, a long where the value needs one.
    static value int_of(const value& v) { return capi::int_of(v.get()); }
    double as_double() const { return capi::to_double(get()); }

    friend value operator+(const value& a, const value& b) { return capi::plus(a.get(), b.get()); }
    friend value operator-(const value& a, const value& b) { return capi::subtract(a.get(), b.get()); }
    friend value operator*(const value& a, const value& b) { return capi::multiply(a.get(), b.get()); }
    // The classic quotient: floored for two integers.
    friend value operator/(const value& a, const value& b) { return capi::divide(a.get(), b.get()); }
    friend value operator-(const value& a) { return capi::negative(a.get()); }

    friend bool operator<(const value& a, const value& b) { return compare(a, b, Py_LT); }
    friend bool operator<=(const value& a, const value& b) { return compare(a, b, Py_LE); }
    friend bool operator>(const value& a, const value& b) { return compare(a, b, Py_GT); }
    friend bool operator>=(const value& a, const value& b) { return compare(a, b, Py_GE); }
    friend bool operator==(const value& a, const value& b) { return compare(a, b, Py_EQ); }
    friend bool operator!=(const value& a, const value& b) { return compare(a, b, Py_NE); }

private:
    static bool compare(const value& a, const value& b, int op) { return capi::compare(a.get(), b.get(), op); }
    capi::owned o_;
};

// min(a, b) and max(a, b) as the built-ins answer: the first of equals.
inline value min_of(const value& a, const value& b) { return capi::smaller(a.get(), b.get()); }
inline value max_of(const value& a, const value& b) { return capi::larger(a.get(), b.get()); }

// "'%.200s' object is not subscriptable" for what has no items, as the
// script language's compiled indexing reports it.
inline capi::owned item_of(PyObject* o, Py_ssize_t i) {
    PyTypeObject* t = Py_TYPE(o);
    bool indexable =
        (t->tp_as_mapping && t->tp_as_mapping->mp_subscript) || (t->tp_as_sequence && t->tp_as_sequence->sq_item);
    if (!indexable) capi::not_subscriptable(t);
    capi::owned index = capi::py_int(i);
    return capi::check(PyObject_GetItem(o, index.get()));
}

}  // namespace tavik::gl2
