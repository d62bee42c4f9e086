"""gorble_sdl2.joystick: the subsystem and Joystick objects, read through
SDL's virtual joysticks (two axes, three buttons, one hat, no balls)."""

import copy
import ctypes
import pickle
import textwrap
import unittest

import gorble_sdl2
import gorble_sdl2.event as event
import gorble_sdl2.joystick as joystick
from gorble_sdl2.error import error
from gorble_sdl2.joystick import Joystick

import _eventtest
import devices
import support

SDL = ctypes.CDLL(None)

NOT_OPEN = "joystick not initialized"
NO_PICKLE = "no default __reduce__ due to non-trivial __cinit__"
JOYAXISMOTION = 0x600


class JoystickTest(devices.VirtualDeviceCase):
    subsystem = joystick
    device_type = Joystick
    controls = (2, 3, 1)

    def test_module(self):
        self.assertIn(joystick.init, gorble_sdl2._init_functions)
        self.assertIn(joystick.quit, gorble_sdl2._quit_functions)
        self.assertIs(joystick.get_init(), True)
        self.assertEqual(joystick.get_count(), 1)
        self.assertRaises(TypeError, joystick.get_count, 1)

    def test_device(self):
        self.assertIsNone(self.device.init())
        self.assertIs(self.device.get_init(), True)
        counts = (self.device.get_numaxes(), self.device.get_numballs(), self.device.get_numbuttons(),
                  self.device.get_numhats())
        self.assertEqual(counts, (2, 0, 3, 1))
        self.assertEqual(self.device.get_name(), "Test Stick")
        # The instance id is the number the device's events carry.
        self.set("axis", 1, 100)
        moved = [e for e in event.get(JOYAXISMOTION) if e.axis == 1 and e.value]
        self.assertEqual([e.joy for e in moved], [self.device.get_id()])

    def test_axes(self):
        self.device.init()
        for raw, value in ((-32768, -1.0), (0, 0.0), (32767, 0.999969482421875), (16384, 0.5)):
            self.set("axis", 0, raw)
            self.assertEqual(self.device.get_axis(0), value, raw)
        self.assertEqual(self.device.get_axis(5), 0.0)  # beyond the count: SDL answers 0
        self.assertEqual(self.device.get_axis(1.7), 0.0)

    def test_hats(self):
        self.device.init()
        cases = [(0, (0, 0)), (1, (0, 1)), (2, (1, 0)), (4, (0, -1)), (8, (-1, 0)), (3, (1, 1)),
                 (6, (1, -1)), (9, (-1, 1)), (12, (-1, -1)), (10, (-1, 0)), (5, (0, 1))]
        for raw, value in cases:
            self.set("hat", 0, raw)
            self.assertEqual(self.device.get_hat(0), value, raw)
        self.assertEqual(self.device.get_hat(1), (0, 0))

    def test_buttons(self):
        self.device.init()
        self.set("button", 2, 1)
        self.assertIs(self.device.get_button(2), True)
        self.assertIs(self.device.get_button(0), False)
        self.assertIs(self.device.get_button(3), False)

    def test_balls(self):
        self.device.init()
        self.assertRaisesMessage(error, "Joystick only has 0 balls", self.device.get_ball, 0)

    def test_refusals(self):
        self.device.init()
        for method in (self.device.get_axis, self.device.get_ball, self.device.get_button, self.device.get_hat):
            self.assertRaisesMessage(TypeError, "an integer is required", method, "a")
            self.assertRaisesMessage(OverflowError, "value too large to convert to int", method, 2 ** 31)
            self.assertRaises(ValueError, method, -1)
            self.assertRaises(TypeError, method)
            self.assertRaises(TypeError, method, 1, 2)
        self.assertRaisesMessage(ValueError, "axis number must not be negative, not -2", self.device.get_axis, -2)
        self.assertRaisesMessage(ValueError, "hat number must not be negative, not -1", self.device.get_hat, -1)

    def test_closed(self):
        self.assertIs(self.device.get_init(), False)
        self.assertIsNone(self.device.quit())
        queries = [(name, ()) for name in ("get_id", "get_name", "get_numaxes", "get_numballs",
                                           "get_numbuttons", "get_numhats")]
        queries += [(name, ("a",)) for name in ("get_axis", "get_ball", "get_button", "get_hat")]
        for name, args in queries:
            self.assertRaisesMessage(error, NOT_OPEN, getattr(self.device, name), *args)

    def test_open_and_close(self):
        self.device.init()
        self.device.init()  # opens once
        self.device.quit()
        self.assertIs(self.device.get_init(), False)
        self.assertRaisesMessage(error, NOT_OPEN, self.device.get_numaxes)
        self.device.init()
        self.assertEqual(self.device.get_numaxes(), 2)

    def test_missing_device(self):
        missing = Joystick(99)
        self.assertRaises(error, missing.init)
        self.assertIs(missing.get_init(), False)
        self.assertRaises(error, Joystick(-1).init)

    def test_construction(self):
        self.assertIsInstance(Joystick(id=2), Joystick)
        cases = [
            ((), {}, TypeError, "__init__() takes exactly 1 positional argument (0 given)"),
            ((1,), {"index": 1}, TypeError, "__init__() got an unexpected keyword argument 'index'"),
            ((1,), {"id": 1}, TypeError, "__init__() got multiple values for keyword argument 'id'"),
            (("a",), {}, TypeError, "an integer is required"),
            ((2 ** 31,), {}, OverflowError, "value too large to convert to int"),
        ]
        for args, kwds, exc, message in cases:
            self.assertRaisesMessage(exc, message, Joystick, *args, **kwds)

        class Sub(Joystick):
            pass
        devices.assert_weakly_referable(self, lambda: Sub(self.index))
        sub = Sub(self.index)
        sub.init()
        self.assertEqual(sub.get_numhats(), 1)
        sub.quit()
        # Made without __init__, a joystick opens device 0.
        bare = Joystick.__new__(Joystick)
        bare.init()
        self.assertEqual(bare.get_name(), "Test Stick")
        bare.quit()

    def test_pickling(self):
        for function in (pickle.dumps, copy.copy, copy.deepcopy):
            self.assertRaisesMessage(TypeError, NO_PICKLE, function, self.device)
        self.assertRaisesMessage(TypeError, NO_PICKLE, self.device.__setstate__, None)


