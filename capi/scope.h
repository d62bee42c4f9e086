// Scopes a native function keeps around script code it runs.
#pragma once

#include "capi/boundary.h"

#include <utility>

namespace capi {

// A native walk that may meet a cycle (a render tree, a chain of parent
// styles) counts each level against the interpreter's recursion limit, so a
// deep chain raises RuntimeError instead of exhausting the C stack.
// wraps Py_EnterRecursiveCall, Py_LeaveRecursiveCall: capi::recursion_guard
class recursion_guard {
public:
    explicit recursion_guard(const char* where) {
        if (Py_EnterRecursiveCall(const_cast<char*>(where))) fail();
    }
    ~recursion_guard() { Py_LeaveRecursiveCall(); }
    recursion_guard(const recursion_guard&) = delete;
    recursion_guard& operator=(const recursion_guard&) = delete;
};

// The pending exception taken out of the thread state and owned by the
// scope: restore() or raise() puts it back; otherwise it is released with
// the scope, so that a failure met while handling it is the one raised.
// The one owner of an exception's type, value and traceback outside the
// thread state: every other scope that sets one aside holds one of these.
// Normalised on request (the instance made from a type and argument), as
// code that reads the instance needs.
class fetched_exception {
public:
    enum form { as_set, normalised };
    explicit fetched_exception(form how = as_set) noexcept {
        PyErr_Fetch(&type_, &value_, &traceback_);
        if (how == normalised) PyErr_NormalizeException(&type_, &value_, &traceback_);
    }
    ~fetched_exception() {
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }
    fetched_exception(const fetched_exception&) = delete;
    fetched_exception& operator=(const fetched_exception&) = delete;

    // Borrowed; None where a part is missing (no exception, no traceback).
    PyObject* type() const noexcept { return type_ ? type_ : Py_None; }
    PyObject* value() const noexcept { return value_ ? value_ : Py_None; }
    PyObject* traceback() const noexcept { return traceback_ ? traceback_ : Py_None; }
    owned take_value() noexcept { return value_ ? owned::steal(std::exchange(value_, nullptr)) : none(); }

    void restore() noexcept {
        PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                      std::exchange(traceback_, nullptr));
    }
    [[noreturn]] void raise() {
        restore();
        fail();
    }

private:
    friend class handling_exception;
    PyObject *type_, *value_, *traceback_;
};

// Sets the pending exception aside while clean-up code that may call into
// Python runs, and puts it back when the scope ends.  drop() gives it up
// instead, where the clean-up's own failure is the one to raise.
class keep_exception {
public:
    keep_exception() noexcept = default;
    ~keep_exception() {
        if (!dropped_) kept_.restore();
    }
    void drop() noexcept { dropped_ = true; }
    keep_exception(const keep_exception&) = delete;
    keep_exception& operator=(const keep_exception&) = delete;

private:
    fetched_exception kept_;
    bool dropped_ = false;
};

// Makes the pending exception the one being handled for the scope, as an
// except clause does: sys.exc_info() and traceback.print_exc() see it.  The
// exception handled before comes back when the scope ends, and the pending
// one is dropped.  The thread state owns what it holds, as the interpreter
// has it: script code run meanwhile may clear it (sys.exc_clear) or handle
// others in its place.
class handling_exception {
public:
    handling_exception() noexcept : state_(PyThreadState_GET()), pending_(fetched_exception::normalised) {
        Py_XINCREF(pending_.type_);
        Py_XINCREF(pending_.value_);
        Py_XINCREF(pending_.traceback_);
        saved_[0] = std::exchange(state_->exc_type, pending_.type_);
        saved_[1] = std::exchange(state_->exc_value, pending_.value_);
        saved_[2] = std::exchange(state_->exc_traceback, pending_.traceback_);
    }
    ~handling_exception() {
        PyObject* held[3] = {std::exchange(state_->exc_type, saved_[0]), std::exchange(state_->exc_value, saved_[1]),
                             std::exchange(state_->exc_traceback, saved_[2])};
        for (PyObject* o : held) Py_XDECREF(o);
    }
    handling_exception(const handling_exception&) = delete;
    handling_exception& operator=(const handling_exception&) = delete;

    // The exception handled, alive for the scope whatever script code does.
    PyObject* exception() const noexcept { return pending_.value_; }

private:
    PyThreadState* state_;
    fetched_exception pending_;
    PyObject* saved_[3];
};

// Where the pending exception is `type` (or a subclass of it): runs
// handler(exception), the instance, with it as the exception being handled,
// as an except clause runs (sys.exc_info() and traceback.print_exc() see
// it), drops it, and answers true.  A failure of the handler is the one
// raised.  Any other exception is left pending, and nothing runs: false.
template <class Handler>
bool handle_pending(PyObject* type, Handler&& handler) {
    if (!PyErr_ExceptionMatches(type)) return false;
    handling_exception handling;
    handler(handling.exception());
    return true;
}

// What `body` returns; when it raises `type` (or a subclass of it), what
// handler(exception) returns, run while that exception is handled as
// handle_pending runs it.  Any other failure passes on.
//
//   capi::try_except(PyExc_AttributeError, [&] { return open_window(o); }, [](PyObject*) { return nullptr; });
template <class Body, class Handler>
auto try_except(PyObject* type, Body&& body, Handler&& handler) -> decltype(body()) {
    try {
        return body();
    } catch (const python_error&) {
        if (!PyErr_ExceptionMatches(type)) throw;
    }
    handling_exception handling;
    return handler(handling.exception());
}

// Runs the body of a native entry that has no way to raise: its failure
// is reported by write_unraisable under `where`, shown as asked.  True when
// the body finished.
template <class F>
bool report_failure(const char* where, F&& body, unraisable shown = unraisable::noted) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        translate_exception();
        write_unraisable(where, shown);
        return false;
    }
}

}  // namespace capi
