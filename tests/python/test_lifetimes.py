"""Native modules keep working after script code drops them from
sys.modules: their types, functions, pickling and unpickling must not read a
namespace that went away with the module."""

import gc
import inspect
import pickle
import sys
import unittest

import support


class Impostor(object):
    """What a freed namespace would hand native code once its memory is
    another dictionary's."""

    def __getattr__(self, name):
        raise AssertionError("read a freed module namespace: " + name)

    def __getitem__(self, key):
        raise AssertionError("read a freed module namespace")

    def __call__(self, *args):
        raise AssertionError("called through a freed module namespace")


# Every name the landed modules look up in their own namespace after import.
NAMES = ("binascii", "struct", "fields", "Rect", "pickle", "__builtins__",
         "__pyx_unpickle_Matrix", "__pyx_unpickle_Matrix2D", "__pyx_unpickle_Rect",
         "lock", "EventType", "event_names", "NOEVENT_EVENT", "VIDEOEXPOSE", "gorble_sdl2", "get",
         "error", "wait", "delay", "math", "PowerInfo", "powerstate_to_name",
         "total_size", "warnings", "SRCALPHA", "SCRAP_TEXT", "bytes_", "unicode_", "file_type", "fsencoding",
         "tavik", "gorble", "blit_lock", "render_cache", "screen_render", "sizing", "IDENTITY", "Modal",
         "compute_subline", "CLASSES", "TEXT", "TAG", "PARAGRAPH", "styles", "Style", "priority", "affects",
         "none_is_null", "expand_anchor", "expand_outlines", "expand_focus_mask", "prefix_priority",
         "all_properties", "copy_properties", "build_styles")


def drop(*names):
    """Forgets the modules everywhere script code could still reach them,
    collects them, and hands the freed dictionaries' memory to dictionaries
    that map every looked-up name to an impostor."""
    for name in names:
        module = sys.modules.pop(name)
        package, _, short = name.rpartition(".")
        if package and getattr(sys.modules.get(package), short, None) is module:
            delattr(sys.modules[package], short)
        del module
    gc.collect()
    # Freed dictionaries are reused last-in first-out.
    return [dict.fromkeys(NAMES, Impostor()) for _ in range(1000)]


