"""tavik.audio.taviksound under threads, finalisers, script file objects that
misbehave, and init and quit: each case runs in a process of its own, since
the faults it guards against are crashes, hangs and devices left open.  A
child that has not finished after a generous time is killed, so that a hang
shows as a failure and never as a stuck run."""

import os
import shutil
import struct
import tempfile
import textwrap
import threading
import unittest
import wave

import support

HANG_GUARD = support.HANG_GUARD  # seconds
PRELUDE = support.CHILD_PATH + textwrap.dedent("""\
    import os, sys, threading
    import tavik.audio.taviksound as ts
    import _soundtest as T
    from support import FileReader
    files = sys.argv[1:]
    WAIT_MS = 60000
    """)

tmp = None


def setUpModule():
    global tmp
    tmp = tempfile.mkdtemp()


def tearDownModule():
    shutil.rmtree(tmp)


def write_wav(name, frames):
    p = os.path.join(tmp, name)
    w = wave.open(p, "wb")
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes(struct.pack("<%dh" % (2 * frames), *([1000, -1000] * frames)))
    w.close()
    return p


def run_child(body, *args, **environment):
    """Runs the prelude and body in a fresh process on SDL's dummy audio
    driver, with any environment variables given; returns (status, stdout,
    stderr).  A child still running after HANG_GUARD seconds is killed and
    reported as hung."""
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", **environment)
    # SDL keeps an error buffer for every thread that calls it and frees
    # those of its own threads only: the script's threads here leave theirs
    # to a sanitizer build's leak report.
    suppressions = os.path.join(tmp, "lsan.supp")
    with open(suppressions, "w") as f:
        f.write("leak:libSDL2\n")
    env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
    script = tempfile.NamedTemporaryFile(suffix=".py", delete=False, dir=tmp)
    script.write(PRELUDE + textwrap.dedent(body))
    script.close()
    p = support.subprocess.Popen([os.path.join(support.BUNDLE, "run-python"), script.name] + list(args),
                                 env=env, stdout=support.subprocess.PIPE, stderr=support.subprocess.PIPE)
    killed = []

    def kill():
        killed.append(True)
        p.kill()

    guard = threading.Timer(HANG_GUARD, kill)
    guard.start()
    try:
        out, err = p.communicate()
    finally:
        guard.cancel()
    if killed:
        return "hung", out, err
    return p.returncode, out, err


