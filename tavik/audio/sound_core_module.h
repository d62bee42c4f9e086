// What the sound core's files share inside it: the table's state and the
// frame of a channel call (sound_core.cpp), and the calls that read a
// playing stream's pictures (sound_core_video.cpp).  Not for other modules:
// they reach the core through sound_core.h.
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/interface.h"
#include "tavik/audio/sound_core.h"

namespace tavik::audio::core {

// The code TKS_get_error explains, and the message of code -3.
extern int TKS_error;
extern const char* error_msg;
// The binding's surface calls, imported by import_binding (null until then,
// or where the binding cannot be imported).
extern gorble_sdl2::PySurface_AsSurface_function* as_surface;
extern gorble_sdl2::PySurface_New_function* new_surface;
void import_binding();

// The locks, made at the first call (abort where they cannot be).
void ensure_locks();
// A negative (or absurd) channel records the error; true for a good one.
bool valid(int channel);
// The record of a valid channel, the table grown to it (table held).
MixChannel& grow_to(int channel);

// Releases the interpreter lock and takes the table; undone in reverse.
class frame {
public:
    frame() = default;
    frame(const frame&) = delete;
    frame& operator=(const frame&) = delete;

private:
    capi::without_gil unlocked_;  // released before the table is taken, taken again after it is let go
    table_hold held_;
};

// The playing stream of a channel (growing the table to it), held so that a
// stop on another thread meanwhile cannot free it under the reader; null
// when idle.  Called with or without the interpreter lock: whoever holds the
// table never waits for it.
MediaStream* hold_playing(int channel);

// What `read` gives from a stream held by hold_playing or media_hold, which
// it lets go of afterwards.  `read` waits for the stream's first pass, with
// the interpreter lock let go: the wait is listed while this thread still
// holds it, so that whichever thread runs next sees it (a decode thread
// whose script code would take a turn this thread holds, a font being read,
// is refused instead of waiting for ever).
template <class F>
auto after_first_pass(MediaStream* s, F&& read) {
    // Let go of last: the listed wait names the stream's first pass, which
    // must outlive it (a closing stream is freed once its last holder goes).
    struct release {
        MediaStream* held;
        ~release() { media_release(held); }
    } const released{s};
    const capi::waiting_for listed_first(media_first_pass(s));
    const capi::without_gil unlocked;
    return read(s);
}

}  // namespace tavik::audio::core
