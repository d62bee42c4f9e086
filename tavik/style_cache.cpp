// tavik.style's value caches: a style is built by handing every entry of
// its property dictionaries to its property function, and a lookup walks
// the built caches of the style and its parents.
#include "tavik/style_module.h"

#include <algorithm>
#include <utility>

namespace tavik::style::style_module {
namespace {

owned resolve(PyObject* name) {
    owned style = get_full_style(name);
    capi::check_cast(style.get(), &StyleCoreType, capi::none_is::refused);
    return style;
}

// Names the failing property and style for the script layer, then lets the
// property function's error go on.
[[noreturn]] void report_property_error(StyleCore* s, PyObject* key) {
    // Held while the message is made: if that fails, its error is raised
    // instead and the property function's error is released.
    capi::fetched_exception error;
    owned info = format("While processing the {} property of {}:", key, printable_name(s->name).get());
    owned game = capi::getattr(this_module.global("tavik").get(), "game");
    capi::setattr(game.get(), "exception_info", info.get());
    error.raise();
}

// Hands every entry of every property dictionary to its property function.
void fill_cache(StyleCore* s, PyObject** cache) {
    int slot_priorities[slot_count] = {};
    int priority = 1;
    owned dictionaries = owned::borrow(s->properties);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(dictionaries.get()); i++) {
        owned d = owned::borrow(PyList_GET_ITEM(dictionaries.get(), i));
        if (d.is_none()) capi::no_attribute("items");
        capi::check_exact(d.get(), &PyDict_Type, capi::none_is::refused);
        owned items = capi::check(PyDict_Items(d.get()));
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.get()); j++) {
            PyObject* pair = PyList_GET_ITEM(items.get(), j);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            PyObject* wrapper = PyDict_GetItem(property_functions, key);
            if (!wrapper) continue;
            property_function* function = reinterpret_cast<PropertyFunctionWrapper*>(wrapper)->function;
            if (!function) continue;
            if (function(cache, slot_priorities, priority, PyTuple_GET_ITEM(pair, 1)) == -1)
                report_property_error(s, key);
        }
        priority += 8;
    }
}

owned lookup_slot(StyleCore* self, int slot) {
    if (!self->built) build_style(self);
    StyleCore* current = self;
    PyObject* pending_left = Py_None;
    for (int moves = 0;;) {
        if (current->cache && current->cache[slot]) return owned::borrow(current->cache[slot]);
        if (pending_left == Py_None) pending_left = current->left_parent;
        if (current->parent_style != Py_None) {
            current = as_style(current->parent_style);
        } else if (pending_left != Py_None) {
            current = as_style(pending_left);
            pending_left = Py_None;
        } else {
            return capi::none();
        }
        if (++moves == max_moves) raise_too_complex(self);
    }
}

PyObject* get_unoffset(StyleCore* self, int slot, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject* result = capi::guard([&] {
            owned override = capi::find_override(as_object(self), &StyleCoreType, constants.get_unoffset);
            return override ? capi::call(override.get(), capi::py_int(slot).get()) : owned();
        });
        if (result || PyErr_Occurred()) return result;
    }
    return self->vtab->_get(self, slot - self->prefix_offset, 0);
}

}  // namespace

// Frees a cache and releases its values; the pointer is cleared first, as
// a released value can run script code that reaches the style.
void release_cache(StyleCore* s) {
    PyObject** cache = std::exchange(s->cache, nullptr);
    if (!cache) return;
    for (int i = 0; i < slot_count; i++) Py_XDECREF(cache[i]);
    PyMem_Free(cache);
}

void unbuild_style(StyleCore* s) {
    if (!s->built) return;
    release_cache(s);
    set_field(s->left_parent, capi::none());
    set_field(s->parent_style, capi::none());
    s->built = 0;
    s->building = 0;
}

void build_style(StyleCore* s) {
    if (s->built) return;
    if (s->building) {
        // Anonymous styles are caught too: their loop would never end.
        raise_exception(format("{} is part of a loop of recursive styles (is one of its own parents).",
                               printable_name(s->name).get()));
    }
    capi::recursion_guard scope(" while building a style's parents");
    owned keep = owned::borrow(as_object(s));
    s->building = 1;
    try {
        if (s->parent != Py_None) {
            owned parent_name = owned::borrow(s->parent);
            set_field(s->parent_style, resolve(parent_name.get()));
            build_style(as_style(s->parent_style));
        }
        if (s->name != Py_None) {
            owned name = owned::borrow(s->name);
            Py_ssize_t n = capi::length(name.get());
            if (n >= 2) {
                owned left_name = capi::check(PySequence_GetSlice(name.get(), 0, n - 1));
                set_field(s->left_parent, resolve(left_name.get()));
                build_style(as_style(s->left_parent));
            }
        }
        // A cache left by an earlier build goes before a new one is made.
        release_cache(s);
        if (s->properties == Py_None || PyList_GET_SIZE(s->properties) == 0) {
            s->building = 0;
            return;
        }
        auto* cache = static_cast<PyObject**>(PyMem_Malloc(slot_count * sizeof(PyObject*)));
        if (!cache) {
            PyErr_NoMemory();
            capi::fail();
        }
        std::fill_n(cache, slot_count, nullptr);
        s->cache = cache;
        fill_cache(s, cache);
    } catch (...) {
        // A failed build keeps nothing it wrote and is tried again whole.
        s->building = 0;
        release_cache(s);
        throw;
    }
    s->built = 1;
    s->building = 0;
}

[[noreturn]] void raise_too_complex(StyleCore* self) {
    raise_exception(format("{} is too complex. Check for loops in style inheritance.", as_object(self)));
}

PyObject* get(StyleCore* self, int index, int skip_dispatch) {
    return capi::guard([&] {
        if (!skip_dispatch) {
            if (owned override = capi::find_override(as_object(self), &StyleCoreType, constants.get))
                return capi::call(override.get(), capi::py_int(index).get());
        }
        return lookup_slot(self, index + self->prefix_offset);
    });
}

StyleCoreVtable style_vtable{&get, &get_unoffset};

}  // namespace tavik::style::style_module
