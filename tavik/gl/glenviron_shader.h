// tavik.gl.glenviron_shader as native code sees it: the layouts of Program
// (a linked program with its attribute and uniform locations) and of
// ShaderEnviron (the drawing environment on those programs), and the
// environment's table of native operations, whose first ten slots are
// Environ's.
#pragma once

#include "tavik/gl/gl.h"
#include "tavik/gl/gldraw.h"
#include "tavik/gles/context_mark.h"

namespace tavik::gl {

// Locations are -1 where the linked program has no such variable.
struct Program {
    PyObject_HEAD GLuint program;
    GLint Vertex;
    GLint VertexTexCoord0;
    GLint VertexTexCoord1;
    GLint VertexTexCoord2;
    GLint Projection;
    GLint Color;
    GLint tex0;
    GLint tex1;
    GLint tex2;
    GLint clip0;
    GLint clip1;
    GLint offset;
    GLint multiplier;
    GLint done;
    // Where `program` was linked, which alone may delete it; none once it
    // is deleted or forgotten, and in a copy restored from pickled fields.
    gles::context_mark linked_in;
    int deleted;  // 1 once delete let its name go
};

// Before a program is made current: linked in the current context, and
// not deleted since.
inline void require_usable(const Program* p) {
    if (p->deleted) capi::raise(PyExc_RuntimeError, gles::deleted_refusal);
    gles::require_made_in_current(p->linked_in);
}

struct ShaderEnviron;

struct ShaderEnvironVtable {
    EnvironVtable environ;
    // Maps (x, y, z) through the projection with the interpreter's
    // arithmetic: out = x*P[0] + y*P[4] + z*P[8] + P[12], and so on for the
    // next two rows; nothing is divided by w.
    void (*project)(ShaderEnviron* self, PyObject* x, PyObject* y, PyObject* z, double* ox, double* oy, double* oz);
};

struct ShaderEnviron {
    Environ environ;         // the object header and the table pointer
    PyObject* program;       // the Program in use, or None
    float projection[16];    // column-major: element 4 * column + row
    PyObject* blit_program;  // Program, or None before init
    PyObject* blend_program;
    PyObject* imageblend_program;
    PyObject* blit_clip_program;
    PyObject* blend_clip_program;
    PyObject* imageblend_clip_program;
    int clipping;    // the clipping variants are in force
    double clip_x0;  // the clip box, in drawing coordinates:
    double clip_y0;  // inside when x0 <= x < x1 and y0 <= y < y1
    double clip_x1;
    double clip_y1;
    int viewport_x;
    int viewport_y;
    int viewport_w;
    int viewport_h;
};

inline constexpr PyObject* ShaderEnviron::*const shader_environ_object_fields[] = {
    &ShaderEnviron::program,
    &ShaderEnviron::blit_program,
    &ShaderEnviron::blend_program,
    &ShaderEnviron::imageblend_program,
    &ShaderEnviron::blit_clip_program,
    &ShaderEnviron::blend_clip_program,
    &ShaderEnviron::imageblend_clip_program,
};

}  // namespace tavik::gl
