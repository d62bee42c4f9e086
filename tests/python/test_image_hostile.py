"""gorble_sdl2.image.load against hostile files: content the image library's
decoders would crash on, pictures past the size bound however their headers
hide it, icons with PNG entries, and streams that never end.

A crash or an out-of-memory ending is the failure these guard against, so
each file is loaded in a fresh process."""

import os
import struct
import tempfile
import textwrap
import unittest
import zlib

import pixels
import support
from pixels import xcf as xcf_file, xpm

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


class LibraryCrashTest(HostileTest):
    """The decoders of the image library write past their buffers on these."""

    def test_refused_before_the_library_reads_them(self):
        cases = [
            ("looping gif", looping_gif(), "error: GIF image data is damaged: its codes loop."),
            ("ilbm of 255 planes", ilbm(255),
             "error: ILBM images of more than 8 bit planes (other than 24) are not supported."),
        ]
        for name, data, expected in cases:
            self.assertEqual(self.load(data), expected, name)

    def test_a_vector_picture_past_the_bound_is_abandoned(self):
        # The vector rasteriser writes through a refused block; it is
        # abandoned where the budget would refuse it, and what it took is
        # freed: loads go on in the same process.
        small = '<svg xmlns="http://www.w3.org/2000/svg" width="5" height="4"><rect width="3" height="2"/></svg>'
        source = LOADER + "tell(StringIO.StringIO(%r))\ntell(StringIO.StringIO(%r))\n" % (dashed_svg(), small)
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, err[-3000:])
        refused, loaded = out.strip().splitlines()[-2:]
        # Whichever bound it reaches first, memory or processor time, the
        # decoder is abandoned the same way.
        past_memory = (refused.startswith("error: Image data of ") and
                       refused.endswith("is past the largest loaded (%d bytes)." % LARGEST_BYTES))
        past_time = refused == "error: SVG image drawing is past the longest allowed (10 seconds of processor time)."
        self.assertTrue(past_memory or past_time, refused)
        self.assertEqual(loaded, "loaded 5x4")

    def test_the_stream_is_closed_once_whatever_the_decoder_does(self):
        # Abandoned, decoded, or failed: the decoder never closes the
        # stream itself (it may be abandoned just after it would have), and
        # the load closes it once.
        small = '<svg xmlns="http://www.w3.org/2000/svg" width="5" height="4"><rect width="3" height="2"/></svg>'
        source = LOADER + textwrap.dedent("""
            class Counted(StringIO.StringIO):
                closes = 0

                def close(self):
                    Counted.closes += 1
                    StringIO.StringIO.close(self)

            for data, hint in ((%r, ""), (%r, ""), (%r, ""), (%r, "x.tga")):
                Counted.closes = 0
                tell(Counted(data), hint)
                print Counted.closes
            """) % (dashed_svg(), small, png(7, 5)[:40], "\0" * 20)
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, err[-3000:])
        lines = out.strip().splitlines()[-8:]
        self.assertTrue(lines[0].startswith("error: "), lines[0])
        self.assertEqual(lines[2], "loaded 5x4")
        self.assertTrue(lines[4].startswith("error: "), lines[4])
        self.assertTrue(lines[6].startswith("error: "), lines[6])
        self.assertEqual(lines[1::2], ["1"] * 4)

    def test_sound_files_of_those_formats_still_load(self):
        cases = [
            # Chains at the decoder's longest, then a clear code and more.
            ("gif", gif([(0, 4)] + [(c, 4) for c in range(10, 16)] + [(8, 5)] + [(1, 4)] * 4, 3, 40, 1)),
            ("ilbm", ilbm(2)),
        ]
        for name, data in cases:
            self.assertTrue(self.load(data).startswith("loaded "), name)


def colliding_keys(count, table):
    """`count` keys of three printable characters that the XPM reader's
    hash puts in one chain of a table of `table` entries."""
    printable = [c for c in range(35, 127) if chr(c) != "\\"]
    keys = [chr(a) + chr(b) + chr(c) for a in printable for b in printable for c in printable
            if ((a * 33 + b) * 33 + c) % table == 0]
    return keys[:count]


