"""gorble_sdl2.controller: the game-controller subsystem, mappings, axis and
button names, and Controller objects.  ControllerTest runs with no device
attached; DeviceTest attaches one of SDL's virtual joysticks and gives it a
controller mapping."""

import copy
import ctypes
import os
import pickle
import re
import tempfile
import textwrap
import unittest

import gorble_sdl2
import gorble_sdl2.controller as controller
import gorble_sdl2.display
import gorble_sdl2.event as event
import gorble_sdl2.locals as L
from gorble_sdl2.controller import Controller
from gorble_sdl2.error import error

import _eventtest
import devices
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
        for function in (controller.init, controller.quit):
            self.assertIsNone(function.__self__, function.__name__)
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
            # Numbers far outside the enumerations are answered as unknown.
            (controller.get_string_for_axis, 2 ** 31 - 1, None),
            (controller.get_string_for_axis, -2 ** 31, None),
            (controller.get_string_for_button, 2 ** 31 - 1, None),
            (controller.get_string_for_axis, 99, None),
            (controller.get_string_for_axis, 1.9, "lefty"),
            (controller.get_string_for_button, 0, "a"),
            # SDL 2.26 names six more buttons than SDL 2.0.4 (15 to 20).
            (controller.get_string_for_button, 15, "misc1"),
            (controller.get_string_for_button, 21, None),
            (controller.get_string_for_button, -1, None),
            (controller.get_string_for_button, -99, None),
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
        devices.assert_weakly_referable(self, lambda: Sub(0))

    def test_documentation(self):
        self.assertEqual(Controller.__init__.__doc__,
                         "\n        Represents a game controller object corresponding to the joystick\n"
                         "        with `index`.\n        ")
        self.assertEqual(controller.get_init.__doc__,
                         "\n    Returns true if game controller support has been initialized.\n    ")
        self.assertIn("\n\n        if gorble_sdl2.controller.Controller(i).is_controller():\n            ...\n    ",
                      controller.get_count.__doc__)


