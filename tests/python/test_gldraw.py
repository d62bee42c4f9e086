"""tavik.gl.gldraw: the module, the GLDraw object and its fields, redraw
pacing, clipping, surface textures, render-to-texture passes, the tree walk,
mode set-up and screen geometry, GL set-up, frames, pointer translation, the
cursor and screenshots.

The binding and the script layer are reached through module globals and
attribute chains at each use, so most tests replace them with small fakes;
the drawing tests run against the offscreen driver's real GLES context and
read the frame back with screenshot.
"""

import os
os.environ["TAVIK_GL_ENVIRON"] = "shader"  # Mesa's ES lists no ARB shader extensions
os.environ["TAVIK_GL_RTT"] = "fbo"

import collections
import contextlib
import ctypes
import cPickle
import math
import pickle
import sys
import types
import unittest
import weakref

import gorble_sdl2
import gorble_sdl2.display as display
from gorble_sdl2.surface import Surface
import tavik
import tavik.config
import tavik.display
import tavik.display.interface
import tavik.display.log
import tavik.display.pgrender
import tavik.display.render as R
import tavik.display.video
import tavik.game
from tavik.display.matrix import Matrix, Matrix2D
from tavik.display.render import Render
import tavik.gl.gldraw as gd
import tavik.gl.gltexture as gt
from tavik.gl.gldraw import Environ, GLDraw
from tavik.gl.gltexture import TextureGrid

from _gldrawtest import Recorder
import glstate
import support

GLES = ctypes.CDLL("libGLESv2.so.2")
for _name in ("glIsProgram", "glIsFramebuffer", "glIsEnabled"):
    getattr(GLES, _name).restype = ctypes.c_ubyte
GL_BLEND = 0x0BE2

VIRTUAL = (200, 150)
RGBA = (0xFF, 0xFF00, 0xFF0000, 0xFF000000)


def quiet(*args):
    pass


tavik.display.log.write = quiet

def open_test_window():
    """A GL context for the tests that upload textures; the scene tests make
    their own window through the draw object."""
    support.open_gl_window((64, 64))


open_test_window()


@contextlib.contextmanager
def replaced(owner, **values):
    """Sets attributes for the block, then puts the old values back (or
    removes those that did not exist)."""
    missing = object()
    old = dict((name, getattr(owner, name, missing)) for name in values)
    for name, value in values.items():
        setattr(owner, name, value)
    try:
        yield
    finally:
        for name, value in old.items():
            if value is missing:
                delattr(owner, name)
            else:
                setattr(owner, name, value)


@contextlib.contextmanager
def logged():
    lines = []
    with replaced(tavik.display.log, write=lambda *args: lines.append(args)):
        yield lines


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


import gorble_sdl2.locals as L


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


# ---------------------------------------------------------------- the module

class ModuleTest(support.TestCase):

    def test_globals(self):
        self.assertIs(gd.gltexture, gt)
        self.assertIs(gd.gorble, gorble_sdl2)
        self.assertIs(gd.tavik, tavik)
        for name in ("os", "weakref", "array", "time", "math"):
            self.assertIs(getattr(gd, name), sys.modules[name])
        self.assertIsNone(gd.glenviron_fixed)
        self.assertIsNone(gd.glenviron_limited)
        self.assertIs(gd.glenviron_shader, sys.modules["tavik.gl.glenviron_shader"])
        self.assertIs(gd.glrtt_fbo, sys.modules["tavik.gl.glrtt_fbo"])
        self.assertIs(gd.glrtt_copy, sys.modules["tavik.gl.glrtt_copy"])
        self.assertTrue(callable(getattr(gd, "__pyx_unpickle_GLDraw")))
        self.assertTrue(callable(getattr(gd, "__pyx_unpickle_Environ")))

    def run_fresh(self, source):
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, err)
        return out.strip().splitlines()[-1]

    def test_import_order_and_fresh_state(self):
        for first, second in [("gltexture", "gldraw"), ("gldraw", "gltexture")]:
            out = self.run_fresh(
                "import tavik.gl.%s\nimport tavik.gl.%s as a, tavik.gl.gldraw as d\n"
                "print d.gltexture is __import__('tavik.gl.gltexture').gl.gltexture, d.vsync, d.frame_times"
                % (first, second))
            self.assertEqual(out, "True True []")

    def test_ios_drops_the_copy_strategy(self):
        out = self.run_fresh("import tavik\ntavik.ios = True\nimport tavik.gl.gldraw as d\n"
                             "import tavik.gl.glrtt_copy\nprint d.glrtt_copy")
        self.assertEqual(out, "None")

    def test_operation_code_not_an_integer(self):
        status, out, err = support.run_source(
            "import tavik.display.render as r\nr.DISSOLVE = 'x'\nimport tavik.gl.gldraw\n")
        self.assertNotEqual(status, 0)
        self.assertIn("TypeError: an integer is required", err)

    def test_rtt_base(self):
        base = gd.Rtt()
        self.assertEqual((base.init(), base.deinit()), (None, None))
        drawn = []
        self.assertRaisesMessage(Exception, "Not implemented.", base.render, None, 0, 0, 0, 1, 1, drawn.append)
        self.assertEqual(drawn, [])
        self.assertRaisesMessage(Exception, "Not implemented.", base.get_size_limit, 1024)
        self.assertRaisesMessage(TypeError, "get_size_limit() takes exactly 2 positional arguments (1 given)",
                                 base.get_size_limit)
        self.assertEqual(gd.Rtt.__doc__, "\n    Subclasses of this class handle rendering to a texture.\n    ")
        self.assertEqual(gd.Rtt.__module__, "tavik.gl.gldraw")

    def test_egl_entry_points(self):
        exe = ctypes.CDLL(None)
        exe.egl_init.restype = ctypes.c_void_p
        self.assertEqual(exe.egl_available(), 0)
        self.assertIsNone(exe.egl_init(None, 1))
        exe.egl_swap()

    def test_plain_environ_does_nothing(self):
        grid = gt.texture_grid_from_surface(surface((4, 4), (255, 0, 0, 255)), False)
        self.assertIsNone(gt.blit(grid, 0.0, 0.0, Matrix2D(1, 0, 0, 1), 1.0, 1.0, Environ(), False))


# ---------------------------------------------------------------- the object

