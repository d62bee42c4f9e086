// A module that exists only for the tests: it runs the sound core's mixing
// callback into a buffer with the device held still, shows a channel's
// record, and drives the media decoder's calls on single streams, with
// bounded waits for what the decode thread has done.  It also makes small
// media files with FFmpeg's encoders, and decodes them plainly for comparison.
#include "capi/capi.h"
#include "src/gorble_sdl2/rwobject.h"
#include "src/gorble_sdl2/surface.h"
#include "tavik/audio/media_stream.h"
#include "tavik/audio/sound_core.h"
#include "tests/media_maker.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using capi::owned;
using namespace tavik::audio;

gorble_sdl2::RWopsFromPython_function* rwops_from_python;
gorble_sdl2::PySurface_AsSurface_function* as_surface;

MediaStream* stream_of(PyObject* handle) {
    auto address = capi::to_int<std::uintptr_t>(handle);
    if (!address) capi::raise(PyExc_ValueError, "no stream");
    // Streams reach the test scripts as integer handles.
    return reinterpret_cast<MediaStream*>(address);  // NOLINT(performance-no-int-to-ptr)
}

owned item(PyObject* dict, const char* key) { return dict ? capi::dict_item(dict, key) : owned(); }

// make_media(path, **options): options as media_maker::options names them.
owned make_media(PyObject*, PyObject* args, PyObject* kwds) {
    auto [path] = capi::parse("make_media", args, nullptr, {"path"});
    media_maker::options o;
    auto text = [&](const char* key, std::string& field) {
        if (owned v = item(kwds, key)) field = PyString_AsString(v.get());
    };
    auto number = [&](const char* key, auto& field) {
        if (owned v = item(kwds, key))
            field = static_cast<std::remove_reference_t<decltype(field)>>(capi::to_double(v.get()));
    };
    text("audio_codec", o.audio_codec);
    text("video_codec", o.video_codec);
    text("muxer_option", o.muxer_option);
    number("rate", o.rate);
    number("channels", o.channels);
    number("seconds", o.seconds);
    number("amplitude", o.amplitude);
    number("frequency", o.frequency);
    number("width", o.width);
    number("height", o.height);
    number("pictures", o.pictures);
    number("fps", o.fps);
    number("gop", o.gop);
    number("b_frames", o.b_frames);
    number("colorspace", o.colorspace);
    number("color_range", o.color_range);
    std::string file = PyString_AsString(path);
    bool ok;
    {
        capi::without_gil unlocked;
        ok = media_maker::make(file.c_str(), o);
    }
    return capi::py_bool(ok);
}

// decode(path, rate) -> (bytes, first): the file's audio decoded from its
// start, as interleaved stereo 16-bit bytes ("" when it cannot be decoded),
// and the time of its first sample on the file's time line.
owned decode(PyObject*, PyObject* args, PyObject* kwds) {
    auto [path_arg, rate_arg] = capi::parse("decode", args, kwds, {"path", "rate"});
    std::string path(capi::byte_string(path_arg));
    int rate = capi::to_int<int>(rate_arg);
    media_maker::decoded d;
    {
        capi::without_gil unlocked;
        d = media_maker::decode(path.c_str(), rate);
    }
    owned bytes = capi::check(PyString_FromStringAndSize(reinterpret_cast<const char*>(d.samples.data()),
                                                         static_cast<Py_ssize_t>(d.samples.size() * 2)));
    return capi::tuple_of(bytes.get(), d.first);
}

// ------------------------------------------------------------ the mixer

// Stops the device's own calls of the callback (after any running one).
owned pause_device(PyObject*) {
    {
        capi::without_gil unlocked;
        SDL_PauseAudioDevice(audio_device(), 1);
    }
    return capi::none();
}

// One run of the mixing callback over a buffer of n bytes.
owned mix(PyObject*, PyObject* n) {
    int len = capi::to_int<int>(n);
    if (len < 0) capi::raise(PyExc_ValueError, "negative length");
    owned out = capi::check(PyString_FromStringAndSize(nullptr, len));
    Uint8* buffer = reinterpret_cast<Uint8*>(PyString_AS_STRING(out.get()));
    std::memset(buffer, 0x55, len);
    // Without the interpreter lock, as on SDL's audio thread: a channel call
    // may hold the table with that lock held.
    {
        capi::without_gil unlocked;
        table_hold held;
        audio_callback(nullptr, buffer, len);
    }
    return out;
}

