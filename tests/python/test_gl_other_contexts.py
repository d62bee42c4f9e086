"""A GL context that is alive but not the renderer's: a window of script
code's own, opened with a context on a script thread or on the renderer's
thread.  Names belong to the context that made them: work done there never
costs the renderer a texture's pixels, never takes its frames, and
releases done where a name's context is not current are refused or keep
the names for it, so that none leaks.  Each case also runs without the
other context, where nothing changes.

Each case runs in a process of its own (support.run_source_guarded), with
the prelude of the context-thread suite."""

import unittest

import support
from test_gl_context_threads import run, RENDERER_GONE, OBJECT_THREAD, DELETED

# A window with a context of its own, made current where it opens (on the
# calling thread), and what `call` gives while it is open; the window
# goes before the result is returned.
OWN_WINDOW = """
from test_gl_context_threads import OBJECT_THREAD, OTHER_CONTEXT

def in_own_window(call):
    w = display.Window("own", (64, 64), L.WINDOW_OPENGL)
    try:
        return outcome(call)
    finally:
        w.destroy()

def on_worker_outcome(call):
    out = []
    t = threading.Thread(target=lambda: out.append(call()))
    t.start()
    t.join()
    return out[0]

def other_context(where, call):
    # What `call` gives with the renderer's context current ("renderer's"),
    # or in a window of its own on a script thread or on this one.
    if where == "renderer's":
        return outcome(call)
    if where == "worker's own":
        return on_worker_outcome(lambda: in_own_window(call))
    return in_own_window(call)

WHERE = ("renderer's", "worker's own", "second window")
"""


