"""tavik.display.render: render nodes and their fields, blits, the render
cache, invalidation, focus, opacity, textures, fills and placement."""

import contextlib
import ctypes
import pickle
import struct
import sys
import StringIO
import textwrap
import unittest

import support
import tavik
import tavik.config
import tavik.display
import tavik.display.core
import tavik.display.render as R
from tavik.display.render import Render
from tavik.display.matrix import Matrix, Matrix2D

COUNT = "%s() takes %s %d positional argument%s (%d given)"
FIELDS = ["mark", "cache_killed", "width", "height", "layer_name", "children", "parents", "depends_on_list",
          "operation", "operation_complete", "operation_alpha", "operation_parameter", "forward", "reverse",
          "alpha", "over", "nearest", "focuses", "pass_focuses", "focus_screen", "draw_func", "render_of",
          "opaque", "visible_children", "xclipping", "yclipping", "surface", "alpha_surface", "half_cache",
          "modal", "text_input", "mesh", "shaders", "uniforms", "properties", "cached_texture",
          "cached_model", "loaded"]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


@contextlib.contextmanager
def captured_stderr():
    saved, sys.stderr = sys.stderr, StringIO.StringIO()
    try:
        yield sys.stderr
    finally:
        sys.stderr = saved


class Style(object):
    def __init__(self, xmaximum=None, ymaximum=None):
        self.xmaximum = xmaximum
        self.ymaximum = ymaximum


class Displayable(object):
    """Renders a fresh node of the size it is given, and records each call
    with the times the module shows meanwhile."""

    def __init__(self, xmaximum=None, ymaximum=None, clipping=False, make=None):
        self.style = Style(xmaximum, ymaximum)
        self._clipping = clipping
        self.make = make or (lambda w, h: Render(w, h))
        self.calls = []

    def render(self, width, height, st, at):
        self.calls.append((width, height, st, at, R.render_st, R.render_at))
        return self.make(width, height)

    def __repr__(self):
        return "<D>"


class SubRender(Render):
    pass


class ModuleState(support.TestCase):
    """Leaves the render module as a fresh import has it."""

    def setUp(self):
        R.render_cache.clear()
        R.sizing = False
        R.render_ready()
        tavik.config.developer = False
        self.plog = []
        self.saved_plog = tavik.plog
        tavik.plog = lambda *args: self.plog.append(args)

    def tearDown(self):
        tavik.plog = self.saved_plog
        tavik.config.developer = False
        tavik.display.draw = None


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
        saved = R.BLIT
        try:
            R.BLIT = 3.9
            self.assertEqual(Render(1, 1).operation, 3)
        finally:
            R.BLIT = saved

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
            with captured_stderr() as err:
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
            with captured_stderr() as err:
                self.assertEqual(r.blit("x", pos), 0)
            self.assertIn(message, err.getvalue())
        self.assertEqual(r.children, [])
        r.children = None
        with captured_stderr() as err:
            r.blit("x", (0, 0), index=0)
        self.assertIn("'NoneType' object has no attribute 'insert'", err.getvalue())

    def test_entry_stays_when_linking_fails(self):
        parent, child = Render(1, 1), Render(1, 1)
        child.parents = None
        with captured_stderr() as err:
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
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return Vtable.from_address(get(Render.__dict__["__pyx_vtable__"], None))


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


# --------------------------------------------------------------- the render cache

