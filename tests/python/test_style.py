"""tavik.style: styles, their value caches and lookup, building, the style
table and its names, StyleManager, rebuilding, backup and inspection."""

import cPickle
import gc
import pickle
import sys
import textwrap
import unittest
import weakref

import support

import tavik.config
import tavik.display.screen
import tavik.easy
import tavik.exports
import tavik.game
import tavik.style as style
from tavik.style import StyleCore, StyleManager
for prefix in ["", "selected_", "activate_", "insensitive_", "idle_", "hover_", "selected_insensitive_",
               "selected_idle_", "selected_hover_", "selected_activate_"]:
    __import__("tavik.styledata.style_%sfunctions" % prefix)

COUNT = "%s() takes %s %d positional argument%s (%d given)"


def strict_color(value):
    """The colour conversion these tests rely on: tuples only."""
    if not isinstance(value, tuple):
        raise ValueError("not a colour: %r" % (value,))
    return value + (255,) if len(value) == 3 else value


tavik.easy.color = strict_color
tavik.easy.displayable_or_none = lambda d: d

# Property indexes used below.
XPOS, YPOS, XANCHOR, YANCHOR, COLOR, BACKGROUND, CHILD = 70, 45, 71, 53, 57, 17, 74
RED = (255, 0, 0, 255)
STATES = ["insensitive_", "idle_", "hover_", "selected_insensitive_", "selected_idle_", "selected_hover_"]


def slots(s):
    """Every slot of a style, through the lookup."""
    return [s._get_unoffset(i) for i in range(576)]


class Holder(object):
    """A value that can refer back to a style and be watched."""


class StyleTest(support.TestCase):

    def setUp(self):
        style.reset()
        style.Style = StyleCore
        tavik.config.build_styles_callbacks = []
        self.default = StyleCore(None, name=("default",))
        style.styles[("default",)] = self.default


class LookupTest(StyleTest):

    def test_value_read_for_the_current_state(self):
        s = StyleCore(None, {"xpos": 10, "hover_xpos": 20})
        self.assertEqual(s._get(XPOS), 10)
        self.assertIsNone(s._get(YPOS))
        for prefix, offset, expected in [("hover_", 192, 20), ("selected_hover_", 480, 20),
                                         ("idle_", 96, 10), ("insensitive_", 0, 10)]:
            s.set_prefix(prefix)
            self.assertEqual((s.get_offset(), s._get(XPOS)), (offset, expected), prefix)

    def test_set_prefix_keeps_the_offset_for_other_prefixes(self):
        s = StyleCore(None)
        s.set_prefix("hover_")
        s.set_prefix("activate_")
        self.assertEqual((s.prefix, s.get_offset()), ("activate_", 192))
        s.set_prefix("activate_")
        self.assertEqual(s.get_offset(), 192)

    def test_get_unoffset_reads_an_absolute_slot(self):
        s = StyleCore(None, {"xpos": 1, "selected_hover_xpos": 2})
        s.set_prefix("idle_")
        self.assertEqual(s._get_unoffset(480 + XPOS), 2)
        self.assertEqual(s._get_unoffset(XPOS), 1)

    def test_none_in_a_child_hides_the_parent(self):
        style.styles[("p",)] = StyleCore(None, {"xpos": 5})
        child = StyleCore("p", {"xpos": None})
        self.assertIsNone(child._get(XPOS))
        self.assertEqual(StyleCore("p")._get(XPOS), 5)

    def test_left_parent_is_searched_after_the_chain(self):
        style.styles[("button",)] = StyleCore(None, {"xpos": 1, "ypos": 2})
        style.styles[("other",)] = StyleCore(None, {"ypos": 3})
        s = StyleCore("other", name=("button", "x"))
        style.styles[("button", "x")] = s
        self.assertEqual((s._get(XPOS), s._get(YPOS)), (1, 3))

    def chain(self, length):
        style.styles[("s0",)] = StyleCore(None)
        for i in range(1, length):
            style.styles[("s%d" % i,)] = StyleCore("s%d" % (i - 1))
        return style.styles[("s%d" % (length - 1),)]

    def test_a_lookup_visits_at_most_a_hundred_styles(self):
        self.assertIsNone(self.chain(100)._get(XPOS))
        last = self.chain(101)
        self.assertRaisesMessage(Exception, "%r is too complex. Check for loops in style inheritance." % last,
                                 last._get, XPOS)

    def test_index_outside_the_slots_is_refused(self):
        s = StyleCore(None, {"xpos": 1})
        for method, index, message in [
                (s._get, 576, "Argument 'index' is out of range: 576 at state offset 0 is not one of the 576 slots"),
                (s._get, -1, "Argument 'index' is out of range: -1 at state offset 0 is not one of the 576 slots"),
                (s._get_unoffset, 576, "Argument 'index' is out of range: 576 is not one of the 576 slots"),
                (s._get_unoffset, -5, "Argument 'index' is out of range: -5 is not one of the 576 slots")]:
            self.assertRaisesMessage(ValueError, message, method, index)
        s.set_prefix("selected_hover_")
        self.assertRaisesMessage(ValueError,
                                 "Argument 'index' is out of range: 96 at state offset 480 is not one of the 576 slots",
                                 s._get, 96)
        self.assertRaises(TypeError, s._get, "1")
        self.assertRaises(OverflowError, s._get, 2 ** 40)

    def test_script_override_of_get(self):
        seen = []

        class Traced(StyleCore):
            def _get(self, index):
                seen.append(index)
                return "from override"

        s = Traced(None, {"xpos": 1})
        self.assertEqual(s.get_placement(), ("from override",) * 7)
        self.assertEqual(seen, [70, 45, 71, 53, 48, 73, 26])
        # The script-level method itself does not dispatch again.
        self.assertEqual(StyleCore._get(s, XPOS), 1)

        class Shifted(StyleCore):
            def _get_unoffset(self, index):
                return ("shifted", StyleCore._get_unoffset(self, index))

        s = Shifted(None, {"xpos": 1})
        self.assertEqual(s._get_unoffset(XPOS), ("shifted", 1))
        self.assertEqual(s._visit_frame.__doc__.split()[:2], ["Predicts", "properties"])


