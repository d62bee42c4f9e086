// The sound core's interface: the TKS_ calls that the sound module makes
// for script code, and the pieces the mixing callback shares with them.
//
// Two threads meet here: the script's, which changes channels with the
// interpreter lock, and SDL's audio thread, which mixes under SDL's audio
// lock.  Locks are taken in one order (the audio lock, which only the audio
// thread and TKS_quit take, then the table's own guard, then a stream's own
// mutex), and nothing waits for the interpreter lock while it holds them:
// anything that can run script code waits until the locks are released, or a
// script finaliser that waits for a thread of its own could hang the game
// with the audio thread.
//
// Gains are fixed point with 16384 for 1.0, so the mixer's products stay in
// 32 bits; positions and stop counts are bytes of the device's stereo 16-bit
// output (4 bytes a frame); ramps count frames; fade times are milliseconds.
#pragma once

#include "capi/python.h"
#include "tavik/audio/media.h"
#include "tavik/audio/mutex_lock.h"

#include <SDL.h>

#include <cstdint>

extern "C" {

void TKS_play(int channel, SDL_RWops* rw, const char* filename, PyObject* name, int fadein, int tight, int paused,
              double start, double end);
void TKS_queue(int channel, SDL_RWops* rw, const char* filename, PyObject* name, int fadein, int tight, double start,
               double end);
void TKS_stop(int channel);
void TKS_dequeue(int channel, int even_tight);
int TKS_queue_depth(int channel);
PyObject* TKS_playing_name(int channel);
void TKS_fadeout(int channel, int ms);
void TKS_pause(int channel, int pause);
void TKS_unpause_all(void);
int TKS_get_pos(int channel);
double TKS_get_duration(int channel);
void TKS_set_volume(int channel, float volume);
float TKS_get_volume(int channel);
void TKS_set_pan(int channel, float pan, float delay);
void TKS_set_secondary_volume(int channel, float volume, float delay);
PyObject* TKS_read_video(int channel);
int TKS_video_ready(int channel);
void TKS_set_video(int channel, int video);
void TKS_init(int freq, int stereo, int samples, int status, int equal_mono);
void TKS_quit(void);
void TKS_periodic(void);
void TKS_advance_time(void);
void TKS_sample_surfaces(PyObject* rgb, PyObject* rgba);
const char* TKS_get_error(void);
}

namespace tavik::audio {

// The record an ended stream waits in for the script thread (end_stream).
struct DyingStream;

// A stream on a channel with what it was started with; a channel has one
// playing and one queued.
struct ChannelSlot {
    MediaStream* stream;
    PyObject* name;
    int fadein;
    int tight;
    int start;
    // Made with the slot, so that the audio thread ending the stream never
    // allocates (nor, short of memory, closes the stream there).
    DyingStream* ending;
};

struct MixChannel {
    ChannelSlot playing;
    ChannelSlot queued;

    int paused;
    int volume;
    int pos;

    int fade_step;
    int fade_off;
    int fade_vol;
    int fade_delta;
    int stop_bytes;

    float pan_start, pan_end;
    std::uint32_t pan_length, pan_done;
    float secondary_volume_start, secondary_volume_end;
    std::uint32_t secondary_volume_length, secondary_volume_done;

    int video;
};

inline constexpr int full_volume = 16384;
inline constexpr int frame_bytes = 4;  // the device is always stereo signed 16-bit

// The record of a channel number already in the table (table held).
MixChannel& channel_record(int channel);
int channel_count();

// The table's guard, held for the life of one of these: the mixing callback
// takes it (its audio lock already held), and so does every call that reads
// or changes the table.  Whoever holds it never waits for the interpreter
// lock.
class table_hold : mutex_lock {
public:
    table_hold();
};

// The open device, 0 when none is.
SDL_AudioDeviceID audio_device();

// SDL's audio callback: mixes every unpaused channel into out.
void SDLCALL audio_callback(void* userdata, Uint8* out, int len);

// Hands a channel over to its queued stream when the playing one ends
// (audio thread, table held); the ended stream and its name wait on a
// list for TKS_periodic.
void end_stream(MixChannel& c);

// The ramp's value now; a ramp whose done count passed its length ends.
float ramp_value(float start, float end, std::uint32_t& length, std::uint32_t done);

// Closes every channel's streams and waits (bounded) for the decode threads
// to end; run before the interpreter goes away.
void shut_down();

}  // namespace tavik::audio
