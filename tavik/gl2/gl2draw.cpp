// tavik.gl2.gl2draw: the model renderer's draw object, and the module.
//
// GL2Draw sets the window mode, owns the offscreen framebuffer, the texture
// cache, the shader cache and the texture loader, and draws frames: it
// walks the screen's render tree with a GL2DrawingContext, which turns
// surfaces into textures and draws models with the programs the shader
// cache gives for their shader parts (gl2draw_context.cpp).  Sizes and
// boxes are computed on script-level numbers with the script language's
// arithmetic.
#include "tavik/gl2/gl2draw_module.h"

#include "capi/gc_fields.h"
#include "src/gorble_sdl2/interface.h"
#include "tavik/display/matrix.h"
#include "tavik/display/render.h"
#include "tavik/gl2/gl2geometry.h"
#include "tavik/gl2/gl2shader.h"
#include "tavik/gl2/gl2texture.h"
#include "tavik/gl2/native.h"
#include "tavik/gles/pixel_store.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

PyTypeObject* program_type;
PyTypeObject* loader_type;
gorble_sdl2::BindingInterface binding;
PyObject* texture_class;  // held for the life of the process

}  // namespace

namespace tavik::gl2::draw_module {

capi::module_handle this_module;
GLEntries gl;
display::MatrixTypes matrix_types;
PyTypeObject* render_type;
GeometryTypes geometry;
PyTypeObject* gltexture_type;
PyTypeObject* surface_type;
rectangle_function* make_rectangle;
PyObject* identity_matrix;
PyObject* model_class;

void set_script_attribute(const char* dotted_owner, const char* name, PyObject* v) {
    owned owner = this_module.lookup(dotted_owner);
    capi::setattr(owner.get(), name, v);
}

bool flag(const char* dotted) { return capi::truth(this_module.lookup(dotted).get()); }

void print_line(PyObject* text) {
    PyObject* out = PySys_GetObject(const_cast<char*>("stdout"));
    if (!out) capi::raise(PyExc_RuntimeError, "lost sys.stdout");
    owned line = capi::check(PyString_FromFormat("%s\n", PyString_AsString(text)));
    capi::call_method(out, "write", line.get());
}

void change_fbo(GL2Draw* self, GLuint fbo) {
    if (fbo == self->current_fbo) return;
    gl.glBindFramebuffer()(GL_FRAMEBUFFER, fbo);
    self->current_fbo = fbo;
}

}  // namespace tavik::gl2::draw_module

namespace {

using namespace tavik::gl2;
using namespace tavik::gl2::draw_module;
using tavik::display::Render;

GLint to_glint(PyObject* o) { return capi::to_int<std::int32_t>(o, "GLint"); }
GLsizei to_glsizei(PyObject* o) { return capi::to_int<std::int32_t>(o, "GLsizei"); }

owned gl_string(GLenum name) {
    const GLubyte* s = gl.glGetString()(name);
    return capi::py_str(s ? reinterpret_cast<const char*>(s) : "");
}

GLint gl_integer(GLenum name) {
    GLint v[4] = {};
    gl.glGetIntegerv()(name, v);
    return v[0];
}

// ---------------------------------------------------------------- GL2Draw

GL2DrawVtable draw_vtable{&change_fbo};

constexpr PyObject* GL2Draw::*const draw_references[] = {
    &GL2Draw::window,        &GL2Draw::virtual_size, &GL2Draw::physical_size,     &GL2Draw::drawable_size,
    &GL2Draw::virtual_box,   &GL2Draw::physical_box, &GL2Draw::mouse_old_visible, &GL2Draw::mouse_info,
    &GL2Draw::texture_cache, &GL2Draw::info,         &GL2Draw::old_fullscreen,    &GL2Draw::fullscreen_surface,
    &GL2Draw::display_info,  &GL2Draw::shader_cache, &GL2Draw::clip_rtt_box,      &GL2Draw::drawable_viewport,
    &GL2Draw::draw_per_virt, &GL2Draw::virt_to_draw, &GL2Draw::draw_to_virt,      &GL2Draw::texture_loader};
using draw_gc = capi::gc_fields<GL2Draw, draw_references>;

// The offscreen framebuffer quit leaves for the next mode, deleted where
// its context is current (elsewhere the names went with the context, or
// are left to it).
void draw_dealloc(PyObject* o) noexcept {
    draw_gc::dealloc_with(o, [o] {
        GL2Draw* d = as_draw(o);
        if (!tavik::gles::is_current(d->context) || !*gl.glDeleteFramebuffers_slot) return;
        (*gl.glDeleteFramebuffers_slot)(1, &d->fbo);
        (*gl.glDeleteTextures_slot)(1, &d->color_texture);
        if (d->depth_renderbuffer) (*gl.glDeleteRenderbuffers_slot)(1, &d->depth_renderbuffer);
    });
}

PyObject* draw_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<GL2Draw>(type, [](GL2Draw* d) {
        d->vtab = &draw_vtable;
        draw_gc::set_none(d);
    });
}

