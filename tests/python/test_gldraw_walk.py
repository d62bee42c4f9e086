"""tavik.gl.gldraw: clipping, surface textures and the walk that draws a
render tree.
"""

import math
import unittest

import tavik
import tavik.display
import tavik.display.interface
import tavik.display.render as R
from tavik.display.matrix import Matrix2D
from tavik.display.render import Render
import tavik.gl.gldraw as gd
import tavik.gl.gltexture as gt
from tavik.gl.gldraw import GLDraw
from tavik.gl.gltexture import TextureGrid

from _gldrawtest import Recorder
import support
from gldraw_support import field, replaced, surface, texture_render, with_fields


# ---------------------------------------------------------------- clipping

class ClipTest(support.TestCase):

    def setUp(self):
        self.env = Recorder()
        self.d = with_fields(GLDraw(), environ=self.env)

    def clip_calls(self):
        return [c[0] for c in self.env.calls if c[0] in ("set_clip", "unset_clip")]

    def test_equal_boxes_call_once(self):
        d = self.d
        d.set_clip((0, 0, 800, 600))
        d.set_clip((0.0, 0.0, 800.0, 600.0))
        self.assertEqual(self.clip_calls(), ["set_clip"])
        self.assertEqual(field(d, "clip_cache"), (0, 0, 800, 600))

    def test_mode_switches(self):
        d = self.d
        d.set_clip((1, 2, 3, 4))
        d.clip_mode_screen()
        d.set_clip(None)
        d.set_clip((1, 2, 3, 4))
        d.clip_mode_rtt(0, 0, 1, 1)
        self.assertEqual(d.clip_rtt_box, (0, 0, 1, 1))
        self.assertIsNone(field(d, "clip_cache"))
        d.set_clip((1, 2, 3, 4))
        self.assertEqual(self.clip_calls(), ["set_clip", "unset_clip", "set_clip", "unset_clip", "set_clip"])
        d.clip_mode_screen()
        self.assertIsNone(d.clip_rtt_box)

    def test_environ_dropped_inside_set_clip_lives_through_the_call(self):
        # Releasing the old clip runs a finaliser that initialises the draw
        # object again, dropping its only reference to the environ the call
        # is about to use (large, so the sanitizer build sees a reuse).
        class Big(gd.Environ):
            __slots__ = ["s%d" % i for i in range(100)]
        state = {}

        class Drop(object):
            def __del__(self):
                GLDraw.__init__(state["d"])

        d = state["d"] = with_fields(GLDraw(), environ=Big(), clip_cache=(Drop(),))
        d.set_clip((0, 0, 8, 8))
        self.assertIsNone(field(d, "environ"))
        self.assertEqual(field(d, "clip_cache"), (0, 0, 8, 8))

    def test_comparison_error_keeps_the_cache(self):
        class Bad(object):
            def __eq__(self, other):
                raise ValueError("no")
        d = self.d
        d.set_clip((Bad(),))
        self.assertRaisesMessage(ValueError, "no", d.set_clip, (1,))
        self.assertEqual(len(field(d, "clip_cache")), 1)

    def test_subclass_override_reached_natively(self):
        seen = []

        class Sub(GLDraw):
            def set_clip(self, clip):
                seen.append(clip)

        d = with_fields(Sub(), environ=self.env)
        grid = TextureGrid(0, 0)
        d.draw_transformed(grid, (1, 2, 3, 4), 0, 0, 1, 1, R.IDENTITY, False, False)
        self.assertEqual(seen, [(1, 2, 3, 4)])

    def test_the_native_method_of_another_gldraw_is_an_override(self):
        # Called as a Python call of the method would be: for its own self.
        other = with_fields(GLDraw(), environ=self.env)

        class Borrowed(GLDraw):
            set_clip = other.set_clip

        d = with_fields(Borrowed(), environ=self.env)
        d.draw_transformed(TextureGrid(0, 0), (1, 2, 3, 4), 0, 0, 1, 1, R.IDENTITY, False, False)
        self.assertEqual(field(other, "clip_cache"), (1, 2, 3, 4))
        self.assertNotEqual(field(d, "clip_cache"), (1, 2, 3, 4))

    def test_no_environ(self):
        self.assertRaisesMessage(TypeError, "environ must be an Environ, not None", GLDraw().set_clip, (1, 2, 3, 4))
        self.assertRaisesMessage(TypeError, "environ must be an Environ, not None", GLDraw().clip_mode_screen)


