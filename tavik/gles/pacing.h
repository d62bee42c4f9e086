// Redraw pacing, which both renderers' draw objects answer alike for the
// script layer's interaction loop: whether a pass draws a frame, whether
// the loop may block waiting for events, and a pause after a swap that did
// not wait for the display.  `Draw` is the draw
// object's record, with the fields mouse_info, fast_redraw_frames,
// last_redraw_time and redraw_period; `module` is the renderer's module.
#pragma once

#include "capi/capi.h"
#include "capi/number.h"
#include "tavik/gles/script_values.h"

#include <optional>

namespace tavik::gles {

template <class Draw>
capi::owned can_block(const capi::module_handle& module, const Draw* self) {
    return capi::py_bool(flag(module, "tavik.game.preferences.gl_powersave") && self->fast_redraw_frames == 0);
}

// A pass draws when something asks for it (the caller, or a cursor the
// renderer draws that the pointer has left), for the configured number of
// passes after that, and once the period has gone by without a frame.
// The clock's reading is compared as script code compares it, so a clock
// that is not a float (a long past double precision, a number type of
// script code's) paces as it would there.
template <class Draw>
capi::owned should_redraw(const capi::module_handle& module, Draw* self, PyObject* args, PyObject* kwds) {
    using capi::owned;
    auto [needs_redraw, first_pass, may_block] =
        capi::parse("should_redraw", args, kwds, {"needs_redraw", "first_pass", "can_block"});
    bool needs = capi::truth(needs_redraw) || capi::truth(first_pass);
    if (!needs) {
        auto [x, y, cursor] = capi::unpack<3>(self->mouse_info);
        if (capi::truth(cursor.get())) {
            owned pointer = capi::call(module.lookup("gorble.mouse.get_pos").get());
            owned drawn_at = capi::tuple_of(x, y);
            needs = capi::compare(drawn_at.get(), pointer.get(), Py_NE);
        }
    }
    if (needs) {
        self->fast_redraw_frames = capi::to_int<int>(module.lookup("tavik.config.fast_redraw_frames").get());
    } else if (self->fast_redraw_frames > 0) {
        self->fast_redraw_frames -= 1;
        needs = true;
    }
    owned clock = module.global("time");
    owned now = capi::call_method(clock.get(), "time");
    owned due = capi::py_float(self->last_redraw_time + self->redraw_period);
    bool late = capi::compare(now.get(), due.get(), Py_GT);
    if (!needs && !late && capi::truth(may_block)) return capi::py_bool(false);
    self->last_redraw_time = capi::to_double(capi::call_method(clock.get(), "time").get());
    return capi::py_bool(true);
}

// How often a platform's loop redraws with nothing new to show: every
// second on the phones, ten times a second in a browser; elsewhere the
// draw object's own period stands (none).
inline std::optional<double> platform_redraw_period(const capi::module_handle& module) {
    if (flag(module, "tavik.android") || flag(module, "tavik.ios")) return 1.0;
    if (flag(module, "tavik.emscripten")) return 0.1;
    return std::nullopt;
}

// After a buffer swap, with the module's `vsync` on: when the last ten
// swaps returned within 10 ms together, the display's vertical sync does
// not hold them, and the loop sleeps 1/120 s instead of spinning.  The
// module's `frame_times` keeps the times the swaps returned, at most ten.
inline void pace_swap(const capi::module_handle& module) {
    using capi::owned;
    owned clock = module.global("time");
    owned end = capi::call_method(clock.get(), "time");
    if (!capi::truth(module.global("vsync").get())) return;
    owned times = module.global("frame_times");
    capi::append(times.get(), end.get());
    if (capi::length(times.get()) <= 10) return;
    capi::check_status(PySequence_DelItem(times.get(), 0));
    owned span = capi::subtract(capi::item(times.get(), -1).get(), capi::item(times.get(), 0).get());
    if (!capi::compare(span.get(), capi::py_float(0.01).get(), Py_LT)) return;
    capi::call_method(clock.get(), "sleep", capi::py_float(1.0 / 120.0).get());
    plog(module, "after broken vsync sleep");
}

}  // namespace tavik::gles
