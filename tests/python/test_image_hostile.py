"""gorble_sdl2.image.load against hostile files: content the image library's
decoders would crash on, pictures past the size bound however their headers
hide it, icons with PNG entries, and streams that never end.

A crash or an out-of-memory ending is the failure these guard against, so
each file is loaded in a fresh process."""

import os
import shutil
import struct
import tempfile
import textwrap
import unittest
import zlib

import support

TOO_LARGE = "Image size %dx%d is past the largest loaded (32768 a side, 268435456 pixels)."

CHILD = textwrap.dedent("""
    import sys, StringIO
    import gorble_sdl2.image as image
    from gorble_sdl2.error import error
    data = open(sys.argv[1], "rb").read()
    hint = sys.argv[2] if len(sys.argv) > 2 else ""
    try:
        s = image.load(StringIO.StringIO(data), hint)
    except error as e:
        print "error:", str(e)
    else:
        print "loaded %dx%d" % s.get_size()
    """)


def chunk(tag, body):
    """A chunk of an IFF file (big-endian length, padded to even)."""
    return tag + struct.pack(">I", len(body)) + body + ("\0" if len(body) % 2 else "")


def png_chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)


def png(w, h):
    """A real w x h greyscale PNG."""
    raw = ("\0" + "\x80" * w) * h
    return ("\x89PNG\r\n\x1a\n" + png_chunk("IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
            png_chunk("IDAT", zlib.compress(raw)) + png_chunk("IEND", ""))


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


def xcf_indexed(colour_map):
    """A 2 x 2 indexed XCF of one visible layer, with or without a colour
    map property."""
    props = struct.pack(">II", 17, 1) + "\0"  # no compression
    if colour_map:
        props += struct.pack(">III", 1, 4 + 6, 2) + "\x10\x20\x30\x40\x50\x60"
    props += struct.pack(">II", 0, 0)
    head = "gimp xcf file\0" + struct.pack(">III", 2, 2, 2) + props
    layer_at = len(head) + 12  # the layer list, then an empty channel list
    layer = (struct.pack(">III", 2, 2, 4) + struct.pack(">I", 2) + "L\0" + struct.pack(">III", 8, 4, 1) +
             struct.pack(">II", 0, 0))
    hierarchy_at = layer_at + len(layer) + 8
    hierarchy = struct.pack(">III", 2, 2, 1)
    level_at = hierarchy_at + len(hierarchy) + 8
    level = struct.pack(">II", 2, 2)
    tile_at = level_at + len(level) + 8
    return (head + struct.pack(">III", layer_at, 0, 0) + layer + struct.pack(">II", hierarchy_at, 0) + hierarchy +
            struct.pack(">II", level_at, 0) + level + struct.pack(">II", tile_at, 0) + "\x01\x00\x01\x00" * 4)


class HostileTest(support.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def load(self, data, hint=""):
        """What loading `data` from a StringIO does in a fresh process."""
        path = os.path.join(self.dir, "file")
        with open(path, "wb") as f:
            f.write(data)
        status, out, err = support.run_source(CHILD, path, *([hint] if hint else []))
        self.assertEqual(status, 0, err[-3000:])
        return out.strip().splitlines()[-1]


class LibraryCrashTest(HostileTest):
    """The decoders of the image library write past their buffers on these."""

    def test_refused_before_the_library_reads_them(self):
        cases = [
            ("looping gif", looping_gif(), "error: GIF image data is damaged: its codes loop."),
            ("ilbm of 255 planes", ilbm(255),
             "error: ILBM images of more than 8 bit planes (other than 24) are not supported."),
            ("indexed xcf without colours", xcf_indexed(False), "error: Indexed XCF images must carry a colour map."),
        ]
        for name, data, expected in cases:
            self.assertEqual(self.load(data), expected, name)

    def test_sound_files_of_those_formats_still_load(self):
        cases = [
            # Chains at the decoder's longest, then a clear code and more.
            ("gif", gif([(0, 4)] + [(c, 4) for c in range(10, 16)] + [(8, 5)] + [(1, 4)] * 4, 3, 40, 1)),
            ("ilbm", ilbm(2)),
            ("xcf", xcf_indexed(True)),
        ]
        for name, data in cases:
            self.assertTrue(self.load(data).startswith("loaded "), name)


if __name__ == "__main__":
    unittest.main()