// A flag set once and waited for, with or without a bound.
class latch {
public:
    latch() : mutex_(SDL_CreateMutex()), changed_(SDL_CreateCond()) {
        if (!mutex_ || !changed_) std::abort();
    }
    ~latch() {
        SDL_DestroyCond(changed_);
        SDL_DestroyMutex(mutex_);
    }
    latch(const latch&) = delete;
    latch& operator=(const latch&) = delete;

    void open() {
        mutex_lock lock(mutex_);
        open_ = true;
        SDL_CondBroadcast(changed_);
    }
    void wait() {
        mutex_lock lock(mutex_);
        while (!open_) SDL_CondWait(changed_, mutex_);
    }
    // False if the latch was still shut after timeout_ms.
    bool wait(Uint32 timeout_ms) {
        Uint64 deadline = SDL_GetTicks64() + timeout_ms;
        mutex_lock lock(mutex_);
        for (;;) {
            if (open_) return true;
            Uint64 now = SDL_GetTicks64();
            if (now >= deadline) return false;
            SDL_CondWaitTimeout(changed_, mutex_, static_cast<Uint32>(deadline - now));
        }
    }

private:
    SDL_mutex* mutex_;
    SDL_cond* changed_;
    bool open_ = false;
};

// The threads of mixes_beside_call, and what they tell one another.
struct call_race {
    PyObject* function;
    PyObject* args;
    int calls, bytes;
    latch calling, holding, let_go;
    std::atomic<int> mixed{0};
    latch all_mixed;
    std::unique_ptr<capi::fetched_exception> failure;
};

SDL_Thread* start_thread(SDL_ThreadFunction body, const char* name, call_race* race) {
    SDL_Thread* thread = SDL_CreateThread(body, name, race);
    if (!thread) std::abort();
    return thread;
}

// Makes the call with the interpreter lock, as a script thread would.
int make_call(void* data) {
    auto* race = static_cast<call_race*>(data);
    capi::with_gil locked;
    race->calling.open();
    try {
        capi::call_tuple(race->function, race->args);
    } catch (const capi::python_error&) {
        race->failure = std::make_unique<capi::fetched_exception>();
    }
    return 0;
}

// Keeps the interpreter lock, as a thread in a long native call would.
int hold_gil(void* data) {
    auto* race = static_cast<call_race*>(data);
    capi::with_gil locked;
    race->holding.open();
    race->let_go.wait();
    return 0;
}

// Runs the mixing callback as SDL's audio thread would.
int run_mixer(void* data) {
    auto* race = static_cast<call_race*>(data);
    std::vector<Uint8> buffer(race->bytes);
    for (int i = 0; i < race->calls; i++) {
        audio_callback(nullptr, buffer.data(), race->bytes);
        race->mixed++;
    }
    race->all_mixed.open();
    return 0;
}

// mixes_beside_call(function, args, calls, bytes) -> the runs of the mixing
// callback (over `bytes` each, `calls` asked for) that complete while
// another thread keeps the interpreter lock, just after function(*args) was
// made with the table busy.
//
// The table is held while the call starts.  A call that lets go of the
// interpreter lock inside lets the holder take it; the table is then let go,
// and such a call takes it and, if it then waits for the interpreter lock,
// keeps it from the mixer until the holder lets go: the count comes out
// short.  A call that keeps the interpreter lock waits for the table
// instead, and the holder gets the lock only once the call is over.  The
// first bound only gives the holder its chance before the table is let go;
// the second only ends a mixer that is stuck.  Neither decides the count of
// a call that keeps the mixer free.
owned mixes_beside_call(PyObject*, PyObject* args, PyObject* kwds) {
    constexpr Uint32 holder_chance_ms = 500, stuck_ms = 60000;
    auto [function, call_args, calls_arg, bytes_arg] =
        capi::parse("mixes_beside_call", args, kwds, {"function", "args", "calls", "bytes"});
    capi::check_exact(call_args, &PyTuple_Type, capi::none_is::refused);
    int calls = capi::to_int<int>(calls_arg), bytes = capi::to_int<int>(bytes_arg);
    if (calls < 0 || bytes < 0) capi::raise(PyExc_ValueError, "negative count");
    call_race race{function, call_args, calls, bytes};
    int mixed;
    {
        capi::without_gil unlocked;
        std::optional<table_hold> held(std::in_place);
        SDL_Thread* caller = start_thread(make_call, "caller", &race);
        race.calling.wait();
        SDL_Thread* holder = start_thread(hold_gil, "holder", &race);
        race.holding.wait(holder_chance_ms);
        held.reset();
        race.holding.wait();
        SDL_Thread* mixer = start_thread(run_mixer, "mixer", &race);
        race.all_mixed.wait(stuck_ms);
        mixed = race.mixed;
        race.let_go.open();
        for (SDL_Thread* thread : {mixer, holder, caller}) SDL_WaitThread(thread, nullptr);
    }
    if (race.failure) race.failure->raise();
    return capi::py_int(mixed);
}

