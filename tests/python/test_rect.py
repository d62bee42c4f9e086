"""gorble_sdl2.rect: Rect, flatten and the native to_sdl_rect."""

import copy
import pickle
import unittest
import weakref

import gorble_sdl2.rect
from gorble_sdl2.rect import Rect, flatten

import _convtest
import support

NOT_RECT = "Argument must be a rect style object."
NO_INT = "an integer is required"
TOO_LARGE = "value too large to convert to int"
TOO_MANY_2 = "too many values to unpack (expected 2)"
NO_DEL = "__del__"
NO_LEN_INT = "object of type 'int' has no len()"


def fields(r):
    return (r.x, r.y, r.w, r.h)


class Sub(Rect):
    pass


class ConstructionTest(support.TestCase):

    def test_forms(self):
        cases = [
            ((1, 2, 3, 4), (1, 2, 3, 4)),
            (((1, 2, 3, 4),), (1, 2, 3, 4)),
            (([1, 2, 3, 4],), (1, 2, 3, 4)),
            (((1, 2), (3, 4)), (1, 2, 3, 4)),
            ((Rect(1, 2, 3, 4),), (1, 2, 3, 4)),
            ((Sub(1, 2, 3, 4),), (1, 2, 3, 4)),
            (((1, 2),), (1, 2, 0, 0)),
            ((iter([5, 6]), xrange(7, 9)), (5, 6, 7, 8)),
            ((1.9, -1.9, 0, 0), (1, -1, 0, 0)),
            ((True, 2L, 2 ** 31 - 1, -2 ** 31), (1, 2, 2 ** 31 - 1, -2 ** 31)),
        ]
        for args, expected in cases:
            self.assertEqual(fields(Rect(*args)), expected, args)

    def test_refusals(self):
        cases = [
            ((), TypeError, NOT_RECT),
            ((1, 2, 3), TypeError, NOT_RECT),
            ((1, 2, 3, 4, 5), TypeError, NOT_RECT),
            (((1, 2, 3),), TypeError, NOT_RECT),
            ((5,), TypeError, NO_LEN_INT),
            ((None,), TypeError, "object of type 'NoneType' has no len()"),
            (("abcd",), TypeError, NO_INT),
            ((((1, 2), (3, 4)),), TypeError, NO_INT),
            ((2147483648, 0, 0, 0), OverflowError, TOO_LARGE),
            ((0, 0, 0, -2147483649), OverflowError, TOO_LARGE),
            (((1, 2, 3), (4, 5)), ValueError, TOO_MANY_2),
            (((1,), (4, 5)), ValueError, "need more than 1 value to unpack"),
        ]
        for args, error, message in cases:
            self.assertRaisesMessage(error, message, Rect, *args)

    def test_keywords_are_refused(self):
        self.assertRaisesMessage(TypeError, "__init__() got an unexpected keyword argument 'x'", Rect, x=1)

    def test_failed_reinit_changes_nothing(self):
        r = Rect(1, 2, 3, 4)
        self.assertRaises(TypeError, r.__init__, 5, 6, 7, "x")
        self.assertEqual(fields(r), (1, 2, 3, 4))
        r.__init__((9, 8))
        self.assertEqual(fields(r), (9, 8, 0, 0))

    def test_new_object_is_zero(self):
        self.assertEqual(fields(Rect.__new__(Rect)), (0, 0, 0, 0))

    def test_printed_form(self):
        r = Rect(1, -2, 3, 4)
        self.assertEqual(repr(r), "<rect(1, -2, 3, 4)>")
        self.assertEqual(str(r), "<rect(1, -2, 3, 4)>")

    def test_no_instance_dictionary(self):
        self.assertRaises(AttributeError, setattr, Rect(0, 0, 0, 0), "colour", 1)

    def test_weak_references(self):
        r = Rect(1, 2, 3, 4)
        ref = weakref.ref(r)
        self.assertIs(ref(), r)
        del r
        self.assertIsNone(ref())


