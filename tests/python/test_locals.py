"""gorble_sdl2.locals: the binding's constants, with SDL 2.0.4's values."""

import unittest

import gorble_sdl2.color
import gorble_sdl2.locals as L
import gorble_sdl2.rect

import support


def public_names(namespace):
    return [n for n in namespace if not n.startswith("_")]


# Every event type, with SDL 2.0.4's value.
EVENTS = {
    "NOEVENT": 0, "QUIT": 0x100, "APP_TERMINATING": 0x101, "APP_LOWMEMORY": 0x102,
    "APP_WILLENTERBACKGROUND": 0x103, "APP_DIDENTERBACKGROUND": 0x104,
    "APP_WILLENTERFOREGROUND": 0x105, "APP_DIDENTERFOREGROUND": 0x106, "WINDOWEVENT": 0x200,
    "SYSWMEVENT": 0x201, "KEYDOWN": 0x300, "KEYUP": 0x301, "TEXTEDITING": 0x302, "TEXTINPUT": 0x303,
    "MOUSEMOTION": 0x400, "MOUSEBUTTONDOWN": 0x401, "MOUSEBUTTONUP": 0x402, "MOUSEWHEEL": 0x403,
    "JOYAXISMOTION": 0x600, "JOYBALLMOTION": 0x601, "JOYHATMOTION": 0x602, "JOYBUTTONDOWN": 0x603,
    "JOYBUTTONUP": 0x604, "JOYDEVICEADDED": 0x605, "JOYDEVICEREMOVED": 0x606,
    "CONTROLLERAXISMOTION": 0x650, "CONTROLLERBUTTONDOWN": 0x651, "CONTROLLERBUTTONUP": 0x652,
    "CONTROLLERDEVICEADDED": 0x653, "CONTROLLERDEVICEREMOVED": 0x654, "CONTROLLERDEVICEREMAPPED": 0x655,
    "FINGERDOWN": 0x700, "FINGERUP": 0x701, "FINGERMOTION": 0x702, "DOLLARGESTURE": 0x800,
    "DOLLARRECORD": 0x801, "MULTIGESTURE": 0x802, "CLIPBOARDUPDATE": 0x900, "DROPFILE": 0x1000,
    "RENDER_TARGETS_RESET": 0x2000, "USEREVENT": 0x8000, "LASTEVENT": 0xFFFF,
}

