"""What the two renderers' draw objects do alike, each case run on both:
the fields a new one starts with, redraw pacing (a redraw asked for, the
fast frames after it, the period, the cursor's movement, whether the loop
may block, a clock compared as script code compares it), the window size
and swap interval worked out with the interpreter's own rounding and the
extensions logged in byte order whatever script code put in __builtin__,
display bounds without items refused alike, one refusal (and one message)
for each surface a screenshot cannot fill, a screenshot's arguments
checked before the thread it is called on, and a window the binding
refuses logged and answered with False.

No case here draws: the refusals come before any GL call, and a set-up
stops before its first drawing, so fresh draw objects serve, in the GL
context the first renderer's support module opens.
"""

import __builtin__
import contextlib
import ctypes
import gc
import threading
import unittest

import gldraw_support  # the suite's GL context and the first renderer's environment
import gorble_sdl2.display
import gorble_sdl2.error
import gorble_sdl2.mouse
import gl2support  # noqa: F401 (the model renderer's shader cache in a folder of the suite's own)
import pixels
import support
import tavik
import tavik.config
import tavik.display
import tavik.display.interface
import tavik.display.pgrender
import tavik.game
import tavik.gl.gldraw as gldraw
import tavik.gl2.gl2draw as gl2draw
from gorble_sdl2.surface import Surface
from support import Calls, replaced


def draw_objects():
    """(name, module, a new draw object) for each renderer."""
    return [("gl", gldraw, gldraw.GLDraw()), ("gl2", gl2draw, gl2draw.GL2Draw("gl2", True))]


def outcome(call):
    """(type, text) of what call raised, or None."""
    try:
        call()
    except Exception as e:
        return type(e), str(e)
    return None


def on_another_thread(call):
    """outcome(call) on a thread of its own."""
    result = []
    t = threading.Thread(target=lambda: result.append(outcome(call)))
    t.start()
    t.join()
    return result[0]


class Stop(Exception):
    pass


class Construction(support.TestCase):

    def test_new_draw_objects_start_alike(self):
        # No mode, no window, a redraw every 0.2 s, the script layer's DPI
        # scale; the (0, 0, None) of no cursor drawn is one constant.
        def no_cursor(d):
            (start,) = [o for o in gc.get_referents(d) if o == (0, 0, None)]
            return start
        starts = []
        for name, module, d in draw_objects():
            self.assertEqual(d.fast_redraw_frames, 0, name)
            self.assertEqual((d.info["resizable"], d.info["additive"], d.info["renderer"]), (True, True, name))
            for field in ("physical_size", "drawable_size", "virtual_box", "physical_box", "fullscreen_surface",
                          "virt_to_draw", "draw_to_virt"):
                self.assertIsNone(getattr(d, field), (name, field))
            starts.append(no_cursor(d))
            d.__init__(*((False,) if name == "gl" else ("gl2", True)))
            self.assertIs(no_cursor(d), starts[0], name)
        self.assertIs(starts[0], starts[1])

    def test_physical_size_in_unscaled_units(self):
        # The window's size over the DPI scale, truncated.
        cases = [((2048, 1536), 2.0, (1024, 768)), ((1001, 601), 2.0, (500, 300)), ((1001, 700), 1.5, (667, 466))]
        for size, scale, expected in cases:
            with replaced(tavik.display.interface, dpi_scale=scale):
                objects = draw_objects()
            for name, module, d in objects:
                d.physical_size = size
                self.assertEqual(d.get_physical_size(), expected, (name, size, scale))
        for name, module, d in draw_objects():
            self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable", d.get_physical_size)


class Interface(object):
    """The script layer's description of the cursor: (visible, x, y, texture)."""

    def __init__(self, x, y, texture):
        self.info = (True, x, y, texture)

    def get_mouse_info(self):
        return self.info


def with_cursor(name, d, mouse_info):
    """d (for the first renderer, a copy of it) keeping mouse_info as the
    place a cursor was drawn: the first renderer's set through its pickled
    state, the model renderer's as its draw_mouse keeps the script layer's
    description."""
    if name == "gl":
        return gldraw_support.with_fields(d, mouse_info=mouse_info)
    with replaced(tavik.game, interface=Interface(*mouse_info)), replaced(gorble_sdl2.mouse, set_visible=Calls()):
        d.draw_mouse()
    return d


