"""Valid render trees drawn by the first renderer or the model renderer:
no frame is refused.

A guard of the renderer (a second pass refused in the middle of another, a
texture made only before a pass) is sound only if it lets every valid frame
through.  The input is a small program that builds a render tree of every
node kind the renderer draws from textures or draws straight: surfaces,
texture grids, groups placed at whole or fractional positions, nodes turned
and counter-turned by angles from a table, clipping on either axis,
dissolves (fast and slow), image dissolves, pixellates and flattens whose
`visible_children` may list other nodes than their `children`, trees shown
as the full-screen movie's frame, all in windows smaller, equal to and
larger than the virtual screen; between frames it renders subtrees into
textures and tests pixels.

Checked after every frame and every pass:
- nothing is refused (a RuntimeError or any other error is a finding);
- GL has no error left;
- every texture the screen's walk asks for was made by the pre-pass of its
  frame: each node records when it is asked, and a request outside every
  pre-pass, in the middle of the screen pass, is a finding.

A quarter of the inputs, chosen by the first byte, draw with the model
renderer instead: the same trees without the operation nodes it does not
draw (their place becomes a group), frames through draw_screen or
screenshot (the byte of the fast-dissolve flag chooses), the same passes
and pixel tests between frames, the same two first checks.

Two more bits of the first byte choose, for either renderer:
- 16: the display is quit and started again before the frames; script
  code opens the window the renderer asks for and makes GL objects of its
  own there, whose numbers cover those the renderer's old context used.
  After the renderer's set_mode, frames and passes, none of them may be
  deleted or changed (a renderer uses only names its own context made),
  and no GL error may be left.
- 32: clipping renders of no area (zero width, height or both) are among
  the tree's groups, and after the frames one such render alone, maybe
  turned, over an opaque square must show nothing of it; a mesh cropped by
  a box of no area keeps nothing."""

import math
import os

os.environ.setdefault("SDL_VIDEODRIVER", "offscreen")
os.environ["TAVIK_GL_ENVIRON"] = "shader"
os.environ["TAVIK_GL_RTT"] = "fbo"

import contextlib
import ctypes
import tempfile

import fuzzsupport

import glstate
import gorble_sdl2.display as display
from gorble_sdl2.surface import Surface
import tavik
import tavik.config  # noqa: F401
import tavik.display
import tavik.display.interface  # noqa: F401
import tavik.display.log
import tavik.display.pgrender  # noqa: F401
import tavik.display.video
import tavik.game
import tavik.gl.gltexture  # noqa: F401
import tavik.display.render as R
from tavik.display.matrix import Matrix2D
from tavik.display.render import Render
from tavik.gl.gldraw import GLDraw
import tavik.gl2.gl2shadercache as shadercache
from tavik.gl2.gl2draw import GL2Draw
from tavik.gl2.gl2geometry import Mesh, rectangle
from pixels import RGBA
from support import quiet

GLES = ctypes.CDLL("libGLESv2.so.2")

VIRTUAL = (400, 300)
WINDOWS = ((400, 300), (300, 225), (200, 150), (500, 375))
ANGLES = (0, 20, 37, 45, 90, -30, 180, 1e-7, 0.5)
DEPTH = 4  # levels of a tree
NODES = 40  # nodes of a tree, at most


class Interface(object):
    get_mouse_info = staticmethod(lambda: (True, 0, 0, None))
    frame_time = 0.0


tavik.display.log.write = quiet
tavik.game.interface = Interface()
shadercache.base_directory = tempfile.mkdtemp(prefix="fuzz-gl2-shaders-")


class Tracking(GLDraw):
    """Knows whether a pre-pass is running, and records the halves asked
    for outside one."""

    depth = 0
    screen = False  # the screen pass of a frame is running
    misses = []

    def draw_render_textures(self, what, non_aligned):
        Tracking.depth += 1
        try:
            return GLDraw.draw_render_textures(self, what, non_aligned)
        finally:
            Tracking.depth -= 1

    def get_half(self, what):
        if Tracking.screen and not Tracking.depth and not what.half_cache:
            Tracking.misses.append(("half", what))
        return GLDraw.get_half(self, what)


class Node(Render):
    """A render that records a texture asked for outside every pre-pass."""

    def render_to_texture(self, alpha=True):
        kept = self.alpha_surface if alpha else self.surface
        if Tracking.screen and not Tracking.depth and kept is None:
            Tracking.misses.append(("texture", self, bool(alpha)))
        return Render.render_to_texture(self, alpha)


class Frame(object):
    """Marks the screen pass of a frame: draw_screen runs its pre-pass
    first, through the tracked draw_render_textures."""

    def __enter__(self):
        Tracking.screen = True
        del Tracking.misses[:]

    def __exit__(self, *exc):
        Tracking.screen = False


draw = None
window = None
draws = {}  # the draw object of each renderer, made on first use
asked = {}  # the (size, flags) each renderer's last set_mode asked the display for


def recording_set_mode(size=(0, 0), flags=0, _set_mode=display.set_mode):
    asked[draw is draws.get(True)] = (size, flags)
    return _set_mode(size, flags)


