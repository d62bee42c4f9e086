// The pointer, alike in both renderers' draw objects: positions mapped
// between window units (the binding's mouse) and the virtual screen through
// the geometry the mode set-up computed, and the cursor the script layer
// describes.  The arithmetic is the script language's, on the numbers as
// stored.  `Draw` is the draw object's record (physical_size, virtual_size,
// virtual_box, mouse_info, mouse_old_visible); `module` is the renderer's
// module, whose global `gorble` is the binding.
#pragma once

#include "capi/capi.h"
#include "capi/number.h"

#include <array>

namespace tavik::gles {

// What translate_point gives for a point at or past the virtual screen's
// far edge, where the point and the bound are equal.
enum class at_far_edge {
    bound,  // the bound, the element of virtual_size as stored (first renderer)
    point,  // min(point, bound), which keeps the truncated point (model renderer)
};

// Window units to virtual coordinates, truncated and clamped to the
// virtual screen.
template <class Draw>
capi::owned translate_point(Draw* self, PyObject* args, PyObject* kwds, at_far_edge edge) {
    using capi::number;
    auto [x, y] = capi::parse("translate_point", args, kwds, {"x", "y"});
    auto [pw, ph] = capi::unpack<2>(self->physical_size);
    auto [vw, vh] = capi::unpack<2>(self->virtual_size);
    auto [bx, by, bw, bh] = capi::unpack<4>(self->virtual_box);
    const number one(1.0), zero(0);
    auto clamped = [&](const number& v, PyObject* bound) -> capi::owned {
        capi::owned t = capi::int_of(v.get());
        if (!capi::compare(t.get(), zero.get(), Py_GT)) t = capi::owned::borrow(zero.get());
        if (edge == at_far_edge::bound) return capi::compare(t.get(), bound, Py_LT) ? t : capi::owned::borrow(bound);
        return capi::smaller(t.get(), bound);
    };
    capi::owned tx = clamped(number(bx) + number(bw) * (one * number(x) / number(pw)), vw.get());
    capi::owned ty = clamped(number(by) + number(bh) * (one * number(y) / number(ph)), vh.get());
    return capi::tuple_of(tx, ty);
}

// Virtual coordinates to window units, truncated and not clamped.
template <class Draw>
capi::owned untranslate_point(Draw* self, PyObject* args, PyObject* kwds) {
    using capi::number;
    auto [x, y] = capi::parse("untranslate_point", args, kwds, {"x", "y"});
    auto [pw, ph] = capi::unpack<2>(self->physical_size);
    auto [bx, by, bw, bh] = capi::unpack<4>(self->virtual_box);
    number ux = (number(x) - number(bx)) / number(bw) * number(pw);
    number uy = (number(y) - number(by)) / number(bh) * number(ph);
    return capi::tuple_of(capi::int_of(ux.get()), capi::int_of(uy.get()));
}

// The methods built on those two call them as methods, so that a script
// subclass's own translate_point and untranslate_point serve them too.
inline capi::owned translated(PyObject* draw, PyObject* position) {
    auto [x, y] = capi::unpack<2>(position);
    return capi::call_method(draw, "translate_point", x, y);
}

// An event's position (the pointer's for an event without one; the
// pointer is read first in every case).
inline capi::owned mouse_event(const capi::module_handle& module, PyObject* draw, PyObject* event) {
    capi::owned position = capi::call(module.lookup("gorble.mouse.get_pos").get());
    if (capi::owned pos = capi::getattr_or_null(event, "pos")) position = pos;
    return translated(draw, position.get());
}

inline capi::owned get_mouse_pos(const capi::module_handle& module, PyObject* draw) {
    capi::owned position = capi::call(module.lookup("gorble.mouse.get_pos").get());
    return translated(draw, position.get());
}

inline capi::owned set_mouse_pos(const capi::module_handle& module, PyObject* draw, PyObject* args, PyObject* kwds) {
    auto [x, y] = capi::parse("set_mouse_pos", args, kwds, {"x", "y"});
    capi::owned position = capi::call_method(draw, "untranslate_point", x, y);
    auto [px, py] = capi::unpack<2>(position.get());
    capi::call(module.lookup("gorble.mouse.set_pos").get(), capi::list_of(px, py));
    return capi::none();
}

// The first steps of draw_mouse: the script layer's description of the
// cursor, (visible, x offset, y offset, texture), kept in mouse_info, and
// the system cursor's visibility handed to the binding when it changed.
// Returns the description for a renderer that draws the texture.
template <class Draw>
std::array<capi::owned, 4> take_cursor(const capi::module_handle& module, Draw* self) {
    capi::owned interface = module.lookup("tavik.game.interface");
    auto info = capi::unpack<4>(capi::call_method(interface.get(), "get_mouse_info").get());
    capi::set_field(self->mouse_info, capi::tuple_of(info[1], info[2], info[3]));
    if (capi::compare(self->mouse_old_visible, info[0].get(), Py_NE)) {
        capi::call(module.lookup("gorble.mouse.set_visible").get(), info[0]);
        capi::set_field(self->mouse_old_visible, info[0]);
    }
    return info;
}

}  // namespace tavik::gles
