"""tavik.styledata.stylesets: the catalogue of style properties."""

import collections
import sys
import unittest

import support

import tavik.styledata.stylesets as stylesets

PREFIXES = ["selected_hover_", "selected_idle_", "selected_insensitive_", "selected_", "hover_", "idle_",
            "insensitive_", "", "activate_", "selected_activate_"]


class CatalogueTest(support.TestCase):

    def test_tables_and_their_kinds(self):
        self.assertIs(stylesets.OrderedDict, collections.OrderedDict)
        for name, kind, length in [("all_properties", collections.OrderedDict, 131),
                                   ("prefix_priority", collections.OrderedDict, 10),
                                   ("prefix_alts", collections.OrderedDict, 10),
                                   ("prefix_search", dict, 7),
                                   ("property_priority", collections.OrderedDict, 20)]:
            table = getattr(stylesets, name)
            self.assertIs(type(table), kind, name)
            self.assertEqual(len(table), length, name)

    def test_property_order_and_targets(self):
        names = stylesets.all_properties.keys()
        self.assertEqual((names[0], names[95], names[96], names[130]),
                         ("black_color", "justify", "left_gutter", "anchor"))
        self.assertEqual(stylesets.all_properties["xpos"], ["xpos"])
        self.assertEqual(stylesets.all_properties["pos"], ["xpos", "ypos"])
        area = stylesets.all_properties["area"]
        self.assertEqual((len(area), area[:4]), (10, ["xpos", "ypos", "xanchor", "yanchor"]))
        self.assertEqual(stylesets.all_properties["enable_hover"], [])
        for i, name in enumerate(names[:96]):
            self.assertEqual(stylesets.all_properties[name], [name])
        lists = [id(l) for l in stylesets.all_properties.values()]
        self.assertEqual(len(set(lists)), 131)

    def test_string_kinds(self):
        for name, bases in stylesets.all_properties.items():
            self.assertIs(type(name), str)
            for base in bases:
                self.assertIs(type(base), str if bases == [name] else unicode, name)
        self.assertEqual(stylesets.all_properties[u"xpos"], ["xpos"])
        for table in (stylesets.prefix_priority, stylesets.prefix_alts, stylesets.prefix_search):
            for prefix, value in table.items():
                self.assertIs(type(prefix), unicode)
        for alts in stylesets.prefix_alts.values():
            self.assertTrue(all(type(a) is unicode for a in alts))
        self.assertTrue(all(type(n) is str for n in stylesets.property_priority))
        self.assertIs(type(u"hover_" + stylesets.all_properties.keys()[0]), unicode)

    def test_prefixes(self):
        self.assertEqual(stylesets.prefix_priority.keys(), PREFIXES)
        self.assertEqual(stylesets.prefix_priority.values(), [6, 6, 6, 4, 2, 2, 2, 0, 0, 0])
        self.assertEqual(stylesets.prefix_alts[""], ["selected_hover_", "selected_idle_", "selected_insensitive_",
                                                     "idle_", "hover_", "insensitive_"])
        self.assertEqual(stylesets.prefix_alts["hover_"], ["hover_", "selected_hover_"])
        self.assertEqual((stylesets.prefix_alts["activate_"], stylesets.prefix_alts["selected_activate_"]), ([], []))
        self.assertEqual(stylesets.prefix_search["selected_insensitive_"],
                         ["selected_insensitive_", "insensitive_", "selected_", "", "selected_idle_", "idle_"])
        for missing in ["selected_", "activate_", "selected_activate_"]:
            self.assertRaises(KeyError, stylesets.prefix_search.__getitem__, missing)

    def test_priorities(self):
        self.assertEqual(stylesets.property_priority.keys()[:3], ["yanchor", "xpos", "bottom_margin"])
        self.assertEqual(set(stylesets.property_priority.values()), {1})
        joined = set(p + n for p in stylesets.prefix_priority for n in stylesets.all_properties)
        self.assertEqual(len(joined), 1310)

    def test_module_has_no_functions(self):
        self.assertIsNone(stylesets.__doc__)
        public = sorted(n for n in vars(stylesets) if not n.startswith("__"))
        self.assertEqual(public, ["OrderedDict", "all_properties", "prefix_alts", "prefix_priority",
                                  "prefix_search", "property_priority"])

    def test_builtins_is_the_builtin_module(self):
        # As in every native module: the module, not its dictionary.
        self.assertIs(stylesets.__builtins__, sys.modules["__builtin__"])


if __name__ == "__main__":
    unittest.main()
