"""tavik.text.textsupport: glyph and line records, the tokenizer, line-break
classification, greedy breaking, placement, ruby, alignment, timing and
hyperlink areas."""

import copy
import pickle
import unittest

import support
import tavik.text.textsupport as ts
from tavik.text.textsupport import Glyph, Line

UNPICKLE = getattr(ts, "__pyx_unpickle_Line")
NONE, BEFORE, REPLACES = 0, 1, 2
TOP, ALT_TOP, BASE = 2, 3, 1
CAST = "Cannot convert %s to tavik.text.textsupport.%s"
ARG_TYPE = "Argument '%s' has incorrect type (expected list, got %s)"
NOT_ITERABLE = "'NoneType' object is not iterable"
NO_LEN = "object of type 'NoneType' has no len()"


f32 = support.f32


def glyph(character=u"a", advance=10, width=None, x=0, y=0, ascent=0, line_spacing=0, hyperlink=0):
    g = Glyph()
    g.character = character if isinstance(character, (int, long)) else ord(character)
    g.advance = advance
    g.width = advance if width is None else width
    g.x, g.y, g.ascent, g.line_spacing, g.hyperlink = x, y, ascent, line_spacing, hyperlink
    return g


def glyphs(text, advance=10, width=None):
    return [glyph(c, advance, width) for c in text]


def set_splits(gs, splits):
    """Gives each glyph its split, through the marks annotate_western makes."""
    source = [glyph({NONE: u"a", BEFORE: 0, REPLACES: u" "}[s]) for s in splits]
    ts.annotate_western(source)
    ts.copy_splits(source, gs)
    return gs


def split_of(g):
    shown = ts.linebreak_debug([g])
    return REPLACES if shown == u"|" else BEFORE if shown.startswith(u"[") else NONE


def splits(gs):
    return [split_of(g) for g in gs]


def marked(text, advance=10):
    """Glyphs of text whose spaces are SPLIT_REPLACES and whose "^" stands
    for a SPLIT_BEFORE mark on the next glyph."""
    gs, marks, before = [], [], False
    for c in text:
        if c == u"^":
            before = True
            continue
        gs.append(glyph(c, advance))
        marks.append(BEFORE if before else REPLACES if c == u" " else NONE)
        before = False
    return set_splits(gs, marks)


def ruby(gs, kind):
    {TOP: ts.mark_ruby_top, ALT_TOP: ts.mark_altruby_top, BASE: ts.mark_ruby_bottom}[kind](gs)
    return gs


