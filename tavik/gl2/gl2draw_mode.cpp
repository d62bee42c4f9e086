// tavik.gl2.gl2draw's window modes: GL2Draw's choice of the physical size,
// the frame rate and the GL attributes, and set_mode, which opens or resizes
// the window and sizes the drawable and the boxes the other methods map
// through.  Sizes are computed on script-level numbers with the script
// language's arithmetic.
#include "tavik/gl2/gl2draw_module.h"

#include "tavik/gl2/script_value.h"

namespace tavik::gl2::draw_module {

namespace {

// The binding's error type, which the package may hold as its module.
owned binding_error() {
    owned e = lookup("gorble.error");
    if (PyModule_Check(e.get())) return capi::getattr(e.get(), "error");
    return e;
}

owned rounded_int(const value& v) { return value::int_of(capi::call(capi::builtin("round").get(), v)).release(); }

void set_info_item(GL2Draw* self, const char* key, PyObject* v) {
    if (self->info == Py_None) capi::not_subscriptable();
    capi::set_item(self->info, capi::py_str(key).get(), v);
}

void store_tuple_field(PyObject*& field, PyObject* v) {
    capi::check_exact(v, &PyTuple_Type, capi::none_is::allowed);
    capi::set_field(field, v);
}

}  // namespace

owned py_select_physical_size(GL2Draw* self, PyObject* physical_size) {
    owned surface = capi::call(lookup("gorble.display.get_surface").get());
    bool maximized = false;
    if (!surface.is_none()) {
        value flags(capi::call_method(surface.get(), "get_flags"));
        maximized = capi::truth(capi::bit_and(flags.get(), lookup("gorble.WINDOW_MAXIMIZED").get()).get());
    }
    auto [vw_item, vh_item] = capi::unpack<2>(self->virtual_size);
    value vwidth(vw_item), vheight(vh_item);
    value aspect = value(1.0) * vwidth / vheight;
    auto [pw_item, ph_item] = capi::unpack<2>(physical_size);
    value pwidth(pw_item), pheight(ph_item);
    if (pwidth.get() == Py_None) {
        pwidth = vwidth;
        pheight = vheight;
    }
    value dpi(static_cast<double>(self->dpi_scale));
    pwidth = pwidth * dpi;
    pheight = pheight * dpi;

    owned info = capi::call(lookup("tavik.display.get_info").get());
    value visible_width(capi::getattr(info.get(), "current_w"));
    value visible_height(capi::getattr(info.get(), "current_h"));
    owned windows = lookup("tavik.windows");
    if (capi::truth(windows.get())) {
        value old_windows = capi::tuple_of(value(6), value(1));
        if (value(windows) <= old_windows) visible_height = visible_height - value(102);
    }
    owned bounds = capi::call(lookup("gorble.display.get_display_bounds").get(), capi::py_int(0));
    log("primary display bounds: %r", bounds);
    value monitor_width = value(item_of(bounds.get(), 2)) - value(102);
    value monitor_height = value(item_of(bounds.get(), 3)) - value(102);

    value bound_width = min_of(min_of(vwidth, visible_width), monitor_width);
    value bound_height = min_of(min_of(vheight, visible_height), monitor_height);
    value max_window = capi::tuple_of(rounded_int(min_of(bound_height * aspect, bound_width)),
                                      rounded_int(min_of(bound_width / aspect, bound_height)));
    set_info_item(self, "max_window_size", max_window.get());

    if (!flag("tavik.mobile") && !maximized) {
        pwidth = min_of(visible_width, pwidth);
        pheight = min_of(visible_height, pheight);
        if (!self->did_init) {
            pwidth = min_of(pwidth, monitor_width);
            pheight = min_of(pheight, monitor_height);
            value new_width = min_of(pheight * aspect, pwidth);
            value new_height = min_of(pwidth / aspect, pheight);
            pwidth = new_width;
            pheight = new_height;
        }
    }
    pwidth = max_of(rounded_int(pwidth), value(256));
    pheight = max_of(rounded_int(pheight), value(256));
    return capi::tuple_of(pwidth, pheight);
}

owned py_select_framerate(GL2Draw*) {
    owned info = capi::call(lookup("tavik.display.get_info").get());
    value framerate(lookup("tavik.game.preferences.gl_framerate"));
    value refresh(capi::getattr(info.get(), "refresh_rate"));
    if (!capi::truth(refresh.get())) refresh = value(60);
    value interval(1);
    if (framerate.get() != Py_None) {
        value rounded(capi::call(capi::builtin("round").get(), value(1.0) * refresh));
        interval = value::int_of(rounded / framerate);
    }
    if (interval < value(1)) interval = value(1);
    if (flag("tavik.game.preferences.gl_tearing")) interval = -interval;
    owned environ = lookup("os.environ");
    owned name = capi::py_str("TAVIK_GL_VSYNC");
    if (capi::check_status(PySequence_Contains(environ.get(), name.get())))
        interval = value::int_of(capi::check(PyObject_GetItem(environ.get(), name.get())));
    capi::check_status(PyDict_SetItemString(this_module.globals(), "vsync", interval.get()));
    value duration = value(1.0) * value(capi::absolute(interval.get())) / refresh;
    set_script_attribute("tavik.display.interface", "frame_duration", duration.get());
    log("swap interval: %r frames", interval);
    return capi::none();
}

owned py_select_gl_attributes(GL2Draw*, PyObject* gles) {
    owned display = lookup("gorble.display");
    owned set = capi::getattr(display.get(), "gl_set_attribute");
    auto attribute = [&](const char* name, const value& v) { capi::call(set.get(), lookup(name), v); };
    capi::call_method(display.get(), "gl_reset_attributes");
    for (const char* name :
         {"gorble.GL_RED_SIZE", "gorble.GL_GREEN_SIZE", "gorble.GL_BLUE_SIZE", "gorble.GL_ALPHA_SIZE"})
        attribute(name, value(8));
    if (flag("tavik.config.depth_size")) attribute("gorble.GL_DEPTH_SIZE", value(lookup("tavik.config.depth_size")));
    attribute("gorble.GL_SWAP_CONTROL", value(global("vsync")));
    owned hint = capi::getattr(display.get(), "hint");
    if (capi::truth(gles)) {
        capi::call(hint.get(), capi::py_str("SDL_OPENGL_ES_DRIVER"), capi::py_str("1"));
        attribute("gorble.GL_CONTEXT_MAJOR_VERSION", value(2));
        attribute("gorble.GL_CONTEXT_MINOR_VERSION", value(0));
        attribute("gorble.GL_CONTEXT_PROFILE_MASK", value(lookup("gorble.GL_CONTEXT_PROFILE_ES")));
    } else {
        capi::call(hint.get(), capi::py_str("SDL_OPENGL_ES_DRIVER"), capi::py_str("0"));
    }
    return capi::none();
}

owned py_get_physical_size(GL2Draw* self) {
    auto [w, h] = capi::unpack<2>(self->physical_size);
    value dpi(static_cast<double>(self->dpi_scale));
    return capi::tuple_of(value::int_of(value(w) / dpi), value::int_of(value(h) / dpi));
}

owned py_set_mode(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [virtual_size, physical_size, fullscreen_arg] =
        capi::parse("set_mode", args, kwds, {"virtual_size", "physical_size", "fullscreen"});
    PyObject* me = as_object(self);
    owned fullscreen = owned::borrow(fullscreen_arg);
    require_thread(self);
    if (!flag("tavik.config.gl_enable")) {
        log("GL Disabled.");
        return capi::py_bool(false);
    }
    owned renderer_name = capi::subscript(self->info, capi::py_str("renderer").get());
    owned using_text = capi::call_method(capi::py_str("Using {} renderer.").get(), "format", renderer_name);
    print_line(using_text.get());

    // A draw object that was shut down has no loader: it starts GL again.
    const bool ready = self->did_init && self->texture_loader != Py_None;
    if (ready) {
        change_fbo(self, self->default_fbo);
        capi::call_method(me, "quit_fbo");
        capi::call_method(me, "kill_textures");
    }
    if (flag("tavik.android")) fullscreen = capi::py_bool(false);
    if (capi::check_status(PyObject_RichCompareBool(fullscreen.get(), self->old_fullscreen, Py_NE))) {
        self->did_init = 0;
        if (flag("tavik.windows") && self->old_fullscreen != Py_None) capi::call(lookup("gorble.display.quit").get());
        capi::call(lookup("gorble.display.init").get());
        if (self->display_info == Py_None) {
            owned display_info = capi::call(lookup("tavik.display.get_info").get());
            capi::set_field(self->display_info, display_info.get());
        }
        capi::set_field(self->old_fullscreen, fullscreen.get());
        capi::call(lookup("tavik.display.interface.post_init").get());
    }
    log("");

    store_tuple_field(self->virtual_size, virtual_size);
    auto [vw_item, vh_item] = capi::unpack<2>(virtual_size);
    value vwidth(vw_item), vheight(vh_item);
    owned chosen = capi::call_method(me, "select_physical_size", physical_size);
    auto [pw_item, ph_item] = capi::unpack<2>(chosen.get());
    value pwidth(pw_item), pheight(ph_item);
    capi::call_method(me, "select_framerate");

    bool gles = self->gles;
    value window_flags = value(capi::bit_or(lookup("gorble.OPENGL").get(), lookup("gorble.DOUBLEBUF").get()));
    auto with_flag = [&](const char* name) {
        window_flags = value(capi::bit_or(window_flags.get(), lookup(name).get()));
    };
    if (flag("tavik.android")) {
        pwidth = value(0);
        pheight = value(0);
        gles = true;
    } else if (flag("tavik.ios")) {
        with_flag("gorble.WINDOW_ALLOW_HIGHDPI");
        with_flag("gorble.RESIZABLE");
        pwidth = value(0);
        pheight = value(0);
        gles = true;
    } else {
        if (self->dpi_scale == 1.0f) with_flag("gorble.WINDOW_ALLOW_HIGHDPI");
        if (flag("tavik.config.gl_resize")) with_flag("gorble.RESIZABLE");
    }
    capi::call_method(me, "select_gl_attributes", capi::py_bool(gles).get());

    capi::set_field(self->window, Py_None);
    owned set_mode = lookup("gorble.display.set_mode");
    // The binding's own error is logged; any other exception propagates.
    auto open = [&](const value& size, const value& flags, const char* failure) -> bool {
        try {
            capi::set_field(self->window, capi::call(set_mode.get(), size.get(), flags.get()));
            return true;
        } catch (const capi::python_error&) {}
        owned error = binding_error();
        if (!PyErr_ExceptionMatches(error.get())) capi::fail();
        capi::fetched_exception failed(capi::fetched_exception::normalised);
        log(failure, failed.value());
        return false;
    };
    if (capi::truth(fullscreen.get())) {
        log("Fullscreen mode.");
        value flags = value(capi::bit_or(lookup("gorble.WINDOW_FULLSCREEN_DESKTOP").get(), window_flags.get()));
        open(capi::tuple_of(value(0), value(0)), flags, "Opening in fullscreen failed: %r");
    }
    if (self->window == Py_None) {
        log("Windowed mode.");
        if (!open(capi::tuple_of(pwidth, pheight), window_flags, "Could not get gorble screen: %r"))
            return capi::py_bool(false);
    }

    owned window_size = capi::call_method(self->window, "get_size");
    auto [ww, wh] = capi::unpack<2>(window_size.get());
    pwidth = value(ww);
    pheight = value(wh);
    capi::set_field(self->physical_size, capi::tuple_of(pwidth, pheight).get());
    owned drawable = capi::call(lookup("gorble.display.get_drawable_size").get());
    store_tuple_field(self->drawable_size, drawable.get());
    owned sizes = capi::make_tuple({self->virtual_size, self->physical_size, self->drawable_size});
    owned message = capi::check(
        PyString_Format(capi::py_str("Screen sizes: virtual=%r physical=%r drawable=%r").get(), sizes.get()));
    log(PyString_AS_STRING(message.get()));

    value view_width, view_height;
    owned adjust = lookup("tavik.config.adjust_view_size");
    if (!adjust.is_none()) {
        owned view = capi::call(adjust.get(), pwidth, pheight);
        auto [a, b] = capi::unpack<2>(view.get());
        view_width = value(a);
        view_height = value(b);
    } else {
        value one(1.0);
        value by_width = one * pwidth / vwidth, by_height = one * pheight / vheight;
        value ratio = by_height < by_width ? by_height : by_width;
        view_width = max_of(value::int_of(vwidth * ratio), value(1));
        view_height = max_of(value::int_of(vheight * ratio), value(1));
    }

    value px_margin = pwidth - view_width, py_margin = pheight - view_height;
    value vx_margin = px_margin * vwidth / view_width, vy_margin = py_margin * vheight / view_height;
    capi::set_field(
        self->virtual_box,
        capi::tuple_of(-vx_margin / value(2.0), -vy_margin / value(2.0), vwidth + vx_margin, vheight + vy_margin)
            .get());
    capi::set_field(self->physical_box,
                    capi::tuple_of(value::int_of(px_margin / value(2)), value::int_of(py_margin / value(2)),
                                   pwidth - value::int_of(px_margin), pheight - value::int_of(py_margin))
                        .get());
    value drawable_width(item_of(self->drawable_size, 0));
    self->draw_per_phys =
        static_cast<float>((value(1.0) * drawable_width / value(item_of(self->physical_size, 0))).as_double());
    value per_phys(static_cast<double>(self->draw_per_phys));
    owned viewport = capi::check(PyTuple_New(4));
    for (Py_ssize_t i = 0; i < 4; i++)
        PyTuple_SET_ITEM(viewport.get(), i,
                         (value(PyTuple_GET_ITEM(self->physical_box, i)) * per_phys).release().release());
    capi::set_field(self->drawable_viewport, viewport.get());
    value per_virt = (value(1.0) * drawable_width / pwidth) * (value(1.0) * view_width / vwidth);
    capi::set_field(self->draw_per_virt, per_virt.get());
    PyObject* matrix2d = as_object(matrix_types.matrix2d);
    capi::set_field(self->virt_to_draw, capi::call(matrix2d, per_virt, value(0), value(0), per_virt).get());
    capi::set_field(self->draw_to_virt,
                    capi::call(matrix2d, value(1.0) / per_virt, value(0), value(0), value(1.0) / per_virt).get());

    // A display made again (quit, then init) brings a new context: the
    // renderer adopts it.
    if (!self->did_init || self->texture_loader == Py_None || self->context != SDL_GL_GetCurrentContext()) {
        owned done = capi::call_method(me, "init");
        if (!capi::truth(done.get())) return capi::py_bool(false);
    }
    owned fail_name = capi::call_method(renderer_name.get(), "upper");
    owned variable = capi::plus(capi::py_str("TAVIK_FAIL_").get(), fail_name.get());
    if (capi::check_status(PySequence_Contains(lookup("os.environ").get(), variable.get())))
        return capi::py_bool(false);
    self->did_init = 1;
    capi::call_method(me, "init_fbo");
    capi::set_field(self->mouse_old_visible, Py_None);

    owned window_flags_now = capi::call_method(self->window, "get_flags");
    owned maximized = capi::bit_and(window_flags_now.get(), lookup("gorble.WINDOW_MAXIMIZED").get());
    if (capi::truth(maximized.get()))
        set_info_item(self, "max_window_size", capi::call_method(self->window, "get_size").get());
    return capi::py_bool(true);
}

}  // namespace tavik::gl2::draw_module