int draw_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [renderer_name, gles] = capi::parse("__init__", args, kwds, {"renderer_name", "gles"});
        GL2Draw* self = as_draw(o);
        self->gles = capi::truth(gles);
        self->did_init = 0;
        for (PyObject** f : {&self->window, &self->virtual_size, &self->physical_size, &self->mouse_old_visible})
            capi::set_field(*f, Py_None);
        capi::set_field(self->mouse_info, capi::tuple_of(0, 0, Py_None));
        owned cache = capi::call(this_module.lookup("weakref.WeakKeyDictionary").get());
        capi::set_field(self->texture_cache, cache.get());
        self->last_redraw_time = 0.0;
        self->redraw_period = 0.2;
        capi::set_field(
            self->info,
            capi::dict_of(
                {{"resizable", Py_True}, {"additive", Py_True}, {"renderer", renderer_name}, {"models", Py_True}}));
        for (PyObject** f : {&self->old_fullscreen, &self->fullscreen_surface, &self->display_info})
            capi::set_field(*f, Py_None);
        self->dpi_scale = capi::to_float(this_module.lookup("tavik.display.interface.dpi_scale").get());
        self->fast_redraw_frames = 0;
        capi::set_field(self->shader_cache, Py_None);
    });
}

owned py_get_texture_size(GL2Draw* self) {
    if (self->texture_loader == Py_None) return capi::tuple_of(0, 0);
    return capi::call_method(self->texture_loader, "get_texture_size");
}

// ------------------------------------------------ start-up and shutdown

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

owned py_init(GL2Draw* self) {
    capi::call_method(this_module.global("uguugl").get(), "load");
    owned renderer = gl_string(GL_RENDERER);
    owned version = gl_string(GL_VERSION);
    log("Vendor: %r", gl_string(GL_VENDOR));
    log("Renderer: %r", renderer);
    log("Version: %r", version);
    log("Display Info: %s", self->display_info);
    owned both = capi::check(
        PyString_FromFormat("%s %s", PyString_AS_STRING(renderer.get()), PyString_AS_STRING(version.get())));
    print_line(both.get());

    owned extensions = gl_string(GL_EXTENSIONS);
    owned pieces = capi::call_method(extensions.get(), "split", capi::py_str(" ").get());
    owned names = capi::check(PySet_New(pieces.get()));
    owned sorted = capi::call(capi::builtin("sorted").get(), names);
    log("Extensions:");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sorted.get()); i++) log("    %s", PyList_GET_ITEM(sorted.get(), i));

    capi::call(this_module.lookup("tavik.display.pgrender.set_rgba_masks").get());
    if (flag("tavik.android") || flag("tavik.ios")) self->redraw_period = 1.0;
    else if (flag("tavik.emscripten")) self->redraw_period = 0.1;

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
    bool depth = flag("tavik.config.depth_size");
    if (!offscreen_objects_live(self, depth)) {
        gl.glGenFramebuffers()(1, &self->fbo);
        gl.glGenTextures()(1, &self->color_texture);
        if (depth) gl.glGenRenderbuffers()(1, &self->depth_renderbuffer);
        self->fbo_width = self->fbo_height = 0;
    }
    // Textures give their names back to the loader that made them: in the
    // same context (a fullscreen toggle runs init again) that loader
    // stays, so the names come back to one that deletes them.
    const tavik::gles::context_mark context = tavik::gles::current_context();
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
    GLsizei w = to_glsizei(width.get()), h = to_glsizei(height.get());
    loader->max_texture_width = w;
    loader->max_texture_height = h;

    change_fbo(self, self->fbo);
    // Storage of the same size is kept (see init).
    const bool resize = w != self->fbo_width || h != self->fbo_height;
    gl.glBindTexture()(GL_TEXTURE_2D, self->color_texture);
    if (resize) gl.glTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glFramebufferTexture2D()(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, self->color_texture, 0);
    if (flag("tavik.config.depth_size")) {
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
    capi::call_method(self->texture_cache, "clear");
    capi::call_method(self->texture_loader, "cleanup");
    return capi::none();
}

