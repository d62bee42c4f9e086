// Styles: building one with 20 properties over a parent chain of 3, and
// reading a property through the value cache.
#include "tavik/style.h"
#include "tests/embedded.h"

#include <benchmark/benchmark.h>

namespace {

using capi::owned;
using tavik::style::StyleCore;

// Measures building styles and reading their properties on one chain of three: leaf over middle
// over top. The constructor makes the styles through the Python module but builds none of them;
// the benchmarks do that with build_style and undo it with unbuild_style. They share a single
// chain, so each one sees the built or unbuilt state the previous one left, and those that need a
// built leaf build it before their timed loop.
struct chain {
    owned style_module, top, middle, leaf;

    chain() {
        for (const char* name : {"tavik.easy", "tavik.game", "tavik.styledata.style_functions",
                                 "tavik.styledata.style_hover_functions", "tavik.styledata.style_selected_functions"})
            Py_XDECREF(embedded::import(name));
        style_module = owned::steal(embedded::import("tavik.style"));
        capi::call_method(style_module.get(), "reset");
        // Fetched after reset, so that the entries go into the dictionary reset leaves in place.
        owned styles = capi::getattr(style_module.get(), "styles");
        owned style_class = capi::getattr(style_module.get(), "StyleCore");
        auto make = [&](const char* name, const char* parent, const char* source) {
            owned names = owned::steal(embedded::new_namespace());
            owned properties = capi::check(PyRun_String(source, Py_eval_input, names.get(), nullptr));
            owned key = capi::tuple_of(capi::py_str(name).get());
            // The parent is passed by name, as a string or None, while the style itself is entered
            // in styles under a one-item tuple such as ('middle',).
            owned args = capi::tuple_of(parent ? capi::py_str(parent).get() : Py_None, properties.get(), key.get());
            owned s = capi::call_tuple(style_class.get(), args.get());
            capi::set_dict_item(styles.get(), key.get(), s.get());
            return s;
        };
        top = make("top", nullptr, "{'color': (1, 2, 3, 255), 'size': 22, 'font': 'a.ttf', 'xalign': 0.5}");
        middle = make("middle", "top", "{'hover_color': (4, 5, 6, 255), 'padding': (4, 8)}");
        leaf = make("leaf", "middle",
                    "{'xpos': 1, 'ypos': 2, 'xoffset': 3, 'yoffset': 4, 'xminimum': 5, 'yminimum': 6,"
                    " 'xmaximum': 7, 'ymaximum': 8, 'xfill': True, 'yfill': False, 'spacing': 9,"
                    " 'first_spacing': 10, 'bold': True, 'italic': False, 'hover_font': 'b.ttf',"
                    " 'selected_size': 30, 'margin': (1, 2, 3, 4), 'pos': (5, 6), 'xysize': (7, 8),"
                    " 'underline': False}");
    }

    // A borrowed pointer, valid while the owned reference lives and only for an object made by the
    // module's StyleCore.
    StyleCore* core(const owned& o) const { return reinterpret_cast<StyleCore*>(o.get()); }
    void build(const owned& s) const { capi::call(capi::getattr(style_module.get(), "build_style").get(), s.get()); }
};

chain& fixture() {
    static chain* c = new chain;  // lives as long as the interpreter
    return *c;
}

// The leaf alone, over parents that stay built.
void build_leaf(benchmark::State& state) {
    chain& c = fixture();
    // Builds the parents outside the timing and gives the first unbuild a built leaf to undo.
    c.build(c.leaf);
    owned build = capi::getattr(c.style_module.get(), "build_style");
    owned unbuild = capi::getattr(c.style_module.get(), "unbuild_style");
    for (auto _ : state) {
        // Both halves are timed: the result is an unbuild plus a build.
        capi::call(unbuild.get(), c.leaf.get());
        capi::call(build.get(), c.leaf.get());
    }
}

// All three styles, parents first.
void build_chain(benchmark::State& state) {
    chain& c = fixture();
    owned build = capi::getattr(c.style_module.get(), "build_style");
    owned unbuild = capi::getattr(c.style_module.get(), "unbuild_style");
    for (auto _ : state) {
        for (const owned* s : {&c.leaf, &c.middle, &c.top}) capi::call(unbuild.get(), s->get());
        // Only the leaf is passed; the loop relies on this one call to build middle and top again
        // as well.
        capi::call(build.get(), c.leaf.get());
    }
}

// A read through the native method table, as Style's descriptors make it:
// found in the style itself, or two parents up.
template <int Index>
void read_cached(benchmark::State& state) {
    chain& c = fixture();
    c.build(c.leaf);
    StyleCore* leaf = c.core(c.leaf);
    for (auto _ : state) {
        // The call returns a reference that must be dropped on each pass, and Py_DECREF takes no
        // null, so even an unset property has to give an object.
        PyObject* value = leaf->vtab->_get(leaf, Index, 0);
        benchmark::DoNotOptimize(value);
        Py_DECREF(value);
    }
}

BENCHMARK(build_leaf);
BENCHMARK(build_chain);
// The number is the index handed to _get and the name is only a label, so they must change
// together. In the chain, xpos is set by the leaf itself and plain size only by top.
BENCHMARK(read_cached<70>)->Name("read_cached/own_xpos");
BENCHMARK(read_cached<60>)->Name("read_cached/size_two_parents_up");
BENCHMARK(read_cached<94>)->Name("read_cached/unset_whole_chain");

}  // namespace
