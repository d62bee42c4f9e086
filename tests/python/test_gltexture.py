"""tavik.gl.gltexture: textures and their pools, premultiplied upload, axis
tiling, texture grids built from surfaces and drawings and drawn through an
Environ, and the texture-size test, against the offscreen driver's GLES
context and read back with glReadPixels.

The GL entries trace every call and raise GL errors here, so a test can see
which GL calls an operation makes and no GL error goes unnoticed.
"""

import os
os.environ["TAVIK_GL_CHECK_ERRORS"] = "6"

import copy
import ctypes
import cPickle
import pickle
import gc
import random
import struct
import sys
import unittest

import gorble_sdl2
from gorble_sdl2.surface import Surface
import tavik
import tavik.config
import tavik.display
from tavik.display.matrix import Matrix2D
import tavik.gl.gldraw as gldraw
import tavik.gl.gltexture as gt
from tavik.gl.gltexture import Texture, TextureCore, TextureGrid
from tavik.gl.glrtt_fbo import FboRtt
from tavik.gl.glrtt_copy import CopyRtt

import _gldrawtest
from _gldrawtest import Recorder
import support
from gltexture_support import (ALL_SIZES, GLES, GLTest, GL_RGBA, GL_TEXTURE_2D, IDENTITY, allocated, make_surface,
                               npot, pattern, patterned_surface, pixels_of, reference_premultiply, use_sizes)


# The module's state as it was right after import, before any test ran.
INITIAL = dict((name, getattr(gt, name)) for name in (
    "texture_count", "total_texture_size", "generation", "SIZES", "MAX_SIZE", "free_textures",
    "npot_free_textures", "texture_numbers", "texture_generation", "old_gl_npot", "tiling_cache"))
INITIAL = dict((k, v if isinstance(v, (int, type(None))) else type(v)(v) if isinstance(v, (list, set)) else dict(v))
               for k, v in INITIAL.items())


class ModuleTest(GLTest):

    def test_state_after_import(self):
        self.assertEqual(INITIAL, {
            "texture_count": 0, "total_texture_size": 0, "generation": 1, "SIZES": [64], "MAX_SIZE": 2048,
            "free_textures": {}, "npot_free_textures": [], "texture_numbers": set(), "texture_generation": {},
            "old_gl_npot": None, "tiling_cache": {}})

    def test_published_functions(self):
        self.assertEqual(sorted(gt.__pyx_capi__), ["blend", "blit", "imageblend"])
        self.assertEqual(support.capsule_name(gt.__pyx_capi__["blit"]),
                         "PyObject *(struct __pyx_obj_5tavik_2gl_9gltexture_TextureGrid *, double, double, "
                         "struct __pyx_obj_5tavik_7display_6matrix_Matrix *, double, double, "
                         "struct __pyx_obj_5tavik_2gl_6gldraw_Environ *, int, int __pyx_skip_dispatch)")

    def test_use_gl_and_gles(self):
        class FakeSys(object):
            byteorder = "big"
        surface = make_surface(2, 2, {(0, 0): (10, 20, 30, 255)})
        for select in (gt.use_gles, gt.use_gl):
            with support.replaced(gt, sys=FakeSys()):
                self.assertIsNone(select())
            self.assertEqual(pixels_of(gt.premultiply(surface, 0, 0, 1, 1, 0, 0, 0, 0), 1), [(10, 20, 30, 255)])
        with support.replaced(gt, sys=object()):
            self.assertRaises(AttributeError, gt.use_gl)

    def test_import_order(self):
        for first, second in [("tavik.gl.gldraw", "tavik.gl.gltexture"), ("tavik.gl.gltexture", "tavik.gl.gldraw")]:
            status, out, err = support.run_source("import %s, %s\nprint 'ok'\n" % (first, second))
            self.assertEqual((status, out.strip().splitlines()[-1]), (0, "ok"), err)


def guarded(source, seconds=support.HANG_GUARD):
    return support.run_source_guarded(source, seconds)


