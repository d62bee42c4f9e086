"""The methods of tavik.display.render.Render that serve displayables and
renderers: focus entries, opacity, textures, fills, canvases, screen
rectangles, placement and zoom."""

import unittest

import tavik
import tavik.display
import tavik.display.render as R
from tavik.display.render import Render
from tavik.display.matrix import Matrix2D
import support
from render_support import COUNT, Displayable, Draw, ModuleState


# --------------------------------------------------------------- focus and opacity

class FocusTest(ModuleState):
    def test_add_focus(self):
        r, mask = Render(1, 1), Render(1, 1)
        r.add_focus("d")
        r.add_focus("e", 1, 2, 3, 4, 5, 6, 7, mask=mask)
        r.add_focus("f", mask=r)
        r.add_focus("g", mask="surface")
        self.assertEqual(r.focuses[0], ("d", None, 0, 0, None, None, None, None, None))
        self.assertEqual(r.focuses[1], ("e", 1, 2, 3, 4, 5, 6, 7, mask))
        self.assertEqual(r.depends_on_list, [mask])
        self.assertEqual(len(r.focuses), 4)

    def test_main_displayables_at_point(self):
        screen_type = tavik.display.screen.ScreenDisplayable
        layer = Render(100, 100, layer_name="master")
        layer.render_of.append("layer d")
        child = Render(50, 50)
        child.render_of.append("D")
        layer.blit(child, (10, 20))
        layer.blit(Render(100, 100), (0, 0), main=False)
        layer.blit("surface", (0, 0))
        self.assertEqual(layer.main_displayables_at_point(15, 25, {"master"}), [(0, 50.0, 50.0, "D")])
        self.assertEqual(layer.main_displayables_at_point(5, 5, {"master"}), [])
        for point in [(-1, 0), (0, -1), (100, 0), (0, 100)]:
            self.assertEqual(layer.main_displayables_at_point(point[0], point[1], {"master"}, 0), [])

        screen = screen_type()
        node = Render(100, 100)
        node.render_of.append(screen)
        inner = Render(100, 100)
        inner.render_of.extend(["first", "second"])
        node.blit(inner, (0, 0))
        self.assertEqual(node.main_displayables_at_point(1, 1, (), 3),
                         [(3, 100.0, 100.0, screen), (4, 100.0, 100.0, "second")])

    def test_forward_applies_to_children(self):
        parent = Render(100, 100)
        parent.forward = Matrix2D(0.5, 0, 0, 0.5)
        child = Render(10, 10)
        child.render_of.append("D")
        parent.blit(child, (10, 20))
        self.assertEqual(parent.main_displayables_at_point(20, 30, (), 0), [(0, 10.0, 10.0, "D")])
        self.assertEqual(parent.main_displayables_at_point(40, 20, (), 0), [])

    def test_take_focuses_and_focus_at_point_argument_counts(self):
        r = Render(1, 1)
        self.assertRaisesMessage(TypeError, COUNT % ("take_focuses", "exactly", 9, "s", 1), r.take_focuses, 0)
        self.assertRaisesMessage(TypeError, COUNT % ("focus_at_point", "exactly", 3, "s", 0), r.focus_at_point)



class OpacityTest(ModuleState):
    def test_is_opaque(self):
        r = Render(1, 1, opaque=None)
        children = r.visible_children
        r.blit(Render(1, 1, opaque=True), (0, 0))
        self.assertIs(r.is_opaque(), False)
        self.assertIs(Render(1, 1, opaque=1).is_opaque(), True)
        self.assertIs(r.visible_children, children)

    def test_is_pixel_opaque(self):
        draw = tavik.display.draw = Draw()
        opaque = Render(10, 5, opaque=True)
        for point in [(-1, 0), (0, -1), (10, 0), (0, 5)]:
            self.assertIs(opaque.is_pixel_opaque(*point), False)
        self.assertIs(opaque.is_pixel_opaque(0, 0), True)
        self.assertEqual(draw.calls, [])
        clear = Render(10, 5)
        self.assertEqual(clear.is_pixel_opaque(1, 2), 7)
        self.assertEqual(draw.calls, [("is_pixel_opaque", clear, 1, 2)])


# --------------------------------------------------------------- textures, fills, placement