class XpmXcfTest(HostileTest):
    """The XPM and XCF readers allocate what their headers say at once and
    use it unchecked: past the bound, or past what the reader can walk
    safely, the file is refused before the reader sees it; within it, the
    reader draws it."""

    def test_xpm_headers_past_the_bound(self):
        grey = [("a", "#808080"), ("b", "None")]
        cases = [
            ("a width past the bound", xpm(40000, 1, grey, ["a" * 40000]), "error: " + TOO_LARGE % (40000, 1)),
            ("a number past an int", '/* XPM */\n"1 1 4294967297 1",\n"a c red",\n"a"\n',
             "error: XPM image header is damaged."),
            # A million colours of a thousand characters: a gigabyte of keys.
            ("keys past the bound", '/* XPM */\n"1 1 1000000 2000",\n', "error: Image data of "),
            ("more colours than any picture", '/* XPM */\n"1 1 20000000 4",\n',
             "error: XPM image of more colours than the most loaded (16777216)."),
            # The reader reads past a colour line shorter than its key.
            ("a colour line shorter than a key", xpm(1, 1, [("a", "red")], ["aaaa"], cpp=4).replace('"a c red"', '"a"'),
             "error: XPM image colour table is damaged."),
            # With one character a pixel, a pixel of no colour is looked
            # up through a null entry.
            ("a pixel of no colour", xpm(3, 2, grey, ["aba", "abz"]),
             "error: XPM image has pixels of no colour in its table."),
            # Every lookup walks a chain of 300 keys of one hash.
            ("keys in one chain", xpm(8192, 8192, [(k, "red") for k in colliding_keys(300, 512)], [], cpp=3),
             "error: XPM image colour lookups are past the most allowed."),
        ]
        for name, data, expected in cases:
            out = self.load(data)
            self.assertTrue(out.startswith(expected), (name, out))

    def test_xpm_files_within_the_bound_load(self):
        keys = colliding_keys(300, 512)
        cases = [
            ("a row of 30000", xpm(30000, 1, [("a", "red")], ["a" * 30000]), "loaded 30000x1"),
            ("keys in one chain, a small picture", xpm(64, 1, [(k, "red") for k in keys], [keys[299] * 64], cpp=3),
             "loaded 64x1"),
            ("the last pixel's colour known", xpm(3, 2, [("a", "#808080"), ("b", "None")], ["aba", "abb"]),
             "loaded 3x2"),
        ]
        for name, data, expected in cases:
            self.assertEqual(self.load(data), expected, name)

    def test_xcf_past_the_bound(self):
        px = "\x80" * 16
        layer = (2, 2, 4, 0, 0, [px])
        cases = [
            ("a colour map past the bound", xcf_huge_colour_map(), "error: Image data of "),
            ("a canvas past the bound", xcf_file(40000, 2, [layer]), "error: " + TOO_LARGE % (40000, 2)),
            # A tile without compression is read as long as its pixels.
            ("a tile shorter than its pixels",
             xcf_file(2, 2, [(2, 2, 4, 0, 0, ["\x80", px])]),
             "error: XCF image tile is shorter than its pixels."),
            # Indexed pixels are looked up in the colour map it lacks.
            ("indexed without a colour map", xcf_file(2, 2, [(2, 2, 1, 0, 0, ["\0" * 4])], image_type=2),
             "error: XCF image is indexed and has no colour map."),
            # Each layer is copied onto the whole canvas: 1100 of them.
            ("layers past the work bound", many_layers(4096, 1100),
             "error: XCF image of more layers, channels and tiles than the most loaded."),
        ]
        for name, data, expected in cases:
            out = self.load(data)
            self.assertTrue(out.startswith(expected), (name, out))

    def test_xcf_files_within_the_bound_load(self):
        cases = [
            ("a layer far past the end, then a real one", xcf_far_layer(), "loaded 2x2"),
            ("the same layer many times", many_layers(256, 1100), "loaded 256x256"),
            ("indexed, a colour map of one colour",
             xcf_file(2, 2, [(2, 2, 1, 0, 0, ["\0\x05\xff\0"])], image_type=2, colour_map=[(1, 2, 3)]),
             "loaded 2x2"),
            # The reader frees its colour map only when the map has colours:
            # the load frees the empty one's block (the sanitizers' leak
            # check runs at the child's exit).
            ("a colour map of no colours", xcf_file(2, 2, [(2, 2, 4, 0, 0, ["\x80" * 16])], colour_map=[]),
             "loaded 2x2"),
            ("indexed, a colour map of no colours",
             xcf_file(2, 2, [(2, 2, 1, 0, 0, ["\0\x05\xff\0"])], image_type=2, colour_map=[]), "loaded 2x2"),
            # The second map resizes the first's block to nothing: a block
            # still, as the device's C library gives, not a null the reader
            # would take as a failure and free the block again.
            ("a colour map, then one of no colours",
             xcf(struct.pack(">III", 1, 13, 3) + "\x10\x20\x30" * 3 + struct.pack(">III", 1, 4, 0) +
                 struct.pack(">II", 0, 0) + "\0" * 8), "loaded 2x2"),
        ]
        for name, data, expected in cases:
            self.assertEqual(self.load(data), expected, name)

    def test_a_block_the_c_library_refuses(self):
        # A colour map of 134,217,728 colours: a block of 384 MiB, within the
        # bound, which a device may refuse (here the child's address space
        # or the sanitizers' largest allocation stops short of it).  The
        # reader would use the null; the load fails as out of memory.
        path = os.path.join(self.dir, "colours.xcf")
        with open(path, "wb") as f:
            f.write(xcf(struct.pack(">III", 1, 0, 1 << 27) + "\x10\x20\x30"))
        # An emulator's user mode takes no address-space limit (it would
        # bind the emulator itself): the child says whether the C library
        # refuses the block, and where it gives it the load must be whole.
        source = LOADER + textwrap.dedent("""
            import ctypes, resource
            libc = ctypes.CDLL(None)
            if not hasattr(libc, "__asan_init"):
                with open("/proc/self/statm") as f:
                    mapped = int(f.read().split()[0]) * resource.getpagesize()
                resource.setrlimit(resource.RLIMIT_AS, (mapped + (256 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
                libc.malloc.restype = ctypes.c_void_p
                block = libc.malloc(384 << 20)
                print "refused" if not block else "given"
                libc.free(ctypes.c_void_p(block))
            else:
                print "refused"
            tell(StringIO.StringIO(open(sys.argv[1], "rb").read()))
            """)
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "max_allocation_size_mb=256" + (":" + env["ASAN_OPTIONS"] if "ASAN_OPTIONS" in env else "")
        status, out, err = support.run_source(source, path, env=env, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, err[-3000:])
        lines = out.strip().splitlines()
        expected = {"refused": "error: Out of memory", "given": "loaded 2x2"}
        self.assertIn(lines[-2], expected, out)
        self.assertEqual(lines[-1], expected[lines[-2]])

    def test_what_sdl_makes_in_a_load_outlives_it(self):
        # SDL makes its log's lock at its first message, here the reader's
        # word on a depth it does not know, inside the first load: the lock
        # is SDL's, and serves the messages of the loads after it.
        path = os.path.join(self.dir, "depth.xcf")
        with open(path, "wb") as f:
            f.write(xcf_file(2, 2, [(2, 2, 5, 0, 0, ["\x80" * 16])]))
        source = LOADER + 'for i in range(3):\n    tell(StringIO.StringIO(open(sys.argv[1], "rb").read()))\n'
        status, out, err = support.run_source(source, path, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, err[-3000:])
        self.assertEqual(out.strip().splitlines()[-3:], ["loaded 2x2"] * 3)
        self.assertEqual(err.count("bpp (5)"), 3, err[-3000:])


