"""tavik.gl2.gl2draw's renders into a texture and pixel test: a texture kept
for its render, surfaces uploaded in the middle of a render, an empty
render, and the pixel test sampling the pixel itself."""

import unittest

import support
import gl2support as S
from tavik.display.render import Render


def setUpModule():
    S.draw_object()


class RenderToTexture(support.TestCase):

    def setUp(self):
        self.d = S.draw_object()

    def test_render_to_texture(self):
        r = Render(10, 10)
        r.blit(S.surface((10, 10), (255, 0, 0, 255)), (0, 0))
        t = self.d.render_to_texture(r)
        self.assertIs(self.d.render_to_texture(r, alpha=False), t)
        r.cached_texture = None
        self.assertIsNot(self.d.render_to_texture(r), t)
        s = S.surface((3, 3))
        loaded = self.d.render_to_texture(s)
        self.assertIs(loaded, self.d.load_texture(s))
        self.assertTrue(loaded.loaded)
        self.assertIs(self.d.render_to_texture(loaded), loaded)

    def test_render_to_texture_of_surfaces_not_yet_uploaded(self):
        # Fresh surfaces are uploaded before the pass, never into the
        # framebuffer it is drawing: a half-alpha child stays half, and a
        # transparent one drawn over an opaque sibling leaves it whole.
        inner = Render(20, 20)
        inner.blit(S.surface((8, 8), (255, 0, 0, 255)), (0, 0))
        inner.blit(S.surface((4, 4)), (0, 0))
        inner.blit(S.surface((8, 8), (0, 0, 255, 128)), (10, 10))
        root = Render(320, 240)
        root.blit(self.d.render_to_texture(inner), (0, 0))
        shot = self.d.screenshot(root, False)
        for point, wanted in [((1, 1), (255, 0, 0, 255)), ((6, 6), (255, 0, 0, 255)), ((12, 12), (0, 0, 128, 255)),
                              ((9, 9), (0, 0, 0, 255))]:
            actual = tuple(shot.get_at(point))
            self.assertTrue(all(abs(a - e) <= 2 for a, e in zip(actual, wanted)), (point, actual, wanted))

        # An upload in the middle of a pass (a surface whose cache entry was
        # dropped while the tree was loaded) leaves the pass's pixels alone.
        late = S.surface((4, 4))
        inner = Render(20, 20)
        inner.blit(S.surface((8, 8), (255, 0, 0, 255)), (0, 0))
        inner.blit(late, (0, 0))
        self.d.load_all_textures(inner)
        self.d.mutated_surface(late)
        root = Render(320, 240)
        root.blit(self.d.render_to_texture(inner), (0, 0))
        shot = self.d.screenshot(root, False)
        self.assertEqual(tuple(shot.get_at((1, 1))), (255, 0, 0, 255))

    def test_an_empty_render_gives_an_empty_texture(self):
        for size in [(0, 0), (0, 5), (5, 0)]:
            t = self.d.render_to_texture(Render(*size))
            self.assertTrue(t.loaded, size)
            self.assertEqual((t.width, t.height), size)
            # It draws as nothing.
            r = Render(320, 240)
            r.blit(t, (0, 0))
            shot = self.d.screenshot(r, False)
            self.assertEqual(tuple(shot.get_at((0, 0))), (0, 0, 0, 255), size)

    def test_is_pixel_opaque_samples_the_pixel_itself(self):
        s = S.surface((4, 4), (255, 255, 255, 0))
        for x, y in [(1, 1), (3, 1), (1, 3), (3, 3)]:
            s.set_at((x, y), (255, 255, 255, 255))
        # A texture, cut to one pixel of it: its neighbours stay in reach of
        # the sampler.
        r = Render(4, 4)
        r.blit(self.d.render_to_texture(s), (0, 0))
        cases = [((1, 1), 255), ((0, 0), 0), ((2, 1), 0), ((3, 3), 255), ((-1, 0), 0), ((0, -1), 0), ((4, 0), 0),
                 ((0, 4), 0)]
        for (x, y), alpha in cases:
            self.assertEqual(self.d.is_pixel_opaque(r, x, y), alpha, (x, y))


if __name__ == "__main__":
    unittest.main()
