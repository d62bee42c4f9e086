"""gorble_sdl2.display: Window, start-up and hints, the main window, queries,
GL attributes and library, display modes and Info.

Runs under SDL's offscreen driver: a real GLES context and window surfaces
with no display.  On it the first display is 1024x768 with one mode of
size (0, 0); minimising, gamma ramps and the screen keyboard are refused
or absent, which the expectations below follow.
"""

import ctypes
import pickle
import textwrap
import unittest

import gorble_sdl2.display as display
import gorble_sdl2.locals as L
from gorble_sdl2.display import Window
from gorble_sdl2.error import error
from gorble_sdl2.surface import Surface

import _windowtest
import glstate
import support

SDL = ctypes.CDLL(None)
SDL.SDL_GetWindowTitle.restype = ctypes.c_char_p
SDL.SDL_GetWindowTitle.argtypes = [ctypes.c_void_p]
GLES = ctypes.CDLL("libGLESv2.so.2")

DESTROYED = "Window has been destroyed."
NO_PICKLE = ("self.gl_context,self.window,self.window_surface cannot be converted to a "
             "Python object for pickling")
SCREEN = (1024, 768)


def fields(window):
    """(SDL window, window surface, GL context, creation flags)."""
    return _windowtest.fields(window)


def has_context(window):
    return fields(window)[2] != 0


class DisplayTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        display.init()

    def setUp(self):
        # The launcher sets GORBLE_IOS, which turns swap-interval calls off;
        # tests that want them set ios back to True.
        display.ios = False
        # A cleanup, not tearDown: it runs after the test's windows are
        # destroyed (cleanups run last first).
        self.addCleanup(self.restart_display)

    def window(self, *args):
        """A Window made with args, destroyed after the test."""
        w = Window(*args)
        self.addCleanup(w.destroy)
        return w

    def restart_display(self):
        display.quit()
        display.init()
        display._gorble_hints.clear()
        display.default_icon = None
        display.default_title = "gorble window"
        display.default_swap_control = 1
        display.ios = True


class SetUpTest(support.TestCase):
    """Import and start-up, each in a fresh process."""

    def run_checks(self, source, env=None):
        status, out, err = support.run_source(textwrap.dedent(source), env=env)
        self.assertEqual(status, 0, out + err)

    def test_import_state(self):
        self.run_checks("""
            import ctypes, sys
            import gorble_sdl2.display as d
            checks = [
                not hasattr(d, "main_window"),
                d.get_window() is None,
                d.get_caption() == "gorble window",
                d.default_swap_control == 1,
                d.ios is True,  # the launcher sets GORBLE_IOS, as on the device
                d.get_init() is False and d.main_done is False,
                ctypes.CDLL(None).SDL_WasInit(0x20) == 0,
                d.get_surface() is None,
            ]
            sys.exit(0 if all(checks) else checks.index(False) + 10)
            """)

    def test_swap_control_before_any_window(self):
        # Both SDL calls fail with no current context; the value is kept.
        self.run_checks("""
            import sys
            import gorble_sdl2.display as d
            from gorble_sdl2.locals import GL_SWAP_CONTROL
            d.ios = False
            d.init()
            d.gl_set_attribute(GL_SWAP_CONTROL, 0)
            ok = d.default_swap_control == 0
            d.set_mode((32, 32), 2)
            sys.exit(0 if ok and d.gl_get_attribute(GL_SWAP_CONTROL) == 0 else 1)
            """)

    def test_window_before_init_survives_init(self):
        # A window made before init must not be freed when init starts video.
        self.run_checks("""
            import sys
            import gorble_sdl2.display as d
            w = d.Window("early", (32, 32))
            d.init()
            w.surface.fill((1, 2, 3))
            w.flip()
            sys.exit(0 if w.get_window_flags() & 0x4 else 1)
            """)


