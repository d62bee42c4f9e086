// Texture sizes are refused past the context's limit before GL sees them:
// Mesa aborts the process on some sizes far beyond it instead of failing.
// `gl` reaches GL as in pixel_store.h.
#pragma once

#include "capi/capi.h"

#include <GLES2/gl2.h>

namespace tavik::gles {

template <class Gl>
GLint texture_size_limit(const Gl& gl, GLenum target) {
    // The six cube-map faces have a limit of their own.
    bool cube_face = target >= 0x8515 && target <= 0x851A;  // GL_TEXTURE_CUBE_MAP_POSITIVE_X ... NEGATIVE_Z
    GLint limit = 0;
    gl.glGetIntegerv()(cube_face ? GL_MAX_CUBE_MAP_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &limit);
    return limit;
}

template <class Gl>
void check_texture_size(const Gl& gl, GLenum target, long long width, long long height) {
    GLint limit = texture_size_limit(gl, target);
    const char* names[] = {"width", "height"};
    const long long sizes[] = {width, height};
    for (int i = 0; i < 2; i++)
        if (sizes[i] < 0 || sizes[i] > limit)
            capi::raise_format(PyExc_ValueError, "%s must be between 0 and the GL texture size limit %d, not %lld",
                               names[i], limit, sizes[i]);
}

// A region of a texture: no texture reaches past the size limit, and GL's
// own bounds test adds offset and size in 32 bits, which overflows near it.
template <class Gl>
void check_sub_image(const Gl& gl, GLenum target, long long xoffset, long long yoffset, long long width,
                     long long height) {
    check_texture_size(gl, target, width, height);
    GLint limit = texture_size_limit(gl, target);
    const char* names[] = {"xoffset", "yoffset"};
    const long long offsets[] = {xoffset, yoffset};
    const long long sizes[] = {width, height};
    for (int i = 0; i < 2; i++)
        if (offsets[i] > limit - sizes[i])
            capi::raise_format(PyExc_ValueError, "%s + %s must be at most the GL texture size limit %d, not %lld",
                               names[i], i ? "height" : "width", limit, offsets[i] + sizes[i]);
}

}  // namespace tavik::gles
