"""tavik.text.texwrap: the optimal line breaker."""

import pickle
import unittest

import support
import tavik.text.texwrap as texwrap
from tavik.text.texwrap import WordWrapper, linebreak_tex
from test_textsupport import BEFORE, NONE, REPLACES, TOP, glyph, marked, ruby, splits, set_splits
import tavik.text.textsupport as ts


def lines(text, first, rest, subtitle, advance=10):
    gs = marked(text, advance)
    linebreak_tex(gs, first, rest, subtitle)
    return ts.linebreak_list(gs)


class Breaking(support.TestCase):
    # (text, first_width, rest_width, subtitle, lines)
    CASES = [
        (u"abc de fg", 60, 60, False, [u"abc de", u"fg"]),
        (u"abc de fg", 60, 60, True, [u"abc", u"de fg"]),
        (u"abcdefghij", 30, 30, False, [u"abcdefghij"]),
        (u"ab cd", 100, 100, False, [u"ab cd"]),
        (u"ab cd", 100, 100, True, [u"ab cd"]),
        # Two lines, unflagged: the first line is filled as far as it goes.
        (u"a b c d", 50, 50, False, [u"a b c", u"d"]),
        # Flagged: the two lines come out even.
        (u"a b c d", 50, 50, True, [u"a b", u"c d"]),
        # A word wider than its line is set alone.
        (u"ab cdefgh ij", 50, 50, False, [u"ab", u"cdefgh", u"ij"]),
        (u"ab^cd^ef", 40, 40, False, [u"abcd", u"ef"]),
        # Three lines: all but the last are evened out.
        (u"aa b cc d e", 40, 40, False, [u"aa b", u"cc d", u"e"]),
    ]

    def test_cases(self):
        for text, first, rest, subtitle, expected in self.CASES:
            self.assertEqual(lines(text, first, rest, subtitle), expected, (text, first, rest, subtitle))

    def test_ties_start_the_last_line_late(self):
        # "a b|c" and "a|b c" both cost 2C + 20 squared with the slack of
        # every line counted: the setting whose last line starts later wins.
        self.assertEqual(lines(u"a b c", 30, 30, True), [u"a b", u"c"])

    def test_first_glyph_and_ruby(self):
        gs = marked(u"^ab cd")
        ruby(gs[3:4], TOP)
        set_splits(gs[3:4], [REPLACES])
        WordWrapper(gs, 100, 100, False)
        self.assertEqual(splits(gs), [BEFORE, NONE, NONE, REPLACES, NONE])

    def test_a_ruby_top_first_glyph_counts(self):
        # 60 pixels with the ruby glyph's advance: too wide for one line of 50.
        gs = marked(u"rab cd")
        ruby(gs[:1], TOP)
        linebreak_tex(gs, 50, 50, False)
        self.assertEqual(ts.linebreak_list(gs), [u"rab", u"cd"])

    def test_nothing_to_do(self):
        self.assertIsNone(linebreak_tex(None, 10, 10, False))
        self.assertIsNone(linebreak_tex([], "no", "no", False))
        gs = marked(u"a b")
        WordWrapper(gs, 5, 5, None)
        self.assertEqual(splits(gs), [NONE, REPLACES, NONE])

    def test_errors(self):
        self.assertRaisesMessage(TypeError, "Argument 'glyphs' has incorrect type (expected list, got tuple)",
                                 WordWrapper, (), 1, 1, False)
        self.assertRaisesMessage(TypeError, "Cannot convert int to tavik.text.textsupport.Glyph",
                                 linebreak_tex, [glyph(u"a"), 5], 1, 1, False)
        gs = marked(u"a b")
        self.assertRaisesMessage(TypeError, "an integer is required", linebreak_tex, gs, "w", 1, False)
        self.assertEqual(splits(gs), [NONE, REPLACES, NONE])
        self.assertRaisesMessage(TypeError, "linebreak_tex() takes exactly 4 positional arguments (3 given)",
                                 linebreak_tex, [], 1, 1)
        self.assertRaisesMessage(TypeError, "__init__() got an unexpected keyword argument 'width'",
                                 WordWrapper, [], 1, 1, False, width=2)
        message = "self.scores,self.splits,self.words cannot be converted to a Python object for pickling"
        self.assertRaisesMessage(TypeError, message, pickle.dumps, WordWrapper(None, 1, 1, False), 2)


if __name__ == "__main__":
    unittest.main()
