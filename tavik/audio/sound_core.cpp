// The sound core: the channel table, the TKS_ calls that change it, the
// output device, and the closing of streams that ended on the audio thread.
//
// Every call that waits for the table's guard lets go of the interpreter
// lock first (but the reader of a name, which no holder of the guard waits
// for), and nothing done under the guard can run script code.  Dropping a name can (its finaliser), and so can closing a stream
// read from a script file object: a call takes such things out of the table
// under the lock and lets go of them once the lock is released, so script
// code never sees the table half changed, never moves it under a record the
// call is holding, and never waits on a thread that wants the table.
#include "tavik/audio/sound_core_module.h"

#include "capi/capi.h"
#include "src/gorble_sdl2/interface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace tavik::audio {

struct DyingStream {
    MediaStream* stream;
    PyObject* name;  // the stream's name, dropped by TKS_periodic
    DyingStream* next;
};

// What the sound core's files share is declared in sound_core_module.h.
namespace core {

// Channel numbers are dense and the table grows to the highest one asked
// for; past this the answer is "out of range" rather than gigabytes.
constexpr int channel_limit = 65536;

// Plain pointers, not containers: the audio thread may still run while the
// process's static objects are destroyed.
MixChannel* channels;
// Written under table_mutex; read without it only for a reservation or at
// shut-down, where a stale count does no harm.
std::atomic<int> num_channels{0};
int channel_capacity;

int TKS_error;
const char* error_msg = "";
// The table's own guard, and the only lock the channel calls take: SDL's
// audio lock does nothing while no device is open, and belongs to a device
// that TKS_quit frees, so a call inside it while another thread quits would
// lock or unlock freed memory (or the next device's lock).  The mixing
// callback holds this guard while it mixes, which keeps it apart from the
// calls as the audio lock would.
SDL_mutex* table_mutex;
// Keeps TKS_init and TKS_quit whole against each other, so that a losing
// init can never undo the winner's state.  Never held while script code runs.
SDL_mutex* device_mutex;
// The open device, 0 while none is; changed under device_mutex.
SDL_AudioDeviceID device;
// The frames a second of the device as it opened, 0 before it is first
// opened: channel calls on other threads work out byte counts from it.
std::atomic<int> frequency{0};
// Changed under device_mutex; read alone only to skip a second init.
std::atomic<bool> initialized{false};
// Ended streams wait here for the script thread: the audio thread must
// neither free a decoder nor run a name's finaliser.  Changed only under the
// table's guard; TKS_periodic's first look, without it, may miss a node pushed
// meanwhile, which then waits for the next call.
std::atomic<DyingStream*> dying_streams{nullptr};

gorble_sdl2::RWopsFromPython_function* rwops_from_python;
gorble_sdl2::PySurface_AsSurface_function* as_surface;
gorble_sdl2::PySurface_New_function* new_surface;
gorble_sdl2::PyWindow_AsWindow_function* as_window;

constexpr MixChannel default_channel{
    .paused = 1, .volume = full_volume, .secondary_volume_start = 1.0f, .secondary_volume_end = 1.0f};

// Made at the first call, so that the channel calls work before TKS_init
// too; the interpreter lock must exist before a call first lets go of it.
// Both are made with the interpreter lock held, so by one thread at a time.
void ensure_locks() {
    if (!table_mutex) table_mutex = SDL_CreateMutex();
    if (!device_mutex) device_mutex = SDL_CreateMutex();
    if (!table_mutex || !device_mutex) std::abort();
    PyEval_InitThreads();
}

// The streams and names a call took out of the table.  Declared before the
// call's frame, it lets go of them after the frame has released the locks:
// the streams with the interpreter lock released (closing one whose thread
// never started closes its source, which takes that lock itself), then the
// names, whose finalisers may call back into this module.  A call empties
// one channel's two slots, plus a name it was given but did not keep, or
// (TKS_quit) every channel.
class leftovers {
public:
    leftovers() { reserve(1); }
    leftovers(const leftovers&) = delete;
    leftovers& operator=(const leftovers&) = delete;
    ~leftovers() {
        // The call's own result stands, whatever a finaliser's calls left.
        int error = TKS_error;
        const char* message = error_msg;
        if (!streams_.empty()) {
            capi::without_gil unlocked;
            for (MediaStream* s : streams_) media_close(s);
        }
        for (PyObject* name : names_) Py_DECREF(name);
        TKS_error = error;
        error_msg = message;
    }

