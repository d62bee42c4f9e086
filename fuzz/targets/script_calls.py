"""Every entry script code can reach, called the way hostile script code calls.

The entries are found by looking at the native modules themselves (every
module function, type constructor, method, slot, attribute setter and
operator of every module in the module list), so an entry added later is
fuzzed without touching this file.  The input is a small program of calls;
each argument is drawn from it: plain values, live objects of the native
types, objects whose conversions, comparisons, hashing, length, iteration
and indexing run a chaos action or raise, subclasses of native types whose
__init__ skips the base, and f(**d) calls whose conversions clear d.  While
a native entry runs, a collection trap is armed: the collector runs at
every allocation, and a cycle that renews itself holds a finaliser that, at
a collection the input chooses, does a chaos action (resizes the window,
with or without GL; clears every container handed out; runs __init__ again
on a live object; resets its fields; drops references; calls another entry;
replaces a builtin or module function the engine calls, until the entry
returns, by one that answers in another type).

A second script thread runs beside the calls of most inputs, reading its
own part of the input: it does chaos actions at the same time (sets a mode,
destroys the window, quits and starts the display and the font library,
re-initialises live objects, empties containers, uses another size of a
face the calls share, writes sources both threads blit to files and makes
them the window's icon, of 8-bit sources too) and calls entries on the same
live objects.  File objects let the other thread run inside the native calls
that read them, and some call the engine back from their reads (image loads
of every format, nesting; uses of fonts both threads share; saves), which
crosses the two threads' calls.  A read inside such a call may also play a
sound whose stream's decode thread uses those fonts, a face and the XPM
reader from its own reads, and wait for that stream.
Where a result is cheap to check against one thread's (a glyph's size, a
blit's pixels, a file written of a shared source), it is checked.  Every
input starts with the libraries initialised once, so a quit can close them.

A clean return or an ordinary refusal is fine; a SystemError, a wrong
checked result, a hang or a crash is a finding."""

import __builtin__
import gc
import math
import operator
import os
import re
import StringIO
import sys
import tempfile
import threading
import time
import types
import warnings

import fuzzsupport
import make_seeds

import tavik.game  # noqa: F401  (fonts read the preferences)
import tavik.text.ftfont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
# Faces read through script file objects are small: FreeType reads a large
# one in many calls, each a chance of chaos, and an input has little time.
FONT_BYTES = make_seeds.truetype(kerning=True, vertical=True)

# A Surface made without pixels says so when it goes; that is no finding.
warnings.filterwarnings("ignore", "Memory leak via Surface")

# Files that entries write by a name (any string may be one) land in the
# scratch folder: each input runs there (see fuzz_one); give libFuzzer
# absolute paths (tools/fuzz.sh does).
HOME = os.getcwd()

# ------------------------------------------------------------ bounds

CALLS = 24  # calls of entries an input makes, at most
CHAOS = 16  # chaos actions one input may do
DEPTH = 2  # how deep re-entrant calls and nested arguments go
ITEMS = 6  # items of a made list, tuple, dict or hostile sequence
KEPT = 4  # live objects kept per type

# Entries that would block, sleep, end the process or take the machine
# rather than a script's own objects; each is left out for the reason given.
DENIED = {
    "gorble_sdl2.gorble_time.delay": "sleeps for as long as it is asked",
    "gorble_sdl2.gorble_time.wait": "sleeps for as long as it is asked",
    "gorble_sdl2.event.wait": "waits for an event that never comes",
    "gorble_sdl2.display.gl_load_library": "loads any shared object a name gives",
    "tavik.audio.taviksound.read_video": "a video read waits for frames of a stream that never opens",
}

# To look past a finding that is known and not yet mended, name it in
# TAVIK_FUZZ_SKIP: "ACTION@PREFIX" leaves out a chaos action while an entry
# whose label starts with PREFIX runs, a bare label leaves out an entry.
SKIP = [word for word in os.environ.get("TAVIK_FUZZ_SKIP", "").split(",") if word]
SKIP_ACTIONS = [word.split("@", 1) for word in SKIP if "@" in word]

# ------------------------------------------------------------ entries


def module_rows():
    rows = []
    with open(fuzzsupport.MODULE_LIST) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            # Test modules are fixtures of the suites; an unbuilt one fails.
            if fields and len(fields) == 2:
                rows.append(fields[0])
    return rows


def keyword_names():
    """{entry name: [parameter names]}, read from the parameter lists the
    sources give their parsers, so that f(**d) calls name real parameters."""
    names = {}
    top = os.path.dirname(fuzzsupport.FUZZ)
    pattern = re.compile(r'"(\w+)"[^";{}]*?\{\s*("\w+"(?:\s*,\s*"\w+")*)\s*,?\s*\}')
    for folder in ("src", "tavik"):
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in files:
                if not name.endswith(".cpp"):
                    continue
                with open(os.path.join(root, name)) as f:
                    for match in pattern.finditer(f.read()):
                        params = re.findall(r'"(\w+)"', match.group(2))
                        known = names.setdefault(match.group(1), [])
                        known.extend(p for p in params if p not in known)
    return names


def native_types(module):
    return [v for k, v in sorted(vars(module).items())
            if isinstance(v, type) and v.__module__ == module.__name__]


CALLABLE_KINDS = (types.BuiltinFunctionType, type(list.append), type(object.__init__), type(dict.fromkeys))


def discover():
    modules, functions, kinds = [], [], []
    seen = set()
    for name in module_rows():
        try:
            module = __import__(name, fromlist=["*"])
        except ImportError:
            continue
        if id(module) in seen:
            continue  # an alias row
        seen.add(id(module))
        modules.append(module)
        for key, value in sorted(vars(module).items()):
            label = "%s.%s" % (module.__name__, key)
            if isinstance(value, types.BuiltinFunctionType) and label not in DENIED and label not in SKIP:
                functions.append((label, value))
        kinds.extend(native_types(module))
    methods, fields = [], []
    for kind in kinds:
        for key, value in sorted(vars(kind).items()):
            label = "%s.%s.%s" % (kind.__module__, kind.__name__, key)
            if label in DENIED or label in SKIP or key in ("__new__", "__del__", "__subclasshook__"):
                continue
            if isinstance(value, CALLABLE_KINDS):
                methods.append((label, kind, key))
            elif hasattr(value, "__set__") or hasattr(value, "__get__"):
                fields.append((label, kind, key))
    return modules, functions, kinds, methods, fields