class ObjectTest(support.TestCase):

    def test_construction(self):
        d = GLDraw()
        self.assertEqual(d.info, {"resizable": True, "additive": True, "renderer": "gl"})
        self.assertEqual(d.fast_redraw_frames, 0)
        for name in ("rtt", "physical_size", "drawable_size", "virtual_box", "physical_box", "fullscreen_surface",
                     "clip_rtt_box", "draw_per_virt", "virt_to_draw", "draw_to_virt"):
            self.assertIsNone(getattr(d, name), name)
        self.assertEqual(field(d, "allow_fixed"), True)
        self.assertEqual(field(GLDraw(False), "allow_fixed"), False)
        self.assertEqual(field(GLDraw(allow_fixed=0), "allow_fixed"), False)
        self.assertEqual(field(d, "mouse_info"), (0, 0, None))
        self.assertIs(field(d, "mouse_info"), field(GLDraw(), "mouse_info"))
        self.assertEqual(field(d, "redraw_period"), 0.2)
        self.assertIsInstance(field(d, "texture_cache"), weakref.WeakKeyDictionary)
        self.assertIsInstance(field(d, "ready_texture_queue"), weakref.WeakSet)

    def test_dpi_scale_from_the_script_layer(self):
        with replaced(tavik.display.interface, dpi_scale=1.1):
            d = GLDraw()
        self.assertEqual(field(d, "dpi_scale"), 1.100000023841858)
        with replaced(tavik.display.interface, dpi_scale="x"):
            self.assertRaises(TypeError, GLDraw)

    def test_properties(self):
        d = GLDraw()
        cases = [
            ("physical_size", [1, 2], TypeError, "Expected tuple, got list"),
            ("drawable_size", R.IDENTITY, TypeError, "Expected tuple, got tavik.display.matrix.Matrix2D"),
            ("clip_rtt_box", type("T", (tuple,), {})(), TypeError, "Expected tuple, got T"),
            ("info", [], TypeError, "Expected dict, got list"),
            ("virt_to_draw", (1, 2), TypeError, "Cannot convert tuple to tavik.display.matrix.Matrix"),
            ("draw_to_virt", 1.0, TypeError, "Cannot convert float to tavik.display.matrix.Matrix"),
            ("fast_redraw_frames", "3", TypeError, "an integer is required"),
            ("fast_redraw_frames", 2 ** 31, OverflowError, "value too large to convert to int"),
        ]
        for name, value, error, message in cases:
            before = getattr(d, name)
            self.assertRaisesMessage(error, message, setattr, d, name, value)
            self.assertIs(getattr(d, name), before, name)
        for name, value in [("physical_size", (1, 2)), ("virt_to_draw", Matrix2D(2, 0, 0, 2)), ("rtt", 5),
                            ("info", {}), ("draw_per_virt", 1.5), ("fullscreen_surface", "s")]:
            setattr(d, name, value)
            self.assertIs(getattr(d, name), value)
            delattr(d, name)
            self.assertIsNone(getattr(d, name))
        d.fast_redraw_frames = 2.7
        self.assertEqual(d.fast_redraw_frames, 2)
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, d, "fast_redraw_frames")
        for hidden in ("environ", "window", "did_init", "clip_cache", "default_clip", "mouse_info"):
            self.assertFalse(hasattr(d, hidden), hidden)

    def test_init_again(self):
        d = GLDraw()
        m = Matrix2D(2, 0, 0, 2)
        d.virt_to_draw = m
        d.info["x"] = 1
        d.fast_redraw_frames = 5
        d.__init__()
        self.assertEqual(d.info, {"resizable": True, "additive": True, "renderer": "gl"})
        self.assertIs(d.virt_to_draw, m)
        self.assertEqual(d.fast_redraw_frames, 0)

    def test_pickling(self):
        # The weak containers do not pickle; a draw object without them does.
        d = with_fields(GLDraw(), texture_cache=None, ready_texture_queue=None, environ=Environ())
        d.physical_size = (10, 20)
        d.fast_redraw_frames = 3
        for module in (pickle, cPickle):
            copy = module.loads(module.dumps(d, 2))
            self.assertEqual((copy.physical_size, copy.fast_redraw_frames, copy.info), ((10, 20), 3, d.info))
            self.assertIsInstance(field(copy, "environ"), Environ)
        self.assertEqual(d.__reduce__()[1][1], 0x9a81390)
        error = self.assertRaisesMessage(pickle.PickleError, None, UNPICKLE, GLDraw, 1, None)
        self.assertTrue(str(error).startswith("Incompatible checksums (1 vs 0x9a81390 = (allow_fixed, "))
        self.assertRaisesMessage(TypeError, "Cannot convert str to tavik.gl.gldraw.Environ",
                                 with_fields, GLDraw(), environ="x")
        self.assertIsInstance(cPickle.loads(cPickle.dumps(Environ())), Environ)
        self.assertEqual(Environ().__reduce__()[1][1], 0xd41d8cd)

    def test_texture_size_and_quit(self):
        with replaced(gt, total_texture_size=32768, texture_count=2):
            self.assertEqual(GLDraw().get_texture_size(), (32768, 2))
        d = GLDraw()
        dealloc = []
        with replaced(tavik.display, gl_size="old"), replaced(gt, dealloc_textures=lambda: dealloc.append(1)):
            self.assertIsNone(d.quit())
            self.assertIsNone(tavik.display.gl_size)
        self.assertEqual(dealloc, [1, 1])  # kill_textures, then quit itself
        d.rtt = Counting()
        d.physical_size = (3, 4)
        with replaced(tavik.display, gl_size=None), replaced(gt, dealloc_textures=quiet):
            d.quit()
            self.assertEqual(tavik.display.gl_size, (3, 4))
        self.assertEqual(d.rtt.calls, ["deinit"])

    def test_argument_counts(self):
        d = GLDraw()
        cases = [
            (d.set_mode, (1, 2), "set_mode() takes exactly 3 positional arguments (2 given)"),
            (d.draw_screen, (1,), "draw_screen() takes at least 2 positional arguments (1 given)"),
            (d.clip_mode_rtt, (0, 0, 1), "clip_mode_rtt() takes exactly 4 positional arguments (3 given)"),
            (d.draw_transformed, (1,), "draw_transformed() takes exactly 9 positional arguments (1 given)"),
            (d.translate_point, (1,), "translate_point() takes exactly 2 positional arguments (1 given)"),
        ]
        for method, args, message in cases:
            self.assertRaisesMessage(TypeError, message, method, *args)
        self.assertRaises(TypeError, d.mutated_surface)
        Box = collections.namedtuple("Box", "x0 y0 x1 y1")  # a tuple subclass is refused too
        for clip, given in [([0, 0, 1, 1], "list"), (Box(0, 0, 1, 1), "Box")]:
            message = "Argument 'clip' has incorrect type (expected tuple, got %s)" % given
            self.assertRaisesMessage(TypeError, message, d.set_clip, clip)
            self.assertRaisesMessage(TypeError, message, d.draw_transformed, None, clip, 0, 0, 1, 1, None, 0, 0)
        self.assertRaisesMessage(
            TypeError, "Argument 'reverse' has incorrect type (expected tavik.display.matrix.Matrix, got int)",
            d.draw_transformed, None, None, 0, 0, 1, 1, 3, False, False)

    def test_collection(self):
        d = GLDraw()
        holder = Counting()
        holder.d = d
        d.rtt = holder
        ref = weakref.ref(holder)
        del d, holder
        import gc
        gc.collect()
        self.assertIsNone(ref())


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


# ---------------------------------------------------------------- pacing

class PacingTest(support.TestCase):

    def setUp(self):
        self.clock = support.FakeClock()
        self.mouse = FakeMouse((11, 20))
        self.patches = [replaced(gd, time=self.clock, gorble=fake_gorble(mouse=self.mouse)),
                        replaced(tavik.config, fast_redraw_frames=3),
                        replaced(tavik.game.preferences, gl_powersave=True)]
        for p in self.patches:
            p.__enter__()
        self.d = GLDraw()

    def tearDown(self):
        for p in reversed(self.patches):
            p.__exit__(None, None, None)

    def test_first_call_is_late(self):
        self.assertTrue(self.d.should_redraw(False, False, True))
        self.assertEqual(field(self.d, "last_redraw_time"), 1000.0)
        self.assertFalse(self.d.should_redraw(False, False, True))

    def test_fast_frames_count_down(self):
        d = self.d
        d.should_redraw(False, False, True)
        self.assertTrue(d.should_redraw(True, False, True))
        self.assertEqual(d.fast_redraw_frames, 3)
        for left in (2, 1, 0):
            self.assertTrue(d.should_redraw(False, False, True))
            self.assertEqual(d.fast_redraw_frames, left)
        self.clock.now += 0.1
        self.assertFalse(d.should_redraw(False, False, True))

    def test_period(self):
        d = self.d
        d.should_redraw(False, False, True)
        self.clock.now = 1000.2  # exactly the period: not late
        self.assertFalse(d.should_redraw(False, False, True))
        self.clock.now = 1000.2001
        self.assertTrue(d.should_redraw(False, False, True))
        self.assertEqual(field(d, "last_redraw_time"), 1000.2001)
        for _ in range(2):
            self.assertTrue(d.should_redraw(False, False, False))

    def test_cursor_movement(self):
        cases = [((10, 20, None), False, 0), ((10, 20, "texture"), True, 1), ((11, 20, "texture"), False, 1)]
        for mouse_info, redraws, reads in cases:
            d = with_fields(GLDraw(), mouse_info=mouse_info)
            d.should_redraw(True, False, True)  # not late afterwards
            d.fast_redraw_frames = 0
            del self.mouse.calls[:]
            self.assertEqual(d.should_redraw(False, False, True), redraws, mouse_info)
            self.assertEqual(len(self.mouse.calls), reads, mouse_info)
        d = with_fields(GLDraw(), mouse_info=(1, 2))
        self.assertTrue(d.should_redraw(True, False, True))  # not unpacked when a redraw is asked for
        self.assertRaisesMessage(ValueError, "need more than 2 values to unpack", d.should_redraw, False, False, True)

    def test_can_block(self):
        d = self.d
        self.assertTrue(d.can_block())
        for frames in (2, -1):
            d.fast_redraw_frames = frames
            self.assertFalse(d.can_block())
        d.fast_redraw_frames = 0
        with replaced(tavik.game.preferences, gl_powersave=False):
            self.assertFalse(d.can_block())

    def test_configured_frames_not_an_integer(self):
        with replaced(tavik.config, fast_redraw_frames="x"):
            self.assertRaisesMessage(TypeError, "an integer is required", self.d.should_redraw, True, False, True)
        self.assertEqual(self.d.fast_redraw_frames, 0)


# ---------------------------------------------------------------- clipping

class ClipTest(support.TestCase):

    def setUp(self):
        self.env = Recorder()
        self.d = with_fields(GLDraw(), environ=self.env)

    def clip_calls(self):
        return [c[0] for c in self.env.calls if c[0] in ("set_clip", "unset_clip")]

    def test_equal_boxes_call_once(self):
        d = self.d
        d.set_clip((0, 0, 800, 600))
        d.set_clip((0.0, 0.0, 800.0, 600.0))
        self.assertEqual(self.clip_calls(), ["set_clip"])
        self.assertEqual(field(d, "clip_cache"), (0, 0, 800, 600))

    def test_mode_switches(self):
        d = self.d
        d.set_clip((1, 2, 3, 4))
        d.clip_mode_screen()
        d.set_clip(None)
        d.set_clip((1, 2, 3, 4))
        d.clip_mode_rtt(0, 0, 1, 1)
        self.assertEqual(d.clip_rtt_box, (0, 0, 1, 1))
        self.assertIsNone(field(d, "clip_cache"))
        d.set_clip((1, 2, 3, 4))
        self.assertEqual(self.clip_calls(), ["set_clip", "unset_clip", "set_clip", "unset_clip", "set_clip"])
        d.clip_mode_screen()
        self.assertIsNone(d.clip_rtt_box)

    def test_comparison_error_keeps_the_cache(self):
        class Bad(object):
            def __eq__(self, other):
                raise ValueError("no")
        d = self.d
        d.set_clip((Bad(),))
        self.assertRaisesMessage(ValueError, "no", d.set_clip, (1,))
        self.assertEqual(len(field(d, "clip_cache")), 1)

    def test_subclass_override_reached_natively(self):
        seen = []

        class Sub(GLDraw):
            def set_clip(self, clip):
                seen.append(clip)

        d = with_fields(Sub(), environ=self.env)
        grid = TextureGrid(0, 0)
        d.draw_transformed(grid, (1, 2, 3, 4), 0, 0, 1, 1, R.IDENTITY, False, False)
        self.assertEqual(seen, [(1, 2, 3, 4)])

    def test_the_native_method_of_another_gldraw_is_an_override(self):
        # Called as a Python call of the method would be: for its own self.
        other = with_fields(GLDraw(), environ=self.env)

        class Borrowed(GLDraw):
            set_clip = other.set_clip

        d = with_fields(Borrowed(), environ=self.env)
        d.draw_transformed(TextureGrid(0, 0), (1, 2, 3, 4), 0, 0, 1, 1, R.IDENTITY, False, False)
        self.assertEqual(field(other, "clip_cache"), (1, 2, 3, 4))
        self.assertNotEqual(field(d, "clip_cache"), (1, 2, 3, 4))

    def test_no_environ(self):
        self.assertRaisesMessage(TypeError, "environ must be an Environ, not None", GLDraw().set_clip, (1, 2, 3, 4))
        self.assertRaisesMessage(TypeError, "environ must be an Environ, not None", GLDraw().clip_mode_screen)


