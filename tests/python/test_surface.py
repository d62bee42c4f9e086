"""gorble_sdl2.surface: Surface, its methods and its native interface."""

import copy
import ctypes
import gc
import pickle
import random
import sys
import textwrap
import types
import unittest
import warnings
import weakref

import gorble_sdl2.surface as surface_module
from gorble_sdl2.color import Color
from gorble_sdl2.error import error
from gorble_sdl2.locals import (
    SRCALPHA, BLEND_ADD, BLEND_RGB_ADD, BLEND_RGB_SUB, BLEND_RGB_MULT, BLEND_RGB_MIN, BLEND_RGB_MAX,
    BLEND_RGBA_ADD, BLEND_RGBA_SUB, BLEND_RGBA_MULT, BLEND_RGBA_MIN, BLEND_RGBA_MAX, BLEND_PREMULTIPLIED)
from gorble_sdl2.rect import Rect
from gorble_sdl2.surface import Surface

from pixels import RGBA, SDL_Surface
import support

SURFACE_TYPE = "gorble_sdl2.surface.Surface"
EMPTY = "Argument 'self' holds no SDL surface"
OUTSIDE = "Position outside surface."
LEAK = "Memory leak via Surface in gorble_sdl2."
NO_VIDEO = "No video mode has been set."
INVALID_FLAG = "Invalid argument passed to blit."
LOCKED = "Surfaces must not be locked during blit"
AGAIN = "This Surface already holds an SDL surface: __init__ cannot run again."
NO_PICKLE = "no default __reduce__ due to non-trivial __cinit__"

RGB = (0x000000FF, 0x0000FF00, 0x00FF0000, 0)
BGR = (0x00FF0000, 0x0000FF00, 0x000000FF, 0)
BGRA = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
RGB565 = (0xF800, 0x07E0, 0x001F, 0)
ARGB4444 = (0x0F00, 0x00F0, 0x000F, 0xF000)

# ------------------------------------------------------------ native access

SDL = ctypes.CDLL(None)
SDL.SDL_CreateRGBSurface.restype = ctypes.c_void_p
SDL.SDL_CreateRGBSurface.argtypes = [ctypes.c_uint32, ctypes.c_int, ctypes.c_int, ctypes.c_int] + [ctypes.c_uint32] * 4
SDL.SDL_GetSurfaceBlendMode.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
SDL.SDL_SetSurfaceRLE.argtypes = [ctypes.c_void_p, ctypes.c_int]
SDL.SDL_LockSurface.argtypes = [ctypes.c_void_p]
SDL.SDL_UnlockSurface.argtypes = [ctypes.c_void_p]


def published(name, prototype):
    return support.published(surface_module, name, prototype)


PySurface_AsSurface = published("PySurface_AsSurface", ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object))
PySurface_New = published("PySurface_New", ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p))


def sdl_surface(s):
    return SDL_Surface.from_address(PySurface_AsSurface(s))


def blend_mode(s):
    mode = ctypes.c_int()
    SDL.SDL_GetSurfaceBlendMode(PySurface_AsSurface(s), ctypes.byref(mode))
    return mode.value


BLENDMODE_NONE, BLENDMODE_BLEND = 0, 1

# ------------------------------------------------------------ the display surface
# Surfaces made without masks, and convert / convert_alpha, ask the display
# module for its surface at each call; the suite stands in for it.


class display_surface(object):
    """Makes gorble_sdl2.display.get_surface() return `value` in the block."""

    def __init__(self, value):
        self.value = value

    def __enter__(self):
        self.saved = sys.modules.get("gorble_sdl2.display")
        fake = types.ModuleType("gorble_sdl2.display")
        fake.get_surface = lambda: self.value
        sys.modules["gorble_sdl2.display"] = fake

    def __exit__(self, *exc):
        if self.saved is None:
            del sys.modules["gorble_sdl2.display"]
        else:
            sys.modules["gorble_sdl2.display"] = self.saved


_no_display = display_surface(None)


def setUpModule():
    _no_display.__enter__()


def tearDownModule():
    _no_display.__exit__()


# ------------------------------------------------------------ pixels


def surface(size, masks, depth=32):
    return Surface(size, 0, depth, masks)


def read(s, x, y):
    """The pixel at (x, y) as an (r, g, b, a) tuple, for 3- and 4-byte formats."""
    if s.get_bytesize() == 4:
        return tuple(s.get_at((x, y)))
    raw = ctypes.string_at(s._pixels_address + y * s.get_pitch() + x * 3, 3)
    value = ord(raw[0]) | ord(raw[1]) << 8 | ord(raw[2]) << 16
    return tuple((value & m) >> sh for m, sh in zip(s.get_masks()[:3], s.get_shifts()[:3])) + (255,)


def put(s, x, y, color):
    s.fill(color, (x, y, 1, 1))


def picture(s):
    w, h = s.get_size()
    return [[read(s, x, y) for x in range(w)] for y in range(h)]


def noise(size, masks=RGBA, depth=32, seed=1):
    rng = random.Random(seed)
    s = surface(size, masks, depth)
    w, h = size
    for y in range(h):
        for x in range(w):
            put(s, x, y, tuple(rng.randrange(256) for _ in range(4)))
    return s


def duplicate(s):
    """An independent surface of the same format and pixels."""
    d = surface(s.get_size(), s.get_masks(), s.get_bitsize())
    d.blit(s, (0, 0), None, BLEND_RGB_MAX)  # onto zero: exactly the source colours
    if s.get_masks()[3]:
        d.blit(s, (0, 0), None, BLEND_RGBA_MAX)
    return d


def watched(calls):
    """A Surface subclass whose lock and unlock note their calls."""
    class Watched(Surface):
        def lock(self, lock=None):
            calls.append("lock")
            Surface.lock(self, lock)

        def unlock(self, lock=None):
            calls.append("unlock")
            Surface.unlock(self, lock)
    return Watched


class SurfaceTestCase(support.TestCase):

    def assertPixel(self, s, pos, expected):
        self.assertEqual(read(s, pos[0], pos[1]), tuple(expected))


# ------------------------------------------------------------ construction


