"""gorble_sdl2.event: event objects, the conversion of SDL's events, the
queue, filters, grab and start-up.

Every conversion goes through SDL's real queue: _eventtest pushes the
records that input devices, windows and timers would push.
"""

import ctypes
import sys
import textwrap
import traceback
import unittest

import gorble_sdl2
import gorble_sdl2.display as display
import gorble_sdl2.event as event
import gorble_sdl2.gorble_time as gorble_time
import gorble_sdl2.key as key
from gorble_sdl2.error import error
from gorble_sdl2.event import EventType

import _eventtest
import _windowtest
import support

SDL = ctypes.CDLL(None)

NOT_AN_EVENT = "event.post must be called with an Event."
KEYDOWN, KEYUP, TEXTEDITING, TEXTINPUT = 0x300, 0x301, 0x302, 0x303
MOUSEMOTION, MOUSEBUTTONDOWN, MOUSEBUTTONUP, MOUSEWHEEL = 0x400, 0x401, 0x402, 0x403
WINDOWEVENT, QUIT, USEREVENT = 0x200, 0x100, 0x8000
SDL_PEEKEVENT = 1
VIDEOEXPOSE, VIDEORESIZE, ACTIVEEVENT = 0xFFFC, 0xFFFD, 0xFFFE
POSTED = 0xFFFB
SDLK_RIGHT = 0x4000004F


def push(type, **fields):
    """Pushes one SDL record; fields name SDL's members with '_' for '.'."""
    named = dict((name.replace("_", ".", 1).replace("keysym_", "keysym."), value)
                 for name, value in fields.items())
    status = _eventtest.push(type, named)
    if status != 1:
        raise AssertionError("SDL refused the record")


def attributes(e):
    d = dict(e.dict)
    del d["_type"]
    return d


class EventTypeTest(support.TestCase):

    def test_construction(self):
        cases = [
            ((768,), {"key": 97}, 768, {"key": 97}),
            ((768, {"key": 1}), {"key": 2}, 768, {"key": 2}),
            ((5, {"_type": 7}), {}, 7, {}),
            ((5, {}), {}, 5, {}),
            ((5, None), {}, 5, {}),
            ((), {"type": 9, "dict": {"a": 1}, "b": 2}, 9, {"a": 1, "b": 2}),
            ((5, [("a", 1)]), {}, 5, {"a": 1}),
            (("any",), {}, "any", {}),
        ]
        for args, kwds, type, attrs in cases:
            e = EventType(*args, **kwds)
            self.assertEqual(e.type, type, (args, kwds))
            self.assertEqual(attributes(e), attrs, (args, kwds))
        e = EventType(768, key=97)
        self.assertEqual(sorted(e.dict), ["_type", "key"])
        self.assertIs(e.dict, e.__dict__)
        self.assertIs(event.Event, EventType)
        self.assertEqual(EventType.__bases__, (object,))
        self.assertEqual(EventType.__module__, "gorble_sdl2.event")

    def test_construction_errors(self):
        self.assertRaises(TypeError, EventType)
        self.assertRaises(TypeError, EventType, 1, None, 3)
        self.assertRaises(TypeError, EventType, 1, type=2)
        for bad, exc in ((5, TypeError), ([1], TypeError), ([(1, 2, 3)], ValueError)):
            self.assertRaises(exc, EventType, 1, bad)

    def test_truth(self):
        cases = [(EventType(0), False), (EventType(256), True), (EventType(0, key=1), False),
                 (EventType(0L), False), (EventType(0.0), False), (EventType(-1), True)]
        for e, truth in cases:
            self.assertIs(bool(e), truth, e)

    def test_equality(self):
        self.assertTrue(EventType(2, a=1) == EventType(2, a=1))
        self.assertFalse(EventType(2, a=1) == EventType(3, a=1))
        self.assertFalse(EventType(2, a=1) == EventType(2, a=2))
        self.assertIs(EventType(2, a=1) != EventType(2, a=1), False)
        self.assertIs(EventType(2, a=1) != EventType(2, b=1), True)

        class Other(object):
            pass
        other = Other()
        other.__dict__.update(_type=2, a=1)
        self.assertTrue(EventType(2, a=1) == other)
        for bad in (5, None, "s"):
            self.assertRaises(AttributeError, lambda: EventType(2) == bad)
            self.assertRaises(AttributeError, lambda: EventType(2) != bad)
        # Hashing stays by identity.
        e = EventType(2)
        self.assertEqual(hash(e), object.__hash__(e))

    def test_text_form(self):
        cases = [
            (EventType(256), "<Event(256-QUIT {})>"),
            (EventType(0x8001, code=3), "<Event(32769-UserEvent1 {'code': 3})>"),
            (EventType(0xFFFC), "<Event(65532-VIDEOEXPOSE {})>"),
            (EventType(0xFFFB), "<Event(65531-UserEvent32763 {})>"),
            (EventType(0x8000), "<Event(32768-UserEvent0 {})>"),
            (EventType(0xFFFF), "<Event(65535-LASTEVENT {})>"),
            (EventType(3), "<Event(3-UNKNOWN {})>"),
            (EventType(0), "<Event(0-NOEVENT {})>"),
        ]
        for e, text in cases:
            self.assertEqual(repr(e), text)
            self.assertEqual(str(e), text)
        self.assertIsInstance(EventType(0).__repr__(), unicode)
        self.assertRaises(TypeError, repr, EventType("x"))
        self.assertRaises(TypeError, repr, EventType([1]))

    def test_names_follow_the_module(self):
        self.addCleanup(setattr, event, "VIDEOEXPOSE", VIDEOEXPOSE)
        event.VIDEOEXPOSE = 0x8002
        self.assertEqual(repr(EventType(0x8001)), "<Event(32769-UserEvent1 {})>")
        self.assertEqual(repr(EventType(0x8002)), "<Event(32770-UNKNOWN {})>")
        # The limit is only looked up for a type that reaches the user numbers.
        del event.VIDEOEXPOSE
        self.assertEqual(repr(EventType(256)), "<Event(256-QUIT {})>")
        self.assertRaisesMessage(NameError, "name 'VIDEOEXPOSE' is not defined", repr, EventType(0x8001))

    def test_attributes(self):
        e = EventType(5)
        self.assertRaises(AttributeError, setattr, e, "type", 6)
        self.assertRaises(AttributeError, setattr, e, "dict", {})
        e.code = 5
        self.assertEqual(e.dict["code"], 5)
        self.assertEqual(repr(e), "<Event(5-UNKNOWN {'code': 5})>")