class StartUpTest(DisplayTest):

    def test_init_and_quit(self):
        self.assertTrue(display.get_init())
        self.assertTrue(display.main_done)
        display.init()  # a second init does nothing
        display.quit()
        self.assertFalse(display.get_init())
        self.assertIsNone(display.get_window())

    def test_register_functions(self):
        import gorble_sdl2
        self.assertIn(display.init, gorble_sdl2._init_functions)
        self.assertIn(display.quit, gorble_sdl2._quit_functions)
        # Plain functions of the module, as every other one: no bound self.
        for function in (display.init, display.quit, display.hint):
            self.assertIsNone(function.__self__, function.__name__)
            self.assertEqual(function.__module__, "gorble_sdl2.display")

    def test_gles_profile_is_the_default(self):
        self.assertEqual(display.gl_get_attribute(L.GL_CONTEXT_PROFILE_MASK), L.GL_CONTEXT_PROFILE_ES)
        self.assertEqual(display.gl_get_attribute(L.GL_CONTEXT_MAJOR_VERSION), 2)

    def test_driver_and_platform(self):
        self.assertEqual(display.get_driver(), "offscreen")
        self.assertEqual(display.get_platform(), "Linux")

    def test_hints(self):
        display.hint("GORBLE_SDL2_AVOID_GL", 1)
        self.assertEqual(display._gorble_hints, {"GORBLE_SDL2_AVOID_GL": "1"})
        self.assertEqual(display._get_hint("GORBLE_SDL2_AVOID_GL", "0"), "1")
        # SDL hints are never read back; the environment and default answer.
        display.hint("SDL_RENDER_VSYNC", "1")
        display.hint(u"SDL_RENDER_SCALE_QUALITY", u"linear")
        self.assertEqual(display._get_hint("SDL_RENDER_VSYNC", "dflt"), "dflt")
        self.assertEqual(display._get_hint("SDL_VIDEODRIVER", "dflt"), "offscreen")
        support.os.environ["GORBLE_SDL2_BOTH"] = "env"
        try:
            display.hint("GORBLE_SDL2_BOTH", "mine")
            self.assertEqual(display._get_hint("GORBLE_SDL2_BOTH", None), "mine")
        finally:
            del support.os.environ["GORBLE_SDL2_BOTH"]
        self.assertRaises(AttributeError, display.hint, "SDL_RENDER_VSYNC", 1)

    def test_before_first_window(self):
        display._before_first_window()
        self.assertTrue(display._shown_first_window)


