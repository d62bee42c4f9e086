"""tavik.audio.taviksound on files a player meets in the wild and devices of
every size: packets a decoder refuses, headers that declare absurd rates,
device buffers longer than a pass of decoding, and files queued behind
others.  Sound is compared as samples through the decoder's reader and the
mixing callback; memory through a child process's peak."""

import os
import struct
import textwrap
import unittest
import wave

import tavik.audio.taviksound as ts

import _soundtest as T
import support
from gorble_sdl2.surface import Surface
from pixels import RGBA
from sound_support import (RATE, WAIT_MS, ChannelTest, StreamTest, garbled, heard, mix, path, ramp_wav,
                           samples_of, set_vorbis_rate, setUpModule, tearDownModule, write_wav)


class Reader(StreamTest):
    # Damaged and long files: many reads before a stream is taken as endless.
    READS = 2000


class BadPacketTest(Reader):

    def test_mp2_in_program_streams_from_any_start(self):
        # A seek lands inside an MP2 frame and the decoder refuses the
        # packet it begins with: the audio goes on at the next one.
        for extension in ("mpg", "vob"):
            p = path("mp2." + extension)
            self.assertTrue(T.make_media(p, audio_codec="mp2", video_codec="mpeg1video", seconds=4.0, pictures=100,
                                         fps=25, gop=12), p)
            for video in (0, 1):
                for start in (0.3, 0.7, 1.0, 1.3, 2.0, 2.9, 3.5):
                    out = self.read_all(self.open(p, start=start, end=start + 0.5, video=video))
                    self.assertGreater(heard(out), 0.45 * RATE, (extension, video, start))

    def test_a_garbled_stretch_loses_only_its_packets(self):
        # 40 bytes garbled in the middle of a 4 s AAC file: what follows
        # them is heard.
        p = path("garbled.aac")
        self.assertTrue(T.make_media(p, audio_codec="aac", seconds=4.0), p)
        clean = heard(self.read_all(self.open(p)))
        self.assertGreater(clean, 3.9 * RATE)
        with open(p, "rb") as f:
            data = f.read()
        with open(p, "wb") as f:
            f.write(garbled(data, len(data) // 2))
        self.assertGreater(heard(self.read_all(self.open(p))), clean - 0.1 * RATE)

    def test_a_refused_picture_loses_only_itself(self):
        # The second picture's packet cut short: the raw video decoder
        # refuses it, and the pictures after it are still shown.
        movie = path("refused.avi")
        self.assertTrue(T.make_media(movie, video_codec="rawvideo", width=32, height=32, pictures=10, fps=10))
        with open(movie, "rb") as f:
            data = f.read()
        chunk = "00dc" + struct.pack("<I", 1536)  # a picture's chunk
        chunks = [i for i in range(len(data)) if data.startswith(chunk, i)]
        self.assertEqual(len(chunks), 10)
        at = chunks[1] + 4
        with open(movie, "wb") as f:
            f.write(data[:at] + struct.pack("<I", 1000) + data[at + 4:])
        T.sample_surface(Surface((4, 4), 0, 32, RGBA))
        s = self.open(movie, video=2)
        shown = 0
        for i in range(30):  # the clock past the last picture
            T.set_clock(1000.0 + 0.1 * i)
            self.assertTrue(T.wait_stream(s, 0, 1, WAIT_MS))
            shown += T.read_video(s) is not None
        self.assertEqual(shown, 9)

    def test_a_run_of_refusals_past_the_bound_ends_the_video(self):
        # 256 refused packets in a row are passed over; the 257th ends the
        # video, as a file of garbage would.
        movie = path("refusals.avi")
        self.assertTrue(T.make_media(movie, video_codec="rawvideo", width=8, height=8, pictures=300, fps=10))
        with open(movie, "rb") as f:
            data = f.read()
        chunk = "00dc" + struct.pack("<I", 96)
        chunks = [i for i in range(len(data)) if data.startswith(chunk, i)]
        self.assertEqual(len(chunks), 300)
        T.sample_surface(Surface((4, 4), 0, 32, RGBA))
        for refused, shown in ((256, 300 - 256), (257, 1)):
            cut = bytearray(data)
            for at in chunks[1:1 + refused]:
                cut[at + 4:at + 8] = struct.pack("<I", 50)
            name = path("refusals%d.avi" % refused)
            with open(name, "wb") as f:
                f.write(cut)
            s = self.open(name, video=2)
            count = 0
            for i in range(310):  # the clock at the pictures' pace, past the last
                T.set_clock(1000.0 + 0.1 * i)
                self.assertTrue(T.wait_stream(s, 0, 1, WAIT_MS))
                count += T.read_video(s) is not None
            self.assertEqual(count, shown, refused)

    def test_padding_while_behind_is_not_played(self):
        # The reader finds the queue short (the decoder is behind): it hands
        # out silence for the rest, counts it as nothing played, and the
        # stream is neither ended early nor cut short at its end.
        wav, samples = ramp_wav("behind.wav", 20000)
        for end in (-1.0, 20000.0 / RATE):
            s = self.open(wav, end=end, start_thread=False)
            T.audio_step(s)  # some 8,820 frames queued
            queued = T.fields(s)["queued_samples"]
            first = T.read_audio(s, 4 * (queued + 3000))
            self.assertEqual(samples_of(first), samples[:2 * queued] + [0] * (2 * 3000), end)
            self.assertEqual(T.fields(s)["samples_read"], queued, end)
            out = []
            while True:
                T.audio_step(s)
                got = T.read_audio(s, 4 * 8820)
                if not got:
                    break
                out += samples_of(got)
            self.assertEqual(out, samples[2 * queued:], end)


class DeclaredRateTest(Reader):

    def test_rates_no_encoder_writes_take_no_memory(self):
        # A few kilobytes declaring 1 Hz were each converted whole to the
        # output rate: gigabytes.  The peak of a child process that opens
        # and reads them must stay where it began.
        files = []
        w = wave.open(path("rate1.wav"), "wb")
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(1)
        w.writeframes(struct.pack("<h", 20000) * 16000)
        w.close()
        files.append(path("rate1.wav"))
        for channels, rate, name in ((2, 1, "rate1s.wav"), (1, 999, "rate999.wav"), (1, 2 ** 31 - 1, "ratemax.wav")):
            w = wave.open(path(name), "wb")
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(struct.pack("<h", 20000) * 64000)
            w.close()
            files.append(path(name))
        ogg = path("vorbis.ogg")
        self.assertTrue(T.make_media(ogg, audio_codec="libvorbis", seconds=0.5, channels=1))
        with open(ogg, "rb") as f:
            data = f.read()
        for rate in (1, 3):
            name = path("vorbis%d.ogg" % rate)
            with open(name, "wb") as f:
                f.write(set_vorbis_rate(data, rate))
            files.append(name)
        source = support.CHILD_PATH + textwrap.dedent("""\
            import resource, sys
            import tavik.audio.taviksound as ts
            import _soundtest as T
            def peak():
                return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
            ts.init(44100, 2, 1024)
            for name in sys.argv[1:]:
                before = peak()
                s = T.open(name, 0.0, -1.0, 0, True)
                T.wait_ready(s)
                for i in range(8):
                    T.read_audio(s, 4096)
                T.close(s)
                # Played on a channel, paused, then all unpaused and stopped.
                ts.play(0, name, "n", paused=True, end=-1)
                ts.unpause_all()
                ts.stop(0)
                ts.periodic()
                print name, peak() - before
            """)
        status, out, err = support.run_source(source, *files, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, err)
        lines = [line.split() for line in out.splitlines() if not line.startswith("running ")]
        self.assertEqual([line[0] for line in lines], files)
        for name, grown in lines:
            self.assertLess(int(grown), 64, name)

    def test_rates_encoders_write_are_heard(self):
        # The lowest and highest rates taken, and common ones between, are
        # resampled to the output rate at their length; the rates just
        # outside them give silence of that length.
        for rate, taken in ((999, False), (1000, True), (8000, True), (192000, True), (384000, True),
                            (384001, False)):
            tone = [10000 if (i // 50) % 2 else -10000 for i in range(rate // 2)]
            wav = write_wav("heard%d.wav" % rate, tone, rate=rate, channels=1)
            out = self.read_all(self.open(wav))
            self.assertLessEqual(abs(len(out) // 4 - len(tone) * RATE / float(rate)), 1, rate)
            if taken:
                self.assertGreater(heard(out), 0.45 * RATE, rate)
            else:
                self.assertEqual(heard(out), 0, rate)


class DeviceBufferTest(ChannelTest):
    """Devices whose buffer is longer than a pass of decoding."""

    def reopen(self, rate, frames):
        ts.quit()
        ts.init(rate, 2, frames)
        T.pause_device()

    def tearDown(self):
        ChannelTest.tearDown(self)
        ts.quit()
        ts.init(RATE, 2, 1024)
        T.pause_device()

    def play_through(self, buffer_bytes, limit=200):
        """The channel's output, a device buffer at a time, until it ends."""
        out = []
        for i in range(limit):
            if not ts.queue_depth(0):
                return out
            out += mix(buffer_bytes)
        self.fail("the channel did not end")

    def test_every_sound_whole_at_every_buffer_size(self):
        for rate, frames in ((44100, 16384), (44100, 32768), (96000, 34464), (8000, 8000)):
            self.reopen(rate, frames)
            wav, samples = ramp_wav("buffer%d.wav" % rate, 5 * rate // 2)
            with open(wav, "r+b") as f:  # the ramp at the device's rate
                f.seek(24)
                f.write(struct.pack("<II", rate, rate * 4))
            ts.play(0, wav, "w", end=-1)
            out = self.play_through(4 * frames)
            self.assertEqual(out[:len(samples)], samples, (rate, frames))
            self.assertEqual(out[len(samples):], [0] * (len(out) - len(samples)), (rate, frames))

    def test_a_file_of_unknown_length_is_not_cut_short(self):
        self.reopen(44100, 16384)
        p = path("noxing2.mp3")
        self.assertTrue(T.make_media(p, audio_codec="libmp3lame", seconds=2.0, muxer_option="write_xing=0"))
        ts.play(0, p, "m", end=-1)
        out = self.play_through(4 * 16384)
        self.assertGreater(sum(1 for v in out[0::2] if v), 1.95 * RATE)


class HandoverTest(ChannelTest):

    def test_a_queued_file_holds_the_whole_read_ahead_at_its_handover(self):
        # The queued file decodes ahead while the first plays, so that
        # after the handover two seconds are heard without waiting for its
        # decoder.
        a, first = ramp_wav("hand_a.wav", 4410)
        b, second = ramp_wav("hand_b.wav", 3 * RATE, first=7)
        ts.play(0, a, "a", end=-1)
        ts.queue(0, b, "b", end=-1)
        self.assertTrue(T.wait_buffered(0, 4 * 88200, WAIT_MS))
        out = samples_of(T.mix(4 * (4410 + 88200)))
        self.assertEqual(out, first + second[:2 * 88200])


if __name__ == "__main__":
    unittest.main()
