"""tavik.display.accelerator: the native transform rendering and the
surface copy."""

import math
import unittest

import support
import tavik.display.core
import tavik.display.render as R
from tavik.display.accelerator import transform_render, nogil_copy
from tavik.display.matrix import Matrix2D
from tavik.display.render import Render
import gorble_sdl2.surface
from tavik.display.pgrender import RGBA_MASKS


f32 = support.f32


class Style(object):
    xmaximum = None
    ymaximum = None


class Child(object):
    """A displayable of a fixed size that records what it was offered."""

    style = Style()
    _clipping = False

    def __init__(self, width, height):
        self.size = (width, height)
        self.calls = []

    def render(self, width, height, st, at):
        self.calls.append((width, height, st, at))
        return Render(*self.size)


class State(object):
    size = None
    xtile = ytile = 1
    xpan = ypan = None
    crop = corner1 = corner2 = None
    crop_relative = False
    rotate = None
    maxsize = None
    zoom = xzoom = yzoom = 1
    rotate_pad = False
    nearest = None
    alpha = 1
    additive = 0
    subpixel = False

    def __init__(self, **kw):
        self.__dict__.update(kw)


class Transform(object):
    st = at = 0
    st_offset = at_offset = 0
    child_st_base = 0

    def __init__(self, child, **state):
        self.child = child
        self.state = State(**state)
        self.updates = 0

    def update_state(self):
        self.updates += 1