class Records(support.TestCase):
    def test_new_glyph_is_zero_whatever_the_arguments(self):
        g = Glyph(1, 2, x=3)
        self.assertEqual((g.x, g.y, g.delta_x_offset, g.character, g.ascent, g.line_spacing, g.hyperlink),
                         (0,) * 7)
        self.assertEqual((g.width, g.advance, g.time, g.draw), (0.0, 0.0, 0.0, False))
        self.assertEqual(split_of(g), NONE)

    def test_short_fields(self):
        g = Glyph()
        for name in ("x", "y", "delta_x_offset", "ascent", "line_spacing", "hyperlink"):
            setattr(g, name, -3.9)
            self.assertEqual(getattr(g, name), -3)
            for bad in (40000, -40000):
                self.assertRaisesMessage(OverflowError, "value too large to convert to short", setattr, g, name, bad)
                self.assertEqual(getattr(g, name), -3)
            self.assertRaisesMessage(TypeError, "an integer is required", setattr, g, name, "1")
            self.assertRaisesMessage(NotImplementedError, "__del__", delattr, g, name)

    def test_character_is_32_bit(self):
        g = Glyph()
        g.character = 0x1F600
        self.assertEqual(g.character, 0x1F600)
        g.character = 4294967295
        self.assertEqual(g.character, 4294967295)
        self.assertRaisesMessage(OverflowError, "can't convert negative value to unsigned int", setattr, g, "character", -1)
        self.assertRaisesMessage(OverflowError, "value too large to convert to unsigned int", setattr, g, "character", 1 << 32)

    def test_floats_and_flags(self):
        g = Glyph()
        g.width, g.advance, g.time = 0.1, 1e-3, 2
        self.assertEqual((g.width, g.advance, g.time), (f32(0.1), f32(1e-3), 2.0))
        g.draw = [1]
        self.assertIs(g.draw, True)
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, g, "time")

    def test_reprs(self):
        g = glyph(u"A")
        g.time = 1.5
        self.assertEqual(repr(g), "<Glyph 65 time=1.5>")
        self.assertEqual(repr(Line(3, -4, None)), "<Line y=3, height=-4>")

    def test_glyph_refuses_pickling(self):
        message = "no default __reduce__ due to non-trivial __cinit__"
        self.assertRaisesMessage(TypeError, message, copy.copy, Glyph())
        self.assertRaisesMessage(TypeError, message, pickle.dumps, Glyph(), 2)
        self.assertRaisesMessage(TypeError, message, Glyph().__setstate__, ())

    def test_line_construction(self):
        line = Line(70000, -70000, None)
        self.assertEqual((line.y, line.height, line.glyphs, line.eop, line.max_time), (4464, -4464, None, False, 0.0))
        items = []
        self.assertIs(Line(y=1, height=2, glyphs=items).glyphs, items)
        self.assertRaisesMessage(TypeError, ARG_TYPE % ("glyphs", "tuple"), Line, 1, 2, ())
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", Line, 1 << 40, 2, None)
        self.assertRaisesMessage(TypeError, "__init__() takes exactly 3 positional arguments (2 given)", Line, 1, 2)

    def test_line_properties(self):
        line = Line(0, 0, [])
        self.assertRaisesMessage(OverflowError, "value too large to convert to short", setattr, line, "y", 70000)
        self.assertRaisesMessage(TypeError, "Expected list, got tuple", setattr, line, "glyphs", ())
        del line.glyphs
        self.assertIsNone(line.glyphs)
        line.eop = 1
        self.assertIs(line.eop, True)

    def test_line_pickling(self):
        plain = pickle.loads(pickle.dumps(Line(3, 4, None), 2))
        self.assertEqual((plain.y, plain.height, plain.glyphs, plain.max_time, plain.eop), (3, 4, None, 0.0, False))
        reduced = Line(3, 4, []).__reduce__()
        self.assertEqual(reduced[1], (Line, 0xb3f0caf, None))
        self.assertEqual(reduced[2], (False, [], 4, 0.0, 3))
        self.assertEqual(pickle.loads(pickle.dumps(Line(3, 4, []))).glyphs, [])

    def test_line_subclass_pickles_its_dictionary(self):
        class Tagged(Line):
            pass
        line = Tagged(1, 2, None)
        line.tag = "t"
        copied = copy.copy(line)
        self.assertEqual((type(copied), copied.tag, copied.y), (Tagged, "t", 1))

    def test_unpickle_refusals(self):
        error = self.assertRaisesMessage(
            pickle.PickleError, "Incompatible checksums (1 vs 0xb3f0caf = (eop, glyphs, height, max_time, y))",
            UNPICKLE, Line, 1, None)
        line = Line(0, 0, None)
        self.assertRaisesMessage(TypeError, "Expected tuple, got list", line.__setstate__, [])
        self.assertRaisesMessage(TypeError, "Expected list, got int", line.__setstate__, (True, 5, 1, 0.0, 1))
        self.assertRaises(IndexError, line.__setstate__, (True, None, 7))
        self.assertEqual((line.eop, line.height), (True, 7))


class Tokenize(support.TestCase):
    CASES = [
        (u"", []),
        (u"\n", [(3, u"")]),
        (u"a\n\nb", [(1, u"a"), (3, u""), (3, u""), (1, u"b")]),
        (u"x{b}y{/b}", [(1, u"x"), (2, u"b"), (1, u"y"), (2, u"/b")]),
        (u"{b}y", [(2, u"b"), (1, u"y")]),
        (u"a{{b", [(1, u"a{b")]),
        (u"a}}b}", [(1, u"a}}b}")]),
        (u"{a{\nb}c", [(2, u"a{\nb"), (1, u"c")]),
        (u"{\n}", [(2, u"\n")]),
        (u"\U0001F600{ t }", [(1, u"\U0001F600"), (2, u" t ")]),
    ]

    def test_tokens(self):
        for text, expected in self.CASES:
            self.assertEqual(ts.tokenize(text), expected, text)

    def test_kinds_are_looked_up_when_tokens_are_made(self):
        self.assertEqual((ts.TEXT, ts.TAG, ts.PARAGRAPH, ts.DISPLAYABLE), (1, 2, 3, 4))
        with support.replaced(ts, TEXT="text"):
            self.assertEqual(ts.tokenize(u"a"), [("text", u"a")])
            del ts.TEXT
            self.assertRaisesMessage(NameError, "name 'TEXT' is not defined", ts.tokenize, u"a")

    def test_errors(self):
        self.assertRaisesMessage(Exception, "Empty text tag in u'a{}'.", ts.tokenize, u"a{}")
        self.assertRaisesMessage(Exception, "Open text tag at end of string u'a{'.", ts.tokenize, u"a{")
        self.assertRaisesMessage(Exception, "Open text tag at end of string u'{b'.", ts.tokenize, u"{b")
        self.assertRaisesMessage(TypeError, "Argument 's' has incorrect type (expected unicode, got str)",
                                 ts.tokenize, "a")
        self.assertRaisesMessage(TypeError, "'NoneType' is not iterable", ts.tokenize, None)