# ---------------------------------------------------------------- surface textures

class SurfaceTextureTest(support.TestCase):

    def test_load_texture(self):
        d = GLDraw()
        s = surface((8, 8), (1, 2, 3, 255))
        grid = d.load_texture(s)
        self.assertIsInstance(grid, TextureGrid)
        self.assertFalse(grid.ready)
        self.assertIs(d.load_texture(s), grid)
        self.assertEqual(len(field(d, "ready_texture_queue")), 1)
        d.mutated_surface(s)
        self.assertIsNot(d.load_texture(s), grid)
        d.mutated_surface(surface((1, 1), (0, 0, 0, 0)))  # never loaded

    def test_ready_one_texture(self):
        d = GLDraw()
        self.assertFalse(d.ready_one_texture())
        grids = [d.load_texture(surface((4, 4), (0, 0, 0, 255))) for _ in range(2)]
        grids[0].ready = True
        self.assertTrue(d.ready_one_texture())
        self.assertTrue(grids[1].ready)
        self.assertFalse(d.ready_one_texture())
        self.assertEqual(len(field(d, "ready_texture_queue")), 0)

    def test_solid_texture(self):
        loaded = []

        class Loading(GLDraw):
            def load_texture(self, surf, transient=False):
                loaded.append(surf)
                return GLDraw.load_texture(self, surf, transient)
        d = Loading()
        a = d.solid_texture(10, 20, (255, 0, 0, 255))
        self.assertEqual((a.width, a.height), (10, 20))
        (surf,) = loaded
        self.assertEqual((surf.get_size(), surf.get_offset()), ((10, 20), (2, 2)))
        self.assertEqual(surf.get_parent().get_size(), (14, 24))
        self.assertEqual(surf.get_parent().get_at((0, 0)), (255, 0, 0, 255))
        self.assertIsNot(d.solid_texture(10, 20, (255, 0, 0, 255)), a)


# ---------------------------------------------------------------- the tree walk

class Walker(GLDraw):
    """Records each texture grid it is asked to draw instead of drawing it."""

    def draw_transformed(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel):
        if isinstance(what, TextureGrid):
            self.drawn.append((what, clip, xo, yo, alpha, over, reverse, nearest, subpixel))
            return 0
        return GLDraw.draw_transformed(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel)


def walker():
    w = with_fields(Walker(), environ=Recorder())
    w.drawn = []
    w.draw_to_virt = Matrix2D(1, 0, 0, 1)
    return w


BOX = (0, 0, 800, 600)