class Pacing(support.TestCase):
    """should_redraw(needs_redraw, first_pass, can_block) and can_block, on a
    clock that starts at 1000.0, with three fast frames configured and the
    pointer at (11, 20)."""

    def setUp(self):
        self.pointer = Calls((11, 20))
        self.replace(gorble_sdl2.mouse, get_pos=self.pointer)
        self.replace(tavik.config, fast_redraw_frames=3)
        self.replace(tavik.game.preferences, gl_powersave=True)

    def each(self):
        """(name, draw object, clock) for each renderer, its module's clock
        replaced while the caller's loop body runs."""
        for name, module, d in draw_objects():
            clock = support.FakeClock()
            with replaced(module, time=clock):
                yield name, d, clock

    def test_first_call_is_late(self):
        for name, d, clock in self.each():
            self.assertIs(d.should_redraw(False, False, True), True, name)
            self.assertIs(d.should_redraw(False, False, True), False, name)

    def test_fast_frames_count_down(self):
        for name, d, clock in self.each():
            d.should_redraw(False, False, True)
            self.assertIs(d.should_redraw(True, False, True), True, name)
            self.assertEqual(d.fast_redraw_frames, 3, name)
            for left in (2, 1, 0):
                self.assertIs(d.should_redraw(False, False, True), True, name)
                self.assertEqual(d.fast_redraw_frames, left, name)
            clock.now += 0.1
            self.assertIs(d.should_redraw(False, False, True), False, name)
            # A loop that cannot block redraws anyway.
            self.assertIs(d.should_redraw(False, False, False), True, name)
            clock.now += 0.25
            self.assertIs(d.should_redraw(False, False, True), True, name)
            self.assertIs(d.should_redraw(False, False, True), False, name)

    def test_period(self):
        # A pass is late once more than the period (0.2 s) went by since the
        # last redraw, which sets the time again.
        for name, d, clock in self.each():
            d.should_redraw(False, False, True)
            for now, late in [(1000.2, False), (1000.2001, True), (1000.4001, False), (1000.4002, True)]:
                clock.now = now
                self.assertIs(d.should_redraw(False, False, True), late, (name, now))
            for _ in range(2):
                self.assertIs(d.should_redraw(False, False, False), True, name)

    def test_cursor_movement(self):
        # A cursor the renderer draws that the pointer has left asks for a
        # redraw (and the fast frames after it); without one the pointer is
        # not read.
        cases = [((10, 20, None), False, 0), ((10, 20, "texture"), True, 1), ((11, 20, "texture"), False, 1)]
        for name, d, clock in self.each():
            for mouse_info, redraws, reads in cases:
                d = with_cursor(name, d, mouse_info)
                d.should_redraw(True, False, True)  # not late afterwards
                d.fast_redraw_frames = 0
                del self.pointer.calls[:]
                self.assertIs(d.should_redraw(False, False, True), redraws, (name, mouse_info))
                self.assertEqual(len(self.pointer.calls), reads, (name, mouse_info))
                self.assertEqual(d.fast_redraw_frames, 3 if redraws else 0, (name, mouse_info))

    def test_can_block(self):
        for name, d, clock in self.each():
            for powersave, frames, result in [(False, 0, False), (True, 0, True), (True, 2, False), (True, -1, False)]:
                d.fast_redraw_frames = frames
                with replaced(tavik.game.preferences, gl_powersave=powersave):
                    self.assertIs(d.can_block(), result, (name, powersave, frames))

    def test_configured_frames_not_an_integer(self):
        for name, d, clock in self.each():
            with replaced(tavik.config, fast_redraw_frames="x"):
                self.assertRaisesMessage(TypeError, "an integer is required", d.should_redraw, True, False, True)
            self.assertEqual(d.fast_redraw_frames, 0, name)

    def test_a_clock_past_double_precision_is_compared_as_script_code_compares_it(self):
        # 2.0 ** 60 + 0.2 is 2.0 ** 60 in a double: the long 2 ** 60 + 1 is
        # later than it, though as a double it is the same number.
        for name, d, clock in self.each():
            clock.now = 2.0 ** 60
            with replaced(tavik.config, fast_redraw_frames=0):
                self.assertIs(d.should_redraw(True, False, True), True, name)
                clock.now = 2 ** 60 + 1
                self.assertIs(d.should_redraw(False, False, True), True, name)
                clock.now = 2 ** 60
                self.assertIs(d.should_redraw(False, False, True), False, name)


