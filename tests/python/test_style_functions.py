"""The ten property-function modules: every registered name writes the slots
its prefix and property call for, with the right part of its value."""

import sys
import traceback
import unittest

import support

import tavik.easy
import tavik.game
import tavik.style as style
from tavik.style import StyleCore
import tavik.styledata.styleutil as styleutil



def strict_color(value):
    """The colour conversion these tests rely on: tuples only."""
    if not isinstance(value, tuple):
        raise ValueError("not a colour: %r" % (value,))
    return value


tavik.easy.color = strict_color
tavik.easy.displayable_or_none = lambda d: d

MODULES = {}
# Prefix: the state blocks it writes, in write order.
BLOCKS = {
    "": [5, 4, 3, 1, 2, 0], "selected_": [5, 4, 3], "hover_": [2, 5], "idle_": [1, 4], "insensitive_": [0, 3],
    "selected_hover_": [5], "selected_idle_": [4], "selected_insensitive_": [3],
    "activate_": [], "selected_activate_": [],
}
STATE_PREFIXES = ["insensitive_", "idle_", "hover_", "selected_insensitive_", "selected_idle_", "selected_hover_"]
for prefix in BLOCKS:
    MODULES[prefix] = __import__("tavik.styledata.style_%sfunctions" % prefix, fromlist=["x"])

import tavik.styledata.stylesets as stylesets  # noqa: E402

BASE = stylesets.all_properties.keys()[:96]
INDEX = dict((name, i) for i, name in enumerate(BASE))

# The base properties that go through a conversion.
CONVERSIONS = {
    "black_color": "color", "drop_shadow_color": "color", "color": "color",
    "background": "displayable_or_none", "foreground": "displayable_or_none", "child": "displayable_or_none",
    "caret": "displayable_or_none",
    "thumb": "none_is_null", "fore_bar": "none_is_null", "aft_bar": "none_is_null", "thumb_shadow": "none_is_null",
    "outlines": "expand_outlines", "focus_mask": "expand_focus_mask",
    "xanchor": "expand_anchor", "yanchor": "expand_anchor",
}

# What each compound writes, in order: target and source.  "v" is the value,
# "v0" to "v3" its elements, "v2|0" and "v3|1" the length-dependent
# elements, "A(x)" expand_anchor of x, "N(v)" none_is_null of the value.
COMPOUNDS = {
    "left_gutter": "fore_gutter=v", "bottom_gutter": "aft_gutter=v", "offset": "xoffset=v0 yoffset=v1",
    "xcenter": "xpos=v xanchor=A(0.5)", "pos": "xpos=v0 ypos=v1", "minwidth": "min_width=v",
    "minimum": "xminimum=v0 yminimum=v1", "top_bar": "fore_bar=N(v)", "base_bar": "fore_bar=N(v) aft_bar=N(v)",
    "xysize": "xminimum=v0 xmaximum=v0 yminimum=v1 ymaximum=v1", "slow_speed": "slow_cps=v",
    "area": "xpos=v0 ypos=v1 xanchor=A(0) yanchor=A(0) xfill=True yfill=True xmaximum=v2 ymaximum=v3 "
            "xminimum=v2 yminimum=v3",
    "right_bar": "aft_bar=N(v)", "enable_hover": "", "textalign": "text_align=v", "box_spacing": "spacing=v",
    "padding": "left_padding=v0 top_padding=v1 right_padding=v2|0 bottom_padding=v3|1",
    "box_first_spacing": "first_spacing=v", "right_gutter": "aft_gutter=v", "bottom_bar": "aft_bar=N(v)",
    "xsize": "xminimum=v xmaximum=v", "xpadding": "left_padding=v right_padding=v", "top_gutter": "fore_gutter=v",
    "xalign": "xpos=v xanchor=A(v)", "xmargin": "left_margin=v right_margin=v", "yalign": "ypos=v yanchor=A(v)",
    "ypadding": "top_padding=v bottom_padding=v", "align": "xpos=v0 ypos=v1 xanchor=A(v0) yanchor=A(v1)",
    "ysize": "yminimum=v ymaximum=v", "maximum": "xmaximum=v0 ymaximum=v1", "ycenter": "ypos=v yanchor=A(0.5)",
    "left_bar": "fore_bar=N(v)", "ymargin": "top_margin=v bottom_margin=v",
    "margin": "left_margin=v0 top_margin=v1 right_margin=v2|0 bottom_margin=v3|1",
    "anchor": "xanchor=A(v0) yanchor=A(v1)",
}


