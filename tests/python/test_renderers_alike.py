"""What the two renderers' draw objects do alike, each case run on both:
redraw pacing by a clock compared as script code compares it, one refusal
(and one message) for each surface a screenshot cannot fill, a
screenshot's arguments checked before the thread it is called on, and a
window the binding refuses logged and answered with False.

No case here draws: the refusals come before any GL call, so fresh draw
objects serve, in the GL context the first renderer's support module opens.
"""

import contextlib
import threading
import unittest

import gldraw_support  # noqa: F401 (the suite's GL context and the first renderer's environment)
import gorble_sdl2.display
import gorble_sdl2.error
import gl2support  # noqa: F401 (the model renderer's shader cache in a folder of the suite's own)
import pixels
import support
import tavik.config
import tavik.display.pgrender
import tavik.gl.gldraw as gldraw
import tavik.gl2.gl2draw as gl2draw
from gorble_sdl2.surface import Surface
from support import replaced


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


class Pacing(support.TestCase):

    def test_a_clock_past_double_precision_is_compared_as_script_code_compares_it(self):
        # 2.0 ** 60 + 0.2 is 2.0 ** 60 in a double: the long 2 ** 60 + 1 is
        # later than it, though as a double it is the same number.
        for name, module, d in draw_objects():
            clock = support.FakeClock(2.0 ** 60)
            with replaced(module, time=clock), replaced(tavik.config, fast_redraw_frames=0):
                self.assertIs(d.should_redraw(True, False, True), True, name)
                clock.now = 2 ** 60 + 1
                self.assertIs(d.should_redraw(False, False, True), True, name)
                clock.now = 2 ** 60
                self.assertIs(d.should_redraw(False, False, True), False, name)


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
