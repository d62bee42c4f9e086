"""Script code that a file object's read() runs inside a native call, while
that call holds what other calls need: an image decoder's place in its
library (the XPM reader is one at a time), a font in use.  The read may load
pictures and use fonts itself, on its own thread or waiting for another,
or wait for a sound stream whose decode thread's reads use them: each such
call is served, or refused at once with a RuntimeError (a stream wait not
entered) where it would wait for ever, and the call the read runs inside
finishes whole.
Each case runs in a child process under the hang guard: a deadlock is a
killed child, never a measured time."""

import os

from pixels import xcf, xpm
from test_script_threads import FONT, FTFONT, ChildTest

XPM = xpm(3, 2, [("a", "#FF0000"), ("b", "None"), ("c", "blue")], ["abc", "cba"])
XCF = xcf(3, 2, [(3, 2, 4, 0, 0, ["\xff\0\0\xff\0\xff\0\xff\0\0\xff\xff" * 2])])
SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"><rect width="3" height="2" fill="#00f"/></svg>'
# A format whose reader is never abandoned, nor one at a time.
PPM = "P3\n3 2\n255\n" + "255 0 0 " * 6 + "\n"
FILES = {"XPM": XPM, "XCF": XCF, "SVG": SVG, "PPM": PPM}

PICTURES = """
import StringIO, sys
sys.path.insert(0, %r)
import gorble_sdl2.image as image
from pixels import rows
FILES = %r

class Reading(object):
    # A file whose every read first runs `during`.
    def __init__(self, data, during):
        self.f, self.during = StringIO.StringIO(data), during
    def seek(self, *args):
        return self.f.seek(*args)
    def tell(self):
        return self.f.tell()
    def read(self, n=-1):
        self.during()
        return self.f.read(n)

def load(kind):
    return image.load(StringIO.StringIO(FILES[kind]), "picture." + kind.lower())

def outcome(call, *args):
    try:
        call(*args)
        return "served"
    except RuntimeError as e:
        return str(e)

def inside_the_xpm_reader():
    # Whether this thread's XPM load is reading its file: a nested XPM load
    # is refused at once.
    return outcome(load, "XPM") == XPM_READING

XPM_READING = "an XPM image cannot be loaded while the XPM reader reads a file for a call on this thread"
XPM_WAITING = "an XPM image cannot be loaded while the XPM reader reads a file for a call that waits for this one"
FONT_READING = "a Font cannot be used while its file is being read by a call on it"
FONT_WAITING = "a Font cannot be used while its file is being read by a call that waits for this one"
""" % (os.path.dirname(os.path.abspath(__file__)), FILES)


class NestedLoadsTest(ChildTest):
    """A load from inside another load's read, on one thread."""

    def test_every_abandonable_format_inside_every_other(self):
        # Only an XPM inside an XPM's decoding is refused: the reader keeps
        # its state in the library's globals.  Every other load is served,
        # and the outer load gives its picture whole.
        self.run_ok(PICTURES + """
for outer in ("XPM", "XCF", "SVG", "PPM"):
    for inner in ("XPM", "XCF", "SVG", "PPM"):
        outcomes = []
        def nested():
            try:
                outcomes.append(load(inner).get_size())
            except RuntimeError as e:
                outcomes.append(str(e))
        loaded = image.load(Reading(FILES[outer], nested), "picture." + outer.lower())
        case = (outer, inner, outcomes)
        check(loaded.get_size() == (3, 2), case)
        check(rows(loaded) == rows(load(outer)), case)
        served = [o for o in outcomes if o == (3, 2)]
        refused = [o for o in outcomes if o != (3, 2)]
        check(served, case)
        if outer == inner == "XPM":
            check(refused and set(refused) == set([XPM_READING]), case)
        else:
            check(not refused, case)
print "ok"
""")


