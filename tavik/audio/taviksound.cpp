// tavik.audio.taviksound: the interface through which the engine's script
// layer plays sounds, music and movies.  Each function converts its
// arguments, calls one function of the sound core and, after the calls that
// change a channel or the output, raises the core's error.  The module keeps
// no channel state; only its five attributes.
#include "tavik/audio/sound_core.h"

#include "capi/capi.h"
#include "src/gorble_sdl2/interface.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

namespace tavik::audio {
namespace {

using capi::owned;

// Set as the module's __doc__ by init_body, since init_module is handed only the name, the method
// table and the body.
const char module_doc[] =
    "The API through which the engine talks to an audio and video back-end.\n\n"
    "Sound plays on numbered channels.  Each channel has at most a playing file\n"
    "and a queued file, which starts when the playing one ends or is stopped;\n"
    "a movie playing on a channel also yields video frames.\n\n"
    "channel: an integer naming an audio channel; channels are dense and unbounded.\n"
    "file: an open file, a Python file object or a sub-file object with a name,\n"
    "    a base and a length.\n"
    "Times and durations are seconds, as floats, unless milliseconds are said.\n"
    "A tight file lets a fade-out span from it into the file queued after it.";

// Bound first in init_body. The functions look up check_error and the mode constants through it by
// name at the time of the call, and sample_surfaces stores its two surfaces through it.
capi::module_handle this_module;
// Filled in by init_body; sample_surfaces checks its arguments against it before the core reads
// them as Surface objects.
PyTypeObject* surface_type;
// The binding's C calls, imported by init_body; open_stream goes through it to turn a Python file
// object into an SDL_RWops.
gorble_sdl2::BindingInterface binding;

// Channel numbers, milliseconds and mode constants all pass through here, as the core's interface
// takes them as C ints.
int to_int(PyObject* o) { return capi::to_int<int>(o); }
// Reduces any Python object to 1 or 0 by its truth, so a caller may pass more than True and False:
// an empty list gives 0, the number 5 gives 1.
int flag(PyObject* o) { return capi::truth(o) ? 1 : 0; }
// A null pointer means the argument was left out; an explicit None is not null and is kept. The
// result is borrowed, so the fallback must live as long as it is used.
PyObject* or_default(PyObject* given, PyObject* fallback) { return given ? given : fallback; }

// Runs the module's own check_error function, which raises if the core holds an error message. It
// comes after the core call, so whatever that call already did stays done when this raises.
void check_error() {
    owned check = this_module.global("check_error");
    capi::call(check.get());
}

// A read stream that is closed unless it reaches the core.
struct rw_closer {
    // unique_ptr calls this only for a non-null stream, so a handle emptied by release() closes
    // nothing.
    void operator()(SDL_RWops* rw) const { SDL_RWclose(rw); }
};
using stream_handle = std::unique_ptr<SDL_RWops, rw_closer>;

// Gives back a stream that the caller owns: it is closed on any early exit until release() passes
// it on. A failed conversion never returns a null handle, it raises.
stream_handle open_stream(PyObject* file) {
    SDL_RWops* rw = binding.rwops_from_python(file);
    if (!rw) {
        // The binding's own error gives way to this one, cleared before
        // anything more is made.
        PyErr_Clear();  // idioms: by hand, as said above
        capi::raise(PyExc_Exception, "Could not create RWops.");
    }
    return stream_handle(rw);
}

// The name's UTF-8 encoding, for the file name handed to the decoder.
owned encode(PyObject* name) {
    // Calls the name's own encode method, so the name must be an object that has one. In Python 2
    // a byte string has it too, but is first decoded with the default encoding, so bytes outside
    // ASCII normally raise here.
    owned utf8 = capi::py_str("utf-8");
    return capi::call_method(name, "encode", utf8.get());
}

// The encoded name's bytes, as 8-bit text.
owned file_name(PyObject* encoded) {
    // An encoding that is already a Python 2 str is shared under a new reference; any other
    // bytes-like result is copied into a new str. Either way the caller gets a reference of its
    // own, which play_or_queue keeps until the core call has returned.
    if (PyString_Check(encoded)) return owned::borrow(encoded);
    std::string_view bytes = capi::byte_string(encoded);
    return capi::check(PyString_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// play and queue: the same steps, queue without `paused`.
void play_or_queue(bool play, PyObject* args, PyObject* kwds) {
    // The order here fixes the index each argument gets in v, and the counts given to parse_into
    // must match these lists. The first three names are required, the rest optional.
    static const char* const play_names[] = {"channel", "file", "name", "paused", "fadein", "tight", "start", "end"};
    static const char* const queue_names[] = {"channel", "file", "name", "fadein", "tight", "start", "end"};
    // v holds play's parameters; queue's skip `paused`.
    capi::arg v[8] = {};
    if (play) {
        capi::parse_into("play", args, kwds, play_names, 8, 3, v);
    } else {
        capi::arg q[7] = {};
        capi::parse_into("queue", args, kwds, queue_names, 7, 3, q);
        // Shifts queue's optional arguments past the slot of paused: q[3], fadein, goes to v[4]
        // and q[6], end, to v[7]. v[3] stays null, and is read only for play.
        std::copy(q, q + 3, v);
        std::copy(q + 3, q + 7, v + 4);
    }
    // Held to the end of the function, because fadein, start and end may be borrowed pointers to
    // it.
    owned zero = capi::py_int(0);
    PyObject *channel = v[0], *file = v[1], *name = v[2];
    PyObject* fadein = or_default(v[4], zero.get());
    PyObject* tight = or_default(v[5], Py_False);
    PyObject* start = or_default(v[6], zero.get());
    PyObject* end = or_default(v[7], zero.get());

    // From here on a conversion that raises closes the stream through its handle, so nothing has
    // to be undone by hand.
    stream_handle rw = open_stream(file);
    int paused_flag = play ? flag(or_default(v[3], Py_False)) : 0;
    int tight_flag = flag(tight);
    owned encoded = encode(name);
    int channel_number = to_int(channel);
    owned bytes = file_name(encoded.get());
    int fadein_ms = to_int(fadein);
    double start_time = capi::to_double(start);
    double end_time = capi::to_double(end);
    // The text is made from bytes and name, which both outlive the core call below.
    const char* filename = capi::file_name(bytes.get(), name);
    // Every conversion that can raise is done by now, so release() hands the stream to the core
    // with nothing left to fail between the two. From then on the handle is empty, and closing the
    // stream is no longer this function's task.
    if (play)
        TKS_play(channel_number, rw.release(), filename, name, fadein_ms, tight_flag, paused_flag, start_time,
                 end_time);
    else TKS_queue(channel_number, rw.release(), filename, name, fadein_ms, tight_flag, start_time, end_time);
    check_error();
}

// ------------------------------------------------------------------ functions

owned check_error_function(PyObject*) {
    return capi::traced("tavik.audio.taviksound.check_error", [&] {
        const char* text = TKS_get_error();
        // Both a null and an empty message count as no error. Any other text becomes the message
        // of a plain Exception.
        if (text && *text) capi::raise(PyExc_Exception, text);
        return capi::none();
    });
}

owned play(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.play", [&] {
        // The flag picks the parameter list with paused in it, and TKS_play as the call at the
        // end.
        play_or_queue(true, args, kwds);
        return capi::none();
    });
}

owned queue(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.queue", [&] {
        play_or_queue(false, args, kwds);
        return capi::none();
    });
}

