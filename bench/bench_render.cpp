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
        PyObject* g = PyDict_New();
        PyDict_SetItemString(g, "__builtins__", PyEval_GetBuiltins());
        PyObject* result = PyRun_String(setup_code, Py_file_input, g, g);
        if (!result) {
            PyErr_Print();
            std::exit(1);
        }
        Py_DECREF(result);
        return g;
    }();
    return globals;
}

PyObject* get(const char* name) { return PyDict_GetItemString(namespace_(), name); }

const RenderImports& imports() {
    static const RenderImports r = [] {
        namespace_();
        try {
            return tavik::display::import_render();
        } catch (const capi::python_error&) {
            PyErr_Print();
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

// The node is made through its type, filled by the native blit, and then
// dropped from the module's list of live nodes by a sweep every so often,
// as the frame loop does.
void BM_node_with_eight_children(benchmark::State& state) {
    const RenderImports& r = imports();
    PyObject* type = reinterpret_cast<PyObject*>(r.type);
    PyObject* size = PyFloat_FromDouble(100.0);
    PyObject* args = PyTuple_Pack(2, size, size);
    PyObject* child = PyObject_Call(type, args, nullptr);
    PyObject* pos = capi::tuple_of(10, 20).release();
    PyObject* sweep = PyObject_GetAttrString(embedded::import("tavik.display.render"), "mark_sweep");
    int made = 0;
    for (auto _ : state) {
        PyObject* node = PyObject_Call(type, args, nullptr);
        for (int i = 0; i < 8; i++) r.vtable->blit(reinterpret_cast<Render*>(node), child, pos, 0, nullptr);
        benchmark::DoNotOptimize(node);
        Py_DECREF(node);
        if (++made == 4096) {
            // The sweep kills the child too; a frame's children are live.
            state.PauseTiming();
            capi::call(sweep);
            Py_DECREF(child);
            child = PyObject_Call(type, args, nullptr);
            made = 0;
            state.ResumeTiming();
        }
    }
    capi::call(sweep);
    Py_DECREF(sweep);
    Py_DECREF(pos);
    Py_DECREF(child);
    Py_DECREF(args);
    Py_DECREF(size);
}
BENCHMARK(BM_node_with_eight_children);

// An offset (through the state's crop) and a zoom; the child is a cache hit.
void BM_transform_render_offset_zoom(benchmark::State& state) {
    imports();
    PyObject* f = get("transform_render");
    PyObject* t = get("transform");
    PyObject* state_obj = PyObject_GetAttrString(t, "state");
    PyObject* crop = capi::tuple_of(5, 7, 100, 100).release();
    PyObject_SetAttrString(state_obj, "crop", crop);
    PyObject* args = capi::tuple_of(t, 800, 600, 0, 0).release();
    PyObject* sweep = PyObject_GetAttrString(embedded::import("tavik.display.render"), "mark_sweep");
    int made = 0;
    for (auto _ : state) {
        PyObject* rv = PyObject_Call(f, args, nullptr);
        if (!rv) {
            PyErr_Print();
            std::exit(1);
        }
        Py_DECREF(rv);
        if (++made == 4096) {
            state.PauseTiming();
            capi::call(sweep);
            made = 0;
            state.ResumeTiming();
        }
    }
    Py_DECREF(sweep);
    Py_DECREF(args);
    Py_DECREF(crop);
    Py_DECREF(state_obj);
}
BENCHMARK(BM_transform_render_offset_zoom);

}  // namespace
