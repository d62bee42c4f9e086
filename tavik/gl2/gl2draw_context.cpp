// tavik.gl2.gl2draw's GL2DrawingContext: the walk of a render tree for a
// GL2Draw, which turns surfaces into textures and draws models with the
// programs the shader cache gives for their shader parts; and a pass's
// start of the walk.
#include "tavik/gl2/gl2draw_module.h"

#include "capi/gc_fields.h"
#include "capi/pin.h"

#include "tavik/display/render.h"
#include "tavik/gl2/gl2texture.h"

namespace {

using namespace tavik::gl2;
using namespace tavik::gl2::draw_module;
using tavik::display::Render;

// The state that changes as the walk goes down a render tree. py_draw keeps references to shaders,
// uniforms and clip_polygon, draw_render puts new objects in the fields for its own subtree, and
// py_draw puts the kept ones back. This works only while the objects themselves are never
// modified: a tuple or dict changed in place would also change what an outer level is about to
// restore.
struct DrawingContext {
    PyObject_HEAD PyObject* draw_object;  // the GL2Draw, or None
    PyObject* clip_polygon;               // Polygon in drawable space, or None
    PyObject* shaders;                    // tuple of shader part names
    PyObject* uniforms;                   // dict; replaced by a copy, never changed
    capi::pin_count pins;                 // draws in progress, which read the fields above unheld
};

DrawingContext* as_context(PyObject* o) { return reinterpret_cast<DrawingContext*>(o); }

// The object fields that context_gc sets to None, traverses, clears and releases. A PyObject*
// field added to the struct belongs in this list too.
constexpr PyObject* DrawingContext::*const context_references[] = {
    &DrawingContext::draw_object, &DrawingContext::clip_polygon, &DrawingContext::shaders, &DrawingContext::uniforms};
using context_gc = capi::gc_fields<DrawingContext, context_references>;

PyObject* context_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    // Fields start as None rather than null, so a context whose __init__ never ran is turned away
    // by drawing_object with a TypeError.
    return capi::new_instance<DrawingContext>(type, [](DrawingContext* c) { context_gc::set_none(c); });
}

int context_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [draw] = capi::parse("__init__", args, kwds, {"draw"});
        capi::check_argument_type(draw, "draw", &GL2DrawType, capi::none_is::allowed);
        DrawingContext* c = as_context(o);
        // draw_model and draw_render read the fields without holding references, and script code
        // they call could reach __init__ again; resetting the fields then would free objects still
        // in use.
        capi::refuse_if_pinned(c->pins, "cannot initialise a GL2DrawingContext again while it draws");
        capi::set_field(c->draw_object, draw);
        capi::set_field(c->clip_polygon, Py_None);
        capi::set_field(c->shaders, capi::tuple_of());
        owned uniforms = capi::check(PyDict_New());
        capi::set_field(c->uniforms, uniforms.get());
    });
}

// A walk draws with Matrices only: None would reach the products and the
// uniform as a matrix.
void check_transform(PyObject* transform) {
    capi::check_argument_type(transform, "transform", matrix_types.matrix, capi::none_is::refused);
}

GL2Draw* drawing_object(DrawingContext* self) {
    // None passes __init__, so the check has to be made here, before the object is read as a
    // GL2Draw.
    if (!capi::is_instance(self->draw_object, &GL2DrawType))
        capi::raise(PyExc_TypeError, "a GL2DrawingContext without a GL2Draw cannot draw");
    return as_draw(self->draw_object);
}

// After the perspective divide the positions are final: w becomes 1 so
// that GL does not divide them a second time.
void finish_divide(Mesh* mesh) {
    owned polygons = owned::borrow(mesh->polygons);
    if (!PyList_Check(polygons.get())) return;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(polygons.get()); i++) {
        PyObject* item = PyList_GET_ITEM(polygons.get(), i);
        if (!capi::is_instance(item, geometry.polygon)) continue;
        Polygon* p = reinterpret_cast<Polygon*>(item);
        // With fewer than four floats a point has no w to write.
        if (p->stride < 4) continue;
        // Points lie one after another, stride floats each, with w as the fourth: for stride 6,
        // point 2 has its w at 2 * 6 + 3 = 15.
        for (int k = 0; k < p->points; k++) p->data[static_cast<std::ptrdiff_t>(k) * p->stride + 3] = 1.0f;
    }
}

