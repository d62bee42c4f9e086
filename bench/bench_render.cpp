// The render tree's per-frame paths: a hit of the render cache through the
// native entry, building a node with eight children, and the native
// rendering of a transform with an offset and a zoom.
#include "tavik/display/render.h"
#include "tests/embedded.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using tavik::display::Render;
using tavik::display::RenderImports;

const char setup_code[] = R"(
import tavik.display.render as R
from tavik.display.accelerator import transform_render
R.render_ready()

class Style(object):
    xmaximum = ymaximum = None

class Displayable(object):
    style = Style()
    _clipping = False
    def render(self, w, h, st, at):
        return R.Render(w, h)

class State(object):
    size = None
    xtile = ytile = 1
    xpan = ypan = None
    crop = corner1 = corner2 = None
    crop_relative = False
    rotate = None
    maxsize = None
    zoom = 1.5
    xzoom = yzoom = 1
    rotate_pad = False
    nearest = None
    alpha = 1
    additive = 0
    subpixel = False

class Transform(object):
    st = at = st_offset = at_offset = child_st_base = 0
    def __init__(self):
        self.child = Displayable()
        self.state = State()
    def update_state(self):
        pass

d = Displayable()
transform = Transform()
width = 800
height = 600
)";

PyObject* namespace_() {
    static PyObject* globals = [] {
        embedded::import("tavik.display.render");
        PyObject* g = embedded::new_namespace();
        PyObject* result = PyRun_String(setup_code, Py_file_input, g, g);
        if (!result) {
            capi::print_exception();
            std::exit(1);
        }
        Py_DECREF(result);
        return g;
    }();
    return globals;
}

// Held by the namespace for the life of the program.
PyObject* get(const char* name) { return capi::dict_item(namespace_(), name).get(); }

const RenderImports& imports() {
    static const RenderImports r = [] {
        namespace_();
        try {
            return tavik::display::import_render();
        } catch (const capi::python_error&) {
            capi::print_exception();
            std::exit(1);
        }
    }();
    return r;
}

// A displayable rendered once; every later call of the same size and
// times is a hit.
void BM_render_cache_hit(benchmark::State& state) {
    const RenderImports& r = imports();
    PyObject* d = get("d");
    PyObject* w = get("width");
    PyObject* h = get("height");
    Py_DECREF(r.render(d, w, h, 1.0, 2.0, 0));
    for (auto _ : state) {
        PyObject* rv = r.render(d, w, h, 1.0, 2.0, 0);
        benchmark::DoNotOptimize(rv);
        Py_DECREF(rv);
    }
}
BENCHMARK(BM_render_cache_hit);

// The render module's sweep of dead nodes, as the frame loop calls it.
capi::owned mark_sweep() {
    capi::owned render = capi::owned::steal(embedded::import("tavik.display.render"));
    return capi::getattr(render.get(), "mark_sweep");
}

// The node is made through its type, filled by the native blit, and then
// dropped from the module's list of live nodes by a sweep every so often,
// as the frame loop does.
void BM_node_with_eight_children(benchmark::State& state) {
    const RenderImports& r = imports();
    PyObject* type = reinterpret_cast<PyObject*>(r.type);
    capi::owned args = capi::tuple_of(100.0, 100.0);
    capi::owned child = capi::call_tuple(type, args.get());
    capi::owned pos = capi::tuple_of(10, 20);
    capi::owned sweep = mark_sweep();
    int made = 0;
    for (auto _ : state) {
        capi::owned node = capi::call_tuple(type, args.get());
        for (int i = 0; i < 8; i++)
            r.vtable->blit(reinterpret_cast<Render*>(node.get()), child.get(), pos.get(), 0, nullptr);
        benchmark::DoNotOptimize(node.get());
        if (++made == 4096) {
            // The sweep kills the child too; a frame's children are live.
            state.PauseTiming();
            capi::call(sweep.get());
            child = capi::call_tuple(type, args.get());
            made = 0;
            state.ResumeTiming();
        }
    }
    capi::call(sweep.get());
}
BENCHMARK(BM_node_with_eight_children);

// An offset (through the state's crop) and a zoom; the child is a cache hit.
void BM_transform_render_offset_zoom(benchmark::State& state) {
    imports();
    PyObject* f = get("transform_render");
    PyObject* t = get("transform");
    capi::setattr(capi::getattr(t, "state").get(), "crop", capi::tuple_of(5, 7, 100, 100).get());
    capi::owned args = capi::tuple_of(t, 800, 600, 0, 0);
    capi::owned sweep = mark_sweep();
    int made = 0;
    for (auto _ : state) {
        try {
            capi::call_tuple(f, args.get());
        } catch (const capi::python_error&) {
            capi::print_exception();
            std::exit(1);
        }
        if (++made == 4096) {
            state.PauseTiming();
            capi::call(sweep.get());
            made = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_transform_render_offset_zoom);

}  // namespace
