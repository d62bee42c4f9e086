// GLDraw: render-to-texture passes (a tree drawn into a texture grid, the
// pixel test, the halves of a pixellate), and the pre-pass that makes every
// texture a walk will ask for before its pass starts.  The pre-pass takes
// each decision from the rule it shares with the walk (gldraw_walk.cpp).
#include "tavik/gl/gldraw_module.h"
#include "tavik/gles/pixel_store.h"

#include <vector>

namespace tavik::gl::draw {

using display::Matrix;
using display::Render;

namespace {

// Depth of pre-passes in progress on the GL thread; nested passes made
// inside one find their textures made already.
int preparing = 0;

// Makes the textures the walk of `what` from `start` will ask for before
// its pass starts: one made in the middle of it would need the framebuffer
// the pass draws into.  Inside the pre-pass they are made already,
// children first.
void prepare_textures(GLDraw* self, PyObject* what, PyObject* start) {
    require_context(self);
    if (preparing || !is_render(what)) return;
    prepare_from(self, what, start);
}

owned texture_grid_from_drawing(GLDraw* self, PyObject* width, PyObject* height, PyObject* draw_func) {
    owned gltexture = state.module.global("gltexture");
    pass_guard pass(self);
    own_gl_state();
    return call_method(gltexture.get(), "texture_grid_from_drawing", width, height, draw_func, self->rtt,
                       self->environ);
}

std::array<capi::arg, 4> tile(const char* name, PyObject* args, PyObject* kwds) {
    return capi::parse(name, args, kwds, {"x", "y", "w", "h"});
}

owned clip_mode_rtt_call(PyObject* draw, PyObject* x, PyObject* y, PyObject* w, PyObject* h) {
    return call_method(draw, "clip_mode_rtt", x, y, w, h);
}

owned zero_origin_clip(PyObject* width, PyObject* height) {
    owned zero = capi::py_int(0);
    return new_clip(zero.get(), zero.get(), width, height);
}

// render_to_texture's: (self, what, alpha, width, height).
owned render_to_texture_draw(PyObject* c, PyObject* args, PyObject* kwds) {
    auto [x, y, w, h] = tile("draw_func", args, kwds);
    PyObject* draw = PyTuple_GET_ITEM(c, 0);
    PyObject* what = PyTuple_GET_ITEM(c, 1);
    GLDraw* self = as_draw(draw);
    clip_mode_rtt_call(draw, x, y, w, h);
    clear(0.0f, 0.0f, 0.0f, capi::truth(PyTuple_GET_ITEM(c, 2)) ? 0.0f : 1.0f);
    owned clip = zero_origin_clip(PyTuple_GET_ITEM(c, 3), PyTuple_GET_ITEM(c, 4));
    capi::set_field(self->default_clip, clip);
    owned reverse = owned::borrow(texture_start(self));
    ::tavik::gl::draw::draw(self, what, clip.get(), 0.0, 0.0, 1.0, 1.0, reverse.get(),
                            gles::flag(state.module, "tavik.config.nearest_neighbor"), 0);
    return capi::none();
}

// is_pixel_opaque's: (self, what, reverse, alpha_holder); the tile is not used.
owned pixel_opaque_draw(PyObject* c, PyObject* args, PyObject* kwds) {
    tile("draw_func", args, kwds);
    PyObject* draw = PyTuple_GET_ITEM(c, 0);
    GLDraw* self = as_draw(draw);
    const held_environ environ = environ_of(self);
    environ->vtab->viewport(environ, 0, 0, 1, 1);
    environ->vtab->ortho(environ, 0, 1, 0, 1, -1, 1);
    owned zero = capi::py_int(0), one = capi::py_int(1);
    clip_mode_rtt_call(draw, zero.get(), zero.get(), one.get(), one.get());
    clear(0.0f, 0.0f, 0.0f, 0.0f);
    PyObject* reverse = PyTuple_GET_ITEM(c, 2);
    capi::check_cast(reverse, state.matrix.matrix, capi::none_is::allowed);
    owned clip = new_clip(zero.get(), zero.get(), one.get(), one.get());
    ::tavik::gl::draw::draw(self, PyTuple_GET_ITEM(c, 1), clip.get(), 0.0, 0.0, 1.0, 1.0, reverse,
                            gles::flag(state.module, "tavik.config.nearest_neighbor"), 0);
    GLubyte pixel[4] = {0, 0, 0, 0};
    gles::tight_pixel_rows(linked, true);
    check_entry(state.gl.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel));
    owned alpha = capi::py_int(pixel[3]);
    capi::set_item(PyTuple_GET_ITEM(c, 3), zero.get(), alpha.get());
    return capi::none();
}

// get_half's: (draw, what, reverse, width, height).
owned half_draw(PyObject* c, PyObject* args, PyObject* kwds) {
    auto [x, y, w, h] = tile("draw_func", args, kwds);
    PyObject* draw = PyTuple_GET_ITEM(c, 0);
    clear(0.0f, 0.0f, 0.0f, 1.0f);
    clip_mode_rtt_call(draw, x, y, w, h);
    owned clip = zero_origin_clip(PyTuple_GET_ITEM(c, 3), PyTuple_GET_ITEM(c, 4));
    ::tavik::gl::draw::draw(as_draw(draw), PyTuple_GET_ITEM(c, 1), clip.get(), 0.0, 0.0, 1.0, 1.0,
                            PyTuple_GET_ITEM(c, 2), gles::flag(state.module, "tavik.config.nearest_neighbor"), 0);
    return capi::none();
}

// The draw functions the render-to-texture passes hand to the strategy: a
// function named draw_func over a tuple of what its method captured.
PyMethodDef draw_functions[] = {
    capi::method<&render_to_texture_draw>("draw_func"),
    capi::method<&pixel_opaque_draw>("draw_func"),
    capi::method<&half_draw>("draw_func"),
};

template <class... A>
owned make_draw_func(PyMethodDef& def, const A&... values) {
    owned closure = capi::tuple_of(values...);
    return capi::bound_function(&def, closure.get());
}

owned size_of(PyObject* what, const char* name, PyObject* draw_per_virt) {
    owned size = capi::getattr(what, name);
    owned scaled = multiply(size.get(), draw_per_virt);
    owned ceil = state.module.lookup("math.ceil");
    owned rounded_up = capi::call(ceil.get(), scaled.get());
    return int_of(rounded_up.get());
}

}  // namespace

