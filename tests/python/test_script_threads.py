"""Script code on several threads, as a game's script layer runs it (fonts
loaded in the background while the main thread draws): whatever one thread
calls while another has let go of the interpreter lock inside a call is
either served as on one thread or refused with a clear error, never a
crash, a hang or a wrong result.  Each case runs in a child process under
the hang guard: a deadlock is a killed child, never a measured time."""

import support

KILL_AFTER = 2.5 * support.HANG_GUARD


# Child scripts say what must hold with check(): the launcher strips assert
# statements.  run_threads runs functions on threads of their own and
# re-raises the first failure any of them met.
PRELUDE = """
import sys, threading, traceback
def check(condition, *what):
    if not condition:
        raise AssertionError(what)

def run_threads(*functions):
    failures = []
    def body(function):
        try:
            function()
        except BaseException:
            failures.append(traceback.format_exc())
    threads = [threading.Thread(target=body, args=(f,)) for f in functions]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not failures, *failures)

FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DATA = open(FONT_PATH, "rb").read()

class SleepyFile(object):
    # A font file whose every seek and read lets other threads run.
    def __init__(self):
        self.position = 0
    def seek(self, position, whence=0):
        time.sleep(0)
        self.position = position if whence == 0 else (self.position + position if whence == 1 else len(DATA) + position)
    def tell(self):
        return self.position
    def read(self, n=-1):
        time.sleep(0)
        chunk = DATA[self.position:] if n < 0 else DATA[self.position:self.position + n]
        self.position += len(chunk)
        return chunk
    def close(self):
        pass
import time
"""


class ChildTest(support.TestCase):

    def run_ok(self, source):
        status, out, err = support.run_source_guarded(PRELUDE + source, KILL_AFTER)
        lines = [line for line in out.splitlines() if not line.startswith("running ")]
        self.assertEqual(status, 0, "status %d\n" % status + "\n".join(lines) + "\n" + err)
        self.assertEqual(lines[-1:], ["ok"], err)
        return lines[:-1]


class PresentTest(ChildTest):
    """A present lets go of the interpreter lock while SDL shows the window:
    a mode change or a destroy from another thread meanwhile is refused
    (BufferError) instead of freeing the window under it; once no present is
    in flight every change goes through."""

    def test_flip_on_a_thread_while_the_main_thread_changes_modes(self):
        self.run_ok("""
import gorble_sdl2.display as display
display.hint("GORBLE_SDL2_AVOID_GL", "1")
display.hint("SDL_FRAMEBUFFER_ACCELERATION", "0")
display.init()
display.set_mode((200, 150))
done = []
refusals = set()

def flipper():
    while not done:
        try:
            display.flip()
        except display.error:
            pass  # the window was destroyed between two presents

def changer():
    try:
        for i in range(1500):
            try:
                if i % 7 == 6:
                    display.get_window().destroy()
                display.set_mode((200 + i % 50, 150 + i % 30))
            except BufferError as e:
                refusals.add(str(e))
    finally:
        done.append(1)

run_threads(flipper, changer)
check(refusals <= set(["the window is being presented by a call: the display mode cannot change, nor the "
                       "window go, until that call returns"]), refusals)
# No present in flight: every change goes through.
display.set_mode((120, 90))
check(display.get_surface().get_size() == (120, 90))
display.get_window().destroy()
display.set_mode((80, 60))
display.flip()
print "ok"
""")


    def test_a_present_through_sdls_renderer_stays_on_its_thread(self):
        # Without the hint SDL shows a window without GL through a renderer
        # of its own, whose GL context is current where the surface was
        # fetched: another thread's present is refused, and so is a GL
        # window's swap there.
        self.run_ok("""
import gorble_sdl2.display as display
display.hint("GORBLE_SDL2_AVOID_GL", "1")
display.init()
MESSAGE = "the window's GL context belongs to another thread"
refused = []

def present(call):
    def body():
        try:
            call()
        except RuntimeError as e:
            refused.append(str(e))
    return body

from gorble_sdl2.locals import OPENGL
for size, flags in (((200, 150), 0), ((160, 120), OPENGL)):
    display.set_mode(size, flags)
    window = display.get_window()
    del refused[:]
    run_threads(present(display.flip), present(lambda: window.update([(0, 0, 10, 10)])))
    check(refused == [MESSAGE] * 2, size, refused)
    display.flip()
    window.update([(0, 0, 10, 10)])
print "ok"
""")


