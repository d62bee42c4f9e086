// Scopes a native function keeps around script code it runs.
#pragma once

#include "capi/boundary.h"

namespace capi {

// A native walk that may meet a cycle (a render tree, a chain of parent
// styles) counts each level against the interpreter's recursion limit, so a
// deep chain raises RuntimeError instead of exhausting the C stack.
class recursion_guard {
public:
    explicit recursion_guard(const char* where) {
        if (Py_EnterRecursiveCall(const_cast<char*>(where))) fail();
    }
    ~recursion_guard() { Py_LeaveRecursiveCall(); }
    recursion_guard(const recursion_guard&) = delete;
    recursion_guard& operator=(const recursion_guard&) = delete;
};

// Sets the pending exception aside while clean-up code that may call into
// Python runs, and puts it back when the scope ends.  drop() gives it up
// instead, where the clean-up's own failure is the one to raise.
class keep_exception {
public:
    keep_exception() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~keep_exception() {
        if (dropped_) {
            Py_XDECREF(type_);
            Py_XDECREF(value_);
            Py_XDECREF(traceback_);
        } else {
            PyErr_Restore(type_, value_, traceback_);
        }
    }
    void drop() noexcept { dropped_ = true; }
    keep_exception(const keep_exception&) = delete;
    keep_exception& operator=(const keep_exception&) = delete;

private:
    PyObject *type_, *value_, *traceback_;
    bool dropped_ = false;
};

// Runs the body of a native entry that has no way to raise: its failure
// is reported by write_unraisable under `where`, shown as asked.
template <class F>
void report_failure(const char* where, F&& body, unraisable shown = unraisable::noted) noexcept {
    try {
        body();
    } catch (...) {
        translate_exception();
        write_unraisable(where, shown);
    }
}

}  // namespace capi
