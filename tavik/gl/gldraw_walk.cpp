// GLDraw: clipping, surface textures, render-to-texture passes and the walk
// that draws a render tree.  The walk runs once per frame over the whole
// visible tree, so each level calls the next through the table of native
// methods with unboxed numbers and reads the Render, GLDraw and Matrix
// records directly; only the operations and clipping touch Python values.
#include "tavik/gl/gldraw_module.h"
#include "tavik/gles/draw_state.h"
#include "tavik/gles/pixel_store.h"

#include <cmath>
#include <vector>

namespace tavik::gl::draw {

using display::Matrix;
using display::Render;

namespace {

Render* as_render(PyObject* o) { return reinterpret_cast<Render*>(o); }
bool is_render(PyObject* o) { return capi::is_instance(o, state.render.type); }
bool is_grid(PyObject* o) { return capi::is_instance(o, state.texture.texture_grid); }

bool nearest_neighbor() {
    owned flag = state.module.lookup("tavik.config.nearest_neighbor");
    return capi::truth(flag.get());
}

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

std::array<owned, 5> entry_items(PyObject* entry) { return capi::unpack<5>(entry); }

owned new_clip(PyObject* x0, PyObject* y0, PyObject* x1, PyObject* y1) { return capi::make_tuple({x0, y0, x1, y1}); }

}  // namespace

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
    capi::set_field(self->clip_rtt_box, capi::make_tuple({x, y, w, h}));
    const held_environ environ = environ_of(self);
    environ->vtab->unset_clip(environ, self);
    return capi::none();
}

// ---------------------------------------------------------------- surface textures

owned load_texture(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [surf, transient] = capi::parse("load_texture", args, kwds, {"surf", "transient"}, capi::defaults(Py_False));
    owned grid = call_method(self->texture_cache, "get", surf, Py_None);
    if (!grid.is_none()) return grid;
    owned gltexture = state.module.global("gltexture");
    grid = call_method(gltexture.get(), "texture_grid_from_surface", surf, transient);
    capi::set_item(self->texture_cache, surf, grid.get());
    call_method(self->ready_texture_queue, "add", grid.get());
    return grid;
}

owned mutated_surface(GLDraw* self, PyObject* surf) {
    if (capi::contains(self->texture_cache, surf)) capi::del_item(self->texture_cache, surf);
    return capi::none();
}

owned ready_one_texture(GLDraw* self) {
    require_context(self);
    for (;;) {
        owned grid =
            capi::or_null_on(PyExc_KeyError, [&] { return capi::call_method(self->ready_texture_queue, "pop"); });
        if (!grid) return capi::py_bool(false);
        if (capi::truth(capi::getattr(grid.get(), "ready").get())) continue;
        call_method(grid.get(), "make_ready", Py_False);
        return capi::py_bool(true);
    }
}

owned solid_texture(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [w, h, color] = capi::parse("solid_texture", args, kwds, {"w", "h", "color"});
    owned four = capi::py_int(4), two = capi::py_int(2);
    owned size = capi::make_tuple({plus(w, four.get()).get(), plus(h, four.get()).get()});
    owned surface_factory = state.module.lookup("tavik.display.pgrender.surface");
    owned surf = capi::call(surface_factory.get(), size.get(), Py_True);
    call_method(surf.get(), "fill", color);
    owned rect = capi::make_tuple({two.get(), two.get(), w, h});
    owned inner = call_method(surf.get(), "subsurface", rect.get());
    return call_method(as_object(self), "load_texture", inner.get());
}

// ---------------------------------------------------------------- render-to-texture

namespace {

// Depth of pre-passes in progress on the GL thread; nested passes made
// inside one find their textures made already.
int preparing = 0;

}  // namespace

void require_thread() {
    if (state.gl_thread && state.gl_thread != SDL_ThreadID())
        capi::raise(PyExc_RuntimeError, gles::other_thread_refusal);
}

void require_context(const GLDraw* draw) {
    require_thread();
    if (!state.use_egl && !SDL_GL_GetCurrentContext()) capi::raise(PyExc_RuntimeError, gles::other_thread_refusal);
    if (draw->context.context && !gles::is_current(draw->context))
        capi::raise(PyExc_RuntimeError, gles::other_thread_refusal);
}

pass_guard::pass_guard(GLDraw* draw) : draw_(draw) {
    require_context(draw);
    if (draw->drawing) capi::raise(PyExc_RuntimeError, gles::nested_pass_refusal);
    draw->drawing = 1;
    Py_INCREF(as_object(draw));
}

pass_guard::~pass_guard() {
    // The arrays the pass's draws enabled point into memory of the pass.
    if (state.use_egl || SDL_GL_GetCurrentContext()) gles::disable_vertex_arrays(linked);
    draw_->drawing = 0;
    Py_DECREF(as_object(draw_));
}

// ---------------------------------------------------------------- the rule the pre-pass and the walk share