class WindowTest(DisplayTest):

    def test_gl_window_presents(self):
        w = self.window("gl", (64, 48), L.WINDOW_OPENGL)
        self.assertTrue(has_context(w))
        self.assertEqual(w.get_window_flags() & L.WINDOW_OPENGL, L.WINDOW_OPENGL)
        self.assertEqual(w.get_drawable_size(), (64, 48))
        self.assertEqual(w.surface.get_size(), (64, 48))
        self.assertEqual(w.surface.get_bitsize(), 32)
        self.assertTrue(w.surface.get_flags() & L.SRCALPHA)
        GLES.glClearColor(ctypes.c_float(0.0), ctypes.c_float(1.0), ctypes.c_float(0.0), ctypes.c_float(1.0))
        GLES.glClear(0x4000)
        self.assertEqual(glstate.window_pixel(10, 10, 48), (0, 255, 0, 255))
        self.assertIsNone(w.flip())

    def test_window_without_context(self):
        w = self.window("plain", (40, 30))
        window, window_surface, context, creation = fields(w)
        self.assertEqual((context, creation), (0, 0))
        self.assertTrue(_windowtest.sdl_flags(w) & L.WINDOW_OPENGL)  # SDL's flag is added
        self.assertFalse(w.get_window_flags() & L.WINDOW_OPENGL)
        self.assertNotEqual(window_surface, 0)
        # The window's own 32-bit surface: drawing into it draws into the window.
        self.assertEqual(w.surface.get_size(), (40, 30))
        self.assertEqual(w.surface.__sizeof__(), 0)
        w.surface.fill((10, 20, 30))
        w.flip()
        w.update()

    def test_avoid_gl_hint(self):
        # SDL's flags as the window is made, before its surface is fetched
        # (the offscreen driver adds its GL flag for the window surface).
        class Probe(Window):
            def create_surface(self):
                self.made_with = _windowtest.sdl_flags(self) & L.WINDOW_OPENGL
                Window.create_surface(self)

        for hint, flags, sdl_gl, context in [("0", 0, True, False), ("1", 0, False, False),
                                             ("1", L.WINDOW_OPENGL, True, True)]:
            display.hint("GORBLE_SDL2_AVOID_GL", hint)
            w = Probe("t", (20, 20), flags)
            self.assertEqual((bool(w.made_with), has_context(w)), (sdl_gl, context), (hint, flags))
            w.destroy()

    def test_failed_construction_destroys(self):
        class Failing(Window):
            destroyed = []

            def create_surface(self):
                raise KeyError("no surface")

            def destroy(self):
                Failing.destroyed.append(fields(self)[0])
                Window.destroy(self)

        with self.assertRaises(KeyError):
            Failing("t", (10, 10))
        self.assertEqual(len(Failing.destroyed), 1)
        self.assertNotEqual(Failing.destroyed[0], 0)

    def test_swap_interval_from_default(self):
        display.default_swap_control = 0
        w = self.window("gl", (16, 16), L.WINDOW_OPENGL)
        self.assertEqual(display.gl_get_attribute(L.GL_SWAP_CONTROL), 0)
        w.destroy()
        display.default_swap_control = "x"
        with self.assertRaises(TypeError):
            Window("gl", (16, 16), L.WINDOW_OPENGL)

    def test_zero_size_is_the_screen(self):
        w = self.window("screen")
        self.assertEqual(w.surface.get_size(), SCREEN)

    def test_constructor_refusals(self):
        cases = [
            ((), {}, TypeError, "__init__() takes at least 1 positional argument (0 given)"),
            (("t",), {"flags": -1}, OverflowError, "can't convert negative value to uint32_t"),
            (("t",), {"flags": 2 ** 32}, OverflowError, "value too large to convert to uint32_t"),
            (("t", (2 ** 31, 1)), {}, OverflowError, "value too large to convert to int"),
            (("t", (1,)), {}, IndexError, "tuple index out of range"),
            ((5,), {}, AttributeError, "'int' object has no attribute 'encode'"),
        ]
        for args, kwds, exc, message in cases:
            self.assertRaisesMessage(exc, message, Window, *args, **kwds)

    def test_surface_attribute(self):
        w = self.window("t", (8, 8))
        other = Surface((4, 4))
        w.surface = other
        self.assertIs(w.get_surface(), other)
        del w.surface
        self.assertIsNone(w.surface)
        self.assertRaisesMessage(TypeError, "Cannot convert int to gorble_sdl2.surface.Surface",
                                 setattr, w, "surface", 5)

    def test_resize(self):
        w = self.window("t", (30, 20), L.WINDOW_OPENGL)
        old = w.surface
        w.resize((50, 40), opengl=True)
        self.assertEqual(w.surface.get_size(), (50, 40))
        self.assertIsNot(w.surface, old)
        self.assertTrue(has_context(w))
        w.resize((50, 40))  # opengl false drops the context
        self.assertFalse(has_context(w))
        self.assertNotEqual(fields(w)[1], 0)
        w.resize((20, 10), True)
        self.assertTrue(has_context(w))
        self.assertRaisesMessage(ValueError, "too many values to unpack (expected 2)", w.resize, (1, 2, 3))

    def test_fullscreen(self):
        w = self.window("t", (30, 20))
        w.resize((30, 20), fullscreen=True)
        self.assertEqual(w.get_window_flags() & 0x1001, 0x1001)
        self.assertEqual(w.surface.get_size(), SCREEN)
        w.resize((99, 99))  # fullscreen is kept, the size not looked at
        self.assertEqual(w.surface.get_size(), SCREEN)
        w.resize("ignored")
        self.assertTrue(w.toggle_fullscreen())
        self.assertEqual(w.get_window_flags() & 0x1001, 0)
        self.assertTrue(w.toggle_fullscreen())
        self.assertEqual(w.get_window_flags() & 0x1001, 0x1001)

    def test_window_surface_outlives_its_pixels(self):
        w = self.window("t", (30, 20))
        old = w.surface
        old.fill((200, 100, 50))
        w.resize((60, 50))
        self.assertEqual(old.get_size(), (30, 20))
        self.assertEqual(old.get_at((29, 19)), (200, 100, 50, 255))
        old.fill((1, 2, 3))
        self.assertEqual(old.__sizeof__(), 30 * 20 * 4)
        held = w.surface
        w.surface = None  # held by script code only
        w.destroy()
        self.assertEqual(held.get_size(), (60, 50))
        held.fill((4, 5, 6))

    def test_subsurfaces_follow_the_window_surface(self):
        # Subsurfaces point into the window's pixels, which SDL frees on a
        # resize and with the window: they move onto the wrapper's copy.
        w = self.window("t", (30, 20))
        screen = w.surface
        screen.fill((0, 0, 0))  # a new window's pixels are not cleared
        child = screen.subsurface((8, 6, 16, 10))
        grandchild = child.subsurface((2, 3, 4, 4))
        grandchild.fill((1, 2, 3))
        for change in (lambda: w.resize((60, 50)), w.destroy):
            change()
            self.assertEqual(grandchild.get_at((3, 3)), (1, 2, 3, 255))
            grandchild.fill((7, 8, 9))
            self.assertEqual(screen.get_at((10, 9)), (7, 8, 9, 255))
            self.assertEqual(child.get_at((5, 6)), (7, 8, 9, 255))
            self.assertEqual(screen.get_at((14, 13)), (0, 0, 0, 255))
            grandchild.fill((1, 2, 3))

    def test_an_open_window_is_not_constructed_again(self):
        w = self.window("t", (30, 20))
        handles = fields(w)[:3]
        self.assertRaisesMessage(error, "This Window is open: destroy it before __init__ runs again.",
                                 w.__init__, "u", (10, 10))
        self.assertEqual(fields(w)[:3], handles)
        w.destroy()
        w.__init__("u", (10, 10))
        self.assertEqual(w.surface.get_size(), (10, 10))

    def test_update_rectangles(self):
        w = self.window("t", (40, 30))
        for rectangles in [[None, (0, 0, 5, 5)], (1, 2, 3, 4), [], [(0, 0, 40, 30)] * 3, None]:
            self.assertIsNone(w.update(rectangles))
        self.assertRaisesMessage(TypeError, "Argument must be a rect style object.", w.update, [(1, 2, 3)])

        class Shrinking(object):
            def __init__(self, items):
                self.items = items

            def __int__(self):
                del self.items[:]
                return 1
        items = []
        items.extend([(Shrinking(items), 0, 1, 1), (0, 0, 1, 1), (0, 0, 1, 1)])
        self.assertIsNone(w.update(items))

    def test_proxy_surface(self):
        # A script surface in the window's place reaches the window's own
        # pixels when the window is shown.
        w = self.window("t", (16, 16))
        screen = w.surface
        screen.fill((0, 0, 0))
        w.surface = Surface((16, 16))
        w.surface.fill((9, 8, 7))
        self.assertEqual(screen.get_at((15, 15)), (0, 0, 0, 255))
        w.flip()
        self.assertEqual(screen.get_at((15, 15)), (9, 8, 7, 255))
        w.surface.fill((1, 2, 3))
        w.update([(0, 0, 4, 4)])
        self.assertEqual(screen.get_at((2, 2)), (1, 2, 3, 255))

    def test_queries(self):
        w = self.window("t", (16, 16))
        self.assertEqual(w.get_wm_info(), {})
        self.assertIsNot(w.get_wm_info(), w.get_wm_info())
        self.assertTrue(w.get_active())
        self.assertTrue(w.iconify())
        w.set_caption(u"caf\xe9")
        self.assertEqual(SDL.SDL_GetWindowTitle(fields(w)[0]), "caf\xc3\xa9")
        w.set_caption("raw")
        self.assertEqual(SDL.SDL_GetWindowTitle(fields(w)[0]), "raw")
        w.destroy()
        self.assertFalse(self.window("t", (16, 16), L.WINDOW_HIDDEN).get_active())

    def test_gamma(self):
        w = self.window("t", (16, 16))
        # The offscreen driver has no gamma ramps: SDL refuses.
        self.assertIs(w.set_gamma(1.0), False)
        self.assertIs(w.set_gamma_ramp(range(256), range(256), range(256)), False)
        cases = [
            (([-1] * 256, range(256), range(256)), OverflowError, "can't convert negative value to uint16_t"),
            ((range(256), [65536] * 256, range(256)), OverflowError, "value too large to convert to uint16_t"),
            ((range(256), range(256), range(255)), IndexError, "list index out of range"),
        ]
        for args, exc, message in cases:
            self.assertRaisesMessage(exc, message, w.set_gamma_ramp, *args)
        self.assertRaises(TypeError, w.set_gamma, "x")

    def test_icon(self):
        w = self.window("t", (16, 16))
        self.assertIsNone(w.set_icon(Surface((8, 8))))
        message = "Argument 'surface' has incorrect type (expected gorble_sdl2.surface.Surface, got %s)"
        for value in [5, None]:
            self.assertRaisesMessage(TypeError, message % type(value).__name__, w.set_icon, value)

    def test_pickling_refused(self):
        w = self.window("t", (8, 8))
        self.assertRaisesMessage(TypeError, NO_PICKLE, pickle.dumps, w)
        self.assertRaisesMessage(TypeError, NO_PICKLE, w.__setstate__, None)

    def test_destroyed_window_never_reaches_sdl(self):
        w = Window("t", (8, 8), L.WINDOW_OPENGL)
        w.destroy()
        self.assertEqual(fields(w)[:3], (0, 0, 0))
        self.assertIsNone(w.surface)
        self.assertIsNone(w.destroy())
        self.assertEqual(_windowtest.as_window(w), (0, False))
        calls = [
            (w.create_surface, ()), (w.resize, ((8, 8),)), (w.get_window_flags, ()),
            (w.proxy_window_surface, ()), (w.flip, ()), (w.update, ([(0, 0, 1, 1)],)),
            (w.get_active, ()), (w.iconify, ()), (w.toggle_fullscreen, ()), (w.set_gamma, (1.0,)),
            (w.set_icon, (Surface((2, 2)),)), (w.set_caption, ("x",)), (w.get_drawable_size, ()),
        ]
        for method, args in calls:
            self.assertRaisesMessage(error, DESTROYED, method, *args)
        self.assertEqual(w.get_wm_info(), {})
        never_made = Window.__new__(Window)
        self.assertRaisesMessage(error, DESTROYED, never_made.flip)
        self.assertIsNone(never_made.destroy())

    def test_subclass_and_weak_reference(self):
        import weakref

        class Sub(Window):
            pass
        w = Sub("t", (8, 8))
        ref = weakref.ref(w)
        w.destroy()
        del w
        import gc
        gc.collect()
        self.assertIsNone(ref())