class BuildTest(StyleTest):

    def test_later_dictionary_wins(self):
        s = StyleCore(None, {"xpos": 1})
        s.setattr("xpos", 2)
        self.assertEqual(s._get(XPOS), 2)

    def test_unknown_names_are_skipped(self):
        s = StyleCore(None, {"xpso": 1, "ypos": 2})
        self.assertEqual((s._get(XPOS), s._get(YPOS)), (None, 2))

    def test_empty_style_stays_unbuilt_and_sees_later_changes(self):
        style.styles[("p",)] = StyleCore(None, {"xpos": 1})
        s = StyleCore("p")
        self.assertEqual(s._get(XPOS), 1)
        s.setattr("xpos", 2)
        self.assertEqual(s._get(XPOS), 2)

    def test_built_style_ignores_edits_until_rebuilt(self):
        s = StyleCore(None, {"xpos": 1})
        self.assertEqual(s._get(XPOS), 1)
        s.setattr("xpos", 2)
        self.assertEqual(s._get(XPOS), 1)
        style.unbuild_style(s)
        style.unbuild_style(s)
        self.assertEqual(s._get(XPOS), 2)
        style.build_style(s)

    def test_named_loop(self):
        a = style.styles[("a",)] = StyleCore("b", name=("a",))
        style.styles[("b",)] = StyleCore("a", name=("b",))
        self.assertRaisesMessage(Exception, "style a is part of a loop of recursive styles (is one of its own parents).",
                                 a._get, XPOS)
        self.assertRaises(Exception, a._get, XPOS)

    def test_anonymous_loop_raises(self):
        a = style.styles[("a",)] = StyleCore("a")
        self.assertRaisesMessage(
            Exception, "anonymous style is part of a loop of recursive styles (is one of its own parents).",
            a._get, XPOS)

    def test_deep_chain_is_refused_not_overflowed(self):
        style.styles[("c0",)] = StyleCore(None)
        for i in range(1, 20000):
            style.styles[("c%d" % i,)] = StyleCore("c%d" % (i - 1))
        self.assertRaises(RuntimeError, style.build_style, style.styles[("c19999",)])

    def test_failing_property_names_itself_and_keeps_nothing(self):
        value = Holder()
        s = StyleCore(None, {"xpos": value}, name=("broken",))
        before = sys.getrefcount(value)
        s.setattr("color", "not a colour")
        tavik.game.exception_info = None
        for attempt in range(2):
            self.assertRaises(Exception, s._get, XPOS)
            self.assertEqual(tavik.game.exception_info, "While processing the color property of style broken:")
            self.assertEqual(sys.getrefcount(value), before)
        s.properties.pop()
        self.assertIs(s._get(XPOS), value)

    def test_error_while_naming_the_property_is_raised_and_leaks_nothing(self):
        error = ValueError("not a colour")

        def refuse(value):
            raise error

        class NoGame(object):
            pass

        with support.replaced(tavik.easy, color=refuse), support.replaced(style, tavik=NoGame()):
            before = sys.getrefcount(error)
            for attempt in range(3):
                self.assertRaisesMessage(AttributeError, "'NoGame' object has no attribute 'game'",
                                         StyleCore(None, {"color": 1})._get, COLOR)
                sys.exc_clear()
            self.assertEqual(sys.getrefcount(error), before)

    def test_property_dictionary_types(self):
        s = StyleCore(None, {"xpos": 1})
        s.properties.append(None)
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'items'", s._get, XPOS)
        s.properties[1] = [("xpos", 1)]
        self.assertRaisesMessage(TypeError, "Expected dict, got list", s._get, XPOS)

    def test_argument_checks(self):
        for function in (style.build_style, style.unbuild_style):
            for bad, kind in [(None, "NoneType"), (1, "int")]:
                self.assertRaisesMessage(
                    TypeError,
                    "Argument 's' has incorrect type (expected tavik.style.StyleCore, got %s)" % kind, function, bad)

    def test_cache_takes_part_in_collection(self):
        holder = Holder()
        s = StyleCore(None, {"xpos": holder})
        holder.style = s
        s._get(XPOS)
        watch = weakref.ref(holder)
        del s, holder
        gc.collect()
        self.assertIsNone(watch())

    def test_freeing_a_built_style_releases_its_values(self):
        value = Holder()
        s = StyleCore(None, {"xpos": value})
        held = sys.getrefcount(value)
        s._get(XPOS)
        self.assertEqual(sys.getrefcount(value), held + 6)
        del s
        self.assertEqual(sys.getrefcount(value), held - 1)


