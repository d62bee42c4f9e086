// GLDraw: setting the display mode (window size, swap interval, window
// flags, screen geometry), GL initialisation with the choice of drawing
// environment and render-to-texture strategy, and redraw pacing.  These run
// once per mode change or loop pass and are defined in terms of the
// interpreter's own arithmetic (Python 2 division, round, min and max), so
// they compute with Python numbers throughout.
#include "tavik/gl/gldraw_module.h"
#include "tavik/gles/gl_string.h"
#include "tavik/gles/mode.h"
#include "tavik/gles/pacing.h"
#include "tavik/gles/renderer_context.h"
#include "tavik/gles/script_values.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tavik::gl::draw {

namespace {

template <class... A>
owned display_call(const char* name, const A&... args) {
    return call_method(state.module.lookup("gorble.display").get(), name, args...);
}

// The requested window size and what the largest-size step reuses.
struct requested_size {
    owned width, height, aspect, bound_width, bound_height, info;
};

requested_size request_size(GLDraw* self, PyObject* virtual_size, PyObject* physical_size) {
    requested_size s;
    auto [vw, vh] = capi::unpack<2>(virtual_size);
    auto [w, h] = capi::unpack<2>(physical_size);
    if (w.is_none()) {
        w = vw;
        h = vh;
    }
    owned unit = capi::py_float(1.0);
    s.aspect = divide(multiply(unit.get(), vw.get()).get(), vh.get());
    owned dpi = capi::py_float(self->dpi_scale);
    w = multiply(w.get(), dpi.get());
    h = multiply(h.get(), dpi.get());
    s.info = capi::call(state.module.lookup("tavik.display.get_info").get());
    owned surface = display_call("get_surface");
    owned maximized = capi::py_bool(false);
    if (!surface.is_none())
        maximized = capi::bit_and(call_method(surface.get(), "get_flags").get(),
                                  state.module.lookup("gorble.WINDOW_MAXIMIZED").get());
    owned visible_w = capi::getattr(s.info.get(), "current_w");
    owned visible_h = capi::getattr(s.info.get(), "current_h");
    owned windows = state.module.lookup("tavik.windows");
    if (capi::truth(windows.get())) {
        owned seven = capi::tuple_of(6, 1);
        if (compare(windows.get(), seven.get(), Py_LE)) visible_h = subtract(visible_h.get(), capi::py_int(102).get());
    }
    owned bounds = display_call("get_display_bounds", capi::py_int(0).get());
    log("primary display bounds: %r", bounds.get());
    owned margin = capi::py_int(102);
    owned head_w = subtract(capi::item(bounds.get(), 2).get(), margin.get());
    owned head_h = subtract(capi::item(bounds.get(), 3).get(), margin.get());
    s.bound_width = smaller(smaller(vw.get(), visible_w.get()).get(), head_w.get());
    s.bound_height = smaller(smaller(vh.get(), visible_h.get()).get(), head_h.get());
    if (!gles::flag(state.module, "tavik.mobile") && !capi::truth(maximized.get())) {
        w = smaller(visible_w.get(), w.get());
        h = smaller(visible_h.get(), h.get());
        if (!self->did_init) {
            w = smaller(w.get(), head_w.get());
            h = smaller(h.get(), head_h.get());
            owned fitted_w = smaller(w.get(), multiply(h.get(), s.aspect.get()).get());
            owned fitted_h = smaller(h.get(), divide(w.get(), s.aspect.get()).get());
            w = fitted_w;
            h = fitted_h;
        }
    }
    owned least = capi::py_int(256);
    s.width = larger(int_of(round_of(w.get()).get()).get(), least.get());
    s.height = larger(int_of(round_of(h.get()).get()).get(), least.get());
    return s;
}

void set_swap_interval(PyObject* info) {
    owned vsync = tavik::gles::choose_swap_interval(state.module, capi::getattr(info, "refresh_rate").get());
    log("swap interval: %r frames", vsync.get());
}

void compute_geometry(GLDraw* self) {
    auto [pw, ph] = capi::unpack<2>(call_method(self->window, "get_size").get());
    capi::set_field(self->physical_size, capi::tuple_of(pw.get(), ph.get()));
    owned drawable = display_call("get_drawable_size");
    capi::check_exact(drawable.get(), &PyTuple_Type, capi::none_is::allowed);
    capi::set_field(self->drawable_size, drawable);
    owned sizes = capi::tuple_of(self->virtual_size, self->physical_size, self->drawable_size);
    owned text = capi::check(
        PyString_Format(capi::py_str("Screen sizes: virtual=%r physical=%r drawable=%r").get(), sizes.get()));
    log(PyString_AS_STRING(text.get()));

    auto [vw, vh] = capi::unpack<2>(self->virtual_size);
    owned unit = capi::py_float(1.0), one = capi::py_int(1), two = capi::py_int(2);
    owned view_w, view_h;
    owned adjust = state.module.lookup("tavik.config.adjust_view_size");
    if (!adjust.is_none()) {
        auto view = capi::unpack<2>(capi::call(adjust.get(), pw.get(), ph.get()).get());
        view_w = view[0];
        view_h = view[1];
    } else {
        owned r = smaller(divide(multiply(unit.get(), pw.get()).get(), vw.get()).get(),
                          divide(multiply(unit.get(), ph.get()).get(), vh.get()).get());
        view_w = larger(int_of(multiply(vw.get(), r.get()).get()).get(), one.get());
        view_h = larger(int_of(multiply(vh.get(), r.get()).get()).get(), one.get());
    }
    owned px = subtract(pw.get(), view_w.get()), py = subtract(ph.get(), view_h.get());
    owned xpad = divide(multiply(px.get(), vw.get()).get(), view_w.get());
    owned ypad = divide(multiply(py.get(), vh.get()).get(), view_h.get());
    owned half = capi::py_float(2.0);
    owned virtual_box = capi::tuple_of(divide(capi::negative(xpad.get()).get(), half.get()).get(),
                                       divide(capi::negative(ypad.get()).get(), half.get()).get(),
                                       plus(vw.get(), xpad.get()).get(), plus(vh.get(), ypad.get()).get());
    capi::set_field(self->virtual_box, virtual_box);
    owned physical_box = capi::tuple_of(
        int_of(divide(px.get(), two.get()).get()).get(), int_of(divide(py.get(), two.get()).get()).get(),
        subtract(pw.get(), int_of(px.get()).get()).get(), subtract(ph.get(), int_of(py.get()).get()).get());
    capi::set_field(self->physical_box, physical_box);
    owned draw_per_virt = unit;
    if (gles::flag(state.module, "tavik.config.use_drawable_resolution")) {
        if (self->drawable_size == Py_None) capi::not_subscriptable();
        owned across = divide(multiply(unit.get(), capi::item(self->drawable_size, 0).get()).get(), pw.get());
        draw_per_virt = multiply(across.get(), divide(multiply(unit.get(), view_w.get()).get(), vw.get()).get());
    }
    capi::set_field(self->draw_per_virt, draw_per_virt);
    owned zero = capi::py_int(0);
    capi::set_field(self->virt_to_draw, matrix2d(draw_per_virt.get(), zero.get(), zero.get(), draw_per_virt.get()));
    owned inverse = divide(unit.get(), draw_per_virt.get());
    capi::set_field(self->draw_to_virt, matrix2d(inverse.get(), zero.get(), zero.get(), inverse.get()));
}

void set_max_window_size(GLDraw* self, const requested_size& s) {
    owned maximized = capi::bit_and(call_method(self->window, "get_flags").get(),
                                    state.module.lookup("gorble.WINDOW_MAXIMIZED").get());
    owned size;
    if (capi::truth(maximized.get())) {
        size = call_method(self->window, "get_size");
    } else {
        owned w = smaller(multiply(s.bound_height.get(), s.aspect.get()).get(), s.bound_width.get());
        owned h = smaller(divide(s.bound_width.get(), s.aspect.get()).get(), s.bound_height.get());
        size = capi::tuple_of(int_of(round_of(w.get()).get()).get(), int_of(round_of(h.get()).get()).get());
    }
    if (self->info == Py_None) capi::not_subscriptable();
    capi::set_dict_item(self->info, "max_window_size", size.get());
}

owned renderer_name(GLDraw* self) {
    if (self->info == Py_None) capi::not_subscriptable();
    return capi::get_item(self->info, capi::py_str("renderer").get());
}

}  // namespace

