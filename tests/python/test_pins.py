"""Native resources under calls that use them: script code run inside such a
call (a conversion, an iterator, a file object's method, a finaliser) can
neither free nor replace the resource.  The window's surface, a Font's
font and an FTFont's face refuse (BufferError) while pinned; the memory
behind a uguu pointer is held by a buffer export.  Each hostile case runs
in a child process, since the fault it guards against is a crash."""

import array
import unittest

import support
import _gltest
import tavik.gl2.uguu as u
from tavik.gl2.uguu import ptr, Buffer, BytesBuffer, BytesListBuffer, IntBuffer

# Generous: a child that hangs is killed and fails, it is never timed.
KILL_AFTER = 2.5 * support.HANG_GUARD


def run_child(source):
    """Runs `source` in a fresh process; (status, printed lines, stderr)."""
    status, out, err = support.run_source_guarded(source, KILL_AFTER)
    return status, [line for line in out.splitlines() if not line.startswith("running ")], err


# Child scripts say what must hold with check(): the launcher strips assert
# statements.
CHECK = """
def check(condition, *what):
    if not condition:
        raise AssertionError(what)
"""


class ChildTest(support.TestCase):

    def run_ok(self, source):
        status, lines, err = run_child(source)
        self.assertEqual(status, 0, "\n".join(lines) + "\n" + err)
        self.assertEqual(lines[-1:], ["ok"], err)
        return lines[:-1]


# A window without GL, whose screen Surface is the window's own surface,
# and `Resize`: a number whose conversions change the display mode (SDL then
# frees the window surface unless the change is refused).
WINDOW = CHECK + """
import __builtin__, gc, sys, weakref
import gorble_sdl2.display as display
from gorble_sdl2.surface import Surface
display.hint("GORBLE_SDL2_AVOID_GL", "1")
display.init()
display.set_mode((200, 150))
check(display.get_surface().get_size() == (200, 150))
refused = []

def resize():
    try:
        display.set_mode((300, 200))
    except BufferError:
        refused.append(1)
    else:
        display.set_mode((200, 150))

class Resize(object):
    def __init__(self, value):
        self.value = value
    def __int__(self):
        resize()
        return self.value
    __index__ = __int__
    def __float__(self):
        return float(self.__int__())
    def __rmul__(self, other):
        return other * self.__int__()
    __mul__ = __rmul__

def after():
    # The pin went with the call: the mode changes again.
    display.set_mode((300, 200))
    screen = display.get_surface()
    check(screen.get_size() == (300, 200), screen.get_size())
    screen.fill((1, 2, 3))
    display.set_mode((200, 150))
"""

# The collection trap: once armed, the next collection (threshold 1) runs
# trap["chaos"] from a weak reference's callback on a cycle that renews
# itself.  `Arms` is a number that arms it from inside a native call, and
# leaves objects alive so that the call's next allocation collects.
TRAP = """
class Node(object):
    pass
trap = {"armed": False, "fired": 0, "refs": [], "chaos": resize, "kept": []}
def sprung(ref):
    trap["refs"].remove(ref)
    arm()
    if trap["armed"]:
        trap["armed"] = False
        trap["fired"] += 1
        trap["chaos"]()
def arm():
    n = Node()
    n.loop = n
    trap["refs"].append(weakref.ref(n, sprung))
arm()

class Arms(object):
    def __init__(self, value):
        self.value = value
    def __div__(self, other):
        trap["armed"] = True
        gc.set_threshold(1)
        trap["kept"].append(([], []))
        return float(self.value) / other

def disarm():
    trap["armed"] = False
    gc.set_threshold(700)
"""