class TilingTest(GLTest):

    def tiling(self, *args, **kw):
        with npot(kw.get("gl_npot", False)):
            return gt.compute_tiling(*args)

    def test_worked_examples(self):
        cases = [
            (False, 800, 2048, 0.66, [(1, 800, 0)], [(-1, 802, 1024)]),
            (False, 1500, 2048, 0.66, [(1, 1500, 0)], [(-1, 1502, 2048)]),
            (False, 3000, 2048, 0.66, [(1, 2046, 0), (1, 954, 1)], [(-1, 2048, 2048), (2045, 956, 1024)]),
            (False, 4200, 2048, 0.5, [(1, 2046, 0), (1, 2046, 1), (1, 108, 2)],
             [(-1, 2048, 2048), (2045, 2048, 2048), (4091, 110, 128)]),
            (False, 10, 2048, 0.5, [(1, 10, 0)], [(-1, 12, 64)]),
            (True, 300, 2048, 0.5, [(0, 300, 0)], [(0, 300, 300)]),
            (True, 2048, 2048, 0.5, [(0, 2048, 0)], [(0, 2048, 2048)]),
            (True, 2049, 2048, 0.5, [(1, 2046, 0), (1, 3, 1)], [(-1, 2048, 2048), (2045, 5, 5)]),
            (False, 0, 2048, 0.5, [], []),
        ]
        for gl_npot, width, max_size, fill, bands, plan in cases:
            self.assertEqual(self.tiling(width, max_size, fill, gl_npot=gl_npot), (bands, plan), (gl_npot, width))
        gt.SIZES = [64]
        self.assertEqual(self.tiling(100, 32, 0.5), ([(1, 62, 0), (1, 38, 1)], [(-1, 64, 64), (61, 40, 64)]))

    def test_cache(self):
        first = self.tiling(600, 2048, 0.66)
        self.assertIs(self.tiling(600, 2048, 0.5), first)  # the fill factor is not part of the key
        self.assertEqual(first[0], [(1, 510, 0), (1, 90, 1)])
        self.assertIn((600, 2048), gt.tiling_cache)
        # npot lowers the maximum to SIZES[0], and the cache is emptied on a change.
        gt.SIZES = [1024]
        self.assertEqual(self.tiling(600, 2048, 0.5, gl_npot=True), ([(0, 600, 0)], [(0, 600, 600)]))
        self.assertEqual(gt.tiling_cache.keys(), [(600, 1024)])
        self.assertIsNot(self.tiling(600, 2048, 0.66), first)

    def test_refusals(self):
        gt.SIZES = [2]
        self.assertRaisesMessage(ValueError, "compute_tiling needs max_size and the entries of SIZES above 2",
                                 self.tiling, 10, 2048, 0.5)
        self.assertRaises(ValueError, self.tiling, 10, 2, 0.5, gl_npot=True)
        self.assertRaises(ValueError, self.tiling, float("nan"), 2048, 0.5, gl_npot=True)
        gt.SIZES = []
        self.assertRaisesMessage(UnboundLocalError, "local variable 'size' referenced before assignment",
                                 self.tiling, 10, 2048, 0.5)
        self.assertRaises(IndexError, self.tiling, 10, 2048, 0.5, gl_npot=True)

    def test_bands_past_the_bound_are_refused(self):
        gt.SIZES = [64]  # 62 pixels a band
        self.assertEqual(len(self.tiling(1024 * 62, 64, 0.5)[0]), 1024)
        self.assertRaisesMessage(ValueError, "width needs more than 1024 tiles of at most max_size pixels",
                                 self.tiling, 1024 * 62 + 1, 64, 0.5)
        self.assertNotIn((1024 * 62 + 1, 64), gt.tiling_cache)
        # A width no grid can hold is refused as soon as the bound is passed;
        # it never returned before, so it runs apart, under a hang guard.
        status, out, err = guarded(
            "import tavik.gl.gltexture as gt\n"
            "try:\n"
            "    gt.compute_tiling(2 ** 63, 64, 0.5)\n"
            "except ValueError as e:\n"
            "    print e\n")
        self.assertEqual((status, out.splitlines()[-1]),
                         (0, "width needs more than 1024 tiles of at most max_size pixels"), err)

    def test_compute_subrow(self):
        row = [(1, 2046, 0), (1, 954, 1)]
        cases = [
            (2000, 100, ([(2001, 46, 0), (1, 54, 1)], [0, 1])),
            (2046, 954, ([(1, 954, 0)], [1])),
            (0, 3000, ([(1, 2046, 0), (1, 954, 1)], [0, 1])),
            (0, 2046, ([(1, 2046, 0), (1, 0, 1)], [0, 1])),
            (100, 0, ([(101, 0, 0)], [0])),
            (5000, 10, ([], [])),
        ]
        for offset, width, expected in cases:
            self.assertEqual(gt.compute_subrow(row, offset, width), expected, (offset, width))
        self.assertRaises(ValueError, gt.compute_subrow, [(1, 2)], 0, 1)

    def test_align_axes(self):
        cases = [
            (([(1, 2046, 0), (1, 954, 1)], [(0, 1000, 0), (0, 2000, 1)]),
             [[(1, 1000, 0), (1001, 1046, 0), (1, 954, 1)], [(0, 1000, 0), (0, 1046, 1), (1046, 954, 1)]]),
            (([(0, 100, 0)], [(5, 40, 0), (0, 60, 1)], [(0, 70, 0), (2, 30, 1)]),
             [[(0, 40, 0), (40, 30, 0), (70, 30, 0)], [(5, 40, 0), (0, 30, 1), (30, 30, 1)],
              [(0, 40, 0), (40, 30, 0), (2, 30, 1)]]),
            (([(0, 100, 0)], [(0, 150, 0)]), [[(0, 100, 0)], [(0, 100, 0)]]),
            (([], [(0, 10, 0)]), [[], []]),
        ]
        for args, expected in cases:
            self.assertEqual(gt.align_axes(*args), expected)
        self.assertRaisesMessage(ValueError, "min() arg is an empty sequence", gt.align_axes)
        self.assertRaises(TypeError, gt.align_axes, row=[(0, 1, 0)])
        self.assertRaisesMessage(ValueError, "align_axes needs band sizes that are ordered numbers",
                                 gt.align_axes, [(0, float("nan"), 0)], [(0, float("nan"), 0)])