class RenderTest(ModuleState):
    def test_cache_hit_in_one_frame(self):
        d = Displayable()
        a = R.render(d, 100, 50, 1.0, 2.0)
        self.assertIs(R.render(d, 100.0, 50, 1.0, 2.0), a)
        self.assertEqual(len(d.calls), 1)
        self.assertEqual(d.calls[0], (100, 50, 1.0, 2.0, 1.0, 2.0))
        self.assertEqual(a.render_of, [d])
        self.assertEqual(R.render_cache[id(d)], {(100, 50, -1.0, -2.0): a})
        self.assertEqual((R.render_st, R.render_at), (0.0, 0.0))

    def test_render_size_globals_follow_every_call(self):
        d = Displayable()
        w, h = 100, 7.5
        R.render(d, w, h, 0, 0)
        R.render(d, 100.0, 7.5, 0, 0)
        self.assertIs(type(R.render_width), float)
        R.render(d, w, h, 0, 0)
        self.assertIs(R.render_width, w)
        self.assertIs(R.render_height, h)

    def test_style_maxima(self):
        cases = [
            # xmaximum, offered width, width asked for, keys stored
            (0.5, 800, 400.0, [800, 400.0]),
            (300, 800, 300.0, [800, 300.0]),
            (300, 200, 200, [200]),
            (None, -5, 0.0, [-5, 0.0]),
        ]
        for xmaximum, offered, asked, keys in cases:
            d = Displayable(xmaximum=xmaximum)
            rv = R.render(d, offered, 10, 0, 0)
            self.assertEqual(d.calls[0][0], asked)
            self.assertIs(type(d.calls[0][0]), type(asked))
            stored = R.render_cache[id(d)]
            self.assertEqual(sorted(k[0] for k in stored), sorted(keys))
            self.assertTrue(all(v is rv for v in stored.values()))
            self.assertIs(R.render(d, offered, 10, 0, 0), rv)

    def test_clamped_size_is_shared(self):
        d = Displayable(xmaximum=300)
        a = R.render(d, 800, 10, 0, 0)
        self.assertIs(R.render(d, 900, 10, 0, 0), a)
        self.assertEqual(len(d.calls), 1)

    def test_nested_times_and_counter(self):
        inner = Displayable()
        outer = Displayable(make=lambda w, h: (R.render(inner, w, h, 7, 8), Render(w, h))[1])
        R.render(outer, 1, 1, 3, 4)
        self.assertEqual(inner.calls[0][4:], (7.0, 8.0))
        self.assertEqual((R.render_st, R.render_at), (0.0, 0.0))

    def test_sizing_stores_nothing(self):
        d = Displayable()
        R.sizing = True
        R.render(d, 1, 1, 0, 0)
        R.render(d, 1, 1, 0, 0)
        self.assertEqual(len(d.calls), 2)
        self.assertEqual(R.render_cache[id(d)], {})

    def test_wrong_results(self):
        cases = [
            (lambda w, h: None, Exception, "<D>.render() must return a Render."),
            (lambda w, h: SubRender(w, h), Exception, "<D>.render() must return a Render."),
            (lambda w, h: "surface", TypeError, "Cannot convert str to tavik.display.render.Render"),
        ]
        for make, error, message in cases:
            d = Displayable(make=make)
            self.assertRaisesMessage(error, message, R.render, d, 1, 1, 0, 0)
            self.assertEqual(R.render_cache[id(d)], {})
            self.assertEqual((R.render_st, R.render_at), (0.0, 0.0))

    def test_error_in_render_restores_state(self):
        def fail(w, h):
            raise KeyError("inside")
        d = Displayable(make=fail)
        self.assertRaises(KeyError, R.render, d, 1, 1, 5, 5)
        self.assertEqual((R.render_st, R.render_at), (0.0, 0.0))
        # The counter is back to 0: a fresh render still works.
        self.assertIsInstance(R.render(Displayable(), 1, 1, 0, 0), Render)

    def test_refusals(self):
        d = Displayable()
        self.assertRaisesMessage(TypeError, "a float is required", R.render, d, 1, 1, "now", 0)
        self.assertRaisesMessage(TypeError, "a float is required", R.render, d, "wide", 1, 0, 0)
        R.render_cache[id(d)] = []
        self.assertRaisesMessage(TypeError, "Expected dict, got list", R.render, d, 1, 1, 0, 0)
        R.render_cache[id(d)] = {(1, 1, 0.0, 0.0): "junk"}
        self.assertRaisesMessage(TypeError, "Cannot convert str to tavik.display.render.Render",
                                 R.render, d, 1, 1, 0, 0)
        self.assertRaisesMessage(TypeError, COUNT % ("render", "exactly", 5, "s", 4), R.render, d, 1, 1, 0)

    def test_unhashable_size_raises(self):
        self.assertRaises(TypeError, R.render, Displayable(), [1], 1, 0, 0)

    def test_clipping(self):
        d = Displayable(clipping=True)
        rv = R.render(d, 10, 20, 0, 0)
        self.assertIs(type(rv), Render)
        self.assertEqual(rv.get_size(), (10.0, 20.0))
        self.assertEqual(rv.render_of, [d])
        own = rv.depends_on_list[-1]
        self.assertEqual(own.render_of, [d])
        self.assertEqual([a[:2] for a in self.plog], [(2, "start render {!r}"), (4, "before clipping"),
                                                       (4, "after clipping"), (2, "end render {!r}")])

    def test_init_phase(self):
        code = ("import sys, tavik.config, tavik.display.render as R\n"
                "class S: xmaximum = ymaximum = None\n"
                "class D(object):\n"
                "    style = S(); _clipping = False\n"
                "    def render(self, w, h, st, at): return R.Render(w, h)\n"
                "R.render(D(), 1, 1, 0, 0)\n"
                "tavik.config.developer = True\n"
                "try:\n"
                "    R.render(D(), 1, 1, 0, 0)\n"
                "except Exception as e:\n"
                "    sys.exit(0 if str(e) == 'Displayables may not be rendered during the init phase.' else 2)\n"
                "sys.exit(1)\n")
        self.assertEqual(support.run_source(code)[0], 0)


