"""_tavik: the pixel-operation frame, its messages, the operations' worked
examples, the refusals that keep cores inside their surfaces, and save_png."""

import StringIO
import struct
import sys
import unittest
import zlib

import _tavik
import gorble_sdl2.image as image
from gorble_sdl2.surface import Surface

import pixels
from pixels import make, filled, rows, channel
import support

IDENTITY = "".join(chr(i) for i in range(256))


def s32(w=2, h=2):
    return make(w, h, 32)


def s24(w=2, h=2):
    return make(w, h, 24)


class FrameTest(support.TestCase):

    def test_version(self):
        self.assertEqual(_tavik.version(), (6, 12, 0))
        self.assertIs(_tavik.version(), _tavik.version())
        self.assertRaises(TypeError, _tavik.version, 1)

    def test_check(self):
        self.assertIsNone(_tavik.check(s32()))
        for value, message in [(s24(), "Surface must be 32-bit."), (7, "Surface must be a gorble surface.")]:
            self.assertRaisesArgs(Exception, (message,), _tavik.check, value)
        self.assertRaises(TypeError, lambda: _tavik.check(surf=s32()))

    def test_messages(self):
        a32, b32, a24, b24, a16 = s32(), s32(), s24(), s24(), make(2, 2, 16)
        big32 = s32(3, 3)
        tables = ("x" * 256,) * 4
        cases = [
            (_tavik.pixellate, (1, a32, 1, 1, 1, 1), "pixellate requires a gorble Surface as its first argument."),
            (_tavik.pixellate, (a32, 1, 1, 1, 1, 1), "pixellate requires a gorble Surface as its second argument."),
            (_tavik.pixellate, (a16, a16, 1, 1, 1, 1), "pixellate requires a 24 or 32 bit surface."),
            # The surface message comes before the numeric argument's.
            (_tavik.pixellate, (a24, a32, "x", 1, 1, 1), "pixellate requires both surfaces have the same bitsize."),
            (_tavik.map, (a16, a16) + tables, "map requires a 24 or 32 bit surface."),
            (_tavik.map, (a24, a32) + tables, "map requires both surfaces have the same bitsize."),
            (_tavik.map, (a32, big32) + tables, "map requires both surfaces have the same size."),
            (_tavik.linmap, (None, a32, 1, 1, 1, 1), "map requires a gorble Surface as its first argument."),
            (_tavik.linmap, (a24, a32, 1, 1, 1, 1), "map requires both surfaces have the same bitsize."),
            (_tavik.linmap, (a32, big32, 1, 1, 1, 1), "map requires both surfaces have the same size."),
            (_tavik.blur, (a32, a32, 3, 1), "blur requires a gorble Surface as its third argument."),
            (_tavik.blur, (a32, a24, b32, 1), "blur requires all surfaces have the same bitsize."),
            (_tavik.blur, (a32, b32, big32, 1), "blur requires all surfaces have the same size."),
            (_tavik.blur, (a32, b32, a32, -0.5), "blur requires a positive radius."),
            (_tavik.blur, (a32, b32, a32, 1, -1), "blur requires a positive radius."),
            (_tavik.linblur, (a32, big32, 1), "linblur requires both surfaces have the same size."),
            (_tavik.linblur, (a32, b32, 0), "linblur requires a non-zero radius."),
            (_tavik.linblur, (a32, b32, -1, 1), "linblur requires a non-zero radius."),
            # The radius is checked as given, before anything is converted.
            (_tavik.linblur, (a32, b32, 0, "x"), "linblur requires a non-zero radius."),
            (_tavik.linblur, (a32, b32, None), "linblur requires a non-zero radius."),
            (_tavik.blur, (a32, b32, a32, None), "blur requires a positive radius."),
            (_tavik.alpha_munge, (a32, "s", 0, 3, IDENTITY), "alpha_munge requires a gorble Surface as its second argument."),
            (_tavik.alpha_munge, (a32, big32, 0, 3, IDENTITY), "alpha_munge requires both surfaces have the same size."),
            (_tavik.bilinear, (a16, a16), "bilinear requires a 24 or 32 bit surface."),
            (_tavik.bilinear, (a32, a24), "bilinear requires both surfaces have the same bitsize."),
            (_tavik.transform, (a24, a32, 0, 0, 1, 0, 0, 1), "Surface must be 32-bit."),
            (_tavik.blend, (a32, b32, 5, 0), "Surface must be a gorble surface."),
            (_tavik.imageblend, (a32, b32, a32, a24, 3, IDENTITY), "Surface must be 32-bit."),
            (_tavik.colormatrix, (a32, a24) + (0,) * 20, "Surface must be 32-bit."),
            (_tavik.save_png, (5, 7), "save_png requires a gorble Surface as its first argument."),
        ]
        for function, args, message in cases:
            with self.assertRaises(Exception) as caught:
                function(*args)
            self.assertIs(type(caught.exception), Exception, (function.__name__, args))
            self.assertEqual(caught.exception.args, (message,), (function.__name__, args))

    def test_argument_parsing(self):
        a, b = s32(3, 3), s32(3, 3)
        self.assertRaisesMessage(TypeError, "blend() takes exactly 4 positional arguments (3 given)",
                                 _tavik.blend, a, b, a)
        self.assertRaises(TypeError, _tavik.linblur, a, b, 1, 0, 0)
        self.assertRaises(TypeError, _tavik.linblur, pysrc=a, pydst=b, radius=1, sideways=1)
        _tavik.linblur(pydst=b, pysrc=a, radius=1, vertical=True)

    def test_integer_conversions(self):
        a, b = s32(1, 1), s32(1, 1)
        # 2.9 truncates to 2, -2.9 to -2: linmap scales by m/256 and wraps.
        pixels.store(a, "\xff\xff\xff\xff")
        _tavik.linmap(a, b, 256.9, 128.9, 512, -2.9)
        self.assertEqual(channel(b, 0) + channel(b, 1) + channel(b, 2) + channel(b, 3), [255, 127, 254, 254])
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", _tavik.linmap, a, b, 2 ** 31, 1, 1, 1)
        self.assertRaisesMessage(TypeError, "an integer is required", _tavik.linmap, a, b, "1", 1, 1, 1)

    def test_24_bit_cores_ignore_the_fourth_channel(self):
        a = make(2, 1, 24, data="\x01\x02\x03\x04\x05\x06")
        b = s24(2, 1)
        _tavik.map(a, b, IDENTITY, IDENTITY, "\x09" * 256, None)
        self.assertEqual(rows(b), "\x01\x02\x09\x04\x05\x09")
        _tavik.linmap(a, b, 512, 256, 128, None)
        self.assertEqual(rows(b), "\x02\x02\x01\x08\x05\x03")

    def test_subsurface_changes_only_its_rectangle(self):
        parent = filled(4, 3, "\x10\x20\x30\x40")
        inner = parent.subsurface((1, 1, 2, 1))
        parent.set_clip((0, 0, 1, 1))  # a clip rectangle limits nothing
        _tavik.linmap(inner, inner, 512, 512, 512, 512)
        expected = ["\x10\x20\x30\x40"] * 12
        expected[5] = expected[6] = "\x20\x40\x60\x80"
        self.assertEqual(rows(parent), "".join(expected))

    def test_globals_replaced_by_script_code(self):
        a, b = s32(), s32()

        class Other(object):
            def get_bitsize(self):
                return 32

        saved = _tavik.GorbleSurface, _tavik.check
        try:
            _tavik.GorbleSurface = Other
            self.assertRaisesArgs(Exception, ("blend requires a gorble Surface as its first argument.",)[:0] or
                                  ("pixellate requires a gorble Surface as its first argument.",),
                                  _tavik.pixellate, a, b, 1, 1, 1, 1)
            # What passes the replaced check is still no Surface to a core.
            self.assertRaisesMessage(TypeError, "pysrc must be a gorble Surface.",
                                     _tavik.pixellate, Other(), Other(), 1, 1, 1, 1)
            _tavik.GorbleSurface = saved[0]
            seen = []
            _tavik.check = seen.append
            _tavik.blend(a, b, a, 0)
            self.assertEqual(seen, [a, b, a])
        finally:
            _tavik.GorbleSurface, _tavik.check = saved