class MainWindowTest(DisplayTest):

    def test_set_mode_reuses_or_replaces(self):
        # (first flags, second flags, same window, GL context after, fullscreen after)
        cases = [
            (0, 0, True, False, False),
            (0, L.WINDOW_OPENGL, True, True, False),
            (L.WINDOW_OPENGL, 0, True, False, False),
            (0, L.WINDOW_FULLSCREEN, True, False, True),
            (L.WINDOW_OPENGL, L.WINDOW_FULLSCREEN_DESKTOP | L.WINDOW_OPENGL, True, True, True),
            (0, L.WINDOW_RESIZABLE, False, False, False),
            (L.WINDOW_RESIZABLE, L.WINDOW_RESIZABLE | L.WINDOW_OPENGL, True, True, False),
            (0, L.WINDOW_HIDDEN, False, False, False),
            (L.WINDOW_OPENGL, L.WINDOW_HIDDEN | L.WINDOW_OPENGL, False, True, False),
        ]
        for first, second, same, gl, fullscreen in cases:
            case = (first, second)
            display.set_mode((32, 24), first)
            window = display.get_window()
            result = display.set_mode((48, 36), second)
            now = display.get_window()
            self.assertEqual(now is window, same, case)
            self.assertIs(result, now.surface, case)
            self.assertEqual(has_context(now), gl, case)
            self.assertEqual(bool(now.get_window_flags() & 0x1001), fullscreen, case)
            self.assertEqual(result.get_size(), SCREEN if fullscreen else (48, 36), case)
            self.assertEqual(fields(now)[3], first if same else second, case)
            if not same:
                self.assertEqual(fields(window)[0], 0, case)  # the old one was destroyed
            display.quit()

    def test_native_importer_sees_main_window(self):
        self.assertIsNone(_windowtest.main_window())
        self.assertEqual(_windowtest.as_window(None), (0, False))
        display.set_mode((16, 16))
        first = display.get_window()
        self.assertIs(_windowtest.main_window(), first)
        self.assertEqual(_windowtest.as_window(None), (fields(first)[0], False))
        display.set_mode((16, 16), L.WINDOW_RESIZABLE)
        self.assertIs(_windowtest.main_window(), display.get_window())
        self.assertIsNot(_windowtest.main_window(), first)
        self.assertEqual(_windowtest.as_window(first), (0, False))
        display.quit()
        self.assertIsNone(_windowtest.main_window())

    def test_destroyed_main_window_is_replaced(self):
        display.set_mode((16, 16))
        old = display.get_window()
        old.destroy()
        surface = display.set_mode((16, 16))
        self.assertIsNot(display.get_window(), old)
        self.assertIs(surface, display.get_window().surface)

    def test_a_mode_set_while_the_surface_goes_gets_a_live_window(self):
        # Letting go of the window's surface runs a weak reference's callback,
        # which sets a mode: on the window being destroyed that would fetch a
        # surface SDL then frees under it.  In a child: the old code reads and
        # writes freed memory.
        source = textwrap.dedent("""
            import weakref
            import gorble_sdl2.display as display
            display.init()
            display.hint("GORBLE_SDL2_AVOID_GL", "1")
            for how in ("destroy", "quit"):
                display.set_mode((32, 32))
                made = []
                ref = weakref.ref(display.get_surface(), lambda ref: made.append(display.set_mode((40, 40))))
                if how == "destroy":
                    display.get_window().destroy()
                else:
                    display.quit()
                    display.init()
                if len(made) != 1:
                    raise SystemExit("%s: the callback ran %d times" % (how, len(made)))
                surface = made[0]
                surface.fill((1, 2, 3))
                if surface.get_size() != (40, 40) or tuple(surface.get_at((39, 39)))[:3] != (1, 2, 3):
                    raise SystemExit("%s: the surface set in the callback is not a live 40x40 one" % how)
        """)
        status, out, err = support.run_source(source, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, out + err)

    def test_many_quits_and_inits_leave_windows_live(self):
        # quit leaves SDL's video running; were every init to start it
        # again, SDL's count of its users (eight bits) would wrap at the
        # 256th and SDL would restart video, destroying every window.
        source = textwrap.dedent("""
            import ctypes
            import gorble_sdl2.display as display, gorble_sdl2.locals as L
            SDL = ctypes.CDLL(None)
            display.init()
            kept = display.Window("kept", (8, 8))
            for i in range(300):
                display.quit()
                display.init()
                if not SDL.SDL_WasInit(0x20):
                    raise SystemExit("SDL's video counted as stopped after init %d" % (i + 2))
            if not kept.get_window_flags() & L.WINDOW_SHOWN:
                raise SystemExit("the kept window was destroyed under it")
            kept.flip()
            kept.destroy()
        """)
        status, out, err = support.run_source(source, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, out + err)

    def test_failed_new_window_leaves_destroyed_main(self):
        display.set_mode((16, 16))
        old = display.get_window()
        with self.assertRaises(OverflowError):
            display.set_mode((16, 16), -1)
        self.assertIs(display.get_window(), old)
        self.assertEqual(fields(old)[0], 0)
        self.assertRaisesMessage(error, DESTROYED, display.get_active)
        self.assertIsNone(display.get_surface())
        display.set_mode((16, 16))
        self.assertIsNot(display.get_window(), old)

    def test_title_and_icon_applied_to_new_window(self):
        display.set_caption("first title", "ignored")
        self.assertEqual(display.get_caption(), "first title")
        icon = Surface((4, 4))
        icon.fill((1, 2, 3))
        display.set_icon(icon)
        self.assertIsNot(display.default_icon, icon)
        icon.fill((9, 9, 9))
        self.assertEqual(display.default_icon.get_at((0, 0)), (1, 2, 3, 255))
        display.set_mode((16, 16))
        self.assertEqual(SDL.SDL_GetWindowTitle(fields(display.get_window())[0]), "first title")
        display.set_caption("second")
        self.assertEqual(SDL.SDL_GetWindowTitle(fields(display.get_window())[0]), "second")
        self.assertRaises(AttributeError, display.set_icon, 5)
        self.assertIsNot(display.default_icon, None)

        class Copies(object):
            # Something with a copy that is no Surface is refused, not kept.
            def copy(self):
                return 5
        kept = display.default_icon
        self.assertRaisesMessage(TypeError, "Argument 'surface' has incorrect type "
                                 "(expected gorble_sdl2.surface.Surface, got int)", display.set_icon, Copies())
        self.assertIs(display.default_icon, kept)
        display.set_mode((8, 8))

    def test_forwarders_without_main_window(self):
        cases = [
            (display.get_drawable_size, (), None),
            (display.set_gamma, (1.0,), False),
            (display.set_gamma_ramp, (range(256),) * 3, False),
            (display.iconify, (), False),
            (display.get_active, (), False),
            (display.toggle_fullscreen, (), True),
            (display.get_wm_info, (), {}),
            (display.get_surface, (), None),
            (display.flip, (), None),
            (display.update, ([(0, 0, 1, 1)],), None),
        ]
        for function, args, expected in cases:
            self.assertEqual(function(*args), expected, function.__name__)

    def test_forwarders_with_main_window(self):
        surface = display.set_mode((24, 16), L.WINDOW_OPENGL)
        self.assertIs(display.get_surface(), surface)
        self.assertEqual(display.get_drawable_size(), (24, 16))
        self.assertIs(display.get_active(), True)
        self.assertIs(display.iconify(), True)
        self.assertIs(display.set_gamma(1.0), False)
        self.assertIsNone(display.flip())
        self.assertIsNone(display.update())
        self.assertEqual(display.get_wm_info(), {})

    def test_display_queries(self):
        self.assertEqual(display.get_num_video_displays(), 1)
        self.assertEqual(display.get_display_bounds(0), (0, 0) + SCREEN)
        self.assertRaises(error, display.get_display_bounds, 1)
        self.assertRaisesMessage(TypeError, "an integer is required", display.get_display_bounds, "0")
        self.assertRaisesMessage(OverflowError, "value too large to convert to int",
                                 display.get_display_bounds, 2 ** 31)


