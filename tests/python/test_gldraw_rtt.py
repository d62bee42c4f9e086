"""tavik.gl.gldraw and its render-to-texture strategies: the pre-pass that
renders what a frame needs as textures, the render-to-texture, half and
opaque-pixel methods, and render-to-texture on a real window.
"""

import ctypes
import unittest

import tavik
import tavik.display
import tavik.display.log
import tavik.display.render as R
import tavik.game
from tavik.display.matrix import Matrix2D
from tavik.display.render import Render
import tavik.gl.gldraw as gd
from tavik.gl.gldraw import GLDraw
from tavik.gl.gltexture import TextureGrid

import pixels
import support
from gldraw_support import (BLACK, BLUE, FakeTextures, GLES, RED, Scene, TextureRender, WHITE, field, fields, filled, group,
                            replaced, state_of, surface, texture_render, with_fields)


# ---------------------------------------------------------------- render-to-texture passes

class PassWalker(GLDraw):
    """Records what the pre-pass asks for, through the native descent."""

    def get_half(self, what):
        self.halves.append(what)
        return TextureGrid(1, 1)


class PassTest(support.TestCase):

    def setUp(self):
        self.d = PassWalker()
        self.d.halves = []

    def test_not_a_render(self):
        for what in (TextureGrid(1, 1), surface((1, 1), (0, 0, 0, 0)), None):
            self.assertEqual(self.d.draw_render_textures(what, True), 0)

    def test_operations(self):
        for op, parameter, alpha, expected in [
                # Only the children the operation draws, as the walk asks for them.
                (R.DISSOLVE, 0, False, [[False], [False], []]),
                (R.IMAGEDISSOLVE, 0, False, [[True], [False], [False]]),
                (R.FLATTEN, 0, False, [[True], [], []]),
                (R.BLIT, 0, False, [[], [], []])]:
            node = Render(10, 10)
            children = [texture_render() for _ in range(3)]
            for c in children:
                node.blit(c, (0, 0))
            node.operation = op
            node.operation_alpha = alpha
            self.d.draw_render_textures(node, False)
            self.assertEqual([c.asked for c in children], expected, op)

    def test_pixellate(self):
        # A render of no size cannot be stretched over the node; the walk
        # fails only if it reaches it, so the pre-pass lets it through.
        for parameter, child, halvings in [(1, TextureGrid(4, 4), 0), (8, TextureGrid(4, 4), 3),
                                           (5, TextureGrid(4, 4), 2), (1, Render(0, 4), 0), (1, Render(4, 0), 0)]:
            self.d.halves = []
            node = Render(10, 10)
            node.blit(child, (0, 0))
            node.operation = R.PIXELLATE
            node.operation_parameter = parameter
            self.d.draw_render_textures(node, False)
            self.assertEqual(len(self.d.halves), halvings)

    def test_non_aligned_flag_reaches_children(self):
        seen = []

        class Flags(GLDraw):
            def draw_render_textures(self, what, non_aligned):
                seen.append((what, non_aligned))
                return GLDraw.draw_render_textures(self, what, non_aligned)
        d = Flags()
        for forward, incoming, expected in [(Matrix2D(2, 0, 0, 2), False, True), (None, False, False),
                                            (None, True, True)]:
            del seen[:]
            node, child = Render(1, 1), Render(1, 1)
            node.blit(child, (0, 0))
            node.forward = forward
            d.draw_render_textures(node, incoming)
            self.assertEqual(seen[-1], (child, expected))

    def test_clipped_node_textured_when_the_drawing_is_rotated(self):
        rotation = Matrix2D(0.6, -0.8, 0.8, 0.6)
        cases = [
            # (parent's reverse, clipped node's own reverse, textured)
            (rotation, None, True),       # under a rotated parent: the drawing asks for it
            (None, rotation, False),      # rotated itself: its children turn, its clip does not
            (None, None, False),
        ]
        for parent_reverse, own_reverse, textured in cases:
            parent = Render(10, 10)
            node = texture_render()
            node.xclipping = True
            if own_reverse is not None:
                node.forward, node.reverse = own_reverse, own_reverse
            parent.blit(node, (0, 0))
            if parent_reverse is not None:
                parent.forward, parent.reverse = parent_reverse, parent_reverse
            self.d.draw_render_textures(parent, False)
            self.assertEqual(node.asked, [True] if textured else [], (parent_reverse, own_reverse))

    def test_texture_made_after_the_childrens(self):
        order = []

        class Ordered(TextureRender):
            def render_to_texture(self, alpha=True):
                order.append(self.name)
                return None
        parent = Render(10, 10)
        parent.forward = parent.reverse = Matrix2D(0.6, -0.8, 0.8, 0.6)
        node = Ordered(10, 10)
        node.name = "node"
        node.xclipping = True
        flatten = Render(10, 10)
        flatten.operation = R.FLATTEN
        leaf = Ordered(5, 5)
        leaf.name = "leaf"
        flatten.blit(leaf, (0, 0))
        node.blit(flatten, (0, 0))
        parent.blit(node, (0, 0))
        self.d.draw_render_textures(parent, False)
        self.assertEqual(order, ["leaf", "node"])

    def test_errors(self):
        node = Render(10, 10)
        node.visible_children = None
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable",
                                 self.d.draw_render_textures, node, False)
        node.visible_children = [(1, 2)]
        self.assertRaisesMessage(ValueError, "need more than 2 values to unpack",
                                 self.d.draw_render_textures, node, False)