owned render_to_texture(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [what, alpha] = capi::parse("render_to_texture", args, kwds, {"what", "alpha"});
    refuse_none(what, "what");
    owned width = size_of(what, "width", self->draw_per_virt);
    owned height = size_of(what, "height", self->draw_per_virt);
    owned draw_func = make_draw_func(draw_functions[0], as_object(self), what, alpha, width.get(), height.get());
    if (is_render(what)) call_method(what, "is_opaque");
    owned start = owned::borrow(texture_start(self));
    prepare_textures(self, what, start.get());
    owned grid = texture_grid_from_drawing(self, width.get(), height.get(), draw_func.get());
    self->did_render_to_texture = 1;
    return grid;
}

owned is_pixel_opaque(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [what_in, x, y] = capi::parse("is_pixel_opaque", args, kwds, {"what", "x", "y"});
    refuse_none(what_in, "what");
    owned zero = capi::py_int(0), one = capi::py_int(1);
    auto at_least = [](PyObject* a, PyObject* b) { return compare(a, b, Py_GE); };
    if (compare(x, zero.get(), Py_LT) || compare(y, zero.get(), Py_LT)) return zero;
    if (at_least(x, capi::getattr(what_in, "width").get()) || at_least(y, capi::getattr(what_in, "height").get()))
        return zero;
    owned rect = capi::tuple_of(x, y, one.get(), one.get());
    owned what = call_method(what_in, "subsurface", rect.get());
    owned alpha_holder = capi::list_of(0);
    owned draw_func =
        make_draw_func(draw_functions[1], as_object(self), what.get(), state.IDENTITY, alpha_holder.get());
    prepare_textures(self, what.get(), state.IDENTITY);
    self->did_render_to_texture = 0;
    texture_grid_from_drawing(self, one.get(), one.get(), draw_func.get());
    if (self->did_render_to_texture) texture_grid_from_drawing(self, one.get(), one.get(), draw_func.get());
    call_method(what.get(), "kill");
    return capi::item(alpha_holder.get(), 0);
}

owned get_half(GLDraw* self, PyObject* what) {
    refuse_none(what, "what");
    owned cached = capi::getattr(what, "half_cache");
    if (capi::truth(cached.get())) return cached;
    owned one = capi::py_int(1), two = capi::py_int(2);
    owned reverse = half_start();
    owned width = larger(divide(capi::getattr(what, "width").get(), two.get()).get(), one.get());
    owned height = larger(divide(capi::getattr(what, "height").get(), two.get()).get(), one.get());
    owned draw_func =
        make_draw_func(draw_functions[2], as_object(self), what, reverse.get(), width.get(), height.get());
    if (is_render(what)) call_method(what, "is_opaque");
    prepare_textures(self, what, reverse.get());
    owned grid = texture_grid_from_drawing(self, width.get(), height.get(), draw_func.get());
    capi::setattr(what, "half_cache", grid.get());
    return grid;
}

// ---------------------------------------------------------------- the pre-pass

