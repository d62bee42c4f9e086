"""gorble_sdl2.image: loading with type hints and the alpha rule, and saving
PNG, JPEG and BMP files."""

import ctypes
import os
import StringIO
import struct
import textwrap
import threading
import unittest
import zlib

import _imagetest
import _tavik
import gorble_sdl2
import gorble_sdl2.image as image
from gorble_sdl2.error import error
from gorble_sdl2.surface import Surface

from pixels import make, rows, channel, store, indexed_png, strip_tiff, xpm, xcf, RGB24, RGBA, RGBX, _as_surface
import support

NUL_NAME = "file() argument 1 must be encoded string without null bytes, not %s"
SURFACE_TYPE = "Argument 'surface' has incorrect type (expected gorble_sdl2.surface.Surface, got %s)"


def tga(w, h, pixels):
    """An uncompressed 24-bit TGA file (no signature: only its type tells it)."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0x20)
    return header + pixels


def colours(surface):
    """The (r, g, b) of every pixel, by the surface's shifts."""
    r, g, b = [channel(surface, shift // 8) for shift in surface.get_shifts()[:3]]
    return zip(r, g, b)


def png_of(surface):
    f = StringIO.StringIO()
    _tavik.save_png(surface, f)
    return f.getvalue()


class ImageTest(support.TestCase):

    def setUp(self):
        self.dir = self.temporary_directory()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def picture(self, data, name="turned.svg"):
        """The one picture of `data` by name, from a StringIO and through short reads."""
        path = self.write(name, data)
        pictures = set(rows(image.load(source, name)) for source in (
            path, StringIO.StringIO(data), support.ShortReader(data=data, sizes=support.TINY_READS)))
        self.assertEqual(len(pictures), 1, data)
        return pictures.pop()


class ModuleTest(ImageTest):

    def test_functions(self):
        self.assertIs(image.get_extended(), True)
        self.assertIsNone(image.quit())
        self.assertIsNone(image.init())
        self.assertIs(image.error, error)


class LoadTest(ImageTest):

    def test_rgba_png_comes_back_unconverted(self):
        source = make(3, 2, 32, True, "".join(chr(i * 11) for i in range(24)))
        loaded = image.load(self.write("a.png", png_of(source)))
        self.assertEqual(loaded.get_bitsize(), 32)
        self.assertEqual(loaded.get_size(), (3, 2))
        for k in range(4):
            self.assertEqual(channel(loaded, k), channel(source, k))

    def test_without_a_window_a_24_bit_image_stays_as_loaded(self):
        source = make(2, 2, 24, data="\x01\x02\x03" * 4)
        loaded = image.load(StringIO.StringIO(png_of(source)))
        self.assertEqual(loaded.get_bitsize(), 24)
        self.assertEqual(rows(loaded), rows(source))

    def test_name_hints(self):
        png = png_of(make(1, 1, 24, data="\x05\x06\x07"))
        for hint in ["photo.png", ".png", "png", u"PNG", "", u"x.PnG"]:
            self.assertEqual(channel(image.load(StringIO.StringIO(png), hint), 0), [5], hint)
        self.assertRaises(AttributeError, image.load, StringIO.StringIO(png), 7)

    def test_tga_names(self):
        data = tga(2, 1, "\x01\x02\x03\x04\x05\x06")
        for name in ["pic.tga", "PIC.TGA"]:
            loaded = image.load(self.write(name, data))
            self.assertEqual(loaded.get_size(), (2, 1), name)
        # Content detection alone cannot read a TGA file.
        self.assertRaises(error, image.load, unicode(self.path("pic.tga")))
        self.assertRaises(error, image.load, self.write("pic.tga.png", data))

    def test_failures(self):
        self.assertRaisesMessage(IOError, "7 is not a filename or file-like object.", image.load, 7)
        self.assertRaises(IOError, image.load, self.path("missing.png"))
        self.assertRaises(error, image.load, StringIO.StringIO("not an image at all"))

    def test_a_chunk_longer_than_the_file_is_refused(self):
        # The library's PNG reader ignores short reads; this file names a
        # chunk of about 4 GB, which a reader that took stale bytes for the
        # missing ones would parse for ever.
        data = ("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x03\x00\x00\x00\x02\x08\x03\x00\x00"
                "\x00\xaa\xaa\x96(\x00\x00\x00\tPLTE\xff\x00\x00\x00\xff\x00\x00\x00\xff-J\xcd\x8a\x00\xf7"
                "\xff\x01tRNS\x80\xad^[F\x00\x00\x00b`bd\x00\x00\x00 \x00\x07p+\xa0\x1d\x00\x00\x00\x00IEND"
                "\xaeB`\x82")
        self.assertRaises(error, image.load, StringIO.StringIO(data))
        self.assertRaises(error, image.load, self.write("long-chunk.png", data))

    def test_conversions_with_a_window(self):
        # Each in a fresh process: the display is set up there.
        opaque = indexed_png(4, 1, [(255, 0, 0), (0, 255, 0)])
        translucent = indexed_png(4, 1, [(255, 0, 0), (0, 255, 0)], [255, 100])
        rgb = png_of(make(2, 2, 24, data="\x01\x02\x03" * 4))
        rgba = png_of(make(2, 2, 32, True, "\x01\x02\x03\x04" * 4))
        for name, data in [("opaque", opaque), ("translucent", translucent), ("rgb", rgb), ("rgba", rgba)]:
            path = self.write(name + ".png", data)
            status, out, err = support.run_source(textwrap.dedent("""
                import gorble_sdl2.display as display
                import gorble_sdl2.image as image
                display.init()
                display.set_mode((16, 16))
                s = image.load(%r)
                print s.get_bitsize(), s.get_masks()[3] != 0
                """ % path))
            self.assertEqual(status, 0, err)
            # INDEX8, 3-byte RGB and 32-bit RGBA all count as having alpha.
            self.assertEqual(out.split()[-2:], ["32", "True"], name)


class NulNameTest(ImageTest):
    """C stops at a NUL: a name holding one would open another file."""

    def test_names_with_a_nul_are_refused(self):
        s = make(2, 2, 32)
        good = self.path("good.png")
        image.save(s, good)
        for name in (good + "\0x", unicode(good) + u"\0x"):
            self.assertRaisesMessage(TypeError, NUL_NAME % type(name).__name__, image.load, name)
        for name in ("x.png\0y", "x.bmp\0y", "x.jpg\0y", u"x.png\0y"):
            self.assertRaisesMessage(TypeError, NUL_NAME % type(name).__name__, image.save, s, self.path(name))
        self.assertEqual(sorted(os.listdir(self.dir)), ["good.png"])


TOO_LARGE = "Image size %dx%d is past the largest loaded (32768 a side, 268435456 pixels)."


def declaring(kind, w, h):
    """The first bytes of a file of the kind that declare a w x h picture;
    none carries the picture itself."""
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + "\0\0\0\0"

    def info(w, h):  # a BITMAPINFOHEADER
        return struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)

    if kind == "png":
        return "\x89PNG\r\n\x1a\n" + chunk("IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    if kind == "gif screen":
        return "GIF89a" + struct.pack("<HHBBB", w, h, 0, 0, 0) + ";"
    if kind == "gif image":
        # A small screen, a colour table and an extension block before the
        # image descriptor that the decoder allocates by.
        return ("GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + "\0" * 6 + "!\xf9\x04\0\0\0\0\0" +
                "," + struct.pack("<HHHHB", 0, 0, w, h, 0))
    if kind == "jpeg":
        return ("\xff\xd8\xff\xe0" + struct.pack(">H", 16) + "JFIF\0\1\1\0\0\1\0\1\0\0" +
                "\xff\xc2" + struct.pack(">HBHHB", 11, 8, h, w, 1) + "\1\x11\0" +
                "\xff\xda" + struct.pack(">H", 8) + "\1\1\0\0\x3f\0")
    if kind == "bmp":
        return "BM" + struct.pack("<IHHI", 0, 0, 0, 54) + info(w, -h)
    if kind == "bmp core":
        return "BM" + struct.pack("<IHHI", 0, 0, 0, 26) + struct.pack("<IHHHH", 12, w, h, 1, 24)
    if kind in ("ico", "cur"):
        return (struct.pack("<HHH", 0, 1 if kind == "ico" else 2, 1) +
                struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, 40, 22) + info(w, 2 * h))
    if kind == "tiff":
        return "II*\0" + struct.pack("<IH", 8, 2) + struct.pack("<HHII", 256, 4, 1, w) + struct.pack("<HHII", 257, 4, 1, h)
    if kind == "tiff big-endian":
        return "MM\0*" + struct.pack(">IH", 8, 2) + struct.pack(">HHIHH", 256, 3, 1, w, 0) + struct.pack(">HHII", 257, 4, 1, h)
    if kind == "webp":
        vp8x = "VP8X" + struct.pack("<I", 10) + "\0\0\0\0" + struct.pack("<I", w - 1)[:3] + struct.pack("<I", h - 1)[:3]
        return "RIFF" + struct.pack("<I", 4 + len(vp8x)) + "WEBP" + vp8x
    if kind == "pcx":
        x0, y0 = -(w // 2), -(h // 2)  # the size is max - min + 1, of signed corners
        return struct.pack("<BBBBhhhhHH", 10, 5, 1, 8, x0, y0, x0 + w - 1, y0 + h - 1, 72, 72) + "\0" * 112
    if kind == "qoi":
        return "qoif" + struct.pack(">IIBB", w, h, 4, 0)
    if kind == "pnm":
        return "P6\n# made by hand\n%d %d\n255\n" % (w, h)
    if kind == "xv":
        return "P7 332\n#XVVERSION:3.10a\n#END_OF_COMMENTS\n%d %d 255\n" % (w, h)
    if kind == "lbm":
        bmhd = struct.pack(">HHhhBBBBHBBHH", w, h, 0, 0, 8, 0, 0, 0, 0, 1, 1, w, h)
        return "FORM" + struct.pack(">I", 4 + 8 + len(bmhd)) + "ILBM" + "BMHD" + struct.pack(">I", len(bmhd)) + bmhd
    if kind == "svg":
        return '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d"/>' % (w, h)
    if kind == "svg view box":
        return '<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d"/>' % (w, h)
    raise ValueError(kind)


UNDECLARED = "SVG images must declare their size (width and height, or a view box)."


def many_attributes(n, before, last):
    """Attributes of an svg element past its xmlns: `last` the nth of them
    all, `before` the one before it, filler before that."""
    return " ".join(['a%d="%d"' % (i, i) for i in range(2, n - 1)] + [before, last])


class DeclaredSizeTest(ImageTest):
    """A few bytes of file can declare gigabytes: the size is refused before
    any decoder allocates for it."""

    KINDS = ["png", "gif screen", "gif image", "jpeg", "bmp", "bmp core", "ico", "cur", "tiff", "tiff big-endian",
             "webp", "pcx", "qoi", "pnm", "xv", "lbm", "svg", "svg view box"]

    def test_sizes_past_the_bound_are_refused(self):
        for kind in self.KINDS:
            for w, h in [(32769, 1), (1, 32769), (16385, 16384), (65535, 65535)]:
                data = declaring(kind, w, h)
                with self.assertRaises(error) as caught:
                    image.load(StringIO.StringIO(data))
                self.assertEqual(str(caught.exception), TOO_LARGE % (w, h), kind)

    def test_svg_sizes_as_the_vector_reader_takes_them(self):
        svg = '<svg xmlns="http://www.w3.org/2000/svg" %s><rect x="2" y="3" width="10" height="5"/></svg>'
        cases = [
            ('width="1in" height="0.5in"', (96, 48)),
            ('width="3.2" height="2" viewBox="0 0 300 200"', (4, 2)),
            ('width="400in" height="1"', TOO_LARGE % (38400, 1)),
            ('width="1e6" height="1"', TOO_LARGE % (1000000, 1)),
            # The last svg element that gives a size sets it; a comment is no element.
            ('width="5" height="6"><svg width="40000"/><!-- <svg width="1"> --', TOO_LARGE % (40000, 6)),
            # With no size and no view box the reader would measure the drawing.
            ('', UNDECLARED),
            # An svg element inside a defs element is not read; one past
            # "<defs />" is, and "<defs/>" is no defs element.
            ('><defs><svg width="6" height="4"/></defs', UNDECLARED),
            ('><defs /><svg width="6" height="4"/', (6, 4)),
            ('><defs/><svg width="6" height="4"/', (6, 4)),
            # The first 127 attributes of a tag are read (its xmlns the first).
            (many_attributes(126, 'height="4"', 'width="6"'), (6, 4)),
            (many_attributes(127, 'height="4"', 'width="6"'), (6, 4)),
            (many_attributes(128, 'height="4"', 'width="6"'), UNDECLARED),
        ]
        for attributes, expected in cases:
            data = StringIO.StringIO(svg % attributes)
            if isinstance(expected, tuple):
                self.assertEqual(image.load(data).get_size(), expected, attributes)
            else:
                self.assertRaisesMessage(error, expected, image.load, data)

    def test_svg_behind_a_later_formats_head_is_sized_as_svg(self):
        # The library tests SVG before XPM: what the SVG declares sizes and
        # refuses the file, whatever the XPM head says.
        svg = '<svg xmlns="http://www.w3.org/2000/svg"%s><rect width="300" height="200"/></svg>'
        cases = [
            ("undeclared", XPM_HEAD, "", UNDECLARED),
            ("declared", XPM_HEAD, ' width="6" height="4"', (6, 4)),
            ("declared past the bound", XPM_HEAD, ' width="40000" height="1"', TOO_LARGE % (40000, 1)),
            ("a head past the bound", '/* XPM */\n"40000 40000 1 1"\n', ' width="6" height="4"', (6, 4)),
            ("a damaged head", '/* XPM */\n"x"\n', ' viewBox="0 0 6 4"', (6, 4)),
        ]
        for what, head, attributes, expected in cases:
            data = StringIO.StringIO(head + svg % attributes)
            if isinstance(expected, tuple):
                self.assertEqual(image.load(data).get_size(), expected, what)
            else:
                self.assertRaisesMessage(error, expected, image.load, data)

    def test_tga_is_read_by_its_hint(self):
        # TGA has no signature: its header is read when the name or the
        # hint says TGA.
        data = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 65535, 65535, 24, 0x20)
        self.write("huge.tga", data)
        self.assertRaisesMessage(error, TOO_LARGE % (65535, 65535), image.load, self.path("huge.tga"))
        self.assertRaisesMessage(error, TOO_LARGE % (65535, 65535), image.load, StringIO.StringIO(data), "x.tga")

    def test_pictures_up_to_the_bound_load(self):
        # One side at the bound, in a real GIF: one colour, every pixel 0.
        w = 32768
        gif = self.lzw_gif(w)
        surface = image.load(StringIO.StringIO(gif))
        self.assertEqual(surface.get_size(), (w, 1))
        # Small real pictures of the formats read by hand.
        pictures = {
            "qoi": "qoif" + struct.pack(">IIBB", 3, 2, 3, 0) + "\xfe\x10\x20\x30" * 6 + "\0" * 7 + "\1",
            "pnm": "P6\n# c\n3 2\n255\n" + "\x10\x20\x30" * 6,
        }
        for kind, data in sorted(pictures.items()):
            self.assertEqual(image.load(StringIO.StringIO(data)).get_size(), (3, 2), kind)

    @staticmethod
    def lzw_gif(w):
        """A w x 1 GIF of colour 0 with a 2-colour table, its codes written
        uncompressed: minimum code size 2, a clear code before every two
        pixels keeps every code 3 bits long."""
        bits = []

        def code(value):
            for i in range(3):
                bits.append((value >> i) & 1)
        for x in range(w):
            if x % 2 == 0:
                code(4)  # clear
            code(0)
        code(5)  # end of information
        while len(bits) % 8:
            bits.append(0)
        data = "".join(chr(sum(bits[i + k] << k for k in range(8))) for i in range(0, len(bits), 8))
        blocks = "".join(chr(len(data[i:i + 255])) + data[i:i + 255] for i in range(0, len(data), 255))
        return ("GIF89a" + struct.pack("<HHBBB", w, 1, 0x80, 0, 0) + "\x10\x20\x30\0\0\0" +
                "," + struct.pack("<HHHHB", 0, 0, w, 1, 0) + "\x02" + blocks + "\0;")


class Short(object):
    """A file object over bytes whose read returns at most `most` bytes a
    call, as archive readers and pipes do; it has no close()."""

    def __init__(self, data, most):
        self.f, self.most = StringIO.StringIO(data), most

    def read(self, n):
        return self.f.read(min(n, self.most))

    def seek(self, offset, whence=0):
        self.f.seek(offset, whence)

    def tell(self):
        return self.f.tell()


# An icon as icon themes write them: class rules in a <style>, each ending
# in "; }", and shapes painted by class.  The vector reader reads past the
# end of each rule it copied.
STYLED_ICON = (
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" version="1.1">\n'
    ' <defs>\n  <style id="current-color-scheme" type="text/css">\n'
    '   .ColorScheme-Text { fill:#444444; } .ColorScheme-Highlight { fill:#4285f4; }\n'
    '   .Wide {   fill:#20c040;   }\n'
    '  </style>\n </defs>\n'
    ' <path class="ColorScheme-Text" d="M 0,0 H 16 V 5 H 0 Z"/>\n'
    ' <path class="ColorScheme-Highlight" d="M 0,5 H 16 V 10 H 0 Z"/>\n'
    ' <path class="Wide" d="M 0,10 H 16 V 16 H 0 Z"/>\n'
    '</svg>\n')


class StyledIconTest(ImageTest):

    def test_one_icon_gives_one_picture(self):
        # Loaded again and again, by name, from a StringIO and through short
        # reads, it is always the same picture, with the colours its rules
        # give (under the sanitizers, no load reads outside a block).
        path = self.write("styled.svg", STYLED_ICON)
        sources = [("by name", lambda: path), ("from StringIO", lambda: StringIO.StringIO(STYLED_ICON)),
                   ("through short reads", lambda: Short(STYLED_ICON, 5))]
        first = image.load(path)
        expected = [(0x44, 0x44, 0x44)] * (16 * 5) + [(0x42, 0x85, 0xf4)] * (16 * 5) + [(0x20, 0xc0, 0x40)] * (16 * 6)
        self.assertEqual(colours(first), expected)
        picture = rows(first)
        for name, source in sources:
            for round in range(150):
                self.assertEqual(rows(image.load(source(), "icon.svg")), picture, (name, round))


def turned(attributes, before="", inside=""):
    """An 8 x 8 picture of a stroke in a group of the given attributes."""
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">%s<g %s><path d="M1 1C2 6 6 2 7 7Z" '
            'stroke="#08f" stroke-width="1.5" fill="none"/></g>%s</svg>' % (before, attributes, inside))