def many_layers(side, count):
    """A side x side XCF whose list of layers names its one layer `count`
    times: each is copied onto the whole canvas."""
    return xcf_file(side, side, [(side, side, 4, 0, 0, [])], repeat=count)


TOO_MUCH = "Image data of %d bytes is past the largest loaded (%d bytes)."
LARGEST_BYTES = (1 << 30) + (1 << 26)


class BoundTest(HostileTest):
    """No picture past the bound loads, whatever its header says or hides:
    what the decoders allocate is counted as they take it."""

    def test_pictures_past_the_bound(self):
        window = 1 << 20  # past what the header reader looks at
        cases = [
            # The decoder keeps the first of a repeated tag.
            ("tiff, a repeated width", tiff([(256, 4, 20000), (256, 4, 1), (257, 4, 20000)] + strip_tags(1, 1)),
             TOO_LARGE % (20000, 20000)),
            ("tiff, an 8-byte height", tiff([(256, 4, 20000), (257, 16, 20000)] + strip_tags(1, 1)),
             TOO_LARGE % (20000, 20000)),
            # A directory is read wherever it is: what it says is allocated
            # outside SDL.
            ("tiff, its directory far in", tiff([(256, 4, 20000), (257, 4, 20000)] + strip_tags(1, 1), window),
             TOO_LARGE % (20000, 20000)),
            ("gif, a stray byte before the picture",
             gif([(8, 4), (9, 4)], 3, 1, 1).replace(",\0\0\0\0\x01\0\x01\0", "\x07,\0\0\0\0" + struct.pack("<HH", 20000, 20000)),
             TOO_LARGE % (20000, 20000)),
            ("pcx, corners read signed", pcx(-20000, 0, 19999, 0), TOO_LARGE % (40000, 1)),
            ("ilbm, a second header", ilbm(1)[:12] + chunk("BMHD", struct.pack(">HHhhBBBBHBBHH", 4, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 4, 1)) +
             ilbm(1, 20000, 20000)[12:], TOO_LARGE % (20000, 20000)),
            ("svg, a size the header reader misses",
             '<svg xmlns="http://www.w3.org/2000/svg" style="font-size:1000px" width="20em" height="20em"/>',
             "Image data of "),
            ("jpeg, progressive coefficients", jpeg_frame(16384, 16384, 4),
             TOO_MUCH % (16384 * 16384 * 8, LARGEST_BYTES)),
            # The decoder reads segments as far as they go.
            ("jpeg, its frame past other segments",
             "\xff\xd8" + ("\xff\xe1" + struct.pack(">H", 65535) + "\0" * 65533) * 17 + jpeg_frame(16384, 16384, 4)[2:],
             TOO_MUCH % (16384 * 16384 * 8, LARGEST_BYTES)),
            # A baseline file whose first scan has one of three components.
            ("jpeg, scans one component at a time", jpeg_frame(12000, 12000, 3, "\xc0")[:-2] +
             "\xff\xda" + struct.pack(">HB", 8, 1) + "\1\0\0\x3f\0" + "\xff\xd9", "Image data of "),
            # Its pixels are decoded into a buffer of their own first.
            ("webp, lossless at the pixel bound", webp_lossless(16384, 16384), "Image data of "),
            # The decoder allocates and clears a whole tile outside SDL,
            # whatever the picture's size.
            ("tiff, a 1x1 picture in one 32768x32768 tile", tiled_tiff(32768, 16),
             TOO_MUCH % (32768 * 32768 * 2, LARGEST_BYTES)),
        ]
        for name, data, expected in cases:
            out = self.load(data)
            self.assertTrue(out.startswith("error: " + expected), (name, out))
            if expected == "Image data of ":
                self.assertTrue(out.endswith("is past the largest loaded (%d bytes)." % LARGEST_BYTES), (name, out))

    def test_real_pictures_below_the_bound_load(self):
        self.assertEqual(self.load(png(3000, 2000)), "loaded 3000x2000")
        self.assertEqual(self.load(tiff([(256, 4, 3), (257, 4, 2)] + strip_tags(3, 2)) + "\x80" * 6), "loaded 3x2")


