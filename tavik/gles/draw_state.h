// Before a renderer draws a frame, renders into a texture or reads pixels
// back: script GL code shares the context and may have left any binding,
// blend, depth, cull, mask or scissor state behind, under which the
// renderer's client-memory vertices would be read from the script's buffer
// or its pixels land in the script's framebuffer.  The state the renderers
// rely on is set here; nothing is put back afterwards.
//
// `gl` reaches GL as in pixel_store.h.
#pragma once

#include <GLES2/gl2.h>

namespace tavik::gles {

template <class Gl>
void own_draw_state(const Gl& gl, GLuint framebuffer) {
    gl.glBindFramebuffer()(GL_FRAMEBUFFER, framebuffer);
    gl.glBindBuffer()(GL_ARRAY_BUFFER, 0);  // vertices come from client memory
    gl.glBindBuffer()(GL_ELEMENT_ARRAY_BUFFER, 0);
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
