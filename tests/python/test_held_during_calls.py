"""Values a native call is using stay alive while script code it runs drops
them: arguments passed as f(**d), object fields read before a conversion or
comparison, and items of a list emptied by a finaliser.

Each case runs in a fresh process, where a use of freed memory is a crash
(or, in the sanitizer build, a report) instead of a corrupted test run."""

import textwrap
import unittest

import support

# A finaliser that runs at a collection: the object with __del__ hangs off a
# cycle, so the collector frees it (a cycle holding __del__ itself would be
# kept).  Each firing sets up the next, with the collection threshold at 1,
# and `action` runs on the firing numbered `when`.  Objects that must be freed
# under a call are made larger than the interpreter's small-object allocator
# serves, so that the sanitizer build sees their memory released.
TRAP = textwrap.dedent("""
    import gc

    class Trap(object):
        def __init__(self, action, when):
            self.action, self.when = action, when

        def __del__(self):
            self.when -= 1
            if self.when == 0:
                self.action()
            elif self.when > 0:
                arm(self.action, self.when)

    def arm(action, when):
        a, b = [], []
        a.append(b)
        b.append(a)
        a.append(Trap(action, when))

    def disarm():
        gc.set_threshold(700)
        gc.collect()
""")


class HeldTest(support.TestCase):

    def run_case(self, source):
        status, out, err = support.run_source(TRAP + textwrap.dedent(source))
        self.assertEqual((status, out.strip().splitlines()[-1:]), (0, ["ok"]), err)


class ArgumentsHeldTest(HeldTest):

    def test_transform_keywords_cleared_by_a_conversion(self):
        self.run_case("""
            from tavik.display.matrix import Matrix

            class X(object):
                def __float__(self):
                    d.clear()
                    return 1.0

            for i in range(20):
                d = {'x': X(), 'y': 'y' * 100000}
                try:
                    Matrix(None).transform(**d)
                except (TypeError, ValueError):
                    pass
            print "ok"
        """)


