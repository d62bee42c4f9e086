// Walks of a render tree: cropping a render to a rectangle, collecting its
// focus rectangles in screen coordinates and finding the focus at a point.
// Nested calls go through the children's own methods, so that subclasses
// take part; each level counts against the interpreter's recursion limit.
#include "tavik/display/render_module.h"

namespace tavik::display::render_module {
namespace {

using capi::compare;
using capi::larger;
using capi::smaller;

// The fields tested here may hold None until something is added, so the type is checked before the
// size is read.
bool non_empty_list(PyObject* o) { return PyList_Check(o) && PyList_GET_SIZE(o) > 0; }

template <std::size_t N>
std::array<owned, N> transformed(PyObject* matrix, PyObject* x, PyObject* y) {
    // The number of values is fixed by N, so the matrix's transform must return exactly that many
    // for the unpacking to work.
    owned point = capi::call_method(matrix, "transform", x, y);
    return capi::unpack<N>(point.get());
}

// compute_subline through the module's current binding of the name.
std::array<owned, 3> subline(PyObject* sx0, PyObject* sw, PyObject* cx0, PyObject* cw) {
    owned f = this_module.global(owned(capi::py_str("compute_subline")).get());
    // The three results are the position inside the crop, the distance cut off the start of the
    // span, and the visible length. The callers index them in that order.
    owned result = capi::call(f.get(), sx0, sw, cx0, cw);
    return capi::unpack<3>(result.get());
}

bool at_most_zero(PyObject* v) {
    owned zero = capi::py_int(0);
    return compare(v, zero.get(), Py_LE);
}

bool negative(PyObject* v) {
    owned zero = capi::py_int(0);
    return compare(v, zero.get(), Py_LT);
}

void blit_into(Render* rv, PyObject* child, PyObject* x, PyObject* y, PyObject* focus, PyObject* main) {
    owned pos = capi::tuple_of(x, y);
    // crop_children hands on the flags of the original entry. clip_container passes the focus flag
    // asked of the crop, with main set to True.
    RenderBlitOptions options{2, focus, main, Py_None};
    rv->vtab->blit(rv, child, pos.get(), 0, &options);
}

// The child cut to the rectangle; any failure becomes one message naming
// the child's size and the crop.
owned cut_child(PyObject* child, const std::array<owned, 3>& xs, const std::array<owned, 3>& ys, PyObject* w,
                PyObject* h, PyObject* sw, PyObject* sh, PyObject* focus) {
    // Starts as None so that the message below can still be built when the failure comes before
    // the crop is known.
    owned crop = capi::none();
    owned cut = capi::or_null([&] {
        const auto& [ox, kx, vw] = xs;
        const auto& [oy, ky, vh] = ys;
        if (is_render(child)) {
            Render* r = as_render(child);
            // A child that does not clip may draw beyond its stated size, so its crop reaches to
            // the far edge of the target and not just to the end of its visible part. With a
            // target width of 100, a child at 20 and 30 visible, the crop is 80 wide; a clipping
            // child gets 30.
            owned cw = r->xclipping ? vw : capi::subtract(w, ox.get());
            owned ch = r->yclipping ? vh : capi::subtract(h, oy.get());
            crop = capi::tuple_of(kx.get(), ky.get(), cw.get(), ch.get());
            owned subsurface = capi::getattr(child, "subsurface");
            owned cut = capi::call_with_keywords(subsurface.get(), {{"focus", focus}}, crop.get());
            // The crop may have been made larger to keep overflowing content. The stated size is
            // set back to the visible part, 30 in the example above, so that layout and hit tests
            // see the true extent.
            capi::setattr(cut.get(), "width", vw.get());
            capi::setattr(cut.get(), "height", vh.get());
            // The crop stands for the same displayables as the child, which keeps them findable at
            // a point. The list is copied so that a change to one does not reach the other.
            owned copy = capi::list_copy(r->render_of);
            capi::setattr(cut.get(), "render_of", copy.get());
            return cut;
        }
        // Other children, such as surfaces, have no clipping flags to consult, so exactly the
        // visible part is cut.
        crop = capi::tuple_of(kx.get(), ky.get(), vw.get(), vh.get());
        owned cut = capi::call_method(child, "subsurface", crop.get());
        // The renderer is told of the new surface before the caller blits it.
        owned draw = this_module.lookup("tavik.display.draw");
        capi::call_method(draw.get(), "mutated_surface", cut.get());
        return cut;
    });
    if (cut) return cut;
    owned message = capi::py_str("Creating subsurface failed. child size = ({}, {}), crop = {!r}");
    owned text = capi::call_method(message.get(), "format", sw, sh, crop.get());
    capi::raise_with(PyExc_Exception, text.get());
}

void carry_focuses(Render* self, Render* rv, PyObject* x, PyObject* y, PyObject* w, PyObject* h) {
    // Held because the calls in the loop can run script code that replaces the field.
    owned focuses = owned::borrow(self->focuses);
    for (owned entry : capi::iterate(focuses.get())) {
        auto [d, arg, fx, fy, fw, fh, mx, my, mask] = capi::unpack<9>(entry.get());
        // Entries without a rectangle cover no particular area, so they pass to the crop
        // unchanged.
        if (fx.get() != Py_None) {
            auto xs = subline(fx.get(), fw.get(), x, w);
            auto ys = subline(fy.get(), fh.get(), y, h);
            // Position and size are replaced by the visible part, in the crop's coordinates. A
            // focus at 10 with width 50, cropped at 30 with width 100, ends up at 0 with width 30.
            // One with nothing visible is dropped.
            fx = xs[0], fw = xs[2], fy = ys[0], fh = ys[2];
            if (at_most_zero(fw.get()) || at_most_zero(fh.get())) continue;
            if (mx.get() != Py_None) {
                // The mask has its own position and size, separate from the focus rectangle, so it
                // is intersected with the crop on its own.
                auto [mw, mh] = capi::unpack<2>(capi::call_method(mask.get(), "get_size").get());
                auto mxs = subline(mx.get(), mw.get(), x, w);
                auto mys = subline(my.get(), mh.get(), y, h);
                if (at_most_zero(mxs[2].get()) || at_most_zero(mys[2].get())) {
                    // No part of the mask is left in the crop. With mx set to None, the hit test
                    // uses the focus rectangle alone.
                    mx = my = mask = capi::none();
                } else {
                    mx = mxs[0];
                    my = mys[0];
                    // The rectangle is in the mask's own coordinates, hence the second value of
                    // each subline, while mx and my take the first, its place in the crop.
                    owned rect = capi::tuple_of(mxs[1].get(), mys[1].get(), mxs[2].get(), mys[2].get());
                    mask = capi::call_method(mask.get(), "subsurface", rect.get());
                }
            }
        }
        // Going through add_focus and not appending directly also registers a mask that is a
        // render as a dependency of the crop.
        capi::call_method(as_object(rv), "add_focus", d.get(), arg.get(), fx.get(), fy.get(), fw.get(), fh.get(),
                          mx.get(), my.get(), mask.get());
    }
}

void crop_children(Render* self, Render* rv, PyObject* x, PyObject* y, PyObject* w, PyObject* h, PyObject* focus) {
    // The list is held while children's methods run, since they could lead to the field being
    // replaced.
    owned children = owned::borrow(self->children);
    for (owned entry : capi::iterate(children.get())) {
        auto [child, sx, sy, child_focus, child_main] = capi::unpack<5>(entry.get());
        // Renders and surfaces both answer get_size, so one path measures either kind.
        auto [sw, sh] = capi::unpack<2>(capi::call_method(child.get(), "get_size").get());
        auto xs = subline(sx.get(), sw.get(), x, w);
        auto ys = subline(sy.get(), sh.get(), y, h);
        const auto& [ox, kx, vw] = xs;
        const auto& [oy, ky, vh] = ys;
        // Skips a child with nothing visible, with no room left in the target, or whose cut would
        // start outside it. A child at -40 with width 30, cropped from 0, has a visible width of
        // -10 and is left out.
        if (at_most_zero(vw.get()) || at_most_zero(vh.get()) || at_most_zero(capi::subtract(w, ox.get()).get()) ||
            at_most_zero(capi::subtract(h, oy.get()).get()) || negative(kx.get()) ||
            compare(kx.get(), sw.get(), Py_GE) || negative(ky.get()) || compare(ky.get(), sh.get(), Py_GE))
            continue;
        owned cut = cut_child(child.get(), xs, ys, w, h, sw.get(), sh.get(), focus);
        // The cut child goes to its offset inside the crop and keeps the focus and main flags it
        // had in the original.
        blit_into(rv, cut.get(), ox.get(), oy.get(), child_focus.get(), child_main.get());
    }
}

// Only these four components are compared, and exactly: a scale of 1.0001 already counts as a
// transform.
bool is_plain(const Matrix* m) { return m->xdx == 1 && m->xdy == 0 && m->ydx == 0 && m->ydy == 1; }

void clip_container(Render* self, Render* rv, PyObject* x, PyObject* y, PyObject* w, PyObject* h, PyObject* focus) {
    // A transformed render is not cut child by child. It goes whole into the new render, shifted
    // so that the crop's corner falls on the origin, and clipping hides the rest. Clipping is on
    // unless the test below shows that the crop covers the full extent of an axis.
    rv->xclipping = rv->yclipping = 1;
    const Matrix* m = reinterpret_cast<const Matrix*>(self->reverse);
    // Comparing two corners is enough only for a positive scale along the axes. With rotation,
    // skew or mirroring both clips stay on.
    if (m->xdx > 0 && m->xdy == 0 && m->ydx == 0 && m->ydy > 0) {
        owned forward = owned::borrow(self->forward);  // the transforms can run script code
        auto [x0, y0] = transformed<2>(forward.get(), x, y);
        owned xw = capi::plus(x, w), yh = capi::plus(y, h);
        auto [x1, y1] = transformed<2>(forward.get(), xw.get(), yh.get());
        owned width = capi::py_float(self->width), height = capi::py_float(self->height);
        auto [tw, th] = transformed<2>(forward.get(), width.get(), height.get());
        // The crop's ends and the render's size are compared after the same forward transform.
        // With a width of 100 and a forward scale of 0.5, the size becomes 50: a crop from 0 to
        // 100 ends at 50 and needs no clip, while one from 0 to 80 ends at 40 and keeps it.
        if (at_most_zero(x0.get()) && compare(x1.get(), tw.get(), Py_GE)) rv->xclipping = 0;
        if (at_most_zero(y0.get()) && compare(y1.get(), th.get(), Py_GE)) rv->yclipping = 0;
    }
    // A crop that starts at (30, 20) puts the whole render at (-30, -20).
    owned minus_x = capi::negative(x), minus_y = capi::negative(y);
    blit_into(rv, as_object(self), minus_x.get(), minus_y.get(), focus, Py_True);
}

}  // namespace

owned py_compute_subline(PyObject*, PyObject* args, PyObject* kwds) {
    auto [sx0, sw, cx0, cw] = capi::parse("compute_subline", args, kwds, {"sx0", "sw", "cx0", "cw"});
    owned sx1 = capi::plus(sx0, sw), cx1 = capi::plus(cx0, cw);
    // The overlap starts at the later of the two starts. For a span at 10 with width 50 and a crop
    // at 30 with width 100, start is 30 and the result is (0, 20, 30): at the crop's origin, 20
    // cut off, 30 visible.
    owned start = owned::borrow(compare(sx0, cx0, Py_GT) ? sx0 : cx0);
    owned offset = capi::subtract(start.get(), cx0);
    owned crop = capi::subtract(start.get(), sx0);
    // The overlap ends at the earlier of the two ends. Without an overlap the width is negative: a
    // span from 0 to 10 against a crop that starts at 20 gives -10. Callers must treat zero or
    // less as nothing visible.
    owned width = compare(sx1.get(), cx1.get(), Py_LT) ? capi::subtract(sx1.get(), start.get())
                                                       : capi::subtract(cx1.get(), start.get());
    return capi::tuple_of(offset.get(), crop.get(), width.get());
}

owned cut_subsurface(Render* self, PyObject* rect, PyObject* focus) {
    capi::recursion_guard guard(" while cropping a render");
    auto parts = capi::unpack<4>(rect);
    // The rectangle is brought to whole numbers before it is used, so the crop's size and all
    // offsets derived from it rest on the same integers.
    for (owned& p : parts) p = capi::int_of(p.get());
    const auto& [x, y, w, h] = parts;
    owned made = capi::call(reinterpret_cast<PyObject*>(&RenderType), w.get(), h.get());
    Render* rv = as_render(made.get());

    PyObject* reverse = self->reverse;
    // On this path self stays in the tree as a child of the crop. Its focuses, alpha and operation
    // are still found there, so the copying below is skipped.
    if (reverse != Py_None && !is_plain(reinterpret_cast<const Matrix*>(reverse))) {
        clip_container(self, rv, x.get(), y.get(), w.get(), h.get(), focus);
        return made;
    }
    crop_children(self, rv, x.get(), y.get(), w.get(), h.get(), focus);
    // Focus entries are carried over only on request; otherwise the crop has no focuses of its
    // own.
    if (capi::truth(focus) && non_empty_list(self->focuses))
        carry_focuses(self, rv, x.get(), y.get(), w.get(), h.get());
    // Only pieces of self were blitted, so the crop is tied to self explicitly.
    capi::call_method(made.get(), "depends_on", as_object(self));
    // The children now hang directly under the crop and self is no longer above them, so the
    // settings self applied to them are copied.
    rv->alpha = self->alpha;
    rv->operation = self->operation;
    rv->operation_alpha = self->operation_alpha;
    rv->operation_complete = self->operation_complete;
    capi::set_field(rv->nearest, owned::borrow(self->nearest));
    rv->text_input = self->text_input;
    return made;
}

// ------------------------------------------------------------ focus

// The focus walks recurse through the children's Python methods, and their
// depth is reported as any nested call's is.
constexpr char nested_call[] = " while calling a Python object";

owned take_focuses_walk(Render* self, const capi::arg* args) {
    capi::recursion_guard guard(nested_call);
    // The bounds are in screen coordinates and are narrowed below for this subtree. These are
    // local references, so the caller's bounds stay as they were for its other children.
    owned cminx = owned::borrow(args[0]), cminy = owned::borrow(args[1]);
    owned cmaxx = owned::borrow(args[2]), cmaxy = owned::borrow(args[3]);
    owned reverse = owned::borrow(args[4]);
    PyObject* x = args[5];
    PyObject* y = args[6];
    owned screen = owned::borrow(args[7]);
    PyObject* focuses = args[8];

    // A render with its own focus_screen overrides the inherited one for itself and all it passes
    // the value on to.
    if (self->focus_screen != Py_None) screen = owned::borrow(self->focus_screen);
    // A modal render discards the focuses collected so far. The list is emptied in place because
    // the callers above hold the same object.
    if (self->modal) capi::check_status(PySequence_DelSlice(focuses, 0, PY_SSIZE_T_MAX));
    // The field is held: the product may call script code that replaces it.
    if (owned own_reverse = owned::borrow(self->reverse); !own_reverse.is_none())
        reverse = capi::multiply(reverse.get(), own_reverse.get());

    if (non_empty_list(self->focuses)) {
        owned own = owned::borrow(self->focuses);
        capi::iterate entries(own.get());
        owned focus_type;  // looked up once, when the first entry needs it
        for (owned entry : entries) {
            auto [d, arg, ex, ey, w, h, mx, my, mask] = capi::unpack<9>(entry.get());
            if (!focus_type) focus_type = this_module.lookup("tavik.display.focus.Focus");
            // Without a rectangle there is nothing to transform or clip, so the focus is added
            // with None for its position and size.
            if (ex.get() == Py_None) {
                owned f =
                    capi::call(focus_type.get(), d.get(), arg.get(), Py_None, Py_None, Py_None, Py_None, screen.get());
                capi::append(focuses, f.get());
                continue;
            }
            auto [x1, y1] = transformed<2>(reverse.get(), ex.get(), ey.get());
            owned ex2 = capi::plus(ex.get(), w.get()), ey2 = capi::plus(ey.get(), h.get());
            auto [x2, y2] = transformed<2>(reverse.get(), ex2.get(), ey2.get());
            // A mirroring transform swaps the corners, so they are sorted again. An entry at 10
            // with width 30, under a scale of -1 and x = 100, gives -10 and -40, hence a span from
            // 60 to 90.
            owned minx = capi::plus(smaller(x1.get(), x2.get()).get(), x);
            owned miny = capi::plus(smaller(y1.get(), y2.get()).get(), y);
            owned maxx = capi::plus(larger(x1.get(), x2.get()).get(), x);
            owned maxy = capi::plus(larger(y1.get(), y2.get()).get(), y);
            minx = larger(minx.get(), cminx.get());
            miny = larger(miny.get(), cminy.get());
            maxx = smaller(maxx.get(), cmaxx.get());
            maxy = smaller(maxy.get(), cmaxy.get());
            // A focus that is empty after clipping to the bounds is dropped, including one that
            // only touches an edge.
            if (compare(minx.get(), maxx.get(), Py_GE) || compare(miny.get(), maxy.get(), Py_GE)) continue;
            owned fw = capi::subtract(maxx.get(), minx.get());
            owned fh = capi::subtract(maxy.get(), miny.get());
            owned f = capi::call(focus_type.get(), d.get(), arg.get(), minx.get(), miny.get(), fw.get(), fh.get(),
                                 screen.get());
            capi::append(focuses, f.get());
        }
    }

    // Clipping narrows the bounds only after the own entries are done, so it applies to the
    // children and pass_focuses but not to this render's own focuses. With x = 20 and a width of
    // 100, bounds of 0 to 800 become 20 to 120.
    if (self->xclipping) {
        owned right = capi::plus(x, owned(capi::py_float(self->width)).get());
        cminx = larger(cminx.get(), x);
        cmaxx = smaller(cmaxx.get(), right.get());
    }
    if (self->yclipping) {
        owned bottom = capi::plus(y, owned(capi::py_float(self->height)).get());
        cminy = larger(cminy.get(), y);
        cmaxy = smaller(cmaxy.get(), bottom.get());
    }

    owned children = owned::borrow(self->children);
    for (owned entry : capi::iterate(children.get())) {
        auto [child, cx, cy, focus, main] = capi::unpack<5>(entry.get());
        if (!capi::truth(focus.get()) || !is_render(child.get())) continue;
        // Offsets are stored in this render's coordinates. They go through the combined matrix
        // before being added to its screen position, which gives the child's origin on screen.
        auto [tx, ty] = transformed<2>(reverse.get(), cx.get(), cy.get());
        owned px = capi::plus(x, tx.get()), py = capi::plus(y, ty.get());
        capi::call_method(child.get(), "take_focuses", cminx.get(), cminy.get(), cmaxx.get(), cmaxy.get(),
                          reverse.get(), px.get(), py.get(), screen.get(), focuses);
    }

    if (non_empty_list(self->pass_focuses)) {
        // These renders share this one's origin and transform, so x and y are passed on without an
        // offset.
        for_each(self->pass_focuses, [&](PyObject* p) {
            capi::call_method(p, "take_focuses", cminx.get(), cminy.get(), cmaxx.get(), cmaxy.get(), reverse.get(), x,
                              y, screen.get(), focuses);
        });
    }
    return capi::none();
}

owned focus_at_point_walk(Render* self, PyObject* x, PyObject* y, PyObject* screen_arg) {
    capi::recursion_guard guard(nested_call);
    owned screen = owned::borrow(self->focus_screen != Py_None ? self->focus_screen : screen_arg);
    owned zero = capi::py_int(0);
    // A point outside a clipped axis yields None at once, before the modal test at the end, so a
    // modal render does not claim points it clips away.
    if (self->xclipping) {
        owned w = capi::py_float(self->width);
        if (compare(x, zero.get(), Py_LT) || compare(x, w.get(), Py_GE)) return capi::none();
    }
    if (self->yclipping) {
        owned h = capi::py_float(self->height);
        if (compare(y, zero.get(), Py_LT) || compare(y, h.get(), Py_GE)) return capi::none();
    }
    owned operation = capi::py_int(self->operation);
    // For this operation the first child decides where the render can be hit: a point where that
    // child is not opaque finds no focus, whatever the other children hold.
    if (compare(operation.get(), this_module.global(owned(capi::py_str("IMAGEDISSOLVE")).get()).get(), Py_EQ)) {
        // Indexing a None field would be invalid at the C level, so the matching Python error is
        // raised instead.
        if (self->children == Py_None) capi::not_subscriptable();
        owned first = capi::get_item(self->children, zero.get());
        owned child = capi::get_item(first.get(), zero.get());
        if (!capi::truth(capi::call_method(child.get(), "is_pixel_opaque", x, y).get())) return capi::none();
    }

    owned rv = capi::none();
    if (non_empty_list(self->focuses)) {
        owned own = owned::borrow(self->focuses);
        for (owned entry : capi::iterate(own.get())) {
            auto [d, arg, ex, ey, w, h, mx, my, mask] = capi::unpack<9>(entry.get());
            // Entries without a rectangle or mask position cannot be hit by a point; take_focuses
            // still lists them.
            if (ex.get() == Py_None) continue;
            bool hit;
            if (mx.get() == Py_None) {
                // The rectangle includes its left and top edges but not its right and bottom ones:
                // at 10 with width 20, x = 10 hits and x = 30 does not. Adjacent focuses therefore
                // never share a point.
                hit = compare(ex.get(), x, Py_LE) && compare(x, capi::plus(ex.get(), w.get()).get(), Py_LT) &&
                    compare(ey.get(), y, Py_LE) && compare(y, capi::plus(ey.get(), h.get()).get(), Py_LT);
            } else {
                // The point is moved to the mask's origin and then through the forward matrix, as
                // it is for children.
                owned cx = capi::subtract(x, mx.get()), cy = capi::subtract(y, my.get());
                if (owned forward = owned::borrow(self->forward); !forward.is_none()) {
                    auto [tx, ty] = transformed<2>(forward.get(), cx.get(), cy.get());
                    cx = tx;
                    cy = ty;
                }
                // A render used as a mask is asked about the pixel; anything else is called with
                // the point, and the truth of its answer decides.
                owned answer = is_render(mask.get())
                    ? capi::call_method(mask.get(), "is_pixel_opaque", cx.get(), cy.get())
                    : capi::call(mask.get(), cx.get(), cy.get());
                hit = capi::truth(answer.get());
            }
            // The loop goes on after a hit, so the last matching entry wins. Hits in children, and
            // after them in pass_focuses, replace it in turn.
            if (hit) rv = capi::tuple_of(d.get(), arg.get(), screen.get());
        }
    }

    owned children = owned::borrow(self->children);
    for (owned entry : capi::iterate(children.get())) {
        auto [child, cx, cy, focus, main] = capi::unpack<5>(entry.get());
        if (!capi::truth(focus.get()) || !is_render(child.get())) continue;
        // The opposite direction to take_focuses_walk: there a local point is transformed outward
        // and shifted, here the outer point is shifted back and then taken inward by the forward
        // matrix.
        owned px = capi::subtract(x, cx.get()), py = capi::subtract(y, cy.get());
        if (owned forward = owned::borrow(self->forward); !forward.is_none()) {
            auto [tx, ty] = transformed<2>(forward.get(), px.get(), py.get());
            px = tx;
            py = ty;
        }
        owned r = capi::call_method(child.get(), "focus_at_point", px.get(), py.get(), screen.get());
        // Modal is not None, so a modal child that was missed also replaces a hit found in an
        // earlier sibling.
        if (r.get() != Py_None) rv = r;
    }

    if (non_empty_list(self->pass_focuses)) {
        for_each(self->pass_focuses, [&](PyObject* p) {
            owned r = capi::call_method(p, "focus_at_point", x, y, screen.get());
            if (r.get() != Py_None) rv = r;
        });
    }
    // A miss inside a modal render returns the Modal marker instead of None, which keeps the
    // caller from settling on something found earlier.
    if (rv.get() == Py_None && self->modal) rv = this_module.global(names.Modal);
    return rv;
}

owned py_module_take_focuses(PyObject*, PyObject* focuses) {
    owned screen = this_module.global(names.screen_render);
    // The method is found before its arguments are read, so a missing
    // screen render is reported as the missing take_focuses.
    owned method = capi::getattr(screen.get(), "take_focuses");
    owned zero = capi::py_int(0);
    owned w = capi::getattr(screen.get(), "width"), h = capi::getattr(screen.get(), "height");
    owned identity = this_module.global(names.IDENTITY);
    // The walk starts with the whole screen as bounds, no transform, no offset and no screen, in
    // the positional order that take_focuses parses. Results land in the caller's list.
    owned args = capi::tuple_of(zero.get(), zero.get(), w.get(), h.get(), identity.get(), zero.get(), zero.get(),
                                Py_None, focuses);
    capi::call_tuple(method.get(), args.get());
    return capi::none();
}

owned py_module_focus_at_point(PyObject*, PyObject* args, PyObject* kwds) {
    auto [x, y] = capi::parse("focus_at_point", args, kwds, {"x", "y"});
    owned screen = this_module.global(names.screen_render);
    if (screen.get() == Py_None) return capi::none();
    owned cf = capi::call_method(screen.get(), "focus_at_point", x, y, Py_None);
    // The Modal marker is internal to the walk. It is recognised by identity, and callers see
    // None, the same as when no focus was found.
    if (cf.get() == Py_None || cf.get() == this_module.global(names.Modal).get()) return capi::none();
    auto [d, arg, found_screen] = capi::unpack<3>(cf.get());
    owned focus_type = this_module.lookup("tavik.display.focus.Focus");
    // The point search yields no rectangle, so the position and size of the Focus are None.
    return capi::call(focus_type.get(), d.get(), arg.get(), Py_None, Py_None, Py_None, Py_None, found_screen.get());
}

}  // namespace tavik::display::render_module