class ConstructionTest(SurfaceTestCase):

    def test_formats(self):
        bgr = surface((4, 4), BGR)
        bgra = surface((4, 4), BGRA)
        sixteen = surface((4, 4), RGB565, 16)
        cases = [
            # (arguments, display surface, masks, bits per pixel)
            (((10, 10),), None, RGB, 32),
            (((10, 10), SRCALPHA), None, RGBA, 32),
            (((10, 10), 0, 16), None, RGB, 32),
            (((10, 10), 0, 16, RGB565), None, RGB565, 16),
            (((10, 10), SRCALPHA, sixteen), None, RGB565, 16),
            (((10, 10),), bgr, BGR, 32),
            (((10, 10), SRCALPHA), bgr, BGRA, 32),
            (((10, 10),), bgra, BGR, 32),
            (((10, 10), SRCALPHA), bgra, BGRA, 32),
            (((10, 10), SRCALPHA), sixteen, RGBA, 32),
        ]
        for args, display, masks, bits in cases:
            with display_surface(display):
                s = Surface(*args)
            self.assertEqual((s.get_masks(), s.get_bitsize()), (masks, bits), args)

    def test_keywords(self):
        s = Surface(size=(3, 2), masks=RGB565, depth=16, flags=0)
        self.assertEqual((s.get_size(), s.get_bitsize()), ((3, 2), 16))

    def test_refusals(self):
        cases = [
            ((), {}, TypeError, "__init__() takes at least 1 positional argument (0 given)"),
            (((1, 1), 0, 32, None, 5), {}, TypeError, "__init__() takes at most 4 positional arguments (5 given)"),
            (((1, 1),), {"colour": 1}, TypeError, "__init__() got an unexpected keyword argument 'colour'"),
            (((1, 2, 3),), {}, ValueError, "too many values to unpack (expected 2)"),
            (((1,),), {}, ValueError, "need more than 1 value to unpack"),
            ((("a", 1),), {}, TypeError, "an integer is required"),
            (((2 ** 31, 1),), {}, OverflowError, "value too large to convert to int"),
            (((-1, 5),), {}, ValueError, "Argument 'size' must not be negative (got -1, 5)"),
            (((5, -1),), {}, ValueError, "Argument 'size' must not be negative (got 5, -1)"),
            (((5, 5), 0, 32, (-1, 0, 0, 0)), {}, OverflowError, "can't convert negative value to uint32_t"),
            (((5, 5), 0, 32, (2 ** 32, 0, 0, 0)), {}, OverflowError, "value too large to convert to uint32_t"),
            (((5, 5), 0, 32, (1, 2, 3)), {}, ValueError, "need more than 3 values to unpack"),
        ]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # each refusal leaves a shell, which warns
            for args, kwds, exc, message in cases:
                self.assertRaisesMessage(exc, message, Surface, *args, **kwds)

    def test_display_surface_of_another_type(self):
        with display_surface(5), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            self.assertRaisesMessage(TypeError, "Cannot convert int to " + SURFACE_TYPE, Surface, (1, 1))

    def test_sdl_refusal_leaves_a_shell(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with self.assertRaises(error) as raised:
                Surface((2, 2), 0, 32, (1, 1, 1, 0))
            self.assertNotEqual(str(raised.exception), "")
            del raised
            gc.collect()
        self.assertIn(LEAK, [str(w.message) for w in caught])

    def test_repr(self):
        self.assertEqual(repr(Surface((640, 480))), "<Surface(640x480x32)>")
        self.assertEqual(repr(surface((3, 1), RGB565, 16)), "<Surface(3x1x16)>")

    def test_total_size_and_sizeof(self):
        before = surface_module.total_size
        s = Surface((100, 100))
        self.assertEqual((s.get_pitch(), s.__sizeof__()), (400, 40000))
        self.assertEqual(surface_module.total_size, before + 40000)
        child = s.subsurface((0, 0, 10, 10))
        self.assertEqual(child.__sizeof__(), 0)
        del child
        self.assertEqual(surface_module.total_size, before + 40000)
        del s
        self.assertEqual(surface_module.total_size, before)
        empty = Surface((0, 0))
        self.assertEqual((empty.get_size(), surface_module.total_size), ((0, 0), before))

    def test_shell(self):
        full = Surface((2, 2))
        calls = [
            lambda shell: repr(shell), lambda shell: shell.get_size(), lambda shell: shell.fill((0, 0, 0)),
            lambda shell: shell.get_at((0, 0)), lambda shell: shell.lock(), lambda shell: shell._pixels_address,
            lambda shell: shell.blit(full, (0, 0)), lambda shell: shell.subsurface((0, 0, 1, 1)),
            lambda shell: shell.scroll(1, 1), lambda shell: shell.get_bounding_rect(),
        ]
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            shell = Surface(())
            for call in calls:
                self.assertRaisesMessage(ValueError, EMPTY, call, shell)
            self.assertRaisesMessage(ValueError, EMPTY.replace("self", "source"), full.blit, shell, (0, 0))
            self.assertRaisesMessage(ValueError, EMPTY.replace("self", "surface"), full.convert, shell)
            self.assertEqual(shell.__sizeof__(), 0)
            del shell
        self.assertEqual([str(w.message) for w in caught], [LEAK])
        self.assertIs(caught[0].category, UserWarning)

    def test_construction_runs_once(self):
        # A second __init__ would drop a subsurface's parent under its pixels,
        # or swap the pixels under a method that already checked a position.
        parent = Surface((8, 8))
        child = parent.subsurface((4, 4, 4, 4))
        for target, size in ((parent, (2, 2)), (parent, ()), (child, ()), (child, (16, 16))):
            self.assertRaisesMessage(error, AGAIN, target.__init__, size)
        self.assertIs(child.get_parent(), parent)
        self.assertEqual((parent.get_size(), child.get_size()), ((8, 8), (4, 4)))

        class Shrinking(Surface):
            def lock(self, lock=None):
                Surface.__init__(self, (1, 1))

        s = Shrinking((100, 100))
        self.assertRaisesMessage(error, AGAIN, s.set_at, (99, 99), (1, 2, 3))
        self.assertRaisesMessage(error, AGAIN, s.get_at, (99, 99))
        self.assertEqual(s.get_size(), (100, 100))

    def test_long_chain_of_subsurfaces_is_released(self):
        # Each subsurface holds its parent: dropping the innermost of a long
        # chain must not recurse as deep as the chain (a fresh process, where
        # a stack overflow is a crash).
        source = textwrap.dedent("""
            import sys
            from gorble_sdl2.surface import Surface
            import gorble_sdl2.surface as module
            s = Surface((1, 1))
            for i in xrange(300000):
                s = s.subsurface((0, 0, 1, 1))
            del s
            sys.exit(0 if module.total_size == 0 else 3)
            """)
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, out + err[-2000:])

    def test_shell_as_a_sample(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            shell = Surface(())
            # The refused construction leaves a second shell behind.
            try:
                Surface((1, 1), 0, shell)
            except ValueError as refused:
                self.assertEqual(str(refused), EMPTY.replace("self", "depth"))
            sys.exc_clear()  # the traceback would keep the shell alive
            del shell
        self.assertEqual([str(w.message) for w in caught], [LEAK, LEAK])

    def test_weak_references_and_subclasses(self):
        class Sub(Surface):
            pass
        s = Sub((2, 3))
        ref = weakref.ref(s)
        self.assertIs(ref(), s)
        self.assertEqual(s.get_size(), (2, 3))
        del s
        self.assertIsNone(ref())

    def test_cycle_through_the_lock_list_is_collected(self):
        before = surface_module.total_size
        s = Surface((10, 10))
        s.lock(s)
        ref = weakref.ref(s)
        del s
        gc.collect()
        self.assertIsNone(ref())
        self.assertEqual(surface_module.total_size, before)

    def test_pickling_refused(self):
        s = Surface((1, 1))
        for call in (lambda: pickle.dumps(s), lambda: copy.copy(s), lambda: copy.deepcopy(s),
                     lambda: s.__reduce__(), lambda: s.__setstate__({})):
            self.assertRaisesMessage(TypeError, NO_PICKLE, call)
        self.assertNotIn("__reduce_cython__", Surface.__dict__)


class NativeInterfaceTest(SurfaceTestCase):

    def test_signatures(self):
        names = dict((name, support.capsule_name(c)) for name, c in surface_module.__pyx_capi__.items())
        self.assertEqual(names, {"PySurface_AsSurface": "SDL_Surface *(PyObject *)",
                                 "PySurface_New": "PyObject *(SDL_Surface *)"})
        self.assertIn("__pyx_vtable__", Surface.__dict__)

    def test_as_surface(self):
        s = Surface((7, 3))
        raw = sdl_surface(s)
        self.assertEqual((raw.w, raw.h, raw.pitch), (7, 3, 28))
        self.assertEqual(raw.pixels, s._pixels_address)

    def test_new_adopts(self):
        before = surface_module.total_size
        pointer = SDL.SDL_CreateRGBSurface(0, 5, 4, 32, *RGBA)
        s = PySurface_New(pointer)
        self.assertIs(type(s), Surface)
        self.assertEqual(PySurface_AsSurface(s), pointer)
        self.assertEqual((s.get_size(), s.get_masks(), s.__sizeof__()), ((5, 4), RGBA, 80))
        self.assertEqual(surface_module.total_size, before + 80)
        del s
        self.assertEqual(surface_module.total_size, before)

    def test_module_names(self):
        for name in ("Rect", "error", "SRCALPHA", "gorble_sdl2", "warnings", "total_size"):
            self.assertIn(name, vars(surface_module))

    def test_total_size_rebound_to_a_non_number(self):
        with support.replaced(surface_module, total_size="x"), support.captured_stderr() as err:
            s = Surface((2, 2))
            self.assertEqual(s.get_size(), (2, 2))
            del s
        reported = err.getvalue()
        self.assertIn("gorble_sdl2.surface.Surface.take_surface", reported)
        self.assertIn("gorble_sdl2.surface.Surface.__dealloc__", reported)


# ------------------------------------------------------------ blit


def solid(color, masks=RGBA, size=(1, 1), depth=32):
    s = surface(size, masks, depth)
    s.fill(color)
    return s


RGB24_MASKS = (0x0000FF, 0x00FF00, 0xFF0000, 0)
BGR24_MASKS = (0xFF0000, 0x00FF00, 0x0000FF, 0)
RGB332 = (0xE0, 0x1C, 0x03, 0)
# Every 32-bit layout of 8-bit channels, without and with alpha.
OPAQUE_32 = [(m, 32) for m in (RGB, BGR, (0xFF000000, 0xFF0000, 0xFF00, 0), (0xFF00, 0xFF0000, 0xFF000000, 0))]
ALPHA_32 = [(m, 32) for m in (RGBA, BGRA, (0xFF000000, 0xFF0000, 0xFF00, 0xFF), (0xFF00, 0xFF0000, 0xFF000000, 0xFF))]
# Formats blitted onto their own kind, unused bits included.
SAME_FORMAT = [(RGB332, 8), (RGB565, 16), ((0x001F, 0x07E0, 0xF800, 0), 16), ((0x7C00, 0x03E0, 0x001F, 0), 16),
               (RGB24_MASKS, 24), (BGR24_MASKS, 24)]


def raw_rows(s):
    """Every byte of a surface that is no subsurface, pitch padding included."""
    return ctypes.string_at(s._pixels_address, s.get_pitch() * s.get_height())


def random_surface(size, masks, depth, rng):
    s = surface(size, masks, depth)
    size = s.get_pitch() * s.get_height()
    ctypes.memmove(s._pixels_address, "".join(chr(rng.randrange(256)) for _ in range(size)), size)
    return s


def raw_copy(s):
    """An independent surface of the same format and bytes."""
    d = surface(s.get_size(), s.get_masks(), s.get_bitsize())
    ctypes.memmove(d._pixels_address, raw_rows(s), s.get_pitch() * s.get_height())
    return d


def opaque_reference(src, area, dst, pos):
    """A copy of dst's root surface with the pixels an opaque blit of src's
    area at pos writes: the colour of each source pixel in dst's layout,
    dst's alpha full, bits outside dst's masks 0."""
    parent = dst.get_abs_parent()
    out = raw_copy(parent)
    sb, db = src.get_bytesize(), dst.get_bytesize()
    sx, sy = src.get_abs_offset()
    ox, oy = dst.get_abs_offset()
    s_bytes, d_bytes = raw_rows(src.get_abs_parent()), bytearray(raw_rows(out))
    x0, y0, w, h = area
    for y in range(h):
        for x in range(w):
            at = (sy + y0 + y) * src.get_pitch() + (sx + x0 + x) * sb
            v = sum(ord(c) << (8 * i) for i, c in enumerate(s_bytes[at:at + sb]))
            out_value = dst.get_masks()[3]
            for k in range(3):
                c = (v & src.get_masks()[k]) >> src.get_shifts()[k]
                loss = src.get_losses()[k]
                c8 = (c << loss) | (c >> (8 - 2 * loss)) if loss <= 4 else c << loss
                out_value |= (c8 >> dst.get_losses()[k]) << dst.get_shifts()[k]
            at = (oy + pos[1] + y) * out.get_pitch() + (ox + pos[0] + x) * db
            for i in range(db):
                d_bytes[at + i] = (out_value >> (8 * i)) & 255
    ctypes.memmove(out._pixels_address, str(d_bytes), len(d_bytes))
    return out


class BlitTest(SurfaceTestCase):

    def test_worked_values(self):
        src_rgb, dst_rgb = (200, 100, 50), (100, 150, 250)
        rgb_results = {
            BLEND_RGB_ADD: (255, 250, 255), BLEND_RGB_SUB: (0, 50, 200), BLEND_RGB_MULT: (78, 58, 48),
            BLEND_RGB_MIN: (100, 100, 50), BLEND_RGB_MAX: (200, 150, 250),
        }
        rgba_results = {
            BLEND_RGBA_ADD: (255, 250, 255, 255), BLEND_RGBA_SUB: (0, 50, 200, 100),
            BLEND_RGBA_MULT: (78, 58, 48, 78), BLEND_RGBA_MIN: (100, 100, 50, 100),
            BLEND_RGBA_MAX: (200, 150, 250, 200),
        }
        rgba_to_rgb = dict(zip(sorted(rgba_results), sorted(rgb_results)))
        cases = []
        for flag, rgb in rgb_results.items():
            cases += [
                (flag, src_rgb, RGB, dst_rgb, RGB, 32, rgb + (255,)),
                (flag, src_rgb, RGB, dst_rgb, BGR, 24, rgb + (255,)),
                (flag, src_rgb + (10,), RGBA, dst_rgb + (77,), BGRA, 32, rgb + (77,)),
            ]
        for flag, rgba in rgba_results.items():
            rgb = rgb_results[rgba_to_rgb[flag]]
            cases += [
                (flag, src_rgb + (100,), RGBA, dst_rgb + (200,), RGBA, 32, rgba),
                (flag, src_rgb + (100,), RGBA, dst_rgb + (200,), BGRA, 32, rgba),
                (flag, src_rgb, RGB, dst_rgb, RGB, 32, rgb + (255,)),
                (flag, src_rgb, RGB, dst_rgb, BGR, 24, rgb + (255,)),
            ]
        cases += [
            (0, (255, 0, 0, 128), RGBA, (0, 0, 0, 255), RGBA, 32, (128, 0, 0, 255)),
            (0, (255, 0, 0, 128), RGBA, (0, 0, 0, 0), RGBA, 32, (255, 0, 0, 128)),
            (0, (255, 0, 0, 0), RGBA, (10, 20, 30, 40), RGBA, 32, (10, 20, 30, 40)),
            (0, (255, 0, 0, 255), RGBA, (10, 20, 30, 64), BGRA, 32, (255, 0, 0, 255)),
            (0, (255, 0, 0, 128), RGBA, (0, 0, 0), BGR, 24, (128, 0, 0, 255)),
            (BLEND_PREMULTIPLIED, (200, 0, 0, 0), RGBA, (100, 0, 0, 255), RGBA, 32, (255, 0, 0, 255)),
            (BLEND_PREMULTIPLIED, (10, 0, 0, 255), RGBA, (200, 0, 0, 255), RGBA, 32, (11, 0, 0, 255)),
            (BLEND_PREMULTIPLIED, (128, 0, 0, 128), RGBA, (255, 0, 0, 255), RGBA, 32, (255, 0, 0, 255)),
            (BLEND_PREMULTIPLIED, (0, 0, 0, 0), RGBA, (1, 2, 3, 4), RGBA, 32, (1, 2, 3, 4)),
            (BLEND_PREMULTIPLIED, (10, 0, 0), RGB, (200, 0, 0), BGR, 24, (11, 0, 0, 255)),
        ]
        for flag, s, s_masks, d, d_masks, d_depth, expected in cases:
            dst = solid(d, d_masks, depth=d_depth)
            dst.blit(solid(s, s_masks), (0, 0), None, flag)
            self.assertPixel(dst, (0, 0), expected)

    def test_short_names_are_the_same_flags(self):
        self.assertEqual(BLEND_ADD, BLEND_RGB_ADD)

    def test_invalid_flags(self):
        for flag in range(10, 16) + [18, 255, -1]:
            for d_masks, depth in ((RGBA, 32), (RGB, 32), (BGR, 24)):
                dst = solid((1, 2, 3), d_masks, depth=depth)
                for src in (solid((9, 9, 9, 9), RGBA), solid((9, 9, 9), RGB)):
                    self.assertRaisesMessage(error, INVALID_FLAG, dst.blit, src, (0, 0), None, flag)
                    self.assertPixel(dst, (0, 0), (1, 2, 3, 255))

    def test_dispatch(self):
        # The binding's blitter ignores colour keys; SDL's honours them.  So a
        # keyed pixel drawn shows the binding's blitter was used.
        magenta = (255, 0, 255)
        cases = [
            # (source masks, key, flags, drawn, source blend mode after)
            (RGBA, True, 0, True, BLENDMODE_NONE),
            (RGBA, False, 0, True, BLENDMODE_BLEND),
            (RGB, True, 0, False, BLENDMODE_NONE),
            (RGB, True, BLEND_RGB_MAX, True, BLENDMODE_NONE),
            (RGB, False, 0, True, BLENDMODE_BLEND),
        ]
        for masks, key, flags, drawn, mode in cases:
            src = solid(magenta + (255,), masks)
            if key:
                src.set_colorkey(magenta)
            dst = solid((0, 0, 0), RGB)
            dst.blit(src, (0, 0), None, flags)
            self.assertPixel(dst, (0, 0), (magenta if drawn else (0, 0, 0)) + (255,))
            self.assertEqual(blend_mode(src), mode, (masks, key, flags))

    def test_result_rectangle(self):
        dst = Surface((12, 12))
        src = Surface((10, 10))
        cases = [
            ((5, 5), None, Rect(5, 5, 7, 7)),
            ([5, 5], None, Rect(5, 5, 7, 7)),
            (Rect(1, 2, 99, 99), None, Rect(1, 2, 10, 10)),
            ((5, 5), (0, 0, 4, 4), Rect(5, 5, 7, 7)),
            ((-3, 0), None, Rect(0, 0, 7, 10)),
            ((20, 20), None, Rect(20, 20, 10, 10).clip(Rect(0, 0, 12, 12))),
        ]
        for dest, area, expected in cases:
            self.assertEqual(dst.blit(src, dest, area), expected, (dest, area))
        dst.set_clip((0, 0, 2, 2))
        self.assertEqual(dst.blit(src, (0, 0)), Rect(0, 0, 10, 10))

    def test_area_and_clipping(self):
        src = noise((10, 10), RGB)
        for masks in (RGB, RGBA):  # SDL's blit and the binding's
            source = src if masks == RGB else src.convert_alpha(Surface((1, 1), SRCALPHA))
            dst = solid((0, 0, 0), RGB, (12, 12))
            dst.set_clip((3, 3, 4, 4))
            dst.blit(source, (2, 2), (1, 1, 8, 8))
            for y in range(12):
                for x in range(12):
                    inside = 3 <= x < 7 and 3 <= y < 7
                    expected = read(src, x - 1, y - 1) if inside else (0, 0, 0, 255)
                    self.assertEqual(read(dst, x, y), expected, (masks, x, y))

    def test_negative_area_moves_the_destination(self):
        src = noise((10, 3), RGBA)
        dst = solid((0, 0, 0, 0), RGBA, (20, 3))
        dst.blit(src, (5, 0), (-3, 0, 10, 3), BLEND_RGBA_ADD)
        for x in range(20):
            expected = read(src, x - 8, 0) if 8 <= x < 15 else (0, 0, 0, 0)
            self.assertPixel(dst, (x, 0), expected)

    def test_onto_itself(self):
        directions = [(dx, dy) for dx in (-1, 0, 1) for dy in (-2, 0, 2) if (dx, dy) != (0, 0)]
        for masks, flags in ((RGBA, 0), (RGBA, BLEND_RGB_ADD), (RGBA, BLEND_RGBA_MULT), (RGB, BLEND_RGB_MAX),
                             (RGBA, BLEND_PREMULTIPLIED)):
            for dx, dy in directions:
                original = noise((7, 5), masks, seed=dx * 10 + dy)
                expected = duplicate(original)
                expected.blit(duplicate(original), (dx, dy), None, flags)
                original.blit(original, (dx, dy), None, flags)
                self.assertEqual(picture(original), picture(expected), (masks, flags, dx, dy))

    def test_from_an_overlapping_subsurface(self):
        for dx, dy in ((1, 0), (0, 1), (1, 1)):
            original = noise((6, 6), RGBA, seed=3)
            expected = duplicate(original)
            expected.blit(duplicate(original).subsurface((0, 0, 5, 5)), (dx, dy), None, BLEND_RGBA_ADD)
            original.blit(original.subsurface((0, 0, 5, 5)), (dx, dy), None, BLEND_RGBA_ADD)
            self.assertEqual(picture(original), picture(expected), (dx, dy))

    def test_widths_with_padded_rows(self):
        def add(s, d):
            return tuple(min(a + b, 255) for a, b in zip(s, d))
        for flags, alpha_too in ((BLEND_RGB_ADD, False), (BLEND_RGBA_ADD, True)):
            for width in range(1, 10):
                src = noise((12, 4), RGBA, seed=width)
                dst = noise((12, 4), RGBA, seed=width + 50)
                before = picture(dst)
                dst.subsurface((1, 1, width, 2)).blit(src.subsurface((2, 1, width, 2)), (0, 0), None, flags)
                for y in range(4):
                    for x in range(12):
                        old = before[y][x]
                        if 1 <= x <= width and 1 <= y <= 2:
                            new = add(read(src, x + 1, y), old)
                            expected = new if alpha_too else new[:3] + old[3:]
                        else:
                            expected = old
                        self.assertEqual(read(dst, x, y), expected, (flags, width, x, y))

    def test_into_a_subsurface_reaches_the_parent(self):
        parent = solid((0, 0, 0), RGB, (10, 10))
        child = parent.subsurface((2, 3, 4, 4))
        grandchild = child.subsurface((1, 1, 2, 2))
        grandchild.blit(solid((9, 8, 7), RGB, (5, 5)), (1, 1))
        self.assertPixel(parent, (4, 5), (9, 8, 7, 255))
        self.assertPixel(parent, (3, 4), (0, 0, 0, 255))
        self.assertPixel(parent, (5, 5), (0, 0, 0, 255))

    def test_surface_alpha(self):
        # Alpha modulation onto an alpha destination goes through a temporary
        # surface with per-pixel alpha, drawn by the binding's blitter.
        src = solid((255, 0, 0), RGB, (4, 4))
        src.set_alpha(128)
        dst = solid((0, 0, 0, 255), RGBA, (4, 4))
        self.assertEqual(dst.blit(src, (0, 0)), Rect(0, 0, 4, 4))
        self.assertPixel(dst, (0, 0), (128, 0, 0, 255))
        self.assertEqual(blend_mode(src), BLENDMODE_NONE)

        # With an area, the subsurface of the area is drawn and sized the result.
        src2 = solid((255, 0, 0), RGB, (4, 4))
        Surface((1, 1)).blit(src2, (0, 0))  # leaves it with blend mode blend
        src2.set_alpha(128)
        dst = solid((0, 0, 0, 255), RGBA, (4, 4))
        self.assertEqual(dst.blit(src2, (1, 1), (0, 0, 2, 2)), Rect(1, 1, 2, 2))
        self.assertPixel(dst, (2, 2), (128, 0, 0, 255))
        self.assertPixel(dst, (3, 3), (0, 0, 0, 255))
        self.assertEqual(blend_mode(src2), BLENDMODE_BLEND)

        # Onto a destination without alpha SDL's blend does the work.
        dst = solid((0, 0, 0), RGB, (4, 4))
        dst.blit(src, (0, 0))
        r, g, b, a = read(dst, 0, 0)
        self.assertTrue(abs(r - 128) <= 1 and (g, b) == (0, 0), (r, g, b))
        self.assertEqual(blend_mode(src), BLENDMODE_BLEND)

    def test_surface_alpha_with_colour_key(self):
        src = solid((255, 0, 0), RGB, (2, 1))
        put(src, 1, 0, (0, 255, 0))
        src.set_colorkey((0, 255, 0))
        src.set_alpha(128)
        dst = solid((0, 0, 255), RGB, (2, 1))
        dst.blit(src, (0, 0))
        self.assertPixel(dst, (0, 0), (128, 0, 127, 255))
        self.assertPixel(dst, (1, 0), (0, 0, 255, 255))

    def test_opaque_sources_are_copied(self):
        # An opaque source (no per-pixel alpha, no colour key, full surface
        # alpha) takes its colour into every destination layout; a
        # destination alpha becomes 255 and bits no mask covers become 0.
        # Odd widths, rows of subsurfaces (padded pitches), random bytes.
        rng = random.Random(32)
        sources = OPAQUE_32 + [(RGB24_MASKS, 24), (BGR24_MASKS, 24)]
        pairs = [(a, b) for a in sources for b in OPAQUE_32 + ALPHA_32]
        pairs += [(f, f) for f in SAME_FORMAT]
        for (s_masks, s_depth), (d_masks, d_depth) in pairs:
            for width in (1, 5, 8, 19):
                src_parent = random_surface((width + 3, 4), s_masks, s_depth, rng)
                dst_parent = random_surface((width + 6, 5), d_masks, d_depth, rng)
                src = src_parent.subsurface((2, 1, width + 1, 3))
                dst = dst_parent.subsurface((1, 0, width + 5, 5))
                expected = opaque_reference(src, (0, 0, width, 2), dst, (3, 2))
                dst.blit(src, (3, 2), (0, 0, width, 2))
                self.assertEqual(raw_rows(dst_parent), raw_rows(expected),
                                 (s_masks, s_depth, d_masks, d_depth, width))
                self.assertEqual(blend_mode(src), BLENDMODE_BLEND)

    def test_opaque_onto_itself(self):
        # Every direction, at every pixel size, onto the surface itself and
        # from an overlapping subsurface: the picture a blit from an untouched
        # copy gives.
        rng = random.Random(8)
        for masks, depth in ((RGB332, 8), (RGB565, 16), (RGB24_MASKS, 24), (RGB, 32)):
            for dx in (-2, -1, 0, 1, 2):
                for dy in (-2, -1, 0, 1, 2):
                    original = random_surface((9, 6), masks, depth, rng)
                    expected = raw_copy(original)
                    expected.blit(raw_copy(original), (dx, dy), (1, 1, 7, 4))
                    original.blit(original, (dx, dy), (1, 1, 7, 4))
                    self.assertEqual(raw_rows(original), raw_rows(expected), (depth, dx, dy))

                    original = random_surface((9, 6), masks, depth, rng)
                    expected = raw_copy(original)
                    expected.blit(raw_copy(original).subsurface((1, 1, 7, 4)), (1 + dx, 1 + dy))
                    original.blit(original.subsurface((1, 1, 7, 4)), (1 + dx, 1 + dy))
                    self.assertEqual(raw_rows(original), raw_rows(expected), (depth, dx, dy, "subsurface"))

    def test_opaque_onto_itself_worked(self):
        s = Surface((1, 3), 0, 32)
        for y, v in enumerate((10, 20, 30)):
            s.set_at((0, y), (v, 0, 0))
        s.blit(s, (0, 1))
        self.assertEqual([s.get_at((0, y))[0] for y in range(3)], [10, 10, 20])

    def test_subsurface_override_must_give_a_surface(self):
        class Odd(Surface):
            def subsurface(self, *args):
                return None
        src = Odd((4, 4), 0, 32, RGB)
        src.set_alpha(10)
        dst = Surface((4, 4), SRCALPHA)
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to " + SURFACE_TYPE,
                                 dst.blit, src, (0, 0), (0, 0, 1, 1))

    def test_locked_surfaces(self):
        for masks in (RGB, RGBA):
            src = solid((1, 1, 1, 255), masks)
            dst = solid((0, 0, 0), RGB)
            for locked in (src, dst):
                locked.lock()
                self.assertRaisesMessage(error, LOCKED, dst.blit, src, (0, 0), None, 0)
                self.assertRaisesMessage(error, LOCKED, dst.blit, src, (0, 0), None, BLEND_RGB_ADD)
                locked.unlock()
            self.assertPixel(dst, (0, 0), (0, 0, 0, 255))

    def test_run_length_encoded_source(self):
        src = solid((5, 6, 7), RGB, (4, 4))
        src.set_colorkey((0, 0, 0))
        child = src.subsurface((1, 1, 1, 1))
        SDL.SDL_SetSurfaceRLE(PySurface_AsSurface(src), 1)
        self.assertRaisesMessage(error, "subsurface of a run-length encoded surface is not supported.",
                                 src.subsurface, (1, 1, 1, 1))
        dst = solid((0, 0, 0), RGB, (4, 4))
        dst.blit(src, (0, 0))  # SDL encodes it here
        self.assertEqual((src.mustlock(), child.mustlock()), (1, 1))
        for flags in (BLEND_RGB_ADD, BLEND_RGB_MAX):
            dst.blit(src, (0, 0), None, flags)
            self.assertEqual(sdl_surface(src).locked, 0)
        self.assertPixel(dst, (3, 3), (10, 12, 14, 255))
        self.assertEqual(src.get_at((2, 2)), Color(5, 6, 7, 255))
        self.assertEqual(src.get_locks(), [])

    def test_argument_errors(self):
        dst = Surface((2, 2))
        src = Surface((2, 2))
        cases = [
            ((None, (0, 0)), TypeError,
             "Argument 'source' has incorrect type (expected %s, got NoneType)" % SURFACE_TYPE),
            ((5, (0, 0)), TypeError, "Argument 'source' has incorrect type (expected %s, got int)" % SURFACE_TYPE),
            ((src, "xy"), TypeError, "Argument dest must be a rect style object."),
            ((src, (0, 0), 7), TypeError, "Argument area must be a rect style object."),
            ((src, (0, 0), None, "1"), TypeError, "an integer is required"),
            ((src,), TypeError, "blit() takes at least 2 positional arguments (1 given)"),
        ]
        for args, exc, message in cases:
            self.assertRaisesMessage(exc, message, dst.blit, *args)
        self.assertEqual(dst.blit(source=src, dest=(0, 0), special_flags=0), Rect(0, 0, 2, 2))