class DeviceTest(devices.VirtualDeviceCase):
    subsystem = controller
    device_type = Controller
    controls = (2, 2, 0)

    def add_mapping(self):
        guid = self.device.get_guid_string()
        controller.add_mapping("%s,Test Pad,a:b0,b:b1,leftx:a0,righttrigger:a1," % guid)

    def test_without_a_mapping(self):
        # SDL keeps mappings for good; a device of another product has none.
        index = _eventtest.attach(2, 2, 0, "Unmapped Stick", 0x0e58)
        try:
            pad = Controller(index)
            self.assertIs(pad.is_controller(), 0)
            self.assertIsNone(pad.get_name())
            self.assertRaises(error, pad.init)
            self.assertIs(pad.get_init(), False)
        finally:
            _eventtest.detach(index)

    def test_device_queries(self):
        guid = self.device.get_guid_string()
        self.assertTrue(re.match("^[0-9a-f]{32}$", guid), guid)
        self.add_mapping()
        self.assertEqual((self.device.is_controller(), self.device.get_name()), (1, "Test Pad"))
        self.assertIs(self.device.get_init(), False)  # the queries need no open controller
        missing = Controller(99)
        self.assertEqual((missing.get_name(), missing.is_controller(), missing.get_guid_string()),
                         (None, 0, "0" * 32))
        self.assertEqual(Controller(-1).get_guid_string(), "0" * 32)

    def test_axes_and_buttons(self):
        self.add_mapping()
        self.assertIsNone(self.device.init())
        self.assertIs(self.device.get_init(), True)
        self.device.init()
        self.set("axis", 0, -32768)
        self.set("axis", 1, 32767)
        self.set("button", 1, 1)
        cases = [
            (self.device.get_axis, L.CONTROLLER_AXIS_LEFTX, -32768),
            (self.device.get_axis, L.CONTROLLER_AXIS_TRIGGERRIGHT, 32767),
            (self.device.get_axis, L.CONTROLLER_AXIS_RIGHTY, 0),  # not mapped
            (self.device.get_axis, 99, 0),
            (self.device.get_axis, -5, 0),
            (self.device.get_button, L.CONTROLLER_BUTTON_B, 1),
            (self.device.get_button, L.CONTROLLER_BUTTON_A, 0),
            (self.device.get_button, L.CONTROLLER_BUTTON_START, 0),  # not mapped
            (self.device.get_button, -1, 0),
            (self.device.get_axis, 2 ** 31 - 1, 0),
            (self.device.get_button, -2 ** 31, 0),
            (self.device.get_button, 99, 0),
        ]
        for method, number, value in cases:
            result = method(number)
            self.assertEqual(result, value, (method.__name__, number))
            self.assertIs(type(result), int)
        moved = [e for e in event.get(0x650) if e.axis == L.CONTROLLER_AXIS_LEFTX]
        self.assertEqual([e.value for e in moved][-1:], [-32768])

    def test_refusals(self):
        for method, name in ((self.device.get_axis, "SDL_GameControllerAxis"),
                             (self.device.get_button, "SDL_GameControllerButton")):
            self.assertRaisesMessage(error, "controller not initialized.", method, "a")
        self.add_mapping()
        self.device.init()
        for method, name in ((self.device.get_axis, "SDL_GameControllerAxis"),
                             (self.device.get_button, "SDL_GameControllerButton")):
            self.assertRaisesMessage(TypeError, "an integer is required", method, "a")
            self.assertRaisesMessage(OverflowError, "value too large to convert to " + name, method, 2 ** 31)
            self.assertRaises(TypeError, method)
            self.assertRaises(TypeError, method, axis=1)
        self.assertRaises(TypeError, self.device.get_name, 1)

    def test_open_and_close(self):
        self.device.quit()  # never opened: nothing happens
        self.add_mapping()
        self.device.init()
        self.device.quit()
        self.assertIs(self.device.get_init(), False)
        self.assertRaisesMessage(error, "controller not initialized.", self.device.get_axis, 0)
        self.device.init()
        self.assertIs(self.device.get_init(), True)

    def test_unplugged(self):
        self.add_mapping()
        self.device.init()
        _eventtest.detach(self.index)
        self.index = _eventtest.attach(1, 1, 0, "Other Stick")  # for tearDown
        self.device.quit()
        self.assertIs(self.device.get_init(), True)
        self.assertEqual(self.device.get_axis(0), 0)

    def test_stopped_subsystem(self):
        self.add_mapping()
        self.device.init()
        while controller.get_init():  # each init counts
            controller.quit()
        self.assertIs(self.device.get_init(), False)
        self.assertRaisesMessage(error, "controller not initialized.", self.device.get_button, 0)
        controller.init()
        self.index = _eventtest.attach(2, 2, 0, "Test Stick")
        self.add_mapping()
        self.device.init()
        self.assertIs(self.device.get_init(), True)

    def test_pickling(self):
        message = "no default __reduce__ due to non-trivial __cinit__"
        for function in (pickle.dumps, copy.copy):
            self.assertRaisesMessage(TypeError, message, function, self.device)
        self.assertRaisesMessage(TypeError, message, self.device.__reduce__)
        self.assertRaisesMessage(TypeError, message, self.device.__setstate__, {})

    def test_documentation(self):
        cases = [
            ("init", ["Opens the game controller, causing it to begin sending events."]),
            ("quit", ["Closes the game controller, preventing it from sending events."]),
            ("get_init", ["Returns true if the controller has been initialized, false otherwise."]),
            ("get_button", ["Returns the value of `button`, which must be one of the gorble.CONTROLLER_BUTTON",
                            "constants.", "", "Returns 1 if the button is pressed, 0 if not or the button does not exist."]),
            ("get_name", ["Returns an implementation-dependent name for this game controller,",
                          "or None if no name could be found."]),
            ("is_controller", ["Returns true if this Controller object corresponds to a supported",
                               "game controller, or False otherwise."]),
            ("get_guid_string", ["Returns the guid string corresponding to this controller."]),
        ]
        for name, lines in cases:
            doc = getattr(Controller, name).__doc__
            self.assertTrue(doc.startswith("\n"), name)
            self.assertEqual([line.strip() for line in doc.strip("\n ").split("\n")], lines, name)
        self.assertIsNone(Controller.get_axis.__doc__)


class SubsystemTest(support.TestCase):
    """In a fresh process: the subsystems' uses are the process's."""

    def test_a_quit_gives_up_only_the_starts_of_its_own(self):
        # A game controller implies joysticks and the event loop: its quit
        # must not take the uses the joystick module and the display hold.
        source = textwrap.dedent("""
            import ctypes
            import gorble_sdl2.controller as controller, gorble_sdl2.display as display
            import gorble_sdl2.joystick as joystick
            SDL = ctypes.CDLL(None)
            EVENTS = 0x4000
            display.init()
            joystick.init()
            steps = {"init": controller.init, "quit": controller.quit, "joystick.quit": joystick.quit}
            cases = [
                ("quit quit quit", False, True),  # no start of its own to give up
                ("init quit quit", False, True),
                ("init init quit", True, True),   # each start counts
                ("quit", False, True),
                # SDL counts a subsystem's users in eight bits: a module
                # holds one start of SDL's however often it is started.
                ("init*300 quit*299", True, True),
                ("quit", False, True),
                ("init joystick.quit", True, False),  # the controller's own joystick use stays
                ("quit", False, False),
            ]
            for sequence, started, joystick_started in cases:
                for step in sequence.split():
                    name, _, times = step.partition("*")
                    for _ in range(int(times or 1)):
                        steps[name]()
                if not SDL.SDL_WasInit(EVENTS):
                    raise SystemExit("%s: the event loop stopped" % sequence)
                if controller.get_init() is not started:
                    raise SystemExit("%s: controller started is %r" % (sequence, controller.get_init()))
                if joystick.get_init() is not (joystick_started or started):
                    raise SystemExit("%s: joystick started is %r" % (sequence, joystick.get_init()))
        """)
        status, out, err = support.run_source(source, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, out + err)


if __name__ == "__main__":
    unittest.main()
