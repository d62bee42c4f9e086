"""Raw pixel access to Surfaces for the pixel-operation and image suites."""

import ctypes
import struct
import zlib

import gorble_sdl2.surface as surface_module
from gorble_sdl2.surface import Surface

import support

_as_surface = support.published(surface_module, "PySurface_AsSurface",
                                ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object))


class SDL_Surface(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint32), ("format", ctypes.c_void_p), ("w", ctypes.c_int),
                ("h", ctypes.c_int), ("pitch", ctypes.c_int), ("pixels", ctypes.c_void_p),
                ("userdata", ctypes.c_void_p), ("locked", ctypes.c_int)]


# The masks of a 32-bit surface whose bytes in memory are R, G, B, A; the
# same without the alpha mask for an opaque one.
RGBA = (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)
RGBX = RGBA[:3] + (0,)
RGB24 = (0x0000FF, 0x00FF00, 0xFF0000, 0)


def make(w, h, bits=32, alpha=False, data=None):
    """A surface of w x h pixels of 4 (bits 32), 3 (24) or 1 (8) bytes,
    filled from data (bytes of its rows, pitch padding excluded)."""
    if bits == 32:
        s = Surface((w, h), 0, 32, RGBA if alpha else RGBX)
    elif bits == 24:
        s = Surface((w, h), 0, 24, RGB24)
    elif bits == 16:
        s = Surface((w, h), 0, 16, (0xF800, 0x07E0, 0x001F, 0))
    else:
        s = Surface((w, h), 0, 8, (0, 0, 0, 0))
    if data is not None:
        store(s, data)
    return s


def _sdl(s):
    return SDL_Surface.from_address(_as_surface(s))


def rows(s):
    """The bytes of every row of s, without the pitch padding."""
    sdl = _sdl(s)
    width = sdl.w * s.get_bytesize()
    return "".join(ctypes.string_at(sdl.pixels + y * sdl.pitch, width) for y in range(sdl.h))


def store(s, data):
    sdl = _sdl(s)
    width = sdl.w * s.get_bytesize()
    if len(data) != width * sdl.h:
        raise ValueError("%d bytes for %d rows of %d" % (len(data), sdl.h, width))
    for y in range(sdl.h):
        ctypes.memmove(sdl.pixels + y * sdl.pitch, data[y * width:(y + 1) * width], width)


def channel(s, k):
    """Byte k of every pixel of s, as a list."""
    n = s.get_bytesize()
    return [ord(c) for c in rows(s)[k::n]]


def filled(w, h, pixel, bits=32, alpha=False):
    """A surface whose every pixel has the bytes of the string pixel."""
    return make(w, h, bits, alpha, pixel * (w * h))