class PremultiplyTest(GLTest):

    def test_random_pixels_against_the_reference(self):
        rng = random.Random(5)
        for alpha in (True, False):
            pixels = dict(((x, y), tuple(rng.randrange(256) for _ in range(4))) for x in range(43) for y in range(5))
            surface = make_surface(43, 5, pixels, alpha)
            # A subsurface reads with its parent's pitch; 37 pixels take the
            # block path and the one-by-one rest.
            sub = surface.subsurface((2, 1, 39, 3))
            data = gt.premultiply(sub, 1, 0, 37, 3, False, False, False, False)
            self.assertEqual(len(data), 37 * 3 * 4)
            expected = [reference_premultiply(surface.get_at((3 + c, 1 + r)), alpha)
                        for r in range(3) for c in range(37)]
            self.assertEqual(pixels_of(data, 37), expected)

    def test_values(self):
        cases = [((128, 64, 255, 128), (64, 32, 128, 128)), ((9, 8, 7, 255), (9, 8, 7, 255)),
                 ((200, 100, 50, 0), (0, 0, 0, 0))]
        for source, expected in cases:
            s = make_surface(1, 1, {(0, 0): source})
            self.assertEqual(pixels_of(gt.premultiply(s, 0, 0, 1, 1, 0, 0, 0, 0), 1), [expected])

    def test_borders(self):
        s = patterned_surface(4, 3)
        centre = reference_premultiply(pattern(1, 1))
        self.assertEqual(pixels_of(gt.premultiply(s, 0, 0, 3, 3, 1, 1, 1, 1), 3), [centre] * 9)
        # A box one column left of the surface: column 0 is never read, it copies column 1.
        data = pixels_of(gt.premultiply(s, -1, 0, 3, 2, True, False, False, False), 3)
        self.assertEqual(data, [reference_premultiply(pattern(x, y)) for y in range(2) for x in (0, 0, 1)])
        # A box past the right and bottom edges, as the last tile of a bordered axis is.
        data = pixels_of(gt.premultiply(s, 2, 1, 3, 3, False, False, True, True), 3)
        self.assertEqual(data, [reference_premultiply(pattern(x, y)) for y in (1, 2, 2) for x in (2, 3, 3)])
        self.assertEqual(gt.premultiply(s, 0, 0, 0, 2, 1, 1, 1, 1), "")

    def test_refusals(self):
        s = patterned_surface(4, 3)
        cases = [
            ((s, -1, 0, 2, 1, False, False, False, False), ValueError, "x is outside the surface"),
            ((s, -2, 0, 3, 1, True, False, False, False), ValueError, "x is outside the surface"),
            ((s, 3, 0, 2, 1, False, False, False, False), ValueError, "x + w is outside the surface"),
            ((s, 0, 2, 1, 3, False, False, False, True), ValueError, "y + h is outside the surface"),
            ((s, 0, 0, -1, 1, False, False, False, False), ValueError, "w must not be negative"),
            ((s, 0, 0, 1, 1, True, False, False, False), ValueError,
             "border_left needs a box at least 2 pixels across"),
            ((None, 0, 0, 1, 1, 0, 0, 0, 0), TypeError,
             "Argument 'pysurf' has incorrect type (expected gorble_sdl2.surface.Surface, got NoneType)"),
            ((s, "0", 0, 1, 1, 0, 0, 0, 0), TypeError, "an integer is required"),
            ((s, 1 << 40, 0, 1, 1, 0, 0, 0, 0), OverflowError, "value too large to convert to int"),
        ]
        for args, error, message in cases:
            self.assertRaisesMessage(error, message, gt.premultiply, *args)

    def test_load_premultiplied(self):
        name = ctypes.c_uint()
        GLES.glGenTextures(1, ctypes.byref(name))
        GLES.glBindTexture(GL_TEXTURE_2D, name)
        try:
            self.assertIsNone(gt.load_premultiplied(None, 64, 64, False, False))
            self.assertIsNone(gt.load_premultiplied(bytearray(4 * 4), 2, 2, True, False))
            cases = [
                (("x" * 15, 2, 2, True, False), ValueError, "data holds fewer than width * height * 4 bytes"),
                (("x" * 16, -2, 2, False, False), ValueError,
                 "width and height must not be negative when data is given"),
                ((None, "2", 2, False, False), TypeError, "an integer is required"),
                ((None, 1 << 40, 2, False, False), OverflowError, "value too large to convert to GLsizei"),
                ((5, 1, 1, False, False), TypeError, None),
            ]
            for args, error, message in cases:
                self.assertRaisesMessage(error, message, gt.load_premultiplied, *args)
        finally:
            GLES.glDeleteTextures(1, ctypes.byref(name))


    def test_sizes_beyond_the_gl_limit_are_refused(self):
        # Mesa aborts on some of these instead of failing.
        limit = ctypes.c_int()
        GLES.glGetIntegerv(0x0D33, ctypes.byref(limit))  # GL_MAX_TEXTURE_SIZE
        message = "%s must be between 0 and the GL texture size limit " + str(limit.value) + ", not %d"
        cases = [((1 << 30, 1 << 30), "width", 1 << 30), ((1 << 29, 1), "width", 1 << 29),
                 ((1, limit.value + 1), "height", limit.value + 1), ((-1, 4), "width", -1), ((4, -5), "height", -5)]
        for (w, h), name, value in cases:
            for rtt in (False, True):
                self.assertRaisesMessage(ValueError, message % (name, value), gt.load_premultiplied, None, w, h,
                                         False, rtt)
            t = gt.Texture(1, 1)
            t.width, t.height = w, h
            self.assertRaisesMessage(ValueError, message % (name, value), t.render_to, 0, 0, lambda *a: None,
                                     CopyRtt(), Recorder())
            t.deallocate()
        fbo = FboRtt()
        fbo.init()
        self.addCleanup(fbo.deinit)
        drawn = []
        for rtt in (fbo, CopyRtt()):
            for (w, h), name, value in cases:
                env = Recorder()
                self.assertRaisesMessage(ValueError, message % (name, value), rtt.render, env, 0, 0, 0, w, h,
                                         lambda *tile: drawn.append(tile))
                self.assertEqual(env.calls, [])
        self.assertEqual(drawn, [])
        self.assertEqual(GLES.glGetError(), 0)