// Draws one model in one of two ways. Without a clip polygon the mesh goes to GL as it is and
// uTransform carries the transform. With one, the mesh is transformed and divided here, because
// the clip polygon is in drawable space and the crop must compare positions in that same space.
owned draw_model(DrawingContext* self, PyObject* model, PyObject* transform_arg) {
    const capi::pin in_use(as_object(self), self->pins);
    check_transform(transform_arg);
    GL2Draw* draw = drawing_object(self);
    owned mesh = capi::getattr(model, "mesh");
    capi::check_cast(mesh.get(), geometry.mesh, capi::none_is::refused);
    owned transform = owned::borrow(transform_arg);
    if (self->clip_polygon != Py_None) {
        Mesh* m = reinterpret_cast<Mesh*>(mesh.get());
        owned moved =
            capi::check(m->vtab->multiply_matrix(m, reinterpret_cast<tavik::display::Matrix*>(transform_arg), 0));
        capi::check_cast(moved.get(), geometry.mesh, capi::none_is::refused);
        Mesh* divided = reinterpret_cast<Mesh*>(moved.get());
        divided->vtab->perspective_divide_inplace(divided, 0);
        finish_divide(divided);
        mesh = capi::check(divided->vtab->crop(divided, reinterpret_cast<Polygon*>(self->clip_polygon), 0));
        capi::check_cast(mesh.get(), geometry.mesh, capi::none_is::refused);
        // The positions already include the transform; passing it on as uTransform would apply it
        // twice.
        transform = owned::borrow(identity_matrix);
    }
    owned model_shaders = capi::getattr(model, "shaders");
    // Parts gathered on the way down come before the model's own: ("tavik.alpha",) and ("a",) ask
    // the cache for ("tavik.alpha", "a"). With nothing gathered the model's own value is passed on
    // unchanged.
    owned parts = PyTuple_GET_SIZE(self->shaders) ? capi::concat(self->shaders, model_shaders.get()) : model_shaders;
    owned program = capi::call_method(draw->shader_cache, "get", parts.get());
    capi::call_method(program.get(), "start");
    // Uniforms are handed over between start and draw: the model's first, then those gathered by
    // the walk, then uTransform, so the walk's values come later where a name is in both.
    capi::call_method(model, "program_uniforms", program.get());
    if (PyDict_Size(self->uniforms)) capi::call_method(program.get(), "set_uniforms", self->uniforms);
    capi::call_method(program.get(), "set_uniform", capi::py_str("uTransform"), transform);
    capi::call_method(program.get(), "draw", mesh.get());
    capi::call_method(program.get(), "finish");
    return capi::none();
}

owned py_draw_model(DrawingContext* self, PyObject* args, PyObject* kwds) {
    auto [model, transform] = capi::parse("draw_model", args, kwds, {"model", "transform"});
    return draw_model(self, model, transform);
}

// Uploads what a surface's cache entry needs when it was made after the
// tree was loaded (its entry was dropped since): without this it would
// be drawn from a texture that holds nothing.  An upload draws in a
// framebuffer of its own and puts back the state the walk draws with.
void ensure_uploaded(GL2Draw* draw, PyObject* drawable) {
    // Only a texture or a render already marked loaded skips the upload; whatever else
    // load_texture returned goes to the loader.
    if (capi::is_instance(drawable, gltexture_type) && reinterpret_cast<GLTexture*>(drawable)->loaded) return;
    if (capi::is_instance(drawable, render_type) && reinterpret_cast<Render*>(drawable)->loaded) return;
    capi::call_method(as_object(draw), "load_all_textures", drawable);
}

bool has_depth(Render* render) {
    // Having the key is enough; its value is not looked at.
    return render->properties != Py_None && capi::contains(render->properties, capi::py_str("depth").get());
}

