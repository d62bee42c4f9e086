"""gorble_sdl2.transform: flips on every pixel size, scaled blits,
rotozoom and smooth scaling (sizes and consistency, which are the
library's), Scale2x and the refusals."""

import ctypes
import StringIO
import textwrap
import unittest
import warnings

import gorble_sdl2.image as image
import gorble_sdl2.transform as transform
from gorble_sdl2.error import error
from gorble_sdl2.surface import Surface

from pixels import indexed_png
import support

WRONG_TYPE = "Argument '%s' has incorrect type (expected gorble_sdl2.surface.Surface, got %s)"
BYTESIZE = "Surface has unsupported bytesize."


def pixels(surface):
    w, h = surface.get_size()
    return [[surface.get_at((x, y)) for x in range(w)] for y in range(h)]


def read_rows(surface):
    """The pixel bytes of each row, without the padding."""
    w, h = surface.get_size()
    base, pitch, used = surface._pixels_address, surface.get_pitch(), w * surface.get_bytesize()
    return [ctypes.string_at(base + y * pitch, used) for y in range(h)]


def write_rows(surface, rows):
    base, pitch = surface._pixels_address, surface.get_pitch()
    for y, row in enumerate(rows):
        ctypes.memmove(base + y * pitch, row, len(row))


def first_row_colours(surface, count):
    """The colours of the first pixels of row 0 of an 8-bit surface: its
    indices through its own palette."""
    return [tuple(surface.unmap_rgb(ord(index)))[:3] for index in read_rows(surface)[0][:count]]


MASKS = {16: (0xF800, 0x07E0, 0x001F, 0), 24: (0xFF0000, 0xFF00, 0xFF, 0), 32: (0xFF0000, 0xFF00, 0xFF, 0)}


def numbered(w, h):
    """A surface whose every pixel differs."""
    s = Surface((w, h))
    for y in range(h):
        for x in range(w):
            s.set_at((x, y), (10 * x + 1, 20 * y + 1, 7))
    return s


