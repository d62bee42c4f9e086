"""tavik.display.render: the module's state, render nodes and their fields,
and blits."""

import ctypes
import pickle
import sys
import textwrap
import unittest

import support
import tavik
import tavik.config
import tavik.display
import tavik.display.core
import tavik.display.render as R
from tavik.display.render import Render
from tavik.display.matrix import Matrix2D
from render_support import COUNT, FIELDS, SubRender


# --------------------------------------------------------------- module

class ModuleTest(support.TestCase):
    def test_globals(self):
        self.assertEqual([R.BLIT, R.DISSOLVE, R.IMAGEDISSOLVE, R.PIXELLATE, R.FLATTEN], [0, 1, 2, 3, 4])
        self.assertIs(type(R.render_st), float)
        self.assertIs(R.Matrix2D, Matrix2D)
        self.assertIs(R.gorble, sys.modules["gorble_sdl2"])
        self.assertIs(type(R.IDENTITY), Matrix2D)
        self.assertEqual([R.IDENTITY.xdx, R.IDENTITY.xdy, R.IDENTITY.ydx, R.IDENTITY.ydy], [1.0, 0.0, 0.0, 1.0])
        self.assertIsInstance(R.Modal, tavik.object.Sentinel)
        self.assertEqual(R.render_cache[12345], {})
        del R.render_cache[12345]

    def test_fresh_import_state(self):
        code = ("import tavik.display.render as R\n"
                "import sys\n"
                "sys.exit(0 if (R.render_width, R.render_height, R.screen_render, R.per_frame, R.sizing, "
                "R.models, R.redraw_queue) == (0, 0, None, False, False, False, []) and "
                "type(R.render_width) is int else 1)\n")
        self.assertEqual(support.run_source(code)[0], 0)

    def test_gorble_surface_is_render_to_texture(self):
        self.assertIs(Render.gorble_surface, Render.render_to_texture)

    def test_published_render_entry(self):
        capsule = getattr(R, "__pyx_capi__")["render"]
        self.assertEqual(support.capsule_name(capsule),
                         "PyObject *(PyObject *, PyObject *, PyObject *, double, double, int __pyx_skip_dispatch)")
        self.assertIn("__pyx_vtable__", Render.__dict__)


# --------------------------------------------------------------- the node

HEADER = 2 * ctypes.sizeof(ctypes.c_void_p)


