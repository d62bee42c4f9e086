// The process-wide blit hold: a surface freed, or given a colour key or an
// alpha, while another thread's blit holds it waits for that blit to end,
// since each rewrites blit maps the blit may be using.  So do the calls that
// convert a surface or read its blit set-up (the file writers, a window's
// icon, colour key and alpha queries), and those after which SDL frees a
// window's surface.
//
// The other thread holds it as a blit does (the hold taken, the interpreter
// lock let go) until this thread has the interpreter lock back; then it asks
// for the interpreter lock itself.  This thread lets that go only where it
// waits for the hold, or once its call is over: what the other thread sees
// when it gets it says which, with no clock and no sampling.  For a call
// that lets the interpreter lock go by itself (a writer), the other thread
// instead puts the source in a state no caller may see while it holds the
// hold, and back before it gives it up: what the call made says whether it
// waited.
#include "src/gorble_sdl2/surface.h"

#include "src/gorble_sdl2/display.h"

#include "capi/capi.h"
#include "tests/embedded.h"
#include "tests/thread_signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

class Interpreter : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);  // windows with no display
        embedded::start();
        PyEval_InitThreads();  // the other thread takes the interpreter lock
    }
};
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

using test_support::signal;

// Runs `call` on this thread while another thread holds the blit hold as
// its blit does; whether `call` had returned when that thread, still
// holding, next got the interpreter lock.
bool returned_under_another_blit(const std::function<void()>& call) {
    signal holding, back;
    bool returned = false, seen_returned = true;
    std::thread blitter([&] {
        const capi::with_gil locked;
        const capi::thread_hold blitting(gorble_sdl2::blit_state());
        {
            const capi::without_gil unlocked;
            holding.raise();
            back.wait();
        }
        seen_returned = returned;
    });
    {
        const capi::without_gil unlocked;
        holding.wait();
    }
    back.raise();
    call();  // C calls only: no bytecode, which could let the lock go by itself
    returned = true;
    {
        const capi::without_gil unlocked;
        blitter.join();
    }
    return seen_returned;
}

PyObject* globals() {
    static PyObject* main = embedded::module_globals("__main__");
    return main;
}

void run(const char* source) {
    PyObject* d = globals();
    PyObject* result = PyRun_String(source, Py_file_input, d, d);
    if (!result) capi::print_exception();
    ASSERT_NE(result, nullptr) << source;
    Py_DECREF(result);
}

// Held by the namespace for as long as the test uses it.
PyObject* named(const char* name) { return capi::dict_item(globals(), name).get(); }

// A source whose last blit went through SDL's own blitter, which links its
// blit map into the destination (a 32-bit opaque surface onto a 16-bit
// one): `into` names that destination.
std::string surfaces(const char* into) {
    return std::string(R"(
from gorble_sdl2.surface import Surface
source = Surface((8, 8), 0, 32, (0xFF0000, 0xFF00, 0xFF, 0))
target = Surface((8, 8), 0, 16)
part = target.subsurface((2, 2, 4, 4))
)") + into +
        ".blit(source, (0, 0))\n";
}

// Drops the namespace's reference from C: the last one, so the Surface is
// freed then.
void drop(const char* name) {
    PyObject* o = named(name);
    ASSERT_NE(o, nullptr);
    Py_INCREF(o);
    capi::del_item(globals(), capi::py_str(name).get());
    ASSERT_EQ(Py_REFCNT(o), 1) << name;
    Py_DECREF(o);
}

struct Case {
    const char* what;
    const char* into;            // where the source last blitted
    const char* before;          // run first, not under the other blit
    std::function<void()> call;  // under it
    const char* check;           // raises if the change was not made
};

const Case cases[] = {
    {"colour key", "target", "", [] { capi::call_method(named("source"), "set_colorkey", capi::tuple_of(1, 2, 3)); },
     "assert source.get_colorkey() == (1, 2, 3, 255)"},
    {"alpha", "target", "", [] { capi::call_method(named("source"), "set_alpha", 128); },
     "assert source.get_alpha() == 128"},
    {"freeing the destination", "target", "del part", [] { drop("target"); }, ""},
    {"freeing a subsurface", "part", "", [] { drop("part"); }, ""},
    {"freeing the source", "target", "", [] { drop("source"); }, ""},
};

TEST(BlitHold, ChangesWaitForAnotherThreadsBlit) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(surfaces(c.into).c_str());
        run(c.before);
        EXPECT_FALSE(returned_under_another_blit(c.call));
        ASSERT_FALSE(PyErr_Occurred());
        run(c.check);
        // Given back: this thread is not left holding it, and a blit runs.
        EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
        run("source = Surface((8, 8), 0, 32)\nSurface((8, 8), 0, 16).blit(source, (0, 0))");
    }
}

