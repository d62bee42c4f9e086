"""Writes the seed corpus of a fuzz target into fuzz/corpus/<target>/.

    build/bundle/run-python fuzz/make_seeds.py TARGET...

Seeds are real inputs made by the system itself, named by their SHA-1 as
libFuzzer names the inputs it keeps; run again when a target's input
changes shape (a type gains a field, a format a variant)."""

import cPickle
import cStringIO
import hashlib
import os
import struct
import sys
import tempfile
import zlib

import fuzzsupport
from pixels import RGBA, png, strip_tiff

sys.path.insert(0, os.path.join(fuzzsupport.FUZZ, "targets"))


def write(target, data):
    folder = os.path.join(fuzzsupport.FUZZ, "corpus", target)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


class Reduced(object):
    """Pickles as a given reduce tuple: the checksummed form of a type that
    pickles through its own __getstate__ otherwise."""

    def __init__(self, reduced):
        self.reduced = reduced

    def __reduce__(self):
        return self.reduced


def instances(kind):
    """A default instance, and one whose writable number fields are set."""
    plain = kind.__new__(kind)
    yield plain
    changed = kind.__new__(kind)
    for value, name in enumerate(dir(kind)):
        try:
            setattr(changed, name, value % 5 + 0.5)
        except Exception:
            pass
    yield changed


def write_pickles(target, obj):
    """obj in protocols 0 and 2 (a type may pickle only with 2)."""
    for protocol in (0, 2):
        try:
            data = cPickle.dumps(obj, protocol)
        except TypeError:
            continue
        write(target, data)


def pickled_state():
    for module, kind, unpickle in fuzzsupport.checksummed_types():
        for obj in instances(kind):
            write_pickles("pickled_state", obj)
            reduced = getattr(obj, "__reduce_cython__", None)
            if reduced is not None:
                write_pickles("pickled_state", Reduced(reduced()))
            if hasattr(obj, "__setstate_cython__"):
                reduced = obj.__reduce_ex__(2)
                state = reduced[2] if len(reduced) > 2 else reduced[1][2]
                write_pickles("pickled_state", (obj, state))


# ------------------------------------------------------------ GSUB tables

def u16(*values):
    return struct.pack(">%dH" % len(values), *[v & 0xFFFF for v in values])


def coverage1(glyphs):
    return u16(1, len(glyphs), *glyphs)


def coverage2(ranges):
    return u16(2, len(ranges), *[v for r in ranges for v in r])


def single1(coverage, delta):
    return u16(1, 6, delta) + coverage


def single2(coverage, substitutes):
    return u16(2, 6 + 2 * len(substitutes), len(substitutes), *substitutes) + coverage


def gsub_table(features, lookups, scripts=(), version=0x00010000):
    """features: [(tag, [lookup index])]; lookups: [(type, [subtable])];
    scripts: [tag] (each with an empty script table)."""
    script_list = u16(len(scripts))
    for i, tag in enumerate(scripts):
        script_list += tag + u16(2 + 6 * len(scripts) + 4 * i)
    script_list += u16(0, 0) * len(scripts)

    records, tables = "", ""
    at = 2 + 6 * len(features)
    for tag, indices in features:
        records += tag + u16(at + len(tables))
        tables += u16(0, len(indices), *indices)
    feature_list = u16(len(features)) + records + tables

    offsets, tables = [], ""
    at = 2 + 2 * len(lookups)
    for kind, subtables in lookups:
        offsets.append(at + len(tables))
        head = 6 + 2 * len(subtables)
        lookup = u16(kind, 0, len(subtables))
        body = ""
        for sub in subtables:
            lookup += u16(head + len(body))
            body += sub
        tables += lookup + body
    lookup_list = u16(len(lookups), *offsets) + tables

    first = 10
    return (struct.pack(">I", version) +
            u16(first, first + len(script_list), first + len(script_list) + len(feature_list)) +
            script_list + feature_list + lookup_list)


def gsub_tables():
    """A few tables of every shape the reader knows."""
    yield gsub_table([("vert", [0])], [(1, [single1(coverage1([1, 2, 3]), 1)])], ["DFLT"])
    yield gsub_table([("vrt2", [1]), ("vert", [0, 1])],
                     [(1, [single2(coverage2([(1, 2, 0), (4, 4, 2)]), [5, 6, 7])]),
                      (1, [single1(coverage2([(1, 3, 0)]), -1), single2(coverage1([4]), [2])])],
                     ["DFLT", "kana"])
    yield gsub_table([("liga", [0]), ("vert", [2, 1])],
                     [(4, [u16(1, 4, 0)]), (1, [u16(3, 0, 0)]), (1, [single1(coverage1([0xFFFF]), 2)])])
    yield gsub_table([], [], version=0x00010001)


def gsub():
    for table in gsub_tables():
        write("gsub", table)


# ------------------------------------------------------------ fonts

def sfnt(tables):
    """An sfnt file of the given {tag: bytes}, with a table directory in tag
    order; checksums are left 0, which readers do not check."""
    tags = sorted(tables)
    count = len(tags)
    power = 1
    while power * 2 <= count:
        power *= 2
    head = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
    offset = 12 + 16 * count
    directory, body = "", ""
    for tag in tags:
        data = tables[tag]
        directory += tag + struct.pack(">III", 0, offset + len(body), len(data))
        body += data + "\0" * (-len(data) % 4)
    return head + directory + body


