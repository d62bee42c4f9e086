"""A window's surface across window changes: the subsurfaces of it that
live are moved off the pixels SDL frees, and a change that is refused
drops the Surface it made for the next surface without a word."""

import gc
import unittest
import warnings

import gorble_sdl2.display as display
import gorble_sdl2.surface as surface_module
from gorble_sdl2.display import Window
from gorble_sdl2.error import error

import support

LEAK = "Memory leak via Surface in gorble_sdl2."


class WindowTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        display.init()

    def window(self, size=(30, 20)):
        w = Window("t", size)
        self.addCleanup(w.destroy)
        return w

    def overwrite_freed_pixels(self, size):
        """Takes memory SDL gave back and writes over it: a subsurface left
        on freed pixels then reads white (or the sanitizers stop it)."""
        filler = Window("f", size)
        filler.surface.fill((255, 255, 255))
        filler.destroy()


class SubsurfaceRecord(WindowTest):
    """The subsurfaces a window moves are the ones the Surface type lists
    as alive: dropped ones leave the list wherever they stood in it."""

    def test_live_subsurfaces_follow_whichever_others_went(self):
        w = self.window()
        screen = w.surface
        screen.fill((0, 0, 0))
        row = [screen.subsurface((x, 0, 1, 1)) for x in range(7)]
        for x, child in enumerate(row):
            child.fill((x + 1, 0, 0))
        # A grandchild holds the only reference to its parent.
        grandchild = screen.subsurface((10, 10, 6, 6)).subsurface((2, 1, 3, 3))
        grandchild.fill((0, 9, 0))
        # The first, a middle one and the last made go.
        for x in (0, 3, 6):
            row[x] = None
        kept = [(x, child) for x, child in enumerate(row) if child is not None]

        for change in (lambda: w.resize((44, 33)), w.destroy):
            change()
            self.overwrite_freed_pixels((30, 20))
            for x, child in kept:
                self.assertEqual(child.get_at((0, 0)), (x + 1, 0, 0, 255), x)
            self.assertEqual(grandchild.get_at((2, 2)), (0, 9, 0, 255))
            self.assertEqual(grandchild.get_abs_offset(), (12, 11))
            grandchild.fill((0, 0, 7))
            self.assertEqual(screen.get_at((14, 13)), (0, 0, 7, 255))
            grandchild.fill((0, 9, 0))

    def test_a_deep_chain_follows(self):
        # The walk over subsurfaces takes no C stack per level: a chain is
        # as long as script code makes it.
        w = self.window()
        screen = w.surface
        screen.fill((0, 0, 0))
        last = screen
        for _ in range(100000):
            last = last.subsurface((0, 0, 2, 2))
        last.fill((5, 6, 7))
        w.resize((31, 21))
        self.overwrite_freed_pixels((30, 20))
        self.assertEqual(last.get_at((1, 1)), (5, 6, 7, 255))
        self.assertEqual(screen.get_at((1, 1)), (5, 6, 7, 255))


class DestroyingTotal(object):
    """A total_size whose addition destroys a window, the first time."""

    def __init__(self, value, window):
        self.value, self.window = value, window

    def __add__(self, other):
        if self.window:
            window, self.window = self.window, None
            window.destroy()
        return self.value + other


def destroyed_meanwhile(w):
    # Letting go of the last surface counts the copy its wrapper is given,
    # and script code runs there: it destroys the window.
    surface_module.total_size = DestroyingTotal(surface_module.total_size, w)
    w.create_surface()


def drawn_on(w):
    refused = []

    class Reentering(object):
        def __int__(self):
            # subsurface has the window's surface pinned while this runs.
            try:
                w.create_surface()
            except BufferError as e:
                refused.append(e)
            return 0
    w.surface.subsurface((Reentering(), 0, 1, 1))
    if refused:
        raise refused[0]


# (what happens, a call of create_surface refused so, the exception).
REFUSALS = [
    ("window destroyed meanwhile", destroyed_meanwhile, error),
    ("surface drawn on", drawn_on, BufferError),
]


class RefusedChangeShell(WindowTest):
    """create_surface makes an empty Surface to fill with the window's next
    surface before it lets go of the last one; when the change is then
    refused, that Surface goes quietly."""

    def test_the_shell_goes_without_a_warning(self):
        for name, call, refusal in REFUSALS:
            w = self.window()
            held = w.surface
            held.fill((3, 4, 5))
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                self.assertRaises(refusal, call, w)
                gc.collect()
            self.assertNotIn(LEAK, [str(c.message) for c in caught], name)
            self.assertIsInstance(surface_module.total_size, (int, long))
            # The Surface script code holds is whole.
            self.assertEqual(held.get_at((0, 0)), (3, 4, 5, 255), name)

    def test_an_empty_surface_still_warns(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            surface_module.Surface(())
            gc.collect()
        self.assertIn(LEAK, [str(c.message) for c in caught])


if __name__ == "__main__":
    unittest.main()
