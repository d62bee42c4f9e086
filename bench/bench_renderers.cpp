// One cached frame drawn by both GL renderers in the same run: a tree of
// 500 textured quads (50 distinct 32x32 surfaces) on an 800x600 screen,
// under the offscreen driver's GLES context.  Each renderer gets its own
// window and context; the one not measured is shut down first.  For each:
// the walk alone, the whole frame as draw_screen makes it (not presented),
// and the frame with glFinish, so that llvmpipe's rasterising counts too.
#include "tests/embedded.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Times one scene of 500 quads under two renderers: walking the tree, issuing a whole frame, or
// issuing it and waiting for the GL to finish. The Python source below builds the scene and keeps
// the live renderer in current; the C++ part runs that source once and then calls its functions by
// name. A benchmark goes through use() first, which swaps renderers when needed and draws once,
// and only then enters its timed loop. Since current never holds more than one renderer, frame()
// can take whichever entry is there, while the two walks look up their own by key.
const char setup_code[] = R"(
import os, gc, ctypes, tempfile
os.environ.setdefault("SDL_VIDEODRIVER", "offscreen")
# Mesa's GLES names no ARB shader extensions: the first renderer's shader
# environment and framebuffer strategy are asked for by name.
os.environ["TAVIK_GL_ENVIRON"] = "shader"
os.environ["TAVIK_GL_RTT"] = "fbo"
import gorble_sdl2.display as display
from gorble_sdl2.surface import Surface
import tavik, tavik.display, tavik.game
import tavik.display.render as R
from tavik.display.matrix import screen_projection
import tavik.gl2.gl2shadercache as shadercache
shadercache.base_directory = tempfile.mkdtemp(prefix="bench-shaders-")

SIZE = (800, 600)
gles = ctypes.CDLL("libGLESv2.so.2")


class Interface(object):
    frame_time = 0.0

    def get_mouse_info(self):
        return (True, 0, 0, None)


tavik.game.interface = Interface()


def quads():
    surfaces = []
    for i in range(50):
        s = Surface((32, 32), 0, 32, (0xff, 0xff00, 0xff0000, 0xff000000))
        s.fill((i * 5, 255 - i * 5, (i * 37) % 256, 255))
        surfaces.append(s)
    root = R.Render(*SIZE)
    for i in range(500):
        root.blit(surfaces[i % 50], ((i * 29) % 768, (i * 17) % 568))
    return root


def first_renderer():
    import tavik.gl.gldraw as gldraw
    return gldraw.GLDraw()


def model_renderer():
    import tavik.gl2.gl2draw as gl2draw
    return gl2draw.GL2Draw("gl2", True)


RENDERERS = {"gl": first_renderer, "gl2": model_renderer}
current = {}


def shut_down():
    for name in list(current):
        draw = current.pop(name)[0]
        # Renders are tracked until a sweep finds them unreachable; their
        # textures go while the context is still current.
        R.mark_sweep()
        gc.collect()
        draw.quit()
        tavik.display.draw = None
        display.quit()


def use(name):
    """Makes `name` the renderer being measured, with the frame drawn once:
    every texture is made and uploaded, so the tree is cached from here."""
    if name in current:
        return
    shut_down()
    display.init()
    draw = RENDERERS[name]()
    tavik.display.draw = draw
    if not draw.set_mode(SIZE, SIZE, False):
        raise RuntimeError("set_mode failed for " + name)
    tree = quads()
    draw.draw_screen(tree, False, flip=False)
    gles.glFinish()
    current[name] = (draw, tree, screen_projection(*SIZE))


def gl_walk():
    draw, tree, _ = current["gl"]
    draw.draw_transformed(tree, (0, 0) + SIZE, 0.0, 0.0, 1.0, 1.0, R.IDENTITY, False, False)


def gl2_walk():
    import tavik.gl2.gl2draw as gl2draw
    draw, tree, projection = current["gl2"]
    gl2draw.GL2DrawingContext(draw).draw(tree, projection)


def frame():
    draw, tree, _ = current.values()[0]
    draw.draw_screen(tree, False, flip=False)


def finished_frame():
    frame()
    gles.glFinish()
)";

// The setup runs on the first call rather than during static initialisation, because main starts
// the interpreter before it runs the benchmarks. Later calls get the same namespace, so a renderer
// left in current by one benchmark is still there for the next.
PyObject* globals() {
    static PyObject* g = embedded::main_namespace(setup_code);
    return g;
}

// The function has to suit the renderer: gl_walk with gl2 current would raise a KeyError.
void run(benchmark::State& state, const char* renderer, const char* function) {
    PyObject* g = globals();
    try {
        // Kept out of the timing. The library may enter a benchmark several times while it settles
        // on an iteration count, and use() returns at once if the renderer is already current.
        capi::call(capi::dict_item(g, "use").get(), renderer);
    } catch (const capi::python_error&) {
        // When set_mode returns false, use() raises a RuntimeError, and the whole program ends
        // here with status 1.
        capi::print_exception();
        std::exit(1);
    }
    for (auto _ : state) embedded::call(g, function);
    // An item is one quad, so a pass of 100 microseconds is reported as 5 million items per
    // second.
    state.SetItemsProcessed(state.iterations() * 500);
}

void BM_gldraw_walk_500_quads(benchmark::State& state) { run(state, "gl", "gl_walk"); }
void BM_gldraw_frame_500_quads(benchmark::State& state) { run(state, "gl", "frame"); }
void BM_gldraw_finished_frame_500_quads(benchmark::State& state) { run(state, "gl", "finished_frame"); }
void BM_gl2draw_walk_500_quads(benchmark::State& state) { run(state, "gl2", "gl2_walk"); }
void BM_gl2draw_frame_500_quads(benchmark::State& state) { run(state, "gl2", "frame"); }
void BM_gl2draw_finished_frame_500_quads(benchmark::State& state) { run(state, "gl2", "finished_frame"); }

// Registered by renderer, so that a run in this order changes renderer only once, between the
// third and fourth benchmarks.
BENCHMARK(BM_gldraw_walk_500_quads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gldraw_frame_500_quads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gldraw_finished_frame_500_quads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gl2draw_walk_500_quads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gl2draw_frame_500_quads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gl2draw_finished_frame_500_quads)->Unit(benchmark::kMicrosecond);

}  // namespace