class Converted(object):
    """What a stand-in conversion returns: which conversion, of what."""
    _duplicatable = False

    def __init__(self, kind, argument):
        self.kind, self.argument = kind, argument

    def __eq__(self, other):
        return isinstance(other, Converted) and (self.kind, self.argument) == (other.kind, other.argument)

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return "%s(%r)" % (self.kind, self.argument)


class Marker(object):
    _duplicatable = False

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


def conversion(kind):
    return lambda argument: Converted(kind, argument)


class StandIns(object):
    """Conversions that show what they were given, for the life of a test."""

    def __init__(self, make=conversion):
        self.make = make

    def __enter__(self):
        self.saved = [(tavik.easy, n, getattr(tavik.easy, n)) for n in ("color", "displayable_or_none")]
        for module in MODULES.values():
            self.saved += [(module, n, getattr(module, n)) for n in
                           ("none_is_null", "expand_outlines", "expand_focus_mask", "expand_anchor")]
        for owner, name, _ in self.saved:
            setattr(owner, name, self.make(name))
        return self

    def __exit__(self, *exc):
        for owner, name, value in self.saved:
            setattr(owner, name, value)


def source_value(source, value):
    if source == "v":
        return value
    if source == "True":
        return True
    if source.startswith("A("):
        inner = source[2:-1]
        argument = {"0.5": 0.5, "0": 0}.get(inner)
        return Converted("expand_anchor", argument if argument is not None else source_value(inner, value))
    if source == "N(v)":
        return Converted("none_is_null", value)
    if source == "v2|0":
        return value[2] if len(value) >= 3 else value[0]
    if source == "v3|1":
        return value[3] if len(value) >= 4 else value[1]
    return value[int(source[1])]


def expected_slots(prefix, name, value):
    slots = [None] * 576
    if name in INDEX:
        targets = [(name, Converted(CONVERSIONS[name], value) if name in CONVERSIONS else value)]
    else:
        targets = []
        for step in COMPOUNDS[name].split():
            target, source = step.split("=")
            targets.append((target, source_value(source, value)))
    for target, written in targets:
        for block in BLOCKS[prefix]:
            slots[block * 96 + INDEX[target]] = written
    return slots


def built_slots(properties):
    s = StyleCore(None, properties)
    return [s._get_unoffset(i) for i in range(576)]


class EveryNameTest(support.TestCase):

    def test_each_registered_name_writes_its_slots(self):
        value = tuple(Marker("m%d" % i) for i in range(4))
        short = value[:3]
        with StandIns():
            for prefix in BLOCKS:
                for name in stylesets.all_properties:
                    for v in (value, short) if name in ("padding", "margin") else (value,):
                        self.assertEqual(built_slots({prefix + name: v}), expected_slots(prefix, name, v),
                                         prefix + name)

    def test_registered_names_are_the_catalogue_behind_each_prefix(self):
        self.assertEqual(sorted(style.prefixed_all_properties),
                         sorted(p + n for p in BLOCKS for n in stylesets.all_properties))
        for prefix, module in MODULES.items():
            self.assertIs(module.tavik, sys.modules["tavik"])
            self.assertIs(module.__builtins__, sys.modules["__builtin__"])
            for name in ("none_is_null", "expand_focus_mask", "expand_outlines", "expand_anchor"):
                self.assertIs(getattr(module, name), getattr(styleutil, name))


class Logged(object):
    """A value that records each element and length taken of it."""
    _duplicatable = False

    def __init__(self, log):
        self.log = log

    def __getitem__(self, i):
        self.log.append(str(i))
        return Marker("m%d" % i)

    def __len__(self):
        self.log.append("len")
        return 4


