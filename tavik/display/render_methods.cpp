// The methods of Render that serve displayables and renderers: focus
// entries and the main displayables under a point, opacity, textures,
// fills, canvases, screen rectangles, placement and zoom.
#include "tavik/display/render_module.h"

#include <algorithm>

namespace tavik::display::render_module {
namespace {

// x < 0, y < 0, x >= width, y >= height, tested in that order.
bool outside(Render* self, PyObject* x, PyObject* y) {
    // The right and bottom edges count as outside: with a width of 100, x = 99.5 is inside and x =
    // 100 is not.
    owned zero = capi::py_int(0);
    if (capi::compare(x, zero.get(), Py_LT) || capi::compare(y, zero.get(), Py_LT)) return true;
    owned w = capi::py_float(self->width);
    if (capi::compare(x, w.get(), Py_GE)) return true;
    owned h = capi::py_float(self->height);
    return capi::compare(y, h.get(), Py_GE);
}

using capi::call_method;

// The active renderer's draw object.
owned draw_object() { return this_module.lookup("tavik.display.draw"); }

Matrix* as_matrix(PyObject* o) { return reinterpret_cast<Matrix*>(o); }

// Declared ahead because this function and child_displayables_at_point call each other.
owned main_displayables_at_point(Render* self, PyObject* x, PyObject* y, PyObject* layers, PyObject* depth_arg);

owned child_displayables_at_point(PyObject* child, PyObject* x, PyObject* y, PyObject* layers, PyObject* depth) {
    // A plain Render is walked natively. An instance of a subclass goes through its Python method,
    // so that an override takes part in the search.
    if (Py_TYPE(child) == &RenderType) return main_displayables_at_point(as_render(child), x, y, layers, depth);
    return call_method(child, names.main_displayables_at_point, x, y, layers, depth);
}

owned main_displayables_at_point(Render* self, PyObject* x, PyObject* y, PyObject* layers, PyObject* depth_arg) {
    capi::recursion_guard guard(" while looking for displayables at a point");
    owned result = capi::check(PyList_New(0));
    if (outside(self, x, y)) return result;

    // A depth of None means that no wanted layer has been entered yet. Nothing is listed until a
    // render whose layer_name is in layers turns it into a number.
    owned depth = owned::borrow(depth_arg);
    bool screen = false;
    if (depth.get() != Py_None) {
        owned w = capi::py_float(self->width), h = capi::py_float(self->height);
        owned one = capi::py_int(1);
        // Each displayable takes the current depth and pushes the next one deeper. With depth 0
        // and render_of [a, b], a is listed at 0, b at 1, and the children are searched from 2.
        for (owned d : capi::iterate(self->render_of)) {
            owned entry = capi::tuple_of(depth.get(), w.get(), h.get(), d.get());
            capi::append(result.get(), entry.get());
            depth = capi::plus(depth.get(), one.get());
            owned screen_type = this_module.lookup("tavik.display.screen.ScreenDisplayable");
            if (capi::check_status(PyObject_IsInstance(d.get(), screen_type.get()))) screen = true;
        }
    } else if (owned layer_name = owned::borrow(self->layer_name); capi::contains(layers, layer_name.get())) {
        // Counting starts below the layer's own render: its render_of is not listed, and its
        // children begin at depth 0.
        depth = capi::py_int(0);
    }

    for (owned entry : capi::iterate(self->children)) {
        auto [child, xo, yo, focus, main] = capi::unpack<5>(entry.get());
        // Children not blitted as main, and children that are plain surfaces, have nothing to
        // report.
        if (!capi::truth(main.get()) || !is_render(child.get())) continue;
        owned cx = capi::subtract(x, xo.get());
        owned cy = capi::subtract(y, yo.get());
        // The offset is subtracted before the forward matrix is applied, since offsets are stored
        // in this render's coordinates and the matrix leads into the child's. The matrix is held
        // because transform may run code that replaces the field.
        if (owned forward = owned::borrow(self->forward); !forward.is_none()) {
            owned moved = call_method(forward.get(), names.transform, cx.get(), cy.get());
            auto [tx, ty] = capi::unpack<2>(moved.get());
            cx = tx;
            cy = ty;
        }
        owned found;
        Py_ssize_t skip = 0;
        // Below a ScreenDisplayable the first entry of each child's answer is dropped, and the
        // child starts one level higher to make up for it. If the screen was listed at 0, depth is
        // now 1 and the child is searched from 0: its entry at 0 is cut off and its entry at 1
        // stays, directly below the screen.
        if (screen) {
            owned one = capi::py_int(1);
            owned less_deep = capi::subtract(depth.get(), one.get());
            found = child_displayables_at_point(child.get(), cx.get(), cy.get(), layers, less_deep.get());
            skip = 1;
        } else {
            found = child_displayables_at_point(child.get(), cx.get(), cy.get(), layers, depth.get());
        }
        // A slice that starts past the end is empty, so a child that found nothing is fine even
        // when skip is 1.
        owned tail = capi::check(PySequence_GetSlice(found.get(), skip, PY_SSIZE_T_MAX));
        owned extended = capi::check(_PyList_Extend(reinterpret_cast<PyListObject*>(result.get()), tail.get()));
    }
    return result;
}

bool truth_of_is_opaque(Render* self) {
    // The field answers for a plain Render; a subclass may override is_opaque and has to be asked.
    if (Py_TYPE(self) == &RenderType) return self->opaque != 0;
    return capi::truth(call_method(as_object(self), names.is_opaque).get());
}

// The render module's shared identity transform, as a matrix.
owned identity_matrix() {
    owned identity = this_module.global(names.IDENTITY);
    // Script code can rebind the global, so its type is checked before callers cast it to Matrix.
    capi::check_cast(identity.get(), matrix_types.matrix, capi::none_is::refused);
    return identity;
}

owned matrix2d(PyObject* xdx, PyObject* xdy, PyObject* ydx, PyObject* ydy) {
    return capi::call(reinterpret_cast<PyObject*>(matrix_types.matrix2d), xdx, xdy, ydx, ydy);
}

owned product(PyObject* a, PyObject* b) {
    owned p = capi::multiply(a, b);
    // The multiplication runs as a Python operation and could yield another type. Callers store
    // the result in fields that are later cast to Matrix, so it is checked here.
    capi::check_cast(p.get(), matrix_types.matrix, capi::none_is::refused);
    return p;
}

// Blits at (0, 0) through the native table, so that a script subclass's own
// blit takes its place.
void blit_at_origin(Render* self, PyObject* source, RenderBlitOptions* options) {
    owned pos = capi::tuple_of(0, 0);
    self->vtab->blit(self, source, pos.get(), 0, options);
}

}  // namespace

// ------------------------------------------------------------ focus

owned py_add_focus(Render* self, PyObject* args, PyObject* kwds) {
    auto [d, arg, x, y, w, h, mx, my, mask] =
        capi::parse("add_focus", args, kwds, {"d", "arg", "x", "y", "w", "h", "mx", "my", "mask"},
                    capi::defaults(Py_None, 0, 0, Py_None, Py_None, Py_None, Py_None, Py_None));
    PyObject* mask_value = mask;
    // A mask that is another render becomes something this render depends on. The render itself is
    // left out, as it would otherwise depend on itself.
    if (is_render(mask_value) && mask_value != as_object(self)) {
        if (Py_TYPE(self) == &RenderType) depends_on(self, mask_value, false);
        else call_method(as_object(self), names.depends_on, mask_value);
    }
    // The walks unpack focus entries by position, so the nine values must keep this order. An x of
    // None marks a focus without a rectangle.
    owned entry = capi::tuple_of(d, arg, x, y, w, h, mx, my, mask_value);
    // The field stays None until the first focus is added, which is why readers test for a
    // non-empty list.
    if (self->focuses == Py_None) capi::set_field(self->focuses, capi::check(PyList_New(0)));
    capi::append(self->focuses, entry.get());
    return capi::none();
}

owned py_take_focuses(Render* self, PyObject* args, PyObject* kwds) {
    // All nine arguments are required, and take_focuses_walk reads them by index, so the order of
    // these names must match the order it uses.
    auto values = capi::parse("take_focuses", args, kwds,
                              {"cminx", "cminy", "cmaxx", "cmaxy", "reverse", "x", "y", "screen", "focuses"});
    return take_focuses_walk(self, values.data());
}

owned py_focus_at_point(Render* self, PyObject* args, PyObject* kwds) {
    auto [x, y, screen] = capi::parse("focus_at_point", args, kwds, {"x", "y", "screen"});
    return focus_at_point_walk(self, x, y, screen);
}

owned py_main_displayables_at_point(Render* self, PyObject* args, PyObject* kwds) {
    // Leaving depth out gives None, which starts the search outside any wanted layer.
    auto [x, y, layers, depth] =
        capi::parse("main_displayables_at_point", args, kwds, {"x", "y", "layers", "depth"}, capi::defaults(Py_None));
    return main_displayables_at_point(self, x, y, layers, depth);
}

// ------------------------------------------------------------ opacity

owned py_is_opaque(Render* self) { return capi::py_bool(self->opaque != 0); }

owned py_is_pixel_opaque(Render* self, PyObject* args, PyObject* kwds) {
    auto [x, y] = capi::parse("is_pixel_opaque", args, kwds, {"x", "y"});
    // The cheap answers come first: a point outside is never opaque, a render opaque as a whole is
    // opaque at each point inside, and only the remaining case asks the renderer.
    if (outside(self, x, y)) return capi::py_bool(false);
    if (truth_of_is_opaque(self)) return capi::py_bool(true);
    owned draw = draw_object();
    return call_method(draw.get(), names.is_pixel_opaque, as_object(self), x, y);
}

// ------------------------------------------------------------ textures, fills, placement

owned py_render_to_texture(Render* self, PyObject* args, PyObject* kwds) {
    auto [alpha_arg] = capi::parse("render_to_texture", args, kwds, {"alpha"}, capi::defaults(Py_True));
    PyObject* alpha = alpha_arg;
    // Two results are cached, one for a true alpha and one for a false alpha. Only the truth of
    // the argument picks the slot, so 1 and True share an entry.
    PyObject* kept = capi::truth(alpha) ? self->alpha_surface : self->surface;
    if (kept != Py_None) return owned::borrow(kept);
    owned draw = draw_object();
    owned method = capi::getattr(draw.get(), "render_to_texture");
    owned made = capi::call(method.get(), as_object(self), alpha);
    // Kept for later calls, which get this same object back and not a copy.
    capi::set_field(capi::truth(alpha) ? self->alpha_surface : self->surface, made);
    return made;
}

owned py_subsurface(Render* self, PyObject* args, PyObject* kwds) {
    auto [rect, focus] = capi::parse("subsurface", args, kwds, {"rect", "focus"}, capi::defaults(Py_False));
    return cut_subsurface(self, rect, focus);
}

owned py_fill(Render* self, PyObject* color) {
    // The colour becomes a Solid displayable, rendered at this render's size with both times at 0
    // and then blitted like any child.
    owned easy_color = this_module.lookup("tavik.easy.color");
    owned converted = capi::call(easy_color.get(), color);
    owned solid_type = this_module.lookup("tavik.display.imagelike.Solid");
    owned solid = capi::call(solid_type.get(), converted.get());
    owned w = capi::py_float(self->width), h = capi::py_float(self->height);
    owned rendered = capi::check(render_entry(solid.get(), w.get(), h.get(), 0.0, 0.0, 0));
    // Focus and main are both False, so the focus walks and the search for main displayables pass
    // over the fill.
    RenderBlitOptions options{2, Py_False, Py_False, Py_None};
    blit_at_origin(self, rendered.get(), &options);
    return capi::none();
}

owned py_canvas(Render* self) {
    owned make_surface = this_module.lookup("tavik.display.pgrender.surface");
    owned w = capi::py_float(self->width), h = capi::py_float(self->height);
    owned size = capi::tuple_of(w.get(), h.get());
    owned surface = capi::call(make_surface.get(), size.get(), Py_True);
    capi::call(this_module.global(names.mutated_surface).get(), surface.get());
    // The surface is blitted before the caller draws on it. The returned Canvas wraps the same
    // surface object.
    blit_at_origin(self, surface.get(), nullptr);
    return capi::call(this_module.global(names.Canvas).get(), surface.get());
}

owned py_screen_rect(Render* self, PyObject* args, PyObject* kwds) {
    auto [sx_arg, sy_arg, transform] = capi::parse("screen_rect", args, kwds, {"sx", "sy", "transform"});
    const double sx = capi::to_double(sx_arg);
    const double sy = capi::to_double(sy_arg);
    // The type is checked before the cast to Matrix below; None is let through and stands for the
    // identity.
    capi::check_argument_type(transform, "transform", matrix_types.matrix, capi::none_is::allowed);
    owned matrix = transform == Py_None ? identity_matrix() : owned::borrow(transform);
    const Matrix* m = as_matrix(matrix.get());

    const double w = self->width, h = self->height;
    const double xdx = m->xdx, xdy = m->xdy, ydx = m->ydx, ydy = m->ydy;
    // The four corners in the same order in both arrays: origin, end of the width, end of the
    // height, opposite corner. Under rotation or mirroring any of them can be the smallest, so all
    // four are compared. With sx = 10, w = 100, xdx = -1 and xdy = 0, x runs from -90 to 10.
    const double xs[4] = {sx, sx + w * xdx, sx + h * xdy, sx + (w * xdx + h * xdy)};
    const double ys[4] = {sy, sy + w * ydx, sy + h * ydy, sy + (w * ydx + h * ydy)};
    auto [minx, maxx] = std::minmax_element(xs, xs + 4);
    auto [miny, maxy] = std::minmax_element(ys, ys + 4);

    // The size is the extent from the corner before truncation: a node at a
    // fractional position is not grown to cover the fraction cut off.
    owned math = this_module.global(names.math);
    owned ceil = capi::getattr(math.get(), "ceil");
    auto integer = [](double v) { return capi::int_of(owned(capi::py_float(v)).get()); };
    auto ceiling = [&](double v) {
        owned c = capi::call(ceil.get(), owned(capi::py_float(v)).get());
        return capi::int_of(c.get());
    };
    // For corners at 10.6 and 20.2 this gives x = 10 and a width of 10, the extent of 9.6 rounded
    // up.
    owned x = integer(*minx), y = integer(*miny);
    owned width = ceiling(*maxx - *minx), height = ceiling(*maxy - *miny);
    return capi::tuple_of(x.get(), y.get(), width.get(), height.get());
}

owned py_place(Render* self, PyObject* args, PyObject* kwds) {
    // Only d is required. Other arguments left out arrive as null, so the tests below check for
    // null before comparing with None.
    auto [d, x, y, width, height, st, at, render, main] =
        capi::parse("place", args, kwds, {"d", "x", "y", "width", "height", "st", "at", "render", "main"}, 1);
    owned zero = capi::py_int(0);
    owned w = width && width != Py_None ? owned::borrow(width) : capi::py_float(self->width);
    owned h = height && height != Py_None ? owned::borrow(height) : capi::py_float(self->height);
    owned rendered;
    // A render passed in is used as it stands, and st and at are then ignored.
    if (render && render != Py_None) {
        rendered = owned::borrow(render);
    } else {
        // Missing times fall back to the module's current render_st and render_at, so the
        // displayable is rendered at the times in force now.
        owned s = st && st != Py_None ? owned::borrow(st) : this_module.global(names.render_st);
        owned a = at && at != Py_None ? owned::borrow(at) : this_module.global(names.render_at);
        owned entry = this_module.lookup("tavik.display.render.render");
        rendered = capi::call(entry.get(), d, w.get(), h.get(), s.get(), a.get());
    }
    // The displayable does the placing itself. It gets the resolved width and height, never None,
    // and main is True unless the caller gave it.
    owned method = capi::getattr(d, "place");
    capi::call_with_keywords(method.get(), {{"main", main ? main : Py_True}}, as_object(self), x ? x : zero.get(),
                             y ? y : zero.get(), w.get(), h.get(), rendered.get());
    return capi::none();
}

// Both products are made before either field changes, so a failure (a
// node with a reverse but no forward matrix among them) leaves the node as
// it was.
owned py_zoom(Render* self, PyObject* args, PyObject* kwds) {
    auto [xzoom, yzoom] = capi::parse("zoom", args, kwds, {"xzoom", "yzoom"});
    // A node without a transform starts from the identity in both directions, so the products
    // below have matrices to work on.
    if (self->reverse == Py_None) {
        owned identity = identity_matrix();
        capi::set_field(self->reverse, identity);
        capi::set_field(self->forward, identity);
    }
    owned zero = capi::py_int(0);
    // Each field is held from its read: the conversions and products run
    // script code that may replace it.
    owned old_reverse = owned::borrow(self->reverse);
    // Reverse takes the zoom itself and forward its reciprocal. From the identity, a zoom of 2
    // gives a reverse scale of 2 and a forward scale of 0.5, so a point at 100 outside maps to 50
    // inside.
    owned reverse = product(old_reverse.get(), matrix2d(xzoom, zero.get(), zero.get(), yzoom).get());
    owned inverse;
    // A zoom of zero on either axis has no reciprocal. The forward factor is then a zero matrix,
    // which avoids a division by zero.
    if (capi::truth(xzoom) && capi::truth(yzoom)) {
        owned one = capi::py_float(1.0);
        owned ix = capi::divide(one.get(), xzoom);
        owned iy = capi::divide(one.get(), yzoom);
        inverse = matrix2d(ix.get(), zero.get(), zero.get(), iy.get());
    } else {
        inverse = matrix2d(zero.get(), zero.get(), zero.get(), zero.get());
    }
    owned old_forward = owned::borrow(self->forward);
    owned forward = product(old_forward.get(), inverse.get());
    capi::set_field(self->reverse, reverse);
    capi::set_field(self->forward, forward);
    return capi::none();
}

}  // namespace tavik::display::render_module
