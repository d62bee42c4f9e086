"""_tavikbidi: visual reordering of a paragraph."""

import unittest

import support
import _tavikbidi as bidi

HEBREW = u"\u05d0\u05d1\u05d2"


class Log2vis(support.TestCase):
    def test_directions(self):
        self.assertEqual((bidi.WLTR, bidi.LTR, bidi.ON, bidi.RTL, bidi.WRTL), (32, 272, 64, 273, 33))

    # (text, direction given, visual text, direction returned)
    CASES = [
        (u"", bidi.ON, u"", bidi.ON),
        (u"", bidi.RTL, u"", bidi.RTL),
        (u"abc def", bidi.ON, u"abc def", bidi.LTR),
        (HEBREW, bidi.ON, HEBREW[::-1], bidi.RTL),
        (HEBREW, bidi.WLTR, HEBREW[::-1], bidi.RTL),
        (u"abc", bidi.RTL, u"abc", bidi.RTL),
        (HEBREW, bidi.LTR, HEBREW[::-1], bidi.LTR),
        (u"a(" + HEBREW + u")", bidi.LTR, u"a(" + HEBREW[::-1] + u")", bidi.LTR),
        (u"\U0001F600" + HEBREW, bidi.ON, HEBREW[::-1] + u"\U0001F600", bidi.RTL),
    ]

    def test_reordering(self):
        for text, direction, visual, resolved in self.CASES:
            self.assertEqual(bidi.log2vis(text, direction), (visual, resolved), (text, direction))
        self.assertEqual(bidi.log2vis(s=HEBREW), (HEBREW[::-1], bidi.RTL))

    def test_errors(self):
        message = "Argument 's' has incorrect type (expected unicode, got %s)"
        self.assertRaisesMessage(TypeError, message % "str", bidi.log2vis, "abc")
        self.assertRaisesMessage(TypeError, message % "NoneType", bidi.log2vis, None)
        self.assertRaisesMessage(TypeError, "an integer is required", bidi.log2vis, u"a", "ltr")
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", bidi.log2vis, u"a", 1 << 40)
        self.assertRaisesMessage(TypeError, "log2vis() takes at least 1 positional argument (0 given)", bidi.log2vis)
        self.assertRaisesMessage(TypeError, "log2vis() takes at most 2 positional arguments (3 given)",
                                 bidi.log2vis, u"", 1, 2)


if __name__ == "__main__":
    unittest.main()
