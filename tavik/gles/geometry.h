// The screen geometry both renderers keep once the window is open: the
// window's and the drawable's sizes, the box of the window that shows the
// virtual screen at its aspect (centred, with bars on two sides), the same
// framing in virtual units, and the scale from virtual units to drawable
// pixels with its two matrices.  Script numbers throughout, computed with
// the script language's arithmetic.  `module` is the renderer's module;
// `Draw` is the draw object's record (window, virtual_size, physical_size,
// drawable_size, virtual_box, physical_box, draw_per_virt, virt_to_draw,
// draw_to_virt).
#pragma once

#include "capi/capi.h"
#include "capi/number.h"
#include "tavik/gles/script_values.h"

namespace tavik::gles {

// Whether virtual units scale to the drawable's pixels always, or only
// where the configuration asks for it (tavik.config.use_drawable_resolution;
// otherwise one pixel a unit).
enum class drawable_scale { always, configured };

// The geometry of the window `self->window` shows, for a virtual screen of
// vw x vh; `matrix2d` makes the matrices.  `after_boxes` runs once both
// boxes are stored, before the scale is worked out: a renderer's own
// fields of the boxes.
template <class Draw, class AfterBoxes>
void set_geometry(const capi::module_handle& module, Draw* self, const capi::number& vw, const capi::number& vh,
                  PyObject* matrix2d, drawable_scale scale, AfterBoxes&& after_boxes) {
    using capi::number;
    auto [window_w, window_h] = capi::unpack<2>(capi::call_method(self->window, "get_size").get());
    number pw(window_w), ph(window_h);
    capi::set_field(self->physical_size, capi::tuple_of(pw, ph));
    capi::owned drawable = capi::call(module.lookup("gorble.display.get_drawable_size").get());
    capi::check_exact(drawable.get(), &PyTuple_Type, capi::none_is::allowed);
    capi::set_field(self->drawable_size, drawable);
    capi::owned sizes = capi::tuple_of(self->virtual_size, self->physical_size, self->drawable_size);
    capi::owned line = capi::check(
        PyString_Format(capi::py_str("Screen sizes: virtual=%r physical=%r drawable=%r").get(), sizes.get()));
    log(module, line);

    // The view: the part of the window, in window units, that shows the
    // virtual screen.
    number view_w, view_h;
    capi::owned adjust = module.lookup("tavik.config.adjust_view_size");
    if (!adjust.is_none()) {
        auto [w, h] = capi::unpack<2>(capi::call(adjust.get(), pw, ph).get());
        view_w = number(w);
        view_h = number(h);
    } else {
        number ratio = capi::smaller(number(1.0) * pw / vw, number(1.0) * ph / vh);
        view_w = capi::larger(capi::int_of(vw * ratio), number(1));
        view_h = capi::larger(capi::int_of(vh * ratio), number(1));
    }
    // The bars, in window units and in virtual units.
    number px = pw - view_w, py = ph - view_h;
    number xpad = px * vw / view_w, ypad = py * vh / view_h;
    capi::set_field(self->virtual_box, capi::tuple_of(-xpad / number(2.0), -ypad / number(2.0), vw + xpad, vh + ypad));
    capi::set_field(self->physical_box,
                    capi::tuple_of(capi::int_of(px / number(2)), capi::int_of(py / number(2)), pw - capi::int_of(px),
                                   ph - capi::int_of(py)));
    after_boxes();

    number per_virt(1.0);
    if (scale == drawable_scale::always || flag(module, "tavik.config.use_drawable_resolution")) {
        number drawable_w(capi::item(self->drawable_size, 0));
        per_virt = (number(1.0) * drawable_w / pw) * (number(1.0) * view_w / vw);
    }
    capi::set_field(self->draw_per_virt, per_virt);
    capi::set_field(self->virt_to_draw, capi::call(matrix2d, per_virt, 0, 0, per_virt));
    capi::set_field(self->draw_to_virt, capi::call(matrix2d, number(1.0) / per_virt, 0, 0, number(1.0) / per_virt));
}

}  // namespace tavik::gles
