"""gorble_sdl2.color: Color, its colour spaces and arithmetic, the named
colours, and the native map_color, get_color and to_sdl_color."""

import binascii
import copy
import math
import os
import pickle
import struct
import subprocess
import tempfile
import unittest
import weakref

import gorble_sdl2.color
from gorble_sdl2.color import Color

import _convtest
import support

NO_INT = "an integer is required"
NEGATIVE = "can't convert negative value to uint8_t"
TOO_LARGE = "value too large to convert to uint8_t"
NOT_A_COLOR = "Expected a color."
FAILED = 0xAABBCCDD


def channels(c):
    return (c.r, c.g, c.b, c.a)


def shortened(c, length):
    c.set_length(length)
    return c


class Sub(Color):
    pass


class ConstructionTest(support.TestCase):

    def test_forms(self):
        cases = [
            ((), (0, 0, 0, 255)),
            ((1, 2), (0, 0, 0, 255)),
            ((1, 2, 3, 4, 5), (0, 0, 0, 255)),
            ((1, 2, 3), (1, 2, 3, 255)),
            ((1.9, 2L, True), (1, 2, 1, 255)),
            ((1, 2, 3, 4), (1, 2, 3, 4)),
            (((1, 2, 3),), (1, 2, 3, 255)),
            (([1, 2, 3],), (1, 2, 3, 255)),
            (([1, 2, 3, 4],), (1, 2, 3, 4)),
            ((Color(5, 6, 7, 8),), (5, 6, 7, 8)),
            ((shortened(Color(1, 2, 3, 4), 3),), (1, 2, 3, 255)),
            # Text: hexadecimal after "#" or "0x", else a name.
            (("#f0a",), (255, 0, 170, 255)),
            (("#f0a8",), (255, 0, 170, 136)),
            (("0xFF8000",), (255, 128, 0, 255)),
            (("#FF800040",), (255, 128, 0, 64)),
            ((u"#102030",), (16, 32, 48, 255)),
            (("red",), (255, 0, 0, 255)),
            ((" Dark  Olive\tGreen\n",), (85, 107, 47, 255)),
            ((u"GhostWhite",), (248, 248, 255, 255)),
            (("ghost white",), (248, 248, 255, 255)),
            # Integers are 0xRRGGBBAA.
            ((0x11223344,), (17, 34, 51, 68)),
            ((0xFF0000,), (0, 255, 0, 0)),
            ((0,), (0, 0, 0, 0)),
            ((0xFFFFFFFF,), (255, 255, 255, 255)),
            ((0x01020304L,), (1, 2, 3, 4)),
        ]
        for args, expected in cases:
            c = Color(*args)
            self.assertEqual(channels(c), expected, args)
            self.assertEqual(len(c), 4)

    def test_refusals(self):
        cases = [
            ((256, 0, 0), OverflowError, (TOO_LARGE,)),
            ((-1, 0, 0), OverflowError, (NEGATIVE,)),
            ((0, "a", 0), TypeError, (NO_INT,)),
            ((0, 0, 0, None), TypeError, (NO_INT,)),
            (("#12345",), ValueError, ("12345",)),
            (("#xyz",), ValueError, ("xxyyzz",)),
            (("#",), ValueError, ("",)),
            (("0XFF8000",), ValueError, ("0xff8000",)),
            (("No Such",), ValueError, ("nosuch",)),
            (("",), ValueError, ("",)),
            (("DebianRed",), ValueError, ("debianred",)),
            ((-1,), ValueError, ("-0000001",)),
            ((0x100000000,), ValueError, ("100000000",)),
            (((1, 2),), ValueError, ((1, 2),)),
            (([1, 2, 3, 4, 5],), ValueError, ([1, 2, 3, 4, 5],)),
            (((1, 2, 300),), OverflowError, (TOO_LARGE,)),
        ]
        for args, error, exception_args in cases:
            self.assertRaisesArgs(error, exception_args, Color, *args)
        self.assertRaises(TypeError, Color, None)
        self.assertRaises(TypeError, Color, {})
        self.assertRaises(ValueError, Color, shortened(Color(1, 2, 3, 4), 2))
        self.assertRaisesMessage(TypeError, "__init__() got an unexpected keyword argument 'r'", Color, r=1)

    def test_failed_reinit_keeps_the_channels(self):
        c = Color(1, 2, 3, 4)
        c.set_length(2)
        self.assertRaises(OverflowError, c.__init__, 10, 20, 300)
        self.assertEqual(channels(c), (1, 2, 3, 4))
        self.assertEqual(len(c), 4)
        c.__init__(9, 9)
        self.assertEqual(channels(c), (1, 2, 3, 4))

    def test_new_object(self):
        c = Color.__new__(Color)
        self.assertEqual(channels(c), (0, 0, 0, 255))
        self.assertEqual(len(c), 4)

    def test_printed_form_ignores_the_length(self):
        c = shortened(Color(1, 2, 3, 4), 1)
        self.assertEqual(repr(c), "(1, 2, 3, 4)")
        self.assertEqual(str(c), "(1, 2, 3, 4)")

    def test_object_behaviour(self):
        c = Color(0, 0, 0, 0)
        self.assertTrue(c)
        self.assertRaises(TypeError, hash, c)
        self.assertRaises(AttributeError, setattr, c, "colour", 1)
        ref = weakref.ref(c)
        del c
        self.assertIsNone(ref())
        self.assertIsNone(Color.__doc__)
        self.assertIsNone(Color.normalize.__doc__)