MODULES, FUNCTIONS, KINDS, METHODS, FIELDS = discover()
KEYWORDS = keyword_names()
ALL_KEYWORDS = sorted(set(n for names in KEYWORDS.values() for n in names))

import _tavik  # noqa: E402
import gorble_sdl2.display as display  # noqa: E402
import gorble_sdl2.image as image  # noqa: E402
import gorble_sdl2.surface as surface_module  # noqa: E402


# ------------------------------------------------------------ per-input state


class State(threading.local):
    """Each thread's own: its part of the input, its chaos budget, its trap."""

    def __init__(self):
        self.reset(fuzzsupport.Program(""))

    def reset(self, program, gl=True):
        self.p = program
        self.gl = gl  # whether the window has GL
        self.pool = {}  # type: [(object, native type, constructor arguments)]
        self.containers = []  # every list, dict and bytearray handed out
        self.chaos = CHAOS
        self.depth = 0
        self.armed = False
        self.skip = 0
        self.failure = None  # a SystemError met where it could not escape
        self.entries = []  # the labels of the entries running now
        self.replaced = []  # (owner, name, what it held) of functions replaced now


state = State()


class Window(object):
    gl = None  # the kind of window open now


# The second script thread of the input now running, if any.
class Second(object):
    running = False


def byte():
    return state.p.byte()


def small(n):
    return state.p.small(n)


# ------------------------------------------------------------ chaos


def skipped_action(name):
    return any(name == action and any(label.startswith(prefix) for label in state.entries)
               for action, prefix in SKIP_ACTIONS)


def chaos(action):
    """Does a chaos action if the input's budget allows; a SystemError met on
    the way is kept for the end of the input (a finaliser cannot raise)."""
    if state.chaos <= 0 or state.depth >= DEPTH:
        return
    if SKIP_ACTIONS and skipped_action(ACTIONS[action % len(ACTIONS)].__name__):
        return
    state.chaos -= 1
    if TRACE:
        trace("chaos", ACTIONS[action % len(ACTIONS)].__name__)
    state.depth += 1
    try:
        # Read after the call: nested calls may have kept a failure meanwhile.
        failure = attempt(ACTIONS[action % len(ACTIONS)])
        state.failure = state.failure or failure
    finally:
        state.depth -= 1


def attempt(call):
    """Runs `call` and gives back the SystemError it met, if any: that is a
    native fault; any other exception is a refusal script code may get."""
    try:
        call()
    except SystemError as e:
        return e
    except Exception:
        pass  # a refusal
    return None


def resize():
    if not on_main_thread() and not no_gl_window():
        return
    # A change between a window with GL and one without makes a new window,
    # which is slow (a GL context takes half a second in the sanitizer
    # build): most resizes keep the input's kind.
    # A window with GL is the main thread's alone: while a second thread
    # runs, no resize turns GL on.
    if small(32) == 0 and (state.gl or not Second.running):
        state.gl = not state.gl
    display.hint("GORBLE_SDL2_AVOID_GL", "0" if state.gl else "1")
    display.set_mode((1 + small(97), 1 + small(61)))
    Window.gl = state.gl


def clear_containers():
    for c in list(state.containers):
        if isinstance(c, dict):
            c.clear()
        else:
            del c[:]


def live_object():
    found = [entry for entries in state.pool.values() for entry in entries
             if not gl_for_main_thread(entry[1].__module__ + ".")]
    return found[small(len(found))] if found else None


def reinit():
    entry = live_object()
    if entry:
        obj, kind, args = entry
        args = args() if byte() & 1 else arguments("%s.%s.__init__" % (kind.__module__, kind.__name__))[0]
        if TRACE:
            trace("reinit", describe(obj), describe(args))
        kind.__init__(obj, *args)


def reset_field():
    entry = live_object()
    if entry:
        obj, kind, _ = entry
        names = [name for _, k, name in FIELDS if issubclass(kind, k)]
        if names:
            name, new = names[small(len(names))], (None, 0, 1.5, "", ())[small(5)]
            if TRACE:
                trace("reset", describe(obj), name, describe(new))
            setattr(obj, name, new)


def drop():
    if byte() & 1:
        state.pool.clear()
    else:
        for entries in state.pool.values():
            del entries[:-1]


def reenter():
    call_one()


def collect():
    gc.collect()


def quit_display():
    if on_main_thread() or no_gl_window():
        display.quit()


MAIN_THREAD = threading.current_thread()


def on_main_thread():
    return threading.current_thread() is MAIN_THREAD


# ------------------------------------------------------------ replaced functions

# Builtins and module functions the engine calls (found where it calls
# them), which script code may replace with anything.
REPLACEABLE = [(__builtin__, name) for name in ("sorted", "reversed", "sum", "round", "hex", "id")] + [
    (gc, "get_referrers"), (math, "isnan"), (math, "ceil"), (os.path, "splitext"), (time, "time")]
# This file's own code keeps the real builtins.
globals().update((name, getattr(owner, name)) for owner, name in REPLACEABLE if owner is __builtin__)


def answer_items(real, args, kwds):
    result = real(*args, **kwds)
    return list(result) if hasattr(result, "__iter__") else [result]


# What a stand-in answers in place of the real function's result.
ANSWERS = [
    lambda real, args, kwds: None,
    lambda real, args, kwds: tuple(answer_items(real, args, kwds)),
    lambda real, args, kwds: iter(answer_items(real, args, kwds)),
    lambda real, args, kwds: HostileList(answer_items(real, args, kwds)),
    lambda real, args, kwds: answer_items(real, args, kwds)[1:],
    lambda real, args, kwds: "replaced",
    lambda real, args, kwds: float("nan"),
    lambda real, args, kwds: chaos(byte()) or real(*args, **kwds),
]


def replace_function():
    """Replaces one of them, for the rest of the entry running now, by a
    stand-in that answers in another type.  The main thread's alone, so
    that each thread restores only what it replaced."""
    if not on_main_thread():
        return
    owner, name = REPLACEABLE[small(len(REPLACEABLE))]
    real, answer = getattr(owner, name), ANSWERS[small(len(ANSWERS))]
    if TRACE:
        trace("replace", name, ANSWERS.index(answer))
    state.replaced.append((owner, name, real))
    setattr(owner, name, lambda *args, **kwds: answer(real, args, kwds))


