"""gorble_sdl2.gorble_time: ticks, waits, timers that deliver events, and
Clock.  Timers are watched through the event queue, with waits that end
when the events arrive."""

import ctypes
import struct
import textwrap
import types
import unittest

import gorble_sdl2
import gorble_sdl2.display as display
import gorble_sdl2.event as event
import gorble_sdl2.gorble_time as gorble_time
from gorble_sdl2.gorble_time import Clock

import _eventtest
import support

SDL = ctypes.CDLL(None)

TIMED = 0x8000 + 40   # the timer under test
MARKER = 0x8000 + 41  # a second timer that paces the checks


def wait_for(type):
    """Events up to and including the next one of `type`, taken with the
    event module's blocking wait."""
    seen = []
    while True:
        e = event.wait()
        seen.append(e.type)
        if e.type == type:
            return seen


# Stands in for the module's delay or wait: records, never sleeps.
Recorder = support.Calls


class TimeTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        display.init()
        gorble_time.init()

    def setUp(self):
        _eventtest.flush()
        event.get()

    def tearDown(self):
        for eventid in (TIMED, MARKER):
            gorble_time.set_timer(eventid, 0)
        _eventtest.flush()
        event.get()

    def test_module(self):
        self.assertIn(gorble_time.init, gorble_sdl2._init_functions)
        self.assertIn(gorble_time.quit, gorble_sdl2._quit_functions)
        self.assertNotEqual(SDL.SDL_WasInit(1), 0)
        self.assertIs(type(Clock), types.ClassType)
        self.assertFalse(hasattr(gorble_time, "event_timer_ids"))

    def test_ticks(self):
        ticks = gorble_time.get_ticks()
        self.assertIsInstance(ticks, (int, long))
        self.assertGreaterEqual(ticks, 0)
        self.assertLessEqual(ticks, gorble_time.get_ticks())

    def test_wait(self):
        # The result is a difference of two tick readings, each truncated
        # toward zero: it can fall a millisecond short of the time slept, so
        # only its type is checked here.
        for milliseconds in (0, 20, 20.9, 20L):
            self.assertIsInstance(gorble_time.wait(milliseconds), (int, long))

    def test_negative_wait_returns(self):
        # A negative count waits no time rather than 49 days; a wait that
        # went on would meet the child's alarm.
        source = textwrap.dedent("""
            import signal
            import gorble_sdl2.gorble_time as t
            signal.alarm(%d)
            t.init()
            for result in (t.wait(-1), t.delay(-2 ** 31)):
                if not isinstance(result, (int, long)):
                    raise SystemExit("result")
        """) % support.HANG_GUARD
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, out + err)

    def test_wait_refusals(self):
        cases = [
            ("a", TypeError, "an integer is required"),
            (None, TypeError, "an integer is required"),
            (2 ** 31, OverflowError, "value too large to convert to int"),
        ]
        for function in (gorble_time.wait, gorble_time.delay):
            for value, exc, message in cases:
                self.assertRaisesMessage(exc, message, function, value)
        self.assertRaises(TypeError, gorble_time.wait)
        self.assertRaises(TypeError, gorble_time.wait, 1, 2)
        self.assertRaises(TypeError, gorble_time.wait, milliseconds=1)

    def test_delay_calls_the_module_wait(self):
        recorder = Recorder(result=12)
        self.addCleanup(setattr, gorble_time, "wait", gorble_time.wait)
        gorble_time.wait = recorder
        self.assertEqual(gorble_time.delay(7), 12)
        self.assertEqual(recorder.calls, [(7,)])

    def test_timer_fires_again_and_again(self):
        gorble_time.set_timer(TIMED, 5)
        fired = [event.wait() for _ in range(3)]
        self.assertEqual([(e.type, e.dict) for e in fired], [(TIMED, {"_type": TIMED, "code": 0})] * 3)

    def test_replacing_a_timer(self):
        gorble_time.set_timer(TIMED, 30)
        gorble_time.set_timer(eventid=TIMED, milliseconds=100000)
        gorble_time.set_timer(MARKER, 25)
        # A stall between the two calls may let the first timer fire once;
        # after the marker's first event no push of it can still come.
        wait_for(MARKER)
        seen = wait_for(MARKER) + wait_for(MARKER) + wait_for(MARKER)
        self.assertNotIn(TIMED, seen)
        # The replacement runs with its own period.
        gorble_time.set_timer(TIMED, 5)
        self.assertIn(TIMED, wait_for(TIMED))

    def test_stopping_a_timer(self):
        for stop in (0, -1, 0.0, None):
            gorble_time.set_timer(TIMED, 2)
            wait_for(TIMED)
            gorble_time.set_timer(TIMED, stop)
            # The timer thread runs callbacks one at a time: once the marker
            # has fired, no push of the stopped timer is still under way.
            gorble_time.set_timer(MARKER, 5)
            wait_for(MARKER)
            self.assertNotIn(TIMED, wait_for(MARKER) + wait_for(MARKER), stop)
            gorble_time.set_timer(MARKER, 0)
        gorble_time.set_timer(TIMED + 1, 0)  # an id that never had a timer

    def test_timer_refusals(self):
        gorble_time.set_timer(TIMED, 2)
        self.assertRaisesMessage(OverflowError, "value too large to convert to uint32_t",
                                 gorble_time.set_timer, TIMED, 2 ** 32)
        gorble_time.set_timer(MARKER, 5)
        wait_for(MARKER)
        self.assertNotIn(TIMED, wait_for(MARKER) + wait_for(MARKER))
        self.assertRaises(TypeError, gorble_time.set_timer, [1], 5)
        self.assertRaisesMessage(TypeError, "an integer is required", gorble_time.set_timer, "id", 5)
        self.assertRaisesMessage(OverflowError, "value too large to convert to int",
                                 gorble_time.set_timer, 2 ** 31, 5)
        self.assertRaises(TypeError, gorble_time.set_timer, TIMED)
        self.assertRaises(TypeError, gorble_time.set_timer, TIMED, 5, eventid=TIMED)

    def test_timer_of_the_posted_type(self):
        # A timer may carry the type that posted objects travel under; its
        # records carry no object and become bare events of that type.
        gorble_time.set_timer(0xFFFB, 2)
        try:
            e = event.wait()
        finally:
            gorble_time.set_timer(0xFFFB, 0)
        self.assertEqual((e.type, e.dict), (0xFFFB, {"_type": 0xFFFB}))

    def test_equal_ids_share_a_timer(self):
        gorble_time.set_timer(TIMED, 100000)
        gorble_time.set_timer(float(TIMED), 0)  # the same entry: stops it
        gorble_time.set_timer(MARKER, 40)
        self.assertNotIn(TIMED, wait_for(MARKER) + wait_for(MARKER) + wait_for(MARKER))

    def test_an_id_whose_hash_changes(self):
        # The id's hash differs between the lookups of one call; in a fresh
        # process, since the fault is a crash.
        source = textwrap.dedent("""\
            import gorble_sdl2.display as display
            import gorble_sdl2.gorble_time as gorble_time

            class Shifty(object):
                def __init__(self):
                    self.hashes = 0
                def __hash__(self):
                    self.hashes += 1
                    return 7 if self.hashes <= 3 else 8
                def __eq__(self, other):
                    return self is other
                def __int__(self):
                    return 0x8000 + 40

            display.init()
            gorble_time.init()
            shifty = Shifty()
            for ms in (100000, 100000, 0, 0):
                gorble_time.set_timer(shifty, ms)
            print "done"
            """)
        status, out, err = support.run_source(source)
        self.assertEqual((status, out.splitlines()[-1:]), (0, ["done"]), err)

    def test_timer_ids_are_forgotten_at_quit(self):
        # SDL may hand a timer's id out again once its timers have ended: a
        # cancel of an id whose timer quit ended must leave the new timer be.
        gorble_time.set_timer(TIMED, 100000)
        gorble_time.quit()
        gorble_time.init()
        try:
            gorble_time.set_timer(MARKER, 5)
            gorble_time.set_timer(TIMED, 0)
            # Straight from SDL's queue, with a generous bound: a timer
            # removed by mistake must fail the test, not hang it.
            record = ctypes.create_string_buffer(64)
            SDL.SDL_WaitEventTimeout.argtypes = [ctypes.c_char_p, ctypes.c_int]
            seen = []
            while SDL.SDL_WaitEventTimeout(record, 60000):
                seen.append(struct.unpack_from("=I", record.raw)[0])
                if seen[-1] == MARKER:
                    break
            self.assertEqual(seen[-1:], [MARKER])
        finally:
            gorble_time.set_timer(MARKER, 0)

    def test_wait_on_sdl(self):
        # Nothing is queued: the event module's wait blocks in SDL until the
        # timer's event arrives, with the interpreter lock released.
        self.assertEqual(event.copy_event_queue(), [])
        gorble_time.set_timer(TIMED, 10)
        self.assertEqual(event.wait().type, TIMED)


