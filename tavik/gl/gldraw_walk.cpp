// GLDraw: clipping, and the walk that draws a render tree.  The walk runs
// once per frame over the whole visible tree, so each level calls the next
// through the table of native methods with unboxed numbers and reads the
// Render, GLDraw and Matrix records directly; only the operations and
// clipping touch Python values.  The rule of what the walk asks for (a
// node's own texture, an operation's children and their halves) is written
// here once, for the walk and the render-to-texture pre-pass alike.
#include "tavik/gl/gldraw_module.h"

#include <cmath>
#include <vector>

namespace tavik::gl::draw {

using display::Matrix;
using display::Render;

namespace {

bool is_grid(PyObject* o) { return capi::is_instance(o, state.texture.texture_grid); }

// The grid a texture drawing step is handed; None is refused with the
// conversion message, as any other non-grid.
TextureGrid* grid_argument(PyObject* o) {
    capi::check_cast(o, state.texture.texture_grid, capi::none_is::refused);
    return reinterpret_cast<TextureGrid*>(o);
}

// A drawing step returns nothing the walk uses; it only has to succeed.
void checked(const owned&) {}

// Child k of an operation: the first item of entry k of `children`.
owned child(Render* r, Py_ssize_t k) {
    owned entry = capi::item(r->children, k);
    return capi::item(entry.get(), 0);
}

}  // namespace

std::array<owned, 5> entry_items(PyObject* entry) { return capi::unpack<5>(entry); }

owned new_clip(PyObject* x0, PyObject* y0, PyObject* x1, PyObject* y1) { return capi::tuple_of(x0, y0, x1, y1); }

// ---------------------------------------------------------------- clipping

PyObject* set_clip(GLDraw* self, PyObject* clip, int skip_dispatch) {
    return capi::guard([&] {
        if (!skip_dispatch)
            if (owned override = capi::find_override(as_object(self), &GLDrawType, "set_clip"))
                return capi::call(override.get(), clip);
        if (compare(self->clip_cache, clip, Py_EQ)) return capi::none();
        const held_environ environ = environ_of(self);
        capi::set_field(self->clip_cache, owned::borrow(clip));
        environ->vtab->set_clip(environ, clip, self);
        return capi::none();
    });
}

owned set_clip_method(GLDraw* self, PyObject* clip) {
    capi::check_argument_type(clip, "clip", &PyTuple_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    return capi::check(set_clip(self, clip, 1));
}

owned clip_mode_screen(GLDraw* self) {
    capi::set_field(self->clip_cache, capi::none());
    capi::set_field(self->clip_rtt_box, capi::none());
    const held_environ environ = environ_of(self);
    environ->vtab->unset_clip(environ, self);
    return capi::none();
}

owned clip_mode_rtt(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [x, y, w, h] = capi::parse("clip_mode_rtt", args, kwds, {"x", "y", "w", "h"});
    capi::set_field(self->clip_cache, capi::none());
    capi::set_field(self->clip_rtt_box, capi::tuple_of(x, y, w, h));
    const held_environ environ = environ_of(self);
    environ->vtab->unset_clip(environ, self);
    return capi::none();
}

// ---------------------------------------------------------------- the rule the pre-pass and the walk share

bool is_operation(int op) {
    return op == state.DISSOLVE || op == state.IMAGEDISSOLVE || op == state.PIXELLATE || op == state.FLATTEN;
}

// A clip box cannot follow a transform that turns or shears.
bool turns(PyObject* reverse) {
    if (!capi::is_instance(reverse, state.matrix.matrix)) return false;
    auto* m = reinterpret_cast<Matrix*>(reverse);
    return m->xdy != 0.0f || m->ydx != 0.0f;
}

// A clipping node met under such a transform is drawn from a texture of
// its own; operations ignore their clipping.
bool drawn_from_own_texture(Render* r, PyObject* reverse) {
    return !is_operation(r->operation) && (r->xclipping || r->yclipping) && turns(reverse);
}

// What the children of a plain node are drawn with.
owned children_reverse(Render* r, PyObject* reverse) {
    if (r->reverse != Py_None && r->reverse != state.IDENTITY) return product(reverse, r->reverse);
    return owned::borrow(reverse);
}

owned half_start() {
    owned half = capi::py_float(0.5), zero = capi::py_int(0);
    return matrix2d(half.get(), zero.get(), zero.get(), half.get());
}

// The children an operation draws, and how (gldraw_module.h).
std::vector<child_use> operation_children(GLDraw* self, PyObject* what) {
    Render* r = as_render(what);
    int op = r->operation;
    std::vector<child_use> uses;
    if (op == state.DISSOLVE && self->fast_dissolve) {
        uses.push_back({child(r, 0), drawn_as::walked, owned()});
        uses.push_back({child(r, 1), drawn_as::walked, owned()});
    } else if (op == state.DISSOLVE) {
        owned operation_alpha = capi::getattr(what, "operation_alpha");
        uses.push_back({child(r, 0), drawn_as::texture, operation_alpha});
        uses.push_back({child(r, 1), drawn_as::texture, operation_alpha});
    } else if (op == state.IMAGEDISSOLVE) {
        owned operation_alpha = capi::getattr(what, "operation_alpha");
        uses.push_back({child(r, 0), drawn_as::texture, capi::py_bool(true)});
        uses.push_back({child(r, 1), drawn_as::texture, operation_alpha});
        uses.push_back({child(r, 2), drawn_as::texture, operation_alpha});
    } else if (op == state.PIXELLATE) {
        uses.push_back({child(r, 0), drawn_as::halved, owned()});
    } else if (op == state.FLATTEN) {
        uses.push_back({child(r, 0), drawn_as::texture, capi::py_bool(true)});
    }
    return uses;
}

namespace {

// Whether script code replaces the named method of the object (a subclass's
// method or an instance attribute), by the one rule of overrides.
bool replaced_method(PyObject* o, PyTypeObject* base, const char* name) {
    return static_cast<bool>(capi::find_override(o, base, name));
}

}  // namespace

// A texture the walk asks for in the middle of a pass that no pre-pass
// made: making it now would take the framebuffer the pass draws into.
bool missing_in_pass(GLDraw* self, PyObject* node, PyObject* alpha) {
    if (!self->drawing || !is_render(node)) return false;
    owned held = owned::borrow(node);  // the look for an override may run script code
    if (replaced_method(node, state.render.type, "render_to_texture")) return false;
    bool with_alpha = capi::truth(alpha);
    Render* r = as_render(node);
    return (with_alpha ? r->alpha_surface : r->surface) == Py_None;
}

// The successive halves of a pixellate's child: made by the pre-pass,
// taken from the caches by the walk.  Null when the walk finds one not made.
owned halved(GLDraw* self, PyObject* c, PyObject* parameter, bool walk) {
    owned p = owned::borrow(parameter);
    owned source = owned::borrow(c);
    owned one = capi::py_int(1), two = capi::py_int(2);
    bool replaced = replaced_method(as_object(self), &GLDrawType, "get_half");
    while (compare(p.get(), one.get(), Py_GT)) {
        p = capi::divide_in_place(p.get(), two.get());
        if (walk && self->drawing && !replaced && !capi::truth(capi::getattr(source.get(), "half_cache").get()))
            return owned();
        source = call_method(as_object(self), "get_half", source.get());
    }
    return source;
}

// Whether a pixellate with that parameter draws halves of its child; one
// that does not draws the child itself.
bool halves(PyObject* parameter) {
    owned one = capi::py_int(1);
    return compare(parameter, one.get(), Py_GT);
}

// The transform a pixellate draws `surf` (its child or that child's last
// half) with: stretched back over the node.
owned pixellate_reverse(PyObject* what, PyObject* surf, PyObject* reverse) {
    owned unit = capi::py_float(1.0), zero = capi::py_int(0);
    owned xs =
        divide(multiply(unit.get(), capi::getattr(what, "width").get()).get(), capi::getattr(surf, "width").get());
    owned ys =
        divide(multiply(unit.get(), capi::getattr(what, "height").get()).get(), capi::getattr(surf, "height").get());
    owned scale = matrix2d(xs.get(), zero.get(), zero.get(), ys.get());
    return product(reverse, scale.get());
}

// A render a pixellate can stretch over itself: one of no width or height
// fails the walk when it gets there, which a frame that never reaches it
// (under a transparent node) must not.
bool stretchable(PyObject* o) { return is_render(o) && as_render(o)->width != 0 && as_render(o)->height != 0; }

// ---------------------------------------------------------------- drawing the tree

namespace {

void blit(GLDraw* self, PyObject* grid, double xo, double yo, PyObject* reverse, double alpha, double over,
          int nearest) {
    TextureGrid* tg = grid_argument(grid);
    Matrix* m = matrix_argument(reverse, "reverse");
    checked(capi::check(state.drawing.blit(tg, xo, yo, m, alpha, over, environ_of(self), nearest, 0)));
}

owned render_texture(PyObject* node, PyObject* alpha) {
    owned grid = call_method(node, "render_to_texture", alpha);
    grid_argument(grid.get());
    return grid;
}

void set_clip_of(GLDraw* self, PyObject* clip) { capi::check(self->vtab->set_clip(self, clip, 0)); }

// The operation paths take their children from `children` and ignore the
// node's own alpha, over, nearest, reverse and clipping.  A texture no
// pre-pass made costs the picture its effect, never the frame: the
// children are drawn straight.
void draw_operation(GLDraw* self, PyObject* what, PyObject* clip, double xo, double yo, double alpha, double over,
                    PyObject* reverse, int nearest, int subpixel) {
    Render* r = as_render(what);
    int op = r->operation;
    std::vector<child_use> uses = operation_children(self, what);
    bool missing = false;
    for (auto& u : uses)
        if (u.how == drawn_as::texture && missing_in_pass(self, u.node.get(), u.alpha.get())) missing = true;
    owned surf;
    if (op == state.PIXELLATE) {
        surf = halved(self, uses[0].node.get(), r->operation_parameter, true);
        missing = !surf;
    }
    if (op == state.DISSOLVE && (self->fast_dissolve || missing)) {
        draw(self, uses[0].node.get(), clip, xo, yo, alpha, over, reverse, nearest, subpixel);
        owned complete = capi::getattr(what, "operation_complete");
        double alpha2 = capi::to_double(multiply(capi::py_float(alpha).get(), complete.get()).get());
        draw(self, uses[1].node.get(), clip, xo, yo, alpha2, over, reverse, nearest, subpixel);
        return;
    }
    if (missing) {
        // An image dissolve shows its new scene as far as it has come.
        size_t first = op == state.IMAGEDISSOLVE ? 1 : 0;
        double complete = op == state.IMAGEDISSOLVE ? r->operation_complete : 1.0;
        for (size_t k = first; k < uses.size(); ++k)
            draw(self, uses[k].node.get(), clip, xo, yo, k > first ? alpha * complete : alpha, over, reverse, nearest,
                 subpixel);
        return;
    }
    set_clip_of(self, clip);
    const held_environ environ = environ_of(self);
    if (op == state.DISSOLVE) {
        owned t0 = render_texture(uses[0].node.get(), uses[0].alpha.get());
        owned t1 = render_texture(uses[1].node.get(), uses[1].alpha.get());
        owned m = product(reverse, self->draw_to_virt);
        Matrix* mm = matrix_argument(m.get(), "reverse");
        checked(capi::check(state.drawing.blend(reinterpret_cast<TextureGrid*>(t0.get()),
                                                reinterpret_cast<TextureGrid*>(t1.get()), xo, yo, mm, alpha, over,
                                                r->operation_complete, environ, nearest, 0)));
    } else if (op == state.IMAGEDISSOLVE) {
        owned t0 = render_texture(uses[0].node.get(), uses[0].alpha.get());
        owned t1 = render_texture(uses[1].node.get(), uses[1].alpha.get());
        owned t2 = render_texture(uses[2].node.get(), uses[2].alpha.get());
        owned m = product(reverse, self->draw_to_virt);
        Matrix* mm = matrix_argument(m.get(), "reverse");
        int ramp = capi::to_int<int>(r->operation_parameter);
        checked(capi::check(state.drawing.imageblend(reinterpret_cast<TextureGrid*>(t0.get()),
                                                     reinterpret_cast<TextureGrid*>(t1.get()),
                                                     reinterpret_cast<TextureGrid*>(t2.get()), xo, yo, mm, alpha, over,
                                                     r->operation_complete, ramp, environ, nearest, 0)));
    } else if (op == state.PIXELLATE) {
        owned r2 = pixellate_reverse(what, surf.get(), reverse);
        // Not halved at all (a parameter of 1 or less): a render or surface
        // is drawn as it is.
        if (!is_grid(surf.get())) draw(self, surf.get(), clip, xo, yo, alpha, over, r2.get(), 1, subpixel);
        else blit(self, surf.get(), xo, yo, r2.get(), alpha, over, 1);
    } else {  // FLATTEN
        owned t = render_texture(uses[0].node.get(), uses[0].alpha.get());
        owned m = product(reverse, self->draw_to_virt);
        blit(self, t.get(), xo, yo, m.get(), alpha, over, nearest);
    }
}

void draw_render(GLDraw* self, PyObject* what, PyObject* clip_in, double xo, double yo, double alpha, double over,
                 PyObject* reverse, int nearest, int subpixel) {
    Render* r = as_render(what);
    Matrix* R = matrix_argument(reverse, "reverse");

    if (r->text_input) {
        owned rect = call_method(what, "screen_rect", capi::py_float(xo).get(), capi::py_float(yo).get(), reverse);
        owned interface = state.module.lookup("tavik.display.interface");
        capi::setattr(interface.get(), "text_rect", rect.get());
    }

    if (is_operation(r->operation)) {
        draw_operation(self, what, clip_in, xo, yo, alpha, over, reverse, nearest, subpixel);
        return;
    }

    owned clip = owned::borrow(clip_in);
    if (drawn_from_own_texture(r, reverse)) {
        // Without its texture the node is drawn unclipped rather than lost.
        if (!missing_in_pass(self, what, Py_True)) {
            owned tex = call_method(what, "render_to_texture", Py_True);
            owned m = product(reverse, self->draw_to_virt);
            draw(self, tex.get(), clip.get(), xo, yo, alpha, over, m.get(), nearest, subpixel);
            return;
        }
    } else if (r->xclipping || r->yclipping) {
        auto box = capi::unpack<4>(clip.get());
        owned width = capi::getattr(what, "width"), height = capi::getattr(what, "height");
        owned corner = call_method(reverse, "transform", width.get(), height.get());
        auto [tx, ty] = capi::unpack<2>(corner.get());
        owned x = capi::py_float(xo), y = capi::py_float(yo);
        if (r->xclipping) {
            owned far = plus(x.get(), tx.get());
            box[0] = larger(box[0].get(), smaller(x.get(), far.get()).get());
            box[2] = smaller(box[2].get(), larger(x.get(), far.get()).get());
        }
        if (r->yclipping) {
            owned far = plus(y.get(), ty.get());
            box[1] = larger(box[1].get(), smaller(y.get(), far.get()).get());
            box[3] = smaller(box[3].get(), larger(y.get(), far.get()).get());
        }
        // A box of no area keeps nothing; the shaders' margin around a box
        // would let a row or column of its children through.
        if (!capi::compare(box[0].get(), box[2].get(), Py_LT) || !capi::compare(box[1].get(), box[3].get(), Py_LT))
            return;
        clip = new_clip(box[0].get(), box[1].get(), box[2].get(), box[3].get());
    }

    if (r->nearest != Py_None) nearest = capi::truth(r->nearest);
    alpha *= r->alpha;
    if (alpha <= 0.003) return;
    owned child_reverse = children_reverse(r, reverse);
    over *= r->over;

    // Children keep their place in the walk even if drawing changes the
    // list: iterate over the list object as the interpreter would.
    capi::iterate children(r->visible_children);
    const double xdx = R->xdx, xdy = R->xdy, ydx = R->ydx, ydy = R->ydy;
    for (owned entry : children) {
        PyObject* next = entry.get();
        PyObject* c;
        PyObject* cx_o;
        PyObject* cy_o;
        std::array<owned, 5> items;
        if (PyTuple_CheckExact(next) && PyTuple_GET_SIZE(next) == 5) {
            c = PyTuple_GET_ITEM(next, 0);
            cx_o = PyTuple_GET_ITEM(next, 1);
            cy_o = PyTuple_GET_ITEM(next, 2);
        } else {
            items = entry_items(next);
            c = items[0].get();
            cx_o = items[1].get();
            cy_o = items[2].get();
        }
        if (Py_TYPE(cx_o) == &PyFloat_Type) subpixel = 1;
        double cx = capi::to_double(cx_o), cy = capi::to_double(cy_o);
        draw(self, c, clip.get(), xo + (cx * xdx + cy * xdy), yo + (cx * ydx + cy * ydy), alpha, over,
             child_reverse.get(), nearest, subpixel);
    }
}

void draw_steps(GLDraw* self, PyObject* what, PyObject* clip, double xo, double yo, double alpha, double over,
                PyObject* reverse, int nearest, int subpixel) {
    if (is_render(what)) {
        capi::recursion_guard guard(" while drawing a render tree");
        draw_render(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel);
    } else if (is_grid(what)) {
        Matrix* R = matrix_argument(reverse, "reverse");
        if (!subpixel && R->vtab->is_unit_aligned(R, 0)) {
            // The interpreter's round: the nearest whole number, halves away from zero.
            xo = std::round(xo);
            yo = std::round(yo);
        }
        set_clip_of(self, clip);
        blit(self, what, xo, yo, reverse, alpha, over, nearest);
    } else {
        owned surface_type = state.module.lookup("gorble.Surface");
        int is_surface = capi::check_status(PyObject_IsInstance(what, surface_type.get()));
        if (!is_surface) {
            owned text = capi::repr(what);
            capi::raise_format(PyExc_Exception, "Unknown drawing type. %s", PyString_AS_STRING(text.get()));
        }
        // An override of load_texture may hand back a surface again.
        capi::recursion_guard guard(" while drawing a surface");
        owned grid = call_method(as_object(self), "load_texture", what);
        draw(self, grid.get(), clip, xo, yo, alpha, over, reverse, nearest, subpixel);
    }
}

}  // namespace

int draw_transformed(GLDraw* self, PyObject* what, PyObject* clip, double xo, double yo, double alpha, double over,
                     PyObject* reverse, int nearest, int subpixel, int skip_dispatch) {
    return capi::guard_value(1, [&] {
        return capi::traced("tavik.gl.gldraw.GLDraw.draw_transformed", [&] {
            if (!skip_dispatch)
                if (owned override = capi::find_override(as_object(self), &GLDrawType, "draw_transformed")) {
                    owned answer = capi::call(override.get(), what, clip, xo, yo, alpha, over, reverse, nearest != 0,
                                              subpixel != 0);
                    return capi::to_int<int>(answer.get());
                }
            draw_steps(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel);
            return 0;
        });
    });
}

owned draw_transformed_method(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto a = capi::parse("draw_transformed", args, kwds,
                         {"what", "clip", "xo", "yo", "alpha", "over", "reverse", "nearest", "subpixel"});
    double xo = capi::to_double(a[2]), yo = capi::to_double(a[3]);
    double alpha = capi::to_double(a[4]), over = capi::to_double(a[5]);
    bool nearest = capi::truth(a[7]), subpixel = capi::truth(a[8]);
    capi::check_argument_type(a[1], "clip", &PyTuple_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    capi::check_argument_type(a[6], "reverse", state.matrix.matrix, capi::none_is::allowed);
    if (draw_transformed(self, a[0], a[1], xo, yo, alpha, over, a[6], nearest, subpixel, 1) == 1) capi::fail();
    return capi::py_int(0);
}

}  // namespace tavik::gl::draw