class GLAttributeTest(DisplayTest):

    def test_set_and_read_back(self):
        # SDL reads buffer sizes back from the current context, so they are
        # read once a window's context has been made with them.
        for flag, value in [(L.GL_DEPTH_SIZE, 24), (L.GL_STENCIL_SIZE, 8)]:
            self.assertIsNone(display.gl_set_attribute(flag, value))
        self.assertIsNone(display.gl_set_attribute(L.GL_CONTEXT_MINOR_VERSION, 1))
        self.assertEqual(display.gl_get_attribute(L.GL_CONTEXT_MINOR_VERSION), 1)
        display.gl_set_attribute(L.GL_CONTEXT_MINOR_VERSION, 0)
        display.set_mode((16, 16), L.WINDOW_OPENGL)
        self.assertEqual(display.gl_get_attribute(L.GL_DEPTH_SIZE), 24)
        self.assertEqual(display.gl_get_attribute(L.GL_STENCIL_SIZE), 8)
        bits = ctypes.c_int()
        GLES.glGetIntegerv(0x0D56, ctypes.byref(bits))  # GL_DEPTH_BITS
        self.assertEqual(bits.value, 24)
        display.gl_reset_attributes()
        self.assertEqual(display.gl_get_attribute(L.GL_CONTEXT_PROFILE_MASK), L.GL_CONTEXT_PROFILE_ES)
        display.set_mode((16, 16), L.WINDOW_OPENGL | L.WINDOW_RESIZABLE)
        self.assertEqual(display.gl_get_attribute(L.GL_STENCIL_SIZE), 0)

    def test_swap_interval(self):
        display.set_mode((16, 16), L.WINDOW_OPENGL)
        display.gl_set_attribute(L.GL_SWAP_CONTROL, 0)
        self.assertEqual(display.gl_get_attribute(L.GL_SWAP_CONTROL), 0)
        self.assertEqual(display.default_swap_control, 0)
        display.gl_set_attribute(-1.0, 1)  # equal to GL_SWAP_CONTROL
        self.assertEqual(display.default_swap_control, 1)
        self.assertRaises(TypeError, display.gl_set_attribute, L.GL_SWAP_CONTROL, "x")
        self.assertEqual(display.default_swap_control, 1)
        display.ios = True
        try:
            display.gl_set_attribute(L.GL_SWAP_CONTROL, 0)
            self.assertEqual(display.default_swap_control, 1)
        finally:
            display.ios = False

    def test_refusals(self):
        cases = [
            (display.gl_get_attribute, (-2,), OverflowError, "can't convert negative value to SDL_GLattr"),
            (display.gl_get_attribute, (2 ** 32,), OverflowError, "value too large to convert to SDL_GLattr"),
            (display.gl_get_attribute, ("x",), TypeError, "an integer is required"),
            (display.gl_set_attribute, (0, 2 ** 31), OverflowError, "value too large to convert to int"),
            (display.gl_set_attribute, (0, "x"), TypeError, "an integer is required"),
            (display.gl_set_attribute, (0,), TypeError,
             "gl_set_attribute() takes exactly 2 positional arguments (1 given)"),
            (display.gl_load_library, (5,), TypeError, "expected string or Unicode object, int found"),
            (display.gl_load_library, (u"\u20ac",), UnicodeEncodeError, None),
        ]
        for function, args, exc, message in cases:
            self.assertRaisesMessage(exc, message, function, *args)
        self.assertRaises(error, display.gl_get_attribute, 1000)

    def test_library(self):
        self.assertIsNone(display.gl_load_library(None))
        self.assertIsNone(display.gl_unload_library())