class RefusalTest(support.TestCase):
    """Arguments that would take a core outside its surfaces or tables."""

    def test_refusals(self):
        a, b, c = s32(4, 3), s32(4, 3), s32(4, 3)
        small, gray = s32(2, 2), make(4, 3, 8)
        a24, b24 = s24(4, 3), s24(4, 3)
        short = "x" * 255

        class Liar(Surface):
            def get_bitsize(self):
                return 32

            def get_size(self):
                return (4, 3)

        liar24 = Liar((4, 3), 0, 24, pixels.RGB24)
        liar_small = Liar((1, 1), 0, 32, (0xFF, 0xFF00, 0xFF0000, 0))
        cases = [
            (ValueError, "avgwidth must be at least 1, not 0.", _tavik.pixellate, (a, b, 0, 1, 1, 1)),
            (ValueError, "avgheight must be at least 1, not -2.", _tavik.pixellate, (a, b, 1, -2, 1, 1)),
            (ValueError, "outwidth must not be negative, not -1.", _tavik.pixellate, (a, b, 1, 1, -1, 1)),
            (ValueError, "r must hold 256 entries, not 255.", _tavik.map, (a, b, short, IDENTITY, IDENTITY, IDENTITY)),
            (ValueError, "a must hold 256 entries, not 0.", _tavik.map, (a, b, IDENTITY, IDENTITY, IDENTITY, bytearray())),
            (TypeError, "expected string or Unicode object, int found", _tavik.map, (a, b, 1, IDENTITY, IDENTITY, IDENTITY)),
            (ValueError, "amap must hold 256 entries, not 255.", _tavik.alpha_munge, (a, b, 0, 3, short)),
            (ValueError, "srcchan must lie in 0 to 3, not 4.", _tavik.alpha_munge, (a, b, 4, 3, IDENTITY)),
            (ValueError, "dstchan must lie in 0 to 3, not -1.", _tavik.alpha_munge, (a, b, 0, -1, IDENTITY)),
            (ValueError, "alpha_munge requires 32-bit surfaces, not 24-bit ones.", _tavik.alpha_munge, (a24, b24, 0, 2, IDENTITY)),
            (ValueError, "xrad is too large: its box of 7 pixels is longer than the surface's 4-pixel rows.",
             _tavik.blur, (a, b, c, 1.5, 0)),
            (ValueError, "yrad is too large: its box of 7 pixels is longer than the surface's 3-pixel columns.",
             _tavik.blur, (a, b, c, 0, 2)),
            (ValueError, "xrad is too large: its box of 2199023255553 pixels is longer than the surface's 4-pixel rows.",
             _tavik.blur, (a, b, c, float("nan"))),
            (ValueError, "radius is too large: its box of 5 pixels is longer than the surface's 4-pixel rows.",
             _tavik.linblur, (a, b, 2)),
            (ValueError, "radius is too large: its box of 5 pixels is longer than the surface's 3-pixel columns.",
             _tavik.linblur, (a, b, 2, 1)),
            (ValueError, "dest_width must not be 0.", _tavik.bilinear, (a, b, 0, 0, None, None, 0, 0, 0, 5)),
            (ValueError, "dest_height must not be 0.", _tavik.bilinear, (a24, b24, 0, 0, None, None, 0, 0, 5, 0, 1)),
            (ValueError, "pysrca must be at least as large as pydst.", _tavik.blend, (small, b, c, 7)),
            (ValueError, "pysrcb must be at least as large as pydst.", _tavik.blend, (a, small, c, 7)),
            (ValueError, "pyimg must be at least as large as pydst.", _tavik.imageblend, (a, b, c, small, 3, IDENTITY)),
            (ValueError, "aoff must lie in 0 to 3, not 4.", _tavik.imageblend, (a, b, c, a, 4, IDENTITY)),
            (ValueError, "amap must hold 256 entries, not 255.", _tavik.imageblend, (a, b, c, a, 0, short)),
            (ValueError, "pysrc must be at least as large as pydst.", _tavik.colormatrix, (small, c) + (0,) * 20),
            (TypeError, "pysrc must be a gorble Surface.", _tavik.staticgray, (1, gray, 1, 1, 1, 1, 8, IDENTITY)),
            (TypeError, "pydst must be a gorble Surface.", _tavik.staticgray, (a, None, 1, 1, 1, 1, 8, IDENTITY)),
            (ValueError, "pysrc must have 4-byte pixels.", _tavik.staticgray, (a24, gray, 1, 1, 1, 1, 8, IDENTITY)),
            (ValueError, "pydst must have 1-byte pixels.", _tavik.staticgray, (a, b, 1, 1, 1, 1, 8, IDENTITY)),
            (ValueError, "pysrc must be at least as large as pydst.", _tavik.staticgray, (small, gray, 1, 1, 1, 1, 8, IDENTITY)),
            (ValueError, "vmap must hold 1021 entries, not 256.", _tavik.staticgray, (a, gray, 1, 1, 1, 1, 0, IDENTITY)),
            (ValueError, "vmap can't be indexed by a negative sum: rmul, gmul, bmul and amul give one.",
             _tavik.staticgray, (a, gray, 1, -1, 0, 0, 0, IDENTITY)),
            (ValueError, "rmul, gmul, bmul and amul must keep every weighted sum within 32 bits.",
             _tavik.staticgray, (a, gray, 2 ** 30, 2 ** 30, 0, 0, 31, IDENTITY)),
            # Subclasses that misreport their depth or size to the checks.
            (ValueError, "pysrc must have 4-byte pixels.", _tavik.map, (liar24, b, IDENTITY, IDENTITY, IDENTITY, IDENTITY)),
            (ValueError, "pydst must be at least as large as pysrc.", _tavik.linmap, (a, liar_small, 1, 1, 1, 1)),
            (ValueError, "pywrk and pydst must have the size of pysrc.", _tavik.blur, (a, liar_small, c, 0)),
            (ValueError, "the alpha shift of pysrc must lie in 0 to 31, not 32.", _tavik.transform,
             (type("Shifty", (Surface,), {"get_shifts": lambda self: (0, 8, 16, 32)})((2, 2)), b, 0, 0, 1, 0, 0, 1)),
        ]
        for error, message, function, args in cases:
            before = [rows(s) for s in (a, b, c, gray)]
            self.assertRaisesMessage(error, message, function, *args)
            self.assertEqual([rows(s) for s in (a, b, c, gray)], before, message)

    def test_empty_surfaces_are_refused(self):
        shell = Surface(())
        self.assertRaisesMessage(ValueError, "Argument 'pysrc' holds no SDL surface",
                                 _tavik.staticgray, shell, make(1, 1, 8), 1, 1, 1, 1, 8, IDENTITY)

    def test_zero_sized_surfaces_do_nothing(self):
        # Zero-sized views into filled parents: a call that wrote any pixel
        # of its view's row or column would change a parent.
        for w, h in [(0, 0), (0, 3), (3, 0)]:
            parents = [filled(6, 6, fill) for fill in ("\x11\x22\x33\x44", "\x55\x66\x77\x88", "\x99\xaa\xbb\xcc")]
            before = [rows(p) for p in parents]
            a, b, c = [p.subsurface((2, 2, w, h)) for p in parents]
            self.assertEqual(a.get_size(), (w, h))
            self.assertIsNone(_tavik.blur(a, b, c, 4))
            self.assertIsNone(_tavik.map(a, b, IDENTITY, IDENTITY, IDENTITY, IDENTITY))
            self.assertIsNone(_tavik.bilinear(a, b))
            self.assertIsNone(_tavik.transform(a, b, 0, 0, 1, 0, 0, 1))
            self.assertIsNone(_tavik.blend(a, b, c, 3))
            self.assertEqual([rows(p) for p in parents], before, (w, h))