class CrossedReadsTest(ChildTest):
    """Two threads, each inside a call whose file read uses what the other's
    call holds: the one whose wait would close the cycle is refused, and
    both calls finish."""

    def crossed(self, source):
        self.run_ok(PICTURES + FONT + """
import threading
in_read = [threading.Event(), threading.Event()]
outcomes = {}

def cross(me, action):
    # Once both threads are inside their reads, each uses what the other
    # holds.
    if me in outcomes:
        return
    outcomes[me] = None
    in_read[me].set()
    in_read[1 - me].wait()
    outcomes[me] = outcome(action)
""" + source + """
refused = [o for o in outcomes.values() if o != "served"]
check(len(outcomes) == 2 and len(refused) == 1, outcomes)
print "ok"
""")

    def test_an_xpm_load_and_a_font(self):
        # One thread loads an XPM whose read uses Font B; B's own file read,
        # in a call on the other thread, loads an XPM.
        self.crossed("""
class FontFile(SleepyFile):
    armed = False
    def read(self, n=-1):
        if self.armed and outcome(b.size, u"x") == FONT_READING:
            cross(1, lambda: load("XPM"))
        return SleepyFile.read(self, n)

font_file = FontFile()
b = Font(font_file, 20)
font_file.armed = True

def reads_into_b():
    if inside_the_xpm_reader():
        cross(0, lambda: b.size(u"Wo"))

def first():
    check(image.load(Reading(FILES["XPM"], reads_into_b), "a.xpm").get_size() == (3, 2))

def second():
    check(b.size(u"Hamburgefonstiv")[0] > 0)

run_threads(first, second)
check(set(outcomes.values()) <= set(["served", XPM_WAITING, FONT_WAITING]), outcomes)
""")

    def test_two_fonts(self):
        # Each font's read, in a call on its own thread, uses the other.
        self.crossed("""
class FontFile(SleepyFile):
    armed = False
    def __init__(self, me):
        SleepyFile.__init__(self)
        self.me = me
    def read(self, n=-1):
        if self.armed and outcome(fonts[self.me].size, u"x") == FONT_READING:
            other = fonts[1 - self.me]
            cross(self.me, lambda: other.size(u"Wo"))
        return SleepyFile.read(self, n)

files = [FontFile(0), FontFile(1)]
fonts = [Font(files[0], 20), Font(files[1], 20)]
for f in files:
    f.armed = True

def use(me):
    return lambda: check(fonts[me].size(u"Hamburgefonstiv")[0] > 0)

run_threads(use(0), use(1))
check(set(outcomes.values()) <= set(["served", FONT_WAITING]), outcomes)
""")


    def test_two_faces(self):
        # The same for the engine's fonts: each face's read, inside FreeType
        # on its own thread, uses a font of the other face.
        self.crossed(FTFONT + """
FACE_READING = "a font cannot be used while FreeType is reading a font file"
FACE_WAITING = "a font cannot be used while FreeType is reading its file for a call that waits for this one"

class FaceFile(SleepyFile):
    armed = False
    def __init__(self, me):
        SleepyFile.__init__(self)
        self.me = me
    def read(self, n=-1):
        if self.armed and outcome(fonts[self.me].glyphs, u"x") == FACE_READING:
            other = fonts[1 - self.me]
            cross(self.me, lambda: other.glyphs(u"Wo"))
        return SleepyFile.read(self, n)

files = [FaceFile(0), FaceFile(1)]
fonts = [ft.FTFont(ft.FTFace(f, 0, "f%d" % i), 18, 0, False, 0, True, False, None) for i, f in enumerate(files)]
for f in files:
    f.armed = True

def use(me):
    return lambda: check(len(fonts[me].glyphs(u"Hamburgefonstiv")) == 15)

run_threads(use(0), use(1))
check(set(outcomes.values()) <= set(["served", FACE_WAITING]), outcomes)
""")