class NodeTest(support.TestCase):
    def test_construction(self):
        r = Render(100, 50, draw_func=len, layer_name="master", opaque=[1])
        self.assertEqual(r.get_size(), (100.0, 50.0))
        self.assertIs(r.children, r.visible_children)
        expected = dict(mark=False, cache_killed=False, layer_name="master", children=[], parents=set(),
                        depends_on_list=[], operation=0, operation_complete=0.0, operation_alpha=False,
                        operation_parameter=0, forward=None, reverse=None, alpha=1.0, over=1.0, nearest=None,
                        focuses=None, pass_focuses=None, focus_screen=None, draw_func=len, render_of=[],
                        opaque=True, xclipping=False, yclipping=False, surface=None, alpha_surface=None,
                        half_cache=None, modal=False, text_input=False, mesh=None, shaders=None, uniforms=None,
                        properties=None, cached_texture=None, cached_model=None, loaded=False)
        for name, value in expected.items():
            self.assertEqual(getattr(r, name), value, name)
            self.assertIs(type(getattr(r, name)), type(value), name)
        self.assertEqual(Render(0.1, 1).width, 0.10000000149011612)
        self.assertFalse(Render(1, 1, opaque=None).opaque)

    def test_construction_reads_blit_each_time(self):
        with support.replaced(R, BLIT=3.9):
            self.assertEqual(Render(1, 1).operation, 3)

    def test_construction_refusals(self):
        r = Render(5, 6)
        cases = [
            ((), TypeError, COUNT % ("__init__", "at least", 2, "s", 0)),
            ((1, 2, 3, 4, 5, 6), TypeError, COUNT % ("__init__", "at most", 5, "s", 6)),
            (("x", 1), TypeError, "a float is required"),
        ]
        for args, error, message in cases:
            self.assertRaisesMessage(error, message, r.__init__, *args)
            self.assertEqual(r.get_size(), (5.0, 6.0))

    def test_allocation_alone(self):
        r = Render.__new__(Render)
        self.assertIsNone(r.children)
        self.assertEqual((r.alpha, r.over, r.width), (0.0, 0.0, 0.0))
        self.assertEqual(repr(r), "<Render %x of None>" % id(r))

    def test_record_layout(self):
        r = Render(3, 4)
        r.alpha = 0.5
        r.loaded = True
        table = ctypes.c_void_p.from_address(id(r) + HEADER).value
        self.assertEqual(table, ctypes.addressof(vtable()))
        base = HEADER + ctypes.sizeof(ctypes.c_void_p)
        self.assertEqual(ctypes.c_float.from_address(id(r) + base + 8).value, 3.0)  # width after two flags
        self.assertEqual(ctypes.c_double.from_address(id(r) + 120).value, 0.5)
        self.assertEqual(ctypes.c_int.from_address(id(r) + 288).value, 1)
        self.assertEqual(Render.__basicsize__, 296)
        self.assertEqual([name for name in FIELDS if isinstance(Render.__dict__.get(name), type(Render.width))],
                         FIELDS)

    def test_repr(self):
        r = Render(1, 1)
        self.assertEqual(repr(r), "<Render %x of []>" % id(r))
        r.render_of.append("d")
        r.kill_cache()
        self.assertEqual(repr(r), "<dead Render %x of None>" % id(r))

    def test_equality_is_identity(self):
        a, b = Render(1, 1), Render(1, 1)
        self.assertNotEqual(a, b)
        self.assertEqual(len({a, b, a}), 2)

    def test_pickling(self):
        r = Render(10, 10)
        r.blit(Render(1, 1), (0, 0))
        back = pickle.loads(pickle.dumps(r, 2))
        self.assertIs(type(back), Render)
        self.assertIsNone(back.children)
        self.assertEqual(back.alpha, 0.0)
        tavik.config.developer = True
        try:
            self.assertRaisesMessage(Exception, "Can't pickle a Render.", pickle.dumps, r, 2)
        finally:
            tavik.config.developer = False

    def test_collector_breaks_parent_child_cycles(self):
        import gc
        import weakref
        # Allocated alone, so that no list of live renders holds them.
        parent, child = SubRender.__new__(SubRender), SubRender.__new__(SubRender)
        parent.children = [(child, 0, 0, True, True)]
        child.parents = {parent}
        probes = [weakref.ref(parent), weakref.ref(child)]
        del parent, child
        gc.collect()
        self.assertEqual([p() for p in probes], [None, None])


# --------------------------------------------------------------- fields