class TextureTest(GLTest):

    def setUp(self):
        GLTest.setUp(self)
        gt.dealloc_textures()

    def test_fields(self):
        t = Texture(256, 128)
        self.assertEqual((t.width, t.height, t.generation, t.number, t.free_list, t.debug), (256, 128, 0, 0, None, None))
        self.assertEqual(t.__sizeof__(), object.__sizeof__(t) + 131072)
        for name in ("width", "height", "generation", "number"):
            self.assertRaisesMessage(NotImplementedError, "__del__", delattr, t, name)
        self.assertRaisesMessage(TypeError, "Expected list, got tuple", setattr, t, "free_list", ())
        t.free_list, t.debug = [], "d"
        del t.free_list, t.debug
        self.assertEqual((t.free_list, t.debug), (None, None))
        self.assertRaises(AttributeError, getattr, t, "premult")

    def test_make_ready_uploads_once(self):
        s = patterned_surface(4, 4)
        t = Texture(4, 4)
        t.load_surface(s, 0, 0, 4, 4, 0, 0, 0, 0)
        self.assertEqual(_gldrawtest.texture_state(t)["premult_size"], (4, 4))
        with support.gl_calls() as names:
            _gldrawtest.texture_slot(t, "make_ready")
            _gldrawtest.texture_slot(t, "make_ready")
        self.assertEqual(names, ["glGenTextures", "glBindTexture"] + ["glTexParameteri"] * 4 +
                         ["glTexImage2D"])
        state = _gldrawtest.texture_state(t)
        self.assertEqual((state["format"], state["xmul"], state["ymul"], state["xadd"], state["premult"]),
                         (GL_RGBA, 0.25, 0.25, 0.0, None))
        self.assertTrue(GLES.glIsTexture(t.number))
        self.assertEqual((gt.texture_count, gt.total_texture_size), (1, 64))

    def test_smaller_data_creates_storage_first(self):
        s = patterned_surface(4, 4)
        t = Texture(8, 8)
        t.load_surface(s, 0, 0, 4, 4, 0, 0, 0, 0)
        with support.gl_calls() as names:
            _gldrawtest.texture_slot(t, "make_ready")
            # Pooled again: the storage exists, only the area at the origin is replaced.
            t.load_surface(s, 0, 0, 2, 2, 0, 0, 0, 0)
            _gldrawtest.texture_slot(t, "make_ready")
        self.assertEqual([n for n in names if n.startswith("glTex") and n != "glTexParameteri"],
                         ["glTexImage2D", "glTexSubImage2D", "glTexSubImage2D"])

    def test_filtering(self):
        t = Texture(4, 4)
        _gldrawtest.texture_slot(t, "allocate")
        with support.gl_calls() as names:
            for name in ("make_nearest", "make_nearest", "make_linear", "make_linear"):
                _gldrawtest.texture_slot(t, name)
        self.assertEqual(names, ["glBindTexture", "glTexParameteri", "glTexParameteri"] * 2)

    def test_failures_are_reported(self):
        t = Texture(0, 0)
        t.load_surface(patterned_surface(1, 1), 0, 0, 1, 1, 0, 0, 0, 0)
        with support.captured_stderr() as err:
            _gldrawtest.texture_slot(t, "make_ready")
        self.assertIn("ZeroDivisionError: float division", err.getvalue())
        self.assertIn("tavik.gl.gltexture.TextureCore.make_ready", err.getvalue())
        t.deallocate()

    def test_allocate_override(self):
        class Counted(Texture):
            def allocate(self):
                calls.append(self)
                return 7
        calls = []
        t = Counted(4, 4)
        self.assertEqual(_gldrawtest.texture_slot(t, "allocate"), 7)
        self.assertEqual((calls, t.number), ([t], 0))

    def test_the_native_allocate_of_another_texture_is_an_override(self):
        # Called as a Python call of the method would be: for its own self.
        other = Texture(4, 4)

        class Borrowed(Texture):
            allocate = other.allocate

        t = Borrowed(4, 4)
        _gldrawtest.texture_slot(t, "allocate")
        self.assertEqual((bool(other.number), t.number), (True, 0))
        other.deallocate()

    def test_deallocate(self):
        t = Texture(4, 4)
        t.deallocate()  # no number: nothing
        allocated(t)
        number = t.number
        self.assertEqual(gt.texture_generation[number], gt.generation)
        t.deallocate()
        self.assertEqual((t.number, gt.texture_count, gt.total_texture_size), (0, 0, 0))
        self.assertFalse(GLES.glIsTexture(number))
        t.number = 999999
        self.assertRaises(KeyError, t.deallocate)

    def test_copies_never_delete_the_name_they_carry(self):
        t = allocated(TextureCore(4, 4))
        number = t.number
        copies = [copy.copy(t), cPickle.loads(cPickle.dumps(t, 2))]
        self.assertEqual([c.number for c in copies], [number, number])
        for c in copies:
            c.deallocate()
        del copies
        gc.collect()
        self.assertTrue(GLES.glIsTexture(number))
        t.deallocate()
        self.assertFalse(GLES.glIsTexture(number))

    def test_totals_follow_what_is_allocated(self):
        totals = lambda: (gt.texture_count, gt.total_texture_size)
        start = totals()
        for args, message in [((-1, 100), "width must not be negative, not -1"),
                              ((-5, -5), "width must not be negative, not -5"),
                              ((5, -5), "height must not be negative, not -5")]:
            self.assertRaisesMessage(ValueError, message, Texture, *args)
        t = Texture(4, 4)
        t.width = -1
        self.assertRaisesMessage(ValueError, "width must not be negative, not -1", t.allocate)
        self.assertEqual((t.number, totals()), (0, start))
        # Sizes reassigned after allocation: the bytes counted then come off.
        t = allocated(Texture(4, 4))
        t.width = 100
        t.deallocate()
        self.assertEqual(totals(), start)
        # Initialised again at another size inside its own pass: the first
        # storage stays counted until the next full release deletes it.
        t = Texture(8, 8)
        t.render_to(0, 0, lambda *tile: t.__init__(16, 16), CopyRtt(), Recorder())
        self.assertEqual((t.number, totals()), (0, (start[0] + 1, start[1] + 8 * 8 * 4)))
        allocated(t)
        self.assertEqual(totals(), (start[0] + 2, start[1] + 8 * 8 * 4 + 16 * 16 * 4))
        t.deallocate()
        gt.dealloc_textures()
        self.assertEqual(totals(), start)

    def test_del_and_pickling(self):
        t = Texture(4, 4)
        t.load_surface(patterned_surface(1, 1), 0, 0, 1, 1, 0, 0, 0, 0)
        pool = []
        t.free_list = pool
        t.__del__()
        self.assertEqual((pool, t.free_list, _gldrawtest.texture_state(t)["premult"]), ([t], None, None))
        restored = cPickle.loads(cPickle.dumps(t, 2))
        self.assertEqual((type(restored), restored.width, restored.number), (Texture, 0, 0))
        self.assertEqual(t.__getstate__(), {})
        tavik.config.developer = True
        self.assertRaisesMessage(Exception, "Can't pickle a texture.", t.__getstate__)
        core = TextureCore(3, 5)
        core.debug = "kept"
        again = cPickle.loads(cPickle.dumps(core, 2))
        self.assertEqual((type(again), again.width, again.height, again.debug), (TextureCore, 3, 5, "kept"))
        unpickle = getattr(gt, "__pyx_unpickle_TextureCore")
        self.assertRaisesRegexp(pickle.PickleError, r"^Incompatible checksums \(1 vs 0x4447e15 = \(debug, format",
                                unpickle, TextureCore, 1, None)