def restore_functions():
    while state.replaced:
        owner, name, held = state.replaced.pop()
        setattr(owner, name, held)


# Quitting the display is rare: the next input opens a window again, which is slow.
ACTIONS = [resize, clear_containers, reinit, reset_field, drop, reenter, collect, replace_function] * 2 + [
    resize, quit_display]


# ------------------------------------------------------------ the collection trap


class Fuse(object):
    """Held by a cycle: runs when a collection frees the cycle."""

    def __init__(self, action):
        self.action = action

    def __del__(self):
        if not state.armed:
            return
        renew(self.action)
        if state.skip:
            state.skip -= 1
        else:
            state.skip = small(8)
            chaos(self.action)


def renew(action):
    cycle = [Fuse(action)]
    cycle.append(cycle)


def arm():
    """Arms the trap for one call; returns what disarm() restores (calls
    nest when a chaos action calls an entry)."""
    was = state.armed
    if byte() & 3:  # some calls run without the trap
        state.skip = small(8)
        state.armed = True
        renew(byte())
        gc.set_threshold(1)
    return was


def disarm(was=False):
    state.armed = was
    if not was:
        gc.set_threshold(700, 10, 10)
        restore_functions()


# ------------------------------------------------------------ hostile objects


class Hostile(object):
    """Runs a chaos action, or raises, when script code first asks it for
    something the input chose (the `fuse`-th request)."""

    def __init__(self, value, items, length, fuse, action, fail):
        self.value, self.items, self.length = value, items, length
        self.fuse, self.action, self.fail, self.asked = fuse, action, fail, 0

    def fire(self):
        self.asked += 1
        if self.asked == self.fuse:
            chaos(self.action)
        if self.fail and self.asked >= self.fuse:
            raise ValueError("hostile")


class Number(Hostile):
    def __int__(self):
        self.fire()
        return int(self.value)

    __long__ = __index__ = __trunc__ = __int__

    def __float__(self):
        self.fire()
        return float(self.value)

    def __nonzero__(self):
        self.fire()
        return bool(self.value)

    def __add__(self, other):
        self.fire()
        return self.value + other

    __radd__ = __add__

    def __mul__(self, other):
        self.fire()
        return self.value * other

    __rmul__ = __mul__

    def __sub__(self, other):
        self.fire()
        return self.value - other

    def __rsub__(self, other):
        self.fire()
        return other - self.value

    def __neg__(self):
        self.fire()
        return -self.value


class Compared(Hostile):
    def __eq__(self, other):
        self.fire()
        return self.value == other

    def __ne__(self, other):
        self.fire()
        return self.value != other

    def __lt__(self, other):
        self.fire()
        return self.value < other

    __le__ = __gt__ = __ge__ = __lt__

    def __hash__(self):
        self.fire()
        return hash(self.value)


class Sequence(Hostile):
    def __len__(self):
        self.fire()
        return self.length

    def __getitem__(self, i):
        self.fire()
        return self.items[i]

    def __iter__(self):
        for item in self.items:
            self.fire()
            yield item

    def __contains__(self, item):
        self.fire()
        return item in self.items


class NumberCompared(Number, Compared):
    pass


class SequenceCompared(Sequence, Compared):
    pass


class Everything(Number, Sequence, Compared):
    pass


class HostileInt(int):
    def __int__(self):
        chaos(byte())
        return int.__int__(self)

    __index__ = __long__ = __int__

    def __eq__(self, other):
        chaos(byte())
        return int.__eq__(self, other)

    __hash__ = int.__hash__


class HostileFloat(float):
    def __float__(self):
        chaos(byte())
        return float.__float__(self)


class HostileList(list):
    def __iter__(self):
        for item in list.__iter__(self):
            chaos(byte())
            yield item

    def __getitem__(self, i):
        chaos(byte())
        return list.__getitem__(self, i)

    def __len__(self):
        chaos(byte())
        return list.__len__(self)


class HostileTuple(tuple):
    def __iter__(self):
        for item in tuple.__iter__(self):
            chaos(byte())
            yield item

    def __getitem__(self, i):
        chaos(byte())
        return tuple.__getitem__(self, i)


class HostileDict(dict):
    def __getitem__(self, key):
        chaos(byte())
        return dict.__getitem__(self, key)

    def keys(self):
        chaos(byte())
        return dict.keys(self)


class HostileFile(object):
    """A file object whose every call may run a chaos action."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, n=-1):
        chaos(byte())
        let_others_run()
        n = len(self.data) - self.at if n is None or n < 0 else n
        chunk = self.data[self.at:self.at + n]
        self.at += len(chunk)
        return chunk

    def write(self, data):
        chaos(byte())
        return None

    def seek(self, at, whence=0):
        chaos(byte())
        let_others_run()
        self.at = max(0, at if whence == 0 else (self.at + at if whence == 1 else len(self.data) + at))

    def tell(self):
        chaos(byte())
        return self.at

    def close(self):
        chaos(byte())

    def flush(self):
        chaos(byte())


def let_others_run():
    """Lets the other script thread run here, inside the native call that
    called this file object, when the input says so."""
    if Second.running and byte() & 1:
        time.sleep(0)


def hostile_callable(*args, **kwargs):
    chaos(byte())
    return value(0)


# ------------------------------------------------------------ reads that call back

# Small pictures of the formats whose readers run under a time limit and
# one reader at a time (XPM, XCF, SVG), and of a plainer one.
PICTURES = [
    ("xpm", '/* XPM */\nstatic char *p[] = {\n"3 2 2 1",\n"a c #FF0000",\n"b c None",\n"aba",\n"bab"\n};\n'),
    ("xcf", make_seeds.xcf(False)),
    ("svg", '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><rect width="2" height="2" fill="red"/></svg>'),
    ("pnm", "P5\n3 2\n255\n\x00\x40\x80\xc0\xe0\xff"),
]

# Fonts over files that call back, made afresh for each input: both threads
# use them, from inside reads of their own.
SHARED_FONTS = []


class ReenteringFile(HostileFile):
    """A file object whose read may call the engine back, inside the native
    call that reads it, while that call holds what it holds (a decoder's
    turn, a font): a load (through a file of this kind too, so loads nest),
    a font's use or opening, a save.  On two threads these cross."""

    def read(self, n=-1):
        if state.depth < DEPTH and byte() % 3 == 0:
            # The other thread may get inside a call of its own meanwhile.
            let_others_run()
            state.depth += 1
            try:
                failure = attempt(REENTRIES[small(len(REENTRIES))])
                state.failure = state.failure or failure
            finally:
                state.depth -= 1
        return HostileFile.read(self, n)


