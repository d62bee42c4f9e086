"""tavik.display.render.Canvas: drawing through the binding's drawing module
under blit_lock, with colours converted by the script layer."""

import sys
import threading
import traceback
import unittest

import support
import tavik.display.render as R
from tavik.display.render import Canvas

COUNT = "%s() takes %s %d positional argument%s (%d given)"


class Recorder(object):
    """Stands in for gorble_sdl2.draw: records each call, with whether the
    lock was held, and returns a rectangle like the real functions."""

    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail

    def __getattr__(self, name):
        def function(*args, **kwds):
            self.calls.append((name, args, kwds, R.blit_lock._is_owned()))
            if self.fail:
                raise self.fail
            return (0, 0, 1, 1)
        return function


class Namespace(object):
    def __init__(self, **kw):
        self.__dict__.update(kw)


def other_thread_can_acquire():
    result = []

    def attempt():
        got = R.blit_lock.acquire(False)
        result.append(got)
        if got:
            R.blit_lock.release()
    t = threading.Thread(target=attempt)
    t.start()
    t.join()
    return result[0]


class CanvasTest(support.TestCase):

    def setUp(self):
        self.draw = Recorder()
        self.colors = []

        def color(c):
            self.colors.append(c)
            return ("converted", c)
        self.replace(R, gorble=Namespace(draw=self.draw), tavik=Namespace(easy=Namespace(color=color)),
                     blit_lock=R.blit_lock)
        self.surface = object()
        self.canvas = Canvas(self.surface)

    def test_calls_with_defaults(self):
        c, s = ("converted", "red"), self.surface
        cases = [
            ("rect", ("red", "r"), {}, (s, c, "r", 0)),
            ("rect", ("red", "r", 3), {}, (s, c, "r", 3)),
            ("polygon", ("red", "pts"), {}, (s, c, "pts", 0)),
            ("circle", ("red", (1, 2), 5), {}, (s, c, (1, 2), 5, 0)),
            ("circle", (), {"color": "red", "pos": (1, 2), "radius": 5}, (s, c, (1, 2), 5, 0)),
            ("ellipse", ("red", "r"), {}, (s, c, "r", 0)),
            ("arc", ("red", "r", 0.5, 1.5), {}, (s, c, "r", 0.5, 1.5, 1)),
            ("line", ("red", "a", "b"), {}, (s, c, "a", "b", 1)),
            ("line", ("red", "a", "b"), {"width": 4}, (s, c, "a", "b", 4)),
            ("lines", ("red", True, "pts"), {}, (s, c, True, "pts", 1)),
            ("aaline", ("red", "a", "b"), {}, (s, c, "a", "b", 1)),
            ("aalines", ("red", False, "pts", 0), {}, (s, c, False, "pts", 0)),
        ]
        for name, args, kwds, expected in cases:
            del self.draw.calls[:]
            self.assertIsNone(getattr(self.canvas, name)(*args, **kwds))
            self.assertEqual(self.draw.calls, [(name, expected, {}, True)])
        self.assertEqual(self.colors, ["red"] * len(cases))
        self.assertTrue(other_thread_can_acquire())

    def test_binding_errors_leave_the_lock_alone(self):
        cases = [
            (lambda: self.canvas.rect("red"), COUNT % ("rect", "at least", 3, "s", 2)),
            (lambda: Canvas(), COUNT % ("__init__", "exactly", 2, "s", 1)),
            (lambda: self.canvas.get_surface(1), COUNT % ("get_surface", "exactly", 1, "", 2)),
            (lambda: self.canvas.line("red", "a", "b", 1, 2), COUNT % ("line", "at most", 5, "s", 6)),
            (lambda: self.canvas.circle("red", (1, 1), 2, bogus=1),
             "circle() got an unexpected keyword argument 'bogus'"),
        ]
        R.blit_lock = None  # any use of the lock would fail differently
        for call, message in cases:
            self.assertRaisesMessage(TypeError, message, call)
        self.assertEqual(self.draw.calls, [])

    def test_failure_releases_the_lock_and_names_the_method(self):
        R.gorble = Namespace(draw=Recorder(fail=ValueError("Not implemented.")))
        R.blit_lock.acquire()
        try:
            with self.assertRaises(ValueError) as caught:
                self.canvas.circle("red", (1, 1), 2)
            frames = [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])]
            self.assertIn("tavik.display.render.Canvas.circle", frames)
            self.assertEqual(str(caught.exception), "Not implemented.")
            # Still held once by this thread, not twice, not released.
            self.assertFalse(other_thread_can_acquire())
        finally:
            R.blit_lock.release()
        self.assertTrue(other_thread_can_acquire())

    def test_missing_drawing_function_skips_the_colour(self):
        R.gorble = Namespace(draw=Namespace())
        self.assertRaises(AttributeError, self.canvas.rect, "red", "r")
        self.assertEqual(self.colors, [])
        self.assertTrue(other_thread_can_acquire())

    def test_a_failing_release_replaces_the_error(self):
        class Lock(object):
            def acquire(self):
                pass

            def release(self):
                raise KeyError("release")
        R.blit_lock = Lock()
        R.gorble = Namespace(draw=Recorder(fail=ValueError("draw")))
        self.assertRaises(KeyError, self.canvas.rect, "red", "r")

    def test_surface_and_class(self):
        self.assertIs(self.canvas.get_surface(), self.surface)
        self.assertIs(self.canvas.surf, self.surface)
        self.assertEqual(Canvas.__bases__, (object,))
        self.assertEqual(Canvas.__module__, "tavik.display.render")
        self.assertIsNone(Canvas.__doc__)
        self.canvas.surf = "other"
        self.canvas.rect("red", "r")
        self.assertEqual(self.draw.calls[0][1][0], "other")
        del self.canvas.surf
        self.assertRaises(AttributeError, self.canvas.get_surface)

    def test_rebound_globals_take_effect(self):
        other = Recorder()
        R.gorble = Namespace(draw=other)
        self.canvas.aaline("red", "a", "b")
        self.assertEqual([c[0] for c in other.calls], ["aaline"])
        self.assertEqual(self.draw.calls, [])


class CanvasOnSurfaceTest(support.TestCase):
    """A Canvas over a real Surface draws through the binding's drawing module."""

    def test_draws_through_the_drawing_module(self):
        import gorble_sdl2.draw  # the package's attribute Canvas reaches
        from gorble_sdl2.surface import Surface
        surface = Surface((40, 40))
        canvas = Canvas(surface)
        canvas.rect((255, 0, 0), (2, 2, 5, 5))
        canvas.circle((0, 255, 0), (30, 30), 4)
        canvas.line((0, 0, 255), (0, 20), (39, 20), 3)
        canvas.aalines((255, 255, 255), False, [(0, 39), (39, 39)])
        self.assertRaisesMessage(gorble_sdl2.error.error, "Not implemented.", canvas.ellipse, (1, 1, 1), (0, 0, 4, 4))
        self.assertEqual(surface.get_at((4, 4)), (255, 0, 0, 255))
        self.assertEqual(surface.get_at((30, 30)), (0, 255, 0, 255))
        self.assertEqual(surface.get_at((10, 21)), (0, 0, 255, 255))
        self.assertEqual(surface.get_at((10, 39)), (255, 255, 255, 255))
        self.assertTrue(R.blit_lock.acquire(False))
        R.blit_lock.release()


if __name__ == "__main__":
    unittest.main()
