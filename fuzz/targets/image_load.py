"""Image files of every format the loaders know, through gorble_sdl2.image.load.

The first byte of the input chooses the name hint (none, the hints of each
format, odd ones); the rest is the file, handed over in a StringIO as
script code hands over the files of a game.  An image that loads must be a
whole Surface: its size and format sound, every pixel readable, and a
copy of it equal to it.

XPM and XCF content reaches the library's readers where a walk of its
header bounds what they allocate and walk; like SVG content, which reaches
the library's vector reader, they are abandoned where the budget would
refuse them a block or the C library gives none, and whether they fail,
are abandoned or succeed, what they took is freed but for what their
picture or SDL holds (the leak check finds any other)."""

import cStringIO

import fuzzsupport
import pixels

import gorble_sdl2.image as image

HINTS = (None, "", "png", "PNG", "jpg", "jpeg", "bmp", "gif", "tga", "pcx", "pnm", "ppm", "xpm", "xcf", "xv",
         "lbm", "tif", "webp", "qoi", "cur", "ico", "avif", "jxl", "photo.png", ".tga", "pack.tar.gz",
         u"image.jpg", u"\u00e9.png", "nothing")


def hint_of(choice):
    return HINTS[choice % len(HINTS)]


def fuzz_one(data):
    p = fuzzsupport.Program(data)
    hint = hint_of(p.byte())
    data = p.rest()
    f = cStringIO.StringIO(data)
    loaded = None
    with fuzzsupport.refusals():
        loaded = image.load(f) if hint is None else image.load(f, hint)
    if loaded is None:
        return
    w, h = loaded.get_size()
    if w < 0 or h < 0:
        raise AssertionError("a loaded image of size %r" % ((w, h),))
    if loaded.get_bitsize() not in (8, 15, 16, 24, 32) or loaded.get_pitch() < w * loaded.get_bytesize():
        raise AssertionError("a loaded image with %d bits a pixel and a pitch of %d for width %d"
                             % (loaded.get_bitsize(), loaded.get_pitch(), w))
    # SDL may refuse to convert an odd format (an indexed image whose file
    # gave it no colours); any other copy must equal the image.  A file may
    # claim a large image: its pixels are compared while small.
    copy = None
    with fuzzsupport.refusals():
        copy = loaded.copy()
    if copy is not None and 0 < w * h <= 1 << 16 and pixels.rows(copy) != pixels.rows(loaded):
        raise AssertionError("a copy of a loaded image differs from it")