    // Room for a call's slots, reserved before the table is taken, so that
    // taking them out never allocates under the lock.
    void reserve(int channels) {
        streams_.reserve(2 * static_cast<std::size_t>(channels));
        names_.reserve(2 * static_cast<std::size_t>(channels) + 1);
    }

    // Empties a slot (table held).
    void take(MediaStream*& stream, PyObject*& name) {
        if (stream) streams_.push_back(std::exchange(stream, nullptr));
        add_name(std::exchange(name, nullptr));
    }
    void take(ChannelSlot& slot) {
        take(slot.stream, slot.name);
        delete std::exchange(slot.ending, nullptr);
    }
    void add_name(PyObject* name) {
        if (name) names_.push_back(name);
    }

private:
    std::vector<MediaStream*> streams_;
    std::vector<PyObject*> names_;
};

bool valid(int channel) {
    if (channel >= 0 && channel < channel_limit) return true;
    TKS_error = -3;
    error_msg = "Channel number out of range.";
    return false;
}

// The record of a channel, growing the table to it (table held).
MixChannel& grow_to(int channel) {
    if (channel >= num_channels) {
        if (channel >= channel_capacity) {
            int capacity = std::max(channel + 1, channel_capacity * 2);
            void* grown = std::realloc(channels, sizeof(MixChannel) * capacity);
            if (!grown) std::abort();
            channels = static_cast<MixChannel*>(grown);
            channel_capacity = capacity;
        }
        std::fill(channels + num_channels, channels + channel + 1, default_channel);
        num_channels = channel + 1;
    }
    return channels[channel];
}

long long bytes_per_second() { return static_cast<long long>(frequency) * frame_bytes; }

// Milliseconds as bytes of output, never negative and within 32 bits.
int ms_to_bytes(int ms) {
    // ms x bytes a second in parts, so that no product passes 64 bits.
    long long rate = bytes_per_second();
    long long bytes = ms / 1000 * rate + ms % 1000 * rate / 1000;
    return static_cast<int>(std::clamp<long long>(bytes, 0, std::numeric_limits<int>::max()));
}

// Bytes between two changes of the fade gain: a multiple of 8, so a fade
// can end well before the time asked for.
int fade_step(int ms, int volume) {
    if (volume <= 0) return 0;
    return (ms_to_bytes(ms) / volume) & ~7;
}

void fade_in(MixChannel& c, int ms) {
    if (ms != 0) {
        c.fade_vol = 0;
        c.fade_delta = 1;
        c.fade_off = 0;
        c.fade_step = fade_step(ms, c.volume);
    } else {
        c.fade_step = 0;
    }
    c.stop_bytes = -1;
}

MediaStream* open_stream(const MixChannel& c, SDL_RWops* rw, const char* filename, double start, double end) {
    MediaStream* s = media_open(rw, filename);
    if (!s) return nullptr;
    media_start_end(s, start, end);
    if (c.video) media_want_video(s, c.video);
    media_start(s);
    return s;
}

int milliseconds(double seconds) { return capi::saturate<int>(seconds * 1000.0); }

// A stream to start on a channel, as TKS_play and TKS_queue are given it.
struct start_request {
    SDL_RWops* rw;
    const char* filename;
    PyObject* name;  // a reference for the slot, or for `out` where no stream opens
    int fadein;
    int tight;
    double start;
    double end;
    DyingStream* ending;
};

// The start of TKS_play and TKS_queue, with the interpreter lock held: the
// record the stream will end in, or null (the stream closed and the error
// recorded) for a bad channel or no memory for the record.
DyingStream* prepared(int channel, SDL_RWops* rw) {
    ensure_locks();
    DyingStream* ending = nullptr;
    if (valid(channel)) {
        ending = new (std::nothrow) DyingStream{};
        if (!ending) {
            SDL_OutOfMemory();
            TKS_error = -1;
        }
    }
    if (!ending && rw) SDL_RWclose(rw);
    return ending;
}

// The slot of the request's stream (table held): an empty one, the name
// and the record let go of, where the stream cannot be opened.
ChannelSlot opened_slot(const MixChannel& c, leftovers& out, const start_request& r) {
    if (MediaStream* opened = open_stream(c, r.rw, r.filename, r.start, r.end))
        return ChannelSlot{opened, r.name, r.fadein, r.tight, milliseconds(r.start), r.ending};
    out.add_name(r.name);
    delete r.ending;
    return ChannelSlot{};
}

// Plays the request's stream on the channel (table held), what the channel
// held going to `out`; false where the stream cannot be opened.
bool play_on(MixChannel& c, leftovers& out, const start_request& r, int paused) {
    out.take(c.playing);
    out.take(c.queued);
    c.playing = opened_slot(c, out, r);
    c.queued = ChannelSlot{};
    if (!c.playing.stream) return false;
    c.paused = paused;
    c.pos = 0;
    fade_in(c, r.fadein);
    return true;
}

// The binding's published functions; a module whose entry cannot be had is
// skipped, and its later entries with it.
void import_binding() {
    gorble_sdl2::BindingInterface b{rwops_from_python, as_surface, new_surface, as_window};
    capi::import_attempts attempts;
    gorble_sdl2::import_binding_interface(b, attempts);
    rwops_from_python = b.rwops_from_python;
    as_surface = b.as_surface;
    new_surface = b.new_surface;
    as_window = b.as_window;
}

MediaStream* hold_playing(int channel) {
    table_hold held;
    MediaStream* s = grow_to(channel).playing.stream;
    if (s) media_hold(s);
    return s;
}

// The frame of most channel calls: the lookup, the work on the record with
// the table held and the interpreter lock released, then a clear error code.
// A bad channel gives `out_of_range`.
template <class R, class F>
R on_channel(int channel, R out_of_range, F&& work) {
    ensure_locks();
    if (!valid(channel)) return out_of_range;
    R result;
    {
        frame f;
        result = work(grow_to(channel));
    }
    TKS_error = 0;
    return result;
}

template <class F>
void on_channel(int channel, F&& work) {
    on_channel(channel, 0, [&](MixChannel& c) {
        work(c);
        return 0;
    });
}

float clamp_unit(float v, float low) {
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, low, 1.0f);
}