class RefusedChangeTest(ChildTest):
    """A window change refused after its script code ran raises once the
    process-wide blit hold is let go: making the exception runs script code
    (the module's error class, or a finaliser the allocation runs), and that
    code may blit, which waits for the hold."""

    def test_the_error_of_a_refused_resize_may_blit(self):
        self.run_ok("""
import gorble_sdl2.display as display
from gorble_sdl2.surface import Surface
display.hint("GORBLE_SDL2_AVOID_GL", "1")
display.init()
source, target = Surface((4, 4)), Surface((4, 4))
source.fill((10, 20, 30))
Base = display.error

class Error(Base):
    def __init__(self, *args):
        target.blit(source, (0, 0))
        Base.__init__(self, *args)
display.error = Error

class GoneSize(object):
    # A size whose reading destroys the window it is for.
    def __init__(self, window):
        self.window = window
    def __iter__(self):
        self.window.destroy()
        return iter((50, 40))

display.set_mode((60, 50))
window = display.get_window()
try:
    window.resize(GoneSize(window))
    check(False, "resized a destroyed window")
except Error as e:
    check(str(e) == "Window has been destroyed.", str(e))
check(target.get_at((0, 0))[:3] == (10, 20, 30))
display.set_mode((60, 50))
display.get_window().resize((70, 30))
check(display.get_surface().get_size() == (70, 30))
print "ok"
""")


FONT = """
import gorble_sdl2.font as font
from gorble_sdl2.font import Font
font.init()
"""


class FontThreadsTest(ChildTest):
    """One Font used from two threads while its file's read lets other
    threads run: both get the pixels one thread alone gets, and neither
    waits for the other forever."""

    def test_one_font_rendered_by_two_threads(self):
        self.run_ok(FONT + """
reference = Font(FONT_PATH, 24)
shared = Font(SleepyFile(), 24)
TEXTS = [u"Hamburgefonstiv", u"W\u00e9ird gl\u00fdphs", u"0123456789"]
expected = dict((t, (reference.size(t), reference.render(t, True, (255, 255, 255)))) for t in TEXTS)

def worker():
    for i in range(30):
        t = TEXTS[i % len(TEXTS)]
        size, want = expected[t]
        check(shared.size(t) == size, t, shared.size(t), size)
        got = shared.render(t, True, (255, 255, 255))
        check(got.get_size() == want.get_size(), t)
        for x in range(0, got.get_width(), 3):
            for y in range(0, got.get_height(), 3):
                check(got.get_at((x, y)) == want.get_at((x, y)), t, x, y)
        check(len(shared.metrics(t)) == len(t))

run_threads(worker, worker)
print "ok"
""")

    def test_quit_during_a_fonts_opening(self):
        # The opening Font is in use, from its own read and from any thread
        # while that read has let go of the interpreter lock.
        self.run_ok(FONT + """
MESSAGE = "a Font is in use by a call: the font library cannot close until it returns"
refused = []
opened = threading.Event()

class Quitting(SleepyFile):
    def read(self, n=-1):
        try:
            font.quit()
        except BufferError as e:
            refused.append(str(e))
        return SleepyFile.read(self, n)

f = Font(Quitting(), 20)
check(refused and set(refused) == set([MESSAGE]), refused)
check(font.get_init())
check(f.render(u"x", True, (255, 255, 255)).get_width() > 0)

# From another thread, while the opening thread's read waits.
in_read = threading.Event()
go_on = threading.Event()
class Waiting(SleepyFile):
    def read(self, n=-1):
        if not in_read.is_set():
            in_read.set()
            go_on.wait()
        return SleepyFile.read(self, n)

other = []
def quitter():
    in_read.wait()
    try:
        font.quit()
    except BufferError as e:
        other.append(str(e))
    go_on.set()
opened_fonts = []
run_threads(lambda: opened_fonts.append(Font(Waiting(), 20)), quitter)
check(other == [MESSAGE], other)
check(opened_fonts[0].size(u"x")[0] > 0)
# No Font in use: quit closes the library.
del f, opened_fonts[:]
font.quit()
check(not font.get_init())
font.init()
print "ok"
""")