class QueueTestCase(support.TestCase):
    """Runs with SDL's event subsystem started and both queues empty."""

    @classmethod
    def setUpClass(cls):
        display.init()

    def setUp(self):
        _eventtest.flush()
        event.get()
        event.set_mousewheel_buttons(1)

    def tearDown(self):
        key.stop_text_input()
        event.set_mousewheel_buttons(1)
        _eventtest.reject(None)
        _eventtest.flush()
        event.get()

    def converted(self, type, **fields):
        push(type, **fields)
        events = event.get()
        self.assertEqual(len(events), 1, events)
        return events[0]


class ConversionTest(QueueTestCase):

    def test_rows(self):
        f = lambda v: ctypes.c_float(v).value
        cases = [
            (MOUSEMOTION, dict(motion_x=3, motion_y=-4, motion_xrel=-1, motion_yrel=2, motion_state=5,
                               motion_which=0xFFFFFFFF),
             MOUSEMOTION, dict(pos=(3, -4), rel=(-1, 2), which=4294967295, buttons=(1, 0, 1))),
            (MOUSEMOTION, dict(motion_state=2), MOUSEMOTION, dict(pos=(0, 0), rel=(0, 0), which=0, buttons=(0, 1, 0))),
            (MOUSEBUTTONDOWN, dict(button_button=1, button_x=5, button_y=6, button_which=2, button_clicks=2),
             MOUSEBUTTONDOWN, dict(button=1, pos=(5, 6), which=2)),
            (MOUSEBUTTONUP, dict(button_button=4), MOUSEBUTTONUP, dict(button=6, pos=(0, 0), which=0)),
            (MOUSEBUTTONUP, dict(button_button=5), MOUSEBUTTONUP, dict(button=7, pos=(0, 0), which=0)),
            (0x600, dict(jaxis_which=3, jaxis_axis=1, jaxis_value=-32768), 0x600, dict(joy=3, axis=1, value=-1.0)),
            (0x600, dict(jaxis_value=16384), 0x600, dict(joy=0, axis=0, value=0.5)),
            (0x600, dict(jaxis_value=32767), 0x600, dict(joy=0, axis=0, value=0.999969482421875)),
            (0x601, dict(jball_which=-1, jball_ball=2, jball_xrel=-5, jball_yrel=7), 0x601,
             dict(joy=-1, ball=2, rel=(-5, 7))),
            (0x602, dict(jhat_which=1, jhat_hat=0, jhat_value=9), 0x602, dict(joy=1, hat=0, value=9)),
            (0x603, dict(jbutton_which=1, jbutton_button=7), 0x603, dict(joy=1, button=7)),
            (0x604, dict(jbutton_button=2), 0x604, dict(joy=0, button=2)),
            (0x605, dict(jdevice_which=2), 0x605, dict(which=2)),
            (0x606, dict(jdevice_which=-3), 0x606, dict(which=-3)),
            (TEXTINPUT, dict(text_text="h\xc3\xa9"), TEXTINPUT, dict(text=u"h\xe9")),
            (TEXTINPUT, dict(), TEXTINPUT, dict(text=u"")),
            (TEXTINPUT, dict(text_text="x" * 32), TEXTINPUT, dict(text=u"x" * 32)),
            (TEXTEDITING, dict(edit_text="ab", edit_start=1, edit_length=-1), TEXTEDITING,
             dict(text=u"ab", start=1, length=-1)),
            (0x650, dict(caxis_which=4, caxis_axis=2, caxis_value=16384), 0x650, dict(which=4, axis=2, value=16384)),
            (0x650, dict(caxis_value=-32768), 0x650, dict(which=0, axis=0, value=-32768)),
            (0x651, dict(cbutton_which=1, cbutton_button=3, cbutton_state=1), 0x651, dict(which=1, button=3, state=1)),
            (0x652, dict(cbutton_button=3), 0x652, dict(which=0, button=3, state=0)),
            (0x653, dict(cdevice_which=1), 0x653, dict(which=1)),
            (0x654, dict(cdevice_which=-1), 0x654, dict(which=-1)),
            (0x655, dict(cdevice_which=2), 0x655, dict(which=2)),
            (0x700, dict(tfinger_touchId=-(2 ** 40), tfinger_fingerId=2 ** 50, tfinger_x=0.25, tfinger_y=0.1,
                         tfinger_dx=-0.5, tfinger_dy=1.5, tfinger_pressure=1.0), 0x700,
             dict(touchId=-(2 ** 40), fingerId=2 ** 50, x=0.25, y=f(0.1), dx=-0.5, dy=1.5, pressure=1.0)),
            (0x702, dict(tfinger_x=0.5), 0x702, dict(touchId=0, fingerId=0, x=0.5, y=0.0, dx=0.0, dy=0.0, pressure=0.0)),
            (0x802, dict(mgesture_touchId=7, mgesture_dTheta=0.1, mgesture_dDist=-0.25, mgesture_x=0.5,
                         mgesture_y=0.75, mgesture_numFingers=65535), 0x802,
             dict(touchId=7, dTheta=f(0.1), dDist=-0.25, x=0.5, y=0.75, numFingers=65535)),
            (0x8005, dict(user_code=7), 0x8005, dict(code=7)),
            (0xFFFA, dict(user_code=-2), 0xFFFA, dict(code=-2)),
            (0xFFFF, dict(user_code=1), 0xFFFF, dict(code=1)),
            (QUIT, dict(), QUIT, dict()),
            (0x800, dict(), 0x800, dict()),
            (0x900, dict(), 0x900, dict()),
            (0x1000, dict(), 0x1000, dict()),
            (0x7000, dict(user_code=5), 0x7000, dict()),
            (POSTED, dict(), POSTED, dict()),
        ]
        for type, fields, expected_type, expected in cases:
            e = self.converted(type, **fields)
            self.assertIs(e.__class__, EventType)
            self.assertEqual(e.type, expected_type, (hex(type), fields))
            self.assertEqual(attributes(e), expected, (hex(type), fields))
            for name, value in expected.items():
                self.assertIs(type_of(getattr(e, name)), type_of(value), (hex(type), name))

    def test_window_events(self):
        cases = [
            (3, (), VIDEOEXPOSE, {}),
            (5, (800, 600), VIDEORESIZE, dict(size=(800, 600), w=800, h=600)),
            (7, (), ACTIVEEVENT, dict(state=4, gain=0)),
            (9, (), ACTIVEEVENT, dict(state=4, gain=1)),
            (10, (), ACTIVEEVENT, dict(state=1, gain=1)),
            (11, (), ACTIVEEVENT, dict(state=1, gain=0)),
            (12, (), ACTIVEEVENT, dict(state=2, gain=1)),
            (13, (), ACTIVEEVENT, dict(state=2, gain=0)),
            (6, (800, 600), WINDOWEVENT, dict(event=6, data1=800, data2=600)),
            (4, (-10, 20), WINDOWEVENT, dict(event=4, data1=-10, data2=20)),
            (14, (), WINDOWEVENT, dict(event=14, data1=0, data2=0)),
            (200, (), WINDOWEVENT, dict(event=200, data1=0, data2=0)),
        ]
        for number, data, type, expected in cases:
            fields = dict(window_event=number)
            if data:
                fields.update(window_data1=data[0], window_data2=data[1])
            e = self.converted(WINDOWEVENT, **fields)
            self.assertEqual((e.type, attributes(e)), (type, expected), number)

    def test_binding_types_follow_the_module(self):
        self.addCleanup(setattr, event, "ACTIVEEVENT", ACTIVEEVENT)
        event.ACTIVEEVENT = 77
        self.assertEqual(self.converted(WINDOWEVENT, window_event=12).type, 77)

    def test_wheel_as_buttons(self):
        marker = EventType(USEREVENT + 1)
        event.post(marker)
        push(MOUSEWHEEL, wheel_y=3, wheel_x=1, wheel_which=2)
        x, y = ctypes.c_int(), ctypes.c_int()
        SDL.SDL_GetMouseState(ctypes.byref(x), ctypes.byref(y))
        release, posted, press = event.get()
        self.assertEqual((release.type, attributes(release)), (MOUSEBUTTONUP, dict(button=4, pos=(x.value, y.value))))
        self.assertIs(posted, marker)
        self.assertEqual((press.type, attributes(press)), (MOUSEBUTTONDOWN, dict(button=4, pos=(x.value, y.value))))

        push(MOUSEWHEEL, wheel_y=-1)
        self.assertEqual([(e.type, e.button) for e in event.get()], [(MOUSEBUTTONUP, 5), (MOUSEBUTTONDOWN, 5)])
        self.assertEqual(self.converted(MOUSEWHEEL, wheel_x=2).type, 0)

    def test_wheel_as_wheel(self):
        event.set_mousewheel_buttons(0)
        e = self.converted(MOUSEWHEEL, wheel_y=-3, wheel_x=2, wheel_which=1)
        self.assertEqual((e.type, attributes(e)), (MOUSEWHEEL, dict(which=1, x=2, y=-3)))
        self.assertEqual(self.converted(MOUSEBUTTONDOWN, button_button=4).button, 4)

    def test_keys_without_text_input(self):
        push(KEYDOWN, key_keysym_sym=97, key_keysym_scancode=4, key_keysym_mod=0x8001, key_repeat=1)
        push(TEXTINPUT, text_text="a")
        [e] = event.get()
        self.assertEqual((e.type, attributes(e)),
                         (KEYDOWN, dict(scancode=4, key=97, mod=0x8001, unicode=u"a", repeat=1)))
        cases = [
            (KEYDOWN, 97, u""),
            (KEYDOWN, 13, u"\r"),
            (KEYDOWN, 9, u"\t"),
            (KEYDOWN, 27, u"\x1b"),
            (KEYDOWN, SDLK_RIGHT, ""),
            (KEYUP, 13, ""),
        ]
        for type, sym, unicode_ in cases:
            e = self.converted(type, key_keysym_sym=sym)
            self.assertEqual(e.unicode, unicode_, (type, sym))
            self.assertIs(e.unicode.__class__, unicode_.__class__, (type, sym))

    def test_keys_with_text_input(self):
        key.start_text_input()
        push(KEYDOWN, key_keysym_sym=97)
        push(TEXTINPUT, text_text="a")
        press, text = event.get()
        self.assertEqual((press.type, press.unicode), (KEYDOWN, ""))
        self.assertIs(press.unicode.__class__, str)
        self.assertEqual((text.type, text.text), (TEXTINPUT, u"a"))

    def test_key_text_only_takes_text(self):
        push(KEYDOWN, key_keysym_sym=98)
        push(MOUSEMOTION)
        push(TEXTINPUT, text_text="b")
        push(TEXTINPUT, text_text="c")
        self.assertEqual([(e.type, getattr(e, "unicode", None) or getattr(e, "text", None)) for e in event.get()],
                         [(KEYDOWN, u"b"), (MOUSEMOTION, None), (TEXTINPUT, u"c")])

    def test_posted_objects(self):
        class Sub(EventType):
            pass
        e, s = EventType(USEREVENT + 3, a=[1]), Sub(5)
        before = sys.getrefcount(e), sys.getrefcount(s)
        event.post(e)
        event.post(s)
        self.assertEqual(sys.getrefcount(e), before[0] + 1)
        queue = event.get()
        self.assertIs(queue[0], e)
        self.assertIs(queue[1], s)
        del queue
        self.assertEqual((sys.getrefcount(e), sys.getrefcount(s)), before)

    def test_a_failed_conversion_leaves_the_rest_to_the_next_pump(self):
        push(KEYUP)
        self.addCleanup(setattr, key, "text_input", False)
        del key.text_input
        self.assertRaises(AttributeError, event.pump)
        key.text_input = False
        push(QUIT)
        self.assertEqual([e.type for e in event.get()], [QUIT])

    def test_failed_conversions(self):
        push(TEXTINPUT, text_text="\xff")
        push(QUIT)
        self.assertRaises(UnicodeDecodeError, event.pump)
        self.assertEqual(event.copy_event_queue(), [])
        self.assertEqual([e.type for e in event.get()], [QUIT])

        push(QUIT)
        push(KEYDOWN, key_keysym_sym=97)
        push(TEXTINPUT, text_text="\xc3")
        push(MOUSEMOTION)
        self.assertRaises(UnicodeDecodeError, event.get)
        self.assertEqual([e.type for e in event.copy_event_queue()], [QUIT])
        self.assertEqual([e.type for e in event.get()], [QUIT, MOUSEMOTION])

    def test_traceback_names_the_converters(self):
        push(KEYDOWN, key_keysym_sym=97)
        push(TEXTINPUT, text_text="\xc3")
        try:
            event.pump()
        except UnicodeDecodeError:
            names = [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])]
        self.assertEqual(names[-3:], ["gorble_sdl2.event.make_event", "gorble_sdl2.event.make_keyboard_event",
                                      "gorble_sdl2.event.get_textinput"])

    def test_conversion_reads_the_module(self):
        made = []

        class Recording(EventType):
            def __init__(self, *args, **kwds):
                made.append(args)
                EventType.__init__(self, *args, **kwds)
        self.addCleanup(setattr, event, "EventType", EventType)
        event.EventType = Recording
        e = self.converted(QUIT)
        self.assertIs(e.__class__, Recording)
        self.assertEqual(made, [(QUIT,)])

        del event.EventType
        push(QUIT)
        self.assertRaisesMessage(NameError, "name 'EventType' is not defined", event.pump)

    def test_key_module_through_the_package(self):
        saved = key.text_input
        del key.text_input
        try:
            push(KEYUP)
            self.assertRaises(AttributeError, event.pump)
        finally:
            key.text_input = saved
        self.addCleanup(setattr, key, "text_input", False)
        key.text_input = [1]  # any true value
        self.assertEqual(self.converted(KEYDOWN, key_keysym_sym=13).unicode, "")

    def test_unichr_follows_the_module(self):
        self.addCleanup(delattr, event, "unichr")
        event.unichr = lambda n: "char %d" % n
        self.assertEqual(self.converted(KEYDOWN, key_keysym_sym=8).unicode, "char 8")