# The calls each compound makes of its value and its conversions, in order:
# an element by its index, "len", "A" for expand_anchor, "N" for
# none_is_null.  The compounds missing here make none.
CALLS = {
    "offset": "0 1", "xcenter": "A", "pos": "0 1", "minimum": "0 1", "top_bar": "N", "base_bar": "N N",
    "xysize": "0 0 1 1", "area": "0 1 A A 2 3 2 3", "right_bar": "N", "padding": "0 1 len 2 len 3",
    "bottom_bar": "N", "xalign": "A", "yalign": "A", "align": "0 1 0 A 1 A", "maximum": "0 1", "ycenter": "A",
    "left_bar": "N", "margin": "0 1 len 2 len 3", "anchor": "0 A 1 A",
}


class StepOrderTest(support.TestCase):

    def test_each_compound_takes_its_steps_in_order(self):
        log = []

        def logging(name):
            def convert(argument):
                log.append({"expand_anchor": "A", "none_is_null": "N"}.get(name, name))
                return Marker(name)
            return convert

        with StandIns(logging):
            for prefix in ("", "hover_", "selected_idle_", "activate_", "selected_activate_"):
                for name in stylesets.all_properties.keys()[96:]:
                    del log[:]
                    built_slots({prefix + name: Logged(log)})
                    self.assertEqual(" ".join(log), CALLS.get(name, ""), prefix + name)


class PriorityTest(support.TestCase):

    def setUp(self):
        self.enter(StandIns())

    def state_values(self, properties, index):
        slots = built_slots(properties)
        return [slots[block * 96 + index] for block in range(6)]

    def test_more_specific_prefix_wins_in_either_order(self):
        for items in ([("color", 1), ("hover_color", 2)], [("hover_color", 2), ("color", 1)]):
            values = self.state_values(dict(items), INDEX["color"])
            self.assertEqual([v.argument for v in values], [1, 1, 2, 1, 1, 2])
        values = self.state_values({"color": 1, "hover_color": 2, "selected_color": 3}, INDEX["color"])
        self.assertEqual([v.argument for v in values], [1, 1, 2, 3, 3, 3])
        values = self.state_values({"selected_hover_color": 7, "selected_color": 3, "hover_color": 2},
                                   INDEX["color"])
        self.assertEqual([v and v.argument for v in values], [None, None, 2, 3, 3, 7])

    def test_component_by_its_own_name_beats_a_compound(self):
        self.assertEqual(self.state_values({"xpos": 5, "pos": (10, 20)}, INDEX["xpos"]), [5] * 6)
        self.assertEqual(self.state_values({"xpos": 5, "pos": (10, 20)}, INDEX["ypos"]), [20] * 6)
        self.assertEqual(self.state_values({"hover_xpos": 5, "hover_pos": (10, 20)}, INDEX["xpos"]),
                         [None, None, 5, None, None, 5])

    def test_equal_priority_later_entry_wins(self):
        d = {"xalign": 0.25, "xcenter": 0.75}
        later = [k for k in d][-1]
        self.assertEqual(self.state_values(d, INDEX["xpos"]), [d[later]] * 6)
        d = {"left_gutter": 1, "fore_gutter": 2}
        later = [k for k in d][-1]
        self.assertEqual(self.state_values(d, INDEX["fore_gutter"]), [d[later]] * 6)

    def test_later_dictionary_beats_a_more_specific_prefix(self):
        s = StyleCore(None, {"selected_hover_xpos": 1})
        s.setattr("xpos", 2)
        self.assertEqual([s._get_unoffset(b * 96 + INDEX["xpos"]) for b in range(6)], [2] * 6)


class Displayable(object):
    """A displayable that records the duplicates made of it."""

    class Args(object):
        def __init__(self, log):
            self.log = log

        def copy(self, **kw):
            self.log.append(("copy", kw))
            return kw["prefix"]

    def __init__(self, log, duplicatable=True, prefix=None):
        self.log, self._duplicatable, self.prefix = log, duplicatable, prefix
        self._args = Displayable.Args(log)

    def _duplicate(self, prefix):
        return Displayable(self.log, prefix=prefix)

    def _unique(self):
        self.log.append(("unique", self.prefix))


