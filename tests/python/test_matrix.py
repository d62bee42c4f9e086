"""tavik.display.matrix: the matrix types, their constructor functions and
their pickled forms."""

import cPickle
import ctypes
import math
import pickle
import unittest

import tavik.display.matrix as matrix_module
from tavik.display.matrix import (Matrix, Matrix2D, identity, offset, rotate, perspective,
                                  screen_projection, texture_projection)

import support

# Names with two leading underscores would be mangled inside the classes.
UNPICKLE = getattr(matrix_module, "__pyx_unpickle_Matrix")
UNPICKLE_2D = getattr(matrix_module, "__pyx_unpickle_Matrix2D")
CHECKSUM = 0x4c7d1e1
NAMES = ["xdx", "xdy", "xdz", "xdw", "ydx", "ydy", "ydz", "ydw",
         "zdx", "zdy", "zdz", "zdw", "wdx", "wdy", "wdz", "wdw"]
IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
SWAP = [0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
COUNT = "%s() takes %s %d positional argument%s (%d given)"
TYPE_MESSAGE = "Argument '%s' has incorrect type (expected tavik.display.matrix.Matrix, got %s)"


f32 = support.f32


def with_values(values, kind=Matrix):
    m = kind.__new__(kind)
    for i, v in enumerate(values):
        m[i] = v
    return m


class Scripted(Matrix):
    """A script subclass: its instances have a dictionary."""


class AlwaysAligned(Matrix):
    def is_unit_aligned(self):
        return True


class BrokenAlignment(Matrix):
    def is_unit_aligned(self):
        raise ValueError("broken override")


# --------------------------------------------------------------- native side

FLOAT_P = ctypes.POINTER(ctypes.c_float)
F = ctypes.c_float


class Vtable(ctypes.Structure):
    # PYFUNCTYPE keeps the interpreter lock, which the override dispatch needs.
    _fields_ = [
        ("transform_xyzw", ctypes.PYFUNCTYPE(None, ctypes.py_object, FLOAT_P, FLOAT_P, FLOAT_P, FLOAT_P,
                                             F, F, F, F)),
        ("transform_xyz", ctypes.PYFUNCTYPE(None, ctypes.py_object, FLOAT_P, FLOAT_P, FLOAT_P, F, F, F, F)),
        ("transform_xy", ctypes.PYFUNCTYPE(None, ctypes.py_object, FLOAT_P, FLOAT_P, F, F, F, F)),
        ("is_unit_aligned", ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_int)),
    ]


HEADER = 2 * ctypes.sizeof(ctypes.c_void_p)  # reference count and type


def vtable(kind):
    return Vtable.from_address(support.vtable_address(kind))


class NativeRecordTest(support.TestCase):
    def test_layout_is_header_table_pointer_and_sixteen_floats(self):
        m = Matrix(range(16))
        for kind in (Matrix, Matrix2D):
            self.assertEqual(kind.__basicsize__, HEADER + ctypes.sizeof(ctypes.c_void_p) + 16 * 4)
        values = (ctypes.c_float * 16).from_address(id(m) + HEADER + ctypes.sizeof(ctypes.c_void_p))
        self.assertEqual(list(values), [float(i) for i in range(16)])

    def test_each_type_carries_its_own_table(self):
        self.assertNotEqual(support.vtable_address(Matrix), support.vtable_address(Matrix2D))
        for m, kind in [(identity(), Matrix), (Matrix2D(1, 0, 0, 1), Matrix2D), (Scripted(None), Matrix)]:
            table = ctypes.c_void_p.from_address(id(m) + HEADER).value
            self.assertEqual(table, support.vtable_address(kind))

    def test_transform_entries(self):
        m = Matrix(range(1, 17))
        x, y, z, w = 1.5, -2.0, 0.25, 3.0
        expected = m.transform(x, y, z, w, components=4)
        out = [ctypes.c_float() for _ in range(4)]
        for kind in (Matrix, Matrix2D):
            table = vtable(kind)
            table.transform_xyzw(m, *([ctypes.byref(o) for o in out] + [x, y, z, w]))
            self.assertEqual(tuple(o.value for o in out), expected)
            out3 = [ctypes.c_float() for _ in range(3)]
            table.transform_xyz(m, *([ctypes.byref(o) for o in out3] + [x, y, z, w]))
            self.assertEqual(tuple(o.value for o in out3), expected[:3])
            out2 = [ctypes.c_float() for _ in range(2)]
            table.transform_xy(m, *([ctypes.byref(o) for o in out2] + [x, y, z, w]))
            self.assertEqual(tuple(o.value for o in out2), expected[:2])

    def test_alignment_entry_dispatches_to_a_script_override_unless_told_not_to(self):
        aligned = vtable(Matrix).is_unit_aligned
        scaled = [2] + IDENTITY[1:]
        cases = [
            # matrix, flag clear, flag set
            (with_values(scaled), 0, 0),
            (with_values(scaled, Scripted), 0, 0),
            (with_values(scaled, AlwaysAligned), 1, 0),
            (with_values(IDENTITY, Scripted), 1, 1),
        ]
        for m, dispatched, skipped in cases:
            self.assertEqual(aligned(m, 0), dispatched, type(m))
            self.assertEqual(aligned(m, 1), skipped, type(m))
        # The type's own method never dispatches.
        self.assertFalse(Matrix.is_unit_aligned(with_values(scaled, AlwaysAligned)))

    def test_an_override_on_the_instance_counts(self):
        m = with_values([2] + IDENTITY[1:], Scripted)
        m.is_unit_aligned = lambda: 1
        self.assertEqual(vtable(Matrix).is_unit_aligned(m, 0), 1)

    def test_the_native_method_of_another_matrix_is_an_override(self):
        # The class holds the identity's own bound method: calling it, as a
        # Python call of the method would, answers for the identity.
        class Borrowed(Matrix):
            is_unit_aligned = with_values(IDENTITY).is_unit_aligned
        m = with_values([2] + IDENTITY[1:], Borrowed)
        self.assertEqual(vtable(Matrix).is_unit_aligned(m, 0), 1)
        self.assertEqual(vtable(Matrix).is_unit_aligned(m, 1), 0)

    def test_a_failing_override_is_reported_and_reads_as_false(self):
        m = with_values(IDENTITY, BrokenAlignment)
        with support.captured_stderr() as err:
            result = vtable(Matrix).is_unit_aligned(m, 0)
        printed = err.getvalue()
        self.assertEqual(result, 0)
        self.assertIn("Traceback (most recent call last):", printed)
        self.assertIn("ValueError: broken override", printed)
        self.assertIn("in 'tavik.display.matrix.Matrix.is_unit_aligned' ignored", printed)


