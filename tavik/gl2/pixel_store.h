// Before GL reads or writes client memory for the model renderer: the pixel
// store state, which script code can change through the GL module, must
// describe tightly packed rows of 32-bit pixels, or GL would read or write
// past the buffer.
#pragma once

#include "tavik/gl2/gl.h"

#include <cstring>

namespace tavik::gl2 {

inline void tight_pixel_rows(GLEntries& gl, bool pack) {
    gl.glPixelStorei()(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, 4);
    // Row length, skips and pixel buffers exist from ES 3 on (a ES 2
    // context refuses them).
    const char* version = reinterpret_cast<const char*>(gl.glGetString()(GL_VERSION));
    if (!version || std::strncmp(version, "OpenGL ES ", 10) != 0 || version[10] < '3') return;
    const GLenum pack_names[] = {0x0D02, 0x0D03, 0x0D04};    // row length, skip rows, skip pixels
    const GLenum unpack_names[] = {0x0CF2, 0x0CF3, 0x0CF4};
    for (GLenum name : pack ? pack_names : unpack_names) gl.glPixelStorei()(name, 0);
    // A bound pixel buffer would turn the pointer into an offset into it.
    gl.glBindBuffer()(pack ? 0x88EB : 0x88EC, 0);  // GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER
}

}  // namespace tavik::gl2