class RegistryTest(support.TestCase):

    def test_capsule_and_wrapper(self):
        self.assertEqual(support.capsule_name(style.__pyx_capi__["register_property_function"]),
                         "void (PyObject *, __pyx_t_5tavik_5style_property_function)")
        w = style.PropertyFunctionWrapper()
        message = "self.function cannot be converted to a Python object for pickling"
        for function in (lambda: pickle.dumps(w, 2), lambda: cPickle.dumps(w), w.__reduce__,
                         lambda: w.__setstate__({})):
            self.assertRaisesMessage(TypeError, message, function)


class ConstructionTest(StyleTest):

    def test_fields_after_construction(self):
        s = StyleCore(("a", 1), [("xpos", 1)], ("b",), "help text", False)
        self.assertEqual((s.parent, s.properties, s.name, s.help, s.prefix),
                         (("a", 1), [{"xpos": 1}], ("b",), "help text", "insensitive_"))
        d = {"ypos": 2}
        self.assertIs(StyleCore(None, d).properties[0], d)
        self.assertEqual(StyleCore(self.default).parent, ("default",))
        self.assertEqual(StyleCore(StyleCore(None)).parent, None)
        self.assertEqual(StyleCore("x").parent, ("x",))
        self.assertEqual(StyleCore(None, {}).properties, [])

    def test_argument_errors(self):
        self.assertRaisesMessage(TypeError, COUNT % ("__init__", "at least", 1, "", 0), StyleCore)
        self.assertRaisesMessage(TypeError, COUNT % ("__init__", "at most", 5, "s", 6), StyleCore, 1, 2, 3, 4, 5, 6)

    def test_insensitive_child_false_prints_a_stack(self):
        for value, printed in [(False, True), (0, False), (True, False)]:
            source = ("import tavik.style\n"
                      "tavik.style.StyleCore(None, {'insensitive_child': %r})\n"
                      "print 'made'\n" % value)
            status, out, err = support.run_source(source)
            self.assertEqual((status, out.strip().splitlines()[-1]), (0, "made"))
            self.assertEqual("File" in err, printed, err)

    def test_init_docstring(self):
        doc = StyleCore.__init__.__doc__
        for text in ["The parent of this style. One of:", "A Style object.", "A string giving the name of a style.",
                     "A tuple giving the name of an indexed style.", "None, to indicate there is no parent.",
                     "A map from style property to its value.", "If given, a tuple that will be the name of this style.",
                     "Help information for this style.", "Ignored, but retained for compatibility."]:
            self.assertIn(text, doc)


