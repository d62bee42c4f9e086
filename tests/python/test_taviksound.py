"""tavik.audio.taviksound: the script interface and the sound core's
channels, and the finalisers of the names they hold."""

import math
import textwrap
import threading
import unittest

import tavik.audio.taviksound as ts
from gorble_sdl2.surface import Surface

import _soundtest as T
import support
from pixels import RGBA
from sound_support import (BYTES_PER_SECOND, CORE, ChannelTest, OUT_OF_RANGE, RATE, WAIT_MS, mix, path, ramp_wav,
                           setUpModule, tearDownModule)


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
        a, b = Surface((8, 8), 0, 32, RGBA), Surface((8, 8), 0, 32, RGBA)
        ts.sample_surfaces(a, b)
        self.assertEqual((ts.rgb_surface, ts.rgba_surface), (a, b))
        ts.sample_surfaces(b, rgba=a)
        self.assertEqual((ts.rgb_surface, ts.rgba_surface), (b, a))
        for args in [(None, a), (a, "surface")]:
            self.assertRaises(TypeError, ts.sample_surfaces, *args)
        self.assertEqual((ts.rgb_surface, ts.rgba_surface), (b, a))

    def test_rate_past_what_32_bits_count_in_bytes(self):
        ts.quit()
        ts.init(384000, 2, 1024)
        T.pause_device()
        try:
            ts.fadeout(0, 1399)  # 2,148,864,000 bytes
            self.assertEqual(self.record()["stop_bytes"], 2 ** 31 - 4)
            ts.fadeout(0, 0.001)  # 1536 bytes
            self.assertEqual(self.record()["stop_bytes"], 1536)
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


# ------------------------------------------------------------ finalisers of names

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


if __name__ == "__main__":
    unittest.main()
