"""Builtins and module functions the engine calls, replaced by script code
with ones that answer other types: a result is read only once its type is
known, and nothing that must be freed or moved is found through them."""

import __builtin__
import gc
import unittest

import gorble_sdl2.display as display
from gorble_sdl2.display import Window

import gl2support
import support

REAL_SORTED = sorted
REAL_REFERRERS = gc.get_referrers

# Replacements that each answer with something a caller could mistake for
# the real result: another sequence type, nothing at all, a short list.
SORTED_STAND_INS = [
    ("a tuple", lambda it, **kw: tuple(REAL_SORTED(it, **kw))),
    ("a generator", lambda it, **kw: (x for x in REAL_SORTED(it, **kw))),
    ("a list subclass", lambda it, **kw: type("Names", (list,), {})(REAL_SORTED(it, **kw))),
]


class SortedInModelRendererInit(support.TestCase):
    """GL2Draw.init logs the context's extensions in byte order, sorted by
    itself: whatever the builtin sorted answers changes nothing."""

    def init_lines(self):
        d = gl2support.draw_object()
        with support.logged() as lines:
            self.assertIs(d.init(), True)
        start = lines.index(("Extensions:",))
        return [args[1] for args in lines[start + 1:] if args[0] == "    %s"]

    def test_any_result_leaves_the_names_in_order(self):
        expected = self.init_lines()
        self.assertEqual(expected, REAL_SORTED(expected))
        self.assertGreater(len(expected), 0)
        stand_ins = SORTED_STAND_INS + [("None", lambda it, **kw: None), ("3", lambda it, **kw: 3)]
        for name, stand_in in stand_ins:
            with support.replaced(__builtin__, sorted=stand_in):
                self.assertEqual(self.init_lines(), expected, name)


REFERRERS_STAND_INS = [
    ("a tuple", lambda *objects: tuple(REAL_REFERRERS(*objects))),
    ("None", lambda *objects: None),
    ("an empty list", lambda *objects: []),
    ("a list of other objects", lambda *objects: [object(), 1, "x"]),
]


class ReferrersInWindowChanges(support.TestCase):
    """A window's surface is freed by SDL on a resize and with the window;
    its subsurfaces move onto a copy whatever gc.get_referrers answers."""

    @classmethod
    def setUpClass(cls):
        display.init()

    def test_subsurfaces_keep_their_pixels(self):
        changes = [("resize", lambda w: w.resize((61, 47))), ("destroy", lambda w: w.destroy())]
        for name, stand_in in REFERRERS_STAND_INS:
            for change_name, change in changes:
                w = Window("t", (30, 20))
                self.addCleanup(w.destroy)
                screen = w.surface
                screen.fill((0, 0, 0))
                child = screen.subsurface((8, 6, 16, 10))
                grandchild = child.subsurface((2, 3, 4, 4))
                grandchild.fill((1, 2, 3))
                with support.replaced(gc, get_referrers=stand_in):
                    change(w)
                # Memory SDL gave back is taken again and overwritten: a
                # subsurface left on it would read what the filler wrote.
                filler = Window("f", (30, 20))
                filler.surface.fill((250, 250, 250))
                filler.destroy()
                case = (name, change_name)
                self.assertEqual(grandchild.get_at((3, 3)), (1, 2, 3, 255), case)
                self.assertEqual(child.get_at((2, 3)), (1, 2, 3, 255), case)
                self.assertEqual(child.get_at((0, 0)), (0, 0, 0, 255), case)
                grandchild.fill((7, 8, 9))
                self.assertEqual(screen.get_at((10, 9)), (7, 8, 9, 255), case)


if __name__ == "__main__":
    unittest.main()
