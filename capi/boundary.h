// The single place where C++ failures become the interpreter's conventions,
// and the wrappers that let a module write its functions as plain C++.
//
//   owned move(Rect* self, PyObject* args, PyObject* kwds);
//   PyMethodDef methods[] = { capi::method<&move>("move"), ... };
//
// The argument list chooses the calling convention: (self) is METH_NOARGS,
// (self, arg) is METH_O, (self, args, kwds) is METH_VARARGS|METH_KEYWORDS,
// so the interpreter's own count messages apply to the first two.  A
// function of several arguments must take all three: written as
// (self, args) it is the one-argument form, which its types cannot tell
// apart, and `args` is then the single argument itself.
#pragma once

#include "capi/object.h"
#include "capi/thread_exit.h"

#include <span>
#include <type_traits>

namespace capi {

// Sets the Python exception for the C++ exception being handled.
void translate_exception() noexcept;

template <class F>
PyObject* guard(F&& body) noexcept {
    note_thread();
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            Py_RETURN_NONE;
        } else {
            return body().release();
        }
    } catch (...) {
        translate_exception();
        return nullptr;
    }
}

// For int-returning slots: 0 on success, -1 with the exception set.
template <class F>
int guard_status(F&& body) noexcept {
    note_thread();
    try {
        body();
        return 0;
    } catch (...) {
        translate_exception();
        return -1;
    }
}

// For slots with a plain value result and a failure value.
template <class R, class F>
R guard_value(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        translate_exception();
        return failure;
    }
}

// How an exception that cannot be raised is shown before the interpreter's
// hook for such exceptions reports it.
enum class unraisable {
    // The hook's one line alone.
    noted,
    // The exception and its traceback printed first.  A SystemExit is
    // printed like any other: it is being swallowed, not propagated.
    printed,
    // Printed first as an uncaught exception is: sys.excepthook is called
    // and the exception recorded as sys.last_type, ...; a SystemExit
    // therefore ends the process, as it does wherever that printer sees one.
    as_uncaught,
};

// Reports the pending exception of a native routine that has no way to
// raise it, naming where it happened (None as the context when that name
// cannot be made); no exception is pending afterwards.
// wraps PyErr_Display
void write_unraisable(const char* where, unraisable shown = unraisable::noted) noexcept;

// Prints the pending exception as the interpreter prints an uncaught one at
// the top (sys.excepthook; a SystemExit ends the process) and clears it:
// for a program's outermost code, which has no caller to raise to.
// wraps PyErr_Print, PyErr_PrintEx
void print_exception() noexcept;

namespace detail {
// Adds a traceback entry named after a native function.  Its file is the
// source's path in the tree without its extension ("tavik/display/render"),
// at `line`.  Reached through traced alone.
void add_traceback(const char* function, const char* file, int line) noexcept;
}  // namespace detail

// What `body` returns; a failure leaving it (a Python error, or a C++ one,
// translated first) gains a traceback entry named `function`, at the
// caller's file and line (by default: the build maps __FILE__ to the
// tree's paths), and passes on.  The one way a native function names itself
// in a traceback:
//
//   return capi::traced("tavik.gl.gltexture.blit", [&] { ... });
//
// `function` may also be a callable that makes the name (a std::string),
// called only on a failure, where making it costs more than the body.
template <class Name, class F>
decltype(auto) traced(Name&& function, F&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    try {
        return body();
    } catch (...) {
        translate_exception();
        if constexpr (std::is_invocable_v<Name>) detail::add_traceback(std::string(function()).c_str(), file, line);
        else detail::add_traceback(function, file, line);
        throw python_error{};
    }
}

namespace detail {
template <class>
struct fn_traits;
template <class R, class S, class... A>
struct fn_traits<R (*)(S, A...)> {
    using self = S;
    static constexpr std::size_t arity = 1 + sizeof...(A);
};
template <class R, class S, class... A>
struct fn_traits<R (*)(S, A...) noexcept> : fn_traits<R (*)(S, A...)> {};

template <auto F>
PyObject* noargs_entry(PyObject* self, PyObject*) noexcept {
    using S = typename fn_traits<decltype(F)>::self;
    return guard([&] { return F(reinterpret_cast<S>(self)); });
}
template <auto F>
PyObject* o_entry(PyObject* self, PyObject* arg) noexcept {
    using S = typename fn_traits<decltype(F)>::self;
    return guard([&] { return F(reinterpret_cast<S>(self), arg); });
}
template <auto F>
PyObject* kw_entry(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    using S = typename fn_traits<decltype(F)>::self;
    return guard([&] { return F(reinterpret_cast<S>(self), args, kwds); });
}
}  // namespace detail

template <auto F>
PyMethodDef method(const char* name, const char* doc = nullptr) {
    constexpr std::size_t arity = detail::fn_traits<decltype(F)>::arity;
    static_assert(arity >= 1 && arity <= 3, "a method takes (self), (self, arg) or (self, args, kwds)");
    if constexpr (arity == 1) {
        return {name, &detail::noargs_entry<F>, METH_NOARGS, doc};
    } else if constexpr (arity == 2) {
        return {name, &detail::o_entry<F>, METH_O, doc};
    } else {
        return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::kw_entry<F>)),
                METH_VARARGS | METH_KEYWORDS, doc};
    }
}

// Terminates a method table.
inline constexpr PyMethodDef end_of_methods{nullptr, nullptr, 0, nullptr};

// Refuses (SystemError) a table whose last entry is not end_of_methods: the
// interpreter walks a table up to its end and, without one, on into whatever
// lies after it.  An end before the last entry is refused too, naming the
// first entry it would hide.  `kind` and `name` say whose table it is
// ("module", the module's name).  Tables are handed over as arrays so that
// this can see their whole extent.
void check_ended(std::span<const PyMethodDef> table, const char* kind, const char* name);

}  // namespace capi
