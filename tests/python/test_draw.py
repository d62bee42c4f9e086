"""gorble_sdl2.draw: the gfxdraw calls each function makes, in order, and
the dirty rectangles it returns; a few drawings on real pixels."""

import unittest

import gorble_sdl2.draw as draw
import gorble_sdl2.gfxdraw as real_gfxdraw
from gorble_sdl2.error import error
from gorble_sdl2.rect import Rect
from gorble_sdl2.surface import Surface

import support

RED = (255, 0, 0)
WRONG_TYPE = "Argument 'surface' has incorrect type (expected gorble_sdl2.surface.Surface, got %s)"


class Recorder(object):
    """Stands in for gfxdraw: records the calls, forwarding them to the real
    module so that its refusals still apply."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def function(*args):
            self.calls.append((name,) + tuple(tuple(a) if isinstance(a, Rect) else a for a in args[1:-1]))
            return getattr(real_gfxdraw, name)(*args)
        return function


class DrawTest(support.TestCase):

    def setUp(self):
        self.s = Surface((100, 100))
        self.gfx = Recorder()
        self.replace(draw, gfxdraw=self.gfx)

    def check(self, function, args, rect, calls):
        result = function(self.s, RED, *args)
        self.assertIsInstance(result, Rect)
        self.assertEqual(tuple(result), rect, (function.__name__, args))
        if calls is not None:
            self.assertEqual(self.gfx.calls, calls, (function.__name__, args))
        self.gfx.calls = []

    def test_rect(self):
        cases = [
            ((Rect(10, 10, 5, 5),), (10, 10, 5, 5), [("box", (10, 10, 5, 5))]),
            (((10, 10, 5, 5),), (10, 10, 5, 5), [("box", (10, 10, 5, 5))]),
            (((10, 10, 5, 5), 2), (8, 8, 9, 9),
             [("rectangle", (10, 10, 5, 5)), ("rectangle", (9, 9, 7, 7)), ("rectangle", (11, 11, 3, 3))]),
            (((10, 10, 5, 5), 1), (9, 9, 7, 7), [("rectangle", (10, 10, 5, 5))]),
            (((10, 10, 5, 5), -1), (11, 11, 3, 3), [("rectangle", (10, 10, 5, 5))]),
            (((200, 200, 5, 5),), (0, 0, 0, 0), None),
            (((95, 95, 10, 10), 1), (94, 94, 6, 6), None),
        ]
        for args, rect, calls in cases:
            self.check(draw.rect, args, rect, calls)

    def test_polygon(self):
        points = [(10, 10), (20, 10), (15, 20)]
        self.check(draw.polygon, (points,), (10, 10, 11, 11), [("filled_polygon", points)])
        self.assertEqual(tuple(draw.polygon(self.s, RED, points, 3)), tuple(draw.lines(self.s, RED, True, points, 3)))
        self.gfx.calls = []
        self.check(draw.polygon, ([(5, 5)],), (5, 5, 1, 1), None)
        self.check(draw.polygon, ([(5, 5), (8, 9)],), (5, 5, 4, 5), None)
        self.assertRaises(IndexError, draw.polygon, self.s, RED, [])

    def test_circle(self):
        cases = [
            (((50, 50), 10), (40, 40, 20, 20), [("filled_circle", 50, 50, 10)]),
            (((5, 5), 10), (0, 0, 15, 15), None),
            (((500, 500), 10), (0, 0, 0, 0), None),
            (((50, 50), 10, 1), (39, 39, 22, 22), [("circle", 50, 50, 10)]),
            (((50, 50), 10, 3), (37, 37, 26, 26),
             [("circle", 50, 50, r) for r in (10, 9, 11, 8, 12)]),
            (((50, 50), 10, -1), (41, 41, 18, 18), [("circle", 50, 50, 10)]),
        ]
        for args, rect, calls in cases:
            self.check(draw.circle, args, rect, calls)
        self.assertRaisesMessage(ValueError, "too many values to unpack (expected 2)",
                                 draw.circle, self.s, RED, (50, 50, 0), 10)
        self.assertEqual(self.gfx.calls, [])

    def test_line_and_lines(self):
        cases = [
            (draw.line, ((10, 10), (20, 10), 5), (10, 10, 15, 5), [("thick_line", 10, 10, 20, 10, 5)]),
            (draw.line, ((10, 10), (20, 10), 0), (10, 10, 10, 0), None),
            (draw.line, ((10, 10), (20, 30)), (10, 10, 11, 21), None),
            (draw.lines, (False, [(10, 10), (20, 10), (20, 20)]), (10, 10, 11, 11),
             [("thick_line", 10, 10, 20, 10, 1), ("thick_line", 20, 10, 20, 20, 1)]),
            (draw.lines, (True, [(10, 10), (20, 10), (20, 20)]), (10, 10, 11, 11),
             [("thick_line", 10, 10, 20, 10, 1), ("thick_line", 20, 10, 20, 20, 1),
              ("thick_line", 20, 20, 10, 10, 1)]),
            (draw.lines, (True, [(10, 10)], 3), (10, 10, 3, 3), [("thick_line", 10, 10, 10, 10, 3)]),
        ]
        for function, args, rect, calls in cases:
            self.check(function, args, rect, calls)
        self.assertRaisesMessage(OverflowError, "can't convert negative value to uint8_t",
                                 draw.line, self.s, RED, (10, 10), (20, 10), -1)
        # The line is drawn before its rectangle refuses the position.
        self.assertRaisesMessage(ValueError, "too many values to unpack (expected 2)",
                                 draw.line, self.s, RED, (10, 10, 0), (20, 10))
        self.assertEqual(self.s.get_at((15, 10)), (255, 0, 0, 255))

    def test_aaline_and_aalines(self):
        cases = [
            (draw.aaline, ((20, 30), (10, 10)), (20, 30, -10, -20), [("aaline", 20, 30, 10, 10)]),
            (draw.aaline, ((10, 0), (20, 0)), (0, 0, 0, 0), None),
            (draw.aalines, (False, [(10, 10), (20, 10), (20, 20)]), (10, 10, 10, 10), None),
            (draw.aalines, (False, [(50, 50), (60, 60), (300, 300), (400, 400)]), (0, 0, 100, 100), None),
        ]
        for function, args, rect, calls in cases:
            self.check(function, args, rect, calls)
        blended, plain = Surface((30, 30)), Surface((30, 30))
        draw.aaline(blended, RED, (1, 2), (25, 17), 0)
        draw.aaline(plain, RED, (1, 2), (25, 17), 1)
        self.assertEqual([blended.get_at((x, y)) for x in range(30) for y in range(30)],
                         [plain.get_at((x, y)) for x in range(30) for y in range(30)])

    def test_positions_are_read_in_order(self):
        class Logged(list):
            def __getitem__(self, index):
                reads.append(index)
                return list.__getitem__(self, index)

        points = [(10, 10), (20, 10), (20, 20)]
        # The first point makes the dirty rectangle; each segment reads its
        # two ends in order, and lines reads the end again for the rectangle.
        for function, expected in [(draw.lines, [0, 0, 1, 1, 1, 2, 2, 2, 0]), (draw.aalines, [0, 0, 1, 1, 2, 2, 0])]:
            reads = []
            function(self.s, RED, True, Logged(points))
            self.assertEqual(reads, expected, function.__name__)
        # start_pos is read before end_pos: its missing item is the error.
        self.gfx.calls = []
        self.assertRaises(IndexError, draw.line, self.s, RED, (1,), 5)
        self.assertEqual(self.gfx.calls, [])

    def test_width_is_multiplied_as_given(self):
        products = []

        class Width(int):
            def __mul__(self, other):
                products.append(other)
                return int(self) * other

        self.check(draw.rect, ((10, 10, 5, 5), Width(2)), (8, 8, 9, 9), None)
        self.assertEqual(products, [2])

    def test_module_functions_are_looked_up_at_each_call(self):
        seen = []
        original = draw.line
        draw.line = lambda *args: seen.append(args[2:4])
        self.addCleanup(setattr, draw, "line", original)
        draw.lines(self.s, RED, False, [(1, 1), (2, 2), (3, 3)])
        self.assertEqual(seen, [((1, 1), (2, 2)), ((2, 2), (3, 3))])

    def test_ellipse_and_arc_are_not_implemented(self):
        self.assertRaisesMessage(error, "Not implemented.", draw.ellipse, self.s, RED, (1, 2, 3, 4))
        self.assertRaisesMessage(error, "Not implemented.", draw.arc, self.s, RED, (1, 2, 3, 4), 0, 1, 2)
        self.assertRaisesMessage(TypeError, WRONG_TYPE % "int", draw.ellipse, 5, RED, (1, 2, 3, 4))
        self.assertRaisesMessage(TypeError, "arc() takes at least 5 positional arguments (4 given)",
                                 draw.arc, self.s, RED, (1, 2, 3, 4), 0)
        self.assertRaisesMessage(TypeError, "rect() takes at most 4 positional arguments (5 given)",
                                 draw.rect, self.s, RED, (1, 2, 3, 4), 0, 0)

    def test_surface_refusals(self):
        for function, args in [(draw.rect, ((1, 2, 3, 4),)), (draw.lines, (False, [(1, 1)])),
                               (draw.aalines, (False, [(1, 1)])), (draw.circle, ((1, 1), 3))]:
            self.assertRaisesMessage(TypeError, WRONG_TYPE % "NoneType", function, None, RED, *args)
        self.assertEqual(self.gfx.calls, [])

    def test_pixels(self):
        draw.gfxdraw = real_gfxdraw
        s = Surface((20, 20))
        draw.rect(s, (0, 0, 255), (2, 2, 5, 5))
        self.assertEqual(s.get_at((7, 7)), (0, 0, 255, 255))  # box spans both corners
        self.assertEqual(s.get_at((8, 8)), (0, 0, 0, 255))
        draw.circle(s, "red", (12, 12), 3)
        self.assertEqual(s.get_at((12, 12)), (255, 0, 0, 255))


if __name__ == "__main__":
    unittest.main()
