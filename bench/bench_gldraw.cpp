// A frame of the first renderer: a cached tree of 500 textured quads drawn
// by GLDraw under the offscreen driver's GLES context.  The walk alone, the
// whole frame as draw_screen makes it (without presenting), and the frame
// with glFinish, so that llvmpipe's rasterising is counted too.
#include "tests/embedded.h"

#include <benchmark/benchmark.h>


namespace {

const char setup_code[] = R"(
import os, ctypes
os.environ.setdefault("SDL_VIDEODRIVER", "offscreen")
os.environ["TAVIK_GL_ENVIRON"] = "shader"
os.environ["TAVIK_GL_RTT"] = "fbo"
import gorble_sdl2.display as display
from gorble_sdl2.surface import Surface
import tavik, tavik.display, tavik.game
import tavik.display.render as R
import tavik.gl.gldraw as gd

class Interface(object):
    frame_time = 0.0
    def get_mouse_info(self):
        return (True, 0, 0, None)

tavik.game.interface = Interface()
display.init()
draw = gd.GLDraw()
tavik.display.draw = draw
if not draw.set_mode((800, 600), (800, 600), False):
    raise RuntimeError("set_mode failed")

surfaces = []
for i in range(50):
    s = Surface((32, 32), 0, 32, (0xff, 0xff00, 0xff0000, 0xff000000))
    s.fill((i * 5, 255 - i * 5, (i * 37) % 256, 255))
    surfaces.append(s)
root = R.Render(800, 600)
for i in range(500):
    root.blit(surfaces[i % 50], ((i * 29) % 768, (i * 17) % 568))
clip = (0, 0, 800, 600)
gles = ctypes.CDLL("libGLESv2.so.2")

def walk():
    draw.draw_transformed(root, clip, 0.0, 0.0, 1.0, 1.0, R.IDENTITY, False, False)

def frame():
    draw.draw_screen(root, False, False)

def finished_frame():
    draw.draw_screen(root, False, False)
    gles.glFinish()

finished_frame()  # every grid made and uploaded: the tree is cached from here on
)";

PyObject* globals() {
    static PyObject* g = embedded::main_namespace(setup_code);
    return g;
}

void run(benchmark::State& state, const char* name) {
    PyObject* g = globals();
    for (auto _ : state) embedded::call(g, name);
    state.SetItemsProcessed(state.iterations() * 500);
}

void BM_walk_500_quads(benchmark::State& state) { run(state, "walk"); }
BENCHMARK(BM_walk_500_quads)->Unit(benchmark::kMicrosecond);

void BM_frame_500_quads(benchmark::State& state) { run(state, "frame"); }
BENCHMARK(BM_frame_500_quads)->Unit(benchmark::kMicrosecond);

void BM_finished_frame_500_quads(benchmark::State& state) { run(state, "finished_frame"); }
BENCHMARK(BM_finished_frame_500_quads)->Unit(benchmark::kMicrosecond);

}  // namespace