class GLLibraryTest(support.TestCase):

    def test_the_library_stays_loaded_once_loaded(self):
        # Mesa's driver does not survive being unloaded and loaded again, as
        # SDL would do whenever the last GL window goes.  Once loaded, the
        # library stays; SDL loads another one only when a window or a load
        # asks for another (a desktop profile, a path).  The steps run in
        # turn in one fresh process; after each, SDL's library must still be
        # loaded and a GL window made then must draw.
        source = textwrap.dedent("""
            import _ctypes, ctypes
            import gorble_sdl2.display as display, gorble_sdl2.locals as L
            from gorble_sdl2.error import error
            SDL = ctypes.CDLL(None)
            SDL.SDL_GL_GetProcAddress.restype = ctypes.c_void_p
            GLES = ctypes.CDLL("libGLESv2.so.2")

            def fail(message):
                raise SystemExit(message)

            def loaded():
                return SDL.SDL_GL_GetProcAddress("glGetString") is not None

            def window(avoid_gl="0"):
                display.hint("GORBLE_SDL2_AVOID_GL", avoid_gl)
                display.set_mode((8, 8), L.WINDOW_OPENGL if avoid_gl == "0" else 0)

            def gone():
                display.quit()
                display.init()

            def draws():
                window()
                GLES.glClearColor(ctypes.c_float(0), ctypes.c_float(1), ctypes.c_float(0), ctypes.c_float(1))
                GLES.glClear(0x4000)
                pixel = (ctypes.c_ubyte * 4)()
                GLES.glReadPixels(0, 0, 1, 1, 0x1908, 0x1401, pixel)
                return list(pixel) == [0, 255, 0, 255]

            def desktop_library_loaded():
                # SDL loads libGL for a desktop profile, libGLESv2 for ES.
                try:
                    handle = _ctypes.dlopen("libGL.so.1", 4 | 1)  # RTLD_NOLOAD | RTLD_LAZY
                except OSError:
                    fail("a desktop profile's window did not load the desktop library")
                _ctypes.dlclose(handle)

            def refused_while_open(path):
                try:
                    display.gl_load_library(path)
                except error:
                    return
                fail("a second library was not refused while a GL window holds the first")

            def desktop_profile():
                display.gl_set_attribute(L.GL_CONTEXT_PROFILE_MASK, L.GL_CONTEXT_PROFILE_COMPATIBILITY)

            display.init()
            if loaded():
                fail("loaded before any GL window")
            steps = [
                ("a GL window comes and goes", lambda: (window(), gone())),
                ("a window without GL comes and goes", lambda: (window("1"), gone())),
                ("a load and its unload", lambda: (display.gl_load_library(None), display.gl_unload_library())),
                ("unloads beyond the loads under a GL window",
                 lambda: (window(), display.gl_unload_library(), display.gl_unload_library(),
                          draws() or fail("the window lost its library"), gone())),
                ("a desktop profile", lambda: (desktop_profile(), window(), desktop_library_loaded(), gone())),
                ("ES again", lambda: (display.gl_reset_attributes(), window(), gone())),
                ("a path while a GL window is open", lambda: (window(), refused_while_open("libGLESv2.so.2"), gone())),
                ("a path with no window open",
                 lambda: (display.gl_load_library("libGLESv2.so.2"), display.gl_unload_library())),
                ("a GL window after the path", lambda: (window(), gone())),
            ]
            for name, step in steps:
                step()
                if not loaded():
                    fail("%s: the library was unloaded" % name)
                if not draws():
                    fail("%s: a GL window then does not draw" % name)
                gone()
        """)
        status, out, err = support.run_source(source, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, out + err)