# --------------------------------------------------------------- invalidation

class KillTest(ModuleState):
    def test_depends_on(self):
        a, n = Render(1, 1), Render(1, 1)
        a.depends_on(n)
        a.depends_on(n, focus=True)
        a.depends_on(n, True)
        self.assertEqual(a.depends_on_list, [n, n, n])
        self.assertEqual(n.parents, {a})
        self.assertEqual(a.pass_focuses, [n, n])
        self.assertRaisesMessage(Exception, "Render depends on itself.", a.depends_on, a)
        self.assertEqual(a.depends_on_list, [n, n, n])
        a.depends_on_list = None
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'append'", a.depends_on, n)

    def test_chain(self):
        d = [Displayable() for _ in range(3)]
        c = R.render(d[0], 1, 1, 0, 0)
        b = R.render(d[1], 1, 1, 0, 0)
        a = R.render(d[2], 1, 1, 0, 0)
        b.blit(c, (0, 0))
        a.blit(b, (0, 0))
        a.kill_cache()
        self.assertEqual((a.cache_killed, b.cache_killed), (True, False))
        self.assertEqual(b.parents, set())
        self.assertNotIn(id(d[2]), R.render_cache)
        self.assertIn(id(d[1]), R.render_cache)
        c.kill_cache()
        self.assertTrue(b.cache_killed)
        self.assertEqual(dict(R.render_cache), {})
        self.assertEqual((b.render_of, b.focuses, b.pass_focuses), (None, None, None))
        self.assertEqual(b.children[0][0], c)  # a killed node can still be drawn

    def test_cycle_and_repeat(self):
        a, b = Render(1, 1), Render(1, 1)
        a.parents.add(b)
        b.parents.add(a)
        self.assertIsNone(a.kill_cache())
        self.assertTrue(b.cache_killed)
        self.assertIsNone(a.kill_cache())

    def test_two_keys_one_node(self):
        d = Displayable(xmaximum=0.5)
        other = Displayable()
        rv = R.render(d, 800, 10, 0, 0)
        R.render_cache[id(d)]["extra"] = Render(1, 1)
        rv.render_of.append(other)
        rv.kill_cache()
        self.assertEqual(list(R.render_cache[id(d)]), ["extra"])
        self.assertNotIn(id(other), R.render_cache)

    def test_failure_leaves_the_node_live(self):
        class Stubborn(Render):
            fail = True

            def kill_cache(self):
                if self.fail:
                    raise ValueError("not yet")
                Render.kill_cache(self)
        child, parent = Render(1, 1), Stubborn(1, 1)
        parent.blit(child, (0, 0))
        self.assertRaisesMessage(ValueError, "not yet", child.kill_cache)
        self.assertFalse(child.cache_killed)
        parent.fail = False
        child.kill_cache()
        self.assertTrue(child.cache_killed)
        self.assertTrue(parent.cache_killed)

    def test_none_fields(self):
        for name in ["parents", "depends_on_list", "render_of"]:
            r = Render(1, 1)
            setattr(r, name, None)
            self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable", r.kill_cache)

    def test_deep_chains_hit_the_recursion_limit_not_the_stack(self):
        nodes = [Render(1, 1) for _ in range(5000)]
        for lower, upper in zip(nodes, nodes[1:]):
            upper.blit(lower, (0, 0))
        self.assertRaises(RuntimeError, nodes[0].kill_cache)
        self.assertFalse(nodes[0].cache_killed)

    def test_kill(self):
        r = Render(1, 1)
        self.assertIsNone(r.kill())
        self.assertFalse(r.cache_killed)