class Classification(support.TestCase):
    def annotate(self, text, no_ideographs=False, cjk=0):
        gs = glyphs(text)
        ts.annotate_unicode(gs, no_ideographs, cjk)
        return ts.linebreak_debug(gs)

    # (text, no_ideographs, cjk, marks shown by linebreak_debug)
    CASES = [
        (u"a", False, 0, u"a"),
        (u"a b", False, 0, u"a|b"),
        (u"a  b", False, 0, u"a |b"),
        (u"a b ", False, 0, u"a|b "),
        (u"\u4e00\u4e8c", False, 0, u"\u4e00\u4e8c"),
        (u"\u4e00\u4e8c\u4e09", False, 0, u"\u4e00\u4e8c[\u4e09"),
        (u"\u4e00\u4e8c\u4e09", True, 0, u"\u4e00\u4e8c\u4e09"),
        (u"\u4e00\u4e8c\u3041", False, 0, u"\u4e00\u4e8c[\u3041"),
        (u"\u4e00\u4e8c\u3041", False, 1, u"\u4e00\u4e8c[\u3041"),
        (u"\u4e00\u4e8c\u3041", False, 2, u"\u4e00\u4e8c[\u3041"),
        (u"\u4e00\u4e8c\u3041", False, 3, u"\u4e00\u4e8c\u3041"),
        (u"\u4e00\u4e8c!", False, 2, u"\u4e00\u4e8c!"),
        (u"\u4e00\u4e8c!", False, 1, u"\u4e00\u4e8c[!"),
        (u"\u4e00\u4e8c\u2010", False, 3, u"\u4e00\u4e8c\u2010"),
        (u"\u4e00\u4e8c\u2010", False, 2, u"\u4e00\u4e8c[\u2010"),
        (u"a\nb c", False, 0, u"a\nb|c"),
        (u"xa\ufffcb", False, 0, u"xa[\ufffcb"),
        (u"xa\ufffc\u4e00", False, 0, u"xa[\ufffc[\u4e00"),
        (u"x\u2060\ufffcb", False, 0, u"x\u2060\ufffcb"),
        (u"x\u00a0\ufffcb", False, 0, u"x\u00a0\ufffcb"),
        (u"x\ufffc", False, 0, u"x\ufffc"),
        (u"a \u0301b", False, 0, u"a|\u0301b"),
        (u"\u4e00\u4e8c\U00020000", False, 0, u"\u4e00\u4e8c[\U00020000"),
        (u"\u4e00\u4e8c\U00020000", True, 0, u"\u4e00\u4e8c\U00020000"),
        (u"\u4e00\u4e8c\U0001F600", False, 0, u"\u4e00\u4e8c[\U0001F600"),
        (u"xa-b", False, 0, u"xa-[b"),
        (u"\uac00\uac01\uac00", False, 0, u"\uac00\uac01[\uac00"),
    ]

    def test_classes(self):
        for text, no_ideographs, cjk, expected in self.CASES:
            self.assertEqual(self.annotate(text, no_ideographs, cjk), expected, (text, no_ideographs, cjk))

    def test_first_glyph_and_zero_characters(self):
        self.assertEqual(self.annotate(u"\x00"), u"[\x00")
        gs = glyphs(u"ab")
        gs[1].character = 0
        ts.annotate_unicode(gs, False, 0)
        self.assertEqual(splits(gs), [NONE, BEFORE])
        huge = glyphs(u"xab")
        huge[2].character = 1 << 31
        ts.annotate_unicode(huge, False, 0)
        huge[2].character = ord(u"x")
        self.assertEqual(split_of(huge[2]), NONE)  # AL then AL: "%"; an ideograph would break

    def test_ruby_marks_are_cleared(self):
        gs = glyphs(u"\u4e00\u4e8c\u4e09\u56db\u4e94")
        ruby(gs[2:3], TOP)
        ruby(gs[3:5], BASE)
        ts.annotate_unicode(gs, False, 0)
        self.assertEqual(splits(gs), [NONE, NONE, NONE, BEFORE, NONE])

    def test_tailoring(self):
        try:
            self.assertEqual(self.annotate(u"xa-b"), u"xa-[b")
            ts.language_tailor(u"-", "ID")
            self.assertEqual(self.annotate(u"xa-b"), u"xa[-[b")
            ts.language_tailor(chars=[u"-"], cls="nonesuch")
            self.assertEqual(self.annotate(u"xa-b"), u"xa-[b")
            ts.language_tailor("-", "ID")
            self.assertEqual(self.annotate(u"xa-b", cjk=3), u"xa[-[b")
        finally:
            ts.language_tailor(u"-", "XX")

    def test_tailoring_refusals(self):
        for name in ("AI", "BK", "CJ", "CR", "LF", "NL", "SA", "SG", "PITCH"):
            self.assertRaisesMessage(
                ValueError, "Argument 'cls' must be a class of the pair table, SP, CB or XX, not '%s'" % name,
                ts.language_tailor, u"a", name)
        self.assertRaisesMessage(ValueError, "Argument 'chars' holds U+1F600; only U+0000 to U+FFFF can be tailored",
                                 ts.language_tailor, [u"\ud83d\ude00"], "ID")
        self.assertRaisesMessage(TypeError, "ord() expected a character, but string of length 2 found",
                                 ts.language_tailor, ["ab"], "ID")
        self.assertRaisesMessage(ValueError,
                                 "only single character unicode strings can be converted to Py_UCS4, got length 2",
                                 ts.language_tailor, [u"ab"], "ID")
        self.assertRaisesMessage(TypeError, "ord() expected string of length 1, but int found",
                                 ts.language_tailor, [1], "ID")
        self.assertRaisesMessage(TypeError, "language_tailor() takes exactly 2 positional arguments (1 given)",
                                 ts.language_tailor, u"a")

    def test_classes_dictionary(self):
        self.assertEqual(len(ts.CLASSES), 41)
        self.assertEqual((ts.CLASSES["OP"], ts.CLASSES["RI"], ts.CLASSES["PITCH"], ts.CLASSES["XX"]), (0, 28, 29, 40))
        self.assertFalse(hasattr(ts, "PITCH"))

    def test_annotate_unicode_errors(self):
        self.assertIsNone(ts.annotate_unicode([], False, 0))
        self.assertRaisesMessage(TypeError, NO_LEN, ts.annotate_unicode, None, False, 0)
        self.assertRaisesMessage(TypeError, ARG_TYPE % ("glyphs", "tuple"), ts.annotate_unicode, (), False, 0)
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", ts.annotate_unicode, [], 0, 1 << 40)
        gs = glyphs(u"a b") + [None]
        self.assertRaisesMessage(TypeError, CAST % ("NoneType", "Glyph"), ts.annotate_unicode, gs, False, 0)
        self.assertEqual(split_of(gs[1]), REPLACES)

    def test_annotate_western(self):
        gs = glyphs(u" a\u200bb c")
        gs[3].character = 0
        ruby(gs[5:6], TOP)
        set_splits(gs[5:6], [BEFORE])
        ts.annotate_western(gs)
        self.assertEqual(splits(gs), [REPLACES, NONE, REPLACES, BEFORE, REPLACES, BEFORE])
        self.assertRaisesMessage(TypeError, NOT_ITERABLE, ts.annotate_western, None)
        self.assertRaisesMessage(TypeError, CAST % ("int", "Glyph"), ts.annotate_western, [1])


