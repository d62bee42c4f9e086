// What both renderers' modes do in the same way: the swap interval, the
// variable that makes a renderer fail on purpose, a window request the
// binding refuses, the window's size in unscaled units, and the size kept
// for the next start.  `module` is the renderer's own module; `Draw` is the
// draw object's record (physical_size, dpi_scale, old_fullscreen).
#pragma once

#include "capi/capi.h"
#include "capi/number.h"

namespace tavik::gles {

// The swap interval for a display of `refresh_rate` (60 when it gives
// none): the refresh rate over the preferred frame rate, rounded, at least
// one frame, negative where tearing is preferred; TAVIK_GL_VSYNC set
// overrides it.  It becomes the module's `vsync`, and the frame's duration
// the interface's `frame_duration`.
inline capi::owned choose_swap_interval(const capi::module_handle& module, PyObject* refresh_rate) {
    using capi::number;
    capi::owned preferences = module.lookup("tavik.game.preferences");
    number framerate(capi::getattr(preferences.get(), "gl_framerate"));
    number refresh(capi::owned::borrow(refresh_rate));
    if (!capi::truth(refresh.get())) refresh = number(60);
    number interval(1);
    if (framerate.get() != Py_None) {
        number rounded(capi::round_of((number(1.0) * refresh).get()));
        interval = capi::int_of(rounded / framerate);
    }
    if (interval < number(1)) interval = number(1);
    if (capi::truth(capi::getattr(preferences.get(), "gl_tearing").get())) interval = -interval;
    capi::owned environ = module.lookup("os.environ");
    capi::owned name = capi::py_str("TAVIK_GL_VSYNC");
    if (capi::contains(environ.get(), name.get())) interval = capi::int_of(capi::get_item(environ.get(), name.get()));
    capi::setattr(module.module(), "vsync", interval.get());
    number duration = number(1.0) * number(capi::absolute(interval.get())) / refresh;
    capi::setattr(module.lookup("tavik.display.interface").get(), "frame_duration", duration.get());
    return capi::owned(interval);
}

// Whether "TAVIK_FAIL_" and the renderer's name in capitals is set in the
// environment: its set_mode then fails, as a test of the fallback does.
inline bool told_to_fail(const capi::module_handle& module, PyObject* renderer_name) {
    capi::owned upper = capi::call_method(renderer_name, "upper");
    capi::owned variable = capi::plus(capi::py_str("TAVIK_FAIL_").get(), upper.get());
    return capi::contains(module.lookup("os.environ").get(), variable.get());
}

// The window's size in the units set_mode was asked for: physical_size
// over the DPI scale, truncated.
template <class Draw>
capi::owned get_physical_size(const Draw* self) {
    auto [w, h] = capi::unpack<2>(self->physical_size);
    capi::owned dpi = capi::py_float(self->dpi_scale);
    return capi::tuple_of(capi::int_of(capi::divide(w.get(), dpi.get()).get()),
                          capi::int_of(capi::divide(h.get(), dpi.get()).get()));
}

// At shutdown after a windowed mode, the script layer keeps the window's
// size for the next start (tavik.display.gl_size).
template <class Draw>
void keep_window_size(const capi::module_handle& module, const Draw* self) {
    if (capi::truth(self->old_fullscreen)) return;
    capi::setattr(module.lookup("tavik.display").get(), "gl_size", self->physical_size);
}

// The binding's error class.  The package holds the module of that name,
// gorble_sdl2.error, once it is imported, and the class is the module's
// `error`; a stand-in package may hold the class itself.
inline capi::owned binding_error(const capi::module_handle& module) {
    capi::owned e = module.lookup("gorble.error");
    if (PyModule_Check(e.get())) return capi::getattr(e.get(), "error");
    return e;
}

// Runs body; when it raises the binding's error (or a subclass), returns
// that exception, and lets any other through.
template <class F>
capi::owned binding_error_of(const capi::module_handle& module, F&& body) {
    try {
        body();
        return {};
    } catch (const capi::python_error&) {
    }
    // The class is looked up once the body failed, the failure set aside
    // meanwhile: the body may be what imported the binding's error module.
    capi::owned error_class;
    {
        capi::keep_exception failure;
        error_class = binding_error(module);
    }
    capi::owned error;
    if (!capi::handle_pending(error_class.get(), [&](PyObject* e) { error = capi::owned::borrow(e); })) capi::fail();
    return error;
}

}  // namespace tavik::gles