owned channel(PyObject*, PyObject* number) {
    int n = capi::to_int<int>(number);
    if (n < 0 || n >= channel_count()) capi::raise(PyExc_IndexError, "no such channel");
    MixChannel c;
    {
        capi::without_gil unlocked;
        table_hold held;
        c = channel_record(n);
    }
    owned d = capi::check(PyDict_New());
    auto put = [&](const char* key, const owned& value) { capi::set_dict_item(d.get(), key, value.get()); };
    put("playing", capi::py_bool(c.playing.stream));
    put("queued", capi::py_bool(c.queued.stream));
    put("playing_tight", capi::py_int(c.playing.tight));
    put("queued_tight", capi::py_int(c.queued.tight));
    put("playing_start", capi::py_int(c.playing.start));
    put("queued_start", capi::py_int(c.queued.start));
    put("playing_fadein", capi::py_int(c.playing.fadein));
    put("paused", capi::py_int(c.paused));
    put("volume", capi::py_int(c.volume));
    put("pos", capi::py_int(c.pos));
    put("fade_step", capi::py_int(c.fade_step));
    put("fade_off", capi::py_int(c.fade_off));
    put("fade_vol", capi::py_int(c.fade_vol));
    put("fade_delta", capi::py_int(c.fade_delta));
    put("stop_bytes", capi::py_int(c.stop_bytes));
    put("pan_start", capi::py_float(c.pan_start));
    put("pan_end", capi::py_float(c.pan_end));
    put("pan_length", capi::py_int(c.pan_length));
    put("pan_done", capi::py_int(c.pan_done));
    put("secondary_volume_start", capi::py_float(c.secondary_volume_start));
    put("secondary_volume_end", capi::py_float(c.secondary_volume_end));
    put("secondary_volume_length", capi::py_int(c.secondary_volume_length));
    put("secondary_volume_done", capi::py_int(c.secondary_volume_done));
    put("video", capi::py_int(c.video));
    return d;
}

// set_pos(channel, bytes): moves a channel's position, so that positions
// hours into a stream can be tried without mixing hours of output.
owned set_pos(PyObject*, PyObject* args, PyObject* kwds) {
    auto [number_arg, bytes_arg] = capi::parse("set_pos", args, kwds, {"channel", "bytes"});
    int number = capi::to_int<int>(number_arg), bytes = capi::to_int<int>(bytes_arg);
    if (number < 0 || number >= channel_count()) capi::raise(PyExc_IndexError, "no such channel");
    {
        capi::without_gil unlocked;
        table_hold held;
        channel_record(number).pos = bytes;
    }
    return capi::none();
}

// Waits, at most timeout_ms, until the stream is ready and has at least
// `frames` sample frames queued (or its audio is done) and `pictures`
// pictures waiting (or its video is done).  Audio queued for another output
// rate than the present one is not yet there: the reader waits for the
// decode thread to convert it again.
bool wait_state(MediaStream* s, int frames, int pictures, int timeout_ms) {
    Uint64 deadline = SDL_GetTicks64() + timeout_ms;
    mutex_lock lock(s->mutex);
    for (;;) {
        const AVFrame* next = s->audio_current ? s->audio_current : s->audio_frames;
        bool converting = s->audio_converting || (next && next->sample_rate != output_rate);
        bool audio = !converting && (s->audio_done || s->queued_samples >= frames);
        // As the reader would: the decode thread may be asleep with nothing
        // else to ask it for a pass.
        if (converting) {
            s->decode_requested = 1;
            SDL_CondBroadcast(s->condition);
        }
        bool video = s->video_done || s->video_frame_count >= pictures;
        if (s->ready && audio && video) return true;
        Uint64 now = SDL_GetTicks64();
        if (now >= deadline) return false;
        SDL_CondWaitTimeout(s->condition, s->mutex, static_cast<Uint32>(deadline - now));
    }
}