class ClockTest(support.TestCase):

    def setUp(self):
        self.delay = Recorder()
        self.saved_delay = gorble_time.delay
        self.replace(gorble_time, delay=self.delay)

    def test_construction(self):
        before = gorble_time.get_ticks()
        clock = Clock()
        self.assertTrue(before <= clock.last <= gorble_time.get_ticks())
        self.assertEqual((clock.last_frames, clock.frametime, clock.raw_frametime), ([], 0, 0))
        self.assertRaises(TypeError, Clock, 1)

    def test_fps(self):
        cases = [
            ([16] * 10, 62.499996185302734),
            ([33] * 10, 30.303030014038086),
            ([20], 50.0),
            ([0, 0], float("inf")),
            ([16.05] * 10, 62.499996185302734),  # the sum, 160.5, is truncated
        ]
        clock = Clock()
        for frames, fps in cases:
            clock.last_frames = frames
            self.assertEqual(clock.get_fps(), fps, frames)
            self.assertIs(type(clock.get_fps()), float)
        clock.last_frames = []
        self.assertIs(clock.get_fps(), 0)

    def test_fps_refusals(self):
        clock = Clock()
        clock.last_frames = ["a"]
        self.assertRaises(TypeError, clock.get_fps)
        clock.last_frames = [2 ** 31]
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", clock.get_fps)

    def test_tick_without_a_rate(self):
        clock = Clock()
        clock.frametime = 99
        clock.last -= 7
        last = clock.last
        raw = clock.tick()
        # Without a rate the frame ends where it is measured.
        self.assertEqual(raw, clock.last - last)
        self.assertEqual((clock.get_rawtime(), clock.last_frames, clock.get_time()), (raw, [raw], 99))
        self.assertEqual(self.delay.calls, [])
        for rate in (0, 0L, 0.0, False):
            clock.tick(framerate=rate)
        self.assertEqual(len(clock.last_frames), 5)
        self.assertEqual(clock.get_time(), 99)

    def test_history_keeps_ten(self):
        clock = Clock()
        clock.last_frames = list(range(100, 112))
        clock.tick()
        self.assertEqual(clock.last_frames[:9], list(range(103, 112)))
        self.assertEqual(len(clock.last_frames), 10)

    def test_tick_pads_the_frame(self):
        # A rate of 0.002 makes a 500 s frame: no stall the suite's time
        # limit allows can fill it, so the padding is always asked for.
        clock = Clock()
        clock.last -= 5
        last = clock.last
        frametime = clock.tick(0.002)
        raw = clock.get_rawtime()
        self.assertEqual(self.delay.calls, [(500000 - raw,)])
        self.assertEqual(frametime, clock.last - last)
        self.assertEqual((clock.get_time(), clock.last_frames), (frametime, [frametime]))

    def test_tick_after_a_long_frame(self):
        clock = Clock()
        clock.last -= 20
        last = clock.last
        frametime = clock.tick(60)
        self.assertEqual(self.delay.calls, [])
        self.assertEqual(frametime, clock.last - last)
        self.assertEqual(clock.last_frames, [frametime])

    def test_frame_durations(self):
        cases = [(60, 16), (60L, 16), (30, 33), (144, 6), (1000, 1), (2.5, 400), (2000, 0), (-30, -33)]
        for rate, duration in cases:
            self.delay.calls = []
            clock = Clock()
            clock.last -= 1000
            clock.tick(rate)  # a long frame: no sleep
            self.assertEqual(self.delay.calls, [], rate)
            # A raw frame time so far below zero that no stall the suite's
            # time limit allows brings it up to the frame's duration.
            clock.last = gorble_time.get_ticks() + 1000000
            clock.tick(rate)
            [(asked,)] = self.delay.calls
            self.assertEqual(asked + clock.get_rawtime(), duration, rate)

    def test_tick_refusals(self):
        clock = Clock()
        clock.last_frames = list(range(12))
        last = clock.last
        self.assertRaises(TypeError, clock.tick, "x")
        self.assertEqual((clock.last, len(clock.last_frames)), (last, 9))
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", clock.tick, 1e-12)
        self.assertRaises(TypeError, clock.tick, 60, 1)
        self.assertRaises(TypeError, clock.tick, rate=60)

    def test_tick_busy_loop(self):
        clock = Clock()
        clock.last -= 5
        clock.tick_busy_loop(0.002)  # a 500 s frame, as in test_tick_pads_the_frame
        self.assertEqual(self.delay.calls, [(500000 - clock.get_rawtime(),)])
        clock.tick = Recorder(result="ticked")
        self.assertEqual(clock.tick_busy_loop(60), "ticked")
        self.assertEqual(clock.tick_busy_loop(), "ticked")
        self.assertEqual(clock.tick.calls, [(60,), (0,)])

    def test_tick_sleeps(self):
        # The module's own delay, through to a real wait.
        gorble_time.delay = self.saved_delay
        real_wait = gorble_time.wait
        asked = []

        def wait(milliseconds):
            asked.append(milliseconds)
            return real_wait(milliseconds)

        self.addCleanup(setattr, gorble_time, "wait", real_wait)
        gorble_time.wait = wait
        clock = Clock()
        last = clock.last
        frametime = clock.tick(50)
        raw = clock.get_rawtime()
        self.assertEqual(asked, [20 - raw] if raw < 20 else [])
        self.assertEqual(frametime, clock.last - last)


