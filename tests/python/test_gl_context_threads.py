"""GL work on the thread whose context is current: both renderers, the
script GL module and the display's window refuse it elsewhere with one
clear RuntimeError and leave a display the owning thread can make again;
a renderer adopts the context of a display made again, and deletes or
uses only names its own context made; texture names are given back across
fullscreen toggles, and a dropped surface's pending texture does not keep
it alive.

Each case runs in a process of its own (a worker thread that reached GL
through a lost context could take the process with it), under the hang
guard; GL names are counted with the collector off."""

import os
import unittest

import support

HERE = os.path.dirname(os.path.abspath(__file__))

REFUSAL = "the renderer's GL context is not current on this thread"
RENDERER_GONE = ("the renderer's GL context is gone (the display was quit or its window made again since): "
                 "set its mode again")
GONE = ("the GL object was made in a GL context that is gone (the display was quit or its window made again "
        "since): make it again")
NO_CONTEXT = "no GL context is current on this thread"
OBJECT_THREAD = ("the GL object belongs to a GL context that is not current on this thread: use it on the thread "
                 "that made it")
OTHER_CONTEXT = "another GL context is current on this thread than the one the GL object was made in"
DELETED = "the GL object's name was deleted (its renderer quit since): make it again"
DISPLAY_REFUSAL = "the window's GL context belongs to another thread"
# A model-renderer vertex shader of a textured rectangle, for a child script.
TEXTURED_VERTEX = """
VERTEX = "attribute vec4 aPosition;\\nattribute vec2 aTexCoord;\\nvarying vec2 vTexCoord;\\n" \\
         "void main() { vTexCoord = aTexCoord; gl_Position = aPosition; }\\n"
"""

PRELUDE = """
import gc, os, sys, threading
os.environ["TAVIK_GL_ENVIRON"] = "shader"
os.environ["TAVIK_GL_RTT"] = "fbo"
sys.path.insert(0, %r)
import gorble_sdl2.display as display
import gorble_sdl2.locals as L
from gorble_sdl2.surface import Surface
from pixels import RGBA
import tavik, tavik.config, tavik.display, tavik.display.log, tavik.display.pgrender, tavik.display.video
import tavik.display.interface, tavik.game, tavik.gl.gltexture
import tavik.gl2.gl2shadercache as shadercache
import tavik.gl2.uguu as u
from tavik.display.render import Render
import tempfile
shadercache.base_directory = tempfile.mkdtemp(prefix="gl2-shaders-")
tavik.display.log.write = lambda *args: None
class Interface(object):
    get_mouse_info = staticmethod(lambda: (True, 0, 0, None))
    frame_time = 0.0
tavik.game.interface = Interface()

def surface(size, color):
    s = Surface(size, 0, 32, RGBA)
    s.fill(color)
    return s

def on_worker(call):
    # What call raised on a thread of its own: its RuntimeError's text, or
    # "returned <value>".
    out = []
    def run():
        try:
            out.append("returned %%r" %% (call(),))
        except RuntimeError as e:
            out.append(str(e))
    t = threading.Thread(target=run)
    t.start()
    t.join()
    return out[0]

def renderer(kind):
    display.init()
    if kind == "gl":
        from tavik.gl.gldraw import GLDraw
        d = GLDraw()
    else:
        from tavik.gl2.gl2draw import GL2Draw
        d = GL2Draw("gl2", True)
    tavik.display.draw = d
    if not d.set_mode((200, 150), (200, 150), False):
        raise RuntimeError("set_mode failed")
    return d

def red_at(d, tree):
    shot = d.screenshot(tree, False)
    return tuple(shot.get_at((5, 5)))[:3]

def live_textures(limit=4000):
    return sum(1 for name in range(1, limit) if u.glIsTexture(name))

def context_made_again():
    display.set_mode((64, 64))
    display.set_mode((64, 64), L.WINDOW_OPENGL)

def window_made_again():
    display.quit()
    display.init()
    display.set_mode((64, 64), L.WINDOW_OPENGL)

def current_program():
    name = u.IntBuffer([0])
    u.glGetIntegerv(u.GL_CURRENT_PROGRAM, name)
    u.glUseProgram(0)
    return name[0]

def outcome(call):
    # What call gave, or the text of the error it raised.
    try:
        return call()
    except Exception as e:
        return str(e)

def shown(d, what):
    # The colour `what` shows at (5, 5) drawn alone in a frame, or the
    # text of the error that refused the frame.
    tree = Render(200, 150)
    tree.blit(what, (0, 0))
    return outcome(lambda: red_at(d, tree))

def scene(color):
    r = Render(20, 20)
    r.blit(surface((20, 20), color), (0, 0))
    return r

asked = []
def recording_set_mode(size=(0, 0), flags=0, _set_mode=display.set_mode):
    asked.append((size, flags))
    return _set_mode(size, flags)

def recording_renderer(kind):
    # The renderer, with the mode its set_mode asked the display for.
    display.set_mode = recording_set_mode
    try:
        return renderer(kind)
    finally:
        display.set_mode = recording_set_mode.func_defaults[2]

def display_made_again(count=48):
    # The display quit and started again; script code opens the window
    # the renderer asked for and makes GL objects of its own there, their
    # numbers covering those the renderer's old context used.
    import glstate
    display.quit()
    display.init()
    display.set_mode(*asked[-1])
    return glstate.ScriptNames(count)

def linked_in_two_contexts(again, link):
    # A program linked (and left in use) by link() in a fresh window's
    # context, the context made again, and one linked there: (old, its
    # number, new, its number).
    window_made_again()
    u.load()
    old = link()
    number = current_program()
    again()
    u.load()
    new = link()
    return old, number, new, current_program()
""" % HERE


