"""tavik.gl2.gl2draw's draw object and module: the fields and their refusals,
the module's state and its imports in any order, and the pass each frame,
render into a texture and pixel test draws in, refused when script code
starts one in the middle of another or calls from another thread."""

import unittest

import support
import glstate
import gl2support as S
import tavik
import tavik.display
import tavik.gl2.gl2draw as gl2draw
import tavik.gl2.gl2shadercache as shadercache
from tavik.gl2.gl2draw import GL2Draw
from tavik.gl2.gl2texture import Model, Texture
from tavik.display.matrix import Matrix2D
from tavik.display.render import Render


def setUpModule():
    S.draw_object()


class Fields(support.TestCase):

    def test_construction(self):
        d = GL2Draw(renderer_name="name", gles=[1])
        self.assertEqual(d.info, {"resizable": True, "additive": True, "renderer": "name", "models": True})
        self.assertIs(d.gles, True)
        self.assertEqual((d.fast_redraw_frames, d.current_fbo, d.default_fbo, d.draw_per_phys), (0, 0, 0, 0.0))
        for name in ("physical_size", "drawable_size", "virtual_box", "physical_box", "clip_rtt_box",
                     "drawable_viewport", "virt_to_draw", "texture_loader"):
            self.assertIsNone(getattr(d, name), name)
        self.assertEqual(d.get_texture_size(), (0, 0))
        self.assertRaises(TypeError, GL2Draw, "name")

    def test_attribute_refusals(self):
        d = GL2Draw("name", False)
        cases = [
            ("physical_size", [1, 2], TypeError, "Expected tuple, got list"),
            ("info", [], TypeError, "Expected dict, got list"),
            ("virt_to_draw", (), TypeError, "Cannot convert tuple to tavik.display.matrix.Matrix"),
            ("texture_loader", 1, TypeError, "Cannot convert int to tavik.gl2.gl2texture.TextureLoader"),
            ("current_fbo", -1, OverflowError, "can't convert negative value to GLuint"),
            ("default_fbo", 2 ** 32, OverflowError, "value too large to convert to GLuint"),
            ("fast_redraw_frames", 2 ** 31, OverflowError, "value too large to convert to int"),
        ]
        for name, value, error, message in cases:
            self.assertRaisesMessage(error, message, setattr, d, name, value)
        d.physical_size = None
        d.virt_to_draw = Matrix2D(2, 0, 0, 2)
        d.draw_per_virt = "anything"
        del d.info
        self.assertIsNone(d.info)
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, d, "gles")
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, d, "current_fbo")

    def test_module_state(self):
        self.assertIs(gl2draw.IDENTITY, __import__("tavik.display.render").display.render.IDENTITY)
        self.assertIsInstance(gl2draw.frame_times, list)
        self.assertIs(gl2draw.Model, Model)
        self.assertIs(gl2draw.ShaderCache, shadercache.ShaderCache)

    def test_either_module_imports_first(self):
        for first in ("tavik.gl2.gl2texture", "tavik.gl2.gl2draw", "tavik.gl2.gl2shader",
                      "tavik.gl2.gl2shadercache"):
            status, out, err = support.run_source("import %s\nimport tavik.gl2.gl2draw as d\nprint d.Texture\n" % first)
            self.assertEqual(status, 0, err)
            self.assertIn("<class 'tavik.gl2.gl2texture.Texture'>", out)


class NestedPasses(support.TestCase):
    """Script code that runs in the middle of a pass and starts another is
    refused; the pass it interrupted draws as on its own."""

    def setUp(self):
        self.d = S.draw_object()

    def hostile(self, call):
        """A red 20x20 model whose program_uniforms makes `call`."""
        solid = self.d.solid_texture(20, 20, (255, 0, 0, 255))
        refusals = []

        class Hostile(Model):
            def program_uniforms(self, program):
                try:
                    call()
                except RuntimeError as e:
                    refusals.append(str(e))
                return Model.program_uniforms(self, program)

        return Hostile(solid.size, solid.mesh, solid.shaders, solid.uniforms), refusals

    def scene(self, model):
        """The model, then a blue surface beside it and, through a texture
        rendered with the model in it, a green one."""
        inner = Render(40, 20)
        inner.blit(model, (0, 0))
        inner.blit(S.surface((10, 10), (0, 255, 0, 255)), (25, 0))
        root = Render(320, 240)
        root.blit(model, (0, 0))
        root.blit(S.surface((10, 10), (0, 0, 255, 255)), (30, 0))
        root.blit(self.d.render_to_texture(inner), (0, 100))
        return root

    def test_passes_started_by_script_code_are_refused(self):
        points = [(5, 5), (35, 5), (5, 105), (30, 105), (100, 100)]
        clean = self.scene(self.d.solid_texture(20, 20, (255, 0, 0, 255)))
        wanted = [tuple(self.d.screenshot(clean, False).get_at(p)) for p in points]
        self.assertEqual(wanted, [(255, 0, 0, 255), (0, 0, 255, 255), (255, 0, 0, 255), (0, 255, 0, 255),
                                  (0, 0, 0, 255)])
        other = Render(10, 10)
        other.blit(S.surface((10, 10), (255, 255, 0, 255)), (0, 0))
        calls = [lambda: self.d.render_to_texture(Render(5, 5)), lambda: self.d.is_pixel_opaque(other, 1, 1),
                 lambda: self.d.draw_screen(other, False, flip=False)]
        for call in calls:
            model, refusals = self.hostile(call)
            shot = self.d.screenshot(self.scene(model), False)
            self.assertEqual([tuple(shot.get_at(p)) for p in points], wanted)
            self.assertTrue(refusals)
            self.assertTrue(all("the renderer is drawing" in r for r in refusals), refusals)
        # Between passes the same calls work.
        self.assertEqual(self.d.is_pixel_opaque(other, 1, 1), 255)


class Threads(support.TestCase):

    def test_calls_from_another_thread_are_refused(self):
        d = S.draw_object()
        r = Render(10, 10)
        r.blit(S.surface((10, 10), (255, 0, 0, 255)), (0, 0))
        texture = Texture((4, 4), d.texture_loader)
        texture.from_surface(S.surface((4, 4), (0, 255, 0, 255)))
        calls = [lambda: d.screenshot(None, False), lambda: d.render_to_texture(r),
                 lambda: d.is_pixel_opaque(r, 1, 1), lambda: d.draw_screen(r, False, flip=False),
                 texture.load_gltexture]
        self.assertEqual(glstate.refusals_on_another_thread(calls), ["the renderer's GL context is not current on this thread"] * len(calls))
        # The GL thread goes on as before.
        texture.load_gltexture()
        self.assertEqual(S.texture_read(texture, 0, 0), [(0, 255, 0, 255)])


if __name__ == "__main__":
    unittest.main()