class SubsystemTest(support.TestCase):
    """Each in a fresh process: the joystick subsystem stops for good."""

    def test_a_stopped_subsystem_closes_its_joysticks(self):
        source = textwrap.dedent("""
            import gorble_sdl2.joystick as joystick, _eventtest
            from gorble_sdl2.error import error
            joystick.init()
            index = _eventtest.attach(1, 1, 0, "Gone")
            stick = joystick.Joystick(index)
            stick.init()
            joystick.quit()
            if joystick.get_init() or stick.get_init():
                raise SystemExit("still open")
            try:
                stick.get_numaxes()
            except error as e:
                if str(e) != "joystick not initialized":
                    raise
            stick.quit()
            joystick.init()
            index = _eventtest.attach(3, 1, 0, "Back")
            stick.init()
            if (stick.get_name(), stick.get_numaxes()) != ("Back", 3):
                raise SystemExit("reopened")
            stick.quit()
            joystick.quit()
            joystick.quit()
        """)
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, out + err)

    def test_a_quit_gives_up_only_the_starts_of_its_own(self):
        # Display holds a use of SDL's event loop, and a timer pushes events
        # all along: a quit that took that use would stop the loop under
        # both (and free the queue's lock under the timer's push).
        source = textwrap.dedent("""
            import ctypes
            import gorble_sdl2.display as display, gorble_sdl2.event as event
            import gorble_sdl2.gorble_time as gorble_time, gorble_sdl2.joystick as joystick
            SDL = ctypes.CDLL(None)
            EVENTS = 0x4000
            display.init()
            gorble_time.init()
            gorble_time.set_timer(0x8001, 1)
            steps = {"init": joystick.init, "quit": joystick.quit}
            cases = [
                ("quit quit quit", False),  # no start of its own to give up
                ("init quit quit", False),
                ("init init quit", True),   # each start counts
                ("quit", False),
                ("init", True),
                # SDL counts a subsystem's users in eight bits: a module
                # holds one start of SDL's however often it is started.
                ("init*300", True),
                ("quit*300", True),
                ("quit", False),
            ]
            for sequence, started in cases:
                for step in sequence.split():
                    name, _, times = step.partition("*")
                    for _ in range(int(times or 1)):
                        steps[name]()
                if not SDL.SDL_WasInit(EVENTS):
                    raise SystemExit("%s: the event loop stopped" % sequence)
                if joystick.get_init() is not started:
                    raise SystemExit("%s: joystick started is %r" % (sequence, joystick.get_init()))
                event.post(event.Event(0x8002))
                if 0x8002 not in [e.type for e in event.get()]:
                    raise SystemExit("%s: a posted event was lost" % sequence)
        """)
        status, out, err = support.run_source(source, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, out + err)


if __name__ == "__main__":
    unittest.main()