class ComparisonTest(support.TestCase):

    def test_equality(self):
        r = Rect(1, 2, 3, 4)
        self.assertTrue(r == (1, 2, 3, 4))
        self.assertTrue(r == [1, 2, 3, 4])
        self.assertTrue((1, 2, 3, 4) == r)
        self.assertTrue(Rect(1, 2, 0, 0) == (1, 2))
        self.assertTrue(r == Sub(1, 2, 3, 4))
        self.assertTrue(r != Rect(1, 2, 3, 5))
        self.assertFalse(r != (1, 2, 3, 4))
        self.assertIs(r == (1, 2, 3, 5), False)
        self.assertIs(r != (1, 2, 3, 5), True)

    def test_ordering_gives_none(self):
        for result in (Rect(1, 2, 3, 4) < Rect(5, 6, 7, 8), Rect(1, 2, 3, 4) >= (0, 0, 0, 0)):
            self.assertIsNone(result)

    def test_non_rectangles_raise(self):
        self.assertRaises(TypeError, lambda: Rect(0, 0, 0, 0) == None)
        self.assertRaises(TypeError, lambda: Rect(0, 0, 0, 0) != 5)
        self.assertRaises(TypeError, lambda: Rect(0, 0, 0, 0) < "abc")

    def test_equality_reads_the_others_attributes(self):
        class Shifted(Rect):
            x = property(lambda self: 100)
        self.assertTrue(Sub(100, 2, 3, 4) == Shifted(1, 2, 3, 4))
        self.assertFalse(Sub(1, 2, 3, 4) == Shifted(1, 2, 3, 4))

    def test_hash_and_truth(self):
        self.assertRaisesMessage(TypeError, "unhashable type: 'gorble_sdl2.rect.Rect'", hash, Rect(0, 0, 0, 0))
        self.assertRaises(TypeError, set, [Rect(1, 2, 3, 4)])
        self.assertTrue(Rect(0, 0, 0, 0))


class SequenceTest(support.TestCase):

    def test_reading(self):
        r = Rect(1, 2, 3, 4)
        self.assertEqual(len(r), 4)
        self.assertEqual(r[0], 1)
        self.assertEqual(r[-1], 4)
        self.assertEqual(r[1:3], (2, 3))
        self.assertEqual(r[::-1], (4, 3, 2, 1))
        self.assertEqual(list(r), [1, 2, 3, 4])
        self.assertEqual(tuple(r), (1, 2, 3, 4))
        self.assertTrue(3 in r)
        self.assertFalse(5 in r)
        self.assertRaisesMessage(IndexError, "tuple index out of range", lambda: r[4])

    def test_iterator_is_a_snapshot(self):
        r = Rect(1, 2, 3, 4)
        it = iter(r)
        r[0] = 9
        self.assertEqual(next(it), 1)

    def test_assignment(self):
        cases = [
            (0, 5.7, (5, 2, 3, 4)),
            (1.0, 9, (1, 9, 3, 4)),
            (True, 8, (1, 8, 3, 4)),
            (3, -1, (1, 2, 3, -1)),
            (2L, 2147483647, (1, 2, 2147483647, 4)),
        ]
        for key, value, expected in cases:
            r = Rect(1, 2, 3, 4)
            r[key] = value
            self.assertEqual(fields(r), expected, (key, value))

    def test_assignment_refusals(self):
        cases = [
            (-1, 0, IndexError, (-1,)),
            (4, 0, IndexError, (4,)),
            (slice(0, 2), (1, 2), IndexError, (slice(0, 2),)),
            ((0, 1), 0, IndexError, ((0, 1),)),
            (0, "a", TypeError, (NO_INT,)),
            (0, 2 ** 31, OverflowError, (TOO_LARGE,)),
        ]
        for key, value, error, args in cases:
            r = Rect(1, 2, 3, 4)
            with self.assertRaises(error) as caught:
                r[key] = value
            self.assertEqual(caught.exception.args, args)
            self.assertEqual(fields(r), (1, 2, 3, 4))

    def test_deletion(self):
        r = Sub(1, 2, 3, 4)
        with self.assertRaises(NotImplementedError) as caught:
            del r[0]
        self.assertEqual(str(caught.exception), "Subscript deletion not supported by Sub")
        with self.assertRaises(NotImplementedError) as caught:
            del Rect(0, 0, 0, 0)[0]
        self.assertEqual(str(caught.exception), "Subscript deletion not supported by gorble_sdl2.rect.Rect")


class PicklingTest(support.TestCase):

    def test_round_trips(self):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            for r in (Rect(1, 2, 3, 4), Sub(-5, 6, 7, -8)):
                loaded = pickle.loads(pickle.dumps(r, protocol))
                self.assertIs(type(loaded), Rect)
                self.assertEqual(fields(loaded), fields(r))

    def test_reduce_and_copying(self):
        self.assertEqual(Sub(1, 2, 3, 4).__reduce__(), (Rect, (1, 2, 3, 4)))
        for duplicate in (copy.copy, copy.deepcopy):
            r = Rect(1, 2, 3, 4)
            d = duplicate(r)
            self.assertIsNot(d, r)
            self.assertEqual(fields(d), (1, 2, 3, 4))


