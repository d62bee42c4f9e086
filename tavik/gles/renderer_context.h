// A renderer's own GL context.  Script code may make another current over
// it on the renderer's thread (a window of its own opened with a context):
// the renderer makes its own current again before it draws or checks.
// And the GL names whose owners went where their context was not current
// (a draw object freed on a script thread, a program dropped while another
// context was current) are kept here with that context, deleted when a
// renderer next makes it current, and forgotten once it is gone.
#pragma once

#include "tavik/gles/context_mark.h"

#include <GLES2/gl2.h>

#include <vector>

namespace tavik::gles {

// Deletes one name in the current context, through the GL entries of the
// module that made it; it never raises.
using name_deleter = void (*)(GLuint name);

struct kept_name {
    context_mark context;
    name_deleter remove;
    GLuint name;
};

// Guarded by the interpreter lock; lives with the process.
inline std::vector<kept_name>& kept_names() {
    static auto* names = new std::vector<kept_name>;
    return *names;
}

// Lets go of `name`, made in `context`: deleted now where that context is
// current, kept for it while it lives elsewhere, forgotten once it is gone.
inline void release_name(const context_mark& context, name_deleter remove, GLuint name) {
    if (!name) return;
    if (is_current(context)) remove(name);
    else if (is_alive(context)) kept_names().push_back({context, remove, name});
}

// Deletes the names kept for the current context, and forgets those of
// contexts that are gone.  No script code runs here.
inline void delete_kept_names() {
    std::vector<kept_name>& names = kept_names();
    if (names.empty()) return;
    std::vector<kept_name> left;
    for (const kept_name& k : names) {
        if (is_current(k.context)) k.remove(k.name);
        else if (is_alive(k.context)) left.push_back(k);
    }
    names.swap(left);
}

// Before a renderer touches GL: on `gl_thread`, the thread that set it up
// (0 before: any); once it was set up in `context` (none before: any
// current context serves), with that context current again, and the names
// kept for it deleted.
inline void require_context(const context_mark& context, SDL_threadID gl_thread) {
    require_thread(gl_thread);
    if (!context.context) {
        require_current_context();
        return;
    }
    if (!make_current(context))
        capi::raise(PyExc_RuntimeError, is_alive(context) ? other_thread_refusal : renderer_gone_refusal);
    delete_kept_names();
}

// Where a renderer's set-up may find its context gone (a mode change
// quits the display): its own made current again if it lives.
inline void prefer_context(const context_mark& context) {
    if (make_current(context)) delete_kept_names();
}

// The context a renderer draws with once the display has opened (or
// resized) `window`: the one the display made for it, made current over
// any that script code's own window made current since; where the display
// made none (a context made elsewhere), the current one.
inline context_mark own_window_context(SDL_Window* window) {
    const context_mark m = window_context(window);
    if (!m.context) return current_context();
    if (!make_current(m)) capi::raise(PyExc_RuntimeError, other_thread_refusal);
    delete_kept_names();
    return m;
}

}  // namespace tavik::gles