def type_of(value):
    return tuple if isinstance(value, tuple) else value.__class__


class QueueOperationsTest(QueueTestCase):

    def post_types(self, *types):
        events = [EventType(t, n=i) for i, t in enumerate(types)]
        for e in events:
            event.post(e)
        return events

    def test_get(self):
        first, second = event.get(), event.get()
        self.assertEqual((first, second), ([], []))
        self.assertIsNot(first, second)

        a, b, c = self.post_types(2, 3, 2)
        self.assertEqual(event.get(2), [a, c])
        self.assertEqual(event.get(), [b])
        a, b, c = self.post_types(2, 3, 2)
        self.assertEqual(event.get(2L), [a, c])
        self.assertEqual(event.get(t=[2, 3]), [b])
        a, b, c = self.post_types(2, 3, 2)
        self.assertEqual(event.get([]), [])
        self.assertEqual(event.get(set([3])), [b])
        self.assertEqual(event.get({2: None}), [a, c])
        self.assertEqual(event.get(True), [])

    def test_get_filters_that_fail(self):
        self.assertEqual(event.get(1.5), [])  # nothing to test
        a, = self.post_types(2)
        self.assertRaises(TypeError, event.get, 1.5)
        self.assertEqual(event.copy_event_queue(), [a])
        self.assertRaises(TypeError, event.get, 1, 2)
        self.assertRaisesMessage(TypeError, "get() got an unexpected keyword argument 'x'", event.get, x=1)

    def test_get_hands_over_the_list(self):
        self.post_types(2)
        event.pump()
        copy = event.copy_event_queue()
        taken = event.get()
        self.assertEqual(taken, copy)
        taken.append(1)
        copy.append(2)
        self.assertEqual(event.copy_event_queue(), [])

    def test_poll(self):
        self.assertIs(event.poll(), event.NOEVENT_EVENT)
        self.assertIs(event.poll(), event.NOEVENT_EVENT)
        a, b = self.post_types(2, 3)
        self.assertIs(event.poll(), a)
        self.assertIs(event.poll(), b)
        self.assertIs(event.poll(), event.NOEVENT_EVENT)

    def test_peek(self):
        self.assertIs(event.peek(), False)
        a, b = self.post_types(2, 3)
        for t, answer in ((None, True), (2, True), (2L, True), (3, True), (4, False), ([4, 3], True), ([], False)):
            self.assertIs(event.peek(t), answer, t)
        self.assertIs(event.peek(t=4), False)
        self.assertIs(event.poll(), a)

    def test_peek_with_a_failing_filter(self):
        self.assertIs(event.peek(1.5), False)
        self.post_types(2)
        with support.captured_stderr() as err:
            self.assertIs(event.peek(1.5), False)
        report = err.getvalue()
        self.assertIn("TypeError", report)
        self.assertIn("gorble_sdl2.event.has_event", report)
        self.assertEqual(len(event.copy_event_queue()), 1)

    def test_wait_takes_the_queue_first(self):
        a, = self.post_types(2)
        self.assertIs(event.wait(), a)
        push(QUIT)
        self.assertEqual(event.wait().type, QUIT)

    def test_clear(self):
        a, b, c = self.post_types(2, 3, 2)
        self.assertIsNone(event.clear(2))
        self.assertEqual(event.get(), [b])
        self.post_types(2, 3)
        push(QUIT)
        event.clear()
        self.assertEqual(event.get(), [])
        self.assertRaises(TypeError, event.clear, 1, 2)

    def test_clear_goes_through_get(self):
        calls = []
        self.addCleanup(setattr, event, "get", event.get)
        event.get = lambda *args: calls.append(args)
        event.clear()
        event.clear(5)
        event.clear(t=None)
        self.assertEqual(calls, [(None,), (5,), (None,)])

    def test_post(self):
        e = EventType(USEREVENT + 2)
        count = sys.getrefcount(e)
        self.assertIsNone(event.post(e))
        self.assertEqual(event.copy_event_queue(), [])  # still in SDL's queue
        self.assertEqual(event.get(), [e])
        self.assertEqual(sys.getrefcount(e), count)
        for bad in (3, None, EventType):
            self.assertRaisesMessage(error, NOT_AN_EVENT, event.post, bad)
        self.assertRaises(TypeError, event.post)
        self.assertRaises(TypeError, event.post, e, e)

    def test_post_blocked(self):
        e = EventType(USEREVENT + 4)
        count = sys.getrefcount(e)
        event.set_blocked(USEREVENT + 4)
        try:
            event.post(e)
        finally:
            event.set_allowed(USEREVENT + 4)
        self.assertEqual(event.get(), [])
        self.assertEqual(sys.getrefcount(e), count)
        self.assertRaisesMessage(OverflowError, "can't convert negative value to uint32_t", event.post, EventType(-1))

    def test_post_asks_the_module_get_blocked(self):
        asked = []
        self.addCleanup(setattr, event, "get_blocked", event.get_blocked)
        e = EventType(USEREVENT + 6)
        count = sys.getrefcount(e)
        event.get_blocked = lambda t: asked.append(t) or [1]  # any true value blocks
        event.post(e)
        self.assertEqual((asked, event.get(), sys.getrefcount(e)), ([USEREVENT + 6], [], count))
        event.set_blocked(USEREVENT + 6)
        self.addCleanup(event.set_allowed, USEREVENT + 6)
        event.get_blocked = lambda t: 0
        event.post(e)
        self.assertEqual(event.get(), [e])
        del event.get_blocked
        self.assertRaisesMessage(NameError, "name 'get_blocked' is not defined", event.post, e)
        self.assertEqual(sys.getrefcount(e), count)

    def test_blocking_a_posted_record_releases_its_object(self):
        # Ignoring a type makes SDL drop its queued records; a posted record
        # carries a reference of its own.  Each way of blocking it must give
        # the reference back.
        class Payload(object):
            pass

        for block in (range(0x8000, 0x10000), POSTED):
            p = Payload()
            count = sys.getrefcount(p)
            e = EventType(24, {"payload": p})
            event.post(e)
            del e
            event.set_blocked(block)
            event.set_allowed(block)
            self.assertEqual(event.get(), [])
            self.assertEqual(sys.getrefcount(p), count)

    def test_post_refused_by_sdl(self):
        e = EventType(USEREVENT + 5)
        count = sys.getrefcount(e)
        _eventtest.reject(POSTED)
        self.assertIsNone(event.post(e))
        self.assertEqual(sys.getrefcount(e), count)
        _eventtest.reject(None)

        self.assertGreater(_eventtest.fill_queue(), 0)
        try:
            self.assertRaises(error, event.post, e)
        finally:
            _eventtest.flush()
        self.assertEqual(sys.getrefcount(e), count)

    def converting_with(self, convert):
        """Has each event object made through EventType pass convert first;
        undone at the end of the test."""
        original = event.EventType

        def make(type, *args, **kwds):
            convert(type)
            return original(type, *args, **kwds)

        event.EventType = make
        self.addCleanup(setattr, event, "EventType", original)

    def test_a_pump_converts_only_what_was_queued_when_it_began(self):
        # Each conversion queues a new event, as a fast timer can: the pump
        # ends all the same, and what came meanwhile waits, in order.
        made = []

        def chain(type):
            made.append(type)
            if len(made) > 100:
                raise AssertionError("the pump converted events queued while it ran")
            push(type + 1)

        for n in (10, 20, 30):
            push(USEREVENT + n)
        self.converting_with(chain)
        self.assertEqual([e.type for e in event.get()], [USEREVENT + 10, USEREVENT + 20, USEREVENT + 30])
        self.assertEqual([e.type for e in event.get()], [USEREVENT + 11, USEREVENT + 21, USEREVENT + 31])
        # peek and poll pump the same way.
        self.assertTrue(event.peek(USEREVENT + 32))
        self.assertEqual(event.poll().type, USEREVENT + 12)
        self.assertEqual(len(made), 12)

    def test_get_returns_while_fast_timers_refill_the_queue(self):
        # At most what SDL's queue holds is converted by one call, however
        # fast the timers refill it.  Each conversion first waits for the
        # timers to have queued something, so that the queue is never found
        # empty, as on a machine where they outrun the conversions.  Each
        # call starts from an emptied queue: what it converts is then what
        # the timers queued in the moment before it, and a slow machine does
        # not pay for a full queue at every call.  A few timers do: SDL's
        # timer thread takes the queue's lock for every push, and with
        # hundreds of them on a loaded machine it never sleeps, so that the
        # pump, waiting for that lock with the interpreter lock held, could
        # starve.
        capacity = _eventtest.fill_queue()
        _eventtest.flush()
        converted = [0]
        # Only while the timers run: once they stop, a wait for the next
        # event would never end.
        timers_on = [True]

        def until_queued():
            while SDL.SDL_PeepEvents(None, 0, SDL_PEEKEVENT, 0, 0xFFFFFFFF) == 0:
                SDL.SDL_Delay(1)

        def count(type):
            if not timers_on[0]:
                return
            converted[0] += 1
            if converted[0] > capacity:
                raise AssertionError("one pump converted more events than SDL's queue holds")
            until_queued()

        gorble_time.init()
        timers = range(USEREVENT + 100, USEREVENT + 116)
        for t in timers:
            gorble_time.set_timer(t, 1)
        try:
            self.converting_with(count)
            _eventtest.flush()
            self.assertIn(event.wait().type, timers)
            for i in range(3):
                converted[0] = 0
                _eventtest.flush()
                until_queued()
                events = event.get()
                self.assertLessEqual(len(events), capacity)
                self.assertTrue(set(e.type for e in events) <= set(timers))
        finally:
            timers_on[0] = False
            for t in timers:
                gorble_time.set_timer(t, 0)
            _eventtest.flush()

    def test_register(self):
        first = event.register("first")
        second = event.register(u"second")
        self.assertIs(type(first), int)
        self.assertEqual(second, first + 1)
        self.assertGreaterEqual(first, USEREVENT)
        self.assertEqual((event.event_names[first], event.event_names[second]), ("first", u"second"))
        self.assertEqual(event.event_name(second), u"second")
        self.assertEqual(repr(EventType(first)), "<Event(%d-UserEvent%d {})>" % (first, first - USEREVENT))
        self.assertNotIn(first, event.get_standard_events())
        self.assertRaises(TypeError, event.register)

    def test_copy_event_queue(self):
        a, = self.post_types(2)
        self.assertEqual(event.copy_event_queue(), [])
        event.pump()
        copy = event.copy_event_queue()
        self.assertEqual(copy, [a])
        copy.pop()
        self.assertEqual(event.copy_event_queue(), [a])

    def test_pump(self):
        self.assertIsNone(event.pump())
        self.assertEqual(event.copy_event_queue(), [])
        push(QUIT)
        with event.lock:
            event.pump()
        self.assertEqual([e.type for e in event.copy_event_queue()], [QUIT])

    def test_lock_follows_the_module(self):
        calls = []

        class Lock(object):
            def __enter__(self):
                calls.append("enter")

            def __exit__(self, *exc):
                calls.append(exc[0])

        lock = event.lock
        event.lock = Lock()
        try:
            event.pump()
            self.assertEqual(calls, ["enter", "enter", None, None])
            del calls[:]
            push(TEXTINPUT, text_text="\xff")
            self.assertRaises(UnicodeDecodeError, event.poll)
            self.assertEqual(calls, ["enter", "enter", UnicodeDecodeError, UnicodeDecodeError])
            del event.lock
            for function in (event.pump, event.get, event.poll, event.peek, event.wait):
                self.assertRaisesMessage(NameError, "name 'lock' is not defined", function)
        finally:
            event.lock = lock


