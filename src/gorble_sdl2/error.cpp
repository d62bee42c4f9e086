// gorble_sdl2.error: the binding's exception class `error` and access to
// SDL's error text.  Binding modules raise `error` without a message when an
// SDL call fails, so the exception carries SDL's own description.
#include "capi/capi.h"

#include <SDL.h>

namespace gorble_sdl2 {
namespace {

using capi::owned;

owned sdl_error_text() {
    const char* text = SDL_GetError();
    return capi::py_str(text ? text : "");
}

// error.__init__(self, message=None): no message means SDL's text as it is
// at construction, so a later SDL failure does not change the exception.
owned error_init(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, message] = capi::parse("__init__", args, kwds, {"self", "message"}, 1);
    owned text = !message || message == Py_None ? sdl_error_text() : owned::borrow(message);
    owned base_init = capi::getattr(PyExc_RuntimeError, "__init__");
    capi::call(base_init.get(), self, text.get());
    return capi::none();
}

PyMethodDef error_methods[] = {
    capi::method<&error_init>("__init__"),
    capi::end_of_methods,
};

owned get_error(PyObject*) { return sdl_error_text(); }

// The text goes through "%s" so that percent signs in it stay literal.
owned set_error(PyObject*, PyObject* message) {
    owned text = capi::str(message);
    SDL_SetError("%s", PyString_AS_STRING(text.get()));
    return capi::none();
}

PyMethodDef module_methods[] = {
    capi::method<&get_error>("get_error"),
    capi::method<&set_error>("set_error"),
    capi::end_of_methods,
};

// `error` is an ordinary class, made by RuntimeError's metaclass as a class
// statement would make it.  Its __init__ takes self as its first argument,
// bound like a Python method.
void init_body(PyObject* module) {
    owned runtime_error = capi::builtin("RuntimeError");
    capi::add(module, "error",
              capi::make_class("gorble_sdl2.error", "error", {runtime_error.get()}, nullptr, error_methods));
    // SDL frees a thread's error text only for threads it started: a
    // script thread's goes when the thread ends.
    capi::release_at_thread_exit(&SDL_TLSCleanup);
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initerror() {
    capi::init_module("gorble_sdl2.error", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