class ChannelTest(support.TestCase):

    def test_pixellate(self):
        cases = [  # destination width, expected byte 0 of the destination
            (4, [15, 15, 31, 31]),
            (5, [15, 15, 31, 31, 99]),
            (3, [15, 15, 31]),
        ]
        for width, expected in cases:
            src = make(3, 1, 24, data="\x0a\0\0\x14\0\0\x1f\0\0")
            dst = filled(width, 1, "\x63\0\0", 24)
            _tavik.pixellate(src, dst, 2, 1, 2, 1)
            self.assertEqual(channel(dst, 0), expected)
        src = make(2, 1, 32, data="\x01\0\0\0\x02\0\0\0")
        dst = filled(2, 1, "\x63\0\0\0")
        _tavik.pixellate(src, dst, 2, 1, 0, 1)
        self.assertEqual(channel(dst, 0), [99, 99])
        _tavik.pixellate(src, dst, 2, 1, 2, 1)
        self.assertEqual(channel(dst, 0), [1, 1])

    def test_map(self):
        src = make(2, 1, 32, data="\x01\x02\x03\x04\xfa\xfb\xfc\xfd")
        dst = s32(2, 1)
        _tavik.map(src, dst, IDENTITY, IDENTITY, IDENTITY, IDENTITY)
        self.assertEqual(rows(dst), rows(src))
        _tavik.map(src, src, IDENTITY, bytearray(IDENTITY), u"\x00" * 256, "\xff" * 256)
        self.assertEqual(rows(src), "\x01\x02\x00\xff\xfa\xfb\x00\xff")

    def test_linmap(self):
        cases = [(256, 255, 255), (128, 255, 127), (300, 200, 234), (512, 200, 144)]
        for m, value, expected in cases:
            src, dst = filled(1, 1, chr(value) * 4), s32(1, 1)
            _tavik.linmap(src, dst, m, m, m, m)
            self.assertEqual(rows(dst), chr(expected) * 4, m)

    def test_alpha_munge(self):
        src = make(2, 1, 32, data="\x05\x06\x07\x08\x09\x0a\x0b\x0c")
        dst = make(2, 1, 32, data="\x11\x12\x13\x14\x15\x16\x17\x18")
        table = "".join(chr(255 - i) for i in range(256))
        _tavik.alpha_munge(src, dst, 0, 3, table)
        self.assertEqual(rows(dst), "\x11\x12\x13\xfa\x15\x16\x17\xf6")

    def test_staticgray(self):
        src = make(3, 1, 32, data="\xff\x00\x00\x09\x00\xff\x00\x09\x10\x20\x30\x09")
        dst = make(3, 1, 8)
        _tavik.staticgray(src, dst, 77, 150, 29, 0, 8, IDENTITY)
        self.assertEqual(channel(dst, 0), [76, 149, (77 * 16 + 150 * 32 + 29 * 48) // 256])


class BlurTest(support.TestCase):

    def test_lines(self):
        cases = [([30, 60, 90], [40, 60, 80]), ([0, 0, 1, 1], [0, 0, 0, 1])]
        for line, expected in cases:
            for vertical in (False, True):
                w, h = (1, len(line)) if vertical else (len(line), 1)
                src = make(w, h, 24, data="".join(chr(v) * 3 for v in line))
                dst = s24(w, h)
                _tavik.linblur(src, dst, 1, vertical)
                self.assertEqual(channel(dst, 2), expected)

    def test_one_colour_is_unchanged(self):
        for bits, pixel in [(32, "\x10\x80\xf0\xc8"), (24, "\x10\x80\xf0")]:
            src = filled(20, 15, pixel, bits)
            dst, work = make(20, 15, bits), make(20, 15, bits)
            _tavik.blur(src, work, dst, 2, 3)
            self.assertEqual(rows(dst), rows(src))
            _tavik.linblur(src, dst, 3, 1)
            self.assertEqual(rows(dst), rows(src))

    def test_blur_is_six_passes(self):
        # xrad 1 gives row radii 1, 1, 3; yrad 3 gives column radii 5, 5, 7.
        data = "".join(chr((x * 37 + y * 91) % 256) * 4 for y in range(16) for x in range(9))
        src = make(9, 16, 32, data=data)
        dst, work = s32(9, 16), s32(9, 16)
        _tavik.blur(src, work, dst, 1, 3)
        a, b = s32(9, 16), s32(9, 16)
        _tavik.linblur(src, a, 1)
        for h, v in [(None, 5), (1, 5), (3, 7)]:
            if h:
                _tavik.linblur(a, b, h)
                b, a = a, b
            _tavik.linblur(a, b, v, 1)
            a, b = b, a
        self.assertEqual(rows(dst), rows(a))
        self.assertEqual(rows(work), rows(b))
        # In place: the source may be the destination.
        _tavik.blur(src, work, src, 1, 3)
        self.assertEqual(rows(src), rows(dst))

    def test_alpha_is_blurred_like_colour(self):
        data = "".join("\xff\xff\xff\xff" if 2 <= x < 5 else "\x00\x00\x00\x00" for x in range(8))
        src, dst = make(8, 1, 32, True, data), s32(8, 1)
        _tavik.linblur(src, dst, 2)
        self.assertEqual(channel(dst, 3), channel(dst, 0))
        self.assertEqual(channel(dst, 3), [51, 102, 153, 153, 153, 102, 51, 0])


class ScaleTransformTest(support.TestCase):

    def test_bilinear(self):
        src = make(2, 2, 32, data="\x00" * 4 + "\xff" * 4 + "\x00" * 4 + "\xff" * 4)
        cases = [  # precise, bits, expected byte 0 of each row
            (0, 32, [0, 62, 126, 190]),
            (1, 32, [0, 84, 169, 255]),
            (1, 24, [0, 62, 126, 190]),
        ]
        for precise, bits, expected in cases:
            s = src if bits == 32 else make(2, 2, 24, data="\x00" * 3 + "\xff" * 3 + "\x00" * 3 + "\xff" * 3)
            dst = make(4, 2, bits)
            _tavik.bilinear(s, dst, precise=precise)
            self.assertEqual(channel(dst, 0), expected * 2, (precise, bits))

    def test_bilinear_tiles(self):
        data = "".join(chr(x * 20 % 256) * 4 for x in range(13))
        src = make(13, 1, 32, data=data)
        whole, left, right = s32(20, 1), s32(10, 1), s32(10, 1)
        _tavik.bilinear(src, whole, precise=1)
        _tavik.bilinear(src, left, dest_width=20, dest_height=1, precise=1)
        _tavik.bilinear(src, right, dest_xoff=10, dest_width=20, dest_height=1, precise=1)
        self.assertEqual(rows(left) + rows(right), rows(whole))
        # A width given alone is dropped.
        _tavik.bilinear(src, left, source_width=2, precise=1)
        _tavik.bilinear(src, right, precise=1)
        self.assertEqual(rows(left), rows(right))

    def test_transform(self):
        white, black = "\xff\xff\xff\xff", "\x00\x00\x00\x00"
        cases = [  # a, precise, source pixel, destination pixel, expected
            (1.0, 1, white, black, "\xfe" * 4),
            (0.5, 1, white, black, "\x7e" * 4),
            (0.0, 1, white, black, black),
            (-1.0, 0, white, black, black),
            (1.0, 1, "\x00\x00\x00\xff", white, "\x00\x00\x00\xff"),
            (1.0, 1, "\xff\xff\xff\x00", "\x10\x20\x30\x40", "\x10\x20\x30\x40"),
        ]
        for a, precise, pixel, under, expected in cases:
            src, dst = filled(2, 2, pixel, alpha=True), filled(2, 2, under, alpha=True)
            _tavik.transform(src, dst, 0, 0, 1, 0, 0, 1, a, precise)
            self.assertEqual(rows(dst), expected * 4, (a, precise))

    def test_transform_plain_steps_mix_in_a_neighbour(self):
        src = make(4, 1, 32, True, "\x00\x00\x00\xff" "\xff\x00\x00\xff" "\x00\xff\x00\xff" "\x00\x00\xff\xff")
        precise, plain = filled(4, 1, "\0" * 4), filled(4, 1, "\0" * 4)
        _tavik.transform(src, precise, 0, 0, 1, 0, 0, 1, 1.0, 1)
        _tavik.transform(src, plain, 0, 0, 1, 0, 0, 1)
        self.assertEqual(channel(precise, 0), [0, 254, 0, 0])
        self.assertNotEqual(rows(plain), rows(precise))

    def test_transform_outside_and_wider(self):
        src = filled(2, 2, "\xff" * 4, alpha=True)
        dst = filled(5, 2, "\x00" * 4)
        _tavik.transform(src, dst, -1000, 0, 0, 0, 0, 1)
        self.assertEqual(rows(dst), "\x00" * 40)
        _tavik.transform(src, dst, 0, 0, 1, 0, 0, 1, 1, 1)
        self.assertEqual(channel(dst, 0), [254, 254, 254, 0, 0] * 2)


class BlendTest(support.TestCase):

    def test_blend(self):
        cases = [(0, "\x00", "\xff", "\x00"), (256, "\x00", "\xff", "\xff"), (128, "\x00", "\xff", "\x7f"),
                 (255, "\x00", "\xff", "\xfe"), (255, "\xff", "\x00", "\x00")]
        for alpha, a, b, expected in cases:
            src_a, src_b, dst = filled(1, 1, a * 4), filled(1, 1, b * 4), s32(1, 1)
            _tavik.blend(src_a, src_b, dst, alpha)
            self.assertEqual(rows(dst), expected * 4, alpha)
            _tavik.blend(src_a, src_b, src_a, alpha)
            self.assertEqual(rows(src_a), expected * 4, alpha)

    def test_imageblend(self):
        a, b = filled(2, 1, "\x00" * 4), filled(2, 1, "\xff" * 4)
        img = make(2, 1, 32, data="\x00\x00\x00\x00" "\x00\x00\x00\xff")
        dst = s32(2, 1)
        _tavik.imageblend(a, b, dst, img, 3, IDENTITY)
        self.assertEqual(rows(dst), "\x00" * 4 + "\xfe" * 4)

    def test_colormatrix(self):
        identity = [1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0]
        src = make(2, 1, 32, data="\x00\x40\x80\xff\xff\x01\x02\x03")
        cases = [  # changes to the identity matrix, expected byte 0 of each pixel
            ({}, [0, 255]),
            ({0: 0.5}, [0, 127]),
            ({4: 0.5}, [127, 255]),
            ({4: 1}, [255, 255]),
            ({0: -1}, [0, 0]),
            ({0: 0, 3: 1}, [255, 3]),
        ]
        for changes, expected in cases:
            c = list(identity)
            for k, v in changes.items():
                c[k] = v
            dst = s32(2, 1)
            _tavik.colormatrix(src, dst, *c)
            self.assertEqual(channel(dst, 0), expected, changes)
        _tavik.colormatrix(src, dst, *identity)
        self.assertEqual(rows(dst), rows(src))


class SubpixelTest(support.TestCase):

    def test_truncated_positions(self):
        src = filled(2, 2, "\x11\x22\x33\x44")
        for position, integral in [((2.7, 3.2), (2, 3)), ((-0.5, -1.5), (0, -1)), ((1, 2), (1, 2))]:
            dst, expected = s32(6, 6), s32(6, 6)
            _tavik.subpixel(src, dst, position[0], position[1], 12345)
            expected.blit(src, integral)
            self.assertEqual(rows(dst), rows(expected), position)

    def test_arguments(self):
        calls = []

        class Target(object):
            def blit(self, source, position):
                calls.append((source, position))

        _tavik.subpixel("s", Target(), 3.9, long(4), 0)
        self.assertEqual(calls, [("s", (3, 4))])
        self.assertIs(type(calls[0][1][0]), int)
        self.assertRaises(TypeError, _tavik.subpixel, "s", Target(), "x", 0, 0)
        self.assertRaises(AttributeError, _tavik.subpixel, "s", object(), 0, 0, 0)
        self.assertEqual(len(calls), 1)


def png_chunks(data):
    """(type, body) of every chunk of a PNG file."""
    if data[:8] != "\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def png_parts(data):
    """(colour type, zlib stream) of a PNG file."""
    chunks = png_chunks(data)
    colour_type = ord(chunks[0][1][9])
    return colour_type, "".join(body for kind, body in chunks if kind == "IDAT")


class SavePngTest(support.TestCase):

    def saved(self, surface, compress=None):
        f = StringIO.StringIO()
        if compress is None:
            _tavik.save_png(surface, f)
        else:
            _tavik.save_png(surface, f, compress)
        self.assertFalse(f.closed)
        return f.getvalue()

    def test_colour_types_and_pixels(self):
        data = "".join(chr(i * 17 % 256) for i in range(3 * 2 * 4))
        cases = [(make(3, 2, 32, True, data), 6), (make(3, 2, 32, False, data), 2), (make(3, 2, 24, data=data[:18]), 2)]
        for surface, colour_type in cases:
            png = self.saved(surface)
            self.assertEqual(png_parts(png)[0], colour_type)
            self.assertEqual(png_chunks(png)[-1], ("IEND", ""))
            loaded = image.load(StringIO.StringIO(png), "png")
            for k in range(3 if colour_type == 2 else 4):
                self.assertEqual(channel(loaded, k), channel(surface, k))

    def test_compression(self):
        surface = make(5, 3, 32, True, "".join(chr(i % 7) for i in range(60)))
        colour_type, stored = png_parts(self.saved(surface, 0))
        raw = zlib.decompress(stored)
        self.assertEqual([raw[i * 21] for i in range(3)], ["\0"] * 3)  # no row filters
        self.assertEqual(ord(stored[2]) & 6, 0)  # a stored deflate block
        self.assertEqual(self.saved(surface, 12), self.saved(surface, 9))
        self.assertEqual(self.saved(surface, -7), self.saved(surface))
        self.assertEqual(self.saved(surface, -1), self.saved(surface, 6))
        self.assertNotEqual(self.saved(surface, 1), self.saved(surface, 9))

    def test_same_bytes_as_image_save(self):
        path = support.tempfile.mktemp(suffix=".png")
        try:
            for compression in (-1, 0, 3):
                surface = make(7, 5, 32, True, "".join(chr(i * 7 % 256) for i in range(140)))
                image.save(surface, path, compression)
                with open(path, "rb") as f:
                    self.assertEqual(self.saved(surface, compression), f.read())
        finally:
            support.os.unlink(path)

    def test_names_and_built_in_files_are_written(self):
        surface = make(2, 2, 32, True, "\x01" * 16)
        expected = self.saved(surface)
        path = support.tempfile.mktemp(suffix=".png")
        try:
            _tavik.save_png(surface, path)
            self.assertEqual(open(path, "rb").read(), expected)
            with open(path, "wb") as f:
                _tavik.save_png(surface, f, -1)
                self.assertFalse(f.closed)
            self.assertEqual(open(path, "rb").read(), expected)
        finally:
            support.os.unlink(path)

    def test_failures(self):
        surface = s32()

        class Broken(object):
            def write(self, data):
                raise IOError("disk full")

        class Window(object):
            name, base, length = support.__file__, 0, 10

        self.assertRaisesMessage(IOError, "Couldn't write PNG: disk full", _tavik.save_png, surface, Broken())
        self.assertRaisesMessage(IOError, "1 is not a filename or file-like object.", _tavik.save_png, surface, 1)
        self.assertRaisesMessage(TypeError, "an integer is required", _tavik.save_png, surface, StringIO.StringIO(), "9")
        self.assertRaisesRegexp(IOError, "can't be written to", _tavik.save_png, surface, Window())
        self.assertRaisesMessage(ValueError, "Argument 'surf' holds no SDL surface", _tavik.save_png,
                                 Surface(()), StringIO.StringIO())

    def test_file_is_released(self):
        f = StringIO.StringIO()
        before = sys.getrefcount(f)
        _tavik.save_png(s32(), f)
        self.assertEqual(sys.getrefcount(f), before)


if __name__ == "__main__":
    unittest.main()