class SequenceTest(support.TestCase):

    def test_reading(self):
        c = Color(1, 2, 3, 4)
        self.assertEqual(len(c), 4)
        self.assertEqual(c[3], 4)
        self.assertEqual(c[2.0], 3)
        self.assertEqual(c[True], 2)
        self.assertEqual(c[1:3], (2, 3))
        self.assertEqual(c[::-1], (4, 3, 2, 1))
        self.assertEqual(list(c), [1, 2, 3, 4])
        self.assertRaisesArgs(IndexError, (-1,), lambda: c[-1])
        self.assertRaisesArgs(IndexError, (4,), lambda: c[4])

    def test_length_limits_the_sequence(self):
        c = shortened(Color(1, 2, 3, 4), 3)
        self.assertEqual(len(c), 3)
        self.assertRaisesArgs(IndexError, (3,), lambda: c[3])
        self.assertEqual(tuple(c), (1, 2, 3))
        self.assertEqual(c[:], (1, 2, 3))
        self.assertFalse(4 in c)
        r, g, b = c
        self.assertEqual((r, g, b), (1, 2, 3))
        self.assertEqual(channels(c), (1, 2, 3, 4))

    def test_assignment(self):
        cases = [
            (0, True, (1, 8, 7, 6)),
            (0, 0, (0, 8, 7, 6)),
            (3, 255, (9, 8, 7, 255)),
            (2.0, 1, (9, 8, 1, 6)),
            (True, 255, (9, 255, 7, 6)),
        ]
        for key, value, expected in cases:
            c = Color(9, 8, 7, 6)
            c[key] = value
            self.assertEqual(channels(c), expected, (key, value))

    def test_assignment_refusals(self):
        cases = [
            (0, 300, ValueError, (300,)),
            (0, 1.0, ValueError, (1.0,)),
            (0, 5L, ValueError, (5L,)),
            (0, -1, ValueError, (-1,)),
            (4, 300, IndexError, (4,)),  # the index is tested before the range
            (-1, 5, IndexError, (-1,)),
            (slice(0, 1), 5, IndexError, (slice(0, 1),)),
            ((0, 1), 5, IndexError, ((0, 1),)),
        ]
        for key, value, error, args in cases:
            c = Color(1, 2, 3, 4)
            with self.assertRaises(error) as caught:
                c[key] = value
            self.assertEqual(caught.exception.args, args, (key, value))
            self.assertEqual(channels(c), (1, 2, 3, 4))
        c = shortened(Color(1, 2, 3, 4), 2)
        self.assertRaisesArgs(IndexError, (2,), c.__setitem__, 2, 5)

    def test_deletion(self):
        with self.assertRaises(NotImplementedError) as caught:
            del Color(1, 2, 3, 4)[0]
        self.assertEqual(str(caught.exception), "Subscript deletion not supported by gorble_sdl2.color.Color")
        with self.assertRaises(NotImplementedError) as caught:
            del Sub(1, 2, 3, 4)[0]
        self.assertEqual(str(caught.exception), "Subscript deletion not supported by Sub")

    def test_set_length(self):
        c = Color(1, 2, 3, 4)
        self.assertIsNone(c.set_length(2.5))
        self.assertEqual(len(c), 2)
        c.set_length(4)
        self.assertEqual(tuple(c), (1, 2, 3, 4))
        for n in (0, 5, 0.5, -1):
            self.assertRaisesArgs(ValueError, (n,), c.set_length, n)
        self.assertEqual(len(c), 4)
        self.assertRaises(ValueError, c.set_length, float("nan"))
        self.assertEqual(len(c), 4)


