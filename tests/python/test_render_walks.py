"""Walks of a tavik.display.render tree: cropping, focus rectangles in
screen coordinates and the focus at a point."""

import unittest

import tavik
import tavik.display
import tavik.display.render as R
from tavik.display.render import Render
from tavik.display.matrix import Matrix2D
from render_support import Draw, ModuleState


# --------------------------------------------------------------- cropping

class CropTest(ModuleState):
    def test_compute_subline(self):
        cases = [
            ((10, 20, 0, 15), (10, 0, 5)),
            ((0, 100, 30, 20), (0, 30, 20)),
            ((50, 10, 0, 20), (50, 0, -30)),
            ((5, 10, 5, 10), (0, 0, 10)),
            ((2.5, 10, 0, 20), (2.5, 0.0, 10.0)),
        ]
        for args, expected in cases:
            got = R.compute_subline(*args)
            self.assertEqual(got, expected, args)
            self.assertEqual([type(v) for v in got], [type(v) for v in expected], args)
        self.assertIs(type(R.compute_subline(10, 20.0, 0, 15)[2]), int)

    def test_child_cropping(self):
        tavik.display.draw = Draw()
        src = Render(100, 100)
        src.alpha = 0.5
        child = Render(50, 50)
        child.render_of.append("D")
        src.blit(child, (2.5, 10))
        src.blit(Render(10, 10), (90, 90))
        src.add_focus("f", None, 0, 0, 40, 40)
        src.add_focus("g", None, None)
        rv = src.subsurface((10.9, 0, 30, 30), focus=True)
        self.assertEqual(rv.get_size(), (30.0, 30.0))
        (cut, x, y, focus, main), = rv.children
        self.assertEqual((x, y), (0, 10))
        self.assertEqual((cut.width, cut.height, cut.render_of), (30.0, 20.0, ["D"]))
        self.assertEqual(rv.depends_on_list, [cut, src])
        self.assertEqual(rv.alpha, 0.5)
        self.assertEqual([f[:6] for f in rv.focuses], [("f", None, 0, 0, 30, 30), ("g", None, None, 0, None, None)])

    def test_clipping_container(self):
        src = Render(100, 100)
        src.reverse = Matrix2D(2, 0, 0, 2)
        src.forward = Matrix2D(0.5, 0, 0, 0.5)
        rv = src.subsurface((0, 0, 300, 50))
        self.assertEqual(rv.children, [(src, 0, 0, False, True)])
        self.assertEqual((rv.xclipping, rv.yclipping), (False, True))

    def test_failed_cut_is_reported_with_the_crop(self):
        class Stiff(object):
            def get_size(self):
                return (10, 10)

            def subsurface(self, rect):
                raise ValueError("no")
        src = Render(10, 10)
        src.blit(Stiff(), (0, 0))
        self.assertRaisesMessage(Exception, "Creating subsurface failed. child size = (10, 10), crop = (0, 0, 5, 5)",
                                 src.subsurface, (0, 0, 5, 5))


# --------------------------------------------------------------- focus walks

class FocusWalkTest(ModuleState):
    def focuses_of(self, root):
        found = []
        R.screen_render = root
        try:
            R.take_focuses(found)
        finally:
            R.screen_render = None
        return [(f.widget, f.x, f.y, f.w, f.h) for f in found]

    def test_take_focuses_clips_and_offsets(self):
        root = Render(200, 200)
        box = Render(50, 80)
        box.xclipping = box.yclipping = True
        box.add_focus("own", None, -10, 0, 100, 10)
        inner = Render(100, 100)
        inner.add_focus("inner", None, 0, 0, 100, 100)
        box.blit(inner, (0, 0))
        root.blit(box, (100, 100))
        root.add_focus("full", None, None)
        self.assertEqual(self.focuses_of(root), [("full", None, None, None, None), ("own", 90.0, 100.0, 100.0, 10.0),
                                                 ("inner", 100.0, 100.0, 50.0, 80.0)])

    def test_modal_drops_earlier_focuses(self):
        root = Render(100, 100)
        root.add_focus("before", None, 0, 0, 10, 10)
        modal = Render(100, 100)
        modal.modal = True
        modal.add_focus("modal", None, 0, 0, 10, 10)
        root.blit(modal, (0, 0))
        self.assertEqual([f[0] for f in self.focuses_of(root)], ["modal"])

    def test_walks_report_depth_as_nested_calls(self):
        nodes = [Render(1, 1) for _ in range(3000)]
        for lower, upper in zip(nodes, nodes[1:]):
            upper.blit(lower, (0, 0))
        walks = [lambda: nodes[-1].take_focuses(0, 0, 1, 1, R.IDENTITY, 0, 0, None, []),
                 lambda: nodes[-1].focus_at_point(0, 0, None)]
        for walk in walks:
            with self.assertRaises(RuntimeError) as caught:
                walk()
            self.assertTrue(str(caught.exception).endswith(" while calling a Python object"), caught.exception)

    def test_module_take_focuses_without_a_screen(self):
        R.screen_render = None
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'take_focuses'",
                                 R.take_focuses, [])
        self.assertIsNone(R.focus_at_point(0, 0))

    def test_focus_at_point(self):
        root = Render(100, 100)
        root.add_focus("a", 1, 10, 10, 20, 20)
        self.assertEqual(root.focus_at_point(10, 10, "s"), ("a", 1, "s"))
        self.assertIsNone(root.focus_at_point(30, 10, "s"))
        child = Render(100, 100)
        child.add_focus("b", 2, 0, 0, 100, 100)
        root.blit(child, (5, 5))
        self.assertEqual(root.focus_at_point(10, 10, None)[0], "b")
        modal = Render(10, 10)
        modal.modal = True
        self.assertIs(modal.focus_at_point(1, 1, None), R.Modal)
        R.screen_render = modal
        try:
            self.assertIsNone(R.focus_at_point(1, 1))
            R.screen_render = root
            self.assertEqual(R.focus_at_point(10, 10).widget, "b")
        finally:
            R.screen_render = None


if __name__ == "__main__":
    unittest.main()