class TextureTest(ModuleState):
    def test_render_to_texture(self):
        draw = tavik.display.draw = Draw()
        r = Render(1, 1)
        first = r.render_to_texture()
        self.assertIs(r.render_to_texture(), first)
        self.assertIs(r.alpha_surface, first)
        self.assertIs(r.gorble_surface(), first)
        second = r.render_to_texture(0)
        self.assertIs(r.surface, second)
        self.assertEqual([c[2] for c in draw.calls], [True, 0])

    def test_fill(self):
        r = Render(20, 10)
        r.fill((1, 2, 3))
        (child, x, y, focus, main), = r.children
        self.assertEqual((x, y, focus, main), (0, 0, False, False))
        self.assertEqual(child.get_size(), (20.0, 10.0))
        self.assertEqual(child.operation_parameter, (1, 2, 3, 255))

    def test_canvas(self):
        draw = tavik.display.draw = Draw()
        made = []
        with support.replaced(R, Canvas=lambda surface: made.append(surface) or "canvas"):
            r = Render(4, 3)
            self.assertEqual(r.canvas(), "canvas")
        (surface, x, y, focus, main), = r.children
        self.assertEqual(surface.get_size(), (4, 3))
        self.assertEqual((x, y, focus, main), (0, 0, True, True))
        self.assertEqual(made, [surface])
        self.assertEqual(draw.calls, [("mutated_surface", surface)])

    def test_focus_method_docstrings(self):
        lines = lambda doc: [line.strip() for line in doc.split("\n")]
        self.assertEqual(lines(Render.focus_at_point.__doc__),
                         ["", "This returns the focus of this object at the given point.", ""])
        doc = lines(Render.take_focuses.__doc__)
        self.assertEqual(doc[1:4], ["This adds to focuses Focus objects corresponding to the focuses",
                                    "added to this object and its children, transformed into screen",
                                    "coordinates."])
        self.assertEqual(doc[-3:], ["`focuses`", "The list of focuses to add to.", ""])

    def test_screen_rect(self):
        r = Render(100, 50)
        cases = [
            ((10.5, 20.25, None), (10, 20, 100, 50)),
            ((-0.5, -0.5, None), (0, 0, 100, 50)),
            ((200, 0, Matrix2D(-1, 0, 0, 1)), (100, 0, 100, 50)),
            ((0, 0, Matrix2D(0, 1, 1, 0)), (0, 0, 50, 100)),
        ]
        for args, expected in cases:
            self.assertEqual(r.screen_rect(*args), expected, args)
        self.assertRaisesMessage(
            TypeError, "Argument 'transform' has incorrect type (expected tavik.display.matrix.Matrix, got int)",
            r.screen_rect, 0, 0, 5)

    def test_place(self):
        class Placed(Displayable):
            def place(self, *args, **kwds):
                self.placed = (args, kwds)
        d = Placed()
        r = Render(30, 40)
        given = Render(1, 1)
        r.place(d, 1, 2, render=given, main=False)
        self.assertEqual(d.placed, ((r, 1, 2, 30.0, 40.0, given), {"main": False}))
        self.assertEqual(d.calls, [])
        r.place(d)
        self.assertEqual(d.calls[0][:4], (30.0, 40.0, 0.0, 0.0))
        self.assertEqual(d.placed[0][1:5], (0, 0, 30.0, 40.0))
        self.assertEqual(d.placed[1], {"main": True})

    def test_zoom(self):
        r = Render(1, 1)
        r.zoom(2, 3)
        self.assertEqual(r.reverse, Matrix2D(2, 0, 0, 3))
        self.assertEqual(r.forward, Matrix2D(0.5, 0, 0, 1 / 3.0))
        self.assertIsNot(r.reverse, R.IDENTITY)
        r.zoom(2, 2)
        self.assertEqual(r.reverse, Matrix2D(4, 0, 0, 6))
        flat = Render(1, 1)
        flat.zoom(0, 1)
        self.assertEqual(list(flat.forward), [0.0] * 10 + [1.0] + [0.0] * 4 + [1.0])
        self.assertEqual(flat.reverse, Matrix2D(0, 0, 0, 1))
        self.assertEqual(list(R.IDENTITY), [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])

    def test_zoom_refusals_change_nothing(self):
        half = Render(1, 1)
        half.reverse = Matrix2D(1, 0, 0, 1)
        self.assertRaises(TypeError, half.zoom, 2, 2)
        self.assertEqual(half.reverse, Matrix2D(1, 0, 0, 1))
        self.assertIsNone(half.forward)
        bad = Render(1, 1)
        self.assertRaises(TypeError, bad.zoom, "x", 2)
        self.assertIs(bad.reverse, R.IDENTITY)


if __name__ == "__main__":
    unittest.main()