class ChannelAttributeTest(support.TestCase):

    def test_assignment(self):
        cases = [(255.9, 255), (-0.5, 0), (True, 1), (7L, 7)]
        for value, expected in cases:
            c = Color(10, 20, 30, 40)
            c.r = value
            self.assertEqual(channels(c), (expected, 20, 30, 40), value)

    def test_refusals(self):
        cases = [
            (256, OverflowError, TOO_LARGE),
            (-1, OverflowError, NEGATIVE),
            ("1", TypeError, NO_INT),
            (None, TypeError, NO_INT),
        ]
        for name in ("r", "g", "b", "a"):
            for value, error, message in cases:
                c = Color(10, 20, 30, 40)
                self.assertRaisesMessage(error, message, setattr, c, name, value)
                self.assertEqual(channels(c), (10, 20, 30, 40))

    def test_deletion(self):
        c = Color(10, 20, 30, 40)
        for name in ("r", "g", "b", "a", "cmy", "hsva", "hsla", "i1i2i3"):
            self.assertRaisesMessage(NotImplementedError, "__del__", delattr, c, name)
        self.assertEqual(channels(c), (10, 20, 30, 40))


class ComparisonTest(support.TestCase):

    def test_equality(self):
        c = Color(1, 2, 3)
        self.assertIs(c == (1, 2, 3), True)
        self.assertIs(c == (1, 2, 3, 255), True)
        self.assertIs((1, 2, 3, 255) == c, True)
        self.assertIs(c == Sub(1, 2, 3), True)
        self.assertIs(c == [1, 2, 3, 255], False)
        self.assertIs(c != [1, 2, 3, 255], True)
        self.assertIs(c != (1, 2, 3), False)
        self.assertIs(c == 5, False)
        self.assertIs(c == "red", False)
        self.assertIs(shortened(Color(1, 2, 3, 4), 3) == (1, 2, 3), False)
        self.assertIs(shortened(Color(1, 2, 3, 4), 3) == Color(1, 2, 3, 4), True)

    def test_ordering(self):
        self.assertIsNone(Color(1, 2, 3) < Color(4, 5, 6))
        self.assertIsNone(Color(1, 2, 3) >= (4, 5, 6))
        self.assertIs(Color(1, 2, 3) < 5, False)

    def test_tuples_that_are_no_colour_raise(self):
        self.assertRaises(ValueError, lambda: Color(1, 2, 3) == (1, 2))
        self.assertRaises(ValueError, lambda: Color(1, 2, 3) != (1, 2))
        self.assertRaises(OverflowError, lambda: Color(1, 2, 3) < (1, 2, 256))


class PicklingTest(support.TestCase):

    def test_round_trips(self):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            for c in (Color(1, 2, 3, 4), shortened(Sub(5, 6, 7, 8), 3)):
                loaded = pickle.loads(pickle.dumps(c, protocol))
                self.assertIs(type(loaded), Color)
                self.assertEqual(channels(loaded), channels(c))
                self.assertEqual(len(loaded), 4)
        for duplicate in (copy.copy, copy.deepcopy):
            c = Color(1, 2, 3, 4)
            self.assertEqual(channels(duplicate(c)), (1, 2, 3, 4))
            self.assertIsNot(duplicate(c), c)

    def test_reduce(self):
        self.assertEqual(Sub(1, 2, 3, 4).__reduce__(), (Color, (), {"rgba": (1, 2, 3, 4)}))

    def test_setstate(self):
        c = shortened(Color(1, 2, 3, 4), 2)
        self.assertIsNone(c.__setstate__({"rgba": iter([9, 8, 7, 6])}))
        self.assertEqual(channels(c), (9, 8, 7, 6))
        self.assertEqual(len(c), 2)
        cases = [
            ({"rgba": (1, 2, 3)}, ValueError, "need more than 3 values to unpack"),
            ({"rgba": (1, 2, 3, 4, 5)}, ValueError, "too many values to unpack (expected 4)"),
            ({"rgba": (1, 2, 3, 256)}, OverflowError, TOO_LARGE),
            ({}, KeyError, None),
        ]
        for state, error, message in cases:
            self.assertRaisesMessage(error, message, c.__setstate__, state)
            self.assertEqual(channels(c), (9, 8, 7, 6))