class PoolTest(GLTest):

    def setUp(self):
        GLTest.setUp(self)
        gt.dealloc_textures()

    def test_pooled_reuse_and_cleanup(self):
        t = gt.alloc_texture(64, 64)
        pool = gt.free_textures[(64, 64)]
        self.assertIs(t.free_list, pool)
        allocated(t)
        first = t.number
        del t
        self.assertEqual(len(pool), 1)
        again = gt.alloc_texture(64, 64)
        self.assertEqual(again.number, first)
        others = [gt.alloc_texture(64, 64) for _ in range(2)]
        for o in others:
            allocated(o)
        numbers = [o.number for o in others]
        del again, others, o
        self.assertEqual((len(pool), gt.texture_count), (3, 3))
        gt.cleanup()
        # Trimmed textures are deleted in GL, and counted out.
        self.assertEqual((len(pool), gt.texture_count, gt.total_texture_size), (1, 1, 16384))
        self.assertEqual([bool(GLES.glIsTexture(n)) for n in [first] + numbers].count(True), 1)
        self.assertEqual(len(gt.texture_numbers), 1)

    def test_unpooled(self):
        with npot(True):
            a, b = gt.alloc_texture(30, 20), gt.alloc_texture(30, 20)
            self.assertIsNot(a, b)
            self.assertEqual((a.generation, a.free_list is gt.npot_free_textures), (gt.generation, True))
            allocated(a)
            number = a.number
            del a
            self.assertEqual(len(gt.npot_free_textures), 1)
            gt.cleanup()
            self.assertEqual((gt.npot_free_textures, gt.texture_count), ([], 0))
            self.assertFalse(GLES.glIsTexture(number))

    def test_dealloc_textures_spares_live_textures(self):
        live = gt.alloc_texture(64, 64)
        allocated(live)
        idle = gt.alloc_texture(128, 64)
        allocated(idle)
        idle_number = idle.number
        del idle
        generation = gt.generation
        gt.dealloc_textures()
        self.assertEqual((gt.free_textures, gt.generation), ({}, generation + 1))
        self.assertFalse(GLES.glIsTexture(idle_number))
        # The live texture keeps its name and is counted; it is freed after it dies.
        self.assertTrue(GLES.glIsTexture(live.number))
        self.assertEqual(gt.texture_count, 1)
        number = live.number
        del live
        gt.cleanup()
        self.assertEqual((gt.texture_count, gt.total_texture_size), (0, 0))
        self.assertFalse(GLES.glIsTexture(number))

    def test_orphaned_names_are_deleted_once(self):
        t = Texture(8, 8)  # no free list: dies for good
        allocated(t)
        number = t.number
        del t
        self.assertEqual(gt.texture_count, 1)
        # GL gives the name out again only after it is deleted, by dealloc_textures.
        gt.dealloc_textures()
        self.assertEqual((gt.texture_count, gt.texture_numbers), (0, set()))
        self.assertFalse(GLES.glIsTexture(number))
        newer = Texture(8, 8)
        allocated(newer)
        gt.dealloc_textures()
        self.assertTrue(GLES.glIsTexture(newer.number))
        newer.deallocate()


    def test_a_number_set_back_keeps_its_name(self):
        # Its own number set again, at once or after another, is the
        # texture's still: a full release leaves it, and deletes it once
        # the texture is gone.
        for other in (None, 0, 12345):
            t = Texture(8, 8)
            allocated(t)
            number = t.number
            if other is not None:
                t.number = other
            t.number = number
            gt.dealloc_textures()
            self.assertTrue(GLES.glIsTexture(number), other)
            self.assertEqual(gt.texture_count, 1, other)
            del t
            gt.dealloc_textures()
            self.assertFalse(GLES.glIsTexture(number), other)
            self.assertEqual(gt.texture_count, 0, other)