class FieldTest(support.TestCase):
    def test_assignment_conversions(self):
        r = Render(1, 1)
        cases = [
            ("width", 0.1, 0.10000000149011612),
            ("width", 16777217, 16777216.0),
            ("width", 1e39, float("inf")),
            ("alpha", -1.0, -1.0),
            ("operation", 2.9, 2),
            ("operation", -2.9, -2),
            ("operation", True, 1),
            ("mark", [], False),
            ("mark", [0], True),
            ("mark", "", False),
            ("forward", Matrix2D(1, 0, 0, 1), None),
            ("render_of", 5, 5),
            ("children", None, None),
        ]
        for name, value, expected in cases:
            setattr(r, name, value)
            got = getattr(r, name)
            if name == "forward":
                self.assertIs(got, value)
            else:
                self.assertEqual(got, expected, name)
                self.assertIs(type(got), type(expected), name)

    def test_assignment_refusals(self):
        class Listy(list):
            pass
        r = Render(1, 1)
        cases = [
            ("over", "1.0", TypeError, "a float is required"),
            ("operation", 2147483648, OverflowError, "value too large to convert to int"),
            ("operation", None, TypeError, "an integer is required"),
            ("children", (), TypeError, "Expected list, got tuple"),
            ("children", Listy(), TypeError, "Expected list, got Listy"),
            ("shaders", [], TypeError, "Expected tuple, got list"),
            ("parents", frozenset(), TypeError, "Expected set, got frozenset"),
            ("uniforms", [], TypeError, "Expected dict, got list"),
            ("forward", 5, TypeError, "Cannot convert int to tavik.display.matrix.Matrix"),
        ]
        for name, value, error, message in cases:
            before = getattr(r, name)
            self.assertRaisesMessage(error, message, setattr, r, name, value)
            self.assertEqual(getattr(r, name), before, name)

    def test_deletion(self):
        r = Render(1, 1)
        for name in ["alpha", "mark", "width", "operation"]:
            self.assertRaisesMessage(NotImplementedError, "__del__", delattr, r, name)
        for name in ["surface", "children", "forward"]:
            delattr(r, name)
            self.assertIsNone(getattr(r, name))

    def test_no_other_attributes(self):
        r = Render(1, 1)
        self.assertRaises(AttributeError, setattr, r, "colour", 1)
        s = SubRender(1, 1)
        s.colour = 1
        self.assertEqual(s.colour, 1)

    def test_failed_assignment_names_the_property(self):
        import traceback
        try:
            Render(1, 1).width = "wide"
        except TypeError:
            frames = traceback.extract_tb(sys.exc_info()[2])
        self.assertIn("tavik.display.render.Render.width.__set__", [f[2] for f in frames])


# --------------------------------------------------------------- blits

class BlitTest(support.TestCase):
    def test_offsets_by_kind(self):
        r = Render(10, 10)
        child = Render(1, 1)
        r.blit(child, (1.9, -1.9))
        r.subpixel_blit(child, (1, 2))
        r.absolute_blit(child, (3, 4.5))
        entries = r.children
        self.assertEqual(entries[0], (child, 1, -1, True, True))
        self.assertEqual([type(v) for v in entries[1][1:3]], [float, float])
        self.assertEqual(entries[1][1:3], (1.0, 2.0))
        self.assertEqual([type(v) for v in entries[2][1:3]], [tavik.display.core.absolute] * 2)
        self.assertEqual(entries[2][1:3], (3.0, 4.5))

    def test_links(self):
        parent, child = Render(10, 10), Render(1, 1)
        self.assertEqual(parent.blit(child, (0, 0)), 0)
        parent.blit(child, (0, 0), focus=0, main=None)
        self.assertEqual(len(parent.children), 2)
        self.assertEqual(parent.children[1][3:], (0, None))
        self.assertEqual(parent.depends_on_list, [child, child])
        self.assertEqual(child.parents, {parent})
        parent.blit("surface", (0, 0))
        self.assertEqual(parent.depends_on_list, [child, child])

    def test_index(self):
        for index, position in [(0, 0), (-1, 2), (100, 3)]:
            r = Render(1, 1)
            for name in "abc":
                r.blit(name, (0, 0))
            r.blit("new", (0, 0), index=index)
            self.assertEqual(r.children[position][0], "new", index)

    def test_blitting_to_self_is_refused_by_every_kind(self):
        for name in ["blit", "subpixel_blit", "absolute_blit"]:
            r = Render(1, 1)
            with support.captured_stderr() as err:
                self.assertEqual(getattr(r, name)(r, (0, 0)), 0)
            self.assertEqual(r.children, [])
            self.assertEqual(r.parents, set())
            self.assertIn("Blitting to self.", err.getvalue())
            self.assertIn("'tavik.display.render.Render.%s' ignored" % name, err.getvalue())

    def test_errors_are_reported_not_raised(self):
        r = Render(1, 1)
        cases = [
            ((1, 2, 3), "too many values to unpack (expected 2)"),
            ((1,), "need more than 1 value to unpack"),
            (None, "'NoneType' object is not iterable"),
            (("a", 1), "invalid literal for int()"),
        ]
        for pos, message in cases:
            with support.captured_stderr() as err:
                self.assertEqual(r.blit("x", pos), 0)
            self.assertIn(message, err.getvalue())
        self.assertEqual(r.children, [])
        r.children = None
        with support.captured_stderr() as err:
            r.blit("x", (0, 0), index=0)
        self.assertIn("'NoneType' object has no attribute 'insert'", err.getvalue())

    def test_entry_stays_when_linking_fails(self):
        parent, child = Render(1, 1), Render(1, 1)
        child.parents = None
        with support.captured_stderr() as err:
            parent.blit(child, (0, 0))
        self.assertEqual(len(parent.children), 1)
        self.assertIn("'NoneType' object has no attribute 'add'", err.getvalue())

    def test_index_that_replaces_the_children(self):
        # The index conversion runs script code: one that drops the list the
        # entry is bound for must not leave the insert writing into it.
        source = textwrap.dedent("""
            import sys
            from tavik.display.render import Render

            class Replacing(object):
                def __init__(self, r):
                    self.r = r

                def __index__(self):
                    self.r.children = self.r.visible_children = ["kept"]
                    return 0

            for name in ("blit", "subpixel_blit", "absolute_blit"):
                for n in range(50):
                    r = Render(1, 1)
                    for k in range(64):
                        r.blit(k, (0, 0))
                    if getattr(r, name)("new", (0, 0), index=Replacing(r)) != 0:
                        sys.exit(3)
                    if r.children != ["kept"] or r.visible_children is not r.children:
                        sys.exit(4)
            print "done"
            """)
        status, out, err = support.run_source(source)
        self.assertEqual((status, out.splitlines()[-1:]), (0, ["done"]), err)

    def test_pos_must_be_a_tuple(self):
        r = Render(1, 1)
        self.assertRaisesMessage(TypeError, "Argument 'pos' has incorrect type (expected tuple, got list)",
                                 r.blit, "x", [0, 0])
        self.assertRaisesMessage(TypeError, COUNT % ("subpixel_blit", "at least", 2, "s", 1), r.subpixel_blit, "x")


