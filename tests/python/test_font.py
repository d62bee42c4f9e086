"""gorble_sdl2.font: the default font, rendering modes, style bits,
measuring and glyph metrics, and the refusals.  Sizes depend on the
library's version, so they are compared with each other, not with numbers."""

import os
import pickle
import textwrap
import unittest

import gorble_sdl2.font as font
from gorble_sdl2.error import error
from gorble_sdl2.font import Font
from gorble_sdl2.locals import SRCALPHA
from gorble_sdl2.surface import Surface

from pixels import rows
import support

WHITE = (255, 255, 255)


class FontTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        font.init()

    def setUp(self):
        self.f = Font(None, 20)

    def test_module(self):
        self.assertTrue(font.get_init())
        path = font.get_default_font()
        self.assertEqual(os.path.basename(path), "DejaVuSans.ttf")
        self.assertEqual(os.path.dirname(path), os.path.dirname(font.__file__))
        self.assertTrue(os.path.exists(path))
        for name in ("SysFont", "match_font", "get_fonts"):
            self.assertTrue(callable(getattr(font, name)), name)
        import gorble_sdl2
        self.assertIn(font.init, gorble_sdl2._init_functions)
        self.assertIn(font.quit, gorble_sdl2._quit_functions)

    def test_default_font_falls_back_to_match_font(self):
        class Path(object):
            join = staticmethod(os.path.join)
            dirname = staticmethod(os.path.dirname)

            @staticmethod
            def exists(path):
                return False

        class Os(object):
            path = Path
        asked = []
        self.replace(font, os=Os, match_font=lambda name: asked.append(name) or "chosen")
        self.assertEqual(font.get_default_font(), "chosen")
        self.assertEqual(asked, ["sans"])

    def test_short_reads(self):
        # A file object whose reads give fewer bytes than asked opens the
        # font as its name does.
        text = "Short reads"
        expected = self.f.render(text, True, WHITE)
        for sizes in ((4096,), support.TINY_READS):
            f = Font(support.ShortReader(font.get_default_font(), sizes=sizes), 20)
            self.assertEqual(f.size(text), self.f.size(text), sizes)
            self.assertEqual(rows(f.render(text, True, WHITE)), rows(expected), sizes)

    def test_render_modes(self):
        blended = self.f.render("Hi", True, WHITE)
        self.assertEqual(blended.get_bitsize(), 32)
        self.assertTrue(blended.get_flags() & SRCALPHA)
        self.assertEqual(blended.get_size(), self.f.size("Hi"))
        self.assertRaisesMessage(error, "No video mode has been set.", self.f.render, "Hi", False, WHITE)
        framed = self.f.render(text="Hi", antialias=True, color=WHITE, background=(0, 0, 200))
        self.assertIsNot(framed, blended)
        self.assertEqual(framed.get_at((0, 0)), (0, 0, 200, 255))
        self.assertEqual(framed.get_size(), blended.get_size())

    def test_empty_text_is_a_line_high(self):
        empty = self.f.render("", True, "no such colour", (1, 2, 3))
        self.assertEqual(empty.get_size(), (0, self.f.size(" ")[1]))
        self.assertEqual(empty.get_size()[1], self.f.render("x", True, WHITE).get_height())

    def test_style_bits(self):
        for setter, getter, bit in [("set_bold", "get_bold", 1), ("set_italic", "get_italic", 2),
                                    ("set_underline", "get_underline", 4)]:
            f = Font(None, 12)
            self.assertEqual(getattr(f, getter)(), 0)
            self.assertIsNone(getattr(f, setter)(True))
            self.assertEqual(getattr(f, getter)(), bit)
            self.assertIs(type(getattr(f, getter)()), int)
        f = Font(None, 12)
        f.set_bold(1)
        f.set_italic("yes")
        f.set_bold(False)
        self.assertEqual((f.get_bold(), f.get_italic()), (0, 2))

    def test_style_reaches_the_font_only_when_rendering(self):
        plain = self.f.size("Wide bold text")
        self.f.set_bold(True)
        self.assertEqual(self.f.size("Wide bold text"), plain)
        self.f.render("x", True, WHITE)
        self.assertGreater(self.f.size("Wide bold text")[0], plain[0])

    def test_metrics(self):
        self.assertEqual(self.f.metrics(""), [])
        self.assertEqual(self.f.metrics([]), [])
        by_bytes = self.f.metrics("ab")
        self.assertEqual(len(by_bytes), 2)
        self.assertEqual(by_bytes, self.f.metrics(u"ab"))
        self.assertEqual(len(by_bytes[0]), 5)
        # One entry per character: a code point beyond 16 bits is one.
        beyond = self.f.metrics(u"\U0001F600x")
        self.assertEqual(len(beyond), 2)
        self.assertEqual(beyond[1], self.f.metrics(u"x")[0])
        self.assertRaisesMessage(TypeError, "Argument 'text' must not be None", self.f.metrics, None)
        self.assertRaises(TypeError, self.f.metrics, ["ab"])
        self.assertRaises(TypeError, self.f.metrics, [5])
        self.assertRaises(ValueError, self.f.metrics, [u"ab"])

    def test_font_metrics_agree(self):
        self.assertGreaterEqual(self.f.get_linesize(), self.f.get_height() - 1)
        self.assertLessEqual(abs(self.f.get_height() - (self.f.get_ascent() - self.f.get_descent())), 1)
        self.assertLess(self.f.get_descent(), 0)
        self.assertGreater(Font(None, 40).get_height(), self.f.get_height())

    def test_refusals(self):
        cases = [
            (IOError, None, Font, ("/no/such/font.ttf", 10)),
            (TypeError, "an integer is required", Font, (None, "big")),
            (OverflowError, "value too large to convert to int", Font, (None, 2 ** 40)),
            (error, None, Font, (__file__, 10)),
            (ValueError, "This Font holds no open font.", Font.__new__(Font).size, ("a",)),
            (UnicodeDecodeError, None, self.f.size, ("\xff",)),
            (ValueError, None, self.f.render, ("a", True, "no such colour")),
        ]
        for exception, message, function, args in cases:
            self.assertRaisesMessage(exception, message, function, *args)
        for attempt in (lambda: pickle.dumps(self.f), lambda: self.f.__reduce__()):
            self.assertRaisesMessage(TypeError, "no default __reduce__ due to non-trivial __cinit__", attempt)

    def test_failed_render_reports_its_cause(self):
        # SDL2_ttf refuses a text surface past 2 GB without setting a
        # message of its own.
        big = Font(None, 300)
        text = u"W" * 20000
        w, h = big.size(text)
        self.assertGreater(w * h * 4, 2 ** 31)
        Surface((4, 4)).get_colorkey()
        self.assertRaisesMessage(error, "Text of %d x %d pixels is too large to render." % (w, h),
                                 big.render, text, True, WHITE)

    def test_text_past_the_image_bound_is_refused_before_it_is_drawn(self):
        # A few letters at a large size: each would be drawn thousands of
        # pixels wide and high.  The bound is a loaded image's.
        cases = [(Font(None, 30000), u"AB"), (Font(None, 3000), u"W" * 12), (Font(None, 300), u"W" * 200)]
        for big, text in cases:
            w, h = big.size(text)
            self.assertTrue(w > 32768 or h > 32768 or w * h > 1 << 28, (w, h))
            self.assertRaisesMessage(error, "Text of %d x %d pixels is too large to render." % (w, h),
                                     big.render, text, True, WHITE)
        # Up to the bound, text renders.
        self.assertEqual(Font(None, 300).render(u"W", True, WHITE).get_size(), Font(None, 300).size(u"W"))

    def test_a_file_name_with_a_nul_is_refused(self):
        name = font.get_default_font() + "\0x"
        self.assertRaisesMessage(TypeError, "file() argument 1 must be encoded string without null bytes, not str",
                                 Font, name, 10)

    def test_quit_closes_the_fonts_it_would_leave_dangling(self):
        # Closing the library frees every face it opened: the Fonts still
        # open then hold no font, and say so, instead of using freed memory
        # (or freeing it again when they go).  Only the last of the
        # library's starts closes it.
        status, out, err = support.run_source_guarded(textwrap.dedent("""
            import gorble_sdl2.font as font
            font.init()
            font.init()
            f = font.Font(None, 20)
            font.quit()
            print font.get_init(), f.size("a") == font.Font(None, 20).size("a")
            font.quit()
            print font.get_init()
            for call in (lambda: f.size("a"), lambda: f.render("a", True, (255, 255, 255)),
                         lambda: f.metrics("a"), f.get_height):
                try:
                    call()
                except ValueError as e:
                    print e
            del f
            font.init()
            print font.Font(None, 20).size("a")[1] > 0
            """), support.HANG_GUARD)
        self.assertEqual(status, 0, err)
        printed = [line for line in out.splitlines() if not line.startswith("running ")]
        self.assertEqual(printed, ["True True", "False"] + ["This Font holds no open font."] * 4 + ["True"])

    def test_sysfont(self):
        f = font.SysFont("sans", 14, bold=True)
        self.assertEqual(f.get_bold(), 1)
        self.assertIsInstance(f, Font)


if __name__ == "__main__":
    unittest.main()
