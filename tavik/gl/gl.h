// tavik.gl.gl as the first renderer's other modules see it: the 53 GL entry
// points, each published under its desktop name with the signature text an
// importer must match.  An importer fetches the entries it uses while it
// initialises:
//
//   tavik::gl::entry::glBindTexture::function* bind_texture =
//       tavik::gl::import_entry<tavik::gl::entry::glBindTexture>();
//
// An entry with an int result returns 1, or 0 with a Python exception set.
// The value entries return GL's own result; 0 or null is a failure only
// when a Python exception is pending, since GL can return those too.
// Entries are called with the interpreter lock held.
#pragma once

#include "capi/capi.h"

#include <GLES2/gl2.h>

// A shader or program object, as the desktop names call it.
using GLhandleARB = GLuint;

#include "tavik_gl_entries.h"

namespace tavik::gl {

// An entry as tavik.gl.gl publishes it and its importers check it.
template <class E>
inline constexpr capi::published_function<typename E::function> published_gl_entry{"tavik.gl.gl", E::name,
                                                                                   E::signature};

template <class E>
typename E::function* import_entry() {
    typename E::function* f = nullptr;
    capi::import_function(published_gl_entry<E>, f);
    return f;
}

// Turns an entry's failure into the C++ error convention: int entries
// report it by 0; value entries by a pending exception alone.
inline void check_entry(int status) {
    if (!status) capi::fail();
}
template <class R>
R check_value(R result) {
    if (!result && PyErr_Occurred()) capi::fail();
    return result;
}

// The functions the shared GLES helpers (tavik/gles) call, reached by
// their linked names: the helpers call GL as the entries do, without the
// entries' int results.
struct linked_functions {
    static auto glBindBuffer() { return &::glBindBuffer; }
    static auto glBindFramebuffer() { return &::glBindFramebuffer; }
    static auto glBlendEquation() { return &::glBlendEquation; }
    static auto glBlendFunc() { return &::glBlendFunc; }
    static auto glColorMask() { return &::glColorMask; }
    static auto glDepthFunc() { return &::glDepthFunc; }
    static auto glDepthMask() { return &::glDepthMask; }
    static auto glDisable() { return &::glDisable; }
    static auto glDisableVertexAttribArray() { return &::glDisableVertexAttribArray; }
    static auto glEnable() { return &::glEnable; }
    static auto glGetError() { return &::glGetError; }
    static auto glGetIntegerv() { return &::glGetIntegerv; }
    static auto glGetString() { return &::glGetString; }
    static auto glPixelStorei() { return &::glPixelStorei; }
};
inline constexpr linked_functions linked;

}  // namespace tavik::gl

// Declares and imports a set of entries given as an X-macro list:
//
//   #define ENTRIES(X) X(glEnable) X(glScissor)
//   struct { ENTRIES(TAVIK_GL_ENTRY_FIELD) } gl;
//   #define IMPORT(name) TAVIK_GL_ENTRY_IMPORT(gl, name)
//   ENTRIES(IMPORT)   // inside the module's init
#define TAVIK_GL_ENTRY_FIELD(name) ::tavik::gl::entry::name::function* name = nullptr;
#define TAVIK_GL_ENTRY_IMPORT(holder, name) holder.name = ::tavik::gl::import_entry<::tavik::gl::entry::name>();
