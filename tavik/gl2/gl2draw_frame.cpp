// tavik.gl2.gl2draw's frames: GL2Draw's drawing and presenting of a frame,
// the pointer mapped between window and virtual coordinates and the cursor
// the script layer describes, and screenshots read back from the drawable.
#include "tavik/gl2/gl2draw_module.h"

#include "tavik/gles/pacing.h"
#include "tavik/gles/pointer.h"
#include "tavik/gles/screenshot.h"
#include "tavik/gles/script_values.h"

namespace tavik::gl2::draw_module {

// ------------------------------------------------ frames

owned py_draw_screen(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [render_tree, fullscreen_video, flip] =
        capi::parse("draw_screen", args, kwds, {"render_tree", "fullscreen_video", "flip"}, 2);
    require_context(self);
    PyObject* me = as_object(self);
    tavik::gles::plog(this_module, "start draw_screen");
    owned tree = owned::borrow(render_tree);
    // While fullscreen video plays, the tree the caller passed is dropped for the movie's own
    // render, made at the virtual size. The None test below therefore covers both sources.
    if (tavik::gles::flag(this_module, "tavik.display.video.fullscreen")) {
        tree = capi::call(this_module.lookup("tavik.display.video.render_movie").get(), capi::py_str("movie"),
                          capi::item(self->virtual_size, 0), capi::item(self->virtual_size, 1));
    }
    // Without a tree the frame ends before the pass opens: no clear, no flip and no loader
    // cleanup.
    if (tree.is_none()) return capi::none();
    capi::call_method(tree.get(), "is_opaque");
    // Has to come before the pass: loading a render with a mesh draws its children to textures,
    // which is a pass of its own.
    capi::call_method(me, "load_all_textures", tree.get());
    pass_guard pass(self);
    // Binds the window's framebuffer, default_fbo, since loading may have drawn elsewhere; the
    // pixel test passes self->fbo here instead.
    own_gl_state(gl, self, self->default_fbo);

    // This is physical_box times draw_per_phys: a box of (0, 60, 1280, 720) at 2.0 becomes (0,
    // 120, 2560, 1440). The viewport does not limit glClear, so the bars around the box are
    // cleared too.
    auto [x, y, w, h] = capi::unpack<4>(self->drawable_viewport);
    gl.glViewport()(tavik::gles::to_glint(x.get()), tavik::gles::to_glint(y.get()), tavik::gles::to_glsizei(w.get()),
                    tavik::gles::to_glsizei(h.get()));
    const auto [red, green, blue] = tavik::gles::clear_colour(this_module);
    gl.glClearColor()(red, green, blue, 1.0f);
    gl.glClear()(GL_COLOR_BUFFER_BIT);
    // Projects from the virtual size, so the tree is laid out in virtual units whatever the window
    // measures; the viewport does the scaling to pixels.
    owned transform =
        checked_transform(capi::call(this_module.lookup("tavik.display.matrix.screen_projection").get(),
                                     capi::item(self->virtual_size, 0), capi::item(self->virtual_size, 1)));
    premultiplied_blending();
    draw_tree(self, tree.get(), transform.get());
    // An omitted flip arrives as null and counts as true, so a caller has to pass a false value to
    // draw without presenting.
    if (!flip || capi::truth(flip)) capi::call_method(me, "flip");
    capi::call_method(self->texture_loader, "cleanup");
    return capi::none();
}

// The cursor is taken before the swap, and pacing follows it. The call goes through the object's
// draw_mouse method by name.
owned py_flip(GL2Draw* self) {
    capi::call_method(as_object(self), "draw_mouse");
    tavik::gles::plog(this_module, "flip");
    capi::call(this_module.lookup("gorble.display.flip").get());
    tavik::gles::pace_swap(this_module);
    return capi::none();
}

// ------------------------------------------------ screenshots

// The game's part is cut at the scale script division gives.
owned py_screenshot(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [render_tree, fullscreen_video] = capi::parse("screenshot", args, kwds, {"render_tree", "fullscreen_video"});
    require_context(self);
    // The two callbacks let the shared routine check this renderer's context and bind the window's
    // framebuffer again at the points where it needs them.
    return tavik::gles::screenshot(gl, this_module, self, surface_type, render_tree, fullscreen_video,
                                   tavik::gles::window_scale::script, [self] { require_context(self); },
                                   [self] { own_gl_state(gl, self, self->default_fbo); });
}

// ------------------------------------------------ coordinates and the mouse

// A point at the far edge keeps its own value where it equals the bound.
owned py_translate_point(GL2Draw* self, PyObject* args, PyObject* kwds) {
    return tavik::gles::translate_point(self, args, kwds, tavik::gles::at_far_edge::point);
}

owned py_untranslate_point(GL2Draw* self, PyObject* args, PyObject* kwds) {
    return tavik::gles::untranslate_point(self, args, kwds);
}

// Needs no work here, as the cursor is picked up by draw_mouse at each flip.
owned py_update_mouse(GL2Draw*) { return capi::none(); }

owned py_mouse_event(GL2Draw* self, PyObject* event) {
    return tavik::gles::mouse_event(this_module, as_object(self), event);
}

owned py_get_mouse_pos(GL2Draw* self) { return tavik::gles::get_mouse_pos(this_module, as_object(self)); }

owned py_set_mouse_pos(GL2Draw* self, PyObject* args, PyObject* kwds) {
    return tavik::gles::set_mouse_pos(this_module, as_object(self), args, kwds);
}

// The cursor's texture is not drawn: the system cursor serves.
owned py_draw_mouse(GL2Draw* self) {
    tavik::gles::take_cursor(this_module, self);
    return capi::none();
}

}  // namespace tavik::gl2::draw_module