class ScriptInterfaceTest(StyleTest):

    def test_attribute_assignment_appends(self):
        s = StyleCore(None)
        s.xpos = 10
        s.hover_xpos = 20
        self.assertEqual(s.properties, [{"xpos": 10}, {"hover_xpos": 20}])
        for name in ["foo", "name", "properties"]:
            self.assertRaisesMessage(Exception, "Style property %s is not known." % name, setattr, s, name, 1)
        del s.name
        del s.foo
        self.assertEqual(s.properties, [{"xpos": 10}, {"hover_xpos": 20}])

    def test_none_properties(self):
        s = StyleCore(None)
        StyleCore.__dict__["properties"].__set__(s, None)
        append = "'NoneType' object has no attribute 'append'"
        iterate = "'NoneType' object is not iterable"
        for error, message, call in [
                (AttributeError, append, lambda: setattr(s, "xpos", 1)),
                (AttributeError, append, lambda: s.setattr("xpos", 1)),
                (AttributeError, append, lambda: s.add_properties({})),
                (TypeError, iterate, lambda: s.delattr("xpos")),
                (TypeError, iterate, lambda: s.setdefault(xpos=1)),
                (TypeError, iterate, lambda: s.copy())]:
            self.assertRaisesMessage(error, message, call)

    def test_properties_accessor_checks_its_type(self):
        s = StyleCore(None)
        accessor = StyleCore.__dict__["properties"]
        self.assertRaisesMessage(TypeError, "Expected list, got tuple", accessor.__set__, s, ())
        accessor.__delete__(s)
        self.assertIsNone(s.properties)
        StyleCore.__dict__["help"].__delete__(s)
        self.assertIsNone(s.help)

    def test_delattr(self):
        s = StyleCore(None, {"xpos": 1, "ypos": 2})
        s.setattr("xpos", 3)
        c = s.copy()
        del c.xpos
        self.assertEqual(s.properties, [{"ypos": 2}, {}])
        c.setattr("xpos", 4)
        self.assertEqual(len(s.properties), 2)

    def test_setdefault(self):
        for existing, keywords, appended in [
                ({"xpos": 1}, {"xpos": 5}, None),
                ({"xpos": 1}, {"xpos": 5, "ypos": 6}, {"ypos": 6}),
                ({"xpos": 1}, {}, None),
                ({"pos": (1, 2)}, {"xpos": 5}, {"xpos": 5})]:
            s = StyleCore(None, existing)
            s.setdefault(**keywords)
            self.assertEqual(s.properties[1:], [appended] if appended else [], keywords)
        s = StyleCore(None)
        self.assertRaisesMessage(TypeError, COUNT % ("setdefault", "exactly", 0, "s", 1), s.setdefault, 1)

    def test_setattr_arguments(self):
        s = StyleCore(None)
        s.setattr("foo", 1)
        s.setattr(property="xpos", value=2)
        self.assertEqual(s.properties, [{"foo": 1}, {"xpos": 2}])
        self.assertRaisesMessage(TypeError, COUNT % ("setattr", "exactly", 2, "s", 1), s.setattr, "x")
        self.assertRaisesMessage(TypeError, "setattr() got an unexpected keyword argument 'other'",
                                 s.setattr, "x", 1, other=2)

    def test_add_properties_and_clear(self):
        s = StyleCore(None)
        pairs = [("xpos", 1)]
        s.add_properties(pairs)
        pairs.append(("ypos", 2))
        self.assertEqual(s.properties, [{"xpos": 1}])
        old = s.properties
        s.clear()
        self.assertEqual((s.properties, old), ([], [{"xpos": 1}]))

    def test_take(self):
        style.styles[("other",)] = StyleCore(None, {"xpos": 1})
        s = StyleCore("default", name=("mine",))
        s.take("other")
        self.assertEqual((s.properties, s.parent, s.name), ([{"xpos": 1}], ("default",), ("mine",)))
        s.delattr("xpos")
        self.assertEqual(style.styles[("other",)].properties, [{"xpos": 1}])
        self.assertRaisesMessage(Exception, "Style 'missing' does not exist.", s.take, "missing")

    def test_copy(self):
        s = StyleCore("default", {"xpos": 1}, name=("a",), help="h")
        c = s.copy()
        self.assertEqual((c.name, c.parent, c.help), (None, ("default",), None))
        self.assertIs(c.properties[0], s.properties[0])
        self.assertIsNot(c.properties, s.properties)
        style.Style = lambda parent: 1
        self.assertRaisesMessage(TypeError, "Cannot convert int to tavik.style.StyleCore", s.copy)

    def test_comparison_and_hash(self):
        a, b = StyleCore("default", {"xpos": 1}), StyleCore("default", {"xpos": 1})
        self.assertTrue(a == b)
        self.assertFalse(a != b)
        b.set_prefix("hover_")
        self.assertEqual(a, b)
        b.setattr("ypos", 2)
        self.assertNotEqual(a, b)
        from tavik.styledata.styleclass import Style
        self.assertNotEqual(StyleCore(None), Style(None))
        self.assertNotEqual(StyleCore(None), None)
        self.assertIs(StyleCore.__lt__(a, b), NotImplemented)
        self.assertRaisesMessage(TypeError, "unhashable type: 'tavik.style.StyleCore'", hash, a)

    def test_indexing_makes_children(self):
        button = StyleCore("default", name=("button",))
        child = button["foo"]
        self.assertEqual((child.name, child.parent), (("button", "foo"), ("default", "foo")))
        self.assertIs(style.styles[("button", "foo")], child)
        self.assertIs(button["foo"], child)
        self.assertIsNone(StyleCore(None, name=("x",))[3].parent)
        self.assertRaises(TypeError, StyleCore(None).__getitem__, "a")

    def test_iteration_is_refused(self):
        s = StyleCore(None, name=("x",))
        self.assertRaisesMessage(TypeError, "'tavik.style.StyleCore' object is not iterable", list, s)
        self.assertRaisesMessage(TypeError, "argument of type 'tavik.style.StyleCore' is not iterable",
                                 lambda: 1 in s)
        self.assertEqual(len(style.styles), 1)

    def test_repr(self):
        s = StyleCore(("default", "foo"), name=("button", "foo"))
        self.assertEqual(repr(s), "<style button['foo'] is style default['foo'] @ %s>" % hex(id(s)))
        a = StyleCore(None)
        self.assertEqual(str(a), "<anonymous style @ %s>" % hex(id(a)))

    def test_state_round_trip(self):
        s = StyleCore("default", {"xpos": 1}, name=("a",), help="h")
        s.set_prefix("hover_")
        state = s.__getstate__()
        self.assertEqual(state, {"properties": s.properties, "prefix": "hover_", "name": ("a",),
                                 "parent": ("default",)})
        fresh = StyleCore.__new__(StyleCore)
        fresh.__setstate__(state)
        self.assertIs(fresh.properties, s.properties)
        self.assertEqual((fresh.name, fresh.parent, fresh.prefix, fresh.get_offset(), fresh.help),
                         (("a",), ("default",), "hover_", 192, None))
        loaded = pickle.loads(pickle.dumps(s, 2))
        self.assertEqual((loaded.properties, loaded.name, loaded.get_offset()), ([{"xpos": 1}], ("a",), 192))
        self.assertRaises(KeyError, fresh.__setstate__, {"properties": []})
        self.assertRaisesMessage(TypeError, "Expected list, got tuple", fresh.__setstate__, {"properties": ()})

    def test_placement_and_visitors(self):
        s = StyleCore(None)
        self.assertEqual(s.get_placement(), (None,) * 7)
        s = StyleCore(None, {"pos": (1, 2), "hover_xpos": 3, "subpixel": True})
        s.set_prefix("hover_")
        self.assertEqual(s.get_placement(), (3, 2, None, None, None, None, True))

        class Shown(object):
            _duplicatable = False

        shown = Shown()
        style.styles[("p",)] = StyleCore(None, {"background": shown})
        seen = []
        StyleCore("p")._visit_window(seen.append)
        self.assertEqual(seen, [shown] * 6)
        del seen[:]
        StyleCore("p", {"background": None})._visit_window(seen.append)
        self.assertEqual(seen, [])
        StyleCore("p")._visit_frame(seen.append)
        self.assertEqual(seen, [])