owned stop(PyObject*, PyObject* channel) {
    return capi::traced("tavik.audio.taviksound.stop", [&] {
        // The channel is converted before the core is entered, so an argument that is no integer
        // raises with the channel unchanged.
        TKS_stop(to_int(channel));
        check_error();
        return capi::none();
    });
}

owned dequeue(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.dequeue", [&] {
        auto [channel, even_tight] = capi::parse("dequeue", args, kwds, {"channel", "even_tight"}, capi::defaults(0));
        // even_tight is read as an integer and not through flag: True arrives as 1, and the
        // default is 0.
        int channel_number = to_int(channel);
        TKS_dequeue(channel_number, to_int(even_tight));
        return capi::none();
    });
}

owned queue_depth(PyObject*, PyObject* channel) {
    return capi::traced("tavik.audio.taviksound.queue_depth",
                        [&] { return capi::py_int(TKS_queue_depth(to_int(channel))); });
}

owned playing_name(PyObject*, PyObject* channel) {
    // steal takes over the reference that TKS_playing_name returns, so the count is not raised
    // again.
    return capi::traced("tavik.audio.taviksound.playing_name",
                        [&] { return owned::steal(TKS_playing_name(to_int(channel))); });
}

owned pause(PyObject*, PyObject* channel) {
    return capi::traced("tavik.audio.taviksound.pause", [&] {
        // pause and unpause share one core call, which the second argument steers: 1 pauses, 0
        // resumes.
        TKS_pause(to_int(channel), 1);
        check_error();
        return capi::none();
    });
}

