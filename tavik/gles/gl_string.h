// The strings GL gives about itself (vendor, renderer, version,
// extensions), and both renderers' start-up log of them.  `gl` reaches GL
// as in pixel_store.h; `module` is the renderer's module.
#pragma once

#include "capi/capi.h"
#include "tavik/gles/context_mark.h"
#include "tavik/gles/script_values.h"

#include <GLES2/gl2.h>

#include <utility>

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

// The log's first lines of a renderer's GL set-up: the vendor, the
// renderer's and the version's texts as GL gives them, then the display's
// description; the renderer's and the version's texts come back.
template <class Gl>
std::pair<capi::owned, capi::owned> log_gl_strings(const Gl& gl, const capi::module_handle& module,
                                                   PyObject* display_info) {
    capi::owned info = capi::owned::borrow(display_info);
    capi::owned renderer = gl_string(gl, GL_RENDERER);
    capi::owned version = gl_string(gl, GL_VERSION);
    log(module, "Vendor: %r", gl_string(gl, GL_VENDOR));
    log(module, "Renderer: %r", renderer);
    log(module, "Version: %r", version);
    log(module, "Display Info: %s", info);
    return {renderer, version};
}

// The set of extension names GL gives (split at each single space, so two
// spaces together name the empty name), logged one a line in ascending
// byte order.  Sorted here: script code can replace the built-in sorted.
template <class Gl>
capi::owned log_extensions(const Gl& gl, const capi::module_handle& module) {
    capi::owned text = gl_string(gl, GL_EXTENSIONS);
    capi::owned pieces = capi::call_method(text.get(), "split", " ");
    capi::owned names = capi::check(PySet_New(pieces.get()));
    capi::owned in_order = capi::list_copy(names.get());
    capi::check_status(PyList_Sort(in_order.get()));
    log(module, "Extensions:");
    for (capi::owned name : capi::iterate(in_order.get())) log(module, "    %s", name);
    return names;
}

}  // namespace tavik::gles
