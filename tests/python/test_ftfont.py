"""tavik.text.ftfont: faces read through Python file objects, sized fonts
with their glyph cache, vertical forms, glyph lists, bounds and drawing."""

import os
import pickle
import struct
import textwrap
import unittest

from pixels import RGBA
import support
import tavik.config
import tavik.game
import tavik.text.ftfont as ft
import tavik.text.textsupport as ts
from gorble_sdl2.surface import Surface

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
with open(FONT, "rb") as _f:
    FONT_BYTES = _f.read()

ft.init()


class File(object):
    """A file-like object over bytes that records its calls; `limit` caps
    what one read returns and `fail` makes reads raise."""

    def __init__(self, data=FONT_BYTES, limit=None, fail=False):
        self.data, self.limit, self.fail = data, limit, fail
        self.position = 0
        self.calls = []

    def seek(self, position, whence=0):
        self.calls.append(("seek", position, whence))
        self.position = position if whence == 0 else len(self.data) + position

    def tell(self):
        return self.position

    def read(self, n):
        if self.fail:
            raise IOError("disk on fire")
        n = min(n, self.limit or n)
        self.calls.append(("read", self.position, n))
        chunk = self.data[self.position:self.position + n]
        self.position += len(chunk)
        return chunk

    def reads(self):
        return [c for c in self.calls if c[0] == "read"]


def no_quarantine():
    """The environment, with a sanitizer build told to free at once what is
    freed (it would hold it back, and the peak with it)."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    return env


def face(data=FONT_BYTES, fn="DejaVuSans.ttf"):
    return ft.FTFace(File(data), 0, fn)


def font(size=24, bold=0, italic=False, outline=0, antialias=True, vertical=False, hinting="auto", f=None):
    return ft.FTFont(f or face(), size, bold, italic, outline, antialias, vertical, hinting)


def surface(w=40, h=30):
    return Surface((w, h), 0, 32, RGBA)


def alpha_rows(s):
    w, h = s.get_size()
    return [[s.get_at((x, y))[3] for x in range(w)] for y in range(h)]


def placed(fnt, text, x=0, y=0):
    gs = fnt.glyphs(text)
    ts.place_horizontal(gs, x, 0, 0)
    for g in gs:
        g.y = y
    return gs


def u16(at):
    return struct.unpack(">H", FONT_BYTES[at:at + 2])[0]


def table_record(tag):
    """Where the font's table directory describes `tag`."""
    for i in range(u16(4)):
        record = 12 + 16 * i
        if FONT_BYTES[record:record + 4] == tag:
            return record


def table_offset(tag):
    return struct.unpack(">I", FONT_BYTES[table_record(tag) + 8:table_record(tag) + 12])[0]


def with_table(tag, table):
    """The font file with its table `tag` replaced by `table`."""
    data = bytearray(FONT_BYTES)
    while len(data) % 4:
        data.append(0)
    struct.pack_into(">II", data, table_record(tag) + 8, len(data), len(table))
    return str(data + table)


def with_gsub(table):
    return with_table("GSUB", table)


def glyph_count():
    return u16(table_offset("maxp") + 4)


