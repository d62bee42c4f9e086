// The one template of the ten property-function modules.  Each module is a
// prefix with its priority and its state blocks (a module_row); each of its
// 131 functions is a property_row's write steps, instantiated here with the
// slot numbers, addend and conversions fixed at compile time.  The rows come
// from the one table of properties, through the generated header.
//
// A write step takes its source (the value, an element of it or a
// constant), converts it where the row says, then writes it into the
// property's slot of every state block of the module, each slot only where
// the step's priority is at least the slot's.  A module without state blocks
// computes and discards, so that its values are checked like the others.
#pragma once

#include "tavik/style.h"

#include "style_catalogue.h"

#include <array>
#include <string>
#include <utility>

namespace tavik::styledata {

using capi::owned;
using style::property_function;

// What one module makes at its initialisation and keeps for the process.
template <const module_row& M>
struct module_state {
    static inline capi::module_handle module;
    static inline PyObject* half;                                // 0.5, an anchor of xcenter and ycenter
    static inline PyObject* zero;                                // 0, the anchors of area
    static inline PyObject* state_prefixes[style::state_count];  // by block
    static inline style::duplication_names names;
    static inline std::string source_file;  // of the property functions
    static inline std::string helper_file;  // of the element helpers
};

// value[k], read in place from an exact list or tuple long enough for it.
inline owned element(PyObject* value, Py_ssize_t k) {
    if (PyList_CheckExact(value)) {
        if (PyList_GET_SIZE(value) > k) return owned::borrow(PyList_GET_ITEM(value, k));
    } else if (PyTuple_CheckExact(value)) {
        if (PyTuple_GET_SIZE(value) > k) return owned::borrow(PyTuple_GET_ITEM(value, k));
    } else if (PySequenceMethods* sequence = Py_TYPE(value)->tp_as_sequence; sequence && sequence->sq_item) {
        return capi::check(sequence->sq_item(value, k));
    }
    owned index = capi::py_int(k);
    return capi::get_item(value, index.get());
}

template <const module_row& M>
owned element_helper(PyObject* value, const char* helper, Py_ssize_t k, Py_ssize_t needs = -1,
                     Py_ssize_t fallback = 0) {
    return capi::traced([&] { return std::string(M.short_name) + "." + helper; },
                        [&] {
                            if (needs >= 0 && capi::length(value) < needs) k = fallback;
                            return element(value, k);
                        },
                        module_state<M>::helper_file.c_str(), 0);
}

template <const module_row& M>
owned conversion_function(conversion c) {
    const capi::module_handle& module = module_state<M>::module;
    switch (c) {
        case conversion::color:
        case conversion::displayable_or_none: {
            owned easy = capi::getattr(module.global("tavik").get(), "easy");
            return capi::getattr(easy.get(), c == conversion::color ? "color" : "displayable_or_none");
        }
        case conversion::none_is_null: return module.global("none_is_null");
        case conversion::expand_outlines: return module.global("expand_outlines");
        case conversion::expand_focus_mask: return module.global("expand_focus_mask");
        case conversion::expand_anchor: return module.global("expand_anchor");
        case conversion::none: break;
    }
    return {};
}

// The object a step writes: its source, converted where the row says.
template <const module_row& M, write_step Step>
owned step_value(PyObject* value) {
    owned source;
    if constexpr (Step.from == source::value) {
        source = owned::borrow(value);
    } else if constexpr (Step.from == source::half) {
        source = owned::borrow(module_state<M>::half);
    } else if constexpr (Step.from == source::zero) {
        source = owned::borrow(module_state<M>::zero);
    } else if constexpr (Step.from == source::true_object) {
        source = owned::borrow(Py_True);
    } else if constexpr (Step.from == source::item) {
        constexpr const char* helpers[] = {"index_0", "index_1", "index_2", "index_3"};
        source = element_helper<M>(value, helpers[Step.item], Step.item);
    } else if constexpr (Step.from == source::index_2_or_0) {
        source = element_helper<M>(value, "index_2_or_0", 2, 3, 0);
    } else {
        source = element_helper<M>(value, "index_3_or_1", 3, 4, 1);
    }
    if constexpr (Step.convert == conversion::none) {
        return source;
    } else {
        owned function = conversion_function<M>(Step.convert);
        return capi::call(function.get(), source.get());
    }
}

// A direct write: the slot takes the object when the priority wins.
inline void write(PyObject** cache, int* slot_priorities, int slot, int priority, PyObject* object) {
    if (priority < slot_priorities[slot]) return;
    slot_priorities[slot] = priority;
    capi::set_field(cache[slot], object);
}

template <const module_row& M, write_step Step, std::size_t... S>
void write_states(PyObject** cache, int* slot_priorities, int priority, PyObject* object, std::index_sequence<S...>) {
    if constexpr (Step.prefixed) {
        (style::assign_prefixed(style::slot_of(M.states[S], Step.target), cache, slot_priorities, priority, object,
                                module_state<M>::state_prefixes[M.states[S]], module_state<M>::names),
         ...);
    } else {
        (write(cache, slot_priorities, style::slot_of(M.states[S], Step.target), priority, object), ...);
    }
}

template <const module_row& M, int Position, int S>
void run_step(PyObject** cache, int* slot_priorities, int priority, PyObject* value) {
    constexpr write_step step = property_rows[Position].steps[S];
    constexpr bool computes = step.convert != conversion::none || step.from == source::item ||
        step.from == source::index_2_or_0 || step.from == source::index_3_or_1;
    if constexpr (M.state_count == 0 && !computes) {
        return;
    } else {
        owned object = step_value<M, step>(value);
        if constexpr (M.state_count > 0) {
            const int p = priority + M.priority + property_rows[Position].addend;
            write_states<M, step>(cache, slot_priorities, p, object.get(), std::make_index_sequence<M.state_count>());
        }
    }
}

template <const module_row& M, int Position>
int property_writer(PyObject** cache, int* slot_priorities, int priority, PyObject* value) noexcept {
    constexpr int steps = property_rows[Position].step_count;
    return capi::guard_status([&] {
        capi::traced(
            [] { return std::string(M.short_name) + "." + M.prefix + property_rows[Position].name + "_property"; },
            [&] {
                [&]<int... S>(std::integer_sequence<int, S...>) {
                    (run_step<M, Position, S>(cache, slot_priorities, priority, value), ...);
                }
                (std::make_integer_sequence<int, steps>());
            },
            module_state<M>::source_file.c_str(), 0);
    });
}

template <const module_row& M, int... P>
constexpr auto function_table(std::integer_sequence<int, P...>) {
    return std::array<property_function*, sizeof...(P)>{&property_writer<M, P>...};
}

template <const module_row& M>
void init_body(PyObject* module) {
    using state = module_state<M>;
    state::module.bind(module);
    capi::bind_builtins(module);
    if (!state::half) {
        state::half = capi::py_float(0.5).release();
        state::zero = capi::py_int(0).release();
        for (int block = 0; block < style::state_count; block++)
            state::state_prefixes[block] =
                capi::check(PyString_InternFromString(styledata::state_prefixes[block])).release();
        state::names = style::make_duplication_names();
    }
    PyObject* registered[property_row_count];
    for (int i = 0; i < property_row_count; i++) {
        std::string name = std::string(M.prefix) + property_rows[i].name;
        registered[i] = capi::check(PyString_InternFromString(name.c_str())).release();
    }

    style::StyleCoreImports imports = style::import_style_core(M.wrong_size);

    capi::add(module, "tavik", capi::import_relative(module, "tavik"));
    const char* const conversions[] = {"none_is_null", "expand_focus_mask", "expand_outlines", "expand_anchor"};
    owned fromlist = capi::check(PyList_New(0));
    for (const char* name : conversions) capi::append(fromlist.get(), capi::py_str(name).get());
    owned styleutil = capi::import_relative(module, "tavik.styledata.styleutil", fromlist.get());
    for (const char* name : conversions) capi::add(module, name, capi::import_from(styleutil.get(), name));

    static constexpr auto functions = function_table<M>(std::make_integer_sequence<int, property_row_count>());
    for (int i = 0; i < property_row_count; i++) imports.register_function(registered[i], functions[i]);
}

// `line` is the generated init function's, in the module's own source.
template <const module_row& M>
void init_property_module(int line = __builtin_LINE()) {
    module_state<M>::source_file = std::string("gen/") + M.short_name;
    module_state<M>::helper_file = "include/style_common";
    const std::string frame = std::string("init ") + M.short_name;
    capi::init_module_named(M.qualified_name, frame.c_str(), capi::no_functions, init_body<M>,
                            module_state<M>::source_file.c_str(), line);
}

}  // namespace tavik::styledata