// The other way: where no other blit holds it, the same calls go on at once.
TEST(BlitHold, ChangesGoOnWhenNoBlitHolds) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(surfaces(c.into).c_str());
        run(c.before);
        c.call();
        ASSERT_FALSE(PyErr_Occurred());
        run(c.check);
        EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
    }
}

// A hold taken at once or not at all: free, it is taken; held by another
// thread, the call waits until it is given back and takes nothing.
TEST(BlitHold, AtOnceTakesAFreeHoldAndOtherwiseOnlyWaits) {
    {
        const capi::thread_hold_at_once held(gorble_sdl2::blit_state());
        EXPECT_TRUE(held);
        EXPECT_TRUE(capi::held_here(gorble_sdl2::blit_state()));
    }
    EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
    bool taken = true;
    EXPECT_FALSE(returned_under_another_blit([&] { taken = capi::take_at_once(gorble_sdl2::blit_state()); }));
    EXPECT_FALSE(taken);
    EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
}

// ------------------------------------------------------------ conversions and reads of the set-up

SDL_Surface* sdl_surface(const char* name) { return reinterpret_cast<gorble_sdl2::Surface*>(named(name))->sdl_surface; }

// What SDL's conversion of a source does to it while it copies the pixels
// (no colour key, no surface alpha), with every pixel byte inverted too: a
// state no caller may see.  `undo` puts back what `apply` found, the rows
// from the bottom up, slowly on purpose (each byte flipped five times), so
// that a call reading them from the top without waiting for the hold meets
// inverted ones whenever it starts.
class passing_state {
public:
    explicit passing_state(SDL_Surface* s) : s_(s) {}
    void apply() {
        keyed_ = SDL_HasColorKey(s_) && SDL_GetColorKey(s_, &key_) == 0;
        SDL_GetSurfaceAlphaMod(s_, &alpha_);
        invert();
        SDL_SetColorKey(s_, SDL_FALSE, 0);
        SDL_SetSurfaceAlphaMod(s_, 255);
    }
    void undo() {
        invert();
        if (keyed_) SDL_SetColorKey(s_, SDL_TRUE, key_);
        SDL_SetSurfaceAlphaMod(s_, alpha_);
    }

private:
    void invert() {
        for (int y = s_->h - 1; y >= 0; y--) {
            volatile auto* row = static_cast<unsigned char*>(s_->pixels) + std::ptrdiff_t(y) * s_->pitch;
            for (int i = 0; i < s_->pitch; i++)
                for (int times = 0; times < 5; times++) row[i] = row[i] ^ 0xFF;
        }
    }

    SDL_Surface* s_;
    bool keyed_ = false;
    Uint32 key_ = 0;
    Uint8 alpha_ = 255;
};

// Runs `call` on this thread while another thread holds the blit hold with
// `state` applied; once that thread has the interpreter lock again (the call
// let it go), it lets it go once more, undoes the state and gives the hold
// back.  A call that waits for the hold before it reads or converts the
// source never meets the passing state.
void under_another_blit(passing_state& state, const std::function<void()>& call) {
    signal holding, back;
    std::thread blitter([&] {
        const capi::with_gil locked;
        const capi::thread_hold blitting(gorble_sdl2::blit_state());
        state.apply();
        {
            const capi::without_gil unlocked;
            holding.raise();
            back.wait();
        }
        const capi::without_gil unlocked;
        state.undo();
    });
    {
        const capi::without_gil unlocked;
        holding.wait();
    }
    back.raise();
    call();  // C calls only, as above
    {
        const capi::without_gil unlocked;
        blitter.join();
    }
}