def char_map():
    """Character to glyph index, from the font's Unicode character map."""
    cmap = table_offset("cmap")
    for i in range(u16(cmap + 2)):
        platform, encoding, offset = struct.unpack(">HHI", FONT_BYTES[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
        if (platform, encoding) == (3, 1):
            break
    at = cmap + offset
    segments = u16(at + 6) // 2
    ends = at + 14
    starts, deltas, ranges = ends + 2 * segments + 2, ends + 4 * segments + 2, ends + 6 * segments + 2
    result = {}
    for k in range(segments):
        start, end, delta, skip = u16(starts + 2 * k), u16(ends + 2 * k), u16(deltas + 2 * k), u16(ranges + 2 * k)
        for c in range(start, min(end, 0xFFFE) + 1):
            index = u16(ranges + 2 * k + skip + 2 * (c - start)) if skip else c
            if index and (index + delta) & 0xFFFF:
                result[unichr(c)] = (index + delta) & 0xFFFF
    return result


def kern_table(pairs):
    """A kerning table of one horizontal format 0 subtable: (left, right, value) in font units."""
    n = len(pairs)
    power = 1
    while power * 2 <= n:
        power *= 2
    header = struct.pack(">HHHH", n, 6 * power, power.bit_length() - 1, 6 * (n - power))
    body = "".join(struct.pack(">HHh", *pair) for pair in sorted(pairs))
    return struct.pack(">HHHHH", 0, 1, 0, 6 + len(header) + len(body), 1) + header + body


def gsub_shift(tag, delta, version=0x00010000):
    """A GSUB table whose one feature shifts every glyph but the last by delta."""
    last = glyph_count() - 2
    coverage = struct.pack(">HHHHH", 2, 1, 0, last, 0)
    subtable = struct.pack(">HHh", 1, 6, delta) + coverage
    lookup = struct.pack(">HHHH", 1, 0, 1, 8) + subtable
    lookup_list = struct.pack(">HH", 1, 4) + lookup
    feature = struct.pack(">HHH", 0, 1, 0)
    feature_list = struct.pack(">H", 1) + tag + struct.pack(">H", 8) + feature
    script_list = struct.pack(">H", 0)
    header_size = 10
    return (struct.pack(">IHHH", version, header_size, header_size + len(script_list),
                        header_size + len(script_list) + len(feature_list)) +
            script_list + feature_list + lookup_list)


class Errors(support.TestCase):
    def test_messages(self):
        self.assertEqual(str(ft.FreetypeError(3)), "3: broken file")
        self.assertEqual(str(ft.FreetypeError(0)), "0: no error")
        self.assertEqual(str(ft.FreetypeError(999)), "999: unknown error")
        self.assertEqual(str(ft.FreetypeError(0x21)), "33: invalid library handle")
        self.assertTrue(issubclass(ft.FreetypeError, Exception))
        self.assertEqual(ft.FreetypeError(3).args, ("3: broken file",))

    def test_faces_need_init(self):
        status, out, err = support.run_source(
            "import tavik.game, tavik.text.ftfont as ft\n"
            "class File(object):\n"
            "    calls = []\n"
            "    def seek(self, *a): self.calls.append(('seek',) + a)\n"
            "    def tell(self): self.calls.append(('tell',)); return 100\n"
            "    def read(self, n): self.calls.append(('read', n)); return ''\n"
            "f = File()\n"
            "try:\n"
            "    ft.FTFace(f, 0, 'x')\n"
            "except ft.FreetypeError as e:\n"
            "    print e\n"
            "print f.calls\n")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[-2:], ["33: invalid library handle",
                                                 "[('seek', 0, 2), ('tell',), ('seek', 0, 0)]"])


class Faces(support.TestCase):
    def test_open_through_a_file_object(self):
        f = File()
        fc = ft.FTFace(f, 0, "name")
        self.assertEqual(f.calls[:3], [("seek", 0, 2), ("seek", 0, 0), ("read", 0, f.calls[2][2])])
        # A read that follows the last one is not preceded by a seek.
        end = None
        for call in f.calls[2:]:
            if call[0] == "seek":
                self.assertNotEqual(call[1], end)
                end = call[1]
            else:
                self.assertEqual(call[1], end if end is not None else 0)
                end = call[1] + call[2]
        self.assertEqual(fc.fn, "name")
        fc.fn = 5
        self.assertEqual(fc.fn, 5)
        del fc.fn
        self.assertIsNone(fc.fn)
        ft.FTFace(open(FONT, "rb"), 0, FONT)

    def test_short_reads_are_read_on(self):
        # A read that gives fewer bytes than asked is not the end of the
        # file: the face reads on, and draws as it does through full reads.
        def drawn(f):
            fnt = ft.FTFont(ft.FTFace(f, 0, "x"), 20, 0, False, 0, True, False, None)
            s = surface(120, 30)
            fnt.draw(s, 0, 0, (1, 1, 1, 255), placed(fnt, u"Short Ag", 0, 20), 0, False, None)
            return alpha_rows(s)
        expected = drawn(File())
        self.assertNotEqual(set(sum(expected, [])), set([0]))
        for limit in (4096, 3):
            self.assertEqual(drawn(File(limit=limit)), expected, limit)
        self.assertEqual(drawn(support.ShortReader(data=FONT_BYTES, sizes=support.TINY_READS)), expected)

    def test_faces_over_one_file_object_read_their_own_places(self):
        # Each face's reads move the object the other reads on from.
        def drawn(fnt, text):
            s = surface(160, 40)
            fnt.draw(s, 0, 0, (1, 1, 1, 255), placed(fnt, text, 0, 30), 0, False, None)
            return alpha_rows(s)
        # One face reads on from where its last read ended, as FreeType reads
        # the next letter's outline; the other's read of a far letter comes
        # between.
        shared = File()
        fonts = [font(size, f=ft.FTFace(shared, 0, "x")) for size in (14, 30)]
        alone = [font(size) for size in (14, 30)]
        for letters in zip(u"ABCDEFGH", u"zyxwvuts"):
            for fnt, reference, letter in zip(fonts, alone, letters):
                self.assertEqual(drawn(fnt, letter), drawn(reference, letter), letter)

    def test_a_read_of_one_face_that_reads_another_over_the_same_object(self):
        # The other face's read would move the object under this one's: it
        # is refused, and this face draws as it would alone.
        refusals = []

        class Nesting(File):
            def read(self, n):
                if nesting:
                    del nesting[:]
                    try:
                        other.glyphs(u"Q")
                    except ft.FreetypeError as e:
                        refusals.append(str(e))
                return File.read(self, n)
        shared = Nesting()
        nesting = []
        first, other = [font(size, f=ft.FTFace(shared, 0, "x")) for size in (14, 30)]
        nesting.append(True)
        with support.captured_stderr() as printed:
            got = first.glyphs(u"Hamburg")
        self.assertEqual(len(refusals), 1)
        self.assertIn("RuntimeError: a file object cannot be read while a read of it by another reader runs this code",
                      printed.getvalue())
        self.assertEqual([(g.width, g.advance) for g in got], [(g.width, g.advance) for g in font(14).glyphs(u"Hamburg")])
        self.assertEqual(len(other.glyphs(u"Q")), 1)

    def test_a_second_init_keeps_the_library(self):
        # Faces made before it stay usable, and no library is left behind
        # (the sanitizer build's leak check runs at the child's exit).
        status, out, err = support.run_source(textwrap.dedent("""
            import tavik.text.ftfont as ft
            ft.init()
            face = ft.FTFace(open(%r, "rb"), 0, "x")
            ft.init()
            fnt = ft.FTFont(face, 20, 0, False, 0, True, False, None)
            print len(fnt.glyphs(u"AB"))
            """) % FONT)
        self.assertEqual((status, out.strip().splitlines()[-1:]), (0, ["2"]), err[-3000:])
    def test_failures(self):
        self.assertRaisesMessage(ft.FreetypeError, "6: invalid argument", ft.FTFace, File(), 5, "x")
        self.assertRaises(ft.FreetypeError, ft.FTFace, File(FONT_BYTES[:100]), 0, "x")
        with support.captured_stderr() as printed:
            self.assertRaises(ft.FreetypeError, ft.FTFace, File(fail=True), 0, "x")
        self.assertIn("IOError: disk on fire", printed.getvalue())
        self.assertRaisesMessage(TypeError, "__init__() takes exactly 3 positional arguments (2 given)",
                                 ft.FTFace, File(), 0)
        message = "self.face,self.open_args,self.stream cannot be converted to a Python object for pickling"
        self.assertRaisesMessage(TypeError, message, pickle.dumps, face(), 2)

    def test_seek_and_tell_failures(self):
        class BadTell(File):
            def tell(self):
                return -1
        fc = ft.FTFace.__new__(ft.FTFace)
        self.assertRaisesMessage(OverflowError, "can't convert negative value to unsigned long",
                                 fc.__init__, BadTell(), 0, "n")
        self.assertEqual(fc.fn, "n")

        class NoSeeking(File):
            """Seeks only with a whence, as FTFace's own seeks are made."""
            def seek(self, position, whence=None):
                if whence is None:
                    raise IOError("cannot seek there")
                File.seek(self, position, whence)
        with support.captured_stderr() as printed:
            self.assertRaises(ft.FreetypeError, ft.FTFace, NoSeeking(), 0, "x")
        self.assertIn("IOError: cannot seek there", printed.getvalue())

    def test_a_face_opens_once(self):
        fc = face()
        self.assertRaisesMessage(RuntimeError, "an FTFace is opened only once", fc.__init__, File(), 0, "y")
        self.assertEqual(fc.fn, "DejaVuSans.ttf")

    def test_other_faces_can_be_used_from_inside_a_read(self):
        # Only the face being read is held; a font of another face works
        # (the face's own fonts are refused: test_script_threads).
        other = font(12)
        used = []

        class Meddling(File):
            def read(self, n):
                used.append(len(other.glyphs(u"x")))
                return File.read(self, n)
        fc = ft.FTFace(Meddling(), 0, "x")
        self.assertEqual(set(used), set([1]))
        self.assertEqual(len(ft.FTFont(fc, 12, 0, False, 0, True, False, None).glyphs(u"xy")), 2)

    def test_read_results_must_be_bytes(self):
        class Text(File):
            def read(self, n):
                return u"x" * n
        with support.captured_stderr() as printed:
            self.assertRaises(ft.FreetypeError, ft.FTFace, Text(), 0, "x")
        self.assertIn("TypeError", printed.getvalue())


class Fonts(support.TestCase):
    def test_metrics(self):
        f = font(24)
        self.assertEqual((f.ascent, f.descent, f.height, f.lineskip), (0, 0, 0, 0))
        f.glyphs(u"")
        self.assertEqual(f.height, f.ascent - f.descent)
        self.assertTrue(f.ascent > 15 and f.descent < 0)
        self.assertEqual(f.lineskip, f.height)
        self.assertTrue(f.underline_height >= 1)
        f.ascent = 99
        f.glyphs(u"a")
        self.assertEqual(f.ascent, 99)
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, f, "ascent")

    def test_outline_enlarges_everything(self):
        plain, outlined = font(20), font(20, outline=2)
        a, b = plain.glyphs(u"H")[0], outlined.glyphs(u"H")[0]
        self.assertEqual(outlined.expand, 4)
        self.assertEqual((outlined.ascent, outlined.descent), (plain.ascent + 4, plain.descent - 4))
        self.assertEqual(outlined.underline_height, plain.underline_height + 4)
        self.assertEqual(b.advance, a.advance + 4)

    def test_bold_strength_follows_the_size(self):
        for size, strength in ((25, 2), (9, 0)):
            plain, bold = font(size), font(size, bold=1.0, antialias=False)
            self.assertEqual(bold.glyphs(u"H")[0].advance, plain.glyphs(u"H")[0].advance + strength, size)

    def test_scales_from_the_script_layer(self):
        base = font(20)
        base.glyphs(u"")
        tavik.config.ftfont_scale["big.ttf"] = 2
        tavik.game.preferences.font_line_spacing = 1.5
        try:
            big = font(10, f=face(fn="big.ttf"))
            big.glyphs(u"")
        finally:
            del tavik.config.ftfont_scale["big.ttf"]
            tavik.game.preferences.font_line_spacing = 1.0
        self.assertEqual(big.height, base.height)
        self.assertEqual(big.lineskip, int(big.height * 1.5))
        tiny, one = font(0.5), font(1)
        tiny.glyphs(u"a")
        one.glyphs(u"a")
        self.assertEqual((tiny.ascent, tiny.descent), (one.ascent, one.descent))

    def test_sizes_alternate_on_one_face(self):
        shared = face()
        small, large = font(12, f=shared), font(24, f=shared)
        widths = [f.glyphs(c)[0].width for f, c in ((small, u"A"), (large, u"B"), (small, u"C"))]
        self.assertEqual(widths, [font(12).glyphs(u"A")[0].width, font(24).glyphs(u"B")[0].width,
                                  font(12).glyphs(u"C")[0].width])

    def test_cache_serves_repeated_glyphs(self):
        f = File()
        fnt = ft.FTFont(ft.FTFace(f, 0, "x"), 24, 0, False, 0, True, False, None)
        fnt.glyphs(u"Q")
        before = len(f.reads())
        fnt.glyphs(u"Q")
        self.assertEqual(len(f.reads()), before)
        fnt.glyphs(u"R")
        self.assertTrue(len(f.reads()) > before)

    def test_slots_are_shared_by_indices_with_the_same_low_byte(self):
        by_index = dict((index, c) for c, index in char_map().items())
        f = File()
        fnt = ft.FTFont(ft.FTFace(f, 0, "x"), 24, 0, False, 0, True, False, None)

        def renders(index):
            before = len(f.reads())
            fnt.glyphs(by_index[index])
            return len(f.reads()) > before
        self.assertEqual([renders(i) for i in (5, 5, 261, 5, 6, 5)], [True, False, True, True, True, False])

    def test_a_slot_frees_the_glyph_it_replaces(self):
        # A space has no pixels; the drawn glyph that shares its slot (in
        # DejaVu, 3 and 259: a space and "\u0141") is rendered again after
        # it each time, by layout and by drawing alike.  What the process
        # holds is counted by the C library (in a fresh process); under the
        # sanitizers, which count otherwise, their leak check fails the run.
        by_index = dict((index, c) for c, index in char_map().items())
        self.assertEqual((by_index[3], by_index[3 + 256]), (u" ", u"\u0141"))
        status, out, err = support.run_source(textwrap.dedent("""
            import ctypes
            import tavik.text.ftfont as ft
            import tavik.text.textsupport as ts
            from gorble_sdl2.surface import Surface

            class Mallinfo2(ctypes.Structure):
                _fields_ = [(name, ctypes.c_size_t) for name in
                            "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]
            mallinfo2 = ctypes.CDLL(None).mallinfo2
            mallinfo2.restype = Mallinfo2

            def held():
                info = mallinfo2()
                return info.uordblks + info.hblkhd

            ft.init()
            fnt = ft.FTFont(ft.FTFace(open(%r, "rb"), 0, "x"), 120, 0, False, 0, True, False, None)
            target = Surface((400, 200), 0, 32)
            pair = u" \u0141"
            def once():
                fnt.glyphs(pair * 20)
                gs = fnt.glyphs(pair)
                ts.place_horizontal(gs, 0, 0, 0)
                for g in gs:
                    g.y = 150
                fnt.draw(target, 0, 0, (0, 0, 0, 255), gs, 0, False, None)
            once()
            before = held()
            for _ in range(200):
                once()
            print (held() - before) // 1024
            """) % FONT)
        self.assertEqual(status, 0, err[-3000:])
        # 4200 bitmaps of some 8 KB each, were they kept.
        self.assertLess(int(out.strip().splitlines()[-1]), 2048)

    def test_glyphs_past_the_bound_are_refused_before_they_are_drawn(self):
        # At 8000 DejaVu's capitals are some 5500 x 5800 pixels: FreeType
        # would draw them, and the cache keep them.
        big = font(8000)
        for call in (lambda: big.glyphs(u"A"), lambda: big.bounds(placed(font(24), u"A"), (0, 0, 0, 0))):
            with self.assertRaises(ValueError) as caught:
                call()
            self.assertRegexpMatches(str(caught.exception),
                                     r"^Glyph of \d+ x \d+ pixels is past the largest rendered \(16777216 pixels\)\.$")
        self.assertEqual(len(font(2000).glyphs(u"A")), 1)

    def test_the_cache_holds_a_bounded_number_of_bytes(self):
        # 170 glyphs of up to 4 MB each: the cache lets go of earlier ones
        # rather than hold them all (measured in a fresh process).
        status, out, err = support.run_source(textwrap.dedent("""
            import resource
            import tavik.text.ftfont as ft
            ft.init()
            fnt = ft.FTFont(ft.FTFace(open(%r, "rb"), 0, "x"), 2800, 0, False, 0, True, False, None)
            fnt.glyphs(u"A")
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            text = u"".join(unichr(c) for c in range(0x41, 0x5b) + range(0x61, 0x7b) + range(0xc0, 0x100) +
                            range(0x391, 0x3ca))
            for c in text:
                fnt.glyphs(c)
            print len(text), (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
            """) % FONT, env=no_quarantine())
        self.assertEqual(status, 0, err[-3000:])
        count, grown_mb = map(int, out.strip().splitlines()[-1].split())
        self.assertGreater(count, 170)
        # 64 MiB of bitmaps, and FreeType's own working memory.
        self.assertLess(grown_mb, 160, grown_mb)

    def test_coverage_levels(self):
        # (bold, antialias, grey levels between 0 and 255 drawn): bold forces antialiasing.
        for bold, antialias, grey in ((0, False, False), (1.0, False, True), (0, True, True)):
            s = surface()
            fnt = font(20, bold=bold, antialias=antialias)
            fnt.draw(s, 0, 20, (1, 2, 3, 255), placed(fnt, u"Sg"), 0, False, None)
            values = set(sum(alpha_rows(s), []))
            self.assertTrue(set([0, 255]) <= values)
            self.assertEqual(bool(values - set([0, 255])), grey, (bold, antialias))

    def test_hinting_names(self):
        def pixels(hinting):
            s = surface(200, 20)
            fnt = font(13, hinting=hinting)
            fnt.draw(s, 0, 0, (1, 1, 1, 255), placed(fnt, u"Hamburgefonstiv 0123", 0, 15), 0, False, None)
            return alpha_rows(s)
        unhinted, bytecode, autohinted = pixels("none"), pixels("bytecode"), pixels("light")
        self.assertEqual(pixels(None), unhinted)
        self.assertEqual(pixels(u"none"), unhinted)  # compared by Python equality
        self.assertEqual(pixels(0), autohinted)
        self.assertNotEqual(unhinted, bytecode)
        self.assertNotEqual(unhinted, autohinted)
        self.assertNotEqual(bytecode, autohinted)

    def test_vertical_extent_scale(self):
        base = font(20)
        base.glyphs(u"")
        tavik.config.ftfont_vertical_extent_scale["tall.ttf"] = 2
        try:
            tall = font(20, f=face(fn="tall.ttf"))
            tall.glyphs(u"")
        finally:
            del tavik.config.ftfont_vertical_extent_scale["tall.ttf"]
        # The face's ascender and descender are whole pixels at this size.
        self.assertEqual((tall.ascent, tall.descent), (2 * base.ascent, 2 * base.descent))
        self.assertEqual((tall.height, tall.lineskip), (tall.ascent - tall.descent, tall.height))
        self.assertEqual(tall.underline_offset, base.underline_offset)

    def test_descent_is_never_above_the_baseline(self):
        hhea = table_offset("hhea")
        flipped = bytearray(FONT_BYTES[hhea:hhea + 36])
        struct.pack_into(">h", flipped, 6, -struct.unpack(">h", FONT_BYTES[hhea + 6:hhea + 8])[0])
        raised = font(20, f=ft.FTFace(File(with_table("hhea", str(flipped))), 0, "x"))
        raised.glyphs(u"")
        base = font(20)
        base.glyphs(u"")
        # The raised descender is as far from the baseline as the lowered one
        # (give or take its rounding to whole pixels), but still below it.
        self.assertTrue(raised.descent < 0 and abs(raised.descent - base.descent) <= 1, (base.descent, raised.descent))
        self.assertEqual(raised.height, raised.ascent - raised.descent)

    def test_metrics_are_computed_once_even_when_a_read_fails(self):
        fnt = font(20)
        with support.replaced(tavik.game, preferences=object()):
            self.assertRaises(AttributeError, fnt.glyphs, u"")
        # The line spacing could not be read: what comes before it is set,
        # what comes after it stays, and setup does not try again.
        self.assertTrue(fnt.ascent > 0 and fnt.descent < 0 and fnt.height == fnt.ascent - fnt.descent)
        self.assertEqual((fnt.lineskip, fnt.underline_offset, fnt.underline_height), (0, 0, 0))
        fnt.glyphs(u"a")
        self.assertEqual((fnt.lineskip, fnt.underline_offset, fnt.underline_height), (0, 0, 0))

    def test_bitmap_font_glyph_without_pixels(self):
        # B's bitmap lines are missing: FreeType gives it a size and no
        # pixels, which is refused as an unrenderable glyph, not read.
        char = "STARTCHAR %s\nENCODING %d\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 -1\n%sENDCHAR\n"
        bdf = ("STARTFONT 2.1\nFONT -test-t-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
               "FONTBOUNDINGBOX 8 8 0 -1\nSTARTPROPERTIES 2\nCHARSET_REGISTRY \"ISO10646\"\n"
               "CHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 2\n" +
               char % ("A", 65, "BITMAP\n" + "FF\n" * 8) + char % ("B", 66, "") + "ENDFONT\n")
        fnt = ft.FTFont(ft.FTFace(File(bdf), 0, "t.bdf"), 8, 0, False, 0, True, False, None)
        s = surface(10, 10)
        fnt.draw(s, 0, 0, (9, 9, 9, 255), placed(fnt, u"A", y=7), 0, False, None)
        self.assertEqual(sum(sum(row) for row in alpha_rows(s)), 64 * 255)
        for text in (u"B", u"AB"):
            self.assertRaisesMessage(ft.FreetypeError, "18: unsupported glyph image format", fnt.glyphs, text)

    def test_construction_errors(self):
        self.assertRaises(AttributeError, ft.FTFont, None, 24, 0, False, 0, True, False, None)

        class Named(object):
            fn = "x"
        self.assertRaisesMessage(TypeError, "Cannot convert Named to tavik.text.ftfont.FTFace", font, f=Named())
        self.assertRaisesMessage(ValueError, "Argument 'face' holds no open face", font, f=ft.FTFace.__new__(ft.FTFace))
        self.assertRaises(TypeError, ft.FTFont, face(), 1)
        for hinting in ("bytecode", "none", None, "light"):
            self.assertEqual(len(font(hinting=hinting).glyphs(u"ab")), 2)
        self.assertRaisesMessage(TypeError, "no default __reduce__ due to non-trivial __cinit__",
                                 pickle.dumps, font(), 2)


