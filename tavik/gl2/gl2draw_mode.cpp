// tavik.gl2.gl2draw's window modes: GL2Draw's choice of the physical size,
// the frame rate and the GL attributes, and set_mode, which opens or resizes
// the window and sizes the drawable and the boxes the other methods map
// through; GL start-up (the shader cache, the texture loader and the
// offscreen framebuffer) and shutdown; and redraw pacing.  Sizes are
// computed on script-level numbers with the script language's arithmetic.
#include "tavik/gl2/gl2draw_module.h"

#include "tavik/gl2/gl2shader.h"
#include "tavik/gl2/gl2texture.h"
#include "tavik/gles/gl_string.h"
#include "tavik/gles/mode.h"
#include "tavik/gles/pacing.h"
#include "tavik/gles/script_values.h"

namespace tavik::gl2::draw_module {

namespace {

owned rounded_int(const number& v) { return capi::int_of(capi::call(capi::builtin("round").get(), v)).release(); }

void set_info_item(GL2Draw* self, const char* key, PyObject* v) {
    if (self->info == Py_None) capi::not_subscriptable();
    capi::set_item(self->info, capi::py_str(key).get(), v);
}

void store_tuple_field(PyObject*& field, PyObject* v) {
    capi::check_exact(v, &PyTuple_Type, capi::none_is::allowed);
    capi::set_field(field, v);
}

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

}  // namespace

owned py_select_physical_size(GL2Draw* self, PyObject* physical_size) {
    owned surface = capi::call(this_module.lookup("gorble.display.get_surface").get());
    bool maximized = false;
    if (!surface.is_none()) {
        number flags(capi::call_method(surface.get(), "get_flags"));
        maximized = capi::truth(capi::bit_and(flags.get(), this_module.lookup("gorble.WINDOW_MAXIMIZED").get()).get());
    }
    auto [vw_item, vh_item] = capi::unpack<2>(self->virtual_size);
    number vwidth(vw_item), vheight(vh_item);
    number aspect = number(1.0) * vwidth / vheight;
    auto [pw_item, ph_item] = capi::unpack<2>(physical_size);
    number pwidth(pw_item), pheight(ph_item);
    if (pwidth.get() == Py_None) {
        pwidth = vwidth;
        pheight = vheight;
    }
    number dpi(static_cast<double>(self->dpi_scale));
    pwidth = pwidth * dpi;
    pheight = pheight * dpi;

    owned info = capi::call(this_module.lookup("tavik.display.get_info").get());
    number visible_width(capi::getattr(info.get(), "current_w"));
    number visible_height(capi::getattr(info.get(), "current_h"));
    owned windows = this_module.lookup("tavik.windows");
    if (capi::truth(windows.get())) {
        number old_windows = capi::tuple_of(number(6), number(1));
        if (number(windows) <= old_windows) visible_height = visible_height - number(102);
    }
    owned bounds = capi::call(this_module.lookup("gorble.display.get_display_bounds").get(), capi::py_int(0));
    log("primary display bounds: %r", bounds);
    number monitor_width = number(capi::untyped_item(bounds.get(), 2)) - number(102);
    number monitor_height = number(capi::untyped_item(bounds.get(), 3)) - number(102);

    number bound_width = capi::smaller(capi::smaller(vwidth, visible_width), monitor_width);
    number bound_height = capi::smaller(capi::smaller(vheight, visible_height), monitor_height);
    number max_window = capi::tuple_of(rounded_int(capi::smaller(bound_height * aspect, bound_width)),
                                       rounded_int(capi::smaller(bound_width / aspect, bound_height)));
    set_info_item(self, "max_window_size", max_window.get());

    if (!tavik::gles::flag(this_module, "tavik.mobile") && !maximized) {
        pwidth = capi::smaller(visible_width, pwidth);
        pheight = capi::smaller(visible_height, pheight);
        if (!self->did_init) {
            pwidth = capi::smaller(pwidth, monitor_width);
            pheight = capi::smaller(pheight, monitor_height);
            number new_width = capi::smaller(pheight * aspect, pwidth);
            number new_height = capi::smaller(pwidth / aspect, pheight);
            pwidth = new_width;
            pheight = new_height;
        }
    }
    pwidth = capi::larger(rounded_int(pwidth), number(256));
    pheight = capi::larger(rounded_int(pheight), number(256));
    return capi::tuple_of(pwidth, pheight);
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
    owned using_text = capi::call_method(capi::py_str("Using {} renderer.").get(), "format", renderer_name);
    print_line(using_text.get());

    // A draw object that was shut down has no loader: it starts GL again.
    const bool ready = self->did_init && self->texture_loader != Py_None;
    if (ready) {
        change_fbo(self, self->default_fbo);
        capi::call_method(me, "quit_fbo");
        capi::call_method(me, "kill_textures");
    }
    if (tavik::gles::flag(this_module, "tavik.android")) fullscreen = capi::py_bool(false);
    if (capi::compare(fullscreen.get(), self->old_fullscreen, Py_NE)) {
        self->did_init = 0;
        if (tavik::gles::flag(this_module, "tavik.windows") && self->old_fullscreen != Py_None)
            capi::call(this_module.lookup("gorble.display.quit").get());
        capi::call(this_module.lookup("gorble.display.init").get());
        if (self->display_info == Py_None) {
            owned display_info = capi::call(this_module.lookup("tavik.display.get_info").get());
            capi::set_field(self->display_info, display_info.get());
        }
        capi::set_field(self->old_fullscreen, fullscreen.get());
        capi::call(this_module.lookup("tavik.display.interface.post_init").get());
    }
    log("");

    store_tuple_field(self->virtual_size, virtual_size);
    auto [vw_item, vh_item] = capi::unpack<2>(virtual_size);
    number vwidth(vw_item), vheight(vh_item);
    owned chosen = capi::call_method(me, "select_physical_size", physical_size);
    auto [pw_item, ph_item] = capi::unpack<2>(chosen.get());
    number pwidth(pw_item), pheight(ph_item);
    capi::call_method(me, "select_framerate");

    bool gles = self->gles;
    number window_flags =
        number(capi::bit_or(this_module.lookup("gorble.OPENGL").get(), this_module.lookup("gorble.DOUBLEBUF").get()));
    auto with_flag = [&](const char* name) {
        window_flags = number(capi::bit_or(window_flags.get(), this_module.lookup(name).get()));
    };
    if (tavik::gles::flag(this_module, "tavik.android")) {
        pwidth = number(0);
        pheight = number(0);
        gles = true;
    } else if (tavik::gles::flag(this_module, "tavik.ios")) {
        with_flag("gorble.WINDOW_ALLOW_HIGHDPI");
        with_flag("gorble.RESIZABLE");
        pwidth = number(0);
        pheight = number(0);
        gles = true;
    } else {
        if (self->dpi_scale == 1.0f) with_flag("gorble.WINDOW_ALLOW_HIGHDPI");
        if (tavik::gles::flag(this_module, "tavik.config.gl_resize")) with_flag("gorble.RESIZABLE");
    }
    capi::call_method(me, "select_gl_attributes", capi::py_bool(gles).get());

    capi::set_field(self->window, Py_None);
    owned set_mode = this_module.lookup("gorble.display.set_mode");
    // The binding's own error is logged; any other exception propagates.
    auto open = [&](const number& size, const number& flags, const char* failure) -> bool {
        owned error = tavik::gles::binding_error_of(
            this_module, [&] { capi::set_field(self->window, capi::call(set_mode.get(), size.get(), flags.get())); });
        if (error) log(failure, error.get());
        return !error;
    };
    if (capi::truth(fullscreen.get())) {
        log("Fullscreen mode.");
        number flags =
            number(capi::bit_or(this_module.lookup("gorble.WINDOW_FULLSCREEN_DESKTOP").get(), window_flags.get()));
        open(capi::tuple_of(number(0), number(0)), flags, "Opening in fullscreen failed: %r");
    }
    if (self->window == Py_None) {
        log("Windowed mode.");
        if (!open(capi::tuple_of(pwidth, pheight), window_flags, "Could not get gorble screen: %r"))
            return capi::py_bool(false);
    }

    owned window_size = capi::call_method(self->window, "get_size");
    auto [ww, wh] = capi::unpack<2>(window_size.get());
    pwidth = number(ww);
    pheight = number(wh);
    capi::set_field(self->physical_size, capi::tuple_of(pwidth, pheight).get());
    owned drawable = capi::call(this_module.lookup("gorble.display.get_drawable_size").get());
    store_tuple_field(self->drawable_size, drawable.get());
    owned sizes = capi::tuple_of(self->virtual_size, self->physical_size, self->drawable_size);
    owned message = capi::check(
        PyString_Format(capi::py_str("Screen sizes: virtual=%r physical=%r drawable=%r").get(), sizes.get()));
    log(PyString_AS_STRING(message.get()));

    number view_width, view_height;
    owned adjust = this_module.lookup("tavik.config.adjust_view_size");
    if (!adjust.is_none()) {
        owned view = capi::call(adjust.get(), pwidth, pheight);
        auto [a, b] = capi::unpack<2>(view.get());
        view_width = number(a);
        view_height = number(b);
    } else {
        number one(1.0);
        number by_width = one * pwidth / vwidth, by_height = one * pheight / vheight;
        number ratio = by_height < by_width ? by_height : by_width;
        view_width = capi::larger(capi::int_of(vwidth * ratio), number(1));
        view_height = capi::larger(capi::int_of(vheight * ratio), number(1));
    }

    number px_margin = pwidth - view_width, py_margin = pheight - view_height;
    number vx_margin = px_margin * vwidth / view_width, vy_margin = py_margin * vheight / view_height;
    capi::set_field(
        self->virtual_box,
        capi::tuple_of(-vx_margin / number(2.0), -vy_margin / number(2.0), vwidth + vx_margin, vheight + vy_margin)
            .get());
    capi::set_field(self->physical_box,
                    capi::tuple_of(capi::int_of(px_margin / number(2)), capi::int_of(py_margin / number(2)),
                                   pwidth - capi::int_of(px_margin), pheight - capi::int_of(py_margin))
                        .get());
    number drawable_width(capi::item(self->drawable_size, 0));
    self->draw_per_phys =
        static_cast<float>((number(1.0) * drawable_width / number(capi::item(self->physical_size, 0))).as_double());
    number per_phys(static_cast<double>(self->draw_per_phys));
    auto [bx, by, bw, bh] = capi::unpack<4>(self->physical_box);
    capi::set_field(
        self->drawable_viewport,
        capi::tuple_of(number(bx) * per_phys, number(by) * per_phys, number(bw) * per_phys, number(bh) * per_phys));
    number per_virt = (number(1.0) * drawable_width / pwidth) * (number(1.0) * view_width / vwidth);
    capi::set_field(self->draw_per_virt, per_virt.get());
    PyObject* matrix2d = as_object(matrix_types.matrix2d);
    capi::set_field(self->virt_to_draw, capi::call(matrix2d, per_virt, number(0), number(0), per_virt).get());
    capi::set_field(self->draw_to_virt,
                    capi::call(matrix2d, number(1.0) / per_virt, number(0), number(0), number(1.0) / per_virt).get());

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

    owned window_flags_now = capi::call_method(self->window, "get_flags");
    owned maximized = capi::bit_and(window_flags_now.get(), this_module.lookup("gorble.WINDOW_MAXIMIZED").get());
    if (capi::truth(maximized.get()))
        set_info_item(self, "max_window_size", capi::call_method(self->window, "get_size").get());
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
    owned renderer = tavik::gles::gl_string(gl, GL_RENDERER);
    owned version = tavik::gles::gl_string(gl, GL_VERSION);
    log("Vendor: %r", tavik::gles::gl_string(gl, GL_VENDOR));
    log("Renderer: %r", renderer);
    log("Version: %r", version);
    log("Display Info: %s", self->display_info);
    owned both = capi::check(
        PyString_FromFormat("%s %s", PyString_AS_STRING(renderer.get()), PyString_AS_STRING(version.get())));
    print_line(both.get());

    owned extensions = tavik::gles::gl_string(gl, GL_EXTENSIONS);
    owned pieces = capi::call_method(extensions.get(), "split", capi::py_str(" ").get());
    owned names = capi::check(PySet_New(pieces.get()));
    // Script code may have replaced sorted: its result is only iterated.
    owned sorted = capi::call(capi::builtin("sorted").get(), names);
    log("Extensions:");
    for (owned name : capi::iterate(sorted.get())) log("    %s", name);

    capi::call(this_module.lookup("tavik.display.pgrender.set_rgba_masks").get());
    if (tavik::gles::flag(this_module, "tavik.android") || tavik::gles::flag(this_module, "tavik.ios"))
        self->redraw_period = 1.0;
    else if (tavik::gles::flag(this_module, "tavik.emscripten")) self->redraw_period = 0.1;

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