// wait_buffered(channel, bytes, timeout_ms): the channel's playing and
// queued streams hold the next `bytes` of audio (or all they have).
owned wait_buffered(PyObject*, PyObject* args, PyObject* kwds) {
    auto [number_arg, bytes_arg, timeout_arg] =
        capi::parse("wait_buffered", args, kwds, {"channel", "bytes", "timeout_ms"});
    int number = capi::to_int<int>(number_arg), bytes = capi::to_int<int>(bytes_arg),
        timeout_ms = capi::to_int<int>(timeout_arg);
    if (number < 0 || number >= channel_count()) capi::raise(PyExc_IndexError, "no such channel");
    bool ok = true;
    {
        capi::without_gil unlocked;
        MediaStream* streams[2];
        {
            table_hold held;
            streams[0] = channel_record(number).playing.stream;
            streams[1] = channel_record(number).queued.stream;
            for (MediaStream* s : streams)
                if (s) media_hold(s);
        }
        for (MediaStream* s : streams) {
            if (!s) continue;
            ok = ok && wait_state(s, bytes / frame_bytes, 0, timeout_ms);
            media_release(s);
        }
    }
    return capi::py_bool(ok);
}

// ------------------------------------------------------------ single streams

// open(file, start, end, video_mode, start_thread): a stream's address.
// video_mode 0 decodes no video.
owned open(PyObject*, PyObject* args, PyObject* kwds) {
    auto [file, start_arg, end_arg, mode_arg, thread_arg] =
        capi::parse("open", args, kwds, {"file", "start", "end", "video_mode", "start_thread"});
    double start = capi::to_double(start_arg), end = capi::to_double(end_arg);
    int mode = capi::to_int<int>(mode_arg), start_thread = capi::to_int<int>(thread_arg);
    SDL_RWops* rw = rwops_from_python(file);
    if (!rw) capi::fail();
    owned name = capi::str(file);
    MediaStream* s = media_open(rw, PyString_AsString(name.get()));
    media_start_end(s, start, end);
    if (mode) media_want_video(s, mode);
    if (start_thread) media_start(s);
    return capi::py_int(reinterpret_cast<std::uintptr_t>(s));
}

owned start(PyObject*, PyObject* handle) {
    media_start(stream_of(handle));
    return capi::none();
}

owned close(PyObject*, PyObject* handle) {
    MediaStream* s = stream_of(handle);
    {
        capi::without_gil unlocked;
        media_close(s);
    }
    return capi::none();
}

owned wait_ready(PyObject*, PyObject* handle) {
    MediaStream* s = stream_of(handle);
    {
        capi::without_gil unlocked;
        media_wait_ready(s);
    }
    return capi::none();
}

// wait_stream(handle, frames, pictures, timeout_ms) -> bool
owned wait_stream(PyObject*, PyObject* args, PyObject* kwds) {
    auto [handle, frames_arg, pictures_arg, timeout_arg] =
        capi::parse("wait_stream", args, kwds, {"handle", "frames", "pictures", "timeout_ms"});
    int frames = capi::to_int<int>(frames_arg), pictures = capi::to_int<int>(pictures_arg),
        timeout_ms = capi::to_int<int>(timeout_arg);
    MediaStream* s = stream_of(handle);
    bool ok;
    {
        capi::without_gil unlocked;
        ok = wait_state(s, frames, pictures, timeout_ms);
    }
    return capi::py_bool(ok);
}