class Vertical(support.TestCase):
    def test_advance_without_vertical_metrics_is_the_line_skip(self):
        f = font(20, vertical=True)
        gs = f.glyphs(u"iW")
        self.assertEqual([g.advance for g in gs], [float(f.lineskip)] * 2)

    def test_vertical_forms_from_the_gsub_table(self):
        shifted = ft.FTFace(File(with_gsub(gsub_shift("vert", 1))), 0, "x")
        unchanged = ft.FTFace(File(with_gsub(gsub_shift("vert", 1, 0x00010001))), 0, "x")
        vertical = ft.FTFont(shifted, 30, 0, False, 0, True, True, None)
        horizontal = ft.FTFont(shifted, 30, 0, False, 0, True, False, None)
        reference = ft.FTFont(unchanged, 30, 0, False, 0, True, True, None)
        box = (0, 0, 0, 0)
        # The font's glyph order puts B right after A.
        self.assertEqual(vertical.bounds(placed(vertical, u"A"), box), reference.bounds(placed(reference, u"B"), box))
        self.assertNotEqual(reference.bounds(placed(reference, u"A"), box),
                            reference.bounds(placed(reference, u"B"), box))
        self.assertEqual(horizontal.bounds(placed(horizontal, u"A"), box),
                         font(30, hinting=None).bounds(placed(font(30, hinting=None), u"A"), box))


