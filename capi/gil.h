// Scoped release and re-acquisition of the interpreter lock.
#pragma once

#include "capi/python.h"

namespace capi {

// Lets other threads run Python while a long native step runs; no Python
// object may be touched inside the scope.
class without_gil {
public:
    without_gil() noexcept : state_(PyEval_SaveThread()) {}
    ~without_gil() { PyEval_RestoreThread(state_); }
    without_gil(const without_gil&) = delete;
    without_gil& operator=(const without_gil&) = delete;

private:
    PyThreadState* state_;
};

// Takes the interpreter lock on a thread that may not hold it (callbacks
// from SDL's audio, timer or decoder threads).
class with_gil {
public:
    with_gil() noexcept : state_(PyGILState_Ensure()) {}
    ~with_gil() { PyGILState_Release(state_); }
    with_gil(const with_gil&) = delete;
    with_gil& operator=(const with_gil&) = delete;

private:
    PyGILState_STATE state_;
};

}  // namespace capi