class WalkTest(support.TestCase):

    def test_children_placed_through_the_reverse(self):
        w = walker()
        node = Render(100, 100)
        leaf = TextureGrid(1, 1)
        node.blit(leaf, (3, 4))
        node.reverse = Matrix2D(1, 0, 0, 1)
        m = Matrix2D(2, 0, 0, 2)
        w.draw_transformed(node, BOX, 10, 20, 1, 1, m, False, False)
        (call,) = w.drawn
        self.assertEqual(call[2:4], (16.0, 28.0))
        self.assertIsNot(call[6], m)  # the product with the node's own reverse
        node.reverse = R.IDENTITY
        w.drawn = []
        w.draw_transformed(node, BOX, 10, 20, 1, 1, m, False, False)
        self.assertIs(w.drawn[0][6], m)

    def test_subpixel_from_float_offsets(self):
        w = walker()
        a, b = TextureGrid(1, 1), TextureGrid(1, 1)
        for entries, expected in [([(a, 1.5), (b, 3)], [True, True]), ([(b, 3), (a, 1.5)], [False, True])]:
            node = Render(10, 10)
            for grid, x in entries:
                if isinstance(x, float):
                    node.subpixel_blit(grid, (x, 0))
                else:
                    node.blit(grid, (x, 0))
            w.drawn = []
            w.draw_transformed(node, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
            self.assertEqual([c[8] for c in w.drawn], expected)

    def test_alpha_cut_off_and_text_rect(self):
        w = walker()
        for alpha, drawn in [(0.003, 0), (0.0031, 1)]:
            node = Render(10, 10)
            node.blit(TextureGrid(1, 1), (0, 0))
            node.alpha = alpha
            node.text_input = True
            w.drawn = []
            with replaced(tavik.display.interface, text_rect=None):
                self.assertEqual(w.draw_transformed(node, BOX, 2, 3, 1, 1, R.IDENTITY, False, False), 0)
                self.assertEqual(tavik.display.interface.text_rect, node.screen_rect(2.0, 3.0, R.IDENTITY))
            self.assertEqual(len(w.drawn), drawn)
            if drawn:
                self.assertAlmostEqual(w.drawn[0][4], 0.0031)

    def test_nearest(self):
        w = walker()
        for node_nearest, incoming, expected in [(None, True, True), (False, True, False), (1, False, True)]:
            node = Render(10, 10)
            node.blit(TextureGrid(1, 1), (0, 0))
            node.nearest = node_nearest
            w.drawn = []
            w.draw_transformed(node, BOX, 0, 0, 1, 1, R.IDENTITY, incoming, False)
            self.assertEqual(w.drawn[0][7], expected)

    def test_clipping(self):
        w = walker()
        for reverse, expected in [(R.IDENTITY, (50.0, 0, 120, 600)), (Matrix2D(-1, 0, 0, 1), (0, 0, 50.0, 600))]:
            node = Render(100, 10)
            node.blit(TextureGrid(1, 1), (0, 0))
            node.xclipping = True
            w.drawn = []
            w.draw_transformed(node, (0, 0, 120, 600), 50, 0, 1, 1, reverse, False, False)
            self.assertEqual(w.drawn[0][1], expected)
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable",
                                 w.draw_transformed, node, None, 50, 0, 1, 1, R.IDENTITY, False, False)

    def test_clipped_node_under_rotation_is_drawn_from_its_texture(self):
        w = walker()
        node = texture_render(100, 10)
        node.xclipping = True
        rotation = Matrix2D(0.5, -0.8, 0.8, 0.5)
        w.draw_transformed(node, (1, 2, 3, 4), 5, 6, 1, 1, rotation, False, False)
        self.assertEqual(node.asked, [True])
        (call,) = w.drawn
        self.assertIs(call[0], node.grid)
        self.assertEqual(call[1:4], ((1, 2, 3, 4), 5.0, 6.0))

    def test_grid_rounding(self):
        w = walker()
        drawn = []

        class Blitting(Walker):
            def set_clip(self, clip):
                drawn.append(clip)
        cases = [(R.IDENTITY, False, (11.0, -3.0)), (R.IDENTITY, True, (10.5, -2.5)),
                 (Matrix2D(2, 0, 0, 2), False, (10.5, -2.5)),
                 (Matrix2D(math.cos(0.5), -math.sin(0.5), math.sin(0.5), math.cos(0.5)), False, (10.5, -2.5))]
        recorder = Recorder()
        grid = gt.texture_grid_from_surface(surface((2, 2), (0, 0, 0, 255)), False)
        for reverse, subpixel, expected in cases:
            del recorder.calls[:]
            d = with_fields(GLDraw(), environ=recorder)
            d.draw_transformed(grid, BOX, 10.5, -2.5, 1, 1, reverse, False, subpixel)
            (vertices,) = [c[1] for c in recorder.calls if c[0] == "set_vertex"]
            self.assertAlmostEqual(vertices[0], expected[0], 4)
            self.assertAlmostEqual(vertices[1], expected[1], 4)

    def test_operations(self):
        w = walker()
        children = [texture_render() for _ in range(3)]

        def node(op, complete=0.25, parameter=0):
            n = Render(10, 10)
            for c in children:
                n.blit(c, (0, 0))
            n.operation = op
            n.operation_complete = complete
            n.operation_parameter = parameter
            n.operation_alpha = False
            n.alpha = 0.5
            return n
        fast = with_fields(w, fast_dissolve=True)  # script code cannot set it: go through the state
        fast.drawn = []
        fast.draw_transformed(node(R.DISSOLVE), BOX, 0, 0, 0.8, 1, R.IDENTITY, False, False)
        self.assertEqual([c[0] for c in fast.drawn], [children[0].leaf, children[1].leaf])
        self.assertAlmostEqual(fast.drawn[1][4], 0.2)
        self.assertEqual(children[0].asked, [])

        recorder = field(w, "environ")
        calls = []
        with replaced(gd, gltexture=gt):
            for op, parameter, asked in [(R.DISSOLVE, 0, [[False], [False], []]),
                                         (R.IMAGEDISSOLVE, 2.9, [[True], [False], [False]]),
                                         (R.FLATTEN, 0, [[True], [], []])]:
                for c in children:
                    c.asked = []
                    c.grid = TextureGrid(0, 0)
                w.draw_transformed(node(op, parameter=parameter), BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
                self.assertEqual([c.asked for c in children], asked, op)
        ops = [c for c in recorder.calls if c[0] in ("blend", "imageblend", "blit")]
        self.assertEqual(ops, [("blend", 0.25), ("imageblend", 0.25, 2), ("blit",)])

    def test_pixellate_halvings(self):
        for parameter, halvings in [(8, 3), (6, 2), (6.0, 3), (2, 1)]:
            halves = []

            class Halving(Walker):
                def get_half(self, what):
                    halves.append(what)
                    return TextureGrid(1, 1)
            w = with_fields(Halving(), environ=Recorder())
            w.drawn = []
            r = Render(10, 10)
            r.blit(TextureGrid(4, 4), (0, 0))
            r.operation = R.PIXELLATE
            r.operation_parameter = parameter
            w.draw_transformed(r, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
            self.assertEqual(len(halves), halvings, parameter)
        # Nothing to halve: a render child is drawn as it is, not refused.
        r.operation_parameter = 1
        child = Render(4, 4)
        child.blit(TextureGrid(4, 4), (0, 0))
        r.children[0] = (child, 0, 0, True, True)
        del w.drawn[:]
        w.draw_transformed(r, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
        self.assertEqual(len(w.drawn), 1)

    def test_surface_and_unknown(self):
        w = walker()
        s = surface((2, 2), (0, 0, 0, 255))
        w.draw_transformed(s, BOX, 1, 2, 0.5, 1, R.IDENTITY, True, False)
        (call,) = w.drawn
        self.assertIs(call[0], w.load_texture(s))
        self.assertEqual(call[1:8], (BOX, 1.0, 2.0, 0.5, 1.0, R.IDENTITY, True))
        self.assertRaisesMessage(Exception, "Unknown drawing type. 0",
                                 w.draw_transformed, 0, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)

    def test_refusals(self):
        w = walker()
        node = Render(10, 10)
        self.assertRaisesMessage(TypeError, "reverse must be a Matrix, not None",
                                 w.draw_transformed, node, BOX, 0, 0, 1, 1, None, False, False)
        grid = TextureGrid(1, 1)
        self.assertRaisesMessage(TypeError, "environ must be an Environ, not None",
                                 GLDraw().draw_transformed, grid, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
        flatten = Render(10, 10)
        child = texture_render()
        child.grid = None
        flatten.blit(child, (0, 0))
        flatten.operation = R.FLATTEN
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.gl.gltexture.TextureGrid",
                                 w.draw_transformed, flatten, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
        flatten.children = []
        self.assertRaises(IndexError, w.draw_transformed, flatten, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)

    def test_none_drawings(self):
        d = GLDraw()
        cases = [(d.draw_screen, (None, False), "surftree must not be None"),
                 (d.render_to_texture, (None, True), "what must not be None"),
                 (d.is_pixel_opaque, (None, 0, 0), "what must not be None"),
                 (d.get_half, (None,), "what must not be None")]
        for method, args, message in cases:
            self.assertRaisesMessage(TypeError, message, method, *args)

    def test_deep_tree_is_refused(self):
        w = walker()
        root = node = Render(1, 1)
        for _ in range(5000):
            child = Render(1, 1)
            node.blit(child, (0, 0))
            node = child
        self.assertRaises(RuntimeError, w.draw_transformed, root, BOX, 0, 0, 1, 1, R.IDENTITY, False, False)
        self.assertRaises(RuntimeError, w.draw_render_textures, root, False)

    def test_load_texture_answering_a_surface_is_refused(self):
        class Looping(GLDraw):
            def load_texture(self, surf, transient=False):
                return surf
        d = with_fields(Looping(), environ=Recorder())
        s = surface((4, 4), (255, 0, 0, 255))
        e = self.assertRaisesMessage(RuntimeError, None, d.draw_transformed, s, BOX, 0, 0, 1, 1, R.IDENTITY,
                                     False, False)
        self.assertIn("maximum recursion depth exceeded", str(e))


if __name__ == "__main__":
    unittest.main()