def picture_file():
    kind, data = PICTURES[small(len(PICTURES))]
    return (ReenteringFile(data) if byte() & 1 else StringIO.StringIO(data)), "picture." + kind


def load_picture():
    source, name = picture_file()
    image.load(source, name if byte() & 1 else "")


def use_shared_font():
    if SHARED_FONTS:
        font = SHARED_FONTS[small(len(SHARED_FONTS))]
        if byte() & 1:
            font.size(u"Hamburg")
        else:
            font.render(u"Wave", byte() & 1, (200, 30, 60))


def open_font():
    import gorble_sdl2.font as font
    font.Font(ReenteringFile(FONT_BYTES), 8 + small(24)).size(u"Ag")


def save_picture():
    source = WRITER_SOURCES[small(len(WRITER_SOURCES))]
    kind = WRITERS[small(len(WRITERS))]
    if kind == "save_png":
        _tavik.save_png(source, ReenteringFile(""))
    else:
        image.save(source, os.path.join(WRITTEN, "called_back." + kind))


REENTRIES = [load_picture, load_picture, use_shared_font, use_shared_font, open_font, save_picture]


def make_shared_fonts():
    import gorble_sdl2.font as font
    del SHARED_FONTS[:]
    try:
        font.init()
        SHARED_FONTS.extend(font.Font(ReenteringFile(FONT_BYTES), 14 + 6 * i) for i in range(2))
    except Exception:
        pass  # a library the last input left quit


# ------------------------------------------------------------ reads on a decode thread

# A short sound whose stream's decode thread reads it through a file that
# uses what script threads' calls hold (the shared fonts, a shared face, the
# XPM reader), while a read on a script thread, inside such a call, waits
# for that stream's first pass: unpause_all, or a read of its video.
import tavik.audio.taviksound as taviksound  # noqa: E402

SOUND = make_seeds.wav(22050, 2, 2205)
SOUND_CHANNELS = (0, 1)
SHARED_FACES = []
PLAYED = []  # this input's sound files, each closed by the end of the input


def use_shared_face():
    if SHARED_FACES:
        SHARED_FACES[small(len(SHARED_FACES))].glyphs(u"Hamburg")


def load_xpm():
    image.load(StringIO.StringIO(PICTURES[0][1]), "picture.xpm")


DECODE_THREAD_USES = [use_shared_font, use_shared_face, load_xpm]


class DecodeThreadFile(object):
    """A sound's file, read on its stream's decode thread: a read may use one
    of DECODE_THREAD_USES, as the choices it was made with say.  A
    SystemError met there is kept for the end of the input."""

    def __init__(self, choices):
        self.f = StringIO.StringIO(SOUND)
        self.choices = fuzzsupport.Program(choices)
        self.failure = None
        self.closed = threading.Event()

    def read(self, n=-1):
        # A decode thread's script state lasts one call back into it.
        state.p = self.choices
        if byte() & 1:
            failure = attempt(DECODE_THREAD_USES[small(len(DECODE_THREAD_USES))])
            self.failure = self.failure or failure
        return self.f.read(n)

    def seek(self, at, whence=0):
        self.f.seek(at, whence)

    def tell(self):
        return self.f.tell()

    def close(self):
        self.closed.set()


def wait_for_stream():
    """Plays a sound, paused, whose decode thread's reads take turns, then
    waits for its first pass, from inside a read of a call holding a turn."""
    channel = SOUND_CHANNELS[small(len(SOUND_CHANNELS))]
    source = DecodeThreadFile(state.p.take(4))
    PLAYED.append(source)
    taviksound.set_video(channel, byte() & 1)
    taviksound.play(channel, source, "decode", paused=True)
    if byte() & 1:
        taviksound.unpause_all()
    else:
        taviksound.read_video(channel)


REENTRIES.extend([wait_for_stream, use_shared_face])


def make_shared_faces():
    """Two faces over one file object (each keeps its own place in it), a
    font of each."""
    del SHARED_FACES[:]
    shared = ReenteringFile(FONT_BYTES)
    for size in (12, 18):
        try:
            face = tavik.text.ftfont.FTFace(shared, 0, "DejaVuSans.ttf")
            SHARED_FACES.append(tavik.text.ftfont.FTFont(face, size, 0, False, 0, True, False, "auto"))
        except Exception:
            pass  # a refusal inside the face's reads


def end_decode_thread_reads():
    """Stops this input's sounds and waits until each file is closed, which
    its stream's decode thread does last; a SystemError one met is a
    finding."""
    for channel in SOUND_CHANNELS:
        taviksound.stop(channel)
    taviksound.periodic()
    for source in PLAYED:
        source.closed.wait()
    failures = [source.failure for source in PLAYED if source.failure]
    del PLAYED[:]
    state.failure = state.failure or (failures[0] if failures else None)


# ------------------------------------------------------------ values

NUMBERS = (0, 1, 2, 3, 4, 8, 16, 255, 256, -1, -2, -255, 2 ** 15 - 1, -2 ** 15, 2 ** 31 - 1, -2 ** 31, 2 ** 31,
           2 ** 32, 2 ** 63, -2 ** 63 - 1, 0.5, -0.5, 1.5, 1e300, -1e300, float("nan"), float("inf"), True)

STRINGS = ("", "a", "abc def", "\0", "x" * 300, u"\u3001b\u200f", u"\u05d0\u05d1 ab", "master", "RGBA", "RGB",
           "png", "jpg", "a.png", "a.bmp", "DejaVuSans.ttf", FONT, "{b}x{/b}", "auto", "sans", "\xff\xfe",
           "GORBLE_SDL2_AVOID_GL", "surface", "pos", "color")