class NamesTest(StyleTest):

    def test_get_style_derives_parents(self):
        self.assertRaisesMessage(Exception, "Style 'a_b' does not exist.", style.get_style, "a_b")
        style.styles[("c",)] = StyleCore(None, name=("c",))
        made = style.get_style("a_b_c")
        self.assertEqual((made.name, made.parent), (("a_b_c",), ("b_c",)))
        self.assertEqual(style.styles[("b_c",)].parent, ("c",))
        self.assertIs(style.get_style("a_b_c"), made)

    def test_get_style_name_forms(self):
        style.styles[("_b",)] = StyleCore(None, name=("_b",))
        self.assertEqual(style.get_style("_a_b").parent, ("_b",))
        for name in ["_a", "a_", "", "nounderscore"]:
            self.assertRaisesMessage(Exception, "Style %r does not exist." % name, style.get_style, name)
        self.assertRaises(AttributeError, style.get_style, 3)

    def test_parent_bound_under_a_second_name(self):
        first = StyleCore(None, name=("first",))
        style.styles[("second",)] = first
        self.assertEqual(style.get_style("x_second").parent, ("first",))

    def test_get_or_create_style(self):
        style.reset()
        made = style.get_or_create_style("x_y")
        self.assertEqual((made.parent, style.styles[("y",)].parent), (("y",), ("default",)))
        self.assertEqual(style.get_or_create_style("_x").parent, ("default",))
        self.assertEqual(style.get_or_create_style("default").parent, ("default",))

    def test_get_full_style_and_text_style(self):
        style.styles[("button",)] = StyleCore("default", name=("button",))
        child = style.get_full_style(("button", "foo"))
        self.assertIs(style.styles[("button", "foo")], child)
        style.styles[("text",)] = StyleCore(None, name=("text",))
        for args in [(None, "button"), ("button", "whatever")]:
            self.assertEqual(style.get_text_style(*args).name, ("button_text",))
        self.assertEqual(style.get_text_style(("button", "foo"), None).name, ("button_text", "foo"))
        self.assertRaisesMessage(TypeError, COUNT % ("get_text_style", "exactly", 2, "s", 1),
                                 style.get_text_style, "x")

    def test_tuple_names_and_printable_names(self):
        s = StyleCore(None, name=("n",))
        for value, expected in [(s, ("n",)), (("a", 1), ("a", 1)), (None, None), ("a", ("a",)), ([1], ([1],))]:
            self.assertEqual(style.get_tuple_name(value), expected)
        for name, text in [(None, "anonymous style"), (("button",), "style button"),
                           (("button", "foo", 3), "style button['foo']['3']")]:
            self.assertEqual(style.style_name_to_string(name), text)
        self.assertRaises(TypeError, style.style_name_to_string, (1,))

    def test_printable_names_keep_the_types_of_addition(self):
        class Text(object):
            """A first item that adds by its own method."""
            def __radd__(self, other):
                return Joined(other + "<t>")

        class Joined(object):
            def __init__(self, text):
                self.text = text

            def __add__(self, other):
                return self.text + other  # a plain string from here on

        cases = [
            ((u"b\xe9", 1, "x"), u"style b\xe9['1']['x']"),
            (("b", u"x"), "style b['x']"),
            ((Text(), 1, 2), "style <t>['1']['2']"),
        ]
        for name, text in cases:
            result = style.style_name_to_string(name)
            self.assertEqual((result, type(result)), (text, type(text)))
        self.assertRaises(UnicodeDecodeError, style.style_name_to_string, (u"b", "\xff"))

    def test_long_printable_names(self):
        # Three million parts; the alarm turns a run that never ends into a failure.
        source = textwrap.dedent("""
            import signal, sys
            import tavik.style as style
            signal.alarm(%d)
            text = style.style_name_to_string(("b",) + ("x",) * 3000000)
            sys.exit(0 if text == "style b" + "['x']" * 3000000 else 3)
            """) % support.HANG_GUARD
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, out + err)

    def test_long_chains_of_styles_are_released(self):
        # Styles linked through a field, dropped from the head in a fresh
        # process, where a stack overflow is a crash.
        for make in ("StyleCore(None, name=head)", "Style(None, help=head)"):
            source = support.release_chain_source(
                "from tavik.style import StyleCore\nfrom tavik.styledata.styleclass import Style", "head = %s" % make)
            status, out, err = support.run_source(source)
            self.assertEqual(status, 0, "%s: %s" % (make, out + err[-2000:]))

    def test_docstrings(self):
        self.assertEqual(style.get_full_style.__doc__, "\n    Gets the style with `name`, which must be a tuple.\n    ")
        self.assertEqual(style.reset.__doc__, "\n    Reset the style system.\n    ")
        self.assertEqual(StyleCore.take.__doc__,
                         "\n        Takes the style properties from `other`, which may be a style name\n"
                         "        string or a style object.\n        ")
        self.assertIsNone(style.style_name_to_string.__doc__)