class DuplicationTest(support.TestCase):

    def test_each_block_gets_its_own_duplicate(self):
        for prefix in BLOCKS:
            log = []
            slots = built_slots({prefix + "background": Displayable(log)})
            expected = [STATE_PREFIXES[b] for b in BLOCKS[prefix]]
            self.assertEqual([kw["prefix"] for what, kw in log if what == "copy"], expected, prefix)
            self.assertEqual([p for what, p in log if what == "unique"], expected, prefix)
            for block in range(6):
                value = slots[block * 96 + INDEX["background"]]
                if block in BLOCKS[prefix]:
                    self.assertEqual(value.prefix, STATE_PREFIXES[block])
                else:
                    self.assertIsNone(value)

    def test_plain_values_are_shared_and_caret_is_never_duplicated(self):
        log = []
        shared = Displayable(log, duplicatable=False)
        slots = built_slots({"child": shared, "caret": Displayable(log)})
        self.assertEqual([slots[b * 96 + INDEX["child"]] for b in range(6)], [shared] * 6)
        self.assertEqual(len(set(id(slots[b * 96 + INDEX["caret"]]) for b in range(6))), 1)
        self.assertEqual(log, [])

    def test_a_value_that_cannot_be_duplicated_is_reported_and_skipped(self):
        status, out, err = support.run_source(
            "import tavik.easy, tavik.game\n"
            "import tavik.styledata.style_functions, tavik.style as s\n"
            "st = s.StyleCore(None, {'thumb': 1})\n"
            "print [st._get_unoffset(b * 96 + 10) for b in range(6)]\n")
        self.assertEqual((status, out.strip().splitlines()[-1]), (0, "[None, None, None, None, None, None]"), err)
        self.assertEqual(err.count("tavik.style.assign_prefixed"), 6)
        self.assertEqual(err.count("AttributeError: 'int' object has no attribute '_duplicatable'"), 6)
        self.assertEqual(err.count("ignored"), 6)


    def test_a_failed_duplicate_is_released_and_the_slot_kept(self):
        status, out, err = support.run_source(
            "import sys, weakref\n"
            "import tavik.easy, tavik.game\n"
            "import tavik.styledata.style_functions, tavik.styledata.style_hover_functions, tavik.style as s\n"
            "made = []\n"
            "class Plain(object):\n"
            "    _duplicatable = False\n"
            "class Copy(object):\n"
            "    def _unique(self): raise KeyError('not unique')\n"
            "class Args(object):\n"
            "    def copy(self, prefix): return prefix\n"
            "class Displayable(object):\n"
            "    _duplicatable, _args = True, Args()\n"
            "    def _duplicate(self, prefix):\n"
            "        made.append(Copy())\n"
            "        return made[-1]\n"
            "plain = Plain()\n"
            "st = s.StyleCore(None, {'background': plain})\n"
            "st.setattr('hover_background', Displayable())\n"
            "slots = [st._get_unoffset(b * 96 + 17) for b in range(6)]\n"
            "last = sys.last_type.__name__\n"
            "copies = [weakref.ref(c) for c in made]\n"
            "# The last error's traceback still holds the copy it was raised on.\n"
            "del made[:], sys.last_value, sys.last_traceback\n"
            "print [v is plain for v in slots], [c() for c in copies], last\n")
        self.assertEqual((status, out.strip().splitlines()[-1]),
                         (0, "[True, True, True, True, True, True] [None, None] KeyError"), err)
        self.assertEqual(err.count("in 'tavik.style.assign_prefixed' ignored"), 2)

    def test_a_system_exit_in_a_duplicate_ends_the_process(self):
        # The failure is shown as an uncaught exception is, and that printer
        # ends the process on SystemExit (a stream callback's failure, by
        # contrast, is printed and swallowed: see test_rwobject).
        status, out, err = support.run_source(
            "import tavik.easy, tavik.game\n"
            "import tavik.styledata.style_functions, tavik.styledata.style_hover_functions, tavik.style as s\n"
            "class Args(object):\n"
            "    def copy(self, prefix): return prefix\n"
            "class Displayable(object):\n"
            "    _duplicatable, _args = True, Args()\n"
            "    def _duplicate(self, prefix): raise SystemExit(7)\n"
            "st = s.StyleCore(None, {})\n"
            "st.setattr('hover_background', Displayable())\n"
            "st._get_unoffset(17)\n"
            "print 'carried on'\n")
        self.assertEqual(status, 7, err)
        self.assertNotIn("carried on", out)


