"""gorble_sdl2.image.load of vector pictures whose drawing costs time that
no allocation shows: dashes finer than a float's spacing, shapes that each
walk the whole canvas.  The decoder is abandoned past its bound of
processor time, which grows with the picture it declares; each file is loaded in a fresh process, under a hang guard
far past that bound (a busy machine gives a child a small share of it)."""

import threading
import unittest

from test_image_hostile import HostileTest

# Past the 13 seconds of processor time a 2048 x 2048 picture is allowed,
# on a machine that gives the child a tenth of a processor.
GUARD = 280

DRAWING = "error: SVG image drawing is past the longest allowed (%d seconds of processor time)."


def svg_document(size, body):
    return '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">%s</svg>' % (size, size, body)


class DrawingTest(HostileTest):
    """The vector rasteriser's work shows in no allocation: it is abandoned
    past a bound of its time."""

    def test_drawing_that_never_ends_or_costs_the_canvas_each_shape(self):
        cases = [
            # Dashes finer than a float's spacing never move on, on a canvas
            # of any size: the time allowed grows with the canvas.
            ("dashes", svg_document(16, '<path d="M0 0L100 0" stroke="#000" stroke-dasharray="1e-6 1e-6"/>'), 10),
            ("dashes on a larger canvas",
             svg_document(2048, '<path d="M0 0L100 0" stroke="#000" stroke-dasharray="1e-6 1e-6"/>'), 13),
            # Each shape walks the whole canvas.
            ("shapes", svg_document(2048, '<rect width="2048" height="2048"/>' * 1000), 13),
        ]
        # Each takes the bound's time: they run side by side.
        results = {}

        def load(name, data, seconds):
            results[name] = self.load(data, hang_guard=GUARD)
        threads = [threading.Thread(target=load, args=case) for case in cases]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for name, data, seconds in cases:
            self.assertEqual(results.get(name), DRAWING % seconds, name)

    def test_real_drawings_load(self):
        cases = [
            ("dashes", svg_document(64, '<path d="M0 8H64M0 16H64" stroke="#000" stroke-dasharray="2 1.5"/>')),
            ("shapes", svg_document(256, '<rect width="256" height="256" fill="#204080"/>' * 200)),
        ]
        for name, data in cases:
            self.assertTrue(self.load(data, hang_guard=GUARD).startswith("loaded "), name)


if __name__ == "__main__":
    unittest.main()