// The sources: 16-bit ones with a colour key and surface alpha (a format
// every writer converts; the writers' is large, so that a writer that does
// not wait is still reading it while the other thread puts it back), and an
// 8-bit one with a palette, a colour key and surface alpha, which the
// transform module copies and the rotozoom library reads as it rotates.
const char* const sources = R"(
import sys, os, tempfile, cStringIO
sys.setcheckinterval(1 << 30)  # bytecode never lets the interpreter lock go
from gorble_sdl2.surface import Surface
import gorble_sdl2.image as image
import gorble_sdl2.transform as transform
import _tavik
folder = tempfile.mkdtemp()
png, bmp, jpeg = [os.path.join(folder, "saved." + e) for e in ("png", "bmp", "jpg")]
RGB565 = (0xF800, 0x07E0, 0x001F, 0)
def keyed(w, h):
    s = Surface((w, h), 0, 16, RGB565)
    for y in range(h):
        s.fill(((y * 37) % 256, (y * 11) % 256, (200 - y * 5) % 256), (0, y, w, 1))
    s.fill((8, 248, 32), (6, 5, w // 3, h // 3))
    s.set_colorkey((8, 248, 32))
    s.set_alpha(100)
    return s
source = keyed(40, 24)
large = keyed(1024, 512)
palette = Surface((256, 128), 0, 8, (0, 0, 0, 0))
target = Surface((40, 24), 0x10000, 32)  # SRCALPHA
target.fill((30, 60, 90, 200))
out = cStringIO.StringIO()
def pixels(surface):
    w, h = surface.get_size()
    return [surface.get_at((x, y)) for x in range(w) for y in range(h)]
def png_bytes(surface):
    image.save(surface, png)
    return open(png, "rb").read()
)";

// Colours, index rows and a colour key for the 8-bit source; the binding
// has no palette call.
void paint_palette() {
    SDL_Surface* s = sdl_surface("palette");
    SDL_Color colors[256];
    for (int i = 0; i < 256; i++) colors[i] = {Uint8(i * 7), Uint8(i * 13), Uint8(i * 29), 255};
    SDL_SetPaletteColors(s->format->palette, colors, 0, 256);
    for (int y = 0; y < s->h; y++)
        std::memset(static_cast<Uint8*>(s->pixels) + std::ptrdiff_t(y) * s->pitch, y * 9 + 1, s->w);
    SDL_SetColorKey(s, SDL_TRUE, 10);
    run("palette.set_alpha(100)");
}

void make_sources() {
    run(sources);
    paint_palette();
}

capi::owned evaluated(const char* expression) {
    PyObject* d = globals();
    capi::owned value = capi::owned::steal(PyRun_String(expression, Py_eval_input, d, d));
    if (!value) capi::print_exception();
    return value;
}

struct Conversion {
    const char* what;
    const char* source;  // the Surface the other thread's hold changes
    const char* call;    // a statement that lets the interpreter lock go only inside the call
    const char* made;    // an expression: what the call made
};

const Conversion conversions[] = {
    {"PNG file", "large", "image.save(large, png)", "open(png, 'rb').read()"},
    {"BMP file", "large", "image.save(large, bmp)", "open(bmp, 'rb').read()"},
    {"JPEG file", "large", "image.save(large, jpeg)", "open(jpeg, 'rb').read()"},
    {"PNG into a file object", "source", "_tavik.save_png(source, out)", "out.getvalue()"},
    {"colour key", "source", "got = source.get_colorkey()", "got"},
    {"surface alpha", "source", "got = source.get_alpha()", "got"},
    {"blit onto an alpha target", "source", "target.blit(source, (0, 0))", "pixels(target)"},
    {"flip's copy of a colour key and alpha", "palette", "got = transform.flip(palette, True, False)",
     "(got.get_colorkey(), got.get_alpha())"},
    {"rotation of an 8-bit keyed source", "palette", "got = transform.rotozoom(palette, 30, 1)", "png_bytes(got)"},
};

TEST(BlitHold, ConversionsAndReadsWaitForAnotherThreadsBlit) {
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(c.what);
        make_sources();
        run(c.call);  // with no hold held: it goes on at once
        capi::owned want = evaluated(c.made);
        ASSERT_TRUE(want);
        make_sources();
        passing_state state(sdl_surface(c.source));
        under_another_blit(state, [&] { run(c.call); });
        capi::owned made = evaluated(c.made);
        ASSERT_TRUE(made);
        EXPECT_TRUE(capi::holds(made.get(), want.get(), Py_EQ));
        EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
    }
}

// A window's icon is converted and kept by SDL, which also frees the
// window's surface when the next one is fetched after a resize, and when
// the window goes.  None of these lets the interpreter lock go but to wait.
struct WindowCase {
    const char* what;
    const char* call;
    const char* check;  // raises if the call did not do its work
};

const char* const window = R"(
import gorble_sdl2.display as display
display.hint("GORBLE_SDL2_AVOID_GL", "1")
display.init()
display.set_mode((32, 32))
window = display.get_window()
# Kept: the Surface that wraps the window's surface is given a copy of its
# pixels, not freed (which would wait for the hold in any case).
screen = window.get_surface()
icon = keyed(16, 16)
small = keyed(8, 8)
screen.blit(small, (0, 0))  # a source whose blit map links it to the window's surface
)";