class ManagerTest(StyleTest):

    def test_binding_and_reading(self):
        manager = StyleManager()
        s = StyleCore("default")
        manager.button = s
        self.assertEqual((s.name, style.styles[("button",)]), (("button",), s))
        manager["other"] = s
        self.assertEqual((s.name, style.styles[("other",)]), (("button",), s))
        self.assertIs(manager.button, s)
        self.assertIs(manager["button"], s)
        self.assertRaisesMessage(Exception, "Style 'nope' does not exist.", getattr, manager, "nope")

    def test_style_compatible_values(self):
        class Compatible(object):
            _is_style_compat = True

        manager = StyleManager()
        value = Compatible()
        manager.thing = value
        self.assertIs(manager.thing, value)
        self.assertFalse(manager.exists("thing"))
        for bad in [None, 1, object()]:
            self.assertRaisesMessage(Exception, "Value is not a style.", setattr, manager, "bad", bad)

    def test_exists_get_create(self):
        manager = StyleManager()
        self.assertTrue(manager.exists("default"))
        self.assertTrue(manager.exists(("default",)))
        self.assertFalse(manager.exists("x_default"))
        self.assertNotIn(("x_default",), style.styles)
        self.assertEqual(manager.get("x_default").parent, ("default",))
        self.assertIs(manager.get(("default",)), self.default)
        manager.create("made", "default", "a help text")
        made = style.styles[("made",)]
        self.assertEqual((made.name, made.parent, made.help), (("made",), ("default",), "a help text"))
        manager.create("made", "default")
        self.assertIsNot(style.styles[("made",)], made)
        self.assertEqual(made.name, ("made",))

    def test_method_argument_counts(self):
        manager = StyleManager()
        self.assertRaisesMessage(TypeError, COUNT % ("exists", "exactly", 2, "s", 1), manager.exists)
        self.assertRaisesMessage(TypeError, COUNT % ("create", "at least", 3, "s", 2), manager.create, "x")
        self.assertEqual(StyleManager.__doc__, "\n    The object exported as style in the store.\n    ")
        self.assertEqual(StyleManager.get.__doc__, "\n        Gets a style, which may be a name or a tuple.\n        ")


