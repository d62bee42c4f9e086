"""gorble_sdl2.scrap: text on the clipboard through SDL."""

import unittest

import gorble_sdl2.display as display
import gorble_sdl2.scrap as scrap
from gorble_sdl2.error import error
from gorble_sdl2.locals import SCRAP_TEXT

import support

NOT_IMPLEMENTED = "Not implemented."


class ScrapTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        display.init()  # the clipboard belongs to SDL's video subsystem

    def test_round_trip(self):
        for data, expected in [("abc", "abc"), (bytearray("xyz"), "xyz"), ("a\0b", "a"), (u"ascii", "ascii"),
                               (5, "5")]:
            self.assertIsNone(scrap.put(SCRAP_TEXT, data))
            self.assertEqual(scrap.get(SCRAP_TEXT), expected)
            self.assertIs(scrap.contains(SCRAP_TEXT), True)
        scrap.put(u"text/plain", "unicode type")
        self.assertEqual(scrap.get(u"text/plain"), "unicode type")
        scrap.put(type=SCRAP_TEXT, data="keywords")
        self.assertEqual(scrap.get(SCRAP_TEXT), "keywords")

    def test_empty_clipboard(self):
        scrap.put(SCRAP_TEXT, "")
        self.assertIs(scrap.contains(SCRAP_TEXT), False)
        self.assertEqual(scrap.get_types(), ["text/plain"])

    def test_other_types(self):
        scrap.put(SCRAP_TEXT, "kept")
        self.assertRaisesMessage(error, NOT_IMPLEMENTED, scrap.put, "image/png", "x")
        self.assertRaisesMessage(error, NOT_IMPLEMENTED, scrap.get, "text/html")
        self.assertIs(scrap.contains("image/png"), False)
        self.assertEqual(scrap.get(SCRAP_TEXT), "kept")

    def test_refusals(self):
        scrap.put(SCRAP_TEXT, "kept")
        # What bytes_ raises, or a result that is not bytes, leaves the clipboard.
        self.assertRaises(UnicodeEncodeError, scrap.put, SCRAP_TEXT, u"caf\xe9")
        original = scrap.bytes_
        scrap.bytes_ = lambda value: value
        try:
            self.assertRaisesMessage(TypeError, "expected string or Unicode object, int found",
                                     scrap.put, SCRAP_TEXT, 5)
        finally:
            scrap.bytes_ = original
        cases = [
            ((SCRAP_TEXT,), {}, "put() takes exactly 2 positional arguments (1 given)"),
            ((SCRAP_TEXT, "a"), {"type": 1}, "put() got multiple values for keyword argument 'type'"),
            ((SCRAP_TEXT, "a"), {"text": 1}, "put() got an unexpected keyword argument 'text'"),
        ]
        for args, kwds, message in cases:
            self.assertRaisesMessage(TypeError, message, scrap.put, *args, **kwds)
        self.assertEqual(scrap.get(SCRAP_TEXT), "kept")

    def test_classic_calls(self):
        self.assertIs(scrap.lost(), False)
        self.assertIsNone(scrap.set_mode(object()))
        self.assertIsNone(scrap.init())


if __name__ == "__main__":
    unittest.main()
