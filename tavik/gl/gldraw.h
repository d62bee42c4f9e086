// tavik.gl.gldraw as the first renderer's other modules see it: the drawing
// environment interface Environ, and the draw object GLDraw whose layout the
// shader environment reads directly.
//
//   tavik::gl::GLDrawTypes t = tavik::gl::import_gldraw_types();
#pragma once

#include "capi/capi.h"
#include "tavik/gles/context_mark.h"

#include <iterator>

namespace tavik::gl {

struct Environ;
struct GLDraw;

// Other modules call a drawing environment through this table, so every
// environment lays its slots out in this order.  The slots cannot raise:
// the drawing code calling them has no way to unwind, so a failure goes to
// the unraisable hook and the slot returns.  set_vertex and set_texture
// only hand GL a pointer, and GL reads through it when the next draw runs:
// the caller's arrays must outlive that draw.
struct EnvironVtable {
    void (*blit)(Environ* self);
    void (*blend)(Environ* self, double fraction);
    void (*imageblend)(Environ* self, double fraction, int ramp);
    void (*set_vertex)(Environ* self, float* vertices);           // x, y a vertex
    void (*set_texture)(Environ* self, int unit, float* coords);  // u, v a vertex; null: unit unused
    void (*set_color)(Environ* self, double r, double g, double b, double a);
    void (*set_clip)(Environ* self, PyObject* clip_box, GLDraw* draw);  // clip_box: a tuple
    void (*unset_clip)(Environ* self, GLDraw* draw);
    void (*ortho)(Environ* self, double left, double right, double bottom, double top, double near, double far);
    void (*viewport)(Environ* self, int x, int y, int width, int height);
};

struct Environ {
    PyObject_HEAD EnvironVtable* vtab;
};

// The draw object's native methods.  set_clip returns a new reference to
// None, or null with the error set; the int slots return 0, or 1 with the
// error set.  With skip_dispatch clear, a script subclass's own method of
// the same name is called instead.
struct GLDrawVtable {
    PyObject* (*set_clip)(GLDraw* self, PyObject* clip, int skip_dispatch);
    int (*draw_render_textures)(GLDraw* self, PyObject* what, int non_aligned, int skip_dispatch);
    int (*draw_transformed)(GLDraw* self, PyObject* what, PyObject* clip, double xo, double yo, double alpha,
                            double over, PyObject* reverse, int nearest, int subpixel, int skip_dispatch);
};

// The 31 fields, in the order other modules rely on.  Flags are 0 or 1;
// reference fields hold None when empty, never null.
struct GLDraw {
    PyObject_HEAD GLDrawVtable* vtab;
    int did_init;
    int did_texture_test;
    PyObject* environ;  // Environ or None
    PyObject* rtt;
    PyObject* window;
    PyObject* virtual_size;   // tuple or None
    PyObject* physical_size;  // tuple or None
    PyObject* drawable_size;  // tuple or None
    PyObject* virtual_box;    // tuple or None
    PyObject* physical_box;   // tuple or None
    PyObject* mouse_old_visible;
    PyObject* mouse_info;
    PyObject* texture_cache;
    double last_redraw_time;
    double redraw_period;
    PyObject* info;  // dict or None
    PyObject* old_fullscreen;
    PyObject* fullscreen_surface;
    PyObject* display_info;
    PyObject* clip_cache;
    int fast_dissolve;
    int allow_fixed;
    PyObject* default_clip;  // the box that means no clipping: (0, 0, w, h)
    int did_render_to_texture;
    float dpi_scale;
    PyObject* ready_texture_queue;
    PyObject* clip_rtt_box;  // (x, y, w, h) of a render-to-texture pass; None on the screen
    PyObject* draw_per_virt;
    PyObject* virt_to_draw;  // Matrix or None
    PyObject* draw_to_virt;  // Matrix or None
    int fast_redraw_frames;
    // Native only: a pass (a frame, a render into a texture, a pixel test)
    // of this draw object is running.
    int drawing;
    // Native only: the context its mode was last set in, whose environment
    // and render-to-texture objects it draws with; none before.
    gles::context_mark context;
};

// The reference fields of a GLDraw, for its collector and for tests.
inline constexpr PyObject* GLDraw::*const gldraw_object_fields[] = {
    &GLDraw::environ,
    &GLDraw::rtt,
    &GLDraw::window,
    &GLDraw::virtual_size,
    &GLDraw::physical_size,
    &GLDraw::drawable_size,
    &GLDraw::virtual_box,
    &GLDraw::physical_box,
    &GLDraw::mouse_old_visible,
    &GLDraw::mouse_info,
    &GLDraw::texture_cache,
    &GLDraw::info,
    &GLDraw::old_fullscreen,
    &GLDraw::fullscreen_surface,
    &GLDraw::display_info,
    &GLDraw::clip_cache,
    &GLDraw::default_clip,
    &GLDraw::ready_texture_queue,
    &GLDraw::clip_rtt_box,
    &GLDraw::draw_per_virt,
    &GLDraw::virt_to_draw,
    &GLDraw::draw_to_virt,
};
static_assert(std::size(gldraw_object_fields) == 22);

// Both types, with their tables, as an importing module holds them.
struct GLDrawTypes {
    PyTypeObject* environ;
    EnvironVtable* environ_vtable;
    PyTypeObject* gldraw;
    GLDrawVtable* gldraw_vtable;
};

inline GLDrawTypes import_gldraw_types() {
    GLDrawTypes t;
    capi::import_type<Environ>("tavik.gl.gldraw", "Environ", t.environ, t.environ_vtable);
    capi::import_type<GLDraw>("tavik.gl.gldraw", "GLDraw", t.gldraw, t.gldraw_vtable);
    return t;
}

}  // namespace tavik::gl