owned unpause(PyObject*, PyObject* channel) {
    return capi::traced("tavik.audio.taviksound.unpause", [&] {
        TKS_pause(to_int(channel), 0);
        check_error();
        return capi::none();
    });
}

owned unpause_all(PyObject*) {
    TKS_unpause_all();
    return capi::none();
}

owned fadeout(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.fadeout", [&] {
        auto [channel, delay] = capi::parse("fadeout", args, kwds, {"channel", "delay"});
        int channel_number = to_int(channel);
        owned thousand = capi::py_int(1000);
        // Multiplied as Python objects, so delay may be any number type that Python can multiply
        // by an int. A delay of 1.5 gives 1500.0, then the integer 1500, which is narrowed to the
        // C int of milliseconds that the core takes.
        owned product = capi::multiply(delay, thousand.get());
        owned ms = capi::int_of(product.get());
        TKS_fadeout(channel_number, to_int(ms.get()));
        check_error();
        return capi::none();
    });
}

owned busy(PyObject*, PyObject* channel) {
    // -1 is the position of an idle channel. Position 0 counts as busy, so a file that has only
    // just started is not taken for a finished one.
    return capi::traced("tavik.audio.taviksound.busy",
                        [&] { return capi::py_bool(TKS_get_pos(to_int(channel)) != -1); });
}

owned get_pos(PyObject*, PyObject* channel) {
    return capi::traced("tavik.audio.taviksound.get_pos", [&] { return capi::py_int(TKS_get_pos(to_int(channel))); });
}

owned get_duration(PyObject*, PyObject* channel) {
    return capi::traced("tavik.audio.taviksound.get_duration",
                        [&] { return capi::py_float(TKS_get_duration(to_int(channel))); });
}

owned set_volume(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.set_volume", [&] {
        auto [channel, volume] = capi::parse("set_volume", args, kwds, {"channel", "volume"});
        owned zero = capi::py_int(0);
        // Compared as Python objects, so 0, 0.0 and False all count as silence and reach the core
        // as exactly 0.0 without the power being computed.
        bool silent = capi::holds(volume, zero.get(), Py_EQ);
        int channel_number = to_int(channel);
        float squared = 0.0f;
        if (!silent) {
            owned two = capi::py_int(2);
            // The script's scale is squared into the linear gain the core is given: 0.5 becomes
            // 0.25 and 1 stays 1.
            owned power = capi::power(volume, two.get());
            squared = capi::to_float(power.get());
        }
        TKS_set_volume(channel_number, squared);
        check_error();
        return capi::none();
    });
}

owned set_pan(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.set_pan", [&] {
        auto [channel, pan, delay] = capi::parse("set_pan", args, kwds, {"channel", "pan", "delay"});
        int channel_number = to_int(channel);
        float pan_value = capi::to_float(pan);
        // The delay is converted before TKS_set_pan is entered, so a bad value in any of the three
        // arguments raises without a new pan being set.
        TKS_set_pan(channel_number, pan_value, capi::to_float(delay));
        check_error();
        return capi::none();
    });
}

owned set_secondary_volume(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.set_secondary_volume", [&] {
        auto [channel, volume, delay] = capi::parse("set_secondary_volume", args, kwds, {"channel", "volume", "delay"});
        int channel_number = to_int(channel);
        // Passed on as given, unlike set_volume's value, which is squared: 0.5 here reaches the
        // core as 0.5.
        float volume_value = capi::to_float(volume);
        TKS_set_secondary_volume(channel_number, volume_value, capi::to_float(delay));
        check_error();
        return capi::none();
    });
}