owned set_mode(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [virtual_size, physical_size, fullscreen_arg] =
        capi::parse("set_mode", args, kwds, {"virtual_size", "physical_size", "fullscreen"});
    if (!gles::flag(state.module, "tavik.config.gl_enable")) {
        log("GL Disabled.");
        return capi::py_bool(false);
    }
    // The environment and strategy that the last successful call set up
    // are de-initialised before they are replaced, and the environment
    // before it is set up again, so that repeated calls leave no programs
    // or framebuffers behind.  A strategy kept for the same context is only
    // initialised again: it keeps what it made for that context, since
    // re-making its large offscreen texture at every mode change makes the
    // process grow under some drivers.
    bool set_up_before = self->did_init;
    if (set_up_before) call_method(as_object(self), "kill_textures");
    auto release_previous = [&](bool replacing) {
        if (!set_up_before) return;
        set_up_before = false;
        owned rtt = owned::borrow(self->rtt), environ = owned::borrow(self->environ);
        if (replacing && capi::truth(rtt.get())) call_method(rtt.get(), "deinit");
        if (capi::truth(environ.get())) call_method(environ.get(), "deinit");
    };

    owned fullscreen = owned::borrow(fullscreen_arg);
    if (gles::flag(state.module, "tavik.android")) fullscreen = capi::py_bool(false);

    owned window = display_call("get_window");
    bool was_fullscreen = false;
    if (!window.is_none()) {
        owned mask = capi::bit_or(state.module.lookup("gorble.WINDOW_FULLSCREEN_DESKTOP").get(),
                                  state.module.lookup("gorble.WINDOW_FULLSCREEN").get());
        was_fullscreen =
            capi::truth(capi::bit_and(call_method(window.get(), "get_window_flags").get(), mask.get()).get());
    }
    capi::set_field(self->old_fullscreen, capi::py_bool(was_fullscreen));
    if (compare(fullscreen.get(), self->old_fullscreen, Py_NE)) {
        self->did_init = 0;
        if (gles::flag(state.module, "tavik.windows")) {
            capi::call(state.module.lookup("tavik.display.interface.kill_textures_and_surfaces").get());
            display_call("quit");
        }
        display_call("init");
        if (self->display_info == Py_None)
            capi::set_field(self->display_info, capi::call(state.module.lookup("tavik.display.get_info").get()));
        capi::set_field(self->old_fullscreen, owned::borrow(fullscreen.get()));
        capi::call(state.module.lookup("tavik.display.interface.post_init").get());
    }
    log("");
    capi::check_exact(virtual_size, &PyTuple_Type, capi::none_is::allowed);
    capi::set_field(self->virtual_size, owned::borrow(virtual_size));

    requested_size size = request_size(self, virtual_size, physical_size);
    set_swap_interval(size.info.get());

    owned zero = capi::py_int(0);
    owned gl_flags = zero, resizable = zero;
    owned request = capi::tuple_of(size.width.get(), size.height.get());
    owned whole_screen = capi::tuple_of(zero.get(), zero.get());
    if (state.use_egl) {
    } else if (gles::flag(state.module, "tavik.android")) {
        gl_flags = state.module.lookup("gorble.OPENGL");
        request = whole_screen;
    } else if (gles::flag(state.module, "tavik.ios")) {
        gl_flags = capi::bit_or(state.module.lookup("gorble.OPENGL").get(),
                                state.module.lookup("gorble.WINDOW_ALLOW_HIGHDPI").get());
        resizable = state.module.lookup("gorble.RESIZABLE");
        display_call("gl_set_attribute", state.module.lookup("gorble.GL_CONTEXT_MAJOR_VERSION").get(),
                     capi::py_int(2).get());
        display_call("gl_set_attribute", state.module.lookup("gorble.GL_CONTEXT_MINOR_VERSION").get(),
                     capi::py_int(0).get());
        request = whole_screen;
    } else {
        gl_flags = state.module.lookup("gorble.OPENGL");
        if (self->dpi_scale == 1.0f)
            gl_flags = capi::bit_or(gl_flags.get(), state.module.lookup("gorble.WINDOW_ALLOW_HIGHDPI").get());
        if (gles::flag(state.module, "tavik.config.gl_resize")) resizable = state.module.lookup("gorble.RESIZABLE");
    }
    if (capi::truth(gl_flags.get())) {
        display_call("gl_set_attribute", state.module.lookup("gorble.GL_SWAP_CONTROL").get(),
                     state.module.global("vsync").get());
        display_call("gl_set_attribute", state.module.lookup("gorble.GL_ALPHA_SIZE").get(), capi::py_int(8).get());
    }

    owned window_flags = capi::bit_or(capi::bit_or(resizable.get(), gl_flags.get()).get(),
                                      state.module.lookup("gorble.DOUBLEBUF").get());
    capi::set_field(self->window, capi::none());
    if (capi::truth(fullscreen.get())) {
        owned error = gles::binding_error_of(state.module, [&] {
            log("Fullscreen mode.");
            owned flags =
                capi::bit_or(state.module.lookup("gorble.WINDOW_FULLSCREEN_DESKTOP").get(), window_flags.get());
            capi::set_field(self->window, display_call("set_mode", whole_screen.get(), flags.get()));
        });
        if (error) {
            log("Opening in fullscreen failed: %r", error.get());
            capi::set_field(self->window, capi::none());
        }
    }
    if (self->window == Py_None) {
        owned error = gles::binding_error_of(state.module, [&] {
            log("Windowed mode.");
            capi::set_field(self->window, display_call("set_mode", request.get(), window_flags.get()));
        });
        if (error) {
            log("Could not get gorble screen: %r", error.get());
            return capi::py_bool(false);
        }
    }

    if (state.use_egl) {
        display_call("flip");
        int vsync = capi::to_int<int>(state.module.global("vsync").get());
        if (const char* failure = egl_init(state.binding.as_window(Py_None), vsync)) {
            owned text = capi::check(PyString_FromFormat("Initializing EGL: %s", failure));
            log(PyString_AS_STRING(text.get()));
            return capi::py_bool(false);
        }
    }

    // The window draws with its own context, made current again after any
    // script code (which may open a window of its own, making that one's
    // context current) and before GL is used.
    auto own_context = [] {
        return state.use_egl ? gles::current_context() : gles::own_window_context(state.binding.as_window(Py_None));
    };
    own_context();
    compute_geometry(self);

    if (!self->did_init) {
        release_previous(true);
        own_context();
        if (!capi::truth(call_method(as_object(self), "init").get())) return capi::py_bool(false);
    }

    if (tavik::gles::told_to_fail(state.module, renderer_name(self).get())) return capi::py_bool(false);

    self->did_init = 1;
    const gles::context_mark context = own_context();
    GLint root = 0;
    check_entry(state.gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &root));
    state.root_framebuffer = static_cast<GLuint>(root);
    state.gl_thread = SDL_ThreadID();
    self->context = context;
    check_entry(state.gl.glEnable(GL_BLEND));
    check_entry(state.gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
    capi::set_field(self->mouse_old_visible, capi::none());
    release_previous(false);
    call_method(owned::borrow(self->environ).get(), "init");
    call_method(owned::borrow(self->rtt).get(), "init");

    set_max_window_size(self, size);
    return capi::py_bool(true);
}

