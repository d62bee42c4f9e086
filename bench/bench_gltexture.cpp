// Texture preparation on a full-HD frame: premultiplying a 1920x1080
// surface beside a memcpy of the same bytes (also on each instruction set
// the row loops can run on here), and turning the surface into a texture
// grid uploaded to GL (under the offscreen driver's GLES context).
#include "tests/embedded.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char setup_code[] = R"(
import os, random
os.environ.setdefault("SDL_VIDEODRIVER", "offscreen")
import gorble_sdl2.display as display
import gorble_sdl2.locals as L
from gorble_sdl2.surface import Surface
import tavik.gl.gltexture as gt
from tavik.gl.glenviron_shader import ShaderEnviron

display.init()
display.set_mode((64, 64), L.WINDOW_OPENGL)
env = ShaderEnviron()
env.init()
gt.test_texture_sizes(env, None)

surface = Surface((1920, 1080), 0, 32, (0xff, 0xff00, 0xff0000, 0xff000000))
rng = random.Random(1)
for y in range(0, 1080, 7):
    surface.fill((rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(256)), (0, y, 1920, 7))

def premultiply():
    gt.premultiply(surface, 0, 0, 1920, 1080, False, False, False, False)

def upload():
    grid = gt.texture_grid_from_surface(surface, False)
    grid.make_ready(False)
    gt.cleanup()
)";

PyObject* globals() {
    static PyObject* g = embedded::main_namespace(setup_code);
    return g;
}

void run(benchmark::State& state, const char* name) {
    PyObject* g = globals();
    for (auto _ : state) embedded::call(g, name);
    state.SetBytesProcessed(state.iterations() * std::int64_t(1920) * 1080 * 4);
}

void BM_memcpy_frame(benchmark::State& state) {
    std::vector<unsigned char> a(std::size_t(1920) * 1080 * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(a.size()));
}
BENCHMARK(BM_memcpy_frame)->Unit(benchmark::kMicrosecond);

void BM_premultiply_frame(benchmark::State& state) { run(state, "premultiply"); }
BENCHMARK(BM_premultiply_frame)->Unit(benchmark::kMicrosecond);

// The narrower sets show what a 128-bit vector unit makes of it.
const bool per_instruction_set = [] {
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        std::string name = std::string("BM_premultiply_frame_on/") + hwy::TargetName(target);
        benchmark::RegisterBenchmark(name.c_str(), [target](benchmark::State& state) {
            hwy::SetSupportedTargetsForTest(target);
            run(state, "premultiply");
            hwy::SetSupportedTargetsForTest(0);
        })->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

void BM_upload_frame_as_grid(benchmark::State& state) { run(state, "upload"); }
BENCHMARK(BM_upload_frame_as_grid)->Unit(benchmark::kMicrosecond);

}  // namespace