class ActivateTest(support.TestCase):

    def test_compute_and_discard(self):
        for prefix in ("activate_", "selected_activate_"):
            self.assertEqual(built_slots({prefix + "color": (1, 2, 3), prefix + "font": object(),
                                          prefix + "area": (1, 2, 3, 4)}), [None] * 576)
            for name, value, error in [("color", "no colour", Exception), ("offset", (1,), IndexError),
                                       ("padding", 5, TypeError), ("area", (1, 2), IndexError)]:
                self.assertRaises(error, built_slots, {name: value})
                self.assertRaises(error, built_slots, {prefix + name: value})
            for name in ("xsize", "enable_hover", "font", "xcenter"):
                self.assertEqual(built_slots({prefix + name: 5}), [None] * 576)

    def test_failure_names_the_function(self):
        status, out, err = support.run_source(
            "import tavik.easy, tavik.game\n"
            "import tavik.styledata.style_activate_functions, tavik.style as s\n"
            "s.StyleCore(None, {'activate_offset': (1,)})._get(0)\n")
        self.assertEqual(status, 1)
        self.assertIn("style_activate_functions.index_1", err)
        self.assertIn("style_activate_functions.activate_offset_property", err)
        self.assertLess(err.index("activate_offset_property"), err.index("index_1"))


# Run in a fresh process: each case puts a doctored tavik.style or styleutil
# in sys.modules and imports a property-function module that was never
# imported there, then tells whether that module's names were registered.
IMPORT_CHECKS = support.CHILD_PATH + r"""
import ctypes, sys, types
import support
import tavik.easy, tavik.game
import tavik.style as real
import tavik.styledata.styleutil as styleutil

SIGNATURE = "void (PyObject *, __pyx_t_5tavik_5style_property_function)"
make = ctypes.pythonapi.PyCapsule_New
make.restype, make.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
entry = support.capsule_pointer(real.__pyx_capi__["register_property_function"], SIGNATURE)
ONE_SPACE_MORE = SIGNATURE.replace(" (", "  (")

class Bigger(real.StyleCore):
    __slots__ = ("extra",)

def style_module(core=real.StyleCore, table=None):
    m = types.ModuleType("tavik.style")
    m.StyleCore = core
    m.__pyx_capi__ = {"register_property_function": real.__pyx_capi__["register_property_function"]} \
        if table is None else table
    return m

no_anchor = types.ModuleType("tavik.styledata.styleutil")
for name in ("none_is_null", "expand_focus_mask", "expand_outlines"):
    setattr(no_anchor, name, getattr(styleutil, name))

CASES = {
    "size": ("tavik.style", style_module(core=Bigger)),
    "not a type": ("tavik.style", style_module(core=3)),
    "no entry": ("tavik.style", style_module(table={})),
    "signature": ("tavik.style", style_module(table={"register_property_function": make(entry, ONE_SPACE_MORE, None)})),
    "styleutil": ("tavik.styledata.styleutil", no_anchor),
}
case, prefix = sys.argv[1], sys.argv[2]
name, stand_in = CASES[case]
saved = sys.modules[name]
sys.modules[name] = stand_in
try:
    __import__("tavik.styledata.style_%sfunctions" % prefix)
    outcome = None
except Exception as e:
    outcome = (type(e).__name__, str(e))
sys.modules[name] = saved
registered = real.StyleCore(None, {prefix + "font": 1})._get_unoffset(480 + 7) is not None
print repr((outcome, registered))
"""