namespace {

// The transform a pre-pass step hands its child when the call goes through
// the table of native methods (a script subclass's draw_render_textures may
// take it): the entry that carries on the walk starts from it.  GL thread
// only; it lives for one such call.
PyObject* handed_reverse = nullptr;

PyObject* take_handed_reverse() {
    PyObject* reverse = handed_reverse ? handed_reverse : state.IDENTITY;
    handed_reverse = nullptr;
    return reverse;
}

void prepare(GLDraw* self, PyObject* what, bool non_aligned, PyObject* reverse);

// One child of the pre-pass, through the table when a script subclass
// takes the step.
void descend(GLDraw* self, PyObject* c, bool non_aligned, PyObject* reverse) {
    if (capi::find_override(as_object(self), &GLDrawType, "draw_render_textures")) {
        handed_reverse = reverse;
        int status = self->vtab->draw_render_textures(self, c, non_aligned, 0);
        handed_reverse = nullptr;
        if (status == 1) capi::fail();
    } else {
        prepare(self, c, non_aligned, reverse);
    }
}

// `reverse` is the transform the walk will have reached when it meets
// `what`; every decision is the walk's own (drawn_from_own_texture,
// operation_children, children_reverse, halved), taken from the same
// values, so each texture the walk asks for is made here first.
void prepare(GLDraw* self, PyObject* what, bool non_aligned, PyObject* reverse) {
    if (!is_render(what)) return;
    capi::recursion_guard guard(" while preparing render textures");
    Render* r = as_render(what);
    bool clipping = r->xclipping || r->yclipping;
    // Held: the truth test can run a script subclass's code, which may
    // replace the field.
    owned forward = owned::borrow(r->forward);
    bool has_forward = !forward.is_none();
    if (clipping && non_aligned && has_forward && turns(forward.get())) non_aligned = false;
    if (capi::truth(forward.get()) && capi::is_instance(forward.get(), state.matrix.matrix)) {
        auto* f = reinterpret_cast<Matrix*>(forward.get());
        non_aligned = non_aligned || f->xdy != 0.0f || f->ydy != 0.0f;
    }

    if (is_operation(r->operation)) {
        owned half = half_start();
        for (auto& u : operation_children(self, what)) {
            owned start = owned::borrow(u.how == drawn_as::walked ? reverse : texture_start(self));
            if (u.how == drawn_as::halved) {
                // Not halved, the child is walked on the screen's own path,
                // stretched over the node: a turn above it reaches it.
                if (halves(r->operation_parameter)) start = owned::borrow(half.get());
                else if (stretchable(u.node.get())) start = pixellate_reverse(what, u.node.get(), reverse);
            }
            descend(self, u.node.get(), non_aligned, start.get());
            if (u.how == drawn_as::texture) call_method(u.node.get(), "render_to_texture", u.alpha.get());
            else if (u.how == drawn_as::halved) halved(self, u.node.get(), r->operation_parameter, false);
        }
        return;
    }

    // A node drawn from its texture is walked in it from the texture's start.
    bool own_texture = drawn_from_own_texture(r, reverse);
    owned inner = children_reverse(r, own_texture ? texture_start(self) : reverse);
    for (owned entry : capi::iterate(r->visible_children)) {
        auto items = entry_items(entry.get());
        descend(self, items[0].get(), non_aligned, inner.get());
    }
    if (own_texture) call_method(what, "render_to_texture", Py_True);
}

}  // namespace

void prepare_from(GLDraw* self, PyObject* what, PyObject* start) {
    handed_reverse = start;
    int status = self->vtab->draw_render_textures(self, what, 0, 0);
    handed_reverse = nullptr;
    if (status == 1) capi::fail();
}

int draw_render_textures(GLDraw* self, PyObject* what, int non_aligned, int skip_dispatch) {
    return capi::guard_value(1, [&] {
        return capi::traced("tavik.gl.gldraw.GLDraw.draw_render_textures", [&] {
            if (!skip_dispatch)
                if (owned override = capi::find_override(as_object(self), &GLDrawType, "draw_render_textures")) {
                    owned answer = capi::call(override.get(), what, capi::py_bool(non_aligned).get());
                    return capi::to_int<int>(answer.get());
                }
            owned reverse = owned::borrow(take_handed_reverse());
            struct depth {
                depth() { ++preparing; }
                ~depth() { --preparing; }
            } inside;
            prepare(self, what, non_aligned != 0, reverse.get());
            return 0;
        });
    });
}

owned draw_render_textures_method(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [what, non_aligned] = capi::parse("draw_render_textures", args, kwds, {"what", "non_aligned"});
    bool flag = capi::truth(non_aligned);
    if (draw_render_textures(self, what, flag, 1) == 1) capi::fail();
    return capi::py_int(0);
}

}  // namespace tavik::gl::draw