# ------------------------------------------------------------ fill and scroll


class FillTest(SurfaceTestCase):

    def test_rectangles(self):
        cases = [
            # (rect, result, filled pixel, untouched pixel)
            (None, (0, 0, 10, 10), (9, 9), None),
            ((2, 3, 4, 5), (2, 3, 4, 5), (5, 7), (6, 8)),
            ((-5, -5, 10, 10), (0, 0, 5, 5), (4, 4), (5, 5)),
            ((-10, 0, 5, 5), (0, 0, 0, 0), None, (0, 0)),
            ((3, 3, 0, 4), (0, 0, 0, 0), None, (3, 3)),
            ((8, 8, 5, 5), (8, 8, 5, 5), (9, 9), (7, 7)),
            (Rect(1, 1, 1, 1), (1, 1, 1, 1), (1, 1), (2, 2)),
            ((1, 1), (1, 1, 1, 1), (1, 1), (2, 2)),
        ]
        for rect, result, filled, untouched in cases:
            s = solid((0, 0, 0), RGB, (10, 10))
            self.assertEqual(s.fill((1, 2, 3), rect), Rect(*result), rect)
            if filled:
                self.assertPixel(s, filled, (1, 2, 3, 255))
            if untouched:
                self.assertPixel(s, untouched, (0, 0, 0, 255))

    def test_clip_limits_the_fill_not_the_result(self):
        s = solid((0, 0, 0), RGB, (10, 10))
        s.set_clip((2, 2, 2, 2))
        self.assertEqual(s.fill((9, 9, 9), None, 12345), Rect(0, 0, 10, 10))
        self.assertPixel(s, (3, 3), (9, 9, 9, 255))
        self.assertPixel(s, (4, 4), (0, 0, 0, 255))

    def test_colours_and_flags(self):
        s = Surface((1, 1), SRCALPHA)
        for color, expected in (((1, 2, 3), (1, 2, 3, 255)), ([1, 2, 3, 4], (1, 2, 3, 4)),
                                (Color(5, 6, 7, 8), (5, 6, 7, 8)), (0x01020304, (4, 3, 2, 1))):
            for flags in (0, 99, "ignored"):
                s.fill((0, 0, 0, 0))
                s.fill(color, None, flags)
                self.assertPixel(s, (0, 0), expected)

    def test_errors(self):
        s = Surface((2, 2))
        self.assertRaisesMessage(TypeError, "Expected a color.", s.fill, "red")
        self.assertRaisesMessage(TypeError, "Argument must be a rect style object.", s.fill, (0, 0, 0), "x")
        self.assertRaisesMessage(OverflowError, "value too large to convert to uint8_t", s.fill, (256, 0, 0))
        one_bit = surface((8, 1), (0, 0, 0, 0), 1)
        refused = self.assertRaisesMessage(error, None, one_bit.fill, 1)
        self.assertIn("Unsupported surface format", str(refused))