owned get_physical_size(GLDraw* self) { return gles::get_physical_size(self); }

// ---------------------------------------------------------------- GL initialisation

namespace {

// use_subsystem(module, envvar, envval, *req_ext), closing over the set of
// extension names of one init call.
owned use_subsystem_body(PyObject* extensions, PyObject* args, PyObject* kwds) {
    capi::no_keywords("use_subsystem", kwds);
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n < 3) capi::raise_argument_count("use_subsystem", capi::count_is::ranged, 3, 3, n);
    if (PyTuple_GET_ITEM(args, 0) == Py_None) return capi::py_bool(false);
    owned environ = state.module.lookup("os.environ");
    owned value = call_method(environ.get(), "get", PyTuple_GET_ITEM(args, 1), capi::py_str("").get());
    if (capi::truth(value.get())) return capi::py_bool(compare(value.get(), PyTuple_GET_ITEM(args, 2), Py_EQ));
    for (Py_ssize_t i = 3; i < n; i++)
        if (!capi::contains(extensions, PyTuple_GET_ITEM(args, i))) return capi::py_bool(false);
    return capi::py_bool(true);
}

PyMethodDef use_subsystem_def = capi::method<&use_subsystem_body>(
    "use_subsystem",
    "Decides if we should use a particular subsystem, based on environment variables and/or extensions.");