class FilterTest(QueueTestCase):

    def tearDown(self):
        event.set_blocked(None)
        for t in (TEXTINPUT, TEXTEDITING, 0x201):
            SDL.SDL_EventState(t, 0)
        QueueTestCase.tearDown(self)

    def test_block_and_allow(self):
        event.set_blocked(MOUSEMOTION)
        self.assertIs(event.get_blocked(MOUSEMOTION), True)
        event.set_allowed(MOUSEMOTION)
        self.assertIs(event.get_blocked(MOUSEMOTION), False)
        event.set_blocked([KEYDOWN, KEYUP])
        self.assertEqual([event.get_blocked(t) for t in (KEYDOWN, KEYUP, QUIT)], [True, True, False])
        event.set_allowed(t=(KEYDOWN,))
        self.assertEqual([event.get_blocked(t) for t in (KEYDOWN, KEYUP)], [False, True])
        event.set_blocked(t=2 ** 16 - 1)
        self.assertIs(event.get_blocked(0xFFFF), True)
        self.assertIs(event.get_blocked(1.9), event.get_blocked(1))

    def test_blocking_discards_pending_events(self):
        push(MOUSEMOTION)
        push(QUIT)
        event.set_blocked(MOUSEMOTION)
        self.assertEqual([e.type for e in event.get()], [QUIT])

    def test_none_switches_every_named_type(self):
        registered = event.register("filtered")
        event.set_allowed(None)
        self.assertTrue(all(event.get_blocked(t) for t in event.event_names), event.event_names)
        self.assertIs(event.get_blocked(QUIT), True)
        event.set_blocked()
        self.assertFalse(any(event.get_blocked(t) for t in event.event_names))
        for t in (TEXTINPUT, TEXTEDITING, 0x201, registered):
            self.assertIs(event.get_blocked(t), False)

    def test_refusals(self):
        class Int(object):
            def __init__(self, value):
                self.value = value

            def __int__(self):
                return self.value

        cases = [
            (-1, OverflowError, "can't convert negative value to uint32_t"),
            (2 ** 32, OverflowError, "value too large to convert to uint32_t"),
            ("a", TypeError, "an integer is required"),
            (None, TypeError, "an integer is required"),
            (Int("x"), TypeError, "__int__ returned non-int (type str)"),
        ]
        for value, exc, message in cases:
            self.assertRaisesMessage(exc, message, event.get_blocked, value)
        self.assertRaisesMessage(OverflowError, "can't convert negative value to uint32_t",
                                 event.set_blocked, [KEYDOWN, -1])
        self.assertIs(event.get_blocked(KEYDOWN), True)
        self.assertRaises(TypeError, event.set_blocked, 1.5)
        self.assertRaisesMessage(TypeError, "an integer is required", event.set_allowed, "ab")
        self.assertRaises(TypeError, event.set_blocked, 1, 2)
        self.assertRaises(TypeError, event.get_blocked)
        self.assertRaises(TypeError, event.get_blocked, t=1)

    def test_standard_events(self):
        standard = event.get_standard_events()
        self.assertEqual(len(standard), 44)
        for t in (0, QUIT, 0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF):
            self.assertIn(t, standard)
        self.assertNotIn(USEREVENT, standard)
        self.assertEqual(event.get_standard_events.__doc__,
                         "Returns a list of standard events that gorble_sdl2 knows about.")

    def test_standard_events_follow_the_limit(self):
        self.addCleanup(setattr, event, "USEREVENT_MAX", event.USEREVENT_MAX)
        event.USEREVENT_MAX = 0xFFFE
        self.assertEqual(sorted(event.get_standard_events())[-1:], [0xFFFF])
        self.assertNotIn(0xFFFE, event.get_standard_events())

    def test_event_name(self):
        for t, name in ((QUIT, "QUIT"), (0, u"NOEVENT"), (5, "UNKNOWN"), (0xFFFE, "ACTIVEEVENT")):
            self.assertEqual(event.event_name(t), name)
        self.assertRaises(TypeError, event.event_name, [1])

    def test_mousewheel_flag(self):
        self.assertIs(event.get_mousewheel_buttons(), True)
        event.set_mousewheel_buttons(0)
        self.assertIs(event.get_mousewheel_buttons(), False)
        event.set_mousewheel_buttons("yes")
        self.assertIs(event.get_mousewheel_buttons(), True)

        class Bad(object):
            def __nonzero__(self):
                raise ValueError("no truth")
        self.assertRaises(ValueError, event.set_mousewheel_buttons, Bad())
        self.assertIs(event.get_mousewheel_buttons(), True)
        self.assertTrue(event.set_mousewheel_buttons.__doc__.startswith(
            "If true (the default), the mousewheel will generate events involving"))
        self.assertEqual(event.get_mousewheel_buttons.__doc__, "Returns the value set by mousehweel buttons,.")

    def test_blocked_binding_types(self):
        event.set_blocked(ACTIVEEVENT)
        self.assertIs(event.get_blocked(ACTIVEEVENT), True)
        self.assertEqual(self.converted(WINDOWEVENT, window_event=12).type, ACTIVEEVENT)
        event.post(EventType(ACTIVEEVENT))
        self.assertEqual(event.get(), [])


