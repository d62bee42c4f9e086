"""tavik.gl.gldraw: the module (its globals, import, the render-to-texture
strategy base, the EGL entries) and the GLDraw object (construction, fields,
pickling, quitting, argument checks, collection).
"""

import collections
import ctypes
import cPickle
import pickle
import sys
import unittest
import weakref

import gorble_sdl2
import tavik
import tavik.display
import tavik.display.interface
import tavik.display.render as R
from tavik.display.matrix import Matrix2D
import tavik.gl.gldraw as gd
import tavik.gl.gltexture as gt
from tavik.gl.gldraw import Environ, GLDraw

import support
from gldraw_support import Counting, UNPICKLE, field, quiet, replaced, surface, with_fields


# ---------------------------------------------------------------- the module

class ModuleTest(support.TestCase):

    def test_globals(self):
        self.assertIs(gd.gltexture, gt)
        self.assertIs(gd.gorble, gorble_sdl2)
        self.assertIs(gd.tavik, tavik)
        for name in ("os", "weakref", "array", "time", "math"):
            self.assertIs(getattr(gd, name), sys.modules[name])
        self.assertIsNone(gd.glenviron_fixed)
        self.assertIsNone(gd.glenviron_limited)
        self.assertIs(gd.glenviron_shader, sys.modules["tavik.gl.glenviron_shader"])
        self.assertIs(gd.glrtt_fbo, sys.modules["tavik.gl.glrtt_fbo"])
        self.assertIs(gd.glrtt_copy, sys.modules["tavik.gl.glrtt_copy"])
        self.assertTrue(callable(getattr(gd, "__pyx_unpickle_GLDraw")))
        self.assertTrue(callable(getattr(gd, "__pyx_unpickle_Environ")))

    def run_fresh(self, source):
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, err)
        return out.strip().splitlines()[-1]

    def test_import_order_and_fresh_state(self):
        for first, second in [("gltexture", "gldraw"), ("gldraw", "gltexture")]:
            out = self.run_fresh(
                "import tavik.gl.%s\nimport tavik.gl.%s as a, tavik.gl.gldraw as d\n"
                "print d.gltexture is __import__('tavik.gl.gltexture').gl.gltexture, d.vsync, d.frame_times"
                % (first, second))
            self.assertEqual(out, "True True []")

    def test_ios_drops_the_copy_strategy(self):
        out = self.run_fresh("import tavik\ntavik.ios = True\nimport tavik.gl.gldraw as d\n"
                             "import tavik.gl.glrtt_copy\nprint d.glrtt_copy")
        self.assertEqual(out, "None")

    def test_operation_code_not_an_integer(self):
        status, out, err = support.run_source(
            "import tavik.display.render as r\nr.DISSOLVE = 'x'\nimport tavik.gl.gldraw\n")
        self.assertNotEqual(status, 0)
        self.assertIn("TypeError: an integer is required", err)

    def test_rtt_base(self):
        base = gd.Rtt()
        self.assertEqual((base.init(), base.deinit()), (None, None))
        drawn = []
        self.assertRaisesMessage(Exception, "Not implemented.", base.render, None, 0, 0, 0, 1, 1, drawn.append)
        self.assertEqual(drawn, [])
        self.assertRaisesMessage(Exception, "Not implemented.", base.get_size_limit, 1024)
        self.assertRaisesMessage(TypeError, "get_size_limit() takes exactly 2 positional arguments (1 given)",
                                 base.get_size_limit)
        self.assertEqual(gd.Rtt.__doc__, "\n    Subclasses of this class handle rendering to a texture.\n    ")
        self.assertEqual(gd.Rtt.__module__, "tavik.gl.gldraw")

    def test_egl_entry_points(self):
        exe = ctypes.CDLL(None)
        exe.egl_init.restype = ctypes.c_void_p
        self.assertEqual(exe.egl_available(), 0)
        self.assertIsNone(exe.egl_init(None, 1))
        exe.egl_swap()

    def test_plain_environ_does_nothing(self):
        grid = gt.texture_grid_from_surface(surface((4, 4), (255, 0, 0, 255)), False)
        self.assertIsNone(gt.blit(grid, 0.0, 0.0, Matrix2D(1, 0, 0, 1), 1.0, 1.0, Environ(), False))