class TransformTest(support.TestCase):

    def test_flip_on_every_pixel_size(self):
        for depth in (16, 24, 32):
            source = Surface((5, 3), 0, depth, MASKS[depth])
            self.assertEqual(source.get_bitsize(), depth)
            size = depth // 8
            before = [[bytearray((7 * (5 * y + x) + k + 1) % 256 for k in range(size)) for x in range(5)]
                      for y in range(3)]
            write_rows(source, ["".join(str(p) for p in row) for row in before])
            cases = [
                (False, False, before),
                (True, False, [row[::-1] for row in before]),
                (False, True, before[::-1]),
                (True, True, [row[::-1] for row in before[::-1]]),
            ]
            for xbool, ybool, expected in cases:
                result = transform.flip(source, xbool, ybool)
                self.assertIsNot(result, source)
                self.assertEqual(result.get_bitsize(), depth)
                self.assertEqual(read_rows(result), ["".join(str(p) for p in row) for row in expected],
                                 (depth, xbool, ybool))
            self.assertEqual(read_rows(source), ["".join(str(p) for p in row) for row in before])

    def test_scale(self):
        source = numbered(2, 2)
        result = transform.scale(source, (4, 6))
        self.assertEqual(result.get_size(), (4, 6))
        self.assertEqual(result.get_at((3, 5)), source.get_at((1, 1)))
        dest = Surface((6, 2))
        self.assertIs(transform.scale(source, (100, 100), dest), dest)
        self.assertEqual(dest.get_at((5, 0)), source.get_at((1, 0)))

    def test_rotozoom_and_rotate(self):
        source = numbered(20, 10)
        first, second = transform.rotate(source, 0), transform.rotate(source, 0)
        self.assertIsNot(first, second)
        self.assertIsNot(first, source)
        self.assertEqual(first.get_size(), (20, 10))
        w, h = transform.rotozoom(source, 90, 2.0, 0).get_size()
        self.assertTrue(20 <= w <= 24 and 40 <= h <= 44, (w, h))
        self.assertEqual(pixels(transform.rotozoom(source, 30, 1.5)), pixels(transform.rotozoom(source, 30, 1.5)))
        self.assertEqual(transform.rotozoom(surface=source, angle=0, scale=0.5).get_size(), (10, 5))

    def test_smoothscale(self):
        source = numbered(10, 10)
        self.assertEqual(transform.smoothscale(source, (20, 5)).get_size(), (20, 5))
        dest = Surface((30, 30))
        dest.fill((1, 2, 3))
        result = transform.smoothscale(source, (5, 5), dest)
        self.assertIsNot(result, dest)
        self.assertEqual(dest.get_at((2, 2)), result.get_at((2, 2)))
        self.assertEqual(dest.get_at((20, 20)), (1, 2, 3, 255))
        self.assertRaises(ZeroDivisionError, transform.smoothscale, Surface((0, 5)), (5, 5))

    def test_scale2x(self):
        one = Surface((1, 1))
        one.fill((9, 8, 7))
        doubled = transform.scale2x(one)
        self.assertEqual(pixels(doubled), [[(9, 8, 7, 255)] * 2] * 2)
        a, b = (255, 0, 0, 255), (0, 0, 255, 255)
        checker = Surface((2, 2))
        for pos, colour in [((0, 0), a), ((1, 1), a), ((1, 0), b), ((0, 1), b)]:
            checker.set_at(pos, colour)
        out = pixels(transform.scale2x(checker))
        self.assertEqual([out[0][0], out[0][1], out[1][0], out[1][1]], [a, a, a, b])
        dest = Surface((5, 5))
        self.assertIs(transform.scale2x(checker, dest), dest)
        self.assertFalse(dest.get_locked())

    def test_eight_bit_palette_sources_keep_their_colours(self):
        # Loaded with no window, an indexed picture stays an 8-bit palette
        # surface: index x % 3 on every row.
        palette = [(200, 10, 20), (30, 220, 40), (50, 60, 230)]
        source = image.load(StringIO.StringIO(indexed_png(4, 2, palette)))
        self.assertEqual(source.get_bitsize(), 8)
        cases = [
            ("flip", lambda: transform.flip(source, True, False), [palette[0], palette[2], palette[1], palette[0]]),
            ("rotozoom", lambda: transform.rotozoom(source, 0, 2, 0), [palette[0], palette[0], palette[1], palette[1]]),
        ]
        for name, made, first_row in cases:
            result = made()
            self.assertEqual(result.get_bitsize(), 8, name)
            self.assertEqual(first_row_colours(result, 4), first_row, name)
        # The colour key (an index into the palette) and surface alpha go
        # with the colours.
        source.set_colorkey(palette[2])
        source.set_alpha(128)
        for name, made, first_row in cases:
            result = made()
            self.assertEqual(tuple(result.get_colorkey())[:3], palette[2], name)
            self.assertEqual(result.get_alpha(), 128, name)

    def test_rotozoom_widens_a_packed_eight_bit_source(self):
        # 3-3-2 bits in one byte: no palette for the rotozoom library to read.
        source = Surface((40, 30), 0, 8, (0xE0, 0x1C, 0x03, 0))
        self.assertEqual(source.get_bitsize(), 8)
        source.fill((0xE0, 0x1C, 0))
        colour = tuple(source.unmap_rgb(ord(read_rows(source)[0][0])))[:3]
        cases = [
            (lambda: transform.smoothscale(source, (20, 10)), (20, 10)),
            (lambda: transform.rotozoom(source, 0, 2, 1), (80, 60)),
            (lambda: transform.rotozoom(source, 0, 0.5, 0), (20, 15)),
            (lambda: transform.rotate(source, 90), None),
        ]
        for made, size in cases:
            result = made()
            self.assertEqual(result.get_bitsize(), 32)
            if size:
                self.assertEqual(result.get_size(), size)
            size = result.get_size()
            self.assertEqual(tuple(result.get_at((size[0] // 2, size[1] // 2)))[:3], colour)

    def test_refusals(self):
        s = Surface((4, 4))
        cases = [
            (TypeError, WRONG_TYPE % ("surface", "int"), transform.flip, (5, 0, 0)),
            (TypeError, WRONG_TYPE % ("surface", "NoneType"), transform.rotate, (None, 1)),
            (TypeError, WRONG_TYPE % ("DestSurface", "int"), transform.scale, (s, (2, 2), 7)),
            (error, BYTESIZE, transform.scale2x, (Surface((4, 4), 0, 24, MASKS[24]),)),
            (ValueError, "Argument 'DestSurface' must have 4 bytes per pixel and at least 8x8 pixels (got 7x8 with 4)",
             transform.scale2x, (s, Surface((7, 8)))),
            (ValueError, "Argument 'scale' must be finite", transform.rotozoom, (s, 0, float("nan"))),
            (ValueError, "Argument 'angle' must be finite", transform.rotozoom, (s, float("inf"), 1)),
            (ValueError, "Argument 'scale' gives a surface larger than 16777216 pixels a side",
             transform.rotozoom, (s, 0, 1e9)),
            (ValueError, "Argument 'size' gives a surface larger than 16777216 pixels a side",
             transform.smoothscale, (s, (1e12, 4))),
            (TypeError, "flip() takes exactly 3 positional arguments (2 given)", transform.flip, (s, 0)),
        ]
        for exception, message, function, args in cases:
            self.assertRaisesMessage(exception, message, function, *args)
        self.assertFalse(s.get_locked())

    def test_empty_surfaces_are_refused_alike(self):
        # Every function of the binding that takes a Surface refuses an empty
        # one with the same exception, naming the argument.
        import gorble_sdl2.gfxdraw as gfxdraw
        s = Surface((4, 4))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the shell's release warns of a leak
            shell = Surface(())
        cases = [
            ("surface", transform.flip, (shell, 0, 0)),
            ("surface", transform.scale, (shell, (2, 2))),
            ("DestSurface", transform.scale, (s, (2, 2), shell)),
            ("surface", transform.rotozoom, (shell, 0, 1)),
            ("surface", transform.rotate, (shell, 90)),
            ("surface", transform.smoothscale, (shell, (2, 2))),
            ("DestSurface", transform.smoothscale, (s, (2, 2), shell)),
            ("surface", transform.scale2x, (shell,)),
            ("DestSurface", transform.scale2x, (s, shell)),
            ("surface", image.save, (shell, "never-written.png")),
            ("surface", gfxdraw.pixel, (shell, 1, 1, (1, 2, 3))),
            ("self", Surface.fill, (shell, (1, 2, 3))),
            ("source", s.blit, (shell, (0, 0))),
        ]
        for name, function, args in cases:
            self.assertRaisesMessage(ValueError, "Argument '%s' holds no SDL surface" % name, function, *args)

    def test_empty_results_never_reach_sdl(self):
        # A size of () makes an empty result, as does a get_size that answers
        # (); each used to be read as a surface.  A fresh process each, as the
        # fault was a crash.
        source = textwrap.dedent("""
            import sys
            import gorble_sdl2.transform as transform
            from gorble_sdl2.surface import Surface

            class NoSize(Surface):
                def get_size(self):
                    return ()

            cases = [
                ("size", lambda: transform.scale(Surface((4, 4), 0, 8, (0, 0, 0, 0)), ())),
                ("size", lambda: transform.scale(Surface((4, 4)), ())),
                ("surface", lambda: transform.flip(NoSize((4, 4)), 1, 0)),
                ("surface", lambda: transform.flip(NoSize((4, 4), 0, 8, (0, 0, 0, 0)), 0, 1)),
            ]
            for name, call in cases:
                try:
                    call()
                except ValueError as e:
                    if str(e) != "Argument '%s' holds no SDL surface" % name:
                        sys.exit(str(e))
                else:
                    sys.exit("not refused")
            """)
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, out + err)


if __name__ == "__main__":
    unittest.main()