# ---------------------------------------------------------------- render-to-texture methods

class GLDrawRenderToTextureTest(support.TestCase):

    def test_sizes(self):
        asked = []
        fake = FakeTextures()
        fake.texture_grid_from_drawing = lambda w, h, f, rtt, env: asked.append((w, h, f.__name__)) or TextureGrid(1, 1)
        d = GLDraw()
        d.draw_per_virt = 2.0
        with replaced(gd, gltexture=fake):
            self.assertIsInstance(d.render_to_texture(Render(100.2, 50), True), TextureGrid)
            self.assertTrue(field(d, "did_render_to_texture"))
            grid = TextureGrid(9, 1)
            half = d.get_half(grid)
            self.assertIs(d.get_half(grid), half)
            d.get_half(TextureGrid(1, 1))
            d.get_half(Render(5, 3))
        self.assertEqual(asked, [(201, 100, "draw_func"), (4, 1, "draw_func"), (1, 1, "draw_func"),
                                 (2.5, 1.5, "draw_func")])
        self.assertIs(grid.half_cache, half)

    def test_pixel_outside_is_tested_in_order(self):
        seen = []

        class Coordinate(object):
            def __init__(self, name, beyond):
                self.name, self.beyond = name, beyond

            def __lt__(self, other):
                seen.append((self.name, "<", other))
                return False

            def __ge__(self, other):
                seen.append((self.name, ">=", other))
                return self.beyond

        what = type("What", (), {"width": 20, "height": 10})()
        self.assertEqual(GLDraw().is_pixel_opaque(what, Coordinate("x", False), Coordinate("y", True)), 0)
        self.assertEqual(seen, [("x", "<", 0), ("y", "<", 0), ("x", ">=", 20), ("y", ">=", 10)])