GFXDRAW_CALLS = """
import gorble_sdl2.gfxdraw as gfxdraw
R = Resize
C = (200, 10, 10)
POINTS = lambda: [(R(1), 1), (30, 5), (10, 40)]
CALLS = [
    ("pixel", lambda: (R(3), 4, C)),
    ("hline", lambda: (R(1), 30, 4, C)),
    ("vline", lambda: (4, R(1), 30, C)),
    ("rectangle", lambda: ((R(2), 2, 20, 20), C)),
    ("rounded_rectangle", lambda: ((R(2), 2, 20, 20), 3, C)),
    ("box", lambda: ((R(2), 2, 20, 20), C)),
    ("rounded_box", lambda: ((R(2), 2, 20, 20), 3, C)),
    ("line", lambda: (R(1), 1, 40, 30, C)),
    ("aaline", lambda: (R(1), 1, 40, 30, C)),
    ("thick_line", lambda: (R(1), 1, 40, 30, 3, C)),
    ("circle", lambda: (R(30), 30, 10, C)),
    ("arc", lambda: (R(30), 30, 10, 0, 90, C)),
    ("aacircle", lambda: (R(30), 30, 10, C)),
    ("filled_circle", lambda: (R(30), 30, 10, C)),
    ("ellipse", lambda: (R(30), 30, 10, 6, C)),
    ("aaellipse", lambda: (R(30), 30, 10, 6, C)),
    ("filled_ellipse", lambda: (R(30), 30, 10, 6, C)),
    ("pie", lambda: (R(30), 30, 10, 0, 90, C)),
    ("filled_pie", lambda: (R(30), 30, 10, 0, 90, C)),
    ("trigon", lambda: (R(1), 1, 30, 5, 10, 40, C)),
    ("aatrigon", lambda: (R(1), 1, 30, 5, 10, 40, C)),
    ("filled_trigon", lambda: (R(1), 1, 30, 5, 10, 40, C)),
    ("polygon", lambda: (POINTS(), C)),
    ("aapolygon", lambda: (POINTS(), C)),
    ("filled_polygon", lambda: (POINTS(), C)),
    ("textured_polygon", lambda: (POINTS(), Surface((8, 8)), R(0), 0)),
    ("bezier", lambda: (POINTS(), 4, C)),
]
"""