class GridTest(GLTest):

    def test_fields(self):
        g = TextureGrid(640.7, 480)
        self.assertEqual((g.get_size(), g.ready, g.half_cache, g.debug), ((640, 480), False, None, None))
        self.assertRaisesMessage(TypeError, "Cannot convert gorble_sdl2.surface.Surface to tavik.gl.gltexture.TextureGrid",
                                 setattr, g, "half_cache", Surface((1, 1)))
        g.half_cache = TextureGrid(1, 1)
        del g.half_cache
        self.assertIsNone(g.half_cache)
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, g, "ready")
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", TextureGrid, 1 << 40, 1)
        self.assertRaisesMessage(TypeError, "an integer is required", TextureGrid, "1", 1)
        restored = cPickle.loads(cPickle.dumps(g, 2))
        self.assertEqual((restored.get_size(), restored.ready), ((0, 0), False))
        tavik.config.developer = True
        self.assertRaisesMessage(Exception, "Can't pickle a texture.", cPickle.dumps, g, 2)

    def test_make_ready_errors(self):
        use_sizes([64], 64)
        grid = gt.texture_grid_from_surface(patterned_surface(70, 130), False)
        self.assertFalse(hasattr(grid, "tiles"))  # not visible to script code
        tiles = [r for r in gc.get_referents(grid) if isinstance(r, list) and r and isinstance(r[0], list)][0]
        _gldrawtest.grid_make_ready(grid, True, False)
        _gldrawtest.grid_make_ready(grid, False, False)
        self.assertEqual([_gldrawtest.texture_state(t)["nearest"] for row in tiles for t in row], [False] * 6)
        self.assertTrue(all(t.number for row in tiles for t in row))
        # A third row that is no list of textures: the first two rows are ready.
        empty = TextureGrid(1, 1)
        empty.make_ready(True)
        self.assertTrue(empty.ready)
        fresh = gt.texture_grid_from_surface(patterned_surface(70, 130), False)
        fresh_tiles = [r for r in gc.get_referents(fresh) if isinstance(r, list) and r and isinstance(r[0], list)][0]
        fresh_tiles[2] = ("not", "a list")
        with support.captured_stderr() as err:
            fresh.make_ready(False)
        self.assertIn("TypeError: Expected list, got tuple", err.getvalue())
        self.assertIn("tavik.gl.gltexture.TextureGrid.make_ready", err.getvalue())
        self.assertTrue(fresh.ready)
        self.assertEqual([bool(t.number) for row in fresh_tiles[:2] for t in row], [True] * 4)

    def test_make_ready_override(self):
        class Grid(TextureGrid):
            def make_ready(self, nearest):
                calls.append(nearest)
        calls = []
        g = Grid(1, 1)
        _gldrawtest.grid_make_ready(g, 1, False)
        _gldrawtest.grid_make_ready(g, 1, True)
        self.assertEqual((calls, g.ready), ([True], True))

    def test_subsurface(self):
        with npot(False):
            use_sizes([64], 64)
            grid = gt.texture_grid_from_surface(patterned_surface(100, 50), False)
        sub = grid.subsurface((60, 10, 10, 20))
        self.assertEqual(sub.get_size(), (10, 20))
        recorder = Recorder()
        gt.blit(sub, 0, 0, IDENTITY, 1.0, 1.0, recorder, False)
        textures = [c for c in recorder.calls if c[0] == "set_texture" and c[1] == 0]
        # Columns 60..62 lie in the first tile (ending at 62), 62..70 in the second.
        vertices = [c[1] for c in recorder.calls if c[0] == "set_vertex"]
        self.assertEqual(vertices, [(0, 0, 2, 0, 0, 20, 2, 20), (2, 0, 10, 0, 2, 20, 10, 20)])
        self.assertAlmostEqual(textures[0][2][0], 61 / 64.0)
        self.assertAlmostEqual(textures[1][2][0], 1 / 64.0)
        outside = grid.subsurface((500, 500, 5, 5))
        recorder = Recorder()
        gt.blit(outside, 0, 0, IDENTITY, 1.0, 1.0, recorder, False)
        self.assertEqual([c[0] for c in recorder.calls], ["blit", "set_color"])
        self.assertRaises(ValueError, grid.subsurface, (1, 2, 3))

    def test_subsurface_bands_and_shared_tiles(self):
        a, b = Texture(2048, 128), Texture(1024, 128)
        # A 3000 x 100 grid of two tiles, set up through its rebuild function
        # (state fields in name order: columns, debug, half_cache, height,
        # ready, rows, tiles, width).
        rebuild = getattr(gt, "__pyx_unpickle_TextureGrid")  # a class body would mangle the name
        grid = rebuild(TextureGrid, 0x88e5af7, (
            [(1, 2046, 0), (1, 954, 1)], None, None, 100, False, [(1, 100, 0)], [[a, b]], 3000))
        cases = [((2000, 10, 100, 50), [(11, 50, 0)], [(2001, 46, 0), (1, 54, 1)], [[a, b]]),
                 ((2000, 10, 46, 50), [(11, 50, 0)], [(2001, 46, 0), (1, 0, 1)], [[a, b]]),
                 ((2100, 0, 10, 10), [(1, 10, 0)], [(55, 10, 0)], [[b]]),
                 ((5000, 10, 10, 50), [(11, 50, 0)], [], [[]])]
        for rect, rows, columns, tiles in cases:
            sub = grid.subsurface(rect)
            self.assertEqual(sub.get_size(), rect[2:])
            # The collector visits rows, columns, tiles, half_cache, debug.
            self.assertEqual(gc.get_referents(sub), [rows, columns, tiles, None, None], rect)
            # Textures compare by identity: the tiles are the source's own.
            self.assertFalse(sub.ready)