void set_ramp(int channel, float value, float delay, float MixChannel::*start, float MixChannel::*end,
              std::uint32_t MixChannel::*length, std::uint32_t MixChannel::*done) {
    int frames = std::max(0, capi::saturate<int>(static_cast<float>(frequency) * delay));
    on_channel(channel, [&](MixChannel& c) {
        c.*start = ramp_value(c.*start, c.*end, c.*length, c.*done);
        c.*end = value;
        c.*length = static_cast<std::uint32_t>(frames);
        c.*done = 0;
    });
}

}  // namespace core

using namespace core;

MixChannel& channel_record(int channel) { return channels[channel]; }

SDL_AudioDeviceID audio_device() { return device; }

int channel_count() { return num_channels; }

// The callback only runs once TKS_init has made the guard, and every call
// makes it first (ensure_locks).
table_hold::table_hold() : mutex_lock(table_mutex) {}

float ramp_value(float start, float end, std::uint32_t& length, std::uint32_t done) {
    if (done > length) {
        length = 0;
        return end;
    }
    if (length == 0) return end;
    float r = static_cast<float>(static_cast<double>(done) / static_cast<double>(length));
    return start + (end - start) * r;
}

void end_stream(MixChannel& c) {
    bool tight = c.playing.tight;
    DyingStream* node = c.playing.ending;
    *node = DyingStream{c.playing.stream, c.playing.name, dying_streams.load()};
    dying_streams = node;
    c.playing = std::exchange(c.queued, ChannelSlot{});
    c.pos = 0;
    // After a tight stream the fade and the stop count carry on.
    if (!tight) fade_in(c, c.playing.fadein);
}

void shut_down() {
    static bool done;
    if (done || !Py_IsInitialized() || !_PyThreadState_Current) return;
    done = true;
    TKS_quit();
    // Streams started by the finalisers TKS_quit ran.
    for (int i = 0; i < num_channels; i++) TKS_stop(i);
    TKS_periodic();
    {
        capi::without_gil unlocked;
        // A thread still running past the wait may not reach the interpreter
        // once it is being finalised.
        media_wait_threads(5000);
        media_close_sources(5000);
    }
}

}  // namespace tavik::audio

using namespace tavik::audio;
using namespace tavik::audio::core;

