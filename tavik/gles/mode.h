// What both renderers' modes do in the same way: the swap interval, the
// variable that makes a renderer fail on purpose, the window's size in
// unscaled units and the size kept for the next start, a change between
// full screen and a window, the platform's window flags, and the window
// asked of the binding, whose refusal is logged.  `module` is the
// renderer's own module; `Draw` is the draw object's record (did_init,
// window, physical_size, dpi_scale, old_fullscreen, display_info).
#pragma once

#include "capi/capi.h"
#include "capi/number.h"
#include "tavik/gles/script_values.h"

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
    module.set_global("vsync", interval.get());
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
    } catch (const capi::python_error&) {}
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

// A change between full screen and a window (by the script's `!=`
// against the last one) starts the display again, and GL with it: the
// display module is initialised, its description kept the first time, and
// the script layer told.  On Windows `shut_down` runs first, the
// renderer's own way of letting the running display go.  True when the
// display was started again.
template <class Draw, class ShutDown>
bool switch_display(const capi::module_handle& module, Draw* self, PyObject* fullscreen, ShutDown&& shut_down) {
    if (!capi::compare(fullscreen, self->old_fullscreen, Py_NE)) return false;
    self->did_init = 0;
    if (flag(module, "tavik.windows")) shut_down();
    capi::call(module.lookup("gorble.display.init").get());
    if (self->display_info == Py_None)
        capi::set_field(self->display_info, capi::call(module.lookup("tavik.display.get_info").get()));
    capi::set_field(self->old_fullscreen, capi::owned::borrow(fullscreen));
    capi::call(module.lookup("tavik.display.interface.post_init").get());
    return true;
}

// The window each platform asks for: Android's and iOS's fill the screen,
// iOS's with high-density pixels and resizable; a desktop's is the size
// asked for, with high-density pixels where the DPI scale is exactly 1 and
// resizable where the configuration says so.
enum class platform { android, ios, desktop };

struct window_kind {
    platform on;
    capi::owned gl_flags;   // OPENGL, and WINDOW_ALLOW_HIGHDPI where it applies
    capi::owned resizable;  // RESIZABLE or 0
    bool fills_screen() const { return on != platform::desktop; }
};

inline window_kind window_kind_of(const capi::module_handle& module, float dpi_scale) {
    if (flag(module, "tavik.android")) return {platform::android, module.lookup("gorble.OPENGL"), capi::py_int(0)};
    if (flag(module, "tavik.ios"))
        return {platform::ios,
                capi::bit_or(module.lookup("gorble.OPENGL").get(), module.lookup("gorble.WINDOW_ALLOW_HIGHDPI").get()),
                module.lookup("gorble.RESIZABLE")};
    capi::owned gl_flags = module.lookup("gorble.OPENGL");
    if (dpi_scale == 1.0f) gl_flags = capi::bit_or(gl_flags.get(), module.lookup("gorble.WINDOW_ALLOW_HIGHDPI").get());
    capi::owned resizable =
        flag(module, "tavik.config.gl_resize") ? module.lookup("gorble.RESIZABLE") : capi::py_int(0);
    return {platform::desktop, gl_flags, resizable};
}

// The flags of a window of that kind: its own and DOUBLEBUF.
inline capi::owned window_flags(const capi::module_handle& module, const window_kind& kind) {
    capi::owned flags = capi::bit_or(kind.resizable.get(), kind.gl_flags.get());
    return capi::bit_or(flags.get(), module.lookup("gorble.DOUBLEBUF").get());
}

// What the binding's refusal of a window covers: the request alone, or the
// log line that announces it too.
enum class refusal_covers { request, announcement };

// Asks the display for the window: the whole screen first when `fullscreen`
// is true, a window of `size` when that is refused or not asked for; each
// refusal of the binding's is logged.  True once `self->window` holds the
// display surface, false when the window too was refused; any other
// exception passes.
template <class Draw>
bool open_window(const capi::module_handle& module, Draw* self, PyObject* fullscreen, PyObject* size, PyObject* flags,
                 refusal_covers covers) {
    auto request = [&](const char* announcement, PyObject* at, PyObject* with, const char* refusal) {
        if (covers == refusal_covers::request) log(module, announcement);
        capi::owned error = binding_error_of(module, [&] {
            if (covers == refusal_covers::announcement) log(module, announcement);
            capi::owned set_mode = module.lookup("gorble.display.set_mode");
            capi::set_field(self->window, capi::call(set_mode.get(), at, with));
        });
        if (error) log(module, refusal, error);
        return !error;
    };
    capi::set_field(self->window, capi::none());
    if (capi::truth(fullscreen)) {
        capi::owned whole_screen = capi::tuple_of(0, 0);
        capi::owned full = capi::bit_or(module.lookup("gorble.WINDOW_FULLSCREEN_DESKTOP").get(), flags);
        if (!request("Fullscreen mode.", whole_screen.get(), full.get(), "Opening in fullscreen failed: %r"))
            capi::set_field(self->window, capi::none());
    }
    if (self->window != Py_None) return true;
    return request("Windowed mode.", size, flags, "Could not get gorble screen: %r");
}

}  // namespace tavik::gles