owned get_volume(PyObject*, PyObject* channel) {
    // No square root is taken here, so set_volume's squaring is not undone by this function.
    return capi::traced("tavik.audio.taviksound.get_volume",
                        [&] { return capi::py_float(TKS_get_volume(to_int(channel))); });
}

owned video_ready(PyObject*, PyObject* channel) {
    // TKS_video_ready starts from 1, so an idle channel or a refused channel number also answers
    // 1. A script that polls until this is non-zero therefore does not wait for ever on a channel
    // with no movie.
    return capi::traced("tavik.audio.taviksound.video_ready",
                        [&] { return capi::py_int(TKS_video_ready(to_int(channel))); });
}

// The frame without the 4-pixel border the decoder puts around a picture.
owned read_video(PyObject*, PyObject* channel) {
    return capi::traced("tavik.audio.taviksound.read_video", [&] {
        // May wait for the stream's first pass; the core lets the interpreter lock go meanwhile,
        // so other script threads can run during this call.
        owned frame = owned::steal(TKS_read_video(to_int(channel)));
        // Null means that making the Surface failed with a Python error set, which is passed on.
        // None is an ordinary answer: an idle channel, a refused channel number or no frame to
        // give.
        if (!frame) capi::fail();
        if (frame.is_none()) return frame;
        owned size = capi::call_method(frame.get(), "get_size");
        auto [w, h] = capi::unpack<2>(size.get());
        // The border lies on both sides, so the corner moves in by 4 and each dimension shrinks by
        // 8: a 648 by 488 picture is cut with the rectangle (4, 4, 640, 480).
        owned four = capi::py_int(4), eight = capi::py_int(8);
        owned width = capi::subtract(w.get(), eight.get());
        owned height = capi::subtract(h.get(), eight.get());
        owned rect = capi::tuple_of(four.get(), four.get(), width.get(), height.get());
        return capi::call_method(frame.get(), "subsurface", rect.get());
    });
}

owned set_video(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.set_video", [&] {
        auto [channel, video] = capi::parse("set_video", args, kwds, {"channel", "video"});
        owned nodrop = this_module.global("NODROP_VIDEO");
        owned mode;
        // The equality test has to come first, since NODROP_VIDEO is 1 and so true as well. True
        // equals 1 and selects NODROP_VIDEO; 2 or any other true value selects DROP_VIDEO; 0, None
        // and other false values select NO_VIDEO.
        if (capi::holds(video, nodrop.get(), Py_EQ)) mode = nodrop;
        else if (capi::truth(video)) mode = this_module.global("DROP_VIDEO");
        else mode = this_module.global("NO_VIDEO");
        int channel_number = to_int(channel);
        // The core only stores the mode in the channel's record, growing the table if the channel
        // is new, so this may be called before anything has played there.
        TKS_set_video(channel_number, to_int(mode.get()));
        return capi::none();
    });
}

owned init(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.init", [&] {
        auto [freq, stereo, samples, status, equal_mono] = capi::parse(
            "init", args, kwds, {"freq", "stereo", "samples", "status", "equal_mono"}, capi::defaults(false, 0));
        // All five arguments are converted before the range checks, and the checks come before the
        // core call, so a refused argument leaves the output as it was.
        int status_flag = flag(status);
        int freq_value = to_int(freq);
        int stereo_value = to_int(stereo);
        int samples_value = to_int(samples);
        int equal_mono_value = to_int(equal_mono);
        // SDL opens a device at a negative rate, whose thread then sleeps for
        // ever and cannot be closed.  (0 asks SDL for its default rate.)
        if (freq_value < 0) capi::raise(PyExc_ValueError, "Argument 'freq' must not be negative");
        // SDL's audio thread sleeps a buffer's time at once, and closing the
        // device waits for it: a buffer longer than a second (no real output
        // rate gives one) would hold up quit and exit for as long.  SDL takes
        // the frame count as 16 bits, and 0 for either as its own default.
        constexpr int default_rate = 22050;
        // The check uses the count as cut to 16 bits: 65536 becomes 0 and passes, -1 becomes
        // 65535. With freq 44100 a count of 2048 passes; with freq 8000 a count of 16384 is
        // refused; with freq 0 the count is compared with 22050.
        int buffer_frames = static_cast<Uint16>(samples_value);
        if (buffer_frames > (freq_value ? freq_value : default_rate))
            capi::raise(PyExc_ValueError,
                        "Argument 'freq' is too low for 'samples': a buffer would last over a second");
        // Output rates past what SDL's devices and the resampler serve: the
        // resampler's filter grows with how far a source's rate lies above the
        // output's, and its output with how far below.  (0 is SDL's default.)
        constexpr int lowest_rate = 8000, highest_rate = 384000;
        // Both bounds are themselves allowed. A low rate gets here only if the buffer check let it
        // through: 4000 with 2048 samples is refused here, 1000 with 2048 samples already above.
        if (freq_value && (freq_value < lowest_rate || freq_value > highest_rate))
            capi::raise(PyExc_ValueError, "Argument 'freq' must be 0 or from 8000 to 384000");
        TKS_init(freq_value, stereo_value, samples_value, status_flag, equal_mono_value);
        check_error();
        return capi::none();
    });
}

