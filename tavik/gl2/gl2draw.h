// The record of tavik.gl2.gl2draw's GL2Draw, which the texture module reads
// directly, and its native method table.
#pragma once

#include "tavik/gl2/gl.h"
#include "tavik/gles/renderer_context.h"
#include "tavik/gles/draw_object.h"
#include "tavik/gles/draw_state.h"

#include <SDL.h>

namespace tavik::gl2 {

struct GL2Draw;

struct GL2DrawVtable {
    // Binds `fbo` to GL_FRAMEBUFFER unless it is current_fbo already.
    void (*change_fbo)(GL2Draw* self, GLuint fbo);
};

struct GL2Draw {
    PyObject_HEAD GL2DrawVtable* vtab;
    int did_init;
    PyObject* window;
    PyObject* virtual_size;
    PyObject* physical_size;
    PyObject* drawable_size;
    PyObject* virtual_box;
    PyObject* physical_box;
    PyObject* mouse_old_visible;
    PyObject* mouse_info;
    PyObject* texture_cache;
    double last_redraw_time;
    double redraw_period;
    PyObject* info;
    PyObject* old_fullscreen;
    PyObject* fullscreen_surface;
    PyObject* display_info;
    float dpi_scale;
    PyObject* shader_cache;
    PyObject* clip_rtt_box;
    float draw_per_phys;
    PyObject* drawable_viewport;
    PyObject* draw_per_virt;
    PyObject* virt_to_draw;
    PyObject* draw_to_virt;
    int fast_redraw_frames;
    int gles;
    GLuint color_texture;
    GLuint depth_renderbuffer;
    GLuint fbo;
    PyObject* texture_loader;
    GLuint default_fbo;
    GLuint current_fbo;
    gles::context_mark context;     // the context init found current; none before it
    int drawing;                    // 1 while a pass (a frame, a render into a texture, a pixel test) draws
    GLsizei fbo_width, fbo_height;  // the offscreen framebuffer's storage, 0 x 0 until init_fbo
    SDL_threadID gl_thread;         // where init found `context` current, or 0 before it
};

// On a thread where the renderer's context is not current every GL call
// does nothing: drawing there would give empty pictures and failed uploads.
// Before init any context serves; after it, only the one init found (not
// one made since at its address), made current again over any other.
inline void require_thread(const GL2Draw* draw) { gles::require_thread(draw->gl_thread); }

inline void require_context(const GL2Draw* draw) { gles::require_context(draw->context, draw->gl_thread); }

// Before a frame, a render into a texture or a read-back: binds `fbo`
// whatever script GL code bound (current_fbo says so again) and sets the
// blend, depth, cull, mask and scissor state drawing relies on.
inline void own_gl_state(const GLEntries& gl, GL2Draw* draw, GLuint fbo) {
    gles::own_draw_state(gl, fbo);
    draw->current_fbo = fbo;
}

// A pass (a frame, a render into a texture, a pixel test: see
// gles/draw_object.h), in the renderer's own context.
class pass_guard : public gles::pass_guard<GL2Draw> {
public:
    explicit pass_guard(GL2Draw* draw) : gles::pass_guard<GL2Draw>(draw, require_context) {}
};

inline PyTypeObject* import_gl2draw_type(GL2DrawVtable** vtable) {
    PyTypeObject* type = capi::import_type("tavik.gl2.gl2draw", "GL2Draw", sizeof(GL2Draw));
    *vtable = capi::import_vtable<GL2DrawVtable>(type);
    return type;
}

}  // namespace tavik::gl2