def simple_glyph(contours):
    """A glyph of on-curve (flag 1) and off-curve (flag 0) points:
    contours = [[(x, y, on)]]."""
    points = [pt for c in contours for pt in c]
    xs, ys = [pt[0] for pt in points], [pt[1] for pt in points]
    ends, n = [], 0
    for c in contours:
        n += len(c)
        ends.append(n - 1)
    data = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    data += u16(*ends) + u16(0)
    data += "".join(chr(1 if pt[2] else 0) for pt in points)
    x = y = 0
    for pt in points:
        data += struct.pack(">h", pt[0] - x)
        x = pt[0]
    for pt in points:
        data += struct.pack(">h", pt[1] - y)
        y = pt[1]
    return data + "\0" * (len(data) % 2)


def composite_glyph(parts, box):
    """Glyphs placed at offsets: parts = [(glyph, dx, dy)]."""
    data = struct.pack(">hhhhh", -1, *box)
    for i, (glyph, dx, dy) in enumerate(parts):
        flags = 0x0001 | 0x0002 | (0x0020 if i + 1 < len(parts) else 0)
        data += struct.pack(">HHhh", flags, glyph, dx, dy)
    return data


def cmap4(mapping):
    """A format 4 subtable for {code: glyph}, one segment a code."""
    codes = sorted(mapping) + [0xFFFF]
    n = len(codes)
    power = 1
    while power * 2 <= n:
        power *= 2
    deltas = [(mapping[c] - c) & 0xFFFF for c in codes[:-1]] + [1]
    body = u16(*codes) + u16(0) + u16(*codes) + u16(*deltas) + u16(*([0] * n))
    head = u16(4, 14 + len(body), 0, 2 * n, 2 * power, power.bit_length() - 1, 2 * n - 2 * power)
    return u16(0, 1, 3, 1) + struct.pack(">I", 12) + head + body