class GreedyBreaking(support.TestCase):
    def test_worked_example(self):
        gs = marked(u"abc de fg")
        ts.linebreak_greedy(gs, 60, 60)
        self.assertEqual(ts.linebreak_debug(gs), u"abc de|fg")
        self.assertEqual(ts.linebreak_list(gs), [u"abc de", u"fg"])

    # (text, first_width, rest_width, lines)
    CASES = [
        (u"ab cd", 100, 100, [u"ab cd"]),
        (u"ab cd", 50, 50, [u"ab cd"]),
        (u"ab cd", 49, 49, [u"ab", u"cd"]),
        (u"^abcdef gh", 30, 100, [u"", u"abcdef gh"]),
        (u"abcdefgh ij kl", 30, 30, [u"abcdefgh", u"ij", u"kl"]),
        (u"ab^cd^ef", 20, 40, [u"ab", u"cdef"]),
        (u"ab^cd^ef", 20, 39, [u"ab", u"cd", u"ef"]),
        (u"ab cd ef", 20, 50, [u"ab", u"cd ef"]),
    ]

    def test_cases(self):
        for text, first, rest, expected in self.CASES:
            gs = marked(text)
            self.assertIsNone(ts.linebreak_greedy(gs, first, rest))
            self.assertEqual(ts.linebreak_list(gs), expected, (text, first, rest))

    def test_ruby_tops_take_no_room_and_keep_marks(self):
        gs = marked(u"ab xyz cd")
        ruby(gs[3:6], TOP)
        set_splits(gs[3:4], [BEFORE])
        ts.linebreak_greedy(gs, 60, 60)
        self.assertEqual(splits(gs), [NONE, NONE, NONE, BEFORE, NONE, NONE, NONE, NONE, NONE])

    def test_nobreak_and_copy(self):
        gs = ruby(marked(u"a b^c"), TOP)
        ts.linebreak_nobreak(gs)
        self.assertEqual(splits(gs), [NONE] * 4)
        ts.copy_splits(marked(u"a b^c d"), gs)
        self.assertEqual(splits(gs), [NONE, REPLACES, NONE, BEFORE])
        self.assertIsNone(ts.copy_splits(None, []))

    def test_debug_and_list(self):
        gs = marked(u"pq^rs")
        self.assertEqual(ts.linebreak_debug(gs), u"pq[rs")
        self.assertEqual(ts.linebreak_list(marked(u"^ab c ")), [u"", u"ab", u"c"])
        self.assertEqual(ts.linebreak_debug([]), u"")
        self.assertEqual(ts.linebreak_list([]), [])
        self.assertEqual(ts.linebreak_debug(glyphs(u"\U0001F600")), u"\U0001F600")
        far = glyph(0x110000)
        self.assertRaisesMessage(ValueError, "unichr() arg not in range(0x110000) (wide Python build)",
                                 ts.linebreak_debug, [far])

    def test_errors(self):
        for function in (ts.linebreak_nobreak, ts.linebreak_debug, ts.linebreak_list):
            self.assertRaisesMessage(TypeError, NOT_ITERABLE, function, None)
            self.assertRaisesMessage(TypeError, ARG_TYPE % ("glyphs", "tuple"), function, ())
        self.assertRaisesMessage(TypeError, NOT_ITERABLE, ts.linebreak_greedy, None, 1, 1)
        self.assertRaisesMessage(TypeError, "an integer is required", ts.linebreak_greedy, [], "1", 1)
        self.assertRaisesMessage(TypeError, "linebreak_greedy() takes exactly 3 positional arguments (2 given)",
                                 ts.linebreak_greedy, [], 1)
        self.assertRaisesMessage(TypeError, "linebreak_greedy() got an unexpected keyword argument 'w'",
                                 ts.linebreak_greedy, [], 1, 1, w=2)
        self.assertRaisesMessage(TypeError, NO_LEN, ts.copy_splits, [], None)
        self.assertRaisesMessage(TypeError, "'NoneType' object is not subscriptable", ts.copy_splits, None, [Glyph()])
        dest = glyphs(u"ab")
        self.assertRaises(IndexError, ts.copy_splits, marked(u" "), dest)
        self.assertEqual(split_of(dest[0]), REPLACES)
        self.assertRaisesMessage(TypeError, CAST % ("NoneType", "Glyph"), ts.linebreak_greedy, [None], 1, 1)


