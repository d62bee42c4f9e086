// Owned references and the one error convention of the C++ side: a function
// that finds a Python exception set throws python_error, and the boundary
// (boundary.h) turns it back into the interpreter's NULL / -1 convention.
#pragma once

#include "capi/python.h"

#include <climits>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace capi {

// A Python exception is set; unwind to the nearest boundary.
struct python_error {};

[[noreturn]] void fail();
[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise_format(PyObject* type, const char* format, ...);
// Raises type(argument): the argument stays whole, a tuple too.
[[noreturn]] void raise_with(PyObject* type, PyObject* argument);
// Raises `instance`, an exception already made, as it stands.
// wraps PyErr_SetObject
[[noreturn]] void raise_instance(PyObject* instance);

// One strong reference, released when the owner goes.
class owned {
public:
    owned() noexcept = default;
    owned(const owned& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    owned(owned&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    owned& operator=(owned other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~owned() { Py_XDECREF(p_); }

    static owned steal(PyObject* p) noexcept {
        owned o;
        o.p_ = p;
        return o;
    }
    static owned borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return steal(p);
    }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is_none() const noexcept { return p_ == Py_None; }

private:
    PyObject* p_ = nullptr;
};

// Takes the new reference an API call returned; a null result means the
// call set an exception.
inline owned check(PyObject* p) {
    if (!p) fail();
    return owned::steal(p);
}

// For API calls that return -1 on failure.
inline int check_status(int rc) {
    if (rc == -1) fail();
    return rc;
}

inline owned none() noexcept { return owned::borrow(Py_None); }
inline owned py_bool(bool b) noexcept { return owned::borrow(b ? Py_True : Py_False); }
inline owned py_str(const char* s) { return check(PyString_FromString(s)); }
inline owned py_float(double d) { return check(PyFloat_FromDouble(d)); }

// Small calls that throw instead of returning null.  Each holds the object
// it is given for as long as it runs: the interpreter takes its own
// reference only after an allocation (whose collection runs finalisers) or
// a script method, either of which can drop the caller's, as when `o` is a
// field that script code replaces.
namespace detail {
// op(a) and op(a, b) so held.
template <PyObject* (*op)(PyObject*)>
owned held_unary(PyObject* a) {
    owned held = owned::borrow(a);
    return check(op(a));
}
template <PyObject* (*op)(PyObject*, PyObject*)>
owned held_binary(PyObject* a, PyObject* b) {
    owned held_a = owned::borrow(a), held_b = owned::borrow(b);
    return check(op(a, b));
}
}  // namespace detail
// wraps PyObject_GetAttr, PyObject_GetAttrString
owned getattr(PyObject* o, const char* name);
owned getattr(PyObject* o, PyObject* name);            // an interned name
// wraps PyObject_HasAttr, PyObject_HasAttrString
owned getattr_or_null(PyObject* o, const char* name);  // null when missing
// wraps PyObject_SetAttr, PyObject_SetAttrString
void setattr(PyObject* o, const char* name, PyObject* value);
void setattr(PyObject* o, PyObject* name, PyObject* value);  // a name object
// o.a.b.c, one attribute after another: attribute_path(o, {"a", "b", "c"})
// or attribute_path(o, "a.b.c").
owned attribute_path(PyObject* o, std::initializer_list<const char*> names);
owned attribute_path(PyObject* o, std::string_view dotted);
// wraps PyObject_IsTrue, PyObject_Not
bool truth(PyObject* o);
// wraps PyObject_Str
owned str(PyObject* o);
// wraps PyObject_Repr
owned repr(PyObject* o);
// wraps PyObject_Length, PyObject_Size, PySequence_Length, PySequence_Size, PyMapping_Length, PyMapping_Size
Py_ssize_t length(PyObject* o);

// The Python value of one item of a tuple, list or call made from C++
// values: an object (borrowed, or an owned reference, held again), a bool,
// an integer, a float or a C string.  A null object is the failed result of
// the call that made it: its exception is passed on.
namespace detail {
inline owned item_value(PyObject* o) {
    if (!o) fail();
    return owned::borrow(o);
}
inline owned item_value(const owned& o) { return item_value(o.get()); }
inline owned item_value(const char* s) { return s ? py_str(s) : none(); }
template <class T>
requires std::is_arithmetic_v<T> owned item_value(T v) {
    if constexpr (std::is_same_v<T, bool>) return py_bool(v);
    else if constexpr (std::is_floating_point_v<T>) return py_float(static_cast<double>(v));
    else if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(long))
        return v > static_cast<unsigned long long>(LONG_MAX) ? check(PyLong_FromUnsignedLongLong(v))
                                                             : check(PyInt_FromLong(static_cast<long>(v)));
    else if constexpr (sizeof(T) > sizeof(long)) return check(PyLong_FromLongLong(v));
    else return check(PyInt_FromLong(static_cast<long>(v)));
}
}  // namespace detail

// (a, b, ...) and [a, b, ...] of such values, in place of Py_BuildValue's
// format strings:  capi::tuple_of(r.x, r.y, r.w, r.h).
// The objects among the values are held before the container is made, for
// the reason given above getattr.
namespace detail {
inline owned hold(PyObject* o) noexcept { return owned::borrow(o); }
inline owned hold(const owned& o) noexcept { return o; }
template <class T>
const T& hold(const T& v) noexcept {
    return v;
}
template <class Make, class Set, class... A>
owned container_of(Make make, Set set, const A&... values) {
    auto held = std::make_tuple(hold(values)...);
    owned c = check(make(static_cast<Py_ssize_t>(sizeof...(A))));
    std::apply(
        [&](const auto&... v) {
            Py_ssize_t i = 0;
            (set(c.get(), i++, item_value(v).release()), ...);
        },
        held);
    return c;
}
inline void set_tuple_item(PyObject* t, Py_ssize_t i, PyObject* v) noexcept { PyTuple_SET_ITEM(t, i, v); }
inline void set_list_item(PyObject* l, Py_ssize_t i, PyObject* v) noexcept { PyList_SET_ITEM(l, i, v); }
}  // namespace detail

template <class... A>
// wraps PyTuple_Pack: capi::tuple_of
owned tuple_of(const A&... values) {
    return detail::container_of(PyTuple_New, detail::set_tuple_item, values...);
}
template <class... A>
owned list_of(const A&... values) {
    return detail::container_of(PyList_New, detail::set_list_item, values...);
}

// list(o), a dict's copy, a + b of two sequences: each holds what it is
// given, as getattr does.
// wraps PySequence_List
owned list_copy(PyObject* o);
// wraps PyDict_Copy
owned dict_copy(PyObject* d);
// wraps PySequence_Concat
owned concat(PyObject* a, PyObject* b);

// {"key": value, ...} with text keys, the values as above.
owned dict_of(std::initializer_list<std::pair<const char*, PyObject*>> items);

// A dict's item under a text key, as the dict itself holds it (a subclass's
// __getitem__ is not asked), held; null when the key is missing.  The value
// of d[key] = value under a text key, stored the same way, held while the
// key is made.  A module's globals are reached through capi::module_handle.
// wraps PyDict_GetItemString: capi::dict_item, or a module global through capi::module_handle::global
owned dict_item(PyObject* dict, const char* key);
// wraps PyDict_SetItemString, PyDict_SetItem: capi::set_dict_item, or a module global through capi::module_handle::set_global
void set_dict_item(PyObject* dict, const char* key, PyObject* value);
// d[key] = value of a dict under any key, as the dict itself stores it: the
// key's hash and comparison, and the old value's release, may run script
// code, so all three are held.
void set_dict_item(PyObject* dict, PyObject* key, PyObject* value);

// A Python object that carries a native pointer under `name` (a capsule),
// released by `drop` when the object goes; the pointer back, refused with
// the interpreter's ValueError when `capsule` is no capsule of that name.
// wraps PyCapsule_New
owned capsule(void* pointer, const char* name, PyCapsule_Destructor drop);
// wraps PyCapsule_GetPointer
void* capsule_pointer(PyObject* capsule, const char* name);

// The one way to call: callable(*args) and o.name(*args), each argument any
// of the values above (a borrowed object, an owned reference, a C value).
// `name` is a C string or an interned name object.
// wraps PyObject_Call, PyEval_CallObject, PyEval_CallObjectWithKeywords, PyEval_CallFunction, PyEval_CallMethod: capi::call / capi::call_tuple
owned call_tuple(PyObject* callable, PyObject* args, PyObject* kwds = nullptr);
template <class... A>
owned call(PyObject* callable, const A&... args) {
    owned tuple = tuple_of(args...);
    return call_tuple(callable, tuple.get());
}
template <class... A>
owned call_method(PyObject* o, const char* name, const A&... args) {
    owned method = getattr(o, name);
    return call(method.get(), args...);
}
template <class... A>
owned call_method(PyObject* o, PyObject* name, const A&... args) {
    owned method = getattr(o, name);
    return call(method.get(), args...);
}
// callable(*args, **{"key": value, ...}), the keywords as dict_of takes
// them.  The dict is made for this call alone: the callee may keep or
// change the one it is handed.
template <class... A>
owned call_with_keywords(PyObject* callable, std::initializer_list<std::pair<const char*, PyObject*>> keywords,
                         const A&... args) {
    owned held = owned::borrow(callable);
    owned tuple = tuple_of(args...);
    owned kwds = dict_of(keywords);
    return call_tuple(callable, tuple.get(), kwds.get());
}

// What `body` returns, or null when it raised `type` (or a subclass of it),
// which is then cleared; any other failure passes on.  "Look it up or take
// the default on KeyError", "pop until KeyError", "import if there is one":
//
//   owned grid = capi::or_null_on(PyExc_KeyError, [&] { return capi::call_method(queue, "pop"); });
template <class F>
owned or_null_on(PyObject* type, F&& body) {
    try {
        return body();
    } catch (const python_error&) {
        if (!PyErr_ExceptionMatches(type)) throw;
        PyErr_Clear();
        return owned();
    }
}

// The same for any Python error, which is dropped: for a caller that gives
// its own error in place of whatever went wrong, or takes a failure as an
// answer ("can the attribute be had?").  A body that answers a test gives
// its bool, false when it raised.
template <class F>
auto or_null(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const python_error&) {
        PyErr_Clear();
        return {};
    }
}

// o[key] of an object of no declared type, in the interpreter's own words
// whatever `o` is (None included); held as getattr holds.
// wraps PyObject_GetItem: capi::subscript / capi::subscript_or_null / capi::get_item
owned get_item(PyObject* o, PyObject* key);

// o[key], or null when the key is missing (KeyError): a look-up with a
// default.  Unlike subscript, None is not refused before asking.
inline owned subscript_or_null(PyObject* o, PyObject* key) {
    return or_null_on(PyExc_KeyError, [&] { return get_item(o, key); });
}

// Replaces the reference a field holds; the old value is released last, as
// releasing it may run script code that reads the field.  The first form
// takes a new reference of its own, the second takes over `value`.
inline void set_field(PyObject*& field, PyObject* value) noexcept {
    Py_INCREF(value);
    Py_XSETREF(field, value);
}
inline void set_field(PyObject*& field, owned value) noexcept { Py_XSETREF(field, value.release()); }

// The refusals of None (or of another type) where script code would use a
// container, worded as scripts see them from the modules' compiled code, for
// a native function that tests for None before it touches the field.
// TypeErrors, for None unless another type is named:
[[noreturn]] void not_subscriptable(PyTypeObject* type = Py_TYPE(Py_None));
[[noreturn]] void not_iterable(PyTypeObject* type = Py_TYPE(Py_None));
[[noreturn]] void no_len();
[[noreturn]] void no_item_assignment();
// AttributeError, for None:
[[noreturn]] void no_attribute(const char* name);
// A None argument where an object is required: "Argument '%.200s' must not
// be None", naming the argument.
[[noreturn]] void argument_is_none(const char* argument);
// The same for a value the message names as it stands: "%s must not be None".
[[noreturn]] void value_is_none(const char* what);
// The same naming what was wanted: "%s must be %s, not None" (`kind` with
// its article: "an Environ").
[[noreturn]] void none_instead_of(const char* what, const char* kind);
// ZeroDivisionError "float division", as compiled float arithmetic raises
// it for a zero divisor.
[[noreturn]] void float_division_by_zero();
// NotImplementedError for `del o[key]` on a type whose items can only be
// set: "Subscript deletion not supported by %.200s".
[[noreturn]] void no_subscript_deletion(PyTypeObject* type);

// Containers as script code reaches them.  A None where a container belongs
// is refused with "'NoneType' object is not subscriptable", the message of
// the modules' typed fields.
owned subscript(PyObject* o, PyObject* key);  // o[key]
// wraps PySequence_GetItem, PySequence_ITEM: capi::item / capi::untyped_item
owned item(PyObject* o, Py_ssize_t index);    // o[index]
// o[index] of an object of no declared type, as the modules' compiled code
// indexes one: whatever has no items at all (None, a number) is refused in
// the words above, naming its type ("'int' object is not subscriptable"),
// where `item` leaves all but None to the interpreter's own words.
owned untyped_item(PyObject* o, Py_ssize_t index);
// wraps PyObject_SetItem
void set_item(PyObject* o, PyObject* key, PyObject* value);
// wraps PyObject_DelItem, PyDict_DelItemString
void del_item(PyObject* o, PyObject* key);
// wraps PySequence_Contains
bool contains(PyObject* container, PyObject* o);
// list.append(item) as script code calls it: a plain list takes the item
// directly, anything else (a subclass, None) through its append attribute.
// wraps PyList_Append
void append(PyObject* list, PyObject* item);

}  // namespace capi