class RenderToTextureSceneTest(Scene):
    """Textures drawn through the draw object's own strategy on a real window."""

    def test_is_pixel_opaque(self):
        r = group(20, 10, (surface((10, 10), RED), 0, 0))
        for xy, alpha in [((5, 5), 255), ((15, 5), 0), ((20, 5), 0), ((-1, 5), 0)]:
            self.assertEqual(self.d.is_pixel_opaque(r, *xy), alpha, xy)

    def test_render_to_texture_clears_by_alpha(self):
        r = group(20, 10, (surface((10, 10), RED), 0, 0))
        for alpha, expected in [(True, BLACK), (False, BLACK)]:
            grid = self.d.render_to_texture(r, alpha)
            shot = self.d.screenshot(group(self.size[0], self.size[1], (grid, 0, 0)), False)
            self.assertPixel(shot, (5, 5), RED)
            self.assertPixel(shot, (15, 5), expected)
        over_white = lambda alpha: group(self.size[0], self.size[1], (surface((30, 30), WHITE), 0, 0),
                                         (self.d.render_to_texture(r, alpha), 0, 0))
        self.assertPixel(self.d.screenshot(over_white(True), False), (15, 5), WHITE)
        self.assertPixel(self.d.screenshot(over_white(False), False), (15, 5), BLACK)

    def test_clipped_node_under_rotation_renders_before_the_screen_pass(self):
        phases = []

        class Phased(GLDraw):
            depth = 0  # of draw_render_textures calls in progress

            def draw_render_textures(self, what, non_aligned):
                Phased.depth += 1
                try:
                    return GLDraw.draw_render_textures(self, what, non_aligned)
                finally:
                    Phased.depth -= 1

            def render_to_texture(self, what, alpha):
                phases.append("pre-pass" if Phased.depth else "screen")
                return GLDraw.render_to_texture(self, what, alpha)
        d = with_fields(Phased(), **dict(zip(fields, state_of(self.d))))
        d.rtt = self.d.rtt
        quarter = Matrix2D(0, -1, 1, 0)

        def clipped():
            return group(10, 20, (surface((20, 20), WHITE), 0, 0), xclipping=True)

        # A pixellate that halves nothing walks its child under the turn
        # above it, like any group.
        cases = [("directly", clipped),
                 ("under a pixellate by 1",
                  lambda: group(20, 20, (group(20, 20, (clipped(), 0, 0)), 0, 0), operation=R.PIXELLATE,
                                operation_parameter=1))]
        for name, inner in cases:
            del phases[:]
            turned = group(20, 20, (inner(), 0, 0), forward=quarter, reverse=quarter)
            root = group(self.size[0], self.size[1], (turned, 100, 100))
            with replaced(tavik.display, draw=d):
                shot = d.screenshot(root, False)
            self.assertEqual(phases, ["pre-pass"], name)
            # The strip of the clipped node, turned: x from 80 to 100, y from 100 to 110.
            self.assertPixel(shot, (90, 105), WHITE)
            self.assertPixel(shot, (90, 115), BLACK)

    def test_render_to_texture_holds_the_tree_whatever_the_nesting(self):
        # Each child needs a texture of its own; it is made before the
        # outer pass, so the blue sibling drawn after it is in the texture.
        quarter = Matrix2D(0, -1, 1, 0)
        clipped = group(10, 20, (surface((20, 20), RED), 0, 0), xclipping=True)
        cases = [
            ("flatten", group(20, 20, (filled(20, 20, RED), 0, 0), operation=R.FLATTEN), (10, 5)),
            ("pixellate", group(20, 20, (filled(20, 20, RED), 0, 0), operation=R.PIXELLATE, operation_parameter=4),
             (10, 5)),
            # The strip of the clipped node, turned, lies left of where it is placed.
            ("clipped under rotation", group(20, 20, (clipped, 0, 0), forward=quarter, reverse=quarter), (10, 5)),
        ]
        for name, child, red_at in cases:
            tree = group(60, 20, (surface((10, 10), BLUE), 45, 0),
                         (child, 0 if name != "clipped under rotation" else 20, 0), (surface((5, 5), BLUE), 45, 15))
            grid = self.d.render_to_texture(tree, True)
            shot = self.d.screenshot(group(self.size[0], self.size[1], (grid, 0, 100)), False)
            for xy, wanted in [((red_at[0], 100 + red_at[1]), RED), ((50, 105), BLUE), ((47, 117), BLUE),
                               ((50, 112), BLACK)]:
                actual = tuple(shot.get_at(xy))
                self.assertTrue(all(abs(a - e) <= 2 for a, e in zip(actual, wanted)), (name, xy, actual))

    def test_passes_started_by_script_code_are_refused(self):
        # A load_texture override that renders into a texture or tests a
        # pixel in the middle of the frame is refused; the frame draws as
        # on its own.
        refusals = []
        other = group(10, 10, (surface((10, 10), WHITE), 0, 0))

        class Hostile(GLDraw):
            call = None

            def load_texture(self, surf, transient=False):
                if Hostile.call:
                    try:
                        Hostile.call(self)
                    except RuntimeError as e:
                        refusals.append(str(e))
                return GLDraw.load_texture(self, surf, transient)
        d = with_fields(Hostile(), **dict(zip(fields, state_of(self.d))))
        d.rtt = self.d.rtt

        def frame():
            inner = group(40, 20, (surface((10, 10), RED), 0, 0), (surface((10, 10), BLUE), 20, 0))
            root = group(self.size[0], self.size[1], (surface((10, 10), RED), 0, 0),
                         (surface((10, 10), BLUE), 20, 0), (d.render_to_texture(inner, True), 0, 100))
            shot = d.screenshot(root, False)
            return [tuple(shot.get_at(xy)) for xy in [(5, 5), (25, 5), (5, 105), (25, 105), (50, 50)]]

        with replaced(tavik.display, draw=d):
            clean = frame()
            self.assertEqual(clean, [RED, BLUE, RED, BLUE, BLACK])
            for call in [lambda draw: draw.render_to_texture(group(5, 5, (surface((5, 5), WHITE), 0, 0)), True),
                         lambda draw: draw.is_pixel_opaque(other, 1, 1),
                         lambda draw: draw.draw_screen(other, False, False)]:
                del refusals[:]
                Hostile.call = staticmethod(call)
                try:
                    self.assertEqual(frame(), clean)
                finally:
                    Hostile.call = None
                self.assertTrue(refusals)
                self.assertTrue(all("the renderer is drawing" in r for r in refusals), refusals)

    def test_render_to_texture_sizes_are_bounded(self):
        # An empty render gives an empty grid.
        for size, drawn in [((0, 0), (0, 0)), ((0, 5), (0, 5)), ((5, 0), (5, 0))]:
            grid = self.d.render_to_texture(Render(*size), True)
            self.assertEqual((grid.width, grid.height), drawn)
        # Sides past what a grid of textures can hold are refused before any
        # tile is made (this took 40 s and 4.6 GB to fail); a fresh process,
        # since it would hold that memory.
        status, out, err = support.run_source(
            "import os\n"
            "os.environ['TAVIK_GL_ENVIRON'] = 'shader'\n"
            "os.environ['TAVIK_GL_RTT'] = 'fbo'\n"
            "import tavik.display, tavik.display.log, tavik.game\n"
            "import gorble_sdl2.display as display\n"
            "from tavik.display.render import Render\n"
            "from tavik.gl.gldraw import GLDraw\n"
            "class Interface(object):\n"
            "    get_mouse_info = staticmethod(lambda: (True, 0, 0, None))\n"
            "    frame_time = 0.0\n"
            "tavik.display.log.write = lambda *args: None\n"
            "tavik.game.interface = Interface()\n"
            "import gorble_sdl2.locals as L\n"
            "display.init()\n"
            "display.set_mode((64, 64), L.WINDOW_OPENGL)\n"
            "display.quit()\n"
            "d = tavik.display.draw = GLDraw()\n"
            "print d.set_mode((200, 150), (200, 150), False)\n"
            "for size in [(10 ** 9, 1), (1, 10 ** 9), (2048 * 16 + 1, 1)]:\n"
            "    try:\n"
            "        d.render_to_texture(Render(*size), True)\n"
            "    except ValueError as e:\n"
            "        print e\n")
        self.assertEqual(status, 0, err)
        limit = "must be at most 16 times the render-to-texture size limit 2048"
        self.assertEqual(out.splitlines()[-4:], ["True", "width " + limit, "height " + limit, "width " + limit])

    def test_a_mode_change_keeps_the_offscreen_framebuffer(self):
        # Re-making the strategy's large offscreen texture at every mode
        # change grows the process under llvmpipe (tools/fbo_churn.c): the
        # same framebuffer and texture objects must serve after it.
        GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST = 0x0DE1, 0x2800, 0x2600

        def integer(query, *args):
            value = ctypes.c_int()
            query(*(args + (ctypes.byref(value),)))
            return value.value

        def offscreen_objects():
            seen = []

            def draw_func(x, y, w, h):
                framebuffer = integer(GLES.glGetIntegerv, 0x8CA6)  # GL_FRAMEBUFFER_BINDING
                texture = integer(GLES.glGetFramebufferAttachmentParameteriv, 0x8D40, 0x8CE0, 0x8CD1)
                seen.append((framebuffer, texture))
            target = ctypes.c_uint()
            GLES.glGenTextures(1, ctypes.byref(target))
            self.d.rtt.render(field(self.d, "environ"), target.value, 0, 0, 4, 4, draw_func)
            GLES.glDeleteTextures(1, ctypes.byref(target))
            return seen[0]
        framebuffer, texture = offscreen_objects()
        self.assertTrue(framebuffer and texture)
        # A mark no new texture object would carry.
        GLES.glBindTexture(GL_TEXTURE_2D, texture)
        GLES.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST)
        for _ in range(3):
            self.assertTrue(self.d.set_mode(self.size, self.physical, False))
        self.assertEqual(offscreen_objects(), (framebuffer, texture))
        GLES.glBindTexture(GL_TEXTURE_2D, texture)
        self.assertEqual(integer(GLES.glGetTexParameteriv, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_NEAREST)


# ---------------------------------------------------------------- valid frames the pre-pass must cover

def turned(degrees, child):
    """A node rotated by that angle (forward and reverse), holding child."""
    import math
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return group(60, 60, (child, 0, 0), forward=Matrix2D(c, -s, s, c), reverse=Matrix2D(c, s, -s, c))


def counter_rotated(degrees):
    """Counter-rotated nodes (outer -a, inner +a) holding a clipping node."""
    clipped = group(30, 40, (surface((40, 40), WHITE), 0, 0), (surface((10, 10), RED), 5, 5), xclipping=True)
    return turned(-degrees, turned(degrees, clipped))


def operation(op, count=3, **fields):
    """An operation node of coloured children whose visible_children lists
    other nodes than its children."""
    colours = [RED, BLUE, WHITE]
    node = group(40, 40, *[(filled(40, 40, colours[k]), 0, 0) for k in range(count)], operation=op, **fields)
    node.visible_children = [(filled(40, 40, BLACK), 0, 0, None, None)]
    return node


class ValidFrameTest(Scene):
    """Frames of every kind of node the walk draws from textures, in a
    window smaller than the virtual screen: none is refused, and the first
    frame (textures made by its pre-pass) equals the next (all cached)."""

    size = (400, 300)
    physical = (300, 225)

    def assertFramesAgree(self, make_root, name):
        root = make_root()
        first = self.d.screenshot(root, False)
        again = self.d.screenshot(root, False)
        self.assertEqual(pixels.rows(first), pixels.rows(again), name)
        return first

    def test_counter_rotated_clipping(self):
        for degrees in (0, 10, 20, 30, 37, 45, 60):
            self.assertFramesAgree(lambda: group(self.size[0], self.size[1], (counter_rotated(degrees), 100, 100)),
                                   degrees)

    def test_operations_whose_visible_children_differ(self):
        cases = [("dissolve", dict(op=R.DISSOLVE, count=2, operation_alpha=True, operation_complete=0.5)),
                 ("flatten", dict(op=R.FLATTEN, count=1)),
                 ("pixellate", dict(op=R.PIXELLATE, count=1, operation_parameter=4)),
                 # Nothing to halve: the render is drawn as it is.
                 ("pixellate by 1", dict(op=R.PIXELLATE, count=1, operation_parameter=1)),
                 ("imagedissolve", dict(op=R.IMAGEDISSOLVE, count=3, operation_alpha=True, operation_complete=0.5,
                                        operation_parameter=8))]
        for name, kwargs in cases:
            shot = self.assertFramesAgree(lambda: group(self.size[0], self.size[1], (operation(**kwargs), 100, 100)),
                                          name)
            self.assertNotEqual(tuple(shot.get_at((90, 90))), BLACK, name)

    def test_movie_frames(self):
        for name, kwargs in [("flatten", dict(op=R.FLATTEN, count=1)),
                             ("dissolve", dict(op=R.DISSOLVE, count=2, operation_alpha=True,
                                               operation_complete=0.5))]:
            movie = group(self.size[0], self.size[1], (operation(**kwargs), 100, 100))
            with replaced(tavik.display.video, fullscreen=True, render_movie=lambda what, width, height: movie):
                self.assertFramesAgree(lambda: group(self.size[0], self.size[1]), name)

    def test_a_texture_no_pre_pass_made_does_not_cost_the_frame(self):
        # A subclass whose pre-pass makes nothing: the walk draws what it
        # can without the missing textures, and the frame is not refused.
        class Lazy(GLDraw):
            def draw_render_textures(self, what, non_aligned):
                return 0
        d = with_fields(Lazy(), **dict(zip(fields, state_of(self.d))))
        d.rtt = self.d.rtt
        cases = [("clipped under rotation", counter_rotated(30), (110, 110), RED),
                 ("flatten", operation(R.FLATTEN, 1), (110, 110), RED),
                 ("slow dissolve", operation(R.DISSOLVE, 2, operation_alpha=True, operation_complete=1.0),
                  (110, 110), BLUE),
                 ("image dissolve", operation(R.IMAGEDISSOLVE, 3, operation_alpha=True, operation_complete=1.0,
                                              operation_parameter=8), (110, 110), WHITE),
                 ("pixellate", operation(R.PIXELLATE, 1, operation_parameter=4), (110, 110), RED)]
        with replaced(tavik.display, draw=d):
            for name, node, xy, colour in cases:
                shot = d.screenshot(group(self.size[0], self.size[1], (node, 100, 100)), False)
                self.assertPixel(shot, (xy[0] * 3 // 4, xy[1] * 3 // 4), colour)


if __name__ == "__main__":
    unittest.main()
