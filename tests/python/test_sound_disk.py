"""tavik.audio.taviksound end to end: the whole path through SDL's disk
driver, in processes of their own."""

import os
import struct
import textwrap
import unittest


import support
from sound_support import RATE, path, ramp_wav, samples_of, setUpModule, tearDownModule


# ------------------------------------------------------------ end to end

class DiskDriverTest(support.TestCase):
    """The whole path through SDL's disk driver, in processes of their own."""

    def play(self, body, *files):
        out = path("disk.raw")
        # The driver waits a buffer's time between callbacks, as a device
        # does: with no wait its thread holds the audio lock nearly all the
        # time, and on a loaded machine the script's calls starve for it.
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=out, SDL_DISKAUDIODELAY="23")
        source = support.CHILD_PATH + textwrap.dedent("""\
            import sys, time
            import tavik.audio.taviksound as ts
            files = sys.argv[1:]
            ts.init(44100, 2, 1024)
            def wait():
                # Until the channel has played out, however long a loaded
                # machine takes; the parent's hang guard ends one that never
                # does.
                while ts.busy(0):
                    ts.periodic()
                    time.sleep(0.002)
            """) + textwrap.dedent(body)
        status, stdout, stderr = support.run_source(source, *files, env=env, hang_guard=support.HANG_GUARD)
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
            from support import FileReader
            for c in range(4):
                ts.play(c, FileReader(files[0]), "r", end=-1)
            print "playing"
            sys.exit(0)
            """, wav)
        self.assertEqual(stdout.strip().splitlines()[-1], "playing")


if __name__ == "__main__":
    unittest.main()
