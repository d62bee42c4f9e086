// tavik.gl2.gl2draw's render to texture and pixel test: GL2Draw's texture
// of a surface, render tree or model, rendered once and kept on what was
// rendered, and the opacity of one pixel of a tree, drawn alone into the
// offscreen framebuffer and read back.
#include "tavik/gl2/gl2draw_module.h"

#include "tavik/gles/pixel_store.h"

namespace tavik::gl2::draw_module {

owned py_render_to_texture(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [what_arg, alpha] = capi::parse("render_to_texture", args, kwds, {"what", "alpha"}, 1);
    require_context(self);
    (void)alpha;
    PyObject* me = as_object(self);
    owned what = owned::borrow(what_arg);
    if (capi::is_instance(what.get(), surface_type)) {
        what = capi::call_method(me, "load_texture", what.get());
        capi::call_method(me, "load_all_textures", what.get());
    }
    if (capi::check_status(PyObject_IsInstance(what.get(), texture_class))) return what;
    owned cached = capi::getattr(what.get(), "cached_texture");
    if (!cached.is_none()) return cached;
    // Every texture the tree needs is made before the pass: an upload or a
    // child's own pass in the middle of it would need the framebuffer the
    // pass is drawing into.
    capi::call_method(me, "load_all_textures", what.get());
    owned rv = capi::call_method(self->texture_loader, "render_to_texture", what.get());
    capi::setattr(what.get(), "cached_texture", rv.get());
    return rv;
}

owned py_is_pixel_opaque(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [what_arg, x, y] = capi::parse("is_pixel_opaque", args, kwds, {"what", "x", "y"});
    require_context(self);
    number vx(x), vy(y), zero(0);
    if (vx < zero || vy < zero || vx >= number(capi::getattr(what_arg, "width")) ||
        vy >= number(capi::getattr(what_arg, "height")))
        return capi::py_int(0);
    owned what = capi::call_method(what_arg, "subsurface", capi::tuple_of(vx, vy, number(1), number(1)));
    capi::call_method(what.get(), "is_opaque");
    capi::call_method(as_object(self), "load_all_textures", what.get());
    pass_guard pass(self);
    own_gl_state(gl, self, self->fbo);
    gl.glViewport()(0, 0, 1, 1);
    gl.glClearColor()(0.0f, 0.0f, 0.0f, 0.0f);
    gl.glClear()(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The one-pixel render spans the viewport, so the pixel's centre is the
    // centre of the tested pixel, not a corner shared with three others.
    owned transform = checked_transform(
        capi::call(this_module.lookup("tavik.display.matrix.texture_projection").get(), number(1.0), number(1.0)));
    premultiplied_blending();
    draw_tree(self, what.get(), transform.get());
    // The walk ran script code, which may have quit the display or made
    // another context current: the pixel is read from this renderer's own.
    require_context(self);
    unsigned char pixel[4] = {};
    tavik::gles::tight_pixel_rows(gl, true);
    gl.glReadPixels()(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return capi::py_int(static_cast<int>(pixel[3]));
}

}  // namespace tavik::gl2::draw_module