class Placement(support.TestCase):
    def test_horizontal_worked_example(self):
        gs = [glyph(u"a", 10.5, 9), glyph(u"b", 10.5, 9), glyph(u" ", 5, 0), glyph(u"c", 10.5, 9)]
        set_splits(gs, [NONE, NONE, REPLACES, NONE])
        gs[2].x = 77
        self.assertEqual(ts.place_horizontal(gs, 0, 10, 0), 31.0)
        self.assertEqual([g.x for g in gs], [10, 21, 77, 0])
        self.assertEqual([g.advance for g in gs], [10.5, 9.0, 5.0, 10.5])

    def test_horizontal_limit_and_indents(self):
        gs = glyphs(u"abc", 10)
        set_splits(gs, [NONE, NONE, BEFORE])
        self.assertEqual(ts.place_horizontal(gs, 8181.75, 0, 3), 8201.75)
        self.assertEqual([g.x for g in gs], [8182, 8192, 8185])
        self.assertEqual(gs[1].advance, 10.0)  # width equals advance here
        self.assertIs(type(ts.place_horizontal([], 0, 0, 0)), int)
        self.assertEqual(ts.place_horizontal(None, 0, 0, 0), 0)

    def test_vertical_lines(self):
        gs = [glyph(u"a", ascent=10), glyph(u" ", ascent=10), glyph(u"b", ascent=20, line_spacing=4),
              glyph(u"c", ascent=0)]
        set_splits(gs, [NONE, REPLACES, NONE, NONE])
        lines, bottom = ts.place_vertical(gs, 100, 2, 3)
        self.assertEqual([(l.y, l.height, l.eop) for l in lines], [(100, 5, False), (105, 9, True)])
        self.assertEqual(bottom, 114)
        self.assertEqual([l.glyphs for l in lines], [[gs[0]], [gs[2], gs[3]]])
        self.assertEqual([g.y for g in gs], [113, 0, 128, 108])
        self.assertEqual(gs[3].ascent, 20)

    def test_vertical_edges(self):
        first_marked = set_splits(glyphs(u"ab"), [BEFORE, NONE])
        lines, bottom = ts.place_vertical(first_marked, 10, 1, 2)
        self.assertEqual([(l.y, l.height, len(l.glyphs)) for l in lines], [(10, 3, 0), (13, 3, 2)])
        trailing = set_splits(glyphs(u"a "), [NONE, REPLACES])
        lines, bottom = ts.place_vertical(trailing, 0, 0, 0)
        self.assertEqual([(len(l.glyphs), l.eop) for l in lines], [(1, True)])
        last_before = set_splits(glyphs(u"ab"), [NONE, BEFORE])
        lines, bottom = ts.place_vertical(last_before, 0, 0, 0)
        self.assertEqual([l.glyphs for l in lines], [[last_before[0]], [last_before[1]]])
        negative = [glyph(u"a", ascent=-5)]
        ts.place_vertical(negative, 0, 0, 0)
        self.assertEqual(negative[0].y, 0)  # the line's ascent stays 0
        self.assertEqual(ts.place_vertical(None, 7, 0, 0), ([], 7))

    def test_kerning(self):
        gs = ruby(glyphs(u"ab", 10), TOP)
        ts.kerning(gs, -12.5)
        self.assertEqual([g.advance for g in gs], [-2.5, -2.5])
        self.assertRaisesMessage(TypeError, NOT_ITERABLE, ts.kerning, None, 1)

    def test_errors(self):
        gs = [glyph(u"a"), 3]
        self.assertRaisesMessage(TypeError, CAST % ("int", "Glyph"), ts.place_vertical, gs, 0, 0, 0)
        self.assertRaisesMessage(TypeError, ARG_TYPE % ("glyphs", "dict"), ts.place_horizontal, {}, 0, 0, 0)


