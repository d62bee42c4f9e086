"""Hostile image files and the base of the suites that load them, each in
a fresh process: a crash or an out-of-memory ending is the failure they
guard against."""

import os
import struct
import tempfile
import textwrap
import zlib

import pixels
import support

TOO_LARGE = "Image size %dx%d is past the largest loaded (32768 a side, 268435456 pixels)."

# The head of every child script: the support modules importable, and
# tell(), which loads a file object and prints what came of it.
LOADER = support.CHILD_PATH + textwrap.dedent("""
    import sys, StringIO
    import gorble_sdl2.image as image
    from gorble_sdl2.error import error

    def tell(f, hint=""):
        try:
            s = image.load(f, hint)
        except error as e:
            print "error:", str(e)
        else:
            print "loaded %dx%d" % s.get_size()
    """)

# The file named first, from a StringIO, with the name hint given second.
CHILD = LOADER + 'tell(StringIO.StringIO(open(sys.argv[1], "rb").read()), *sys.argv[2:3])\n'



def chunk(tag, body):
    """A chunk of an IFF file (big-endian length, padded to even)."""
    return tag + struct.pack(">I", len(body)) + body + ("\0" if len(body) % 2 else "")


def png(w, h):
    """A real w x h greyscale PNG."""
    return pixels.png(w, h, 0, 8, ("\0" + "\x80" * w) * h)


def gif(codes, code_size, w, h, prefix=""):
    """A GIF of one w x h picture whose LZW data are `codes`, packed at the
    widths given (a list of (code, bits)); `prefix` goes before the image
    descriptor."""
    value = bits = 0
    data = ""
    for code, width in codes:
        value |= code << bits
        bits += width
        while bits >= 8:
            data += chr(value & 0xFF)
            value >>= 8
            bits -= 8
    if bits:
        data += chr(value)
    blocks = "".join(chr(len(data[i:i + 255])) + data[i:i + 255] for i in range(0, len(data), 255))
    colours = 2 << code_size - 1
    return ("GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | (code_size - 1), 0, 0) + "\x40" * (3 * colours) +
            prefix + "," + struct.pack("<HHHHB", 0, 0, w, h, 0) + chr(code_size) + blocks + "\0;")


def looping_gif():
    """Codes that make two table entries each other's prefix: code 12 when
    the next free entry is 10 sets entry 10 and leaves 12 as the previous
    code; 11 (the next free) makes entry 11's prefix 12; any code then
    makes entry 12's prefix 11.  Code 11 then chains 11, 12, 11, ..."""
    return gif([(0, 4), (12, 4), (11, 4), (0, 4), (11, 4)], 3, 16, 1)


def ilbm(planes, w=4, h=1):
    bmhd = struct.pack(">HHhhBBBBHBBHH", w, h, 0, 0, planes, 0, 0, 0, 0, 1, 1, w, h)
    body = chunk("BMHD", bmhd) + chunk("CMAP", "\x10\x20\x30\x40\x50\x60") + chunk("BODY", "\0" * (2 * planes * h))
    return "FORM" + struct.pack(">I", 4 + len(body)) + "ILBM" + body


def xcf(props, rest=""):
    """The head of a 2 x 2 RGB XCF with the given properties."""
    return "gimp xcf file\0" + struct.pack(">III", 2, 2, 0) + props + rest


def xcf_huge_colour_map():
    """40 bytes: a colour map of 0x55555556 entries, whose 3 bytes each the
    reader allocates in full but reads wrapped to 32 bits (2 bytes)."""
    return xcf(struct.pack(">III", 1, 4 + 3 * 0x55555556 & 0xFFFFFFFF, 0x55555556) + "\x10\x20")


def xcf_far_layer():
    """A layer far past the file's end, then a real one whose tiles the
    reader allocates unchecked."""
    props = struct.pack(">II", 17, 1) + "\0" + struct.pack(">II", 0, 0)  # no compression
    layers_at = 26 + len(props)
    layer_at = layers_at + 16
    layer = struct.pack(">III", 2, 2, 0) + struct.pack(">I", 2) + "L\0" + struct.pack(">IIIII", 8, 4, 1, 0, 0)
    hierarchy_at = layer_at + len(layer) + 8
    hierarchy = struct.pack(">III", 2, 2, 3)
    level_at = hierarchy_at + len(hierarchy) + 8
    level = struct.pack(">II", 2, 2)
    tile_at = level_at + len(level) + 8
    return xcf(props, struct.pack(">IIII", 0x0FFFFFFE, layer_at, 0, 0) + layer + struct.pack(">II", hierarchy_at, 0) +
               hierarchy + struct.pack(">II", level_at, 0) + level + struct.pack(">II", tile_at, 0) + "\x80" * 12)


def dashed_svg():
    """A 16 x 16 picture whose dashed, very wide round-capped stroke makes
    the vector rasteriser's edge list grow past the bound."""
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><path d="M0 0H1e5" stroke="#000" '
            'stroke-width="8e6" stroke-linecap="round" stroke-dasharray="1"/></svg>')