class WindowSurfacePinTest(ChildTest):
    """A call drawing on the screen Surface of a window without GL pins it;
    a mode change (or destroy) inside the call is refused, and the call
    finishes on valid pixels."""

    def assertEachRefused(self, lines, names):
        self.assertEqual([line.split()[0] for line in lines], names)
        for line in lines:
            self.assertNotEqual(line.split()[1], "0", "the change under %s was not refused" % line.split()[0])

    def test_gfxdraw_functions(self):
        lines = self.run_ok(WINDOW + GFXDRAW_CALLS + """
for name, args in CALLS:
    del refused[:]
    getattr(gfxdraw, name)(display.get_surface(), *args())
    print name, len(refused)
after()
print "ok"
""")
        self.assertEqual(len(lines), 27)
        self.assertEachRefused(lines, [line.split()[0] for line in lines])

    def test_surface_methods(self):
        lines = self.run_ok(WINDOW + """
real_import = __builtin__.__import__
def hooked(name, *rest):
    if name == "gorble_sdl2.display":
        resize()
    return real_import(name, *rest)

def importing(method):
    def call(s):
        __builtin__.__import__ = hooked
        try:
            return method(s)
        finally:
            __builtin__.__import__ = real_import
    return call

CALLS = [
    ("fill", lambda s: s.fill((Resize(10), 20, 30))),
    ("fill_rect", lambda s: s.fill((10, 20, 30), (Resize(1), 1, 20, 20))),
    ("map_rgb", lambda s: s.map_rgb((Resize(10), 20, 30))),
    ("set_colorkey", lambda s: s.set_colorkey((Resize(10), 20, 30))),
    ("set_alpha", lambda s: s.set_alpha(Resize(128))),
    ("set_clip", lambda s: s.set_clip((Resize(1), 1, 20, 20))),
    ("get_bounding_rect", lambda s: s.get_bounding_rect(Resize(1))),
    ("set_at", lambda s: s.set_at((1, 1), (Resize(10), 20, 30))),
    ("convert", importing(lambda s: s.convert())),
    ("convert_alpha", importing(lambda s: s.convert_alpha())),
]
for name, call in CALLS:
    del refused[:]
    call(display.get_surface())
    print name, len(refused)
after()
print "ok"
""")
        self.assertEachRefused(lines, ["fill", "fill_rect", "map_rgb", "set_colorkey", "set_alpha", "set_clip",
                                       "get_bounding_rect", "set_at", "convert", "convert_alpha"])

    def test_subsurface_of_the_screen(self):
        # Its pixels are the window surface's.
        self.run_ok(WINDOW + """
import gorble_sdl2.gfxdraw as gfxdraw
inner = display.get_surface().subsurface((10, 10, 50, 50)).subsurface((5, 5, 20, 20))
gfxdraw.box(inner, (Resize(0), 0, 20, 20), (7, 8, 9))
check(refused == [1], refused)
check(tuple(display.get_surface().get_at((16, 16)))[:3] == (7, 8, 9))
after()
print "ok"
""")

    def test_mode_set_by_a_finaliser_inside_a_mode_change(self):
        # The finaliser runs while the outer change makes its Surface: each
        # screen Surface must still end up with pixels of its own.
        self.run_ok(WINDOW + """
state = {"armed": True, "held": []}
class Fin(object):
    def __del__(self):
        if state["armed"]:
            state["armed"] = False
            display.set_mode((20, 10))
            state["held"].append(display.get_surface())
def arm():
    c = [Fin()]
    c.append(c)
arm()
gc.set_threshold(1)
display.set_mode((30, 20))
state["armed"] = False
gc.set_threshold(700)
check(len(state["held"]) == 1, state)
inner, outer = state["held"][0], display.get_surface()
check(inner._pixels_address != outer._pixels_address, "two Surfaces share the window's pixels")
display.set_mode((40, 30))
inner.fill((1, 2, 3))
check(tuple(inner.get_at((0, 0)))[:3] == (1, 2, 3))
print "ok"
""")

    def test_destroy_and_quit_refused(self):
        self.run_ok(WINDOW + """
import gorble_sdl2.gfxdraw as gfxdraw
class Ends(object):
    def __int__(self):
        for end in (display.get_window().destroy, display.quit):
            try:
                end()
            except BufferError:
                refused.append(1)
        return 1
gfxdraw.pixel(display.get_surface(), Ends(), 1, (1, 2, 3))
check(len(refused) == 2, refused)
after()
print "ok"
""")

    def test_blit_with_surface_alpha(self):
        # The surface alpha is made per-pixel alpha in a temporary Surface,
        # whose construction looks up the display module: the hook resizes.
        self.run_ok(WINDOW + """
real_import = __builtin__.__import__
def hooked(name, *rest):
    if name == "gorble_sdl2.display":
        resize()
    return real_import(name, *rest)
win = display.get_surface()
win.fill((10, 20, 30))
win.set_alpha(128)
dst = Surface((64, 64), 0x80000000, 32)
__builtin__.__import__ = hooked
try:
    dst.blit(win, (0, 0))
finally:
    __builtin__.__import__ = real_import
check(refused, refused)
check(tuple(dst.get_at((5, 5)))[:3] == (10, 20, 30), dst.get_at((5, 5)))
after()
print "ok"
""")

    def test_smoothscale_into_screen_under_collection(self):
        self.run_ok(WINDOW + TRAP + """
import gorble_sdl2.transform as transform
src = Surface((40, 30))
src.fill((9, 8, 7))
try:
    transform.smoothscale(src, (Arms(20), 15), display.get_surface())
finally:
    disarm()
check(trap["fired"] and refused, (trap["fired"], refused))
check(tuple(display.get_surface().get_at((3, 3)))[:3] == (9, 8, 7))
after()
print "ok"
""")

    def test_save_png_with_a_resizing_write(self):
        self.run_ok(WINDOW + """
import _tavik
class Out(object):
    def __init__(self):
        self.chunks = []
    def write(self, data):
        self.chunks.append(data)
        if len(self.chunks) == 2:
            resize()
out = Out()
try:
    _tavik.save_png(display.get_surface(), out)
except (IOError, BufferError):
    pass
check(refused and len(out.chunks) >= 2, (refused, len(out.chunks)))
after()
print "ok"
""")


FONT = CHECK + """
import gorble_sdl2.font as font
from gorble_sdl2.font import Font
font.init()
FONT = font.get_default_font()
f = Font(FONT, 20)
small = f.get_height()
refused = []
def again():
    try:
        f.__init__(FONT, 40)
    except BufferError:
        refused.append(1)

class Chars(object):
    def __iter__(self):
        yield u"a"
        again()
        yield u"b"

class Text(unicode):
    def encode(self, *args):
        again()
        return unicode.encode(self, *args)
"""


class FontPinTest(ChildTest):
    """A second Font.__init__ from script code run by a call using the font
    is refused; once the call returned it replaces the font whole."""

    def test_reinit_refused_under_calls(self):
        lines = self.run_ok(FONT + """
for name, call in [("metrics", lambda: f.metrics(Chars())),
                   ("render", lambda: f.render(Text(u"hello"), True, (255, 255, 255))),
                   ("size", lambda: f.size(Text(u"hello")))]:
    del refused[:]
    call()
    print name, len(refused), f.get_height() == small
f.__init__(FONT, 40)
check(f.get_height() > small)
check(f.render(u"hi", True, (255, 255, 255)).get_height() >= f.get_height())
print "ok"
""")
        self.assertEqual(lines, ["metrics 1 True", "render 1 True", "size 1 True"])

    def test_quit_refused_under_a_call(self):
        self.run_ok(FONT + """
class Quits(object):
    def __iter__(self):
        yield u"a"
        try:
            font.quit()
        except BufferError:
            refused.append(1)
        yield u"b"
check(len(f.metrics(Quits())) == 2)
check(refused == [1])
print "ok"
""")