def run(body):
    status, out, err = support.run_source_guarded(PRELUDE + body, support.HANG_GUARD)
    # Without the launcher's and the model renderer's own lines.
    lines = [line for line in out.splitlines()
             if not line.startswith(("running ", "Using ")) and "OpenGL ES" not in line]
    return status, lines, err


class Threads(support.TestCase):

    maxDiff = None

    def check(self, body, expected):
        status, lines, err = run(body)
        self.assertEqual(status, 0, err)
        self.assertEqual(lines, expected, err)

    def test_renderer_entries_on_a_worker_are_refused(self):
        # Textures made and readied on the GL thread; on a worker, killing
        # them or readying another is refused and no name is forgotten.
        for kind in ("gl", "gl2"):
            self.check("""
d = renderer(%r)
kept = [d.load_texture(surface((64, 40), (255, 0, 0, 255))) for _ in range(10)]
while d.ready_one_texture():
    pass
pending = d.load_texture(surface((8, 8), (0, 255, 0, 255)))
before = d.get_texture_size()
print on_worker(d.kill_textures)
print on_worker(d.ready_one_texture)
print on_worker(lambda: d.render_to_texture(Render(10, 10), True))
print on_worker(lambda: d.screenshot(None, False))
print d.get_texture_size() == before
print d.ready_one_texture()
""" % kind, [REFUSAL] * 4 + ["True", "True"])

    def test_start_up_on_a_worker_is_refused_and_changes_nothing(self):
        # GL gives no strings where no context is current: both renderers
        # refuse alike, and draw on as before on the GL thread.
        for kind in ("gl", "gl2"):
            self.check("""
d = renderer(%r)
print on_worker(d.init)
print red_at(d, scene((255, 0, 0, 255)))
""" % kind, [REFUSAL, "(255, 0, 0)"])

    def test_uguu_calls_that_give_something_back_on_a_worker_are_refused(self):
        self.check("""
d = renderer("gl2")
from tavik.gl2.uguu import IntBuffer
def get_integer():
    b = IntBuffer([0])
    u.glGetIntegerv(u.GL_MAX_TEXTURE_SIZE, b)
    return b[0]
def gen_texture():
    b = IntBuffer([0])
    u.glGenTextures(1, b)
    return b[0]
for call in (get_integer, gen_texture, lambda: u.glGetString(u.GL_VERSION), lambda: u.glCreateProgram(),
             lambda: u.glGetError()):
    print on_worker(call)
print get_integer() > 0, gen_texture() > 0, u.glGetString(u.GL_VERSION) is not None
""", [NO_CONTEXT] * 5 + ["True True True"])

    def test_display_quit_and_set_mode_on_a_worker_are_refused(self):
        # The main thread's display stays, and it sets its mode and draws
        # after the refusals as before.
        for kind in ("gl", "gl2"):
            self.check("""
d = renderer(%r)
tree = Render(200, 150)
tree.blit(surface((20, 20), (255, 0, 0, 255)), (0, 0))
print on_worker(display.quit)
print on_worker(lambda: display.set_mode((64, 64), L.WINDOW_OPENGL))
print on_worker(lambda: d.set_mode((200, 150), (200, 150), False))
print display.get_init(), display.get_window() is not None
for _ in range(3):
    print d.set_mode((200, 150), (200, 150), False), red_at(d, tree)
""" % kind, [DISPLAY_REFUSAL, DISPLAY_REFUSAL, REFUSAL, "True True"] +
                ["True (255, 0, 0)"] * 3)

    def test_a_renderer_made_on_the_thread_the_display_moved_to_sets_up_there(self):
        # The display quit on the GL thread and started on a worker: a new
        # renderer there sets its mode and draws, as the first did.
        for kind in ("gl", "gl2"):
            self.check("""
d = renderer(%r)
print red_at(d, scene((255, 0, 0, 255)))
display.quit()
def on_the_worker():
    e = renderer(%r)
    try:
        return red_at(e, scene((0, 255, 0, 255)))
    finally:
        display.quit()
print on_worker(on_the_worker)
""" % (kind, kind), ["(255, 0, 0)", "returned (0, 255, 0)"])

    def test_a_renderer_adopts_the_context_of_a_display_made_again(self):
        for kind in ("gl", "gl2"):
            self.check("""
d = renderer(%r)
tree = Render(200, 150)
tree.blit(surface((20, 20), (255, 0, 0, 255)), (0, 0))
print red_at(d, tree)
display.quit()
print on_worker(lambda: 0) == "returned 0"
try:
    d.screenshot(tree, False)
except RuntimeError as e:
    print e
display.init()
for _ in range(3):
    print d.set_mode((200, 150), (200, 150), False), red_at(d, tree)
""" % kind, ["(255, 0, 0)", "True", RENDERER_GONE] + ["True (255, 0, 0)"] * 3)

    def test_a_fullscreen_toggle_gives_texture_names_back(self):
        # Render-to-texture results kept across a toggle and then dropped
        # leave no texture behind (the toggle drops the surfaces' own).
        self.check("""
gc.disable()
d = renderer("gl2")
tree = Render(200, 150)
tree.blit(surface((20, 20), (255, 0, 0, 255)), (0, 0))
red_at(d, tree)
gc.collect()
base = live_textures()
def scene(k):
    r = Render(200, 150)
    r.blit(surface((20 + k, 20), (255, 0, 0, 255)), (0, 0))
    return r
scenes = [scene(k) for k in range(10)]
kept = [d.render_to_texture(s, True) for s in scenes]
print live_textures() - base
d.set_mode((200, 150), (200, 150), True)
d.set_mode((200, 150), (200, 150), False)
del kept
for s in scenes:
    s.cached_texture = None
    s.kill()
del scenes, s
gc.collect()
for _ in range(3):
    d.draw_screen(tree, False)
print live_textures() - base
""", ["20", "0"])

    def test_a_program_is_deleted_only_in_the_context_that_linked_it(self):
        # A new context numbers its programs from the start again: the old
        # program's number names the new one's, which its going must leave.
        # The new one goes with its object.
        self.check("""
from tavik.gl2.gl2shader import Program
vertex, fragment = shadercache.sources(("tavik.solid",))
def link():
    p = Program("solid", vertex, fragment)
    p.load()
    p.start()
    return p
for again in (context_made_again, window_made_again):
    old, number, new, new_number = linked_in_two_contexts(again, link)
    del old
    gc.collect()
    kept = bool(u.glIsProgram(number))
    del new
    gc.collect()
    print new_number == number, kept, bool(u.glIsProgram(number))
""", ["True True False"] * 2)

    def test_a_first_renderer_program_is_deleted_only_in_the_context_that_linked_it(self):
        # As the model renderer's: the old program's number names one of the
        # new context's, which deleting the old must leave; on another
        # thread the delete is refused and the name kept for the GL thread.
        self.check("""
from tavik.gl.glenviron_shader import Program, VERTEX_SHADER1, BLIT_SHADER
for again in (context_made_again, window_made_again):
    old, number, new, new_number = linked_in_two_contexts(again, lambda: Program(VERTEX_SHADER1, BLIT_SHADER))
    old.delete()
    kept = bool(u.glIsProgram(number))
    print on_worker(new.delete), bool(u.glIsProgram(number))
    new.delete()
    new.delete()
    print new_number == number, kept, bool(u.glIsProgram(number)), u.glGetError()
""", [OBJECT_THREAD + " True", "True True False 0"] * 2)

    def test_a_display_made_again_leaves_script_names_alone(self):
        # The shape: after a frame, the display is quit and started
        # again, script code opens the window the renderer asks for and
        # makes objects of its own there (their numbers cover those the
        # renderer's old context used); the renderer's set_mode, frames,
        # passes and quit leave them, and GL, as they were.  The first
        # renderer's GL entries raise any GL error they meet.
        os.environ["TAVIK_GL_CHECK_ERRORS"] = "2"
        self.addCleanup(os.environ.pop, "TAVIK_GL_CHECK_ERRORS")
        for kind in ("gl", "gl2"):
            self.check("""
import glstate
asked = []
def recording(size=(0, 0), flags=0, _set_mode=display.set_mode):
    asked.append((size, flags))
    return _set_mode(size, flags)
display.set_mode, plain_set_mode = recording, display.set_mode
d = renderer(%r)
display.set_mode = plain_set_mode
tree = Render(200, 150)
tree.blit(surface((20, 20), (255, 0, 0, 255)), (0, 0))
clip = Render(30, 30)
clip.xclipping = True
clip.blit(surface((50, 50), (0, 255, 0, 255)), (0, 0))
tree.blit(clip, (50, 50))
print red_at(d, tree)
d.render_to_texture(clip, True)
for cycle in range(2):
    display.quit()
    display.init()
    display.set_mode(*asked[-1])
    names = glstate.ScriptNames()
    print d.set_mode((200, 150), (200, 150), False), glstate.GLES.glGetError(), names.changes()
    print red_at(d, tree), d.is_pixel_opaque(clip, 5, 5), glstate.GLES.glGetError(), names.changes()
    d.render_to_texture(clip, True)
    d.kill_textures()
    print glstate.GLES.glGetError(), names.changes()
d.quit()
print glstate.GLES.glGetError(), names.changes()
""" % kind, ["(255, 0, 0)"] + ["True 0 []", "(255, 0, 0) 255 0 []", "0 []"] * 2 + ["0 []"])

    def test_model_renderer_objects_kept_across_a_display_made_again_are_refused(self):
        # Before the display goes, each kept object draws or runs as made;
        # after it comes again, script code's 48 textures of one colour each
        # and its own programs and shaders (one of them numbered as the kept
        # program) are never drawn or run in their place: every use is
        # refused, GL is left without error and script code's objects as
        # they were.  A texture still waiting for its upload is refused with
        # its loader, whose upload program and names were the old context's.
        # What is made after the display came again draws as ever.
        self.check("""
import copy
import glstate
from tavik.display.matrix import identity
from tavik.gl2.gl2geometry import Mesh
from tavik.gl2.gl2shader import Program
from tavik.gl2.gl2texture import Texture
d = recording_renderer("gl2")
vertex, fragment = shadercache.sources(("tavik.solid",))
def linked():
    p = Program("solid", vertex, fragment)
    p.load()
    return p
def run(p):
    mesh = Mesh()
    mesh.add_rectangle(-1, -1, 2, 2)
    u.glUseProgram(0)
    result = outcome(lambda: (p.start(), p.set_uniform("uSolidColor", (1, 0, 0, 1)),
                              p.set_uniforms({"uTransform": identity()}), p.draw(mesh), p.finish()) and "ran")
    return result, current_program(), u.glGetError()

loaded = d.load_texture(surface((20, 20), (255, 0, 0, 255)))
loaded.load()
rendered = d.render_to_texture(scene((0, 0, 255, 255)))
pending = Texture((20, 20), d.texture_loader)
pending.from_surface(surface((20, 20), (0, 255, 0, 255)))
kept = [("loaded", loaded), ("rendered", rendered), ("copy", copy.copy(loaded))]
program = linked()
for name, what in kept:
    print name, shown(d, what)
result, number, error = run(program)
print result, number > 0, error

names = display_made_again()
# The kept program's number names a program or a shader of script code's.
print bool(glstate.GLES.glIsProgram(number) or glstate.GLES.glIsShader(number)), \
    max(loaded.number, rendered.number) <= 48
# Until its mode is set again, the renderer's own framebuffer is the old
# context's.
print shown(d, surface((20, 20), (255, 0, 0, 255)))
print outcome(lambda: d.render_to_texture(scene((0, 0, 255, 255)))), u.glGetError(), names.changes()
print d.set_mode((200, 150), (200, 150), False), u.glGetError(), names.changes()
for name, what in kept + [("copied since", copy.copy(rendered)), ("pending", pending)]:
    print name, shown(d, what)
result, current, error = run(program)
print result, current, error
print u.glGetError(), names.changes()
print "new", shown(d, d.load_texture(surface((20, 20), (255, 0, 0, 255)))), run(linked())[0]
print u.glGetError(), names.changes()
""", ["loaded (255, 0, 0)", "rendered (0, 0, 255)", "copy (255, 0, 0)", "ran True 0", "True True",
      RENDERER_GONE, "%s 0 []" % RENDERER_GONE, "True 0 []"] + ["%s %s" % (name, GONE) for name in ("loaded", "rendered", "copy", "copied since", "pending")] +
            ["%s 0 0" % GONE, "0 []", "new (255, 0, 0) ran", "0 []"])

    def test_first_renderer_objects_kept_across_a_display_made_again_are_refused(self):
        # As the model renderer's: a grid uploaded and one rendered before
        # the display goes are refused after it comes again, as is a
        # program linked then; the renderer's frames, passes and
        # render-to-texture framebuffer are refused until its mode is set
        # again.  A grid never uploaded keeps its pixels and draws them.
        self.check("""
import glstate
from tavik.gl.glenviron_shader import Program, ShaderEnviron, VERTEX_SHADER1, BLIT_SHADER
from tavik.gl.gltexture import Texture
d = recording_renderer("gl")
gl_error = glstate.GLES.glGetError
def rendered_into(rtt):
    environ = ShaderEnviron()
    return outcome(lambda: Texture(16, 16).render_to(0, 0, lambda *area: None, rtt, environ) or "rendered")
def activated(program):
    environ = ShaderEnviron()
    environ.init()
    return outcome(lambda: environ.activate(program) or "activated")

loaded = d.load_texture(surface((20, 20), (255, 0, 0, 255)))
rendered = d.render_to_texture(scene((0, 0, 255, 255)), True)
part = loaded.subsurface((0, 0, 10, 10))
pending = d.load_texture(surface((20, 20), (0, 255, 0, 255)))
kept = [("loaded", loaded), ("rendered", rendered), ("part", part)]
for name, what in kept:
    print name, shown(d, what)
program = Program(VERTEX_SHADER1, BLIT_SHADER)
print rendered_into(d.rtt), activated(program)

names = display_made_again()
# Until its mode is set again, the renderer's environment and framebuffer
# are the old context's.
print shown(d, surface((20, 20), (255, 0, 0, 255)))
print outcome(lambda: d.render_to_texture(scene((0, 0, 255, 255)), True))
print rendered_into(d.rtt), gl_error(), names.changes()
print d.set_mode((200, 150), (200, 150), False), gl_error(), names.changes()
for name, what in kept:
    print name, shown(d, what)
print "pending", shown(d, pending)
print activated(program), rendered_into(d.rtt), gl_error(), names.changes()
fresh = d.load_texture(surface((20, 20), (255, 0, 0, 255)))
print "new", shown(d, fresh), activated(Program(VERTEX_SHADER1, BLIT_SHADER))
print gl_error(), names.changes()
""", ["loaded (255, 0, 0)", "rendered (0, 0, 255)", "part (255, 0, 0)", "rendered activated",
      RENDERER_GONE, RENDERER_GONE, "%s 0 []" % GONE, "True 0 []"] + ["%s %s" % (name, GONE) for name in ("loaded", "rendered", "part")] +
            ["pending (0, 255, 0)", "%s rendered 0 []" % GONE, "new (255, 0, 0) activated", "0 []"])

    def test_first_renderer_texture_entries_on_a_worker_are_refused_and_forget_nothing(self):
        # A worker has no context current: that says nothing of the GL
        # thread's, whose names stay with their textures.  Before any name
        # was made, a worker gets none either.  A release on the worker
        # deletes nothing: a pooled texture of the GL thread's stays where
        # it is, or, where the release drops the pools, its name is kept
        # for the GL thread's next one.
        self.check("""
import glstate
import tavik.gl.gltexture as gt
from tavik.gl.gltexture import Texture, cleanup, dealloc_textures
from tavik.gl.glenviron_shader import ShaderEnviron
print on_worker(lambda: Texture(16, 16).allocate())
d = renderer("gl")
kept = d.load_texture(surface((20, 20), (255, 0, 0, 255)))
print shown(d, kept)
alone = Texture(16, 16)
alone.allocate()
pooled = gt.alloc_texture(64, 64)
pooled.allocate()
pooled_number = pooled.number
glstate.GLES.glBindTexture(0x0DE1, pooled_number)  # a texture object in GL's eyes from now on
glstate.GLES.glBindTexture(0x0DE1, 0)
del pooled
for call in (lambda: Texture(16, 16).allocate(), alone.deallocate, cleanup,
             lambda: Texture(16, 16).render_to(0, 0, lambda *area: None, d.rtt, ShaderEnviron())):
    print on_worker(call)
print map(lambda t: t.number, gt.free_textures[(64, 64)]) == [pooled_number]
print on_worker(dealloc_textures), dict(gt.free_textures)
print shown(d, kept), alone.number > 0, bool(glstate.GLES.glIsTexture(pooled_number))
dealloc_textures()
print bool(glstate.GLES.glIsTexture(pooled_number))
""", [NO_CONTEXT, "(255, 0, 0)", NO_CONTEXT, OBJECT_THREAD, "returned None", NO_CONTEXT, "True",
      "returned None {}", "(255, 0, 0) True True", "False"])

    def test_first_renderer_programs_on_a_worker_are_refused(self):
        # With the one not-current refusal, not a compile error with an
        # empty log; on the GL thread each of them compiles.
        self.check("""
import tavik.gl.glenviron_shader as shader
d = renderer("gl")
calls = [lambda: shader.Program(shader.VERTEX_SHADER1, shader.BLIT_SHADER) and "linked",
         lambda: shader.compile_program(shader.VERTEX_SHADER1, shader.BLIT_SHADER) > 0,
         lambda: shader.compile_shader(0x8B31, shader.VERTEX_SHADER1) > 0]
for call in calls:
    print on_worker(call)
for call in calls:
    print call()
""", [NO_CONTEXT] * 3 + ["linked", "True", "True"])

    def test_model_renderer_programs_check_their_context_after_script_code(self):
        # Script code that runs inside a program's call (a value's
        # conversion, an overridden `missing`, a declaration's token) makes
        # the display again: the GL call after it is refused, touching
        # neither script code's objects nor GL's bindings and errors.  An
        # assign reports its refusal (it never raises).  Each case starts
        # from a fresh window and program.
        self.check(TEXTURED_VERTEX + """
import glstate
from tavik.gl2.gl2geometry import Mesh
from tavik.gl2.gl2shader import Program
FRAGMENT = "precision mediump float;\\nuniform vec4 uColor;\\nuniform float uAlpha;\\nuniform sampler2D uTex0;\\n" \\
           "varying vec2 vTexCoord;\\nvoid main() { gl_FragColor = uColor * uAlpha * texture2D(uTex0, vTexCoord); }\\n"
d = recording_renderer("gl2")
made = []
def again():
    made.append(display_made_again())
class Again(object):
    def __float__(self):
        again()
        return 1.0
    __int__ = __index__ = lambda self: int(self.__float__())
class Missing(Program):
    def missing(self, kind, name):
        again()
class Token(unicode):
    def __eq__(self, other):
        if not made:
            again()
        return unicode.__eq__(self, other)
    __hash__ = unicode.__hash__
class Line(unicode):
    strip = rstrip = lambda self, *chars: self
    split = lambda self, *sep: [Token(word) for word in unicode.split(self)]
class Source(unicode):
    split = lambda self, sep: [Line(self)]
def mesh():
    m = Mesh()
    m.add_rectangle(-1, -1, 2, 2)
    return m
cases = [("set_uniforms", lambda p: p.set_uniforms({"uColor": (Again(), 0, 0, 1)})),
         ("set_uniform", lambda p: p.set_uniform("uAlpha", Again())),
         ("sampler", lambda p: p.set_uniform("uTex0", Again())),
         ("draw", lambda p: p.draw(mesh())),
         ("find_variables", lambda p: p.find_variables(Source(u"uniform float uAlpha")))]
for name, call in cases:
    del made[:]
    d.set_mode((200, 150), (200, 150), False)
    p = Missing("m", VERTEX, FRAGMENT)
    p.load()
    p.start()
    result = outcome(lambda: call(p))
    bound = u.IntBuffer([0])
    u.glGetIntegerv(u.GL_TEXTURE_BINDING_2D, bound)
    print name, len(made), result, bound[0], u.glGetError(), made[-1].changes()
""", ["%s 1 %s 0 0 []" % (name, result) for name, result in (
            ("set_uniforms", None), ("set_uniform", None), ("sampler", None), ("draw", GONE),
            ("find_variables", GONE))])

    def test_a_screenshot_whose_drawing_makes_the_display_again_is_refused(self):
        # Until the mode is set again, the renderer reads nothing back from
        # a context that is not its own.
        for kind in ("gl", "gl2"):
            self.check("""
from tavik.gl.gldraw import GLDraw
from tavik.gl2.gl2draw import GL2Draw
Draw = GLDraw if %(kind)r == "gl" else GL2Draw
again = [True]
class MakingAgain(Draw):
    def draw_screen(self, *args, **kwds):
        Draw.draw_screen(self, *args, **kwds)
        if again:
            del again[:]
            window_made_again()
display.init()
d = MakingAgain() if Draw is GLDraw else MakingAgain("gl2", True)
tavik.display.draw = d
print d.set_mode((200, 150), (200, 150), False)
print outcome(lambda: d.screenshot(scene((255, 0, 0, 255)), False) and "read back")
print d.set_mode((200, 150), (200, 150), False), red_at(d, scene((255, 0, 0, 255)))
""" % {"kind": kind}, ["True", RENDERER_GONE, "True (255, 0, 0)"])

    def test_a_first_renderer_program_in_use_from_a_gone_context_is_refused(self):
        # The environment's program in use was linked in a context that is
        # gone: the next grid's operation refuses it (reported, as the
        # environment's operations report) and sets no uniform on whatever
        # is current now.
        status, lines, err = run("""
import tavik.gl.gltexture as gt
from tavik.display.matrix import identity
from tavik.gl.glenviron_shader import ShaderEnviron
window_made_again()
u.load()
environ = ShaderEnviron()
environ.init()
gt.blit(gt.texture_grid_from_surface(surface((8, 8), (255, 0, 0, 255)), False), 0, 0, identity(), 1, 1, environ, 0)
print u.glGetError()
window_made_again()
u.load()
gt.blit(gt.texture_grid_from_surface(surface((8, 8), (255, 0, 0, 255)), False), 0, 0, identity(), 1, 1, environ, 0)
print u.glGetError(), current_program()
""")
        self.assertEqual((status, lines), (0, ["0", "0 0"]), err)
        self.assertIn(GONE, err)

    def test_a_render_to_texture_whose_drawing_makes_the_display_again_is_refused(self):
        # The drawing is script code: when it quits the display and makes it
        # again (script code then makes textures numbered as the renderer's
        # were), the copy into the texture's name is refused, no texture of
        # script code's is changed, the texture keeps no name, and the
        # renderer draws again once its mode is set.  Through the first
        # renderer's two strategies, and the model renderer's walk.
        self.check("""
import glstate
from tavik.gl.gltexture import Texture
from tavik.gl.glrtt_copy import CopyRtt
from tavik.gl.glenviron_shader import ShaderEnviron
d = recording_renderer("gl")
made = []
def made_again(*area):
    made.append(display_made_again(128))
for name, rtt in (("fbo", lambda: d.rtt), ("copy", CopyRtt)):
    d.set_mode((200, 150), (200, 150), False)
    t = Texture(16, 16)
    print name, outcome(lambda: t.render_to(0, 0, made_again, rtt(), ShaderEnviron()) or "rendered")
    print t.number, glstate.GLES.glGetError(), made[-1].changes()
d.set_mode((200, 150), (200, 150), False)
print red_at(d, scene((255, 0, 0, 255)))
""", ["fbo " + GONE, "0 0 []", "copy " + GONE, "0 0 []", "(255, 0, 0)"])
        self.check("""
import glstate
import tavik.gl2.gl2draw as gl2draw
d = recording_renderer("gl2")
made = []
plain = gl2draw.GL2DrawingContext
class MadeAgainAfter(plain):
    def draw(self, what, transform):
        plain.draw(self, what, transform)
        made.append(display_made_again(128))
gl2draw.GL2DrawingContext = MadeAgainAfter
print outcome(lambda: d.render_to_texture(scene((0, 0, 255, 255))) and "rendered")
gl2draw.GL2DrawingContext = plain
print u.glGetError(), made[-1].changes()
print d.set_mode((200, 150), (200, 150), False), shown(d, d.render_to_texture(scene((0, 0, 255, 255))))
""", [GONE, "0 []", "True (0, 0, 255)"])

    def test_an_upload_whose_program_makes_the_display_again_is_refused(self):
        # The loader's upload program is script code's to replace: when its
        # call quits the display and makes it again, the texture keeps no
        # name, and the upload's names are neither deleted nor bound in the
        # new context, where script code's textures have their numbers.
        self.check(TEXTURED_VERTEX + """
import glstate
from tavik.gl2.gl2shader import Program
FRAGMENT = "precision mediump float;\\nuniform sampler2D uTex0;\\nvarying vec2 vTexCoord;\\n" \\
           "void main() { gl_FragColor = texture2D(uTex0, vTexCoord); }\\n"
d = recording_renderer("gl2")
made = []
class MadeAgainAfter(Program):
    def finish(self):
        Program.finish(self)
        made.append(display_made_again(128))
program = MadeAgainAfter("ftl", VERTEX, FRAGMENT)
program.load()
state = list(d.texture_loader.__reduce__()[2])
state[3] = program
d.texture_loader.__setstate__(tuple(state))
t = d.load_texture(surface((20, 20), (255, 0, 0, 255)))
print outcome(lambda: t.load_gltexture() or "loaded")
print t.number, u.glGetError(), made[-1].changes()
print d.set_mode((200, 150), (200, 150), False), shown(d, d.load_texture(surface((20, 20), (255, 0, 0, 255))))
""", [GONE, "0 0 []", "True (255, 0, 0)"])

    def test_model_renderer_programs_on_a_worker_are_refused(self):
        # Linking, starting, setting uniforms, drawing and finishing, as
        # every other GL entry; on the GL thread all of them work.
        self.check("""
from tavik.display.matrix import identity
from tavik.gl2.gl2geometry import Mesh
from tavik.gl2.gl2shader import Program
d = renderer("gl2")
vertex, fragment = shadercache.sources(("tavik.solid",))
p = Program("solid", vertex, fragment)
p.load()
mesh = Mesh()
mesh.add_rectangle(-1, -1, 2, 2)
calls = [lambda: Program("solid", vertex, fragment).load(), p.start,
         lambda: p.set_uniform("uSolidColor", (1, 0, 0, 1)), lambda: p.set_uniforms({"uTransform": identity()}),
         lambda: p.draw(mesh), p.finish, lambda: p.find_variables(vertex)]
for call in calls:
    print on_worker(call)
for call in calls:
    print call()
""", [NO_CONTEXT] + [OBJECT_THREAD] * 6 + ["None"] * 7)

    def test_a_dropped_surface_is_not_kept_by_its_pending_texture(self):
        self.check("""
d = renderer("gl2")
import tavik.gl2.gl2texture as T
def count(kind):
    return sum(1 for o in gc.get_objects() if type(o) is kind)
before = count(Surface), count(T.Texture)
for _ in range(500):
    d.load_texture(surface((4, 4), (255, 0, 0, 255)))
gc.collect()
print count(Surface) - before[0], count(T.Texture) - before[1]
""", ["0 0"])


if __name__ == "__main__":
    unittest.main()
