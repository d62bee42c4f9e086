// What both renderers read from the script layer and from script numbers
// in the same way.  `module` is the renderer's own module: the dotted paths
// start from its globals (tavik, gorble, time, ...).
#pragma once

#include "capi/capi.h"

#include <GLES2/gl2.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace tavik::gles {

// The truth of a script-layer value, read at each use ("tavik.ios").
inline bool flag(const capi::module_handle& module, std::string_view dotted) {
    return capi::truth(module.lookup(dotted).get());
}

// A line for the display log (tavik.display.log.write, looked up at each
// use): the format and its values are handed over apart, and the log
// formats them; a text formatted here is the format alone.
template <class Format, class... A>
void log(const capi::module_handle& module, const Format& format, const A&... values) {
    capi::owned write = module.lookup("tavik.display.log.write");
    capi::call(write.get(), format, values...);
}

// A timing mark of the script layer's profiler.
inline void plog(const capi::module_handle& module, const char* text) {
    capi::call(module.lookup("tavik.plog").get(), 1, text);
}

// The red, green and blue of the clear colour the script layer configures,
// as 32-bit floats; a frame clears to it, opaque.
inline std::array<float, 3> clear_colour(const capi::module_handle& module) {
    capi::owned colour =
        capi::call(module.lookup("tavik.color.Color").get(), module.lookup("tavik.config.gl_clear_color").get());
    auto [r, g, b] = capi::unpack<3>(capi::getattr(colour.get(), "rgb").get());
    return {capi::to_float(r.get()), capi::to_float(g.get()), capi::to_float(b.get())};
}

// Script numbers as GL takes them: 32-bit, refused with GL's type name
// where they do not fit.
inline GLint to_glint(PyObject* o) { return capi::to_int<std::int32_t>(o, "GLint"); }
inline GLsizei to_glsizei(PyObject* o) { return capi::to_int<std::int32_t>(o, "GLsizei"); }

}  // namespace tavik::gles