class TransformTest(support.TestCase):
    def setUp(self):
        R.render_cache.clear()
        R.render_ready()

    def render(self, child_size=(200, 100), offered=(300, 300), **state):
        child = Child(*child_size)
        t = Transform(child, **state)
        rv = transform_render(t, offered[0], offered[1], 0, 0)
        return t, rv, child

    def test_plain(self):
        t, rv, child = self.render()
        self.assertEqual(t.updates, 1)
        self.assertEqual(child.calls, [(300, 300, 0.0, 0.0)])
        self.assertEqual(rv.get_size(), (200.0, 100.0))
        self.assertIs(t.forward, R.IDENTITY)
        self.assertIs(t.reverse, R.IDENTITY)
        self.assertIsNone(rv.forward)
        self.assertEqual(t.child_size, (200.0, 100.0))
        self.assertEqual(t.offsets, [(0.0, 0.0)])
        self.assertEqual(t.render_size, (200.0, 100.0))
        (cr, x, y, focus, main), = rv.children
        self.assertEqual((x, y, type(x)), (0, 0, int))

    def test_times_never_go_backwards(self):
        child = Child(10, 10)
        t = Transform(child)
        t.st, t.child_st_base = 5, 1
        transform_render(t, 10, 10, 3, 0)
        self.assertEqual((t.st_offset, t.st), (2, 5))
        self.assertEqual(child.calls[0][2], 4.0)

    def test_no_child_renders_null(self):
        t = Transform(None)
        rv = transform_render(t, 10, 10, 0, 0)
        self.assertIsNone(t.child)
        self.assertEqual(rv.get_size(), (0.0, 0.0))

    def test_state_size_replaces_offered(self):
        t, rv, child = self.render(size=(200, 100), offered=(50, 50))
        self.assertEqual(child.calls[0][:2], (200, 100))
        self.assertIs(t.forward, R.IDENTITY)

    def test_tiling(self):
        t, rv, child = self.render(child_size=(10, 20), xtile=3, ytile=2)
        tiled = rv.children[0][0]
        self.assertEqual(tiled.get_size(), (30.0, 40.0))
        self.assertEqual([e[1:3] for e in tiled.children], [(0, 0), (0, 20), (10, 0), (10, 20), (20, 0), (20, 20)])
        t, rv, child = self.render(child_size=(10, 20), xtile=0)
        self.assertEqual(rv.children[0][0].get_size(), (0.0, 20.0))
        self.assertEqual(rv.children[0][0].children, [])

    def test_pan(self):
        t, rv, child = self.render(child_size=(100, 10), offered=(50, 50), xpan=0)
        self.assertEqual(t.child_size, (200.0, 10.0))
        self.assertEqual(t.offsets, [(-25.0, 0.0)])

    def test_crops(self):
        cases = [
            (dict(corner1=(10, 40), corner2=(30, 20)), (10.0, 20.0, 20.0, 20.0)),
            (dict(crop=(1, 2, 3, 4), corner1=(10, 40), corner2=(30, 20)), (1, 2, 3.0, 4.0)),
            (dict(crop=(0.5, 0.25, 0.5, 1.0), crop_relative=True), (100, 25, 100.0, 75.0)),
            (dict(crop=(300, tavik.display.core.absolute(300.0), 0.5, 1.0), crop_relative=True),
             (300, 300.0, -100.0, -200.0)),
        ]
        for state, (x, y, w, h) in cases:
            t, rv, child = self.render(**state)
            self.assertEqual(rv.get_size(), (w, h), state)
            self.assertEqual(t.offsets, [(-x, -y)], state)
            self.assertTrue(rv.xclipping and rv.yclipping)

    def test_crop_with_rotation_clips_inside(self):
        t, rv, child = self.render(crop=(10, 20, 30, 40), rotate=90)
        inner = rv.children[0][0]
        self.assertEqual(inner.get_size(), (30.0, 40.0))
        self.assertEqual(inner.children[0][1:3], (-10.0, -20.0))
        self.assertTrue(inner.xclipping and inner.yclipping)
        self.assertFalse(rv.xclipping or rv.yclipping)

    def test_crop_asks_for_rotation_before_placing(self):
        read = []

        class Watched(State):
            @property
            def rotate(self):
                read.append("rotate")
                return None
        t = Transform(Child(10, 10))
        t.state = Watched(crop=("left", 0, 5, 5))
        self.assertRaises(TypeError, transform_render, t, 10, 10, 0, 0)
        self.assertEqual(read, ["rotate"])

    def test_size_and_maxsize(self):
        t, rv, child = self.render(maxsize=(100, 100))
        self.assertEqual(rv.get_size(), (100.0, 50.0))
        self.assertEqual(t.reverse, Matrix2D(0.5, 0, 0, 0.5))
        self.assertEqual(t.forward, Matrix2D(2, 0, 0, 2))
        self.assertIs(rv.reverse, t.reverse)
        self.assertIs(rv.forward, t.forward)

    def test_flip_and_singular_zoom(self):
        t, rv, child = self.render(xzoom=-1)
        self.assertEqual(rv.get_size(), (200.0, 100.0))
        self.assertEqual(t.reverse.xdx, -1.0)
        self.assertEqual(t.offsets, [(200.0, 0.0)])
        t, rv, child = self.render(zoom=0)
        self.assertEqual(list(t.forward)[:2] + list(t.forward)[4:6], [0.0] * 4)

    def test_rotation(self):
        t, rv, child = self.render(rotate=90)
        w, h = rv.get_size()
        self.assertAlmostEqual(w, 100.0, places=3)
        self.assertAlmostEqual(h, 200.0, places=3)
        t, rv, child = self.render(rotate=90, rotate_pad=True)
        side = math.hypot(200, 100)
        self.assertEqual(t.render_size, (side, side))
        self.assertEqual(rv.get_size(), (f32(side), f32(side)))

    def test_appearance(self):
        for alpha, expected in [(1.5, 1.0), (-0.2, 0.0), (0.5, 0.5)]:
            t, rv, child = self.render(alpha=alpha, additive=0.25, nearest="near")
            self.assertEqual(rv.alpha, expected)
            self.assertEqual(rv.over, 0.75)
            self.assertEqual(rv.nearest, "near")

    def test_subpixel(self):
        t, rv, child = self.render(crop=(0.5, 0.5, 10, 10), subpixel=True)
        self.assertEqual(rv.children[0][1:3], (-0.5, -0.5))
        t, rv, child = self.render(crop=(0.5, 0.5, 10, 10))
        self.assertEqual(rv.children[0][1:3], (0, 0))

    def test_errors_name_the_function(self):
        import sys
        import traceback
        t = Transform(Child(1, 1), xtile="many")
        try:
            transform_render(t, 1, 1, 0, 0)
        except TypeError:
            entries = [(f[0], f[2]) for f in traceback.extract_tb(sys.exc_info()[2])]
        # The entry names its source as the tree does, not the build machine's folder.
        self.assertIn(("tavik/display/accelerator", "tavik.display.accelerator.transform_render"), entries)
        self.assertRaisesMessage(TypeError, "a float is required", transform_render, t, "wide", 1, 0, 0)
        self.assertRaises(ValueError, transform_render, Transform(Child(1, 1), crop=(1, 2, 3)), 1, 1, 0, 0)


def surface(w, h):
    return gorble_sdl2.surface.Surface((w, h), 0, 32, RGBA_MASKS)


class CopyTest(support.TestCase):
    def test_copy_replaces_pixels_alpha_included(self):
        src, dest = surface(10, 10), surface(20, 20)
        src.fill((10, 20, 30, 40))
        dest.fill((200, 200, 200, 255))
        self.assertIsNone(nogil_copy(src, dest))
        self.assertEqual(tuple(dest.get_at((9, 9))), (10, 20, 30, 40))
        self.assertEqual(tuple(dest.get_at((10, 10))), (200, 200, 200, 255))

    def test_refuses_what_is_not_a_surface(self):
        s = surface(1, 1)
        for src, dest, name, got in [(None, s, "src", "NoneType"), (s, "x", "dest", "str")]:
            self.assertRaisesMessage(
                TypeError, "Argument '%s' has incorrect type (expected gorble_sdl2.surface.Surface, got %s)"
                % (name, got), nogil_copy, src, dest)

    def test_refuses_an_empty_surface(self):
        s, empty = surface(1, 1), gorble_sdl2.surface.Surface(())
        for src, dest, name in [(empty, s, "src"), (s, empty, "dest")]:
            self.assertRaisesMessage(ValueError, "Argument '%s' holds no SDL surface" % name, nogil_copy, src, dest)


if __name__ == "__main__":
    unittest.main()
