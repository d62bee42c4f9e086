"""tavik.audio.taviksound's media decoder on audio files the tests write or
encode: pass-through, resampling, start and end times, durations,
unreadable files and script file objects."""

import ctypes
import math
import os
import unittest
import wave

import _soundtest as T
import support
from sound_support import (BYTES_PER_SECOND, RATE, Source, StreamTest, WAIT_MS, heard, joined, path, ramp_wav,
                           samples_of, setUpModule, tearDownModule, write_wav)


class DecoderTest(StreamTest):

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
        # told that the input has ended.  From 1 kHz a decoded frame gives
        # many pieces of output, each converted on its own.
        for rate in (1000, 8000, 11025, 22050, 48000, 96000, 384000):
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

    def test_a_change_of_format_inside_a_file_is_heard(self):
        # An MP3's frames may change channels or rate at any frame, and each
        # link of a chained Ogg has a format of its own.  The whole file is
        # heard as a decode that sets its resampler up again at each change
        # hears it, the second part's half second of tone included.
        mp3, ogg = dict(audio_codec="libmp3lame", seconds=0.5), dict(audio_codec="libvorbis", seconds=0.5)
        cases = [("mono_stereo.mp3", dict(mp3, channels=1), mp3), ("stereo_mono.mp3", mp3, dict(mp3, channels=1)),
                 ("44k_22k.mp3", mp3, dict(mp3, rate=22050)), ("22k_44k.mp3", dict(mp3, rate=22050), mp3),
                 ("stereo_mono.ogg", ogg, dict(ogg, channels=1)), ("44k_22k.ogg", ogg, dict(ogg, rate=22050))]
        for name, first, second in cases:
            p, parts = joined(name, first, second)
            out = self.read_all(self.open(p))
            self.assertSameAudio(out, T.decode(p, RATE)[0], name)
            change = len(T.decode(parts[0], RATE)[0])
            self.assertGreater(heard(out[change:]), 0.45 * RATE, name)

    def test_durations_that_end_a_stream_and_one_that_does_not(self):
        # An Ogg's duration is its last link's length: a chained Ogg runs
        # past it, and is heard whole.  A single link ends at it, with the
        # silence owed after its audio (its decoders trim their own
        # padding).  Matroska's duration is exact: the samples decoded past
        # it are not heard.
        ogg = dict(audio_codec="libvorbis", seconds=0.5)
        chained, parts = joined("chained.ogg", ogg, ogg)
        trimmed = path("trimmed.mka")
        self.assertTrue(T.make_media(trimmed, audio_codec="aac", seconds=0.5))
        for p, whole, cut in ((chained, True, False), (parts[0], False, False), (trimmed, False, True)):
            s = self.open(p)
            out = self.read_all(s)
            full = T.decode(p, RATE)[0]
            duration = 4 * T.fields(s)["duration_samples"]
            self.assertEqual(len(full) > duration, whole or cut, p)
            self.assertSameAudio(out, full[:len(out)], p)
            self.assertEqual(len(out), len(full) if whole else duration, p)
        # Both links, where the duration holds one.
        self.assertGreater(len(T.decode(chained, RATE)[0]), 1.9 * len(T.decode(parts[0], RATE)[0]))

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
        # Nothing more is to come, and a wait for pictures or audio ends.
        self.assertEqual((T.fields(s)["audio_done"], T.fields(s)["video_done"]), (1, 1))
        self.assertTrue(T.wait_stream(s, 1, 1, WAIT_MS))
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

    def test_a_thread_is_gone_once_sdl_has_let_it_go(self):
        # SDL keeps records for a thread that calls it (its error text among
        # them) and releases them after the thread's function has returned.
        # A decode thread counts as gone, and a wait for the threads ends,
        # only after that, so that a leak check made then finds none of
        # them.  Here the thread's end is held inside that release.
        class HeldEnd(Source):
            held = False

            def read(self, n):
                if not self.held:
                    self.held = True
                    T.hold_thread_end()
                return Source.read(self, n)

        self.assertTrue(T.wait_threads(WAIT_MS))
        s = T.open(HeldEnd(ramp_wav("held.wav", 100)[0]), 0.0, -1.0, 0, True)
        T.wait_ready(s)
        T.close(s)
        try:
            self.assertTrue(T.thread_end_entered(WAIT_MS))
            self.assertEqual((T.live_threads(), T.wait_threads(0)), (1, False))
        finally:
            T.let_thread_end_go()
        self.assertTrue(T.wait_threads(WAIT_MS))
        self.assertEqual(T.live_threads(), 0)

    def test_streams_over_one_file_object_read_their_own_places(self):
        # The passes of two streams over one script file object, one after
        # the other: each moves the object the other reads on from.
        wav, samples = ramp_wav("shared.wav", RATE)
        shared = Source(wav)
        streams = [self.open(shared, start_thread=False) for i in range(2)]
        out = [[], []]
        for i in range(8):
            for s, got in zip(streams, out):
                T.audio_step(s)
                got.append(T.read_audio(s, 4 * T.fields(s)["queued_samples"]))
        for got in out:
            self.assertEqual(samples_of("".join(got)), samples)

    def test_streams_over_one_file_object_on_their_own_threads(self):
        wav, samples = ramp_wav("shared_threads.wav", RATE)
        shared = Source(wav)
        streams = [self.open(shared) for i in range(3)]
        for s in streams:
            self.assertEqual(samples_of(self.read_all(s)), samples)

    def test_sources_are_closed(self):
        wav = ramp_wav("closed.wav", 100)[0]

        sources = [Source(wav), Source(wav)]
        for source, start_thread in zip(sources, (False, True)):
            T.close(T.open(source, 0.0, -1.0, 0, start_thread))
        self.assertTrue(T.wait_threads(WAIT_MS))
        self.assertEqual([source.closed for source in sources], [1, 1])


if __name__ == "__main__":
    unittest.main()