FTFONT = CHECK + """
import tavik.config, tavik.game
import tavik.text.ftfont as ft
ft.init()
DATA = open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb").read()
refused = []

class File(object):
    def __init__(self):
        self.position = 0
        self.hostile = None
    def seek(self, position, whence=0):
        self.position = position if whence == 0 else len(DATA) + position
    def tell(self):
        return self.position
    def read(self, n):
        if self.hostile:
            hostile, self.hostile = self.hostile, None
            hostile()
        chunk = DATA[self.position:self.position + n]
        self.position += len(chunk)
        return chunk

f = File()
# The font holds the only reference to its face.
fnt = ft.FTFont(ft.FTFace(f, 0, "x"), 24, 0, False, 0, True, False, None)
other = ft.FTFace(File(), 0, "y")
def again():
    try:
        fnt.__init__(other, 30, 0, False, 0, True, False, None)
    except BufferError:
        refused.append(1)
"""


class FTFontPinTest(ChildTest):
    """A second FTFont.__init__ from the face file's read, while FreeType
    reads the face for the font, is refused; the face is neither freed nor
    leaked, and afterwards the font can be re-initialised whole."""

    def test_reinit_from_read_during_glyphs(self):
        lines = self.run_ok(FTFONT + """
f.hostile = again
glyphs = fnt.glyphs(u"Hello")
print len(glyphs), len(refused)
fnt.__init__(other, 30, 0, False, 0, True, False, None)
print fnt.ascent < fnt.glyphs(u"H")[0].ascent or fnt.ascent > 0
print "ok"
""")
        self.assertEqual(lines, ["5 1", "True"])

    def test_reinit_empties_the_glyph_cache(self):
        self.run_ok(FTFONT + """
small = fnt.bounds(fnt.glyphs(u"W"), (0, 0, 0, 0))
fnt.__init__(other, 48, 0, False, 0, True, False, None)
large = fnt.bounds(fnt.glyphs(u"W"), (0, 0, 0, 0))
check(large[2] - large[0] > small[2] - small[0], (small, large))
print "ok"
""")


class UguuMemoryTest(support.TestCase):
    """The memory behind a uguu pointer stays while the pointer lives, and a
    buffer's items are read as its block holds them."""

    @classmethod
    def setUpClass(cls):
        _gltest.create()
        u.load()

    def test_pointer_through_buffer_object_locks_its_bytearray(self):
        ba = bytearray("x" * 64)
        p = ptr(buffer(ba))
        self.assertRaises(BufferError, ba.__delitem__, slice(None))
        self.assertEqual(len(ba), 64)
        del p
        del ba[:]
        self.assertEqual(len(ba), 0)

    def test_pointer_through_buffer_over_unlockable_memory_refused(self):
        with self.assertRaises(TypeError) as caught:
            ptr(buffer(array.array("b", [1, 2, 3])))
        self.assertIn("argument 'o'", str(caught.exception))
        # Immutable memory needs no lock of its own.
        self.assertIsNotNone(ptr(buffer("abc")))

    def test_items_read_as_the_block_holds_them(self):
        class Both(IntBuffer, BytesBuffer):
            pass
        x = Both([1, 2, 3])
        self.assertEqual(x[2], 3)
        BytesBuffer.__init__(x, 16)
        self.assertRaises(TypeError, x.__getitem__, 15)
        self.assertEqual(memoryview(x).format, "B")


class UguuChildTest(ChildTest):

    def test_uninitialised_buffers_export_no_bytes(self):
        lines = self.run_ok("""
import tavik.gl2.uguu as u
class Skips(u.IntBuffer):
    def __init__(self):
        pass
for b in (u.Buffer(), Skips()):
    m = memoryview(b)
    print m.format, m.itemsize, len(m.tobytes())
print "ok"
""")
        self.assertEqual(lines, ["B 1 0", "B 1 0"])

    def test_shader_source_refuses_a_list_buffer_holding_ints(self):
        lines = self.run_ok("""
import _gltest
import tavik.gl2.uguu as u
_gltest.create()
u.load()
shader = u.glCreateShader(u.GL_VERTEX_SHADER)
class Both(u.BytesListBuffer, u.IntBuffer):
    pass
strings = Both(["void main() {}\\0"] * 3)
u.IntBuffer.__init__(strings, [1, 2, 3])
try:
    u.glShaderSource(shader, 3, strings, None)
except TypeError as e:
    print e
print "ok"
""")
        self.assertEqual(lines, ["argument 'string' must be a BytesListBuffer holding pointers"])