owned quit(PyObject*) {
    TKS_quit();
    return capi::none();
}

owned periodic(PyObject*) {
    // The audio thread only puts ended streams and their names on a list, as it must not wait for
    // the interpreter lock. They are let go of here, on the script's thread, so without regular
    // calls the list keeps growing.
    TKS_periodic();
    return capi::none();
}

owned advance_time(PyObject*) {
    TKS_advance_time();
    return capi::none();
}

owned sample_surfaces(PyObject*, PyObject* args, PyObject* kwds) {
    return capi::traced("tavik.audio.taviksound.sample_surfaces", [&] {
        auto [rgb, rgba] = capi::parse("sample_surfaces", args, kwds, {"rgb", "rgba"});
        // The core reads their SDL surfaces without a type check.
        capi::check_argument_type(rgb, "rgb", surface_type, capi::none_is::refused);
        // None is refused for both surfaces, although the module's two surface attributes start
        // out as None.
        capi::check_argument_type(rgba, "rgba", surface_type, capi::none_is::refused);
        // TKS_sample_surfaces takes no reference of its own, so these attributes are what keeps
        // the two Surface objects alive after the call returns.
        this_module.set_global("rgb_surface", rgb);
        this_module.set_global("rgba_surface", rgba);
        TKS_sample_surfaces(rgb, rgba);
        return capi::none();
    });
}

owned shut_down_function(PyObject*) {
    // Wraps the core's shut_down as a Python callable, so that init_body can register it with
    // atexit.
    shut_down();
    return capi::none();
}