# ---------------------------------------------------------------- surface textures

class SurfaceTextureTest(support.TestCase):

    def test_load_texture(self):
        d = GLDraw()
        s = surface((8, 8), (1, 2, 3, 255))
        grid = d.load_texture(s)
        self.assertIsInstance(grid, TextureGrid)
        self.assertFalse(grid.ready)
        self.assertIs(d.load_texture(s), grid)
        self.assertEqual(len(field(d, "ready_texture_queue")), 1)
        d.mutated_surface(s)
        self.assertIsNot(d.load_texture(s), grid)
        d.mutated_surface(surface((1, 1), (0, 0, 0, 0)))  # never loaded

    def test_ready_one_texture(self):
        d = GLDraw()
        self.assertFalse(d.ready_one_texture())
        grids = [d.load_texture(surface((4, 4), (0, 0, 0, 255))) for _ in range(2)]
        grids[0].ready = True
        self.assertTrue(d.ready_one_texture())
        self.assertTrue(grids[1].ready)
        self.assertFalse(d.ready_one_texture())
        self.assertEqual(len(field(d, "ready_texture_queue")), 0)

    def test_solid_texture(self):
        loaded = []

        class Loading(GLDraw):
            def load_texture(self, surf, transient=False):
                loaded.append(surf)
                return GLDraw.load_texture(self, surf, transient)
        d = Loading()
        a = d.solid_texture(10, 20, (255, 0, 0, 255))
        self.assertEqual((a.width, a.height), (10, 20))
        (surf,) = loaded
        self.assertEqual((surf.get_size(), surf.get_offset()), ((10, 20), (2, 2)))
        self.assertEqual(surf.get_parent().get_size(), (14, 24))
        self.assertEqual(surf.get_parent().get_at((0, 0)), (255, 0, 0, 255))
        self.assertIsNot(d.solid_texture(10, 20, (255, 0, 0, 255)), a)


# ---------------------------------------------------------------- the tree walk

class Walker(GLDraw):
    """Records each texture grid it is asked to draw instead of drawing it."""

    def draw_transformed(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel):
        if isinstance(what, TextureGrid):
            self.drawn.append((what, clip, xo, yo, alpha, over, reverse, nearest, subpixel))
            return 0
        return GLDraw.draw_transformed(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel)


def walker():
    w = with_fields(Walker(), environ=Recorder())
    w.drawn = []
    w.draw_to_virt = Matrix2D(1, 0, 0, 1)
    return w


BOX = (0, 0, 800, 600)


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