class GridBuildTest(GLTest):

    def setUp(self):
        GLTest.setUp(self)
        gt.dealloc_textures()

    def test_worked_example(self):
        loads = []
        real = Texture.load_surface

        def load_surface(self, *args):
            loads.append(((self.width, self.height),) + args[1:])
            return real(self, *args)
        with support.replaced(Texture, load_surface=load_surface):
            grid = gt.texture_grid_from_surface(patterned_surface(3000, 100), False)
        self.assertEqual(loads, [((2048, 128), -1, -1, 2048, 102, 1, 1, 1, 1),
                                 ((1024, 128), 2045, -1, 956, 102, 1, 1, 1, 1)])
        self.assertFalse(grid.ready)
        del loads[:]
        with support.replaced(Texture, load_surface=load_surface):
            gt.texture_grid_from_surface(patterned_surface(600, 2), True)
            with npot(True):
                gt.texture_grid_from_surface(patterned_surface(300, 200), False)
        self.assertEqual(loads, [((1024, 64), -1, -1, 602, 4, 1, 1, 1, 1), ((300, 200), 0, 0, 300, 200, 0, 0, 0, 0)])
        empty = gt.texture_grid_from_surface(Surface((0, 0), 0, 32), False)
        recorder = Recorder()
        gt.blit(empty, 0, 0, IDENTITY, 1.0, 1.0, recorder, False)
        self.assertEqual(len(recorder.calls), 2)

    def test_grid_over_the_tile_limit_draws_every_pixel(self):
        use_sizes([64], 64)
        surface = patterned_surface(150, 90)
        grid = gt.texture_grid_from_surface(surface, False)
        env = self.shader_environ()
        self.clear()
        self.assertIsNone(gt.blit(grid, 0, 0, IDENTITY, 1.0, 1.0, env, True))
        for xy in [(0, 0), (61, 10), (62, 10), (63, 61), (123, 62), (124, 89), (127, 89), (100, 45)]:
            self.assertPixel(xy, pattern(*xy))
        # Half alpha scales every channel (premultiplied drawing).
        self.clear()
        gt.blit(grid, 0, 0, IDENTITY, 0.5, 1.0, env, True)
        self.assertPixel((70, 20), tuple(c // 2 for c in pattern(70, 20)))

    def test_translucent_surface_is_premultiplied(self):
        surface = make_surface(4, 4, dict(((x, y), (200, 100, 40, 128)) for x in range(4) for y in range(4)))
        grid = gt.texture_grid_from_surface(surface, False)
        env = self.shader_environ()
        self.clear()
        gt.blit(grid, 10, 10, IDENTITY, 1.0, 1.0, env, True)
        self.assertPixel((11, 11), reference_premultiply((200, 100, 40, 128)))


class DrawTest(GLTest):

    def test_blit_geometry(self):
        with npot(True):
            grid = gt.texture_grid_from_surface(patterned_surface(64, 32), False)
        recorder = Recorder()
        gt.blit(grid, 100, 50, IDENTITY, 0.5, 0.0, recorder, False)
        self.assertEqual(recorder.calls, [
            ("blit",), ("set_color", 0.5, 0.5, 0.5, 0.0),
            ("set_texture", 0, (0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0)),
            ("set_texture", 1, None), ("set_texture", 2, None),
            ("set_vertex", (100.0, 50.0, 164.0, 50.0, 100.0, 82.0, 164.0, 82.0))])
        recorder = Recorder()
        gt.blit(grid, 0, 0, Matrix2D(1, 0.5, 0, 1), 1.0, 1.0, recorder, False)
        self.assertEqual(recorder.calls[-1][1][6:], (80.0, 32.0))

    def test_rows_accumulate(self):
        use_sizes([64], 64)
        grid = gt.texture_grid_from_surface(patterned_surface(70, 70), False)
        recorder = Recorder()
        gt.blit(grid, 0, 0, IDENTITY, 1.0, 1.0, recorder, False)
        corners = [c[1][:2] for c in recorder.calls if c[0] == "set_vertex"]
        self.assertEqual(corners, [(0, 0), (62, 0), (0, 62), (62, 62)])

    def test_blend_and_imageblend(self):
        use_sizes([64], 64)
        a = gt.texture_grid_from_surface(patterned_surface(100, 10), False)
        with npot(True):
            gt.SIZES = [128]
            b = gt.texture_grid_from_surface(patterned_surface(100, 10), False)
        recorder = Recorder()
        self.assertIsNone(gt.blend(a, b, 0, 0, IDENTITY, 1.0, 1.0, 0.25, recorder, False))
        self.assertEqual(recorder.calls[:2], [("blend", 0.25), ("set_color", 1.0, 1.0, 1.0, 1.0)])
        vertices = [c[1] for c in recorder.calls if c[0] == "set_vertex"]
        self.assertEqual([(v[0], v[2]) for v in vertices], [(0, 62), (62, 100)])
        unit1 = [c[2] for c in recorder.calls if c[0] == "set_texture" and c[1] == 1]
        self.assertAlmostEqual(unit1[1][0], 62 / 100.0)  # the second cell starts 62 pixels into b's one tile
        recorder = Recorder()
        gt.imageblend(a, b, a, 0, 0, IDENTITY, 1.0, 1.0, 0.5, 32, recorder, False)
        self.assertEqual(recorder.calls[0], ("imageblend", 0.5, 32))
        self.assertEqual(len([c for c in recorder.calls if c[0] == "set_texture" and c[2]]), 6)

    def test_argument_refusals(self):
        grid = TextureGrid(1, 1)
        env = Recorder()
        cases = [
            (gt.blit, (None, 0, 0, IDENTITY, 1, 1, env, 0), "tg", "tavik.gl.gltexture.TextureGrid", "NoneType"),
            (gt.blit, (grid, 0, 0, None, 1, 1, env, 0), "transform", "tavik.display.matrix.Matrix", "NoneType"),
            (gt.blit, (grid, 0, 0, IDENTITY, 1, 1, None, 0), "environ", "tavik.gl.gldraw.Environ", "NoneType"),
            (gt.blend, (grid, 5, 0, 0, IDENTITY, 1, 1, 0.5, env, 0), "tg1", "tavik.gl.gltexture.TextureGrid",
             "int"),
            (gt.imageblend, (grid, grid, grid, 0, 0, IDENTITY, 1, 1, 0.5, 1, grid, 0), "environ",
             "tavik.gl.gldraw.Environ", "tavik.gl.gltexture.TextureGrid"),
        ]
        for function, args, name, expected, given in cases:
            self.assertRaisesMessage(TypeError, "Argument '%s' has incorrect type (expected %s, got %s)" % (
                name, expected, given), function, *args)
        self.assertRaisesMessage(TypeError, "blit() takes exactly 8 positional arguments (2 given)", gt.blit, 1, 2)
        self.assertRaisesMessage(TypeError, "an integer is required", gt.imageblend, grid, grid, grid, 0, 0,
                                 IDENTITY, 1, 1, 0.5, "1", env, 0)

    def test_failing_cell_is_reported_and_skipped(self):
        use_sizes([64], 64)
        grid = gt.texture_grid_from_surface(patterned_surface(70, 8), False)
        _gldrawtest.grid_make_ready(grid, False, True)
        # The grid's tile lists, reached through the collector.
        tiles = [r for r in gc.get_referents(grid) if isinstance(r, list) and r and isinstance(r[0], list)][0]
        first = tiles[0][0]
        cube = ctypes.c_uint()
        GLES.glGenTextures(1, ctypes.byref(cube))
        GLES.glBindTexture(0x8513, cube)  # a cube map: binding it as a 2D texture fails
        GLES.glBindTexture(0x8513, 0)
        number, first.number = first.number, cube.value
        recorder = Recorder()
        try:
            with support.captured_stderr() as err:
                self.assertIsNone(gt.blit(grid, 0, 0, IDENTITY, 1, 1, recorder, False))
        finally:
            first.number = number
            GLES.glDeleteTextures(1, ctypes.byref(cube))
        self.assertIn("GL error 502 in glBindTexture", err.getvalue())
        self.assertIn("tavik.gl.gltexture.draw_rectangle", err.getvalue())
        self.assertEqual([c[1][:2] for c in recorder.calls if c[0] == "set_vertex"], [(62.0, 0.0)])


class SizeTestTest(GLTest):

    def test_sizes_found(self):
        env = self.shader_environ()
        GLES.glActiveTexture(0)  # GL_INVALID_ENUM pending
        with support.logged() as log:
            self.assertIs(gt.test_texture_sizes(env, None), True)
        self.assertEqual(log[:2], [("Texture testing:",), ("- Ignored error at start of testing: 500",)])
        self.assertEqual(log[2][0], "- Hardware max texture size: %d")
        self.assertEqual(log[3:], [("- %dpx textures work." % s,) for s in (64, 128, 256, 512, 1024, 2048)])
        self.assertEqual((gt.SIZES, gt.MAX_SIZE), (ALL_SIZES, 2048))

    def test_wrong_colour_leaves_no_size(self):
        # A plain Environ draws nothing and no program is in use: the pixel
        # read back is the clear colour, one step short of red.
        GLES.glUseProgram(0)
        GLES.glClearColor(ctypes.c_float(254 / 255.0), ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(1))
        GLES.glClear(0x4000)
        before = gt.SIZES
        gt.MAX_SIZE = 1500
        with support.logged() as log:
            self.assertIs(gt.test_texture_sizes(gldraw.Environ(), None), False)
        self.assertEqual(log[:1] + log[2:], [("Texture testing:",), ("- Pixel has wrong color at 64px: fe 0 0",),
                                             ("Textures are not rendering properly.",)])
        # SIZES is a new list; the old one keeps its sizes; MAX_SIZE stays.
        self.assertEqual((gt.SIZES, before, gt.MAX_SIZE), ([], ALL_SIZES, 1500))

    def test_refusals(self):
        self.assertRaisesMessage(TypeError, "Argument 'environ' has incorrect type (expected tavik.gl.gldraw.Environ,"
                                 " got NoneType)", gt.test_texture_sizes, None, None)
        env = Recorder()
        env.vertices = 3
        self.assertRaisesMessage(TypeError, "Cannot convert int to tavik.gl.gldraw.GLDraw", gt.test_texture_sizes,
                                 env, 5)
        self.assertEqual([c[0] for c in env.calls], ["viewport", "ortho"])
        self.assertEqual(gt.SIZES, [])


if __name__ == "__main__":
    unittest.main()