class WholeTableTest(StyleTest):

    def test_build_styles_runs_callbacks_then_rebuilds(self):
        s = style.styles[("a",)] = StyleCore(None, {"xpos": 1})
        self.assertEqual(s._get(XPOS), 1)
        s.setattr("xpos", 2)
        added = []

        def callback():
            added.append(StyleCore(None, {"ypos": 3}))
            style.styles[("added",)] = added[0]

        tavik.config.build_styles_callbacks = [callback]
        style.build_styles()
        self.assertEqual(s._get(XPOS), 2)
        self.assertEqual(added[0]._get(YPOS), 3)

    def test_build_styles_refuses_non_styles(self):
        style.styles[("x",)] = 1
        self.assertRaisesMessage(TypeError, "Cannot convert int to tavik.style.StyleCore", style.build_styles)
        style.styles[("x",)] = None
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.style.StyleCore", style.build_styles)

    def test_rebuild(self):
        calls = []

        class Context(object):
            init_phase = False

        context = Context()
        tavik.game.context = lambda: context
        tavik.display.screen.prepare_screens = lambda: calls.append("prepare")
        tavik.exports.restart_interaction = lambda: calls.append("restart")
        for init_phase, expected in [(True, ["restart"]), (False, ["prepare", "restart"])]:
            context.init_phase = init_phase
            tavik.display.screen.prepared = True
            del calls[:]
            StyleManager().rebuild()
            self.assertEqual((tavik.display.screen.prepared, calls), (False, expected))
        style.rebuild(prepare_screens=False)
        self.assertRaisesMessage(TypeError, COUNT % ("rebuild", "at most", 1, "", 2), style.rebuild, 1, 2)

    def test_backup_and_restore(self):
        a = style.styles[("a",)] = StyleCore("default", {"xpos": 1}, name=("a",))
        style.styles[("a", "k")] = StyleCore(None)
        saved = style.backup()
        self.assertEqual(saved[("a",)], (("default",), [{"xpos": 1}]))
        self.assertIsNot(saved[("a",)][1][0], a.properties[0])
        a.setattr("ypos", 2)
        style.styles[("new",)] = StyleCore(None)
        style.restore(saved)
        self.assertNotIn(("new",), style.styles)
        self.assertIs(style.styles[("a",)], a)
        self.assertEqual(a.properties, [{"xpos": 1}])
        style.reset()
        style.restore(saved)
        self.assertIsNot(style.styles[("a",)], a)
        self.assertEqual(style.styles[("a",)].properties, [{"xpos": 1}])
        self.assertEqual(sorted(style.styles), [("a",), ("a", "k"), ("default",)])
        self.assertRaises(ValueError, style.restore, {("a",): (None,)})
        style.restore({})
        self.assertEqual(style.styles, {})

    def test_copy_properties(self):
        d = {"xpos": []}
        copied = style.copy_properties([d, [("ypos", 1)]])
        self.assertEqual(copied, [d, {"ypos": 1}])
        self.assertIsNot(copied[0], d)
        self.assertIs(copied[0]["xpos"], d["xpos"])