class WaitsTest(ChildTest):
    """A wait for a call that is reading its file, where that call waits
    for nothing this thread holds, goes through."""

    def test_waits_for_a_reading_call(self):
        # The reading call goes on only once the other thread waits for it:
        # with no thread let go of the interpreter lock on a count, the
        # other thread holds it from letting the read go on until it waits
        # (without the interpreter lock) for the call to end.
        self.run_ok(PICTURES + FONT + """
import thread, threading
sys.setcheckinterval(1 << 30)
reading = threading.Event()
go = thread.allocate_lock()
go.acquire()
results = []

class FontFile(SleepyFile):
    armed = False
    def read(self, n=-1):
        if self.armed and not reading.is_set() and outcome(a.size, u"x") == FONT_READING:
            reading.set()
            go.acquire()
        return SleepyFile.read(self, n)

font_file = FontFile()
a = Font(font_file, 20)
expected = Font(SleepyFile(), 20).size(u"Hamburgefonstiv")
font_file.armed = True

def held_in_read(during):
    def read():
        if not reading.is_set() and during():
            reading.set()
            go.acquire()
    return read

def waiter(call):
    def run():
        reading.wait()
        go.release()
        results.append(call())
    return run

# A font used while its file is read by a call on another thread.
run_threads(lambda: results.append(a.size(u"Hamburgefonstiv")), waiter(lambda: a.size(u"Hamburgefonstiv")))
check(results == [expected, expected], results)

# An XPM loaded while another thread's XPM load reads its file.
reading.clear()
del results[:]
run_threads(lambda: results.append(image.load(Reading(FILES["XPM"], held_in_read(inside_the_xpm_reader)),
                                              "a.xpm").get_size()),
            waiter(lambda: load("XPM").get_size()))
check(results == [(3, 2), (3, 2)], results)
print "ok"
""")


# A sound whose stream's decode thread runs script code in its first read,
# and the two waits for a stream's first pass script code can make.
STREAMS = """
import os, struct, tempfile, thread, wave
import tavik.audio.taviksound as ts
import _soundtest as T

SOUND = os.path.join(tempfile.mkdtemp(), "tone.wav")
w = wave.open(SOUND, "wb")
w.setnchannels(2)
w.setsampwidth(2)
w.setframerate(44100)
w.writeframes(struct.pack("<1764h", *([1000, -1000] * 882)))
w.close()
ts.init(44100, 2, 1024)
T.pause_device()

class Sound(object):
    # The sound's file: its first read, on the decode thread, runs `first`.
    def __init__(self, first):
        self.f, self.first = open(SOUND, "rb"), first
    def seek(self, *args):
        return self.f.seek(*args)
    def tell(self):
        return self.f.tell()
    def read(self, n):
        first, self.first = self.first, None
        if first:
            first()
        return self.f.read(n)
    def close(self):
        self.f.close()

def play(channel, first):
    ts.set_video(channel, 1)
    ts.play(channel, Sound(first), "s%d" % channel, paused=True, end=-1)

# Each waits for the first pass of the stream on `channel` (unpause_all for
# every paused channel's).
WAITS = {"unpause_all": lambda channel: ts.unpause_all(), "read_video": ts.read_video}

def once(action):
    calls = []
    def first():
        if not calls:
            calls.append(1)
            action()
    return first

def stop(*channels):
    for c in channels:
        ts.stop(c)
    ts.periodic()
"""


