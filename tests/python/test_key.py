"""gorble_sdl2.key: keyboard state, modifiers, key names, text input and the
screen keyboard.  The offscreen driver has no keyboard focus and no screen
keyboard, and no key is held."""

import pickle
import unittest

import gorble_sdl2.display as display
import gorble_sdl2.key as key
from gorble_sdl2.key import KeyboardState

import support

OUT_OF_RANGE = "Out of range."
NOT_RECT = "Argument must be a rect style object."


class KeyboardStateTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        display.init()

    def test_lookup(self):
        state = key.get_pressed()
        self.assertIsInstance(state, KeyboardState)
        for code in [0, 97, 127, 0x40000039, 0x4000011A, -5, 0x40000200, 2 ** 31 - 1, 5.9]:
            self.assertEqual(state[code], 0, code)
        for code in [128, 0x40000038]:
            self.assertRaisesMessage(IndexError, OUT_OF_RANGE, state.__getitem__, code)
        # Iteration visits codes from 0 and ends at the first one refused.
        self.assertEqual(list(state), [0] * 128)

    def test_lookup_refusals(self):
        state = KeyboardState()
        cases = [
            (2 ** 31, OverflowError, "value too large to convert to int"),
            ("a", TypeError, "an integer is required"),
        ]
        for code, exc, message in cases:
            self.assertRaisesMessage(exc, message, state.__getitem__, code)
        shell = KeyboardState.__new__(KeyboardState)
        self.assertRaisesMessage(IndexError, OUT_OF_RANGE, shell.__getitem__, 97)

    def test_construction_and_pickling(self):
        cases = [
            ((1,), {}, "__init__() takes exactly 0 positional arguments (1 given)"),
            ((), {"x": 1}, "__init__() got an unexpected keyword argument 'x'"),
        ]
        for args, kwds, message in cases:
            self.assertRaisesMessage(TypeError, message, KeyboardState, *args, **kwds)
        no_reduce = "no default __reduce__ due to non-trivial __cinit__"
        self.assertRaisesMessage(TypeError, no_reduce, pickle.dumps, KeyboardState())
        self.assertRaisesMessage(TypeError, no_reduce, KeyboardState().__setstate__, None)

        class Sub(KeyboardState):
            pass
        self.assertEqual(Sub()[97], 0)


class KeyTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        display.init()

    def tearDown(self):
        display.quit()
        key.stop_text_input()

    def test_mods(self):
        for mods in [0x1000, 0x3, 0xFFFFFFFF, 0]:
            self.assertIsNone(key.set_mods(mods))
        self.assertEqual(key.get_mods(), 0)
        key.set_mods(0xFFFF2001)  # SDL keeps the low 16 bits
        self.assertEqual(key.get_mods(), 0x2001)
        cases = [
            (-1, OverflowError, "can't convert negative value to SDL_Keymod"),
            (2 ** 32, OverflowError, "value too large to convert to SDL_Keymod"),
            ("a", TypeError, "an integer is required"),
        ]
        for value, exc, message in cases:
            self.assertRaisesMessage(exc, message, key.set_mods, value)
        self.assertEqual(key.get_mods(), 0x2001)
        key.set_mods(0)

    def test_name(self):
        for code, name in [(97, "A"), (13, "Return"), (0x40000039, "CapsLock"), (0, ""), (0xE9, "\xc3\xa9")]:
            self.assertEqual(key.name(code), name, code)
        self.assertRaisesMessage(OverflowError, "value too large to convert to int32_t", key.name, 2 ** 31)
        self.assertRaisesMessage(TypeError, "an integer is required", key.name, "a")
        out_of_range = "key must be a key code (0 to 0x10ffff, or 0x40000000 to 0x400001ff), not %d"
        for code in [-1, 0x110000, 0x3FFFFFFF, 0x40000200, 2 ** 31 - 1, -2 ** 31]:
            self.assertRaisesMessage(ValueError, out_of_range % code, key.name, code)

    def test_repeat(self):
        self.assertIsNone(key.set_repeat(500, 30))
        self.assertIsNone(key.set_repeat(interval="not converted"))
        self.assertEqual(key.get_repeat(), (0, 0))
        self.assertRaisesMessage(TypeError, "set_repeat() takes at most 2 positional arguments (3 given)",
                                 key.set_repeat, 1, 2, 3)
        self.assertRaisesMessage(TypeError, "set_repeat() got an unexpected keyword argument 'rate'",
                                 key.set_repeat, rate=1)

    def test_text_input_flag(self):
        self.assertIs(key.text_input, False)
        self.assertEqual(key.has_screen_keyboard_support(), 0)
        key.start_text_input()
        self.assertIs(key.text_input, True)
        key.stop_text_input()
        self.assertIs(key.text_input, False)

    def test_text_input_rect(self):
        for rect in [None, (10, 20, 200, 30), (5, 6)]:
            self.assertIsNone(key.set_text_input_rect(rect))
        self.assertRaisesMessage(TypeError, NOT_RECT, key.set_text_input_rect, ((10, 20), (200, 30)))

    def test_screen_keyboard_shown(self):
        self.assertEqual(key.is_screen_keyboard_shown(), 0)
        display.set_mode((16, 16))
        window = display.get_window()
        self.assertEqual(key.is_screen_keyboard_shown(), 0)
        self.assertEqual(key.is_screen_keyboard_shown(window=window), 0)
        window.destroy()  # never asked about once destroyed
        self.assertEqual(key.is_screen_keyboard_shown(window), 0)
        self.assertEqual(key.is_screen_keyboard_shown(None), 0)
        message = "Argument 'window' has incorrect type (expected gorble_sdl2.display.Window, got int)"
        self.assertRaisesMessage(TypeError, message, key.is_screen_keyboard_shown, 5)
        self.assertRaisesMessage(TypeError, "is_screen_keyboard_shown() takes at most 1 positional argument (2 given)",
                                 key.is_screen_keyboard_shown, None, None)

    def test_focus(self):
        self.assertIs(key.get_focused(), False)


if __name__ == "__main__":
    unittest.main()
