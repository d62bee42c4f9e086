// tavik.style as other native modules see it: the StyleCore record, its
// native method table, the form of a property function and the entry that
// registers one.
//
//   auto imports = tavik::style::import_style_core();
//   imports.register_function(name, &some_property_function);
#pragma once

#include "capi/capi.h"

#include <cstddef>

namespace tavik::style {

// The cache: six state blocks of one slot per base property.
inline constexpr int property_count = 96;
inline constexpr int state_count = 6;
inline constexpr int slot_count = property_count * state_count;

// State blocks by number; a slot is block * property_count + property index.
enum state_block : int {
    insensitive = 0,
    idle = 1,
    hover = 2,
    selected_insensitive = 3,
    selected_idle = 4,
    selected_hover = 5,
};

constexpr int slot_of(int block, int index) {
    return block * property_count + index;
}

struct StyleCore;

// Slot order is part of the contract with importers.  Each returns a new
// reference, or null with the error set; with skip_dispatch clear, a script
// subclass's own method of the same name is called instead.
struct StyleCoreVtable {
    PyObject* (*_get)(StyleCore* self, int index, int skip_dispatch);
    PyObject* (*_get_unoffset)(StyleCore* self, int slot, int skip_dispatch);
};

struct StyleCore {
    PyObject_HEAD
    StyleCoreVtable* vtab;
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
inline constexpr char register_property_function_signature[] =
    "void (PyObject *, __pyx_t_5tavik_5style_property_function)";

// What a module that builds on styles holds after its initialisation.
struct StyleCoreImports {
    PyTypeObject* style_core;
    StyleCoreVtable* vtable;
    register_property_function_type* register_function;
};

// Refuses a tavik.style built with another record or entry signature.
inline StyleCoreImports import_style_core() {
    StyleCoreImports imports;
    imports.style_core = capi::import_type("tavik.style", "StyleCore", sizeof(StyleCore));
    imports.vtable = capi::import_vtable<StyleCoreVtable>(imports.style_core);
    capi::import_function("tavik.style", "register_property_function", imports.register_function,
                          register_property_function_signature);
    return imports;
}

}  // namespace tavik::style