class GlyphLists(support.TestCase):
    def test_glyph_fields(self):
        f = font(24)
        self.assertEqual(f.glyphs(u""), [])
        gs = f.glyphs(u"a\u200bb")
        self.assertEqual([g.character for g in gs], [ord(u"a"), 0x200B, ord(u"b")])
        self.assertEqual([g.draw for g in gs], [True, False, True])
        self.assertEqual((gs[1].width, gs[1].advance), (0.0, 0.0))
        self.assertEqual(set((g.ascent, g.line_spacing) for g in gs), set([(f.ascent, f.lineskip)]))
        self.assertTrue(gs[0].width > 0 and gs[0].advance > 0)
        self.assertEqual(len(f.glyphs(u"\U0001F600x")), 2)

    def test_kerning_pairs(self):
        f = font(40)
        alone = f.glyphs(u"T")[0].advance
        kerned = f.glyphs(u"To")
        self.assertTrue(kerned[0].advance < alone)
        self.assertEqual(kerned[1].advance, f.glyphs(u"o")[0].advance)

    def test_kerning_carry(self):
        cmap = char_map()
        a, i = cmap[u"A"], cmap[u"i"]
        # 32 pixels to the 2048-unit em: 64 units are one pixel, so A-i kerns
        # by -3 and i-A by -10.
        kerned = ft.FTFace(File(with_table("kern", kern_table([(a, i, -192), (i, a, -640)]))), 0, "x")
        fnt = ft.FTFont(kerned, 32, 0, False, 0, True, False, None)
        cached = [fnt.glyphs(c)[0].advance for c in u"AiA"]
        self.assertTrue(cached[1] - 10 < 3, cached)
        # The 3 pixels taken from A are owed to i, whose own kerning cannot
        # take it below them; the last glyph keeps its advance.
        self.assertEqual([g.advance for g in fnt.glyphs(u"AiA")], [cached[0] - 3, 3.0, cached[2]])
        # No carry is owed to the first glyph: kerning cannot make its advance negative.
        self.assertEqual([g.advance for g in fnt.glyphs(u"iA")], [0.0, cached[2]])

    def test_argument_errors(self):
        f = font()
        self.assertRaisesMessage(TypeError, "Argument 's' has incorrect type (expected unicode, got str)",
                                 f.glyphs, "a")
        self.assertRaisesMessage(TypeError, "object of type 'NoneType' has no len()", f.glyphs, None)


