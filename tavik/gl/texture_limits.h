// Texture sizes are refused past the context's limit before GL sees them:
// Mesa aborts the process on some sizes far beyond it instead of failing.
// The limit is read from GL directly, since it is the context's own.
#pragma once

#include "capi/capi.h"

#include <GLES2/gl2.h>

namespace tavik::gl {

inline void check_texture_size(long long width, long long height) {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    const char* names[] = {"width", "height"};
    const long long sizes[] = {width, height};
    for (int i = 0; i < 2; i++)
        if (sizes[i] < 0 || sizes[i] > limit)
            capi::raise_format(PyExc_ValueError, "%s must be between 0 and the GL texture size limit %d, not %lld",
                               names[i], limit, sizes[i]);
}

}  // namespace tavik::gl
