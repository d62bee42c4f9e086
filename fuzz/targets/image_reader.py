"""The block reader of gorble_sdl2.image.load against valid files: an image
is loaded by name, and again through file objects that hand it over in
other ways; every load must give what the load by name gave (the same
pixels, or a refusal too).

The input is a header of choices, then the file:
  byte 0      how many read counts follow (1 to 8);
  the counts  each the most one read() returns, in turn (under 64 a count
              of that many bytes plus one, else that many KiB less 63);
  then        how many bytes of padding go before and after the file in
              the larger file a window shows (a byte each, times 97).
The file objects: a StringIO; a reader whose read() returns short counts
and which seeks anywhere; the same without close(); a window of the
larger file.  A file that loads by name is also decoded by the image
library directly, on a plain stream of the file's bytes, with the zeroed
blocks a load gives it: the load by name must give its pixels (the
reader's own faults would otherwise show in every load alike).  It is
decoded twice, with other bytes past those blocks each time: a library
that reads past what a load gives it gives two pictures.  Seeds are real
files of every format (and the cases of valid files that the reader once
read wrong, and SVG files at the vector reader's edges)."""

import ctypes
import os
import StringIO

import fuzzsupport
import pixels

import _imagetest
import gorble_sdl2.image as image


class Short(object):
    """read() gives at most the next of `counts` bytes, in turn; there is no
    close(), as with some archive readers."""

    def __init__(self, data, counts):
        self.f, self.counts, self.reads = StringIO.StringIO(data), counts, 0

    def read(self, n):
        most = self.counts[self.reads % len(self.counts)]
        self.reads += 1
        return self.f.read(min(n, most))

    def seek(self, offset, whence=0):
        self.f.seek(offset, whence)

    def tell(self):
        return self.f.tell()


class ShortClosing(Short):
    def close(self):
        self.f.close()


class Window(object):
    def __init__(self, name, base, length):
        self.name, self.base, self.length = name, base, length


SDL = ctypes.CDLL("libSDL2-2.0.so.0")
SDL.SDL_FreeSurface.argtypes = [ctypes.c_void_p]


class PixelFormat(ctypes.Structure):
    _fields_ = [("format", ctypes.c_uint32), ("palette", ctypes.c_void_p), ("BitsPerPixel", ctypes.c_uint8),
                ("BytesPerPixel", ctypes.c_uint8)]


# The leak checker's switches, in the sanitizer build's executable.
LEAKS = ctypes.CDLL(None)
DISABLE_LEAKS = getattr(LEAKS, "__lsan_disable", lambda: None)
ENABLE_LEAKS = getattr(LEAKS, "__lsan_enable", lambda: None)


def decoded(data, dirt):
    """(size, bits, rows) of the image library's own decoding of a file of
    `data`, with the zeroed blocks a load gives it and bytes of `dirt` past
    each, on a stream of the bytes that answers a position outside them as
    a load's stream does (SDL's file stream answers as the file system
    does, which refuses one far past any file).

    Some of its readers read memory they never wrote (the fields of an XCF
    channel or layer that no property sets, an indexed XCF's colours past a
    short colour map, the vector reader's table past a gradient of one
    stop): on the memory the C library gives, the library draws whatever
    was left there, or crashes on it, while a load gives it zeroed blocks
    with slack (and the table that stop repeated).  Only that is the
    difference between this decoding and the library's on plain memory.  What the library leaves behind is
    its own (the XCF reader forgets a colour map of no colours), not the
    load's: blocks made meanwhile are not reported as leaks."""
    DISABLE_LEAKS()
    try:
        address = _imagetest.decode_zeroed(data, dirt)
    finally:
        ENABLE_LEAKS()
    if not address:
        return None
    try:
        surface = pixels.SDL_Surface.from_address(address)
        form = PixelFormat.from_address(surface.format)
        width = surface.w * form.BytesPerPixel
        rows = "".join(ctypes.string_at(surface.pixels + y * surface.pitch, width) for y in range(surface.h))
        return (surface.w, surface.h), form.BitsPerPixel, rows
    finally:
        SDL.SDL_FreeSurface(address)


def count_of(byte):
    return byte + 1 if byte < 64 else (byte - 63) * 1024


def loaded(source):
    """(size, rows) of the load, or None when it is refused."""
    with fuzzsupport.refusals():
        surface = image.load(source)
        return surface.get_size(), surface.get_bitsize(), pixels.rows(surface)
    return None


def fuzz_one(data):
    p = fuzzsupport.Program(data)
    counts = [count_of(p.byte()) for _ in range(1 + p.small(8))]
    before, after = 97 * p.byte(), 97 * p.byte()
    data = p.rest()
    path = os.path.join(fuzzsupport.scratch, "image")
    with open(path, "wb") as f:
        f.write(data)
    whole = os.path.join(fuzzsupport.scratch, "pack")
    with open(whole, "wb") as f:
        f.write("\xa5" * before + data + "\x5a" * after)
    expected = loaded(path)
    # Only a file the load took is decoded directly: the guards stand
    # between the library and any other.
    if expected is not None:
        reference = decoded(data, 0xA5)
        if decoded(data, 0x5A) != reference:
            raise AssertionError("the image library reads past the blocks a load gives it")
        if reference != expected:
            raise AssertionError("loaded by name: %s, unlike the image library's own decoding" % (expected[:2],))
    sources = [("StringIO", StringIO.StringIO(data)), ("short reads %r" % counts, ShortClosing(data, counts)),
               ("short reads without close", Short(data, counts)),
               ("a window at %d" % before, Window(whole, before, len(data)))]
    for name, source in sources:
        got = loaded(source)
        if got != expected:
            raise AssertionError("loaded from %s: %s; by name: %s" % (
                name, "refused" if got is None else got[:2], "refused" if expected is None else expected[:2]))