// The render part of draw: steps that accumulate clip, alpha, shader parts
// and uniforms, then the children.  Returns None for a render clipped
// away or drawn through its cached model, 0 after its children.
owned draw_render(DrawingContext* self, Render* render, PyObject* transform) {
    PyObject* what = as_object(render);
    if (render->text_input) {
        owned rect = capi::call_method(what, "screen_rect", capi::py_int(0), capi::py_int(0), transform);
        set_script_attribute("tavik.display.interface", "text_rect", rect.get());
    }
    if (render->xclipping || render->yclipping) {
        // The clip area is the render's whole box, 0, 0 to width, height, whichever of the two
        // flags is set. It is built in the render's own coordinates and then carried by the
        // transform into drawable space, where clip_polygon lives.
        Polygon* area =
            make_rectangle(0.0, 0.0, static_cast<double>(render->width), static_cast<double>(render->height), 0);
        if (!area) capi::fail();
        owned area_owner = owned::steal(as_object(area));
        area->vtab->multiply_matrix_inplace(area, reinterpret_cast<tavik::display::Matrix*>(transform), 0);
        area->vtab->perspective_divide_inplace(area, 0);
        owned clip = area_owner;
        if (self->clip_polygon != Py_None) {
            Polygon* saved = reinterpret_cast<Polygon*>(self->clip_polygon);
            // Nested clips only ever shrink: the new area is cut by the one inherited from above,
            // and None means that nothing is left to draw.
            clip = capi::check(saved->vtab->intersect(saved, area, 0));
        }
        if (clip.is_none()) return capi::none();
        capi::check_cast(clip.get(), geometry.polygon, capi::none_is::refused);
        capi::set_field(self->clip_polygon, clip.get());
    }
    if (render->alpha != 1.0 || render->over != 1.0) {
        owned alpha_part = capi::py_str("tavik.alpha");
        // The part is named once however many translucent renders are nested, since their factors
        // are multiplied into a single pair of uniforms.
        if (!capi::contains(self->shaders, alpha_part.get())) {
            owned added = capi::concat(self->shaders, capi::tuple_of(alpha_part).get());
            capi::set_field(self->shaders, added.get());
        }
        owned uniforms = capi::dict_copy(self->uniforms);
        for (auto [name, factor] : {std::pair{"uAlpha", render->alpha}, std::pair{"uOver", render->over}}) {
            owned previous = capi::dict_item(uniforms.get(), name);
            // A missing value counts as 1.0. A render of alpha 0.5 inside another of alpha 0.5
            // gets uAlpha 0.25, and uOver stays 1.0 if neither changes it. Both names are written
            // even when only one factor differs from 1.0.
            number product = number(factor) * (previous ? number(previous.get()) : number(1.0));
            capi::set_dict_item(uniforms.get(), name, product.get());
        }
        capi::set_field(self->uniforms, uniforms.get());
    }
    if (has_depth(render)) {
        // Depths left by earlier drawing would otherwise hide parts of this subtree. The test
        // stays on for the children until py_draw's leave turns it off.
        gl.glClear()(GL_DEPTH_BUFFER_BIT);
        gl.glEnable()(GL_DEPTH_TEST);
    }
    auto with_reverse = [&](owned t) {
        // The comparison is with the shared identity object itself, and only saves a
        // multiplication; an equal matrix that is another object is still multiplied in.
        if (render->reverse != Py_None && render->reverse != identity_matrix)
            t = capi::multiply(t.get(), render->reverse);
        return t;
    };
    // The clip and alpha steps above already apply to the cached model, but this returns before
    // the render's own shaders and uniforms are added.
    if (render->cached_model != Py_None) {
        owned model_transform = with_reverse(owned::borrow(transform));
        capi::call_method(as_object(self), "draw_model", render->cached_model, model_transform);
        return capi::none();
    }
    if (render->shaders != Py_None) {
        owned shaders = capi::concat(self->shaders, render->shaders);
        capi::set_field(self->shaders, shaders.get());
    }
    if (render->uniforms != Py_None) {
        owned uniforms = capi::dict_copy(self->uniforms);
        owned render_uniforms = owned::borrow(render->uniforms);
        // The render's values replace inherited ones of the same name; the update goes into a copy
        // because py_draw still holds the old dict for restoring.
        capi::check_status(PyDict_Update(uniforms.get(), render_uniforms.get()));
        capi::set_field(self->uniforms, uniforms.get());
    }
    // Held for the whole loop, as drawing a child runs script code that may replace the render's
    // list.
    owned children = owned::borrow(render->visible_children);
    capi::iterate entries(children.get());
    owned offset = this_module.global("offset");
    // Each child goes back through py_draw, which restores the fields before returning, so every
    // sibling starts from the state set up above.
    owned draw = capi::getattr(as_object(self), "draw");
    for (owned e : entries) {
        auto [child, x, y, focus, main] = capi::unpack<5>(e.get());
        owned child_transform = owned::borrow(transform);
        if (capi::truth(x.get()) || capi::truth(y.get())) {
            owned move = capi::call(offset.get(), x, y, capi::py_int(0));
            child_transform = capi::multiply(child_transform.get(), move.get());
        }
        // The product is transform, then offset, then reverse. Matrix products do not commute, so
        // this order has to be kept.
        child_transform = with_reverse(child_transform);
        capi::call(draw.get(), child, child_transform);
    }
    return capi::py_int(0);
}

