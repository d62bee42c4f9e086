"""gorble_sdl2.controller: the game-controller subsystem, mappings, axis and
button names, and Controller objects.  No device is attached here."""

import ctypes
import os
import tempfile
import unittest

import gorble_sdl2
import gorble_sdl2.controller as controller
import gorble_sdl2.display
from gorble_sdl2.controller import Controller
from gorble_sdl2.error import error

import support

SDL = ctypes.CDLL(None)

# Vendor and product numbers no real device has.
GUIDS = ["05000000aabb0000ccdd000001000000", "05000000aabb0000ccde000001000000"]


def mapping(guid, name):
    return "%s,%s,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux," % (guid, name)


class ControllerTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        controller.init()

    def test_init_and_quit(self):
        self.assertIs(controller.get_init(), True)
        self.assertIn(controller.init, gorble_sdl2._init_functions)
        self.assertIn(controller.quit, gorble_sdl2._quit_functions)
        controller.quit()
        self.assertIs(controller.get_init(), False)
        controller.init()
        self.assertIs(controller.get_init(), True)
        self.assertEqual(controller.get_count(), 0)

    def test_add_mapping(self):
        before = SDL.SDL_GameControllerNumMappings()
        self.assertIsNone(controller.add_mapping(mapping(GUIDS[0], "Test Pad")))
        self.assertEqual(SDL.SDL_GameControllerNumMappings(), before + 1)
        self.assertIsNone(controller.add_mapping(bytearray(mapping(GUIDS[0], "Renamed Pad"))))
        self.assertEqual(SDL.SDL_GameControllerNumMappings(), before + 1)  # replaced
        self.assertRaises(error, controller.add_mapping, "not a mapping")
        self.assertRaisesMessage(TypeError, "expected string or Unicode object, int found", controller.add_mapping, 5)

    def test_add_mappings(self):
        before = SDL.SDL_GameControllerNumMappings()
        path = tempfile.mktemp(suffix=".txt")
        with open(path, "w") as f:
            f.write(mapping(GUIDS[1], "File Pad") + "\n")
        try:
            self.assertIsNone(controller.add_mappings(path))
            self.assertEqual(SDL.SDL_GameControllerNumMappings(), before + 1)
            with open(path, "rb") as f:
                self.assertIsNone(controller.add_mappings(f))
        finally:
            os.unlink(path)
        self.assertRaises(IOError, controller.add_mappings, path)

    def test_names(self):
        cases = [
            (controller.get_string_for_axis, 0, "leftx"),
            (controller.get_string_for_axis, 6, None),
            (controller.get_string_for_axis, -1, None),
            (controller.get_string_for_axis, 1.9, "lefty"),
            (controller.get_string_for_button, 0, "a"),
            # SDL 2.26 names six more buttons than SDL 2.0.4 (15 to 20).
            (controller.get_string_for_button, 15, "misc1"),
            (controller.get_string_for_button, 21, None),
            (controller.get_string_for_button, -1, None),
            (controller.get_axis_from_string, "leftx", 0),
            (controller.get_axis_from_string, u"righty", 3),
            (controller.get_axis_from_string, "", -1),
            (controller.get_axis_from_string, "nothing", -1),
            (controller.get_button_from_string, "start", 6),
            (controller.get_button_from_string, bytearray("nothing"), -1),
        ]
        for function, argument, expected in cases:
            self.assertEqual(function(argument), expected, (function.__name__, argument))

    def test_name_refusals(self):
        cases = [
            (controller.get_string_for_axis, 2 ** 40, OverflowError,
             "value too large to convert to SDL_GameControllerAxis"),
            (controller.get_string_for_button, -2 ** 40, OverflowError,
             "value too large to convert to SDL_GameControllerButton"),
            (controller.get_string_for_axis, "a", TypeError, "an integer is required"),
            (controller.get_axis_from_string, 5, TypeError, "expected string or Unicode object, int found"),
            (controller.get_button_from_string, u"\u20ac", UnicodeEncodeError, None),
        ]
        for function, argument, exc, message in cases:
            self.assertRaisesMessage(exc, message, function, argument)
        self.assertRaises(TypeError, controller.get_count, 1)
        self.assertRaises(TypeError, controller.add_mapping, mapping="x")

    def test_controller_objects(self):
        self.assertIsInstance(Controller(3), Controller)
        self.assertIsInstance(Controller(index=2), Controller)
        cases = [
            ((), {}, "__init__() takes exactly 1 positional argument (0 given)"),
            ((1,), {"device": 1}, "__init__() got an unexpected keyword argument 'device'"),
            ((1,), {"index": 1}, "__init__() got multiple values for keyword argument 'index'"),
            (("a",), {}, "an integer is required"),
        ]
        for args, kwds, message in cases:
            self.assertRaisesMessage(TypeError, message, Controller, *args, **kwds)
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", Controller, 2 ** 31)

        class Sub(Controller):
            pass
        import weakref
        self.assertIsNotNone(weakref.ref(Sub(0)))

    def test_documentation(self):
        self.assertEqual(Controller.__init__.__doc__,
                         "\n        Represents a game controller object corresponding to the joystick\n"
                         "        with `index`.\n        ")
        self.assertEqual(controller.get_init.__doc__,
                         "\n    Returns true if game controller support has been initialized.\n    ")
        self.assertIn("\n\n        if gorble_sdl2.controller.Controller(i).is_controller():\n            ...\n    ",
                      controller.get_count.__doc__)


if __name__ == "__main__":
    unittest.main()