template <class... E>
bool use(PyObject* use_subsystem, const char* module, const char* envvar, const char* envval, const E&... extensions) {
    return capi::truth(capi::call(use_subsystem, state.module.global(module), envvar, envval, extensions...).get());
}

void set_info(GLDraw* self, const char* key, const char* value) {
    if (self->info == Py_None) capi::not_subscriptable();
    capi::set_dict_item(self->info, key, capi::py_str(value).get());
}

// Makes `cls` of the module global `module`, stores it as the environment
// (which must be an Environ) and initialises it.
void set_up_environ(GLDraw* self, const char* module, const char* cls, const char* info_value) {
    owned environ = capi::call(capi::getattr(state.module.global(module).get(), cls).get());
    capi::check_cast(environ.get(), &EnvironType, capi::none_is::allowed);
    capi::set_field(self->environ, environ);
    set_info(self, "environ", info_value);
    call_method(owned::borrow(self->environ).get(), "init");
}

void set_up_rtt(GLDraw* self, const char* module, const char* cls, const char* info_value) {
    capi::set_field(self->rtt, capi::call(capi::getattr(state.module.global(module).get(), cls).get()));
    set_info(self, "rtt", info_value);
    call_method(owned::borrow(self->rtt).get(), "init");
}

// Calls tavik.display.log.exception, which logs the exception being handled.
void log_handled_exception() {
    owned display = state.module.lookup("tavik.display");
    owned log_module = capi::getattr(display.get(), "log");
    capi::call_method(log_module.get(), "exception");
}

}  // namespace