JPEG_SCAN = "\xff\xda" + struct.pack(">HBBBBBB", 8, 1, 1, 0, 1, 63, 0x10)  # an empty AC refinement


def progressive_jpeg(scans, more=0):
    """A 64 x 64 progressive JPEG of one component whose frame is followed
    by `scans` empty scans, then stray bytes and `more` scans."""
    return jpeg_frame(64, 64, 1)[:-2] + JPEG_SCAN * scans + "\x00\xff\x00" + JPEG_SCAN * more + "\xff\xd9"


def zero_length_app1(scans):
    """A progressive JPEG whose first scan is followed by an application
    segment whose length is 0, then `scans` more scans."""
    return jpeg_frame(64, 64, 1)[:-2] + JPEG_SCAN + "\xff\xe1\x00\x00" + JPEG_SCAN * scans + "\xff\xd9"


class WorkTest(HostileTest):
    """Time is bounded as memory is: every scan of a JPEG walks every block
    of its picture."""

    def test_more_scans_than_any_encoder_writes(self):
        refused = "error: JPEG image of more scans than any encoder writes."
        self.assertEqual(self.load(progressive_jpeg(257)), refused)
        # Scans of a damaged file are counted to its end, past stray bytes.
        self.assertEqual(self.load(progressive_jpeg(200, 100)), refused)
        # The decoder reads on past a segment too short for its own length.
        self.assertEqual(self.load(zero_length_app1(300)), refused)
        self.assertNotEqual(self.load(progressive_jpeg(256)), refused)
        self.assertNotEqual(self.load(zero_length_app1(255)), refused)

    def test_a_segment_of_no_length_in_a_real_file(self):
        import gorble_sdl2.image as image
        from gorble_sdl2.surface import Surface
        path = os.path.join(self.dir, "real.jpg")
        image.save(Surface((24, 16), 0, 32), path)
        with open(path, "rb") as f:
            data = f.read()
        # (Before the first scan the library's own test refuses such a file.)
        for marker in ("\xe1", "\xe0", "\xfe"):
            self.assertEqual(self.load(data[:-2] + "\xff" + marker + "\x00\x00" + data[-2:]), "loaded 24x16", repr(marker))