class FieldsHeldTest(HeldTest):

    def test_zoom_reverse_replaced_by_a_conversion(self):
        self.run_case("""
            from tavik.display.render import Render
            from tavik.display.matrix import Matrix2D

            class Wide(Matrix2D):
                __slots__ = tuple('s%d' % i for i in range(64))

            class Z(object):
                def __float__(self):
                    r.reverse = None
                    r.forward = None
                    return 2.0

            for i in range(20):
                r = Render(10, 10)
                r.reverse = Wide(1, 0, 0, 1)
                r.forward = Wide(1, 0, 0, 1)
                try:
                    r.zoom(Z(), 2.0)
                except TypeError:
                    pass
            print "ok"
        """)

    def test_take_focuses_reverse_replaced_by_a_product(self):
        self.run_case("""
            from tavik.display.render import Render
            from tavik.display.matrix import Matrix

            class Wide(Matrix):
                __slots__ = tuple('s%d' % i for i in range(64))

            class Evil(Matrix):
                def __mul__(self, other):
                    r.reverse = None
                    return NotImplemented

            for i in range(20):
                r = Render(10, 10)
                r.reverse = Wide(None)
                try:
                    r.take_focuses(0, 0, 10, 10, Evil(None), 0, 0, None, [])
                except TypeError:
                    pass
            print "ok"
        """)

    def test_layer_name_replaced_by_a_comparison(self):
        self.run_case("""
            from tavik.display.render import Render
            from tavik.display.matrix import Matrix

            class Evil(object):
                def __eq__(self, other):
                    r.layer_name = None
                    return False

            for i in range(20):
                r = Render(10, 10)
                r.layer_name = 'layer' * 10000
                try:
                    r.main_displayables_at_point(1, 1, [Evil(), Matrix(None)], None)
                except TypeError:  # a Matrix compares only with matrices
                    pass
            print "ok"
        """)


    def test_gl2_properties_replaced_by_a_comparison(self):
        # The dict stays alive while the membership test that compares its
        # keys runs: its keys are released only once the test is over.
        self.run_case("""
            import tempfile
            import tavik.display
            import tavik.gl2.gl2shadercache
            from gorble_sdl2.surface import Surface
            from tavik.display.render import Render
            from tavik.gl2.gl2draw import GL2Draw

            released, seen = [], []

            class Kept(object):
                def __del__(self):
                    released.append(1)

            class Evil(object):
                def __hash__(self):
                    return hash("depth")

                def __eq__(self, other):
                    r.properties = None
                    seen.append(len(released))
                    return False

            tavik.gl2.gl2shadercache.base_directory = tempfile.mkdtemp()
            d = tavik.display.draw = GL2Draw("gl2", True)
            if not d.set_mode((320, 240), (320, 240), False):
                raise RuntimeError("set_mode failed")
            r = Render(32, 32)
            r.properties = {Evil(): 1, Kept(): 2}
            r.blit(Surface((4, 4), 0, 32), (0, 0))
            d.draw_screen(r, False, flip=False)
            print "ok" if (seen, len(released)) == ([0], 1) else (seen, len(released))
        """)

    def test_mesh_fields_replaced_by_a_finaliser(self):
        # Mesh.__init__ replaces the polygon list and the attribute dict, the
        # mesh's only references to them, while the call is inside the
        # interpreter's iter(), getattr or tuple building.  Lists and dicts
        # freed that way go onto the interpreter's free lists twice, and the
        # lists made afterwards are handed out twice.
        self.run_case("""
            from tavik.gl2.gl2geometry import Mesh
            from tavik.display.matrix import Matrix

            calls = [
                ("perspective_divide_inplace", lambda m: m.perspective_divide_inplace()),
                ("offset_inplace", lambda m: m.offset_inplace(1, 2, 3)),
                ("multiply_matrix_inplace", lambda m: m.multiply_matrix_inplace(Matrix(None))),
                ("copy", lambda m: m.copy()),
                ("repr", repr),
                ("add_polygon", lambda m: m.add_polygon([0.0] * 12)),
                ("intersect", lambda m: Mesh().intersect(m)),
            ]
            for name, call in calls:
                for when in range(1, 12):
                    m = Mesh()
                    m.add_attribute("aTexCoord", 2)
                    arm(lambda: Mesh.__init__(m), when)
                    gc.set_threshold(1)
                    try:
                        call(m)
                    except (TypeError, ValueError):
                        pass
                    disarm()
                    made = [[] for i in range(200)]  # reuses a list freed twice
                    made = [{} for i in range(200)]
            print "ok"
        """)

    def test_style_fields_replaced_by_a_finaliser(self):
        # StyleCore.__init__ replaces the name, the properties and the prefix
        # while a style's child is named (name + (key,)), it is copied or its
        # prefix compared.
        self.run_case("""
            import tavik.game
            import tavik.style as style
            from tavik.style import StyleCore
            style.Style = StyleCore
            style.styles = {}

            calls = [
                ("child", lambda s: s["x"]),
                ("copy", lambda s: s.copy()),
                ("set_prefix", lambda s: s.set_prefix("hover_")),
            ]
            for name, call in calls:
                for when in range(1, 12):
                    s = StyleCore(None, {"xpos": 1}, name=tuple("n%d" % i for i in range(40)))
                    StyleCore.__dict__["prefix"].__set__(s, "p" * 100000)
                    arm(lambda: StyleCore.__init__(s, None), when)
                    gc.set_threshold(1)
                    try:
                        call(s)
                    except (TypeError, AttributeError):
                        pass
                    disarm()
                    made = [tuple(range(40)) for i in range(200)]  # reuses a tuple freed twice
            print "ok"
        """)


class ItemsHeldTest(HeldTest):

    def test_hyperlink_areas_lines_emptied_by_a_finaliser(self):
        self.run_case("""
            from tavik.text.textsupport import Glyph, Line, hyperlink_areas

            class WideLine(Line):  # past the small-object allocator, so a sanitizer sees its release
                __slots__ = tuple('s%d' % i for i in range(64))

            def glyph(link, x):
                g = Glyph()
                g.character = ord(u'a')
                g.x = x
                g.width = 5
                g.hyperlink = link
                return g

            for when in range(1, 12):
                lines = [WideLine(i, 5, [glyph(1 + j % 3, 5 * j) for j in range(12)]) for i in range(3)]
                arm(lambda: lines.__delslice__(0, len(lines)), when)
                gc.set_threshold(1)
                try:
                    hyperlink_areas(lines)
                except IndexError:
                    pass
                disarm()
            print "ok"
        """)


if __name__ == "__main__":
    unittest.main()
