// The GL context current on the calling thread, told apart from one made
// later at the same address: the display numbers each context it makes in
// its window's data, and SDL never gives a window's number twice.
//
// GL names belong to the context that made them.  Once that context is
// gone, a context made since numbers its own objects from the start
// again, so a name kept from the old one may name an object of script
// code's: the renderers delete or use a name only while its context is
// the current one, and forget the names of any other.  An object that
// kept such a name (a texture, a program, a framebuffer) keeps no copy of
// what it was made from once GL has it, so it cannot be made again: using
// it is refused, by require_made_in_current.
#pragma once

#include "capi/capi.h"

#include <SDL.h>

#include <cstdint>

namespace tavik::gles {

// Where the display keeps the number of the context it made for a window.
inline constexpr char context_serial_key[] = "gorble_sdl2.gl_context_serial";

// Plain data, all zero for no context, so that it can be a field of an
// object the interpreter allocates.
struct context_mark {
    void* context;          // SDL_GLContext, or null when none is current
    Uint32 window;          // SDL's number of the window it draws into
    std::uintptr_t serial;  // the display's number of the context, or 0 for one made elsewhere

    bool operator==(const context_mark& o) const {
        return context == o.context && window == o.window && serial == o.serial;
    }
    bool operator!=(const context_mark& o) const { return !(*this == o); }
};

inline context_mark current_context() {
    context_mark m{};
    m.context = SDL_GL_GetCurrentContext();
    if (!m.context) return m;
    if (SDL_Window* w = SDL_GL_GetCurrentWindow()) {
        m.window = SDL_GetWindowID(w);
        m.serial = reinterpret_cast<std::uintptr_t>(SDL_GetWindowData(w, context_serial_key));
    }
    return m;
}

// Whether `m` names a context and it is the one current on this thread.
inline bool is_current(const context_mark& m) { return m.context && m == current_context(); }

// The refusals of a GL call on a thread where no context is current (every
// GL call there does nothing), and of the use of a name its object holds
// from a context that is gone.
inline constexpr char other_thread_refusal[] = "the renderer's GL context is not current on this thread";
inline constexpr char gone_context_refusal[] =
    "the GL object was made in a GL context that is gone (the display was quit or its window made again "
    "since), or was deleted: make it again";

inline void require_current_context() {
    if (!SDL_GL_GetCurrentContext()) capi::raise(PyExc_RuntimeError, other_thread_refusal);
}

// Before an object binds, runs or draws into a GL name it keeps, made in
// the context `made_in` (none once it was deleted).
inline void require_made_in_current(const context_mark& made_in) {
    require_current_context();
    if (!is_current(made_in)) capi::raise(PyExc_RuntimeError, gone_context_refusal);
}

// A renderer's calls run on `gl_thread`, the thread that set it up (0
// before it was: any thread), where its context is current.
inline void require_thread(SDL_threadID gl_thread) {
    if (gl_thread && gl_thread != SDL_ThreadID()) capi::raise(PyExc_RuntimeError, other_thread_refusal);
}

// Before a renderer touches GL: on its thread, with a context current, and
// once it was set up in `context` (none before), with that one and not
// another made since at its address.
inline void require_context(const context_mark& context, SDL_threadID gl_thread) {
    require_thread(gl_thread);
    if (!SDL_GL_GetCurrentContext() || (context.context && !is_current(context)))
        capi::raise(PyExc_RuntimeError, other_thread_refusal);
}

}  // namespace tavik::gles