class WalkTest(support.TestCase):

    def test_children_placed_through_the_reverse(self):
        w = walker()
        node = Render(100, 100)
        leaf = TextureGrid(1, 1)
        node.blit(leaf, (3, 4))
        node.reverse = Matrix2D(1, 0, 0, 1)
        m = Matrix2D(2, 0, 0, 2)
        w.draw_transformed(node, BOX, 10, 20, 1, 1, m, False, False)
        (call,) = w.drawn
        self.assertEqual(call[2:4], (16.0, 28.0))
        self.assertIsNot(call[6], m)  # the product with the node's own reverse
        node.reverse = R.IDENTITY
        w.drawn = []
        w.draw_transformed(node, BOX, 10, 20, 1, 1, m, False, False)
        self.assertIs(w.drawn[0][6], m)

    def test_subpixel_from_float_offsets(self):
        w = walker()
        a, b = TextureGrid(1, 1), TextureGrid(1, 1)
        for entries, expected in [([(a, 1.5), (b, 3)], [True, True]), ([(b, 3), (a, 1.5)], [False, True])]:
            node = Render(10, 10)
            for grid, x in entries:
                if isinstance(x, float):
                    node.subpixel_blit(grid, (x, 0))
                else:
                    node.blit(grid, (x, 0))
            w.drawn = []
            w.draw_transformed(node, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
            self.assertEqual([c[8] for c in w.drawn], expected)

    def test_alpha_cut_off_and_text_rect(self):
        w = walker()
        for alpha, drawn in [(0.003, 0), (0.0031, 1)]:
            node = Render(10, 10)
            node.blit(TextureGrid(1, 1), (0, 0))
            node.alpha = alpha
            node.text_input = True
            w.drawn = []
            with replaced(tavik.display.interface, text_rect=None):
                self.assertEqual(w.draw_transformed(node, BOX, 2, 3, 1, 1, R.IDENTITY, False, False), 0)
                self.assertEqual(tavik.display.interface.text_rect, node.screen_rect(2.0, 3.0, R.IDENTITY))
            self.assertEqual(len(w.drawn), drawn)
            if drawn:
                self.assertAlmostEqual(w.drawn[0][4], 0.0031)

    def test_nearest(self):
        w = walker()
        for node_nearest, incoming, expected in [(None, True, True), (False, True, False), (1, False, True)]:
            node = Render(10, 10)
            node.blit(TextureGrid(1, 1), (0, 0))
            node.nearest = node_nearest
            w.drawn = []
            w.draw_transformed(node, BOX, 0, 0, 1, 1, R.IDENTITY, incoming, False)
            self.assertEqual(w.drawn[0][7], expected)

    def test_clipping(self):
        w = walker()
        for reverse, expected in [(R.IDENTITY, (50.0, 0, 120, 600)), (Matrix2D(-1, 0, 0, 1), (0, 0, 50.0, 600))]:
            node = Render(100, 10)
            node.blit(TextureGrid(1, 1), (0, 0))
            node.xclipping = True
            w.drawn = []
            w.draw_transformed(node, (0, 0, 120, 600), 50, 0, 1, 1, reverse, False, False)
            self.assertEqual(w.drawn[0][1], expected)
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable",
                                 w.draw_transformed, node, None, 50, 0, 1, 1, R.IDENTITY, False, False)

    def test_clipped_node_under_rotation_is_drawn_from_its_texture(self):
        w = walker()
        node = texture_render(100, 10)
        node.xclipping = True
        rotation = Matrix2D(0.5, -0.8, 0.8, 0.5)
        w.draw_transformed(node, (1, 2, 3, 4), 5, 6, 1, 1, rotation, False, False)
        self.assertEqual(node.asked, [True])
        (call,) = w.drawn
        self.assertIs(call[0], node.grid)
        self.assertEqual(call[1:4], ((1, 2, 3, 4), 5.0, 6.0))

    def test_grid_rounding(self):
        w = walker()
        drawn = []

        class Blitting(Walker):
            def set_clip(self, clip):
                drawn.append(clip)
        cases = [(R.IDENTITY, False, (11.0, -3.0)), (R.IDENTITY, True, (10.5, -2.5)),
                 (Matrix2D(2, 0, 0, 2), False, (10.5, -2.5)),
                 (Matrix2D(math.cos(0.5), -math.sin(0.5), math.sin(0.5), math.cos(0.5)), False, (10.5, -2.5))]
        recorder = Recorder()
        grid = gt.texture_grid_from_surface(surface((2, 2), (0, 0, 0, 255)), False)
        for reverse, subpixel, expected in cases:
            del recorder.calls[:]
            d = with_fields(GLDraw(), environ=recorder)
            d.draw_transformed(grid, BOX, 10.5, -2.5, 1, 1, reverse, False, subpixel)
            (vertices,) = [c[1] for c in recorder.calls if c[0] == "set_vertex"]
            self.assertAlmostEqual(vertices[0], expected[0], 4)
            self.assertAlmostEqual(vertices[1], expected[1], 4)

    def test_operations(self):
        w = walker()
        children = [texture_render() for _ in range(3)]

        def node(op, complete=0.25, parameter=0):
            n = Render(10, 10)
            for c in children:
                n.blit(c, (0, 0))
            n.operation = op
            n.operation_complete = complete
            n.operation_parameter = parameter
            n.operation_alpha = False
            n.alpha = 0.5
            return n
        fast = with_fields(w, fast_dissolve=True)  # script code cannot set it: go through the state
        fast.drawn = []
        fast.draw_transformed(node(R.DISSOLVE), BOX, 0, 0, 0.8, 1, R.IDENTITY, False, False)
        self.assertEqual([c[0] for c in fast.drawn], [children[0].leaf, children[1].leaf])
        self.assertAlmostEqual(fast.drawn[1][4], 0.2)
        self.assertEqual(children[0].asked, [])

        recorder = field(w, "environ")
        calls = []
        with replaced(gd, gltexture=gt):
            for op, parameter, asked in [(R.DISSOLVE, 0, [[False], [False], []]),
                                         (R.IMAGEDISSOLVE, 2.9, [[True], [False], [False]]),
                                         (R.FLATTEN, 0, [[True], [], []])]:
                for c in children:
                    c.asked = []
                    c.grid = TextureGrid(0, 0)
                w.draw_transformed(node(op, parameter=parameter), BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
                self.assertEqual([c.asked for c in children], asked, op)
        ops = [c for c in recorder.calls if c[0] in ("blend", "imageblend", "blit")]
        self.assertEqual(ops, [("blend", 0.25), ("imageblend", 0.25, 2), ("blit",)])

    def test_pixellate_halvings(self):
        for parameter, halvings in [(8, 3), (6, 2), (6.0, 3), (2, 1)]:
            halves = []

            class Halving(Walker):
                def get_half(self, what):
                    halves.append(what)
                    return TextureGrid(1, 1)
            w = with_fields(Halving(), environ=Recorder())
            w.drawn = []
            r = Render(10, 10)
            r.blit(TextureGrid(4, 4), (0, 0))
            r.operation = R.PIXELLATE
            r.operation_parameter = parameter
            w.draw_transformed(r, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
            self.assertEqual(len(halves), halvings, parameter)
        r.operation_parameter = 1
        r.children[0] = (Render(1, 1), 0, 0, True, True)
        self.assertRaisesMessage(TypeError, "Cannot convert tavik.display.render.Render to tavik.gl.gltexture.TextureGrid",
                                 w.draw_transformed, r, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)

    def test_surface_and_unknown(self):
        w = walker()
        s = surface((2, 2), (0, 0, 0, 255))
        w.draw_transformed(s, BOX, 1, 2, 0.5, 1, R.IDENTITY, True, False)
        (call,) = w.drawn
        self.assertIs(call[0], w.load_texture(s))
        self.assertEqual(call[1:8], (BOX, 1.0, 2.0, 0.5, 1.0, R.IDENTITY, True))
        self.assertRaisesMessage(Exception, "Unknown drawing type. 0",
                                 w.draw_transformed, 0, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)

    def test_refusals(self):
        w = walker()
        node = Render(10, 10)
        self.assertRaisesMessage(TypeError, "reverse must be a Matrix, not None",
                                 w.draw_transformed, node, BOX, 0, 0, 1, 1, None, False, False)
        grid = TextureGrid(1, 1)
        self.assertRaisesMessage(TypeError, "environ must be an Environ, not None",
                                 GLDraw().draw_transformed, grid, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
        flatten = Render(10, 10)
        child = texture_render()
        child.grid = None
        flatten.blit(child, (0, 0))
        flatten.operation = R.FLATTEN
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.gl.gltexture.TextureGrid",
                                 w.draw_transformed, flatten, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
        flatten.children = []
        self.assertRaises(IndexError, w.draw_transformed, flatten, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)

    def test_none_drawings(self):
        d = GLDraw()
        cases = [(d.draw_screen, (None, False), "surftree must not be None"),
                 (d.render_to_texture, (None, True), "what must not be None"),
                 (d.is_pixel_opaque, (None, 0, 0), "what must not be None"),
                 (d.get_half, (None,), "what must not be None")]
        for method, args, message in cases:
            self.assertRaisesMessage(TypeError, message, method, *args)

    def test_deep_tree_is_refused(self):
        w = walker()
        root = node = Render(1, 1)
        for _ in range(5000):
            child = Render(1, 1)
            node.blit(child, (0, 0))
            node = child
        self.assertRaises(RuntimeError, w.draw_transformed, root, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
        self.assertRaises(RuntimeError, w.draw_render_textures, root, False)

    def test_load_texture_answering_a_surface_is_refused(self):
        class Looping(GLDraw):
            def load_texture(self, surf, transient=False):
                return surf
        d = with_fields(Looping(), environ=Recorder())
        s = surface((4, 4), (255, 0, 0, 255))
        e = self.assertRaisesMessage(RuntimeError, None, d.draw_transformed, s, BOX, 0, 0, 1, 1, R.IDENTITY,
                                     False, False)
        self.assertIn("maximum recursion depth exceeded", str(e))


# ---------------------------------------------------------------- render-to-texture passes

class PassWalker(GLDraw):
    """Records what the pre-pass asks for, through the native descent."""

    def get_half(self, what):
        self.halves.append(what)
        return TextureGrid(1, 1)


class PassTest(support.TestCase):

    def setUp(self):
        self.d = PassWalker()
        self.d.halves = []

    def test_not_a_render(self):
        for what in (TextureGrid(1, 1), surface((1, 1), (0, 0, 0, 0)), None):
            self.assertEqual(self.d.draw_render_textures(what, True), 0)

    def test_operations(self):
        for op, parameter, alpha, expected in [
                (R.DISSOLVE, 0, False, [[False], [False], [False]]),
                (R.IMAGEDISSOLVE, 0, False, [[True], [False], [False]]),
                (R.FLATTEN, 0, False, [[True], [True], [True]]),
                (R.BLIT, 0, False, [[], [], []])]:
            node = Render(10, 10)
            children = [texture_render() for _ in range(3)]
            for c in children:
                node.blit(c, (0, 0))
            node.operation = op
            node.operation_alpha = alpha
            self.d.draw_render_textures(node, False)
            self.assertEqual([c.asked for c in children], expected, op)

    def test_pixellate(self):
        for parameter, halvings in [(1, 0), (8, 3), (5, 2)]:
            self.d.halves = []
            node = Render(10, 10)
            node.blit(TextureGrid(4, 4), (0, 0))
            node.operation = R.PIXELLATE
            node.operation_parameter = parameter
            self.d.draw_render_textures(node, False)
            self.assertEqual(len(self.d.halves), halvings)

    def test_non_aligned_flag_reaches_children(self):
        seen = []

        class Flags(GLDraw):
            def draw_render_textures(self, what, non_aligned):
                seen.append((what, non_aligned))
                return GLDraw.draw_render_textures(self, what, non_aligned)
        d = Flags()
        for forward, incoming, expected in [(Matrix2D(2, 0, 0, 2), False, True), (None, False, False),
                                            (None, True, True)]:
            del seen[:]
            node, child = Render(1, 1), Render(1, 1)
            node.blit(child, (0, 0))
            node.forward = forward
            d.draw_render_textures(node, incoming)
            self.assertEqual(seen[-1], (child, expected))

    def test_clipped_node_textured_when_the_drawing_is_rotated(self):
        rotation = Matrix2D(0.6, -0.8, 0.8, 0.6)
        cases = [
            # (parent's reverse, clipped node's own reverse, textured)
            (rotation, None, True),       # under a rotated parent: the drawing asks for it
            (None, rotation, False),      # rotated itself: its children turn, its clip does not
            (None, None, False),
        ]
        for parent_reverse, own_reverse, textured in cases:
            parent = Render(10, 10)
            node = texture_render()
            node.xclipping = True
            if own_reverse is not None:
                node.forward, node.reverse = own_reverse, own_reverse
            parent.blit(node, (0, 0))
            if parent_reverse is not None:
                parent.forward, parent.reverse = parent_reverse, parent_reverse
            self.d.draw_render_textures(parent, False)
            self.assertEqual(node.asked, [True] if textured else [], (parent_reverse, own_reverse))

    def test_texture_made_after_the_childrens(self):
        order = []

        class Ordered(TextureRender):
            def render_to_texture(self, alpha=True):
                order.append(self.name)
                return None
        parent = Render(10, 10)
        parent.forward = parent.reverse = Matrix2D(0.6, -0.8, 0.8, 0.6)
        node = Ordered(10, 10)
        node.name = "node"
        node.xclipping = True
        flatten = Render(10, 10)
        flatten.operation = R.FLATTEN
        leaf = Ordered(5, 5)
        leaf.name = "leaf"
        flatten.blit(leaf, (0, 0))
        node.blit(flatten, (0, 0))
        parent.blit(node, (0, 0))
        self.d.draw_render_textures(parent, False)
        self.assertEqual(order, ["leaf", "node"])

    def test_errors(self):
        node = Render(10, 10)
        node.visible_children = None
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable",
                                 self.d.draw_render_textures, node, False)
        node.visible_children = [(1, 2)]
        self.assertRaisesMessage(ValueError, "need more than 2 values to unpack",
                                 self.d.draw_render_textures, node, False)


# ---------------------------------------------------------------- mode set-up and geometry

class ModeTest(support.TestCase):
    """set_mode against a fake display module; the GL state it sets is real."""

    @classmethod
    def setUpClass(cls):
        open_test_window()

    def mode(self, d=None, virtual=(1280, 720), physical=(None, None), fullscreen=False, fake=None, **config):
        fake = fake or FakeDisplay()
        d = d or with_fields(GLDraw(), did_init=True, environ=CountingEnviron())
        if d.rtt is None:
            d.rtt = Counting()
        settings = dict(use_drawable_resolution=True, adjust_view_size=None, gl_resize=True, gl_enable=True)
        settings.update(config)
        with replaced(gd, gorble=fake_gorble(fake)), replaced(tavik.config, **settings), \
                replaced(gt, dealloc_textures=quiet), logged() as lines:
            result = d.set_mode(virtual, physical, fullscreen)
        return d, fake, result, lines

    def test_geometry(self):
        cases = [
            ((1280, 720), (1280, 720), None, (0.0, 0.0, 1280, 720), (0, 0, 1280, 720)),
            ((1280, 720), (1024, 768), None, (0.0, -120.0, 1280, 960), (0, 96, 1024, 576)),
            ((1280, 720), (1281, 720), None, (-0.5, 0.0, 1281, 720), (0, 0, 1280, 720)),
            ((1280, 720), (1024, 768), lambda w, h: (1280, 720), (128.0, -24.0, 1024, 768), (-128, 24, 1280, 720)),
            ((100, 100), (105, 100), lambda w, h: (110, 100), (2.5, 0.0, 95, 100), (-3, 0, 110, 100)),
        ]
        for virtual, window, adjust, virtual_box, physical_box in cases:
            d, fake, result, lines = self.mode(virtual=virtual, fake=FakeDisplay(window_size=window),
                                               adjust_view_size=adjust)
            self.assertTrue(result)
            self.assertEqual((d.virtual_box, d.physical_box), (virtual_box, physical_box), (virtual, window))
            self.assertEqual(d.physical_size, window)
        self.assertIn(("Screen sizes: virtual=(100, 100) physical=(105, 100) drawable=(105, 100)",), lines)

    def test_drawable_resolution(self):
        fake = FakeDisplay(window_size=(1024, 768), drawable=(2048, 1536))
        d, _, _, _ = self.mode(fake=fake)
        self.assertEqual(d.draw_per_virt, 1.6)
        self.assertAlmostEqual(d.virt_to_draw.xdx, 1.6, 6)
        self.assertAlmostEqual(d.draw_to_virt.ydy, 0.625, 6)
        self.assertIsInstance(d.virt_to_draw, Matrix2D)
        d, _, _, _ = self.mode(fake=FakeDisplay(window_size=(1024, 768), drawable=(2048, 1536)),
                               use_drawable_resolution=False)
        self.assertEqual((d.draw_per_virt, d.virt_to_draw.xdx, d.draw_to_virt.xdx), (1.0, 1.0, 1.0))
        self.assertEqual(d.get_physical_size(), (1024, 768))

    def test_physical_size_in_unscaled_units(self):
        for size, scale, expected in [((2048, 1536), 2.0, (1024, 768)), ((1001, 601), 2.0, (500, 300))]:
            with replaced(tavik.display.interface, dpi_scale=scale):
                d = GLDraw()
            d.physical_size = size
            self.assertEqual(d.get_physical_size(), expected)
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable", GLDraw().get_physical_size)

    def requested(self, **kw):
        display_kw = dict((k, kw.pop(k)) for k in ("bounds",) if k in kw)
        info = kw.pop("info", (1920, 1080))
        flags = dict((k, kw.pop(k)) for k in ("mobile", "windows") if k in kw)

        class Info(object):
            current_w, current_h = info
            refresh_rate = 60
        d = kw.pop("d", None)
        with replaced(tavik.display, get_info=Info), replaced(tavik, **flags):
            d, fake, result, lines = self.mode(d=d, fake=FakeDisplay(**display_kw), **kw)
        (request,) = [c for c in fake.calls if c[0] == "set_mode"]
        return request[1], d

    def test_requested_size(self):
        big = (0, 0, 1920, 1080)
        cases = [
            (dict(bounds=big), (1280, 720)),
            (dict(bounds=(0, 0, 1366, 768), info=(1366, 768)), (1184, 666)),
            (dict(bounds=big, physical=(100, 100)), (256, 256)),
            (dict(bounds=(0, 0, 1366, 768), info=(1366, 768), mobile=True), (1280, 720)),
            (dict(bounds=big, info=(1920, 1100), windows=(6, 1), physical=(1280, 1100)), (1280, 720)),
        ]
        for kw, expected in cases:
            size, _ = self.requested(d=initialised(), **kw)
            self.assertEqual(size, expected, kw)
        size, _ = self.requested(d=with_fields(GLDraw(), did_init=True, environ=CountingEnviron()),
                                 physical=(1300, 760), bounds=big)
        self.assertEqual(size, (1300, 760))
        with replaced(tavik.display.interface, dpi_scale=2.0):
            d = initialised()
        size, _ = self.requested(d=d, physical=(640, 360), bounds=(0, 0, 4000, 3000), info=(4000, 3000))
        self.assertEqual(size, (1280, 720))

    def test_max_window_size(self):
        _, d = self.requested(d=initialised(), virtual=(720, 1280), bounds=(0, 0, 1920, 1080))
        self.assertEqual(d.info["max_window_size"], (550, 978))

    def test_swap_interval(self):
        cases = [(60, None, False, None, 1), (60, 30, False, None, 2), (59.94, 30, False, None, 2),
                 (144, 60, False, None, 2), (60, 144, False, None, 1), (0, None, False, None, 1),
                 (None, 30, True, None, -2), (60, 30, False, "0", 0), (60, None, False, " -1 ", -1)]
        for refresh, framerate, tearing, variable, expected in cases:
            class Info(object):
                current_w, current_h, refresh_rate = 1920, 1080, refresh
            with replaced(tavik.display, get_info=Info), \
                    replaced(tavik.game.preferences, gl_framerate=framerate, gl_tearing=tearing), \
                    replaced(tavik.display.interface, frame_duration=None), environment(TAVIK_GL_VSYNC=variable), \
                    replaced(gd, vsync=True):
                d, fake, _, lines = self.mode()
                self.assertEqual(gd.vsync, expected)
                self.assertAlmostEqual(tavik.display.interface.frame_duration, abs(expected) / float(refresh or 60))
            self.assertIn(("swap interval: %r frames", expected), lines)
            self.assertIn(("gl_set_attribute", L.GL_SWAP_CONTROL, expected), fake.calls)
        with environment(TAVIK_GL_VSYNC="abc"), replaced(gd, vsync=True):
            self.assertRaises(ValueError, self.mode)
            self.assertIs(gd.vsync, True)

    def test_platform_flags(self):
        opengl = L.OPENGL
        cases = [
            (dict(), 1.0, (1280, 720), L.RESIZABLE | opengl | L.WINDOW_ALLOW_HIGHDPI, []),
            (dict(), 2.0, None, L.RESIZABLE | opengl, []),
            (dict(android=True), 1.0, (0, 0), opengl, []),
            (dict(ios=True), 1.0, (0, 0), L.RESIZABLE | opengl | L.WINDOW_ALLOW_HIGHDPI,
             [("gl_set_attribute", L.GL_CONTEXT_MAJOR_VERSION, 2), ("gl_set_attribute", L.GL_CONTEXT_MINOR_VERSION, 0)]),
        ]
        for flags, scale, size, window_flags, attributes in cases:
            with replaced(tavik.display.interface, dpi_scale=scale):
                d = with_fields(GLDraw(), did_init=True, environ=CountingEnviron())
            with replaced(tavik, **flags):
                d, fake, result, _ = self.mode(d=d, fullscreen=True if flags.get("android") else False)
            (request,) = [c for c in fake.calls if c[0] == "set_mode"]
            if size is not None:
                self.assertEqual(request[1], size, flags)
            self.assertEqual(request[2], window_flags, flags)
            got = [c for c in fake.calls if c[0] == "gl_set_attribute" and c[1] in (L.GL_CONTEXT_MAJOR_VERSION,
                                                                                     L.GL_CONTEXT_MINOR_VERSION)]
            self.assertEqual(got, attributes)
            self.assertIn(("gl_set_attribute", L.GL_ALPHA_SIZE, 8), fake.calls)

    def test_fullscreen(self):
        d, fake, result, lines = self.mode(fullscreen=True)
        self.assertTrue(result)
        self.assertEqual(fake.calls[0], ("init",))
        self.assertIn(("Fullscreen mode.",), lines)
        (request,) = [c for c in fake.calls if c[0] == "set_mode"]
        self.assertEqual(request[1], (0, 0))
        self.assertEqual(field(d, "old_fullscreen"), True)
        self.assertIsNotNone(field(d, "display_info"))

        d, fake, result, lines = self.mode(fullscreen=True, fake=FakeDisplay(fail=("fullscreen",)))
        self.assertTrue(result)
        self.assertEqual([l[0] for l in lines if "mode" in l[0] or "failed" in l[0]],
                         ["Fullscreen mode.", "Opening in fullscreen failed: %r", "Windowed mode."])
        self.assertEqual([c[1] for c in fake.calls if c[0] == "set_mode"], [(0, 0), (1280, 720)])

    def test_failures(self):
        d, fake, result, lines = self.mode(gl_enable=False)
        self.assertEqual((result, lines, fake.calls), (False, [("GL Disabled.",)], []))
        d, fake, result, lines = self.mode(fake=FakeDisplay(fail=("windowed",)))
        self.assertFalse(result)
        self.assertEqual(lines[-1][0], "Could not get gorble screen: %r")
        self.assertIsNone(d.physical_size)
        self.assertRaisesMessage(TypeError, "Expected tuple, got list", self.mode, virtual=[1280, 720])
        with environment(TAVIK_FAIL_GL=""):
            d, fake, result, lines = self.mode()
        self.assertFalse(result)
        d.info = None
        self.assertRaisesMessage(TypeError, "'NoneType' object is not subscriptable", self.mode, d=d)

    def test_repeated_calls(self):
        d = initialised()
        killed = []
        d.kill_textures = lambda: killed.append(1)
        d, fake, result, _ = self.mode(d=d)
        env, rtt = field(d, "environ"), d.rtt
        self.assertEqual((env.calls, rtt.calls, killed), (["init"], ["init"], []))
        self.mode(d=d)
        self.assertEqual(killed, [1])
        # The environment the last call set up is released before it is set
        # up again; the strategy, kept for the same context, is only
        # initialised again and keeps what it made.
        self.assertEqual((env.calls, rtt.calls), (["init", "deinit", "init"], ["init", "init"]))
        self.assertTrue(GLES.glIsEnabled(GL_BLEND))
        self.assertIsNone(field(d, "mouse_old_visible"))


class Initialised(GLDraw):
    """A draw object whose GL initialisation succeeds at once."""

    def init(self):
        return True


def initialised():
    d = with_fields(Initialised(), environ=CountingEnviron())
    d.rtt = Counting()
    return d


# ---------------------------------------------------------------- GL initialisation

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


class Spy(object):
    """A module whose named functions are recorded as they are called."""

    def __init__(self, module, *names):
        self.module = module
        self.names = names
        self.calls = []

    def __getattr__(self, name):
        value = getattr(self.module, name)
        if name not in self.names:
            return value

        def call(*args):
            self.calls.append(name)
            return value(*args)
        return call


class RaisingEnviron(CountingEnviron):
    def init(self):
        raise ValueError("no shaders")


class InitTest(support.TestCase):

    def run_init(self, d=None, textures=None, shader=CountingEnviron, flags={}, variables={}, **modules):
        d = d or GLDraw()
        textures = textures or FakeTextures()
        values = dict(glenviron_shader=FakeModule(ShaderEnviron=shader), glrtt_fbo=FakeModule(FboRtt=Counting),
                      glrtt_copy=FakeModule(CopyRtt=Counting), glenviron_fixed=None, glenviron_limited=None,
                      gltexture=textures)
        values.update(modules)
        masks = []
        exceptions = []
        with replaced(gd, **values), replaced(tavik, **flags), environment(**variables), \
                replaced(tavik.display.pgrender, set_rgba_masks=lambda: masks.append(1)), \
                replaced(tavik.display.log, exception=lambda: exceptions.append(sys.exc_info()[1])), \
                logged() as lines:
            result = d.init()
        return d, result, [l[0] for l in lines], textures.calls, masks, exceptions

    def test_ios(self):
        d, result, lines, calls, masks, _ = self.run_init(
            flags=dict(ios=True), variables=dict(TAVIK_GL_ENVIRON="limited", TAVIK_GL_RTT="copy"))
        self.assertTrue(result)
        self.assertEqual(lines[:4], ["Vendor: %r", "Renderer: %r", "Version: %r", "Display Info: %s"])
        self.assertIn("Number of texture units: %d", lines)
        self.assertEqual([l for l in lines if l.startswith("Using")],
                         ["Using shader environment.", "Using FBO RTT.", "Using gl renderer."])
        self.assertEqual(calls, ["use_gles", "test_texture_sizes"])
        self.assertEqual(field(d, "redraw_period"), 1.0)
        self.assertEqual((d.info["environ"], d.info["rtt"]), ("shader", "fbo"))
        self.assertEqual((field(d, "environ").calls, d.rtt.calls), (["init", "deinit"], ["init", "deinit"]))
        self.assertTrue(field(d, "did_texture_test"))
        self.assertEqual(masks, [1])
        # A later init skips the texture-size test.
        d, result, _, calls, masks, _ = self.run_init(d=d, flags=dict(ios=True))
        self.assertEqual((result, calls, masks), (True, ["use_gles"], [1]))

    def test_desktop_choices(self):
        cases = [
            (dict(TAVIK_GL_ENVIRON=None), False, "Can't find a workable environment.", None),
            (dict(TAVIK_GL_ENVIRON="Shader"), False, "Can't find a workable environment.", None),
            (dict(TAVIK_GL_ENVIRON="fixed"), False, "Can't find a workable environment.", None),
            (dict(TAVIK_GL_ENVIRON="shader", TAVIK_GL_RTT="copy"), True, "Using copy RTT.", "copy"),
            (dict(TAVIK_GL_ENVIRON="shader", TAVIK_GL_RTT=""), True, "Using copy RTT.", "copy"),
            (dict(TAVIK_GL_ENVIRON="shader", TAVIK_GL_RTT="fbo"), True, "Using FBO RTT.", "fbo"),
        ]
        for variables, expected, line, rtt in cases:
            d, result, lines, calls, _, _ = self.run_init(variables=variables)
            self.assertEqual(result, expected, variables)
            self.assertIn(line, lines)
            self.assertEqual(calls[0], "use_gl")
            self.assertEqual(d.info.get("rtt"), rtt)
        d, result, lines, _, _, _ = self.run_init(variables=dict(TAVIK_GL_RTT="copy"), glrtt_copy=None)
        self.assertEqual((result, lines[-1]), (False, "Can't find a workable rtt."))

    def test_extensions_logged_in_order(self):
        d, result, lines, _, _, _ = self.run_init()
        start = lines.index("Extensions:")
        names = [l for l in lines[start + 1:] if l == "    %s"]
        self.assertGreater(len(names), 0)

    def test_shader_failure(self):
        d, result, lines, _, _, exceptions = self.run_init(shader=RaisingEnviron, variables=dict(TAVIK_GL_RTT="fbo"))
        self.assertFalse(result)
        self.assertIn("Initializing shader environment failed:", lines)
        self.assertEqual(lines[-1], "Can't find a workable environment.")
        self.assertEqual([str(e) for e in exceptions], ["no shaders"])
        self.assertIsNone(field(d, "environ"))
        self.assertEqual(d.info["environ"], "shader")

    def test_texture_test_fails(self):
        d, result, lines, calls, masks, _ = self.run_init(textures=FakeTextures(test_result=False))
        self.assertEqual((result, masks), (False, []))
        self.assertFalse(field(d, "did_texture_test"))
        self.assertEqual((field(d, "environ").calls, d.rtt.calls), (["init", "deinit"], ["init", "deinit"]))

    def test_fixed_function_blacklisted(self):
        d, result, lines, _, _, _ = self.run_init(d=GLDraw(False))
        self.assertEqual(lines[4], "Fixed-function is blacklisted.")

    def test_environment_must_be_an_environ(self):
        # The shader attempt is guarded; the fallbacks are not.
        self.assertRaisesMessage(TypeError, "Cannot convert Counting to tavik.gl.gldraw.Environ",
                                 self.run_init, variables=dict(TAVIK_GL_ENVIRON="limited"),
                                 glenviron_limited=FakeModule(LimitedEnviron=Counting))

    def test_kill_textures(self):
        d = GLDraw()
        textures = FakeTextures()
        s = surface((1, 1), (0, 0, 0, 0))
        d.load_texture(s)
        with replaced(gd, gltexture=textures):
            self.assertIsNone(d.kill_textures())
        self.assertEqual((len(field(d, "texture_cache")), textures.calls), (0, ["dealloc_textures"]))
        self.assertIsNone(d.event_peek_sleep())


# ---------------------------------------------------------------- pointer and cursor

class PointerTest(support.TestCase):

    def setUp(self):
        self.d = with_fields(GLDraw(), virtual_size=(1280, 720))
        self.d.physical_size = (1024, 768)
        self.d.virtual_box = (0.0, -120.0, 1280, 960)
        self.mouse = FakeMouse((1024, 768))

    def test_translate(self):
        cases = [((1024, 768), (1280, 720)), ((10, 50), (12, 0)), ((512, 384), (640, 360)), ((0, 96), (0, 0))]
        for point, expected in cases:
            self.assertEqual(self.d.translate_point(*point), expected, point)
        self.assertEqual(self.d.untranslate_point(0, 0), (0, 96))
        self.assertEqual(self.d.untranslate_point(x=-100, y=0), (-80, 96))
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable", GLDraw().translate_point, 1, 2)

    def test_mouse(self):
        with replaced(gd, gorble=fake_gorble(mouse=self.mouse)):
            self.assertEqual(self.d.get_mouse_pos(), (1280, 720))
            self.assertIsNone(self.d.set_mouse_pos(-100, 0))
            event = FakeModule(pos=(512, 384))
            self.assertEqual(self.d.mouse_event(event), (640, 360))
            self.assertEqual(self.d.mouse_event(FakeModule()), (1280, 720))
            self.assertRaises(ValueError, self.d.mouse_event, FakeModule(pos=(1, 2, 3)))
        self.assertIn(("set_pos", [-80, 96]), self.mouse.calls)
        self.assertEqual(len([c for c in self.mouse.calls if c[0] == "get_pos"]), 4)
        self.assertIsNone(self.d.update_mouse())

    def test_cursor(self):
        infos = [(True, 8, 8, None), (1, 8, 8, None), (None, 0, 0, None)]
        recorder = Recorder()
        d = with_fields(GLDraw(), environ=recorder)
        d.physical_size = (100, 80)
        d.physical_box = (0, 5, 100, 70)
        d.drawable_size = (200, 160)
        self.mouse.pos = (30, 40)
        grid = gt.texture_grid_from_surface(surface((4, 4), (255, 0, 0, 255)), False)
        interface = FakeModule(get_mouse_info=lambda: infos.pop(0))
        with replaced(gd, gorble=fake_gorble(mouse=self.mouse)), replaced(tavik.game, interface=interface):
            for _ in range(3):
                d.draw_mouse()
            self.assertEqual([c for c in self.mouse.calls if c[0] == "set_visible"],
                             [("set_visible", True), ("set_visible", None)])
            self.assertEqual(recorder.calls, [])
            self.assertEqual(field(d, "mouse_info"), (0, 0, None))
            infos.append((None, 8, 8, grid))
            d.draw_mouse()
        calls = recorder.calls
        self.assertEqual(calls[0], ("viewport", 0, 0, 200, 160))
        self.assertEqual(calls[1], ("ortho", 0.0, 100.0, 80.0, 0.0, -1.0, 1.0))
        self.assertIn(("set_clip", (0, -5, 100, 80)), [c[:2] for c in calls])
        vertices = [c[1] for c in calls if c[0] == "set_vertex"][0]
        self.assertEqual(vertices[:2], (22.0, 32.0))
        self.assertEqual(field(d, "mouse_info"), (8, 8, grid))


# ---------------------------------------------------------------- render-to-texture methods

class RenderToTextureTest(support.TestCase):

    def test_sizes(self):
        asked = []
        fake = FakeTextures()
        fake.texture_grid_from_drawing = lambda w, h, f, rtt, env: asked.append((w, h, f.__name__)) or TextureGrid(1, 1)
        d = GLDraw()
        d.draw_per_virt = 2.0
        with replaced(gd, gltexture=fake):
            self.assertIsInstance(d.render_to_texture(Render(100.2, 50), True), TextureGrid)
            self.assertTrue(field(d, "did_render_to_texture"))
            grid = TextureGrid(9, 1)
            half = d.get_half(grid)
            self.assertIs(d.get_half(grid), half)
            d.get_half(TextureGrid(1, 1))
            d.get_half(Render(5, 3))
        self.assertEqual(asked, [(201, 100, "draw_func"), (4, 1, "draw_func"), (1, 1, "draw_func"),
                                 (2.5, 1.5, "draw_func")])
        self.assertIs(grid.half_cache, half)

    def test_pixel_outside_is_tested_in_order(self):
        seen = []

        class Coordinate(object):
            def __init__(self, name, beyond):
                self.name, self.beyond = name, beyond

            def __lt__(self, other):
                seen.append((self.name, "<", other))
                return False

            def __ge__(self, other):
                seen.append((self.name, ">=", other))
                return self.beyond

        what = type("What", (), {"width": 20, "height": 10})()
        self.assertEqual(GLDraw().is_pixel_opaque(what, Coordinate("x", False), Coordinate("y", True)), 0)
        self.assertEqual(seen, [("x", "<", 0), ("y", "<", 0), ("x", ">=", 20), ("y", ">=", 10)])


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


class SceneTest(Scene):

    def test_scene(self):
        quarter = Matrix2D(0, -1, 1, 0)  # a quarter turn: (x, y) lands at (-y, x)
        half_alpha = group(20, 20, (surface((20, 20), GREEN), 0, 0), alpha=0.5)
        scaled = group(10, 10, (surface((10, 10), BLUE), 0, 0), forward=Matrix2D(0.5, 0, 0, 0.5),
                       reverse=Matrix2D(2, 0, 0, 2))
        dissolve = group(20, 20, (filled(20, 20, RED), 0, 0), (filled(20, 20, BLUE), 0, 0),
                         operation=R.DISSOLVE, operation_complete=0.25)
        flatten = group(20, 20, (filled(20, 20, (255, 255, 0, 255)), 0, 0), operation=R.FLATTEN)
        clipped = group(10, 20, (surface((20, 20), WHITE), 0, 0), xclipping=True)
        turned = group(20, 10, (surface((20, 10), GREEN), 0, 0), forward=quarter, reverse=quarter)
        image_dissolve = group(20, 20, (filled(20, 20, WHITE), 0, 0), (filled(20, 20, RED), 0, 0),
                               (filled(20, 20, BLUE), 0, 0), operation=R.IMAGEDISSOLVE,
                               operation_complete=1.0, operation_parameter=8)
        checker = surface((16, 16), RED)
        checker.subsurface((8, 0, 8, 16)).fill(BLUE)
        pixellate = group(16, 16, (group(16, 16, (checker, 0, 0)), 0, 0), operation=R.PIXELLATE,
                          operation_parameter=4)
        root = group(self.size[0], self.size[1],
                     (surface((20, 20), RED), 10, 10), (half_alpha, 50, 10), (scaled, 100, 10),
                     (dissolve, 150, 10), (flatten, 200, 10), (clipped, 250, 10), (group(1, 1), 0, 0),
                     (turned, 340, 10), (image_dissolve, 10, 100), (pixellate, 50, 100))
        root.blit(turned, (340, 10))
        shot = self.d.screenshot(root, False)
        self.assertEqual(shot.get_size(), self.size)
        cases = [((5, 5), BLACK), ((10, 10), RED), ((29, 29), RED), ((30, 30), BLACK),
                 ((60, 20), (0, 128, 0, 255)), ((100, 10), BLUE), ((119, 29), BLUE), ((121, 15), BLACK),
                 ((160, 20), (191, 0, 64, 255)), ((210, 20), (255, 255, 0, 255)),
                 ((255, 15), WHITE), ((259, 15), WHITE), ((261, 15), BLACK),
                 ((335, 15), GREEN), ((331, 29), GREEN), ((341, 15), BLACK), ((335, 31), BLACK),
                 ((15, 110), BLUE), ((52, 105), RED), ((62, 105), BLUE)]
        for xy, expected in cases:
            self.assertPixel(shot, xy, expected)

    def test_subpixel_placement(self):
        # Two white columns, then two black: 0.4 pixel to the right, pixel
        # 12 samples between a white and a black texel.
        pattern = surface((4, 4), WHITE)
        pattern.subsurface((2, 0, 2, 4)).fill(BLACK)
        for x, expected in [(10.4, (102, 102, 102, 255)), (10, BLACK)]:
            shot = self.d.screenshot(group(self.size[0], self.size[1], (pattern, x, 10)), False)
            self.assertPixel(shot, (12, 11), expected)

    def test_is_pixel_opaque(self):
        r = group(20, 10, (surface((10, 10), RED), 0, 0))
        for xy, alpha in [((5, 5), 255), ((15, 5), 0), ((20, 5), 0), ((-1, 5), 0)]:
            self.assertEqual(self.d.is_pixel_opaque(r, *xy), alpha, xy)

    def test_render_to_texture_clears_by_alpha(self):
        r = group(20, 10, (surface((10, 10), RED), 0, 0))
        for alpha, expected in [(True, BLACK), (False, BLACK)]:
            grid = self.d.render_to_texture(r, alpha)
            shot = self.d.screenshot(group(self.size[0], self.size[1], (grid, 0, 0)), False)
            self.assertPixel(shot, (5, 5), RED)
            self.assertPixel(shot, (15, 5), expected)
        over_white = lambda alpha: group(self.size[0], self.size[1], (surface((30, 30), WHITE), 0, 0),
                                         (self.d.render_to_texture(r, alpha), 0, 0))
        self.assertPixel(self.d.screenshot(over_white(True), False), (15, 5), WHITE)
        self.assertPixel(self.d.screenshot(over_white(False), False), (15, 5), BLACK)

    def test_clipped_node_under_rotation_renders_before_the_screen_pass(self):
        phases = []

        class Phased(GLDraw):
            depth = 0  # of draw_render_textures calls in progress

            def draw_render_textures(self, what, non_aligned):
                Phased.depth += 1
                try:
                    return GLDraw.draw_render_textures(self, what, non_aligned)
                finally:
                    Phased.depth -= 1

            def render_to_texture(self, what, alpha):
                phases.append("pre-pass" if Phased.depth else "screen")
                return GLDraw.render_to_texture(self, what, alpha)
        d = with_fields(Phased(), **dict(zip(fields, state_of(self.d))))
        d.rtt = self.d.rtt
        quarter = Matrix2D(0, -1, 1, 0)
        clipped = group(10, 20, (surface((20, 20), WHITE), 0, 0), xclipping=True)
        turned = group(20, 20, (clipped, 0, 0), forward=quarter, reverse=quarter)
        root = group(self.size[0], self.size[1], (turned, 100, 100))
        with replaced(tavik.display, draw=d):
            shot = d.screenshot(root, False)
        self.assertEqual(phases, ["pre-pass"])
        # The strip of the clipped node, turned: x from 80 to 100, y from 100 to 110.
        self.assertPixel(shot, (90, 105), WHITE)
        self.assertPixel(shot, (90, 115), BLACK)

    def test_read_backs_and_uploads_under_foreign_pixel_store(self):
        # Script GL code on the same context may leave any pixel-store state
        # or pixel buffer bound.
        for buffers in (False, True):
            with support.foreign_pixel_store(buffers=buffers):
                # A fresh surface is uploaded under the foreign unpack state.
                shot = self.d.screenshot(group(self.size[0], self.size[1], (surface((10, 10), RED), 0, 0),
                                               (surface((10, 10), BLUE), 390, 290)), False)
                r = group(20, 10, (surface((10, 10), GREEN), 0, 0))
                opaque = [self.d.is_pixel_opaque(r, x, 5) for x in (5, 15)]
            self.assertEqual(shot.get_size(), self.size)
            for xy, expected in [((0, 0), RED), ((9, 9), RED), ((10, 10), BLACK), ((395, 295), BLUE),
                                 ((389, 289), BLACK)]:
                self.assertPixel(shot, xy, expected)
            self.assertEqual(opaque, [255, 0], buffers)

    def test_frames_ignore_gl_state_script_code_leaves(self):
        # A half-alpha blue blit, drawn directly and through a texture, is
        # drawn as on a clean context; a red frame comes first, so a frame
        # that draws nothing shows it.
        half_blue = (0, 0, 255, 128)
        points = [(15, 15), (55, 15), (5, 5), (395, 295)]
        expected = [(0, 0, 128, 255), (0, 0, 128, 255), BLACK, BLACK]

        def frame():
            grid = self.d.render_to_texture(group(20, 20, (surface((20, 20), half_blue), 0, 0)), True)
            root = group(self.size[0], self.size[1], (surface((20, 20), half_blue), 10, 10), (grid, 50, 10))
            shot = self.d.screenshot(root, False)
            opaque = self.d.is_pixel_opaque(group(4, 4, (surface((2, 4), RED), 0, 0)), 1, 1)
            return [tuple(shot.get_at(p)) for p in points], opaque

        clean, clean_opaque = frame()
        for point, actual, wanted in zip(points, clean, expected):
            self.assertTrue(all(abs(a - e) <= 2 for a, e in zip(actual, wanted)), (point, actual))
        self.assertEqual(clean_opaque, 255)
        for name, leave, undo in glstate.LEFT_OVER_STATE:
            self.d.screenshot(filled(self.size[0], self.size[1], RED), False)
            leave()
            try:
                pixels, opaque = frame()
            finally:
                undo()
            for point, actual, wanted in zip(points, pixels, clean):
                if any(abs(a - e) > 2 for a, e in zip(actual, wanted)):
                    self.fail("after %s, pixel %r is %r, not %r" % (name, point, actual, wanted))
            self.assertEqual(opaque, 255, name)

    def test_render_to_texture_sizes_are_bounded(self):
        # An empty render gives an empty grid.
        for size, drawn in [((0, 0), (0, 0)), ((0, 5), (0, 5)), ((5, 0), (5, 0))]:
            grid = self.d.render_to_texture(Render(*size), True)
            self.assertEqual((grid.width, grid.height), drawn)
        # Sides past what a grid of textures can hold are refused before any
        # tile is made (this took 40 s and 4.6 GB to fail); a fresh process,
        # since it would hold that memory.
        status, out, err = support.run_source(
            "import os\n"
            "os.environ['TAVIK_GL_ENVIRON'] = 'shader'\n"
            "os.environ['TAVIK_GL_RTT'] = 'fbo'\n"
            "import tavik.display, tavik.display.log, tavik.game\n"
            "import gorble_sdl2.display as display\n"
            "from tavik.display.render import Render\n"
            "from tavik.gl.gldraw import GLDraw\n"
            "class Interface(object):\n"
            "    get_mouse_info = staticmethod(lambda: (True, 0, 0, None))\n"
            "    frame_time = 0.0\n"
            "tavik.display.log.write = lambda *args: None\n"
            "tavik.game.interface = Interface()\n"
            "import gorble_sdl2.locals as L\n"
            "display.init()\n"
            "display.set_mode((64, 64), L.WINDOW_OPENGL)\n"
            "display.quit()\n"
            "d = tavik.display.draw = GLDraw()\n"
            "print d.set_mode((200, 150), (200, 150), False)\n"
            "for size in [(10 ** 9, 1), (1, 10 ** 9), (2048 * 16 + 1, 1)]:\n"
            "    try:\n"
            "        d.render_to_texture(Render(*size), True)\n"
            "    except ValueError as e:\n"
            "        print e\n")
        self.assertEqual(status, 0, err)
        limit = "must be at most 16 times the render-to-texture size limit 2048"
        self.assertEqual(out.splitlines()[-4:], ["True", "width " + limit, "height " + limit, "width " + limit])

    def test_texture_size_test_under_foreign_pixel_store(self):
        with support.foreign_pixel_store(buffers=True), logged() as lines:
            gt.test_texture_sizes(field(self.d, "environ"), self.d)
        self.assertIn(("- 64px textures work.",), lines)
        self.assertNotIn("Pixel has wrong color", " ".join(str(l) for l in lines))

    def test_repeated_set_mode_leaks_nothing(self):
        def live():
            return (sum(GLES.glIsProgram(n) for n in range(1, 400)),
                    sum(GLES.glIsFramebuffer(n) for n in range(1, 400)))
        self.d.set_mode(self.size, self.physical, False)
        before = live()
        for _ in range(3):
            self.assertTrue(self.d.set_mode(self.size, self.physical, False))
        self.assertEqual(live(), before)

    def test_a_mode_change_keeps_the_offscreen_framebuffer(self):
        # Re-making the strategy's large offscreen texture at every mode
        # change grows the process under llvmpipe (tools/fbo_churn.c): the
        # same framebuffer and texture objects must serve after it.
        GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST = 0x0DE1, 0x2800, 0x2600

        def integer(query, *args):
            value = ctypes.c_int()
            query(*(args + (ctypes.byref(value),)))
            return value.value

        def offscreen_objects():
            seen = []

            def draw_func(x, y, w, h):
                framebuffer = integer(GLES.glGetIntegerv, 0x8CA6)  # GL_FRAMEBUFFER_BINDING
                texture = integer(GLES.glGetFramebufferAttachmentParameteriv, 0x8D40, 0x8CE0, 0x8CD1)
                seen.append((framebuffer, texture))
            target = ctypes.c_uint()
            GLES.glGenTextures(1, ctypes.byref(target))
            self.d.rtt.render(field(self.d, "environ"), target.value, 0, 0, 4, 4, draw_func)
            GLES.glDeleteTextures(1, ctypes.byref(target))
            return seen[0]
        framebuffer, texture = offscreen_objects()
        self.assertTrue(framebuffer and texture)
        # A mark no new texture object would carry.
        GLES.glBindTexture(GL_TEXTURE_2D, texture)
        GLES.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST)
        for _ in range(3):
            self.assertTrue(self.d.set_mode(self.size, self.physical, False))
        self.assertEqual(offscreen_objects(), (framebuffer, texture))
        GLES.glBindTexture(GL_TEXTURE_2D, texture)
        self.assertEqual(integer(GLES.glGetTexParameteriv, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_NEAREST)

    def test_screenshot_refuses_other_formats(self):
        narrow = lambda size, alpha: Surface(size, 0, 24, (0xFF0000, 0xFF00, 0xFF, 0))
        with replaced(tavik.display.pgrender, surface_unscaled=narrow):
            self.assertRaisesMessage(ValueError, "surface_unscaled gave a surface of 3 bytes a pixel, not 4",
                                     self.d.screenshot, None, False)
        with replaced(tavik.display.pgrender, surface_unscaled=lambda size, alpha: None):
            self.assertRaisesMessage(TypeError, "Cannot convert NoneType to gorble_sdl2.surface.Surface",
                                     self.d.screenshot, None, False)

    def test_frame(self):
        clock = support.FakeClock()
        fake = fake_gorble(display=FakeDisplay())
        mice = []

        class Counted(GLDraw):
            def draw_mouse(self):
                mice.append(1)
        d = with_fields(Counted(), **dict(zip(fields, state_of(self.d))))
        d.rtt = self.d.rtt
        textures = Spy(gt, "cleanup")
        root = group(self.size[0], self.size[1], (surface((10, 10), RED), 0, 0))
        with replaced(gd, time=clock, gorble=fake, gltexture=textures, frame_times=[], vsync=True):
            d.draw_screen(root, False, flip=False)
            self.assertEqual((mice, gd.frame_times, textures.calls, fake.display.calls), ([], [], ["cleanup"], []))
            for n in range(1, 13):
                d.draw_screen(root, False)
                self.assertEqual(len(gd.frame_times), min(n, 10))
            self.assertEqual(len(mice), 12)
            self.assertEqual(clock.slept, [1 / 120.0] * 2)
            gd.vsync = 0
            d.draw_screen(root, True)
            self.assertEqual(len(gd.frame_times), 10)
            with replaced(tavik.display.video, fullscreen=True):
                d.draw_screen(root, True)
            self.assertEqual(len(mice), 13)
            self.assertEqual(field(d, "default_clip"), (0, 0, self.size[0], self.size[1]))

    def test_movie_frame_replaces_the_tree(self):
        marks, asked = [], []
        movie = group(self.size[0], self.size[1], (surface((10, 10), BLUE), 0, 0))
        root = group(self.size[0], self.size[1], (surface((10, 10), RED), 0, 0))

        def render_movie(name, width, height):
            asked.append((name, width, height))
            return movie
        with replaced(tavik, plog=lambda *args: marks.append(args)), \
                replaced(tavik.display.video, fullscreen=True, render_movie=render_movie):
            shot = self.d.screenshot(root, False)
            self.assertEqual((asked, marks), ([("movie",) + self.size], [(1, "start draw_screen")]))
            self.assertPixel(shot, (5, 5), BLUE)
            with replaced(gd, vsync=True, frame_times=[0.0] * 10):
                self.d.draw_screen(root, False)
            self.assertEqual(marks[1:], [(1, "start draw_screen"), (1, "flip")])


class LetterboxTest(Scene):
    """A 200 by 100 virtual screen in a 400 by 300 window: drawn at twice
    the virtual size, with bands above and below."""

    size = (200, 100)
    physical = (400, 300)

    def test_screenshot_cuts_the_game_area(self):
        # The window is fitted to the virtual screen's shape, then raised to 256 high.
        self.assertEqual(self.d.physical_box, (0, 28, 400, 200))
        self.assertEqual(self.d.draw_per_virt, 2.0)
        root = group(200, 100, (surface((10, 10), RED), 0, 0), (surface((10, 10), BLUE), 190, 90))
        shot = self.d.screenshot(root, False)
        self.assertEqual(shot.get_size(), (400, 200))
        for xy, expected in [((0, 0), RED), ((19, 19), RED), ((20, 20), BLACK), ((399, 199), BLUE),
                             ((380, 180), BLUE), ((379, 179), BLACK)]:
            self.assertPixel(shot, xy, expected)


if __name__ == "__main__":
    unittest.main()