def truetype(kerning=False, vertical=False, gsub=None, upem=1000):
    """A small TrueType font: .notdef, a square (A), a triangle with a curve
    (B), a composite of both (C) and an ideographic comma (U+3001), plus
    optional kerning, vertical metrics and a GSUB table."""
    glyphs = [
        "",
        simple_glyph([[(50, 0, 1), (50, 700, 1), (550, 700, 1), (550, 0, 1)],
                      [(150, 100, 1), (450, 100, 1), (450, 600, 1), (150, 600, 1)]]),
        simple_glyph([[(0, 0, 1), (300, 900, 0), (600, 0, 1)]]),
        composite_glyph([(1, 0, 0), (2, 300, -100)], (0, -100, 900, 800)),
        simple_glyph([[(100, 0, 1), (250, 150, 1), (300, 100, 1)]]),
    ]
    loca, glyf = [], ""
    for g in glyphs:
        loca.append(len(glyf) // 2)
        glyf += g
    loca.append(len(glyf) // 2)
    n = len(glyphs)
    tables = {
        "head": struct.pack(">IIIIHH", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, upem) + "\0" * 16 +
                struct.pack(">hhhhHHhhh", 0, -200, 900, 900, 0, 8, 2, 0, 0),
        "hhea": struct.pack(">Ihhh", 0x00010000, 800, -200, 90) + struct.pack(">Hhhh", 700, 0, 0, 900) +
                struct.pack(">hhh", 1, 0, 0) + "\0" * 8 + struct.pack(">hH", 0, n),
        "maxp": struct.pack(">IH", 0x00010000, n) + u16(8, 2, 7, 2, 2, 0, 0, 0, 0, 0, 0, 2, 1),
        "OS/2": u16(1, 600, 400, 5, 0) + u16(*([0] * 10)) + u16(0) + "\0" * 10 + "\0" * 16 + "TVK " +
                u16(0x40, 0x41, 0x3001, 800, 0xFF38, 90, 900, 200) + "\0" * 8,
        "hmtx": "".join(struct.pack(">Hh", 600, 50) for _ in glyphs),
        "cmap": cmap4({0x41: 1, 0x42: 2, 0x43: 3, 0x3001: 4, 0x61: 1}),
        "loca": u16(*loca),
        "glyf": glyf,
        "name": u16(0, 0, 6),
        "post": struct.pack(">IIhhI", 0x00030000, 0, -100, 50, 0) + "\0" * 16,
    }
    if kerning:
        pairs = [(1, 2, -80), (2, 1, 40), (3, 3, -1000)]
        sub = u16(0, 6 + 8 + 6 * len(pairs), 1, len(pairs), 12, 1, 6) + "".join(
            struct.pack(">HHh", *pair) for pair in pairs)
        tables["kern"] = u16(0, 1) + sub
    if vertical:
        tables["vhea"] = struct.pack(">Ihhh", 0x00010000, 500, -500, 0) + struct.pack(">Hhhh", 1000, 0, 0, 900) + \
            struct.pack(">hhh", 0, 1, 0) + "\0" * 8 + struct.pack(">hH", 0, n)
        tables["vmtx"] = "".join(struct.pack(">Hh", 1000, 100) for _ in glyphs)
    if gsub is not None:
        tables["GSUB"] = gsub
    return sfnt(tables)


def bdf():
    """A bitmap font in the text format, with a Unicode registry."""
    rows = ["18", "24", "42", "42", "7E", "42", "42", "00"]
    chars = ""
    for name, code in (("A", 0x41), ("B", 0x42), ("comma", 0x3001)):
        chars += ("STARTCHAR %s\nENCODING %d\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 -1\nBITMAP\n%s\nENDCHAR\n"
                  % (name, code, "\n".join(rows)))
    return ("STARTFONT 2.1\nFONT -fuzz-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
            "FONTBOUNDINGBOX 8 8 0 -1\nSTARTPROPERTIES 4\nFONT_ASCENT 7\nFONT_DESCENT 1\n"
            "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 3\n"
            + chars + "ENDFONT\n")


def font_open():
    import font_open as target
    text = [0, 1, 2, 5, 3, 7]  # A B C space D U+3001
    # A space and U+0141, which share a slot of the glyph cache in DejaVu
    # Sans (glyphs 3 and 259): each replaces the other there.
    shared_slot = [5, 18] * 5
    vertical_gsub = gsub_table([("vert", [0])], [(1, [single1(coverage1([4]), -3)])])
    fonts = [
        (truetype(), target.header(length=len(text), styles=2)),
        (truetype(kerning=True), target.header(length=len(text), styles=2 | 1 | 8, underline=1, bold=1)),
        (truetype(vertical=True, gsub=vertical_gsub), target.header(length=len(text), styles=2 | 4, outline=1)),
        (truetype(gsub=vertical_gsub, upem=2048), target.header(length=len(text), styles=4 | 16, hinting=2)),
        (bdf(), target.header(length=len(text), size=1, styles=2)),
    ]
    # Real fonts of the system's own set-up (fonts-dejavu-core): hinting
    # programs, composites, every table a font carries.
    for name, head in (("DejaVuSansMono-Oblique.ttf", target.header(length=len(text), styles=2, hinting=1)),
                       ("DejaVuSerif-Italic.ttf", target.header(length=len(text), styles=2 | 4 | 8, bold=1))):
        path = os.path.join("/usr/share/fonts/truetype/dejavu", name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                fonts.append((f.read(), head))
    path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    if os.path.exists(path):
        with open(path, "rb") as f:
            sans = f.read()
        for head in (target.header(length=len(shared_slot), styles=2), target.header(length=len(shared_slot), size=9)):
            write("font_open", head + "".join(chr(c) for c in shared_slot) + sans)
    for font, head in fonts:
        write("font_open", head + "".join(chr(c) for c in text) + "\0" * (len(text) * 2 if ord(head[2]) & 16 else 0)
              + font)


# ------------------------------------------------------------ images

def gif():
    """A 2 x 2 GIF with a four-colour table (LZW codes of size 2)."""
    table = "\x00\x00\x00\xff\x00\x00\x00\xff\x00\xff\xff\xff"
    return ("GIF89a" + struct.pack("<HHBBB", 2, 2, 0x81, 0, 0) + table +
            "\x21\xf9\x04\x01\x00\x00\x03\x00" +  # colour 3 transparent
            "\x2c" + struct.pack("<HHHHB", 0, 0, 2, 2, 0) + "\x02\x03\x44\x34\x05\x00\x3b")


def tga():
    """A 2 x 2 uncompressed true-colour TGA, and a run-length one."""
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 24, 0)
    yield head + "\x00\x00\xff\x00\xff\x00\xff\x00\x00\xff\xff\xff"
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, 3, 2, 32, 8)
    yield head + "\x82\x10\x20\x30\x40" + "\x02\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"


def image_files():
    """Files of each format, made here or by the writers themselves."""
    import gorble_sdl2.image as image
    import pixels
    from gorble_sdl2.surface import Surface

    gradient = "".join(chr(i * 37 & 0xFF) for i in range(5 * 3 * 4))
    rgba = Surface((5, 3), 0, 32, RGBA)
    pixels.store(rgba, gradient)
    folder = tempfile.mkdtemp()
    try:
        for name, level in (("a.png", 9), ("b.jpg", 75), ("c.bmp", 0)):
            path = os.path.join(folder, name)
            image.save(rgba, path, level)
            with open(path, "rb") as f:
                yield name.split(".")[1], f.read()
            os.remove(path)
    finally:
        os.rmdir(folder)
    yield "png", png(3, 2, 3, 8, "\0\0\1\2\0\2\1\0", [("PLTE", "\xff\x00\x00\x00\xff\x00\x00\x00\xff"),
                                                          ("tRNS", "\x80")])
    yield "png", png(2, 2, 0, 16, "\0\x00\x00\xff\xff\0\x80\x00\x12\x34")
    yield "png", png(1, 1, 2, 8, "\0\x10\x20\x30", interlace=1)
    yield "png", png(4, 1, 4, 8, "\1" + "\x10\x80" * 4)
    yield "gif", gif()
    for data in tga():
        yield "tga", data
    yield "pnm", "P6\n2 2\n255\n" + "\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff"
    yield "pnm", "P1\n3 2\n1 0 1\n0 1 0\n"
    yield "qoi", ("qoif" + struct.pack(">IIBB", 2, 2, 4, 0) + "\xfe\x10\x20\x30" + "\xc1" +
                  "\xff\x01\x02\x03\x80" + "\x00" * 7 + "\x01")
    for kind, data in other_formats():
        yield kind, data


def iff(kind, chunks):
    body = "".join(tag + struct.pack(">I", len(data)) + data + "\0" * (len(data) % 2) for tag, data in chunks)
    return "FORM" + struct.pack(">I", 4 + len(body)) + kind + body


def tiff(little, w, h, pixels):
    """An uncompressed 8-bit greyscale TIFF in one strip."""
    e = "<" if little else ">"
    tags = [(256, 3, w), (257, 3, h), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 8 + 2 + 12 * 8 + 4),
            (278, 3, h), (279, 4, w * h)]
    ifd = struct.pack(e + "H", len(tags))
    for tag, kind, value in tags:
        ifd += struct.pack(e + "HHIHH", tag, kind, 1, value, 0) if kind == 3 else struct.pack(e + "HHII", tag, kind, 1, value)
    return ("II*\0" if little else "MM\0*") + struct.pack(e + "I", 8) + ifd + "\0" * 4 + pixels


