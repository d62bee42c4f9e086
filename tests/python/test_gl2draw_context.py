"""tavik.gl2.gl2draw's drawing context: the walk of a render tree read back
from GL (alpha down the tree, clipping, meshes under perspective, a mesh
changed after its first draw, depth testing), its refusals and results,
and programs dropped on another thread."""

import gc
import threading
import unittest

import support
import gl2support as S
import tavik
import tavik.display
import tavik.gl2.uguu as u
import tavik.gl2.gl2shadercache as shadercache
from tavik.gl2.gl2draw import GL2Draw, GL2DrawingContext
from tavik.gl2.gl2texture import Model
from tavik.gl2.gl2geometry import Mesh
from tavik.gl2.gl2shader import Program
from tavik.display.matrix import screen_projection
from tavik.display.render import Render


def setUpModule():
    S.draw_object()


class Walk(support.TestCase):

    def setUp(self):
        self.d = S.draw_object()

    def test_alpha_multiplies_down_the_tree(self):
        outer, inner = Render(320, 240), Render(320, 240)
        outer.alpha = inner.alpha = 0.5
        inner.blit(S.surface((10, 10), (255, 255, 255, 255)), (0, 0))
        outer.blit(inner, (0, 0))
        root = Render(320, 240)
        root.blit(outer, (0, 0))
        S.frame(root)
        for got, want in zip(S.pixel(5, 256 - 8 - 5), (64, 64, 64, 255)):
            self.assertAlmostEqual(got, want, delta=2)

    def test_clipping(self):
        clip = Render(20, 20)
        clip.xclipping = True
        clip.blit(S.surface((60, 60), (255, 255, 0, 255)), (0, 0))
        root = Render(320, 240)
        root.blit(clip, (100, 100))
        S.frame(root)
        top = 256 - 8
        self.assertEqual(S.pixel(110, top - 110), (255, 255, 0, 255))
        self.assertEqual(S.pixel(130, top - 110), (0, 0, 0, 255))

    def test_a_clip_of_no_area_shows_nothing(self):
        # A 50x50 red square under a clipping render at (10, 10), which is
        # alone or inside a clipping 300x200 parent.  A box of no area,
        # whichever side is zero, keeps nothing; a box of one pixel keeps
        # that pixel.
        red, black = (255, 0, 0, 255), (0, 0, 0, 255)
        cases = [
            ((0, 0), False, {(10, 10): black, (40, 40): black}),
            ((50, 0), False, {(10, 10): black, (40, 40): black}),
            ((0, 50), False, {(10, 10): black, (40, 40): black}),
            ((0, 0), True, {(10, 10): black, (40, 40): black}),
            ((50, 0), True, {(10, 10): black, (40, 40): black}),
            ((0, 50), True, {(10, 10): black, (40, 40): black}),
            ((1, 1), False, {(10, 10): red, (11, 10): black, (10, 11): black}),
            ((1, 1), True, {(10, 10): red, (11, 10): black, (10, 11): black}),
            ((2, 2), False, {(11, 11): red, (12, 11): black, (40, 40): black}),
            ((50, 50), True, {(10, 10): red, (40, 40): red, (60, 40): black}),
        ]
        for (w, h), nested, expected in cases:
            clip = Render(w, h)
            clip.xclipping = clip.yclipping = True
            clip.blit(S.surface((50, 50), red), (0, 0))
            holder = clip
            if nested:
                holder = Render(300, 200)
                holder.xclipping = holder.yclipping = True
                holder.blit(clip, (0, 0))
            root = Render(320, 240)
            root.blit(holder, (10, 10))
            shot = self.d.screenshot(root, False)
            for xy, colour in expected.items():
                self.assertEqual(tuple(shot.get_at(xy)), colour, ((w, h), nested, xy))

    def test_clipped_meshes_under_perspective_are_divided_once(self):
        # A model whose vertices carry w = 2: GL's divide puts it where a
        # w = 1 quad of half its coordinates would be.
        mesh = Mesh()
        mesh.add_polygon([40, 40, 0, 2, 80, 40, 0, 2, 80, 80, 0, 2, 40, 80, 0, 2])
        model = Model((40, 40), mesh, ("tavik.solid",), {"uSolidColor": (1.0, 1.0, 1.0, 1.0)})
        top = 256 - 8
        for clipping in (False, True):
            holder = Render(320, 240)
            holder.xclipping = clipping
            holder.blit(model, (0, 0))
            root = Render(320, 240)
            root.blit(holder, (0, 0))
            S.frame(root)
            self.assertEqual(S.pixel(30, top - 30), (255, 255, 255, 255), clipping)
            self.assertEqual(S.pixel(45, top - 45), (0, 0, 0, 255), clipping)
            self.assertEqual(S.pixel(15, top - 15), (0, 0, 0, 255), clipping)

    def test_a_mesh_changed_after_its_first_draw_is_refused(self):
        # The flat array kept by the first draw has the old layout: a wider
        # stride would have GL read past its end.
        def widen_by_attribute(mesh):
            mesh.add_attribute("aExtra", 96)

        def widen_by_stride(mesh):
            mesh.stride = 100

        def grow(mesh):
            mesh.add_polygon([10, 10, 0, 1] * 3)
        for change in (widen_by_attribute, widen_by_stride, grow):
            mesh = Mesh()
            for _ in range(2):
                mesh.add_polygon([10, 10, 0, 1] * 2000)
            model = Model((320, 240), mesh, ("tavik.solid",), {"uSolidColor": (1.0,) * 4})
            root = Render(320, 240)
            root.blit(model, (0, 0))
            S.frame(root)
            change(mesh)
            with support.captured_stderr() as err:
                self.assertRaisesMessage(ValueError, "the mesh's vertex data does not match its polygons",
                                         S.frame, root)
            reported = err.getvalue()
            self.assertIn("the mesh changed after its vertex array was built", reported, change.__name__)

    def test_depth_testing_ends_with_its_render(self):
        r = Render(320, 240)
        r.properties = {"depth": True}
        r.blit(S.surface((4, 4), (255, 255, 255, 255)), (0, 0))
        S.frame(r)
        self.assertFalse(u.glIsEnabled(u.GL_DEPTH_TEST))


