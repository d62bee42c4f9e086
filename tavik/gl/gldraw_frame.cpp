// GLDraw: drawing and presenting a frame, mapping pointer positions between
// window and virtual coordinates, the cursor the renderer draws itself, and
// screenshots read back from the drawable.
#include "tavik/gl/gldraw_module.h"
#include "tavik/gles/draw_state.h"
#include "tavik/gles/pacing.h"
#include "tavik/gles/pointer.h"
#include "tavik/gles/screenshot.h"
#include "tavik/gles/script_values.h"

namespace tavik::gl::draw {

namespace {

// Drawable pixels per window unit on one axis, as a float quotient.
owned ratio(GLDraw* self, Py_ssize_t axis) { return gles::drawable_per_window(self, axis, gles::window_scale::exact); }

// The game's area in drawable pixels, from the drawable's bottom-left
// corner: the viewport a frame draws into, which a screenshot cuts out the
// same way.  The physical box's offset from the window's top is its offset
// from the bottom here, so with bands that differ by one the larger lies
// above.
struct drawable_area {
    int x, y, w, h;
};

drawable_area game_area(GLDraw* self, PyObject* pbx, PyObject* pby, PyObject* pbw, PyObject* pbh) {
    auto area = gles::in_drawable_pixels(self, gles::window_scale::exact, {pbx, pby, pbw, pbh});
    auto whole = [&](int i) { return capi::to_int<int>(area[i].get()); };
    return {whole(0), whole(1), whole(2), whole(3)};
}

}  // namespace

// ---------------------------------------------------------------- the frame

owned draw_screen(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [surftree, fullscreen_video, flip_arg] =
        capi::parse("draw_screen", args, kwds, {"surftree", "fullscreen_video", "flip"}, capi::defaults(true));
    (void)fullscreen_video;
    refuse_none(surftree, "surftree");
    require_context(self);
    bool flip = capi::truth(flip_arg);
    gles::plog(state.module, "start draw_screen");
    bool drawable_resolution = gles::flag(state.module, "tavik.config.use_drawable_resolution");
    owned reverse = owned::borrow(drawable_resolution ? self->virt_to_draw : state.IDENTITY);
    call_method(surftree, "is_opaque");
    // The tree the walk draws is known before its pre-pass: with the video
    // full screen, the movie's frame.
    owned what = owned::borrow(surftree);
    bool draw_tree = true;
    if (gles::flag(state.module, "tavik.display.video.fullscreen")) {
        owned render_movie = state.module.lookup("tavik.display.video.render_movie");
        what = capi::call(render_movie.get(), capi::py_str("movie").get(), capi::item(self->virtual_size, 0).get(),
                          capi::item(self->virtual_size, 1).get());
        if (what.is_none()) {
            flip = false;
            draw_tree = false;
        }
    }
    if (draw_tree) prepare_from(self, what.get(), reverse.get());
    // Script code ran since the context was checked (the tree's is_opaque,
    // the pre-pass): the pass makes the renderer's own current again.
    pass_guard pass(self);
    own_gl_state();

    owned x_ratio = ratio(self, 0), y_ratio = ratio(self, 1);
    owned frame_width, frame_height;
    if (reverse.get() != state.IDENTITY) {
        frame_width = multiply(x_ratio.get(), capi::item(self->physical_box, 2).get());
        frame_height = multiply(y_ratio.get(), capi::item(self->physical_box, 3).get());
    } else {
        frame_width = capi::item(self->virtual_size, 0);
        frame_height = capi::item(self->virtual_size, 1);
    }
    const drawable_area area =
        game_area(self, capi::item(self->physical_box, 0).get(), capi::item(self->physical_box, 1).get(),
                  capi::item(self->physical_box, 2).get(), capi::item(self->physical_box, 3).get());
    const held_environ environ = environ_of(self);
    environ->vtab->viewport(environ, area.x, area.y, area.w, area.h);
    environ->vtab->ortho(environ, 0.0, capi::to_double(frame_width.get()), capi::to_double(frame_height.get()), 0.0,
                         -1.0, 1.0);

    call_method(as_object(self), "clip_mode_screen");
    const auto [red, green, blue] = gles::clear_colour(state.module);
    clear(red, green, blue, 1.0f);

    owned zero = capi::py_int(0);
    owned clip = capi::tuple_of(zero.get(), zero.get(), frame_width.get(), frame_height.get());
    capi::set_field(self->default_clip, clip);

    if (draw_tree) {
        bool nearest = gles::flag(state.module, "tavik.config.nearest_neighbor");
        draw(self, what.get(), clip.get(), 0.0, 0.0, 1.0, 1.0, reverse.get(), nearest, 0);
    }

    if (flip) {
        call_method(as_object(self), "draw_mouse");
        gles::plog(state.module, "flip");
        if (state.use_egl) egl_swap();
        else capi::call(state.module.lookup("gorble.display.flip").get());
        gles::pace_swap(state.module);
    }
    call_method(state.module.global("gltexture").get(), "cleanup");
    return capi::none();
}

// ---------------------------------------------------------------- coordinates

// A point at the far edge comes back as the bound itself, as stored.
owned translate_point(GLDraw* self, PyObject* args, PyObject* kwds) {
    return gles::translate_point(self, args, kwds, gles::at_far_edge::bound);
}

owned untranslate_point(GLDraw* self, PyObject* args, PyObject* kwds) {
    return gles::untranslate_point(self, args, kwds);
}

owned update_mouse(GLDraw*) { return capi::none(); }

owned mouse_event(GLDraw* self, PyObject* event) { return gles::mouse_event(state.module, as_object(self), event); }

owned get_mouse_pos(GLDraw* self) { return gles::get_mouse_pos(state.module, as_object(self)); }

owned set_mouse_pos(GLDraw* self, PyObject* args, PyObject* kwds) {
    return gles::set_mouse_pos(state.module, as_object(self), args, kwds);
}

// ---------------------------------------------------------------- the cursor

owned draw_mouse(GLDraw* self) {
    auto [visible, hx, hy, texture] = gles::take_cursor(state.module, self);
    if (!capi::truth(texture.get())) return capi::none();

    auto [px, py] = capi::unpack<2>(capi::call(state.module.lookup("gorble.mouse.get_pos").get()).get());
    owned x = subtract(px.get(), hx.get()), y = subtract(py.get(), hy.get());
    auto [pw, ph] = capi::unpack<2>(self->physical_size);
    auto [pbx, pby, pbw, pbh] = capi::unpack<4>(self->physical_box);
    owned xmul = ratio(self, 0), ymul = ratio(self, 1);
    const held_environ environ = environ_of(self);
    environ->vtab->viewport(environ, 0, 0, capi::to_int<int>(multiply(xmul.get(), pw.get()).get()),
                            capi::to_int<int>(multiply(ymul.get(), ph.get()).get()));
    environ->vtab->ortho(environ, 0.0, capi::to_double(pw.get()), capi::to_double(ph.get()), 0.0, -1.0, 1.0);
    call_method(as_object(self), "clip_mode_screen");
    owned clip = capi::tuple_of(capi::negative(pbx.get()).get(), capi::negative(pby.get()).get(), pw.get(), ph.get());
    capi::check(self->vtab->set_clip(self, clip.get(), 0));
    capi::check_cast(texture.get(), state.texture.texture_grid, capi::none_is::refused);
    capi::check_cast(state.IDENTITY, state.matrix.matrix, capi::none_is::refused);
    capi::check(state.drawing.blit(reinterpret_cast<TextureGrid*>(texture.get()), capi::to_double(x.get()),
                                   capi::to_double(y.get()), reinterpret_cast<display::Matrix*>(state.IDENTITY), 1.0,
                                   1.0, environ_of(self), 0, 0));
    // Inside a frame its pass puts the arrays back; called alone, this does.
    if (!self->drawing) gles::disable_vertex_arrays(linked);
    return capi::none();
}

// ---------------------------------------------------------------- screenshots

// The game's part is cut at whole pixels of the exact scale, as the frame's
// viewport placed it.
owned screenshot(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [surftree, fullscreen_video] = capi::parse("screenshot", args, kwds, {"surftree", "fullscreen_video"});
    require_context(self);
    return gles::screenshot(
        checked_gl, state.module, self, state.surface_type, surftree, fullscreen_video, gles::window_scale::exact,
        [self] { require_context(self); }, [] { own_gl_state(); });
}

}  // namespace tavik::gl::draw
