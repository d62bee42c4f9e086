"""What the tavik.gl.gldraw suites share: the environment and the GL
context they run in, temporary replacement of module values, fakes of the
binding and the texture module, the draw object's hidden fields reached
through its pickled state, renders that record their texture requests, and
the real-window scene the drawing tests read back with screenshot.

The binding and the script layer are reached through module globals and
attribute chains at each use, so most tests replace them with small fakes;
the drawing tests run against the offscreen driver's real GLES context and
read the frame back with screenshot.
"""

import os
os.environ["TAVIK_GL_ENVIRON"] = "shader"  # Mesa's ES lists no ARB shader extensions
os.environ["TAVIK_GL_RTT"] = "fbo"

import contextlib
import ctypes
import types

import gorble_sdl2.display as display
import gorble_sdl2.locals as L
from gorble_sdl2.surface import Surface
# The script-layer modules the draw object reaches through attribute chains
# at each use: loaded here so that every suite runs with all of them.
import tavik
import tavik.config  # noqa: F401
import tavik.display
import tavik.display.interface  # noqa: F401
import tavik.display.log
import tavik.display.pgrender  # noqa: F401
import tavik.display.video  # noqa: F401
import tavik.game
import tavik.gl.gltexture  # noqa: F401
from tavik.display.render import Render
import tavik.gl.gldraw as gd
from tavik.gl.gldraw import Environ, GLDraw
from tavik.gl.gltexture import TextureGrid

from pixels import RGBA
import support
from support import logged, replaced  # noqa: F401 (the gldraw suites reach them here)

GLES = ctypes.CDLL("libGLESv2.so.2")
for _name in ("glIsProgram", "glIsFramebuffer", "glIsEnabled"):
    getattr(GLES, _name).restype = ctypes.c_ubyte
GL_BLEND = 0x0BE2

VIRTUAL = (200, 150)


quiet = support.quiet
tavik.display.log.write = quiet

def open_test_window():
    """A GL context for the tests that upload textures; the scene tests make
    their own window through the draw object."""
    support.open_gl_window((64, 64))


open_test_window()


@contextlib.contextmanager
def environment(**values):
    old = dict((k, os.environ.get(k)) for k in values)
    for k, v in values.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v
    try:
        yield
    finally:
        for k, v in old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def surface(size, color):
    s = Surface(size, 0, 32, RGBA)
    s.fill(color)
    return s


class Counting(object):
    """An init/deinit pair that counts its calls."""

    def __init__(self):
        self.calls = []

    def init(self):
        self.calls.append("init")

    def deinit(self):
        self.calls.append("deinit")


class CountingEnviron(Environ, Counting):
    """An environment whose GL operations do nothing, with counted init and deinit."""


# ---------------------------------------------------------------- fakes of the binding

class FakeWindow(object):

    def __init__(self, size, flags=0):
        self.size = size
        self.flags = flags

    def get_size(self):
        return self.size

    def get_flags(self):
        return self.flags

    def get_window_flags(self):
        return self.flags


class FakeDisplay(object):
    """The display module as the mode set-up calls it; records the calls."""

    def __init__(self, window_size=(800, 600), drawable=None, bounds=(0, 0, 1920, 1080), fail=()):
        self.calls = []
        self.window = None
        self.window_size = window_size
        self.drawable = drawable
        self.bounds = bounds
        self.fail = fail

    def get_window(self):
        return self.window

    def init(self):
        self.calls.append(("init",))

    def quit(self):
        self.calls.append(("quit",))

    def get_surface(self):
        return self.window

    def get_display_bounds(self, index):
        return self.bounds

    def gl_set_attribute(self, flag, value):
        self.calls.append(("gl_set_attribute", flag, value))

    def set_mode(self, size, flags):
        self.calls.append(("set_mode", size, flags))
        if flags & L.WINDOW_FULLSCREEN_DESKTOP == L.WINDOW_FULLSCREEN_DESKTOP and "fullscreen" in self.fail:
            raise FakeError("no full screen")
        if "windowed" in self.fail:
            raise FakeError("no window")
        self.window = FakeWindow(self.window_size, flags)
        return self.window

    def get_drawable_size(self):
        return self.drawable or self.window_size

    def flip(self):
        self.calls.append(("flip",))


class FakeError(RuntimeError):
    pass


class FakeMouse(object):

    def __init__(self, pos=(0, 0)):
        self.pos = pos
        self.calls = []

    def get_pos(self):
        self.calls.append(("get_pos",))
        return self.pos

    def set_pos(self, pos):
        self.calls.append(("set_pos", pos))

    def set_visible(self, flag):
        self.calls.append(("set_visible", flag))