// Python's function objects keep pointers into this table, so it has static storage and must not
// move. end_of_methods closes it and has to stay last.
PyMethodDef module_methods[] = {
    capi::method<&check_error_function>("check_error", "Raises the sound core's error, if there is one."),
    capi::method<&play>("play",
                        "play(channel, file, name, paused=False, fadein=0, tight=False, start=0, end=0)\n\n"
                        "Plays file on channel at once, replacing what plays and what is queued.\n"
                        "fadein is in milliseconds; start and end in seconds (a negative end plays\n"
                        "to the end of the file)."),
    capi::method<&queue>("queue",
                         "queue(channel, file, name, fadein=0, tight=False, start=0, end=0)\n\n"
                         "Queues file to play when the playing file ends; on an idle channel it\n"
                         "plays at once."),
    capi::method<&stop>("stop", "stop(channel)\n\nStops the channel at once and drops its queued file."),
    capi::method<&dequeue>("dequeue",
                           "dequeue(channel, even_tight=False)\n\n"
                           "Drops the queued file; behind a tight playing file only with even_tight."),
    capi::method<&queue_depth>("queue_depth", "queue_depth(channel)\n\nThe number of files playing and queued."),
    capi::method<&playing_name>("playing_name",
                                "playing_name(channel)\n\nThe name given with the playing file, or None."),
    capi::method<&pause>("pause", "pause(channel)\n\nPauses the channel."),
    capi::method<&unpause>("unpause", "unpause(channel)\n\nUnpauses the channel."),
    capi::method<&unpause_all>("unpause_all", "Unpauses every channel, once each playing file can be heard."),
    capi::method<&fadeout>("fadeout",
                           "fadeout(channel, delay)\n\n"
                           "Fades the playing file out over delay seconds, then stops it."),
    capi::method<&busy>("busy", "busy(channel)\n\nTrue while a file plays on the channel."),
    capi::method<&get_pos>("get_pos",
                           "get_pos(channel)\n\n"
                           "The playing position in milliseconds, or -1 when nothing plays."),
    capi::method<&get_duration>("get_duration", "get_duration(channel)\n\nThe playing file's duration in seconds."),
    capi::method<&set_volume>("set_volume",
                              "set_volume(channel, volume)\n\n"
                              "Sets the channel's volume, from 0 to 1 on a perceptual scale."),
    capi::method<&set_pan>("set_pan",
                           "set_pan(channel, pan, delay)\n\n"
                           "Moves the pan (-1 left, 0 centre, 1 right) over delay seconds."),
    capi::method<&set_secondary_volume>("set_secondary_volume",
                                        "set_secondary_volume(channel, volume, delay)\n\n"
                                        "Moves the linear secondary volume over delay seconds."),
    capi::method<&get_volume>("get_volume", "get_volume(channel)\n\nThe channel's volume as the sound core holds it."),
    capi::method<&video_ready>("video_ready",
                               "video_ready(channel)\n\n"
                               "Non-zero when the movie on the channel has a frame due."),
    capi::method<&read_video>("read_video", "read_video(channel)\n\nThe movie's due frame as a Surface, or None."),
    capi::method<&set_video>("set_video",
                             "set_video(channel, video)\n\n"
                             "Whether, and in which mode, files played later on the channel decode\n"
                             "video."),
    capi::method<&init>("init",
                        "init(freq, stereo, samples, status=False, equal_mono=False)\n\n"
                        "Opens the audio output."),
    capi::method<&quit>("quit", "Closes the audio output."),
    capi::method<&periodic>("periodic", "Releases the files that ended; call about 20 times a second."),
    capi::method<&advance_time>("advance_time", "Advances the video clock; call at the start of every frame."),
    capi::method<&sample_surfaces>("sample_surfaces",
                                   "sample_surfaces(rgb, rgba)\n\n"
                                   "Gives the surfaces whose pixel format video frames take."),
    capi::end_of_methods,
};

// Static for the same reason as the table, but kept out of it: the function is handed to atexit
// and does not become a module attribute.
PyMethodDef shut_down_method = capi::method<&shut_down_function>("shut_down");

void init_body(PyObject* module) {
    // Comes before everything else, because the module's functions reach its attributes through
    // this handle.
    this_module.bind(module);
    capi::setattr(module, "__doc__", capi::py_str(module_doc).get());
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));
    // set_video looks these three up by name and passes the number on to the core, so the values
    // are part of the core's interface as well as the script's.
    capi::add(module, "NO_VIDEO", capi::py_int(0));
    capi::add(module, "NODROP_VIDEO", capi::py_int(1));
    capi::add(module, "DROP_VIDEO", capi::py_int(2));
    // Both stay None until sample_surfaces replaces them.
    capi::add(module, "rgb_surface", capi::none());
    capi::add(module, "rgba_surface", capi::none());

    // Decode threads may read Python file objects: every stream is closed,
    // and its thread waited for, before the interpreter goes away.
    owned atexit = capi::import_module("atexit");
    owned hook = capi::function_of(&shut_down_method, "tavik.audio.taviksound");
    // Python runs this hook while the interpreter still works, which is what a decode thread
    // reading a Python file object needs.
    capi::call_method(atexit.get(), "register", hook.get());
    static bool registered;
    // Covers an exit() that never goes through Python's own finalisation. After a normal
    // finalisation both hooks run, so shut_down must bear being called twice. The static flag
    // keeps a second run of init_body from registering again, and stays false if std::atexit
    // fails, so that a later run tries once more.
    if (!registered) registered = std::atexit([] { shut_down(); }) == 0;
}

}  // namespace
}  // namespace tavik::audio

// Python 2 finds an extension's entry point by name, init followed by the last part of the
// module's name, so the two must change together.
PyMODINIT_FUNC inittaviksound() {
    capi::init_module("tavik.audio.taviksound", tavik::audio::module_methods, tavik::audio::init_body);
}