# --------------------------------------------------------------- focus and opacity

class FocusTest(ModuleState):
    def test_add_focus(self):
        r, mask = Render(1, 1), Render(1, 1)
        r.add_focus("d")
        r.add_focus("e", 1, 2, 3, 4, 5, 6, 7, mask=mask)
        r.add_focus("f", mask=r)
        r.add_focus("g", mask="surface")
        self.assertEqual(r.focuses[0], ("d", None, 0, 0, None, None, None, None, None))
        self.assertEqual(r.focuses[1], ("e", 1, 2, 3, 4, 5, 6, 7, mask))
        self.assertEqual(r.depends_on_list, [mask])
        self.assertEqual(len(r.focuses), 4)

    def test_main_displayables_at_point(self):
        screen_type = tavik.display.screen.ScreenDisplayable
        layer = Render(100, 100, layer_name="master")
        layer.render_of.append("layer d")
        child = Render(50, 50)
        child.render_of.append("D")
        layer.blit(child, (10, 20))
        layer.blit(Render(100, 100), (0, 0), main=False)
        layer.blit("surface", (0, 0))
        self.assertEqual(layer.main_displayables_at_point(15, 25, {"master"}), [(0, 50.0, 50.0, "D")])
        self.assertEqual(layer.main_displayables_at_point(5, 5, {"master"}), [])
        for point in [(-1, 0), (0, -1), (100, 0), (0, 100)]:
            self.assertEqual(layer.main_displayables_at_point(point[0], point[1], {"master"}, 0), [])

        screen = screen_type()
        node = Render(100, 100)
        node.render_of.append(screen)
        inner = Render(100, 100)
        inner.render_of.extend(["first", "second"])
        node.blit(inner, (0, 0))
        self.assertEqual(node.main_displayables_at_point(1, 1, (), 3),
                         [(3, 100.0, 100.0, screen), (4, 100.0, 100.0, "second")])

    def test_forward_applies_to_children(self):
        parent = Render(100, 100)
        parent.forward = Matrix2D(0.5, 0, 0, 0.5)
        child = Render(10, 10)
        child.render_of.append("D")
        parent.blit(child, (10, 20))
        self.assertEqual(parent.main_displayables_at_point(20, 30, (), 0), [(0, 10.0, 10.0, "D")])
        self.assertEqual(parent.main_displayables_at_point(40, 20, (), 0), [])

    def test_take_focuses_and_focus_at_point_argument_counts(self):
        r = Render(1, 1)
        self.assertRaisesMessage(TypeError, COUNT % ("take_focuses", "exactly", 9, "s", 1), r.take_focuses, 0)
        self.assertRaisesMessage(TypeError, COUNT % ("focus_at_point", "exactly", 3, "s", 0), r.focus_at_point)


