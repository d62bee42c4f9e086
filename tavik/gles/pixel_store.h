// Before a renderer has GL read or write client memory: script GL code
// shares the context and may have left any pixel-store state or a pixel
// buffer bound, under which GL would read or write past our buffers.  The
// state is set to tightly packed rows of 32-bit pixels.
//
// `gl` reaches GL as the calling renderer does: gl.glPixelStorei() gives the
// function to call.  The model renderer passes its entry table, the first
// renderer its linked functions (tavik::gl::linked).
#pragma once

#include <GLES2/gl2.h>

#include <cstring>

namespace tavik::gles {

// Whether the context answers with ES 3 or later: the driver may give one
// where ES 2 was asked for, and its extra state is then reachable from
// script code.
template <class Gl>
bool es3_context(const Gl& gl) {
    const char* version = reinterpret_cast<const char*>(gl.glGetString()(GL_VERSION));
    return version && std::strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
}

template <class Gl>
void tight_pixel_rows(const Gl& gl, bool pack) {
    gl.glPixelStorei()(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, 4);
    // Row length, skips and pixel buffers exist from ES 3 on (a ES 2
    // context refuses them).
    if (!es3_context(gl)) return;
    const GLenum pack_names[] = {0x0D02, 0x0D03, 0x0D04};  // row length, skip rows, skip pixels
    const GLenum unpack_names[] = {0x0CF2, 0x0CF3, 0x0CF4};
    for (GLenum name : pack ? pack_names : unpack_names) gl.glPixelStorei()(name, 0);
    // A bound pixel buffer would turn the pointer into an offset into it.
    gl.glBindBuffer()(pack ? 0x88EB : 0x88EC, 0);  // GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER
}

}  // namespace tavik::gles