class FlattenTest(support.TestCase):

    def test_flatten(self):
        self.assertEqual(flatten(), ())
        self.assertEqual(flatten(5), 5)
        self.assertEqual(flatten((1, 2)), (1, 2))
        self.assertEqual(flatten(1, 2), (1, 2))
        self.assertRaisesMessage(TypeError, "flatten() got an unexpected keyword argument 'k'", flatten, k=1)

    def test_module(self):
        self.assertEqual(gorble_sdl2.rect.__name__, "gorble_sdl2.rect")
        self.assertTrue(gorble_sdl2.rect.__file__.endswith("rect.so"))


class AttributeTest(support.TestCase):

    def test_reading(self):
        r = Rect(3, 4, 10, 5)
        expected = {
            "left": 3, "top": 4, "width": 10, "height": 5, "right": 13, "bottom": 9,
            "size": (10, 5), "topleft": (3, 4), "topright": (13, 4), "bottomright": (13, 9),
            "bottomleft": (3, 9), "centerx": 8, "centery": 6, "center": (8, 6), "midtop": (8, 4),
            "midleft": (3, 6), "midbottom": (8, 9), "midright": (13, 6), "x": 3, "y": 4, "w": 10, "h": 5,
        }
        for name, value in expected.items():
            self.assertEqual(getattr(r, name), value, name)

    def test_centres_halve_toward_minus_infinity(self):
        cases = [((0, 0, 5, 5), 2), ((10, 0, -3, 0), 8), ((0, 0, -5, 1), -3), ((0, 0, -1, 1), -1)]
        for r, centerx in cases:
            self.assertEqual(Rect(r).centerx, centerx, r)
            self.assertEqual(Rect(r[1], r[0], r[3], r[2]).centery, centerx, r)

    def test_edges_do_not_wrap(self):
        r = Rect(2147483647, 0, 10, 0)
        self.assertEqual(r.right, 2147483657)
        self.assertEqual(Rect(2147483647, 0, 2147483647, 0).centerx, 2147483647 + 1073741823)
        r.right = 2147483657
        self.assertEqual(r.x, 2147483647)

    def test_assignment(self):
        cases = [
            ((0, 0, 5, 5), "centerx", 10, (8, 0, 5, 5)),
            ((0, 0, -5, 1), "centerx", 0, (3, 0, -5, 1)),
            ((3, 4, 10, 2), "right", 20, (10, 4, 10, 2)),
            ((3, 4, 10, 2), "bottom", 0, (3, -2, 10, 2)),
            ((0, 0, 10, 10), "right", 15.5, (5, 0, 10, 10)),
            ((0, 0, 10, 10), "right", 4.5, (-5, 0, 10, 10)),
            ((0, 0, 10, 10), "width", -5, (0, 0, -5, 10)),
            ((0, 0, 10, 10), "left", 2147483647, (2147483647, 0, 10, 10)),
            ((0, 0, 10, 10), "left", True, (1, 0, 10, 10)),
            ((0, 0, 10, 10), "h", 2.9, (0, 0, 10, 2)),
            ((0, 0, 10, 10), "size", iter([4, 5]), (0, 0, 4, 5)),
            ((0, 0, 5, 4), "center", (12, 12), (10, 10, 5, 4)),
            ((0, 0, 10, 5), "topright", (20, 30), (10, 30, 10, 5)),
            ((0, 0, 10, 5), "midbottom", (20, 30), (15, 25, 10, 5)),
            ((0, 0, 10, 5), "bottomright", [20, 30], (10, 25, 10, 5)),
            ((0, 0, 10, 5), "bottomleft", (1, 2), (1, -3, 10, 5)),
            ((0, 0, 10, 5), "midtop", (1, 2), (-4, 2, 10, 5)),
            ((0, 0, 10, 5), "midleft", (1, 2), (1, 0, 10, 5)),
            ((0, 0, 10, 5), "midright", (1, 2), (-9, 0, 10, 5)),
            ((0, 0, 10, 5), "topleft", (7, 8), (7, 8, 10, 5)),
        ]
        for start, name, value, expected in cases:
            r = Rect(start)
            setattr(r, name, value)
            self.assertEqual(fields(r), expected, (start, name, value))

    def test_assignment_refusals(self):
        # (attribute, value, error, message, fields afterwards) on (0, 0, 10, 10)
        cases = [
            ("left", 2147483648, OverflowError, TOO_LARGE, (0, 0, 10, 10)),
            ("left", "3", TypeError, NO_INT, (0, 0, 10, 10)),
            ("right", "3", TypeError, None, (0, 0, 10, 10)),
            ("size", [1, 2, 3], ValueError, TOO_MANY_2, (0, 0, 10, 10)),
            ("size", (1,), ValueError, "need more than 1 value to unpack", (0, 0, 10, 10)),
            ("size", (1, "a"), TypeError, NO_INT, (0, 0, 10, 10)),
            ("topleft", (1, "a"), TypeError, NO_INT, (1, 0, 10, 10)),
            ("center", Rect(1, 2, 3, 4), ValueError, TOO_MANY_2, (0, 0, 10, 10)),
            ("center", 5, TypeError, "'int' object is not iterable", (0, 0, 10, 10)),
        ]
        for name, value, error, message, after in cases:
            r = Rect(0, 0, 10, 10)
            self.assertRaisesMessage(error, message, setattr, r, name, value)
            self.assertEqual(fields(r), after, (name, value))

    def test_deletion(self):
        names = ["left", "top", "width", "height", "right", "bottom", "size", "topleft", "topright",
                 "bottomright", "bottomleft", "centerx", "centery", "center", "midtop", "midleft",
                 "midbottom", "midright", "x", "y", "w", "h"]
        r = Rect(1, 2, 3, 4)
        for name in names:
            self.assertRaisesMessage(NotImplementedError, NO_DEL, delattr, r, name)
        self.assertEqual(fields(r), (1, 2, 3, 4))

    def test_subclass_overrides_take_part(self):
        class Wide(Rect):
            width = property(lambda self: 100, lambda self, v: None)
        r = Wide(1, 2, 3, 4)
        self.assertEqual(r.right, 101)
        self.assertEqual(r.topright, (101, 2))
        r.right = 111
        self.assertEqual(fields(r), (11, 2, 3, 4))


