"""tavik.gl2.gl2geometry: polygons, clipping, barycentric transfer, meshes."""

import pickle
import unittest

import support
from tavik.display.matrix import Matrix, Matrix2D, identity
import tavik.gl2.gl2geometry as geometry
from tavik.gl2.gl2geometry import (Polygon, Mesh, rectangle, texture_rectangle, intersect, barycentric,
                                   barycentric_point)

TYPE = "Argument '%s' has incorrect type (expected %s, got %s)"
POLYGON = "tavik.gl2.gl2geometry.Polygon"
MATRIX = "tavik.display.matrix.Matrix"


f32 = support.f32


def points(polygon):
    """The points of a polygon, read back from its text."""
    text = repr(polygon)
    rows = text[len("<Polygon"):-1].split("\n  [")[1:]
    return [tuple(float(v) for v in row.rstrip("]").split(", ")[:-1]) for row in rows]


def with_xdw(value):
    m = identity()
    m.xdw = value
    return m


class Polygons(support.TestCase):
    def test_construction(self):
        self.assertEqual(repr(Polygon(4, 3, None)), "<Polygon>")
        self.assertEqual(points(Polygon(4, 1, [1, 2, 3, 4, 5])), [(1, 2, 3, 4)])
        self.assertEqual(points(Polygon(4.9, 1, [0, 0, 0, 1])), [(0, 0, 0, 1)])
        self.assertEqual(points(Polygon(4, 1, (0.5, 0, 0, 1))), [(0.5, 0, 0, 1)])
        cases = [
            ((4, 2, [1, 2, 3]), IndexError, None),
            ((4, 1), TypeError, "__init__() takes exactly 3 positional arguments (2 given)"),
            (("x", 1, None), TypeError, "an integer is required"),
            ((2 ** 31, 1, None), OverflowError, "value too large to convert to int"),
            ((0, 1, None), ValueError, "stride must be at least 1, not 0"),
            ((4, -1, None), ValueError, "points must not be negative, not -1"),
            ((65536, 65536, None), ValueError, "stride * points is too large"),
            ((4, 1, [0, 0, "x", 1]), TypeError, None),
        ]
        for args, error, message in cases:
            self.assertRaisesMessage(error, message, Polygon, *args)

    def test_items_that_initialise_the_polygon_again(self):
        # An item's conversion may make the polygon smaller while it is filled.
        p = Polygon(1, 1, None)

        class Shrinking(object):
            def __float__(self):
                p.__init__(1, 1, [9])
                return 0.5
        p.__init__(4, 100, [Shrinking()] + [0.0] * 398 + [1.0])
        self.assertEqual(len(points(p)), 100)
        self.assertEqual(points(p)[0], (0.5, 0, 0, 0))
        self.assertEqual(points(p)[-1], (0, 0, 0, 1))

    def test_text(self):
        self.assertEqual(repr(rectangle(0, 0, 100, 50)),
                         "<Polygon\n  [0, 0, 0, 1, ]\n  [100, 0, 0, 1, ]\n  [100, 50, 0, 1, ]\n  [0, 50, 0, 1, ]>")
        self.assertEqual(repr(Polygon(2, 1, [1e20, 0.5])), "<Polygon\n  [1e+20, 0.5, ]>")

    def test_constructors(self):
        self.assertEqual(points(texture_rectangle(0, 0, 10, 20, 0, 0, 1, 1)),
                         [(0, 0, 0, 1, 0, 0), (10, 0, 0, 1, 1, 0), (10, 20, 0, 1, 1, 1), (0, 20, 0, 1, 0, 1)])
        self.assertEqual(support.capsule_name(geometry.__pyx_capi__["rectangle"]),
                         "tavik_gl2_gl2geometry_Polygon *(double, double, double, double, int)")

    def test_transforms(self):
        p = Polygon(6, 1, [0, 0, 0, 1, 0.5, 0.5])
        moved = p.offset(1, 2, 3)
        self.assertEqual(points(moved), [(1, 2, 3, 1, 0.5, 0.5)])
        self.assertEqual(points(p), [(0, 0, 0, 1, 0.5, 0.5)])
        self.assertEqual(points(Polygon(4, 3, [2, 4, 6, 2, 1, 1, 1, 0, 1, 1, 1, -0.0]).perspective_divide()),
                         [(1, 2, 3, 2), (1, 1, 1, 0), (1, 1, 1, 0)])
        one = Polygon(4, 1, [1, 0, 0, 1])
        self.assertEqual(points(one.multiply_matrix(with_xdw(5))), [(6, 0, 0, 1)])
        self.assertEqual(points(one * with_xdw(5)), [(6, 0, 0, 1)])
        self.assertEqual(points(one * Matrix2D(1, 0, 0, 1)), [(1, 0, 0, 1)])
        one.offset_inplace(1, 1, 1)
        self.assertEqual(points(one), [(2, 1, 1, 1)])
        self.assertRaises(TypeError, lambda: one * 2)
        self.assertRaises(TypeError, lambda: identity() * one)
        self.assertIs(one.__rmul__(2), NotImplemented)
        self.assertRaisesMessage(TypeError, TYPE % ("m", MATRIX, "int"), one.multiply_matrix, 2)
        self.assertRaisesMessage(TypeError, TYPE % ("m", MATRIX, "NoneType"), one.multiply_matrix_inplace, None)

    def test_operations_refuse_strides_too_short_for_them(self):
        short = Polygon(2, 2, [1, 2, 3, 4])
        for call in (short.perspective_divide_inplace, lambda: short.multiply_matrix(identity()),
                     lambda: short.offset(1, 1, 1)):
            self.assertRaises(ValueError, call)
        self.assertEqual(points(short), [(1, 2), (3, 4)])

    def test_script_overrides(self):
        calls = []

        class Traced(Polygon):
            def copy(self):
                calls.append("copy")
                return Polygon.copy(self)

        class Bad(Polygon):
            def copy(self):
                return 5

        Traced(4, 1, [0, 0, 0, 1]).offset(1, 1, 1)
        self.assertEqual(calls, ["copy"])
        self.assertRaisesMessage(TypeError, "Cannot convert int to " + POLYGON, Bad(4, 1, [0, 0, 0, 1]).offset, 1, 1, 1)

    def test_pickling_is_refused(self):
        self.assertRaisesMessage(TypeError, "self.data cannot be converted to a Python object for pickling",
                                 pickle.dumps, rectangle(0, 0, 1, 1), 2)