# --------------------------------------------------------------- construction

class ConstructionTest(support.TestCase):
    def test_lengths(self):
        nine = [1, 2, 3, 4, 5, 6, 7, 8, 9]
        cases = [
            (None, [0.0] * 16),
            (range(16), [float(i) for i in range(16)]),
            (tuple(nine), [1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1]),
            ([1, 2, 3, 4], [1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]),
            (xrange(4), [0, 1, 0, 0, 2, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]),  # iterated
        ]
        for l, expected in cases:
            self.assertEqual(list(Matrix(l)), expected, l)
            self.assertEqual(list(Matrix(l=l)), expected, l)
        self.assertEqual(list(Matrix([1, 2, 3, 4])), list(Matrix2D(1, 2, 3, 4)))

    def test_values_are_float32(self):
        m = Matrix([0.1] * 16)
        self.assertEqual(m.xdx, 0.10000000149011612)
        self.assertEqual(Matrix2D(0.1, 0, 0, 0).xdx, 0.10000000149011612)

    def test_a_new_object_is_all_zero(self):
        for kind in (Matrix, Matrix2D, Scripted):
            self.assertEqual(list(kind.__new__(kind)), [0.0] * 16)

    def test_refusals(self):
        class Lying(object):
            def __init__(self, length, items):
                self.length, self.items = length, items

            def __len__(self):
                return self.length

            def __iter__(self):
                return iter(self.items)

        cases = [
            ((), {}, TypeError, COUNT % ("__init__", "exactly", 1, "", 0)),
            (([], []), {}, TypeError, COUNT % ("__init__", "exactly", 1, "", 2)),
            ((), {"k": 1}, TypeError, COUNT % ("__init__", "exactly", 1, "", 0)),
            (([],), {"k": 1}, TypeError, "__init__() got an unexpected keyword argument 'k'"),
            (([],), {}, Exception, "Unsupported matrix length 0 (must be 4, 9, or 16)."),
            ((range(5),), {}, Exception, "Unsupported matrix length 5 (must be 4, 9, or 16)."),
            ((5,), {}, TypeError, "object of type 'int' has no len()"),
            ((identity(),), {}, TypeError, "object of type 'tavik.display.matrix.Matrix' has no len()"),
            ((Lying(4, [1, 2, 3]),), {}, ValueError, "need more than 3 values to unpack"),
            ((Lying(4, [1]),), {}, ValueError, "need more than 1 value to unpack"),
            ((Lying(4, range(5)),), {}, ValueError, "too many values to unpack (expected 4)"),
            (([1, 2, 3, "x"],), {}, TypeError, "a float is required"),
        ]
        for args, kwds, error, message in cases:
            with self.assertRaises(error) as caught:
                Matrix(*args, **kwds)
            # An unsupported length raises Exception itself, not a subclass.
            self.assertIs(type(caught.exception), error)
            self.assertEqual(str(caught.exception), message)

    def test_a_failed_constructor_leaves_the_matrix_all_zero(self):
        for bad in ([], [1, 2, 3, None], range(7)):
            m = identity()
            with self.assertRaises(Exception):
                m.__init__(bad)
            self.assertEqual(list(m), [0.0] * 16)

    def test_copying_a_matrix_goes_through_a_list(self):
        m = rotate(10, 20, 30)
        self.assertEqual(list(Matrix(list(m))), list(m))

    def test_matrix2d(self):
        m = Matrix2D(ydy=4, ydx=3, xdy=2, xdx=1)
        self.assertEqual(list(m), [1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
        self.assertIsInstance(m, Matrix)
        with self.assertRaises(TypeError) as caught:
            Matrix2D(1, 2, 3)
        self.assertEqual(str(caught.exception), COUNT % ("__init__", "exactly", 4, "s", 3))
        # Arguments are converted before anything is written.
        with self.assertRaises(TypeError):
            m.__init__(5, 6, 7, "x")
        self.assertEqual(m.xdx, 1.0)


# --------------------------------------------------------------- access

class AccessTest(support.TestCase):
    def test_attributes_are_the_sixteen_values_in_order(self):
        m = Matrix(range(16))
        self.assertEqual([getattr(m, name) for name in NAMES], list(m))
        m.ydz = 0.1
        self.assertEqual(m[6], f32(0.1))
        with self.assertRaises(NotImplementedError) as caught:
            del m.xdx
        self.assertEqual(str(caught.exception), "__del__")
        with self.assertRaises(TypeError):
            m.xdx = "x"

    def test_indexing(self):
        m = Matrix(range(16))
        cases = [(0, 0.0), (15, 15.0), (3.9, 3.0), (True, 1.0), (5L, 5.0)]
        for index, expected in cases:
            self.assertEqual(m[index], expected, index)
        refusals = [
            (16, IndexError, "Matrix index out of range."),
            (-1, IndexError, "Matrix index out of range."),
            (2 ** 31, OverflowError, "value too large to convert to int"),
            ("1", TypeError, "an integer is required"),
        ]
        for index, error, message in refusals:
            with self.assertRaises(error) as caught:
                m[index]
            self.assertEqual(str(caught.exception), message)
            with self.assertRaises(error):
                m[index] = 1.0

    def test_item_assignment(self):
        m = Matrix(None)
        m[15] = 0.1
        self.assertEqual(m.wdw, f32(0.1))
        with self.assertRaises(TypeError):
            m[0] = "x"
        # The value is converted before the bound is checked.
        with self.assertRaises(TypeError):
            m[16] = "x"

    def test_item_deletion_names_the_type(self):
        for m, name in [(identity(), "tavik.display.matrix.Matrix"),
                        (Matrix2D(1, 0, 0, 1), "tavik.display.matrix.Matrix2D")]:
            with self.assertRaises(NotImplementedError) as caught:
                del m[0]
            self.assertEqual(str(caught.exception), "Subscript deletion not supported by " + name)

    def test_iteration_without_length_or_hash(self):
        m = Matrix(range(16))
        self.assertEqual(tuple(m), tuple(float(i) for i in range(16)))
        self.assertIn(15.0, m)
        self.assertNotIn(16.0, m)
        for operation in (len, hash, lambda m: {m: 1}):
            self.assertRaises(TypeError, operation, m)


# --------------------------------------------------------------- operators

class ProductTest(support.TestCase):
    def test_the_right_operand_acts_first(self):
        move, scale = offset(10, 0, 0), Matrix2D(2, 0, 0, 1)
        self.assertEqual((move * scale).transform(1, 0), (12.0, 0.0))
        self.assertEqual((scale * move).transform(1, 0), (22.0, 0.0))

    def test_agrees_with_transforming_twice(self):
        a = rotate(10, 20, 30) * offset(1, 2, 3)
        b = perspective(800, 600, 100, 1000, 10000)
        point = (3.0, -4.0, 5.0, 1.0)
        once = (a * b).transform(*point, components=4)
        twice = a.transform(*b.transform(*point, components=4), components=4)
        for u, v in zip(once, twice):
            self.assertAlmostEqual(u, v, delta=1e-3 * max(1.0, abs(v)))

    def test_the_w_term_is_added_first(self):
        # Row (1, 1, 1, 1) of a against column (1e8, -1e8, 1, 1) of b: with
        # the w term first, 1 is lost in 1e8 before -1e8 cancels it.
        a = Matrix([1] * 4 + [0] * 12)
        b = Matrix(None)
        b.xdx, b.ydx, b.zdx, b.wdx = 1e8, -1e8, 1, 1
        self.assertEqual((a * b).xdx, 1.0)

    def test_result_is_always_a_plain_matrix(self):
        for a, b in [(Matrix2D(1, 0, 0, 1), Matrix2D(2, 0, 0, 2)), (Scripted(None), identity())]:
            product = a * b
            self.assertIs(type(product), Matrix)
        self.assertTrue(repr(Matrix2D(1, 0, 0, 1) * Matrix2D(2, 0, 0, 2)).startswith("Matrix([ 2.00000, "))

    def test_operands_must_be_matrices(self):
        m = identity()
        cases = [
            (lambda: m * 2, "other", "int"),
            (lambda: 2 * m, "self", "int"),
            (lambda: m * None, "other", "NoneType"),
            (lambda: None * m, "self", "NoneType"),
            (lambda: m * "ab", "other", "str"),
        ]
        for operation, name, type_name in cases:
            with self.assertRaises(TypeError) as caught:
                operation()
            self.assertEqual(str(caught.exception), TYPE_MESSAGE % (name, type_name))


class EqualityTest(support.TestCase):
    def test_tolerance(self):
        def changed(**values):
            m = identity()
            for name, v in values.items():
                setattr(m, name, v)
            return m

        cases = [
            (changed(xdx=1.00005), True),
            (changed(xdx=1.0002), False),
            (changed(xdx=1.00006, ydy=1.00006), False),
            (changed(wdx=-0.00009), True),
            (changed(xdx=float("nan")), False),
            (Matrix2D(1, 0, 0, 1), True),
        ]
        for m, equal in cases:
            self.assertEqual(m == identity(), equal, list(m))
            self.assertEqual(identity() == m, equal, list(m))

    def test_differences_are_summed_in_double_precision(self):
        # In single precision, each 0.51-ulp step would round up a whole ulp
        # and carry the total past the limit.
        ulp = 2.0 ** -37
        m = with_values([f32(f32(1e-4) - 14 * ulp)] + [f32(0.51 * ulp)] * 15)
        self.assertTrue(Matrix(None) == m)

    def test_only_equality_is_defined(self):
        a, b = identity(), identity()
        nan = with_values([float("nan")] * 16)
        self.assertTrue(nan == nan)  # the same object
        self.assertTrue(a != b)      # the interpreter's identity comparison
        self.assertFalse(a != a)
        self.assertIsInstance(a < b, bool)

    def test_operands_must_be_matrices(self):
        m = identity()
        for operation, name, type_name in [
            (lambda: m == 1, "other", "int"),
            (lambda: m != "m", "other", "str"),
            (lambda: m < None, "other", "NoneType"),
            (lambda: m == None, "other", "NoneType"),  # noqa: E711
            (lambda: 1 == m, "other", "int"),
        ]:
            with self.assertRaises(TypeError) as caught:
                operation()
            self.assertEqual(str(caught.exception), TYPE_MESSAGE % (name, type_name))


class PrintedFormTest(support.TestCase):
    def test_identity(self):
        expected = ("Matrix([ 1.00000,  0.00000,  0.00000,  0.00000, \n"
                    "         0.00000,  1.00000,  0.00000,  0.00000, \n"
                    "         0.00000,  0.00000,  1.00000,  0.00000, \n"
                    "         0.00000,  0.00000,  0.00000,  1.00000, ])")
        self.assertEqual(repr(identity()), expected)
        self.assertEqual(str(identity()), expected)
        self.assertEqual(repr(with_values(IDENTITY, Scripted)), expected)

    def test_value_formatting(self):
        m = with_values([-0.0, 1234.5678, -1e-6, float("inf"), float("nan"), 0.1])
        first_row = repr(m).split("\n")[0]
        self.assertEqual(first_row, "Matrix([-0.00000, 1234.56775, -0.00000,      inf, ")
        self.assertIn("     nan,  0.10000, ", repr(m))


class TransformTest(support.TestCase):
    def test_components(self):
        m = identity()
        cases = [
            ((1, 2), {}, (1.0, 2.0)),
            ((1, 2), {"components": 3}, (1.0, 2.0, 0.0)),
            ((1, 2), {"components": 4}, (1.0, 2.0, 0.0, 1.0)),
            ((1, 2, 3, 4, 4), {}, (1.0, 2.0, 3.0, 4.0)),
            ((), {"y": 2, "x": 1, "w": 5, "components": 4.7}, (1.0, 2.0, 0.0, 5.0)),
            ((1, 2), {"components": 5}, None),
            ((1, 2), {"components": 1}, None),
        ]
        for args, kwds, expected in cases:
            self.assertEqual(m.transform(*args, **kwds), expected)

    def test_no_division_by_w(self):
        m = offset(10, 20, 0)
        self.assertEqual(m.transform(1, 2), (11.0, 22.0))
        m.wdw = 2.0
        self.assertEqual(m.transform(1, 2, components=4), (11.0, 22.0, 0.0, 2.0))

    def test_float32_in_a_fixed_association(self):
        # ((1e8 + 1) + -1e8) + 1: the first 1 is lost in single precision.
        m = Matrix([1] * 16)
        self.assertEqual(m.transform(1e8, 1, -1e8, 1, components=4), (1.0,) * 4)
        self.assertEqual(Matrix2D(0.1, 0, 0, 1).transform(3, 0), (f32(f32(0.1) * 3), 0.0))

    def test_refusals(self):
        m = identity()
        with self.assertRaises(TypeError) as caught:
            m.transform(1)
        self.assertEqual(str(caught.exception), COUNT % ("transform", "at least", 2, "s", 1))
        with self.assertRaises(TypeError) as caught:
            m.transform(1, 2, 3, 4, 5, 6)
        self.assertEqual(str(caught.exception), COUNT % ("transform", "at most", 5, "s", 6))
        self.assertRaises(TypeError, m.transform, 1, None)
        self.assertRaises(TypeError, m.transform, 1, 2, components="2")


class AlignmentTest(support.TestCase):
    def test_cases(self):
        def changed(values, index, v):
            values = list(values)
            values[index] = v
            return values

        cases = [
            (IDENTITY, True),
            (SWAP, True),
            (changed(IDENTITY, 0, -1), True),           # a mirror
            (changed(SWAP, 1, -1), True),
            (changed(IDENTITY, 0, 1.00009), True),
            (changed(IDENTITY, 0, 2), False),           # a scale
            (changed(IDENTITY, 3, 1.0), False),         # a translation
            (changed(IDENTITY, 1, 0.0001), True),       # just under the limit in float32
            (changed(IDENTITY, 1, 0.00011), False),     # a shear
            ([0] * 16, False),
        ]
        for values, aligned in cases:
            for kind in (Matrix, Matrix2D):
                self.assertIs(with_values(values, kind).is_unit_aligned(), aligned, values)

    def test_rotation_by_a_quarter_turn_is_aligned(self):
        self.assertTrue(rotate(0, 0, 90).is_unit_aligned())
        self.assertFalse(rotate(0, 0, 45).is_unit_aligned())


# --------------------------------------------------------------- constructor functions

class ConstructorFunctionTest(support.TestCase):
    # Exact float32 values, from the arithmetic order the functions define
    # (single precision, except where double is said).
    WORKED = [
        (perspective, (800, 600, 100, 1000, 10000),
         {"xdx": 1000.0, "xdz": -400.0, "ydy": 1000.0, "ydz": -300.0,
          "zdz": -1.0202020406723022, "zdw": 818.1818237304688, "wdz": -1.0, "wdw": 1000.0}),
        # Here the double-precision product f*-2*n is what keeps the last bit.
        (perspective, (1920, 1080, 0.1, 1000, 100000),
         {"xdx": 1000.0, "xdz": -960.0, "ydy": 1000.0, "ydz": -540.0,
          "zdz": -1.0000020265579224, "zdw": 999.8020629882812, "wdz": -1.0, "wdw": 1000.0}),
        # And here the single-precision (n + f) * p widened before the sum.
        (perspective, (800, 600, 224.8, 1434, 38581.9),
         {"xdx": 1434.0, "xdz": -400.0, "ydy": 1434.0, "ydz": -300.0,
          "zdz": -1.0117214918136597, "zdw": 998.5736694335938, "wdz": -1.0, "wdw": 1434.0}),
        (perspective, (800, 600, 7.3, 1011.1, 9999.7),
         {"xdx": 1011.0999755859375, "xdz": -400.0, "ydy": 1011.0999755859375, "ydz": -300.0,
          "zdz": -1.0014610290527344, "zdw": 997.9664916992188, "wdz": -1.0, "wdw": 1011.0999755859375}),
        (screen_projection, (800, 600),
         {"xdx": 0.0024999999441206455, "xdw": -1.0, "ydy": -0.0033333334140479565, "ydw": 1.0,
          "zdz": 1.0, "wdw": 1.0}),
        (texture_projection, (800, 600),
         {"xdx": 0.0024999999441206455, "xdw": -1.0, "ydy": 0.0033333334140479565, "ydw": -1.0,
          "zdz": 1.0, "wdw": 1.0}),
        (screen_projection, (3, -7),
         {"xdx": 0.6666666865348816, "xdw": -1.0, "ydy": 0.2857142984867096, "ydw": 1.0,
          "zdz": 1.0, "wdw": 1.0}),
        (rotate, (0, 0, 90),
         {"xdx": 6.123234262925839e-17, "xdy": -1.0, "ydx": 1.0, "ydy": 6.123234262925839e-17,
          "zdx": -0.0, "zdz": 1.0, "wdw": 1.0}),
        (rotate, (30, 45, 60),
         {"xdx": 0.3535533845424652, "xdy": -0.5732232928276062, "xdz": 0.7391989231109619,
          "ydx": 0.6123723983764648, "ydy": 0.7391989231109619, "ydz": 0.2803300619125366,
          "zdx": -0.7071067690849304, "zdy": 0.3535533845424652, "zdz": 0.6123723983764648, "wdw": 1.0}),
        (rotate, (33.3, -71.1, 123.4),
         {"xdx": -0.1783103346824646, "xdy": -0.4118399918079376, "xdz": 0.8936405181884766,
          "ydx": 0.2704218029975891, "ydy": -0.8937345743179321, "ydz": -0.3579253554344177,
          "zdx": 0.9460853338241577, "zdy": 0.1778380572795868, "zdz": 0.270732581615448, "wdw": 1.0}),
        (rotate, (1, 2, 3),
         {"xdx": 0.9980211853981018, "xdy": -0.05171974003314972, "xdz": 0.03575974702835083,
          "ydx": 0.05230407416820526, "ydy": 0.9985093474388123, "ydz": -0.01560226734727621,
          "zdx": -0.03489949554204941, "zdy": 0.017441773787140846, "zdz": 0.9992386698722839, "wdw": 1.0}),
        (offset, (10, 20, 0.1),
         {"xdx": 1.0, "ydy": 1.0, "zdz": 1.0, "wdw": 1.0, "xdw": 10.0, "ydw": 20.0, "zdw": f32(0.1)}),
        (identity, (), {"xdx": 1.0, "ydy": 1.0, "zdz": 1.0, "wdw": 1.0}),
    ]

    def test_worked_values_to_the_last_bit(self):
        for function, args, fields in self.WORKED:
            m = function(*args)
            self.assertIs(type(m), Matrix)
            for name in NAMES:
                expected = fields.get(name, 0.0)
                got = getattr(m, name)
                # repr tells 0.0 from -0.0 and shows every bit of a double.
                self.assertEqual(repr(got), repr(expected), "%s%r.%s" % (function.__name__, args, name))

    def test_keywords(self):
        self.assertEqual(list(perspective(f=10000, p=1000, n=100, h=600, w=800)),
                         list(perspective(800, 600, 100, 1000, 10000)))
        self.assertEqual(list(offset(z=3, y=2, x=1)), list(offset(1, 2, 3)))
        self.assertEqual(list(rotate(z=3, y=2, x=1)), list(rotate(1, 2, 3)))
        self.assertEqual(list(texture_projection(h=600, w=800)), list(texture_projection(800, 600)))

    def test_mappings(self):
        cases = [
            (offset(10, 20, 0), (1, 2), (11.0, 22.0)),
            (screen_projection(800, 600), (400, 300), (0.0, 0.0)),
            (screen_projection(800, 600), (0, 0), (-1.0, 1.0)),
            (screen_projection(800, 600), (800, 600), (1.0, -1.0)),
            (texture_projection(800, 600), (0, 0), (-1.0, -1.0)),
            (texture_projection(800, 600), (800, 600), (1.0, 1.0)),
        ]
        for m, point, expected in cases:
            self.assertEqual(m.transform(*point), expected)
        x, y = rotate(0, 0, 90).transform(1, 0)
        self.assertAlmostEqual(x, 0.0, places=6)
        self.assertEqual(y, 1.0)

    def test_rotations_turn_about_x_then_y_then_z(self):
        both = rotate(90, 0, 90)
        after = rotate(0, 0, 90) * rotate(90, 0, 0)
        self.assertTrue(both == after)
        self.assertFalse(both == rotate(90, 0, 0) * rotate(0, 0, 90))

    def test_perspective_keeps_the_plane_and_the_centre(self):
        m = perspective(800, 600, 100, 1000, 10000)
        x, y, z, w = m.transform(200, 100, 0, 1, components=4)
        self.assertEqual((x / w, y / w), (200.0, 100.0))
        for depth in (0, 500, -3000):
            x, y, z, w = m.transform(400, 300, depth, 1, components=4)
            self.assertAlmostEqual(x / w, 400.0, places=3)
            self.assertAlmostEqual(y / w, 300.0, places=3)
        near = m.transform(400, 300, 1000 - 100, 1, components=4)
        far = m.transform(400, 300, 1000 - 10000, 1, components=4)
        self.assertAlmostEqual(near[2] / near[3], -1.0, places=4)
        self.assertAlmostEqual(far[2] / far[3], 1.0, places=4)

    def test_rotate_zero_is_the_identity_with_a_negative_zero(self):
        m = rotate(0, 0, 0)
        self.assertTrue(m == identity())
        self.assertEqual(math.copysign(1.0, m.zdx), -1.0)
        self.assertTrue(identity() == Matrix(IDENTITY))
        self.assertTrue(identity().is_unit_aligned())

    def test_zero_divisors(self):
        for function, args in [
            (screen_projection, (0, 600)), (screen_projection, (-0.0, 600)), (screen_projection, (800, 0)),
            (texture_projection, (800, 0)), (texture_projection, (0, 0)),
            (perspective, (800, 600, 100, 1000, 100)),
        ]:
            with self.assertRaises(ZeroDivisionError) as caught:
                function(*args)
            self.assertEqual(str(caught.exception), "float division")

    def test_non_finite_arguments_flow_through(self):
        self.assertEqual(screen_projection(float("inf"), 1).xdx, 0.0)
        self.assertTrue(math.isinf(perspective(float("inf"), 1, 1, 1, 2).xdz))
        self.assertTrue(math.isnan(offset(float("nan"), 0, 0).xdw))

    def test_argument_refusals(self):
        cases = [
            (identity, (1,), {}, "identity() takes no arguments (1 given)"),
            (offset, (1, 2), {}, COUNT % ("offset", "exactly", 3, "s", 2)),
            (rotate, (1, 2, 3), {"q": 3}, "rotate() got an unexpected keyword argument 'q'"),
            (perspective, (1, 2, 3, 4, 5), {"w": 1}, "perspective() got multiple values for keyword argument 'w'"),
            (screen_projection, (1,), {}, COUNT % ("screen_projection", "exactly", 2, "s", 1)),
            (texture_projection, (1, "h"), {}, "a float is required"),
            (perspective, (1, 2, None, 4, 5), {}, "a float is required"),
        ]
        for function, args, kwds, message in cases:
            with self.assertRaises(TypeError) as caught:
                function(*args, **kwds)
            self.assertEqual(str(caught.exception), message)
        # Arguments are converted in order: the first bad one is reported.
        with self.assertRaises(TypeError) as caught:
            offset(1, object(), "z")
        self.assertEqual(str(caught.exception), "a float is required")


# --------------------------------------------------------------- pickling

class StateMappingTest(support.TestCase):
    def test_round_trips(self):
        matrices = [rotate(10, 20, 30), Matrix2D(0.1, 2, 3, 4), with_values(range(16), Scripted)]
        for m in matrices:
            for dumps, loads in [(pickle.dumps, pickle.loads), (cPickle.dumps, cPickle.loads)]:
                back = loads(dumps(m, 2))
                self.assertIs(type(back), type(m))
                self.assertEqual(list(back), list(m))

    def test_the_pickle_names_the_class_and_the_field_names(self):
        data = pickle.dumps(Matrix2D(1, 0, 0, 1), 2)
        self.assertIn("tavik.display.matrix", data)
        self.assertIn("Matrix2D", data)
        self.assertIn("xdx", data)

    def test_protocols_0_and_1_are_refused(self):
        for protocol in (0, 1):
            for dumps in (pickle.dumps, cPickle.dumps):
                self.assertRaises(TypeError, dumps, identity(), protocol)

    def test_getstate(self):
        state = identity().__getstate__()
        self.assertEqual(sorted(state), sorted(NAMES))
        self.assertEqual(sorted(state.values()), [0.0] * 12 + [1.0] * 4)
        self.assertEqual(Matrix(range(16)).__getstate__()["wdx"], 12.0)

    def test_setstate(self):
        cases = [
            ({}, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]),
            ({"xdx": 2}, [2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]),
            ({"xdx": 1, "xdy": 2, "ydx": 3, "ydy": 4, "xdw": 5, "ydw": 6, "other": 7},
             [1, 2, 0, 5, 3, 4, 0, 6, 0, 0, 1, 0, 0, 0, 0, 1]),
            (identity().__getstate__(), IDENTITY),
        ]
        for state, expected in cases:
            m = Matrix(range(16))
            self.assertIsNone(m.__setstate__(state))
            self.assertEqual(list(m), expected, state)

    def test_a_bad_value_keeps_what_came_before_it(self):
        m = Matrix(range(16))
        with self.assertRaises(TypeError):
            m.__setstate__({"xdx": 5, "xdy": 6, "ydx": "bad", "zdx": 9})
        self.assertEqual(list(m), [5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])

    def test_the_module_list_decides_the_keys(self):
        saved = matrix_module.fields
        with support.replaced(matrix_module, fields=list(reversed(saved))):
            state = Matrix(range(16)).__getstate__()
            self.assertEqual(state["wdw"], 0.0)
            self.assertEqual(state["xdx"], 15.0)
            m = Matrix(None)
            m.__setstate__({"wdw": 7})
            self.assertEqual(m.xdx, 7.0)
            del matrix_module.fields
            for call in (lambda: identity().__getstate__(), lambda: identity().__setstate__({})):
                with self.assertRaises(NameError) as caught:
                    call()
                self.assertEqual(str(caught.exception), "name 'fields' is not defined")
        self.assertEqual(saved, NAMES)


def reduced_state(values):
    """Form 2's state: [], then the values in the alphabetical field order."""
    by_name = dict(zip(NAMES, values))
    return tuple([[]] + [float(by_name[name]) for name in sorted(NAMES)])


class ReducedFormTest(support.TestCase):
    def test_plain_matrix(self):
        m = Matrix(range(16))
        function, arguments = m.__reduce_cython__()
        self.assertIs(function, UNPICKLE)
        self.assertEqual(arguments, (Matrix, 80204257, reduced_state(range(16))))
        self.assertEqual(arguments[2][:2], ([], 15.0))  # m, then wdw
        back = function(*arguments)
        self.assertIs(type(back), Matrix)
        self.assertEqual(list(back), list(m))

    def test_matrix2d(self):
        m = Matrix2D(1, 2, 3, 4)
        function, arguments = m.__reduce_cython__()
        self.assertIs(function, UNPICKLE_2D)
        back = function(*arguments)
        self.assertIs(type(back), Matrix2D)
        self.assertEqual(list(back), list(m))
        self.assertIs(type(UNPICKLE_2D(Matrix2D, CHECKSUM, None)), Matrix2D)

    def test_instance_dictionary_goes_with_the_state(self):
        m = with_values(range(16), Scripted)
        m.label = "kept"
        function, arguments, state = m.__reduce_cython__()
        self.assertEqual(arguments, (Scripted, CHECKSUM, None))
        self.assertEqual(state, reduced_state(range(16)) + ({"label": "kept"},))
        back = function(*arguments)
        back.__setstate_cython__(state)
        self.assertEqual((list(back), back.label), (list(m), "kept"))

    def test_the_interpreters_reduce_stays(self):
        for kind in (Matrix, Matrix2D):
            self.assertIn("__reduce_cython__", kind.__dict__)
            self.assertIn("__setstate_cython__", kind.__dict__)
            self.assertNotIn("__reduce__", kind.__dict__)
            self.assertNotIn("__reduce_ex__", kind.__dict__)

    def test_unpickle(self):
        self.assertEqual(list(UNPICKLE(Matrix, CHECKSUM, None)), [0.0] * 16)
        m = UNPICKLE(__pyx_state=reduced_state(range(16)), __pyx_checksum=CHECKSUM, __pyx_type=Matrix)
        self.assertEqual(list(m), [float(i) for i in range(16)])
        self.assertIs(type(UNPICKLE(Scripted, CHECKSUM, None)), Scripted)

    def test_wrong_checksum(self):
        for function in (UNPICKLE, UNPICKLE_2D):
            for checksum in (1, 0xb3f0caf):
                with self.assertRaises(pickle.PickleError) as caught:
                    function(Matrix2D, checksum, None)
                self.assertEqual(
                    str(caught.exception),
                    "Incompatible checksums (%d vs 0x4c7d1e1 = (m, wdw, wdx, wdy, wdz, xdw, xdx, xdy, xdz, "
                    "ydw, ydx, ydy, ydz, zdw, zdx, zdy, zdz))" % checksum)

    def test_refusals(self):
        good = reduced_state(range(16))
        cases = [
            (lambda: UNPICKLE(Matrix, CHECKSUM, list(good)), TypeError, "Expected tuple, got list"),
            (lambda: UNPICKLE(Matrix, CHECKSUM, ([1],) + good[1:]), IndexError,
             "too many values found during array assignment, expected 0"),
            (lambda: UNPICKLE(Matrix, CHECKSUM, good[:5]), IndexError, "tuple index out of range"),
            (lambda: UNPICKLE(Matrix, CHECKSUM, (5,) + good[1:]), TypeError, "'int' object is not iterable"),
            (lambda: UNPICKLE(Matrix, CHECKSUM, good[:3] + ("x",) + good[4:]), TypeError, "a float is required"),
            (lambda: UNPICKLE(Matrix, "1", None), TypeError, "an integer is required"),
            (lambda: identity().__setstate_cython__(list(good)), TypeError, "Expected tuple, got list"),
            (lambda: identity().__setstate_cython__(None), TypeError, "'NoneType' object is not subscriptable"),
            (lambda: UNPICKLE(Matrix, CHECKSUM), TypeError,
             COUNT % ("__pyx_unpickle_Matrix", "exactly", 3, "s", 2)),
        ]
        for call, error, message in cases:
            with self.assertRaises(error) as caught:
                call()
            self.assertEqual(str(caught.exception), message)

    def test_only_matrix_types_are_made(self):
        # The state is written into the new object's floats: another type
        # must never get that far.
        for function, kind in [(UNPICKLE, int), (UNPICKLE, object), (UNPICKLE_2D, Matrix), (UNPICKLE_2D, Scripted)]:
            self.assertRaises(TypeError, function, kind, CHECKSUM, reduced_state(range(16)))

    def test_empty_iterables_assign_nothing_to_m(self):
        state = ((),) + reduced_state(range(16))[1:]
        m = identity()
        m.__setstate_cython__(state)
        self.assertEqual(list(m), [float(i) for i in range(16)])
        # Values are stored one by one, in the state's order.
        with self.assertRaises(TypeError):
            m.__setstate_cython__(([], 7.0, 8.0, "x") + state[4:])
        self.assertEqual((m.wdw, m.wdx, m.wdy), (7.0, 8.0, 13.0))


if __name__ == "__main__":
    unittest.main()