const WindowCase window_cases[] = {
    {"icon", "window.set_icon(icon)", ""},
    {"resize", "window.resize((24, 20))", "assert window.get_surface().get_size() == (24, 20)"},
    {"destroy", "window.destroy()", "assert window.get_surface() is None"},
};

TEST(BlitHold, WindowSurfacesAndIconsWaitForAnotherThreadsBlit) {
    for (const WindowCase& c : window_cases) {
        SCOPED_TRACE(c.what);
        run(sources);
        run(window);
        EXPECT_FALSE(returned_under_another_blit([&] { run(c.call); }));
        run(c.check);
        EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
    }
}

// The other way: with no hold held, they go on at once.
TEST(BlitHold, WindowSurfacesAndIconsGoOnWhenNoBlitHolds) {
    for (const WindowCase& c : window_cases) {
        SCOPED_TRACE(c.what);
        run(sources);
        run(window);
        run(c.call);
        run(c.check);
        EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
    }
}

// A change of the window that waits for the hold, while another thread,
// once it gives the hold up, begins a call on the window: a present (its
// pin held as a present holds it while SDL shows the window) or a call
// drawing on the window's surface (pinned while its file object's write
// waits).  The change is refused as one whose check finds that call, and,
// refused, it has changed nothing.
struct RefusedCase {
    const char* what;
    const char* call;
};

const RefusedCase refused_changes[] = {
    {"destroy", "window.destroy()"},
    {"resize", "window.resize((24, 20))"},
    {"set_mode", "display.set_mode((24, 20))"},
};

enum class other_call { present, drawing };

void refused_after_a_wait(const RefusedCase& c, other_call kind) {
    run(sources);
    run(window);
    run(R"(
import threading
release = threading.Event()
class Blocking(object):
    def write(self, data):
        release.wait()
refused = []
size = window.get_drawable_size()
)");
    signal holding, back, ended;
    std::thread other([&] {
        const capi::with_gil locked;
        {
            const capi::thread_hold blitting(gorble_sdl2::blit_state());
            const capi::without_gil unlocked;
            holding.raise();
            back.wait();
        }
        // This thread has the interpreter lock back: the change waits for
        // the hold.  Its call is under way before it lets the lock go.
        if (kind == other_call::drawing) {
            run("_tavik.save_png(screen, Blocking())");
            return;
        }
        PyObject* w = named("window");
        const capi::pin presenting(w, reinterpret_cast<gorble_sdl2::Window*>(w)->presents);
        const capi::without_gil unlocked;
        ended.wait();
    });
    {
        const capi::without_gil unlocked;
        holding.wait();
    }
    back.raise();
    run((std::string("try:\n    ") + c.call + "\nexcept BufferError as e:\n    refused.append(str(e))\n").c_str());
    run("refused_here = list(refused)\nrelease.set()\n");
    ended.raise();
    {
        const capi::without_gil unlocked;
        other.join();
    }
    run(R"(
assert len(refused_here) == 1, refused_here
assert window.get_surface() is screen
assert window.get_drawable_size() == size
assert screen.get_size() == (32, 32)
screen.fill((1, 2, 3))
window.flip()
)");
    // With no call under way, the change goes through.
    run(c.call);
    EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
}

TEST(BlitHold, AChangeRefusedAfterItsWaitChangesNothing) {
    for (const RefusedCase& c : refused_changes) {
        for (other_call kind : {other_call::present, other_call::drawing}) {
            SCOPED_TRACE(std::string(c.what) +
                         (kind == other_call::present ? " beside a present" : " beside a drawing"));
            refused_after_a_wait(c, kind);
        }
    }
}

// A window made while another thread holds the hold waits for it to fetch
// its surface, and drops no empty Surface meanwhile (which would warn of a
// leak).
TEST(BlitHold, AWindowMadeUnderAnotherThreadsBlitDropsNoEmptySurface) {
    run(sources);
    run(window);
    run(R"(
import warnings
caught = warnings.catch_warnings(record=True)
log = caught.__enter__()
warnings.simplefilter("always")
)");
    EXPECT_FALSE(returned_under_another_blit([&] { run("other = display.Window('other', (16, 16))"); }));
    run(R"(
caught.__exit__(None, None, None)
assert not [w for w in log if "Memory leak" in str(w.message)], [str(w.message) for w in log]
assert other.get_surface().get_size() == (16, 16)
other.destroy()
)");
}

}  // namespace