class InspectTest(StyleTest):

    def inspect(self, *dictionaries, **kw):
        s = StyleCore(kw.get("parent"), name=kw.get("name", ("s",)))
        for d in dictionaries:
            s.properties.append(d)
        return s.inspect()

    def test_settings_that_decide(self):
        tie = {"xalign": 0.1, "xcenter": 0.2}
        later = [name for name in tie if name in ("xalign", "xcenter")][-1]
        for dictionaries, expected in [
                ([], {}),
                ([{"xpos": 1, "xalign": 0.5}], {"xpos": 1, "xalign": 0.5}),
                ([tie], {later: tie[later]}),
                ([{"color": RED, "hover_color": RED, "idle_color": RED, "insensitive_color": RED}],
                 {"hover_color": RED, "idle_color": RED, "insensitive_color": RED}),
                ([{"color": RED, "hover_color": RED}], {"color": RED, "hover_color": RED}),
                ([{"xpos": 1}, {"xpos": 2}], {"xpos": 2}),
                ([{"activate_xpos": 1, "enable_hover": True, "nonsense": 1}], {})]:
            self.assertEqual(self.inspect(*dictionaries), [(("s",), expected)], dictionaries)

    def test_walk_order_and_tables(self):
        style.reset()
        style.priority = style.affects = None
        # S's chain is P1, P2; its left parent L has the chain Q; P1's own
        # left parent M is not visited.
        for name, parent in [(("P2",), None), (("Q",), None), (("M",), None), (("L",), "Q"),
                             (("M", "z"), "P2"), (("L", "y"), ("M", "z"))]:
            style.styles[name] = StyleCore(parent, name=name)
        s = style.styles[("L", "y")]
        self.assertEqual([name for name, _ in s.inspect()], [("L", "y"), ("M", "z"), ("P2",), ("L",), ("Q",)])
        self.assertEqual((len(style.priority), len(style.affects)), (1310, 1310))
        for name, priority in [("xalign", 0), ("xpos", 1), ("hover_color", 2), ("hover_xpos", 3),
                               ("selected_hover_color", 6)]:
            self.assertEqual(style.priority[name], priority)
        self.assertEqual(style.affects["hover_xalign"],
                         ["hover_xpos", "hover_xanchor", "selected_hover_xpos", "selected_hover_xanchor"])

    def test_inspect_builds(self):
        s = StyleCore(None, {"xpos": 1})
        first = s.inspect()
        self.assertEqual(s.inspect(), first)
        self.assertEqual(s._get(XPOS), 1)


class LinkLoopTest(StyleTest):
    """Links made by separate builds can form a loop that no single build
    sees; lookup and inspection both stop."""

    def test_lookup_and_inspection_stop(self):
        a = style.styles[("a",)] = StyleCore("b", {"ypos": 1}, name=("a",))
        b = style.styles[("b",)] = StyleCore(None, {"ypos": 2}, name=("b",))
        style.build_style(a)
        b.set_parent("a")
        style.unbuild_style(b)
        style.build_style(b)
        message = "%r is too complex. Check for loops in style inheritance." % a
        self.assertRaisesMessage(Exception, message, a._get, XPOS)
        self.assertRaisesMessage(Exception, message, a.inspect)


class ModuleStateTest(support.TestCase):

    def test_module_attributes(self):
        self.assertEqual(style.__test__, {})
        self.assertEqual(len(style.prefixed_all_properties), 1310)
        for name in ["color", "hover_color", "selected_activate_color"]:
            self.assertIn(name, style.prefixed_all_properties)
        self.assertNotIn("hover_", style.prefixed_all_properties)
        import tavik.styledata.stylesets as stylesets
        self.assertIs(style.all_properties, stylesets.all_properties)
        self.assertIs(style.tavik, sys.modules["tavik"])

    def test_fresh_import(self):
        status, out, err = support.run_source(
            "import tavik.style as s\n"
            "print s.Style is s.StyleCore, s.styles, s.__test__, s.priority, s.affects\n")
        self.assertEqual((status, out.strip().splitlines()[-1]), (0, "True {} {} None None"), err)


if __name__ == "__main__":
    unittest.main()
