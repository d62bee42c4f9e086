"""tavik.audio.taviksound: the script interface, the sound core's channels,
the mixing callback (run into a buffer by the test module while the device
is held still) and the media decoder on files the tests write or encode.

Every wait has a bound: the test module's waits take a timeout and report
whether the state was reached.
"""

import ctypes
import math
import os
import shutil
import struct
import tempfile
import textwrap
import threading
import unittest
import wave

import tavik.audio.taviksound as ts
from gorble_sdl2.surface import Surface

import _soundtest as T
import support

RATE = 44100
BYTES_PER_SECOND = RATE * 4
OUT_OF_RANGE = "Channel number out of range."
WAIT_MS = 10000
ABGR = (0xff, 0xff00, 0xff0000, 0xff000000)  # bytes R, G, B, A in memory

CORE = ctypes.PyDLL(None)  # the core's C functions, called with the lock held
CORE.TKS_fadeout.argtypes = [ctypes.c_int, ctypes.c_int]
CORE.TKS_set_pan.argtypes = [ctypes.c_int, ctypes.c_float, ctypes.c_float]
CORE.TKS_set_secondary_volume.argtypes = [ctypes.c_int, ctypes.c_float, ctypes.c_float]
CORE.TKS_set_volume.argtypes = [ctypes.c_int, ctypes.c_float]

tmp = None


def setUpModule():
    global tmp
    tmp = tempfile.mkdtemp()
    ts.init(RATE, 2, 1024)
    T.pause_device()


def tearDownModule():
    shutil.rmtree(tmp)


# ------------------------------------------------------------------ helpers

def path(name):
    return os.path.join(tmp, name)


def write_wav(name, samples, rate=RATE, channels=2):
    """A 16-bit WAV of the interleaved samples; returns its path."""
    p = path(name)
    w = wave.open(p, "wb")
    w.setnchannels(channels)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(struct.pack("<%dh" % len(samples), *samples))
    w.close()
    return p


def ramp_wav(name, frames, first=0):
    """Stereo frames whose left sample counts up from first and whose right
    sample is its negation, so that every frame can be told apart."""
    samples = []
    for i in range(first, first + frames):
        v = (i % 30000) + 1
        samples += [v, -v]
    return write_wav(name, samples), samples


def constant_wav(name, frames, left, right):
    return write_wav(name, [left, right] * frames), [left, right] * frames


def f32(x):
    """x rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def samples_of(data):
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def tdiv(a, b):
    """C's division of ints: truncated toward zero."""
    q = abs(a) // b
    return q if a >= 0 else -q


def mixed(sample, gain):
    return max(-32768, min(32767, tdiv(sample * gain, 16384)))


class Source(object):
    """A file object of the script's own over a file: its closes are
    counted, and a held one's reads wait until `go` is set."""

    def __init__(self, name, held=False):
        self.closed = 0
        self.f = open(name, "rb")
        self.go = threading.Event()
        if not held:
            self.go.set()

    def read(self, n):
        self.go.wait(WAIT_MS / 1000.0)
        return self.f.read(n)

    def seek(self, offset, whence=0):
        return self.f.seek(offset, whence)

    def tell(self):
        return self.f.tell()

    def close(self):
        self.closed += 1
        self.f.close()


def mix(n):
    """Runs the mixing callback over n bytes, once the streams of every
    channel hold what it will read."""
    for c in range(64):
        if ts.queue_depth(c):
            if not T.wait_buffered(c, n, WAIT_MS):
                raise AssertionError("channel %d did not decode in time" % c)
    return samples_of(T.mix(n))


def mix_all(total, chunk=4096):
    out = []
    while total > 0:
        n = min(chunk, total)
        out += mix(n)
        total -= n
    return out


class ChannelTest(support.TestCase):
    """Each test gets channels of its own: they are stopped afterwards and
    the record's lasting state (volume, ramps, pause) reset."""

    channels = (0, 1)

    def setUp(self):
        for c in self.channels:
            ts.stop(c)
            CORE.TKS_set_volume(c, 1.0)
            ts.set_pan(c, 0.0, 0.0)
            ts.set_secondary_volume(c, 1.0, 0.0)
            ts.set_video(c, 0)
        ts.periodic()

    tearDown = setUp

    def record(self, c=0):
        return T.channel(c)


# ------------------------------------------------------------ the interface