class QuitClosingFontsTest(ChildTest):
    """Closing the library closes every open Font, and closing one runs its
    file's close: script code that may drop that Font, quit again, or use
    another Font from another thread.  Each font is closed once, and a Font
    another thread is using is never closed under it."""

    def test_a_close_that_drops_or_quits(self):
        # A font closed twice (by quit, and by the Font's release inside its
        # own file's close) releases its file and frees SDL's stream twice.
        self.run_ok(FONT + """
holder = []
class Closing(SleepyFile):
    def __init__(self, on_close):
        SleepyFile.__init__(self)
        self.on_close = on_close
    def close(self):
        self.on_close()

def drop():
    del holder[:]
def quit_again():
    font.quit()
def reopen():
    holder.append(Font(FONT_PATH, 10))

for on_close in (drop, quit_again, reopen):
    if not font.get_init():
        font.init()
    holder.append(Font(Closing(on_close), 16))
    holder.append(Font(FONT_PATH, 16))
    font.quit()
    check(not font.get_init(), on_close.__name__)
    # Every Font left, the one opened by a close too, is closed.
    for f in holder:
        try:
            f.size(u"x")
        except ValueError as e:
            check(str(e) == "This Font holds no open font.", e)
        else:
            check(False, "a closed Font measured text", on_close.__name__)
    del holder[:]
font.init()
f = Font(FONT_PATH, 12)
check(f.size(u"x")[0] > 0)
print "ok"
""")

    def test_a_font_put_to_use_during_a_close_is_not_closed(self):
        # While the only open font's file closes, it opens a second Font and
        # another thread starts a render on it that waits inside the render:
        # quit refuses, and that render finishes with the second Font's
        # pixels.
        self.run_ok(FONT + """
MESSAGE = "a Font is in use by a call: the font library cannot close until it returns"
in_read = threading.Event()
go_on = threading.Event()
opened = threading.Event()
class Waiting(SleepyFile):
    armed = False
    def read(self, n=-1):
        if self.armed and not in_read.is_set():
            in_read.set()
            go_on.wait()
        return SleepyFile.read(self, n)

second = []
class Closing(SleepyFile):
    def close(self):
        waiting = Waiting()
        second.append(Font(waiting, 30))
        waiting.armed = True
        opened.set()
        in_read.wait()

reference = Font(FONT_PATH, 30).render(u"Qg", True, (255, 255, 255))
first = Font(Closing(), 16)
rendered = []
refused = []
def render():
    opened.wait()
    rendered.append(second[0].render(u"Qg", True, (255, 255, 255)))
def quitter():
    try:
        font.quit()
    except BufferError as e:
        refused.append(str(e))
    go_on.set()
run_threads(render, quitter)
check(refused == [MESSAGE], refused)
got = rendered[0]
check(got.get_size() == reference.get_size())
for x in range(got.get_width()):
    for y in range(got.get_height()):
        check(got.get_at((x, y)) == reference.get_at((x, y)), x, y)
check(font.get_init())
del second[:], first
font.quit()
check(not font.get_init())
print "ok"
""")

FTFONT = """
import tavik.config, tavik.game
import tavik.text.ftfont as ft
ft.init()
def widths(font, text):
    return [g.width for g in font.glyphs(text)]
"""


