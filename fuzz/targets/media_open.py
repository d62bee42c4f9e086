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
memory limit and the sanitizers' allocation limit find the rest).

A file whose format changes inside it (an MP3's channels or rate, a chained
Ogg's links) comes with the times of its changes: the source byte's second
bit says so, and the header goes on with a CRC-32, a count of changes and
each one's time in milliseconds.  The CRC covers the count, the times and
the file: such an input, unchanged (its CRC holds), is read whole from its
start, and what follows each change the decoded audio reaches must be
heard.  An input the fuzzer has changed is read as any other."""

import os
import struct
import zlib

import fuzzsupport

import _soundtest as T
from gorble_sdl2.surface import Surface
from pixels import RGBA

STARTS = (0.0, 0.3, 1.0, 2.5, 0.05, -1.0, 1e9, float("nan"))
CHANGES = 2  # the source byte's bit for a file that comes with its changes
ENDS = (-1.0, 0.5, 0.0, 3.0)  # -1 unknown; otherwise seconds after the start
VIDEO = (0, 1, 2)
CHUNKS = (4096, 4, 16384, 65536)
HEADER = ("start", "end", "video", "source", "chunk")
# Bounds that only a hung decoder reaches.
WAIT_MS = 60000
READS = 24
PICTURES = 6
# A file read whole: its reads, and the stretch after each change (from
# 100 ms past it, clear of an MP3's silent header frame and decoder delay)
# of which half the frames must have sound.
WHOLE_CHUNK = 16384
WHOLE_READS = 400
HEARD_FROM, HEARD_FOR = 0.1, 0.1
RATE = 44100

T.sample_surface(Surface((4, 4), 0, 32, RGBA))
T.set_clock(1e9)

path = os.path.join(fuzzsupport.scratch or "/tmp", "media_open.input")


def header(**choices):
    """The header bytes that make the given choices (indices into the
    tables above; source 1 reads through a file object), the others 0."""
    return fuzzsupport.header_bytes(HEADER, choices)


def with_changes(media, changes, **choices):
    """An input of a file whose format changes at the given times
    (seconds), to be read whole and heard after each."""
    choices["source"] = choices.get("source", 0) | CHANGES
    times = [int(round(1000 * t)) for t in changes]
    covered = struct.pack("<B%dH" % len(times), len(times), *times) + media
    return header(**choices) + struct.pack("<I", zlib.crc32(covered) & 0xffffffff) + covered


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


def read_whole(s, changes):
    out = []
    for i in range(WHOLE_READS):
        if not T.wait_stream(s, WHOLE_CHUNK // 4, 0, WAIT_MS):
            raise AssertionError("the decoder did not deliver audio")
        got = T.read_audio(s, WHOLE_CHUNK)
        if not got:
            break
        out.append(got)
    out = "".join(out)
    for change in changes:
        first = int((change + HEARD_FROM) * RATE)
        stretch = out[4 * first:4 * (first + int(HEARD_FOR * RATE))]
        if len(stretch) < 4 * int(HEARD_FOR * RATE):
            continue  # past the audio the file decodes to
        frames = struct.unpack("<%di" % (len(stretch) // 4), stretch)
        if sum(1 for frame in frames if frame) < HEARD_FOR * RATE / 2:
            raise AssertionError("the audio after the change at %.3f s is not heard" % change)


def fuzz_one(data):
    program = fuzzsupport.Program(data)
    start = program.pick(STARTS)
    end = program.pick(ENDS)
    video = program.pick(VIDEO)
    source_choice = program.byte()
    chunk = program.pick(CHUNKS)
    changes = None
    if source_choice & CHANGES:
        (crc,) = struct.unpack("<I", program.take(4).ljust(4, "\0"))
        counted = program.take(1)
        count = ord(counted) if counted else 0
        times = program.take(2 * count)
        media = program.rest()
        if len(times) == 2 * count and zlib.crc32(counted + times + media) & 0xffffffff == crc:
            changes = [t / 1000.0 for t in struct.unpack("<%dH" % count, times)]
            start, end = 0.0, -1.0
    else:
        media = program.rest()
    if source_choice & 1:
        source = File(media)
    else:
        with open(path, "wb") as f:
            f.write(media)
        source = path
    s = T.open(source, start, end if end < 0 else start + end, video, True)
    try:
        if changes is None:
            read(s, chunk, video)
        else:
            read_whole(s, changes)
    finally:
        T.close(s)
        if not T.wait_threads(WAIT_MS):
            raise AssertionError("a decode thread did not end")
