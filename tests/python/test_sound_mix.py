"""tavik.audio.taviksound's mixing callback, run into a buffer by the test
module while the device is held still: gains, pans, fades and takeovers
against a reference of the arithmetic."""

import unittest

import tavik.audio.taviksound as ts

import _soundtest as T
from sound_support import (BYTES_PER_SECOND, CORE, ChannelTest, RATE, WAIT_MS, Source, constant_wav, f32, heard, mix,
                           mix_all, mixed, ramp_wav, samples_of, setUpModule, tearDownModule, write_wav)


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


# ------------------------------------------------------------------ device rates

class DeviceRateTest(ChannelTest):
    """Files started while no device is open, then heard on one."""

    def tearDown(self):
        ChannelTest.tearDown(self)
        ts.quit()
        ts.init(RATE, 2, 1024)
        T.pause_device()

    def play_through(self):
        """The channel's output, a device buffer at a time, until it ends."""
        out = []
        while ts.queue_depth(0):
            out += mix(4096)
            if len(out) > 4 * 96000:
                self.fail("the channel did not end")
        return out

    def test_a_file_started_before_init_is_heard_at_the_device_rate(self):
        # Channel calls work while no device is open.  A second of sound
        # (at 44.1 kHz) played after a device at one rate has closed is a
        # second at the rate of the next, for its own length: whether it
        # was decoded for the old rate (all of it, read ahead before the
        # init), or its decoding begins after the new rate is set (a file
        # object holding its reads until then), with or without an end time.
        wav = constant_wav("second.wav", RATE, 1000, -1000)[0]
        for old, new in ((44100, 22050), (44100, 8000), (8000, 44100), (44100, 96000)):
            for end, seconds in ((-1.0, 1.0), (0.5, 0.5)):
                for held in (False, True):
                    ts.quit()
                    ts.init(old, 2, 1024)
                    ts.quit()
                    source = Source(wav, held=held)
                    try:
                        ts.play(0, source, "second", end=end)
                        if not held:  # more than the file: until its audio is done
                            self.assertTrue(T.wait_buffered(0, 8 * RATE, WAIT_MS))
                        ts.init(new, 2, 1024)
                        T.pause_device()
                    finally:
                        source.go.set()
                    out = self.play_through()
                    case = (old, new, end, held)
                    loud = int(seconds * new)
                    self.assertEqual(heard(out), loud, case)
                    self.assertEqual(out[2 * loud:], [0] * (len(out) - 2 * loud), case)


if __name__ == "__main__":
    unittest.main()
