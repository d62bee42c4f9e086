// GLDraw: setting the display mode (window size, swap interval, window
// flags, screen geometry), GL initialisation with the choice of drawing
// environment and render-to-texture strategy, and redraw pacing.  The steps
// both renderers take alike are tavik/gles's (mode.h, window_size.h,
// geometry.h, gl_string.h); like them, this computes with Python numbers,
// as the interpreter's own arithmetic (Python 2 division, round, min and
// max) defines the sizes.
#include "tavik/gl/gldraw_module.h"
#include "tavik/gles/geometry.h"
#include "tavik/gles/gl_string.h"
#include "tavik/gles/mode.h"
#include "tavik/gles/pacing.h"
#include "tavik/gles/renderer_context.h"
#include "tavik/gles/script_values.h"
#include "tavik/gles/window_size.h"

#include <optional>
#include <tuple>

namespace tavik::gl::draw {

namespace {

template <class... A>
owned display_call(const char* name, const A&... args) {
    return call_method(state.module.lookup("gorble.display").get(), name, args...);
}

// Whether the binding's window (if it has one) is full screen.
bool window_is_fullscreen() {
    owned window = display_call("get_window");
    if (window.is_none()) return false;
    owned mask = capi::bit_or(state.module.lookup("gorble.WINDOW_FULLSCREEN_DESKTOP").get(),
                              state.module.lookup("gorble.WINDOW_FULLSCREEN").get());
    return capi::truth(capi::bit_and(call_method(window.get(), "get_window_flags").get(), mask.get()).get());
}

// The window asked for, with what the largest-window step reuses and the
// display's description the swap interval reads.
struct window_request {
    gles::size_request wish;
    gles::display_area area;
    capi::number width, height;
    owned info;
};

window_request request_window(GLDraw* self, PyObject* physical_size) {
    window_request w;
    w.wish = gles::request_of(self, physical_size);
    w.info = capi::call(state.module.lookup("tavik.display.get_info").get());
    const bool maximized = gles::current_window_maximized(state.module);
    w.area = gles::display_area_of(state.module, w.info.get());
    std::tie(w.width, w.height) = gles::fitted_request(state.module, w.wish, w.area, maximized, !self->did_init);
    return w;
}

void set_swap_interval(PyObject* info) {
    owned vsync = gles::choose_swap_interval(state.module, capi::getattr(info, "refresh_rate").get());
    log("swap interval: %r frames", vsync.get());
}

// The window's flags and the size of a windowed request, with the GL
// attributes set for them.  An EGL context is made apart from the window,
// which then needs no GL flags.
struct window_choice {
    owned flags, size;
};

window_choice choose_window(GLDraw* self, const window_request& request) {
    const gles::window_kind kind = state.use_egl
        ? gles::window_kind{gles::platform::desktop, capi::py_int(0), capi::py_int(0)}
        : gles::window_kind_of(state.module, self->dpi_scale);
    if (kind.on == gles::platform::ios) {
        display_call("gl_set_attribute", state.module.lookup("gorble.GL_CONTEXT_MAJOR_VERSION").get(), 2);
        display_call("gl_set_attribute", state.module.lookup("gorble.GL_CONTEXT_MINOR_VERSION").get(), 0);
    }
    if (capi::truth(kind.gl_flags.get())) {
        display_call("gl_set_attribute", state.module.lookup("gorble.GL_SWAP_CONTROL").get(),
                     state.module.global("vsync").get());
        display_call("gl_set_attribute", state.module.lookup("gorble.GL_ALPHA_SIZE").get(), 8);
    }
    owned size = kind.fills_screen() ? capi::tuple_of(0, 0) : capi::tuple_of(request.width, request.height);
    return {gles::window_flags(state.module, kind), size};
}

// The EGL path, which this platform never takes (it has no EGL display).
bool egl_started() {
    display_call("flip");
    int vsync = capi::to_int<int>(state.module.global("vsync").get());
    if (const char* failure = egl_init(state.binding.as_window(Py_None), vsync)) {
        owned text = capi::check(PyString_FromFormat("Initializing EGL: %s", failure));
        log(text);
        return false;
    }
    return true;
}

// The window draws with its own context, made current again after any
// script code (which may open a window of its own, making that one's
// context current) and before GL is used.
gles::context_mark own_context() {
    return state.use_egl ? gles::current_context() : gles::own_window_context(state.binding.as_window(Py_None));
}

// The environment and strategy that the last successful call set up are
// de-initialised before they are replaced, and the environment before it
// is set up again, so that repeated calls leave no programs or framebuffers
// behind.  A strategy kept for the same context is only initialised again:
// it keeps what it made for that context, since re-making its large
// offscreen texture at every mode change makes the process grow under some
// drivers.
class previous_setup {
public:
    explicit previous_setup(GLDraw* self) : self_(self), set_up_(self->did_init) {}
    bool set_up() const { return set_up_; }
    // Once, before the environment (and, when `replacing`, the strategy)
    // is set up again.
    void release(bool replacing) {
        if (!set_up_) return;
        set_up_ = false;
        owned rtt = owned::borrow(self_->rtt), environ = owned::borrow(self_->environ);
        if (replacing && capi::truth(rtt.get())) call_method(rtt.get(), "deinit");
        if (capi::truth(environ.get())) call_method(environ.get(), "deinit");
    }

private:
    GLDraw* self_;
    bool set_up_;
};

// The GL state frames rely on, in the context the mode was set in.
void set_gl_state(GLDraw* self) {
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
}

void set_max_window_size(GLDraw* self, const window_request& request) {
    owned size = gles::is_maximized(state.module, self->window) ? call_method(self->window, "get_size")
                                                                : gles::largest_window(request.wish, request.area);
    gles::set_info(self, "max_window_size", size.get());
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
    previous_setup previous(self);
    if (previous.set_up()) call_method(as_object(self), "kill_textures");
    owned fullscreen = owned::borrow(fullscreen_arg);
    if (gles::flag(state.module, "tavik.android")) fullscreen = capi::py_bool(false);
    capi::set_field(self->old_fullscreen, capi::py_bool(window_is_fullscreen()));
    gles::switch_display(state.module, self, fullscreen.get(), [] {
        capi::call(state.module.lookup("tavik.display.interface.kill_textures_and_surfaces").get());
        display_call("quit");
    });
    log("");
    capi::check_exact(virtual_size, &PyTuple_Type, capi::none_is::allowed);
    capi::set_field(self->virtual_size, owned::borrow(virtual_size));

    const window_request request = request_window(self, physical_size);
    set_swap_interval(request.info.get());
    const window_choice window = choose_window(self, request);
    if (!gles::open_window(state.module, self, fullscreen.get(), window.size.get(), window.flags.get(),
                           gles::refusal_covers::announcement))
        return capi::py_bool(false);
    if (state.use_egl && !egl_started()) return capi::py_bool(false);
    // The window's context is current here now: a renderer made on the
    // thread the display was started again on sets up there.
    if (own_context().context) state.gl_thread = SDL_ThreadID();
    gles::set_geometry(state.module, self, request.wish.virtual_width, request.wish.virtual_height,
                       reinterpret_cast<PyObject*>(state.matrix.matrix2d), gles::drawable_scale::configured, [] {});

    if (!self->did_init) {
        previous.release(true);
        own_context();
        if (!capi::truth(call_method(as_object(self), "init").get())) return capi::py_bool(false);
    }
    if (gles::told_to_fail(state.module, renderer_name(self).get())) return capi::py_bool(false);
    set_gl_state(self);
    previous.release(false);
    call_method(owned::borrow(self->environ).get(), "init");
    call_method(owned::borrow(self->rtt).get(), "init");
    set_max_window_size(self, request);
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

// Makes `cls` of the module global `module`, stores it as the environment
// (which must be an Environ) and initialises it.
void set_up_environ(GLDraw* self, const char* module, const char* cls, const char* info_value) {
    owned environ = capi::call(capi::getattr(state.module.global(module).get(), cls).get());
    capi::check_cast(environ.get(), &EnvironType, capi::none_is::allowed);
    capi::set_field(self->environ, environ);
    gles::set_info(self, "environ", capi::py_str(info_value).get());
    call_method(owned::borrow(self->environ).get(), "init");
}

void set_up_rtt(GLDraw* self, const char* module, const char* cls, const char* info_value) {
    capi::set_field(self->rtt, capi::call(capi::getattr(state.module.global(module).get(), cls).get()));
    gles::set_info(self, "rtt", capi::py_str(info_value).get());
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
    gles::log_gl_strings(checked_gl, state.module, self->display_info);
    bool allow_fixed = self->allow_fixed;
    if (!allow_fixed) log("Fixed-function is blacklisted.");

    owned gltexture = state.module.global("gltexture");
    if (state.use_egl) {
        call_method(gltexture.get(), "use_gles");
    } else if (std::optional<double> period = gles::platform_redraw_period(state.module)) {
        self->redraw_period = *period;
        call_method(gltexture.get(), "use_gles");
    } else {
        call_method(gltexture.get(), "use_gl");
    }

    owned extensions = gles::log_extensions(checked_gl, state.module);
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

    log(call_method(capi::py_str("Using {0} renderer.").get(), "format", renderer_name(self).get()));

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