class Clipping(support.TestCase):
    def test_intersect(self):
        square = rectangle(0, 0, 2, 2)
        clip = rectangle(1, 1, 3, 3)
        expected = [(1, 1, 0, 0), (2, 1, 0, 0), (2, 2, 0, 0), (1, 2, 0, 0)]
        self.assertEqual(points(intersect(clip, square, 4, False)), expected)
        reversed_clip = Polygon(4, 4, [1, 3, 0, 1, 3, 3, 0, 1, 3, 1, 0, 1, 1, 1, 0, 1])
        self.assertEqual(points(intersect(reversed_clip, square, 4, False)), expected)
        big = rectangle(-10, -10, 10, 10)
        self.assertIs(intersect(big, square, 4, False), square)
        self.assertIsNot(intersect(big, square, 4, True), square)
        self.assertIsNone(intersect(rectangle(5, 5, 6, 6), square, 4, False))
        self.assertIsNone(intersect(big, Polygon(4, 2, [0, 0, 0, 1, 1, 1, 0, 1]), 4, False))
        self.assertIs(intersect(Polygon(4, 0, None), square, 4, False), square)
        # On the line, or beyond it by less than the tolerance, is inside.
        self.assertIs(intersect(rectangle(0, 0, 2, 2), square, 4, False), square)
        self.assertRaisesMessage(TypeError, TYPE % ("a", POLYGON, "NoneType"), intersect, None, square, 4, False)
        self.assertRaisesMessage(ValueError, "new_stride must be at least 4, not 2", intersect, big, square, 2, False)

    def test_large_polygons_clip_without_overrunning(self):
        # 300 points on a circle-like fan: more than the fixed side flags.
        import math
        values = []
        for i in range(300):
            a = 2 * math.pi * i / 300
            values += [math.cos(a) * 10, math.sin(a) * 10, 0, 1]
        many = Polygon(4, 300, values)
        half = intersect(rectangle(0, -20, 20, 20), many, 4, False)
        xs = [p[0] for p in points(half)]
        self.assertTrue(min(xs) > -1e-4 and max(xs) > 9.9)
        self.assertLessEqual(len(xs), 600)

    def test_polygon_intersect_carries_both_attributes(self):
        textured = texture_rectangle(0, 0, 2, 2, 0, 0, 1, 1)
        plain = rectangle(1, 1, 3, 3)
        self.assertEqual(points(textured.intersect(plain)),
                         [(1, 1, 0, 1, 0.5, 0.5), (2, 1, 0, 1, 1, 0.5), (2, 2, 0, 1, 1, 1), (1, 2, 0, 1, 0.5, 1)])
        swapped = plain.intersect(textured)
        self.assertEqual(sorted(points(swapped)), sorted(points(textured.intersect(plain))))
        self.assertRaisesMessage(TypeError, TYPE % ("other", POLYGON, "int"), plain.intersect, 1)

    def test_barycentric_point(self):
        t = texture_rectangle(0, 0, 10, 20, 0, 0, 1, 1)
        cases = [((5, 10), (0.5, 0.5)), ((0, 0), (0.0, 0.0)), ((10, 20), (1.0, 1.0)), ((-5, 10), (None, None)),
                 ((12, 5), (f32(1.2), 0.25)), ((20, 20), (2.0, 1.0))]
        for (x, y), expected in cases:
            self.assertEqual(barycentric_point(t, x, y), expected, (x, y))
        # Each fan triangle uses its own middle point: z varies per corner.
        quad = Polygon(6, 4, [0, 0, 0, 1, 0, 0, 10, 0, 5, 1, 1, 0, 10, 10, 10, 1, 1, 1, 0, 10, 2, 1, 0, 1])
        u, v = barycentric_point(quad, 2, 8)
        self.assertAlmostEqual(u, 0.2, 6)
        self.assertAlmostEqual(v, 0.8, 6)
        target = Polygon(6, 1, [2, 8, 0, 0, 0, 0])
        barycentric(quad, target, 0)
        self.assertAlmostEqual(points(target)[0][2], 3.2, 5)

    def test_barycentric_refuses_targets_too_narrow(self):
        t = texture_rectangle(0, 0, 10, 20, 0, 0, 1, 1)
        narrow = Polygon(4, 1, [1, 1, 0, 1])
        self.assertRaises(ValueError, barycentric, t, narrow, 0)
        self.assertRaises(ValueError, barycentric, t, Polygon(8, 1, [0] * 8), 3)
        self.assertRaises(ValueError, barycentric, t, Polygon(8, 1, [0] * 8), -1)
        self.assertRaises(ValueError, barycentric_point, Polygon(8, 3, [0] * 24), 1, 1)


