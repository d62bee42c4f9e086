// Before a renderer draws a frame, renders into a texture or reads pixels
// back: script GL code shares the context and may have left any binding,
// blend, depth, cull, mask or scissor state behind, under which the
// renderer's client-memory vertices would be read from the script's buffer
// or its pixels land in the script's framebuffer.  The state the renderers
// rely on is set here; nothing is put back afterwards but the vertex
// arrays, which a pass leaves as it found them here: none enabled.
//
// `gl` reaches GL as in pixel_store.h.
#pragma once

#include "tavik/gles/context_mark.h"
#include "tavik/gles/pixel_store.h"

#include <GLES2/gl2.h>

// ES 3 functions, which exist only in an ES 3 context: the entry tables
// list the ES 2 ones, so these are reached by their linked names.
extern "C" {
GL_APICALL void GL_APIENTRY glEndTransformFeedback(void);
GL_APICALL void GL_APIENTRY glBindTransformFeedback(GLenum target, GLuint id);
GL_APICALL void GL_APIENTRY glBindVertexArray(GLuint array);
GL_APICALL void GL_APIENTRY glDrawBuffers(GLsizei n, const GLenum* bufs);
GL_APICALL void GL_APIENTRY glReadBuffer(GLenum src);
GL_APICALL void GL_APIENTRY glVertexAttribDivisor(GLuint index, GLuint divisor);
GL_APICALL void GL_APIENTRY glBindSampler(GLuint unit, GLuint sampler);
}

namespace tavik::gles {

// The ES 3 state that can stop or redirect a draw, a clear or a read-back
// into `framebuffer`, which is bound.
template <class Gl>
void own_es3_draw_state(const Gl& gl, GLuint framebuffer) {
    gl.glDisable()(0x8C89);  // GL_RASTERIZER_DISCARD
    // An active transform feedback refuses program changes and captures
    // our vertices; it cannot be unbound while active.
    GLint feedback = 0;
    gl.glGetIntegerv()(0x8E24, &feedback);  // GL_TRANSFORM_FEEDBACK_ACTIVE
    if (feedback) glEndTransformFeedback();
    glBindTransformFeedback(0x8E22, 0);  // GL_TRANSFORM_FEEDBACK
    // Client-memory vertices are refused while a vertex array object is bound.
    glBindVertexArray(0);
    gl.glBindBuffer()(0x88EB, 0);  // GL_PIXEL_PACK_BUFFER
    gl.glBindBuffer()(0x88EC, 0);  // GL_PIXEL_UNPACK_BUFFER
    // The default framebuffer names its one colour buffer GL_BACK; an
    // object (the renderers' own, or iOS's window framebuffer) attachment 0.
    GLenum colour = framebuffer ? GL_COLOR_ATTACHMENT0 : GL_BACK;
    glDrawBuffers(1, &colour);
    glReadBuffer(colour);
}

// Binds `framebuffer` with the state that decides where drawing and
// read-backs go.
template <class Gl>
void own_framebuffer(const Gl& gl, GLuint framebuffer) {
    gl.glBindFramebuffer()(GL_FRAMEBUFFER, framebuffer);
    if (es3_context(gl)) own_es3_draw_state(gl, framebuffer);
}

// No vertex attribute array enabled: a draw reads every enabled array,
// and one left pointing into client memory (the renderer's, once its draw
// is over, or script code's) would be read, or refused by script GL code's
// own checks, long after that memory means anything.  The renderers enable
// each array they draw from at each draw, and call this before a pass and
// after it.
template <class Gl>
void disable_vertex_arrays(const Gl& gl) {
    GLint arrays = 0;
    gl.glGetIntegerv()(GL_MAX_VERTEX_ATTRIBS, &arrays);
    for (GLint i = 0; i < arrays; i++) gl.glDisableVertexAttribArray()(static_cast<GLuint>(i));
}

// An ES 3 context keeps per-array and per-unit state that script code's
// instancing and sampler objects leave behind, and a draw reads it: an
// array with a divisor gives its first element to every vertex (the
// renderers' strips collapse to nothing), and a sampler object bound to a
// unit overrides the filtering of whatever texture is bound there (a
// mipmap filter makes the renderers' textures, which have no mipmaps,
// sample black).  The renderers call these at each draw, for each array
// they enable and each unit they bind a texture on: script code can run in
// the middle of a pass.
template <class Gl>
void no_divisor(const Gl& gl, GLuint array) {
    if (es3_context(gl)) glVertexAttribDivisor(array, 0);
}

template <class Gl>
void no_sampler(const Gl& gl, GLuint unit) {
    if (es3_context(gl)) glBindSampler(unit, 0);
}

template <class Gl>
void own_draw_state(const Gl& gl, GLuint framebuffer) {
    // Errors script GL code left are its own: with error checks on, the
    // renderer's first call would report (or raise) them as its own.  GL
    // keeps one flag per kind; a lost context can report one for ever.
    for (int i = 0; i < 16 && gl.glGetError()() != GL_NO_ERROR; i++) {}
    own_framebuffer(gl, framebuffer);
    gl.glBindBuffer()(GL_ARRAY_BUFFER, 0);  // vertices come from client memory
    gl.glBindBuffer()(GL_ELEMENT_ARRAY_BUFFER, 0);
    disable_vertex_arrays(gl);
    // Premultiplied colour over what is there.
    gl.glEnable()(GL_BLEND);
    gl.glBlendEquation()(GL_FUNC_ADD);
    gl.glBlendFunc()(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glColorMask()(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Off until a render asks for depth; then it tests and writes as usual.
    gl.glDisable()(GL_DEPTH_TEST);
    gl.glDepthFunc()(GL_LESS);
    gl.glDepthMask()(GL_TRUE);
    gl.glDisable()(GL_CULL_FACE);
    gl.glDisable()(GL_STENCIL_TEST);
    // Off until the renderer's own clipping sets a box.
    gl.glDisable()(GL_SCISSOR_TEST);
}

}  // namespace tavik::gles
