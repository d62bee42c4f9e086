"""Script code that a file object's read() runs inside a native call, while
that call holds what other calls need: an image decoder's place in its
library (the XPM reader is one at a time), a font in use.  The read may load
pictures and use fonts itself, on its own thread or waiting for another:
each such call is served, or refused at once with a RuntimeError where it
would wait for ever, and the call the read runs inside finishes whole.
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


if __name__ == "__main__":
    import unittest
    unittest.main()