owned py_quit(GL2Draw* self) {
    require_thread(self);
    capi::call_method(as_object(self), "kill_textures");
    if (self->texture_loader != Py_None) {
        capi::call_method(self->texture_loader, "quit");
        capi::set_field(self->texture_loader, Py_None);
    }
    // The offscreen framebuffer stays for the next mode in this context; it
    // goes with the draw object or the context.
    if (!capi::truth(self->old_fullscreen)) set_script_attribute("tavik.display", "gl_size", self->physical_size);
    capi::set_field(self->old_fullscreen, Py_None);
    return capi::none();
}

// Mode setting tears down with this before the offscreen framebuffer is
// sized again; the names stay valid for init_fbo, so nothing is released.
owned py_quit_fbo(GL2Draw*) { return capi::none(); }

owned py_event_peek_sleep(GL2Draw*) { return capi::none(); }

// ------------------------------------------------ frames

owned now() { return capi::call(this_module.lookup("time.time").get()); }

void plog(const char* text) { capi::call(this_module.lookup("tavik.plog").get(), 1, text); }

owned py_should_redraw(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [needs_redraw, first_pass, can_block] =
        capi::parse("should_redraw", args, kwds, {"needs_redraw", "first_pass", "can_block"});
    bool forced = capi::truth(needs_redraw) || capi::truth(first_pass);
    if (!forced) {
        auto [x, y, cursor] = capi::unpack<3>(self->mouse_info);
        if (capi::truth(cursor.get())) {
            owned here = capi::call(this_module.lookup("gorble.mouse.get_pos").get());
            owned last = capi::tuple_of(x, y);
            forced = capi::compare(last.get(), here.get(), Py_NE);
        }
    }
    bool yes;
    if (forced) {
        self->fast_redraw_frames = capi::to_int<int>(this_module.lookup("tavik.config.fast_redraw_frames").get());
        yes = true;
    } else if (self->fast_redraw_frames >= 1) {
        self->fast_redraw_frames -= 1;
        yes = true;
    } else {
        yes = false;
    }
    bool late = capi::to_double(now().get()) > self->last_redraw_time + self->redraw_period;
    if (!yes && !late && capi::truth(can_block)) return capi::py_bool(false);
    self->last_redraw_time = capi::to_double(now().get());
    return capi::py_bool(true);
}

owned py_can_block(GL2Draw* self) {
    return capi::py_bool(flag("tavik.game.preferences.gl_powersave") && self->fast_redraw_frames == 0);
}

// The clear colour's red, green and blue as 32-bit floats.
void clear_rgb(float (&rgb)[3]) {
    owned color =
        capi::call(this_module.lookup("tavik.color.Color").get(), this_module.lookup("tavik.config.gl_clear_color"));
    owned components = capi::getattr(color.get(), "rgb");
    auto [r, g, b] = capi::unpack<3>(components.get());
    rgb[0] = capi::to_float(r.get());
    rgb[1] = capi::to_float(g.get());
    rgb[2] = capi::to_float(b.get());
}

// A transform handed to the drawing context: a Matrix or None.
owned checked_transform(owned m) {
    capi::check_cast(m.get(), matrix_types.matrix, capi::none_is::allowed);
    return m;
}

void draw_tree(GL2Draw* self, PyObject* tree, PyObject* transform) {
    owned context = capi::call(as_object(&GL2DrawingContextType), as_object(self));
    capi::call_method(context.get(), "draw", tree, transform);
}

