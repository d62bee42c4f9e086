"""Surface calls with rectangles at the ends of the int range: they must
clip as for any other rectangle, not wrap inside SDL's int arithmetic and
write outside the surfaces."""

import unittest

from gorble_sdl2.surface import Surface

import support

BIG = 2 ** 31 - 1
SMALL = -2 ** 31
MASKS = (0x00FF0000, 0x0000FF00, 0x000000FF, 0)


def surface(size, colour):
    s = Surface(size, 0, 32, MASKS)
    s.fill(colour)
    return s


def pixels(s):
    w, h = s.get_size()
    return [s.get_at((x, y))[:3] for y in range(h) for x in range(w)]


class ExtremeRectangles(support.TestCase):

    def test_fill(self):
        cases = [
            # rect, result, pixels filled
            ((BIG, BIG, BIG, BIG), (BIG, BIG, BIG, BIG), 0),
            ((3, 0, BIG, 1), (3, 0, BIG, 1), 1),
            ((0, 2, 2, BIG), (0, 2, 2, BIG), 4),
        ]
        for rect, result, filled in cases:
            s = surface((4, 4), (0, 0, 0))
            self.assertEqual(tuple(s.fill((9, 9, 9), rect)), result, rect)
            self.assertEqual(pixels(s).count((9, 9, 9)), filled, rect)

    def test_set_clip(self):
        s = surface((4, 4), (0, 0, 0))
        s.set_clip((2, 1, BIG, BIG))
        self.assertEqual(s.get_clip(), (2, 1, 2, 3))
        s.fill((9, 9, 9))
        self.assertEqual(pixels(s).count((9, 9, 9)), 6)
        s.set_clip((BIG, BIG, BIG, BIG))
        self.assertEqual(s.get_clip()[2:], (0, 0))

    def test_blit(self):
        cases = [
            # dest, area, pixels written
            ((BIG - 5, 0), None, 0),
            ((SMALL, SMALL), None, 0),
            ((0, 0), (BIG - 2, 0, 10, 10), 0),
            ((0, 0), (SMALL + 5, 0, BIG, 10), 0),
            ((1, 1), (0, 0, BIG, BIG), 9),
            ((SMALL, 0), (SMALL, 0, 2, 2), 0),
        ]
        for dest, area, written in cases:
            target = surface((4, 4), (0, 0, 0))
            target.blit(surface((3, 3), (9, 9, 9)), dest, area)
            self.assertEqual(pixels(target).count((9, 9, 9)), written, (dest, area))


if __name__ == "__main__":
    unittest.main()