class GrabTest(QueueTestCase):

    def tearDown(self):
        display.quit()
        display.init()
        QueueTestCase.tearDown(self)

    def test_grab(self):
        display.set_mode((16, 16))
        window = _windowtest.main_window()
        grabbed = 0x100
        for on, requested in ((True, True), (0, False), (2, True), (0.5, False)):
            self.assertIsNone(event.set_grab(on))
            self.assertEqual(bool(_windowtest.sdl_flags(window) & grabbed), requested, on)
        # The offscreen window never has the input focus, so SDL grants no grab.
        self.assertIs(event.get_grab(), 0)

    def test_refusals(self):
        display.set_mode((16, 16))
        window = _windowtest.main_window()
        event.set_grab(1)
        cases = [(-1, OverflowError, "can't convert negative value to SDL_bool"),
                 (2 ** 32, OverflowError, "value too large to convert to SDL_bool"),
                 ("a", TypeError, "an integer is required")]
        for value, exc, message in cases:
            self.assertRaisesMessage(exc, message, event.set_grab, value)
        self.assertTrue(_windowtest.sdl_flags(window) & 0x100)
        self.assertRaises(TypeError, event.set_grab)
        self.assertRaises(TypeError, event.get_grab, 1)

    def test_no_main_window(self):
        display.quit()
        self.assertIsNone(_windowtest.main_window())
        self.assertIsNone(event.set_grab(1))
        self.assertIs(event.get_grab(), 0)
        self.assertRaises(OverflowError, event.set_grab, -1)