def fake_gorble(display=None, mouse=None):
    g = types.ModuleType("gorble_sdl2")
    for name in dir(L):
        if name.isupper():
            setattr(g, name, getattr(L, name))
    g.error = FakeError
    g.display = display or FakeDisplay()
    g.mouse = mouse or FakeMouse()
    g.Surface = Surface
    return g


# ---------------------------------------------------------------- the hidden fields

fields = sorted(["did_init", "did_texture_test", "environ", "rtt", "window", "virtual_size", "physical_size",
                 "drawable_size", "virtual_box", "physical_box", "mouse_old_visible", "mouse_info", "texture_cache",
                 "last_redraw_time", "redraw_period", "info", "old_fullscreen", "fullscreen_surface", "display_info",
                 "clip_cache", "fast_dissolve", "allow_fixed", "default_clip", "did_render_to_texture", "dpi_scale",
                 "ready_texture_queue", "clip_rtt_box", "draw_per_virt", "virt_to_draw", "draw_to_virt",
                 "fast_redraw_frames"])


UNPICKLE = getattr(gd, "__pyx_unpickle_GLDraw")


def state_of(d):
    """The 31 fields in the order of their names, as pickling sees them."""
    reduced = d.__reduce__()
    state = reduced[1][2] if reduced[1][2] is not None else reduced[2]
    return state[:len(fields)]


def field(d, name):
    return state_of(d)[fields.index(name)]


def with_fields(d, **values):
    """A copy of d with fields set (hidden ones too), through its pickled state."""
    state = list(state_of(d))
    for name, value in values.items():
        state[fields.index(name)] = value
    copy = UNPICKLE(type(d), 0x9a81390, None)
    copy.__setstate__(tuple(state) + ((d.__dict__,) if hasattr(d, "__dict__") else ()))
    return copy


# ---------------------------------------------------------------- fakes of the texture module

class FakeModule(object):
    def __init__(self, **values):
        self.__dict__.update(values)


class FakeTextures(object):
    """The texture module as init and the frame see it."""

    def __init__(self, test_result=True):
        self.calls = []
        self.test_result = test_result

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def call(*args):
            self.calls.append(name)
            if name == "test_texture_sizes":
                return self.test_result
        return call


# ---------------------------------------------------------------- renders that record their textures

class TextureRender(Render):
    """A render whose render_to_texture answers a fixed grid and records the calls."""

    def render_to_texture(self, alpha=True):
        self.asked.append(alpha)
        return self.grid


def texture_render(w=10, h=10):
    """A TextureRender whose one child is a grid of its own."""
    r = TextureRender(w, h)
    r.asked = []
    r.grid = TextureGrid(w, h)
    r.leaf = TextureGrid(w, h)
    r.blit(r.leaf, (0, 0))
    return r


# ---------------------------------------------------------------- real-window scenes

class Scene(support.TestCase):
    """A real window, a real draw object, frames read back with screenshot."""

    size = (400, 300)
    physical = (400, 300)

    @classmethod
    def setUpClass(cls):
        # Each scene opens a window of its own.  The offscreen video driver
        # draws into a GL surface that keeps the size its window opened
        # with; a window merely resized to a larger size would read back
        # transparent black past it.
        display.quit()
        cls.d = GLDraw()
        tavik.display.draw = cls.d
        tavik.game.interface = FakeModule(get_mouse_info=lambda: (True, 0, 0, None), frame_time=0.0)
        with replaced(tavik.display.log, exception=quiet):
            if not cls.d.set_mode(cls.size, cls.physical, False):
                raise RuntimeError("set_mode failed")

    @classmethod
    def tearDownClass(cls):
        # As a game closes its window, the renderer letting its GL objects
        # go first; the suite's own window comes back for the classes after.
        cls.d.quit()
        display.quit()
        open_test_window()

    def assertPixel(self, shot, xy, expected):
        actual = tuple(shot.get_at(xy))
        if any(abs(a - e) > 2 for a, e in zip(actual, expected)):
            self.fail("pixel %r is %r, not %r" % (xy, actual, expected))


RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255), \
    (0, 0, 0, 255)


def filled(w, h, color):
    """A render holding one surface of that colour."""
    return group(w, h, (surface((w, h), color), 0, 0))


def group(w, h, *children, **fields):
    """A Render of that size with children (what, x, y) and fields set."""
    r = fields.pop("cls", Render)(w, h)
    for what, x, y in children:
        if isinstance(x, float):
            r.subpixel_blit(what, (x, y))
        else:
            r.blit(what, (x, y))
    for name, value in fields.items():
        setattr(r, name, value)
    return r