BLIT = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.c_int,
                         ctypes.c_void_p)


class BlitOptions(ctypes.Structure):
    _fields_ = [("n", ctypes.c_int), ("focus", ctypes.py_object), ("main", ctypes.py_object),
                ("index", ctypes.py_object)]


class Vtable(ctypes.Structure):
    _fields_ = [("blit", BLIT), ("subpixel_blit", BLIT), ("absolute_blit", BLIT)]


def vtable():
    return Vtable.from_address(support.vtable_address(Render))


class Overriding(Render):
    def blit(self, source, pos, focus=True, main=True, index=None):
        self.seen = (source, pos, focus, main, index)
        return 7


class NativeBlitTest(support.TestCase):
    def test_slots_and_overrides(self):
        table = vtable()
        plain, sub = Render(1, 1), Overriding(1, 1)
        self.assertEqual(table.blit(plain, "s", (0.5, 1.5), 0, None), 0)
        self.assertEqual(plain.children, [("s", 0, 1, True, True)])
        self.assertEqual(table.blit(sub, "s", (0, 0), 0, None), 7)
        self.assertEqual(sub.seen, ("s", (0, 0), True, True, None))
        self.assertEqual(table.blit(sub, "s", (0, 0), 1, None), 0)
        self.assertEqual(sub.children, [("s", 0, 0, True, True)])
        options = BlitOptions(2, False, 0, None)
        table.subpixel_blit(plain, "t", (1, 1), 0, ctypes.addressof(options))
        self.assertEqual(plain.children[-1], ("t", 1.0, 1.0, False, 0))
        # The Python method never dispatches to the override.
        Render.blit(sub, "u", (0, 0))
        self.assertEqual(sub.children[-1][0], "u")


if __name__ == "__main__":
    unittest.main()