class NamedColorTest(support.TestCase):
    TABLE = os.path.join(support.REPO, "include", "color_dict")

    def read_table(self):
        entries = []
        with open(self.TABLE) as f:
            for line in f:
                if line.startswith("{"):
                    name, r, g, b = line.strip().strip("{},").split(", ")
                    entries.append((name.strip('"'), (int(r), int(g), int(b))))
        return entries

    def test_table(self):
        entries = self.read_table()
        self.assertEqual(len(entries), 676)
        self.assertEqual(entries[0], ("aliceblue", (240, 248, 255)))
        self.assertEqual(entries[-1], ("yellowgreen", (154, 205, 50)))
        self.assertEqual([name for name, _ in entries], sorted(set(name for name, _ in entries)))
        for name, rgb in entries:
            self.assertTrue(name.isalnum() and name == name.lower(), name)
            self.assertEqual(channels(Color(name)), rgb + (255,), name)

    def test_spot_values(self):
        cases = {
            "rebeccapurple": (102, 51, 153), "gray": (190, 190, 190), "grey": (190, 190, 190),
            "webgray": (128, 128, 128), "green": (0, 255, 0), "lime": (0, 255, 0),
            "webgreen": (0, 128, 0), "maroon": (176, 48, 96), "webmaroon": (128, 0, 0),
            "purple": (160, 32, 240), "webpurple": (128, 0, 128), "gray50": (127, 127, 127),
            "gray100": (255, 255, 255), "grey100": (255, 255, 255), "gray0": (0, 0, 0),
            "aqua": (0, 255, 255), "crimson": (220, 20, 60), "x11purple": (160, 32, 240),
        }
        for name, rgb in cases.items():
            self.assertEqual(channels(Color(name)), rgb + (255,), name)

    @unittest.skipUnless(os.path.exists("/etc/X11/rgb.txt"), "X11's colour database is not installed")
    def test_generator_reproduces_the_table(self):
        out = tempfile.NamedTemporaryFile(suffix=".color_dict", delete=False)
        out.close()
        try:
            script = os.path.join(support.REPO, "tools", "make_color_dict.py")
            status, _, err = support.run(["python3", script, "--out", out.name])
            self.assertEqual(status, 0, err)
            with open(out.name) as made, open(self.TABLE) as kept:
                self.assertEqual(made.read(), kept.read())
        finally:
            os.unlink(out.name)


def round_trip(c, attribute):
    setattr(c, attribute, getattr(c, attribute))
    return channels(c)