class DroppedModuleTest(support.TestCase):
    # Each case runs in a fresh process: the modules are gone for good there.

    def run_case(self, source):
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, err)
        self.assertIn("ok", out)

    def test_color(self):
        self.run_case(PRELUDE + """
import gorble_sdl2.color
Color = gorble_sdl2.color.Color
unpickle = getattr(gorble_sdl2.color, "__pyx_unpickle_Color", None)
junk = drop("gorble_sdl2.color")
check(tuple(Color("#ff0000")) == (255, 0, 0, 255))
check(tuple(Color("#10203040")) == (16, 32, 48, 64))
check(tuple(Color("red")) == (255, 0, 0, 255))
check(Color(1, 2, 3) + Color(1, 1, 1) == Color(2, 3, 4))
print "ok"
""")

    def test_display_and_key(self):
        self.run_case(PRELUDE + """
import gorble_sdl2.display, gorble_sdl2.key
d, k = gorble_sdl2.display, gorble_sdl2.key
init, set_mode, get_hint, quit = d.init, d.set_mode, d._get_hint, d.quit
start, shown = k.start_text_input, k.is_screen_keyboard_shown
junk = drop("gorble_sdl2.key", "gorble_sdl2.display")
init()
check(set_mode((16, 8)).get_size() == (16, 8))
check(get_hint("GORBLE_SDL2_NONE", "x") == "x")
start()
check(shown() == 0)
quit()
print "ok"
""")

    def test_rect(self):
        self.run_case(PRELUDE + """
import gorble_sdl2.rect
Rect, flatten = gorble_sdl2.rect.Rect, gorble_sdl2.rect.flatten
junk = drop("gorble_sdl2.rect")
r = Rect(1, 2, 3, 4)
check(r.move(1, 1) == Rect(2, 3, 3, 4))
check(r.collidelist([Rect(0, 0, 2, 3)]) == 0)
check(pickle.loads(pickle.dumps(r, 2)) == r)
print "ok"
""")

    def test_matrix(self):
        self.run_case(PRELUDE + """
import tavik.display.matrix as M
Matrix, offset = M.Matrix, M.offset
del M
junk = drop("tavik.display.matrix")
m = offset(5, 7, 0)
check(m.transform(1, 2) == (6.0, 9.0))
check(Matrix(None).__reduce_cython__()[0].__name__ == "__pyx_unpickle_Matrix")
for protocol in range(3):
    assert pickle.loads(pickle.dumps(m, protocol)) == m
check(m.__getstate__()["xdw"] == 5.0)
print "ok"
""")

    def test_locals_error_pydict_parsersupport(self):
        self.run_case(PRELUDE + """
import gorble_sdl2.locals, gorble_sdl2.error, tavik.pydict, tavik.parsersupport
error = gorble_sdl2.error.error
DictItems, find_changes = tavik.pydict.DictItems, tavik.pydict.find_changes
match = tavik.parsersupport.match_logical_word
junk = drop("gorble_sdl2.locals", "gorble_sdl2.error", "tavik.pydict", "tavik.parsersupport")
check(isinstance(error("x"), RuntimeError))
a, b = DictItems({1: 2}), DictItems({1: 3})
check(find_changes(a, b, None) is not None)
check(match(u"hello world", 0)[0] == u"hello")
print "ok"
""")

    def test_event_time_joystick_power(self):
        self.run_case(PRELUDE + """
import gorble_sdl2.display, gorble_sdl2.event, gorble_sdl2.gorble_time, gorble_sdl2.joystick, gorble_sdl2.power
e, t = gorble_sdl2.event, gorble_sdl2.gorble_time
Event, post, get, clear, poll = e.Event, e.post, e.get, e.clear, e.poll
Clock, delay, set_timer = t.Clock, t.delay, t.set_timer
Joystick, get_power_info = gorble_sdl2.joystick.Joystick, gorble_sdl2.power.get_power_info
gorble_sdl2.display.init()
del e, t
junk = drop("gorble_sdl2.event", "gorble_sdl2.gorble_time", "gorble_sdl2.joystick", "gorble_sdl2.power")
check(repr(Event(0x8001, a=1)) == "<Event(32769-UserEvent1 {'a': 1})>")
posted = Event(0x8002)
post(posted)
check(get() == [posted])
clear()
check(poll().type == 0)
check(isinstance(delay(0), (int, long)))
set_timer(0x8003, 1)
set_timer(0x8003, 0)
clock = Clock()
clock.last_frames = [20]
check(clock.get_fps() == 50.0)
check(repr(get_power_info()).startswith("<PowerInfo state="))
try:
    Joystick(0).get_axis(0)
except Exception as error:
    check(str(error) == "joystick not initialized")
print "ok"
""")

    def test_surface(self):
        self.run_case(PRELUDE + """
import gorble_sdl2.surface
Surface = gorble_sdl2.surface.Surface
junk = drop("gorble_sdl2.surface")
s = Surface((8, 8))
s.fill((1, 2, 3))
check(s.get_at((1, 1)) == (1, 2, 3, 255))
child = s.subsurface((1, 1, 2, 2))
check(s.blit(child, (4, 4)).w == 2)
check(s.copy().get_size() == (8, 8))
s.set_alpha(10)
check(s.get_flags() != 0)
del s, child
gc.collect()
print "ok"
""")

    def test_mouse_scrap_controller_rwobject(self):
        self.run_case(PRELUDE + """
import StringIO
import gorble_sdl2.mouse, gorble_sdl2.scrap, gorble_sdl2.controller, gorble_sdl2.rwobject
get_pos, contains = gorble_sdl2.mouse.get_pos, gorble_sdl2.scrap.contains
Controller, add_mappings = gorble_sdl2.controller.Controller, gorble_sdl2.controller.add_mappings
string_for_axis = gorble_sdl2.controller.get_string_for_axis
junk = drop("gorble_sdl2.mouse", "gorble_sdl2.scrap", "gorble_sdl2.controller", "gorble_sdl2.rwobject")
check(len(get_pos()) == 2)
check(contains("text/plain;charset=utf-8") in (True, False))
add_mappings(StringIO.StringIO("# no mappings\\n"))
try:
    add_mappings("/nonexistent/mappings.txt")
except IOError as refused:
    check(str(refused).startswith("Could not open"))
check(string_for_axis(0) == "leftx")
check(Controller(0).get_guid_string() == "0" * 32)
print "ok"
""")

    def test_render_canvas_accelerator(self):
        self.run_case(PRELUDE + """
import gorble_sdl2.surface, tavik.display.render, tavik.display.accelerator
Render, Canvas = tavik.display.render.Render, tavik.display.render.Canvas
compute_subline, mark_sweep = tavik.display.render.compute_subline, tavik.display.render.mark_sweep
nogil_copy = tavik.display.accelerator.nogil_copy
junk = drop("tavik.display.render", "tavik.display.accelerator")
a, b = Render(10, 10), Render(4, 4)
a.blit(b, (1, 2))
check(a.children[0][1:3] == (1, 2))
check(a.subsurface((0, 0, 5, 5)).get_size() == (5.0, 5.0))
a.kill_cache()
check(compute_subline(0, 10, 2, 4) == (0, 2, 4))
check(type(pickle.loads(pickle.dumps(a, 2))) is Render)
mark_sweep()
source, target = gorble_sdl2.surface.Surface((4, 4)), gorble_sdl2.surface.Surface((4, 4))
source.fill((9, 8, 7))
nogil_copy(source, target)
check(target.get_at((3, 3)) == (9, 8, 7, 255))
check(Canvas(target).get_surface() is target)
print "ok"
""")

    def test_text_modules(self):
        self.run_case(PRELUDE + """
import tavik.text.textsupport, tavik.text.texwrap, _tavikbidi
T = tavik.text.textsupport
Glyph, Line, tokenize, annotate, tailor = T.Glyph, T.Line, T.tokenize, T.annotate_unicode, T.language_tailor
linebreak_tex, log2vis, RTL = tavik.text.texwrap.linebreak_tex, _tavikbidi.log2vis, _tavikbidi.RTL
del T
junk = drop("tavik.text.textsupport", "tavik.text.texwrap", "_tavikbidi")
check(tokenize(u"a{b}") == [(1, u"a"), (2, u"b")])
glyphs = []
for c in u"one two three":
    g = Glyph()
    g.character = ord(c)
    g.advance = 5
    glyphs.append(g)
annotate(glyphs, False, 0)
tailor(u"x", "AL")
linebreak_tex(glyphs, 30, 30, False)
check(log2vis(u"\u05d0\u05d1", RTL)[0] == u"\u05d1\u05d0")
check(repr(pickle.loads(pickle.dumps(Line(1, 2, []), 2))) == "<Line y=1, height=2>")
print "ok"
""")

    def test_style_modules(self):
        self.run_case(PRELUDE + """
import tavik, tavik.style, tavik.styledata.style_hover_functions, tavik.styledata.styleclass
StyleCore, reset = tavik.style.StyleCore, tavik.style.reset
tavik.config.build_styles_callbacks = []
junk = drop("tavik.style", "tavik.styledata.style_hover_functions", "tavik.styledata.styleclass")
reset()
s = StyleCore(None, {"xpos": 10, "hover_xpos": 20, "xcenter": 0.5, "area": (1, 2, 3, 4)})
s.set_prefix("hover_")
check(s.get_offset() == 192)
check(type(pickle.loads(pickle.dumps(s, 2))) is StyleCore)
print "ok"
""")

    def test_gl2_geometry_and_buffers(self):
        self.run_case(PRELUDE + """
import tavik.gl2.gl2geometry, tavik.gl2.uguu
Polygon, Mesh, rectangle = tavik.gl2.gl2geometry.Polygon, tavik.gl2.gl2geometry.Mesh, tavik.gl2.gl2geometry.rectangle
IntBuffer, ptr = tavik.gl2.uguu.IntBuffer, tavik.gl2.uguu.ptr
junk = drop("tavik.gl2.gl2geometry", "tavik.gl2.uguu")
m = Mesh()
m.add_rectangle(0, 0, 10, 10)
check(m.copy().points == 4)
check(rectangle(0, 0, 2, 2).copy() is not None)
check(list(IntBuffer([1, 2])) == [1, 2])
ptr(bytearray(4))
print "ok"
""")


def check(condition):
    """The scripts run optimised, where a bare assert does nothing."""
    if not condition:
        raise AssertionError("check failed")


PRELUDE = "import gc, pickle, sys\n" + "".join(
    inspect.getsource(f) for f in (Impostor, check, drop)) + "NAMES = %r\n" % (NAMES,)


if __name__ == "__main__":
    unittest.main()