class SetUpTest(support.TestCase):
    """Import and start-up, each in a fresh process."""

    def run_checks(self, source):
        status, out, err = support.run_source(textwrap.dedent(source))
        self.assertEqual(status, 0, out + err)

    def test_import_state(self):
        self.run_checks("""
            import ctypes, sys, threading
            import gorble_sdl2, gorble_sdl2.event as event
            SDL = ctypes.CDLL(None)
            def check(ok, what):
                if not ok:
                    raise SystemExit("failed: %s" % (what,))
            check(len(event.event_names) == 45, event.event_names)
            check(type(event.event_names[0]) is unicode, "name of 0")
            check(all(type(n) is str for k, n in event.event_names.items() if k), "byte names")
            check(event.event_names[0xFFFE] == "ACTIVEEVENT", "ACTIVEEVENT")
            check((event.ACTIVEEVENT, event.VIDEORESIZE, event.VIDEOEXPOSE, event.USEREVENT_MAX)
                  == (0xFFFE, 0xFFFD, 0xFFFC, 0xFFFA), "numbers")
            check(event.NOEVENT_EVENT.type == 0 and not event.NOEVENT_EVENT, "NOEVENT_EVENT")
            check(event.Event is event.EventType, "Event")
            check(not hasattr(event, "KEYDOWN") and not hasattr(event, "unichr"), "absent names")
            check(event.__test__ == {}, "__test__")
            check(event.threading is threading and event.sys is sys and event.gorble_sdl2 is gorble_sdl2,
                  "modules")
            check(type(event.lock) is type(threading.RLock()), "lock")
            check(not gorble_sdl2.event.init in gorble_sdl2._init_functions, "not registered")
            check(SDL.SDL_WasInit(0x4000) == 0, "import starts nothing")
            # Before init SDL queues nothing and waits for nothing.
            check(event.wait() is event.NOEVENT_EVENT, "wait")
            check(event.get() == [] and event.poll() is event.NOEVENT_EVENT, "get")
            e = event.Event(0x8001)
            count = sys.getrefcount(e)
            try:
                event.post(e)
            except gorble_sdl2.error.error:
                pass
            else:
                check(False, "post before init")
            check(sys.getrefcount(e) == count, "post leaks")
            check((event.register("a"), event.register("b")) == (0x8000, 0x8001), "register")
            event.init()
            check(SDL.SDL_WasInit(0x4000) != 0, "init")
            event.init()
            print "ok"
        """)

    def test_display_init_starts_events_through_the_package(self):
        self.run_checks("""
            import ctypes, gorble_sdl2, gorble_sdl2.display as display
            SDL = ctypes.CDLL(None)
            calls = []
            class Events(object):
                def init(self):
                    calls.append("init")
            gorble_sdl2.event = Events()
            display.init()
            if calls != ["init"] or SDL.SDL_WasInit(0x4000) == 0:
                raise SystemExit("failed: %r" % calls)
            del gorble_sdl2.event
            display.quit()
            display.init()
            import gorble_sdl2.event as event
            if gorble_sdl2.event is not event or event.post(event.Event(0x8000)) is not None:
                raise SystemExit("event")
        """)

    def test_init_failures(self):
        self.run_checks("""
            import ctypes, gorble_sdl2, gorble_sdl2.event as event
            class Display(object):
                def sdl_main_init(self):
                    raise ValueError("no main")
            real = gorble_sdl2.display
            gorble_sdl2.display = Display()
            try:
                event.init()
            except ValueError:
                pass
            else:
                raise SystemExit("sdl_main_init")
            if ctypes.CDLL(None).SDL_WasInit(0x4000):
                raise SystemExit("started")
            gorble_sdl2.display = real
            event.init()
        """)


if __name__ == "__main__":
    unittest.main()