class MoveInflateClampTest(support.TestCase):

    def test_copy(self):
        r = Rect(1, 2, 3, 4)
        c = r.copy()
        self.assertIsNot(c, r)
        c.x = 9
        self.assertEqual(fields(r), (1, 2, 3, 4))
        self.assertIs(type(Sub(1, 2, 3, 4).copy()), Rect)

    def test_move(self):
        cases = [
            ((1, 2, 3, 4), (10, -20), (11, -18, 3, 4)),
            ((1, 2, 3, 4), ((10, -20),), (11, -18, 3, 4)),
            ((1, 2, 3, 4), ([10, -20],), (11, -18, 3, 4)),
            ((0, 0, 1, 1), (0.7, -0.7), (0, 0, 1, 1)),
            ((1, 1, 1, 1), (-1.5, 0), (0, 1, 1, 1)),
        ]
        for start, args, expected in cases:
            r = Rect(start)
            self.assertEqual(fields(r.move(*args)), expected, args)
            self.assertEqual(fields(r), start)
            self.assertIsNone(r.move_ip(*args))
            self.assertEqual(fields(r), expected)

    def test_move_refusals(self):
        cases = [
            ((), ValueError, "need more than 0 values to unpack"),
            ((1, 2, 3), ValueError, "too many values to unpack (expected 2)"),
            ((5,), TypeError, "'int' object is not iterable"),
            (("a", 1), TypeError, None),
        ]
        for args, error, message in cases:
            r = Rect(1, 2, 3, 4)
            self.assertRaisesMessage(error, message, r.move, *args)
            self.assertRaisesMessage(error, message, r.move_ip, *args)
            self.assertEqual(fields(r), (1, 2, 3, 4))
        self.assertRaisesMessage(TypeError, "move() got an unexpected keyword argument 'x'", Rect(0, 0, 1, 1).move, x=1)

    def test_move_ip_stores_field_by_field(self):
        r = Rect(2147483647, 0, 1, 1)
        self.assertRaisesMessage(OverflowError, TOO_LARGE, r.move_ip, 1, 0)
        self.assertEqual(fields(r), (2147483647, 0, 1, 1))
        r = Rect(0, 2147483647, 1, 1)
        self.assertRaisesMessage(OverflowError, TOO_LARGE, r.move_ip, 5, 1)
        self.assertEqual(fields(r), (5, 2147483647, 1, 1))

    def test_inflate(self):
        # (x, w) before, growth, (x, w) after; the same on the vertical axis
        cases = [
            ((0, 10), 1, (0, 11)), ((0, 10), 2, (-1, 12)), ((0, 10), -1, (1, 9)),
            ((0, 10), -3, (2, 7)), ((0, 11), 1, (-1, 12)), ((0, 11), -1, (0, 10)),
            ((0, 2), -5, (3, -3)), ((0, 10), 0.5, (0, 10)), ((0, 10), -0.5, (1, 9)),
        ]
        for (x, w), growth, (x2, w2) in cases:
            r = Rect(x, x, w, w)
            self.assertEqual(fields(r.inflate(growth, growth)), (x2, x2, w2, w2), (x, w, growth))
            self.assertEqual(fields(r), (x, x, w, w))
            self.assertIsNone(r.inflate_ip((growth, growth)))
            self.assertEqual(fields(r), (x2, x2, w2, w2))

    def test_clamp(self):
        cases = [
            ((-10, 50, 20, 20), (0, 0, 100, 100), (0, 50, 20, 20)),
            ((95, 95, 20, 20), (0, 0, 100, 100), (80, 80, 20, 20)),
            ((500, 500, 100, 100), (0, 0, 100, 100), (0, 0, 100, 100)),
            ((0, 0, 150, 10), (0, 0, 100, 100), (-25, 45, 150, 10)),
            ((0, 0, 10, 150), (0, 0, 100, 100), (45, -25, 10, 150)),
            ((3, 3, 13, 13), (0, 0, 10, 10), (-1, -1, 13, 13)),
            ((0, 0, 5, 5), (10, 10, 20, 20), (10, 10, 5, 5)),
            ((50, 50, 5, 5), Rect(0, 0, 100, 100), (50, 50, 5, 5)),
        ]
        for start, other, expected in cases:
            r = Rect(start)
            self.assertEqual(fields(r.clamp(other)), expected, (start, other))
            self.assertEqual(fields(r), start)
            self.assertIsNone(r.clamp_ip(other))
            self.assertEqual(fields(r), expected)

    def test_clamp_refusals(self):
        r = Rect(1, 2, 3, 4)
        self.assertRaisesMessage(TypeError, NOT_RECT, r.clamp, (1, 2, 3))
        self.assertRaisesMessage(TypeError, "clamp_ip() takes exactly one argument (0 given)", r.clamp_ip)
        self.assertEqual(fields(r), (1, 2, 3, 4))

    def test_copying_forms_use_the_subclass_methods(self):
        calls = []

        class Logged(Rect):
            def copy(self):
                calls.append("copy")
                return Logged(self)

            def move_ip(self, *args):
                calls.append(("move_ip", args))
                Rect.move_ip(self, *args)
        moved = Logged(1, 2, 3, 4).move(1, 1)
        self.assertIs(type(moved), Logged)
        self.assertEqual(calls, ["copy", ("move_ip", (1, 1))])
        self.assertEqual(fields(moved), (2, 3, 3, 4))


