"""Media files opened by the sound core's decoder and decoded, audio and
video, for a bounded number of reads.

The input begins with a header of choices (start time, end time, video
mode, how the file reaches the decoder, how many reads), then the media
file.  The file is opened through a path or a script file object, decoded
on its stream's own thread, and read as the mixing callback and the
display read it: audio in device-sized chunks, and pictures against a
clock that runs far ahead so that every decoded picture is due.  Each read
waits (bounded) until the decoder has what it needs; the stream is then
closed and its thread waited for, so that no input's work outlives it.

What must hold: every audio read returns whole stereo frames, no more than
asked for; every picture is a bordered 32-bit buffer of its stated size;
and the decoder's memory follows the file, not its header (libFuzzer's
memory limit and the sanitizers' allocation limit find the rest)."""

import os

import fuzzsupport

import _soundtest as T
from gorble_sdl2.surface import Surface
from pixels import RGBA

STARTS = (0.0, 0.3, 1.0, 2.5, 0.05, -1.0, 1e9, float("nan"))
ENDS = (-1.0, 0.5, 0.0, 3.0)  # -1 unknown; otherwise seconds after the start
VIDEO = (0, 1, 2)
CHUNKS = (4096, 4, 16384, 65536)
HEADER = ("start", "end", "video", "source", "chunk")
# Bounds that only a hung decoder reaches.
WAIT_MS = 60000
READS = 24
PICTURES = 6

T.sample_surface(Surface((4, 4), 0, 32, RGBA))
T.set_clock(1e9)

path = os.path.join(fuzzsupport.scratch or "/tmp", "media_open.input")


def header(**choices):
    """The header bytes that make the given choices (indices into the
    tables above; source 1 reads through a file object), the others 0."""
    return fuzzsupport.header_bytes(HEADER, choices)


class File(fuzzsupport.ScriptFile):
    """A media file as script code hands one over."""

    def close(self):
        pass


def read(s, chunk, video):
    for i in range(READS):
        if not T.wait_stream(s, chunk // 4, 0, WAIT_MS):
            raise AssertionError("the decoder did not deliver audio")
        got = T.read_audio(s, chunk)
        if len(got) % 4 or len(got) > chunk:
            raise AssertionError("a read of %d bytes gave %d" % (chunk, len(got)))
        if not got:
            break
    if not video:
        return
    for i in range(PICTURES):
        if not T.wait_stream(s, 0, 1, WAIT_MS):
            raise AssertionError("the decoder did not deliver a picture")
        picture = T.read_video(s)
        if picture is None:
            break
        w, h, pitch, pixels = picture
        if w <= 8 or h <= 8 or pitch != 4 * w or len(pixels) != h * pitch:
            raise AssertionError("a picture of %dx%d, pitch %d, %d bytes" % (w, h, pitch, len(pixels)))


def fuzz_one(data):
    program = fuzzsupport.Program(data)
    start = program.pick(STARTS)
    end = program.pick(ENDS)
    video = program.pick(VIDEO)
    through_file = program.byte() & 1
    chunk = program.pick(CHUNKS)
    media = program.rest()
    if through_file:
        source = File(media)
    else:
        with open(path, "wb") as f:
            f.write(media)
        source = path
    s = T.open(source, start, end if end < 0 else start + end, video, True)
    try:
        read(s, chunk, video)
    finally:
        T.close(s)
        if not T.wait_threads(WAIT_MS):
            raise AssertionError("a decode thread did not end")