void premultiplied_blending() {
    gl.glEnable()(GL_BLEND);
    gl.glBlendFunc()(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

owned py_draw_screen(GL2Draw* self, PyObject* args, PyObject* kwds) {
    require_context(self);
    auto [render_tree, fullscreen_video, flip] =
        capi::parse("draw_screen", args, kwds, {"render_tree", "fullscreen_video", "flip"}, 2);
    PyObject* me = as_object(self);
    plog("start draw_screen");
    owned tree = owned::borrow(render_tree);
    if (flag("tavik.display.video.fullscreen")) {
        tree = capi::call(this_module.lookup("tavik.display.video.render_movie").get(), capi::py_str("movie"),
                          capi::item(self->virtual_size, 0), capi::item(self->virtual_size, 1));
    }
    if (tree.is_none()) return capi::none();
    capi::call_method(tree.get(), "is_opaque");
    capi::call_method(me, "load_all_textures", tree.get());
    pass_guard pass(self);
    own_gl_state(gl, self, self->default_fbo);

    auto [x, y, w, h] = capi::unpack<4>(self->drawable_viewport);
    gl.glViewport()(to_glint(x.get()), to_glint(y.get()), to_glsizei(w.get()), to_glsizei(h.get()));
    float rgb[3];
    clear_rgb(rgb);
    gl.glClearColor()(rgb[0], rgb[1], rgb[2], 1.0f);
    gl.glClear()(GL_COLOR_BUFFER_BIT);
    owned transform =
        checked_transform(capi::call(this_module.lookup("tavik.display.matrix.screen_projection").get(),
                                     capi::item(self->virtual_size, 0), capi::item(self->virtual_size, 1)));
    premultiplied_blending();
    draw_tree(self, tree.get(), transform.get());
    if (!flip || capi::truth(flip)) capi::call_method(me, "flip");
    capi::call_method(self->texture_loader, "cleanup");
    return capi::none();
}

owned py_flip(GL2Draw* self) {
    capi::call_method(as_object(self), "draw_mouse");
    plog("flip");
    capi::call(this_module.lookup("gorble.display.flip").get());
    owned end = now();
    if (capi::truth(this_module.global("vsync").get())) {
        owned times = this_module.global("frame_times");
        capi::append(times.get(), end.get());
        if (capi::length(times.get()) > 10) {
            capi::check_status(PySequence_DelItem(times.get(), 0));
            number last(capi::untyped_item(times.get(), capi::length(times.get()) - 1));
            number first(capi::untyped_item(times.get(), 0));
            if (last - first < number(0.01)) {
                capi::call(this_module.lookup("time.sleep").get(), number(1.0) / number(120));
                plog("after broken vsync sleep");
            }
        }
    }
    return capi::none();
}

// ------------------------------------------------ render to texture, pixel test, screenshot

owned py_render_to_texture(GL2Draw* self, PyObject* args, PyObject* kwds) {
    require_context(self);
    auto [what_arg, alpha] = capi::parse("render_to_texture", args, kwds, {"what", "alpha"}, 1);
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
    require_context(self);
    auto [what_arg, x, y] = capi::parse("is_pixel_opaque", args, kwds, {"what", "x", "y"});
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
    unsigned char pixel[4] = {};
    tavik::gles::tight_pixel_rows(gl, true);
    gl.glReadPixels()(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return capi::py_int(static_cast<int>(pixel[3]));
}

owned py_screenshot(GL2Draw* self, PyObject* args, PyObject* kwds) {
    require_context(self);
    auto [render_tree, fullscreen_video] = capi::parse("screenshot", args, kwds, {"render_tree", "fullscreen_video"});
    owned surface = capi::call(this_module.lookup("tavik.display.pgrender.surface_unscaled").get(), self->drawable_size,
                               capi::py_bool(false));
    // Pinned: drawing the screen below runs script code.
    const gorble_sdl2::surface_pin in_use = gorble_sdl2::pinned_surface(surface.get(), "surface", surface_type);
    SDL_Surface* s = in_use.get();
    if (!s->pixels || s->format->BytesPerPixel != 4 || s->pitch < s->w * 4)
        capi::raise(PyExc_ValueError, "the screenshot surface must hold 4 bytes a pixel");
    const std::size_t row = static_cast<std::size_t>(s->w) * 4;
    std::vector<unsigned char> buffer(row * static_cast<std::size_t>(s->h));
    if (render_tree != Py_None) {
        owned draw_screen = capi::getattr(as_object(self), "draw_screen");
        owned positional = capi::tuple_of(render_tree, fullscreen_video);
        owned keywords = capi::dict_of({{"flip", Py_False}});
        capi::call_tuple(draw_screen.get(), positional.get(), keywords.get());
        gl.glFinish()();
    }
    own_gl_state(gl, self, self->default_fbo);
    tavik::gles::tight_pixel_rows(gl, true);
    gl.glReadPixels()(0, 0, s->w, s->h, GL_RGBA, GL_UNSIGNED_BYTE, buffer.data());
    {
        capi::without_gil unlocked;
        auto* pixels = static_cast<unsigned char*>(s->pixels);
        for (int i = 0; i < s->h; i++)
            std::memcpy(pixels + static_cast<std::size_t>(i) * s->pitch, buffer.data() + row * i, row);
    }
    auto [x, y, width, height] = capi::unpack<4>(self->physical_box);
    number xscale = number(capi::item(self->drawable_size, 0)) / number(capi::item(self->physical_size, 0));
    number yscale = number(capi::item(self->drawable_size, 1)) / number(capi::item(self->physical_size, 1));
    number crop =
        capi::tuple_of(number(x) * xscale, number(y) * yscale, number(width) * xscale, number(height) * yscale);
    owned cropped = capi::call_method(surface.get(), "subsurface", crop);
    return capi::call(this_module.lookup("tavik.display.pgrender.flip_unscaled").get(), cropped, capi::py_bool(false),
                      capi::py_bool(true));
}

// ------------------------------------------------ texture loading

owned py_load_texture(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [surf, transient] = capi::parse("load_texture", args, kwds, {"surf", "transient"}, 1);
    (void)transient;
    owned cached = capi::call_method(self->texture_cache, "get", surf, Py_None);
    if (!cached.is_none()) return cached;
    owned rv = capi::call_method(self->texture_loader, "load_surface", surf);
    capi::set_item(self->texture_cache, surf, rv.get());
    return rv;
}

owned py_mutated_surface(GL2Draw* self, PyObject* surf) {
    if (capi::contains(self->texture_cache, surf)) capi::del_item(self->texture_cache, surf);
    return capi::none();
}

owned py_ready_one_texture(GL2Draw* self) {
    require_context(self);
    if (self->texture_loader == Py_None) return capi::py_bool(false);
    return capi::call_method(self->texture_loader, "ready_one_texture");
}

owned py_load_all_textures(GL2Draw* self, PyObject* what) {
    PyObject* me = as_object(self);
    if (capi::is_instance(what, surface_type)) {
        owned texture = capi::call_method(me, "load_texture", what);
        capi::call_method(me, "load_all_textures", texture.get());
        return capi::none();
    }
    if (capi::check_status(PyObject_IsInstance(what, model_class))) {
        capi::call_method(what, "load");
        return capi::none();
    }
    capi::check_cast(what, render_type, capi::none_is::refused);
    Render* render = reinterpret_cast<Render*>(what);
    if (render->loaded) return capi::none();
    render->loaded = 1;
    owned children = owned::borrow(render->children);
    for (owned e : capi::iterate(children.get())) {
        capi::call_method(me, "load_all_textures", capi::untyped_item(e.get(), 0).get());
    }
    if (!capi::truth(render->mesh)) return capi::none();

    owned uniforms = capi::check(PyDict_New());
    owned render_uniforms = owned::borrow(render->uniforms);
    if (capi::truth(render_uniforms.get())) capi::check_status(PyDict_Update(uniforms.get(), render_uniforms.get()));
    owned entries = capi::list_copy(render->children);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++) {
        owned child = capi::untyped_item(PyList_GET_ITEM(entries.get(), i), 0);
        owned texture = capi::call_method(me, "render_to_texture", child.get());
        std::string name = "uTex" + std::to_string(i);
        capi::set_dict_item(uniforms.get(), name.c_str(), texture.get());
    }
    owned mesh = owned::borrow(render->mesh);
    if (mesh.get() == Py_True) {
        owned first = capi::get_item(uniforms.get(), capi::py_str("uTex0").get());
        mesh = capi::getattr(first.get(), "mesh");
    }
    number size =
        capi::tuple_of(number(static_cast<double>(render->width)), number(static_cast<double>(render->height)));
    owned model = capi::call(model_class, size, mesh, render->shaders, uniforms);
    capi::set_field(render->cached_model, model.get());
    return capi::none();
}

owned py_solid_texture(GL2Draw*, PyObject* args, PyObject* kwds) {
    auto [w, h, color] = capi::parse("solid_texture", args, kwds, {"w", "h", "color"});
    owned mesh = capi::call(as_object(geometry.mesh));
    capi::call_method(mesh.get(), "add_rectangle", capi::py_int(0), capi::py_int(0), w, h);
    number a = number(capi::untyped_item(color, 3)) / number(255.0);
    number r = (a * number(capi::untyped_item(color, 0))) / number(255.0);
    number g = (a * number(capi::untyped_item(color, 1))) / number(255.0);
    number b = (a * number(capi::untyped_item(color, 2))) / number(255.0);
    owned uniforms = capi::dict_of({{"uSolidColor", capi::tuple_of(r, g, b, a).get()}});
    owned shaders = capi::tuple_of("tavik.solid");
    return capi::call(model_class, capi::tuple_of(number(w), number(h)), mesh, shaders, uniforms);
}

// ------------------------------------------------ coordinates and the mouse

owned translate(GL2Draw* self, PyObject* x, PyObject* y) {
    auto [pw, ph] = capi::unpack<2>(self->physical_size);
    auto [vw, vh] = capi::unpack<2>(self->virtual_size);
    auto [bx, by, bw, bh] = capi::unpack<4>(self->virtual_box);
    number one(1.0);
    number tx = number(bx) + number(bw) * (one * number(x) / number(pw));
    number ty = number(by) + number(bh) * (one * number(y) / number(ph));
    number zero(0);
    tx = capi::smaller(capi::larger(capi::int_of(tx), zero), number(vw));
    ty = capi::smaller(capi::larger(capi::int_of(ty), zero), number(vh));
    return capi::tuple_of(tx, ty);
}

owned py_translate_point(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [x, y] = capi::parse("translate_point", args, kwds, {"x", "y"});
    return translate(self, x, y);
}

owned py_untranslate_point(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [x, y] = capi::parse("untranslate_point", args, kwds, {"x", "y"});
    auto [pw, ph] = capi::unpack<2>(self->physical_size);
    auto [bx, by, bw, bh] = capi::unpack<4>(self->virtual_box);
    // Real arithmetic throughout: the box holds reals.
    number ux = (number(x) - number(bx)) / number(bw) * number(pw);
    number uy = (number(y) - number(by)) / number(bh) * number(ph);
    return capi::tuple_of(capi::int_of(ux), capi::int_of(uy));
}

owned py_update_mouse(GL2Draw*) { return capi::none(); }

// The pointer's position (an event's, or where it is now) in virtual
// coordinates, and a virtual position the pointer is moved to.
owned translated(GL2Draw* self, PyObject* position) {
    auto [x, y] = capi::unpack<2>(position);
    return capi::call_method(as_object(self), "translate_point", x, y);
}

owned py_mouse_event(GL2Draw* self, PyObject* event) {
    owned position = capi::call(this_module.lookup("gorble.mouse.get_pos").get());
    if (owned pos = capi::getattr_or_null(event, "pos")) position = pos;
    return translated(self, position.get());
}

owned py_get_mouse_pos(GL2Draw* self) {
    owned position = capi::call(this_module.lookup("gorble.mouse.get_pos").get());
    return translated(self, position.get());
}

owned py_set_mouse_pos(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [x, y] = capi::parse("set_mouse_pos", args, kwds, {"x", "y"});
    owned position = capi::call_method(as_object(self), "untranslate_point", x, y);
    auto [px, py] = capi::unpack<2>(position.get());
    capi::call(this_module.lookup("gorble.mouse.set_pos").get(), capi::list_of(px, py));
    return capi::none();
}

owned py_draw_mouse(GL2Draw* self) {
    owned info = capi::call(this_module.lookup("tavik.game.interface.get_mouse_info").get());
    auto [visible, xo, yo, texture] = capi::unpack<4>(info.get());
    capi::set_field(self->mouse_info, capi::tuple_of(xo, yo, texture));
    if (capi::compare(self->mouse_old_visible, visible.get(), Py_NE)) {
        capi::call(this_module.lookup("gorble.mouse.set_visible").get(), visible);
        capi::set_field(self->mouse_old_visible, visible.get());
    }
    return capi::none();
}

PyMethodDef draw_methods[] = {
    capi::method<&py_get_texture_size>("get_texture_size"),
    capi::method<&py_init>("init"),
    capi::method<&py_init_fbo>("init_fbo"),
    capi::method<&py_quit>("quit"),
    capi::method<&py_quit_fbo>("quit_fbo"),
    capi::method<&py_kill_textures>("kill_textures"),
    capi::method<&py_event_peek_sleep>("event_peek_sleep"),
    capi::method<&py_set_mode>("set_mode"),
    capi::method<&py_select_physical_size>("select_physical_size"),
    capi::method<&py_select_framerate>("select_framerate"),
    capi::method<&py_select_gl_attributes>("select_gl_attributes"),
    capi::method<&py_get_physical_size>("get_physical_size"),
    capi::method<&py_draw_screen>("draw_screen"),
    capi::method<&py_flip>("flip"),
    capi::method<&py_should_redraw>("should_redraw"),
    capi::method<&py_can_block>("can_block"),
    capi::method<&py_render_to_texture>("render_to_texture"),
    capi::method<&py_is_pixel_opaque>("is_pixel_opaque"),
    capi::method<&py_screenshot>("screenshot"),
    capi::method<&py_load_texture>("load_texture"),
    capi::method<&py_ready_one_texture>("ready_one_texture"),
    capi::method<&py_load_all_textures>("load_all_textures"),
    capi::method<&py_solid_texture>("solid_texture"),
    capi::method<&py_mutated_surface>("mutated_surface"),
    capi::method<&py_translate_point>("translate_point"),
    capi::method<&py_untranslate_point>("untranslate_point"),
    capi::method<&py_update_mouse>("update_mouse"),
    capi::method<&py_mouse_event>("mouse_event"),
    capi::method<&py_get_mouse_pos>("get_mouse_pos"),
    capi::method<&py_set_mouse_pos>("set_mouse_pos"),
    capi::method<&py_draw_mouse>("draw_mouse"),
    capi::end_of_methods,
};

// Script attributes: exact tuples or dictionaries, Matrices, the loader,
// any object, and the numbers with their GL types.
void a_matrix(PyObject* v) { capi::check_cast(v, matrix_types.matrix, capi::none_is::allowed); }

constexpr char gluint_name[] = "GLuint";

const capi::field draw_fields[] = {
    capi::member<&GL2Draw::physical_size, capi::exactly<&PyTuple_Type>>("physical_size"),
    capi::member<&GL2Draw::drawable_size, capi::exactly<&PyTuple_Type>>("drawable_size"),
    capi::member<&GL2Draw::virtual_box, capi::exactly<&PyTuple_Type>>("virtual_box"),
    capi::member<&GL2Draw::physical_box, capi::exactly<&PyTuple_Type>>("physical_box"),
    capi::member<&GL2Draw::info, capi::exactly<&PyDict_Type>>("info"),
    capi::member<&GL2Draw::fullscreen_surface, capi::any_object>("fullscreen_surface"),
    capi::member<&GL2Draw::clip_rtt_box, capi::exactly<&PyTuple_Type>>("clip_rtt_box"),
    capi::member<&GL2Draw::draw_per_phys>("draw_per_phys"),
    capi::member<&GL2Draw::drawable_viewport, capi::exactly<&PyTuple_Type>>("drawable_viewport"),
    capi::member<&GL2Draw::draw_per_virt, capi::any_object>("draw_per_virt"),
    capi::member<&GL2Draw::virt_to_draw, a_matrix>("virt_to_draw"),
    capi::member<&GL2Draw::draw_to_virt, a_matrix>("draw_to_virt"),
    capi::member<&GL2Draw::fast_redraw_frames>("fast_redraw_frames"),
    capi::flag<&GL2Draw::gles>("gles"),
    capi::member<&GL2Draw::texture_loader, capi::instance_of<loader_type>>("texture_loader"),
    capi::typed_member<&GL2Draw::default_fbo, gluint_name>("default_fbo"),
    capi::typed_member<&GL2Draw::current_fbo, gluint_name>("current_fbo"),
};

}  // namespace

namespace tavik::gl2::draw_module {

PyTypeObject GL2DrawType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2draw.GL2Draw",
    .tp_basicsize = sizeof(GL2Draw),
    .tp_dealloc = draw_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = draw_gc::traverse,
    .tp_clear = draw_gc::clear,
    .tp_init = draw_init,
    .tp_new = draw_new,
};

}  // namespace tavik::gl2::draw_module

