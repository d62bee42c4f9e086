"""gorble_sdl2.gfxdraw: argument conversion, the order of the checks, the
refusals, and what reaches the pixels."""

import unittest
import warnings

import gorble_sdl2.gfxdraw as gfxdraw
from gorble_sdl2.color import Color
from gorble_sdl2.rect import Rect
from gorble_sdl2.surface import Surface

import support

COUNT = "%s() takes exactly %d positional argument%s (%d given)"
INT16 = "value too large to convert to int16_t"
INT = "value too large to convert to int"
WRONG_TYPE = "Argument '%s' has incorrect type (expected gorble_sdl2.surface.Surface, got %s)"
RED = (255, 0, 0)


def drawn(surface):
    """The positions whose pixel is no longer 0."""
    w, h = surface.get_size()
    return set((x, y) for y in range(h) for x in range(w) if surface.get_at((x, y)) != (0, 0, 0, 255))


class SubSurface(Surface):
    pass


class GfxdrawTest(support.TestCase):

    def setUp(self):
        self.s = Surface((40, 40))

    def test_module_order_and_globals(self):
        names = ["pixel", "hline", "vline", "rectangle", "rounded_rectangle", "box", "rounded_box", "line",
                 "aaline", "thick_line", "circle", "arc", "aacircle", "filled_circle", "ellipse", "aaellipse",
                 "filled_ellipse", "pie", "filled_pie", "trigon", "aatrigon", "filled_trigon", "polygon",
                 "aapolygon", "filled_polygon", "textured_polygon", "bezier"]
        for name in names:
            self.assertEqual(getattr(gfxdraw, name).__module__, "gorble_sdl2.gfxdraw")
        self.assertIs(gfxdraw.Rect, Rect)
        from gorble_sdl2.error import error
        self.assertIs(gfxdraw.error, error)

    def test_every_function_draws_and_returns_none(self):
        t = Surface((4, 4))
        t.fill((0, 255, 0))
        calls = [
            ("pixel", (5, 5)), ("hline", (1, 30, 5)), ("vline", (5, 1, 30)), ("rectangle", ((2, 2, 20, 20),)),
            ("rounded_rectangle", ((2, 2, 20, 20), 4)), ("box", ((2, 2, 20, 20),)),
            ("rounded_box", ((2, 2, 20, 20), 4)), ("line", (0, 0, 30, 20)), ("aaline", (0, 0, 30, 20)),
            ("thick_line", (0, 0, 30, 20, 3)), ("circle", (20, 20, 8)), ("arc", (20, 20, 8, 0, 90)),
            ("aacircle", (20, 20, 8)), ("filled_circle", (20, 20, 8)), ("ellipse", (20, 20, 8, 4)),
            ("aaellipse", (20, 20, 8, 4)), ("filled_ellipse", (20, 20, 8, 4)), ("pie", (20, 20, 8, 0, 90)),
            ("filled_pie", (20, 20, 8, 0, 90)), ("trigon", (0, 0, 30, 0, 0, 30)),
            ("aatrigon", (0, 0, 30, 0, 0, 30)), ("filled_trigon", (0, 0, 30, 0, 0, 30)),
            ("polygon", ([(0, 0), (30, 0), (0, 30)],)), ("aapolygon", ([(0, 0), (30, 0), (0, 30)],)),
            ("filled_polygon", ([(0, 0), (30, 0), (0, 30)],)), ("bezier", ([(0, 0), (30, 0), (0, 30)], 5)),
        ]
        for name, args in calls:
            s = Surface((40, 40))
            self.assertIsNone(getattr(gfxdraw, name)(s, *(args + (RED,))), name)
            self.assertTrue(drawn(s), name)
        s = Surface((40, 40))
        self.assertIsNone(gfxdraw.textured_polygon(s, [(0, 0), (30, 0), (0, 30)], t, 0, 0))
        self.assertEqual(s.get_at((3, 3)), (0, 255, 0, 255))

    def test_keywords_and_truncation(self):
        gfxdraw.trigon(surface=self.s, x1=0, y1=0, x2=10, y2=0, x3=0, y3=10, color=RED)
        self.assertEqual(self.s.get_at((5, 0)), (255, 0, 0, 255))
        s = Surface((10, 10))
        gfxdraw.pixel(s, 2.9, 7.99, RED)
        self.assertEqual(drawn(s), set([(2, 7)]))
        gfxdraw.pixel(s, -1.7, 0, RED)  # -1: outside, nothing more
        self.assertEqual(drawn(s), set([(2, 7)]))

    def test_rectangles_span_both_corners(self):
        cases = [
            ("rectangle", (10, 10, 5, 5), set((x, y) for x in range(10, 16) for y in range(10, 16)
                                             if x in (10, 15) or y in (10, 15))),
            ("box", (10, 10, 0, 0), set([(10, 10)])),
            ("box", (10, 10), set([(10, 10)])),
            ("box", Rect(1, 2, 2, 1), set((x, y) for x in range(1, 4) for y in range(2, 4))),
        ]
        for name, rect, expected in cases:
            s = Surface((20, 20))
            getattr(gfxdraw, name)(s, rect, RED)
            self.assertEqual(drawn(s), expected, (name, rect))

    def test_thick_line_narrows_its_coordinates(self):
        s = Surface((20, 20))
        self.assertIsNone(gfxdraw.thick_line(s, 5, 5, 5, 5, -1, RED))
        self.assertIsNone(gfxdraw.thick_line(s, 0, 0, 65536, 0, 3, RED))  # end points coincide
        self.assertEqual(drawn(s), set())
        gfxdraw.thick_line(s, 0, 5, 40000, 5, 1, RED)  # to x = -25536: leftward, off the surface
        self.assertEqual(drawn(s), set([(0, 5)]))
        self.assertRaisesMessage(OverflowError, "can't convert negative value to uint8_t",
                                 gfxdraw.thick_line, s, 5, 5, 6, 5, -1, RED)
        self.assertRaisesMessage(OverflowError, "value too large to convert to uint8_t",
                                 gfxdraw.thick_line, s, 5, 5, 6, 5, 256, RED)
        self.assertRaisesMessage(OverflowError, INT, gfxdraw.thick_line, s, 2 ** 31, 5, 6, 5, 1, RED)

    def test_point_lists(self):
        mixed = Surface((20, 20))
        gfxdraw.filled_polygon(mixed, ((0, 0), [10, 0], (0, 10)), RED)
        tuples = Surface((20, 20))
        gfxdraw.filled_polygon(tuples, [(0, 0), (10, 0), (0, 10)], RED)
        self.assertEqual(drawn(mixed), drawn(tuples))
        s = Surface((20, 20))
        for name in ("polygon", "aapolygon", "filled_polygon"):
            for points in ([], [(1, 1)], [(1, 1), (5, 5)]):
                self.assertIsNone(getattr(gfxdraw, name)(s, points, RED))
        self.assertIsNone(gfxdraw.bezier(s, [(0, 0), (10, 0), (0, 10)], 1, RED))
        self.assertIsNone(gfxdraw.bezier(s, [(0, 0), (10, 0), (0, 10)], -3, RED))
        self.assertEqual(drawn(s), set())

    def test_a_short_iteration_hands_on_only_the_points_it_reached(self):
        class Liar(list):
            def __len__(self):
                return 10
        s = Surface((20, 20))
        gfxdraw.filled_polygon(s, Liar([(0, 0), (10, 0), (0, 10)]), RED)
        expected = Surface((20, 20))
        gfxdraw.filled_polygon(expected, [(0, 0), (10, 0), (0, 10)], RED)
        self.assertEqual(drawn(s), drawn(expected))

    def test_refusals(self):
        s = self.s
        warnings.simplefilter("ignore")  # the empty shell below warns when it goes
        self.addCleanup(warnings.resetwarnings)
        cases = [
            (TypeError, COUNT % ("polygon", 3, "s", 2), gfxdraw.polygon, (s, [(0, 0)]), {}),
            (TypeError, COUNT % ("circle", 5, "s", 6), gfxdraw.circle, (s, 1, 2, 3, RED, 5), {}),
            (TypeError, "pixel() got an unexpected keyword argument 'z'", gfxdraw.pixel, (s, 1, 2, RED), {"z": 1}),
            (TypeError, WRONG_TYPE % ("surface", "int"), gfxdraw.pixel, (5, 1, 2, RED), {}),
            (TypeError, WRONG_TYPE % ("surface", "NoneType"), gfxdraw.pixel, (None, 1, 2, RED), {}),
            (TypeError, WRONG_TYPE % ("texture", "NoneType"), gfxdraw.textured_polygon, (s, [], None, 0, 0), {}),
            (ValueError, "Argument 'surface' holds no SDL surface", gfxdraw.pixel, (Surface(()), 1, 2, RED), {}),
            (ValueError, "Argument 'texture' must not be empty", gfxdraw.textured_polygon,
             (s, [(0, 0), (5, 0), (0, 5)], Surface((0, 3)), 0, 0), {}),
            (OverflowError, INT16, gfxdraw.hline, (s, 0, 40000, 5, RED), {}),
            (OverflowError, INT16, gfxdraw.pixel, (s, -32769, 0, RED), {}),
            (OverflowError, INT16, gfxdraw.box, (s, (32000, 0, 1000, 10), RED), {}),
            (OverflowError, INT16, gfxdraw.polygon, (s, [(0, 0), (5, 5), (40000, 0)], RED), {}),
            (OverflowError, INT, gfxdraw.bezier, (s, [(0, 0), (5, 5), (9, 0)], 2 ** 31, RED), {}),
            (ValueError, "Argument 'steps' is too large for 3 points (got 1000000000)", gfxdraw.bezier,
             (s, [(0, 0), (5, 5), (9, 0)], 10 ** 9, RED), {}),
            (TypeError, "an integer is required", gfxdraw.pixel, (s, "1", 2, RED), {}),
            (TypeError, "Argument must be a rect style object.", gfxdraw.rectangle, (s, (1, 2, 3), RED), {}),
            (ValueError, "too many values to unpack (expected 2)", gfxdraw.polygon, (s, [(0, 0, 0)], RED), {}),
            (ValueError, "need more than 1 value to unpack", gfxdraw.polygon, (s, [(0,)], RED), {}),
            (ValueError, "need more than 0 values to unpack", gfxdraw.polygon, (s, [()], RED), {}),
            (TypeError, None, gfxdraw.polygon, (s, (p for p in [(0, 0)]), RED), {}),
            (TypeError, None, gfxdraw.polygon, (s, set([(0, 0), (1, 1), (2, 0)]), RED), {}),
        ]
        for error, message, function, args, kwds in cases:
            self.assertRaisesMessage(error, message, function, *args, **kwds)
        del cases
        self.assertEqual(drawn(s), set())

    def test_colour_is_checked_before_coordinates_and_points_before_steps(self):
        with self.assertRaises(ValueError) as caught:
            gfxdraw.pixel(self.s, 99999, 0, "no such colour")
        self.assertNotIsInstance(caught.exception, OverflowError)
        self.assertRaisesMessage(OverflowError, INT16, gfxdraw.bezier, self.s, [(40000, 0)], 2 ** 31, RED)

    def test_colour_alpha_blends(self):
        s = Surface((4, 4))
        s.fill((200, 0, 0))
        gfxdraw.box(s, (0, 0, 3, 3), Color(100, 0, 0, 128))
        self.assertEqual(s.get_at((1, 1))[0], 150)
        gfxdraw.pixel(s, 0, 0, (0, 255, 0))  # three values: opaque
        self.assertEqual(s.get_at((0, 0)), (0, 255, 0, 255))

    def test_subclass_surface(self):
        s = SubSurface((10, 10))
        gfxdraw.pixel(s, 1, 1, RED)
        self.assertEqual(s.get_at((1, 1)), (255, 0, 0, 255))


if __name__ == "__main__":
    unittest.main()