class ColourSpaceTest(support.TestCase):

    def test_reading(self):
        cases = [
            (Color(255, 128, 0), "hsva", (30.11764705882353, 100.0, 100.0, 100.0)),
            (Color(10, 20, 30, 40), "hsva", (210.0, 66.66666666666666, 11.76470588235294, 15.686274509803921)),
            (Color(10, 20, 30, 40), "hsla", (210.0, 50.0, 7.8431372549019605, 15.686274509803921)),
            (Color(128, 128, 128), "hsva", (0.0, 0.0, 50.19607843137255, 100.0)),
            (Color(0, 0, 0), "hsva", (0.0, 0.0, 0.0, 100.0)),
            (Color(1, 0, 0), "hsla", (0.0, 100.0, 0.19607843137254902, 100.0)),
            (Color(255, 255, 255), "hsla", (0.0, 0.0, 100.0, 100.0)),
            (Color(255, 0, 51), "cmy", (0.0, 1.0, 0.8)),
            (Color(255, 0, 0), "i1i2i3", (0.3333333333333333, 0.5, -0.25)),
            (Color(255, 0, 51, 128), "normalize", (1.0, 0.0, 0.2, 0.5019607843137255)),
        ]
        for c, attribute, expected in cases:
            value = getattr(c, attribute)
            if attribute == "normalize":
                value = value()
            self.assertEqual(value, expected, (channels(c), attribute))
            self.assertTrue(all(type(v) is float for v in value))

    def test_hue_of_shared_maxima(self):
        for rgb, hue in [((255, 255, 0), 60.0), ((255, 0, 255), 300.0), ((0, 255, 255), 180.0)]:
            self.assertEqual(Color(*rgb).hsva[0], hue)
            self.assertEqual(Color(*rgb).hsla[0], hue)

    def test_length_is_ignored(self):
        c = shortened(Color(10, 20, 30, 40), 1)
        self.assertEqual(len(c.hsva), 4)
        self.assertEqual(len(c.hsla), 4)
        self.assertEqual(len(c.normalize()), 4)

    def test_assignment(self):
        cases = [
            ("hsva", (120, 100, 50), (0, 127, 0, 0)),
            ("hsla", (120, 100, 50), (0, 255, 0, 0)),
            ("hsva", (360, 100, 100, 100), (255, 0, 0, 255)),
            ("hsva", (720, 100, 100, 100), (255, 0, 0, 255)),
            ("hsva", (-120, 100, 100, 100), (0, 0, 255, 255)),
            ("hsla", (359.9, 100, 50, 100), (255, 0, 0, 255)),
            ("hsva", (-1e-13, 100, 100), (255, 0, 0, 0)),
            ("hsva", [0, 0, 200], (254, 254, 254, 0)),
            ("hsva", (0, 0, -10), (231, 231, 231, 0)),
            ("hsva", (0, 0, 100, 200), (255, 255, 255, 254)),
            ("hsva", (0, 0, 1e12, 1e12), (255, 255, 255, 255)),
            ("hsva", (240, 100, 100, 100), (0, 0, 255, 255)),
            ("hsla", (300, 100, 50, 100), (255, 0, 255, 255)),
            ("hsla", (180, 100, 50, 100), (0, 255, 255, 255)),
            ("i1i2i3", (1, 0, 0), (255, 255, 255, 9)),
            ("i1i2i3", (2, 0, 0), (254, 254, 254, 9)),
            ("i1i2i3", iter([0.5, 0, 0]), (127, 127, 127, 9)),
            ("cmy", (0.5, 0.5, 0.5), (127, 127, 127, 9)),
            ("cmy", (0, 0, 0), (255, 255, 255, 9)),
            ("cmy", (1.001, 0, 0), (0, 255, 255, 9)),
            ("cmy", [1, 1, 1], (0, 0, 0, 9)),
        ]
        for attribute, value, expected in cases:
            c = Color(1, 2, 3, 9)
            setattr(c, attribute, value)
            self.assertEqual(channels(c), expected, (attribute, value))

    def test_assignment_refusals(self):
        nan = float("nan")
        # (attribute, value, error, message, channels afterwards) on (1, 2, 3, 9)
        cases = [
            ("hsla", (360, 100, 50), ValueError, "", (1, 2, 3, 9)),
            ("hsla", (-30, 100, 50, 100), ValueError, "", (1, 2, 3, 9)),
            ("hsva", (-1e-14, 100, 100), ValueError, "", (1, 2, 3, 9)),
            ("hsva", (nan, 100, 100), ValueError, "", (1, 2, 3, 9)),
            ("hsla", (nan, 100, 50), ValueError, "", (1, 2, 3, 9)),
            ("hsva", (float("inf"), 100, 100), ValueError, "", (1, 2, 3, 9)),
            ("hsva", 5, TypeError, "object of type 'int' has no len()", (1, 2, 3, 9)),
            ("hsva", [0, 0, 0, 0, 0], ValueError, "too many values to unpack (expected 4)", (1, 2, 3, 9)),
            ("hsla", (0, 0), ValueError, "need more than 2 values to unpack", (1, 2, 3, 9)),
            ("hsva", (0, 0, "x"), TypeError, "a float is required", (1, 2, 3, 9)),
            ("i1i2i3", (0, 0), ValueError, "need more than 2 values to unpack", (1, 2, 3, 9)),
            ("i1i2i3", (0, None, 0), TypeError, "a float is required", (1, 2, 3, 9)),
            ("cmy", (-0.1, 0, 0), OverflowError, TOO_LARGE, (1, 2, 3, 9)),
            ("cmy", (0, 2, 0), OverflowError, NEGATIVE, (255, 2, 3, 9)),
            ("cmy", (0, 0), ValueError, "need more than 2 values to unpack", (1, 2, 3, 9)),
            ("cmy", (0, 0, "x"), TypeError, None, (255, 255, 3, 9)),
        ]
        for attribute, value, error, message, after in cases:
            c = Color(1, 2, 3, 9)
            exception = self.assertRaisesMessage(error, message, setattr, c, attribute, value)
            if error is ValueError and message == "":
                self.assertEqual(exception.args, ())
            self.assertEqual(channels(c), after, (attribute, value))

    def test_round_trips(self):
        for attribute in ("hsva", "hsla"):
            self.assertEqual(round_trip(Color(0, 0, 85, 15), attribute), (0, 0, 84, 14))
            for rgb in [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255),
                        (255, 255, 0), (255, 0, 255), (0, 255, 255)]:
                self.assertEqual(round_trip(Color(*rgb), attribute), rgb + (255,), (attribute, rgb))
        self.assertEqual(round_trip(Color(255, 0, 0), "i1i2i3"), (254, 0, 0, 255))

    def test_hsla_reads_the_hue_of_hsva(self):
        class Tilted(Color):
            hsva = property(lambda self: (-90.0, 0.0, 0.0, 0.0))
        self.assertEqual(Tilted(10, 20, 30, 40).hsla[0], 270.0)

    def test_correct_gamma(self):
        cases = [
            (Color(0, 1, 128, 255), 2.2, (0, 0, 56, 255)),
            (Color(0, 64, 128, 255), 0.5, (0, 128, 181, 255)),
            (Color(0, 64, 128, 7), 0, (255, 255, 255, 255)),
            (Color(3, 64, 128, 7), 1, (3, 64, 128, 7)),
            (shortened(Color(1, 2, 3, 10), 3), 1, (1, 2, 3, 255)),
        ]
        for c, gamma, expected in cases:
            before = channels(c)
            corrected = c.correct_gamma(gamma)
            self.assertEqual(channels(corrected), expected, (before, gamma))
            self.assertEqual(len(corrected), 4)
            self.assertEqual(channels(c), before)
        self.assertIs(type(Sub(1, 2, 3).correct_gamma(2)), Sub)

    def test_correct_gamma_refusals(self):
        self.assertRaisesMessage(OverflowError, TOO_LARGE, Color(128, 128, 128, 255).correct_gamma, -1)
        self.assertRaises(ZeroDivisionError, Color(0, 128, 128, 255).correct_gamma, -1)
        self.assertRaises(ValueError, shortened(Color(1, 2, 3, 4), 2).correct_gamma, 1)
        self.assertRaises(TypeError, Color(1, 2, 3).correct_gamma, "x")