namespace {

// ---------------------------------------------------------------- module

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add_type(module, "GL2Draw", &GL2DrawType,
                   {.methods = draw_methods, .vtable = &draw_vtable, .fields = draw_fields});
    capi::add_type(module, "GL2DrawingContext", &GL2DrawingContextType, drawing_context_options);

    // The types above come before these imports: gl2shader and gl2texture
    // import this module back and look for GL2Draw while this one is still
    // initialising (see native.h).
    matrix_types = tavik::display::import_matrix_types();
    render_type = capi::import_type("tavik.display.render", "Render", sizeof(Render));
    capi::import_vtable<tavik::display::RenderVtable>(render_type);
    ProgramVtable* program_vtable;
    program_type = import_program_type(&program_vtable);
    geometry = import_geometry_types();
    loader_type = import_texture_loader_type();
    gltexture_type = import_gltexture_type();
    gl.import();
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));
    capi::import_function(tavik::gl2::published::rectangle, make_rectangle);

    auto bind = [&](const char* name, owned value) { capi::add(module, name, std::move(value)); };
    auto from = [&](const char* module_name, const char* name) {
        owned fromlist = capi::tuple_of(name);
        owned m = capi::import_relative(module, module_name, fromlist.get());
        return capi::import_from(m.get(), name);
    };
    bind("tavik", capi::import_relative(module, "tavik"));
    bind("gorble", capi::import_relative(module, "gorble_sdl2"));
    bind("Surface", from("gorble_sdl2", "Surface"));
    for (const char* name : {"os", "weakref", "time", "math"}) bind(name, capi::import_relative(module, name));
    // Modules by their full names: one of them may still be initialising
    // (it imported this one), and is then not yet an attribute of its
    // package.
    bind("uguugl", capi::import_module("tavik.gl2.uguugl"));
    bind("offset", from("tavik.display.matrix", "offset"));
    bind("gl2texture", capi::import_module("tavik.gl2.gl2texture"));
    bind("gl2geometry", capi::import_module("tavik.gl2.gl2geometry"));
    bind("rectangle", from("tavik.gl2.gl2geometry", "rectangle"));
    owned model = from("tavik.gl2.gl2texture", "Model");
    owned texture = from("tavik.gl2.gl2texture", "Texture");
    bind("Model", model);
    bind("Texture", texture);
    bind("ShaderCache", from("tavik.gl2.gl2shadercache", "ShaderCache"));
    capi::set_field(model_class, std::move(model));
    capi::set_field(texture_class, std::move(texture));

    owned identity = from("tavik.display.render", "IDENTITY");
    capi::set_field(identity_matrix, identity);
    bind("IDENTITY", identity);

    owned environ = this_module.lookup("os.environ");
    bind("debug", capi::call_method(environ.get(), "get", capi::py_str("TAVIK_GL_DEBUG"), capi::py_str("")));
    bind("vsync", capi::py_bool(true));
    bind("frame_times", capi::check(PyList_New(0)));
}

}  // namespace

PyMODINIT_FUNC initgl2draw() { capi::init_module("tavik.gl2.gl2draw", capi::no_functions, init_body); }
