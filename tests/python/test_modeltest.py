"""The model module's type and function behave as every module's do."""

import gc
import unittest

import _modeltest
import support
from _modeltest import Box


class BoxTest(support.TestCase):

    def test_content(self):
        self.assertIsNone(Box().content)
        self.assertEqual(Box(5).content, 5)
        self.assertEqual(Box(content="x").describe(), "Box('x')")
        box = Box()
        box.content = [1]
        self.assertEqual(box.describe(), "Box([1])")

    def test_arguments(self):
        self.assertRaisesMessage(TypeError, "__init__() takes at most 1 positional argument (2 given)", Box, 1, 2)
        self.assertRaisesMessage(TypeError, "__init__() got an unexpected keyword argument 'other'", Box, other=1)

    def test_a_cycle_through_the_content_is_collected(self):
        gc.collect()
        box = Box()
        box.content = box
        del box
        self.assertGreaterEqual(gc.collect(), 1)

    def test_describe_keeps_the_content_a_repr_replaces(self):
        class Emptying(object):
            def __repr__(self):
                box.content = None
                return "emptied" * 100000

        box = Box(Emptying())
        self.assertEqual(len(box.describe()), len("Box()") + 700000)
        self.assertIsNone(box.content)


class TwiceTest(support.TestCase):

    def test_twice(self):
        for value, expected in [(21, 42), (-3, -6), (True, 2), (2 ** 31 - 1, 2 ** 32 - 2)]:
            self.assertEqual(_modeltest.twice(value), expected)
        self.assertRaisesMessage(TypeError, "an integer is required", _modeltest.twice, "2")
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", _modeltest.twice, 2 ** 31)


if __name__ == "__main__":
    unittest.main()