owned read_audio(PyObject*, PyObject* args, PyObject* kwds) {
    auto [handle, len_arg] = capi::parse("read_audio", args, kwds, {"handle", "len"});
    int len = capi::to_int<int>(len_arg);
    if (len < 0 || len % 4) capi::raise(PyExc_ValueError, "whole frames only");
    MediaStream* s = stream_of(handle);
    std::string buffer(len, '\x55');
    int n;
    {
        capi::without_gil unlocked;
        n = media_read_audio(s, reinterpret_cast<Uint8*>(buffer.data()), len);
    }
    return capi::check(PyString_FromStringAndSize(buffer.data(), n));
}

owned fields(PyObject*, PyObject* handle) {
    MediaStream* s = stream_of(handle);
    owned d = capi::check(PyDict_New());
    auto put = [&](const char* key, const owned& value) { capi::set_dict_item(d.get(), key, value.get()); };
    mutex_lock lock(s->mutex);
    put("ready", capi::py_int(s->ready));
    put("audio_done", capi::py_int(s->audio_done.load()));
    put("video_done", capi::py_int(s->video_done));
    put("audio_index", capi::py_int(s->audio_index));
    put("video_index", capi::py_int(s->video_index.load()));
    put("duration_samples", capi::py_int(s->duration_samples));
    put("samples_read", capi::py_int(s->samples_read));
    put("queued_samples", capi::py_int(s->queued_samples.load()));
    put("target_samples", capi::py_int(s->target_samples));
    put("video_frame_count", capi::py_int(s->video_frame_count));
    put("video_packets", capi::py_int(s->video_packets.count));
    put("drop_late", capi::py_int(s->drop_late));
    put("has_thread", capi::py_int(s->has_thread));
    put("pts_offset", capi::py_float(s->pts_offset));
    put("last_read_time", capi::py_float(s->last_read_time));
    put("start_time", capi::py_float(s->start_time));
    return d;
}