class ScrollTest(SurfaceTestCase):

    def grid(self):
        s = surface((4, 3), RGB)
        for y in range(3):
            for x in range(4):
                put(s, x, y, (x, y, 7))
        return s

    def test_moves(self):
        for dx, dy in [(1, 0), (-1, 0), (0, 2), (0, -2), (1, 1), (-1, -1), (2, -1), (0, 0),
                       (4, 0), (0, 3), (5, 0), (0, -7), (100, 100), (-2 ** 31, 0), (0, 2 ** 31 - 1)]:
            s = self.grid()
            old = picture(s)
            self.assertIsNone(s.scroll(dx, dy))
            for y in range(3):
                for x in range(4):
                    sx, sy = x - dx, y - dy
                    expected = old[sy][sx] if 0 <= sx < 4 and 0 <= sy < 3 else old[y][x]
                    self.assertEqual(read(s, x, y), expected, (dx, dy, x, y))

    def test_keywords_and_subsurfaces(self):
        parent = self.grid()
        old = picture(parent)
        parent.subsurface((1, 0, 2, 3)).scroll(dy=1)
        self.assertEqual(read(parent, 1, 1), old[0][1])
        self.assertEqual(read(parent, 0, 1), old[1][0])
        self.assertEqual(read(parent, 3, 2), old[2][3])

    def test_locks_through_the_object(self):
        calls = []
        s = watched(calls)((2, 2))
        s.scroll(1)
        self.assertEqual(calls, ["lock", "unlock"])
        self.assertEqual(s.get_locks(), [])

    def test_errors(self):
        s = Surface((2, 2))
        self.assertRaisesMessage(TypeError, "an integer is required", s.scroll, "a")
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", s.scroll, 0, 2 ** 31)
        self.assertRaisesMessage(TypeError, "scroll() takes at most 2 positional arguments (3 given)",
                                 s.scroll, 1, 2, 3)


