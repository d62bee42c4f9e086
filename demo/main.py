# The sample game's start-up script: shows what the native core can do.
import os
import sys

# Pictures the demo draws land beside the executable, in the build folder.
OUT = sys.prefix


def section(title):
    print
    print "== " + title


def interpreter():
    section("Interpreter")
    print "Python", sys.version.split()[0], "embedded; start-up script:", sys.argv[0]


def rectangles_and_colours():
    section("Rectangles and colours (gorble_sdl2)")
    from gorble_sdl2.rect import Rect
    from gorble_sdl2.color import Color
    import gorble_sdl2.locals as constants
    a, b = Rect(10, 10, 100, 50), Rect(60, 30, 100, 100)
    print "  %s and %s overlap in %s; together they span %s" % (a, b, a.clip(b), a.union(b))
    gold = Color("goldenrod")
    print "  goldenrod is %s, hsva %s" % (tuple(gold), tuple(round(v, 1) for v in gold.hsva))
    print "  half of it over navy:", tuple(gold // Color(2, 2, 2, 1) + Color("navy") // Color(2, 2, 2, 1))
    print "  %d constants, e.g. KEYDOWN = %d" % (
        len([n for n in dir(constants) if not n.startswith("_") and n not in ("Rect", "Color")]),
        constants.KEYDOWN)


def matrices():
    section("Matrices (tavik.display.matrix)")
    from tavik.display import matrix
    turn = matrix.rotate(0, 0, 90)
    move = matrix.offset(100, 50, 0)
    both = move * turn  # the rotation acts first
    print "a point (10, 0) turned 90 degrees, then moved by (100, 50):",
    print tuple(round(v, 3) for v in both.transform(10, 0))
    print "screen projection of 1280x720:"
    print matrix.screen_projection(1280, 720)


def rollback():
    section("Rollback snapshots (tavik.pydict)")
    from tavik import pydict
    store = {"score": 10, "name": "Ayla", "chapter": 1}
    before = pydict.DictItems(store)
    store["score"] = 25
    store["flag"] = True
    del store["chapter"]
    changes = pydict.find_changes(before, pydict.DictItems(store), "<deleted>")
    for key in sorted(changes):
        print "  %-8s was %r" % (key, changes[key])


def parsing():
    section("Script words (tavik.parsersupport)")
    from tavik.parsersupport import match_logical_word
    line = u"label start_2:"
    pos = 0
    words = []
    while pos < len(line):
        word, magic, pos = match_logical_word(line, pos)
        words.append(word)
    print "  %r splits into %r" % (line, words)


def sound():
    section("Sound (tavik.audio.taviksound)")
    import math
    import struct
    import time
    import wave
    # SDL's disk driver writes the mixed output to a file instead of a device.
    raw = os.path.join(OUT, "sound.raw")
    os.environ.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, SDL_DISKAUDIODELAY="0")
    import tavik.audio.taviksound as ts

    # A short chime: three notes, 0.15 s each, as a 22.05 kHz mono WAV (the
    # decoder resamples it to the output's 44.1 kHz stereo).
    rate, notes = 22050, (523.25, 659.25, 783.99)
    samples = []
    for f in notes:
        n = int(rate * 0.15)
        samples += [int(12000 * math.sin(2 * math.pi * f * i / rate) * (1.0 - float(i) / n)) for i in range(n)]
    chime = os.path.join(OUT, "chime.wav")
    w = wave.open(chime, "wb")
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(struct.pack("<%dh" % len(samples), *samples))
    w.close()

    ts.init(44100, 2, 1024, equal_mono=True)
    ts.play(0, chime, u"chime", paused=True, fadein=50, end=-1)
    ts.set_pan(0, -0.5, 0.0)
    ts.set_pan(0, 0.5, 0.45)  # sweeps from left to right
    ts.unpause_all()          # once the decoder has its first stretch ready
    deadline = time.time() + 10
    while ts.busy(0) and time.time() < deadline:
        ts.periodic()
        time.sleep(0.005)
    ts.quit()

    # The capture as a WAV beside the demo's picture.
    with open(raw, "rb") as f:
        mixed = f.read()
    os.remove(raw)
    out = os.path.join(OUT, "sound.wav")
    w = wave.open(out, "wb")
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes(mixed)
    w.close()
    print "  played %s (%.2f s) through the disk driver into %s (%d bytes)" % (
        os.path.basename(chime), len(samples) / float(rate), out, len(mixed))


