// What the two render-to-texture strategies share: the imports their
// modules make, and the drawing of one region.
#pragma once

#include "capi/capi.h"
#include "tavik/display/matrix.h"
#include "tavik/display/render.h"
#include "tavik/gl/gldraw.h"
#include "tavik/gles/texture_limits.h"

namespace tavik::gl::rtt {

// Imports the types a strategy module works with and returns the base
// class Rtt of its sibling module gldraw.
inline capi::owned import_base(PyObject* module, GLDrawTypes& gldraw_types) {
    display::import_matrix_types();
    display::import_render();
    gldraw_types = import_gldraw_types();
    capi::owned gldraw = capi::import_relative(module, "gldraw");
    return capi::getattr(gldraw.get(), "Rtt");
}

// The environment a pass draws through: None cannot stand for one.
inline Environ* environ_of(PyObject* o, const GLDrawTypes& gldraw_types) {
    capi::check_argument_type(o, "environ", gldraw_types.environ, capi::none_is::refused);
    return reinterpret_cast<Environ*>(o);
}

// The target texture's GL name, converted with the argument checks: a name
// that is not one fails before anything is drawn.
inline GLuint texture_name(PyObject* o) { return capi::to_int<GLuint>(o); }

// Sets the viewport and projection that put drawing point (x, y) on the
// bound framebuffer's lower-left pixel, has draw_func draw the region, and
// then has `copy` take its w x h pixels into the texture.  The texture's
// name is the context's current at the call: draw_func is script code,
// which may quit the display and make it again, after which that name may
// number a texture of script code's.
template <class Copy>
void draw_region(Environ* environ, PyObject* x, PyObject* y, PyObject* w, PyObject* h, PyObject* draw_func,
                 Copy&& copy) {
    int width = capi::to_int<int>(w), height = capi::to_int<int>(h);
    gles::check_texture_size(linked, GL_TEXTURE_2D, width, height);  // the copy defines a texture of that size
    environ->vtab->viewport(environ, 0, 0, width, height);
    capi::owned right = capi::plus(x, w), top = capi::plus(y, h);
    environ->vtab->ortho(environ, capi::to_double(x), capi::to_double(right.get()), capi::to_double(y),
                         capi::to_double(top.get()), -1.0, 1.0);
    const gles::context_mark named_in = gles::current_context();
    capi::call(draw_func, x, y, w, h);
    gles::require_made_in_current(named_in);
    copy(width, height);
}

inline constexpr char strategy_doc[] = "\n    This class uses texture copying to implement Render-to-texture.\n    ";

}  // namespace tavik::gl::rtt