# The model renderer's suite draw object (a window with GL and the
# offscreen framebuffer), in the child.
GL2 = CHECK + """
import gc, sys, weakref
sys.path.insert(0, %r)
import gl2support as S
d = S.draw_object()
print "ready"
""" % support.HELPERS


class GL2ReinitTest(ChildTest):
    """A second __init__ of a model renderer object from script code run
    inside a call using it: the call keeps what it read (or the re-init is
    refused), and nothing it uses is freed under it."""

    def run_ok(self, source):
        # What the renderer prints as it starts comes before "ready".
        lines = ChildTest.run_ok(self, source)
        return lines[lines.index("ready") + 1:]

    def test_texture_reinit_during_its_upload(self):
        # The finaliser makes the texture taller than its surface while the
        # upload runs: the upload reads the rows it checked.
        lines = self.run_ok(GL2 + """
from tavik.gl2.gl2texture import Texture
surf = S.surface((1000, 1000), (10, 20, 30, 255))
tex = Texture((1000, 1000), d.texture_loader)
tex.from_surface(surf)
keep = [surf]
del surf
class Node(object):
    pass
trap = {"armed": False, "fired": 0, "refs": []}
def sprung(ref):
    trap["refs"].remove(ref)
    arm()
    if trap["armed"]:
        trap["armed"] = False
        gc.set_threshold(700)
        trap["fired"] += 1
        tex.__init__((1000, 16000), d.texture_loader)
def arm():
    n = Node()
    n.loop = n
    trap["refs"].append(weakref.ref(n, sprung))
arm()
load = tex.load_gltexture
trap["armed"] = True
gc.set_threshold(1)
load()
print trap["fired"], tex.loaded, tex.width, tex.height
print "ok"
""")
        self.assertEqual(lines, ["1 True 1000 16000"])

    def test_loader_reinit_from_a_name_in_cleanup(self):
        # The hash of a listed name initialises the loader again, which
        # replaces the set of allocated names being searched (keeping the
        # names in a new one).
        lines = self.run_ok(GL2 + """
from tavik.gl2.gl2texture import TextureLoader
loader = TextureLoader(d)
state = list(loader.__reduce__()[2])
state[0] = set(xrange(1000000, 1040000))
class Name(object):
    def __hash__(self):
        loader.__init__(d)
        return 5
    def __eq__(self, other):
        return False
state[2] = [Name()]
loader.__setstate__(tuple(state))
del state
loader.cleanup()
allocated, free_list = loader.__reduce__()[2][:3:2]
print len(allocated), free_list
print "ok"
""")
        self.assertEqual(lines, ["40000 []"])

    def test_drawing_context_reinit_refused_while_it_draws(self):
        # The model's mesh lookup tries to drop the context's draw object
        # (held by nothing else); memory reused after it would be read as
        # the draw object.
        lines = self.run_ok(GL2 + """
import tavik.gl2.gl2draw as gl2draw
from tavik.gl2.gl2texture import Model
from tavik.gl2.gl2geometry import Mesh
from tavik.display.matrix import Matrix
refused = []
junk = []
class Evil(Model):
    @property
    def mesh(self):
        try:
            ctx.__init__(None)
        except BufferError as e:
            refused.append(str(e))
        junk.extend(["A" * n for n in range(1, 1200) for _ in range(4)])
        return Mesh()
    @mesh.setter
    def mesh(self, value):
        pass
ctx = gl2draw.GL2DrawingContext(gl2draw.GL2Draw("gl2", True))
try:
    ctx.draw_model(Evil((4, 4), Mesh(), ("tavik.texture",), {}), Matrix(None))
except AttributeError as e:
    print e
print refused
ctx.__init__(None)
print "ok"
""")
        self.assertEqual(lines, ["'NoneType' object has no attribute 'get'",
                                 "['cannot initialise a GL2DrawingContext again while it draws']"])


if __name__ == "__main__":
    unittest.main()
