"""Font files opened, measured and drawn through tavik.text.ftfont.

The input begins with a header of choices (size, bold, italic, outline,
antialiasing, vertical text, hinting, face index, where the text is drawn,
underline and strike-through), then the text's characters, then the font
file, which FTFace reads through a file object as script code gives it.
Each face that opens becomes a font whose glyph list, bounds and drawing
into a small 32-bit subsurface are exercised, with glyph positions from
the layout or from the boundary values of their range.  Drawing must stay
inside the subsurface: its parent's pixels around it are checked."""


import fuzzsupport
import pixels

import tavik.game  # noqa: F401  (fonts read the preferences)
import tavik.text.ftfont as ft
import tavik.text.textsupport as ts
from gorble_sdl2.surface import Surface

ft.init()

SIZES = (16, 8, 12, 24, 1, 0, -5, 0.5, 7.9, 64, 300, 2000, 1e9, float("nan"), float("inf"))
BOLDS = (0, 1, 0.5, -2)
OUTLINES = (0, 1, 3, -1, 200, 2 ** 31 - 1, -2 ** 31)
INDICES = (0, 1, -1, 0x10000, 2 ** 31 - 1)
HINTINGS = ("auto", "bytecode", "none", None, "light")
CHARACTERS = u"ABCDE \u200b\u3001\u3002\uff08abc\ufffd\U0001f600\x00\u200d\ufeff\u0141"
XS = (0.0, 0.5, -0.5, 10.0, -10.0, 100.0, 1e9, -1e9, 3e38, float("nan"), float("inf"))
YS = (20, 0, 10, -10, 100, 2 ** 31 - 1, -2 ** 31)
POSITIONS = (0, 1, -1, 5, 20, -20, 100, -100, 32767, -32768)
UNDERLINES = (0, 1, 2, -1, 1000, 2 ** 31 - 1, -2 ** 31)
COLORS = ((255, 255, 255, 255), (10, 20, 30, 128), (0, 0, 0, 0), (255, 0, 0, 1))

# The layout of the header: one byte each, read in this order.
HEADER = ("size", "bold", "styles", "outline", "index", "hinting", "x", "y", "underline", "color", "length")


def header(**choices):
    """The header bytes that make the given choices (indices into the tables
    above; styles: 1 italic, 2 antialias, 4 vertical, 8 strike-through,
    16 glyph positions from the input), the others 0."""
    return fuzzsupport.header_bytes(HEADER, choices)


def fuzz_one(data):
    p = fuzzsupport.Program(data)
    choice = dict((name, p.byte()) for name in HEADER)
    styles = choice["styles"]
    text = u"".join(CHARACTERS[p.small(len(CHARACTERS))] for _ in range(choice["length"] % 12))
    positions = [(p.pick(POSITIONS), p.pick(POSITIONS)) for _ in text] if styles & 16 else None

    def pick(table, name):
        return table[choice[name] % len(table)]

    face = None
    with fuzzsupport.refusals():
        face = ft.FTFace(fuzzsupport.ScriptFile(p.rest()), pick(INDICES, "index"), "fuzz.ttf")
    if face is None:
        return
    font = None
    with fuzzsupport.refusals():
        font = ft.FTFont(face, pick(SIZES, "size"), pick(BOLDS, "bold"), bool(styles & 1),
                         pick(OUTLINES, "outline"), bool(styles & 2), bool(styles & 4), pick(HINTINGS, "hinting"))
    if font is None:
        return

    parent = Surface((44, 28), 0, 32, pixels.RGBA)
    target = parent.subsurface((2, 2, 40, 24))
    before = pixels.rows(parent)
    with fuzzsupport.refusals():
        glyphs = font.glyphs(text)
        if positions is None:
            ts.place_horizontal(glyphs, 0, 0, 0)
        else:
            for g, (x, y) in zip(glyphs, positions):
                g.x, g.y = x, y
        font.bounds(glyphs, (0, 0, 0, 0))
        font.draw(target, pick(XS, "x"), pick(YS, "y"), pick(COLORS, "color"), glyphs,
                  pick(UNDERLINES, "underline"), bool(styles & 8), None)
        font.ascent, font.descent, font.height, font.lineskip
    after = pixels.rows(parent)
    row = 44 * 4
    for y in range(28):
        a, b = before[y * row:(y + 1) * row], after[y * row:(y + 1) * row]
        if (a != b) if not 2 <= y < 26 else (a[:8] != b[:8] or a[168:] != b[168:]):
            raise AssertionError("drawing changed row %d of the parent outside the subsurface" % y)