# ------------------------------------------------------------ conversion


class ConversionTest(SurfaceTestCase):

    def test_without_display(self):
        s = Surface((2, 2))
        for call in (s.convert, s.convert_alpha, lambda: s.convert(5), lambda: s.convert(None)):
            self.assertRaisesMessage(error, NO_VIDEO, call)

    def test_formats(self):
        source = noise((3, 2), RGBA)
        sixteen = surface((1, 1), RGB565, 16)
        cases = [
            # (method, argument, display, masks, bits)
            ("convert", sixteen, None, RGB565, 16),
            ("convert", 5, sixteen, RGB565, 16),
            ("convert", None, sixteen, RGB565, 16),
            ("convert", Surface((1, 1), SRCALPHA), None, RGB, 32),
            ("convert", surface((1, 1), BGRA), None, BGR, 32),
            ("convert_alpha", sixteen, None, BGRA, 32),
            ("convert_alpha", surface((1, 1), RGB), None, RGBA, 32),
            ("convert_alpha", None, surface((1, 1), BGR), BGRA, 32),
            ("convert_alpha", surface((1, 1), ARGB4444, 16), None, ARGB4444, 16),
        ]
        for method, argument, display, masks, bits in cases:
            with display_surface(display):
                converted = getattr(source, method)(argument)
            self.assertIs(type(converted), Surface)
            self.assertEqual((converted.get_masks(), converted.get_bitsize(), converted.get_size()),
                             (masks, bits, (3, 2)), (method, argument))

    def test_convert_alpha_refuses_other_samples(self):
        s = Surface((1, 1))
        self.assertRaisesMessage(
            TypeError, "Argument 'surface' has incorrect type (expected %s, got int)" % SURFACE_TYPE,
            s.convert_alpha, 5)

    def test_display_surface_of_another_type(self):
        s = Surface((1, 1))
        with display_surface("screen"):
            for call in (s.convert, s.convert_alpha):
                self.assertRaisesMessage(TypeError, "Cannot convert str to " + SURFACE_TYPE, call)

    def test_copy(self):
        class Sub(Surface):
            pass
        for masks in (RGBA, BGR, RGB565):
            depth = 16 if masks == RGB565 else 32
            original = noise((5, 3), masks, depth)
            original.set_alpha(50)
            before = surface_module.total_size
            copied = original.copy()
            self.assertEqual(surface_module.total_size, before + 3 * copied.get_pitch())
            self.assertEqual((copied.get_masks(), copied.get_bitsize()), (masks, depth))
            if depth == 32:
                self.assertEqual(picture(copied), picture(original))
            if masks != RGBA:
                self.assertIsNone(copied.get_alpha())
            del copied
        self.assertIs(type(Sub((1, 1)).copy()), Surface)

    def test_copy_goes_through_the_object(self):
        calls = []

        class Sub(Surface):
            def convert(self, surface=None):
                calls.append(surface is self)
                return Surface.convert(self, surface)
        Sub((1, 1)).copy()
        self.assertEqual(calls, [True])


