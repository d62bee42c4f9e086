// What both renderers' set_mode takes from the script layer and the
// environment in the same way: the swap interval, and the variable that
// makes a renderer fail on purpose.  `module` is the renderer's own module.
#pragma once

#include "capi/capi.h"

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

}  // namespace tavik::gles