extern "C" {

void TKS_play(int channel, SDL_RWops* rw, const char* filename, PyObject* name, int fadein, int tight, int paused,
              double start, double end) {
    DyingStream* ending = prepared(channel, rw);
    if (!ending) return;
    // The reference the record will own, taken while the interpreter lock
    // is held; handed back by `out` if the stream cannot be opened.
    Py_XINCREF(name);
    bool played;
    {
        leftovers out;
        frame f;
        played = play_on(grow_to(channel), out, {rw, filename, name, fadein, tight, start, end, ending}, paused);
    }
    TKS_error = played ? 0 : -2;
}

void TKS_queue(int channel, SDL_RWops* rw, const char* filename, PyObject* name, int fadein, int tight, double start,
               double end) {
    DyingStream* ending = prepared(channel, rw);
    if (!ending) return;
    Py_XINCREF(name);
    bool opened;
    {
        leftovers out;
        frame f;
        MixChannel& c = grow_to(channel);
        const start_request request{rw, filename, name, fadein, tight, start, end, ending};
        if (!c.playing.stream) {
            // An idle channel plays the stream at once, unpaused, in this
            // hold of the table: no other thread's start on the channel can
            // come between, to be replaced by this one.
            opened = play_on(c, out, request, 0);
        } else {
            if (c.queued.stream) {
                out.take(c.queued);
                c.queued.tight = 0;
            }
            c.queued = opened_slot(c, out, request);
            opened = c.queued.stream != nullptr;
        }
    }
    TKS_error = opened ? 0 : -2;
}

void TKS_stop(int channel) {
    leftovers out;
    on_channel(channel, [&out](MixChannel& c) {
        if (c.playing.stream) {
            out.take(c.playing);
            c.playing.start = 0;
        }
        if (c.queued.stream) {
            out.take(c.queued);
            c.queued.start = 0;
        }
    });
}

void TKS_dequeue(int channel, int even_tight) {
    leftovers out;
    on_channel(channel, [even_tight, &out](MixChannel& c) {
        if (c.queued.stream && (even_tight || !c.playing.tight)) out.take(c.queued);
        else c.queued.tight = 0;
        c.queued.start = 0;
    });
}

int TKS_queue_depth(int channel) {
    return on_channel(channel, 0,
                      [](MixChannel& c) { return (c.playing.stream != nullptr) + (c.queued.stream != nullptr); });
}

PyObject* TKS_playing_name(int channel) {
    ensure_locks();
    if (!valid(channel)) Py_RETURN_NONE;
    // The table is taken with the interpreter lock held, so that the
    // reference is had before a stop on another thread can drop the name.
    // Whoever holds the table never waits for the interpreter lock, so this
    // wait is short; the other order would keep the table, and with it the
    // mixing callback, waiting while another thread runs script code.
    PyObject* name;
    {
        table_hold held;
        name = grow_to(channel).playing.name;
        if (!name) name = Py_None;
        Py_INCREF(name);
    }
    TKS_error = 0;
    return name;
}

void TKS_fadeout(int channel, int ms) {
    on_channel(channel, [ms](MixChannel& c) {
        if (ms <= 0) {
            // Ends the stream at the mixer's next pass; a negative time is
            // taken as no time at all.
            c.stop_bytes = 0;
            return;
        }
        c.fade_vol = c.volume;
        c.fade_delta = -1;
        c.fade_off = 0;
        c.fade_step = fade_step(ms, c.volume);
        // Whole frames, so that a stream taking over lands on them.
        c.stop_bytes = ms_to_bytes(ms) & ~(frame_bytes - 1);
        c.queued.tight = 0;
        if (!c.queued.stream) c.playing.tight = 0;
    });
}

void TKS_pause(int channel, int pause) {
    on_channel(channel, [pause](MixChannel& c) { c.paused = pause; });
}

void TKS_unpause_all(void) {
    ensure_locks();
    // The wait for the first decoding passes is made with the table let go:
    // a pass may read a script's file object, whose code may call this
    // module.  The streams are held meanwhile, so that a stop elsewhere
    // cannot free one under the wait.  They are found with the interpreter
    // lock kept (whoever holds the table never waits for it), so that this
    // thread lets go of it first where its wait is listed: a decode thread
    // whose script code runs next finds the wait.
    std::vector<MediaStream*> waiting;
    {
        table_hold held;
        waiting.reserve(static_cast<std::size_t>(num_channels));
        for (int i = 0; i < num_channels; i++) {
            if (channels[i].playing.stream && channels[i].paused) {
                media_hold(channels[i].playing.stream);
                waiting.push_back(channels[i].playing.stream);
            }
        }
    }
    for (MediaStream* s : waiting) after_first_pass(s, media_wait_ready);
    {
        frame f;
        for (int i = 0; i < num_channels; i++) channels[i].paused = 0;
    }
    TKS_error = 0;
}

int TKS_get_pos(int channel) {
    return on_channel(channel, -1, [](MixChannel& c) {
        if (!c.playing.stream) return -1;
        long long rate = bytes_per_second();
        long long ms = c.playing.start + (rate ? c.pos * 1000LL / rate : 0);
        return static_cast<int>(
            std::clamp<long long>(ms, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    });
}

double TKS_get_duration(int channel) {
    return on_channel(channel, 0.0,
                      [](MixChannel& c) { return c.playing.stream ? media_duration(c.playing.stream) : 0.0; });
}

void TKS_set_volume(int channel, float volume) {
    // A sample times the volume must fit the mixer's 32-bit product.
    int stored = std::clamp(capi::saturate<int>(volume * 16384.0f), 0, 65535);
    on_channel(channel, [stored](MixChannel& c) { c.volume = stored; });
}

float TKS_get_volume(int channel) {
    return on_channel(channel, 0.0f, [](MixChannel& c) { return static_cast<float>(c.volume) / 16384.0f; });
}

void TKS_set_pan(int channel, float pan, float delay) {
    set_ramp(channel, clamp_unit(pan, -1.0f), delay, &MixChannel::pan_start, &MixChannel::pan_end,
             &MixChannel::pan_length, &MixChannel::pan_done);
}

void TKS_set_secondary_volume(int channel, float volume, float delay) {
    set_ramp(channel, clamp_unit(volume, 0.0f), delay, &MixChannel::secondary_volume_start,
             &MixChannel::secondary_volume_end, &MixChannel::secondary_volume_length,
             &MixChannel::secondary_volume_done);
}

void TKS_init(int freq, int stereo, int samples, int status, int equal_mono) {
    if (initialized) return;
    ensure_locks();
    import_binding();
    int error = 0;
    bool opened = false;
    {
        capi::without_gil unlocked;
        mutex_lock device_held(device_mutex);
        if (initialized) {
            // Another thread's init won meanwhile, or ran before.
        } else if (SDL_Init(SDL_INIT_AUDIO) != 0) {
            error = -1;
        } else {
            SDL_AudioSpec wanted{};
            wanted.freq = freq;
            wanted.format = AUDIO_S16SYS;
            // The mixer writes stereo frames whatever count was asked for.
            wanted.channels = 2;
            wanted.samples = static_cast<Uint16>(samples);
            wanted.callback = audio_callback;
            // No change allowed: SDL converts whatever the hardware does to
            // this format.  What it reports back is what the callback gets,
            // with the values SDL chose for those asked as 0 (its default
            // rate for a frequency of 0).
            SDL_AudioSpec got{};
            device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
            if (device == 0) {
                error = -1;
            } else {
                frequency = got.freq;
                media_device_buffer(got.samples);
                media_init(got.freq, status, equal_mono);
                initialized = true;
                opened = true;
                SDL_PauseAudioDevice(device, 0);
            }
        }
    }
    (void)stereo;
    if (opened || error) TKS_error = error;
}

void TKS_quit(void) {
    ensure_locks();
    // Every channel is emptied and the table reset in one hold of it, so
    // that a stream a name's finaliser (or another thread) starts while the
    // emptied slots are let go lands in the new table and is not lost.
    leftovers out;
    bool closed = false;
    {
        capi::without_gil unlocked;
        mutex_lock device_held(device_mutex);
        if (initialized) {
            // Pausing waits for a callback under way; no channel call is
            // inside the device, since none takes its lock.
            SDL_PauseAudioDevice(device, 1);
            out.reserve(num_channels);
            {
                table_hold held;
                for (int i = 0; i < num_channels; i++) {
                    MixChannel& c = channels[i];
                    out.take(c.playing);
                    out.take(c.queued);
                }
                num_channels = 0;
            }
            SDL_CloseAudioDevice(device);
            device = 0;
            initialized = false;
            closed = true;
        }
    }
    if (closed) TKS_error = 0;
}

void TKS_periodic(void) {
    if (!dying_streams) return;
    DyingStream* list;
    {
        frame f;
        list = dying_streams.exchange(nullptr);
    }
    // Off the audio thread's list now, each is closed and its name dropped
    // with neither lock held; a finaliser that calls this again finds the
    // list empty or holding only newer nodes.
    while (DyingStream* node = list) {
        list = node->next;
        leftovers out;
        out.take(node->stream, node->name);
        delete node;
    }
}

void TKS_advance_time(void) { media_advance_time(); }

const char* TKS_get_error(void) {
    switch (TKS_error) {
        case 0: return "";
        case -1: return SDL_GetError();
        case -2: return "Some sort of codec error.";
        case -3: return error_msg;
        default: return "Error getting error.";
    }
}
}