owned py_draw(DrawingContext* self, PyObject* args, PyObject* kwds) {
    auto [what_arg, transform] = capi::parse("draw", args, kwds, {"what", "transform"});
    const capi::pin in_use(as_object(self), self->pins);
    check_transform(transform);
    // References, not copies: they keep the entry values alive while draw_render replaces the
    // fields.
    owned saved_shaders = owned::borrow(self->shaders);
    owned saved_uniforms = owned::borrow(self->uniforms);
    owned saved_clip = owned::borrow(self->clip_polygon);
    owned what = owned::borrow(what_arg);
    if (capi::is_instance(what.get(), surface_type)) {
        GL2Draw* draw = drawing_object(self);
        what = capi::call_method(as_object(draw), "load_texture", what.get());
        ensure_uploaded(draw, what.get());
    }
    // Models leave here without a restore, since draw_model changes none of the saved fields.
    if (capi::check_status(PyObject_IsInstance(what.get(), model_class))) {
        capi::call_method(as_object(self), "draw_model", what, transform);
        return capi::none();
    }
    capi::check_cast(what.get(), render_type, capi::none_is::refused);
    Render* render = reinterpret_cast<Render*>(what.get());
    auto leave = [&] {
        if (has_depth(render)) gl.glDisable()(GL_DEPTH_TEST);
        capi::set_field(self->shaders, saved_shaders.get());
        capi::set_field(self->uniforms, saved_uniforms.get());
        capi::set_field(self->clip_polygon, saved_clip.get());
    };
    owned result;
    try {
        result = draw_render(self, render, transform);
    } catch (const capi::python_error&) {
        {
            // Its own failure gives way to the one being raised.
            capi::keep_exception pending;
            capi::or_null([&] {
                leave();
                return capi::none();
            });
        }
        throw;
    }
    // Kept outside the try block, so that a failure in leave after a successful draw is raised as
    // it is and leave is not run a second time.
    leave();
    return result;
}

PyMethodDef context_methods[] = {
    capi::method<&py_draw_model>("draw_model"),
    capi::method<&py_draw>("draw"),
    capi::end_of_methods,
};

}  // namespace

namespace tavik::gl2::draw_module {

PyTypeObject GL2DrawingContextType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2draw.GL2DrawingContext",
    .tp_basicsize = sizeof(DrawingContext),
    .tp_dealloc = context_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = context_gc::traverse,
    .tp_clear = context_gc::clear,
    .tp_init = context_init,
    .tp_new = context_new,
};
const capi::type_options drawing_context_options{.methods = context_methods};

// A transform handed to the drawing context: a Matrix or None.
owned checked_transform(owned m) {
    // None passes here although the walk refuses it, so a caller has to replace None before
    // draw_tree.
    capi::check_cast(m.get(), matrix_types.matrix, capi::none_is::allowed);
    return m;
}

void draw_tree(GL2Draw* self, PyObject* tree, PyObject* transform) {
    // Each walk gets a fresh context, which starts with no clip, shader parts or uniforms, even if
    // an earlier walk ended in an exception.
    owned context = capi::call(as_object(&GL2DrawingContextType), as_object(self));
    capi::call_method(context.get(), "draw", tree, transform);
}

void premultiplied_blending() {
    gl.glEnable()(GL_BLEND);
    // The source colour is added unscaled because it is already multiplied by its alpha: a colour
    // of 0.5 with alpha 0.5 over 1.0 gives 0.5 + 1.0 * (1 - 0.5) = 1.0.
    gl.glBlendFunc()(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace tavik::gl2::draw_module