namespace {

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

// The transform each kind of pass starts its walk from.
PyObject* texture_start(GLDraw* self) { return self->virt_to_draw; }

owned half_start() {
    owned half = capi::py_float(0.5), zero = capi::py_int(0);
    return matrix2d(half.get(), zero.get(), zero.get(), half.get());
}

// How an operation draws each of its children: walked with the node's
// incoming transform (a fast dissolve), from the child's texture for an
// alpha setting, or from its successive halves (a pixellate).
enum class use { walked, texture, halved };

struct child_use {
    owned node;
    use how;
    owned alpha;
};

std::vector<child_use> operation_children(GLDraw* self, PyObject* what) {
    Render* r = as_render(what);
    int op = r->operation;
    std::vector<child_use> uses;
    if (op == state.DISSOLVE && self->fast_dissolve) {
        uses.push_back({child(r, 0), use::walked, owned()});
        uses.push_back({child(r, 1), use::walked, owned()});
    } else if (op == state.DISSOLVE) {
        owned operation_alpha = capi::getattr(what, "operation_alpha");
        uses.push_back({child(r, 0), use::texture, operation_alpha});
        uses.push_back({child(r, 1), use::texture, operation_alpha});
    } else if (op == state.IMAGEDISSOLVE) {
        owned operation_alpha = capi::getattr(what, "operation_alpha");
        uses.push_back({child(r, 0), use::texture, capi::py_bool(true)});
        uses.push_back({child(r, 1), use::texture, operation_alpha});
        uses.push_back({child(r, 2), use::texture, operation_alpha});
    } else if (op == state.PIXELLATE) {
        uses.push_back({child(r, 0), use::halved, owned()});
    } else if (op == state.FLATTEN) {
        uses.push_back({child(r, 0), use::texture, capi::py_bool(true)});
    }
    return uses;
}

// Whether a script subclass replaces the named method of the object.
bool replaced_method(PyObject* o, PyTypeObject* base, const char* name) {
    PyObject* own = _PyType_Lookup(Py_TYPE(o), capi::py_str(name).get());
    PyObject* native = _PyType_Lookup(base, capi::py_str(name).get());
    return own != native;
}

// A texture the walk asks for in the middle of a pass that no pre-pass
// made: making it now would take the framebuffer the pass draws into.
bool missing_in_pass(GLDraw* self, PyObject* node, PyObject* alpha) {
    if (!self->drawing || !is_render(node)) return false;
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
    ::tavik::gl::draw::draw(self, what, clip.get(), 0.0, 0.0, 1.0, 1.0, reverse.get(), nearest_neighbor(), 0);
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
    ::tavik::gl::draw::draw(self, PyTuple_GET_ITEM(c, 1), clip.get(), 0.0, 0.0, 1.0, 1.0, reverse, nearest_neighbor(),
                            0);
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
                            PyTuple_GET_ITEM(c, 2), nearest_neighbor(), 0);
    return capi::none();
}

// The draw functions the render-to-texture passes hand to the strategy: a
// function named draw_func over a tuple of what its method captured.
PyMethodDef draw_functions[] = {
    capi::method<&render_to_texture_draw>("draw_func"),
    capi::method<&pixel_opaque_draw>("draw_func"),
    capi::method<&half_draw>("draw_func"),
};

owned make_draw_func(PyMethodDef& def, std::initializer_list<PyObject*> values) {
    owned closure = capi::make_tuple(values);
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
    owned draw_func = make_draw_func(draw_functions[0], {as_object(self), what, alpha, width.get(), height.get()});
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
    owned rect = capi::make_tuple({x, y, one.get(), one.get()});
    owned what = call_method(what_in, "subsurface", rect.get());
    owned alpha_holder = capi::list_of(0);
    owned draw_func =
        make_draw_func(draw_functions[1], {as_object(self), what.get(), state.IDENTITY, alpha_holder.get()});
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
        make_draw_func(draw_functions[2], {as_object(self), what, reverse.get(), width.get(), height.get()});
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

bool rotated(PyObject* matrix) { return turns(matrix); }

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
    if (clipping && non_aligned && has_forward && rotated(forward.get())) non_aligned = false;
    if (capi::truth(forward.get()) && capi::is_instance(forward.get(), state.matrix.matrix)) {
        auto* f = reinterpret_cast<Matrix*>(forward.get());
        non_aligned = non_aligned || f->xdy != 0.0f || f->ydy != 0.0f;
    }

    if (is_operation(r->operation)) {
        owned half = half_start();
        for (auto& u : operation_children(self, what)) {
            owned start = owned::borrow(u.how == use::walked ? reverse : texture_start(self));
            if (u.how == use::halved) {
                // Not halved, the child is walked on the screen's own path,
                // stretched over the node: a turn above it reaches it.
                if (halves(r->operation_parameter)) start = owned::borrow(half.get());
                else if (stretchable(u.node.get())) start = pixellate_reverse(what, u.node.get(), reverse);
            }
            descend(self, u.node.get(), non_aligned, start.get());
            if (u.how == use::texture) call_method(u.node.get(), "render_to_texture", u.alpha.get());
            else if (u.how == use::halved) halved(self, u.node.get(), r->operation_parameter, false);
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
    int result = capi::guard_value(1, [&] {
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
    if (result == 1 && PyErr_Occurred()) capi::add_traceback("tavik.gl.gldraw.GLDraw.draw_render_textures");
    return result;
}

owned draw_render_textures_method(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [what, non_aligned] = capi::parse("draw_render_textures", args, kwds, {"what", "non_aligned"});
    bool flag = capi::truth(non_aligned);
    if (draw_render_textures(self, what, flag, 1) == 1) capi::fail();
    return capi::py_int(0);
}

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
        if (u.how == use::texture && missing_in_pass(self, u.node.get(), u.alpha.get())) missing = true;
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
    int result = capi::guard_value(1, [&] {
        if (!skip_dispatch)
            if (owned override = capi::find_override(as_object(self), &GLDrawType, "draw_transformed")) {
                owned answer =
                    capi::call(override.get(), what, clip, xo, yo, alpha, over, reverse, nearest != 0, subpixel != 0);
                return capi::to_int<int>(answer.get());
            }
        draw_steps(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel);
        return 0;
    });
    if (result == 1 && PyErr_Occurred()) capi::add_traceback("tavik.gl.gldraw.GLDraw.draw_transformed");
    return result;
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