def number():
    b = byte()
    if b < 96:
        return b - 32
    if b < 128:
        return (b - 112) / 4.0
    return NUMBERS[b % len(NUMBERS)]


def text():
    b = byte()
    if b < 200:
        return STRINGS[b % len(STRINGS)]
    raw = state.p.take(small(24)).replace("/", "_")
    return raw.decode("latin-1") if b & 1 else raw


def register(container):
    state.containers.append(container)
    return container


def items(depth):
    return [value(depth + 1) for _ in range(small(ITEMS + 1))]


def hostile(depth):
    kind = (Number, Compared, Sequence, NumberCompared, SequenceCompared, Everything)[small(6)]
    content = items(depth)
    # A length that lies, but not so far that the interpreter's own
    # preallocation (tuple(x) trusts len(x)) takes the machine.
    length = (len(content), len(content) + 1, 0, 10 ** 6, max(0, len(content) - 1))[small(5)]
    return kind(number(), content, length, small(4), byte(), small(3) == 0)


def value(depth=0):
    if depth > DEPTH:
        return number()
    c = small(24)
    if c < 4:
        return number()
    if c == 4:
        return None
    if c < 7:
        return text()
    if c < 10:
        return hostile(depth)
    if c == 10:
        return tuple(items(depth))
    if c == 11:
        return register(items(depth))
    if c == 12:
        return (number(), number())
    if c == 13:
        return (number(), number(), number(), number())
    if c == 14:
        return register(dict((text(), value(depth + 1)) for _ in range(small(ITEMS))))
    if c < 18:
        return live(KINDS[(byte() << 8 | byte()) % len(KINDS)])
    if c == 18:
        n = number()
        return HostileInt(int(n) if -2 ** 31 <= n <= 2 ** 31 else 3) if byte() & 1 else HostileFloat(n)
    if c == 19:
        return (register(HostileList(items(depth))), HostileTuple(items(depth)))[small(2)]
    if c == 20:
        return register(HostileDict((text(), value(depth + 1)) for _ in range(small(ITEMS))))
    if c == 21:
        return skipped(KINDS[(byte() << 8 | byte()) % len(KINDS)])
    if c == 22:
        c = small(6)
        if c == 4:
            return picture_file()[0]
        if c == 5:
            return ReenteringFile(FONT_BYTES)
        return (HostileFile(FONT_BYTES), register(bytearray("abc\0" * small(32))),
                hostile_callable, buffer("abcdefgh" * 8))[c]
    return live(surface_module.Surface)


def arguments(label):
    """Positional arguments, and the keyword dict d of an f(*args, **d) call
    (None for none), for the entry of the given label."""
    name = label.rsplit(".", 1)[1]
    names = KEYWORDS.get(name) or []
    known = ARITIES.get(label)
    if known is not None and small(8):
        count = max(0, known - (small(4) == 0))
    else:
        count = small(len(names) + 2) if names else small(5)
    args = [value() for _ in range(count)]
    kw = None
    if names and byte() & 1:
        kw = register({})
        split = small(len(args) + 1)
        for key, arg in zip(names[split:], args[split:]):
            kw[key] = arg
        del args[split:]
        if byte() & 1:
            kw[(names + ALL_KEYWORDS)[small(len(names) + len(ALL_KEYWORDS))]] = value()
    return args, kw


# ------------------------------------------------------------ live objects


def file_face():
    import tavik.text.ftfont as ft
    return ft.FTFace(HostileFile(FONT_BYTES), 0, "DejaVuSans.ttf")


def no_gl(args):
    display.hint("GORBLE_SDL2_AVOID_GL", "1")
    return args


def special_recipes():
    """Constructor arguments of the types no plain guess builds."""
    import tavik.text.ftfont as ft
    recipes = {
        "gorble_sdl2.surface.Surface": [lambda: ((16, 12),), lambda: ((16, 12), 0x80000000, 32),
                                        lambda: ((16, 12), 0, 8)],
        "gorble_sdl2.font.Font": [lambda: (None, 12), lambda: (FONT, 20)],
        "tavik.text.ftfont.FTFace": [lambda: (HostileFile(FONT_BYTES), 0, "DejaVuSans.ttf")],
        "tavik.text.ftfont.FTFont": [lambda: (ft.FTFace(HostileFile(FONT_BYTES), 0, "DejaVuSans.ttf"), 16, 0, False,
                                              0, True, False, "auto")],
        "gorble_sdl2.event.Event": [lambda: (24, {"payload": 1})],
        "tavik.gl2.gl2draw.GL2Draw": [lambda: ("gl2", True)],
    }
    return recipes


GUESSES = [(), (8, 8), ((8, 8),), (None,), (1,), (0,), ("a",), (1, 2, 3, 4), (None, 12), ("t", (16, 16)),
           (1.0, 0.0, 0.0, 1.0), (u"ab",), ([],), ({},)]


def find_recipes():
    specials = special_recipes()
    recipes = {}
    for kind in KINDS:
        label = "%s.%s" % (kind.__module__, kind.__name__)
        found = list(specials.get(label, []))
        for guess in GUESSES if not found else ():
            if len(found) >= 3:
                break
            try:
                kind(*guess)
            except Exception:
                continue
            found.append(lambda guess=guess: guess)
        recipes[kind] = found
    return recipes


def ready(gl=True):
    """The state every input starts from: the libraries initialised and a
    window open, with GL or without (an input may have quit any of them)."""
    import gorble_sdl2.font as font
    display.init()
    # Started once, not once per input: a single quit then closes it.
    if not font.get_init():
        font.init()
    display.hint("GORBLE_SDL2_AVOID_GL", "0" if gl else "1")
    if display.get_surface() is None or Window.gl != gl:
        Window.gl = None
        display.quit()
        display.init()
    try:
        display.set_caption("fuzz", "fuzz")  # an input may have left one set_mode refuses
        display.set_mode((64, 48))  # quick when only the size changes
    except Exception:
        # An input may have left hints or GL attributes no window can meet.
        Window.gl = None
        display.quit()
        display._gorble_hints = {}
        display.init()
        display.gl_reset_attributes()
        display.hint("GORBLE_SDL2_AVOID_GL", "0" if gl else "1")
        display.set_caption("fuzz", "fuzz")
        display.set_mode((64, 48))
    Window.gl = gl


