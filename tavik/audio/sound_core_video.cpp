// The sound core's calls that read a playing stream's pictures, and the
// sample surface whose layout the decoders convert pictures to.
#include "tavik/audio/sound_core_module.h"

using namespace tavik::audio;
using namespace tavik::audio::core;

extern "C" {

PyObject* TKS_read_video(int channel) {
    ensure_locks();
    if (!valid(channel)) Py_RETURN_NONE;
    SDL_Surface* surface = nullptr;
    // Found with the interpreter lock kept, as unpause_all's streams are.
    if (MediaStream* s = hold_playing(channel)) surface = after_first_pass(s, media_read_video);
    TKS_error = 0;
    if (!surface) Py_RETURN_NONE;
    if (!new_surface) {
        SDL_FreeSurface(surface);
        Py_RETURN_NONE;
    }
    return new_surface(surface);
}

int TKS_video_ready(int channel) {
    ensure_locks();
    if (!valid(channel)) return 1;
    int ready = 1;
    {
        capi::without_gil unlocked;
        if (MediaStream* s = hold_playing(channel)) {
            ready = media_video_ready(s);
            media_release(s);
        }
    }
    TKS_error = 0;
    return ready;
}

void TKS_set_video(int channel, int video) {
    ensure_locks();
    if (!valid(channel)) return;
    // Under the table's guard: a call on another thread may be moving the
    // table as it grows.
    frame f;
    grow_to(channel).video = video;
}

void TKS_sample_surfaces(PyObject* rgb, PyObject* rgba) {
    import_binding();
    if (as_surface) media_sample_surfaces(as_surface(rgb), as_surface(rgba));
}
}
