"""Surfaces and the blitter under every argument script code can give.

The input is a small program: a few surfaces of chosen sizes, depths and
flags, then calls of Surface's methods (blit with every special flag,
fill, scroll, subsurface, clipping, pixel access, colour keys and alpha,
conversions, locks) with arguments drawn from the input, the boundary
values of every integer range among them."""

import struct

import fuzzsupport

from gorble_sdl2.surface import Surface

SRCALPHA = 0x80000000
RLEACCEL = 0x00004000

NUMBERS = (0, 1, 2, 3, 7, 8, 16, 255, 256, -1, -2, -8, -255, -256, 2 ** 15 - 1, -2 ** 15,
           2 ** 31 - 1, -2 ** 31, 2 ** 31, 2 ** 32, 2 ** 63, -2 ** 63 - 1, 1.5, -0.5, 1e300, float("nan"))


class Program(fuzzsupport.Program):
    """Numbers, rectangles and colours as well."""

    def number(self):
        b = self.byte()
        if b < 128:
            return b - 64  # small, both signs
        return NUMBERS[b % len(NUMBERS)]

    def pair(self):
        return (self.number(), self.number())

    def rect(self):
        c = self.small(4)
        if c == 0:
            return None
        if c == 1:
            return (self.number(), self.number(), self.number(), self.number())
        if c == 2:
            return ((self.number(), self.number()), (self.number(), self.number()))
        return self.pair()

    def color(self):
        c = self.small(4)
        if c == 0:
            return self.number()
        if c == 1:
            return (self.number(), self.number(), self.number())
        return (self.number(), self.number(), self.number(), self.number())


# The pixel formats a game meets.
FORMATS = fuzzsupport.formats("RGBA32", "BGRA32", "BGRX32", "RGB24", "BGR24", "RGB565", "ARGB4444", "ARGB1555",
                              "INDEX8")


def make_surface(p):
    size = (p.small(40), p.small(40))
    flags = (0, SRCALPHA, RLEACCEL, SRCALPHA | RLEACCEL)[p.small(4)]
    depth, masks = FORMATS[p.small(len(FORMATS))]
    return Surface(size, flags, depth, masks)


def call(p, surfaces):
    s = surfaces[p.small(len(surfaces))]
    other = surfaces[p.small(len(surfaces))]
    op = p.small(16)
    if op == 0:
        s.blit(other, p.rect() or (0, 0), p.rect(), p.small(32))
    elif op == 1:
        s.fill(p.color(), p.rect(), p.small(32))
    elif op == 2:
        s.scroll(p.number(), p.number())
    elif op == 3:
        surfaces.append(s.subsurface(p.rect()))
    elif op == 4:
        s.set_clip(p.rect())
    elif op == 5:
        s.set_at(p.pair(), p.color())
    elif op == 6:
        s.get_at(p.pair())
        s.get_at_mapped(p.pair())
    elif op == 7:
        s.set_colorkey(p.color() if p.small(2) else None, p.small(2) * RLEACCEL)
    elif op == 8:
        s.set_alpha(p.number() if p.small(2) else None, p.small(2) * RLEACCEL)
    elif op == 9:
        surfaces.append(s.convert(other) if p.small(2) else s.copy())
    elif op == 10:
        surfaces.append(s.convert_alpha(other))
    elif op == 11:
        s.get_bounding_rect(p.number())
    elif op == 12:
        s.lock()
        if p.small(2):
            s.unlock()
    elif op == 13:
        s.unmap_rgb(p.number())
        s.map_rgb(p.color())
    elif op == 14:
        other.blit(s, p.pair(), None, p.small(32))
    else:
        surfaces.append(make_surface(p))


def fuzz_one(data):
    p = Program(data)
    surfaces = []
    with fuzzsupport.refusals():
        for _ in range(1 + p.small(3)):
            surfaces.append(make_surface(p))
    if not surfaces:
        return
    steps = 0
    while not p.done() and steps < 64 and len(surfaces) < 16:
        steps += 1
        with fuzzsupport.refusals():
            call(p, surfaces)