class SetUpTest(support.TestCase):

    def test_import_and_init(self):
        source = textwrap.dedent("""
            import ctypes, sys, types
            import gorble_sdl2, gorble_sdl2.gorble_time as t
            SDL = ctypes.CDLL(None)
            if SDL.SDL_WasInit(1) or t.math is not sys.modules["math"]:
                raise SystemExit("import")
            t.init()
            t.init()
            if not SDL.SDL_WasInit(1):
                raise SystemExit("init")
            t.quit()
            t.quit()
            if SDL.SDL_WasInit(1):
                raise SystemExit("quit")
        """)
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, out + err)


# Source that counts, in a fresh process, the SDL timers still running: SDL
# numbers its timers from 1, and removing one reports whether it ran.
LIVE_TIMERS = textwrap.dedent("""\
    import ctypes
    import gorble_sdl2.display as display
    import gorble_sdl2.gorble_time as gorble_time
    SDL = ctypes.CDLL(None)
    SDL.SDL_RemoveTimer.argtypes = [ctypes.c_int]
    ID = 0x8000 + 40

    def live():
        return [i for i in range(1, 1000) if SDL.SDL_RemoveTimer(i)]
    """)


class TimerSafetyTest(support.TestCase):

    def run_lines(self, body):
        status, out, err = support.run_source(LIVE_TIMERS + textwrap.dedent(body))
        self.assertEqual(status, 0, err)
        return [line for line in out.splitlines() if not line.startswith("running ")]

    def test_only_user_event_types(self):
        # Any other type's record holds pointers that SDL follows when it
        # takes the event (0x201 crashed SDL's timer thread).  Stopping
        # needs no type.
        lines = self.run_lines("""\
            display.init()
            gorble_time.init()
            for eventid in (0, 0x201, 0x7FFF, 0x10000, -1):
                try:
                    gorble_time.set_timer(eventid, 100000)
                except ValueError as e:
                    print e
                gorble_time.set_timer(eventid, 0)
            for eventid in (0x8000, 0xFFFF):
                gorble_time.set_timer(eventid, 100000)
            print len(live())
            """)
        refusal = "eventid must be a user event type (0x8000 to 0xFFFF)"
        self.assertEqual(lines, [refusal] * 5 + ["2"])

    def test_timers_started_before_init_stop_at_quit(self):
        # SDL starts its timer thread for the first timer without counting
        # an init: quit then leaves that thread running, and its timers must
        # still be stoppable.
        lines = self.run_lines("""\
            gorble_time.set_timer(ID, 100000)
            gorble_time.quit()
            gorble_time.set_timer(ID, 0)
            print live()
            gorble_time.set_timer(ID, 100000)
            display.init()
            gorble_time.init()
            gorble_time.quit()
            gorble_time.set_timer(ID, 0)
            print live()
            """)
        self.assertEqual(lines, ["[]", "[]"])

    def test_script_code_inside_set_timer_loses_no_timer(self):
        # The period's comparison starts a timer for the same id, and an
        # id's second hash fails: every timer started stays stoppable.
        lines = self.run_lines("""\
            display.init()
            gorble_time.init()

            class Period(object):
                calls = 0
                def __gt__(self, other):
                    Period.calls += 1
                    if Period.calls == 1:
                        gorble_time.set_timer(ID, 100000)
                    return True
                def __int__(self):
                    return 100000

            gorble_time.set_timer(ID, Period())
            gorble_time.set_timer(ID, 0)
            print Period.calls, live()

            class SecondHashFails(object):
                hashes = 0
                def __hash__(self):
                    SecondHashFails.hashes += 1
                    if SecondHashFails.hashes > 1:
                        raise RuntimeError("second hash")
                    return 7
                def __eq__(self, other):
                    return self is other
                def __int__(self):
                    return ID

            try:
                gorble_time.set_timer(SecondHashFails(), 100000)
            except RuntimeError as e:
                print e
            print live()
            """)
        self.assertEqual(lines, ["1 []", "second hash", "[]"])


if __name__ == "__main__":
    unittest.main()