class ModesTest(DisplayTest):

    def test_list_modes(self):
        # The offscreen driver lists one mode, of size (0, 0).
        self.assertEqual(display.list_modes(), [(0, 0)])
        self.assertEqual(display.list_modes(16, 5, 0), display.list_modes())
        self.assertRaises(error, display.list_modes, display=3)
        self.assertRaisesMessage(TypeError, "list_modes() takes at most 3 positional arguments (4 given)",
                                 display.list_modes, 1, 2, 3, 4)
        self.assertIn("`depth` and `flags` are ignored.", display.list_modes.__doc__)

    def test_mode_ok(self):
        for size in [(0, 0), [0, 0], (0.0, 0), iter((0, 0))]:
            self.assertIs(display.mode_ok(size, 123, 7), True)
        self.assertIs(display.mode_ok((800, 600)), False)
        self.assertRaises(TypeError, display.mode_ok, 5)
        self.assertEqual(display.mode_ok.__doc__, "\n    Returns true if size is in the result of list_modes().\n    ")

    def test_info(self):
        info = display.Info()
        expected = {
            "bitsize": 32, "bytesize": 4, "masks": (0xFF0000, 0xFF00, 0xFF, 0), "shifts": (16, 8, 0, 0),
            "losses": (0, 0, 0, 8), "current_w": 1024, "current_h": 768, "refresh_rate": 0,
            "hw": False, "wm": True, "video_mem": 268435456, "blit_hw": False, "blit_hw_CC": False,
            "blit_hw_A": False, "blit_sw": False, "blit_sw_CC": False, "blit_sw_A": False,
        }
        self.assertEqual(vars(info), expected)
        self.assertEqual(repr(info), "<Info({!r})>".format(vars(info)))
        display.set_mode((40, 30))
        info = display.Info()
        self.assertEqual((info.current_w, info.current_h), (40, 30))


if __name__ == "__main__":
    unittest.main()
