// Texture sizes are refused past the context's limit before GL sees them:
// Mesa aborts the process on some sizes far beyond it instead of failing.
// `gl` reaches GL as in pixel_store.h.
#pragma once

#include "capi/capi.h"

#include <GLES2/gl2.h>

namespace tavik::gles {

template <class Gl>
void check_texture_size(const Gl& gl, GLenum target, long long width, long long height) {
    // The six cube-map faces have a limit of their own.
    bool cube_face = target >= 0x8515 && target <= 0x851A;  // GL_TEXTURE_CUBE_MAP_POSITIVE_X ... NEGATIVE_Z
    GLint limit = 0;
    gl.glGetIntegerv()(cube_face ? GL_MAX_CUBE_MAP_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &limit);
    const char* names[] = {"width", "height"};
    const long long sizes[] = {width, height};
    for (int i = 0; i < 2; i++)
        if (sizes[i] < 0 || sizes[i] > limit)
            capi::raise_format(PyExc_ValueError, "%s must be between 0 and the GL texture size limit %d, not %lld",
                               names[i], limit, sizes[i]);
}

}  // namespace tavik::gles
