// What both renderers' draw objects are alike in: the fields a new one
// starts with, and the pass it draws in.  `module` is the renderer's
// module; `Draw` is the draw object's record.
#pragma once

#include "capi/capi.h"

#include <utility>

namespace tavik::gles {

// The one (0, 0, None) every draw object starts with, a constant as the
// modules' compiled code shares its constants: no cursor drawn yet.
inline PyObject* no_cursor_drawn() {
    static PyObject* const drawn = capi::tuple_of(0, 0, Py_None).release();  // held for the process
    return drawn;
}

// The fields both draw objects set when they are made (and made again by a
// second __init__), `info` given: no mode, no window, no cursor drawn, an
// empty texture cache, a redraw every 0.2 s, and the script layer's DPI
// scale.
template <class Draw>
void start_fields(const capi::module_handle& module, Draw* self, capi::owned info) {
    self->did_init = 0;
    for (PyObject* Draw::*f : {&Draw::window, &Draw::virtual_size, &Draw::physical_size, &Draw::mouse_old_visible})
        capi::set_field(self->*f, capi::none());
    capi::set_field(self->mouse_info, no_cursor_drawn());
    capi::set_field(self->texture_cache, capi::call(module.lookup("weakref.WeakKeyDictionary").get()));
    self->last_redraw_time = 0.0;
    self->redraw_period = 0.2;
    capi::set_field(self->info, std::move(info));
    for (PyObject* Draw::*f : {&Draw::old_fullscreen, &Draw::fullscreen_surface, &Draw::display_info})
        capi::set_field(self->*f, capi::none());
    self->dpi_scale = capi::to_float(module.lookup("tavik.display.interface.dpi_scale").get());
    self->fast_redraw_frames = 0;
}

// The refusal of a pass started by script code in the middle of another
// (those of a call from another thread and of a name from a context that
// is gone are in context_mark.h).
inline constexpr char nested_pass_refusal[] =
    "the renderer is drawing: a frame, a render to texture or a pixel test cannot start in the middle of another";

// Held for the length of a pass (a frame, a render into a texture, a pixel
// test), with the draw object.  Script code runs before one starts (an
// override, a finaliser) and may make another context current: the pass
// starts with `require_context(draw)`, which makes the renderer's own
// current again or refuses.  Script code runs in the middle of one too; a
// second pass started there would take over the framebuffer, viewport and
// projection the first draws with, so it is refused.
template <class Draw>
class pass_guard {
public:
    template <class RequireContext>
    pass_guard(Draw* draw, RequireContext&& require_context) {
        require_context(draw);
        if (draw->drawing) capi::raise(PyExc_RuntimeError, nested_pass_refusal);
        held_ = capi::owned::borrow(reinterpret_cast<PyObject*>(draw));
        draw->drawing = 1;
    }
    pass_guard(const pass_guard&) = delete;
    pass_guard& operator=(const pass_guard&) = delete;
    ~pass_guard() { draw()->drawing = 0; }

    Draw* draw() const noexcept { return reinterpret_cast<Draw*>(held_.get()); }

private:
    capi::owned held_;
};

}  // namespace tavik::gles