def icon(kind, w, png_entry=None):
    """An icon or cursor of one 32-bit bitmap (and a PNG entry)."""
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * w, 1, 32, 0, 0, 0, 0, 0, 0)
    bitmap = info + "\x10\x20\x30\xff" * (w * w) + "\0" * (4 * w)
    entries = [(w, bitmap)] + ([(0, png_entry)] if png_entry else [])
    at = 6 + 16 * len(entries)
    directory, data = "", ""
    for width, body in entries:
        directory += struct.pack("<BBBBHHII", width, width, 0, 0, 1, 32, len(body), at + len(data))
        data += body
    return struct.pack("<HHH", 0, 1 if kind == "ico" else 2, len(entries)) + directory + data


def other_formats():
    """The formats only the image library reads, and files that lead a
    decoder into its faults' paths (each one refused)."""
    bmhd = struct.pack(">HHhhBBBBHBBHH", 4, 2, 0, 0, 2, 0, 0, 0, 0, 1, 1, 4, 2)
    yield "lbm", iff("ILBM", [("BMHD", bmhd), ("CMAP", "\0\0\0\xff\0\0\0\xff\0\0\0\xff"), ("BODY", "\x50\xa0" * 4)])
    yield "lbm", iff("PBM ", [("BMHD", bmhd[:8] + "\x08" + bmhd[9:]), ("CMAP", "\x10\x20\x30" * 4), ("BODY", "\1\2\3\0" * 8)])
    yield "lbm", iff("ILBM", [("BMHD", bmhd[:8] + "\xff" + bmhd[9:]), ("CMAP", "\x10\x20\x30" * 2), ("BODY", "\0" * 64)])
    pcx = struct.pack("<BBBBhhhhHH", 10, 5, 1, 8, 0, 0, 3, 1, 72, 72) + "\0" * 49 + "\x01" + struct.pack("<H", 4) + "\0" * 60
    yield "pcx", pcx + "\xc4\x07\x01\x02\x03\x04" + "\x0c" + "\x40\x80\xc0" * 256
    yield "xv", "P7 332\n#XVVERSION:3.10a\n#END_OF_COMMENTS\n3 2 255\n" + "\x00\x1c\xe0\xff\x03\x92"
    yield "pnm", "P5\n# grey\n3 2\n255\n" + "\x00\x40\x80\xc0\xe0\xff"
    yield "tif", tiff(True, 3, 2, "\x00\x40\x80\xc0\xe0\xff")
    yield "tif", tiff(False, 2, 2, "\x10\x20\x30\x40")
    yield "ico", icon("ico", 2)
    yield "cur", icon("cur", 2)
    yield "ico", icon("ico", 2, png(2, 2, 0, 8, "\0\x10\x20\0\x30\x40"))
    yield "webp", webp_lossless()
    yield "xcf", xcf(False)
    yield "xcf", xcf(True)
    # A colour map whose size in bytes wraps to 2 when it is read.
    yield "xcf", "gimp xcf file\0" + struct.pack(">IIIIII", 2, 2, 0, 1, 10, 0x55555556) + "\x10\x20"
    yield "svg", '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><rect width="2" height="2" fill="red"/></svg>'
    yield "svg", '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3 3"><circle r="1"/></svg>'
    yield "svg", ('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><g transform="rotate(30 4 4)">'
                  '<path d="M1 1C2 6 6 2 7 7Z" stroke="#08f" stroke-width="1.5" stroke-linecap="round" '
                  'stroke-linejoin="round" stroke-dasharray="2 1" fill="none"/></g></svg>')
    # The vector reader refuses a size that is not positive; its parsed
    # picture must still be freed then.
    yield "svg", '<svg xmlns="http://www.w3.org/2000/svg" width="-4" height="3"><rect width="2" height="2"/></svg>'
    # LZW codes that make two table entries each other's prefix.
    table = "\x40" * 24
    yield "gif", ("GIF89a" + struct.pack("<HHBBB", 16, 1, 0x82, 0, 0) + table + "," + struct.pack("<HHHHB", 0, 0, 16, 1, 0) +
                  "\x03\x03\xc0\x0b\x0b\x00;")


