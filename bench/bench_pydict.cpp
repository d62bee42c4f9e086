// find_changes on dictionaries of 10 to 100,000 items with 1% of the values
// rebound, as a rollback sees them; and the snapshot itself (one sort).
#include "capi/capi.h"
#include "tests/embedded.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

capi::owned attribute(const char* name) {
    static PyObject* pydict = embedded::import("tavik.pydict");
    return capi::getattr(pydict, name);
}

// A dictionary of n float keys, and a copy with 1% of the values (at least
// one) bound to new objects, with a snapshot of each.  The keys are made in
// shuffled order, so that the dictionary's order says nothing of their
// addresses.
struct fixture {
    capi::owned before, after, old_snapshot, new_snapshot;

    fixture(PyObject* type, long n, unsigned seed) {
        std::vector<long> order(n);
        std::iota(order.begin(), order.end(), 0L);
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        before = capi::check(PyDict_New());
        for (long i : order) {
            capi::owned key = capi::py_float(double(i) + 0.5);
            capi::owned value = capi::py_int(i);
            capi::set_dict_item(before.get(), key.get(), value.get());
        }
        after = capi::dict_copy(before.get());
        long changed = std::max(1L, n / 100);
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        for (long i = 0; i < changed && PyDict_Next(before.get(), &pos, &key, &value); i++) {
            capi::owned fresh = capi::py_float(-1.0 - double(i));
            capi::set_dict_item(after.get(), key, fresh.get());
        }
        old_snapshot = capi::call(type, before.get());
        new_snapshot = capi::call(type, after.get());
    }
};

// Several fixtures of one size, taken in turn: the same input every time
// lets the processor learn a small sort's branches, which no rollback sees.
class fixtures {
public:
    explicit fixtures(long n) : type_(attribute("DictItems")) {
        long count = std::clamp(200000 / std::max(n, 1L), 1L, 16L);
        for (long i = 0; i < count; i++) all_.emplace_back(type_.get(), n, static_cast<unsigned>(i + 1));
    }
    PyObject* type() const { return type_.get(); }
    const fixture& next() {
        if (++current_ == all_.size()) current_ = 0;
        return all_[current_];
    }

private:
    capi::owned type_;
    std::vector<fixture> all_;
    std::size_t current_ = 0;
};

void find_changes(benchmark::State& state) {
    fixtures cases(state.range(0));
    capi::owned function = attribute("find_changes");
    for (auto _ : state) {
        const fixture& f = cases.next();
        capi::owned changes = capi::call(function.get(), f.old_snapshot.get(), f.new_snapshot.get(), Py_None);
        benchmark::DoNotOptimize(changes.get());
    }
    state.SetComplexityN(state.range(0));
}

void take_snapshot(benchmark::State& state) {
    fixtures cases(state.range(0));
    for (auto _ : state) {
        capi::owned snap = capi::call(cases.type(), cases.next().before.get());
        benchmark::DoNotOptimize(snap.get());
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(find_changes)->Arg(10)->Arg(1000)->Arg(100000)->Complexity();
BENCHMARK(take_snapshot)->Arg(10)->Arg(1000)->Arg(100000)->Complexity();

}  // namespace
