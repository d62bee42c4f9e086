"""tavik.parsersupport: matching one logical word of a line of script."""

import sys
import unittest

from tavik.parsersupport import match_logical_word

import support

COUNT = "%s() takes %s %d positional argument%s (%d given)"


class HasInt(object):
    def __int__(self):
        return 1


class Text(unicode):
    pass


class MatchTest(support.TestCase):

    def check(self, cases):
        for s, pos, expected in cases:
            result = match_logical_word(s, pos)
            self.assertEqual(result, expected, (s, pos))
            self.assertIs(type(result[0]), unicode)
            self.assertIs(result[1], expected[1])

    def test_runs_and_single_characters(self):
        self.check([
            (u"hello world", 0, (u"hello", False, 5)),
            (u"hello world", 5, (u" ", False, 6)),
            (u"a   b", 1, (u"   ", False, 4)),
            (u"Az09_ x", 0, (u"Az09_", False, 5)),
            (u"hello", 2, (u"llo", False, 5)),  # from inside a word: the rest
            # Anything but a space or an ASCII word character is a word of one.
            (u"(abc", 0, (u"(", False, 1)),
            (u"((", 0, (u"(", False, 1)),
            (u"'x'", 0, (u"'", False, 1)),
            (u"\t\tx", 0, (u"\t", False, 1)),
            (u"\xa0\xa0", 0, (u"\xa0", False, 1)),
            (u"\xe9t\xe9", 0, (u"\xe9", False, 1)),
            (u"abc\xe9", 0, (u"abc", False, 3)),
            (u"ab(", 0, (u"ab", False, 2)),
            # The last position.
            (u"ab", 1, (u"b", False, 2)),
            (u"a(", 1, (u"(", False, 2)),
            (u"a  ", 1, (u"  ", False, 3)),
        ])

    def test_magic_words(self):
        self.check([
            (u"__init__ x", 0, (u"__init__", True, 8)),
            (u"___", 0, (u"___", True, 3)),
            (u"__1", 0, (u"__1", True, 3)),
            (u"x__ab", 1, (u"__ab", True, 5)),
            (u"__ x", 0, (u"__", False, 2)),
            (u"__(", 0, (u"__", False, 2)),
            (u"_a_", 0, (u"_a_", False, 3)),
            (u"a__b", 0, (u"a__b", False, 4)),
        ])

    def test_negative_positions_count_from_the_end_in_the_scans_too(self):
        self.check([
            (u"ab", -1, (u"b", False, 2)),   # the scan goes on at position 0
            (u"ab", -2, (u"ab", False, 2)),
            (u"ab(", -1, (u"", False, 0)),   # the slice [-1:0] is empty
            (u" x", -2, (u" ", False, -1)),
        ])

    def test_characters_outside_the_basic_plane(self):
        # One interpreter character each, compared as whole code points:
        # their low 16 bits ("A", a space, "_") must not make them word
        # characters or spaces.
        self.assertEqual(sys.maxunicode, 0x10FFFF)
        self.check([
            (u"\U0001F600ab", 0, (u"\U0001F600", False, 1)),
            (u"\U0001F600ab", 1, (u"ab", False, 3)),
            (u"a\U00010041b", 0, (u"a", False, 1)),
            (u"a\U00010041b", 1, (u"\U00010041", False, 2)),
            (u"\U00010020\U00010020", 0, (u"\U00010020", False, 1)),
            (u"  \U00010020", 0, (u"  ", False, 2)),
            (u"\U0001005F\U0001005Fab", 0, (u"\U0001005F", False, 1)),
            (u"__\U0001005F", 0, (u"__", False, 2)),
        ])

    def test_position_forms(self):
        for pos in (1L, True, HasInt()):
            self.assertEqual(match_logical_word(u"abc", pos), (u"bc", False, 3))
        self.assertEqual(match_logical_word(pos=0, s=u"ab c"), (u"ab", False, 2))

    def test_refusals(self):
        name = "match_logical_word"
        wrong = "Argument 's' has incorrect type (expected unicode, got %s)"
        cases = [
            ((), {}, TypeError, COUNT % (name, "exactly", 2, "s", 0)),
            ((u"a",), {}, TypeError, COUNT % (name, "exactly", 2, "s", 1)),
            ((u"a", 0, 1), {}, TypeError, COUNT % (name, "exactly", 2, "s", 3)),
            ((u"a", 0), {"x": 1}, TypeError, name + "() got an unexpected keyword argument 'x'"),
            ((u"a", 0), {"s": u"b"}, TypeError, name + "() got multiple values for keyword argument 's'"),
            ((u"a", 0), {5: 1}, TypeError, name + "() keywords must be strings"),
            # The position is converted before the text is looked at.
            ((b"a", "0"), {}, TypeError, "an integer is required"),
            ((u"a", None), {}, TypeError, "an integer is required"),
            ((u"a", 2 ** 31), {}, OverflowError, "value too large to convert to int"),
            ((u"a", -2 ** 31 - 1), {}, OverflowError, "value too large to convert to int"),
            ((b"abc", 0), {}, TypeError, wrong % "str"),
            ((Text(u"abc"), 0), {}, TypeError, wrong % "Text"),
            ((None, 0), {}, TypeError, "object of type 'NoneType' has no len()"),
            ((u"ab", 2), {}, IndexError, "string index out of range"),
            ((u"ab", -3), {}, IndexError, "string index out of range"),
            ((u"", 0), {}, IndexError, "string index out of range"),
            ((u"ab", 2 ** 31 - 1), {}, IndexError, "string index out of range"),
            # A negative position can make the word shorter than the two
            # characters the magic test reads.
            ((u"__", -1), {}, IndexError, "string index out of range"),
            ((u"ab cd", -2), {}, IndexError, "string index out of range"),
        ]
        for args, kwds, error, message in cases:
            with self.assertRaises(error) as caught:
                match_logical_word(*args, **kwds)
            self.assertEqual(str(caught.exception), message, (args, kwds))


if __name__ == "__main__":
    unittest.main()