# ------------------------------------------------------------ colour key and alpha


class KeyAndAlphaTest(SurfaceTestCase):

    def test_fresh_surfaces(self):
        plain, alpha = Surface((1, 1)), Surface((1, 1), SRCALPHA)
        self.assertEqual((plain.get_alpha(), plain.get_colorkey()), (None, None))
        self.assertEqual((alpha.get_alpha(), alpha.get_colorkey()), (255, None))

    def test_set_alpha(self):
        for masks in (RGB, RGBA):
            s = surface((1, 1), masks)
            for value, alpha, flags in ((128, 128, True), (0, 0, True), (None, None if masks == RGB else 255,
                                                                           masks == RGBA)):
                s.set_alpha(value, 99)
                self.assertEqual(s.get_alpha(), alpha)
                self.assertEqual(bool(s.get_flags() & SRCALPHA), flags)
            s.set_alpha(value=7)
            self.assertEqual(s.get_alpha(), 7)

    def test_set_alpha_errors(self):
        cases = [(256, OverflowError, "value too large to convert to uint8_t"),
                 (-1, OverflowError, "can't convert negative value to uint8_t"),
                 ("a", TypeError, "an integer is required")]
        for value, exc, message in cases:
            s = Surface((1, 1))
            s.set_alpha(40)
            s.set_alpha(None)
            self.assertRaisesMessage(exc, message, s.set_alpha, value)
            # The modulation stays; the surface now counts as having alpha.
            self.assertEqual(s.get_alpha(), 255)
            self.assertTrue(s.get_flags() & SRCALPHA)
        s = Surface((1, 1))
        s.set_alpha(7.9)
        self.assertEqual(s.get_alpha(), 7)

    def test_colorkey(self):
        s = surface((1, 1), BGR)
        s.set_colorkey(None)
        self.assertIsNone(s.get_colorkey())
        for key, expected in ((0xff00ff, Color(255, 0, 255, 255)), ((255, 0, 255), Color(255, 0, 255, 255)),
                              (Color(1, 2, 3), Color(1, 2, 3, 255)), ([4, 5, 6, 7], Color(4, 5, 6, 255))):
            s.set_colorkey(key, 1234)
            self.assertEqual(s.get_colorkey(), expected)
        s.set_colorkey(None)
        self.assertIsNone(s.get_colorkey())
        s.set_colorkey(color=(1, 1, 1))
        self.assertRaisesMessage(TypeError, "Expected a color.", s.set_colorkey, "red")
        self.assertEqual(s.get_colorkey(), Color(1, 1, 1, 255))


# ------------------------------------------------------------ locking and pixels


