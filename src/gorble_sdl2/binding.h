// Small pieces the binding's modules share: raising the binding's error,
// the bytes of a string argument handed to SDL, type tests and Rect
// coercion through the module's own globals, Surface arguments (refused
// when empty; pinned through surface.h) and new Surfaces, registration with
// the package, SDL's one-time start-up and the subsystem starts a module
// made.
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/surface.h"

#include <SDL.h>

#include <initializer_list>

namespace gorble_sdl2 {

// Raises `error` (gorble_sdl2.error.error, as the module holds it): with no
// message it carries SDL's current error text.
[[noreturn]] inline void raise_binding_error(PyObject* error, const char* message = nullptr) {
    capi::owned instance = message ? capi::call(error, message) : capi::call(error);
    capi::raise_instance(instance.get());
}

// The same, with `error` looked up in the module's namespace at the raise.
[[noreturn]] inline void raise_binding_error(const capi::module_handle& module, const char* message = nullptr) {
    raise_binding_error(module.global("error").get(), message);
}

// The C string of a byte string, a bytearray, or text in the interpreter's
// default encoding; `keep` holds the encoded text while it is used.
// TypeError "expected string or Unicode object, %.200s found" otherwise.
inline const char* string_argument(PyObject* o, capi::owned& keep) {
    if (PyString_Check(o)) return PyString_AS_STRING(o);
    if (PyByteArray_Check(o)) return PyByteArray_AS_STRING(o);
    if (PyUnicode_Check(o)) {
        keep = capi::check(PyUnicode_AsEncodedString(o, nullptr, nullptr));
        return PyString_AS_STRING(keep.get());
    }
    capi::raise_format(PyExc_TypeError, "expected string or Unicode object, %.200s found", Py_TYPE(o)->tp_name);
}

// isinstance(o, the module's global `type_name`), looked up at each use so
// that rebinding the name (compat's bytes_, unicode_, ...) takes effect.
inline bool is_instance_of(const capi::module_handle& module, PyObject* o, const char* type_name) {
    capi::owned type = module.global(type_name);
    return capi::check_status(PyObject_IsInstance(o, type.get())) == 1;
}

// `value` itself when it is an instance of the module's global Rect (looked
// up at each use), otherwise Rect(value).
inline capi::owned rect_instance(const capi::module_handle& module, PyObject* value) {
    capi::owned rect_class = module.global("Rect");
    if (capi::check_status(PyObject_IsInstance(value, rect_class.get())) == 1) return capi::owned::borrow(value);
    return capi::call(rect_class.get(), value);
}

// o == text, by Python's equality.
inline bool equals_text(PyObject* o, const char* text) {
    capi::owned b = capi::py_str(text);
    return capi::compare(o, b.get(), Py_EQ);
}

// The SDL surface of an object known to be a Surface, refused when empty.
// Read it again after any call that can run script code: such code can
// replace or free it.
inline SDL_Surface* filled_surface(PyObject* o, const char* name) {
    SDL_Surface* s = reinterpret_cast<Surface*>(o)->sdl_surface;
    if (!s) refuse_empty_surface(name);
    return s;
}

// The SDL surface of a Surface argument.  Anything but a Surface (None
// included) is refused with the incorrect-type TypeError naming the
// argument, an empty shell as above.
inline SDL_Surface* surface_argument(PyObject* o, const char* name, PyTypeObject* surface_type) {
    capi::check_argument_type(o, name, surface_type, capi::none_is::refused);
    return filled_surface(o, name);
}

// A new empty Surface (made with the empty tuple) for `made`, an SDL
// surface made inside a binding function, which the caller stores in it.
// When the shell cannot be made `made` is freed here, so the caller hands
// it over in every case.
inline capi::owned shell_for(PyTypeObject* surface_type, SDL_Surface* made) {
    try {
        return capi::call(reinterpret_cast<PyObject*>(surface_type), capi::tuple_of());
    } catch (...) {
        SDL_FreeSurface(made);
        throw;
    }
}

// `made` reaching script code as a Surface that adopts it: freed when the
// Surface goes (or at once, when there is no Surface).
inline capi::owned adopt_surface(PyTypeObject* surface_type, SDL_Surface* made) {
    capi::owned shell = shell_for(surface_type, made);
    Surface* s = reinterpret_cast<Surface*>(shell.get());
    s->vtab->take_surface(s, made);
    return shell;
}

// Binds the module's function `def` (init or quit) under its own name as
// what the package's `registrar` (register_init or register_quit) returns
// for it; the module's namespace must hold the package as gorble_sdl2.
// Like the module's other functions it has no bound self.
inline void register_with_package(const capi::module_handle& module, const char* qualified_name, PyMethodDef* def,
                                  const char* registrar) {
    capi::owned function = capi::function_of(def, qualified_name);
    capi::owned package = module.global("gorble_sdl2");
    capi::owned register_function = capi::getattr(package.get(), registrar);
    capi::add(module.module(), def->ml_name, capi::call(register_function.get(), function.get()));
}

// The display module's sdl_main_init, SDL's one-time start-up, reached at
// call time through the package the module's namespace holds as gorble_sdl2.
inline void sdl_main_init(const capi::module_handle& module) {
    capi::owned package = module.global("gorble_sdl2");
    capi::owned display = capi::getattr(package.get(), "display");
    capi::call_method(display.get(), "sdl_main_init");
}

// The starts of one SDL subsystem that a module's init made, so that its
// quit undoes only those.  SDL counts each subsystem's users, and quitting
// the joystick or game-controller subsystem also drops one use of each
// subsystem it implies (joysticks, events) even when it was never started:
// a quit with no start behind it takes uses that video, or another module,
// holds.  SDL then stops its event loop under live windows, and frees the
// event queue's lock while its timer thread may be waiting on it to push a
// timer's event: the heap is corrupted.
// SDL's counts are eight bits wide, and a start adds to the count of each
// subsystem implied too: the 256th start of one module would wrap them to
// zero (events included), and the next start would start the event loop
// again under everything using it.  So the module holds one start of SDL's
// while any of its own are outstanding.  Used under the interpreter lock.
class subsystem_starts {
public:
    explicit constexpr subsystem_starts(Uint32 flag) : flag_(flag) {}

    // SDL_InitSubSystem's result; a refused start is not counted.
    int start() {
        if (count_ == 0) {
            const int status = SDL_InitSubSystem(flag_);
            if (status != 0) return status;
        }
        count_++;
        return 0;
    }

    // Undoes one start of this module's; with none left, nothing.
    void quit() {
        if (count_ == 0) return;
        if (--count_ == 0) SDL_QuitSubSystem(flag_);
    }

private:
    Uint32 flag_;
    long count_ = 0;
};

}  // namespace gorble_sdl2
