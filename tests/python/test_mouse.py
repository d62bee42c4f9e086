"""gorble_sdl2.mouse: the pointer as SDL sees it.

Under the offscreen driver no window has the mouse focus and no button is
held; the pointer is placed for the tests through SDL itself.
"""

import ctypes
import unittest

import gorble_sdl2.display as display
import gorble_sdl2.mouse as mouse

import _windowtest
import support

SDL = ctypes.CDLL(None)
SDL.SDL_WarpMouseInWindow.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]


class MouseTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        display.init()
        display.set_mode((64, 48))

    @classmethod
    def tearDownClass(cls):
        display.quit()

    def test_state(self):
        self.assertEqual(mouse.get_pressed(), (0, 0, 0))
        self.assertIs(mouse.get_focused(), False)
        SDL.SDL_WarpMouseInWindow(_windowtest.fields(display.get_window())[0], 10, 20)
        self.assertEqual(mouse.get_pos(), (10, 20))
        dx, dy = mouse.get_rel()
        self.assertEqual((type(dx), type(dy)), (int, int))
        self.assertEqual(mouse.get_rel(), (0, 0))  # gathered motion is used up

    def test_set_pos_without_focus_does_not_move(self):
        SDL.SDL_WarpMouseInWindow(_windowtest.fields(display.get_window())[0], 3, 4)
        for pos in [(10, 20), [10, 20], iter((10, 20)), (10.9, 20)]:
            self.assertIsNone(mouse.set_pos(pos))
        self.assertEqual(mouse.get_pos(), (3, 4))

    def test_set_pos_refusals(self):
        class Bad(object):
            def __int__(self):
                return "x"
        cases = [
            ((1, 2, 3), ValueError, "too many values to unpack (expected 2)"),
            ((1,), ValueError, "need more than 1 value to unpack"),
            ((), ValueError, "need more than 0 values to unpack"),
            ((2 ** 40, 0), OverflowError, "value too large to convert to int"),
            (("a", 0), TypeError, "an integer is required"),
            ((0, Bad()), TypeError, "__int__ returned non-int (type str)"),
            (5, TypeError, None),
        ]
        for pos, exc, message in cases:
            self.assertRaisesMessage(exc, message, mouse.set_pos, pos)

    def test_visibility(self):
        for visible, shown in [(None, 0), (0, 0), ("yes", 1), (False, 0), (True, 1)]:
            self.assertIsNone(mouse.set_visible(visible))
            self.assertEqual(SDL.SDL_ShowCursor(-1), shown, visible)

        class Untestable(object):
            def __nonzero__(self):
                raise KeyError("truth")
        self.assertRaises(KeyError, mouse.set_visible, Untestable())

    def test_classic_calls_do_nothing(self):
        self.assertIsNone(mouse.set_cursor((8, 8), (0, 0), (0,) * 8, (0,) * 8))
        self.assertIsNone(mouse.set_cursor(size=1, hotspot=2, xormasks=3, andmasks=4))
        for function in [mouse.get_cursor, mouse.init, mouse.quit]:
            self.assertIsNone(function())
        cases = [
            ((1, 2, 3), {}, "set_cursor() takes exactly 4 positional arguments (3 given)"),
            ((1, 2, 3, 4), {"size": 1}, "set_cursor() got multiple values for keyword argument 'size'"),
            ((1, 2, 3, 4), {"shape": 1}, "set_cursor() got an unexpected keyword argument 'shape'"),
        ]
        for args, kwds, message in cases:
            self.assertRaisesMessage(TypeError, message, mouse.set_cursor, *args, **kwds)
        self.assertRaises(TypeError, mouse.get_pos, 1)
        self.assertRaises(TypeError, mouse.set_visible)


if __name__ == "__main__":
    unittest.main()
