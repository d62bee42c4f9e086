"""tavik.display.render's frame bookkeeping: the screen render, the sweep of
unreachable renders, rendering only for a size and redraws."""

import sys
import unittest

import support
import tavik
import tavik.config
import tavik.display
import tavik.display.core
import tavik.display.render as R
from render_support import Displayable, ModuleState


# --------------------------------------------------------------- frames and redraws

class FrameTest(ModuleState):
    def test_sweep_kills_what_the_screen_does_not_reach(self):
        code = ("import sys, tavik.display.render as R\n"
                "screen, kept, lost = R.Render(1, 1), R.Render(1, 1), R.Render(1, 1)\n"
                "screen.blit(kept, (0, 0))\n"
                "R.screen_render = screen\n"
                "R.mark_sweep()\n"
                "first = (kept.cache_killed, lost.cache_killed, screen.mark, kept.mark)\n"
                "R.free_memory()\n"
                "sys.exit(0 if first == (False, True, False, False) and kept.cache_killed else 1)\n")
        self.assertEqual(support.run_source(code)[0], 0)

    def test_sweep_marks_and_shutdown_check(self):
        # A node the screen reaches that the sweep does not track keeps its
        # mark; with developer mode on, the shutdown check frees everything
        # and counts the nodes still alive.
        code = ("import sys, tavik.config, tavik.display.render as R\n"
                "screen = R.Render(1, 1)\n"
                "R.screen_render = screen\n"
                "R.mark_sweep()\n"
                "late = R.Render(1, 1)\n"
                "R.mark_sweep()\n"
                "screen.blit(late, (0, 0))\n"
                "R.mark_sweep()\n"
                "marked = late.mark\n"
                "tavik.config.developer = False\n"
                "quiet = R.check_at_shutdown() is None and R.screen_render is screen\n"
                "tavik.config.developer = True\n"
                "kept = [screen, late]\n"
                "try:\n"
                "    R.check_at_shutdown()\n"
                "    message = None\n"
                "except Exception as e:\n"
                "    message = str(e)\n"
                "expected = '2 Renders are alive at shutdown. This is probably a memory leak bug in Tavik.'\n"
                "sys.exit(0 if (marked, quiet, message, R.screen_render) == (True, True, expected, None) else 1)\n")
        self.assertEqual(support.run_source(code)[0], 0)

    def test_render_for_size_keeps_nothing(self):
        d = Displayable()
        R.render_for_size(d, 10, 10, 0, 0)
        self.assertEqual(R.render_cache[id(d)], {})
        self.assertIs(R.sizing, False)
        rv = R.render(d, 10, 10, 0, 0)
        self.assertIs(R.render_for_size(d, 10, 10, 0, 0), rv)
        bad = Displayable(make=lambda w, h: None)
        self.assertRaises(Exception, R.render_for_size, bad, 1, 1, 0, 0)
        self.assertIs(R.sizing, False)

    def test_render_screen_and_frame_time(self):
        interface = tavik.display.interface
        d = Displayable()
        try:
            interface.frame_time, interface.interact_time = 10.0, 4.0
            first = R.render_screen(d, 100, 100)
            self.assertEqual(d.calls[0][2:4], (6.0, 6.0))
            self.assertIs(R.screen_render, first)
            self.assertIs(R.invalidated, False)
            interface.frame_time = 11.0
            self.assertIs(R.render_screen(d, 100, 100), first)
            self.assertEqual(len(d.calls), 1)
        finally:
            interface.frame_time, interface.interact_time = 0.0, None
            R.render_screen(Displayable(), 1, 1)
            R.screen_render = None

    def test_redraws(self):
        class Interface(object):
            frame_time = 100.0
        clock = [100.0]
        saved = tavik.display.core.get_time
        tavik.game.interface = Interface()
        tavik.display.core.get_time = lambda: clock[0]
        try:
            d = Displayable()
            rv = R.render(d, 1, 1, 0, 0)
            R.redraw(d, 5)
            R.redraw(d, 1)
            self.assertEqual(R.redraw_time(), 105.0)
            self.assertIs(R.check_redraws(), False)
            self.assertEqual(R.redraw_time(), 101.0)
            clock[0] = 100.5
            self.assertIs(R.process_redraws(), False)
            self.assertEqual(R.redraw_queue, [(101.0, d)])
            clock[0] = 102.0
            self.assertIs(R.check_redraws(), True)
            self.assertIs(R.process_redraws(), True)
            self.assertTrue(rv.cache_killed)
            self.assertEqual(R.redraw_queue, [])
        finally:
            tavik.game.interface = None
            tavik.display.core.get_time = saved


if __name__ == "__main__":
    unittest.main()