def tiff(entries, padding=0):
    """A little-endian TIFF whose one directory holds `entries` ((tag,
    type, value) of SHORT, LONG or LONG8, or (tag, type, offset, count)),
    `padding` bytes in front of it."""
    entries = sorted(entries, key=lambda e: e[0])
    ifd = 8 + padding
    wide_at = ifd + 2 + 12 * len(entries) + 4
    body, wide = "", ""
    for entry in entries:
        tag, kind, value = entry[:3]
        if len(entry) == 4:  # a count of values found at the offset `value`
            body += struct.pack("<HHII", tag, kind, entry[3], value)
        elif kind == 16:
            body += struct.pack("<HHII", tag, kind, 1, wide_at + len(wide))
            wide += struct.pack("<Q", value)
        elif kind == 3:
            body += struct.pack("<HHIHH", tag, kind, 1, value, 0)
        else:
            body += struct.pack("<HHII", tag, kind, 1, value)
    return "II*\0" + struct.pack("<I", ifd) + "\0" * padding + struct.pack("<H", len(entries)) + body + "\0" * 4 + wide


def tiled_tiff(side, bits):
    """A 1 x 1 grey picture in one side x side tile of deflated zeros."""
    data = zlib.compress("\0" * 65536)

    def tags(at):
        return [(256, 4, 1), (257, 4, 1), (258, 3, bits), (259, 3, 8), (262, 3, 1), (277, 3, 1), (322, 4, side),
                (323, 4, side), (324, 4, at), (325, 4, len(data))]
    return tiff(tags(len(tiff(tags(0))))) + data


STEP = 1 << 16  # the load reads the file in blocks of this, and keeps the last few


def packbits_strips(strips, array_at):
    """The tags of a 1-pixel-wide grey picture of `strips` one-row PackBits
    strips, whose offsets and byte counts are both the array of LONGs at
    `array_at`."""
    return [(256, 4, 1), (257, 4, strips), (258, 3, 8), (259, 3, 32773), (262, 3, 1), (273, 4, array_at, strips),
            (277, 3, 1), (278, 4, 1), (279, 4, array_at, strips)]


def rereading_tiff(strips, inside=False):
    """A TIFF whose strips all name the STEP bytes at STEP: past the block
    the header is read in, and each read of them a read of a block or more,
    which is not kept, so every strip reads them from the file again.  One
    array of STEP values is every strip's offset and byte count; with
    `inside` (16384 strips) it is those STEP bytes themselves, else it
    follows the directory."""
    array = struct.pack("<I", STEP) * strips
    at = STEP if inside else 2 * STEP + len(tiff(packbits_strips(strips, 0))) - 8
    data = tiff(packbits_strips(strips, at), 2 * STEP - 8)
    if inside:
        return data[:STEP] + array + data[STEP + len(array):]
    return data + array


def strip_tags(w, h):
    """The tags of an 8-bit greyscale picture in one strip."""
    return [(258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 8), (277, 3, 1), (278, 4, h), (279, 4, w * h)]


def pcx(x0, y0, x1, y1, planes=1):
    return struct.pack("<BBBBhhhhHH", 10, 5, 1, 8, x0, y0, x1, y1, 72, 72) + "\0" * 49 + chr(planes) + "\0" * 62 + "\0" * 64


def jpeg_frame(w, h, components, marker="\xc2"):
    """A JPEG's start and frame header, no scan data."""
    frame = struct.pack(">BHHB", 8, h, w, components) + "".join(chr(i + 1) + "\x11\0" for i in range(components))
    return "\xff\xd8" + "\xff" + marker + struct.pack(">H", 2 + len(frame)) + frame + "\xff\xd9"


def webp_lossless(w, h):
    """The head of a lossless WebP of w x h."""
    bits = 0x2f | (w - 1) << 8 | (h - 1) << 22
    data = struct.pack("<Q", bits)[:5] + "\0" * 11
    return "RIFF" + struct.pack("<I", 4 + 8 + len(data)) + "WEBP" + "VP8L" + struct.pack("<I", len(data)) + data


def icon(entries):
    """An icon directory over `entries` (width, data): each entry's data
    follows the directory."""
    head = struct.pack("<HHH", 0, 1, len(entries))
    at = 6 + 16 * len(entries)
    directory, data = "", ""
    for width, body in entries:
        directory += struct.pack("<BBBBHHII", width % 256, width % 256, 0, 0, 1, 32, len(body), at + len(data))
        data += body
    return head + directory + data


def bitmap_entry(w):
    """A 32-bit icon bitmap of w x w with its mask."""
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * w, 1, 32, 0, 0, 0, 0, 0, 0)
    return info + "\x20\x40\x60\xff" * (w * w) + "\0" * (4 * w * ((w + 31) // 32))


class HostileTest(support.TestCase):

    def setUp(self):
        self.dir = self.temporary_directory()

    def load(self, data, hint="", hang_guard=support.HANG_GUARD):
        """What loading `data` from a StringIO does in a fresh process (one
        still working after the hang guard is killed, and fails)."""
        handle, path = tempfile.mkstemp(dir=self.dir)
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        status, out, err = support.run_source(CHILD, path, *([hint] if hint else []), hang_guard=hang_guard)
        self.assertEqual(status, 0, err[-3000:])
        return out.strip().splitlines()[-1]

    def printed(self, source, data):
        """The lines a child script prints, given the path of a file of
        `data`."""
        path = os.path.join(self.dir, "file")
        with open(path, "wb") as f:
            f.write(data)
        status, out, err = support.run_source(source, path)
        self.assertEqual(status, 0, err[-3000:])
        return out.strip().splitlines()

    def measured(self, source, data):
        """What a child script, given the path of a file of `data`, prints
        last: a result line, then a figure."""
        result, figure = self.printed(source, data)[-2:]
        return result, int(figure)


TOO_MUCH = "Image data of %d bytes is past the largest loaded (%d bytes)."
LARGEST_BYTES = (1 << 30) + (1 << 26)
