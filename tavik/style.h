// tavik.style as other native modules see it: the StyleCore record, its
// native method table, the form of a property function and the entry that
// registers one.
//
//   auto imports = tavik::style::import_style_core();
//   imports.register_function(name, &some_property_function);
#pragma once

#include "capi/capi.h"
#include "style_catalogue.h"

#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

namespace tavik::style {

// The cache: a state block of one slot per base property for each state,
// as the property table lists them.
inline constexpr int property_count = styledata::base_property_count;
inline constexpr int state_count = styledata::state_count;
inline constexpr int slot_count = property_count * state_count;

// The record and slot numbers are shared with modules built apart from
// this one; a changed table must be a deliberate change of that contract.
static_assert(property_count == 96, "the cache layout importers were built against");
static_assert(state_count == 6, "the cache layout importers were built against");

// State blocks by number; a slot is block * property_count + property index.
enum state_block : int {
    insensitive = 0,
    idle = 1,
    hover = 2,
    selected_insensitive = 3,
    selected_idle = 4,
    selected_hover = 5,
};

constexpr int slot_of(int block, int index) { return block * property_count + index; }

// The named blocks are the table's states, in its order.
static_assert(std::string_view(styledata::state_prefixes[insensitive]) == "insensitive_");
static_assert(std::string_view(styledata::state_prefixes[idle]) == "idle_");
static_assert(std::string_view(styledata::state_prefixes[hover]) == "hover_");
static_assert(std::string_view(styledata::state_prefixes[selected_insensitive]) == "selected_insensitive_");
static_assert(std::string_view(styledata::state_prefixes[selected_idle]) == "selected_idle_");
static_assert(std::string_view(styledata::state_prefixes[selected_hover]) == "selected_hover_");
static_assert(std::size(styledata::block_offsets) == state_count &&
              styledata::block_offsets[selected_hover] == slot_of(selected_hover, 0));

struct StyleCore;

// Slot order is part of the contract with importers.  Each returns a new
// reference, or null with the error set; with skip_dispatch clear, a script
// subclass's own method of the same name is called instead.
struct StyleCoreVtable {
    PyObject* (*_get)(StyleCore* self, int index, int skip_dispatch);
    PyObject* (*_get_unoffset)(StyleCore* self, int slot, int skip_dispatch);
};

struct StyleCore {
    PyObject_HEAD StyleCoreVtable* vtab;
    PyObject* name;
    PyObject* parent;
    PyObject* properties;
    PyObject* prefix;
    PyObject* help;
    int built;
    int building;
    PyObject* parent_style;
    PyObject* left_parent;
    PyObject** cache;  // slot_count references (null where unset), or null
    int prefix_offset;
};

// Writes a value into the slots it wins: a slot is written when the
// function's priority is at least slot_priorities[slot], which then takes
// that priority.  0, or -1 with the error set.
using property_function = int(PyObject** cache, int* slot_priorities, int priority, PyObject* value);

using register_property_function_type = void(PyObject* name, property_function* function);

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_function<register_property_function_type> register_property_function{
    "tavik.style", "register_property_function", "void (PyObject *, __pyx_t_5tavik_5style_property_function)"};
}  // namespace published

// What a module that builds on styles holds after its initialisation.
struct StyleCoreImports {
    PyTypeObject* style_core;
    StyleCoreVtable* vtable;
    register_property_function_type* register_function;
};

// Refuses a tavik.style built with another record or entry signature.  Some
// modules name the size found before the size they were built with in the
// wrong-size message.
inline StyleCoreImports import_style_core(styledata::size_order order = styledata::size_order::built_first) {
    StyleCoreImports imports;
    capi::owned module = capi::import_module("tavik.style");
    capi::owned found = capi::getattr(module.get(), "StyleCore");
    if (!PyType_Check(found.get()))
        capi::raise_format(PyExc_TypeError, "%.200s.%.200s is not a type object", "tavik.style", "StyleCore");
    auto* type = reinterpret_cast<PyTypeObject*>(found.get());
    Py_ssize_t built = sizeof(StyleCore), size = type->tp_basicsize;
    bool found_first = order == styledata::size_order::found_first;
    if (size != built)
        capi::raise_format(PyExc_ValueError, "%.200s.%.200s has the wrong size, try recompiling. Expected %zd, got %zd",
                           "tavik.style", "StyleCore", found_first ? size : built, found_first ? built : size);
    imports.style_core = reinterpret_cast<PyTypeObject*>(found.release());  // held for the process
    imports.vtable = capi::import_vtable<StyleCoreVtable>(imports.style_core);
    capi::import_function(published::register_property_function, imports.register_function);
    return imports;
}

// The names and objects assign_prefixed uses, made once by each module.
struct duplication_names {
    PyObject *duplicatable, *args, *copy, *prefix, *duplicate, *unique, *no_arguments;
};

inline duplication_names make_duplication_names() {
    auto name = [](const char* text) { return capi::check(PyString_InternFromString(text)).release(); };
    return {name("_duplicatable"),     name("_args"), name("copy"), name("prefix"), name("_duplicate"), name("_unique"),
            capi::tuple_of().release()};
}

// The prefixed write of a displayable-valued property: the slot receives
// the value, or a duplicate made for the state's prefix when the value asks
// for one.  A failure is reported here and leaves the slot as it was.
inline void assign_prefixed(int index, PyObject** cache, int* slot_priorities, int priority, PyObject* value,
                            PyObject* prefix, const duplication_names& names) noexcept {
    if (slot_priorities[index] > priority) return;
    capi::owned stored = capi::owned::borrow(value);
    if (value != Py_None) {
        // Shown as an uncaught error would be (and recorded as the last one),
        // then reported as ignored.
        bool made = capi::report_failure(
            "tavik.style.assign_prefixed",
            [&] {
                if (capi::truth(capi::getattr(value, names.duplicatable).get())) {
                    capi::owned copy;
                    {
                        capi::owned arguments = capi::getattr(value, names.args);
                        copy = capi::getattr(arguments.get(), names.copy);
                    }
                    capi::owned keywords = capi::check(PyDict_New());
                    capi::set_dict_item(keywords.get(), names.prefix, prefix);
                    capi::owned new_arguments = capi::call_tuple(copy.get(), names.no_arguments, keywords.get());
                    capi::owned duplicate = capi::getattr(value, names.duplicate);
                    stored = capi::call(duplicate.get(), new_arguments.get());
                    capi::owned unique = capi::getattr(stored.get(), names.unique);
                    capi::call_tuple(unique.get(), names.no_arguments);
                }
            },
            capi::unraisable::as_uncaught);
        if (!made) return;
    }
    slot_priorities[index] = priority;
    capi::set_field(cache[index], std::move(stored));
}

}  // namespace tavik::style