class ClipUnionFitTest(support.TestCase):

    def test_clip(self):
        cases = [
            ((0, 0, 10, 10), ((5, 5, 10, 10),), (5, 5, 5, 5)),
            ((0, 0, 10, 10), (2, 3, 4, 100), (2, 3, 4, 7)),
            ((0, 0, 10, 10), ((10, 0, 5, 5),), (0, 0, 0, 0)),
            ((0, 0, 10, 10), ((5, 5, 0, 0),), (5, 5, 0, 0)),
            ((50, 60, 10, 10), ((0, 0, 5, 5),), (0, 0, 0, 0)),
            ((5, 5, 0, 0), ((0, 0, 10, 10),), (5, 5, 0, 0)),
            ((0, 0, 10, 10), (Rect(5, 5, 10, 10), 1, 2, 3), (5, 5, 5, 5)),
            ((-5, -5, 10, 10), ([0, 0, 10, 10],), (0, 0, 5, 5)),
        ]
        for start, args, expected in cases:
            r = Rect(start)
            clipped = r.clip(*args)
            self.assertIs(type(clipped), Rect)
            self.assertEqual(fields(clipped), expected, (start, args))
            self.assertEqual(fields(r), start)
        self.assertEqual(fields(Rect(0, 0, 10, 10).clip(other=2, y=3, w=4, h=100)), (2, 3, 4, 7))

    def test_clip_refusals(self):
        r = Rect(0, 0, 10, 10)
        # An int first argument takes the four-argument constructor form.
        self.assertRaisesMessage(TypeError, NO_INT, r.clip, 5)
        self.assertRaisesMessage(TypeError, "object of type 'long' has no len()", r.clip, 5L, 0, 1, 1)
        self.assertRaisesMessage(TypeError, "clip() takes at least 1 positional argument (0 given)", r.clip)

    def test_union(self):
        cases = [
            ((0, 0, 0, 0), (10, 10, 5, 5), (0, 0, 15, 15)),
            ((1, 2, 3, 4), (1, 2, 3, 4), (1, 2, 3, 4)),
            ((0, 0, 5, 5), (10, -5, 2, 2), (0, -5, 12, 10)),
        ]
        for start, other, expected in cases:
            r = Rect(start)
            self.assertEqual(fields(r.union(other)), expected)
            self.assertEqual(fields(r), start)
            self.assertIsNone(r.union_ip(other))
            self.assertEqual(fields(r), expected)

    def test_union_overflow_keeps_the_rectangle(self):
        r = Rect(0, 0, 1, 1)
        self.assertRaisesMessage(OverflowError, TOO_LARGE, r.union_ip, (2147483647, 0, 1, 1))
        self.assertEqual(fields(r), (0, 0, 1, 1))

    def test_unionall(self):
        r = Rect(0, 0, 1, 1)
        self.assertEqual(fields(r.unionall([(5, 5, 1, 1), (-2, 0, 1, 1)])), (-2, 0, 8, 6))
        self.assertEqual(fields(r.unionall(iter([(5, 5, 1, 1)]))), (0, 0, 6, 6))
        self.assertEqual(fields(r.unionall([])), (0, 0, 1, 1))
        self.assertRaisesMessage(TypeError, "'int' object is not iterable", r.unionall, 5)
        self.assertEqual(fields(r), (0, 0, 1, 1))

    def test_unionall_ip_keeps_the_earlier_unions(self):
        r = Rect(0, 0, 1, 1)
        self.assertRaisesMessage(TypeError, NOT_RECT, r.unionall_ip, [(5, 5, 1, 1), (1, 2, 3), (9, 9, 9, 9)])
        self.assertEqual(fields(r), (0, 0, 6, 6))

    def test_fit(self):
        cases = [
            ((0, 0, 30, 10), (5, 5, 20, 20), (5, 5, 20, 6)),
            ((0, 0, 10, 20), (0, 0, 5, 5), (0, 0, 2, 5)),
            ((3, 4, 100, 50), (0, 0, 33, 33), (0, 0, 33, 16)),
            ((0, 0, 3, 7), (10, 20, 1, 1), (10, 20, 0, 1)),
            ((0, 0, 1, 1), (0, 0, 50, 40), (0, 0, 40, 40)),
        ]
        for start, other, expected in cases:
            r = Rect(start)
            self.assertEqual(fields(r.fit(other)), expected, (start, other))
            self.assertEqual(fields(r), start)

    def test_fit_refusals(self):
        for start in ((0, 0, 0, 5), (0, 0, 5, 0)):
            self.assertRaisesMessage(ZeroDivisionError, "float division by zero", Rect(start).fit, (0, 0, 5, 5))

    def test_normalize(self):
        cases = [
            ((10, 10, -5, -3), (5, 7, 5, 3)),
            ((1, 2, 3, 4), (1, 2, 3, 4)),
            ((-2147483648, 0, -1, 0), (2147483647, 0, 1, 0)),
            ((0, 0, -2147483648, 0), (-2147483648, 0, -2147483648, 0)),
        ]
        for start, expected in cases:
            r = Rect(start)
            self.assertIsNone(r.normalize())
            self.assertEqual(fields(r), expected, start)

    def test_contains(self):
        outer = Rect(0, 0, 10, 10)
        cases = [
            ((0, 0, 10, 10), True), ((1, 1, 2, 2), True), ((0, 0, 0, 0), True), ((5, 5, 0, 0), True),
            ((10, 5, 0, 0), False), ((5, 10, 0, 0), False), ((2, 2, 20, 2), False), ((-1, 0, 5, 5), False),
        ]
        for other, expected in cases:
            self.assertIs(outer.contains(other), expected, other)
        self.assertIs(Rect(0, 0, 0, 10).contains((0, 0, 0, 5)), False)
        self.assertRaisesMessage(TypeError, NOT_RECT, outer.contains, (1, 2, 3))


