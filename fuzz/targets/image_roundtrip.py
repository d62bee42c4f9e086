"""Surfaces written by the PNG and JPEG writers and loaded again.

The input gives a small surface (size, pixel format, surface alpha, whether
it is a subsurface with padded rows, its pixel bytes) and the writers'
levels.  The surface is saved as PNG twice, into a file object by
_tavik.save_png and into a named file by gorble_sdl2.image.save: both are
the one writer, so the bytes must be equal, and loaded again they must
give back every pixel exactly (colour and alpha where the format has an
alpha mask, colour and full alpha otherwise).  It is saved as JPEG too,
which must load again at its size.  A surface with pixels never fails to
save."""

import cStringIO
import os

import fuzzsupport
import pixels

import _tavik
import gorble_sdl2.image as image
from gorble_sdl2.surface import Surface

# The byte orders of 32 and 24 bits with and without alpha, 16-bit formats
# and an indexed one.
FORMATS = fuzzsupport.formats("RGBA32", "BGRA32", "ABGR32", "BGRX32", "RGBX32", "RGB24", "BGR24", "RGB565",
                              "ARGB4444", "ARGB1555", "INDEX8")
SURFACE_ALPHA = (None, 255, 128, 0)
LEVELS = (-1, 0, 1, 6, 9, 10, 100, -7, 2 ** 31 - 1, -2 ** 31)
QUALITIES = (-1, 0, 1, 50, 90, 100, 101, 1000, -2 ** 31)


def make_surface(p):
    w, h = p.small(17), p.small(17)
    depth, masks = p.pick(FORMATS)
    if p.small(2):
        parent = Surface((w + 3, h + 2), 0, depth, masks)
        s = parent.subsurface((1, 1, w, h))
    else:
        s = Surface((w, h), 0, depth, masks)
    alpha = p.pick(SURFACE_ALPHA)
    if alpha is not None:
        s.set_alpha(alpha)
    size = w * h * s.get_bytesize()
    data = p.take(size)
    if size:
        pixels.store(s, data + "\0" * (size - len(data)))
    return s


# The writer's row formats: R, G, B, A bytes, or R, G, B bytes without an
# alpha mask.
RGBA, RGB = fuzzsupport.formats("RGBA32", "RGB24")


def rows_as_written(s, alpha):
    """The bytes of s in the writer's row format, converted by SDL as the
    writer converts."""
    depth, masks = RGBA if alpha else RGB
    return pixels.rows(s.convert(Surface((1, 1), 0, depth, masks)))


def saved_file(name):
    with open(name, "rb") as f:
        data = f.read()
    os.remove(name)
    return data


def fuzz_one(data):
    p = fuzzsupport.Program(data)
    s = None
    with fuzzsupport.refusals():
        s = make_surface(p)
    if s is None:
        return
    level, quality = p.pick(LEVELS), p.pick(QUALITIES)
    w, h = s.get_size()
    empty = w == 0 or h == 0

    into = cStringIO.StringIO()
    png_name = os.path.join(fuzzsupport.scratch, "saved.png")
    jpeg_name = os.path.join(fuzzsupport.scratch, "saved.jpg")
    if empty:
        # No PNG or JPEG holds an empty image: every writer refuses it.
        for what, save, args in (("save_png", _tavik.save_png, (s, into, level)),
                                 ("image.save as PNG", image.save, (s, png_name, level)),
                                 ("image.save as JPEG", image.save, (s, jpeg_name, quality))):
            if not fuzzsupport.refused(save, *args):
                raise AssertionError("%s saved an empty surface" % what)
        for name in (png_name, jpeg_name):
            if os.path.exists(name):
                os.remove(name)
        return

    _tavik.save_png(s, into, level)
    image.save(s, png_name, level)
    png = into.getvalue()
    if saved_file(png_name) != png:
        raise AssertionError("save_png and image.save wrote different bytes at level %d" % level)
    loaded = image.load(cStringIO.StringIO(png))
    if loaded.get_size() != (w, h):
        raise AssertionError("a PNG of %r came back as %r" % ((w, h), loaded.get_size()))
    alpha = s.get_masks()[3] != 0
    if rows_as_written(loaded, alpha) != rows_as_written(s, alpha):
        raise AssertionError("a PNG came back with other pixels")

    image.save(s, jpeg_name, quality)
    loaded = image.load(cStringIO.StringIO(saved_file(jpeg_name)))
    if loaded.get_size() != (w, h):
        raise AssertionError("a JPEG of %r came back as %r" % ((w, h), loaded.get_size()))
