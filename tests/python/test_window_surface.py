"""A window's surface across window changes: the subsurfaces of it that
live are moved off the pixels SDL frees."""

import unittest

import gorble_sdl2.display as display
from gorble_sdl2.display import Window

import support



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


if __name__ == "__main__":
    unittest.main()