owned init(GLDraw* self) {
    require_thread();
    if (!state.use_egl) gles::own_window_context(state.binding.as_window(Py_None));
    owned renderer = gles::gl_string(checked_gl, GL_RENDERER);
    owned version = gles::gl_string(checked_gl, GL_VERSION);
    log("Vendor: %r", gles::gl_string(checked_gl, GL_VENDOR).get());
    log("Renderer: %r", renderer.get());
    log("Version: %r", version.get());
    log("Display Info: %s", self->display_info);
    bool allow_fixed = self->allow_fixed;
    if (!allow_fixed) log("Fixed-function is blacklisted.");

    if (state.use_egl) {
        call_method(state.module.global("gltexture").get(), "use_gles");
    } else if (gles::flag(state.module, "tavik.android") || gles::flag(state.module, "tavik.ios")) {
        self->redraw_period = 1.0;
        call_method(state.module.global("gltexture").get(), "use_gles");
    } else if (gles::flag(state.module, "tavik.emscripten")) {
        self->redraw_period = 0.1;
        call_method(state.module.global("gltexture").get(), "use_gles");
    } else {
        call_method(state.module.global("gltexture").get(), "use_gl");
    }

    owned extension_text = gles::gl_string(checked_gl, GL_EXTENSIONS);
    owned pieces = call_method(extension_text.get(), "split", capi::py_str(" ").get());
    owned extensions = capi::check(PySet_New(pieces.get()));
    log("Extensions:");
    owned names = capi::list_copy(extensions.get());
    capi::check_status(PyList_Sort(names.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) log("    %s", PyList_GET_ITEM(names.get(), i));
    owned use_subsystem = capi::bound_function(&use_subsystem_def, extensions.get());

    GLint units = 0;
    check_entry(state.gl.glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units));
    log("Number of texture units: %d", units);

    if (state.use_egl || gles::flag(state.module, "tavik.android") || gles::flag(state.module, "tavik.ios") ||
        gles::flag(state.module, "tavik.emscripten") ||
        use(use_subsystem.get(), "glenviron_shader", "TAVIK_GL_ENVIRON", "shader", "GL_ARB_vertex_shader",
            "GL_ARB_fragment_shader")) {
        capi::try_except(
            PyExc_Exception,
            [&] {
                log("Using shader environment.");
                set_up_environ(self, "glenviron_shader", "ShaderEnviron", "shader");
            },
            [&](PyObject*) {
                log("Initializing shader environment failed:");
                log_handled_exception();
                capi::set_field(self->environ, capi::none());
            });
    }

    if (self->environ == Py_None) {
        if (allow_fixed &&
            use(use_subsystem.get(), "glenviron_fixed", "TAVIK_GL_ENVIRON", "fixed", "GL_ARB_texture_env_crossbar",
                "GL_ARB_texture_env_combine")) {
            log("Using fixed-function environment (clause 1).");
            set_up_environ(self, "glenviron_fixed", "FixedFunctionEnviron", "fixed");
        } else if (allow_fixed &&
                   use(use_subsystem.get(), "glenviron_fixed", "TAVIK_GL_ENVIRON", "fixed",
                       "GL_NV_texture_env_combine4")) {
            log("Using fixed-function environment (clause 2).");
            set_up_environ(self, "glenviron_fixed", "FixedFunctionEnviron", "fixed");
        } else if (use(use_subsystem.get(), "glenviron_limited", "TAVIK_GL_ENVIRON", "limited",
                       "TAVIK_bogus_extension")) {
            log("Using limited environment.");
            set_up_environ(self, "glenviron_limited", "LimitedEnviron", "limited");
        } else {
            log("Can't find a workable environment.");
            return capi::py_bool(false);
        }
    }

    if (gles::flag(state.module, "tavik.ios") || gles::flag(state.module, "tavik.android") ||
        gles::flag(state.module, "tavik.emscripten") || state.use_egl ||
        use(use_subsystem.get(), "glrtt_fbo", "TAVIK_GL_RTT", "fbo", "GL_ARB_framebuffer_object")) {
        log("Using FBO RTT.");
        set_up_rtt(self, "glrtt_fbo", "FboRtt", "fbo");
    } else if (capi::truth(state.module.global("glrtt_copy").get())) {
        log("Using copy RTT.");
        set_up_rtt(self, "glrtt_copy", "CopyRtt", "copy");
    } else {
        log("Can't find a workable rtt.");
        return capi::py_bool(false);
    }

    owned text = call_method(capi::py_str("Using {0} renderer.").get(), "format", renderer_name(self).get());
    log(PyString_AS_STRING(text.get()));

    owned result = capi::py_bool(true);
    if (!self->did_texture_test)
        result =
            call_method(state.module.global("gltexture").get(), "test_texture_sizes", self->environ, as_object(self));
    call_method(owned::borrow(self->rtt).get(), "deinit");
    call_method(owned::borrow(self->environ).get(), "deinit");
    if (!capi::truth(result.get())) return capi::py_bool(false);
    self->did_texture_test = 1;
    capi::call(state.module.lookup("tavik.display.pgrender.set_rgba_masks").get());
    return capi::py_bool(true);
}

owned kill_textures(GLDraw* self) {
    require_thread();
    gles::prefer_context(self->context);
    call_method(self->texture_cache, "clear");
    call_method(state.module.global("gltexture").get(), "dealloc_textures");
    return capi::none();
}

owned event_peek_sleep(GLDraw*) { return capi::none(); }

// ---------------------------------------------------------------- redraw pacing

owned can_block(GLDraw* self) { return gles::can_block(state.module, self); }

owned should_redraw(GLDraw* self, PyObject* args, PyObject* kwds) {
    return gles::should_redraw(state.module, self, args, kwds);
}

}  // namespace tavik::gl::draw