class Draw(object):
    """The active renderer's draw object, recording what it is asked."""

    def __init__(self, opaque=7):
        self.calls = []
        self.opaque = opaque

    def is_pixel_opaque(self, what, x, y):
        self.calls.append(("is_pixel_opaque", what, x, y))
        return self.opaque

    def render_to_texture(self, what, alpha):
        self.calls.append(("render_to_texture", what, alpha))
        return object()

    def mutated_surface(self, surface):
        self.calls.append(("mutated_surface", surface))


class OpacityTest(ModuleState):
    def test_is_opaque(self):
        r = Render(1, 1, opaque=None)
        children = r.visible_children
        r.blit(Render(1, 1, opaque=True), (0, 0))
        self.assertIs(r.is_opaque(), False)
        self.assertIs(Render(1, 1, opaque=1).is_opaque(), True)
        self.assertIs(r.visible_children, children)

    def test_is_pixel_opaque(self):
        draw = tavik.display.draw = Draw()
        opaque = Render(10, 5, opaque=True)
        for point in [(-1, 0), (0, -1), (10, 0), (0, 5)]:
            self.assertIs(opaque.is_pixel_opaque(*point), False)
        self.assertIs(opaque.is_pixel_opaque(0, 0), True)
        self.assertEqual(draw.calls, [])
        clear = Render(10, 5)
        self.assertEqual(clear.is_pixel_opaque(1, 2), 7)
        self.assertEqual(draw.calls, [("is_pixel_opaque", clear, 1, 2)])


# --------------------------------------------------------------- textures, fills, placement

class TextureTest(ModuleState):
    def test_render_to_texture(self):
        draw = tavik.display.draw = Draw()
        r = Render(1, 1)
        first = r.render_to_texture()
        self.assertIs(r.render_to_texture(), first)
        self.assertIs(r.alpha_surface, first)
        self.assertIs(r.gorble_surface(), first)
        second = r.render_to_texture(0)
        self.assertIs(r.surface, second)
        self.assertEqual([c[2] for c in draw.calls], [True, 0])

    def test_fill(self):
        r = Render(20, 10)
        r.fill((1, 2, 3))
        (child, x, y, focus, main), = r.children
        self.assertEqual((x, y, focus, main), (0, 0, False, False))
        self.assertEqual(child.get_size(), (20.0, 10.0))
        self.assertEqual(child.operation_parameter, (1, 2, 3, 255))

    def test_canvas(self):
        draw = tavik.display.draw = Draw()
        made = []
        saved = getattr(R, "Canvas", None)
        R.Canvas = lambda surface: made.append(surface) or "canvas"
        try:
            r = Render(4, 3)
            self.assertEqual(r.canvas(), "canvas")
        finally:
            R.Canvas = saved
        (surface, x, y, focus, main), = r.children
        self.assertEqual(surface.get_size(), (4, 3))
        self.assertEqual((x, y, focus, main), (0, 0, True, True))
        self.assertEqual(made, [surface])
        self.assertEqual(draw.calls, [("mutated_surface", surface)])

    def test_focus_method_docstrings(self):
        lines = lambda doc: [line.strip() for line in doc.split("\n")]
        self.assertEqual(lines(Render.focus_at_point.__doc__),
                         ["", "This returns the focus of this object at the given point.", ""])
        doc = lines(Render.take_focuses.__doc__)
        self.assertEqual(doc[1:4], ["This adds to focuses Focus objects corresponding to the focuses",
                                    "added to this object and its children, transformed into screen",
                                    "coordinates."])
        self.assertEqual(doc[-3:], ["`focuses`", "The list of focuses to add to.", ""])

    def test_screen_rect(self):
        r = Render(100, 50)
        cases = [
            ((10.5, 20.25, None), (10, 20, 100, 50)),
            ((-0.5, -0.5, None), (0, 0, 100, 50)),
            ((200, 0, Matrix2D(-1, 0, 0, 1)), (100, 0, 100, 50)),
            ((0, 0, Matrix2D(0, 1, 1, 0)), (0, 0, 50, 100)),
        ]
        for args, expected in cases:
            self.assertEqual(r.screen_rect(*args), expected, args)
        self.assertRaisesMessage(
            TypeError, "Argument 'transform' has incorrect type (expected tavik.display.matrix.Matrix, got int)",
            r.screen_rect, 0, 0, 5)

    def test_place(self):
        class Placed(Displayable):
            def place(self, *args, **kwds):
                self.placed = (args, kwds)
        d = Placed()
        r = Render(30, 40)
        given = Render(1, 1)
        r.place(d, 1, 2, render=given, main=False)
        self.assertEqual(d.placed, ((r, 1, 2, 30.0, 40.0, given), {"main": False}))
        self.assertEqual(d.calls, [])
        r.place(d)
        self.assertEqual(d.calls[0][:4], (30.0, 40.0, 0.0, 0.0))
        self.assertEqual(d.placed[0][1:5], (0, 0, 30.0, 40.0))
        self.assertEqual(d.placed[1], {"main": True})

    def test_zoom(self):
        r = Render(1, 1)
        r.zoom(2, 3)
        self.assertEqual(r.reverse, Matrix2D(2, 0, 0, 3))
        self.assertEqual(r.forward, Matrix2D(0.5, 0, 0, 1 / 3.0))
        self.assertIsNot(r.reverse, R.IDENTITY)
        r.zoom(2, 2)
        self.assertEqual(r.reverse, Matrix2D(4, 0, 0, 6))
        flat = Render(1, 1)
        flat.zoom(0, 1)
        self.assertEqual(list(flat.forward), [0.0] * 10 + [1.0] + [0.0] * 4 + [1.0])
        self.assertEqual(flat.reverse, Matrix2D(0, 0, 0, 1))
        self.assertEqual(list(R.IDENTITY), [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])

    def test_zoom_refusals_change_nothing(self):
        half = Render(1, 1)
        half.reverse = Matrix2D(1, 0, 0, 1)
        self.assertRaises(TypeError, half.zoom, 2, 2)
        self.assertEqual(half.reverse, Matrix2D(1, 0, 0, 1))
        self.assertIsNone(half.forward)
        bad = Render(1, 1)
        self.assertRaises(TypeError, bad.zoom, "x", 2)
        self.assertIs(bad.reverse, R.IDENTITY)