class InterfaceTest(ChannelTest):

    def test_module(self):
        self.assertEqual((ts.NO_VIDEO, ts.NODROP_VIDEO, ts.DROP_VIDEO), (0, 1, 2))
        self.assertTrue(ts.__doc__.startswith("The API through which the engine talks"))
        self.assertTrue(all(getattr(ts, f).__doc__ for f in ("play", "queue", "fadeout", "init", "read_video")))

    def test_argument_errors(self):
        wav = ramp_wav("args.wav", 10)[0]

        class BadName(object):
            def encode(self, encoding):
                return 5

        cases = [
            (TypeError, "stop() takes no keyword arguments", ts.stop, (), {"channel": 0}),
            (TypeError, "stop() takes exactly one argument (2 given)", ts.stop, (0, 1), {}),
            (TypeError, None, ts.dequeue, (0, None), {}),
            (TypeError, None, ts.play, (0, wav), {}),
            (TypeError, None, ts.play, (0, wav, "n"), {"bogus": 1}),
            (AttributeError, None, ts.play, (0, wav, None), {}),
            (TypeError, None, ts.play, (0, wav, BadName()), {}),
            (Exception, "Could not create RWops.", ts.play, (0, 12, "n"), {}),
            (Exception, "Could not create RWops.", ts.queue, (0, path("missing.wav"), "n"), {}),
            (OverflowError, None, ts.play, (2 ** 40, wav, "n"), {}),
            (OverflowError, None, ts.play, (2 ** 40, wav, BadName()), {}),  # the channel comes first
            (TypeError, None, ts.play, (0, wav, "n"), {"start": "soon"}),
            (TypeError, None, ts.init, (None, 2, 1024), {}),
            (ValueError, "Argument 'freq' must not be negative", ts.init, (-44100, 2, 1024), {}),
            (TypeError, None, ts.set_volume, (0, "loud"), {}),
        ]
        for error, message, function, args, kwds in cases:
            self.assertRaisesMessage(error, message, function, *args, **kwds)
            self.assertEqual(ts.queue_depth(0), 0, (function, args))

    def test_traceback_names_the_function(self):
        import sys
        import traceback
        try:
            ts.play(-1, ramp_wav("tb.wav", 10)[0], "n")
        except Exception:
            names = [frame[2] for frame in traceback.extract_tb(sys.exc_info()[2])]
        self.assertIn("tavik.audio.taviksound.play", names)

    def test_out_of_range_channels(self):
        wav = ramp_wav("neg.wav", 10)[0]
        for channel in (-1, 65536):
            self.assertRaisesMessage(Exception, OUT_OF_RANGE, ts.play, channel, wav, "n")
            answers = [(ts.queue_depth, 0), (ts.get_pos, -1), (ts.busy, False), (ts.playing_name, None),
                       (ts.get_duration, 0.0), (ts.get_volume, 0.0), (ts.video_ready, 1), (ts.read_video, None)]
            for function, answer in answers:
                self.assertEqual(function(channel), answer, function)
                self.assertRaisesMessage(Exception, OUT_OF_RANGE, ts.check_error)
            ts.dequeue(channel)
            self.assertRaisesMessage(Exception, OUT_OF_RANGE, ts.check_error)
        self.assertEqual(ts.queue_depth(0), 0)
        self.assertIsNone(ts.check_error())

    def test_idle_channel(self):
        self.assertEqual([ts.get_pos(0), ts.busy(0), ts.queue_depth(0), ts.playing_name(0), ts.read_video(0),
                          ts.video_ready(0), ts.get_duration(0)], [-1, False, 0, None, None, 1, 0.0])
        self.assertIs(type(ts.get_pos(0)), int)

    def test_new_records(self):
        ts.queue_depth(45)
        for c in (41, 45):
            r = T.channel(c)
            self.assertEqual((r["paused"], r["volume"], r["secondary_volume_start"], r["secondary_volume_end"],
                              r["pan_end"], r["playing"], r["video"]), (1, 16384, 1.0, 1.0, 0.0, False, 0))

    def test_volume(self):
        cases = [(0.5, 0.25, 4096), (-1, 1.0, 16384), (0, 0.0, 0), (False, 0.0, 0),
                 (math.sqrt(0.5), 0.5, 8192), (3, 65535 / 16384.0, 65535), (float("nan"), 0.0, 0)]
        for volume, answer, stored in cases:
            ts.set_volume(0, volume)
            self.assertEqual(ts.get_volume(0), answer, volume)
            self.assertEqual(self.record()["volume"], stored, volume)

    def test_fadeout_times(self):
        # Milliseconds = delay x 1000 truncated; stop counts are whole frames.
        cases = [(1.5, 264600, 16), (2, 352800, 16), (1.005, 177104, 8), (1, 176400, 8), (0, 0, None)]
        for delay, stop_bytes, step in cases:
            ts.fadeout(0, delay)
            r = self.record()
            self.assertEqual(r["stop_bytes"], stop_bytes, delay)
            if step is not None:
                self.assertEqual((r["fade_step"], r["fade_vol"], r["fade_delta"]), (step, 16384, -1))

    def test_fade_steps(self):
        # B(1000 ms) = 176400 bytes; the step is B / volume with the low three
        # bits cleared.
        cases = [(16384, 1000, 8), (16384, 2000, 16), (16384, 500, 0), (8192, 1000, 16), (4096, 1000, 40),
                 (0, 1000, 0)]
        for volume, ms, step in cases:
            CORE.TKS_set_volume(0, volume / 16384.0)
            ts.fadeout(0, ms / 1000.0)
            self.assertEqual(self.record()["fade_step"], step, (volume, ms))

    def test_extreme_fadeouts_keep_whole_frames(self):
        ts.fadeout(0, 0.003)  # 529.2 bytes
        self.assertEqual(self.record()["stop_bytes"], 528)
        CORE.TKS_fadeout(0, 2 ** 31 - 1)
        self.assertEqual(self.record()["stop_bytes"], 2147483644)
        CORE.TKS_fadeout(0, -5)
        self.assertEqual(self.record()["stop_bytes"], 0)
        self.assertRaises(OverflowError, ts.fadeout, 0, 1e7)

    def test_play_arguments(self):
        wav = ramp_wav("play.wav", 100)[0]
        cases = [
            ({}, dict(paused=0, playing_fadein=0, fade_step=0, playing_tight=0, playing_start=0, stop_bytes=-1)),
            ({"fadein": 500}, dict(playing_fadein=500, fade_step=0)),
            ({"fadein": 1000}, dict(playing_fadein=1000, fade_step=8, fade_vol=0, fade_delta=1)),
            ({"fadein": 0.5}, dict(playing_fadein=0, fade_step=0)),
            ({"paused": None, "tight": [1]}, dict(paused=0, playing_tight=1)),
            ({"paused": "yes", "start": 2.5}, dict(paused=1, playing_start=2500)),
        ]
        for kwds, expected in cases:
            ts.play(0, wav, "n", **kwds)
            r = self.record()
            self.assertEqual(dict((k, r[k]) for k in expected), expected, kwds)
        # end 0 (the default) gives a stream without audio.
        self.assertEqual(ts.get_duration(0), 0.0)

    def test_a_name_with_a_nul_is_refused(self):
        # The name reaches the decoder as a C string.
        for call in (lambda name: ts.play(0, ramp_wav("nul.wav", 100)[0], name),
                     lambda name: ts.queue(0, ramp_wav("nul2.wav", 100)[0], name)):
            for name in ("a.ogg\0x", u"a.ogg\0x"):
                with self.assertRaises(TypeError) as caught:
                    call(name)
                self.assertEqual(str(caught.exception), "file() argument 1 must be encoded string without null "
                                 "bytes, not %s" % type(name).__name__)
        self.assertEqual(ts.queue_depth(0), 0)

    def test_playing_name_is_the_object(self):
        name = u"m\xfcsic"
        ts.play(0, ramp_wav("name.wav", 100)[0], name, end=-1)
        self.assertIs(ts.playing_name(0), name)
        ts.queue(0, ramp_wav("name2.wav", 100)[0], "second", end=-1)
        self.assertEqual(ts.queue_depth(0), 2)
        self.assertIs(ts.playing_name(0), name)

    def test_queue_on_idle_paused_channel_plays(self):
        ts.pause(0)
        ts.queue(0, ramp_wav("q.wav", 100)[0], "q", end=-1)
        r = self.record()
        self.assertEqual((r["playing"], r["queued"], r["paused"]), (True, False, 0))

    def test_queue_replaces_queued_and_dequeue(self):
        a, b, c = [ramp_wav("d%d.wav" % i, 100)[0] for i in range(3)]
        ts.play(0, a, "a", tight=True, end=-1)
        ts.queue(0, b, "b", tight=True, start=1.25, end=-1)
        self.assertEqual((self.record()["queued_tight"], self.record()["queued_start"]), (1, 1250))
        ts.queue(0, c, "c", end=-1)
        self.assertEqual((ts.queue_depth(0), self.record()["queued_tight"]), (2, 0))
        ts.dequeue(0)  # behind a tight stream the queued one stays
        self.assertEqual((ts.queue_depth(0), self.record()["queued_start"]), (2, 0))
        ts.dequeue(0, True)
        self.assertEqual(ts.queue_depth(0), 1)
        ts.stop(0)
        self.assertEqual((ts.queue_depth(0), ts.playing_name(0)), (0, None))

    def test_fadeout_without_queue_clears_tight(self):
        ts.play(0, ramp_wav("t.wav", 100)[0], "t", tight=True, end=-1)
        ts.fadeout(0, 1)
        self.assertEqual(self.record()["playing_tight"], 0)

    def test_set_video(self):
        cases = [(True, 1), (1, 1), (1.0, 1), (2, 2), (3, 2), ("x", 2), (None, 0), (0, 0), ("", 0)]
        for video, mode in cases:
            ts.set_video(0, video)
            self.assertEqual(self.record()["video"], mode, video)

    def test_set_video_while_another_thread_grows_the_table(self):
        # The table moves as it grows, with the interpreter lock let go.
        grown = threading.Event()

        def grow():
            for c in range(64, 4096, 7):
                ts.queue_depth(c)
            grown.set()

        worker = threading.Thread(target=grow)
        worker.start()
        modes = []
        while not grown.is_set():
            mode = len(modes) % 2 + 1
            ts.set_video(1, mode)
            modes.append(self.record(1)["video"] == mode)
        worker.join()
        self.assertTrue(all(modes))
        self.assertEqual(ts.queue_depth(4089), 0)

    def test_ramps(self):
        ts.set_pan(0, -1, 0.5)
        r = self.record()
        self.assertEqual((r["pan_start"], r["pan_end"], r["pan_length"]), (0.0, -1.0, 22050))
        # Values past what the mixer's arithmetic holds are clamped.
        cases = [(CORE.TKS_set_pan, 5.0, "pan_end", 1.0), (CORE.TKS_set_pan, -7.0, "pan_end", -1.0),
                 (CORE.TKS_set_pan, float("nan"), "pan_end", 0.0),
                 (CORE.TKS_set_secondary_volume, 2.0, "secondary_volume_end", 1.0),
                 (CORE.TKS_set_secondary_volume, -1.0, "secondary_volume_end", 0.0)]
        for function, value, field, stored in cases:
            function(0, value, 0.0)
            self.assertEqual(self.record()[field], stored, (field, value))
        for delay in (-1.0, float("nan"), 1e30):
            CORE.TKS_set_pan(0, 0.0, delay)
            self.assertIn(self.record()["pan_length"], (0, 2 ** 31 - 1), delay)

    def test_sample_surfaces(self):
        a, b = Surface((8, 8), 0, 32, ABGR), Surface((8, 8), 0, 32, ABGR)
        ts.sample_surfaces(a, b)
        self.assertEqual((ts.rgb_surface, ts.rgba_surface), (a, b))
        ts.sample_surfaces(b, rgba=a)
        self.assertEqual((ts.rgb_surface, ts.rgba_surface), (b, a))
        for args in [(None, a), (a, "surface")]:
            self.assertRaises(TypeError, ts.sample_surfaces, *args)
        self.assertEqual((ts.rgb_surface, ts.rgba_surface), (b, a))

    def test_rate_past_what_32_bits_count_in_bytes(self):
        ts.quit()
        ts.init(2 ** 31 - 1, 2, 1024)
        T.pause_device()
        try:
            ts.fadeout(0, 1)
            self.assertEqual(self.record()["stop_bytes"], 2 ** 31 - 4)
            ts.fadeout(0, 0.001)  # 8589934.588 bytes
            self.assertEqual(self.record()["stop_bytes"], 8589932)
        finally:
            ts.quit()
            ts.init(RATE, 2, 1024)
            T.pause_device()

    def test_quit_and_init_again(self):
        ts.set_volume(3, 0.5)
        self.assertEqual(T.channel(3)["volume"], 4096)
        ts.quit()
        ts.quit()
        ts.init(RATE, 1, 512)  # the device is stereo whatever is asked
        T.pause_device()
        ts.queue_depth(3)
        self.assertEqual((T.channel(3)["volume"], T.channel(3)["paused"]), (16384, 1))
        ts.fadeout(3, 1)
        self.assertEqual(T.channel(3)["stop_bytes"], BYTES_PER_SECOND)
        self.assertIsNone(ts.check_error())