class ImportCheckTest(support.TestCase):

    def test_a_module_refuses_a_style_system_it_was_not_built_for(self):
        core = StyleCore.__basicsize__
        bigger = core + 8
        signature = "void (PyObject *, __pyx_t_5tavik_5style_property_function)"
        size = "tavik.style.StyleCore has the wrong size, try recompiling. Expected %d, got %d"
        for case, prefix, error, message in [
                ("size", "", "ValueError", size % (core, bigger)),
                ("size", "selected_hover_", "ValueError", size % (core, bigger)),
                # These modules name the size found first.
                ("size", "selected_", "ValueError", size % (bigger, core)),
                ("size", "hover_", "ValueError", size % (bigger, core)),
                ("not a type", "selected_hover_", "TypeError", "tavik.style.StyleCore is not a type object"),
                ("no entry", "selected_", "ImportError",
                 "tavik.style does not export expected C function register_property_function"),
                ("signature", "selected_", "TypeError",
                 "C function tavik.style.register_property_function has wrong signature (expected %s, got %s)"
                 % (signature, signature.replace(" (", "  ("))),
                ("styleutil", "selected_hover_", "ImportError", "cannot import name expand_anchor")]:
            status, out, err = support.run_source(IMPORT_CHECKS, case, prefix)
            self.assertEqual(status, 0, err)
            self.assertEqual(eval(out.strip().splitlines()[-1]), ((error, message), False), (case, prefix))

    def test_the_same_import_succeeds_once_the_style_system_matches(self):
        status, out, err = support.run_source(IMPORT_CHECKS.replace("sys.modules[name] = stand_in", "pass"),
                                              "styleutil", "selected_hover_")
        self.assertEqual((status, eval(out.strip().splitlines()[-1])), (0, (None, True)), err)


class ConversionTest(support.TestCase):

    def test_conversions_are_looked_up_at_each_call(self):
        module = MODULES["hover_"]
        with support.replaced(module, expand_anchor=lambda v: ("anchored", v)):
            self.assertEqual(built_slots({"hover_xanchor": 1})[192 + INDEX["xanchor"]], ("anchored", 1))
            del module.expand_anchor
            self.assertRaisesMessage(NameError, "name 'expand_anchor' is not defined",
                                     built_slots, {"hover_xanchor": 1})
            self.assertEqual(tavik.game.exception_info,
                             "While processing the hover_xanchor property of anonymous style:")

    def test_the_package_is_looked_up_at_each_call(self):
        module = MODULES["selected_activate_"]
        with support.replaced(module, tavik=module.tavik):
            del module.tavik
            for name in ("color", "background", "caret"):
                self.assertRaisesMessage(NameError, "name 'tavik' is not defined",
                                         built_slots, {"selected_activate_" + name: (1, 2, 3)})
            self.assertEqual(built_slots({"selected_activate_xalign": 0.5, "selected_activate_thumb": None,
                                          "selected_activate_pos": (1, 2)}), [None] * 576)

    def test_traceback_entries_name_the_module_and_function(self):
        def entries(properties):
            try:
                built_slots(properties)
            except Exception:
                return [(f, name) for f, line, name, text in traceback.extract_tb(sys.exc_info()[2])
                        if f.startswith(("gen/", "include/"))]
            self.fail("no error from %r" % (properties,))

        for properties, expected in [
                ({"black_color": "no colour"}, [("gen/style_functions", "style_functions.black_color_property")]),
                ({"idle_caret": 1, "hover_color": "no colour"},
                 [("gen/style_hover_functions", "style_hover_functions.hover_color_property")]),
                ({"selected_hover_area": (1, 2, 3)},
                 [("gen/style_selected_hover_functions", "style_selected_hover_functions.selected_hover_area_property"),
                  ("include/style_common", "style_selected_hover_functions.index_3")]),
                ({"insensitive_margin": 5},
                 [("gen/style_insensitive_functions", "style_insensitive_functions.insensitive_margin_property"),
                  ("include/style_common", "style_insensitive_functions.index_0")])]:
            self.assertEqual(entries(properties), expected, properties)

    def test_element_errors(self):
        for name, value, error, message in [
                ("pos", 5, TypeError, "'int' object has no attribute '__getitem__'"),
                ("pos", [7], IndexError, "list index out of range"),
                ("area", (10, 20), IndexError, "tuple index out of range"),
                ("padding", 5, TypeError, "'int' object has no attribute '__getitem__'")]:
            self.assertRaisesMessage(error, message, built_slots, {name: value})

    def test_padding_shapes(self):
        for value, expected in [((4, 8), [4, 8, 4, 8]), ((1, 2, 3), [1, 2, 3, 2]), ((1, 2, 3, 4, 5), [1, 2, 3, 4]),
                                ({0: "a", 1: "b"}, ["a", "b", "a", "b"])]:
            slots = built_slots({"padding": value})
            self.assertEqual([slots[INDEX[n]] for n in ("left_padding", "top_padding", "right_padding",
                                                         "bottom_padding")], expected)


if __name__ == "__main__":
    unittest.main()