class ArithmeticTest(support.TestCase):

    def test_operators(self):
        cases = [
            (Color(200, 100, 50, 255) + Color(100, 100, 100, 255), (255, 200, 150, 255)),
            (Color(10, 20, 30, 255) - Color(20, 10, 30, 255), (0, 10, 0, 0)),
            (Color(16, 16, 16, 255) * Color(16, 2, 0, 1), (255, 32, 0, 255)),
            (Color(200, 100, 50, 255) / Color(3, 3, 3, 255), (66, 33, 16, 1)),
            (Color(200, 100, 50, 255) // Color(0, 3, 0, 255), (0, 33, 0, 1)),
            (Color(200, 100, 50, 255) // Color(1, 1, 1, 1), (200, 100, 50, 255)),
            (Color(200, 100, 50, 255) % Color(0, 30, 7, 255), (0, 10, 1, 0)),
            (shortened(Color(1, 2, 3, 4), 3) + Color(0, 0, 0, 1), (1, 2, 3, 5)),
        ]
        for result, expected in cases:
            self.assertIs(type(result), Color)
            self.assertEqual(channels(result), expected)
            self.assertEqual(len(result), 4)

    def test_operands_are_unchanged(self):
        c, d = Color(1, 2, 3, 4), Color(5, 6, 7, 8)
        e = c
        c += d
        self.assertEqual(channels(e), (1, 2, 3, 4))
        self.assertEqual(channels(c), (6, 8, 10, 12))
        self.assertEqual(channels(d), (5, 6, 7, 8))

    def test_result_type_follows_the_left_operand(self):
        self.assertIs(type(Sub(1, 2, 3) + Color(1, 1, 1, 0)), Sub)
        self.assertIs(type(Color(1, 2, 3) + Sub(1, 1, 1, 0)), Color)

    def test_left_overrides_count_right_ones_do_not(self):
        class Red(Color):
            r = property(lambda self: 100)
        self.assertEqual(tuple(Red(1, 2, 3, 4) + Color(1, 1, 1, 1)), (101, 3, 4, 5))
        self.assertEqual(channels(Color(1, 1, 1, 1) + Red(1, 2, 3, 4)), (2, 3, 4, 5))

    def test_refusals(self):
        c = Color(200, 100, 50, 255)
        with self.assertRaises(ZeroDivisionError):
            c / Color(1, 1, 1, 0)
        for other in (5, 1.5, (1, 2, 3), [1, 2, 3], None):
            name = type(other).__name__
            self.assertRaisesMessage(TypeError, "Argument 'rhs' has incorrect type (expected "
                                     "gorble_sdl2.color.Color, got %s)" % name, lambda: c + other)
            self.assertRaises(TypeError, lambda: c % other)
        self.assertRaisesMessage(TypeError, "Argument 'self' must not be None", lambda: None + c)
        self.assertRaises(AttributeError, lambda: (1, 2, 3) + c)
        self.assertRaises(AttributeError, lambda: 5 - c)
        self.assertRaises(AttributeError, sum, [c, c])
        self.assertEqual(channels(sum([c, c], Color(0, 0, 0, 0))), (255, 200, 100, 255))
        self.assertRaises(TypeError, lambda: -c)
        self.assertRaises(TypeError, lambda: c ** c)
        self.assertRaises(TypeError, lambda: c & c)

    def test_true_division_has_no_slot(self):
        code = compile("Color(1, 2, 3) / Color(1, 1, 1, 1)", "<true division>", "eval",
                       __import__("__future__").division.compiler_flag)
        self.assertRaises(TypeError, eval, code, {"Color": Color})

    def test_conversions(self):
        c = Color(1, 2, 3, 4)
        self.assertEqual(int(c), 16909060)
        self.assertIs(type(int(c)), int)
        self.assertEqual(long(c), 16909060L)
        self.assertIs(type(long(c)), long)
        self.assertEqual(float(c), 16909060.0)
        self.assertEqual(hex(c), "0x1020304")
        self.assertEqual(oct(c), "0100401404")
        white = Color(255, 255, 255, 255)
        self.assertEqual(int(white), 4294967295)
        self.assertIs(type(int(white)), int)
        self.assertEqual(hex(white), "0xffffffff")
        self.assertEqual((hex(Color(0, 0, 0, 0)), oct(Color(0, 0, 0, 0))), ("0x0", "0"))
        self.assertEqual(int(shortened(Color(1, 2, 3, 4), 3)), 16909060)

    def test_conversions_use_the_subclass_int(self):
        class Fixed(Color):
            def __int__(self):
                return 255
        self.assertEqual((float(Fixed()), hex(Fixed()), oct(Fixed())), (255.0, "0xff", "0377"))


class ModuleTest(support.TestCase):

    def test_attributes(self):
        names = set(n for n in dir(gorble_sdl2.color) if not n.startswith("__"))
        self.assertEqual(names, set(["Color", "binascii", "struct"]))
        self.assertIs(gorble_sdl2.color.binascii, binascii)
        self.assertIs(gorble_sdl2.color.struct, struct)
        self.assertIn("__builtins__", dir(gorble_sdl2.color))

    def test_published_names(self):
        table = gorble_sdl2.color.__pyx_capi__
        signatures = dict((name, support.capsule_name(capsule)) for name, capsule in table.items())
        self.assertEqual(signatures, {
            "map_color": "Uint32 (SDL_Surface *, PyObject *)",
            "get_color": "PyObject *(Uint32, SDL_Surface *)",
            "to_sdl_color": "PyObject *(PyObject *, SDL_Color *)",
        })
        self.assertIsNone(support.capsule_name(Color.__dict__["__pyx_vtable__"]))

    def test_method_order(self):
        self.assertEqual(sorted(n for n in Color.__dict__ if not n.startswith("__") or n in
                                ("__reduce__", "__setstate__")),
                         sorted(["__reduce__", "__setstate__", "normalize", "correct_gamma", "set_length",
                                 "cmy", "hsva", "hsla", "i1i2i3", "r", "g", "b", "a"]))


class NativeInterfaceTest(support.TestCase):
    """map_color, get_color, to_sdl_color and the native method table,
    imported natively by _convtest."""

    def test_map_color(self):
        three = Color(255, 0, 0, 7)
        three.set_length(3)
        cases = [
            ((255, 0, 0), 0xFF0000FF),
            ((255, 0, 0, 255), 0xFF0000FF),
            ([1, 2, 3, 4], 0x01020304),
            (Color(1, 2, 3, 4), 0x01020304),
            (three, 0xFF0000FF),
            ((1.9, 2, 3), 0x010203FF),
            (0, 0),
            (True, 1),
            (4294967295, 4294967295),
            (FAILED, FAILED),
        ]
        for value, expected in cases:
            self.assertEqual(_convtest.map_color(value), (expected, None), value)
        self.assertEqual(_convtest.map_color((1, 2, 3, 4), "ARGB8888"), (0x04010203, None))

    def test_map_color_refusals(self):
        cases = [
            (shortened(Color(1, 2, 3, 4), 2), TypeError, NOT_A_COLOR),
            ([1, 2, 3, 4, 5], TypeError, NOT_A_COLOR),
            ("red", TypeError, NOT_A_COLOR),
            (1.5, TypeError, NOT_A_COLOR),
            (5L, TypeError, NOT_A_COLOR),
            (None, TypeError, NOT_A_COLOR),
            (-1, OverflowError, "can't convert negative value to uint32_t"),
            (4294967296, OverflowError, "value too large to convert to uint32_t"),
            ((256, 0, 0), OverflowError, TOO_LARGE),
            ((0, 0, "x", 0), TypeError, NO_INT),
        ]
        for value, error, message in cases:
            pixel, exception = _convtest.map_color(value)
            self.assertEqual(pixel, FAILED, value)
            self.assertIs(type(exception), error, value)
            self.assertEqual(str(exception), message)

    def test_map_color_iterates_other_sequences(self):
        class Short(tuple):
            def __iter__(self):
                return iter((1, 2, 3))
        pixel, exception = _convtest.map_color(Short((1, 2, 3, 4)))
        self.assertEqual(pixel, FAILED)
        self.assertEqual(str(exception), "need more than 3 values to unpack")

    def test_get_color(self):
        c = _convtest.get_color(0x80402010)
        self.assertIs(type(c), Color)
        self.assertEqual((channels(c), len(c)), ((0x80, 0x40, 0x20, 0x10), 4))
        self.assertEqual(channels(_convtest.get_color(0x00804020, "RGB888")), (0x80, 0x40, 0x20, 255))

    def test_to_sdl_color(self):
        three = Color(1, 2, 3, 4)
        three.set_length(3)
        cases = [
            ("#102030", (16, 32, 48, 255)),
            (three, (1, 2, 3, 4)),
            ((5, 6, 7), (5, 6, 7, 255)),
            (0x01020304, (1, 2, 3, 4)),
            ("red", (255, 0, 0, 255)),
        ]
        for value, expected in cases:
            self.assertEqual(_convtest.to_sdl_color(value), (expected, None), value)

    def test_to_sdl_color_refusals(self):
        filled, exception = _convtest.to_sdl_color((1, 2))
        self.assertEqual(filled, (9, 9, 9, 9))
        self.assertIs(type(exception), ValueError)

        class NoBlue(Color):
            b = property(lambda self: 300)
        filled, exception = _convtest.to_sdl_color(NoBlue(1, 2, 3, 4))
        self.assertEqual(filled, (1, 2, 9, 9))
        self.assertEqual(str(exception), TOO_LARGE)

    def test_surface_must_be_given(self):
        self.assertRaisesMessage(TypeError, "Argument 'surface' must not be NULL",
                                 _convtest.map_color_without_surface, (1, 2, 3))
        self.assertRaisesMessage(TypeError, "Argument 'surface' must not be NULL",
                                 _convtest.get_color_without_surface, 5)
        self.assertEqual(_convtest.map_color_without_surface(5), 5)

    def test_native_method_table(self):
        c = shortened(Sub(1, 2, 3, 4), 2)
        self.assertIsNone(_convtest.assign_rgba(c, 9, 8, 7, 6))
        self.assertEqual(_convtest.color_fields(c), (9, 8, 7, 6, 2))
        self.assertIsNone(_convtest.from_name(c, "Alice Blue"))
        self.assertEqual(_convtest.color_fields(c), (240, 248, 255, 255, 2))
        self.assertIsNone(_convtest.from_hex(c, "0102"))
        self.assertEqual(_convtest.color_fields(c), (0, 17, 0, 34, 2))
        self.assertRaisesArgs(ValueError, ("nosuch",), _convtest.from_name, c, "No Such")
        self.assertRaisesArgs(ValueError, ("12345",), _convtest.from_hex, c, "12345")
        self.assertRaises(AttributeError, _convtest.from_name, c, 5)
        self.assertEqual(_convtest.color_fields(c), (0, 17, 0, 34, 2))


if __name__ == "__main__":
    unittest.main()