class Bounds(support.TestCase):
    def test_bounds(self):
        f = font(24)
        self.assertEqual(f.bounds([], (1, 2, 3, 4)), (1, 2, 3, 4))
        gs = placed(f, u"Hi", 10, 30)
        x0, y0, x1, y1 = f.bounds(gs, (100, 100, 0, 0))
        self.assertTrue(10 <= x0 < 14 and 5 < y0 < 30 and x0 < x1 and y1 == 30, (x0, y0, x1, y1))
        spaced = placed(f, u"H H", 0, 30)
        ts.annotate_western(spaced)
        spaced[2].x = 500
        self.assertTrue(f.bounds(spaced, (0, 0, 0, 0))[2] > 400)
        spaced[2].x = 0
        ts.annotate_western(spaced)
        self.assertTrue(f.bounds(iter(spaced), (0, 0, 0, 0))[2] < 30)

    def test_errors(self):
        f = font()
        self.assertRaisesMessage(ValueError, "need more than 3 values to unpack", f.bounds, [], (1, 2, 3))
        self.assertRaisesMessage(ValueError, "too many values to unpack (expected 4)", f.bounds, [], (1, 2, 3, 4, 5))
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.text.textsupport.Glyph",
                                 f.bounds, [None], (0, 0, 0, 0))


