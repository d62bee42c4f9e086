"""gorble_sdl2.power: the battery state, SDL's answer mapped to PowerInfo."""

import ctypes
import textwrap
import unittest

import gorble_sdl2.locals as L
import gorble_sdl2.power as power
from gorble_sdl2.power import PowerInfo

import support

SDL = ctypes.CDLL(None)

STATES = ["POWERSTATE_UNKNOWN", "POWERSTATE_ON_BATTERY", "POWERSTATE_NO_BATTERY",
          "POWERSTATE_CHARGING", "POWERSTATE_CHARGED"]


def info(state, seconds, percent):
    p = PowerInfo()
    p.state, p.seconds, p.percent = state, seconds, percent
    return p


class PowerTest(support.TestCase):

    def test_states(self):
        for value, name in enumerate(STATES):
            self.assertEqual(getattr(power, name), value)
            self.assertEqual(getattr(L, name), value)
            self.assertEqual(power.powerstate_to_name[value], name)
        self.assertEqual(len(power.powerstate_to_name), 5)

    def test_get_power_info(self):
        seconds, percent = ctypes.c_int(), ctypes.c_int()
        state = SDL.SDL_GetPowerInfo(ctypes.byref(seconds), ctypes.byref(percent))
        p = power.get_power_info()
        self.assertIs(type(p), PowerInfo)
        self.assertEqual((p.state, p.seconds, p.percent), (state, seconds.value, percent.value))
        self.assertIn(p.state, power.powerstate_to_name)
        self.assertIsNot(power.get_power_info(), p)
        self.assertRaises(TypeError, power.get_power_info, 1)

    def test_text_form(self):
        cases = [
            (info(1, 2100, 60), "<PowerInfo state=POWERSTATE_ON_BATTERY seconds=2100 percent=60>"),
            (info(0, -1, -1), "<PowerInfo state=POWERSTATE_UNKNOWN seconds=-1 percent=-1>"),
            (info(4, -1, 100), "<PowerInfo state=POWERSTATE_CHARGED seconds=-1 percent=100>"),
            (info(7, 0, 0), "<PowerInfo state=INVALID seconds=0 percent=0>"),
        ]
        for p, text in cases:
            self.assertEqual(repr(p), text)
        self.assertRaises(AttributeError, repr, PowerInfo())
        self.assertRaises(TypeError, repr, info([], 0, 0))  # an unhashable state

    def test_names_follow_the_module(self):
        self.addCleanup(setattr, power, "powerstate_to_name", power.powerstate_to_name)
        power.powerstate_to_name = {7: "SEVEN"}
        self.assertEqual(repr(info(7, 1, 2)), "<PowerInfo state=SEVEN seconds=1 percent=2>")

    def test_class(self):
        self.assertEqual(PowerInfo.__bases__, (object,))
        self.assertEqual(PowerInfo.__module__, "gorble_sdl2.power")
        self.assertEqual([name for name in vars(PowerInfo) if not name.startswith("__") or name == "__repr__"],
                         ["__repr__"])
        self.assertIsNone(PowerInfo.__repr__.__doc__)

    def test_missing_constant(self):
        source = textwrap.dedent("""
            import sys, types
            fake = types.ModuleType("gorble_sdl2.locals")
            fake.POWERSTATE_UNKNOWN = 0
            sys.modules["gorble_sdl2.locals"] = fake
            try:
                import gorble_sdl2.power
            except ImportError as e:
                sys.stdout.write(str(e))
        """)
        status, out, err = support.run_source(source)
        self.assertEqual((status, out.splitlines()[-1]), (0, "cannot import name POWERSTATE_ON_BATTERY"), err)


if __name__ == "__main__":
    unittest.main()