class LockTest(SurfaceTestCase):

    def test_lock_bookkeeping(self):
        s = Surface((1, 1))
        s.lock()
        s.lock()
        self.assertEqual(s.get_locks(), [s, s])
        self.assertEqual((sdl_surface(s).locked, s.get_locked()), (2, True))
        s.unlock()
        s.unlock()
        self.assertEqual((s.get_locks(), sdl_surface(s).locked, s.get_locked()), ([], 0, None))
        self.assertRaises(ValueError, s.unlock)
        self.assertEqual(sdl_surface(s).locked, 0)

    def test_unlock_before_lock(self):
        s = Surface((1, 1))
        self.assertIsNone(s.get_locked())
        self.assertRaises(ValueError, s.unlock)
        self.assertEqual(s.get_locks(), [])

    def test_owners(self):
        s = Surface((1, 1))
        owner = object()
        s.lock(owner)
        self.assertRaises(ValueError, s.unlock)
        s.unlock(lock=owner)
        self.assertEqual(s.get_locks(), [])

    def test_subsurfaces_lock_their_root(self):
        s = Surface((4, 4))
        c = s.subsurface((1, 1, 2, 2))
        g = c.subsurface((0, 0, 1, 1))
        g.lock()
        self.assertEqual(s.get_locks(), [g])
        self.assertIs(c.get_locks(), s.get_locks())
        self.assertEqual((s.get_locked(), c.get_locked(), g.get_locked()), (True, None, None))
        self.assertEqual(sdl_surface(s).locked, 1)
        s.unlock(g)
        self.assertEqual((s.get_locks(), sdl_surface(s).locked), ([], 0))

    def test_mustlock(self):
        s = Surface((2, 2))
        self.assertEqual(s.mustlock(), 0)
        self.assertIs(type(s.mustlock()), int)


class PixelTest(SurfaceTestCase):

    def test_round_trip(self):
        s = Surface((10, 5))
        self.assertIsNone(s.set_at((1, 1), (255, 0, 0)))
        self.assertEqual(s.get_at((1, 1)), Color(255, 0, 0, 255))
        self.assertEqual(s.get_at_mapped((1, 1)), s.map_rgb((255, 0, 0)))
        s.set_at(pos=[2.7, 3.2], color=(1, 2, 3))
        self.assertEqual(s.get_at((2, 3)), Color(1, 2, 3, 255))

    def test_values(self):
        s = surface((1, 1), BGRA)
        s.set_at((0, 0), (1, 2, 3, 255))
        self.assertEqual(s.get_at_mapped((0, 0)), 0xFF010203)
        self.assertEqual(s.map_rgb(5), 5)
        self.assertEqual(s.map_rgb((255, 255, 255, 255)), 0xFFFFFFFF)
        self.assertEqual(s.unmap_rgb(0x80010203), Color(1, 2, 3, 128))
        self.assertRaisesMessage(OverflowError, "can't convert negative value to uint32_t", s.unmap_rgb, -1)
        self.assertRaisesMessage(OverflowError, "value too large to convert to uint32_t", s.unmap_rgb, 2 ** 32)
        self.assertRaisesMessage(TypeError, "Expected a color.", s.map_rgb, "red")

    def test_positions(self):
        s = Surface((10, 5))
        cases = [
            (s.get_at, (10, 0), IndexError, OUTSIDE),
            (s.get_at, (-1, 0), IndexError, OUTSIDE),
            (s.get_at, (0, 5), IndexError, OUTSIDE),
            (lambda p: s.set_at(p, (0, 0, 0)), (10, 0), ValueError, OUTSIDE),
            (s.get_at_mapped, (0, -1), ValueError, OUTSIDE),
            (s.get_at, (1, 2, 3), ValueError, "too many values to unpack (expected 2)"),
            (s.get_at, (1,), ValueError, "need more than 1 value to unpack"),
            (s.get_at, ("a", 0), TypeError, "an integer is required"),
            (s.get_at, (2 ** 31, 0), OverflowError, "value too large to convert to int"),
            (s.get_at, 5, TypeError, None),
        ]
        for method, pos, exc, message in cases:
            self.assertRaisesMessage(exc, message, method, pos)
        self.assertEqual(s.get_locks(), [])

    def test_bytesize(self):
        s = surface((2, 2), BGR, 24)
        self.assertRaisesMessage(error, "Surface has unsupported bytesize.", s.get_at, (0, 0))
        self.assertRaisesMessage(IndexError, OUTSIDE, s.get_at, (-1, 0))
        self.assertRaisesMessage(error, "Surface has unsupported bytesize.", s.set_at, (0, 0), (1, 1, 1))

    def test_outside_the_clip(self):
        s = Surface((4, 4))
        s.set_clip((0, 0, 1, 1))
        s.set_at((3, 3), (9, 9, 9))
        self.assertEqual(s.get_at((3, 3)), Color(9, 9, 9, 255))

    def test_colour_refused_before_the_lock(self):
        s = Surface((1, 1))
        self.assertRaisesMessage(TypeError, "Expected a color.", s.set_at, (0, 0), "x")
        self.assertEqual(s.get_locks(), [])

    def test_through_lock_overrides(self):
        calls = []
        s = watched(calls)((2, 2))
        s.set_at((0, 0), (1, 1, 1))
        s.get_at((0, 0))
        s.get_at_mapped((0, 0))
        self.assertEqual(calls, ["lock", "unlock"] * 3)


# ------------------------------------------------------------ subsurfaces and clipping


class SubsurfaceTest(SurfaceTestCase):

    def test_rectangles(self):
        s = Surface((100, 50))
        for rect in ((0, 0, 100, 50), (99, 49, 1, 1), (10, 10, 0, 0), (100, 50, 0, 0)):
            self.assertEqual(s.subsurface(rect).get_size(), rect[2:])
        cases = [
            ((99, 0, 2, 1), "subsurface rectangle outside surface area."),
            ((-1, 0, 1, 1), "subsurface rectangle outside surface area."),
            ((0, 49, 1, 2), "subsurface rectangle outside surface area."),
            ((2 ** 31 - 1, 0, 1, 1), "subsurface rectangle outside surface area."),
            ((-5, 0, -1, 1), "subsurface size must be non-negative."),
            ((0, 0, 1, -1), "subsurface size must be non-negative."),
        ]
        for rect, message in cases:
            self.assertRaisesMessage(error, message, s.subsurface, rect)

    def test_argument_forms(self):
        s = Surface((10, 10))
        forms = [(1, 2, 3, 4), ((1, 2, 3, 4),), (Rect(1, 2, 3, 4),), ([1, 2, 3, 4],)]
        for args in forms:
            c = s.subsurface(*args)
            self.assertEqual((c.get_offset(), c.get_size()), ((1, 2), (3, 4)), args)
        self.assertRaisesMessage(TypeError, "subsurface() got an unexpected keyword argument 'rect'",
                                 s.subsurface, rect=(1, 2, 3, 4))
        self.assertRaisesMessage(TypeError, "Argument must be a rect style object.", s.subsurface)
        self.assertRaisesMessage(TypeError, "Argument must be a rect style object.", s.subsurface, "abcd")

    def test_shared_pixels(self):
        s = Surface((10, 10))
        c = s.subsurface((3, 4, 5, 5))
        c.set_at((0, 0), (1, 2, 3))
        self.assertEqual(s.get_at((3, 4)), Color(1, 2, 3, 255))
        s.set_at((7, 8), (4, 5, 6))
        self.assertEqual(c.get_at((4, 4)), Color(4, 5, 6, 255))
        self.assertEqual((c.get_pitch(), c.get_masks()), (s.get_pitch(), s.get_masks()))

    def test_chain(self):
        s = Surface((100, 100))
        c = s.subsurface((10, 20, 30, 30))
        g = c.subsurface((1, 2, 5, 5))
        self.assertIs(g.get_parent(), c)
        self.assertIs(g.get_abs_parent(), s)
        self.assertEqual((g.get_offset(), g.get_abs_offset()), ((1, 2), (11, 22)))
        self.assertIsNone(s.get_parent())
        self.assertIs(s.get_abs_parent(), s)
        self.assertEqual((s.get_offset(), s.get_abs_offset()), ((0, 0), (0, 0)))

    def test_parent_outlives_its_children(self):
        c = Surface((10, 10)).subsurface((1, 1, 2, 2))
        gc.collect()
        c.fill((1, 2, 3))
        self.assertEqual(c.get_abs_parent().get_at((2, 2)), Color(1, 2, 3, 255))

    def test_what_is_handed_on(self):
        s = Surface((10, 10))
        s.set_alpha(100)
        s.set_colorkey((1, 1, 1))
        s.set_clip((0, 0, 2, 2))
        c = s.subsurface((1, 1, 5, 5))
        self.assertEqual((c.get_alpha(), c.get_colorkey(), c.get_clip()), (100, None, (0, 0, 5, 5)))
        self.assertIsNone(Surface((10, 10)).subsurface((0, 0, 1, 1)).get_alpha())
        self.assertIs(type(type("Sub", (Surface,), {})((4, 4)).subsurface((0, 0, 1, 1))), Surface)

    def test_clip(self):
        s = Surface((100, 100))
        cases = [((-10, -10, 20, 20), (0, 0, 10, 10)), (None, (0, 0, 100, 100)),
                 (Rect(5, 6, 7, 8), (5, 6, 7, 8)), ((90, 90), (90, 90, 10, 10))]
        for rect, expected in cases:
            self.assertIsNone(s.set_clip(rect))
            self.assertEqual(s.get_clip(), expected)
            self.assertIs(type(s.get_clip()), tuple)
        self.assertIsNone(s.set_clip((200, 200, 5, 5)))
        self.assertRaises(TypeError, s.set_clip)
        self.assertRaisesMessage(TypeError, "Argument must be a rect style object.", s.set_clip, "x")
        c = s.subsurface((0, 0, 50, 50))
        s.set_clip(None)
        c.set_clip((1, 1, 1, 1))
        self.assertEqual(s.get_clip(), (0, 0, 100, 100))


