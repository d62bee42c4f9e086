// The GL context current on the calling thread, told apart from one made
// later at the same address: the display numbers each context it makes in
// its window's data, and SDL never gives a window's number twice.
//
// GL names belong to the context that made them.  Once that context is
// gone, a context made since numbers its own objects from the start
// again, so a name kept from the old one may name an object of script
// code's: the renderers delete or use a name only while its context is
// the current one, and forget the names of a context that is gone.  A
// context that is alive but not current (a window of script code's own
// made current over the renderer's, or the renderer's seen from a script
// thread) keeps its names: nothing done elsewhere touches them.  An
// object that kept such a name (a texture, a program, a framebuffer)
// keeps no copy of what it was made from once GL has it, so it cannot be
// made again: using it elsewhere is refused, by require_made_in_current.
#pragma once

#include "capi/capi.h"

#include <SDL.h>

#include <cstdint>

namespace tavik::gles {

// Where the display keeps, in a window's data, the context it made for
// the window and that context's number; both are cleared when the context
// goes and the window stays.
inline constexpr char context_key[] = "gorble_sdl2.gl_context";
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

inline std::uintptr_t serial_of(SDL_Window* w) {
    return reinterpret_cast<std::uintptr_t>(SDL_GetWindowData(w, context_serial_key));
}

inline context_mark current_context() {
    context_mark m{};
    m.context = SDL_GL_GetCurrentContext();
    if (!m.context) return m;
    if (SDL_Window* w = SDL_GL_GetCurrentWindow()) {
        m.window = SDL_GetWindowID(w);
        m.serial = serial_of(w);
    }
    return m;
}

// The context the display made for `window` and keeps with it, current or
// not; none when it made none (or has let it go).
inline context_mark window_context(SDL_Window* window) {
    context_mark m{};
    if (!window) return m;
    m.serial = serial_of(window);
    m.context = m.serial ? SDL_GetWindowData(window, context_key) : nullptr;
    if (!m.context) return {};
    m.window = SDL_GetWindowID(window);
    return m;
}

// Whether `m` names a context and it is the one current on this thread.
inline bool is_current(const context_mark& m) { return m.context && m == current_context(); }

// The window a live context `m` of the display's draws into, or null once
// that context is gone.  A context made elsewhere is known to live only
// while it is current.
inline SDL_Window* window_of(const context_mark& m) {
    if (!m.context || !m.serial || !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    SDL_Window* w = SDL_GetWindowFromID(m.window);
    return w && window_context(w) == m ? w : nullptr;
}

// Whether the context `m` still exists, current here, on another thread,
// or on none.
inline bool is_alive(const context_mark& m) { return is_current(m) || window_of(m); }

// Makes the live context `m` current on this thread again where another
// was made current over it; false when it is gone, or SDL cannot (it is
// current on another thread).
inline bool make_current(const context_mark& m) {
    if (is_current(m)) return true;
    SDL_Window* w = window_of(m);
    return w && SDL_GL_MakeCurrent(w, m.context) == 0 && is_current(m);
}

// The refusals, each naming its cause.  GL calls where no context is
// current do nothing; a renderer draws on the thread that set its mode;
// its context, or an object's, can be gone (its names may number script
// code's objects in a context made since), or alive but not the one
// current here; and a name can be deleted while an object still holds it.
inline constexpr char no_context_refusal[] = "no GL context is current on this thread";
inline constexpr char other_thread_refusal[] = "the renderer's GL context is not current on this thread";
inline constexpr char renderer_gone_refusal[] =
    "the renderer's GL context is gone (the display was quit or its window made again since): set its mode again";
inline constexpr char gone_context_refusal[] =
    "the GL object was made in a GL context that is gone (the display was quit or its window made again since): "
    "make it again";
inline constexpr char object_thread_refusal[] =
    "the GL object belongs to a GL context that is not current on this thread: use it on the thread that made it";
inline constexpr char other_context_refusal[] =
    "another GL context is current on this thread than the one the GL object was made in";
inline constexpr char deleted_refusal[] = "the GL object's name was deleted (its renderer quit since): make it again";

inline void require_current_context() {
    if (!SDL_GL_GetCurrentContext()) capi::raise(PyExc_RuntimeError, no_context_refusal);
}

// Before an object binds, runs, draws into or deletes a GL name it keeps,
// made in the context `made_in` (none: it has no name).
inline void require_made_in_current(const context_mark& made_in) {
    if (is_current(made_in)) return;
    if (!is_alive(made_in)) capi::raise(PyExc_RuntimeError, gone_context_refusal);
    if (!SDL_GL_GetCurrentContext()) capi::raise(PyExc_RuntimeError, object_thread_refusal);
    capi::raise(PyExc_RuntimeError, other_context_refusal);
}

// Before names made in `made_in` are let go: true where that context is
// current (they are deleted), false once it is gone (they went with it);
// refused where it lives but is not current, so that they are kept.
inline bool deleted_here(const context_mark& made_in) {
    if (is_current(made_in)) return true;
    if (is_alive(made_in)) require_made_in_current(made_in);
    return false;
}

// A renderer's calls run on `gl_thread`, the thread that set it up (0
// before it was: any thread), where its context is current.
inline void require_thread(SDL_threadID gl_thread) {
    if (gl_thread && gl_thread != SDL_ThreadID()) capi::raise(PyExc_RuntimeError, other_thread_refusal);
}

}  // namespace tavik::gles
