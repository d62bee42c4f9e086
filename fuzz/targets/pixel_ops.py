"""The pixel operations of _tavik over their whole argument space.

The input is a small program: surfaces of 32 bits (with and without an
alpha mask), 24 bits, and the 8- and 16-bit ones that most operations
refuse, some of them subsurfaces inside a larger parent; then calls of
every operation with sizes, radii, channel numbers, offsets, tables of
every length and type, matrices and coefficients drawn from the input,
the boundary values of each range among them.  Besides memory and
undefined behaviour, one thing is checked after every call: the pixels of
each parent outside its subsurface are untouched, since an operation
reads and writes exactly the rectangle of the surfaces it is given."""

import cStringIO

import fuzzsupport
import pixels

import _tavik
from gorble_sdl2.surface import Surface

FORMATS = fuzzsupport.formats("RGBA32", "BGRA32", "RGBX32", "RGB24", "BGR24", "INDEX8", "RGB565")
INTEGERS = (0, 1, 2, 3, 4, 5, 255, 256, 257, -1, -2, -255, -256, 2 ** 15, 2 ** 16 - 1, 2 ** 16, 2 ** 16 + 1,
            2 ** 24, 2 ** 31 - 1, -2 ** 31, 2 ** 31, 2 ** 63, 1.5, -0.5)
FLOATS = (0.0, -0.0, 0.5, 1.0, -1.0, 1 / 256.0, 0.99609375, 255.0, 256.0, 1e-30, 1e9, -1e9, 65536.0,
          2.0 ** 31, 3.4e38, -3.4e38, 1e300, -1e300, float("inf"), float("-inf"), float("nan"), None)
TABLE_LENGTHS = (256, 256, 0, 1, 255, 257, 1024)


class Program(fuzzsupport.Program):
    """Integers, floats and tables as well."""

    def integer(self):
        b = self.byte()
        if b < 128:
            return b - 64
        return INTEGERS[b % len(INTEGERS)]

    def real(self):
        b = self.byte()
        if b < 128:
            return (b - 64) / 8.0
        return FLOATS[b % len(FLOATS)]

    def table(self):
        kind = self.small(8)
        n = self.pick(TABLE_LENGTHS)
        data = (self.take(8) or "\0") * (n // 8 + 1)
        data = data[:n]
        if kind == 5:
            return bytearray(data)
        if kind == 6:
            return data.decode("latin-1")
        if kind == 7:
            return self.integer()
        return data


class Framed(object):
    """A subsurface and its parent, whose pixels outside it must not change."""

    def __init__(self, parent, rect):
        self.parent, self.rect = parent, rect
        self.snapshot()

    def snapshot(self):
        self.before = pixels.rows(self.parent)

    def check(self):
        after = pixels.rows(self.parent)
        n = self.parent.get_bytesize()
        width = self.parent.get_width() * n
        x, y, w, h = self.rect
        for row in range(self.parent.get_height()):
            a = self.before[row * width:(row + 1) * width]
            b = after[row * width:(row + 1) * width]
            inside = y <= row < y + h
            if (a != b) if not inside else (a[:x * n] != b[:x * n] or a[(x + w) * n:] != b[(x + w) * n:]):
                raise AssertionError("row %d of a parent changed outside its subsurface %r" % (row, self.rect))


def make_surface(p, surfaces, frames):
    w, h = p.small(13), p.small(13)
    depth, masks = p.pick(FORMATS)
    if p.small(3) == 0:
        left, top = p.small(3), p.small(3)
        parent = Surface((w + left + p.small(3), h + top + p.small(3)), 0, depth, masks)
        fill = p.take(4) or "\x5a"
        n = parent.get_width() * parent.get_height() * parent.get_bytesize()
        if n:
            pixels.store(parent, (fill * n)[:n])
        s = parent.subsurface((left, top, w, h))
        frames.append(Framed(parent, (left, top, w, h)))
    else:
        s = Surface((w, h), 0, depth, masks)
    size = w * h * s.get_bytesize()
    data = p.take(min(size, 16)) or "\0"
    if size:
        pixels.store(s, (data * (size // len(data) + 1))[:size])
    surfaces.append(s)


def call(p, surfaces):
    def any_surface():
        return p.pick(surfaces)

    op = p.small(15)
    src, dst = any_surface(), any_surface()
    if op == 0:
        _tavik.pixellate(src, dst, p.integer(), p.integer(), p.integer(), p.integer())
    elif op == 1:
        _tavik.map(src, dst, p.table(), p.table(), p.table(), p.table())
    elif op == 2:
        _tavik.linmap(src, dst, p.integer(), p.integer(), p.integer(), p.integer())
    elif op == 3:
        _tavik.blur(src, any_surface(), dst, p.real(), p.real())
    elif op == 4:
        _tavik.linblur(src, dst, p.integer(), p.small(3))
    elif op == 5:
        _tavik.alpha_munge(src, dst, p.integer(), p.integer(), p.table())
    elif op == 6:
        _tavik.bilinear(src, dst, *([p.real() for _ in range(8)] + [p.small(2)]))
    elif op == 7:
        _tavik.transform(src, dst, *([p.real() for _ in range(7)] + [p.small(2)]))
    elif op == 8:
        _tavik.blend(src, any_surface(), dst, p.integer())
    elif op == 9:
        _tavik.imageblend(src, any_surface(), dst, any_surface(), p.integer(), p.table())
    elif op == 10:
        _tavik.colormatrix(src, dst, *[p.real() for _ in range(20)])
    elif op == 11:
        _tavik.staticgray(src, dst, *([p.integer() for _ in range(5)] + [p.table()]))
    elif op == 12:
        _tavik.subpixel(src, dst, p.real(), p.real(), p.integer())
    elif op == 13:
        _tavik.check(src)
    else:
        _tavik.save_png(src, cStringIO.StringIO(), p.integer())


def fuzz_one(data):
    p = Program(data)
    surfaces, frames = [], []
    with fuzzsupport.refusals():
        for _ in range(1 + p.small(4)):
            make_surface(p, surfaces, frames)
    if not surfaces:
        return
    steps = 0
    while not p.done() and steps < 32:
        steps += 1
        for frame in frames:
            frame.snapshot()
        with fuzzsupport.refusals():
            if p.small(8) == 0:
                make_surface(p, surfaces, frames)
            else:
                call(p, surfaces)
        for frame in frames:
            frame.check()