# --------------------------------------------------------------- cropping

class CropTest(ModuleState):
    def test_compute_subline(self):
        cases = [
            ((10, 20, 0, 15), (10, 0, 5)),
            ((0, 100, 30, 20), (0, 30, 20)),
            ((50, 10, 0, 20), (50, 0, -30)),
            ((5, 10, 5, 10), (0, 0, 10)),
            ((2.5, 10, 0, 20), (2.5, 0.0, 10.0)),
        ]
        for args, expected in cases:
            got = R.compute_subline(*args)
            self.assertEqual(got, expected, args)
            self.assertEqual([type(v) for v in got], [type(v) for v in expected], args)
        self.assertIs(type(R.compute_subline(10, 20.0, 0, 15)[2]), int)

    def test_child_cropping(self):
        tavik.display.draw = Draw()
        src = Render(100, 100)
        src.alpha = 0.5
        child = Render(50, 50)
        child.render_of.append("D")
        src.blit(child, (2.5, 10))
        src.blit(Render(10, 10), (90, 90))
        src.add_focus("f", None, 0, 0, 40, 40)
        src.add_focus("g", None, None)
        rv = src.subsurface((10.9, 0, 30, 30), focus=True)
        self.assertEqual(rv.get_size(), (30.0, 30.0))
        (cut, x, y, focus, main), = rv.children
        self.assertEqual((x, y), (0, 10))
        self.assertEqual((cut.width, cut.height, cut.render_of), (30.0, 20.0, ["D"]))
        self.assertEqual(rv.depends_on_list, [cut, src])
        self.assertEqual(rv.alpha, 0.5)
        self.assertEqual([f[:6] for f in rv.focuses], [("f", None, 0, 0, 30, 30), ("g", None, None, 0, None, None)])

    def test_clipping_container(self):
        src = Render(100, 100)
        src.reverse = Matrix2D(2, 0, 0, 2)
        src.forward = Matrix2D(0.5, 0, 0, 0.5)
        rv = src.subsurface((0, 0, 300, 50))
        self.assertEqual(rv.children, [(src, 0, 0, False, True)])
        self.assertEqual((rv.xclipping, rv.yclipping), (False, True))

    def test_failed_cut_is_reported_with_the_crop(self):
        class Stiff(object):
            def get_size(self):
                return (10, 10)

            def subsurface(self, rect):
                raise ValueError("no")
        src = Render(10, 10)
        src.blit(Stiff(), (0, 0))
        self.assertRaisesMessage(Exception, "Creating subsurface failed. child size = (10, 10), crop = (0, 0, 5, 5)",
                                 src.subsurface, (0, 0, 5, 5))


