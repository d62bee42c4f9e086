// The media decoder as the sound core sees it: one MediaStream per file
// being played, decoded on a detached thread of its own into stereo signed
// 16-bit audio at the output rate and, when asked for, into bordered 32-bit
// pictures timed against a clock the display advances.
//
// Calling order for one stream: media_open, media_start_end, then
// media_want_video if video is wanted, media_start; then readers from any
// thread; last media_close, after which the stream may be freed at any
// moment.  The decoder reports no errors: a file that cannot be opened or
// decoded gives silence up to a known duration and no pictures.
#pragma once

#include "capi/thread_lock.h"

#include <SDL.h>

struct MediaStream;

extern "C" {

void media_init(int rate, int status, int equal_mono);
MediaStream* media_open(SDL_RWops* rw, const char* filename);
void media_start_end(MediaStream* stream, double start, double end);
void media_want_video(MediaStream* stream, int mode);
void media_start(MediaStream* stream);
void media_close(MediaStream* stream);
void media_wait_ready(MediaStream* stream);
double media_duration(MediaStream* stream);

// Up to len bytes of stereo frames into dst; 0 once the stream has ended.
// Never waits: before the first decoding pass it hands out silence.
int media_read_audio(MediaStream* stream, Uint8* dst, int len);

int media_video_ready(MediaStream* stream);
SDL_Surface* media_read_video(MediaStream* stream);
void media_advance_time(void);
void media_sample_surfaces(SDL_Surface* rgb, SDL_Surface* rgba);
}

namespace tavik::audio {

// The output device's buffer in frames, as it opened: each stream decodes
// ahead by a few of them, so that one read of the device never finds the
// stream short.
void media_device_buffer(int frames);

// A reader that calls into a stream without the lock that keeps the stream
// in its channel (the picture readers) holds it with these, so that a
// media_close meanwhile only marks it: the stream is freed once the last
// holder lets go.
void media_hold(MediaStream* stream);
void media_release(MediaStream* stream);

// What a wait for the stream's first pass waits for, as the thread hold
// sees it (capi::waiting_for).  A caller that lets go of the interpreter
// lock to wait (media_wait_ready, media_read_video) lists its wait while it
// still holds it, so that whichever thread runs next sees the wait; the
// media function's own listing of it is that same wait.
const capi::thread_lock& media_first_pass(MediaStream* stream);

// Decode threads not yet joined.  A thread counts until it has ended and
// released everything it held, SDL's records of it included, so that once
// the wait is over no leak check finds any of it.  Before the interpreter
// goes away every stream is closed and this is waited for, since a thread
// reading a Python file object takes the interpreter lock.
int media_live_threads();
bool media_wait_threads(int timeout_ms);

// Lets no stream call its source again, and waits (bounded) for calls
// already made: run once the threads had their time to end, before the
// interpreter is finalised.
void media_close_sources(int timeout_ms);

}  // namespace tavik::audio