class FTFontThreadsTest(ChildTest):
    """FTFonts take turns with a face: each render sets the face to its own
    font's size; another thread's call on the same face waits for it, and
    independent faces are used on any thread at once."""

    def test_fonts_of_one_face_keep_their_sizes(self):
        self.run_ok(FTFONT + """
face = ft.FTFace(SleepyFile(), 0, "f")
small = ft.FTFont(face, 10, 0, False, 0, True, False, None)
big = ft.FTFont(face, 60, 0, False, 0, True, False, None)
TEXT = u"ABCDEFGHIJKLMNOP"
alone = ft.FTFont(ft.FTFace(SleepyFile(), 0, "g"), 10, 0, False, 0, True, False, None)
want = [(g.width, g.advance) for g in alone.glyphs(TEXT)]
big_want = [(g.width, g.advance) for g in ft.FTFont(ft.FTFace(SleepyFile(), 0, "h"), 60, 0, False, 0, True,
                                                      False, None).glyphs(u"W")]

# Script code between the font's size being set and its glyphs being
# rendered: the face's scale table, read once by a font's first call.
fired = []
class Scale(dict):
    def get(self, key, default=None):
        if not fired:
            fired.append(None)
            fired[0] = [(g.width, g.advance) for g in big.glyphs(u"W")]
        return dict.get(self, key, default)
tavik.config.ftfont_vertical_extent_scale = Scale()
first = [(g.width, g.advance) for g in small.glyphs(TEXT)]
check(fired == [big_want], fired, big_want)
check(first == want, first, want)
check([(g.width, g.advance) for g in small.glyphs(TEXT)] == want)

# The same face on two threads: each font's glyphs are its own size's.
# Each round empties the font's glyph cache, so each renders anew.
def use(font, size, text, expected):
    def run():
        for i in range(40):
            font.__init__(face, size, 0, False, 0, True, False, None)
            got = [(g.width, g.advance) for g in font.glyphs(text)]
            check(got == expected, got, expected)
    return run
run_threads(use(small, 10, TEXT, want), use(big, 60, u"W", big_want))
print "ok"
""")

    def test_independent_faces_on_two_threads(self):
        # The first thread's read, inside FreeType, waits until the second
        # thread has used a face of its own: the same work as one thread's.
        self.run_ok(FTFONT + """
reference = ft.FTFont(ft.FTFace(open(FONT_PATH, "rb"), 0, "r"), 18, 0, False, 0, True, False, None)
TEXT = u"Sphinx of black quartz"
want = [(g.width, g.advance) for g in reference.glyphs(TEXT)]
reading, done = threading.Event(), threading.Event()

class Waiting(SleepyFile):
    armed = False
    def read(self, n=-1):
        if self.armed and not reading.is_set():
            reading.set()
            done.wait()
        return SleepyFile.read(self, n)

def first():
    f = Waiting()
    font = ft.FTFont(ft.FTFace(f, 0, "w"), 18, 0, False, 0, True, False, None)
    f.armed = True
    check([(g.width, g.advance) for g in font.glyphs(TEXT)] == want)

def second():
    reading.wait()
    try:
        font = ft.FTFont(ft.FTFace(SleepyFile(), 0, "w"), 18, 0, False, 0, True, False, None)
        for i in range(20):
            got = [(g.width, g.advance) for g in font.glyphs(TEXT)]
            check(got == want, got, want)
    finally:
        done.set()
run_threads(first, second)

def worker():
    font = ft.FTFont(ft.FTFace(SleepyFile(), 0, "w"), 18, 0, False, 0, True, False, None)
    for i in range(100):
        got = [(g.width, g.advance) for g in font.glyphs(TEXT)]
        check(got == want, got, want)
run_threads(worker, worker)
print "ok"
""")

    def test_a_read_that_uses_its_own_face_is_refused(self):
        # Re-entry from the face's own read, on the reading thread, is
        # refused as before; the call it interrupted finishes whole.
        self.run_ok(FTFONT + """
refused = []
class Reentering(SleepyFile):
    def read(self, n=-1):
        if font is not None and not refused:
            try:
                font.glyphs(u"Q")
            except RuntimeError as e:
                refused.append(str(e))
        return SleepyFile.read(self, n)
font = None
font = ft.FTFont(ft.FTFace(Reentering(), 0, "x"), 18, 0, False, 0, True, False, None)
check(len(font.glyphs(u"Hello")) == 5)
check(refused == ["a font cannot be used while FreeType is reading a font file"], refused)
print "ok"
""")