# ------------------------------------------------------------------ mixing

class MixerTest(ChannelTest):

    def test_silence(self):
        self.assertEqual(mix(4096), [0] * 2048)
        wav, samples = ramp_wav("paused.wav", 2000)
        ts.play(0, wav, "p", paused=True, end=-1, fadein=1000)
        ts.set_pan(0, 0.5, 1.0)
        before = self.record()
        self.assertEqual(mix(4096), [0] * 2048)
        self.assertEqual(self.record(), before)

    def test_passthrough_and_position(self):
        wav, samples = ramp_wav("pass.wav", 2646)  # a whole number of microseconds long
        ts.play(0, wav, "p", end=-1, start=0)
        self.assertEqual(mix(4096), samples[:2048])
        self.assertEqual(self.record()["pos"], 4096)
        self.assertEqual(ts.get_pos(0), 4096 * 1000 // BYTES_PER_SECOND)
        self.assertEqual(mix(8192), samples[2048:] + [0] * (4096 - (len(samples) - 2048)))
        self.assertEqual(ts.queue_depth(0), 0)
        ts.periodic()

    def test_silence_while_the_decoder_starts(self):
        wav, samples = ramp_wav("slow.wav", 2000)

        source = Source(wav, held=True)
        ts.play(0, source, "slow", end=-1)
        try:
            self.assertEqual(samples_of(T.mix(4096)), [0] * 2048)
            self.assertEqual(self.record()["pos"], 4096)
        finally:
            source.go.set()
        self.assertEqual(mix(4096), samples[:2048])
        self.assertEqual(self.record()["pos"], 8192)

    def test_position_counts_from_start(self):
        ts.play(0, ramp_wav("pos.wav", RATE)[0], "p", start=0.5, end=-1)
        mix(BYTES_PER_SECOND // 10 // 4 * 4)
        self.assertEqual(ts.get_pos(0), 500 + 100)

    def test_positions_past_32_bits_stay_at_the_last_one(self):
        wav = ramp_wav("long.wav", 441)[0]
        # Over 3.4 hours of output: the byte count stops at 2**31 - 1.
        ts.play(0, wav, "long", end=4 * 3600)
        T.set_pos(0, 2 ** 31 - 1000)
        mix(4096)
        self.assertEqual((self.record()["pos"], ts.get_pos(0)), (2 ** 31 - 1, (2 ** 31 - 1) * 1000 // BYTES_PER_SECOND))
        # A start past 32 bits of milliseconds stays there too.
        ts.play(0, wav, "late", start=3e6, end=3e6 + 1)
        mix(4096)
        self.assertEqual(ts.get_pos(0), 2 ** 31 - 1)

    def test_gains(self):
        # (volume, pan, secondary volume, left in, right in, left out, right out)
        cases = [
            (8192, 0.0, 1.0, 3, -3, 1, -1),
            (8192, 0.0, 1.0, 30001, -30001, 15000, -15000),
            (16384, -1.0, 1.0, 1000, 1000, 1000, 0),
            (16384, 0.5, 1.0, 1000, 1000, 500, 1000),
            (16384, 0.0, 0.5, 1, -1, 0, -1),
            (16384, 0.0, 0.5, 1001, -1001, 500, -501),
            (65535, 0.0, 1.0, 30000, -30000, 32767, -32768),
        ]
        for volume, pan, secondary, left, right, out_left, out_right in cases:
            ts.stop(0)
            CORE.TKS_set_volume(0, volume / 16384.0)
            ts.set_pan(0, pan, 0)
            ts.set_secondary_volume(0, secondary, 0)
            ts.play(0, constant_wav("g.wav", 256, left, right)[0], "g", end=-1)
            self.assertEqual(mix(1024)[:2], [out_left, out_right], (volume, pan, secondary, left))

    def test_random_samples_match_the_reference(self):
        import random
        rng = random.Random(7)
        for trial in range(6):
            frames = rng.choice([1323, 441, 882])  # whole microseconds long
            samples = [rng.randint(-32768, 32767) for i in range(2 * frames)]
            volume = rng.choice([16384, 65535, rng.randint(0, 65535)])
            pan = f32(rng.choice([0.0, -1.0, 1.0, rng.uniform(-1, 1)]))
            secondary = f32(rng.choice([1.0, rng.uniform(0, 1)]))
            ts.stop(0)
            CORE.TKS_set_volume(0, volume / 16384.0)
            ts.set_pan(0, pan, 0)
            ts.set_secondary_volume(0, secondary, 0)
            ts.play(0, write_wav("random%d.wav" % trial, samples), "r", end=-1)
            out = mix(4 * frames)
            if pan == 0.0 and secondary == 1.0:
                left = right = 256
            else:
                g = f32(secondary * 256.0)
                left = int(g) if pan < 0 else int((1.0 - pan) * g)
                right = int((1.0 + pan) * g) if pan < 0 else int(g)
            expected = []
            for j in range(frames):
                for sample, gain in ((samples[2 * j], left), (samples[2 * j + 1], right)):
                    expected.append(mixed((sample * gain) >> 8, volume))
            diff = [(i, out[i], expected[i]) for i in range(len(out)) if out[i] != expected[i]][:5]
            self.assertEqual(out, expected, (frames, volume, pan, secondary, diff))

    def test_channels_add_and_clamp(self):
        for value, expected in [(30000, 32767), (-30000, -32768), (1000, 2000)]:
            for c in self.channels:
                ts.play(c, constant_wav("c%d.wav" % c, 256, value, value)[0], "c", end=-1)
            self.assertEqual(set(mix(1024)), set([expected]), value)

    def test_pan_ramp_moves_every_32_frames(self):
        ts.play(0, constant_wav("ramp.wav", 4096, 10000, 10000)[0], "r", end=-1)
        delay = f32(128.0 / RATE)
        ts.set_pan(0, -1.0, delay)
        length = int(f32(RATE * delay))
        self.assertEqual(self.record()["pan_length"], length)
        out = mix(4 * 256)
        expected = []
        for done in range(0, 256, 32):
            p = -1.0 if done > length else f32(0.0 + f32(-1.0 * f32(float(done) / length)))
            right = int((1.0 + p) * 256.0) if p != 0.0 else 256
            expected.append((10000 * right) >> 8)
        self.assertEqual([out[2 * j + 1] for j in range(0, 256, 32)], expected)
        self.assertEqual(expected[0], 10000)
        self.assertEqual(expected[-1], 0)
        self.assertTrue(all(out[2 * j + 1] == out[2 * (j - j % 32) + 1] for j in range(256)))
        # A new ramp starts from the value reached, at the end of a ramp and
        # in its middle.
        ts.set_pan(0, 1.0, 1.0)
        self.assertEqual(self.record()["pan_start"], -1.0)
        mix(4 * 1024)
        ts.set_pan(0, 0.0, 0.0)
        self.assertEqual(self.record()["pan_start"], f32(-1.0 + f32(2.0 * f32(1024.0 / RATE))))

    def test_fade_in(self):
        wav, samples = constant_wav("fin.wav", 8192, 16000, -16000)
        ts.play(0, wav, "f", fadein=1000, end=-1)  # step 8 bytes: the gain rises by 1 every 2 frames
        out = mix_all(16384)
        expected = []
        for frame in range(4096):
            gain = frame // 2
            expected += [mixed(16000, gain), mixed(-16000, gain)]
        self.assertEqual(out, expected)
        self.assertEqual((self.record()["fade_vol"], self.record()["fade_step"]), (2047, 8))

    def test_fade_in_ends_at_volume(self):
        ts.play(0, constant_wav("fend.wav", 4096, 16384, 16384)[0], "f", fadein=1000, end=-1)
        CORE.TKS_set_volume(0, 2 / 16384.0)  # the step stays the one worked out at full volume
        out = mix(4 * 16)
        self.assertEqual(out[::2], [0, 0, 1, 1] + [2] * 12)
        self.assertEqual((self.record()["fade_step"], self.record()["fade_vol"]), (0, 2))

    def test_gapless_takeover(self):
        a, first = ramp_wav("ga.wav", 882)
        b, second = ramp_wav("gb.wav", 2000, first=5000)
        ts.play(0, a, "a", end=-1)
        ts.queue(0, b, "b", end=-1)
        out = mix(4096)
        self.assertEqual(out, first + second[:2048 - len(first)])
        r = self.record()
        self.assertEqual((r["pos"], r["stop_bytes"], r["queued"], ts.playing_name(0)), (4096 - 4 * 882, -1, False, "b"))
        ts.periodic()

    def test_tight_fadeout_carries_into_the_queued_stream(self):
        a, first = constant_wav("ta.wav", 17640, 20000, -20000)  # 70560 bytes
        b, second = constant_wav("tb.wav", 44100, 16384, -16384)
        ts.play(0, a, "a", tight=True, end=-1)
        ts.queue(0, b, "b", tight=True, end=-1)
        ts.fadeout(0, 1.0)  # step 8, stop after 176400 bytes
        out = mix_all(70560)
        self.assertEqual(out[-2:], [mixed(20000, 7565), mixed(-20000, 7565)])
        out = mix(8)
        r = self.record()
        self.assertEqual((ts.playing_name(0), r["fade_vol"], r["stop_bytes"]), ("b", 7564, 105840 - 8))
        self.assertEqual(out, [mixed(16384, 7564), mixed(-16384, 7564)] * 2)
        mix_all(60512 - 8)
        self.assertEqual(self.record()["fade_vol"], 1)  # and 0 from the next byte on
        rest = mix_all(105840 - 60512)
        self.assertEqual((set(rest), ts.queue_depth(0)), (set([0]), 1))
        mix(4)
        self.assertEqual(ts.queue_depth(0), 0)
        ts.periodic()

    def test_fadeout_zero_on_tight_ends_both(self):
        ts.play(0, ramp_wav("z1.wav", 2000)[0], "a", tight=True, end=-1)
        ts.queue(0, ramp_wav("z2.wav", 2000)[0], "b", tight=True, end=-1)
        ts.fadeout(0, 0)
        self.assertEqual(mix(4096), [0] * 2048)
        self.assertEqual(ts.queue_depth(0), 0)

    def test_fadeout_zero_hands_over(self):
        ts.play(0, ramp_wav("h1.wav", 2000)[0], "a", end=-1)
        b, second = ramp_wav("h2.wav", 2000, first=7000)
        ts.queue(0, b, "b", end=-1)
        ts.fadeout(0, 0)
        self.assertEqual(mix(4096), second[:2048])

    def test_stop_count_cuts_a_read(self):
        wav, samples = ramp_wav("cut.wav", 2000)
        ts.play(0, wav, "c", end=-1)
        ts.fadeout(0, 0.01)  # 1764 bytes, no fade step at full volume
        self.assertEqual(mix(4096), samples[:882] + [0] * (2048 - 882))
        self.assertEqual(ts.queue_depth(0), 0)

    def test_takeover_after_an_odd_stop_count_lands_on_frames(self):
        wav, first = ramp_wav("odd1.wav", 2000)
        b, second = ramp_wav("odd2.wav", 2000, first=9000)
        ts.play(0, wav, "a", end=-1)
        ts.queue(0, b, "b", end=-1)
        ts.fadeout(0, 0.003)  # 529.2 bytes: cut at 528
        self.assertEqual(self.record()["fade_step"], 0)
        out = mix(4096)
        self.assertEqual(out, first[:264] + second[:2048 - 264])

    def test_negative_and_huge_fadeouts(self):
        wav, samples = ramp_wav("neg.wav", 3000)
        ts.play(0, wav, "n", end=-1)
        ts.fadeout(0, -1)
        self.assertEqual(mix(4096), [0] * 2048)
        self.assertEqual(ts.queue_depth(0), 0)
        ts.play(0, wav, "n", end=-1)
        CORE.TKS_fadeout(0, 2 ** 31 - 1)
        out = mix(4096)
        self.assertEqual(out[:4], samples[:4])  # the gain falls by 1 every fade step
        self.assertEqual(self.record()["stop_bytes"], 2147483644 - 4096)


# ------------------------------------------------------------------ decoding

class Finalised(str):
    """A name whose finaliser calls on_drop: script code run wherever the
    core lets go of the name."""

    def __new__(cls, text, on_drop):
        self = str.__new__(cls, text)
        self.on_drop = on_drop
        return self

    def __del__(self):
        self.on_drop()


class NameFinaliserTest(ChannelTest):
    """A name's finaliser may call the module: it runs once the call (or the
    stream's end) is finished with the channel and its locks."""

    def test_finalisers_see_the_channel_finished(self):
        wav = ramp_wav("names.wav", 4410)[0]
        seen = []

        def named(text):
            return Finalised(text, lambda: seen.append((text, ts.queue_depth(0), ts.playing_name(0))))

        def play_queue_stop():
            ts.play(0, wav, named("a"), paused=True, end=-1)
            ts.queue(0, wav, named("b"), end=-1)
            ts.stop(0)

        def play_over_both():
            ts.play(0, wav, named("a"), paused=True, end=-1)
            ts.queue(0, wav, named("b"), end=-1)
            ts.play(0, wav, "c", paused=True, end=-1)

        def queue_over_queued():
            ts.play(0, wav, "a", paused=True, end=-1)
            ts.queue(0, wav, named("b"), end=-1)
            ts.queue(0, wav, "c", end=-1)

        def dequeue():
            ts.play(0, wav, "a", paused=True, end=-1)
            ts.queue(0, wav, named("b"), end=-1)
            ts.dequeue(0, True)

        cases = [
            (play_queue_stop, [("a", 0, None), ("b", 0, None)]),
            (play_over_both, [("a", 1, "c"), ("b", 1, "c")]),
            (queue_over_queued, [("b", 2, "a")]),
            (dequeue, [("b", 1, "a")]),
        ]
        for action, expected in cases:
            del seen[:]
            action()
            self.assertEqual(sorted(seen), expected, action.__name__)
            ts.stop(0)

    def test_a_stream_end_drops_its_name_in_periodic(self):
        # The mixer only hands the name over; periodic drops it, on the
        # script's thread, with the queued stream already playing.
        seen = []
        ts.play(0, ramp_wav("ends.wav", 441)[0],
                Finalised("a", lambda: seen.append((ts.queue_depth(0), ts.playing_name(0)))), end=-1)
        ts.queue(0, ramp_wav("next.wav", 4410)[0], "b", end=-1)
        mix(4096)
        self.assertEqual((seen, ts.playing_name(0)), ([], "b"))
        ts.periodic()
        self.assertEqual(seen, [(1, "b")])

    def test_finaliser_waiting_for_a_thread_that_calls_the_module(self):
        # The thread's call needs the audio lock.  Were the finaliser run
        # under it, the thread could not finish: the bounded join then
        # reports it instead of waiting for ever.
        finished = []

        def wait_for_a_caller():
            caller = threading.Thread(target=ts.get_pos, args=(1,))
            caller.start()
            caller.join(WAIT_MS / 1000.0)
            finished.append(not caller.is_alive())

        ts.play(1, ramp_wav("held.wav", 4410)[0], Finalised("a", wait_for_a_caller), paused=True, end=-1)
        ts.stop(1)
        self.assertEqual(finished, [True])
        ts.play(1, ramp_wav("short.wav", 441)[0], Finalised("b", wait_for_a_caller), end=-1)
        mix(4096)
        self.assertEqual(ts.queue_depth(1), 0)
        ts.periodic()
        self.assertEqual(finished, [True, True])

    def test_finaliser_that_grows_the_table(self):
        # A fresh process, so that the table is small and each finaliser's
        # call moves it while the core works on channel 1.
        wav = ramp_wav("grow.wav", 4410)[0]
        short = ramp_wav("growshort.wav", 441)[0]
        source = textwrap.dedent("""\
            import sys
            import tavik.audio.taviksound as ts
            import _soundtest as T
            wav, short = sys.argv[1:]
            ts.init(44100, 2, 1024)
            T.pause_device()
            grow_to = [100, 1000, 10000, 40000]

            class Name(str):
                def __del__(self):
                    ts.queue_depth(grow_to.pop(0))

            def record():
                r = T.channel(1)
                return (r["playing"], r["queued"], r["playing_start"], r["queued_start"], ts.playing_name(1))

            ts.play(1, wav, Name("a"), paused=True, start=0.05, end=-1)
            ts.stop(1)
            print record()
            ts.play(1, wav, Name("b"), paused=True, start=0.05, end=-1)
            ts.play(1, wav, "c", paused=True, start=0.05, end=-1)
            print record()
            ts.queue(1, wav, Name("d"), start=0.05, end=-1)
            ts.queue(1, wav, "e", start=0.07, end=-1)
            print record()
            ts.play(1, short, Name("f"), end=-1)
            for i in range(100):
                if not ts.queue_depth(1):
                    break
                T.wait_buffered(1, 4096, 10000)
                T.mix(4096)
            ts.periodic()
            print record(), grow_to
            """)
        status, out, err = support.run_source(source, wav, short)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[-4:], [
            "(False, False, 0, 0, None)",
            "(True, False, 50, 0, 'c')",
            "(True, True, 50, 70, 'c')",
            "(False, False, 0, 0, None) []",
        ])


class DecoderTest(support.TestCase):

    def setUp(self):
        self.streams = []

    def tearDown(self):
        for s in self.streams:
            T.close(s)
        T.init_decoder(RATE, 0, 0)  # as init left it

    def open(self, file, start=0.0, end=-1.0, video=0, start_thread=True):
        s = T.open(file, start, end, video, start_thread)
        self.streams.append(s)
        return s

    def read_all(self, s, chunk=4096, limit=100, wait=True):
        """Everything the stream hands out, each read after the decoder has
        what it needs."""
        data = []
        for i in range(limit):
            if wait:
                self.assertTrue(T.wait_stream(s, chunk // 4, 0, WAIT_MS))
            got = T.read_audio(s, chunk)
            if not got:
                return "".join(data)
            data.append(got)
        self.fail("the stream did not end")

    def test_wav_passes_through_bit_exact(self):
        # Lengths whose duration in microseconds is whole, rounded up and
        # rounded down: every frame is heard, the last one too.
        for frames in (9702, 1000, 1001, 1002):
            wav, samples = ramp_wav("exact%d.wav" % frames, frames)
            s = self.open(wav)
            self.assertEqual(samples_of(self.read_all(s)), samples, frames)
            self.assertEqual(T.fields(s)["duration_samples"], frames)

    def test_resampled_mono(self):
        n = 22050 // 2
        tone = [int(10000 * math.sin(2 * math.pi * 441 * i / 22050.0)) for i in range(n)]
        wav = write_wav("mono.wav", tone, rate=22050, channels=1)
        for equal_mono, level in ((1, 10000), (0, 10000 * math.sqrt(0.5))):
            T.init_decoder(RATE, 0, equal_mono)
            out = samples_of(self.read_all(self.open(wav)))
            self.assertEqual(len(out), 2 * 2 * n)
            left, right = out[0::2], out[1::2]
            self.assertEqual(left, right)
            self.assertAlmostEqual(max(left[1000:-1000]), level, delta=level * 0.02)

    def test_start_and_end_times(self):
        wav, samples = ramp_wav("times.wav", RATE)
        s = self.open(wav, start=0.5)
        self.assertEqual(samples_of(self.read_all(s)), samples[2 * 22050:])
        s = self.open(wav, start=0.0, end=0.25)
        self.assertEqual(len(self.read_all(s)), 11025 * 4)
        for start, end in ((0.0, 0.0), (0.5, 0.5), (0.5, 0.25)):
            s = self.open(wav, start=start, end=end)
            T.wait_ready(s)
            self.assertEqual(T.read_audio(s, 4096), "")
            self.assertEqual((T.fields(s)["duration_samples"], T.fields(s)["audio_done"]), (0, 1))

    def assertSameAudio(self, out, expected, message):
        """out is expected, then silence up to the known duration."""
        n = min(len(out), len(expected))
        if out[:n] != expected[:n]:
            frame = next(i for i in range(0, n, 4) if out[i:i + 4] != expected[i:i + 4]) // 4
            self.fail("%s: differs from frame %d of %d" % (message, frame, len(expected) // 4))
        self.assertGreaterEqual(len(out), len(expected), message)
        self.assertEqual(out[n:].strip("\0"), "", message)

    def test_resampled_files_keep_their_last_frames(self):
        # The resampler holds back the last frames of its input until it is
        # told that the input has ended.
        for rate in (8000, 11025, 22050, 48000, 96000):
            p = path("rate%d.wav" % rate)
            self.assertTrue(T.make_media(p, audio_codec="pcm_s16le", rate=rate, seconds=1.0), rate)
            expected, first = T.decode(p, RATE)
            self.assertEqual((len(expected), first), (4 * RATE, 0.0), rate)
            self.assertSameAudio(self.read_all(self.open(p)), expected, rate)

    def test_start_times_on_the_file_time_line(self):
        # What follows a start time is what a full decode of the file gives
        # from there, to the frame: the decode's first sample is time 0
        # (whatever its time stamp), the start is rounded to the nearest
        # frame, and the resampler's delay is allowed for (Opus is 48 kHz).
        # Resampled audio matches to the sample only where decoding after
        # the seek begins on an instant both rates share: 0.3 s for the WAV
        # files (the seek goes 0.2 s early), any 20 ms Opus frame.
        cases = [("start.mp3", "libmp3lame", 44100, (0.5, 0.7321)), ("start.ogg", "libvorbis", 44100, (0.5, 0.7321)),
                 ("start.flac", "flac", 44100, (0.5, 0.7321)), ("start.opus", "libopus", 48000, (0.5, 0.7321)),
                 ("start48.wav", "pcm_s16le", 48000, (0.5,)), ("start8.wav", "pcm_s16le", 8000, (0.5,))]
        for name, codec, rate, starts in cases:
            p = path(name)
            self.assertTrue(T.make_media(p, audio_codec=codec, rate=rate, seconds=1.0), name)
            full, first = T.decode(p, RATE)
            for start in starts:
                skip = int(round(start * RATE))
                out = self.read_all(self.open(p, start=start))
                self.assertSameAudio(out, full[4 * skip:], "%s from %s s" % (name, start))

    def landing(self, out, reference, near=400):
        """Frames by which out lands after reference: the shift, within
        near, at which a window of out best matches reference's left
        channel.  The audio (a 40 Hz tone) repeats only every 1,102 frames."""
        a = samples_of(out[4 * 2000:4 * 2512])[0::4]
        b = samples_of(reference)[0::2]
        def mismatch(shift):
            return sum((x - y) ** 2 for x, y in zip(a, b[2000 + shift:2512 + shift:2]))
        return min(range(-near, near + 1), key=mismatch)

    def test_matroska_starts_land_where_ogg_starts_do(self):
        # The same encoded audio in both containers: Matroska's stamps count
        # whole milliseconds (44 frames), and keep Opus's codec delay, which
        # its demuxer does not take off as Ogg's does.
        for codec, rate in (("libvorbis", 44100), ("libopus", 48000)):
            files = []
            for extension in ("ogg", "mka", "webm"):
                p = path("land_%s.%s" % (codec, extension))
                self.assertTrue(T.make_media(p, audio_codec=codec, rate=rate, seconds=1.0, frequency=40.0), p)
                files.append(p)
            for start in (0.1, 0.5, 0.7321):
                ogg = self.read_all(self.open(files[0], start=start))
                for other in files[1:]:
                    shift = self.landing(self.read_all(self.open(other, start=start)), ogg)
                    self.assertLessEqual(abs(shift), RATE // 1000, "%s from %s s: %d frames" % (other, start, shift))

    def test_starts_in_containers_that_stamp_milliseconds(self):
        # WMA's decoder gives nothing for its first packets, nor Vorbis's for
        # its first in Matroska: the full decode, and the time line, begin
        # at the first sample decoded, not at the container's start.  These
        # containers stamp packets in whole milliseconds, so a start lands
        # within 44 frames of the full decode's round(t x rate): exactly
        # that far, sample for sample.  The first packets' gap is 4,096
        # frames for WMA, 128 for Vorbis.
        for name, codec in (("ms.wma", "wmav2"), ("ms.webm", "libvorbis"), ("ms.mka", "libvorbis")):
            p = path(name)
            self.assertTrue(T.make_media(p, audio_codec=codec, seconds=7.0, frequency=43.0), name)
            full = T.decode(p, RATE)[0]
            for start in (0.5, 1.5, 3.0, 5.5):
                s = self.open(p, start=start)
                out = "".join(self.read_frames(s, 8192))
                skip = int(round(start * RATE))
                shifts = [shift for shift in range(-300, 301)
                          if out == full[4 * (skip + shift):4 * (skip + shift + 8192)]]
                self.assertEqual(len(shifts), 1, "%s from %s s: %s" % (name, start, shifts))
                self.assertLessEqual(abs(shifts[0]), RATE // 1000, "%s from %s s: %d frames" % (name, start, shifts[0]))

    def read_frames(self, s, frames, chunk=4096):
        """The stream's next `frames` frames, in reads of `chunk` bytes."""
        data = []
        for i in range(frames * 4 // chunk):
            self.assertTrue(T.wait_stream(s, chunk // 4, 0, WAIT_MS))
            data.append(T.read_audio(s, chunk))
        return data

    def test_a_start_past_the_end_plays_nothing(self):
        # The decoder may give one frame without a time stamp after a seek
        # past the end; where it lies is unknown, and it is not heard.
        for name, codec in (("past.wma", "wmav2"), ("past.ogg", "libvorbis"), ("past.ac3", "ac3")):
            p = path(name)
            self.assertTrue(T.make_media(p, audio_codec=codec, seconds=1.0), name)
            for start in (1.5, 5.0):
                self.assertEqual(self.read_all(self.open(p, start=start)), "", (name, start))

    def test_start_times_past_what_the_arithmetic_holds(self):
        # A start far past the end plays nothing, one far before it the whole
        # file; neither gives a duration wrapped into a plausible one.
        wav, samples = ramp_wav("far.wav", 441)
        for start, expected in ((1e20, []), (-1e20, samples), (float("nan"), [])):
            s = self.open(wav, start=start)
            self.assertEqual(samples_of(self.read_all(s)), expected, start)
            self.assertEqual(T.fields(s)["duration_samples"], -1, start)

    def test_reads_owed_and_silence_before_ready(self):
        wav, samples = ramp_wav("owed.wav", 1000)
        s = self.open(wav, end=0.05, start_thread=False)  # 2205 frames: 1205 of them silence
        self.assertEqual(T.read_audio(s, 4096), "\0" * 4096)
        self.assertEqual(T.fields(s)["samples_read"], 0)
        T.start(s)
        out = samples_of(self.read_all(s, chunk=8192))
        self.assertEqual(out, samples + [0] * (2 * 1205))

    def test_encoded_audio(self):
        cases = [("tone.ogg", "libvorbis", ""), ("tone.mp3", "libmp3lame", "")]
        for name, codec, option in cases:
            p = path(name)
            self.assertTrue(T.make_media(p, audio_codec=codec, seconds=0.5, muxer_option=option), name)
            s = self.open(p)
            out = samples_of(self.read_all(s))
            f = T.fields(s)
            self.assertGreater(f["duration_samples"], 0.49 * RATE)
            self.assertEqual(len(out), 2 * f["duration_samples"])
            self.assertAlmostEqual(T.duration(s), f["duration_samples"] / float(RATE), delta=0.001)
            self.assertGreater(max(out), 0.4 * 32767, name)
            self.assertLess(max(abs(l - r) for l, r in zip(out[0::2], out[1::2])), 300, name)

    def test_target_grows_to_two_seconds(self):
        # Each pass raises the target by 0.2 s until it holds 2 s, and fills
        # the queue up to it.  The passes are driven here one at a time, each
        # after the reader has emptied the queue.
        wav = write_wav("target.wav", [0] * (2 * 16 * RATE))
        s = self.open(wav, start_thread=False)
        targets = []
        for i in range(12):
            T.audio_step(s)
            f = T.fields(s)
            targets.append(f["target_samples"])
            self.assertGreaterEqual(f["queued_samples"], f["target_samples"], i)
            self.assertEqual(len(T.read_audio(s, 4 * f["queued_samples"])), 4 * f["queued_samples"])
        self.assertEqual(targets, [8820 * k for k in range(1, 11)] + [88200] * 2)

    def test_duration_past_an_hour_is_unknown_but_reported(self):
        # 8-bit mono at 1 kHz keeps an hour small.
        p = path("hour.wav")
        w = wave.open(p, "wb")
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(1000)
        w.writeframes("\x80" * 3601000)
        w.close()
        s = self.open(p)
        T.wait_ready(s)
        self.assertEqual((T.fields(s)["duration_samples"], T.duration(s)), (-1, 3601.0))
        os.remove(p)

    def test_duration_from_bit_rate_is_unknown(self):
        p = path("noxing.mp3")
        self.assertTrue(T.make_media(p, audio_codec="libmp3lame", seconds=0.5, muxer_option="write_xing=0"))
        s = self.open(p)
        out = self.read_all(s)
        self.assertEqual((T.duration(s), T.fields(s)["duration_samples"]), (0.0, -1))
        self.assertGreater(len(out), 0.45 * BYTES_PER_SECOND)

    def test_unreadable_file(self):
        junk = path("junk.ogg")
        with open(junk, "wb") as f:
            f.write("not a media file " * 100)
        s = self.open(junk, end=0.01, video=1)
        T.wait_ready(s)
        self.assertEqual((T.video_ready(s), T.read_video(s), T.duration(s)), (0, None, 0.0))
        self.assertEqual(self.read_all(s, wait=False), "\0" * (441 * 4))
        s = self.open(junk)
        T.wait_ready(s)
        self.assertEqual(T.read_audio(s, 4096), "")

    def test_stream_whose_thread_cannot_start(self):
        # A stack no thread can have makes the thread's creation fail; the
        # stream then reads as one that could not be opened, and nobody waits.
        SDL = ctypes.CDLL(None)
        SDL.SDL_SetHint.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        SDL.SDL_SetHint("SDL_THREAD_STACK_SIZE", str(2 ** 50))
        try:
            wav = ramp_wav("nothread.wav", 441)[0]
            known, unknown = self.open(wav, end=0.01, video=1), self.open(wav, video=1)
        finally:
            SDL.SDL_SetHint("SDL_THREAD_STACK_SIZE", "0")
        self.assertEqual((T.fields(known)["has_thread"], T.fields(known)["ready"]), (0, 1))
        T.wait_ready(known)
        self.assertEqual(self.read_all(known, wait=False), "\0" * (441 * 4))
        self.assertEqual((T.read_audio(unknown, 4096), T.read_video(unknown), T.video_ready(unknown)), ("", None, 0))

    def test_sources_are_closed(self):
        wav = ramp_wav("closed.wav", 100)[0]

        sources = [Source(wav), Source(wav)]
        for source, start_thread in zip(sources, (False, True)):
            T.close(T.open(source, 0.0, -1.0, 0, start_thread))
        self.assertTrue(T.wait_threads(WAIT_MS))
        self.assertEqual([source.closed for source in sources], [1, 1])


def red_level(index):
    """The red level of picture index of the test movies (Y grows by 12 a
    picture, V is 158)."""
    return 1.164 * (30 + 12 * index - 16) + 1.596 * 30


def colour_index(pixel, red):
    """The picture a pixel came from, by its red level."""
    return min(range(16), key=lambda i: abs(red_level(i) - ord(pixel[red])))


def yuv_to_rgb(y, u, v, kr, kb, full):
    """The RGB levels, clamped, of a YUV colour by a matrix's Kr and Kb, in
    full or limited range."""
    if full:
        luma, cb, cr = y, u - 128.0, v - 128.0
    else:
        luma, cb, cr = (y - 16) * 255 / 219.0, (u - 128) * 255 / 224.0, (v - 128) * 255 / 224.0
    r = luma + 2 * (1 - kr) * cr
    b = luma + 2 * (1 - kb) * cb
    g = (luma - kr * r - kb * b) / (1 - kr - kb)
    return [max(0.0, min(255.0, c)) for c in (r, g, b)]


class VideoTest(support.TestCase):

    movie = None

    @classmethod
    def setUpClass(cls):
        cls.movie = path("movie.avi")
        if not T.make_media(cls.movie, video_codec="mpeg4", width=64, height=48, pictures=10, fps=10):
            raise AssertionError("cannot encode the test movie")

    def setUp(self):
        self.streams = []
        self.sample = Surface((4, 4), 0, 32, ABGR)
        T.sample_surface(self.sample)

    def tearDown(self):
        for s in self.streams:
            T.close(s)

    def open(self, mode=1, start=0.0):
        s = T.open(self.movie, start, -1.0, mode, True)
        self.streams.append(s)
        return s

    def full(self, s):
        self.assertTrue(T.wait_stream(s, 0, 3, WAIT_MS))

    def read(self, s):
        """The index of the picture handed out, or None."""
        frame = T.read_video(s)
        if frame is None:
            return None
        w, h, pitch, pixels = frame
        return colour_index(pixels[(4 * w + 4) * 4:], 0)

    def test_bordered_frames_in_each_layout(self):
        # (masks, byte offsets of R and A in memory)
        layouts = [(ABGR, 0, 3), ((0xff0000, 0xff00, 0xff, 0xff000000), 2, 3),
                   ((0xff000000, 0xff0000, 0xff00, 0xff), 3, 0), ((0xff00, 0xff0000, 0xff000000, 0xff), 1, 0),
                   ((0xff0000, 0xff00, 0xff, 0), 2, None)]
        for masks, red, alpha in layouts:
            sample = Surface((4, 4), 0, 32, masks)
            T.sample_surface(sample)
            s = self.open()
            T.set_clock(1000.0)
            w, h, pitch, pixels = T.read_video(s)
            self.assertEqual((w, h, pitch), (72, 56, 288))
            rows = [pixels[y * pitch:(y + 1) * pitch] for y in range(h)]
            for y in range(h):
                border = rows[y] if y < 4 or y >= 52 else rows[y][:16] + rows[y][-16:]
                self.assertEqual(border, "\0" * len(border), (masks, y))
            inside = rows[4][16:20]
            self.assertAlmostEqual(ord(inside[red]), red_level(0), delta=4)
            if alpha is not None:
                self.assertEqual(ord(inside[alpha]), 255, masks)

    def test_pictures_follow_the_clock(self):
        s = self.open()
        self.full(s)
        self.assertEqual(T.video_ready(s), 1)  # nothing handed out yet, one waits
        T.set_clock(100.0)
        self.assertEqual(self.read(s), 0)  # at once, whatever its time
        self.assertEqual(T.read_video(s), None)
        self.assertEqual(T.video_ready(s), 0)
        T.set_clock(100.1)  # exactly due
        self.full(s)
        self.assertEqual(T.video_ready(s), 1)
        self.assertEqual(self.read(s), 1)
        T.set_clock(100.35)
        self.full(s)
        self.assertEqual(self.read(s), 2)  # never discarded by the reader, however late
        self.full(s)
        self.assertEqual(T.video_ready(s), 0)  # 3 is late and goes; 4 is not due yet
        T.set_clock(100.42)
        self.assertEqual(T.video_ready(s), 1)
        self.assertEqual(self.read(s), 4)

    def test_late_pictures_by_mode(self):
        for mode, expected in ((1, [3, 4, 8]), (2, [3, 4, 5])):
            s = self.open(mode)
            self.assertEqual(T.fields(s)["drop_late"], 1 if mode == 1 else 0)
            self.full(s)
            T.set_clock(100.0)
            self.assertEqual(self.read(s), 0)
            for index, clock in ((1, 100.1), (2, 100.75)):
                self.full(s)
                T.set_clock(clock)
                self.assertEqual(self.read(s), index)
            T.set_clock(1000.0)
            got = []
            for i in range(3):
                self.full(s)
                got.append(self.read(s))
            self.assertEqual(got, expected, mode)

    def test_more_than_five_seconds_late_ends_the_video(self):
        s = self.open(2)
        self.full(s)
        T.set_clock(100.0)
        self.read(s)
        self.full(s)
        T.set_clock(200.0)
        self.read(s)
        self.full(s)
        f = T.fields(s)
        # Mode 2 still queues the picture that ended the video.
        self.assertEqual((f["video_done"], f["video_frame_count"]), (1, 3))

    def test_start_time_skips_pictures(self):
        s = self.open(start=0.35)
        self.full(s)
        T.set_clock(10.0)
        self.assertEqual(self.read(s), 4)

    def test_starts_in_program_streams_between_key_pictures(self):
        # MPEG program streams with a key picture every 12 to 25 pictures
        # and pictures that carry no stamp of their own: a start shows the
        # first picture at or after it, wherever the key pictures lie.
        # (Pictures 14 and 15 of a cycle share a red level: no start here
        # lands on them.)
        starts = [1.0, 1.5, 1.9, 2.3, 4.0, 5.3]
        for codec in ("mpeg1video", "mpeg2video"):
            for gop, b_frames in ((12, 0), (12, 2), (15, 2), (25, 0)):
                movie = path("keys-%s-%d-%d.mpg" % (codec, gop, b_frames))
                self.assertTrue(T.make_media(movie, video_codec=codec, pictures=200, fps=25, gop=gop,
                                             b_frames=b_frames))
                for start in starts:
                    s = T.open(movie, start, -1.0, 1, True)
                    self.streams.append(s)
                    self.full(s)
                    T.set_clock(100.0)
                    first = int(math.ceil(start * 25))
                    self.assertEqual(self.read(s), first % 16, (codec, gop, b_frames, start))

    def test_no_sample_surface_yet(self):
        T.sample_surface(None)
        s = self.open()
        self.assertTrue(T.wait_stream(s, 0, 3, WAIT_MS))
        T.set_clock(10.0)
        self.assertEqual((T.read_video(s), T.video_ready(s)), (None, 0))

    def test_unread_video_is_queued_within_a_bound(self):
        # A hidden movie: its audio is read to the end while no picture is.
        # The video packets that reading demultiplexes are not all kept (the
        # movie has 1,500), and every frame of the audio is heard.
        movie = path("hidden.avi")
        self.assertTrue(T.make_media(movie, video_codec="mpeg4", width=32, height=32, pictures=1500, fps=50,
                                     audio_codec="pcm_s16le", seconds=30.0))
        s = T.open(movie, 0.0, -1.0, 1, True)
        self.streams.append(s)
        chunk = 4 * 4096
        out = 0
        while True:
            self.assertTrue(T.wait_stream(s, chunk // 4, 0, WAIT_MS))
            got = len(T.read_audio(s, chunk))
            if not got:
                break
            out += got
        self.assertEqual(out, 4 * 30 * RATE)
        self.assertEqual(T.fields(s)["video_frame_count"], 3)
        self.assertLess(T.fields(s)["video_packets"], 750)

    def test_colours_follow_the_streams_matrix_and_range(self):
        # Tagged in the container: (matrix, range, Kr, Kb, full range).
        # Untagged video is converted as BT.601, limited range.
        cases = [(2, 0, 0.299, 0.114, False), (1, 1, 0.2126, 0.0722, False), (1, 2, 0.2126, 0.0722, True),
                 (5, 2, 0.299, 0.114, True)]
        for matrix, colour_range, kr, kb, full in cases:
            movie = path("colours%d%d.mkv" % (matrix, colour_range))
            self.assertTrue(T.make_media(movie, video_codec="mpeg4", pictures=12, fps=10, colorspace=matrix,
                                         color_range=colour_range))
            s = T.open(movie, 0.0, -1.0, 2, True)
            self.streams.append(s)
            for index in range(12):
                T.set_clock(1000.0 + 0.1 * index)
                self.assertTrue(T.wait_stream(s, 0, 1, WAIT_MS))
                w, h, pitch, pixels = T.read_video(s)
                got = [ord(c) for c in pixels[(4 * w + 4) * 4:][:3]]
                expected = yuv_to_rgb(30 + 12 * index, 128, 158, kr, kb, full)
                for channel in range(3):
                    self.assertAlmostEqual(got[channel], expected[channel], delta=2,
                                           msg="%s: picture %d is %s, not %s" % (movie, index, got, expected))

    def test_video_not_wanted(self):
        s = self.open(mode=0)
        T.wait_ready(s)
        self.assertEqual((T.video_ready(s), T.read_video(s), T.fields(s)["video_index"]), (1, None, -1))


class MovieTest(ChannelTest):

    def test_read_video_cuts_the_border(self):
        movie = path("cut.avi")
        self.assertTrue(T.make_media(movie, video_codec="mpeg4", audio_codec="libmp3lame", seconds=1.0))
        rgb, rgba = Surface((4, 4), 0, 32, ABGR), Surface((4, 4), 0, 32, ABGR)
        ts.sample_surfaces(rgb, rgba)
        ts.set_video(0, ts.NODROP_VIDEO)
        ts.play(0, movie, "movie", end=-1)
        ts.advance_time()
        frame = ts.read_video(0)
        self.assertEqual(frame.get_size(), (64, 48))
        self.assertEqual(frame.get_parent().get_size(), (72, 56))
        self.assertEqual(frame.get_at((0, 0)), frame.get_parent().get_at((4, 4)))
        self.assertEqual(frame.get_parent().get_at((3, 3)), (0, 0, 0, 0))
        self.assertEqual(ts.read_video(0), None)
        self.assertGreater(ts.get_duration(0), 0.9)

    def test_stop_while_reading_video(self):
        # Another thread stops and replaces the movie while frames are read.
        movie = path("race.avi")
        self.assertTrue(T.make_media(movie, video_codec="mpeg4", pictures=5))
        ts.sample_surfaces(Surface((4, 4), 0, 32, ABGR), Surface((4, 4), 0, 32, ABGR))
        ts.set_video(0, 2)
        done = threading.Event()

        def churn():
            for i in range(40):
                ts.play(0, movie, "m", end=-1)
                ts.stop(0)
            done.set()

        worker = threading.Thread(target=churn)
        worker.start()
        while not done.is_set():
            ts.advance_time()
            ts.video_ready(0)
            ts.read_video(0)
        worker.join()
        ts.periodic()


# ------------------------------------------------------------ end to end

class DiskDriverTest(support.TestCase):
    """The whole path through SDL's disk driver, in processes of their own."""

    def play(self, body, *files):
        out = path("disk.raw")
        # The driver waits a buffer's time between callbacks, as a device
        # does: with no wait its thread holds the audio lock nearly all the
        # time, and on a loaded machine the script's calls starve for it.
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=out, SDL_DISKAUDIODELAY="23")
        source = textwrap.dedent("""\
            import sys, time
            import tavik.audio.taviksound as ts
            files = sys.argv[1:]
            ts.init(44100, 2, 1024)
            def wait():
                deadline = time.time() + 20
                while ts.busy(0) and time.time() < deadline:
                    ts.periodic()
                    time.sleep(0.002)
                if ts.busy(0):
                    sys.exit("still playing")
            """) + textwrap.dedent(body)
        status, stdout, stderr = support.run_source(source, *files, env=env)
        self.assertEqual(status, 0, stderr)
        with open(out, "rb") as f:
            return f.read(), stdout

    def test_plays_a_file(self):
        wav, samples = ramp_wav("e2e.wav", 4410)
        data, _ = self.play("""\
            ts.play(0, files[0], "e2e", paused=True, end=-1)
            ts.unpause_all()
            wait()
            ts.quit()
            """, wav)
        self.assertTrue(struct.pack("<%dh" % len(samples), *samples) in data)

    def test_queued_file_follows(self):
        # Without a gap once the queued file's decoder has started (the mixer
        # tests show that exactly); here it may still be starting, and the
        # channel then plays silence until it is.
        a, first = ramp_wav("e2ea.wav", 3087)
        b, second = ramp_wav("e2eb.wav", 3087, first=3000)
        data, _ = self.play("""\
            ts.play(0, open(files[0], "rb"), "a", paused=True, end=-1)
            ts.queue(0, files[1], "b", end=-1)
            ts.unpause_all()
            wait()
            ts.quit()
            """, a, b)
        got = samples_of(data)
        start = got.index(1)
        self.assertEqual(got[start:start + len(first)], first)
        rest = got[start + len(first):]
        while rest and rest[0] == 0:
            rest = rest[1:]
        self.assertEqual(rest[:len(second)], second)

    def test_exit_while_decoding_from_a_python_file(self):
        # The interpreter goes away (sys.exit) while a decode thread reads
        # through a Python file object: the threads end first.
        wav = ramp_wav("exit.wav", RATE * 5)[0]
        data, stdout = self.play("""\
            class Reader(object):
                def __init__(self, name):
                    self.f = open(name, "rb")
                def read(self, n):
                    return self.f.read(n)
                def seek(self, offset, whence=0):
                    self.f.seek(offset, whence)
                def tell(self):
                    return self.f.tell()
                def close(self):
                    self.f.close()
            for c in range(4):
                ts.play(c, Reader(files[0]), "r", end=-1)
            print "playing"
            sys.exit(0)
            """, wav)
        self.assertEqual(stdout.strip().splitlines()[-1], "playing")


if __name__ == "__main__":
    unittest.main()