# A sample of the other groups.
VALUES = {
    "ACTIVEEVENT": 0xFFFE, "VIDEORESIZE": 0xFFFD, "VIDEOEXPOSE": 0xFFFC,
    "K_UNKNOWN": 0, "K_RETURN": 13, "K_SPACE": 32, "K_DELETE": 127, "K_a": 97, "K_z": 122,
    "K_CAPSLOCK": 0x40000039, "K_KP_1": 0x40000059, "K_KP_0": 0x40000062, "K_SLEEP": 0x4000011A,
    "K_CURRENCYUNIT": 0x400000B4, "K_LGUI": 0x400000E3, "K_AC_BOOKMARKS": 0x40000112,
    "GL_RED_SIZE": 0, "GL_DOUBLEBUFFER": 5, "GL_CONTEXT_PROFILE_MASK": 21,
    "GL_FRAMEBUFFER_SRGB_CAPABLE": 23, "GL_SWAP_CONTROL": -1, "GL_CONTEXT_PROFILE_CORE": 1,
    "GL_CONTEXT_PROFILE_COMPATIBILITY": 2, "GL_CONTEXT_PROFILE_ES": 4,
    "RLEACCEL": 2, "SRCCOLORKEY": 0, "SRCALPHA": 2147483648, "HWSURFACE": 1073741824, "SWSURFACE": 0,
    "FULLSCREEN": 1, "OPENGL": 2, "NOFRAME": 16, "RESIZABLE": 32, "DOUBLEBUF": 0,
    "WINDOW_FULLSCREEN": 0x1, "WINDOW_SHOWN": 0x4, "WINDOW_HIDDEN": 0x8, "WINDOW_OPENGL": 0x2,
    "WINDOW_NOFRAME": 0x10, "WINDOW_BORDERLESS": 0x10, "WINDOW_RESIZABLE": 0x20, "WINDOW_MINIMIZED": 0x40,
    "WINDOW_MAXIMIZED": 0x80, "WINDOW_INPUT_GRABBED": 0x100, "WINDOW_INPUT_FOCUS": 0x200,
    "WINDOW_FULLSCREEN_DESKTOP": 0x1001, "WINDOW_FOREIGN": 0x800, "WINDOW_ALLOW_HIGHDPI": 0x2000,
    "WINDOWPOS_CENTERED": 805240832, "WINDOWPOS_UNDEFINED": 536805376,
    "BLEND_RGB_ADD": 1, "BLEND_ADD": 1, "BLEND_RGB_MAX": 5, "BLEND_MAX": 5, "BLEND_RGBA_ADD": 6,
    "BLEND_RGBA_MIN": 9, "BLEND_RGBA_MAX": 16, "BLEND_PREMULTIPLIED": 17,
    "BYTEORDER": 1234, "LIL_ENDIAN": 1234, "BIG_ENDIAN": 4321,
    "KMOD_NONE": 0, "KMOD_LSHIFT": 0x1, "KMOD_RSHIFT": 0x2, "KMOD_SHIFT": 0x3, "KMOD_LCTRL": 0x40,
    "KMOD_RCTRL": 0x80, "KMOD_CTRL": 0xC0, "KMOD_LALT": 0x100, "KMOD_RALT": 0x200, "KMOD_ALT": 0x300,
    "KMOD_LGUI": 0x400, "KMOD_RGUI": 0x800, "KMOD_GUI": 0xC00, "KMOD_LMETA": 0x400, "KMOD_RMETA": 0x800,
    "KMOD_META": 3072, "KMOD_NUM": 0x1000, "KMOD_CAPS": 0x2000, "KMOD_MODE": 0x4000,
    "K_FIRST": 0, "K_LAST": 0x4000011A, "K_BREAK": 0x40000048, "K_EURO": 0x400000B4, "K_KP0": 0x40000062,
    "K_KP1": 0x40000059, "K_KP9": 0x40000061, "K_LMETA": 0x400000E3, "K_LSUPER": 0x400000E3,
    "K_RMETA": 0x400000E7, "K_RSUPER": 0x400000E7, "K_NUMLOCK": 0x40000053, "K_SCROLLOCK": 0x40000047,
    "K_PRINT": 0x40000046, "TOUCH_MOUSEID": -1,
    "CONTROLLER_BUTTON_INVALID": -1, "CONTROLLER_BUTTON_A": 0, "CONTROLLER_BUTTON_GUIDE": 5,
    "CONTROLLER_BUTTON_DPAD_RIGHT": 14, "CONTROLLER_BUTTON_MAX": 15, "CONTROLLER_AXIS_INVALID": -1,
    "CONTROLLER_AXIS_LEFTX": 0, "CONTROLLER_AXIS_TRIGGERRIGHT": 5, "CONTROLLER_AXIS_MAX": 6,
    "POWERSTATE_UNKNOWN": 0, "POWERSTATE_ON_BATTERY": 1, "POWERSTATE_NO_BATTERY": 2,
    "POWERSTATE_CHARGING": 3, "POWERSTATE_CHARGED": 4,
}

# Names per group, by prefix, aliases included.
PREFIX_COUNTS = [
    ("K_", 236 + 21), ("KMOD_", 19), ("GL_", 28), ("WINDOW_", 14), ("WINDOWPOS_", 2), ("BLEND_", 16),
    ("CONTROLLER_BUTTON_", 17), ("CONTROLLER_AXIS_", 8), ("POWERSTATE_", 5),
]

ABSENT = [
    "KMOD_RESERVED", "KMOD_SCROLL", "WINDOW_MOUSE_FOCUS", "WINDOW_MOUSE_CAPTURE", "KEYMAPCHANGED",
    "AUDIODEVICEADDED", "AUDIODEVICEREMOVED", "RENDER_DEVICE_RESET", "DISPLAYEVENT",
    "GL_CONTEXT_RELEASE_BEHAVIOR", "SCANCODE_A", "K_AUDIOREWIND", "K_APP1", "CONTROLLER_BUTTON_MISC1",
    "FIRSTEVENT",
]


def header_sdl_version():
    """The version the SDL headers of this build declare."""
    macros = {}
    with open("/usr/include/SDL2/SDL_version.h") as f:
        for line in f:
            words = line.split()
            if len(words) == 3 and words[0] == "#define" and words[2].isdigit():
                macros[words[1]] = int(words[2])
    return (macros["SDL_MAJOR_VERSION"], macros["SDL_MINOR_VERSION"], macros["SDL_PATCHLEVEL"])