tavik.text.ftfont.init()
# A window without GL keeps SDL's own software framebuffer.  SDL would
# otherwise draw it through a GL renderer of its own, whose context is bound
# to the thread that first fetched the window's surface; GL from any other
# thread is refused by design, and the second thread changes modes.
display.hint("SDL_FRAMEBUFFER_ACCELERATION", "0")
ready()
RECIPES = find_recipes()

ARITY_MESSAGE = re.compile(r"(?:at most|exactly|expected|at least) (\d+)")


def arity(function):
    """How many positional arguments an entry takes, read from its refusal
    of too many (which it gives before doing anything); None if unknown."""
    try:
        function(*([None] * 40))
    except TypeError as e:
        match = ARITY_MESSAGE.search(str(e))
        if match:
            return int(match.group(1))
    except Exception:
        pass
    return None


def find_arities():
    found = {}
    for label, function in FUNCTIONS:
        found[label] = arity(function)
    for label, kind, name in METHODS:
        for recipe in RECIPES.get(kind, [])[:1]:
            try:
                obj = kind(*recipe())
            except Exception:
                continue
            found[label] = arity(getattr(obj, name))
    return found


ARITIES = find_arities()


# The window's own objects, each with arguments that __init__ takes again.
SHARED = {
    surface_module.Surface: (display.get_surface, lambda: ((16, 12),)),
    display.Window: (display.get_window, lambda: no_gl(("t", (16, 16)))),
}
# Windows of their own are made only by constructor calls: a window is slow
# to make, and the shared one serves every method.
ONLY_SHARED = (display.Window,)


def live(kind):
    """A live object of the kind (made by a recipe, or by its own __new__
    when none is known), kept in the pool so chaos actions can reach it."""
    entries = state.pool.setdefault(kind, [])
    # The other thread may empty the list between a look at it and the pick.
    kept = list(entries)
    if kept and (len(kept) >= KEPT or byte() & 1):
        return kept[small(len(kept))][0]
    shared = SHARED.get(kind)
    if shared and (kind in ONLY_SHARED or byte() & 1):
        obj = shared[0]()
        if TRACE:
            trace("shared", describe(obj))
        if obj is not None:
            entries.append((obj, kind, shared[1]))
            return obj
        if kind in ONLY_SHARED:
            return None
    recipes = RECIPES.get(kind) or []
    with fuzzsupport.refusals():
        if recipes:
            recipe = recipes[small(len(recipes))]
            args = recipe()
            if TRACE:
                trace("make", kind.__name__, describe(args))
            obj = kind(*args)
        else:
            recipe = lambda: ()
            obj = kind.__new__(kind)
        entries.append((obj, kind, recipe))
        return obj
    return None


SUBCLASSES = {}


def skipped(kind):
    """An object of a subclass of the kind whose __init__ skips the base's."""
    if not kind.__flags__ & (1 << 10):  # not a base type
        return live(kind)
    sub = SUBCLASSES.get(kind)
    if sub is None:
        sub = SUBCLASSES[kind] = type("Skipping" + kind.__name__, (kind,), {"__init__": lambda self, *a, **k: None})
    with fuzzsupport.refusals():
        obj = sub()
        state.pool.setdefault(kind, []).append((obj, kind, RECIPES.get(kind, [lambda: ()])[0]))
        return obj
    return None


# ------------------------------------------------------------ calls

BINARY = (operator.add, operator.sub, operator.mul, operator.div, operator.floordiv, operator.mod, operator.lshift,
          operator.rshift, operator.and_, operator.or_, operator.xor, operator.eq, operator.ne, operator.lt,
          operator.ge, operator.contains, operator.getitem, operator.delitem, operator.iadd, operator.imul,
          operator.getslice, pow, divmod, cmp)
UNARY = (len, hash, repr, str, bool, operator.neg, operator.pos, operator.abs, operator.invert, int, float, list,
         lambda o: list(iter(o))[:64], lambda o: o(), lambda o: o.__reduce_ex__(2), lambda o: o.__getstate__(),
         lambda o: o.__copy__(), lambda o: o.__deepcopy__({}))


# TAVIK_FUZZ_TRACE=1 writes each call to stderr: the way to read a finding.
TRACE = bool(os.environ.get("TAVIK_FUZZ_TRACE"))


def describe(obj):
    kind = type(obj)
    if isinstance(obj, Hostile):
        return "%s(value=%r, items=%s, length=%r, fuse=%r, action=%s, fail=%r)" % (
            kind.__name__, obj.value, "[%s]" % ", ".join(describe(i) for i in obj.items), obj.length, obj.fuse,
            ACTIONS[obj.action % len(ACTIONS)].__name__, obj.fail)
    if kind in (int, long, float, bool, str, unicode, type(None)) or kind is type:
        return repr(obj)[:60]
    # Read without running the hostile containers' own methods.
    if kind in (tuple, HostileTuple):
        return "%s(%s)" % ("" if kind is tuple else kind.__name__, ", ".join(describe(i) for i in tuple.__iter__(obj)))
    if kind in (list, HostileList):
        return "%s[%s]" % ("" if kind is list else kind.__name__, ", ".join(describe(i) for i in list.__iter__(obj)))
    if kind in (dict, HostileDict):
        return "%s{%s}" % ("" if kind is dict else kind.__name__,
                           ", ".join("%r: %s" % (k, describe(v)) for k, v in dict.items(obj)))
    return "<%s at %x>" % (kind.__name__, id(obj))


def trace(*words):
    """Call only under `if TRACE:`: describing allocates, which moves the
    collections the trap waits for."""
    if TRACE:
        thread = "" if on_main_thread() else "[second] "
        sys.stderr.write(thread + "  " * state.depth + " ".join(str(w) for w in words) + "\n")


def invoke(function, args, kw, label="?"):
    if TRACE:
        trace("call", label, getattr(function, "__name__", function), describe(getattr(function, "__self__", None)),
              describe(list(args)), "**" + describe(kw) if kw is not None else "")
    with fuzzsupport.refusals():
        was = arm()
        state.entries.append(label)
        try:
            result = function(*args, **kw) if kw is not None else function(*args)
        finally:
            state.entries.pop()
            disarm(was)
        if TRACE:
            trace("->", describe(result))
        keep(result)