def refusing_window(asked):
    """A display set_mode that records the size asked for and refuses it."""
    def set_mode(size=(0, 0), flags=0):
        asked.append(size)
        raise gorble_sdl2.error.error("no window")
    return set_mode


@contextlib.contextmanager
def display_of(width, height, refresh):
    """The display's description and the primary display's bounds."""
    info = tavik.display.Info(width, height, refresh)
    with replaced(tavik.display, get_info=lambda: info), \
            replaced(gorble_sdl2.display, get_display_bounds=lambda index: (0, 0, width, height)):
        yield


@contextlib.contextmanager
def stopped_after_extensions():
    """The log lines of an init, which stops (Stop) once its extensions are
    logged: at its next line, or where it sets the surfaces' masks.  The
    first renderer's texture formats are not changed."""
    lines = []

    def write(*args):
        if lines and lines[-1][0] in ("Extensions:", "    %s") and args[0] != "    %s":
            raise Stop()
        lines.append(args)

    def masks():
        raise Stop()

    with replaced(tavik.display.log, write=write), replaced(tavik.display.pgrender, set_rgba_masks=masks), \
            replaced(gldraw, gltexture=gldraw_support.FakeTextures()):
        yield lines


class ScriptBuiltins(support.TestCase):
    """Script code can replace the built-ins in __builtin__; the renderers'
    own rounding and sorting are the interpreter's."""

    def test_window_size_and_swap_interval_round_as_the_interpreter_does(self):
        # A wish of 640.5 x 360.5 for a 1280 x 720 screen fits as 640.5 x
        # 360.28: halves round away from zero.  A refresh of 59.94 rounds to
        # 60 before it is divided by the 25 frames asked for.
        def rounding(x, digits=0):
            return 1000.0
        for builtin_round in (round, rounding):
            for name, module, d in draw_objects():
                asked = []
                with replaced(__builtin__, round=builtin_round), display_of(1920, 1080, 59.94), \
                        replaced(gorble_sdl2.display, set_mode=refusing_window(asked)), \
                        replaced(tavik.game.preferences, gl_framerate=25), replaced(module, vsync=True), \
                        support.logged():
                    self.assertIs(d.set_mode((1280, 720), (640.5, 360.5), False), False)
                    vsync = module.vsync
                self.assertEqual((asked, vsync), ([(641, 360)], 2), (name, builtin_round))

    def test_extensions_are_logged_in_byte_order(self):
        # Split at each single space; logged one a line after "Extensions:",
        # sorted by the renderer itself.
        GLES = ctypes.CDLL("libGLESv2.so.2")
        GLES.glGetString.restype = ctypes.c_char_p
        given = set(GLES.glGetString(0x1F03).split(" "))  # GL_EXTENSIONS
        self.assertGreater(len(given), 2)

        def reversing(items, *args, **kwds):
            return list(reversed(ordered(items, *args, **kwds)))
        ordered = sorted
        for name, module, d in draw_objects():
            with replaced(__builtin__, sorted=reversing), stopped_after_extensions() as lines:
                self.assertRaises(Stop, d.init)
            start = lines.index(("Extensions:",))
            names = [line[1] for line in lines[start + 1:]]
            self.assertEqual(lines[start + 1:], [("    %s", n) for n in names], name)
            self.assertEqual(names, ordered(given), name)