PEAK = LOADER + textwrap.dedent("""
    import resource
    data = open(sys.argv[1], "rb").read()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    tell(StringIO.StringIO(data))
    print (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
    """)


def text_png(chunks):
    """A 1 x 1 PNG with `chunks` zTXt chunks of 7,900,000 bytes each once
    inflated (under libpng's own limit for one chunk)."""
    text = pixels.png_chunk("zTXt", "Comment\0\0" + zlib.compress("a" * 7900000, 9))
    head = png(1, 1)
    return head[:33] + text * chunks + head[33:]


class MemoryTest(HostileTest):
    """Memory the decoders take outside the budget is bounded too: the
    child's peak shows it."""

    def peak(self, data):
        return self.measured(PEAK, data)

    def test_tiff_tags_over_the_same_bytes(self):
        # Tags the decoder does not know, each naming the same 16 MiB of
        # values: it reads and keeps a copy for each.
        def tagged(copies):
            data_at, count = 4096, 1 << 22
            tags = [(256, 4, 64), (257, 4, 64)] + strip_tags(64, 64)
            tags += [(65000 + i, 4, data_at, count) for i in range(copies)]
            return tiff(tags).ljust(data_at, "\0") + "\x01\0\0\0" * count
        result, megabytes = self.peak(tagged(60))
        self.assertTrue(result.startswith("error: Image data of ") and
                        result.endswith("is past the largest loaded (%d bytes)." % LARGEST_BYTES), result)
        self.assertLess(megabytes, 64)
        self.assertEqual(self.peak(tagged(4))[0], "loaded 64x64")

    def test_png_text_is_not_kept(self):
        # 24 chunks would hold 190 MB of text.
        result, megabytes = self.peak(text_png(24))
        self.assertEqual(result, "loaded 1x1")
        self.assertLess(megabytes, 64)