class Ruby(support.TestCase):
    def test_centred_over_base(self):
        base = ruby([glyph(u"a", x=10, y=50, width=20), glyph(u"b", x=30, y=50, width=20)], BASE)
        tops = ruby([glyph(u"r", 10, 8), glyph(u"s", 10, 9)], TOP)
        self.assertIsNone(ts.place_ruby(base + tops, -20, -40, 0, 0))
        self.assertEqual([(g.x, g.y) for g in tops], [(21, 30), (31, 30)])

    def test_runs(self):
        start = ruby([glyph(u"r", 10, 8)], TOP)
        ts.place_ruby(start, -20, -40, 0, 0)
        self.assertEqual((start[0].x, start[0].y), (-3, -20))  # 0.5 - 4 truncated toward zero
        plain = [glyph(u"a", x=100, y=7, width=10)] + ruby([glyph(u"r", 4, 4)], TOP) + \
            ruby([glyph(u"s", 2, 2)], ALT_TOP)
        ts.place_ruby(plain, -20, -40, 0, 0)
        self.assertEqual([(g.x, g.y) for g in plain[1:]], [(103, -13), (104, -33)])
        left = [glyph(u"a", x=0, width=2)] + ruby([glyph(u"r", 10, 9.4)], TOP)
        ts.place_ruby(left, 0, 0, 0, 0)
        self.assertEqual(left[1].x, -3)  # start -3.7
        # A base glyph after a ruby run starts a span of its own.
        two = ruby([glyph(u"a", x=0, width=20)], BASE) + ruby([glyph(u"r", 4, 4)], TOP) + \
            ruby([glyph(u"b", x=100, width=20)], BASE) + ruby([glyph(u"s", 4, 4)], TOP)
        ts.place_ruby(two, -20, -40, 0, 0)
        self.assertEqual([two[1].x, two[3].x], [8, 108])

    def test_marks_and_errors(self):
        self.assertIsNone(ts.mark_ruby_top([]))
        self.assertRaisesMessage(TypeError, NOT_ITERABLE, ts.mark_ruby_bottom, None)
        self.assertRaisesMessage(TypeError, NO_LEN, ts.place_ruby, None, 0, 0, 0, 0)
        self.assertRaisesMessage(TypeError, "place_ruby() takes exactly 5 positional arguments (4 given)",
                                 ts.place_ruby, [], 0, 0, 0)
        self.assertRaisesMessage(TypeError, "an integer is required", ts.place_ruby, [], 0, 0, "w", 0)