class ConstantsTest(support.TestCase):

    def test_namespace(self):
        names = public_names(dir(L))
        self.assertEqual(len(names), 429)
        self.assertFalse(hasattr(L, "__all__"))
        self.assertIsNone(L.__doc__)
        namespace = {}
        exec "from gorble_sdl2.locals import *" in namespace
        self.assertEqual(len(public_names(namespace)), 429)
        for name in names:
            value = getattr(L, name)
            if name not in ("Rect", "Color", "SCRAP_TEXT", "SDL_VERSION_TUPLE"):
                self.assertIs(type(value), int, name)

    def test_types_are_the_modules_own(self):
        self.assertIs(L.Rect, gorble_sdl2.rect.Rect)
        self.assertIs(L.Color, gorble_sdl2.color.Color)

    def test_events(self):
        for name, value in EVENTS.items():
            self.assertEqual(getattr(L, name), value, name)
        for name in ("ACTIVEEVENT", "VIDEORESIZE", "VIDEOEXPOSE"):
            self.assertTrue(L.USEREVENT < getattr(L, name) < L.LASTEVENT, name)

    def test_values(self):
        for name, value in VALUES.items():
            self.assertEqual(getattr(L, name), value, name)

    def test_group_sizes(self):
        names = public_names(dir(L))
        for prefix, count in PREFIX_COUNTS:
            self.assertEqual(len([n for n in names if n.startswith(prefix)]), count, prefix)

    def test_keycodes_follow_sdl(self):
        # Characters are their own codes; other keys are scancodes with bit 30.
        for c in "abcdefghijklmnopqrstuvwxyz0123456789":
            self.assertEqual(getattr(L, "K_" + c), ord(c))
        for n in range(1, 13):
            self.assertEqual(getattr(L, "K_F%d" % n), 0x40000039 + n)
        self.assertGreater(L.K_KP0, L.K_KP9)

    def test_aliases(self):
        pairs = [
            ("FULLSCREEN", "WINDOW_FULLSCREEN"), ("OPENGL", "WINDOW_OPENGL"), ("NOFRAME", "WINDOW_NOFRAME"),
            ("NOFRAME", "WINDOW_BORDERLESS"), ("KMOD_META", "KMOD_GUI"), ("K_LMETA", "K_LGUI"),
            ("K_LSUPER", "K_LGUI"), ("K_RMETA", "K_RGUI"), ("K_KP0", "K_KP_0"), ("K_KP5", "K_KP_5"),
            ("K_EURO", "K_CURRENCYUNIT"), ("K_BREAK", "K_PAUSE"), ("K_LAST", "K_SLEEP"),
            ("K_SCROLLOCK", "K_SCROLLLOCK"), ("K_NUMLOCK", "K_NUMLOCKCLEAR"), ("K_PRINT", "K_PRINTSCREEN"),
            ("K_FIRST", "K_UNKNOWN"),
        ]
        for a, b in pairs:
            self.assertEqual(getattr(L, a), getattr(L, b), (a, b))
        for n in range(1, 6):
            self.assertEqual(getattr(L, "BLEND_RGB_" + ("ADD SUB MULT MIN MAX".split()[n - 1])), n)

    def test_flag_words(self):
        self.assertEqual(L.SRCALPHA | L.HWSURFACE, 3221225472)
        self.assertEqual(L.RESIZABLE | L.SWSURFACE | L.SRCCOLORKEY | L.DOUBLEBUF, L.RESIZABLE)
        self.assertTrue(L.WINDOW_FULLSCREEN_DESKTOP & L.WINDOW_FULLSCREEN)

    def test_other_values(self):
        self.assertIs(type(L.SCRAP_TEXT), str)
        self.assertEqual(L.SCRAP_TEXT, "text/plain")
        self.assertEqual(L.SDL_VERSION_TUPLE, header_sdl_version())
        self.assertIs(type(L.SDL_VERSION_TUPLE), tuple)

    def test_absent_names(self):
        for name in ABSENT:
            self.assertRaises(AttributeError, getattr, L, name)


# Run in a fresh process, where gorble_sdl2.locals is not loaded yet.
MISSING_TYPE = """
import sys, traceback, types
fake = types.ModuleType("gorble_sdl2.rect")
sys.modules["gorble_sdl2.rect"] = fake
try:
    import gorble_sdl2.locals
except ImportError as e:
    frames = [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])]
    sys.stdout.write(repr((str(e), "gorble_sdl2.locals" in sys.modules, frames[-1])))
"""


class FailedImportTest(support.TestCase):

    def test_a_missing_type_fails_the_import(self):
        status, out, err = support.run_source(MISSING_TYPE)
        self.assertEqual(status, 0, err)
        self.assertIn(repr(("cannot import name Rect", False, "init gorble_sdl2.locals")), out)


if __name__ == "__main__":
    unittest.main()