# --------------------------------------------------------------- focus walks

class FocusWalkTest(ModuleState):
    def focuses_of(self, root):
        found = []
        R.screen_render = root
        try:
            R.take_focuses(found)
        finally:
            R.screen_render = None
        return [(f.widget, f.x, f.y, f.w, f.h) for f in found]

    def test_take_focuses_clips_and_offsets(self):
        root = Render(200, 200)
        box = Render(50, 80)
        box.xclipping = box.yclipping = True
        box.add_focus("own", None, -10, 0, 100, 10)
        inner = Render(100, 100)
        inner.add_focus("inner", None, 0, 0, 100, 100)
        box.blit(inner, (0, 0))
        root.blit(box, (100, 100))
        root.add_focus("full", None, None)
        self.assertEqual(self.focuses_of(root), [("full", None, None, None, None), ("own", 90.0, 100.0, 100.0, 10.0),
                                                 ("inner", 100.0, 100.0, 50.0, 80.0)])

    def test_modal_drops_earlier_focuses(self):
        root = Render(100, 100)
        root.add_focus("before", None, 0, 0, 10, 10)
        modal = Render(100, 100)
        modal.modal = True
        modal.add_focus("modal", None, 0, 0, 10, 10)
        root.blit(modal, (0, 0))
        self.assertEqual([f[0] for f in self.focuses_of(root)], ["modal"])

    def test_walks_report_depth_as_nested_calls(self):
        nodes = [Render(1, 1) for _ in range(3000)]
        for lower, upper in zip(nodes, nodes[1:]):
            upper.blit(lower, (0, 0))
        walks = [lambda: nodes[-1].take_focuses(0, 0, 1, 1, R.IDENTITY, 0, 0, None, []),
                 lambda: nodes[-1].focus_at_point(0, 0, None)]
        for walk in walks:
            with self.assertRaises(RuntimeError) as caught:
                walk()
            self.assertTrue(str(caught.exception).endswith(" while calling a Python object"), caught.exception)

    def test_module_take_focuses_without_a_screen(self):
        R.screen_render = None
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'take_focuses'",
                                 R.take_focuses, [])
        self.assertIsNone(R.focus_at_point(0, 0))

    def test_focus_at_point(self):
        root = Render(100, 100)
        root.add_focus("a", 1, 10, 10, 20, 20)
        self.assertEqual(root.focus_at_point(10, 10, "s"), ("a", 1, "s"))
        self.assertIsNone(root.focus_at_point(30, 10, "s"))
        child = Render(100, 100)
        child.add_focus("b", 2, 0, 0, 100, 100)
        root.blit(child, (5, 5))
        self.assertEqual(root.focus_at_point(10, 10, None)[0], "b")
        modal = Render(10, 10)
        modal.modal = True
        self.assertIs(modal.focus_at_point(1, 1, None), R.Modal)
        R.screen_render = modal
        try:
            self.assertIsNone(R.focus_at_point(1, 1))
            R.screen_render = root
            self.assertEqual(R.focus_at_point(10, 10).widget, "b")
        finally:
            R.screen_render = None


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
