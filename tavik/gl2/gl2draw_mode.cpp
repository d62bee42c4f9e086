// tavik.gl2.gl2draw's window modes: GL2Draw's choice of the physical size,
// the frame rate and the GL attributes, and set_mode, which opens or resizes
// the window and sizes the drawable and the boxes the other methods map
// through; GL start-up (the shader cache, the texture loader and the
// offscreen framebuffer) and shutdown; and redraw pacing.  Sizes are
// computed on script-level numbers with the script language's arithmetic.
#include "tavik/gl2/gl2draw_module.h"

#include "tavik/gl2/gl2shader.h"
#include "tavik/gl2/gl2texture.h"
#include "tavik/gles/geometry.h"
#include "tavik/gles/gl_string.h"
#include "tavik/gles/mode.h"
#include "tavik/gles/pacing.h"
#include "tavik/gles/script_values.h"
#include "tavik/gles/window_size.h"

#include <optional>

namespace tavik::gl2::draw_module {

namespace {

GLint gl_integer(GLenum name) {
    GLint v[4] = {};
    gl.glGetIntegerv()(name, v);
    return v[0];
}

// Whether the offscreen framebuffer and its attachments were made in the
// current context and are still there.
bool offscreen_objects_live(GL2Draw* self, bool depth) {
    return tavik::gles::is_current(self->context) && self->fbo && gl.glIsFramebuffer()(self->fbo) &&
        self->color_texture && gl.glIsTexture()(self->color_texture) &&
        (!depth || (self->depth_renderbuffer && gl.glIsRenderbuffer()(self->depth_renderbuffer)));
}

// Whether the shader cache was made in the current context and its
// programs are still there.
bool shader_cache_serves(GL2Draw* self) {
    if (!tavik::gles::is_current(self->context) || self->shader_cache == Py_None) return false;
    owned parts = capi::tuple_of("tavik.ftl");
    owned program = capi::call_method(self->shader_cache, "get", parts);
    if (!capi::is_instance(program.get(), program_type)) return false;
    auto* p = reinterpret_cast<Program*>(program.get());
    return tavik::gles::is_current(p->context) && p->program && gl.glIsProgram()(p->program);
}

// The game's box in drawable pixels, at the scale of drawable pixels to
// window units, which is kept as a 32-bit float.
void set_drawable_viewport(GL2Draw* self) {
    number drawable_width(capi::item(self->drawable_size, 0));
    number window_width(capi::item(self->physical_size, 0));
    self->draw_per_phys = static_cast<float>((number(1.0) * drawable_width / window_width).as_double());
    number per_phys(static_cast<double>(self->draw_per_phys));
    auto [x, y, w, h] = capi::unpack<4>(self->physical_box);
    capi::set_field(
        self->drawable_viewport,
        capi::tuple_of(number(x) * per_phys, number(y) * per_phys, number(w) * per_phys, number(h) * per_phys));
}

}  // namespace

owned py_select_physical_size(GL2Draw* self, PyObject* physical_size) {
    const bool maximized = tavik::gles::current_window_maximized(this_module);
    const tavik::gles::size_request wish = tavik::gles::request_of(self, physical_size);
    owned info = capi::call(this_module.lookup("tavik.display.get_info").get());
    const tavik::gles::display_area area = tavik::gles::display_area_of(this_module, info.get());
    tavik::gles::set_info(self, "max_window_size", tavik::gles::largest_window(wish, area).get());
    auto [width, height] = tavik::gles::fitted_request(this_module, wish, area, maximized, !self->did_init);
    return capi::tuple_of(width, height);
}

owned py_select_framerate(GL2Draw*) {
    owned info = capi::call(this_module.lookup("tavik.display.get_info").get());
    owned vsync = tavik::gles::choose_swap_interval(this_module, capi::getattr(info.get(), "refresh_rate").get());
    log("swap interval: %r frames", vsync.get());
    return capi::none();
}

owned py_select_gl_attributes(GL2Draw*, PyObject* gles) {
    owned display = this_module.lookup("gorble.display");
    owned set = capi::getattr(display.get(), "gl_set_attribute");
    auto attribute = [&](const char* name, const number& v) { capi::call(set.get(), this_module.lookup(name), v); };
    capi::call_method(display.get(), "gl_reset_attributes");
    for (const char* name :
         {"gorble.GL_RED_SIZE", "gorble.GL_GREEN_SIZE", "gorble.GL_BLUE_SIZE", "gorble.GL_ALPHA_SIZE"})
        attribute(name, number(8));
    if (tavik::gles::flag(this_module, "tavik.config.depth_size"))
        attribute("gorble.GL_DEPTH_SIZE", number(this_module.lookup("tavik.config.depth_size")));
    attribute("gorble.GL_SWAP_CONTROL", number(this_module.global("vsync")));
    owned hint = capi::getattr(display.get(), "hint");
    if (capi::truth(gles)) {
        capi::call(hint.get(), capi::py_str("SDL_OPENGL_ES_DRIVER"), capi::py_str("1"));
        attribute("gorble.GL_CONTEXT_MAJOR_VERSION", number(2));
        attribute("gorble.GL_CONTEXT_MINOR_VERSION", number(0));
        attribute("gorble.GL_CONTEXT_PROFILE_MASK", number(this_module.lookup("gorble.GL_CONTEXT_PROFILE_ES")));
    } else {
        capi::call(hint.get(), capi::py_str("SDL_OPENGL_ES_DRIVER"), capi::py_str("0"));
    }
    return capi::none();
}

owned py_get_physical_size(GL2Draw* self) { return tavik::gles::get_physical_size(self); }

owned py_set_mode(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [virtual_size, physical_size, fullscreen_arg] =
        capi::parse("set_mode", args, kwds, {"virtual_size", "physical_size", "fullscreen"});
    PyObject* me = as_object(self);
    owned fullscreen = owned::borrow(fullscreen_arg);
    require_thread(self);
    if (!tavik::gles::flag(this_module, "tavik.config.gl_enable")) {
        log("GL Disabled.");
        return capi::py_bool(false);
    }
    owned renderer_name = capi::subscript(self->info, capi::py_str("renderer").get());
    print_line(capi::call_method(capi::py_str("Using {} renderer.").get(), "format", renderer_name).get());

    // A draw object that was shut down has no loader: it starts GL again.
    if (self->did_init && self->texture_loader != Py_None) {
        change_fbo(self, self->default_fbo);
        capi::call_method(me, "quit_fbo");
        capi::call_method(me, "kill_textures");
    }
    if (tavik::gles::flag(this_module, "tavik.android")) fullscreen = capi::py_bool(false);
    tavik::gles::switch_display(this_module, self, fullscreen.get(), [self] {
        if (self->old_fullscreen != Py_None) capi::call(this_module.lookup("gorble.display.quit").get());
    });
    log("");

    capi::check_exact(virtual_size, &PyTuple_Type, capi::none_is::allowed);
    capi::set_field(self->virtual_size, virtual_size);
    auto [vw_item, vh_item] = capi::unpack<2>(virtual_size);
    number vwidth(vw_item), vheight(vh_item);
    auto [pw_item, ph_item] = capi::unpack<2>(capi::call_method(me, "select_physical_size", physical_size).get());
    capi::call_method(me, "select_framerate");
    // The phones ask for an ES context filling the screen.
    const tavik::gles::window_kind kind = tavik::gles::window_kind_of(this_module, self->dpi_scale);
    capi::call_method(me, "select_gl_attributes", capi::py_bool(self->gles || kind.fills_screen()).get());
    owned size = kind.fills_screen() ? capi::tuple_of(0, 0) : capi::tuple_of(pw_item, ph_item);
    owned flags = tavik::gles::window_flags(this_module, kind);
    if (!tavik::gles::open_window(this_module, self, fullscreen.get(), size.get(), flags.get(),
                                  tavik::gles::refusal_covers::request))
        return capi::py_bool(false);

    tavik::gles::set_geometry(this_module, self, vwidth, vheight, as_object(matrix_types.matrix2d),
                              tavik::gles::drawable_scale::always, [self] { set_drawable_viewport(self); });
    // A display made again (quit, then init) brings a new context: the
    // renderer adopts it.  The window's own context is made current first,
    // over any that script code's own window made current since.
    tavik::gles::own_window_context(main_window());
    if (!self->did_init || self->texture_loader == Py_None || !tavik::gles::is_current(self->context)) {
        owned done = capi::call_method(me, "init");
        if (!capi::truth(done.get())) return capi::py_bool(false);
    }
    if (tavik::gles::told_to_fail(this_module, renderer_name.get())) return capi::py_bool(false);
    self->did_init = 1;
    capi::call_method(me, "init_fbo");
    capi::set_field(self->mouse_old_visible, Py_None);
    if (tavik::gles::is_maximized(this_module, self->window))
        tavik::gles::set_info(self, "max_window_size", capi::call_method(self->window, "get_size").get());
    return capi::py_bool(true);
}

// ------------------------------------------------ start-up and shutdown

owned py_init(GL2Draw* self) {
    // Where no context is current (another thread) GL gives no strings and
    // makes no names: refused before the entry table is loaded again.  The
    // main window's own context is the one adopted, current again over
    // any other.
    require_thread(self);
    tavik::gles::own_window_context(main_window());
    tavik::gles::require_current_context();
    capi::call_method(this_module.global("uguugl").get(), "load");
    auto [renderer, version] = tavik::gles::log_gl_strings(gl, this_module, self->display_info);
    owned both = capi::check(
        PyString_FromFormat("%s %s", PyString_AS_STRING(renderer.get()), PyString_AS_STRING(version.get())));
    print_line(both.get());
    tavik::gles::log_extensions(gl, this_module);
    capi::call(this_module.lookup("tavik.display.pgrender.set_rgba_masks").get());
    if (std::optional<double> period = tavik::gles::platform_redraw_period(this_module)) self->redraw_period = *period;

    // A mode change keeps the window and its context: the programs
    // compiled for it still serve.
    if (!shader_cache_serves(self)) {
        owned cache = capi::call(this_module.global("ShaderCache").get(), capi::py_str("cache/shaders.txt"),
                                 capi::py_bool(self->gles));
        capi::set_field(self->shader_cache, cache.get());
        capi::call_method(cache.get(), "load");
    }

    self->default_fbo = static_cast<GLuint>(gl_integer(GL_FRAMEBUFFER_BINDING));
    self->current_fbo = self->default_fbo;
    // The offscreen framebuffer survives a mode change in the same context
    // too: making its large texture again at each one grows the process
    // under Mesa's llvmpipe.
    bool depth = tavik::gles::flag(this_module, "tavik.config.depth_size");
    if (!offscreen_objects_live(self, depth)) {
        gl.glGenFramebuffers()(1, &self->fbo);
        gl.glGenTextures()(1, &self->color_texture);
        if (depth) gl.glGenRenderbuffers()(1, &self->depth_renderbuffer);
        self->fbo_width = self->fbo_height = 0;
    }
    // Textures give their names back to the loader that made them: in the
    // same context (a fullscreen toggle runs init again) that loader
    // stays, so the names come back to one that deletes them.
    const tavik::gles::context_mark context = tavik::gles::own_window_context(main_window());
    bool same_context = tavik::gles::is_current(self->context) &&
        capi::is_instance(self->texture_loader, loader_type) &&
        reinterpret_cast<TextureLoader*>(self->texture_loader)->draw == as_object(self);
    self->context = context;
    self->gl_thread = SDL_ThreadID();
    if (!same_context) {
        owned loader = capi::call(as_object(loader_type), as_object(self));
        capi::set_field(self->texture_loader, loader.get());
    }
    return capi::py_bool(true);
}

owned py_init_fbo(GL2Draw* self) {
    require_context(self);
    number max_texture(gl_integer(GL_MAX_TEXTURE_SIZE));
    number max_renderbuffer(gl_integer(GL_MAX_RENDERBUFFER_SIZE));
    auto axis = [&](int i) {
        number a = capi::larger(capi::larger(number(capi::item(self->drawable_size, i)) + number(64),
                                             number(capi::item(self->virtual_size, i)) + number(64)),
                                number(1024));
        return capi::smaller(capi::smaller(a, max_texture), max_renderbuffer);
    };
    number width = axis(0);
    number height = axis(1);
    log("Maximum texture size: %dx%d", width, height);
    if (!capi::is_instance(self->texture_loader, loader_type)) capi::no_attribute("max_texture_width");
    auto* loader = reinterpret_cast<TextureLoader*>(self->texture_loader);
    GLsizei w = tavik::gles::to_glsizei(width.get()), h = tavik::gles::to_glsizei(height.get());
    loader->max_texture_width = w;
    loader->max_texture_height = h;

    change_fbo(self, self->fbo);
    // Storage of the same size is kept (see init).
    const bool resize = w != self->fbo_width || h != self->fbo_height;
    gl.glBindTexture()(GL_TEXTURE_2D, self->color_texture);
    if (resize) gl.glTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glFramebufferTexture2D()(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, self->color_texture, 0);
    if (tavik::gles::flag(this_module, "tavik.config.depth_size")) {
        gl.glBindRenderbuffer()(GL_RENDERBUFFER, self->depth_renderbuffer);
        // The one depth format every ES 2 implementation takes.
        if (resize) gl.glRenderbufferStorage()(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
        gl.glFramebufferRenderbuffer()(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, self->depth_renderbuffer);
    }
    self->fbo_width = w;
    self->fbo_height = h;
    GLenum status = gl.glCheckFramebufferStatus()(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        capi::raise_format(PyExc_RuntimeError, "the offscreen framebuffer of %dx%d is incomplete (status 0x%04x)", w, h,
                           status);
    return capi::none();
}

owned py_kill_textures(GL2Draw* self) {
    require_thread(self);
    tavik::gles::prefer_context(self->context);
    capi::call_method(self->texture_cache, "clear");
    capi::call_method(self->texture_loader, "cleanup");
    return capi::none();
}

owned py_quit(GL2Draw* self) {
    require_thread(self);
    tavik::gles::prefer_context(self->context);
    capi::call_method(as_object(self), "kill_textures");
    if (self->texture_loader != Py_None) {
        capi::call_method(self->texture_loader, "quit");
        capi::set_field(self->texture_loader, Py_None);
    }
    // The offscreen framebuffer stays for the next mode in this context; it
    // goes with the draw object or the context.
    tavik::gles::keep_window_size(this_module, self);
    capi::set_field(self->old_fullscreen, Py_None);
    return capi::none();
}

// Mode setting tears down with this before the offscreen framebuffer is
// sized again; the names stay valid for init_fbo, so nothing is released.
owned py_quit_fbo(GL2Draw*) { return capi::none(); }

owned py_event_peek_sleep(GL2Draw*) { return capi::none(); }

// ------------------------------------------------ pacing

owned py_should_redraw(GL2Draw* self, PyObject* args, PyObject* kwds) {
    return tavik::gles::should_redraw(this_module, self, args, kwds);
}

owned py_can_block(GL2Draw* self) { return tavik::gles::can_block(this_module, self); }

}  // namespace tavik::gl2::draw_module