class OtherContexts(support.TestCase):

    maxDiff = None

    def check(self, body, expected):
        status, lines, err = run(OWN_WINDOW + body)
        self.assertEqual(status, 0, err)
        self.assertEqual(lines, expected, err)

    def test_texture_entries_in_another_context_leave_the_renderers_textures_alone(self):
        # The first renderer's kept texture and the texture it cached for a
        # surface still draw their pixels after each texture entry ran in a
        # window of script code's own, and after that window went.  A
        # release there frees that context's names alone, leaving the
        # renderer's pooled texture (or its name, kept for the renderer's
        # own next release, where the pools are dropped); a name made there
        # is that context's, and goes with it.  A texture of that context's
        # come back to a pool takes a name of the renderer's when a new
        # surface's upload reuses it.
        self.check("""
import tavik.gl.gltexture as gt
d = renderer("gl")
kept = d.load_texture(surface((20, 20), (255, 0, 0, 255)))
tree = scene((0, 0, 255, 255))
print shown(d, kept), red_at(d, tree)
def pooled():
    t = gt.alloc_texture(64, 64)
    return t.allocate()
entries = [("cleanup", gt.cleanup), ("dealloc_textures", gt.dealloc_textures),
           ("allocate", lambda: gt.Texture(8, 8).allocate()), ("pooled", pooled)]
for where in WHERE:
    for name, entry in entries:
        spare = gt.alloc_texture(64, 64)  # a pooled texture of the renderer's from now on
        spare.allocate()
        del spare
        result = other_context(where, entry)
        # A new surface's texture comes from the pool the entry may have
        # left a texture of the other context's in.
        print where, name, result, shown(d, kept), red_at(d, tree), red_at(d, scene((0, 255, 0, 255)))
""", ["(255, 0, 0) (0, 0, 255)"] + [
            "%s %s %s (255, 0, 0) (0, 0, 255) (0, 255, 0)" % (where, name, result)
            for where in ("renderer's", "worker's own", "second window")
            for name, result in (("cleanup", None), ("dealloc_textures", None), ("allocate", 0), ("pooled", 0))])

    def test_a_second_window_does_not_take_the_renderers_frames(self):
        # A window of script code's own makes its context current over the
        # renderer's: the renderer's set_mode and frames make its own
        # current again and draw there, and once that window goes every
        # set_mode works as before.
        for kind in ("gl", "gl2"):
            self.check("""
d = renderer(%r)
tree = scene((255, 0, 0, 255))
for other in (False, True):
    w = display.Window("own", (64, 64), L.WINDOW_OPENGL) if other else None
    mode = d.set_mode((200, 150), (200, 150), False)
    print other, mode, red_at(d, tree)
    d.draw_screen(tree, False)
    print red_at(d, tree)
    if w:
        w.destroy()
    for size in ((200, 150), (300, 225), (200, 150)):
        mode = d.set_mode(size, size, False)
        print mode, red_at(d, tree)
""" % kind, (["False True (255, 0, 0)", "(255, 0, 0)"] + ["True (255, 0, 0)"] * 3 +
             ["True True (255, 0, 0)", "(255, 0, 0)"] + ["True (255, 0, 0)"] * 3))

    def test_a_window_opened_before_a_pass_does_not_take_it(self):
        # Script code a frame runs before its pass (the tree's is_opaque)
        # binds a framebuffer of its own in the renderer's context and opens
        # a window, whose context becomes current: the pass makes the
        # renderer's own current again and draws into the frame's
        # framebuffer.  Without that script code the frames are the same.
        for kind in ("gl", "gl2"):
            self.check("""
d = renderer(%r)
u.load()
opened, hostile = [], []
class Opening(Render):
    def is_opaque(self):
        if hostile:
            del hostile[:]
            name = u.IntBuffer([0])
            u.glGenFramebuffers(1, name)
            u.glBindFramebuffer(u.GL_FRAMEBUFFER, name[0])
            opened.append(display.Window("own", (64, 64), L.WINDOW_OPENGL))
        return Render.is_opaque(self)
# The surfaces' textures, uploaded by the first frames, are the renderer's
# own before the other window opens.
surfaces = dict((c, surface((20, 20), c)) for c in ((0, 0, 255, 255), (255, 0, 0, 255)))
def frame(color):
    tree = Opening(20, 20)
    tree.blit(surfaces[color], (0, 0))
    hostile[:] = [True] if other else []
    return red_at(d, tree)
for other in (False, True):
    print other, frame((0, 0, 255, 255)), frame((255, 0, 0, 255)), len(opened)
    for w in opened:
        w.destroy()
    del opened[:]
""" % kind, ["False (0, 0, 255) (255, 0, 0) 0", "True (0, 0, 255) (255, 0, 0) 2"])

    def test_a_model_renderer_texture_whose_name_was_deleted_is_refused(self):
        # The renderer's quit deletes its loader's names: a texture kept
        # across quit() and set_mode() is refused, not drawn from a deleted
        # (or since reused) name.  A copy keeps the name it shares with its
        # original alive: the original dropped before kill_textures(), the
        # copy still draws its own pixels.  Without the quit, and for a
        # copy of a texture still held, the same textures draw.
        self.check("""
import copy
d = renderer("gl2")
def loaded(color):
    t = d.load_texture(surface((20, 20), color))
    t.load()
    return t
kept = loaded((255, 0, 0, 255))
original = loaded((0, 0, 255, 255))
held = loaded((0, 255, 0, 255))
copied, copied_held = copy.copy(original), copy.copy(held)
del original
d.kill_textures()
print shown(d, kept), shown(d, copied), shown(d, copied_held), shown(d, held)
d.quit()
mode = d.set_mode((200, 150), (200, 150), False)
print mode
print shown(d, kept)
print shown(d, copied)
print shown(d, loaded((255, 0, 0, 255)))
""", ["(255, 0, 0) (0, 0, 255) (0, 255, 0) (0, 255, 0)", "True", DELETED, DELETED, "(255, 0, 0)"])

    def test_a_model_renderer_pixel_test_checks_the_context_after_its_walk(self):
        # The walk runs script code (an offset's truth test) that quits the
        # display and makes it again: the pixel is not read back from the
        # new context.  The same tree without that script code reads
        # opaque.
        self.check("""
from tavik.display.matrix import Matrix2D
fired = []
class Again(int):
    def __nonzero__(self):
        if remake and not fired:
            fired.append(True)
            window_made_again()
        return True
d = renderer("gl2")
for remake in (False, True):
    inner = Render(20, 20)
    inner.blit(surface((40, 40), (255, 0, 0, 255)), (0, 0))
    inner.blit(Render(1, 1), (0, 0))
    last = list(inner.children[1])
    last[1] = Again(0)
    inner.visible_children = [inner.children[0], tuple(last)]
    # Scaled, so that the pixel's render keeps the inner one whole.
    outer = Render(20, 20)
    outer.blit(inner, (0, 0))
    outer.reverse, outer.forward = Matrix2D(2, 0, 0, 2), Matrix2D(0.5, 0, 0, 0.5)
    print remake, outcome(lambda: d.is_pixel_opaque(outer, 5, 5)), len(fired)
""", ["False 255 0", "True %s 1" % RENDERER_GONE])

    def test_model_renderer_loader_releases_on_a_worker_are_refused(self):
        # Elsewhere than the loader's context its names can be neither
        # deleted nor forgotten: both calls are refused on a thread with no
        # context and in a window of a worker's own, and after every
        # texture is dropped the GL thread's cleanup deletes all their
        # names.  On the GL thread the same calls work.
        self.check("""
gc.disable()
d = renderer("gl2")
def texture_names(count):
    textures = [d.load_texture(surface((8 + k, 8), (255, 0, 0, 255))) for k in range(count)]
    for t in textures:
        t.load()
    return textures, [t.number for t in textures]
textures, numbers = texture_names(6)
loader = d.texture_loader
print on_worker(loader.cleanup) == OBJECT_THREAD, on_worker(loader.quit) == OBJECT_THREAD
print on_worker_outcome(lambda: in_own_window(loader.cleanup)) == OTHER_CONTEXT
print on_worker_outcome(lambda: in_own_window(loader.quit)) == OTHER_CONTEXT
del textures
gc.collect()
d.draw_screen(scene((255, 0, 0, 255)), False)
print [bool(u.glIsTexture(n)) for n in numbers]
textures, numbers = texture_names(2)
print outcome(loader.cleanup), outcome(loader.quit), [bool(u.glIsTexture(n)) for n in numbers]
""", ["True True", "True", "True", "[False, False, False, False, False, False]", "None None [False, False]"])

    def test_a_first_renderer_strategy_released_on_a_worker_keeps_nothing_twice(self):
        # Its framebuffer and texture can be deleted only in their context:
        # deinit on a worker is refused, and the mode set again keeps one
        # framebuffer and its texture, however often.  On the GL thread
        # deinit deletes them, and the mode makes them again.
        self.check("""
import glstate
d = renderer("gl")
def objects():
    return (sum(1 for n in range(1, 64) if glstate.GLES.glIsFramebuffer(n)),
            sum(1 for n in range(1, 64) if glstate.GLES.glIsTexture(n)))
before = objects()
for where in ("worker", "worker", "worker", "GL thread", "GL thread"):
    result = on_worker(d.rtt.deinit) if where == "worker" else outcome(d.rtt.deinit)
    mode = d.set_mode((200, 150), (200, 150), False)
    print where, result, mode, objects() == before
print red_at(d, scene((255, 0, 0, 255)))
""", ["worker %s True True" % OBJECT_THREAD] * 3 + ["GL thread None True True"] * 2 + ["(255, 0, 0)"])

    def test_a_model_renderer_freed_on_a_worker_leaves_its_framebuffer_for_the_gl_thread(self):
        # A second draw object's offscreen framebuffer is its context's: a
        # worker that drops it cannot delete it there, so it is kept for
        # that context and deleted at the GL thread's next frame.  Dropped
        # on the GL thread, it goes at once.
        self.check("""
gc.disable()
import glstate
import tavik.gl2.gl2draw as gl2draw
d = renderer("gl2")
def framebuffers():
    return sum(1 for n in range(1, 64) if glstate.GLES.glIsFramebuffer(n))
tree = scene((255, 0, 0, 255))
before = framebuffers()
for where in ("worker", "GL thread"):
    second = [gl2draw.GL2Draw("gl2", True)]
    second[0].set_mode((200, 150), (200, 150), False)
    made = framebuffers() - before
    # The draw object and its loader hold each other: a collection frees them.
    def drop():
        del second[:]
        gc.collect()
    if where == "worker":
        on_worker(drop)
    else:
        drop()
    left = framebuffers() - before
    d.draw_screen(tree, False)
    print where, made, left, framebuffers() - before, red_at(d, tree)
""", ["worker 1 1 0 (255, 0, 0)", "GL thread 1 0 0 (255, 0, 0)"])


if __name__ == "__main__":
    unittest.main()