def png_chunk(kind, body):
    """A PNG chunk: its length, kind, body and checksum."""
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(width, height, color_type, depth, rows, extra=(), interlace=0):
    """A PNG of raw rows (each with its filter byte already in place), with
    the (kind, body) chunks of `extra` between its header and its data."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, interlace)
    body = "".join(png_chunk(kind, data) for kind, data in extra)
    return ("\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + body + png_chunk("IDAT", zlib.compress(rows)) +
            png_chunk("IEND", ""))


def indexed_png(w, h, palette, alpha=None):
    """An 8-bit indexed PNG with the given palette (and tRNS entries)."""
    raw = "".join("\0" + "".join(chr(x % len(palette)) for x in range(w)) for _ in range(h))
    extra = [("PLTE", "".join(struct.pack("BBB", *c) for c in palette))]
    if alpha is not None:
        extra.append(("tRNS", "".join(chr(a) for a in alpha)))
    return png(w, h, 3, 8, raw, extra)


def strip_tiff(w, h, planes, rows_per_strip, strips, data, separate=False, data_at=None):
    """A little-endian 8-bit TIFF of 1 (grey) or 4 (RGBA) planes whose strips
    are (offset, count) pairs into `data`.  The data follow the 8-byte
    header and the directory follows them; with `data_at`, the directory
    comes first and the data at that offset."""
    entries = [(256, 4, [w]), (257, 4, [h]), (258, 3, [8] * planes), (259, 3, [1]), (262, 3, [2 if planes == 4 else 1]),
               (273, 4, [o + (data_at or 8) for o, _ in strips]), (277, 3, [planes]), (278, 4, [rows_per_strip]),
               (279, 4, [n for _, n in strips]), (284, 3, [2 if separate else 1])]
    if planes == 4:
        entries.append((338, 3, [1]))  # associated alpha: the colours are kept as they are
    ifd = 8 if data_at else 8 + len(data)
    arrays_at = ifd + 2 + 12 * len(entries) + 4
    body, arrays = "", ""
    for tag, kind, items in entries:
        # Inline when they fit in the entry, else at an offset after it.
        packed = struct.pack("<%d%s" % (len(items), "H" if kind == 3 else "I"), *items)
        if len(packed) <= 4:
            field = packed.ljust(4, "\0")
        else:
            field = struct.pack("<I", arrays_at + len(arrays))
            arrays += packed
        body += struct.pack("<HHI", tag, kind, len(items)) + field
    directory = struct.pack("<H", len(entries)) + body + "\0" * 4 + arrays
    if data_at:
        head = "II*\0" + struct.pack("<I", ifd) + directory
        return head.ljust(data_at, "\0") + data
    return "II*\0" + struct.pack("<I", ifd) + data + directory


def xpm(w, h, colours, rows, cpp=1):
    """An XPM file: `colours` a list of (key, spec), `rows` the key strings
    of each row."""
    lines = ['"%d %d %d %d"' % (w, h, len(colours), cpp)]
    lines += ['"%s c %s"' % (key, spec) for key, spec in colours]
    lines += ['"%s"' % row for row in rows]
    return "/* XPM */\nstatic char *picture[] = {\n" + ",\n".join(lines) + "\n};\n"


def xcf(w, h, layers, image_type=0, colour_map=None, compression=0, version="", repeat=1, channels=()):
    """An XCF file of layers (w, h, bpp, x, y, tile data of each 64 x 64
    tile in turn), visible and in the order given (the top first); its list
    of layers names each `repeat` times.  `channels` are the properties of
    each channel (packed, the end left out)."""
    import struct
    wide = version >= "v011"
    offset = (lambda at: struct.pack(">Q", at)) if wide else (lambda at: struct.pack(">I", at))
    word = struct.pack(">I", 0) if not wide else struct.pack(">Q", 0)

    def prop(kind, body):
        return struct.pack(">II", kind, len(body)) + body
    head = ("gimp xcf " + (version or "file")).ljust(13, " ")[:13] + "\0" + struct.pack(">III", w, h, image_type)
    if version >= "v004":
        head += struct.pack(">I", 150)
    props = prop(17, chr(compression))
    if colour_map is not None:
        props += prop(1, struct.pack(">I", len(colour_map)) + "".join(struct.pack("BBB", *c) for c in colour_map))
    props += prop(0, "")
    size = len(offset(0))
    at = len(head) + len(props) + size * (len(layers) * repeat + len(channels) + 2)
    bodies, layer_at = [], []
    for lw, lh, bpp, x, y, tiles in layers:
        layer_at.append(at)
        name = "L\0"
        layer = struct.pack(">III", lw, lh, 0) + struct.pack(">I", len(name)) + name
        layer += prop(8, struct.pack(">I", 1)) + prop(15, struct.pack(">ii", x, y)) + prop(0, "")
        hierarchy_at = at + len(layer) + 2 * size
        layer += offset(hierarchy_at) + word
        hierarchy = struct.pack(">III", lw, lh, bpp)
        level_at = hierarchy_at + len(hierarchy) + 2 * size
        hierarchy += offset(level_at) + word
        level = struct.pack(">II", lw, lh)
        tile_at = level_at + len(level) + size * (len(tiles) + 1)
        for t in tiles:
            level += offset(tile_at)
            tile_at += len(t)
        level += word
        body = layer + hierarchy + level + "".join(tiles)
        bodies.append(body)
        at += len(body)
    channel_at = []
    for properties in channels:
        channel_at.append(at)
        body = struct.pack(">II", w, h) + struct.pack(">I", 2) + "C\0" + properties + prop(0, "") + word
        bodies.append(body)
        at += len(body)
    return (head + props + "".join(offset(a) * repeat for a in layer_at) + word +
            "".join(offset(a) for a in channel_at) + word + "".join(bodies))