class SharedSourceTest(ChildTest):
    """SDL keeps a blit's set-up (blend mode, colour map) in the source
    surface: threads blitting, scaling and converting one source at once
    each get the pixels one thread alone gets."""

    def test_one_source_on_three_threads(self):
        self.run_ok("""
from gorble_sdl2.surface import Surface
import gorble_sdl2.transform as transform
SIZE = (160, 120)
source = Surface(SIZE, 0, 8)
for y in range(0, SIZE[1], 4):
    source.fill(((y * 3) % 256, 0, 0), (0, y, SIZE[0], 4))
glass = Surface(SIZE, 0x10000, 32)  # SRCALPHA
glass.fill((200, 40, 90, 128))

def blitted(src, dst_alpha):
    dst = Surface(SIZE, 0x10000 if dst_alpha else 0, 32)
    dst.fill((10, 20, 30, 255))
    dst.blit(src, (0, 0))
    return dst

def pixels(surface):
    return [surface.get_at((x, y)) for x in range(0, SIZE[0], 7) for y in range(0, SIZE[1], 5)]

want = {
    "palette": pixels(blitted(source, False)),
    "glass": pixels(blitted(glass, True)),
    "scaled": pixels(transform.scale(glass, SIZE)),
}

def blitter(name, src, dst_alpha):
    def run():
        for i in range(150):
            got = pixels(blitted(src, dst_alpha))
            check(got == want[name], name, i)
    return run

def scaler():
    for i in range(150):
        check(pixels(transform.scale(glass, SIZE)) == want["scaled"], "scaled", i)
        source.convert(glass)

run_threads(blitter("palette", source, False), blitter("glass", glass, True), blitter("palette", source, False),
            scaler)
print "ok"
""")


class WritersTest(ChildTest):
    """The file writers and a window's icon convert their surface as a blit
    does (SDL rewrites the source's blit set-up while it copies the pixels):
    each, on one thread, beside two threads blitting that same source (a
    16-bit one with surface alpha), writes what it writes on one thread,
    and the blits and the source's alpha stay as one thread sees them."""

    def test_writers_beside_blits_of_their_source(self):
        self.run_ok("""
import os, tempfile, StringIO
from gorble_sdl2.surface import Surface
import gorble_sdl2.display as display
import gorble_sdl2.image as image
import _tavik

display.hint("GORBLE_SDL2_AVOID_GL", "1")
display.init()
display.set_mode((32, 32))
window = display.get_window()
folder = tempfile.mkdtemp()
SIZE = (96, 64)
source = Surface(SIZE, 0, 16, (0xF800, 0x07E0, 0x001F, 0))
source.fill((200, 40, 90))
source.fill((10, 250, 30), (8, 8, 30, 30))
source.set_alpha(100)

def blitted(dst_alpha):
    if dst_alpha:
        target = Surface(SIZE, 0x10000, 32)  # SRCALPHA
    else:
        target = Surface(SIZE, 0, 32, (0xFF0000, 0xFF00, 0xFF, 0))
    target.fill((30, 60, 90, 200))
    target.blit(source, (0, 0))
    return [target.get_at((x, y)) for x in range(0, SIZE[0], 5) for y in range(0, SIZE[1], 5)]

def to_file(extension):
    path = os.path.join(folder, "saved" + extension)
    def write():
        image.save(source, path)
        return open(path, "rb").read()
    return write

def to_file_object():
    out = StringIO.StringIO()
    _tavik.save_png(source, out)
    return out.getvalue()

def to_icon():
    window.set_icon(source)

WRITERS = [("PNG", to_file(".png")), ("BMP", to_file(".bmp")), ("JPEG", to_file(".jpg")),
           ("save_png", to_file_object), ("set_icon", to_icon)]
want = {False: blitted(False), True: blitted(True)}
for name, write in WRITERS:
    written = write()
    def writer():
        for i in range(300):
            check(write() == written, name, i)
    def blitter(dst_alpha):
        def run():
            for i in range(300):
                check(blitted(dst_alpha) == want[dst_alpha], name, dst_alpha, i)
                check(source.get_alpha() == 100, name, i)
        return run
    run_threads(writer, blitter(False), blitter(True))
print "ok"
""")


class ThreadEndTest(ChildTest):
    """SDL keeps an error record for each thread that sets one, and frees it
    only for threads it started: a script thread's goes when the thread
    ends (the sanitizer build's leak check at exit sees any left)."""

    def test_script_threads_leave_no_error_record(self):
        self.run_ok("""
import gorble_sdl2.error as error
from gorble_sdl2.surface import Surface
def worker():
    error.set_error("from a script thread")
    check(error.get_error() == "from a script thread", error.get_error())
    check(Surface((4, 4)).get_colorkey() is None)
for i in range(10):
    run_threads(worker, worker)
print "ok"
""")


if __name__ == "__main__":
    import unittest
    unittest.main()