# ---------------------------------------------------------------- the object

class ObjectTest(support.TestCase):

    def test_construction(self):
        d = GLDraw()
        self.assertEqual(d.info, {"resizable": True, "additive": True, "renderer": "gl"})
        self.assertEqual(d.fast_redraw_frames, 0)
        for name in ("rtt", "physical_size", "drawable_size", "virtual_box", "physical_box", "fullscreen_surface",
                     "clip_rtt_box", "draw_per_virt", "virt_to_draw", "draw_to_virt"):
            self.assertIsNone(getattr(d, name), name)
        self.assertEqual(field(d, "allow_fixed"), True)
        self.assertEqual(field(GLDraw(False), "allow_fixed"), False)
        self.assertEqual(field(GLDraw(allow_fixed=0), "allow_fixed"), False)
        self.assertEqual(field(d, "mouse_info"), (0, 0, None))
        self.assertIs(field(d, "mouse_info"), field(GLDraw(), "mouse_info"))
        self.assertEqual(field(d, "redraw_period"), 0.2)
        self.assertIsInstance(field(d, "texture_cache"), weakref.WeakKeyDictionary)
        self.assertIsInstance(field(d, "ready_texture_queue"), weakref.WeakSet)

    def test_dpi_scale_from_the_script_layer(self):
        with replaced(tavik.display.interface, dpi_scale=1.1):
            d = GLDraw()
        self.assertEqual(field(d, "dpi_scale"), 1.100000023841858)
        with replaced(tavik.display.interface, dpi_scale="x"):
            self.assertRaises(TypeError, GLDraw)

    def test_properties(self):
        d = GLDraw()
        cases = [
            ("physical_size", [1, 2], TypeError, "Expected tuple, got list"),
            ("drawable_size", R.IDENTITY, TypeError, "Expected tuple, got tavik.display.matrix.Matrix2D"),
            ("clip_rtt_box", type("T", (tuple,), {})(), TypeError, "Expected tuple, got T"),
            ("info", [], TypeError, "Expected dict, got list"),
            ("virt_to_draw", (1, 2), TypeError, "Cannot convert tuple to tavik.display.matrix.Matrix"),
            ("draw_to_virt", 1.0, TypeError, "Cannot convert float to tavik.display.matrix.Matrix"),
            ("fast_redraw_frames", "3", TypeError, "an integer is required"),
            ("fast_redraw_frames", 2 ** 31, OverflowError, "value too large to convert to int"),
        ]
        for name, value, error, message in cases:
            before = getattr(d, name)
            self.assertRaisesMessage(error, message, setattr, d, name, value)
            self.assertIs(getattr(d, name), before, name)
        for name, value in [("physical_size", (1, 2)), ("virt_to_draw", Matrix2D(2, 0, 0, 2)), ("rtt", 5),
                            ("info", {}), ("draw_per_virt", 1.5), ("fullscreen_surface", "s")]:
            setattr(d, name, value)
            self.assertIs(getattr(d, name), value)
            delattr(d, name)
            self.assertIsNone(getattr(d, name))
        d.fast_redraw_frames = 2.7
        self.assertEqual(d.fast_redraw_frames, 2)
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, d, "fast_redraw_frames")
        for hidden in ("environ", "window", "did_init", "clip_cache", "default_clip", "mouse_info"):
            self.assertFalse(hasattr(d, hidden), hidden)

    def test_init_again(self):
        d = GLDraw()
        m = Matrix2D(2, 0, 0, 2)
        d.virt_to_draw = m
        d.info["x"] = 1
        d.fast_redraw_frames = 5
        d.__init__()
        self.assertEqual(d.info, {"resizable": True, "additive": True, "renderer": "gl"})
        self.assertIs(d.virt_to_draw, m)
        self.assertEqual(d.fast_redraw_frames, 0)

    def test_pickling(self):
        # The weak containers do not pickle; a draw object without them does.
        d = with_fields(GLDraw(), texture_cache=None, ready_texture_queue=None, environ=Environ())
        d.physical_size = (10, 20)
        d.fast_redraw_frames = 3
        for module in (pickle, cPickle):
            copy = module.loads(module.dumps(d, 2))
            self.assertEqual((copy.physical_size, copy.fast_redraw_frames, copy.info), ((10, 20), 3, d.info))
            self.assertIsInstance(field(copy, "environ"), Environ)
        self.assertEqual(d.__reduce__()[1][1], 0x9a81390)
        error = self.assertRaisesMessage(pickle.PickleError, None, UNPICKLE, GLDraw, 1, None)
        self.assertTrue(str(error).startswith("Incompatible checksums (1 vs 0x9a81390 = (allow_fixed, "))
        self.assertRaisesMessage(TypeError, "Cannot convert str to tavik.gl.gldraw.Environ",
                                 with_fields, GLDraw(), environ="x")
        self.assertIsInstance(cPickle.loads(cPickle.dumps(Environ())), Environ)
        self.assertEqual(Environ().__reduce__()[1][1], 0xd41d8cd)

    def test_texture_size_and_quit(self):
        with replaced(gt, total_texture_size=32768, texture_count=2):
            self.assertEqual(GLDraw().get_texture_size(), (32768, 2))
        d = GLDraw()
        dealloc = []
        with replaced(tavik.display, gl_size="old"), replaced(gt, dealloc_textures=lambda: dealloc.append(1)):
            self.assertIsNone(d.quit())
            self.assertIsNone(tavik.display.gl_size)
        self.assertEqual(dealloc, [1, 1])  # kill_textures, then quit itself
        d.rtt = Counting()
        d.physical_size = (3, 4)
        with replaced(tavik.display, gl_size=None), replaced(gt, dealloc_textures=quiet):
            d.quit()
            self.assertEqual(tavik.display.gl_size, (3, 4))
        self.assertEqual(d.rtt.calls, ["deinit"])

    def test_argument_counts(self):
        d = GLDraw()
        cases = [
            (d.set_mode, (1, 2), "set_mode() takes exactly 3 positional arguments (2 given)"),
            (d.draw_screen, (1,), "draw_screen() takes at least 2 positional arguments (1 given)"),
            (d.clip_mode_rtt, (0, 0, 1), "clip_mode_rtt() takes exactly 4 positional arguments (3 given)"),
            (d.draw_transformed, (1,), "draw_transformed() takes exactly 9 positional arguments (1 given)"),
            (d.translate_point, (1,), "translate_point() takes exactly 2 positional arguments (1 given)"),
        ]
        for method, args, message in cases:
            self.assertRaisesMessage(TypeError, message, method, *args)
        self.assertRaises(TypeError, d.mutated_surface)
        Box = collections.namedtuple("Box", "x0 y0 x1 y1")  # a tuple subclass is refused too
        for clip, given in [([0, 0, 1, 1], "list"), (Box(0, 0, 1, 1), "Box")]:
            message = "Argument 'clip' has incorrect type (expected tuple, got %s)" % given
            self.assertRaisesMessage(TypeError, message, d.set_clip, clip)
            self.assertRaisesMessage(TypeError, message, d.draw_transformed, None, clip, 0, 0, 1, 1, None, 0, 0)
        self.assertRaisesMessage(
            TypeError, "Argument 'reverse' has incorrect type (expected tavik.display.matrix.Matrix, got int)",
            d.draw_transformed, None, None, 0, 0, 1, 1, 3, False, False)

    def test_collection(self):
        d = GLDraw()
        holder = Counting()
        holder.d = d
        d.rtt = holder
        ref = weakref.ref(holder)
        del d, holder
        import gc
        gc.collect()
        self.assertIsNone(ref())


if __name__ == "__main__":
    unittest.main()
