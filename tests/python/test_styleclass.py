"""tavik.styledata.styleclass: Style, whose base properties read as
attributes."""

import unittest

import support

import tavik.easy
import tavik.game
import tavik.style as style
from tavik.style import StyleCore
from tavik.styledata.styleclass import Style
import tavik.styledata.stylesets as stylesets
import tavik.styledata.style_functions
import tavik.styledata.style_hover_functions

BASE = stylesets.all_properties.keys()[:96]
tavik.easy.color = lambda value: value + (255,)


class StyleClassTest(support.TestCase):

    def test_type(self):
        self.assertIs(Style.__base__, StyleCore)
        self.assertEqual(Style.__module__, "tavik.styledata.styleclass")
        self.assertEqual(Style.__basicsize__, StyleCore.__basicsize__)
        self.assertNotIn("__dict__", dir(Style(None)))
        self.assertEqual(support.capsule_name(Style.__dict__["__pyx_vtable__"]), None)

    def test_descriptors_read_their_index(self):
        seen = []

        class Traced(Style):
            def _get(self, index):
                seen.append(index)
                return index

        s = Traced(None)
        self.assertEqual([getattr(s, name) for name in BASE], range(96))
        self.assertEqual(seen, range(96))
        for name in BASE:
            self.assertEqual(type(Style.__dict__[name]).__name__, "getset_descriptor")
            self.assertIsNone(Style.__dict__[name].__doc__)

    def test_read_follows_the_state(self):
        s = Style(None, {"color": (1, 2, 3), "hover_color": (4, 5, 6)})
        self.assertEqual(s.color, (1, 2, 3, 255))
        s.set_prefix("hover_")
        self.assertEqual(s.color, (4, 5, 6, 255))

    def test_set_and_delete_through_the_descriptor(self):
        s = Style(None, {"xpos": 1, "pos": (2, 3)})
        self.assertEqual(s.xpos, 1)
        Style.__dict__["xpos"].__set__(s, 10)
        self.assertEqual(s.properties[-1], {"xpos": 10})
        self.assertIs(type(s.properties[-1].keys()[0]), str)
        self.assertEqual(s.xpos, 1)
        Style.__dict__["xpos"].__delete__(s)
        self.assertEqual(s.properties, [{"pos": (2, 3)}, {}])
        style.unbuild_style(s)
        self.assertEqual(s.xpos, 2)
        StyleCore.__dict__["properties"].__set__(s, None)
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'append'",
                                 Style.__dict__["xpos"].__set__, s, 1)
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable", Style.__dict__["xpos"].__delete__, s)

    def test_errors_name_the_descriptor(self):
        style.styles[("a",)] = StyleCore("a")
        s = Style("a")
        status, out, err = support.run_source(
            "import tavik.style as s\n"
            "from tavik.styledata.styleclass import Style\n"
            "s.styles[('a',)] = s.StyleCore('a')\n"
            "Style('a').xpos\n")
        self.assertEqual(status, 1)
        self.assertIn("tavik.styledata.styleclass.Style.xpos.__get__", err)
        self.assertRaises(Exception, getattr, s, "justify")
        style.reset()

    def test_pickles_through_the_base_state(self):
        import pickle
        s = Style(None, {"xpos": 1}, name=("a",))
        loaded = pickle.loads(pickle.dumps(s, 2))
        self.assertIs(type(loaded), Style)
        self.assertEqual((loaded.properties, loaded.name, loaded.xpos), ([{"xpos": 1}], ("a",), 1))


if __name__ == "__main__":
    unittest.main()