def vector_reader_edges():
    """SVG files at the vector reader's edges: gradients of one stop, whose
    table of colours its rasteriser fills as if they held 256 (linear,
    radial, stops taken from another gradient, a "<stop/>" that is no stop,
    a stop past its gradient's end); tags of 120 to 130 attributes, of
    which it reads 127, with a transform it would read unset or the size
    last; style text it never reads; style rules it reads with no block
    (left open, a selector alone, braces in comments and strings, text
    split by other tags), with and without an element of their class;
    gradients whose numbers are not numbers or past a float's range, as
    written or once the reader has worked with them (stop positions,
    coordinates, radii, transforms of the gradient and of its shape)."""
    def painted(defs, paint='fill="url(#g)"'):
        return ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="6" '
                'height="4"><defs>%s</defs><rect width="6" height="4" %s/></svg>' % (defs, paint))
    red = '<stop offset="0.3" stop-color="#f00"/>'
    yield painted('<linearGradient id="g" x1="0" x2="1">%s</linearGradient>' % red)
    yield painted('<radialGradient id="g" r="0.4"><stop offset="0.6" stop-color="#2080c0" stop-opacity="0.5"/>'
                  '</radialGradient>', 'fill="url(#g)" opacity="0.7"')
    yield painted('<linearGradient id="b">%s</linearGradient><linearGradient id="g" xlink:href="#b"/>' % red,
                  'fill="url(#g)" stroke="url(#b)"')
    yield painted('<linearGradient id="g"><stop/>%s</linearGradient>' % red)
    yield painted('<linearGradient id="g"></linearGradient>' + red)
    yield painted('<linearGradient id="g">%s<stop offset="1" stop-color="#00f"/></linearGradient>' % red)
    ramp = red + '<stop offset="1" stop-color="#00f"/>'
    for last in ('offset="0e400"', 'offset="-0e999%"', 'style="offset:0e400"', 'offset="1e400"'):
        yield painted('<linearGradient id="g">%s<stop %s stop-color="#00f"/></linearGradient>' % (red, last))
    yield painted('<linearGradient id="g"><stop offset="0e400" stop-color="#00f"/></linearGradient>',
                  'fill="url(#g)" stroke="url(#g)"')
    for numbers in ('x1="0e400"', 'x2="1e400"', 'x1="-3e38" x2="3e38"', 'y2="-1e400"',
                    'gradientTransform="scale(0e400)"', 'gradientTransform="matrix(3e38 0 0 3e38 1e400 0)"'):
        yield painted('<linearGradient id="g" %s>%s</linearGradient>' % (numbers, ramp))
    for numbers in ('r="0e400"', 'cx="0e400"', 'r="3e38" fx="1e400"', 'gradientTransform="rotate(1e400)"'):
        yield painted('<radialGradient id="g" %s>%s</radialGradient>' % (numbers, ramp),
                      'fill="url(#g)" stroke="url(#g)"')
    yield painted('<linearGradient id="g" gradientTransform="scale(1e20)">%s</linearGradient>' % ramp,
                  'fill="url(#g)" transform="scale(1e20)"')
    yield painted('<linearGradient id="g" gradientUnits="userSpaceOnUse" x2="1e38">%s</linearGradient>' % ramp,
                  'fill="url(#g)" transform="scale(10)"')
    for n in (120, 126, 127, 128, 130):
        filler = " ".join('a%d="%d"' % (i, i) for i in range(1, n))
        for damaged in ('transform="translate"', 'transform="rotate(45 8)"', 'transform="matrix(1 0 0 1)"'):
            yield ('<svg xmlns="http://www.w3.org/2000/svg" width="6" height="4"><g %s %s><rect width="3" '
                   'height="2"/></g></svg>' % (filler, damaged))
        yield '<svg xmlns="http://www.w3.org/2000/svg" %s height="4" width="6"><rect width="3" height="2"/></svg>' % (
            " ".join('a%d="%d"' % (i, i) for i in range(2, n - 1)))
    for style in ("<style>", "<style/>", "<style />"):
        yield ('<svg xmlns="http://www.w3.org/2000/svg" width="6" height="4">%s.c { transform: rotate(45 8); }'
               '</style><rect class="c" width="3" height="2"/></svg>' % style)
    for style in (".c {", ".c { fill:red", ".c ", "a{b}.c{", ".b,.c {", ".c {}</style><style>.c {", ".c,{fill:red}",
                  "{.c ", ".c /* { */", '.c { content: "{"', "/* } .c */", ".c <!-- {} -->", "<![CDATA[ g > .c ]]>",
                  ".e{}.c", ".c { fill: red } /* .c { */"):
        for element in ("c", "e"):
            yield ('<svg xmlns="http://www.w3.org/2000/svg" width="6" height="4"><style>%s</style><rect class="%s" '
                   'width="3" height="2"/></svg>' % (style, element))