CREDIT = LOADER + textwrap.dedent("""
    from gorble_sdl2.surface import Surface
    from support import FileReader

    class Freeing(FileReader):
        # Drops a Surface made before the load at its first read.
        def __init__(self, data, held):
            FileReader.__init__(self, data=data)
            self.held = held
        def read(self, n):
            del self.held[:]
            return FileReader.read(self, n)
        def close(self):
            pass

    tell(Freeing(open(sys.argv[1], "rb").read(), [Surface((4096, 4096), 0, 32)]))
    """)


class CreditTest(HostileTest):

    def test_blocks_from_before_the_load_are_not_credited(self):
        # The decoder's buffer and the picture (676,000,000 and 507,000,000
        # bytes) are past the bound together; a 64 MiB Surface the file
        # object frees during the load does not make room.
        out = self.printed(CREDIT, webp_lossless(13000, 13000))[-1]
        self.assertTrue(out.startswith("error: Image data of ") and
                        out.endswith("is past the largest loaded (%d bytes)." % LARGEST_BYTES), out)


# The picture named first, loaded through file objects whose script code
# (a method the load calls before any decoder runs, the look-up of read, the
# name hint's encode) makes a Surface past the load's bound, the first time
# it runs, and keeps it.
SCRIPT_SURFACES = LOADER + textwrap.dedent("""
    from gorble_sdl2.surface import Surface

    data = open(sys.argv[1], "rb").read()
    kept = []

    def make():
        if not kept:
            kept.append(Surface((17000, 17000), 0, 32))

    class File(object):
        def __init__(self, where):
            self.where, self.f = where, StringIO.StringIO(data)

        def seek(self, *args):
            if self.where == "seek":
                make()
            return self.f.seek(*args)

        def tell(self):
            if self.where == "tell":
                make()
            return self.f.tell()

        def __getattr__(self, name):
            if name == "read" and self.where == "read":
                make()
            return getattr(self.f, name)

    class Hint(unicode):
        def encode(self, *args):
            make()
            return unicode.encode(self, *args)

    for where in ("seek", "tell", "read", "encode"):
        tell(File(where), Hint(u"a.png") if where == "encode" else "")
        print where, len(kept)
        del kept[:]
    """)


class ScriptChargeTest(HostileTest):

    def test_script_code_a_load_runs_is_not_charged_to_it(self):
        lines = self.printed(SCRIPT_SURFACES, png(7, 5))[-8:]
        self.assertEqual(lines, sum([["loaded 7x5", "%s 1" % where] for where in ("seek", "tell", "read", "encode")],
                                    []))


class IconTest(HostileTest):

    def test_entries_holding_png_files(self):
        # The image library reads the bitmap; a PNG entry is none.
        self.assertEqual(self.load(icon([(16, bitmap_entry(16)), (256, png(256, 256))])), "loaded 16x16")
        out = self.load(icon([(256, png(256, 256))]))
        self.assertTrue(out.startswith("error: ") and "Image size" not in out, out)


ENDLESS = LOADER + textwrap.dedent("""
    from support import EndlessReader

    HEAD = '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">'

    class Endless(EndlessReader):
        # An SVG head, then empty groups for ever, with no end to seek to;
        # ends after 300 MB only so that a reader without a bound still stops.
        def read(self, n):
            n = max(0, min(n, (300 << 20) - self.at))
            text = HEAD[self.at:self.at + n]
            skip = max(0, self.at - len(HEAD)) % 4
            text += ("<g/>" * ((n - len(text) + skip) // 4 + 1))[skip:][:n - len(text)]
            self.at += len(text)
            return text

    tell(Endless())
    """)