class Meshes(support.TestCase):
    def textured(self):
        m = Mesh()
        m.add_attribute("aTexCoord", 2)
        return m

    def test_fresh_mesh(self):
        m = Mesh()
        self.assertEqual((m.stride, m.attributes, m.polygons, m.points, m.polygon_count, m.polygon_points),
                         (4, {"aPosition": 0}, [], 0, 0, 0))
        self.assertEqual(repr(m), "<Mesh >")
        self.assertRaisesMessage(TypeError, "__init__() takes exactly 0 positional arguments (1 given)", Mesh, 1)

    def test_building(self):
        m = self.textured()
        self.assertEqual((m.attributes["aTexCoord"], m.stride), (4, 6))
        m.add_attribute("aTexCoord", 2)
        self.assertEqual((m.attributes["aTexCoord"], m.stride), (6, 8))
        plain = Mesh()
        plain.add_polygon(range(10))
        plain.add_polygon(range(3))
        self.assertEqual(plain.points, 2)
        self.assertEqual([p.__class__ for p in plain.polygons], [Polygon, Polygon])
        self.assertEqual(points(plain.polygons[1]), [])
        plain.add_rectangle(10, 20, 30, 40)
        self.assertEqual(points(plain.polygons[2])[2], (30, 40, 0, 1))
        plain.stride = 0
        self.assertRaisesMessage(ZeroDivisionError, "integer division or modulo by zero", plain.add_polygon, [1])

    def test_properties(self):
        m = Mesh()
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, m, "stride")
        self.assertRaisesMessage(TypeError, "Expected list, got tuple", setattr, m, "polygons", ())
        self.assertRaisesMessage(TypeError, "Expected dict, got list", setattr, m, "attributes", [])
        del m.polygons
        self.assertIsNone(m.polygons)
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'append'",
                                 m.add_rectangle, 0, 0, 1, 1)
        self.assertEqual(m.points, 4)
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable", m.copy)
        del m.attributes
        self.assertRaisesMessage(TypeError, "'NoneType' object is not subscriptable", m.add_attribute, "a", 1)

    def test_copy_and_transforms(self):
        m = self.textured()
        m.add_texture_rectangle(0, 0, 10, 10, 0, 0, 1, 1)
        c = m.copy()
        self.assertIs(c.attributes, m.attributes)
        self.assertIsNot(c.polygons[0], m.polygons[0])
        moved = m.offset(1, 2, 3)
        self.assertEqual(points(moved.polygons[0])[0], (1, 2, 3, 1, 0, 0))
        self.assertEqual(points(m.polygons[0])[0], (0, 0, 0, 1, 0, 0))
        product = m * with_xdw(5)
        self.assertEqual(points(product.polygons[0])[0], (5, 0, 0, 1, 0, 0))
        self.assertRaises(TypeError, lambda: m * 2)
        self.assertRaises(TypeError, lambda: identity() * m)
        self.assertRaisesMessage(TypeError, TYPE % ("matrix", MATRIX, "int"), m.multiply_matrix, 1)
        self.assertEqual(repr(m), "<Mesh " + repr(m.polygons[0]) + ", >")

    def test_crop(self):
        m = self.textured()
        m.add_texture_rectangle(0, 0, 10, 10, 0, 0, 1, 1)
        m.add_texture_rectangle(20, 0, 30, 10, 0, 0, 1, 1)
        self.assertIs(m.crop(rectangle(-1, -1, 40, 20)), m)
        self.assertIs(m.crop(Polygon(4, 0, None)), m)
        self.assertIs(Mesh().crop(rectangle(0, 0, 1, 1)).__class__, Mesh)
        empty = m.crop(rectangle(100, 100, 101, 101))
        self.assertEqual((empty.polygons, empty.points), ([], 0))
        cut = m.crop(rectangle(5, -5, 40, 20))
        self.assertIs(cut.attributes, m.attributes)
        self.assertIs(cut.polygons[1], m.polygons[1])
        self.assertEqual(points(cut.polygons[0])[0], (5, 0, 0, 1, 0.5, 0))
        self.assertEqual(cut.points, 8)

    def test_a_crop_of_no_area_keeps_nothing(self):
        # Whichever side is zero, over the mesh or beside it; the same box
        # through intersect and Polygon.intersect.
        m = self.textured()
        m.add_texture_rectangle(0, 0, 10, 10, 0, 0, 1, 1)
        m.add_texture_rectangle(20, 0, 30, 10, 0, 0, 1, 1)
        for box in [(0, 0, 0, 0), (0, 0, 50, 0), (0, 0, 0, 50), (10, 10, 10, 10), (5, -5, 5, 20), (-5, 5, 40, 5),
                    (25, 5, 25, 5)]:
            empty = m.crop(rectangle(*box))
            self.assertIsNot(empty, m, box)
            self.assertEqual((empty.polygons, empty.points, empty.stride), ([], 0, 6), box)
            self.assertIs(empty.attributes, m.attributes)
            self.assertIsNone(intersect(rectangle(*box), m.polygons[0], 6, False), box)
            self.assertIsNone(m.polygons[0].intersect(rectangle(*box)), box)
        # A box of area keeps what it covers, however small.
        small = m.crop(rectangle(5, 5, 5.001, 5.001))
        self.assertEqual(small.points, 4)
        self.assertAlmostEqual(points(small.polygons[0])[0][4], 0.5, places=3)
        self.assertIs(m.crop(Polygon(4, 0, None)), m)

    def test_intersect(self):
        plain = Mesh()
        plain.add_rectangle(0, 0, 10, 10)
        textured = self.textured()
        textured.add_texture_rectangle(5, 5, 15, 15, 0, 0, 1, 1)
        both = plain.intersect(textured)
        self.assertEqual((both.stride, both.attributes), (6, {"aPosition": 0, "aTexCoord": 4}))
        self.assertEqual(points(both.polygons[0])[0], (5, 5, 0, 1, 0, 0))
        doubled = textured.intersect(textured)
        self.assertEqual((doubled.stride, doubled.attributes), (8, {"aPosition": 0, "aTexCoord": 4}))
        none = plain.intersect(Mesh())
        self.assertEqual((none.polygons, none.stride), ([], 4))

    def test_get_data_counts_through_draws(self):
        # get_data is native; its counts show in polygon_count/polygon_points,
        # which the shader suite checks through real draws.
        m = Mesh()
        m.add_polygon([0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1])
        m.add_polygon([0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1])
        self.assertEqual(m.points, 6)

    def test_pickling_is_refused(self):
        self.assertRaisesMessage(TypeError, "self.data cannot be converted to a Python object for pickling",
                                 pickle.dumps, Mesh(), 2)


if __name__ == "__main__":
    unittest.main()
