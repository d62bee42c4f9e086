// A string GL gives about itself (vendor, renderer, version, extensions),
// as both renderers' start-up logs it.  `gl` reaches GL as in
// pixel_store.h.
#pragma once

#include "capi/capi.h"
#include "tavik/gles/context_mark.h"

#include <GLES2/gl2.h>

namespace tavik::gles {

// GL gives no text where no context is current (every call there does
// nothing): that is the refusal of a call from another thread.  A context
// that has no text for a name gives "", which the log shows as it is.
template <class Gl>
capi::owned gl_string(const Gl& gl, GLenum name) {
    const auto* text = gl.glGetString()(name);
    if (text) return capi::py_str(reinterpret_cast<const char*>(text));
    require_current_context();
    return capi::py_str("");
}

}  // namespace tavik::gles