class SoundThreadTest(support.TestCase):

    def run_ok(self, body, *args, **environment):
        status, out, err = run_child(body, *args, **environment)
        self.assertEqual(status, 0, err)
        # The launcher names the script it runs first.
        return [line for line in out.splitlines() if not line.startswith("running ")]

    def test_threads_grow_the_table_in_every_state(self):
        # Before init and after quit SDL's audio lock does nothing: the
        # table's own guard keeps threads growing it at once apart.  Three
        # threads grow it a channel at a time while a fourth, once they are
        # under way, grows it to a far channel; afterwards every record is
        # whole and as made.  Quit empties the table for the next round.
        lines = self.run_ok("""\
            def walk(under_way):
                for c in range(3000):
                    ts.queue_depth(c)
                    if c == 300:
                        under_way.set()

            def leap(under_way, far):
                under_way.wait()
                ts.stop(far)

            def together(far):
                under_way = threading.Event()
                threads = [threading.Thread(target=walk, args=(under_way,)) for i in range(3)]
                threads.append(threading.Thread(target=leap, args=(under_way, far)))
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                records = [T.channel(c) for c in (0, 2999, far)]
                return [(r["volume"], r["paused"], r["playing"]) for r in records]

            print together(60000)               # before init
            for far in range(60001, 60011):     # after quit
                ts.init(44100, 2, 1024)
                T.pause_device()
                ts.quit()
                print together(far)
            """)
        self.assertEqual(lines, ["[(16384, 1, False), (16384, 1, False), (16384, 1, False)]"] * 11)

    def test_inits_on_many_threads_then_one_quit(self):
        # However the inits interleave, the device is open once, one quit
        # closes it, and init works again.
        lines = self.run_ok("""\
            errors = []

            def init(go):
                go.wait()
                try:
                    ts.init(44100, 2, 1024)
                except Exception as e:
                    errors.append(str(e))

            for round in range(20):
                go = threading.Event()
                threads = [threading.Thread(target=init, args=(go,)) for i in range(8)]
                for t in threads:
                    t.start()
                go.set()
                for t in threads:
                    t.join()
                ts.quit()
            ts.init(44100, 2, 1024)
            ts.quit()
            print errors
            """)
        self.assertEqual(lines, ["[]"])

    def test_unpause_all_while_a_file_object_calls_the_module(self):
        # The first decoding pass reads the script's file object, whose read
        # calls the module: unpause_all may not wait for it holding what
        # that call needs.
        wav = write_wav("calls.wav", 4410)
        lines = self.run_ok("""\
            class Reader(FileReader):
                def read(self, n):
                    ts.get_volume(5)
                    ts.queue_depth(6)
                    return self.f.read(n)

            ts.init(44100, 2, 1024)
            ts.play(0, Reader(files[0]), "r", paused=True, end=-1)
            ts.play(1, Reader(files[0]), "s", paused=True, end=-1)
            ts.unpause_all()
            print T.channel(0)["paused"], T.channel(1)["paused"]
            ts.quit()
            print T.wait_threads(WAIT_MS)
            """, wav)
        self.assertEqual(lines, ["0 0", "True"])

    def test_stream_started_by_a_finaliser_during_quit(self):
        # Quit empties channel 0 first; the name on channel 1 then plays on
        # channel 0.  That stream stays in the table (as a stopped one would
        # after quit), so a stop releases it and its thread ends.
        wav = write_wav("late.wav", 4410)
        lines = self.run_ok("""\
            class Name(str):
                def __del__(self):
                    ts.play(0, files[0], "late", paused=True, end=-1)

            ts.init(44100, 2, 1024)
            T.pause_device()
            ts.play(0, files[0], "first", paused=True, end=-1)
            ts.play(1, files[0], Name("second"), paused=True, end=-1)
            ts.quit()
            print ts.queue_depth(0), ts.playing_name(0), ts.queue_depth(1)
            ts.stop(0)
            print T.wait_threads(WAIT_MS)
            """, wav)
        self.assertEqual(lines, ["1 late 0", "True"])

    ENDLESS = """\
        class Endless(FileReader):
            # The file, then invented data for ever.  Its close is reported
            # whole whatever thread closes it, and through its own reference:
            # at exit the script's globals may already be gone.
            write = staticmethod(os.write)
            def read(self, n):
                return self.f.read(n) or "x" * n
            def close(self):
                self.f.close()
                self.write(1, "closed\\n")
        """

    def test_stop_and_quit_end_a_source_that_never_ends(self):
        # The demuxer skips invented chunks for ever unless it is told that
        # its stream is closing.
        wav = write_wav("endless.wav", 441)
        lines = self.run_ok(textwrap.dedent(self.ENDLESS) + textwrap.dedent("""\
            ts.play(0, Endless(files[0]), "a", end=-1)
            ts.stop(0)
            print T.wait_threads(WAIT_MS)
            ts.init(44100, 2, 1024)
            ts.play(1, Endless(files[0]), "b", end=-1)
            ts.quit()
            print T.wait_threads(WAIT_MS)
            """), wav)
        self.assertEqual(sorted(lines), ["True", "True", "closed", "closed"])

    def test_exit_while_a_source_never_ends(self):
        # Exit closes every stream and waits for its thread, which must
        # leave the demuxer, close its source and never reach the
        # interpreter once it is being finalised.
        wav = write_wav("endless_exit.wav", 441)
        for init in ("", "ts.init(44100, 2, 1024)"):
            lines = self.run_ok(textwrap.dedent(self.ENDLESS) + init + textwrap.dedent("""
                for c in range(4):
                    ts.play(c, Endless(files[0]), "e", end=-1)
                print "playing"
                sys.exit(0)
                """), wav)
            self.assertEqual(sorted(lines), ["closed"] * 4 + ["playing"], init)

    def test_buffers_longer_than_a_second_are_refused(self):
        # SDL's audio thread sleeps a whole buffer at once, and quit waits
        # for it.
        lines = self.run_ok("""\
            for freq, samples in ((100, 1024), (1, 1024), (1023, 1024), (0, 30000)):
                try:
                    ts.init(freq, 2, samples)
                    print "opened", freq, samples
                except ValueError as e:
                    print e
                ts.quit()
            for freq, samples in ((8000, 8000), (44100, 1024), (0, 0)):
                ts.init(freq, 2, samples)
                ts.quit()
                print "opened", freq, samples
            """)
        refusal = "Argument 'freq' is too low for 'samples': a buffer would last over a second"
        self.assertEqual(lines, [refusal] * 4 + ["opened 8000 8000", "opened 44100 1024", "opened 0 0"])

    def test_rates_outside_what_devices_serve_are_refused(self):
        # A rate of 2 ** 31 - 1 Hz opened a device that played silence for
        # over a minute while the disk driver wrote gigabytes.
        lines = self.run_ok("""\
            for freq in (7999, 384001, 2 ** 31 - 1, 8000, 384000, 0):
                try:
                    ts.init(freq, 2, 1024)
                    print "opened", freq
                except ValueError as e:
                    print e
                ts.quit()
            """)
        refusal = "Argument 'freq' must be 0 or from 8000 to 384000"
        self.assertEqual(lines, [refusal] * 3 + ["opened 8000", "opened 384000", "opened 0"])

    def test_channel_calls_keep_out_of_the_device(self):
        # Quit frees the device and its lock: a channel call inside that
        # lock meanwhile (from another thread, a decode thread's file object
        # or a finaliser) would unlock freed memory.  With the device's lock
        # held here, channel calls on another thread still finish, since
        # none takes it; the ids cover whichever device the core opened.
        lines = self.run_ok("""\
            import ctypes
            SDL = ctypes.CDLL(None)
            ts.init(44100, 2, 1024)
            done = threading.Event()

            def calls():
                ts.set_volume(0, 0.5)
                ts.get_volume(0)
                ts.queue_depth(0)
                ts.set_pan(0, 0.5, 0.0)
                ts.stop(0)
                ts.playing_name(0)
                done.set()

            for device in (1, 2, 3):
                SDL.SDL_LockAudioDevice(device)
            t = threading.Thread(target=calls)
            t.start()
            print done.wait(WAIT_MS / 1000.0)
            for device in (1, 2, 3):
                SDL.SDL_UnlockAudioDevice(device)
            t.join()
            ts.quit()
            """)
        self.assertEqual(lines, ["True"])

    def test_init_and_quit_beside_channel_calls(self):
        # The cycles that corrupted the heap while two threads changed and
        # read a channel's volume.
        lines = self.run_ok("""\
            stop = []

            def volumes(channel):
                while not stop:
                    ts.set_volume(channel, 0.5)
                    ts.get_volume(channel)

            threads = [threading.Thread(target=volumes, args=(c,)) for c in (0, 1)]
            for t in threads:
                t.start()
            for cycle in range(500):
                ts.init(44100, 2, 256)
                ts.quit()
            stop.append(True)
            for t in threads:
                t.join()
            print "survived"
            """)
        self.assertEqual(lines, ["survived"])

    def test_decode_threads_never_wait_for_their_own_work(self):
        # The file object's first read runs on the stream's decode thread
        # while the stream opens: a call there that waited for the stream's
        # first pass would wait for that same thread.
        wav = write_wav("own.wav", 4410)
        lines = self.run_ok("""\
            class Reader(FileReader):
                def __init__(self, name, call):
                    FileReader.__init__(self, name)
                    self.call = call
                    self.called = threading.Event()
                def read(self, n):
                    if not self.called.is_set():
                        self.result = self.call()
                        self.called.set()
                    return self.f.read(n)

            ts.init(44100, 2, 1024)
            T.pause_device()
            for call in (ts.unpause_all, lambda: ts.read_video(0)):
                ts.set_video(0, 1)
                reader = Reader(files[0], call)
                ts.play(0, reader, "own", paused=True, end=-1)
                print reader.called.wait(WAIT_MS / 1000.0), getattr(reader, "result", "stuck")
                ts.stop(0)
            ts.quit()
            print T.wait_threads(WAIT_MS)
            """, wav)
        self.assertEqual(lines, ["True None", "True None", "True"])

    def test_the_mixer_never_waits_behind_the_interpreter_lock(self):
        # Each channel call starts while the table is busy, and another
        # thread then keeps the interpreter lock as a long native call would,
        # while the mixing callback runs 200 times on a thread of its own.  A
        # call that let go of the interpreter lock, took the table and then
        # waited for the lock again would keep the mixer from the table until
        # the other thread let go: fewer runs come back.
        lines = self.run_ok("""\
            ts.init(44100, 2, 1024)
            T.pause_device()
            ts.play(0, files[0], "name", paused=True, end=-1)
            calls = [
                (ts.playing_name, (0,)), (ts.queue_depth, (0,)), (ts.busy, (0,)), (ts.get_pos, (0,)),
                (ts.get_duration, (0,)), (ts.get_volume, (0,)), (ts.set_volume, (0, 0.5)),
                (ts.set_pan, (0, 0.5, 0.1)), (ts.set_secondary_volume, (0, 0.5, 0.1)), (ts.pause, (0,)),
                (ts.unpause, (0,)), (ts.video_ready, (0,)), (ts.read_video, (0,)), (ts.set_video, (1, 0)),
                (ts.queue, (0, files[0], "next", False, False, 0, -1)), (ts.dequeue, (0, True)),
                (ts.fadeout, (0, 0.5)), (ts.unpause_all, ()), (ts.periodic, ()),
                (ts.play, (0, files[0], "again", True, 0, False, 0, -1)), (ts.stop, (0,)),
            ]
            for function, args in calls:
                print function.__name__, T.mixes_beside_call(function, args, 200, 4096)
            ts.quit()
            """, write_wav("named.wav", 441))
        self.assertEqual(lines, ["%s 200" % name for name in (
            "playing_name", "queue_depth", "busy", "get_pos", "get_duration", "get_volume", "set_volume",
            "set_pan", "set_secondary_volume", "pause", "unpause", "video_ready", "read_video", "set_video",
            "queue", "dequeue", "fadeout", "unpause_all", "periodic", "play", "stop")])

    def test_a_default_rate_is_the_rate_the_device_opened_at(self):
        # A rate of 0 asks SDL for its default (here from the environment):
        # the output is made at the rate the device opened at, and a second
        # of sound is a second of frames at that rate.
        wav = write_wav("second.wav", 44100)
        lines = self.run_ok("""\
            import struct
            ts.init(0, 2, 1024)
            T.pause_device()
            ts.play(0, files[0], "second", end=-1)
            frames, loud = 0, 0
            while ts.queue_depth(0):
                if not T.wait_buffered(0, 4096, WAIT_MS):
                    raise SystemExit("not decoded")
                out = T.mix(4096)
                samples = struct.unpack("<2048h", out)
                loud += sum(1 for v in samples if v)
                frames += 1024
                pos = ts.get_pos(0)
            print frames - 1024 < 32000 <= frames, loud > 0
            ts.quit()
            """, wav, SDL_AUDIO_FREQUENCY="32000")
        self.assertEqual(lines, ["True True"])

    def test_a_file_started_before_the_first_init(self):
        # Until the process's first init, streams are decoded for 44.1 kHz:
        # a second of sound started then is heard as a second at the rate
        # the device opens at.
        wav = write_wav("first.wav", 44100)
        lines = self.run_ok("""\
            import struct
            ts.play(0, files[0], "first", end=-1)
            if not T.wait_buffered(0, 8 * 44100, WAIT_MS):  # until its audio is done
                raise SystemExit("not decoded")
            ts.init(22050, 2, 1024)
            T.pause_device()
            loud = 0
            while ts.queue_depth(0):
                if not T.wait_buffered(0, 4096, WAIT_MS):
                    raise SystemExit("not decoded")
                samples = struct.unpack("<2048h", T.mix(4096))
                loud += sum(1 for v in samples[0::2] if v)
            print loud
            ts.quit()
            """, wav)
        self.assertEqual(lines, ["22050"])

    def test_a_source_that_grows_after_its_end(self):
        # A file still being written: its first read at the end gives
        # nothing, later reads give more.  The end stays where it was
        # found: no read is made at or past it (the FLAC demuxer's seek
        # crashed on the bytes that came after).
        lines = self.run_ok("""\
            class Growing(FileReader):
                def __init__(self, name):
                    FileReader.__init__(self, name)
                    self.end = None
                    self.late = 0
                def read(self, n):
                    position = self.f.tell()
                    if self.end is not None and position >= self.end:
                        self.late += 1
                        return "\\x55" * n
                    data = self.f.read(n)
                    if not data:
                        self.end = position
                    return data

            ts.init(44100, 2, 1024)
            T.pause_device()
            sources = []
            for start in (0.0, 0.5, 1.5, 2.9):
                source = Growing(files[0])
                sources.append(source)
                ts.play(0, source, "growing", end=-1, start=start)
                while ts.queue_depth(0):
                    if not T.wait_buffered(0, 4096, WAIT_MS):
                        raise SystemExit("not decoded")
                    T.mix(4096)
            ts.quit()
            ts.periodic()
            print T.wait_threads(WAIT_MS), [s.late for s in sources], [s.end is not None for s in sources]
            """, self.flac())
        self.assertEqual(lines, ["True [0, 0, 0, 0] [True, True, True, True]"])

    def flac(self):
        p = os.path.join(tmp, "tone.flac")
        status, out, err = run_child("""\
            print T.make_media(files[0], audio_codec="flac", seconds=3.0)
            """, p)
        self.assertEqual((status, out.splitlines()[-1:]), (0, ["True"]), err)
        return p


if __name__ == "__main__":
    unittest.main()