def keep(result):
    kind = type(result)
    for native in type(result).__mro__:
        if native in RECIPES:
            entries = state.pool.setdefault(native, [])
            if len(entries) < KEPT:
                entries.append((result, native, RECIPES[native][0] if RECIPES[native] else lambda: ()))
            return
    if kind is types.GeneratorType or hasattr(result, "next"):
        for _, _ in zip(range(64), result):
            pass


def target_of(kind):
    return skipped(kind) if small(8) == 0 else live(kind)


# GL work belongs to the thread whose context is current; until every GL
# entry refuses on another thread with one clear error, the second thread
# leaves GL entries and GL objects to the main thread.
GL_PREFIXES = ("gorble_sdl2.render.", "tavik.gl.", "tavik.gl2.", "_gltest.", "_gldrawtest.")


def gl_for_main_thread(label):
    return not on_main_thread() and label.startswith(GL_PREFIXES)


def call_one():
    """One call: its kind, then the entry (two bytes), then what the call
    needs (the seed maker relies on this order)."""
    c = small(8)
    if c < 2:
        label, function = FUNCTIONS[(byte() << 8 | byte()) % len(FUNCTIONS)]
        if gl_for_main_thread(label):
            return
        args, kw = arguments(label)
        invoke(function, args, kw, label)
    elif c == 2:
        kind = KINDS[(byte() << 8 | byte()) % len(KINDS)]
        if gl_for_main_thread(kind.__module__ + "."):
            return
        args, kw = arguments("%s.%s.__init__" % (kind.__module__, kind.__name__))
        if TRACE:
            trace("construct", kind.__name__, describe(args), "**" + describe(kw) if kw is not None else "")
        with fuzzsupport.refusals():
            was = arm()
            state.entries.append("%s.%s" % (kind.__module__, kind.__name__))
            try:
                obj = kind(*args, **kw) if kw is not None else kind(*args)
            finally:
                state.entries.pop()
                disarm(was)
            state.pool.setdefault(kind, []).append((obj, kind, lambda: args))
    elif c < 6:
        label, kind, name = METHODS[(byte() << 8 | byte()) % len(METHODS)]
        if gl_for_main_thread(label):
            return
        obj = target_of(kind)
        if obj is None:
            return
        args, kw = arguments(label)
        with fuzzsupport.refusals():
            invoke(getattr(obj, name) if byte() & 1 else getattr(kind, name).__get__(obj, kind), args, kw, label)
    elif c == 6:
        label, kind, name = FIELDS[(byte() << 8 | byte()) % len(FIELDS)]
        if gl_for_main_thread(label):
            return
        obj = target_of(kind)
        if obj is None:
            return
        if byte() & 1:
            invoke(setattr, (obj, name, value()), None, label)
        else:
            invoke(getattr, (obj, name), None, label)
    else:
        kind = KINDS[(byte() << 8 | byte()) % len(KINDS)]
        if gl_for_main_thread(kind.__module__ + "."):
            return
        obj = target_of(kind)
        if byte() & 1:
            op = BINARY[small(len(BINARY))]
            other = value()
            if op is operator.getslice:
                invoke(op, (obj, number(), number()), None)
            else:
                invoke(op, (obj, other) if byte() & 1 else (other, obj), None)
        else:
            invoke(UNARY[small(len(UNARY))], (obj,), None)


def fuzz_one(data):
    if fuzzsupport.scratch:
        os.chdir(fuzzsupport.scratch)
    try:
        run(data)
    finally:
        os.chdir(HOME)  # libFuzzer's own paths may be relative


def run(data):
    # The last third of a longer input drives a second script thread, when
    # its last byte says so.
    second_data = ""
    if len(data) >= 12 and ord(data[-1]) & 1:
        cut = len(data) * 2 // 3
        data, second_data = data[:cut], data[cut:-1]
    p = fuzzsupport.Program(data)
    # Most inputs keep the window without GL that the last one had: a
    # change of kind makes a new window, which is slow.
    gl = p.byte() % 8 == 0
    ready(gl)
    state.reset(p, gl)
    make_shared_fonts()
    make_shared_faces()
    second = None
    if second_data:
        second = SecondThread(second_data, gl, state.pool)
        Second.running = True
        second.start()
    try:
        calls = 0
        while not state.p.done() and calls < CALLS:
            calls += 1
            if second and small(16) == 0:
                checked_blit()
            else:
                call_one()
    finally:
        disarm()
        if second:
            second.join()
            Second.running = False
        end_decode_thread_reads()
        failure = state.failure or (second and second.failure)
        state.reset(fuzzsupport.Program(""))
        gc.collect()
    if failure is not None:
        raise failure


# ------------------------------------------------------------ the second thread

# Sources whose blits one thread knows the pixels of: both threads blit
# them (SDL keeps a blit's set-up in the source), each onto a target of its
# own, and the second thread writes them to files and makes them the
# window's icon, which convert them as a blit does.  One has per-pixel
# alpha; the other is 16-bit with surface alpha and a colour key, which
# every writer converts and a blit reads from its set-up.
def check_source(flags, depth, masks=None):
    source = surface_module.Surface((24, 16), flags, depth, masks)
    source.fill((200, 40, 90, 128))
    source.fill((10, 250, 30, 255), (4, 4, 8, 6))
    return source


CHECK_SOURCES = [check_source(0x10000, 32), check_source(0, 16, fuzzsupport.FORMATS["RGB565"][1])]
CHECK_SOURCES[1].set_colorkey((10, 250, 30))
CHECK_SOURCES[1].set_alpha(100)
# The writers take 8-bit ones with the constructor's palette too, whole and
# cut (SDL blits none of them onto a 32-bit target).
EIGHT_BIT = check_source(0, 8, (0, 0, 0, 0))
WRITER_SOURCES = CHECK_SOURCES + [EIGHT_BIT, EIGHT_BIT.subsurface((3, 2, 17, 11))]


def checked_pixels(source):
    target = surface_module.Surface((24, 16), 0, 32)
    target.fill((30, 60, 90))
    target.blit(source, (0, 0))
    return [target.get_at((x, y)) for x in range(0, 24, 3) for y in range(0, 16, 3)]