class ReferenceDecodingTest(ImageTest):
    """The test module's decoding with a load's blocks puts its allocator
    over the process's for as long as it decodes: decodings on several
    threads at once each give their picture, and loads go on as before."""

    def test_decodings_on_two_threads_at_once(self):
        picture = Surface((256, 256), 0, 32)
        picture.fill((10, 200, 30))
        data = png_of(picture)
        found, failures = [], []

        def decode():
            try:
                for _ in range(100):
                    found.append(_imagetest.decode_zeroed(data, 0xA5))
            except Exception as e:
                failures.append(e)
        threads = [threading.Thread(target=decode) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        SDL = ctypes.CDLL(None)
        SDL.SDL_FreeSurface.argtypes = [ctypes.c_void_p]
        self.assertEqual(len(found), 200)
        for address in found:
            self.assertNotEqual(address, 0)
            SDL.SDL_FreeSurface(address)
        self.assertEqual(set(colours(image.load(StringIO.StringIO(data)))), {(10, 200, 30)})


class VectorTransformTest(ImageTest):
    """The vector reader reads the arguments of a transform function it
    could not parse in full as its stack holds them, and draws whatever
    earlier calls left there: such a transform is refused.  Every valid one
    draws, one picture through any file object."""

    def test_transforms_whose_arguments_the_reader_would_not_set(self):
        cases = [
            ("no closing parenthesis", turned('transform="rotate(30 4 4"')),
            ("no parentheses", turned('transform="rotate 30 4 4"')),
            ("rotate of two", turned('transform="rotate(30 4)"')),
            ("translate of none", turned('transform="scale(2) translate()"')),
            ("matrix of five", turned('transform="matrix(1 0 0 1 0)"')),
            ("in a style", turned('style="fill:red; transform: scale()"')),
            ("in a class rule", turned('class="c"', before="<style>.c { transform: skewY(; }</style>")),
            ("of a gradient", turned("", inside='<linearGradient id="a" gradientTransform="skewX()"/>')),
        ]
        for name, data in cases:
            self.assertRaisesMessage(error, "SVG image transform is damaged.", image.load,
                                     StringIO.StringIO(data), "turned.svg")

    def test_valid_transforms_and_look_alikes_draw(self):
        cases = [
            turned('transform="rotate(30)"'),
            turned('transform="rotate(30 4 4)"'),
            turned('transform="translate(1,2) scale(2) matrix(1 0 0 1 0 0) skewX(10) skewY(5)"'),
            turned('style="transform: rotate(10)"'),
            turned('class="c"', before="<style>.c { transform: rotate(10 1 1); fill: red; }</style>"),
            # Names of functions outside transforms, and a function given
            # more arguments than it takes, which the reader passes over.
            turned('id="object-rotate-left" class="scale"', inside="<desc>transform: rotate the picture</desc>"),
            turned('transform="rotate(1 2 3 4)"'),
        ]
        for data in cases:
            self.assertNotEqual(set(self.picture(data)), set("\0"), data)

    def test_as_many_attributes_as_the_reader_reads(self):
        # It keeps the first 127 attributes of a tag, and reads no further.
        def among(n, attribute):
            attributes = ['a%d="%d"' % (i, i) for i in range(1, 131)]
            attributes[n - 1] = attribute
            return turned(" ".join(attributes))
        for damaged in ('transform="translate"', 'transform="rotate(45 8)"', 'transform="matrix(1 0 0 1)"',
                        'style="transform: scale()"'):
            for n in (6, 126, 127):
                self.assertRaisesMessage(error, "SVG image transform is damaged.", image.load,
                                         StringIO.StringIO(among(n, damaged)), "turned.svg")
            self.assertEqual(self.picture(among(128, damaged)), self.picture(among(128, 'a128="128"')), damaged)
        # A valid one among them is read.
        self.assertNotEqual(self.picture(among(127, 'transform="rotate(90 4 4)"')),
                            self.picture(among(127, 'a127="127"')))

    def test_style_text_as_the_reader_reads_it(self):
        # "<style/>" is an element named "style/", and "<style />" ends
        # where it starts: neither has text.
        rule = ".c { transform: skewY(; }</style>"
        self.assertRaisesMessage(error, "SVG image transform is damaged.", image.load,
                                 StringIO.StringIO(turned('class="c"', before="<style>" + rule)), "turned.svg")
        plain = self.picture(turned('class="c"'))
        for style in ("<style/>", "<style />", '<style type="text/css"/>', '<style type="text/css" />'):
            self.assertEqual(self.picture(turned('class="c"', before=style + rule)), plain, style)


def styled(style, cls="d", element="rect", head=""):
    """A 6 x 4 picture: `style` (style elements, or anything else), then a
    3 x 2 element of class `cls` at its corner (pixel 7 is inside it)."""
    return ('%s<svg xmlns="http://www.w3.org/2000/svg" width="6" height="4">%s<%s class="%s" width="3" '
            'height="2"/></svg>' % (head, style, element, cls))


def sheet(*texts):
    return "".join("<style>%s</style>" % text for text in texts)


RED, BLACK = (255, 0, 0), (0, 0, 0)
OPEN_RULE = "SVG image style rule is not closed."
# An XPM header that other formats' tests do not claim: the image library
# tests SVG before XPM, and its vector reader reads what follows.
XPM_HEAD = '/* XPM */\n"1 1 1 1"\n". c #000000"\n"."\n'


def refusal(data):
    """The message of the load's refusal of `data`, or None when it loads."""
    try:
        image.load(StringIO.StringIO(data), "styled.svg")
    except error as e:
        return str(e)


class VectorStyleTest(ImageTest):
    """The vector reader splits each piece of a style element's text into
    rules; a rule the text ends in before its block closes has no block,
    which the reader follows (and crashes on) for an element whose class a
    selector of that rule names.  Such a file is refused; a style sheet
    whose rules are closed draws as the reader draws it."""

    def test_rules_the_reader_would_read_without_a_block(self):
        cases = [
            ("a block never closed", styled(sheet(".d {"))),
            ("declarations never closed", styled(sheet(".d { fill: #f00"))),
            ("a selector with no block", styled(sheet(".d "))),
            ("a selector past a rule", styled(sheet("a{b}.d{"))),
            ("a list of selectors", styled(sheet(".c,.d {"))),
            ("a list ended by the block", styled(sheet(".d,{fill:#f00}"))),
            ("a brace at the start", styled(sheet("{.d "))),
            ("a brace in a comment", styled(sheet(".d /* { */"))),
            ("a brace in a string", styled(sheet('.d { content: "{"'))),
            ("several style elements, each read alone", styled(sheet(".d {}", ".d {"))),
            ("text before an XML comment, read alone", styled(sheet(".d <!-- {} -->"))),
            ("character data holding a '>'", styled(sheet("<![CDATA[ g > .d ]]>"))),
            # Valid style, but the reader ends a block at the '}' of the
            # comment and reads the rest as a rule.
            ("a comment holding a '}'", styled(sheet("/* } .d */"))),
            ("of a group", styled(sheet(".d {"), element="g")),
            ("as fuzzing found it", styled('<style>.c { transform: rotat((45 8); \x7f</style>', cls="c")),
        ]
        for name, data in cases:
            self.assertEqual(refusal(data), OPEN_RULE, name)
        # The reader styles only the elements after a rule, but the refusal
        # does not follow its order.
        self.assertEqual(refusal(styled('<rect class="d" width="1" height="1"/>' + sheet(".d {"), cls="e")), OPEN_RULE)

    def test_valid_style_sheets_draw(self):
        cases = [
            ("a class rule", sheet(".d { fill: #f00 }"), RED),
            ("among others", sheet(".e { fill: #00f } .d { fill: #f00 } rect { fill: #0f0 }"), RED),
            ("a list of selectors", sheet(".c, .d { fill: #f00 }"), RED),
            ("no blanks", sheet(".d{fill:#f00}.e{fill:#00f}"), RED),
            ("on lines of their own", sheet("\n  .d {\n    fill: #f00;\n  }\n"), RED),
            ("several style elements", sheet(".e { fill: #00f }", ".d { fill: #f00 }"), RED),
            ("comments, one holding a brace", sheet(".d { fill: #f00; /* red */ }\n/* .d { */\n"), RED),
            ("an XML comment between rules", sheet(".e { fill: #00f }<!-- .d { -->.d { fill: #f00 }"), RED),
            ("strings", sheet('.d { fill: #f00; font-family: "A B" }'), RED),
            ("an at-rule after the rules", sheet(".d { fill: #f00 }\n@media screen { .e { fill: #00f } }\n"), RED),
            # The reader does not read character data, but a piece of it
            # past a '>' (the end of the tag it reads it as).
            ("character data", sheet("<![CDATA[\n.d { fill: #f00 }\n]]>"), BLACK),
            ("character data holding a '>'", sheet("<![CDATA[\ng > .d { fill: #f00 }\n]]>"), RED),
        ]
        for name, style, colour in cases:
            picture = image.load(StringIO.StringIO(styled(style)), "styled.svg")
            self.assertEqual(colours(picture)[7], colour, name)
            self.picture(styled(style), "styled.svg")

    def test_look_alikes_draw(self):
        # Rules left open whose classes no element has, and selectors the
        # reader drops: the text ends inside them.
        cases = [
            styled(sheet(".d {"), cls="e"),
            styled(sheet(".d "), cls="dd"),
            styled(sheet("/* } .d */"), cls="d e"),
            styled(sheet(".d")),
            styled(sheet(".e{}.d")),
            styled(sheet(".d;")),
            styled(sheet("rect {", "#d {", "* {")),
            styled('<style>.e{}</style>.d <rect class="e" width="1" height="1"/>'),
        ]
        for data in cases:
            self.assertEqual(colours(image.load(StringIO.StringIO(data), "styled.svg"))[7], BLACK, data)

    def test_a_file_another_format_claims_too_is_read_as_svg(self):
        self.assertEqual(colours(image.load(StringIO.StringIO(styled(sheet(".d { fill: #f00 }"), head=XPM_HEAD))))[7],
                         RED)
        self.assertEqual(refusal(XPM_HEAD + turned('transform="rotate(30 4)"')), "SVG image transform is damaged.")
        self.assertEqual(refusal(styled(sheet(".d {"), head=XPM_HEAD)), OPEN_RULE)


GREY = (0x77, 0x77, 0x77)


def on_grey(loaded):
    """The colours of a loaded picture drawn onto grey, as a game shows it
    (an indexed picture has no colours of its own to read)."""
    shown = Surface(loaded.get_size(), 0, 32)
    shown.fill(GREY)
    shown.blit(loaded, (0, 0))
    return colours(shown)


def rle(tile, bpp):
    """A tile of an XCF file's run-length compression: each channel a run
    of its bytes as they are, then a byte the reader leaves unread."""
    return "".join(chr(256 - len(tile[k::bpp])) + tile[k::bpp] for k in range(bpp)) + "\0"


def rgba(*pixels):
    return "".join(struct.pack("BBBB", *p) for p in pixels)


class XpmXcfTest(ImageTest):
    """XPM and XCF files load with the image library's own pixels, by name,
    from a StringIO and through short reads."""

    def loads(self, data, name):
        path = self.write(name, data)
        return [(how, image.load(source)) for how, source in [
            ("by name", path), ("from StringIO", StringIO.StringIO(data)),
            ("through short reads", support.ShortReader(data=data, sizes=support.TINY_READS))]]

    def test_xpm(self):
        red, blue, white, black = (255, 0, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)
        many = ["%c%c" % (chr(65 + i // 20), chr(97 + i % 20)) for i in range(300)]
        cases = [
            ("one character a pixel", xpm(3, 2, [("a", "#FF0000"), ("b", "None"), ("c", "blue")], ["abc", "cba"]),
             [red, GREY, blue, blue, GREY, red]),
            ("two characters a pixel", xpm(3, 2, [("aa", "white"), ("ab", "#000"), ("b ", "None")],
                                           ["aaabb ", "b abaa"], cpp=2),
             [white, black, GREY, GREY, black, white]),
            # Past 256 colours the picture has 32 bits a pixel.
            ("300 colours", xpm(2, 2, [(k, "#%02x%02x%02x" % (i % 256, 255 - i % 256, 7)) for i, k in enumerate(many)],
                                [many[0] + many[299], many[150] + many[1]], cpp=2),
             [(0, 255, 7), (43, 212, 7), (150, 105, 7), (1, 254, 7)]),
        ]
        for name, data, expected in cases:
            for how, loaded in self.loads(data, "picture.xpm"):
                self.assertEqual(loaded.get_size(), (len(expected) // 2, 2), (name, how))
                self.assertEqual(on_grey(loaded), expected, (name, how))

    def test_xcf(self):
        top = rgba((10, 20, 30, 255), (40, 50, 60, 255), (70, 80, 90, 0), (1, 2, 3, 255), (4, 5, 6, 255),
                   (7, 8, 9, 255))
        under = rgba(*[(200, 100, 0, 255)] * 4)
        red, green, blue = (255, 0, 0), (0, 255, 0), (0, 0, 255)
        cases = [
            ("rgba", xcf(3, 2, [(3, 2, 4, 0, 0, [top])]),
             [(10, 20, 30), (40, 50, 60), GREY, (1, 2, 3), (4, 5, 6), (7, 8, 9)]),
            # The layer under shows through the top one's clear pixel; it
            # lies one pixel in.
            ("two layers", xcf(3, 2, [(3, 2, 4, 0, 0, [top]), (2, 2, 4, 1, 0, [under])]),
             [(10, 20, 30), (40, 50, 60), (200, 100, 0), (1, 2, 3), (4, 5, 6), (7, 8, 9)]),
            ("run-length compressed", xcf(3, 2, [(3, 2, 4, 0, 0, [rle(top, 4)])], compression=1),
             [(10, 20, 30), (40, 50, 60), GREY, (1, 2, 3), (4, 5, 6), (7, 8, 9)]),
            ("indexed, 64-bit offsets", xcf(3, 2, [(3, 2, 1, 0, 0, ["\0\1\2\2\1\0"])], image_type=2,
                                            colour_map=[red, green, blue], version="v011"),
             [red, green, blue, blue, green, red]),
            ("grey", xcf(2, 1, [(2, 1, 1, 0, 0, ["\x10\xf0"])], image_type=1), [(16, 16, 16), (240, 240, 240)]),
            # A colour map of no colours, which the reader keeps apart.
            ("an empty colour map", xcf(3, 2, [(3, 2, 4, 0, 0, [top])], colour_map=[]),
             [(10, 20, 30), (40, 50, 60), GREY, (1, 2, 3), (4, 5, 6), (7, 8, 9)]),
            # A channel whose record sets none of its fields: the reader
            # reads them unset, and with the zeroed blocks a load gives it,
            # leaves the channel unshown at every load.
            ("a channel of no properties", xcf(3, 2, [(3, 2, 4, 0, 0, [top])], channels=[""]),
             [(10, 20, 30), (40, 50, 60), GREY, (1, 2, 3), (4, 5, 6), (7, 8, 9)]),
        ]
        for name, data, expected in cases:
            for how, loaded in self.loads(data, "picture.xcf"):
                self.assertEqual(on_grey(loaded), expected, (name, how))

    def test_hints_do_not_refuse_them(self):
        data = xpm(2, 1, [("a", "#FF0000"), ("b", "None")], ["ab"])
        for hint in ("", "xpm", "XCF", "x.png"):
            self.assertEqual(on_grey(image.load(StringIO.StringIO(data), hint)), [(255, 0, 0), GREY], hint)


class ReaderTest(ImageTest):
    """Valid files read through the load's block reader give what they hold,
    whatever the file object's reads return."""

    def grey_tiff(self, w, h, value):
        """A grey picture of `value` in two strips that share one copy of
        their data (which libtiff's own tools decode as it says), the data
        past the first 64 KiB of the file."""
        half = w * h // 2
        return strip_tiff(w, h, 1, h // 2, [(0, half), (0, half)], chr(value) * half, data_at=65536)

    def test_strips_sharing_their_data(self):
        # Each strip is a read of 64 KiB; the second goes back to the first's
        # bytes, which must be read again, not taken from an older block.
        data = self.grey_tiff(256, 512, 0x80)
        path = self.write("shared.tif", data)
        for name, source in [("by name", path), ("from StringIO", StringIO.StringIO(data))]:
            loaded = image.load(source)
            self.assertEqual(loaded.get_size(), (256, 512), name)
            self.assertEqual(set(colours(loaded)), {(0x80, 0x80, 0x80)}, name)

    def test_short_reads_are_not_the_end(self):
        tif = strip_tiff(256, 768, 1, 256, [(i * 65536, 65536) for i in range(3)], "\x40" * 196608)
        svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="6" height="5"><!--' + "x" * 70000 +
               '--><rect width="6" height="5" fill="#204080"/></svg>')
        for most in (65535, 4096, 1):
            loaded = image.load(Short(tif, most))
            self.assertEqual(set(colours(loaded)), {(0x40, 0x40, 0x40)}, most)
            loaded = image.load(Short(svg, most), "x.svg")
            self.assertEqual(loaded.get_size(), (6, 5), most)
            self.assertEqual(set(colours(loaded)), {(0x20, 0x40, 0x80)}, most)

    def test_a_file_object_without_close_keeps_the_load_error(self):
        path = self.write("bad.png", "\x89PNG\r\n\x1a\n" + "\0" * 40)
        with self.assertRaises(error) as by_name:
            image.load(path)
        with self.assertRaises(error) as by_object:
            image.load(Short(open(path, "rb").read(), 4096))
        self.assertEqual(str(by_object.exception), str(by_name.exception))
        self.assertNotIn("close", str(by_object.exception))

    def test_many_small_reads_far_apart(self):
        # 32 x 4200 RGBA in separate planes, a row a strip: 16,800 reads of
        # 32 bytes, each of a row of another plane than the last.
        w, h = 32, 4200
        planes = ["".join(chr((x * 8 + y * (k + 1) + 64 * k) % 256) for y in range(h) for x in range(w))
                  for k in range(4)]
        data = "".join(planes)
        strips = [(k * w * h + y * w, w) for k in range(4) for y in range(h)]
        path = self.write("planes.tif", strip_tiff(w, h, 4, 1, strips, data, separate=True))
        loaded = image.load(path)
        self.assertEqual(loaded.get_size(), (w, h))
        shifts = [shift // 8 for shift in loaded.get_shifts()]
        got = rows(loaded)
        n = loaded.get_bytesize()
        for k in range(4):
            self.assertEqual(got[shifts[k]::n], planes[k], "plane %d" % k)


def tile_moved(offset):
    """An indexed XCF of 3 x 2 whose one tile the file puts at `offset` (as
    64 bits), its bytes where they were, just past the list of tiles."""
    tile = "\0\1\2\2\1\0"
    data = xcf(3, 2, [(3, 2, 1, 0, 0, [tile])], image_type=2, colour_map=[(255, 0, 0), (0, 255, 0), (0, 0, 255)],
               version="v011")
    at = struct.pack(">Q", len(data) - len(tile))
    assert data.count(at) == 1
    return data.replace(at, struct.pack(">Q", offset))


class OutsideTheFileTest(ImageTest):
    """A reader that seeks outside the file is answered alike whatever file
    object holds it: a position before the start is refused (the reader
    stays where it was), and one far past any file is taken (a file system
    refuses it, a StringIO takes it), with nothing to read there."""

    def test_positions_outside_the_file(self):
        red, green, blue = (255, 0, 0), (0, 255, 0), (0, 0, 255)
        cases = [
            # The reader reads on where it was: the tile.
            ("before the start", tile_moved(1 << 63), [red, green, blue, blue, green, red]),
            # Nothing there: every pixel the first colour.
            ("far past any file", tile_moved(0x3C73766700000000), [red] * 6),
            ("past the largest file read", tile_moved(1 << 30), [red] * 6),
        ]
        for name, data, expected in cases:
            path = self.write("moved.xcf", data)
            whole = self.write("pack", "\xa5" * 300 + data + "\x5a" * 50)
            sources = [("by name", path), ("from StringIO", StringIO.StringIO(data)),
                       ("through short reads", support.ShortReader(data=data, sizes=support.TINY_READS)),
                       ("through a window", support.Window(whole, 300, len(data)))]
            for how, source in sources:
                self.assertEqual(colours(image.load(source)), expected, (name, how))


class SaveTest(ImageTest):

    def test_png(self):
        data = "".join(chr(i * 13 % 256) for i in range(3 * 2 * 4))
        cases = [  # masks, colour type, bytes of the first pixel in the file
            ((0xFF, 0xFF00, 0xFF0000, 0xFF000000), 6, data[:4]),
            ((0xFF0000, 0xFF00, 0xFF, 0xFF000000), 6, data[2] + data[1] + data[0] + data[3]),
            ((0xFF0000, 0xFF00, 0xFF, 0), 2, data[2] + data[1] + data[0]),
        ]
        for masks, colour_type, first in cases:
            s = Surface((3, 2), 0, 32, masks)
            store(s, data)
            path = self.path("out.png")
            image.save(s, path, 0)
            png = open(path, "rb").read()
            self.assertEqual(ord(png[25]), colour_type)
            idat = png[png.index("IDAT") + 4:]
            raw = zlib.decompress(idat[:struct.unpack(">I", png[png.index("IDAT") - 4:png.index("IDAT")])[0]])
            self.assertEqual(raw[0], "\0")
            self.assertEqual(raw[1:1 + len(first)], first)

    def test_jpeg(self):
        s = make(16, 16, 32, True, "".join(chr(x * 16) + chr(y * 16) + "\x80\x20" for y in range(16) for x in range(16)))
        sizes = {}
        for name, quality in [("a.jpg", -1), ("b.JPEG", 90), ("c.jpeg", 1), ("d.jpg", 100), ("e.jpg", 500)]:
            image.save(s, self.path(name), quality)
            data = open(self.path(name), "rb").read()
            self.assertEqual(data[:3], "\xff\xd8\xff")
            sizes[quality] = data
        self.assertEqual(sizes[-1], sizes[90])
        self.assertEqual(sizes[100], sizes[500])
        self.assertLess(len(sizes[1]), len(sizes[90]))
        loaded = image.load(self.path("d.jpg"))
        self.assertEqual(loaded.get_size(), (16, 16))
        # Only the colour is kept, close to the original at quality 100.
        self.assertEqual(loaded.get_bytesize(), 3)
        for k in range(3):
            errors = [abs(a - b) for a, b in zip(channel(loaded, k), channel(s, k))]
            self.assertLess(sum(errors) / float(len(errors)), 4, k)

    def test_bmp_and_unicode_names(self):
        s = make(2, 1, 24, data="\x01\x02\x03\x04\x05\x06")
        for name in ["x.bmp", u"y\u00e9.BMP"]:
            image.save(s, self.path(name))
            self.assertEqual(colours(image.load(self.path(name))), colours(s), name)
        image.save(s, bytearray(self.path("z.png")))
        self.assertEqual(colours(image.load(self.path("z.png"))), colours(s))
        image.save(s, self.path(u"w\u00e9.png"))
        self.assertTrue(os.path.exists(self.path(u"w\u00e9.png").encode("utf-8")))

    def test_bmp_bytes_are_sdls_own_for_every_format(self):
        # A BMP file holds what SDL's own writer writes for the surface
        # itself: 8-bit surfaces with the constructor's palette (all white,
        # which SDL's own duplicate refuses), one painted, and subsurfaces of
        # each; colour keys and surface alpha too.
        SDL = ctypes.CDLL(None)
        SDL.SDL_RWFromFile.restype = ctypes.c_void_p
        SDL.SDL_RWFromFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        SDL.SDL_SaveBMP_RW.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        SDL.SDL_SetPaletteColors.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]

        def sdl_writes(s):
            path = self.path("by_sdl.bmp")
            self.assertEqual(SDL.SDL_SaveBMP_RW(_as_surface(s), SDL.SDL_RWFromFile(path, "wb"), 1), 0)
            return open(path, "rb").read()

        def painted(s):
            # The palette's colours (the binding has no palette call) and
            # every index in turn.
            palette = ctypes.c_void_p.from_address(ctypes.c_void_p.from_address(_as_surface(s) + 8).value + 8).value
            colours = (ctypes.c_uint8 * 1024)(*[(i * 37 + k * 91) % 256 for i in range(256) for k in range(4)])
            SDL.SDL_SetPaletteColors(palette, colours, 0, 256)
            store(s, "".join(chr((i * 7) % 256) for i in range(len(rows(s)))))
            return s

        masks = [
            (8, (0, 0, 0, 0)), (16, (0xF800, 0x07E0, 0x001F, 0)), (16, (0x7C00, 0x03E0, 0x001F, 0x8000)),
            (16, (0x0F00, 0x00F0, 0x000F, 0xF000)), (15, (0x7C00, 0x03E0, 0x001F, 0)), (24, RGB24),
            (24, (0xFF0000, 0x00FF00, 0x0000FF, 0)), (32, RGBA), (32, RGBX), (32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
            (32, (0xFF000000, 0xFF0000, 0xFF00, 0xFF)),
        ]
        def made(depth, mask, paint):
            s = Surface((8, 4), 0, depth, mask)
            if paint and depth == 8:
                return painted(s)
            if paint:
                store(s, "".join(chr((i * 29 + 3) % 256) for i in range(len(rows(s)))))
            return s

        sources = []
        for depth, mask in masks:
            for paint in ([False, True] if depth == 8 else [True]):
                name = "%d-bit %r%s" % (depth, mask, " painted" if paint else "")
                keyed, translucent = made(depth, mask, paint), made(depth, mask, paint)
                keyed.set_colorkey((255, 255, 255))
                translucent.set_alpha(100)
                sources += [(name, made(depth, mask, paint)), (name + " keyed", keyed),
                            (name + " with surface alpha", translucent)]
        # A palette of fewer colours than 8 bits index, as a loaded indexed
        # picture has: the file records that many.
        SDL.SDL_AllocPalette.restype = ctypes.c_void_p
        SDL.SDL_SetSurfacePalette.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        SDL.SDL_FreePalette.argtypes = [ctypes.c_void_p]

        def of_colours(n):
            s = Surface((8, 4), 0, 8, (0, 0, 0, 0))
            palette = SDL.SDL_AllocPalette(n)
            colours = (ctypes.c_uint8 * (4 * n))(*[(i * 53 + 7) % 256 for i in range(4 * n)])
            SDL.SDL_SetPaletteColors(palette, colours, 0, n)
            SDL.SDL_SetSurfacePalette(_as_surface(s), palette)
            SDL.SDL_FreePalette(palette)
            store(s, "".join(chr(i % n) for i in range(len(rows(s)))))
            return s

        sources += [("8-bit of %d colours" % n, of_colours(n)) for n in (2, 16, 255)]
        sources += [(name + " subsurface", source.subsurface((1, 1, 5, 2))) for name, source in list(sources)]
        for name, source in sources:
            image.save(source, self.path("saved.bmp"))
            self.assertEqual(open(self.path("saved.bmp"), "rb").read(), sdl_writes(source), name)

    def test_failures(self):
        s = make(2, 2, 32)
        missing = os.path.join(self.dir, "no", "such")
        cases = [
            (TypeError, SURFACE_TYPE % "NoneType", (None, 5)),
            (TypeError, SURFACE_TYPE % "str", ("s", self.path("a.png"))),
            (ValueError, "Unsupported format: .GIF", (s, self.path("a.gif"))),
            (ValueError, "Unsupported format: ", (s, self.path("noextension"))),
            (TypeError, "an integer is required", (s, self.path("a.bmp"), "9")),
            (OverflowError, "value too large to convert to int", (s, self.path("a.png"), 2 ** 31)),
            (error, "SaveJPEG: could not open %s.jpg" % missing, (s, missing + ".jpg")),
            (ValueError, "Argument 'surface' holds no SDL surface", (Surface(()), self.path("a.png"))),
            (ValueError, "Argument 'surface' holds no SDL surface", (Surface(()), self.path("a.bmp"))),
        ]
        for exception, message, args in cases:
            self.assertRaisesMessage(exception, message, image.save, *args)
        with self.assertRaises(error) as caught:
            image.save(s, missing + ".png")
        self.assertIn(missing, str(caught.exception))
        self.assertRaises(IOError, image.save, s, missing + ".bmp")
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
