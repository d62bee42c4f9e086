"""What the tavik.audio.taviksound suites share: the module initialised
with its device held still, WAV files the tests write, the mixing callback
run into a buffer, a script file object, and channels reset around each
test.

Every wait has a bound: the test module's waits take a timeout and report
whether the state was reached.  The bound is reached only by a fault: a
loaded or emulated machine is slow, never that slow.
"""

import ctypes
import os
import shutil
import struct
import tempfile
import threading
import wave

import tavik.audio.taviksound as ts

import _soundtest as T
import support

RATE = 44100
BYTES_PER_SECOND = RATE * 4
OUT_OF_RANGE = "Channel number out of range."
WAIT_MS = support.HANG_GUARD * 1000 // 2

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


f32 = support.f32


def ogg_crc(data):
    """The CRC of an Ogg page, as its header holds it."""
    crc = 0
    for byte in bytearray(data):
        crc ^= byte << 24
        for i in range(8):
            crc = ((crc << 1) ^ 0x04c11db7 if crc & 0x80000000 else crc << 1) & 0xffffffff
    return crc


def garbled(data, at):
    """`data` with the 40 bytes from `at` garbled, as a damaged stretch of a
    file is."""
    return data[:at] + "\xa5\x3c" * 20 + data[at + 40:]


def set_vorbis_rate(data, rate):
    """An Ogg Vorbis file whose identification header declares `rate`, with
    its page's checksum made again."""
    at = data.index("\x01vorbis")
    data = data[:at + 12] + struct.pack("<I", rate) + data[at + 16:]
    page = data.rindex("OggS", 0, at)
    end = data.find("OggS", at)
    body = data[page:end]
    body = body[:22] + "\0\0\0\0" + body[26:]
    return data[:page] + body[:22] + struct.pack("<I", ogg_crc(body)) + body[26:] + data[end:]


def joined(name, *parts):
    """A file of parts made by FFmpeg's encoders (make_media's options each)
    written end to end, as MP3 files joined or a chained Ogg's links are;
    returns its path and the parts' paths."""
    paths = []
    for i, options in enumerate(parts):
        p = path("%s.part%d" % (name, i) + os.path.splitext(name)[1])
        if not T.make_media(p, **options):
            raise AssertionError("cannot make %s: %r" % (p, options))
        paths.append(p)
    with open(path(name), "wb") as f:
        for p in paths:
            with open(p, "rb") as part:
                f.write(part.read())
    return path(name), paths


def heard(out):
    """Frames of out (stereo frames as bytes, or their samples) whose left
    sample is not silent."""
    samples = samples_of(out) if isinstance(out, str) else out
    return sum(1 for v in samples[0::2] if v)


def samples_of(data):
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def tdiv(a, b):
    """C's division of ints: truncated toward zero."""
    q = abs(a) // b
    return q if a >= 0 else -q


def mixed(sample, gain):
    return max(-32768, min(32767, tdiv(sample * gain, 16384)))


class Source(support.FileReader):
    """A file object of the script's own over a file: its closes are
    counted, and a held one's reads wait until `go` is set (a test sets it
    in a finally clause)."""

    def __init__(self, name, held=False):
        self.closed = 0
        support.FileReader.__init__(self, name)
        self.go = threading.Event()
        if not held:
            self.go.set()

    def read(self, n):
        self.go.wait(WAIT_MS / 1000.0)
        return support.FileReader.read(self, n)

    def close(self):
        self.closed += 1
        support.FileReader.close(self)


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


class StreamTest(support.TestCase):
    """Opens decoder streams straight through the test module and closes
    them after each test; the decoder's output rate is put back as init
    leaves it."""

    # Reads a stream may take before read_all takes it as endless.
    READS = 100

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

    def read_all(self, s, chunk=4096, wait=True):
        """Everything the stream hands out, each read after the decoder has
        what it needs."""
        data = []
        for i in range(self.READS):
            if wait:
                self.assertTrue(T.wait_stream(s, chunk // 4, 0, WAIT_MS))
            got = T.read_audio(s, chunk)
            if not got:
                return "".join(data)
            data.append(got)
        self.fail("the stream did not end")
