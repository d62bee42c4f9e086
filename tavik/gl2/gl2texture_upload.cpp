// How a GLTexture of tavik.gl2.gl2texture gets its pixels: kept from a
// surface and uploaded through the premultiplying program into a texture of
// its own, or rendered from a displayable.
#include "tavik/gl2/gl2texture_module.h"

#include "src/gorble_sdl2/surface.h"
#include "tavik/gles/pixel_store.h"
#include "tavik/gles/script_values.h"
#include "tavik/gles/texture_limits.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tavik::gl2::texture_module {
namespace {

// A Surface pinned, refused unless its pixels are 4 bytes each: the upload
// reads whole 32-bit pixels.
gorble_sdl2::surface_pin four_byte_surface(PyObject* surface) {
    gorble_sdl2::surface_pin pin = gorble_sdl2::pinned_surface(surface, "surface", surface_type);
    SDL_Surface* s = pin.get();
    if (s->format->BytesPerPixel != 4)
        capi::raise_format(PyExc_ValueError, "argument 'surface' must have 4 bytes a pixel, not %d",
                           static_cast<int>(s->format->BytesPerPixel));
    return pin;
}

owned add_rectangle(PyObject* mesh, double u1) {
    return capi::call_method(mesh, "add_texture_rectangle", -1.0, -1.0, 1.0, 1.0, 0.0, 0.0, u1, 1.0);
}

void texture_parameters(GLint filter) {
    gl.glTexParameteri()(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri()(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri()(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri()(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// What an upload changes that a walk in progress draws with: the bound
// framebuffer, program and unit-0 texture, the viewport, blending and depth
// testing.
struct upload_state {
    GLint framebuffer = 0, program = 0, unit = 0, texture = 0;
    GLint viewport[4] = {};
    GLint blend[4] = {};
    GLboolean blending, depth;

    upload_state() {
        gl.glGetIntegerv()(GL_FRAMEBUFFER_BINDING, &framebuffer);
        gl.glGetIntegerv()(GL_CURRENT_PROGRAM, &program);
        gl.glGetIntegerv()(GL_ACTIVE_TEXTURE, &unit);
        gl.glActiveTexture()(GL_TEXTURE0);
        gl.glGetIntegerv()(GL_TEXTURE_BINDING_2D, &texture);
        gl.glGetIntegerv()(GL_VIEWPORT, viewport);
        const GLenum names[] = {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA};
        for (int i = 0; i < 4; i++) gl.glGetIntegerv()(names[i], &blend[i]);
        blending = gl.glIsEnabled()(GL_BLEND);
        depth = gl.glIsEnabled()(GL_DEPTH_TEST);
    }

    void restore() const {
        gl.glBindFramebuffer()(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
        gl.glUseProgram()(static_cast<GLuint>(program));
        gl.glActiveTexture()(GL_TEXTURE0);
        gl.glBindTexture()(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        gl.glActiveTexture()(static_cast<GLenum>(unit));
        gl.glViewport()(viewport[0], viewport[1], viewport[2], viewport[3]);
        gl.glBlendFuncSeparate()(blend[0], blend[1], blend[2], blend[3]);
        (blending ? gl.glEnable() : gl.glDisable())(GL_BLEND);
        (depth ? gl.glEnable() : gl.glDisable())(GL_DEPTH_TEST);
    }
};

// The names an upload makes: the source texture and the framebuffer go
// when it ends, the final texture too unless it was kept.
// The upload's names, in the context current when they were made.  The
// upload program's calls are script code, which may quit the display and
// make it again: then the names are forgotten with their context, and
// nothing is deleted or bound in the new one, where their numbers may be
// script code's.
struct upload_names {
    upload_state saved;
    tavik::gles::context_mark made_in = tavik::gles::current_context();
    GLuint upload = 0, final_texture = 0, framebuffer = 0;
    bool kept = false;

    upload_names() {
        gl.glGenTextures()(1, &upload);
        gl.glGenTextures()(1, &final_texture);
        gl.glGenFramebuffers()(1, &framebuffer);
    }
    upload_names(const upload_names&) = delete;
    upload_names& operator=(const upload_names&) = delete;
    ~upload_names() {
        if (!tavik::gles::is_current(made_in)) return;
        gl.glDeleteTextures()(1, &upload);
        saved.restore();
        gl.glDeleteFramebuffers()(1, &framebuffer);
        if (!kept) gl.glDeleteTextures()(1, &final_texture);
    }
};

}  // namespace

owned texture_from_surface(GLTexture* self, PyObject* surface) {
    // Pinned: releasing the texture's earlier surface can run script code.
    const gorble_sdl2::surface_pin in_use = four_byte_surface(surface);
    SDL_Surface* s = in_use.get();
    TextureLoader* loader = loader_of(self);
    // Releasing the earlier surface can run script code that initialises
    // this texture again, dropping the loader.
    owned keep_loader = owned::borrow(as_object(loader));
    free_data(self);
    // The pixels are copied, never the surface kept: the draw object's
    // cache holds the surface weakly as the key of this texture's model, and
    // a texture waiting for its upload would keep that key alive for ever.
    {
        if (s->w != 0 && s->h != 0 && !s->pixels) capi::raise(PyExc_ValueError, "argument 'surface' holds no pixels");
        std::size_t row = static_cast<std::size_t>(s->w) * 4;
        std::size_t bytes = row * static_cast<std::size_t>(s->h);
        self->data = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
        if (!self->data) throw std::bad_alloc();
        self->data_size = static_cast<Py_ssize_t>(bytes);
        auto* source = static_cast<const unsigned char*>(s->pixels);
        if (bytes) {
            if (static_cast<std::size_t>(s->pitch) == row) {
                std::memcpy(self->data, source, bytes);
            } else {
                for (int y = 0; y < s->h; y++)
                    std::memcpy(self->data + row * y, source + static_cast<std::size_t>(s->pitch) * y, row);
            }
        }
        capi::set_field(self->surface, Py_None);
    }
    capi::call_method(loader->texture_load_queue, "add", as_object(self));
    return capi::none();
}

owned texture_load_gltexture(GLTexture* self) {
    if (self->loaded) return capi::none();
    TextureLoader* loader = loader_of(self);
    // Script code run below (a collection's finalisers, the program's
    // methods) may initialise this texture again, replacing its loader,
    // size and pixels: what the upload uses is held or copied first.
    owned keep_loader = owned::borrow(as_object(loader));
    require_context(draw_of(loader));
    require_loader_context(loader);
    forget_gone_context(loader);
    // A name it shares (a number script code set) is given back first, as
    // a texture rendered again gives its own.
    give_back_name(self, loader->free_list);
    // Made before the pixels are checked: making it can run script code.
    owned mesh = capi::call(as_object(geometry.mesh));
    capi::call_method(mesh.get(), "add_attribute", py_str("aTexCoord"), capi::py_int(2));

    // The kept pixels are checked before GL reads them: width and height
    // are script-assignable.  From here to the upload no script code runs.
    const int width = self->width, height = self->height;
    const long long needed = texture_bytes(self);
    tavik::gles::check_texture_size(gl, GL_TEXTURE_2D, width, height);
    owned surface = owned::borrow(self->surface);
    const unsigned char* data = self->data;
    SDL_Surface* s = nullptr;
    gorble_sdl2::surface_pin surface_in_use;
    if (surface.get() != Py_None) {
        surface_in_use = four_byte_surface(surface.get());
        s = surface_in_use.get();
        tavik::gles::check_texture_size(gl, GL_TEXTURE_2D, s->pitch / 4, height);
        if (height > s->h || !s->pixels)
            capi::raise_format(PyExc_ValueError, "the texture is %d rows high; its surface holds %d", height, s->h);
    } else if (data && needed > self->data_size) {
        capi::raise_format(PyExc_ValueError, "the texture's pixel copy holds %zd bytes; %dx%d needs %lld",
                           self->data_size, width, height, needed);
    }

    // The upload draws into a framebuffer of its own: a pass may be
    // accumulating in the draw object's, and whoever called comes back to
    // the state it drew with, whatever fails.
    upload_names names;
    GLuint upload = names.upload, final_texture = names.final_texture;
    gl.glActiveTexture()(GL_TEXTURE0);
    gl.glBindTexture()(GL_TEXTURE_2D, final_texture);
    gl.glTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    texture_parameters(GL_LINEAR);
    tavik::gles::own_draw_state(gl, names.framebuffer);
    gl.glFramebufferTexture2D()(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, final_texture, 0);
    gl.glBindTexture()(GL_TEXTURE_2D, upload);
    texture_parameters(GL_NEAREST);

    tavik::gles::tight_pixel_rows(gl, false);
    double u1 = 1.0;
    if (s) {
        gl.glTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, s->pitch / 4, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, s->pixels);
        u1 = s->w * 4.0 / s->pitch;
    } else {
        gl.glTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    }
    add_rectangle(mesh.get(), u1);
    gl.glViewport()(0, 0, width, height);
    gl.glEnable()(GL_BLEND);
    gl.glBlendFuncSeparate()(GL_SRC_ALPHA, GL_ZERO, GL_ONE, GL_ZERO);

    // An empty texture has nothing to draw and no complete framebuffer.
    if (width > 0 && height > 0) {
        owned program = owned::borrow(loader->ftl_program);
        capi::call_method(program.get(), "start");
        capi::call_method(program.get(), "set_uniform", py_str("uTex0"), capi::py_int(upload));
        capi::call_method(program.get(), "draw", mesh.get());
        capi::call_method(program.get(), "finish");
    }
    tavik::gles::require_made_in_current(names.made_in);
    names.kept = true;

    self->number = final_texture;
    hold_name(self, final_texture, names.made_in);
    add_allocated(loader, final_texture);
    self->loaded = 1;
    free_data(self);
    capi::set_field(self->surface, Py_None);
    return capi::none();
}

owned texture_from_render(GLTexture* self, PyObject* what) {
    owned size = capi::call_method(what, "get_size");
    auto [w_item, h_item] = capi::unpack<2>(size.get());
    number w(w_item), h(h_item);
    TextureLoader* loader = loader_of(self);
    GL2Draw* draw = draw_of(loader);
    require_context(draw);

    owned ceil = this_module.lookup("math.ceil");
    auto texels = [&](const number& length, GLint limit) {
        number scaled = capi::int_of(capi::call(ceil.get(), (length * number(draw->draw_per_virt)).object()));
        number capped = number(limit) < scaled ? number(limit) : scaled;
        return tavik::gles::to_glsizei(capped.get());
    };
    GLsizei texel_width = texels(w, loader->max_texture_width);
    GLsizei texel_height = texels(h, loader->max_texture_height);
    tavik::gles::check_texture_size(gl, GL_TEXTURE_2D, texel_width, texel_height);

    owned keep_loader = owned::borrow(as_object(loader));  // the walk runs script code, which may replace it
    pass_guard pass(draw);
    require_loader_context(loader);
    // A texture rendered again gives its previous name back first.
    forget_gone_context(loader);
    give_back_name(self, loader->free_list);
    // The walk below runs script code, which may quit the display and make
    // it again: the name is this context's, deleted here if the render
    // fails while it is current, forgotten with it otherwise.
    const tavik::gles::context_mark named_in = tavik::gles::current_context();
    struct made_name {
        GLuint number = 0;
        tavik::gles::context_mark context;
        bool kept = false;
        ~made_name() {
            if (!kept && tavik::gles::is_current(context)) gl.glDeleteTextures()(1, &number);
        }
    } made{0, named_in};
    gl.glGenTextures()(1, &made.number);
    const GLuint texture = made.number;
    own_gl_state(gl, draw, draw->fbo);
    gl.glViewport()(0, 0, texel_width, texel_height);
    // Transparent black: the texture holds premultiplied colour, so a
    // pixel nothing covers must carry no colour either.
    gl.glClearColor()(0.0f, 0.0f, 0.0f, 0.0f);
    gl.glClear()(GL_COLOR_BUFFER_BIT);

    // An empty render gives an empty texture: there is nothing to project.
    if (texel_width > 0 && texel_height > 0) {
        owned matrix = this_module.lookup("tavik.display.matrix");
        owned projection = capi::call_method(matrix.get(), "texture_projection", w.object(), h.object());
        capi::check_cast(projection.get(), matrix_types.matrix, capi::none_is::refused);
        owned reverse = capi::getattr(what, "reverse");
        number transform(projection);
        if (!reverse.is_none()) transform = transform * number(reverse);

        gl.glEnable()(GL_BLEND);
        gl.glBlendFunc()(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

        owned context_class = this_module.lookup("tavik.gl2.gl2draw.GL2DrawingContext");
        owned context = capi::call(context_class.get(), as_object(draw));
        capi::call_method(context.get(), "draw", what, transform.object());
    }

    tavik::gles::require_made_in_current(named_in);
    gl.glBindTexture()(GL_TEXTURE_2D, texture);
    gl.glCopyTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, texel_width, texel_height, 0);
    texture_parameters(GL_LINEAR);

    made.kept = true;
    self->number = texture;
    hold_name(self, texture, named_in);
    add_allocated(loader, texture);
    self->loaded = 1;
    return capi::none();
}

}  // namespace tavik::gl2::texture_module
