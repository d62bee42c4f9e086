"""tavik.gl2.gl2draw's textures: surfaces uploaded and uploaded again once
dropped from the cache, a tree's textures loaded before its pass, a
load_texture that answers a surface, solid textures and the queue of
textures made ready one at a time."""

import unittest

import support
import gl2support as S
import tavik
import tavik.display
from tavik.gl2.gl2draw import GL2Draw
from tavik.gl2.gl2texture import Texture
from tavik.display.render import Render


def setUpModule():
    S.draw_object()


class Textures(support.TestCase):

    def setUp(self):
        self.d = S.draw_object()

    def test_surfaces_dropped_from_the_cache_are_uploaded_again(self):
        s = S.surface((20, 20), (0, 0, 255, 255))
        r = Render(320, 240)
        r.blit(s, (0, 0))
        S.frame(r)
        self.assertEqual(S.pixel(5, 256 - 8 - 5), (0, 0, 255, 255))
        first = self.d.load_texture(s)
        self.assertIs(self.d.load_texture(s, transient=True), first)
        self.d.mutated_surface(s)
        self.d.mutated_surface(S.surface((1, 1)))
        S.frame(r)
        self.assertEqual(S.pixel(5, 256 - 8 - 5), (0, 0, 255, 255))
        self.assertIsNot(self.d.load_texture(s), first)

    def test_load_all_textures(self):
        a, b = Render(10, 10), Render(10, 10)
        a.blit(S.surface((10, 10), (255, 0, 0, 255)), (0, 0))
        b.blit(S.surface((10, 10), (0, 255, 0, 255)), (0, 0))
        parent = Render(30, 20)
        parent.mesh = True
        parent.uniforms = {"uTex1": "replaced", "uOther": 1}
        parent.blit(a, (0, 0))
        parent.blit(b, (10, 0))
        self.d.load_all_textures(parent)
        model = parent.cached_model
        self.assertEqual(model.size, (30.0, 20.0))
        self.assertIs(model.uniforms["uTex0"], a.cached_texture)
        self.assertIs(model.uniforms["uTex1"], b.cached_texture)
        self.assertEqual(model.uniforms["uOther"], 1)
        self.assertIs(model.mesh, a.cached_texture.mesh)
        self.assertTrue(parent.loaded)
        empty = Render(5, 5)
        empty.mesh = True
        self.assertRaises(KeyError, self.d.load_all_textures, empty)
        self.assertTrue(empty.loaded)
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.display.render.Render",
                                 self.d.load_all_textures, None)

    def test_load_texture_answering_a_surface_is_refused(self):
        class Looping(GL2Draw):
            def load_texture(self, surf, transient=False):
                return surf
        d = Looping("gl2", True)
        for method in (d.load_all_textures, d.render_to_texture):
            e = self.assertRaisesMessage(RuntimeError, None, method, S.surface((2, 2)))
            self.assertIn("maximum recursion depth exceeded", str(e))

    def test_solid_texture(self):
        cases = [((255, 0, 0, 255), (1.0, 0.0, 0.0, 1.0)), ((255, 0, 0, 0), (0.0, 0.0, 0.0, 0.0)),
                 ((255, 255, 255, 128), (128 / 255.0,) * 4)]
        for color, uniform in cases:
            model = self.d.solid_texture(100, 50, color)
            self.assertEqual((model.size, model.shaders), ((100, 50), ("tavik.solid",)))
            for got, want in zip(model.uniforms["uSolidColor"], uniform):
                self.assertAlmostEqual(got, want)
        self.assertRaises(IndexError, self.d.solid_texture, 1, 1, (1, 2, 3))

    def test_ready_one_texture(self):
        self.assertIs(GL2Draw("gl2", True).ready_one_texture(), False)
        while self.d.ready_one_texture():
            pass
        t = Texture((2, 2), self.d.texture_loader)
        t.from_surface(S.surface((2, 2)))
        self.assertIs(self.d.ready_one_texture(), True)
        self.assertIs(self.d.ready_one_texture(), False)


if __name__ == "__main__":
    unittest.main()
