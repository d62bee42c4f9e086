// GLDraw: drawing and presenting a frame, mapping pointer positions between
// window and virtual coordinates, the cursor the renderer draws itself, and
// screenshots read back from the drawable.
#include "tavik/gl/gldraw_module.h"
#include "tavik/gles/draw_state.h"
#include "tavik/gles/pixel_store.h"

#include <climits>
#include <cstring>
#include <vector>

namespace tavik::gl::draw {

namespace {

// Drawable pixels per window unit on one axis, as a float quotient.
owned ratio(GLDraw* self, Py_ssize_t axis) {
    owned drawn = multiply(capi::py_float(1.0).get(), capi::item(self->drawable_size, axis).get());
    return divide(drawn.get(), capi::item(self->physical_size, axis).get());
}

void plog(const char* text) { capi::call(state.module.lookup("tavik.plog").get(), 1, text); }

// The game's area in drawable pixels, from the drawable's bottom-left
// corner: the viewport a frame draws into, and what a screenshot keeps.
// The physical box's offset from the window's top is its offset from the
// bottom here, so with bands that differ by one the larger lies above.
struct drawable_area {
    int x, y, w, h;
};

drawable_area game_area(GLDraw* self, PyObject* pbx, PyObject* pby, PyObject* pbw, PyObject* pbh) {
    owned x_ratio = ratio(self, 0), y_ratio = ratio(self, 1);
    auto scaled = [](const owned& r, PyObject* v) { return capi::to_int<int>(multiply(r.get(), v).get()); };
    return {scaled(x_ratio, pbx), scaled(y_ratio, pby), scaled(x_ratio, pbw), scaled(y_ratio, pbh)};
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
    plog("start draw_screen");
    bool drawable_resolution = capi::truth(state.module.lookup("tavik.config.use_drawable_resolution").get());
    owned reverse = owned::borrow(drawable_resolution ? self->virt_to_draw : state.IDENTITY);
    call_method(surftree, "is_opaque");
    own_gl_state();
    // The tree the walk draws is known before its pre-pass: with the video
    // full screen, the movie's frame.
    owned what = owned::borrow(surftree);
    bool draw_tree = true;
    if (capi::truth(state.module.lookup("tavik.display.video.fullscreen").get())) {
        owned render_movie = state.module.lookup("tavik.display.video.render_movie");
        what = capi::call(render_movie.get(), capi::py_str("movie").get(), capi::item(self->virtual_size, 0).get(),
                          capi::item(self->virtual_size, 1).get());
        if (what.is_none()) {
            flip = false;
            draw_tree = false;
        }
    }
    if (draw_tree) prepare_from(self, what.get(), reverse.get());
    pass_guard pass(self);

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
    owned color = capi::call(state.module.lookup("tavik.color.Color").get(),
                             state.module.lookup("tavik.config.gl_clear_color").get());
    auto [red, green, blue] = capi::unpack<3>(capi::getattr(color.get(), "rgb").get());
    clear(capi::to_float(red.get()), capi::to_float(green.get()), capi::to_float(blue.get()), 1.0f);

    owned zero = capi::py_int(0);
    owned clip = capi::make_tuple({zero.get(), zero.get(), frame_width.get(), frame_height.get()});
    capi::set_field(self->default_clip, clip);

    if (draw_tree) {
        bool nearest = capi::truth(state.module.lookup("tavik.config.nearest_neighbor").get());
        draw(self, what.get(), clip.get(), 0.0, 0.0, 1.0, 1.0, reverse.get(), nearest, 0);
    }

    if (flip) {
        call_method(as_object(self), "draw_mouse");
        plog("flip");
        if (state.use_egl) egl_swap();
        else capi::call(state.module.lookup("gorble.display.flip").get());
        owned time_module = state.module.global("time");
        owned end = call_method(time_module.get(), "time");
        if (capi::truth(state.module.global("vsync").get())) {
            owned frame_times = state.module.global("frame_times");
            call_method(frame_times.get(), "append", end.get());
            if (capi::length(frame_times.get()) > 10) {
                capi::check_status(PySequence_DelItem(frame_times.get(), 0));
                owned span = subtract(capi::item(frame_times.get(), -1).get(), capi::item(frame_times.get(), 0).get());
                if (compare(span.get(), capi::py_float(0.01).get(), Py_LT)) {
                    call_method(time_module.get(), "sleep", capi::py_float(1.0 / 120.0).get());
                    plog("after broken vsync sleep");
                }
            }
        }
    }
    call_method(state.module.global("gltexture").get(), "cleanup");
    return capi::none();
}

// ---------------------------------------------------------------- coordinates

owned translate_point(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [x_arg, y_arg] = capi::parse("translate_point", args, kwds, {"x", "y"});
    auto [pw, ph] = capi::unpack<2>(self->physical_size);
    auto [vw, vh] = capi::unpack<2>(self->virtual_size);
    auto [vbx, vby, vbw, vbh] = capi::unpack<4>(self->virtual_box);
    owned unit = capi::py_float(1.0), zero = capi::py_int(0);
    owned x = divide(multiply(unit.get(), x_arg).get(), pw.get());
    owned y = divide(multiply(unit.get(), y_arg).get(), ph.get());
    x = int_of(plus(vbx.get(), multiply(vbw.get(), x.get()).get()).get());
    y = int_of(plus(vby.get(), multiply(vbh.get(), y.get()).get()).get());
    if (!compare(x.get(), zero.get(), Py_GT)) x = zero;
    if (!compare(x.get(), vw.get(), Py_LT)) x = vw;
    if (!compare(y.get(), zero.get(), Py_GT)) y = zero;
    if (!compare(y.get(), vh.get(), Py_LT)) y = vh;
    return capi::tuple_of(x, y);
}

owned untranslate_point(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [x_arg, y_arg] = capi::parse("untranslate_point", args, kwds, {"x", "y"});
    auto [pw, ph] = capi::unpack<2>(self->physical_size);
    auto [vbx, vby, vbw, vbh] = capi::unpack<4>(self->virtual_box);
    owned x = divide(subtract(x_arg, vbx.get()).get(), vbw.get());
    owned y = divide(subtract(y_arg, vby.get()).get(), vbh.get());
    x = int_of(multiply(x.get(), pw.get()).get());
    y = int_of(multiply(y.get(), ph.get()).get());
    return capi::tuple_of(x, y);
}

owned update_mouse(GLDraw*) { return capi::none(); }

namespace {

// The pointer's position (an event's, or where it is now) in virtual
// coordinates, and a virtual position the pointer is moved to.
owned translated(GLDraw* self, PyObject* position) {
    auto [x, y] = capi::unpack<2>(position);
    return call_method(as_object(self), "translate_point", x, y);
}

}  // namespace

owned mouse_event(GLDraw* self, PyObject* event) {
    owned position = capi::call(state.module.lookup("gorble.mouse.get_pos").get());
    if (owned pos = capi::getattr_or_null(event, "pos")) position = pos;
    return translated(self, position.get());
}

owned get_mouse_pos(GLDraw* self) {
    owned position = capi::call(state.module.lookup("gorble.mouse.get_pos").get());
    return translated(self, position.get());
}

owned set_mouse_pos(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [x, y] = capi::parse("set_mouse_pos", args, kwds, {"x", "y"});
    owned position = call_method(as_object(self), "untranslate_point", x, y);
    auto [px, py] = capi::unpack<2>(position.get());
    capi::call(state.module.lookup("gorble.mouse.set_pos").get(), capi::list_of(px, py));
    return capi::none();
}

// ---------------------------------------------------------------- the cursor

owned draw_mouse(GLDraw* self) {
    owned interface = state.module.lookup("tavik.game.interface");
    auto [visible, hx, hy, texture] = capi::unpack<4>(call_method(interface.get(), "get_mouse_info").get());
    capi::set_field(self->mouse_info, capi::tuple_of(hx, hy, texture));
    if (compare(self->mouse_old_visible, visible.get(), Py_NE)) {
        capi::call(state.module.lookup("gorble.mouse.set_visible").get(), visible.get());
        capi::set_field(self->mouse_old_visible, visible);
    }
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
    owned clip =
        capi::make_tuple({capi::negative(pbx.get()).get(), capi::negative(pby.get()).get(), pw.get(), ph.get()});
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

owned screenshot(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [surftree, fullscreen_video] = capi::parse("screenshot", args, kwds, {"surftree", "fullscreen_video"});
    require_context(self);
    owned pgrender = state.module.lookup("tavik.display.pgrender");
    owned surf = call_method(pgrender.get(), "surface_unscaled", self->drawable_size, Py_False);

    // The rows are copied straight into the surface's pixels, so it must be
    // a surface of 4 bytes a pixel with rows at least that wide.
    owned surface_type = capi::getattr(capi::import_module("gorble_sdl2.surface").get(), "Surface");
    capi::check_cast(surf.get(), reinterpret_cast<PyTypeObject*>(surface_type.get()), capi::none_is::refused);
    // Pinned: drawing the screen below runs script code.
    const gorble_sdl2::surface_pin in_use =
        gorble_sdl2::pinned_surface(surf.get(), "surface", reinterpret_cast<PyTypeObject*>(surface_type.get()));
    SDL_Surface* s = in_use.get();
    if (!s->pixels) capi::raise(PyExc_ValueError, "surface_unscaled gave a surface without pixels");
    if (s->format->BytesPerPixel != 4 || s->pitch < s->w * 4)
        capi::raise_format(PyExc_ValueError, "surface_unscaled gave a surface of %d bytes a pixel, not 4",
                           static_cast<int>(s->format->BytesPerPixel));
    const int w = s->w, h = s->h;
    if (static_cast<long long>(w) * h * 4 > INT_MAX)
        capi::raise(PyExc_ValueError, "the drawable is too large to read back");
    std::vector<GLubyte> buffer(static_cast<std::size_t>(w) * h * 4);

    if (surftree != Py_None) {
        owned method = capi::getattr(as_object(self), "draw_screen");
        owned positional = capi::make_tuple({surftree, fullscreen_video});
        owned keywords = capi::dict_of({{"flip", Py_False}});
        capi::call_tuple(method.get(), positional.get(), keywords.get());
        check_entry(state.gl.glFinish());
    }
    own_gl_state();
    gles::tight_pixel_rows(linked, true);
    check_entry(state.gl.glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer.data()));
    {
        capi::without_gil unlocked;
        auto* pixels = static_cast<unsigned char*>(s->pixels);
        const std::size_t row = static_cast<std::size_t>(w) * 4;
        for (int i = 0; i < h; i++)
            std::memcpy(pixels + static_cast<std::size_t>(i) * s->pitch, buffer.data() + i * row, row);
    }
    buffer = {};

    // The rows run bottom to top here, as the viewport counts them.
    auto [pbx, pby, pbw, pbh] = capi::unpack<4>(self->physical_box);
    const drawable_area game = game_area(self, pbx.get(), pby.get(), pbw.get(), pbh.get());
    owned rect = capi::tuple_of(game.x, game.y, game.w, game.h);
    owned area = call_method(surf.get(), "subsurface", rect.get());
    return call_method(pgrender.get(), "flip_unscaled", area.get(), Py_False, Py_True);
}

}  // namespace tavik::gl::draw