class StreamWaitsTest(ChildTest):
    """A wait for a stream's first pass (unpause_all, read_video) made from
    inside a call that holds a turn (a Font, an FTFace or the XPM reader
    reading its file), while the stream's decode thread, in its first read,
    uses what that call holds: whichever wait would close the cycle is
    refused at once (the decode thread's use) or not entered (the stream
    wait), and the held call finishes whole.  The order is made by letting
    no thread go of the interpreter lock on a count: each thread lets it go
    only where it waits, and its wait is seen by then."""

    HOLDERS = {
        # held_call(inside): a call on a fresh holder (so that it reads its
        # file) that runs `inside` once from a read made while it holds its
        # turn, and checks what it gives; use(): the decode thread's use of
        # that holder; WAITING: its refusal.
        "Font": FONT + """
def held_call(inside):
    inside = once(inside)
    class FontFile(SleepyFile):
        armed = False
        def read(self, n=-1):
            if self.armed:
                inside()
            return SleepyFile.read(self, n)
    expected = Font(SleepyFile(), 20).size(u"Hamburgefonstiv")
    f = FontFile()
    holder[:] = [Font(f, 20)]
    f.armed = True
    check(holder[0].size(u"Hamburgefonstiv") == expected)

def use():
    holder[0].size(u"x")

WAITING = FONT_WAITING
""",
        "FTFace": FTFONT + """
def held_call(inside):
    inside = once(inside)
    class FaceFile(SleepyFile):
        armed = False
        def read(self, n=-1):
            if self.armed:
                inside()
            return SleepyFile.read(self, n)
    def made(f):
        return ft.FTFont(ft.FTFace(f, 0, "f"), 18, 0, False, 0, True, False, None)
    expected = widths(made(SleepyFile()), u"Hamburgefonstiv")
    f = FaceFile()
    holder[:] = [made(f)]
    f.armed = True
    check(widths(holder[0], u"Hamburgefonstiv") == expected)

def use():
    holder[0].glyphs(u"x")

WAITING = "a font cannot be used while FreeType is reading its file for a call that waits for this one"
""",
        "XPM": """
def held_call(inside):
    inside = once(inside)
    def during():
        if inside_the_xpm_reader():
            inside()
    loaded = image.load(Reading(FILES["XPM"], during), "a.xpm")
    check(rows(loaded) == rows(load("XPM")))

def use():
    load("XPM")

WAITING = XPM_WAITING
""",
    }

    def both_orders(self, holder, wait):
        self.run_ok(PICTURES + STREAMS + self.HOLDERS[holder] + """
sys.setcheckinterval(1 << 30)
wait = WAITS[%r]
holder = []

def served(outcomes):
    # Holding nothing, this thread waits for the first pass, which comes
    # after the decode thread's first read and the use it makes.
    ts.pause(0)
    wait(0)
    check(len(outcomes) == 1, outcomes)
    stop(0)

# The stream wait first: the decode thread's use is refused at once.
outcomes = []
go = thread.allocate_lock()
go.acquire()
def refused_use():
    go.acquire()
    outcomes.append(outcome(use))
def stream_wait_first():
    play(0, refused_use)
    go.release()
    wait(0)
held_call(stream_wait_first)
check(outcomes == [WAITING], outcomes)
served(outcomes)

# The decode thread's wait first: the stream wait is not entered (the
# channels are unpaused all the same), and the use is served once the held
# call is over.
outcomes = []
waiting = threading.Event()
def served_use():
    waiting.set()
    outcomes.append(outcome(use))
def decode_thread_first():
    play(0, served_use)
    waiting.wait()
    wait(0)
    check(T.channel(0)["paused"] == (wait is ts.read_video))
held_call(decode_thread_first)
served(outcomes)
check(outcomes == ["served"], outcomes)
ts.quit()
print "ok"
""" % wait)

    def test_a_font_and_unpause_all(self):
        self.both_orders("Font", "unpause_all")

    def test_a_font_and_read_video(self):
        self.both_orders("Font", "read_video")

    def test_a_face_and_unpause_all(self):
        self.both_orders("FTFace", "unpause_all")

    def test_a_face_and_read_video(self):
        self.both_orders("FTFace", "read_video")

    def test_the_xpm_reader_and_unpause_all(self):
        self.both_orders("XPM", "unpause_all")

    def test_the_xpm_reader_and_read_video(self):
        self.both_orders("XPM", "read_video")


class DecodeThreadWaitsTest(ChildTest):
    """A decode thread's own waits for streams, from script code in its
    reads: a wait for another stream's first pass is served; a wait for its
    own stream, or for a stream whose decode thread waits for this one, is
    not entered."""

    def test_waits_between_decode_threads(self):
        self.run_ok(STREAMS + """
for name, wait in sorted(WAITS.items()):
    # Channel 0's first read is over by the time channel 1's read has
    # waited for its first pass (unpause_all waits for channel 1's own
    # stream too: that wait is not entered).
    order = []
    done = threading.Event()
    def waits_for_0():
        wait(0)
        order.append("waited")
        done.set()
    play(0, lambda: order.append("read"))
    play(1, waits_for_0)
    done.wait()
    check(order == ["read", "waited"], name, order)
    stop(0, 1)

    # Each stream's read waits for the other's first pass, once both are
    # playing: one of the waits closes the cycle.
    playing = threading.Event()
    done = [threading.Event(), threading.Event()]
    def waits_for(other):
        def first():
            playing.wait()
            wait(other)
            done[1 - other].set()
        return first
    play(0, waits_for(1))
    play(1, waits_for(0))
    playing.set()
    for d in done:
        d.wait()
    if name == "unpause_all":
        check(T.channel(0)["paused"] == T.channel(1)["paused"] == 0)
    stop(0, 1)
ts.quit()
print "ok"
""")


if __name__ == "__main__":
    import unittest
    unittest.main()