display.set_mode = recording_set_mode


def set_window(size, model=False):
    """Makes the renderer's draw object the current one, its window that size."""
    global draw, window
    if model not in draws:
        display.init()
        draws[model] = GL2Draw("gl2", True) if model else Tracking()
    if draws[model] is not draw:
        draw, window = draws[model], None
        tavik.display.draw = draw
    if size == window:
        return
    if not draw.set_mode(VIRTUAL, size, False):
        raise AssertionError("set_mode refused %r" % (size,))
    window = size


def set_fast_dissolve(flag):
    """The draw object's hidden fast_dissolve flag, through its pickled state."""
    global draw
    reduced = draw.__reduce__()
    state = list(reduced[2])
    names = sorted(FIELDS)
    state[names.index("fast_dissolve")] = int(flag)
    draw.__setstate__(tuple(state))


FIELDS = ["did_init", "did_texture_test", "environ", "rtt", "window", "virtual_size", "physical_size",
          "drawable_size", "virtual_box", "physical_box", "mouse_old_visible", "mouse_info", "texture_cache",
          "last_redraw_time", "redraw_period", "info", "old_fullscreen", "fullscreen_surface", "display_info",
          "clip_cache", "fast_dissolve", "allow_fixed", "default_clip", "did_render_to_texture", "dpi_scale",
          "ready_texture_queue", "clip_rtt_box", "draw_per_virt", "virt_to_draw", "draw_to_virt",
          "fast_redraw_frames"]


class Builder(object):
    def __init__(self, p, model=False, no_area=False):
        self.p = p
        self.count = 0
        self.model = model  # the model renderer draws no operations
        self.no_area = no_area  # groups may have no width or height

    def colour(self):
        return (self.p.small(4) * 85, self.p.small(4) * 85, self.p.small(4) * 85, self.p.pick((255, 255, 128, 0)))

    def surface(self):
        s = Surface((1 + self.p.small(40), 1 + self.p.small(40)), 0, 32, RGBA)
        s.fill(self.colour())
        return s

    def turn(self, node):
        a = math.radians(self.p.pick(ANGLES)) * (1 if self.p.small(2) else -1)
        c, s = math.cos(a), math.sin(a)
        node.forward = Matrix2D(c, -s, s, c)
        node.reverse = Matrix2D(c, s, -s, c)

    def place(self, node, child):
        x, y = self.p.small(60) - 10, self.p.small(60) - 10
        if self.p.small(4) == 0:
            node.subpixel_blit(child, (x + 0.5, y + 0.25))
        else:
            node.blit(child, (x, y))

    def leaf(self):
        if self.p.small(4) == 0:
            return draw.load_texture(self.surface())
        return self.surface()

    def node(self, depth):
        self.count += 1
        if depth >= DEPTH or self.count >= NODES or self.p.small(5) == 0:
            return self.leaf()
        kind = self.p.small(7)
        if self.model:
            kind %= 3
        w, h = 20 + self.p.small(80), 20 + self.p.small(80)
        if kind <= 2 and self.no_area and self.p.small(3) == 0:
            w, h = self.p.pick(((0, h), (w, 0), (0, 0)))
        node = Node(w, h)
        if kind <= 2:
            for _ in range(1 + self.p.small(4)):
                self.place(node, self.node(depth + 1))
            if self.p.small(2):
                self.turn(node)
            node.xclipping = self.p.small(3) == 0
            node.yclipping = self.p.small(3) == 0
            if self.p.small(4) == 0:
                node.alpha = self.p.pick((0.0, 0.002, 0.5, 1.0))
            return node
        # An operation: its children are renders, drawn through textures.
        op = (R.DISSOLVE, R.IMAGEDISSOLVE, R.PIXELLATE, R.FLATTEN)[kind - 3]
        count = {R.DISSOLVE: 2, R.IMAGEDISSOLVE: 3}.get(op, 1)
        for _ in range(count):
            child = Node(w, h)
            self.place(child, self.node(depth + 1))
            node.blit(child, (0, 0))
        node.operation = op
        node.operation_alpha = bool(self.p.small(2))
        node.operation_complete = self.p.small(5) / 4.0
        node.operation_parameter = self.p.pick((1, 2, 4, 5, 8)) if op != R.IMAGEDISSOLVE else self.p.pick((1, 8, 64))
        if self.p.small(2):
            other = Node(w, h)
            self.place(other, self.node(depth + 1))
            node.visible_children = self.p.pick(([], [(other, 0, 0, None, None)]))
        return node

    def tree(self):
        root = Node(VIRTUAL[0], VIRTUAL[1])
        for _ in range(1 + self.p.small(3)):
            self.place(root, self.node(0))
        if self.p.small(3) == 0:
            # Counter-turned nodes around a clipping node.
            clipped = Node(30, 40)
            self.place(clipped, self.surface())
            clipped.xclipping = True
            inner, outer = Node(60, 60), Node(60, 60)
            inner.blit(clipped, (0, 0))
            outer.blit(inner, (0, 0))
            self.turn(inner)
            outer.forward, outer.reverse = inner.reverse, inner.forward
            root.blit(outer, (100, 100))
        return root


