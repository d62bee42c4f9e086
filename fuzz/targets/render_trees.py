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
  and no GL error may be left.  Objects the renderer made before the
  display went are kept and used after the frames: textures of one colour
  (uploaded, rendered from a tree, and one whose upload never happened)
  each drawn alone must show their own colour or be refused with the one
  refusal of a GL object from a context that is gone, and a program kept
  from then must be refused or leave none of script code's programs in
  use.
- 32: clipping renders of no area (zero width, height or both) are among
  the tree's groups, and after the frames one such render alone, maybe
  turned, over an opaque square is drawn: every pixel of the frame must
  equal the frame without it, also where pixel centres lie on an edge of
  no area (the window sizes that put them there are among those drawn).
  A mesh cropped by a box of no area keeps nothing.
- 64: GL contexts that are alive but not the renderer's, before the frames
  and between them: script code opens a second GL window on this thread
  (its context current over the renderer's) and a script thread opens a
  window of its own, or none; the texture module's and the loader's
  entries, and some of the renderer's, run there, and the second window
  stays open for some frames.  Textures the renderer made before must
  each show their own colour after every such step, and nothing the
  renderer does afterwards may be refused."""

import math
import os

os.environ.setdefault("SDL_VIDEODRIVER", "offscreen")
os.environ["TAVIK_GL_ENVIRON"] = "shader"
os.environ["TAVIK_GL_RTT"] = "fbo"

import contextlib
import ctypes
import tempfile
import threading

import fuzzsupport

import glstate
import gorble_sdl2.display as display
import gorble_sdl2.locals as L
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
from tavik.display.matrix import Matrix2D, identity
from tavik.display.render import Render
from tavik.gl.gldraw import GLDraw
import tavik.gl2.gl2shadercache as shadercache
from tavik.gl2.gl2draw import GL2Draw
from tavik.gl2.gl2geometry import Mesh, rectangle
import tavik.gl.glenviron_shader as glenviron
import tavik.gl2.gl2shader as gl2shader
import tavik.gl2.gl2texture as gl2texture
import pixels
from pixels import RGBA
from support import quiet

GLES = ctypes.CDLL("libGLESv2.so.2")

VIRTUAL = (400, 300)
WINDOWS = ((400, 300), (300, 225), (200, 150), (500, 375))
ANGLES = (0, 20, 37, 45, 90, -30, 180, 1e-7, 0.5)
DEPTH = 4  # levels of a tree
NODES = 40  # nodes of a tree, at most
# The refusal of a GL object kept from a context that is gone.
GONE = ("the GL object was made in a GL context that is gone (the display was quit or its window made again "
        "since): make it again")
GL_CURRENT_PROGRAM = 0x8B8D
# Where the scenes whose pixels are checked lie.  The offscreen driver keeps
# a window's GL surface at the size the window opened with (200x150 at
# least), from the drawable's lower left corner: a window made larger reads
# back transparent black past it.  Virtual x below 160 and y from 180 down
# lies within every window's surface.  At x 10 and y 222 pixel centres of
# the windows 300 and 500 wide lie exactly: a clip edge there runs through
# a column or row of them, which the margin the first renderer's clipping
# shaders keep around a box of area would let through.
SCENE = (10, 222)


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
    global others
    try:
        draw_trees(data)
    finally:
        if others is not None:
            others.close()
            others = None


def draw_trees(data):
    global window, others
    p = fuzzsupport.Program(data)
    first = p.byte()
    model = first // 4 % 4 == 3
    again, no_area = bool(first & 16), bool(first & 32)
    size = WINDOWS[first % len(WINDOWS)]
    set_window(size, model)
    names = kept = None
    if again:
        kept = Kept(p, model)
        names = display_made_again()
        window = None
        set_window(size, model)
        gl_error()
    if first & 64:
        others = OtherContexts(p, model)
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
    if kept is not None:
        kept.check(names)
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


class Kept(object):
    """GL objects the current renderer makes before the display goes, kept
    to be used after it comes again: textures of one colour, uploaded,
    rendered from a tree and (the first renderer's) one never uploaded,
    and a program."""

    def __init__(self, p, model):
        # Never black: a texture drawn as a black stand-in must not pass.
        self.colour = tuple(85 + p.small(3) * 85 for _ in range(3)) + (255,)
        self.model = model
        tree = Node(20, 20)
        tree.blit(self.surface(), (0, 0))
        if model:
            uploaded = draw.load_texture(self.surface())
            uploaded.load()
            pending = gl2texture.Texture((20, 20), draw.texture_loader)
            pending.from_surface(self.surface())
            self.textures = [uploaded, draw.render_to_texture(tree), pending]
            self.program = gl2shader.Program("solid", *shadercache.sources(("tavik.solid",)))
            self.program.load()
        else:
            uploaded = draw.load_texture(self.surface())
            self.shows(uploaded)
            self.textures = [uploaded, draw.render_to_texture(tree, True), draw.load_texture(self.surface())]
            self.program = glenviron.Program(glenviron.VERTEX_SHADER1, glenviron.BLIT_SHADER)
        for texture in self.textures[:2]:
            shown = self.shows(texture)
            if shown != "its own":
                raise AssertionError("a texture of %r shows %r before the display goes" % (self.colour, shown))
        gl_error()

    def surface(self):
        s = Surface((20, 20), 0, 32, RGBA)
        s.fill(self.colour)
        return s

    def shows(self, texture):
        """"its own" when the texture drawn alone shows its colour in its
        middle, "refused" when the frame is refused as one of a context
        that is gone, else the colour it shows."""
        tree = Node(*VIRTUAL)
        tree.blit(texture, SCENE)
        try:
            shot = draw.screenshot(tree, False)
        except RuntimeError as e:
            if str(e) != GONE:
                raise
            return "refused"
        sw, sh = shot.get_size()
        middle = ((SCENE[0] + 10) * sw // VIRTUAL[0], (SCENE[1] + 10) * sh // VIRTUAL[1])
        shown = tuple(shot.get_at(middle))
        return "its own" if all(abs(a - b) <= 2 for a, b in zip(shown, self.colour)) else shown

    def check(self, names):
        """After the display came again: each texture shows its own colour
        or is refused; the program is refused, or no program of script
        code's is in use after it ran."""
        for texture in self.textures:
            shown = self.shows(texture)
            if shown not in ("its own", "refused"):
                raise AssertionError("a texture of %r kept across the display made again shows %r"
                                     % (self.colour, shown))
        gl_error()
        try:
            if self.model:
                self.program.start()
            else:
                environ = glenviron.ShaderEnviron()
                environ.init()
                try:
                    environ.activate(self.program)
                finally:
                    environ.deinit()
        except RuntimeError as e:
            if str(e) != GONE:
                raise
        current = (ctypes.c_int * 1)()
        GLES.glGetIntegerv(GL_CURRENT_PROGRAM, current)
        if current[0] and current[0] in list(names.programs) + list(names.shaders):
            raise AssertionError("a program kept across the display made again left script code's %d in use"
                                 % current[0])
        GLES.glUseProgram(0)
        gl_error()


def differing_pixels(a, b):
    """The (x, y) of every pixel where two 32-bit surfaces of one size differ."""
    w, h = a.get_size()
    rows_a, rows_b = pixels.rows(a), pixels.rows(b)
    found = []
    for y in range(h):
        row_a, row_b = rows_a[y * w * 4:(y + 1) * w * 4], rows_b[y * w * 4:(y + 1) * w * 4]
        if row_a != row_b:
            found += [(x, y) for x in range(w) if row_a[x * 4:x * 4 + 4] != row_b[x * 4:x * 4 + 4]]
    return found


def nothing_shows(p):
    """A clipping render of no area, maybe turned, over an opaque white
    square at SCENE: the frame equals the frame without it in every pixel.
    A mesh cropped by such a box keeps nothing."""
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
    root.blit(holder, SCENE)
    empty = draw.screenshot(Node(*VIRTUAL), False)
    shot = draw.screenshot(root, False)
    sw, sh = shot.get_size()
    for x, y in differing_pixels(shot, empty):
        # The pixel's centre in virtual pixels: windows have the virtual
        # screen's shape, so the frame has no bands.
        vx, vy = (x + 0.5) * VIRTUAL[0] / sw, (y + 0.5) * VIRTUAL[1] / sh
        raise AssertionError("a clip of %dx%d shows %r at %r (virtual %r) in a %dx%d frame" %
                             (w, h, tuple(shot.get_at((x, y))), (x, y), (vx, vy), sw, sh))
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
    """With `movie`, `root` is the full-screen movie's frame while it lasts;
    without, there is no movie."""
    old = tavik.display.video.fullscreen, tavik.display.video.render_movie
    try:
        tavik.display.video.fullscreen = movie
        if movie:
            tavik.display.video.render_movie = lambda what, width, height: root
        yield
    finally:
        tavik.display.video.fullscreen, tavik.display.video.render_movie = old


def passes(p, root):
    """Render-to-texture passes and pixel tests between frames, on subtrees
    of the frame's tree, and other contexts' work (bit 64)."""
    for entry in list(root.children)[:p.small(3)]:
        what = entry[0]
        if isinstance(what, Render):
            draw.render_to_texture(what, bool(p.small(2)))
            draw.is_pixel_opaque(what, p.small(40), p.small(40))
            gl_error()
    if others is not None:
        others.step(p)


class OtherContexts(object):
    """Bit 64: contexts alive but not the renderer's.  A second GL window of
    script code's on this thread, and a window of a script thread's own;
    the entries of the textures and the loader run there.  Textures the
    renderer made before keep their pixels through all of it."""

    def __init__(self, p, model):
        self.model = model
        self.witness = Kept(p, model)
        self.second = None
        self.step(p)

    def entries(self, renderer):
        """Texture and loader entries, each refused or confined to the
        context current where it runs; with `renderer`, some of the
        renderer's too, which make its own context current where they are
        not refused (on its thread), so they run on script threads only."""
        surface = self.witness.surface()
        if self.model:
            loader = draw.texture_loader

            def upload():
                t = gl2texture.Texture((20, 20), loader)
                t.from_surface(surface)
                t.load()
            return [loader.cleanup, loader.quit] + ([upload, draw.kill_textures,
                                                     lambda: draw.render_to_texture(Node(10, 10))] if renderer else [])
        gt = tavik.gl.gltexture

        def grid():
            environ = glenviron.ShaderEnviron()
            environ.init()
            try:
                gt.blit(gt.texture_grid_from_surface(surface, False), 0, 0, identity(), 1, 1, environ, 0)
            finally:
                environ.deinit()

        def pooled():
            t = gt.alloc_texture(64, 64)
            t.allocate()
        return [gt.cleanup, gt.dealloc_textures, lambda: gt.Texture(8, 8).allocate(), pooled, grid] + (
            [draw.kill_textures, draw.rtt.deinit, lambda: draw.render_to_texture(Node(10, 10), True)]
            if renderer else [])

    def run(self, p, renderer):
        entries = self.entries(renderer)
        for _ in range(1 + p.small(3)):
            with fuzzsupport.refusals():
                p.pick(entries)()

    def on_worker(self, p):
        """On a script thread of its own, with a window of its own or none."""
        failures = []

        def work():
            try:
                own = display.Window("own", (64, 64), L.WINDOW_OPENGL) if p.small(2) else None
                try:
                    self.run(p, renderer=True)
                finally:
                    if own:
                        own.destroy()
            except BaseException as e:  # reported on this thread
                failures.append(e)
        worker = threading.Thread(target=work)
        worker.start()
        worker.join()
        if failures:
            raise failures[0]

    def step(self, p):
        if self.second is not None and p.small(2):
            self.second.destroy()
            self.second = None
        if p.small(2):
            if self.second is not None:
                self.second.destroy()
            # Its context is current here from now on, over the renderer's.
            self.second = display.Window("second", (64, 64), L.WINDOW_OPENGL)
            self.run(p, renderer=False)
        self.on_worker(p)
        # Between frames of a movie, too: the textures are drawn alone.
        with movie_of(None, False):
            shown_all = [self.witness.shows(texture) for texture in self.witness.textures]
        for shown in shown_all:
            if shown != "its own":
                raise AssertionError("a texture of %r shows %r after work in another context"
                                     % (self.witness.colour, shown))
        gl_error()

    def close(self):
        if self.second is not None:
            self.second.destroy()
            self.second = None


others = None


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