# ------------------------------------------------------------ geometry and format


class GeometryTest(SurfaceTestCase):

    def test_queries(self):
        s = surface((7, 3), BGRA)
        c = s.subsurface((0, 0, 3, 2))
        self.assertEqual((c.get_size(), c.get_width(), c.get_height()), ((3, 2), 3, 2))
        self.assertEqual((c.get_bitsize(), c.get_bytesize(), c.get_pitch()), (32, 4, 28))
        self.assertEqual(s.get_masks(), (0xFF0000, 0xFF00, 0xFF, 4278190080))
        self.assertEqual(s.get_shifts(), (16, 8, 0, 24))
        self.assertEqual(surface((1, 1), RGB565, 16).get_losses(), (3, 2, 3, 8))

    def test_get_rect(self):
        s = Surface((7, 3))
        self.assertEqual(s.get_rect(), Rect(0, 0, 7, 3))
        self.assertEqual(s.get_rect(x=5, y=6), Rect(5, 6, 7, 3))
        self.assertEqual(s.get_rect(w=1), Rect(0, 0, 1, 3))
        self.assertRaisesMessage(TypeError, "get_rect() takes exactly 0 positional arguments (1 given)",
                                 s.get_rect, 1)
        self.assertRaises(AttributeError, s.get_rect, colour=1)

    def test_flags(self):
        self.assertEqual(Surface((1, 1), SRCALPHA).get_flags(), SRCALPHA)
        plain = surface((1, 1), BGR, 24)
        self.assertEqual(plain.get_flags(), 0)
        plain.set_alpha(3)
        self.assertEqual(plain.get_flags(), SRCALPHA)

    def test_unsupported(self):
        s = Surface((1, 1))
        for method, message in ((s.set_masks, "Surface.set_masks is not supported."),
                                (s.set_shifts, "Surface.set_shifts is not supported.")):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                self.assertIsNone(method((1, 2, 3, 4)))
            self.assertEqual([(str(w.message), w.category) for w in caught], [(message, UserWarning)])
        self.assertEqual(s.get_masks(), RGB)
        for args in ((), ("2",), ("3",)):
            self.assertRaisesMessage(error, "Surface.get_view is not supported.", s.get_view, *args)

    def test_get_buffer(self):
        s = Surface((2, 2))
        s.fill((7, 8, 9))
        self.assertEqual(s.get_buffer(), 7)
        self.assertEqual(Surface((0, 0)).get_buffer(), 0)


class BoundingRectTest(SurfaceTestCase):

    def test_single_pixel(self):
        s = Surface((10, 10), SRCALPHA)
        s.set_at((3, 7), (0, 0, 0, 1))
        for min_alpha, expected in ((1, (3, 7, 1, 1)), (2, (0, 0, 0, 0)), (0, (0, 0, 10, 10))):
            self.assertEqual(s.get_bounding_rect(min_alpha), Rect(*expected))
        self.assertEqual(s.get_bounding_rect(min_alpha=1), Rect(3, 7, 1, 1))
        self.assertEqual(s.get_locks(), [])

    def test_shapes(self):
        # min_alpha 255 picks the whole alpha field, whatever its width.
        cases = [
            # (size, masks, depth, opaque pixels, result)
            ((10, 10), RGBA, 32, [], (0, 0, 0, 0)),
            ((10, 10), RGBA, 32, [(0, 0), (9, 9)], (0, 0, 10, 10)),
            ((10, 10), RGBA, 32, [(2, 5), (6, 1), (4, 8)], (2, 1, 5, 8)),
            ((0, 5), RGBA, 32, [], (0, 0, 0, 5)),
            ((4, 4), RGB, 32, [], (0, 0, 4, 4)),
            ((5, 3), ARGB4444, 16, [(4, 2)], (4, 2, 1, 1)),
            ((5, 3), ARGB4444, 16, [(0, 1), (4, 0)], (0, 0, 5, 2)),
        ]
        for size, masks, depth, opaque, expected in cases:
            s = surface(size, masks, depth)
            for pos in opaque:
                put(s, pos[0], pos[1], (1, 1, 1, 255))
            self.assertEqual(s.get_bounding_rect(255), Rect(*expected), (size, masks, opaque))

    def test_two_byte_rows_are_not_overrun(self):
        # A 16-bit child of a wider parent: the parent's pixel right of the
        # child must not count.
        parent = surface((6, 2), ARGB4444, 16)
        put(parent, 3, 0, (1, 1, 1, 255))
        child = parent.subsurface((0, 0, 3, 2))
        self.assertEqual(child.get_bounding_rect(255), Rect(0, 0, 0, 0))
        self.assertEqual(parent.get_bounding_rect(255), Rect(3, 0, 1, 1))

    def test_without_alpha_does_not_lock(self):
        calls = []

        class Watched(Surface):
            def lock(self, lock=None):
                calls.append("lock")
        self.assertEqual(Watched((3, 2)).get_bounding_rect(), Rect(0, 0, 3, 2))
        self.assertEqual(calls, [])

    def test_min_alpha_must_be_a_number(self):
        s = Surface((2, 2), SRCALPHA)
        for value in (1.5, "a", [1], None):
            self.assertRaises(TypeError, s.get_bounding_rect, value)



class WeakReferencesAtReleaseTest(support.TestCase):

    def test_weak_reference_is_dead_before_the_release_runs_script_code(self):
        # The release of a shell warns, which runs script code: a weak
        # reference still live then would hand out the dying Surface, freed
        # under whoever kept it (a fresh process, where that is a crash).
        source = textwrap.dedent("""
            import sys, warnings, weakref
            from gorble_sdl2.surface import Surface
            shell = Surface(())
            ref = weakref.ref(shell)
            seen = []
            warnings.simplefilter("always")
            warnings.showwarning = lambda *args: seen.append(ref())
            del shell
            sys.exit(0 if seen == [None] else 3)
            """)
        status, out, err = support.run_source_guarded(source, support.HANG_GUARD)
        self.assertEqual(status, 0, out + err[-2000:])

if __name__ == "__main__":
    unittest.main()