class CollisionTest(support.TestCase):

    def test_collidepoint(self):
        r = Rect(0, 0, 10, 10)
        cases = [
            ((0, 0), {}, True), ((9, 9), {}, True), ((10, 5), {}, False), ((5, 10), {}, False),
            ((9.5, 9.5), {}, True), ((-0.5, 0), {}, False), (((3, 4),), {}, True),
            (((3, 4), 100), {}, True), ((), {"x": 3, "y": 4}, True), ((3,), {}, False),
            (([3, 4],), {}, False), (([3, 4], 4), {}, False),
        ]
        for args, kwds, expected in cases:
            self.assertIs(r.collidepoint(*args, **kwds), expected, (args, kwds))
        self.assertIs(Rect(0, 0, 0, 10).collidepoint(0, 5), False)

    def test_collidepoint_refusals(self):
        r = Rect(0, 0, 10, 10)
        self.assertRaisesMessage(ValueError, TOO_MANY_2, r.collidepoint, (1, 2, 3))
        self.assertRaisesMessage(ValueError, "need more than 1 value to unpack", r.collidepoint, (1,))

    def test_colliderect(self):
        r = Rect(0, 0, 10, 10)
        cases = [
            ((10, 0, 5, 5), False), ((10, 10, 5, 5), False), ((9, 9, 5, 5), True), ((5, 5, 0, 0), True),
            ((0, 0, 0, 10), False), ((0, 0, 10, 10), True), ((-5, -5, 30, 3), False),
            (Rect(9, 9, 5, 5), True), (Sub(10, 0, 5, 5), False),
        ]
        for other, expected in cases:
            self.assertIs(r.colliderect(other), expected, other)
            self.assertIs(Sub(r).colliderect(other), expected, other)
        self.assertIs(Rect(5, 5, 0, 0).colliderect((5, 5, 0, 0)), False)
        self.assertIs(Rect(10, 10, -5, -5).colliderect((0, 0, 20, 20)), True)
        # Edges are summed without wrapping.
        self.assertIs(Rect(2147483640, 0, 100, 10).colliderect((2147483600, 0, 100, 10)), True)
        self.assertIs(Sub(2147483640, 0, 100, 10).colliderect((2147483600, 0, 100, 10)), True)
        self.assertRaisesMessage(TypeError, NOT_RECT, r.colliderect, (1, 2, 3))

    def test_collidelist(self):
        r = Rect(0, 0, 10, 10)
        items = [(20, 20, 1, 1), (5, 5, 2, 2), (0, 0, 1, 1)]
        self.assertEqual(r.collidelist(items), 1)
        self.assertEqual(r.collidelistall(items), [1, 2])
        self.assertEqual(r.collidelist(tuple(items)), 1)
        self.assertEqual(r.collidelist([]), -1)
        self.assertEqual(r.collidelistall([]), [])
        self.assertRaisesMessage(TypeError, "object of type 'generator' has no len()",
                                 r.collidelist, (i for i in items))

    def test_collidelist_reads_no_more_items_than_the_length(self):
        class Sized(object):
            def __init__(self, n, items):
                self.n, self.items = n, items

            def __len__(self):
                return self.n

            def __iter__(self):
                return iter(self.items)
        r = Rect(0, 0, 10, 10)
        self.assertEqual(r.collidelistall(Sized(2, [(1, 1, 1, 1)] * 3)), [0, 1])
        self.assertEqual(r.collidelistall(Sized(5, [(50, 50, 1, 1), (1, 1, 1, 1)])), [1])
        self.assertEqual(r.collidelist(Sized(1, [(50, 50, 1, 1), (1, 1, 1, 1)])), -1)

        class SizedOnly(object):
            def __len__(self):
                return 3
        self.assertRaisesMessage(TypeError, "zip argument #2 must support iteration", r.collidelist, SizedOnly())

    def test_collidelist_stops_at_first_refused_item(self):
        r = Rect(0, 0, 10, 10)
        self.assertRaisesMessage(TypeError, NO_LEN_INT, r.collidelist, [(20, 20, 1, 1), 7, (0, 0, 1, 1)])
        self.assertEqual(r.collidelist([(0, 0, 1, 1), 7]), 0)

    def test_collidedict(self):
        r = Rect(0, 0, 10, 10)
        d = {1: (20, 20, 1, 1), 2: (5, 5, 2, 2)}
        self.assertEqual(r.collidedict(d), (2, (5, 5, 2, 2)))
        self.assertEqual(r.collidedict(d, 1), (2, (5, 5, 2, 2)))
        self.assertEqual(r.collidedict(other_dict=d, rects_values=1), (2, (5, 5, 2, 2)))
        self.assertEqual(r.collidedictall(d), [(2, (5, 5, 2, 2))])
        self.assertIsNone(r.collidedict({}))
        self.assertEqual(r.collidedictall({}), [])
        self.assertRaisesMessage(TypeError, NO_LEN_INT, r.collidedict, {(5, 5, 2, 2): 7})

    def test_collidedict_other_mappings(self):
        class Ordered(dict):
            def iteritems(self):
                return iter([("a", (50, 50, 1, 1)), ("b", (1, 1, 1, 1)), ("c", (2, 2, 1, 1))])
        r = Rect(0, 0, 10, 10)
        self.assertEqual(r.collidedict(Ordered()), ("b", (1, 1, 1, 1)))
        self.assertEqual(r.collidedictall(Ordered()), [("b", (1, 1, 1, 1)), ("c", (2, 2, 1, 1))])

        class Bad(object):
            def iteritems(self):
                return [(1, 2, 3)]
        self.assertRaisesMessage(ValueError, "too many values to unpack (expected 2)", r.collidedict, Bad())
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'iteritems'",
                                 r.collidedict, None)
        self.assertRaisesMessage(AttributeError, "'list' object has no attribute 'iteritems'",
                                 r.collidedictall, [])

    def test_collidedict_refuses_a_changing_dictionary(self):
        d = {1: (50, 50, 1, 1), 2: (60, 60, 1, 1)}

        class Growing(Rect):
            def colliderect(self, other):
                d[len(d) + 10] = (0, 0, 1, 1)
                return False
        self.assertRaisesMessage(RuntimeError, "dictionary changed size during iteration",
                                 Growing(0, 0, 10, 10).collidedict, d)

    def test_collision_methods_use_the_subclass_colliderect(self):
        class Always(Rect):
            def colliderect(self, other):
                return True
        r = Always(0, 0, 1, 1)
        self.assertEqual(r.collidelistall([(50, 50, 1, 1), (60, 60, 1, 1)]), [0, 1])
        # clip cuts by the edges even of rectangles that do not meet.
        self.assertEqual(fields(r.clip((50, 50, 1, 1))), (50, 50, -49, -49))


