// The model renderer's cached frame: 500 quads, each a surface whose
// texture was uploaded by an earlier frame, drawn by GL2Draw into the
// window's framebuffer under the offscreen driver.  Measured with the GL
// work finished (glFinish) and as the walk that issues it alone.
#include "tests/embedded.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// The video driver is chosen before the display modules are imported, and the shader cache points
// at a fresh directory before the renderer is made. The quads sit 40 to a row, 20 pixels apart:
// number 499 lands at (380, 240), so all lie inside the 800 × 600 window. The closing draw and
// glFinish do the uploads before anything is timed.
const char setup_code[] = R"(
import os
os.environ.setdefault("SDL_VIDEODRIVER", "offscreen")
import tempfile
import tavik, tavik.display
import tavik.gl2.gl2shadercache as shadercache
shadercache.base_directory = tempfile.mkdtemp(prefix="gl2-bench-")
import tavik.gl2.gl2draw as gl2draw
import tavik.gl2.uguu as u
from tavik.display.render import Render
from gorble_sdl2.surface import Surface

draw = gl2draw.GL2Draw("gl2", True)
tavik.display.draw = draw
if not draw.set_mode((800, 600), (800, 600), False):
    raise RuntimeError("set_mode failed")
tree = Render(800, 600)
for i in range(500):
    s = Surface((16, 16), 0x80000000, 32, (0xFF, 0xFF00, 0xFF0000, 0xFF000000))
    s.fill(((i * 37) % 256, (i * 91) % 256, (i * 13) % 256, 255))
    tree.blit(s, ((i % 40) * 20, (i // 40) * 20))
draw.draw_screen(tree, False, flip=False)
u.glFinish()
)";

// Runs the setup once, on the first call, and keeps its namespace for both benchmarks; a Python
// error ends the program.
PyObject* globals() {
    static PyObject* g = [] {
        PyObject* d = PyDict_New();
        // The import statements in the setup look up __import__ through this entry.
        PyDict_SetItemString(d, "__builtins__", PyEval_GetBuiltins());
        PyObject* result = PyRun_String(setup_code, Py_file_input, d, d);
        if (!result) {
            PyErr_Print();
            std::exit(1);
        }
        Py_DECREF(result);
        return d;
    }();
    return g;
}

// Returns a new reference, which the caller releases. Compiling ahead keeps parsing out of the
// timed loop.
PyObject* compiled(const char* source) {
    PyObject* code = Py_CompileString(source, "<bench>", Py_file_input);
    if (!code) {
        PyErr_Print();
        std::exit(1);
    }
    return code;
}

void run(benchmark::State& state, const char* source) {
    // Fetched before the loop, so the setup is not timed.
    PyObject* g = globals();
    PyObject* code = compiled(source);
    for (auto _ : state) {
        PyObject* rv = PyEval_EvalCode(reinterpret_cast<PyCodeObject*>(code), g, g);
        if (!rv) {
            PyErr_Print();
            std::exit(1);
        }
        Py_DECREF(rv);
    }
    Py_DECREF(code);
}

void BM_gl2draw_cached_500_quads_finished(benchmark::State& state) {
    // The names draw, tree and u are globals left by setup_code; renaming one there makes this
    // snippet fail and the program exit.
    run(state, "draw.draw_screen(tree, False, flip=False)\nu.glFinish()\n");
}
BENCHMARK(BM_gl2draw_cached_500_quads_finished)->Unit(benchmark::kMillisecond);

void BM_gl2draw_cached_500_quads_walk(benchmark::State& state) {
    run(state, "draw.draw_screen(tree, False, flip=False)\n");
}
BENCHMARK(BM_gl2draw_cached_500_quads_walk)->Unit(benchmark::kMillisecond);

}  // namespace
