"""Fonts whose composite glyphs would load without bound are refused when
they open, through gorble_sdl2.font and tavik.text.ftfont alike; fonts
whose composites load a bounded number of outlines open and draw.

Drawing such a glyph used to take minutes, so each font is opened in a
fresh process under the hang guard."""

import struct
import textwrap
import unittest

import support

REFUSED = "Font has a glyph made of more than 4096 outlines."
SELF_NAMED = "Font has a glyph that is its own component."
INVALID_COMPOSITE = 0x15  # FreeType's error for a damaged composite


def u16(*values):
    return struct.pack(">%dH" % len(values), *values)


def sfnt(tables):
    """An sfnt file of {tag: bytes} (checksums 0, which readers do not check)."""
    tags = sorted(tables)
    power = 1
    while power * 2 <= len(tags):
        power *= 2
    directory = struct.pack(">IHHHH", 0x00010000, len(tags), power * 16, power.bit_length() - 1,
                            len(tags) * 16 - power * 16)
    offset, body = 12 + 16 * len(tags), ""
    for tag in tags:
        directory += tag + struct.pack(">III", 0, offset + len(body), len(tables[tag]))
        body += tables[tag] + "\0" * (-len(tables[tag]) % 4)
    return directory + body


def triangle():
    return (struct.pack(">hhhhh", 1, 0, 0, 600, 700) + u16(2) + u16(0) + "\1\1\1" + "\0" +
            struct.pack(">hhh", 0, 300, 300) + struct.pack(">hhh", 0, 700, -700))


def composite(parts):
    data = struct.pack(">hhhhh", -1, 0, 0, 600, 700)
    for i, glyph in enumerate(parts):
        data += struct.pack(">HHhh", 0x0003 | (0x0020 if i + 1 < len(parts) else 0), glyph, 0, 0)
    return data


def font(levels, parts_of=None, leaf=None):
    """'A' is glyph 1, made of two copies of glyph 2, each of two of glyph 3,
    ... for `levels` levels, down to `leaf` (a triangle by default; an
    empty glyph adds no points, so FreeType's bound on an outline's points
    never stops the loads); or each glyph's parts are `parts_of(glyph)`."""
    parts_of = parts_of or (lambda g: [g + 1, g + 1])
    glyphs = [""] + [composite(parts_of(g)) for g in range(1, levels + 1)] + [triangle() if leaf is None else leaf]
    loca, glyf = [], ""
    for g in glyphs:
        loca.append(len(glyf) // 2)
        glyf += g + "\0" * (len(g) % 2)
    loca.append(len(glyf) // 2)
    n = len(glyphs)
    cmap = u16(0, 1, 3, 1) + struct.pack(">I", 12) + u16(4, 32, 0, 4, 4, 1, 0) + u16(0x41, 0xFFFF) + u16(0) + \
        u16(0x41, 0xFFFF) + u16((1 - 0x41) & 0xFFFF, 1) + u16(0, 0)
    return sfnt({
        "head": struct.pack(">IIIIHH", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, 1000) + "\0" * 16 +
                struct.pack(">hhhhHHhhh", 0, -200, 900, 900, 0, 8, 2, 0, 0),
        "hhea": struct.pack(">Ihhh", 0x00010000, 800, -200, 90) + struct.pack(">Hhhh", 700, 0, 0, 900) +
                struct.pack(">hhh", 1, 0, 0) + "\0" * 8 + struct.pack(">hH", 0, n),
        "maxp": struct.pack(">IH", 0x00010000, n) + u16(8, 2, 7, 2, 2, 0, 0, 0, 0, 0, 0, 2, 1),
        "hmtx": struct.pack(">Hh", 600, 0) * n,
        "cmap": cmap,
        "loca": u16(*loca),
        "glyf": glyf,
        "name": u16(0, 0, 6),
        "post": struct.pack(">IIhhI", 0x00030000, 0, -100, 50, 0) + "\0" * 16,
    })


CHILD = textwrap.dedent("""
    import sys, StringIO
    data = open(sys.argv[2], "rb").read()
    if sys.argv[1] == "font":
        import gorble_sdl2.font as font
        from gorble_sdl2.error import error
        font.init()
        try:
            f = font.Font(StringIO.StringIO(data), 16)
        except error as e:
            print "error:", str(e)
        else:
            print "drawn %dx%d" % f.render("A", True, (255, 255, 255)).get_size()
    else:
        import tavik.game
        import tavik.text.ftfont as ft
        import tavik.text.textsupport as ts
        from gorble_sdl2.surface import Surface
        ft.init()
        try:
            face = ft.FTFace(StringIO.StringIO(data), 0, "test.ttf")
        except ft.FreetypeError as e:
            print "error:", e.args[0]
        else:
            f = ft.FTFont(face, 16, 0, False, 0, True, False, "auto")
            glyphs = f.glyphs(u"A")
            ts.place_horizontal(glyphs, 0, 0, 0)
            f.draw(Surface((40, 30), 0, 32), 0, 20, (255, 255, 255, 255), glyphs, 0, 0, None)
            print "drawn"
    """)


class CompositeTest(support.TestCase):

    def open(self, module, data):
        folder = self.temporary_directory()
        path = folder + "/font.ttf"
        with open(path, "wb") as f:
            f.write(data)
        status, out, err = support.run_source(CHILD, module, path, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, err[-3000:])
        return out.strip().splitlines()[-1]

    def test_composites_past_the_bound_are_refused(self):
        cases = [
            ("30 levels of shared parts", font(30, leaf=""), REFUSED),
            ("12 levels: 8191 outlines", font(12), REFUSED),
            ("a glyph among its own parts", font(3, lambda g: [g + 1, 1 if g == 3 else g + 1]), SELF_NAMED),
        ]
        for name, data, message in cases:
            self.assertEqual(self.open("font", data), "error: " + message, name)
            self.assertTrue(self.open("ftfont", data).startswith("error: %d: " % INVALID_COMPOSITE), name)

    def test_composites_within_the_bound_draw(self):
        # 11 levels: 4095 outlines.
        for data in (font(11), font(1)):
            self.assertTrue(self.open("font", data).startswith("drawn "))
            self.assertEqual(self.open("ftfont", data), "drawn")


if __name__ == "__main__":
    unittest.main()
