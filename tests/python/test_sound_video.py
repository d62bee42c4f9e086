"""tavik.audio.taviksound's video: pictures decoded beside the sound,
handed out by the clock, their colours, and movies played on a channel."""

import math
import threading
import unittest

import tavik.audio.taviksound as ts
from gorble_sdl2.surface import Surface

import _soundtest as T
import support
from pixels import RGBA
from sound_support import ChannelTest, RATE, WAIT_MS, path, setUpModule, tearDownModule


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
        self.sample = Surface((4, 4), 0, 32, RGBA)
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
        layouts = [(RGBA, 0, 3), ((0xff0000, 0xff00, 0xff, 0xff000000), 2, 3),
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
        rgb, rgba = Surface((4, 4), 0, 32, RGBA), Surface((4, 4), 0, 32, RGBA)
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
        ts.sample_surfaces(Surface((4, 4), 0, 32, RGBA), Surface((4, 4), 0, 32, RGBA))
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


if __name__ == "__main__":
    unittest.main()