def webp_lossless():
    """A 1 x 1 lossless WebP: no transform, no colour cache, no meta codes,
    and five codes of one symbol each (so the pixel takes no bits)."""
    bits = [(0x2f, 8), (0, 14), (0, 14), (0, 1), (0, 3), (0, 1), (0, 1), (0, 1)]
    value = shift = 0
    for v, n in bits:
        value |= v << shift
        shift += n
    # Five simple codes, one symbol each: green, red, blue, alpha 255, distance.
    for symbol, eight in ((0x40, 1), (0x00, 1), (0x00, 1), (0xff, 1), (0x00, 0)):
        for v, n in ((1, 1), (0, 1), (eight, 1), (symbol, 8 if eight else 1)):
            value |= v << shift
            shift += n
    data = "".join(chr((value >> (8 * i)) & 0xFF) for i in range((shift + 7) // 8))
    vp8l = "VP8L" + struct.pack("<I", len(data)) + data + "\0" * (len(data) % 2)
    return "RIFF" + struct.pack("<I", 4 + len(vp8l)) + "WEBP" + vp8l


def xcf(colour_map):
    """A 2 x 2 indexed XCF of one layer; without a colour map the decoder
    has no colours to look its indexes up in."""
    props = struct.pack(">II", 17, 1) + "\0"
    if colour_map:
        props += struct.pack(">III", 1, 10, 2) + "\x10\x20\x30\x40\x50\x60"
    props += struct.pack(">II", 0, 0)
    head = "gimp xcf file\0" + struct.pack(">III", 2, 2, 2) + props
    layer_at = len(head) + 12
    layer = struct.pack(">IIII", 2, 2, 4, 2) + "L\0" + struct.pack(">IIIII", 8, 4, 1, 0, 0)
    hierarchy_at = layer_at + len(layer) + 8
    level_at = hierarchy_at + 12 + 8
    tile_at = level_at + 8 + 8
    return (head + struct.pack(">III", layer_at, 0, 0) + layer + struct.pack(">II", hierarchy_at, 0) +
            struct.pack(">III", 2, 2, 1) + struct.pack(">II", level_at, 0) + struct.pack(">II", 2, 2) +
            struct.pack(">II", tile_at, 0) + "\x01\x00\x01\x00")


def image_load():
    import image_load as target
    for kind, data in image_files():
        # One seed detected by content (TGA has no signature to detect),
        # one with its type named.
        if kind != "tga":
            write("image_load", chr(target.HINTS.index(None)) + data)
        if kind in target.HINTS:
            write("image_load", chr(target.HINTS.index(kind)) + data)
    for data in vector_reader_edges():
        write("image_load", chr(target.HINTS.index(None)) + data)


def image_roundtrip():
    import image_roundtrip as target
    # (width, height, format, subsurface, surface alpha), then the pixels,
    # then the PNG level and the JPEG quality.
    shapes = [(3, 2, 0, 0, 0), (5, 4, 1, 1, 2), (4, 3, 3, 0, 0), (2, 5, 5, 1, 0), (7, 1, 6, 0, 1),
              (3, 3, 7, 0, 0), (2, 2, 8, 1, 0), (4, 2, 10, 0, 0), (0, 3, 0, 0, 0)]
    for i, (w, h, kind, sub, alpha) in enumerate(shapes):
        depth = target.FORMATS[kind][0]
        data = "".join(chr((37 * j + 11 * i) & 0xFF) for j in range(w * h * depth // 8))
        write("image_roundtrip", "".join(map(chr, (w, h, kind, sub, alpha))) + data + chr(i % 10) + chr(i % 9))


def render_trees():
    """Trees of each kind the target builds, spelled in its bytes: a window,
    the fast-dissolve flag, then node choices; random bytes reach the rest."""
    import random
    r = random.Random(54)
    for window in range(4):
        for kind in range(7):
            head = chr(window) + chr(kind % 2) + "\x02" + "\x00\x00" + "\x01" + chr(kind)
            write("render_trees", head + "".join(chr(r.randrange(256)) for _ in range(120)))
    # The model renderer's share: a first byte of 12 to 15 picks it and the
    # window; groups nested, a screenshot frame, a movie frame.
    for first, body in ((12, "\x00\x02\x00\x00\x01\x00"), (13, "\x01\x02\x00\x00\x01\x01"),
                        (14, "\x00\x03\x01\x01\x01\x02"), (15, "\x01\x01\x00\x00\x01\x00")):
        write("render_trees", chr(first) + body + "".join(chr(r.randrange(256)) for _ in range(120)))
    # Bit 16: the display made again before the frames; bit 32: groups and
    # a clip of no area.  Both renderers, alone and together.
    for first in (16, 17, 28, 31, 32, 34, 45, 47, 48, 61):
        write("render_trees", chr(first) + "".join(chr(r.randrange(256)) for _ in range(126)))
    # Bit 64: other contexts before and between the frames, with the other
    # bits, both renderers.
    for first in (64, 66, 76, 79, 80, 92, 96, 113, 124):
        write("render_trees", chr(first) + "".join(chr(r.randrange(256)) for _ in range(126)))


def pixel_ops():
    """A pool of surfaces, then calls of each operation with ordinary
    arguments, spelled in the target's bytes: an integer is its value plus
    64, a real eight times its value plus 64, a table its kind, its length
    choice and eight bytes."""
    import pixel_ops as target

    def surface(w, h, kind, frame=None):
        head = chr(w) + chr(h) + chr(kind)
        head += "\x00" + "".join(map(chr, frame)) + "\x5a\x5a\x5a\xff" if frame else "\x01"
        size = min(w * h * target.FORMATS[kind][0] // 8, 16)
        return head + "".join(chr(37 * i & 0xFF) for i in range(size))

    def integer(v):
        return chr(v + 64)

    def real(v):
        return chr(int(v * 8) + 64)

    table = "\x00\x00" + "".join(map(chr, range(0, 256, 32)))
    long_table = "\x00\x06" + "\x10" * 8
    none = chr(131)
    calls = [
        (0, integer(2) * 2 + integer(4) + integer(3)),
        (1, table * 4),
        (2, integer(63) + integer(20) + integer(-5) + integer(0)),
        (3, "", real(1.5) + real(0.5)),
        (4, integer(1) + "\x01"),
        (5, integer(3) + integer(0) + table),
        (6, real(0) * 2 + none * 2 + real(0.5) * 2 + none * 2 + "\x00"),
        (7, real(-0.5) + real(0) + real(1) + real(0.25) + real(0) + real(1) + real(1) + "\x01"),
        (8, "", integer(63)),
        (9, "", integer(3) + table),
        (10, (real(1) + real(0) * 5) * 3 + real(1) + real(0.5)),
        (11, integer(1) * 3 + integer(0) * 2 + long_table),
        (12, real(1) + real(2) + integer(0)),
        (13, ""),
        (14, integer(6)),
    ]
    # Surfaces 0 and 1: 32 bits; 2 and 3: 24 bits; 4: a framed 32-bit
    # subsurface; 5: 8 bits, for staticgray.
    pool = ("\x03" + surface(4, 3, 0) + surface(4, 3, 1) + surface(4, 3, 3) + surface(4, 3, 4) +
            "\x00" + surface(3, 2, 0, (1, 1, 2, 1)) + "\x00" + surface(4, 3, 5))
    pairs = {"32": "\x00\x01", "24": "\x02\x03", "framed": "\x01\x04"}
    for name, pair in sorted(pairs.items()):
        program = pool
        for entry in calls:
            op, extra, args = entry if len(entry) == 3 else (entry[0], None, entry[1])
            if op == 11:
                operands = pair[0] + "\x05"
            else:
                operands = pair
            if extra is not None:  # a third surface (and for imageblend a fourth)
                operands += pair[0] + (pair[1] if op == 9 else "")
            program += "\x01" + chr(op) + operands + args
        write("pixel_ops", program)


# ------------------------------------------------------------ script calls

class Recorder(fuzzsupport.Program):
    """Hands out planned bytes first, then random ones, and keeps every byte
    handed out: what it kept replays the same calls as an input."""

    def __init__(self, rng):
        fuzzsupport.Program.__init__(self, "")
        self.rng, self.planned, self.kept = rng, [], []

    def byte(self):
        b = self.planned.pop(0) if self.planned else self.rng.randrange(256)
        self.kept.append(chr(b))
        return b

    def done(self):
        return False

    def take(self, n):
        return "".join(chr(self.byte()) for _ in range(n))


def script_calls():
    """Every entry called at least once: a seed calls a few entries in a
    row (its window byte, kind bytes and entry bytes are planned, the rest
    random), most of them on a window without GL."""
    import random
    import script_calls as target
    plans = ([(0, i) for i in range(len(target.FUNCTIONS))] + [(2, i) for i in range(len(target.KINDS))] +
             [(3, i) for i in range(len(target.METHODS))] + [(6, i) for i in range(len(target.FIELDS))] +
             [(7, i) for i in range(len(target.KINDS))])
    rng = random.Random(44)
    per_seed = 16
    for start in range(0, len(plans), per_seed):
        recorder = Recorder(rng)
        recorder.planned = [start // per_seed % 4]  # the window: with GL (0), or without
        gl = recorder.byte() & 1 == 0
        target.ready(gl)
        target.state.reset(recorder, gl)
        try:
            for kind, index in plans[start:start + per_seed]:
                recorder.planned = [kind, index >> 8, index & 0xFF]
                target.call_one()
        finally:
            target.disarm()
            target.state.reset(fuzzsupport.Program(""))
        write("script_calls", "".join(recorder.kept))

def reader_files():
    """Valid files the block reader once read wrong: strips that share their
    data past the first 64 KiB, a file of several blocks, a large SVG, and
    separate planes read a row at a time."""
    yield strip_tiff(256, 512, 1, 256, [(0, 65536), (0, 65536)], "\x80" * 65536, data_at=65536)
    yield strip_tiff(256, 768, 1, 256, [(i * 65536, 65536) for i in range(3)], "\x40" * 196608)
    yield ('<svg xmlns="http://www.w3.org/2000/svg" width="6" height="5"><!--' + "x" * 70000 +
           '--><rect width="6" height="5" fill="#204080"/></svg>')
    w, h = 16, 600
    planes = "".join(chr((x * 8 + y * (k + 1) + 64 * k) % 256) for k in range(4) for y in range(h) for x in range(w))
    yield strip_tiff(w, h, 4, 1, [(k * w * h + y * w, w) for k in range(4) for y in range(h)], planes, separate=True)


def image_reader():
    # (read counts, padding before and after the window): one read a byte,
    # reads of a block less one, a mix, and whole blocks.
    readers = ["\x00\x00\x00\x01\x02", "\x00\x7e\x03\x00", "\x02\x00\x3f\x50\x05\x07",
               "\x00\x7f\x00\x00"]
    files = [data for kind, data in image_files() if kind not in ("xcf",)] + list(reader_files())
    for i, data in enumerate(files):
        write("image_reader", readers[i % len(readers)] + data)
    for i, data in enumerate(vector_reader_edges()):
        write("image_reader", readers[i % len(readers)] + data)



def wav(rate, channels, frames, bits=16):
    """A PCM WAV of a square wave as its header declares it."""
    block = channels * bits // 8
    body = ("\x40\x1f" * (frames * block // 2))[:frames * block]
    fmt = struct.pack("<HHIIHH", 1, channels, rate, (rate * block) & 0xffffffff, block, bits)
    return ("RIFF" + struct.pack("<I", 36 + len(body)) + "WAVEfmt " + struct.pack("<I", 16) + fmt + "data" +
            struct.pack("<I", len(body)) + body)


def media_open():
    """Audio and movies in every container and codec the sound suites use,
    made by FFmpeg's encoders, and the shapes that used to cost memory or
    the rest of a file: tiny and absurd rates, channel counts and picture
    rates, a rate declared in a Vorbis header, cut, spliced and garbled
    files, formats that change inside a file.  Each comes with a few choices
    of start, end, video mode, source and read size."""
    import _soundtest as T
    import media_open as target
    from sound_support import garbled, set_vorbis_rate
    folder = tempfile.mkdtemp()
    made = []

    def make(name, **options):
        p = os.path.join(folder, name)
        if not T.make_media(p, **options):
            raise RuntimeError("cannot make " + name)
        with open(p, "rb") as f:
            made.append((name, f.read()))
        return made[-1][1]

    short = dict(seconds=0.3, frequency=330.0)
    for name, codec, rate in (("a.wav", "pcm_s16le", 44100), ("a.mp3", "libmp3lame", 44100),
                              ("a.ogg", "libvorbis", 44100), ("a.flac", "flac", 44100), ("a.opus", "libopus", 48000),
                              ("a.wma", "wmav2", 44100), ("a.webm", "libvorbis", 44100), ("a.mka", "libopus", 48000),
                              ("a.ac3", "ac3", 44100), ("a.aac", "aac", 44100), ("a.m4a", "aac", 44100)):
        make(name, audio_codec=codec, rate=rate, **short)
    make("mono8k.wav", audio_codec="pcm_s16le", rate=8000, channels=1, **short)
    make("noxing.mp3", audio_codec="libmp3lame", muxer_option="write_xing=0", **short)
    make("opus48.webm", audio_codec="libopus", rate=48000, **short)
    small = dict(width=32, height=32)
    make("v.avi", video_codec="mpeg4", pictures=6, fps=10, **small)
    make("va.avi", video_codec="mpeg4", audio_codec="libmp3lame", pictures=6, fps=10, **dict(short, **small))
    make("v.mkv", video_codec="mpeg4", pictures=6, fps=10, colorspace=1, color_range=2, **small)
    make("v.mpg", video_codec="mpeg2video", pictures=12, fps=25, gop=6, b_frames=2, **small)
    for name in ("va.mpg", "va.vob", "va.ts"):
        make(name, video_codec="mpeg1video", audio_codec="mp2", pictures=12, fps=25, gop=6, **dict(short, **small))
    make("fps1.avi", video_codec="mpeg4", pictures=3, fps=1, **small)
    make("fps1000.mkv", video_codec="mpeg4", pictures=20, fps=1000, **small)

    # Declared rates and channel counts no encoder writes.
    for rate, channels in ((1, 1), (1, 2), (3, 1), (999, 1), (2 ** 31 - 1, 1), (384001, 2), (44100, 0),
                           (44100, 255), (0, 2)):
        made.append(("rate%d-%d.wav" % (rate, channels), wav(rate, channels, 4000 if channels <= 2 else 64)))
    vorbis = dict(made)["a.ogg"]
    for rate in (1, 3, 2 ** 31 - 1):
        made.append(("vorbis%d.ogg" % rate, set_vorbis_rate(vorbis, rate)))
    # Cut, spliced and garbled.
    files = dict(made)
    for name in ("a.mp3", "a.ogg", "va.mpg", "v.avi", "a.m4a"):
        data = files[name]
        made.append(("cut-" + name, data[:len(data) // 2]))
        made.append(("garbled-" + name, garbled(data, len(data) // 3)))
    made.append(("spliced", files["a.mp3"][:len(files["a.mp3"]) // 2] + files["a.ogg"][len(files["a.ogg"]) // 2:]))
    mpg, ts = files["va.mpg"], files["va.ts"]
    made.append(("spliced-mpg", mpg[:len(mpg) // 2] + ts[len(ts) // 2:]))
    # Formats that change inside a file: MP3 files joined (channels, rate)
    # and Ogg links chained (one file twice, and two formats), each also
    # read whole with the time of its change, after which it must be heard.
    mp3, ogg = dict(short, audio_codec="libmp3lame"), dict(short, audio_codec="libvorbis")
    for name, first, second in (("mono-stereo.mp3", dict(mp3, channels=1), mp3),
                                ("44k-22k.mp3", mp3, dict(mp3, rate=22050)), ("chained.ogg", ogg, None),
                                ("chained-22k.ogg", ogg, dict(ogg, rate=22050))):
        part = make("part1-" + name, **first)
        change = len(T.decode(os.path.join(folder, "part1-" + name), 44100)[0]) / (4 * 44100.0)
        data = part + (make("part2-" + name, **second) if second else part)
        del made[-2 if second else -1:]
        made.append((name, data))
        write("media_open", target.with_changes(data, [change]))

    choices = [dict(), dict(start=1, end=1, video=1), dict(start=2, video=2, source=1), dict(end=2, chunk=2),
               dict(start=4, end=3, video=1, chunk=1)]
    for i, (name, data) in enumerate(made):
        write("media_open", target.header(**choices[i % len(choices)]) + data)
        if name.startswith("va") or name.startswith("v."):
            write("media_open", target.header(start=1, video=1, source=1) + data)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        globals()[name]()