def line_of(spec, eop=False):
    """A Line of glyphs given as (character, x, width)."""
    line = Line(0, 10, [glyph(c, 0, w, x=x) for c, x, w in spec])
    line.eop = eop
    return line


class Alignment(support.TestCase):
    def shifts(self, line, before):
        return [g.x - x for g, x in zip(line.glyphs, before)]

    def test_align(self):
        line = line_of([(u"a", 0, 10), (u"b", 50, 11.7)])
        ts.align_and_justify([line], 100, 0.5, False)
        self.assertEqual([g.x for g in line.glyphs], [19, 69])
        wide = line_of([(u"a", 0, 103)])
        ts.align_and_justify([wide], 100, 0.5, False)
        self.assertEqual(wide.glyphs[0].x, -1)

    def test_justify(self):
        spec = [(u"a", 0, 10), (u" ", 10, 10), (u"b", 20, 10), (u" ", 30, 10), (u"c", 40, 10), (u" ", 50, 10),
                (u"d", 80, 10)]
        line = line_of(spec)
        ts.align_and_justify([line], 100, 0.0, True)
        self.assertEqual(self.shifts(line, [x for _, x, _ in spec]), [0, 3, 3, 7, 7, 10, 10])
        last = line_of(spec, eop=True)
        ts.align_and_justify([last], 100, 1.0, True)
        self.assertEqual(self.shifts(last, [x for _, x, _ in spec]), [10] * 7)
        ideographic_space = line_of([(u"a", 0, 10), (u"\u3000", 10, 10), (u"b", 20, 10)])
        ts.align_and_justify([ideographic_space], 100, 1.0, True)
        self.assertEqual([g.x for g in ideographic_space.glyphs], [70, 80, 90])

    def test_ruby_and_wide_lines_stay(self):
        line = line_of([(u"a", 0, 10), (u"r", 500, 10)])
        ruby(line.glyphs[1:], TOP)
        ts.align_and_justify([line], 100, 1.0, False)
        self.assertEqual([g.x for g in line.glyphs], [90, 500])
        wide = line_of([(u"a", 8190, 2)])
        ts.align_and_justify([wide], 100, 1.0, False)
        self.assertEqual(wide.glyphs[0].x, 8190)

    def test_early_return_and_errors(self):
        self.assertIsNone(ts.align_and_justify(None, 100, 0.0, False))
        self.assertRaisesMessage(TypeError, NOT_ITERABLE, ts.align_and_justify, None, 100, 0.5, False)
        self.assertRaisesMessage(TypeError, CAST % ("int", "Line"), ts.align_and_justify, [1], 100, 0.5, False)
        self.assertRaisesMessage(TypeError, NOT_ITERABLE, ts.align_and_justify, [Line(0, 0, None)], 100, 0.5, False)

    def test_reverse_lines(self):
        gs = set_splits(glyphs(u"ab cd"), [NONE, NONE, REPLACES, BEFORE, NONE])
        result = ts.reverse_lines(gs)
        self.assertEqual([g.character for g in result], [ord(c) for c in u"ba dc"])
        self.assertIsNot(result, gs)
        self.assertEqual(ts.reverse_lines([]), [])

    def test_tweak_glyph_spacing(self):
        gs = [glyph(u"a", x=x, y=x) for x in (0, 25, 50, 99)]
        gs[0].delta_x_offset = 7
        line = Line(10, 20, None)
        ts.tweak_glyph_spacing(gs, [line], 10, 20, 100, 100)
        self.assertEqual([g.x for g in gs], [0, 27, 55, 108])
        self.assertEqual([g.delta_x_offset for g in gs], [7, 2, 3, 4])
        self.assertEqual([g.y for g in gs], [0, 30, 60, 118])
        self.assertEqual((line.y, line.height), (12, 24))
        ts.tweak_glyph_spacing(None, None, 10, 10, 100, 0)
        self.assertRaisesMessage(TypeError, NOT_ITERABLE, ts.tweak_glyph_spacing, [], None, 1, 1, 1, 1)
        self.assertRaises(AttributeError, ts.tweak_glyph_spacing, [], [object()], 1, 1, 1, 1)

    def test_offset_glyphs(self):
        gs = glyphs(u"ab")
        ts.offset_glyphs(gs, 3, -4)
        self.assertEqual([(g.x, g.y) for g in gs], [(3, -4), (3, -4)])
        self.assertIsNone(ts.offset_glyphs(None, 0, 0))
        self.assertRaisesMessage(OverflowError, "value too large to convert to short", ts.offset_glyphs, gs, 40000, 0)


