// The matrix paths the renderers take per vertex and per node: the native
// transform entry and the product.
#include "tavik/display/matrix.h"
#include "tests/embedded.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using tavik::display::Matrix;

// rotate(x, y, z) * offset(...): a matrix with no zero entries to skip.
PyObject* sample(const char* expression) {
    static PyObject* globals = embedded::module_globals("tavik.display.matrix");
    PyObject* m = PyRun_String(expression, Py_eval_input, globals, globals);
    if (!m) {
        capi::print_exception();
        std::exit(1);
    }
    return m;
}

void BM_transform_xy(benchmark::State& state) {
    PyObject* o = sample("rotate(10, 20, 30) * offset(1, 2, 3)");
    auto* m = reinterpret_cast<Matrix*>(o);
    float x = 1.5f, y = -2.5f;
    for (auto _ : state) {
        float ox, oy;
        m->vtab->transform_xy(m, &ox, &oy, x, y, 0.0f, 1.0f);
        benchmark::DoNotOptimize(ox);
        benchmark::DoNotOptimize(oy);
        x += 1.0f;
    }
    Py_DECREF(o);
}
BENCHMARK(BM_transform_xy);

void BM_is_unit_aligned(benchmark::State& state) {
    PyObject* o = sample("rotate(0, 0, 90)");
    auto* m = reinterpret_cast<Matrix*>(o);
    for (auto _ : state) benchmark::DoNotOptimize(m->vtab->is_unit_aligned(m, 0));
    Py_DECREF(o);
}
BENCHMARK(BM_is_unit_aligned);

// Through the interpreter's operator, as the first renderer multiplies;
// includes the one allocation of the result.
void BM_product(benchmark::State& state) {
    PyObject* a = sample("rotate(10, 20, 30)");
    PyObject* b = sample("offset(1, 2, 3)");
    for (auto _ : state) {
        capi::owned product = capi::multiply(a, b);
        benchmark::DoNotOptimize(product.get());
    }
    Py_DECREF(a);
    Py_DECREF(b);
}
BENCHMARK(BM_product);

}  // namespace
