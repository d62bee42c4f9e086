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


interpreter()
rectangles_and_colours()
matrices()
rollback()
parsing()
sound()
surfaces_and_window()