class Timing(support.TestCase):
    def test_assign_times(self):
        gs = glyphs(u"abcd")
        self.assertEqual(ts.assign_times(1.0, 4.0, gs), 2.0)
        self.assertEqual([g.time for g in gs], [1.25, 1.5, 1.75, 2.0])
        ruby(gs[1:2], ALT_TOP)
        self.assertEqual(ts.assign_times(1.0, 4.0, gs), 1.75)
        self.assertEqual([g.time for g in gs], [1.25, -1.0, 1.5, 1.75])
        self.assertEqual(ts.assign_times(3.0, 0.0, gs[:1]), 3.0)
        self.assertEqual(ts.assign_times(0.5, 4.0, []), 0.5)
        self.assertRaisesMessage(TypeError, "assign_times() takes exactly 3 positional arguments (2 given)",
                                 ts.assign_times, 1.0, 4.0)

    def test_max_times(self):
        def timed(*times):
            gs = glyphs(u"a" * len(times))
            for g, t in zip(gs, times):
                g.time = t
            return Line(0, 0, gs)
        lines = [timed(1, 2), timed(), timed(-1.0), timed(3)]
        self.assertEqual(ts.max_times(lines), 3.0)
        self.assertEqual([l.max_time for l in lines], [2, 2, 2, 3])
        self.assertEqual(ts.max_times([]), 0.0)
        self.assertRaisesMessage(TypeError, NOT_ITERABLE, ts.max_times, [Line(0, 0, None)])

    def test_hyperlink_areas(self):
        spec = [(0, 0, 5), (1, 5, 5), (1, 10, 5.5), (0, 16, 5), (1, 21, 5), (2, 26, 3), (2, -9, 4)]
        gs = []
        for link, x, width in spec:
            g = glyph(u"a", 0, width, x=x, hyperlink=link)
            gs.append(g)
        line = Line(10, 20, gs)
        self.assertEqual(ts.hyperlink_areas([line]),
                         [(1, 5, 10, 10, 20), (1, 21, 10, 5, 20), (2, -9, 10, 38, 20)])
        left = Line(0, 5, [glyph(u"a", 0, 3, x=-10, hyperlink=4)])
        self.assertEqual(ts.hyperlink_areas([left]), [(4, -10, 0, 10, 5)])
        self.assertRaisesMessage(TypeError, NO_LEN, ts.hyperlink_areas, [Line(0, 0, None)])
        self.assertRaisesMessage(TypeError, ARG_TYPE % ("l", "tuple"), ts.hyperlink_areas, ())


if __name__ == "__main__":
    unittest.main()