def gl_error():
    error = GLES.glGetError()
    if error:
        raise AssertionError("GL error 0x%x left by the renderer" % error)


def check_misses():
    if Tracking.misses:
        raise AssertionError("the walk asked for textures no pre-pass made: %r" % (Tracking.misses,))


def fuzz_one(data):
    global window
    p = fuzzsupport.Program(data)
    first = p.byte()
    model = first // 4 % 4 == 3
    again, no_area = bool(first & 16), bool(first & 32)
    size = WINDOWS[first % len(WINDOWS)]
    set_window(size, model)
    names = None
    if again:
        names = display_made_again()
        window = None
        set_window(size, model)
        gl_error()
    fast = bool(p.small(2))
    if model:
        model_frames(p, shot=fast, no_area=no_area)
    else:
        set_fast_dissolve(fast)
        build = Builder(p, no_area=no_area)
        root = build.tree()
        movie = p.small(4) == 0
        with movie_of(root, movie):
            for _ in range(1 + p.small(2)):
                with Frame():
                    draw.screenshot(Node(*VIRTUAL) if movie else root, False)
                check_misses()
                gl_error()
                passes(p, root)
    if no_area:
        nothing_shows(p)
    if names is not None:
        changed = names.changes()
        names.release()
        if changed:
            raise AssertionError("the renderer touched names script code made: %r" % (changed,))
        gl_error()


def display_made_again():
    """Quits the display and starts it again; script code opens the window
    the current renderer asks for and makes objects of its own there."""
    display.quit()
    display.init()
    recording_set_mode(*asked[draw is draws.get(True)])
    names = glstate.ScriptNames()
    error = GLES.glGetError()
    if error:
        raise AssertionError("GL error 0x%x making the script's own objects" % error)
    return names


def nothing_shows(p):
    """A clipping render of no area, maybe turned, over an opaque square at
    (10, 10) draws nothing of it: the frame equals an empty one there.  A
    mesh cropped by such a box keeps nothing."""
    w = p.pick((0, 1 + p.small(60)))
    h = 0 if w else p.pick((0, 1 + p.small(60)))
    clip = Node(w, h)
    clip.xclipping = clip.yclipping = True
    square = Surface((50, 50), 0, 32, RGBA)
    square.fill((255, 255, 255, 255))
    clip.blit(square, (0, 0))
    holder = Node(60, 60)
    holder.blit(clip, (0, 0))
    if p.small(2):
        Builder(p).turn(holder)
    root = Node(*VIRTUAL)
    root.blit(holder, (10, 10))
    empty = draw.screenshot(Node(*VIRTUAL), False)
    shot = draw.screenshot(root, False)
    for xy in ((10, 10), (35, 35), (59, 59), (20, 50), (50, 20)):
        if tuple(shot.get_at(xy)) != tuple(empty.get_at(xy)):
            raise AssertionError("a clip of %dx%d shows %r at %r" % (w, h, tuple(shot.get_at(xy)), xy))
    gl_error()
    mesh = Mesh()
    mesh.add_rectangle(0, 0, 50, 50)
    box = rectangle(10, 10, 10 + w, 10 + h)
    if p.small(2):
        a = math.radians(p.pick(ANGLES))
        box.multiply_matrix_inplace(Matrix2D(math.cos(a), -math.sin(a), math.sin(a), math.cos(a)))
    cropped = mesh.crop(box)
    if cropped.polygons or cropped.points:
        raise AssertionError("a crop of %dx%d kept %r" % (w, h, cropped))


@contextlib.contextmanager
def movie_of(root, movie):
    """With `movie`, `root` is the full-screen movie's frame while it lasts."""
    old = tavik.display.video.fullscreen, tavik.display.video.render_movie
    try:
        if movie:
            tavik.display.video.fullscreen = True
            tavik.display.video.render_movie = lambda what, width, height: root
        yield
    finally:
        tavik.display.video.fullscreen, tavik.display.video.render_movie = old


def passes(p, root):
    """Render-to-texture passes and pixel tests between frames, on subtrees
    of the frame's tree."""
    for entry in list(root.children)[:p.small(3)]:
        what = entry[0]
        if isinstance(what, Render):
            draw.render_to_texture(what, bool(p.small(2)))
            draw.is_pixel_opaque(what, p.small(40), p.small(40))
            gl_error()


def model_frames(p, shot, no_area):
    """The model renderer's share: its frames and passes, refused by
    nothing, with no GL error left (it has no pre-pass to watch)."""
    root = Builder(p, model=True, no_area=no_area).tree()
    movie = p.small(4) == 0
    with movie_of(root, movie):
        for _ in range(1 + p.small(2)):
            if shot:
                draw.screenshot(Node(*VIRTUAL) if movie else root, False)
            else:
                draw.draw_screen(Node(*VIRTUAL) if movie else root, False, flip=False)
            gl_error()
            passes(p, root)