def surfaces_and_window():
    section("Surfaces, blend modes and the window (gorble_sdl2)")
    import gorble_sdl2.display as display
    from gorble_sdl2.surface import Surface
    from gorble_sdl2.locals import SRCALPHA, BLEND_ADD, BLEND_MULT, BLEND_RGBA_MIN, BLEND_PREMULTIPLIED

    display.init()
    screen = display.set_mode((480, 270))
    print "  window drawable size %s, its surface %r" % (display.get_drawable_size(), screen)

    # A sky of horizontal bands, drawn with fills.
    for y in range(0, 270, 6):
        screen.fill((20 + y // 3, 40 + y // 4, 110 + y // 3), (0, y, 480, 6))

    # A translucent panel: per-pixel alpha goes through the binding's blitter.
    panel = Surface((200, 120), SRCALPHA)
    panel.fill((255, 255, 255, 90))
    panel.fill((255, 220, 120, 200), (10, 10, 180, 24))
    screen.blit(panel, (20, 20))

    # The same tile blended four ways.
    tile = Surface((80, 80))
    tile.fill((200, 60, 40))
    tile.fill((40, 180, 90), (20, 20, 40, 40))
    for i, (name, flag) in enumerate([("add", BLEND_ADD), ("multiply", BLEND_MULT),
                                     ("rgba min", BLEND_RGBA_MIN), ("plain", 0)]):
        screen.blit(tile, (240 + (i % 2) * 110, 20 + (i // 2) * 110), None, flag)
        print "  tile blended with %-9s lands at %s" % (name, (240 + (i % 2) * 110, 20 + (i // 2) * 110))

    # A premultiplied glow, and a subsurface sharing the screen's pixels.
    glow = Surface((100, 60), SRCALPHA)
    glow.fill((120, 60, 0, 128))
    screen.blit(glow, (60, 180), None, BLEND_PREMULTIPLIED)
    corner = screen.subsurface((0, 240, 480, 30))
    corner.fill((10, 10, 30))
    print "  a subsurface of the screen at %s shares its pixels: %s" % (
        corner.get_offset(), tuple(screen.get_at((5, 250))) == tuple(corner.get_at((5, 10))))

    # Pixel operations: a blurred, sepia-toned copy of the panel's corner
    # of the sky, put back beside it.
    import _tavik
    # The operations work on bytes: these surfaces keep red, green, blue and
    # alpha in that order, which the matrix's rows follow.
    rgba = (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)
    patch, work, soft, sepia = [Surface((120, 90), 0, 32, rgba) for _ in range(4)]
    patch.blit(screen, (0, 0), (20, 150, 120, 90))
    _tavik.blur(patch, work, soft, 6, 6)
    _tavik.colormatrix(soft, sepia,
                       .393, .769, .189, 0, 0,
                       .349, .686, .168, 0, 0,
                       .272, .534, .131, 0, 0,
                       0, 0, 0, 1, 0)
    screen.blit(sepia, (170, 140))
    print "  a corner of the sky blurred (radius 6) and toned sepia through a colour matrix"

    # Shapes and text: the drawing modules and TrueType fonts.
    import gorble_sdl2.draw as draw
    import gorble_sdl2.font as font
    import gorble_sdl2.gfxdraw as gfxdraw
    import gorble_sdl2.transform as transform
    draw.circle(screen, (250, 220, 120), (440, 240), 22)
    draw.aalines(screen, (240, 240, 200), False, [(300, 262), (340, 246), (380, 256), (420, 244)])
    gfxdraw.filled_pie(screen, 120, 60, 30, 200, 340, (90, 120, 250, 200))
    gfxdraw.rounded_box(screen, (30, 80, 180, 48), 10, (20, 20, 40, 140))
    font.init()
    title = font.Font(None, 26).render("Tavik draws", True, (255, 255, 255))
    screen.blit(title, (42, 90))
    screen.blit(transform.rotozoom(title, 12, 0.55), (300, 225))
    print "  shapes through draw and gfxdraw; %dx%d text from the default font, and a rotozoomed copy" % (
        title.get_size())

    display.flip()
    import gorble_sdl2.image as image
    path = os.path.join(OUT, "scene.png")
    image.save(screen, path)
    print "  the window's picture is saved as", path
    display.quit()



# ---------------------------------------------------------------- GL renderers
# The scene of the sections above is drawn once more through the GL
# renderers, headless: first the one TAVIK_RENDERER names (the launcher says
# "gl"), then the other, each with its own window and context, set up after
# the previous one is shut down.

RENDERER_NAMES = ("gl", "gl2")
# Surfaces the renderers upload: red, green, blue and alpha bytes in order.
MASKS = (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)
FRAME = (800, 450)
TILE = 110


class Interface(object):
    """What the renderers read of the script layer's interface: the frame's
    time, and a system cursor with no image of its own."""
    frame_time = 0.0

    def get_mouse_info(self):
        return (True, 0, 0, None)


def filled(size, color):
    from gorble_sdl2.surface import Surface
    s = Surface(size, 0, 32, MASKS)
    s.fill(color)
    return s


def node(size, *children, **fields):
    """A render of that size with children placed at (x, y), and fields set."""
    import tavik.display.render as R
    r = R.Render(*size)
    for what, x, y in children:
        r.blit(what, (x, y))
    for name, value in fields.items():
        setattr(r, name, value)
    return r


def turn(degrees, scale=1.0):
    """The forward and reverse matrices of a child turned clockwise by
    degrees about its top-left corner and scaled."""
    import math
    from tavik.display.matrix import Matrix2D
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    return Matrix2D(c / scale, s / scale, -s / scale, c / scale), Matrix2D(scale * c, -scale * s, scale * s, scale * c)


def turned_about_centre(child, size, degrees, scale=1.0):
    """A tile-sized render holding child, turned about the tile's centre."""
    import math
    forward, reverse = turn(degrees, scale)
    w, h = size
    # Where the child's corner goes so that its centre lands on the tile's.
    cx, cy = reverse.transform(-w / 2.0, -h / 2.0)
    return node((TILE, TILE), (node(size, (child, 0, 0), forward=forward, reverse=reverse),
                               TILE / 2.0 + cx, TILE / 2.0 + cy))


class Text(object):
    """Lines of text from one TrueType face, each drawn into a surface of
    its own size."""

    def __init__(self, size):
        import gorble_sdl2.font
        import tavik.text.ftfont as ft
        ft.init()
        path = gorble_sdl2.font.get_default_font()
        face = ft.FTFace(open(path, "rb"), 0, os.path.basename(path))
        self.font = ft.FTFont(face, size, 0, False, 0, True, False, "auto")

    def render(self, text, color=(255, 255, 255, 255)):
        import math
        import tavik.text.textsupport as ts
        glyphs = self.font.glyphs(text)
        ts.place_horizontal(glyphs, 0, 0, 0)
        for g in glyphs:
            g.y = self.font.ascent
        width = int(math.ceil(max(g.x + g.advance for g in glyphs)))
        surface = filled((width + 2, self.font.height), (0, 0, 0, 0))
        self.font.draw(surface, 0, 0, color, glyphs, 0, False, None)
        return surface


def checker(size, a=(200, 200, 200, 255), b=(120, 120, 120, 255), square=11):
    s = filled(size, a)
    for y in range(0, size[1], square):
        for x in range((y // square) % 2 * square, size[0], 2 * square):
            s.fill(b, (x, y, square, square))
    return s


def disc(size, color, centre, radius):
    import gorble_sdl2.draw as draw
    s = filled(size, (0, 0, 0, 0))
    draw.circle(s, color, centre, radius)
    return s


def tiles():
    """The pieces both renderers blend: two pictures to fade between, two
    overlapping squares, three discs of light, and a window into the scene."""
    a = filled((TILE, TILE), (200, 60, 40, 255))
    a.fill((40, 180, 90, 255), (28, 28, 54, 54))
    b = filled((TILE, TILE), (40, 70, 200, 255))
    b.fill((250, 220, 60, 255), (0, 45, TILE, 20))
    squares = node((TILE, TILE), (filled((70, 70), (220, 40, 40, 255)), 5, 5),
                   (filled((70, 70), (250, 220, 60, 255)), 35, 35))
    light = node((TILE, TILE), *[(disc((TILE, TILE), colour, centre, 30), 0, 0) for colour, centre in
                                 (((255, 0, 0, 255), (40, 42)), ((0, 255, 0, 255), (70, 42)),
                                  ((0, 0, 255, 255), (55, 68)))])
    return a, b, squares, light


def window_into(picture, size, at):
    """A clipping render showing the part of picture at `at`."""
    return node(size, (picture, -at[0], -at[1]), xclipping=True, yclipping=True)


def first_renderer_effects(draw, picture):
    import tavik.display.render as R
    a, b, squares, light = tiles()
    # The image dissolve's control: the centre is most opaque, so it
    # changes first and the second picture opens as a disc.
    control = filled((TILE, TILE), (0, 0, 0, 0))
    import gorble_sdl2.draw as shapes
    for radius in range(78, 0, -2):
        shapes.circle(control, (0, 0, 0, 255 - radius * 3), (TILE // 2, TILE // 2), radius)
    return [
        ("dissolve", node((TILE, TILE), (node((TILE, TILE), (a, 0, 0)), 0, 0), (node((TILE, TILE), (b, 0, 0)), 0, 0),
                          operation=R.DISSOLVE, operation_complete=0.5)),
        ("image dissolve", node((TILE, TILE), (node((TILE, TILE), (control, 0, 0)), 0, 0),
                                (node((TILE, TILE), (a, 0, 0)), 0, 0), (node((TILE, TILE), (b, 0, 0)), 0, 0),
                                operation=R.IMAGEDISSOLVE, operation_complete=0.5, operation_parameter=32)),
        ("pixellate", node((TILE, TILE), (window_into(picture, (TILE, TILE), (30, 60)), 0, 0),
                           operation=R.PIXELLATE, operation_parameter=8)),
        # An operation ignores the node's own alpha: its parent fades it.
        ("half-alpha flatten", node((TILE, TILE), (checker((TILE, TILE)), 0, 0),
                                   (node((TILE, TILE), (node((TILE, TILE), (squares, 0, 0), operation=R.FLATTEN), 0, 0),
                                         alpha=0.5), 0, 0))),
        ("additive", node((TILE, TILE), (filled((TILE, TILE), (30, 30, 40, 255)), 0, 0),
                          (node((TILE, TILE), (light, 0, 0), over=0.0), 0, 0))),
        ("clip in a turn", turned_about_centre(window_into(picture, (80, 80), (250, 10)), (80, 80), 20)),
    ]


def model_renderer_effects(draw, picture):
    # The model renderer blends through shader parts: alpha and over, a
    # render drawn as one textured mesh, and models of its own.
    a, b, squares, light = tiles()
    return [
        ("cross-fade", node((TILE, TILE), (a, 0, 0), (node((TILE, TILE), (b, 0, 0), alpha=0.5), 0, 0))),
        ("solid model", node((TILE, TILE), (checker((TILE, TILE)), 0, 0),
                             (draw.solid_texture(80, 80, (250, 200, 60, 160)), 15, 15))),
        ("half-alpha flatten", node((TILE, TILE), (checker((TILE, TILE)), 0, 0),
                                   (node((TILE, TILE), (squares, 0, 0), mesh=True, shaders=("tavik.texture",),
                                         alpha=0.5), 0, 0))),
        ("additive", node((TILE, TILE), (filled((TILE, TILE), (30, 30, 40, 255)), 0, 0),
                          (node((TILE, TILE), (light, 0, 0), over=0.0), 0, 0))),
        ("clip in a turn", turned_about_centre(window_into(picture, (80, 80), (250, 10)), (80, 80), 20)),
    ]


def first_renderer():
    # Mesa's GLES names no ARB shader extensions, so the shader environment
    # and the framebuffer strategy are asked for by name.
    os.environ.setdefault("TAVIK_GL_ENVIRON", "shader")
    os.environ.setdefault("TAVIK_GL_RTT", "fbo")
    import tavik.gl.gldraw as gldraw
    return gldraw.GLDraw(), "GLDraw", first_renderer_effects


def model_renderer():
    import tavik.gl2.gl2shadercache as shadercache
    shadercache.base_directory = OUT  # its file of shader combinations
    import tavik.gl2.gl2draw as gl2draw
    return gl2draw.GL2Draw("gl2", True), "GL2Draw", model_renderer_effects


def scene(draw, name, kind, effects, fonts):
    """The render tree of the scene, and the names of its effects."""
    import gorble_sdl2.image as image
    title, body, small = fonts
    picture = image.load(os.path.join(OUT, "scene.png"))
    tiles = effects(draw, picture)
    forward, reverse = turn(-8, 0.45)
    children = [(filled(FRAME, (24, 26, 38, 255)), 0, 0), (picture, 16, 16),
                (title.render(u"Tavik"), 520, 14), (body.render(u"drawn by %s (%s)" % (kind, name)), 522, 72),
                (node(picture.get_size(), (picture, 0, 0), forward=forward, reverse=reverse), 532, 150)]
    for i, (label, tile) in enumerate(tiles):
        x = 16 + i * 130
        text = small.render(label.decode("utf-8"), (220, 220, 230, 255))
        children += [(tile, x, 306), (text, x + (TILE - text.get_width()) // 2, 420)]
    return node(FRAME, *children), [label for label, _ in tiles]


def draw_scene(name, fonts):
    """Sets the renderer up, draws the scene, writes it to scene_NAME.png
    and shuts the renderer and the display down again."""
    import gc
    import gorble_sdl2.display as display
    import gorble_sdl2.image as image
    import tavik.display
    import tavik.display.render as render
    import tavik.game

    tavik.game.interface = Interface()
    display.init()
    draw, kind, effects = {"gl": first_renderer, "gl2": model_renderer}[name]()
    tavik.display.draw = draw
    if not draw.set_mode(FRAME, FRAME, False):
        raise SystemExit("the %s renderer could not be set up" % name)

    root, labels = scene(draw, name, kind, effects, fonts)
    shot = draw.screenshot(root, False)
    path = os.path.join(OUT, "scene_%s.png" % name)
    image.save(shot, path)
    print "  %s: %s drew the scene's picture, text in three sizes, %s and the picture turned and scaled" % (
        name, kind, ", ".join(labels)),
    print "into %s (%dx%d)" % (path, shot.get_width(), shot.get_height())

    # Every texture is released while its context is still current: the
    # render module tracks each render until a sweep finds it unreachable
    # from the screen's (none here), and the collector frees the rest.
    del root, shot
    render.mark_sweep()
    gc.collect()
    draw.quit()
    tavik.display.draw = None
    display.quit()


def renderers():
    section("GL renderers (tavik.gl.gldraw and tavik.gl2.gl2draw)")
    first = os.environ.get("TAVIK_RENDERER", "gl")
    if first not in RENDERER_NAMES:
        print "  TAVIK_RENDERER names no renderer (%r): the first renderer draws first" % first
        first = "gl"
    fonts = (Text(44), Text(18), Text(13))
    for name in (first,) + tuple(n for n in RENDERER_NAMES if n != first):
        draw_scene(name, fonts)


interpreter()
rectangles_and_colours()
matrices()
rollback()
parsing()
sound()
surfaces_and_window()
renderers()