CHECK_PIXELS = [checked_pixels(source) for source in CHECK_SOURCES]


class WrongResult(AssertionError):
    pass


def checked_blit():
    index = small(len(CHECK_SOURCES))
    got = checked_pixels(CHECK_SOURCES[index])
    if got != CHECK_PIXELS[index]:
        raise WrongResult("a blit's pixels of shared source %d differ from one thread's: %r, not %r" %
                          (index, got, CHECK_PIXELS[index]))


# The second thread's files, in a folder no name an input gives can reach.
WRITTEN = tempfile.mkdtemp(dir=fuzzsupport.scratch)
WRITERS = ["png", "bmp", "jpg", "save_png"]


def written(kind, source):
    """What a writer makes of `source`: a file's bytes, or _tavik.save_png's."""
    if kind == "save_png":
        out = StringIO.StringIO()
        _tavik.save_png(source, out)
        return out.getvalue()
    path = os.path.join(WRITTEN, "shared." + kind)
    image.save(source, path)
    with open(path, "rb") as f:
        return f.read()


CHECK_WRITTEN = [dict((kind, written(kind, source)) for kind in WRITERS) for source in WRITER_SOURCES]


def widths(font):
    return [(g.width, g.advance) for g in font.glyphs(u"AVWfij")]


def reference_widths(size):
    """The glyph sizes one thread gets, from a face of its own."""
    face = tavik.text.ftfont.FTFace(StringIO.StringIO(FONT_BYTES), 0, "DejaVuSans.ttf")
    return widths(tavik.text.ftfont.FTFont(face, size, 0, False, 0, True, False, "auto"))


class SecondThread(threading.Thread):
    """Runs beside the input's calls: chaos on the same display, libraries
    and live objects, and calls of entries on them."""

    def __init__(self, data, gl, pool):
        threading.Thread.__init__(self)
        self.data, self.gl, self.pool = data, gl, pool
        self.failure = None
        # A face both threads use: its FTFonts take turns with it.
        self.face = tavik.text.ftfont.FTFace(HostileFile(FONT_BYTES), 0, "DejaVuSans.ttf")
        pool.setdefault(tavik.text.ftfont.FTFace, []).append(
            (self.face, tavik.text.ftfont.FTFace, lambda: (HostileFile(FONT_BYTES), 0, "DejaVuSans.ttf")))

    def run(self):
        state.reset(fuzzsupport.Program(self.data), self.gl)
        state.pool = self.pool
        try:
            steps = 0
            while not state.p.done() and steps < CALLS:
                steps += 1
                if byte() & 1:
                    call_one()
                else:
                    action = SECOND_ACTIONS[small(len(SECOND_ACTIONS))]
                    if TRACE:
                        trace("second", action.__name__)
                    try:
                        action()
                    except (SystemError, WrongResult):
                        raise
                    except Exception:
                        pass  # a refusal
        except (SystemError, WrongResult) as e:
            self.failure = e
        finally:
            disarm()
            give_back_gl_window()
            self.failure = self.failure or state.failure
            state.reset(fuzzsupport.Program(""))


def no_gl_window():
    """Mode changes from this thread only while the window has no GL (a GL
    context is the main thread's)."""
    return not state.gl and not Window.gl


# The hint a mode reads is the process's: the main thread may set it between
# this thread's hint and its set_mode.  A GL context made here would be this
# thread's alone, and no other thread could change that window once this one
# ends: such a window is destroyed here at once.
OPENGL = 0x00000002  # SDL's window flag


def give_back_gl_window():
    """An entry this thread called may have made the window with GL: that
    window is this thread's alone and nobody could change it once this
    thread ends, so it goes before then.  One whose GL is the main thread's
    refuses, and stays."""
    window = display.get_window()
    try:
        if window is None or not window.get_window_flags() & OPENGL:
            return
        destroy_when_free(window)
    except Exception:
        return  # the main thread's GL, or a window gone meanwhile


def destroy_when_free(window):
    """Destroys `window` once no call of the main thread is drawing into it."""
    while True:
        try:
            window.destroy()
            return
        except BufferError:
            time.sleep(0)  # the main thread is drawing into it: until that call returns


def set_mode_here():
    if no_gl_window():
        display.hint("GORBLE_SDL2_AVOID_GL", "1")
        display.set_mode((1 + small(97), 1 + small(61)))
        window = display.get_window()
        if window is not None and window.get_window_flags() & OPENGL:
            destroy_when_free(window)


def destroy_window():
    window = display.get_window()
    if window is not None and no_gl_window():
        window.destroy()
        if byte() & 1:
            set_mode_here()


def display_quit_init():
    if no_gl_window():
        display.quit()
        if byte() & 1:
            display.init()


def font_quit_init():
    import gorble_sdl2.font as font
    font.quit()
    if byte() & 3:
        font.init()


def another_size():
    size = 6 + small(40)
    own = tavik.text.ftfont.FTFont(threading.current_thread().face, size, 0, False, 0, True, False, "auto")
    try:
        got = widths(own)
    except (RuntimeError, tavik.text.ftfont.FreetypeError):
        return  # refused inside a read of this thread's own, or a read failed
    want = reference_widths(size)
    if got != want:
        raise WrongResult("glyphs of size %d on a shared face: %r, not %r" % (size, got, want))


def write_shared():
    """A writer on a source both threads blit makes what it makes on one."""
    index, kind = small(len(WRITER_SOURCES)), WRITERS[small(len(WRITERS))]
    if written(kind, WRITER_SOURCES[index]) != CHECK_WRITTEN[index][kind]:
        raise WrongResult("%s of shared source %d differs from one thread's" % (kind, index))


def load_called_back():
    """A load whose reads call back, beside the main thread's."""
    source, name = picture_file()
    image.load(source, name)


def icon_from_shared():
    window = display.get_window()
    if window is not None:
        window.set_icon(CHECK_SOURCES[small(len(CHECK_SOURCES))])


SECOND_ACTIONS = [set_mode_here, destroy_window, display_quit_init, font_quit_init, reinit, reset_field, drop,
                  clear_containers, another_size, another_size, checked_blit, checked_blit, collect, write_shared,
                  write_shared, icon_from_shared, load_called_back, load_called_back, use_shared_font]