// audio_step(handle): runs the decode thread's audio step once on a stream
// whose thread was never started, opening its input first if need be, and
// marks it ready so that reads take what the step queued.  The steps are
// then driven one at a time, whatever the machine's speed.
owned audio_step(PyObject*, PyObject* handle) {
    MediaStream* s = stream_of(handle);
    if (s->has_thread) capi::raise(PyExc_ValueError, "the stream has a thread of its own");
    if (!s->container) {
        if (!open_container(s)) capi::raise(PyExc_ValueError, "no container");
        s->video_index = -1;
        s->audio_index = av_find_best_stream(s->container, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (s->audio_index < 0) capi::raise(PyExc_ValueError, "no audio");
        s->audio_codec = open_decoder(s->container->streams[s->audio_index]);
        s->resampler = swr_alloc();
    }
    {
        capi::without_gil unlocked;
        fill_audio_queue(s);
        mutex_lock lock(s->mutex);
        s->ready = 1;
    }
    return capi::none();
}

owned duration(PyObject*, PyObject* handle) { return capi::py_float(media_duration(stream_of(handle))); }

owned video_ready(PyObject*, PyObject* handle) {
    MediaStream* s = stream_of(handle);
    int ready;
    {
        capi::without_gil unlocked;
        ready = media_video_ready(s);
    }
    return capi::py_int(ready);
}

// read_video(handle) -> None or (w, h, pitch, pixel bytes)
owned read_video(PyObject*, PyObject* handle) {
    MediaStream* s = stream_of(handle);
    SDL_Surface* surface;
    {
        capi::without_gil unlocked;
        surface = media_read_video(s);
    }
    if (!surface) return capi::none();
    owned pixels = capi::check(PyString_FromStringAndSize(static_cast<const char*>(surface->pixels),
                                                          static_cast<Py_ssize_t>(surface->h) * surface->pitch));
    owned result = capi::tuple_of(surface->w, surface->h, surface->pitch, pixels.get());
    SDL_FreeSurface(surface);
    return result;
}

owned set_clock(PyObject*, PyObject* t) {
    clock_time = capi::to_double(t);
    return capi::none();
}

owned sample_surface(PyObject*, PyObject* surface) {
    media_sample_surfaces(nullptr, surface == Py_None ? nullptr : as_surface(surface));
    return capi::none();
}

owned init_decoder(PyObject*, PyObject* args, PyObject* kwds) {
    auto [rate_arg, status_arg, mono_arg] = capi::parse("init_decoder", args, kwds, {"rate", "status", "mono"});
    int rate = capi::to_int<int>(rate_arg), status = capi::to_int<int>(status_arg), mono = capi::to_int<int>(mono_arg);
    media_init(rate, status, mono);
    return capi::none();
}

owned wait_threads(PyObject*, PyObject* timeout) {
    int ms = capi::to_int<int>(timeout);
    bool ok;
    {
        capi::without_gil unlocked;
        ok = media_wait_threads(ms);
    }
    return capi::py_bool(ok);
}

owned live_threads(PyObject*) { return capi::py_int(media_live_threads()); }

// A thread's end held inside SDL's own release of what it keeps for the
// thread: a record of SDL's thread-local storage whose destructor waits.
struct held_end {
    latch entered, go;
    held_end* before = nullptr;  // the hold let go before this one
};
held_end* holding;
// Holds let go are kept (the thread may still be leaving the wait when the
// test goes on), and reachable, so that no leak check reports them.
held_end* let_go;

void SDLCALL wait_at_thread_end(void* data) {
    auto* hold = static_cast<held_end*>(data);
    hold->entered.open();
    hold->go.wait();
}

// hold_thread_end(): the calling thread, as it ends, waits in SDL's release
// of its thread-local records until let_thread_end_go().
owned hold_thread_end(PyObject*) {
    static SDL_TLSID id = SDL_TLSCreate();
    if (holding) capi::raise(PyExc_ValueError, "a thread's end is held already");
    auto* hold = new held_end;
    if (SDL_TLSSet(id, hold, wait_at_thread_end) != 0) {
        delete hold;
        capi::raise(PyExc_RuntimeError, SDL_GetError());
    }
    holding = hold;
    return capi::none();
}

// thread_end_entered(timeout_ms) -> whether the held thread reached its end.
owned thread_end_entered(PyObject*, PyObject* timeout) {
    if (!holding) capi::raise(PyExc_ValueError, "no thread's end is held");
    auto ms = capi::to_int<Uint32>(timeout);
    held_end* hold = holding;
    bool entered;
    {
        capi::without_gil unlocked;
        entered = hold->entered.wait(ms);
    }
    return capi::py_bool(entered);
}

// Lets the held thread end.
owned let_thread_end_go(PyObject*) {
    if (!holding) capi::raise(PyExc_ValueError, "no thread's end is held");
    holding->go.open();
    holding->before = let_go;
    let_go = std::exchange(holding, nullptr);
    return capi::none();
}

PyMethodDef methods[] = {
    capi::method<&make_media>("make_media"),
    capi::method<&pause_device>("pause_device"),
    capi::method<&mix>("mix"),
    capi::method<&channel>("channel"),
    capi::method<&wait_buffered>("wait_buffered"),
    capi::method<&mixes_beside_call>("mixes_beside_call"),
    capi::method<&decode>("decode"),
    capi::method<&set_pos>("set_pos"),
    capi::method<&open>("open"),
    capi::method<&wait_stream>("wait_stream"),
    capi::method<&read_audio>("read_audio"),
    capi::method<&init_decoder>("init_decoder"),
    capi::method<&start>("start"),
    capi::method<&close>("close"),
    capi::method<&wait_ready>("wait_ready"),
    capi::method<&fields>("fields"),
    capi::method<&audio_step>("audio_step"),
    capi::method<&duration>("duration"),
    capi::method<&video_ready>("video_ready"),
    capi::method<&read_video>("read_video"),
    capi::method<&set_clock>("set_clock"),
    capi::method<&sample_surface>("sample_surface"),
    capi::method<&wait_threads>("wait_threads"),
    capi::method<&live_threads>("live_threads"),
    capi::method<&hold_thread_end>("hold_thread_end"),
    capi::method<&thread_end_entered>("thread_end_entered"),
    capi::method<&let_thread_end_go>("let_thread_end_go"),
    capi::end_of_methods,
};

void init_body(PyObject*) {
    capi::import_function(gorble_sdl2::published::RWopsFromPython, rwops_from_python);
    capi::import_function(gorble_sdl2::published::PySurface_AsSurface, as_surface);
}

}  // namespace

PyMODINIT_FUNC init_soundtest() { capi::init_module("_soundtest", methods, init_body); }