class Drawing(support.TestCase):
    def test_pixels_take_the_colour_and_coverage(self):
        s = surface()
        f = font(20)
        f.draw(s, 2, 0, (10, 20, 30, 200), placed(f, u"I", 0, 20), 0, False, None)
        rows = alpha_rows(s)
        inked = [(x, y) for y, row in enumerate(rows) for x, a in enumerate(row) if a]
        self.assertTrue(inked)
        self.assertEqual(max(a for row in rows for a in row), (200 * 255 + 200) >> 8)
        x, y = inked[0]
        self.assertEqual(tuple(s.get_at((x, y)))[:3], (10, 20, 30))

    def test_overlap_keeps_the_more_opaque(self):
        s = surface()
        f = font(20)
        f.draw(s, 0, 0, (255, 0, 0, 100), placed(f, u"I", 3, 20), 0, False, None)
        f.draw(s, 0, 0, (0, 255, 0, 255), placed(f, u"I", 3, 20), 0, False, None)
        f.draw(s, 0, 0, (0, 0, 255, 50), placed(f, u"I", 3, 20), 0, False, None)
        solid = [(x, y) for y, row in enumerate(alpha_rows(s)) for x, a in enumerate(row) if a == 255]
        self.assertTrue(solid)
        self.assertEqual(tuple(s.get_at(solid[0])), (0, 255, 0, 255))

    def test_clipping_left_and_below(self):
        f = font(20)
        whole, cut = surface(), surface()
        at_10, at_minus_3 = placed(f, u"M", 0, 20), placed(f, u"M", 0, 20)
        at_10[0].x, at_minus_3[0].x = 10, -3
        f.draw(whole, 0, 0, (9, 9, 9, 255), at_10, 0, False, None)
        f.draw(cut, 0, 0, (9, 9, 9, 255), at_minus_3, 0, False, None)
        # x + 0.5 truncated toward zero: the glyph at -3 lands 12 columns left.
        a, b = alpha_rows(whole), alpha_rows(cut)
        self.assertEqual([row[12:] for row in a], [row[:len(row) - 12] for row in b])
        self.assertTrue(any(row[0] for row in b))
        below = surface()
        f.draw(below, 0, 100, (9, 9, 9, 255), placed(f, u"M", 0, 0), 0, False, None)
        self.assertEqual(set(sum(alpha_rows(below), [])), set([0]))

    def test_bars(self):
        f = font(20)
        f.glyphs(u"")
        f.underline_offset, f.underline_height = -2, 1
        s = surface(30, 30)
        gs = placed(f, u"  ", 0, 10)
        gs[0].delta_x_offset = 0
        f.draw(s, 0, 0, (1, 1, 1, 255), gs, 2, False, None)
        rows = alpha_rows(s)
        self.assertEqual([y for y, row in enumerate(rows) if any(row)], [11, 12])
        self.assertEqual(rows[11][0], 255)
        wide = placed(f, u" " * 10, 0, 10)
        s = surface(30, 30)
        f.draw(s, 0, 0, (1, 1, 1, 255), wide, 1, False, None)
        self.assertEqual(alpha_rows(s)[11][-2:], [255, 0])
        s = surface(30, 30)
        f.draw(s, 0, 0, (1, 1, 1, 255), placed(f, u" ", 0, 20), 0, True, None)
        struck = [y for y, row in enumerate(alpha_rows(s)) if any(row)]
        top = 20 - f.ascent + f.height // 2
        self.assertEqual(struck, range(top, top + max(1, f.height // 10)))

    def test_transparent_colour_draws_nothing(self):
        s = surface()
        self.assertIsNone(font().draw(s, 0, 0, (1, 2, 3, 0), None, 1, True, None))
        self.assertEqual(set(sum(alpha_rows(s), [])), set([0]))

    def test_refusals(self):
        f = font()
        gs = placed(f, u"a", 0, 10)
        self.assertRaisesMessage(TypeError,
                                 "Argument 'pysurf' has incorrect type (expected gorble_sdl2.surface.Surface, got int)",
                                 f.draw, 5, 0, 0, (1, 1, 1, 255), gs, 0, False, None)
        narrow = Surface((10, 10), 0, 16, (0xF800, 0x7E0, 0x1F, 0))
        self.assertRaisesMessage(ValueError, "Argument 'pysurf' must be a 32-bit surface",
                                 f.draw, narrow, 0, 0, (1, 1, 1, 255), gs, 0, False, None)
        self.assertRaisesMessage(ValueError, "Argument 'pysurf' holds no SDL surface",
                                 f.draw, Surface.__new__(Surface), 0, 0, (1, 1, 1, 255), gs, 0, False, None)
        s = surface()
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable",
                                 f.draw, s, 0, 0, (1, 1, 1, 255), None, 0, False, None)
        self.assertRaisesMessage(OverflowError, "can't convert negative value to unsigned int",
                                 f.draw, s, 0, 0, (1, -1, 1, 255), gs, 0, False, None)
        self.assertRaisesMessage(TypeError, "Argument 'glyphs' has incorrect type (expected list, got tuple)",
                                 f.draw, s, 0, 0, (1, 1, 1, 255), (), 0, False, None)
        self.assertRaisesMessage(TypeError, "Cannot convert int to tavik.text.textsupport.Glyph",
                                 f.draw, s, 0, 0, (1, 1, 1, 255), [1], 0, False, None)


if __name__ == "__main__":
    unittest.main()