class DisplayBounds(support.TestCase):

    def test_bounds_without_their_items_are_refused_alike(self):
        cases = [(5, TypeError, "'int' object is not subscriptable"),
                 (None, TypeError, "'NoneType' object is not subscriptable"),
                 ((0, 0, 100), IndexError, "tuple index out of range")]
        for bounds, error, message in cases:
            for name, module, d in draw_objects():
                with replaced(gorble_sdl2.display, get_display_bounds=lambda index: bounds), support.logged():
                    self.assertRaisesMessage(error, message, d.set_mode, (1280, 720), (640, 360), False)


@contextlib.contextmanager
def altered(surface, **fields):
    """The surface's SDL record with fields (w, h, pitch, pixels) changed
    while the block runs: a surface the script layer could hand over,
    which nothing reads once the screenshot has refused it."""
    sdl = pixels._sdl(surface)
    old = dict((name, getattr(sdl, name)) for name in fields)
    for name, value in fields.items():
        setattr(sdl, name, value)
    try:
        yield
    finally:
        for name, value in old.items():
            setattr(sdl, name, value)


class ScreenshotRefusals(support.TestCase):

    def test_one_refusal_for_each_surface_a_screenshot_cannot_fill(self):
        rgba = Surface((100, 4), 0, 32, pixels.RGBA)
        cases = [
            ("no Surface", None, {}, TypeError, "Cannot convert NoneType to gorble_sdl2.surface.Surface"),
            ("3 bytes a pixel", Surface((4, 4), 0, 24, pixels.RGB24), {}, ValueError,
             "surface_unscaled gave a surface of 3 bytes a pixel, not 4"),
            ("no pixels", rgba, {"pixels": None}, ValueError, "surface_unscaled gave a surface without pixels"),
            ("short rows", rgba, {"pitch": 396}, ValueError,
             "surface_unscaled gave a surface whose rows are 396 bytes apart, fewer than 4 for each of its 100 "
             "pixels"),
            # 2 ** 31 bytes, one past what GL reckons in 32 bits.
            ("past 32 bits", rgba, {"w": 16384, "h": 32768, "pitch": 65536}, ValueError,
             "the drawable is too large to read back"),
        ]
        results, expected = [], []
        for name, module, d in draw_objects():
            d.drawable_size = (100, 4)
            for case, surface, fields, error, message in cases:
                with replaced(tavik.display.pgrender, surface_unscaled=lambda size, alpha: surface):
                    if surface is None:
                        results.append((name, case, outcome(lambda: d.screenshot(None, False))))
                    else:
                        with altered(surface, **fields):
                            results.append((name, case, outcome(lambda: d.screenshot(None, False))))
                expected.append((name, case, (error, message)))
        self.assertEqual(results, expected)

    def test_arguments_are_checked_before_the_thread(self):
        # A call without its arguments is refused as such wherever it is
        # made (each method's own count); a whole one, on a thread where no
        # context is current, for that.
        results, expected = [], []
        for name, module, d in draw_objects():
            for method in ("screenshot", "draw_screen", "render_to_texture", "is_pixel_opaque"):
                error, text = on_another_thread(getattr(d, method))
                results.append((name, method, error, text.split(" takes ")[0]))
                expected.append((name, method, TypeError, method + "()"))
            results.append((name, "whole") + on_another_thread(lambda: d.screenshot(None, False)))
            expected.append((name, "whole", RuntimeError, "no GL context is current on this thread"))
        self.assertEqual(results, expected)


class WindowRefusals(support.TestCase):

    def test_a_window_the_binding_refuses_is_logged_and_answered_with_false(self):
        def refusing(size=(0, 0), flags=0):
            raise gorble_sdl2.error.error("no window")
        for name, module, d in draw_objects():
            with replaced(gorble_sdl2.display, set_mode=refusing), support.logged() as lines:
                self.assertIs(d.set_mode((200, 150), (200, 150), False), False, name)
            shown = [tuple(repr(value) for value in line[1:]) for line in lines[-2:]]
            self.assertEqual([line[0] for line in lines[-2:]], ["Windowed mode.", "Could not get gorble screen: %r"],
                             name)
            self.assertEqual(shown, [(), ("error('no window',)",)], name)


if __name__ == "__main__":
    unittest.main()