class NativeInterfaceTest(support.TestCase):
    """to_sdl_rect and the type, imported natively by _convtest."""

    def test_published_names(self):
        table = gorble_sdl2.rect.__pyx_capi__
        self.assertEqual(table.keys(), ["to_sdl_rect"])
        self.assertEqual(support.capsule_name(table["to_sdl_rect"]),
                         "int (PyObject *, SDL_Rect *, "
                         "struct __pyx_opt_args_11gorble_sdl2_4rect_to_sdl_rect *__pyx_optional_args)")

    def test_conversions(self):
        cases = [
            (Rect(1, 2, 3, 4), (1, 2, 3, 4)),
            (Sub(-1, -2, 3, 4), (-1, -2, 3, 4)),
            ((3, 4), (3, 4, 3, 4)),
            ([1.5, 2, 3, 4], (1, 2, 3, 4)),
            (xrange(4), (0, 1, 2, 3)),
            (bytearray(b"\x01\x02"), (1, 2, 1, 2)),
        ]
        for value, expected in cases:
            self.assertEqual(_convtest.to_sdl_rect(value), expected, value)

    def test_refusals_hide_the_cause(self):
        for value in (((1, 2), (3, 4)), None, 7, (2147483648, 0, 0, 0), (1, 2, 3), "ab", [1, 2, "x", 4]):
            self.assertRaisesMessage(TypeError, NOT_RECT, _convtest.to_sdl_rect, value)
            self.assertRaisesMessage(TypeError, "Argument dest must be a rect style object.",
                                     _convtest.to_sdl_rect, value, "dest")
        self.assertRaisesMessage(TypeError, NOT_RECT, _convtest.to_sdl_rect, None, "")
        self.assertRaisesMessage(TypeError, NOT_RECT, _convtest.to_sdl_rect, None, "dest", 0)
        self.assertRaisesMessage(TypeError, "Argument (1, 2) must be a rect style object.",
                                 _convtest.to_sdl_rect, None, (1, 2))

    def test_list_changed_by_a_conversion(self):
        # An item's __int__ empties the list being read: the items already
        # taken stay alive and the conversion goes on safely.
        items = []

        class Emptying(object):
            def __int__(self):
                del items[:]
                return 7
        items.extend([Emptying(), 2, 3, 4])
        self.assertEqual(_convtest.to_sdl_rect(items), (7, 2, 3, 4))

    def test_layout_read_directly(self):
        self.assertEqual(_convtest.rect_fields(Sub(5, 6, 7, 8)), (5, 6, 7, 8))


if __name__ == "__main__":
    unittest.main()