ENDLESS_BYTES = LOADER + textwrap.dedent("""
    from support import EndlessReader

    class Endless(EndlessReader):
        # A GIF's head, then stray bytes for ever: no end to report, no
        # end to seek to.  More calls of read() than blocks of the bound
        # make it fail, so that a byte-a-call reader stops at once.
        def __init__(self):
            EndlessReader.__init__(self)
            self.data = "GIF89a" + "\\x01\\x00\\x01\\x00\\x00\\x00\\x00"
            self.calls = 0
        def read(self, n):
            self.calls += 1
            if self.calls > 3 * (256 << 20) // (64 << 10):
                raise IOError("read() called %d times" % self.calls)
            head = self.data[self.at:self.at + n]
            self.at += n
            return head + "\\x00" * (n - len(head))

    tell(Endless())
    """)


READ_TOTAL = LOADER + textwrap.dedent("""
    from support import FileReader

    class Counting(FileReader):
        # Counts the bytes the load reads from it.
        taken = 0
        def read(self, n):
            data = FileReader.read(self, n)
            self.taken += len(data)
            return data

    f = Counting(data=open(sys.argv[1], "rb").read())
    tell(f)
    print f.taken
    """)
LARGEST_READ_TOTAL = 4 << 28


class StreamTest(HostileTest):

    def test_a_file_object_is_read_in_blocks(self):
        # The decoder reads a byte at a time; the file object is asked for
        # blocks.  (A guard against a hang only: before, this took minutes.)
        status, out, err = support.run_source(ENDLESS_BYTES, hang_guard=600)
        self.assertEqual(status, 0, err[-3000:])
        self.assertEqual(out.strip().splitlines()[-1], "error: Image file is past the largest read (268435456 bytes).")

    def test_a_stream_that_never_ends(self):
        status, out, err = support.run_source(ENDLESS)
        self.assertEqual(status, 0, err[-3000:])
        self.assertEqual(out.strip().splitlines()[-1], "error: Image file is past the largest read (268435456 bytes).")

    def read_total(self, data):
        """What loading `data` through a file object does in a fresh
        process, and how many bytes it read of it."""
        return self.measured(READ_TOTAL, data)

    def test_reads_past_the_largest_total_are_refused(self):
        # Each strip reads the same 64 KiB from the file again: 16384 of
        # them reach the bound, and the smallest such file is 131,186 bytes.
        # The load stops where the bound is.
        refused = "error: Image file is read past the largest total (%d bytes)." % LARGEST_READ_TOTAL
        for name, data in (("the smallest", rereading_tiff(16384, inside=True)),
                           ("one strip past the one that loads", rereading_tiff(16382))):
            self.assertEqual(self.read_total(data), (refused, LARGEST_READ_TOTAL), name)

    def test_reads_just_under_the_largest_total_load(self):
        result, taken = self.read_total(rereading_tiff(16381))
        self.assertEqual(result, "loaded 1x16381")
        self.assertLessEqual(taken, LARGEST_READ_TOTAL)
        self.assertGreater(taken, LARGEST_READ_TOTAL - 2 * STEP)

    def test_a_position_far_past_the_end_costs_nothing(self):
        # An unknown tag whose values lie far past the file's end: the
        # decoder reads nothing there and goes on.
        tags = [(256, 4, 64), (257, 4, 64)] + strip_tags(64, 64) + [(65000, 1, 0x0FFFFFFE, 16)]
        self.assertEqual(self.load(tiff(tags) + "\x80" * 64 * 64), "loaded 64x64")


class FailureTest(HostileTest):

    def test_a_failed_tiff_gives_a_reason(self):
        out = self.load(tiff([(256, 4, 2), (257, 4, 2)]))
        self.assertTrue(out.startswith("error: ") and len(out) > len("error: "), out)

    def test_a_window_with_a_negative_base_is_refused(self):
        import gorble_sdl2.image as image
        path = os.path.join(self.dir, "pictures")
        with open(path, "wb") as f:
            f.write(png(2, 2) + png(3, 3))
        self.assertEqual(image.load(support.Window(path, len(png(2, 2)), len(png(3, 3)))).get_size(), (3, 3))
        self.assertRaisesMessage(ValueError, "base of a window must not be negative", image.load,
                                 support.Window(path, -5, len(png(2, 2))))


if __name__ == "__main__":
    unittest.main()