class Context(support.TestCase):

    def test_refusals(self):
        d = S.draw_object()
        self.assertRaisesMessage(TypeError, "Argument 'draw' has incorrect type (expected "
                                 "tavik.gl2.gl2draw.GL2Draw, got int)", GL2DrawingContext, 1)
        c = GL2DrawingContext(d)
        m = screen_projection(320, 240)
        self.assertRaisesMessage(TypeError, "Argument 'transform' has incorrect type (expected "
                                 "tavik.display.matrix.Matrix, got NoneType)", c.draw, Render(1, 1), None)
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.display.render.Render", c.draw, None, m)
        self.assertRaisesMessage(TypeError, "a GL2DrawingContext without a GL2Draw cannot draw",
                                 GL2DrawingContext(None).draw_model, d.solid_texture(1, 1, (0, 0, 0, 0)), m)
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.gl2.gl2geometry.Mesh",
                                 c.draw_model, Model((1, 1), None, (), {}), m)

    def test_results_and_restored_state(self):
        d = S.draw_object()
        c = GL2DrawingContext(draw=d)
        m = screen_projection(320, 240)
        r = Render(320, 240)
        r.blit(S.surface((4, 4), (255, 255, 255, 255)), (0, 0))
        self.assertEqual(c.draw(r, m), 0)
        self.assertIsNone(c.draw(d.solid_texture(1, 1, (0, 0, 0, 0)), m))
        self.assertIsNone(c.draw(S.surface((2, 2)), m))

        class Failing(Model):
            def program_uniforms(self, shader):
                raise KeyError("failed")
        faded = Render(320, 240)
        faded.alpha = 0.0
        inner = Render(320, 240)
        inner.blit(Failing((1, 1), Mesh(), (), {}), (0, 0))
        faded.blit(inner, (0, 0))
        self.assertRaises(KeyError, c.draw, faded, m)
        # The fully transparent level above is gone: the next walk draws opaque.
        white = Render(320, 240)
        white.blit(S.surface((4, 4), (255, 255, 255, 255)), (0, 0))
        u.glBindFramebuffer(u.GL_FRAMEBUFFER, d.default_fbo)
        d.current_fbo = d.default_fbo
        u.glViewport(0, 8, 320, 240)
        u.glClearColor(0, 0, 0, 1)
        u.glClear(u.GL_COLOR_BUFFER_BIT)
        c.draw(white, m)
        self.assertEqual(S.pixel(1, 256 - 8 - 1)[:3], (255, 255, 255))


class Programs(support.TestCase):

    def test_a_program_dropped_on_another_thread_is_deleted_on_the_gl_thread(self):
        vertex, fragment = shadercache.sources(("tavik.solid",))
        p = Program("solid", vertex, fragment)
        p.load()
        p.start()
        name = u.IntBuffer([0])
        u.glGetIntegerv(u.GL_CURRENT_PROGRAM, name)
        holder = [p]
        del p
        gc.disable()
        try:
            t = threading.Thread(target=holder.pop)
            t.start()
            t.join()
            self.assertEqual(holder, [])
            r = Render(10, 10)
            r.blit(S.surface((10, 10), (255, 0, 0, 255)), (0, 0))
            S.frame(r)
            self.assertFalse(u.glIsProgram(name[0]))
        finally:
            gc.enable()


if __name__ == "__main__":
    unittest.main()
