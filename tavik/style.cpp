// tavik.style: styles and their value caches, the registry of property
// functions that fill the caches, the table of named styles, and the
// functions that build, find, inspect, rebuild and back up styles.
//
// Module attributes that script code may rebind (styles, Style, tavik,
// style_name_to_string, copy_properties, ...) are looked up in the module's
// namespace at each use, never kept.
#include "tavik/style.h"

#include "style_catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

using capi::owned;
using tavik::style::property_count;
using tavik::style::property_function;
using tavik::style::slot_count;
using tavik::style::StyleCore;
using tavik::style::StyleCoreVtable;
namespace property = tavik::styledata::property;

extern PyTypeObject StyleCoreType;
extern PyTypeObject PropertyFunctionWrapperType;

struct PropertyFunctionWrapper {
    PyObject_HEAD
    property_function* function;
};

// ---------------------------------------------------------- module state

capi::module_handle this_module;
PyObject* property_functions;  // the registry: registered name -> wrapper

// Interned names and texts, made once at import.
struct {
    PyObject *underscore, *text_suffix, *default_name, *insensitive_child, *get, *get_unoffset;
    PyObject* states[tavik::style::state_count];  // by block number
} constants;

// How far one lookup or inspection walks before it calls the chain a loop.
constexpr int max_moves = 100;

StyleCore* as_style(PyObject* o) { return reinterpret_cast<StyleCore*>(o); }
PyObject* as_object(StyleCore* s) { return reinterpret_cast<PyObject*>(s); }
bool is_style(PyObject* o) { return capi::is_instance(o, &StyleCoreType); }

owned global(const char* name) { return this_module.global(name); }

owned interned(const char* text) {
    return capi::check(PyString_InternFromString(text));
}

owned format(const char* pattern, std::initializer_list<PyObject*> arguments) {
    owned method = capi::getattr(capi::py_str(pattern).get(), "format");
    owned tuple = capi::make_tuple(arguments);
    return capi::call_tuple(method.get(), tuple.get());
}

[[noreturn]] void raise_exception(owned message) {
    capi::raise_with(PyExc_Exception, message.get());
}

[[noreturn]] void raise_no_attribute(const char* name) {
    capi::raise_format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", name);
}

using capi::append;
using capi::contains;
using capi::item;
using capi::set_field;
using capi::set_item;
using capi::subscript;

owned one_entry_dict(PyObject* key, PyObject* value) {
    owned d = capi::check(PyDict_New());
    capi::check_status(PyDict_SetItem(d.get(), key, value));
    return d;
}

// A call with keyword arguments given as (name, value) pairs.
owned call_with_keyword(PyObject* callable, PyObject* positional, const char* keyword, PyObject* value) {
    owned args = capi::make_tuple({positional});
    owned kwds = capi::check(PyDict_New());
    capi::check_status(PyDict_SetItemString(kwds.get(), keyword, value));
    return capi::call_tuple(callable, args.get(), kwds.get());
}

// `mapping.get(key, None)` through the object's own method.
owned lookup(PyObject* mapping, PyObject* key) {
    owned method = capi::getattr(mapping, "get");
    return capi::call(method.get(), key, Py_None);
}

// ---------------------------------------------------------- names

owned style_name_to_string(PyObject* name) {
    if (name == Py_None) return capi::py_str("anonymous style");
    owned text = capi::check(PyNumber_Add(capi::py_str("style ").get(), item(name, 0).get()));
    Py_ssize_t n = capi::length(name);
    for (Py_ssize_t i = 1; i < n; i++) {
        owned part = format("['{}']", {item(name, i).get()});
        text = capi::check(PyNumber_Add(text.get(), part.get()));
    }
    return text;
}

// The printable name, through the module attribute a script may rebind.
owned printable_name(PyObject* name) {
    return capi::call(global("style_name_to_string").get(), name);
}

owned get_tuple_name(PyObject* s) {
    if (is_style(s)) return owned::borrow(as_style(s)->name);
    if (PyTuple_Check(s) || s == Py_None) return owned::borrow(s);
    return capi::make_tuple({s});
}

[[noreturn]] void raise_missing(PyObject* name) {
    owned message = capi::check(PyNumber_Remainder(capi::py_str("Style %r does not exist.").get(), name));
    raise_exception(message);
}

owned make_style(PyObject* parent, PyObject* name) {
    return call_with_keyword(global("Style").get(), parent, "name", name);
}

// The style stored under (name,), or a new one made from the parent that
// find_parent gives, stored there before it is returned.
template <class F>
owned find_or_make(PyObject* name, F find_parent) {
    owned key = capi::make_tuple({name});
    owned found = lookup(global("styles").get(), key.get());
    if (!found.is_none()) return found;
    owned parent = find_parent();
    owned style = make_style(parent.get(), key.get());
    set_item(global("styles").get(), key.get(), style.get());
    return style;
}

owned get_style(PyObject* name) {
    return find_or_make(name, [name] {
        capi::recursion_guard scope(" while finding a style's parents");
        auto parts = capi::unpack<3>(capi::call_method(name, "partition", constants.underscore).get());
        if (!capi::truth(parts[2].get())) raise_missing(name);
        owned parent_name = parts[2];
        if (!capi::truth(parts[0].get())) {
            owned rest = capi::check(PySequence_GetSlice(name, 1, PY_SSIZE_T_MAX));
            parts = capi::unpack<3>(capi::call_method(rest.get(), "partition", constants.underscore).get());
            if (!capi::truth(parts[2].get())) raise_missing(name);
            parent_name = capi::check(PyNumber_Add(constants.underscore, parts[2].get()));
        }
        try {
            return get_style(parent_name.get());
        } catch (const capi::python_error&) {
            PyErr_Clear();
            raise_missing(name);
        }
    });
}

// Like get_style, but a name without a derived parent inherits "default".
owned get_or_create_style(PyObject* name) {
    return find_or_make(name, [name] {
        capi::recursion_guard scope(" while creating a style's parents");
        auto parts = capi::unpack<3>(capi::call_method(name, "partition", constants.underscore).get());
        if (!capi::truth(parts[0].get()) || !capi::truth(parts[2].get())) return owned::borrow(constants.default_name);
        return get_or_create_style(parts[2].get());
    });
}

owned get_full_style(PyObject* name) {
    owned found = lookup(global("styles").get(), name);
    if (!found.is_none()) return found;
    owned style = get_style(item(name, 0).get());
    Py_ssize_t n = capi::length(name);
    for (Py_ssize_t i = 1; i < n; i++) style = subscript(style.get(), item(name, i).get());
    return style;
}

// ---------------------------------------------------------- the cache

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

owned resolve(PyObject* name) {
    owned style = get_full_style(name);
    capi::check_cast(style.get(), &StyleCoreType, false);
    return style;
}

void build_style(StyleCore* s);

// Names the failing property and style for the script layer, then lets the
// property function's error go on.
[[noreturn]] void report_property_error(StyleCore* s, PyObject* key) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // Held while the message is made: if that fails, its error is raised
    // instead and the property function's error is released with these.
    owned held_type = owned::steal(type), held_value = owned::steal(value), held_traceback = owned::steal(traceback);
    owned info = format("While processing the {} property of {}:", {key, printable_name(s->name).get()});
    owned game = capi::getattr(global("tavik").get(), "game");
    capi::setattr(game.get(), "exception_info", info.get());
    PyErr_Restore(held_type.release(), held_value.release(), held_traceback.release());
    capi::fail();
}

// Hands every entry of every property dictionary to its property function.
void fill_cache(StyleCore* s, PyObject** cache) {
    int slot_priorities[slot_count] = {};
    int priority = 1;
    owned dictionaries = owned::borrow(s->properties);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(dictionaries.get()); i++) {
        owned d = owned::borrow(PyList_GET_ITEM(dictionaries.get(), i));
        if (d.is_none()) raise_no_attribute("items");
        capi::check_exact(d.get(), &PyDict_Type, false);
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

void build_style(StyleCore* s) {
    if (s->built) return;
    if (s->building) {
        // Anonymous styles are caught too: their loop would never end.
        raise_exception(format("{} is part of a loop of recursive styles (is one of its own parents).",
                               {printable_name(s->name).get()}));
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

// ---------------------------------------------------------- lookup

[[noreturn]] void raise_too_complex(StyleCore* self) {
    raise_exception(format("{} is too complex. Check for loops in style inheritance.", {as_object(self)}));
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

PyObject* get(StyleCore* self, int index, int skip_dispatch) {
    return capi::guard([&] {
        if (!skip_dispatch) {
            if (owned override = capi::find_override(as_object(self), &StyleCoreType, constants.get))
                return capi::call(override.get(), capi::py_int(index).get());
        }
        return lookup_slot(self, index + self->prefix_offset);
    });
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

StyleCoreVtable style_vtable{&get, &get_unoffset};

owned vtable_get(StyleCore* self, int index) {
    return capi::check(self->vtab->_get(self, index, 0));
}

owned vtable_get_unoffset(StyleCore* self, int slot) {
    return capi::check(self->vtab->_get_unoffset(self, slot, 0));
}

// ---------------------------------------------------------- construction

// The object fields, in the order collection visits and clears them.
constexpr PyObject* StyleCore::*object_fields[] = {&StyleCore::name,   &StyleCore::parent,       &StyleCore::properties,
                                                   &StyleCore::prefix, &StyleCore::help,         &StyleCore::parent_style,
                                                   &StyleCore::left_parent};

PyObject* style_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        StyleCore* self = capi::allocate<StyleCore>(type);
        self->vtab = &style_vtable;
        for (PyObject* StyleCore::*field : object_fields) {
            Py_INCREF(Py_None);
            self->*field = Py_None;
        }
        return owned::steal(as_object(self));
    });
}

int style_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [parent, properties, name, help, heavy] =
            capi::parse("__init__", args, kwds, {"parent", "properties", "name", "help", "heavy"}, 1);
        StyleCore* self = as_style(o);
        set_field(self->prefix, owned::borrow(constants.states[tavik::style::insensitive]));
        self->prefix_offset = 0;
        set_field(self->properties, capi::check(PyList_New(0)));
        if (properties && capi::truth(properties)) {
            owned d = PyDict_CheckExact(properties)
                          ? owned::borrow(properties)
                          : capi::call(reinterpret_cast<PyObject*>(&PyDict_Type), properties);
            append(self->properties, d.get());
            if (capi::truth(d.get()) && contains(d.get(), constants.insensitive_child) &&
                subscript(d.get(), constants.insensitive_child).get() == Py_False) {
                owned traceback = capi::import_module("traceback");
                capi::call_method(traceback.get(), "print_stack");
            }
        }
        set_field(self->parent, get_tuple_name(parent));
        set_field(self->name, owned::borrow(name ? name : Py_None));
        set_field(self->help, owned::borrow(help ? help : Py_None));
    });
}

void style_dealloc(PyObject* o) noexcept {
    StyleCore* self = as_style(o);
    PyObject_GC_UnTrack(o);
    {
        capi::keep_exception kept;
        // Released values may run script code; the style must not die twice.
        ++o->ob_refcnt;
        unbuild_style(self);
        release_cache(self);
        --o->ob_refcnt;
    }
    for (PyObject* StyleCore::*field : object_fields) Py_CLEAR(self->*field);
    Py_TYPE(o)->tp_free(o);
}

// The cache takes part in collection: a cached value that refers back to
// its style is a cycle like any other.
int style_traverse(PyObject* o, visitproc visit, void* arg) noexcept {
    StyleCore* self = as_style(o);
    for (PyObject* StyleCore::*field : object_fields) Py_VISIT(self->*field);
    if (self->cache)
        for (int i = 0; i < slot_count; i++) Py_VISIT(self->cache[i]);
    return 0;
}

int style_clear(PyObject* o) noexcept {
    StyleCore* self = as_style(o);
    for (PyObject* StyleCore::*field : object_fields) set_field(self->*field, capi::none());
    release_cache(self);
    self->built = 0;
    return 0;
}

// ---------------------------------------------------------- script methods

int index_argument(PyObject* index) { return capi::to_int<int>(index); }

owned script_get(StyleCore* self, PyObject* index) {
    int i = index_argument(index);
    long slot = static_cast<long>(i) + self->prefix_offset;
    if (slot < 0 || slot >= slot_count)
        capi::raise_format(PyExc_ValueError,
                           "Argument 'index' is out of range: %d at state offset %d is not one of the 576 slots",
                           i, self->prefix_offset);
    return capi::check(get(self, i, 1));
}

owned script_get_unoffset(StyleCore* self, PyObject* index) {
    int slot = index_argument(index);
    if (slot < 0 || slot >= slot_count)
        capi::raise_format(PyExc_ValueError, "Argument 'index' is out of range: %d is not one of the 576 slots",
                           slot);
    // Straight to the lookup: a script override of _get_unoffset that
    // calls this method must not come back to itself.
    return capi::check(self->vtab->_get(self, slot - self->prefix_offset, 0));
}

owned set_prefix(StyleCore* self, PyObject* prefix) {
    if (capi::truth(capi::check(PyObject_RichCompare(prefix, self->prefix, Py_EQ)).get())) return capi::none();
    set_field(self->prefix, owned::borrow(prefix));
    for (int block = 0; block < tavik::style::state_count; block++) {
        if (capi::truth(capi::check(PyObject_RichCompare(prefix, constants.states[block], Py_EQ)).get())) {
            self->prefix_offset = block * property_count;
            break;
        }
    }
    return capi::none();
}

owned get_offset(StyleCore* self) { return capi::py_int(self->prefix_offset); }

owned style_repr_text(StyleCore* self) {
    owned identity = capi::call(capi::builtin("id").get(), as_object(self));
    owned hex = capi::call(capi::builtin("hex").get(), identity.get());
    owned name = printable_name(self->name);
    if (capi::truth(self->parent)) {
        owned parent = printable_name(self->parent);
        return format("<{} is {} @ {}>", {name.get(), parent.get(), hex.get()});
    }
    return format("<{} @ {}>", {name.get(), hex.get()});
}

PyObject* style_repr(PyObject* self) noexcept {
    return capi::guard([&] { return style_repr_text(as_style(self)); });
}

// Every assignment appends a dictionary; only style property names pass.
int style_setattro(PyObject* o, PyObject* name, PyObject* value) noexcept {
    return capi::guard_status([&] {
        StyleCore* self = as_style(o);
        if (!value) {
            owned method = capi::check(PyObject_GetAttrString(o, "delattr"));
            capi::call(method.get(), name);
            return;
        }
        if (!contains(global("prefixed_all_properties").get(), name))
            raise_exception(format("Style property {} is not known.", {name}));
        if (self->properties == Py_None) raise_no_attribute("append");
        append(self->properties, one_entry_dict(name, value).get());
    });
}

bool differ(PyObject* a, PyObject* b) {
    return capi::truth(capi::check(PyObject_RichCompare(a, b, Py_NE)).get());
}

bool attribute_differs(PyObject* a, PyObject* b, const char* name) {
    return differ(capi::getattr(a, name).get(), capi::getattr(b, name).get());
}

PyObject* style_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return capi::guard([&] {
        bool equal = self == other ||
                     !(differ(reinterpret_cast<PyObject*>(Py_TYPE(self)), reinterpret_cast<PyObject*>(Py_TYPE(other))) ||
                       attribute_differs(self, other, "parent") || attribute_differs(self, other, "name") ||
                       attribute_differs(self, other, "properties"));
        if (op == Py_EQ) return capi::py_bool(equal);
        if (op == Py_NE) return capi::py_bool(!equal);
        return owned::borrow(Py_NotImplemented);
    });
}

owned child(StyleCore* self, PyObject* key) {
    owned index = capi::make_tuple({key});
    owned child_name = capi::check(PyNumber_Add(self->name, index.get()));
    owned styles = global("styles");
    owned found = lookup(styles.get(), child_name.get());
    if (!found.is_none()) return found;
    owned child_parent = self->parent == Py_None ? capi::none() : capi::check(PyNumber_Add(self->parent, index.get()));
    owned style = make_style(child_parent.get(), child_name.get());
    set_item(styles.get(), child_name.get(), style.get());
    return style;
}

PyObject* style_subscript(PyObject* self, PyObject* key) noexcept {
    return capi::guard([&] { return child(as_style(self), key); });
}

PyObject* style_item(PyObject* self, Py_ssize_t i) noexcept {
    return capi::guard([&] { return child(as_style(self), capi::py_int(i).get()); });
}

// Indexing never fails, so iterating would make children without end.
PyObject* style_iter(PyObject* self) noexcept {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not iterable", Py_TYPE(self)->tp_name);
    return nullptr;
}

owned copy(StyleCore* self) {
    owned result = capi::call(global("Style").get(), self->parent);
    capi::check_cast(result.get(), &StyleCoreType, false);
    set_field(as_style(result.get())->properties, capi::check(PySequence_List(self->properties)));
    return result;
}

owned getstate(StyleCore* self) {
    owned state = capi::check(PyDict_New());
    capi::check_status(PyDict_SetItemString(state.get(), "properties", self->properties));
    capi::check_status(PyDict_SetItemString(state.get(), "prefix", self->prefix));
    capi::check_status(PyDict_SetItemString(state.get(), "name", self->name));
    capi::check_status(PyDict_SetItemString(state.get(), "parent", self->parent));
    return state;
}

owned state_item(PyObject* state, const char* key) {
    return subscript(state, capi::py_str(key).get());
}

void set_properties(StyleCore* self, owned value) {
    capi::check_exact(value.get(), &PyList_Type);
    set_field(self->properties, std::move(value));
}

owned setstate(StyleCore* self, PyObject* state) {
    set_properties(self, state_item(state, "properties"));
    set_field(self->name, state_item(state, "name"));
    owned set_parent_method = capi::getattr(as_object(self), "set_parent");
    capi::call(set_parent_method.get(), state_item(state, "parent").get());
    owned set_prefix_method = capi::getattr(as_object(self), "set_prefix");
    capi::call(set_prefix_method.get(), state_item(state, "prefix").get());
    return capi::none();
}

owned setattr_method(StyleCore* self, PyObject* args, PyObject* kwds) {
    auto [name, value] = capi::parse("setattr", args, kwds, {"property", "value"});
    if (self->properties == Py_None) raise_no_attribute("append");
    append(self->properties, one_entry_dict(name, value).get());
    return capi::none();
}

[[noreturn]] void raise_not_iterable() {
    capi::raise(PyExc_TypeError, "'NoneType' object is not iterable");
}

owned delattr_method(StyleCore* self, PyObject* name) {
    if (self->properties == Py_None) raise_not_iterable();
    // The list may shrink under script code; its length is read each step.
    owned dictionaries = owned::borrow(self->properties);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(dictionaries.get()); i++) {
        owned d = owned::borrow(PyList_GET_ITEM(dictionaries.get(), i));
        if (contains(d.get(), name)) capi::check_status(PyObject_DelItem(d.get(), name));
    }
    return capi::none();
}

owned set_parent(StyleCore* self, PyObject* parent) {
    set_field(self->parent, get_tuple_name(parent));
    return capi::none();
}

owned clear(StyleCore* self) {
    set_field(self->properties, capi::check(PyList_New(0)));
    return capi::none();
}

owned take(StyleCore* self, PyObject* other) {
    owned source = is_style(other) ? owned::borrow(other) : get_style(other);
    owned properties = capi::getattr(source.get(), "properties");
    set_properties(self, capi::call(global("copy_properties").get(), properties.get()));
    return capi::none();
}

owned setdefault(StyleCore* self, PyObject* args, PyObject* kwds) {
    if (PyTuple_GET_SIZE(args) != 0) capi::raise_argument_count("setdefault", true, 0, 0, PyTuple_GET_SIZE(args));
    owned missing = capi::check(PyDict_New());
    if (kwds) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            if (!PyString_Check(key) && !PyUnicode_Check(key))
                capi::raise_format(PyExc_TypeError, "%.200s() keywords must be strings", "setdefault");
        }
        capi::check_status(PyDict_Update(missing.get(), kwds));
    }
    if (self->properties == Py_None) raise_not_iterable();
    owned dictionaries = owned::borrow(self->properties);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(dictionaries.get()); i++) {
        owned d = owned::borrow(PyList_GET_ITEM(dictionaries.get(), i));
        owned keys = capi::check(PyObject_GetIter(d.get()));
        while (PyObject* next = PyIter_Next(keys.get())) {
            owned key = owned::steal(next);
            if (contains(missing.get(), key.get())) capi::check_status(PyObject_DelItem(missing.get(), key.get()));
        }
        if (PyErr_Occurred()) capi::fail();
    }
    if (PyDict_Size(missing.get()) != 0) {
        if (self->properties == Py_None) raise_no_attribute("append");
        append(self->properties, missing.get());
    }
    return capi::none();
}

owned add_properties(StyleCore* self, PyObject* p) {
    if (self->properties == Py_None) raise_no_attribute("append");
    owned d = capi::call(reinterpret_cast<PyObject*>(&PyDict_Type), p);
    append(self->properties, d.get());
    return capi::none();
}

constexpr int placement_indexes[] = {property::xpos,    property::ypos,    property::xanchor, property::yanchor,
                                     property::xoffset, property::yoffset, property::subpixel};

owned get_placement(StyleCore* self) {
    owned result = capi::check(PyTuple_New(std::size(placement_indexes)));
    for (std::size_t i = 0; i < std::size(placement_indexes); i++)
        PyTuple_SET_ITEM(result.get(), i, vtable_get(self, placement_indexes[i]).release());
    return result;
}

// The visitors' tables, made once at import.
PyObject* block_offsets;
PyObject* window_indexes;
PyObject* bar_indexes;
PyObject* frame_indexes;

owned int_tuple(std::initializer_list<int> values) {
    owned t = capi::check(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    Py_ssize_t i = 0;
    for (int v : values) PyTuple_SET_ITEM(t.get(), i++, capi::py_int(v).release());
    return t;
}

void visit(StyleCore* self, PyObject* indexes, PyObject* pd) {
    for (Py_ssize_t b = 0; b < PyTuple_GET_SIZE(block_offsets); b++) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(indexes); i++) {
            owned sum = capi::check(PyNumber_Add(PyTuple_GET_ITEM(block_offsets, b), PyTuple_GET_ITEM(indexes, i)));
            owned value = vtable_get_unoffset(self, capi::to_int<int>(sum.get()));
            if (!value.is_none()) capi::call(pd, value.get());
        }
    }
}

owned visit_window(StyleCore* self, PyObject* pd) {
    visit(self, window_indexes, pd);
    return capi::none();
}

owned visit_bar(StyleCore* self, PyObject* pd) {
    visit(self, bar_indexes, pd);
    return capi::none();
}

owned visit_frame(StyleCore* self, PyObject* pd) {
    visit(self, frame_indexes, pd);
    return capi::none();
}

// ---------------------------------------------------------- inspection

void fill_inspect_tables();

owned init_inspect(PyObject*) {
    try {
        fill_inspect_tables();
    } catch (const capi::python_error&) {
        capi::add_traceback("tavik.style.init_inspect", __FILE__, __LINE__);
        throw;
    }
    return capi::none();
}

// The priority of every prefixed name within one dictionary, and the state
// slots it sets; made on first use only.
void fill_inspect_tables() {
    if (global("priority").get() != Py_None) return;
    PyObject* globals = this_module.globals();
    owned priority = capi::check(PyDict_New());
    capi::check_status(PyDict_SetItemString(globals, "priority", priority.get()));
    owned affects = capi::check(PyDict_New());
    capi::check_status(PyDict_SetItemString(globals, "affects", affects.get()));

    owned prefix_priority = global("prefix_priority");
    owned prefix_alts = global("prefix_alts");
    owned property_priority = global("property_priority");
    owned all_properties = global("all_properties");
    owned zero = capi::py_int(0);
    owned prefixes = capi::call_method(prefix_priority.get(), "items");
    owned names = capi::call_method(all_properties.get(), "items");
    for (Py_ssize_t p = 0; p < capi::length(prefixes.get()); p++) {
        auto [prefix, prefix_value] = capi::unpack<2>(item(prefixes.get(), p).get());
        for (Py_ssize_t n = 0; n < capi::length(names.get()); n++) {
            auto [name, bases] = capi::unpack<2>(item(names.get(), n).get());
            owned key = capi::check(PyNumber_Add(prefix.get(), name.get()));
            owned extra = capi::call(capi::getattr(property_priority.get(), "get").get(), name.get(), zero.get());
            set_item(priority.get(), key.get(), capi::check(PyNumber_Add(prefix_value.get(), extra.get())).get());

            owned states = capi::check(PyList_New(0));
            owned alts = capi::check(PyObject_GetIter(subscript(prefix_alts.get(), prefix.get()).get()));
            while (PyObject* next_alt = PyIter_Next(alts.get())) {
                owned alt = owned::steal(next_alt);
                owned base_iter = capi::check(PyObject_GetIter(bases.get()));
                while (PyObject* next_base = PyIter_Next(base_iter.get())) {
                    owned base = owned::steal(next_base);
                    append(states.get(), capi::check(PyNumber_Add(alt.get(), base.get())).get());
                }
                if (PyErr_Occurred()) capi::fail();
            }
            if (PyErr_Occurred()) capi::fail();
            set_item(affects.get(), key.get(), states.get());
        }
    }
}

// The sort key of inspect_one: a name's priority, 100 when it has none.
PyObject* priority_of(PyObject* priority, PyObject* name) noexcept {
    PyObject* result = capi::guard([&] {
        owned hundred = capi::py_int(100);
        return capi::call(capi::getattr(priority, "get").get(), name, hundred.get());
    });
    if (!result) capi::add_traceback("tavik.style.StyleCore.inspect.inspect_one.lambda", __FILE__, __LINE__);
    return result;
}

PyMethodDef priority_key_def{"<lambda>", reinterpret_cast<PyCFunction>(&priority_of), METH_O, nullptr};

// The settings of one style that still decide one of its state slots.
void inspect_one(PyObject* style, PyObject* result, PyObject* seen) {
    owned settings = capi::check(PyDict_New());
    owned priority = global("priority");
    owned affects = global("affects");
    owned key_function = capi::check(PyCFunction_NewEx(&priority_key_def, priority.get(), nullptr));
    owned properties = capi::getattr(style, "properties");
    owned reversed = capi::call(capi::builtin("reversed").get(), properties.get());
    owned dictionaries = capi::check(PyObject_GetIter(reversed.get()));
    while (PyObject* next = PyIter_Next(dictionaries.get())) {
        owned d = owned::steal(next);
        owned names = capi::check(PySequence_List(d.get()));
        owned sort = capi::getattr(names.get(), "sort");
        owned no_arguments = capi::check(PyTuple_New(0));
        owned kwds = capi::check(PyDict_New());
        capi::check_status(PyDict_SetItemString(kwds.get(), "key", key_function.get()));
        capi::call_tuple(sort.get(), no_arguments.get(), kwds.get());
        capi::check_status(PyList_Reverse(names.get()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
            owned name = owned::borrow(PyList_GET_ITEM(names.get(), i));
            owned targets = lookup(affects.get(), name.get());
            if (targets.is_none()) continue;
            bool claims = false;
            owned first_pass = capi::check(PyObject_GetIter(targets.get()));
            while (PyObject* next_target = PyIter_Next(first_pass.get())) {
                owned target = owned::steal(next_target);
                if (!contains(seen, target.get())) claims = true;
            }
            if (PyErr_Occurred()) capi::fail();
            if (!claims) continue;
            owned second_pass = capi::check(PyObject_GetIter(targets.get()));
            while (PyObject* next_target = PyIter_Next(second_pass.get())) {
                owned target = owned::steal(next_target);
                capi::check_status(PySet_Add(seen, target.get()));
            }
            if (PyErr_Occurred()) capi::fail();
            set_item(settings.get(), name.get(), subscript(d.get(), name.get()).get());
        }
    }
    if (PyErr_Occurred()) capi::fail();
    owned name = capi::getattr(style, "name");
    append(result, capi::make_tuple({name.get(), settings.get()}).get());
}

owned inspect_walk(StyleCore* self) {
    capi::call(global("init_inspect").get());
    if (!self->built) build_style(self);
    owned result = capi::check(PyList_New(0));
    owned seen = capi::check(PySet_New(nullptr));
    // The walk is the lookup's: a chain, then the first pending left parent.
    owned current = owned::borrow(as_object(self));
    owned pending_left = capi::none();
    for (int moves = 0;;) {
        try {
            inspect_one(current.get(), result.get(), seen.get());
        } catch (const capi::python_error&) {
            capi::add_traceback("tavik.style.StyleCore.inspect.inspect_one", __FILE__, __LINE__);
            throw;
        }
        StyleCore* s = as_style(current.get());
        if (pending_left.is_none()) pending_left = owned::borrow(s->left_parent);
        current = owned::borrow(s->parent_style);
        if (current.is_none()) current = std::exchange(pending_left, capi::none());
        if (current.is_none()) return result;
        if (++moves == max_moves) raise_too_complex(self);
    }
}

owned inspect(StyleCore* self) {
    try {
        return inspect_walk(self);
    } catch (const capi::python_error&) {
        capi::add_traceback("tavik.style.StyleCore.inspect", __FILE__, __LINE__);
        throw;
    }
}

// ---------------------------------------------------------- field accessors

template <PyObject* StyleCore::*Field>
PyObject* field_get(PyObject* self, void*) noexcept {
    PyObject* value = as_style(self)->*Field;
    Py_INCREF(value);
    return value;
}

// Deleting a field stores None.
template <PyObject* StyleCore::*Field>
int field_set(PyObject* self, PyObject* value, void*) noexcept {
    set_field(as_style(self)->*Field, owned::borrow(value ? value : Py_None));
    return 0;
}

int properties_set(PyObject* self, PyObject* value, void*) noexcept {
    return capi::guard_status([&] { set_properties(as_style(self), owned::borrow(value ? value : Py_None)); });
}

PyGetSetDef style_getset[] = {
    {const_cast<char*>("name"), field_get<&StyleCore::name>, field_set<&StyleCore::name>, nullptr, nullptr},
    {const_cast<char*>("parent"), field_get<&StyleCore::parent>, field_set<&StyleCore::parent>, nullptr, nullptr},
    {const_cast<char*>("properties"), field_get<&StyleCore::properties>, properties_set, nullptr, nullptr},
    {const_cast<char*>("prefix"), field_get<&StyleCore::prefix>, field_set<&StyleCore::prefix>, nullptr, nullptr},
    {const_cast<char*>("help"), field_get<&StyleCore::help>, field_set<&StyleCore::help>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------- the types

PyMethodDef style_methods[] = {
    capi::method<&script_get>("_get", "\n        Retrieves the property at `index` from this style or its parents.\n        "),
    capi::method<&script_get_unoffset>("_get_unoffset"),
    capi::method<&set_prefix>("set_prefix", "\n        Sets the style_prefix to `prefix`.\n        "),
    capi::method<&get_offset>("get_offset"),
    capi::method<&copy>("copy"),
    capi::method<&getstate>("__getstate__"),
    capi::method<&setstate>("__setstate__"),
    capi::method<&setattr_method>("setattr"),
    capi::method<&delattr_method>("delattr"),
    capi::method<&set_parent>("set_parent"),
    capi::method<&clear>("clear"),
    capi::method<&take>("take", "\n        Takes the style properties from `other`, which may be a style name\n"
                                "        string or a style object.\n        "),
    capi::method<&setdefault>("setdefault", "\n        This sets the default value of the given properties, if no more\n"
                                            "        explicit values have been set.\n        "),
    capi::method<&add_properties>("add_properties",
                                  "\n        Adds the properties (which must be a dict) to this style.\n        "),
    capi::method<&get_placement>("get_placement", "\n        Returns a tuple giving the placement of the object.\n        "),
    capi::method<&visit_window>("_visit_window", "\n        Predicts properties for a window.\n\n        `pd`\n"
                                                 "            The function that should be called to predict a displayable.\n        "),
    capi::method<&visit_bar>("_visit_bar", "\n        Predicts properties for a window.\n\n        `pd`\n"
                                           "            The function that should be called to predict a displayable.\n        "),
    capi::method<&visit_frame>("_visit_frame", "\n        Predicts properties for a Frame.\n\n        `pd`\n"
                                               "            The function that should be called to predict a displayable.\n        "),
    capi::method<&inspect>("inspect", "\n        Inspects this style.\n\n"
                                      "        Returns a list of (name, properties) pairs for each style, with only\n"
                                      "        properties that affect the final result being in the properties\n"
                                      "        list. Properties is a map from property name to value.\n        "),
    capi::end_of_methods,
};

PyMappingMethods style_mapping = {
    .mp_subscript = style_subscript,
};

PySequenceMethods style_sequence = {
    .sq_item = style_item,
};

PyTypeObject StyleCoreType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.style.StyleCore",
    .tp_basicsize = sizeof(StyleCore),
    .tp_dealloc = style_dealloc,
    .tp_repr = style_repr,
    .tp_as_sequence = &style_sequence,
    .tp_as_mapping = &style_mapping,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_setattro = style_setattro,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = style_traverse,
    .tp_clear = style_clear,
    .tp_richcompare = style_richcompare,
    .tp_iter = style_iter,
    .tp_methods = style_methods,
    .tp_getset = style_getset,
    .tp_init = style_init,
    .tp_new = style_new,
};

constexpr char init_doc[] =
    "\n"
    "        `parent`\n"
    "            The parent of this style. One of:\n"
    "\n"
    "            * A Style object.\n"
    "            * A string giving the name of a style.\n"
    "            * A tuple giving the name of an indexed style.\n"
    "            * None, to indicate there is no parent.\n"
    "\n"
    "        `properties`\n"
    "            A map from style property to its value.\n"
    "\n"
    "        `name`\n"
    "            If given, a tuple that will be the name of this style.\n"
    "\n"
    "        `help`\n"
    "            Help information for this style.\n"
    "\n"
    "        `heavy`\n"
    "            Ignored, but retained for compatibility.\n"
    "        ";

// The initialiser's slot wrapper carries the docstring: a copy of its
// wrapper record with the text in place.
wrapperbase init_wrapper;

void document_init() {
    PyObject* descriptor = PyDict_GetItemString(StyleCoreType.tp_dict, "__init__");
    if (!descriptor || Py_TYPE(descriptor) != &PyWrapperDescr_Type) return;
    auto* wrapper = reinterpret_cast<PyWrapperDescrObject*>(descriptor);
    init_wrapper = *wrapper->d_base;
    init_wrapper.doc = const_cast<char*>(init_doc);
    wrapper->d_base = &init_wrapper;
}

PyObject* wrapper_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] { return owned::steal(reinterpret_cast<PyObject*>(capi::allocate<PropertyFunctionWrapper>(type))); });
}

void wrapper_dealloc(PyObject* o) noexcept {
    Py_TYPE(o)->tp_free(o);
}

constexpr capi::pickle_refusal wrapper_refusal = capi::unconvertible("self.function");

PyMethodDef wrapper_methods[] = {
    capi::refuse_reduce<wrapper_refusal>(),
    capi::refuse_setstate<wrapper_refusal>(),
    capi::end_of_methods,
};

PyTypeObject PropertyFunctionWrapperType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.style.PropertyFunctionWrapper",
    .tp_basicsize = sizeof(PropertyFunctionWrapper),
    .tp_dealloc = wrapper_dealloc,
    .tp_flags = capi::default_flags,
    .tp_methods = wrapper_methods,
    .tp_new = wrapper_new,
};

// ---------------------------------------------------------- registry

void register_property_function(PyObject* name, property_function* function) {
    capi::report_failure("tavik.style.register_property_function", [&] {
        if (!property_functions) capi::not_subscriptable();
        owned wrapper = capi::call_tuple(reinterpret_cast<PyObject*>(&PropertyFunctionWrapperType),
                                         capi::check(PyTuple_New(0)).get());
        reinterpret_cast<PropertyFunctionWrapper*>(wrapper.get())->function = function;
        set_item(property_functions, name, wrapper.get());
    }, capi::traceback::printed);
}

// ---------------------------------------------------------- module functions

owned script_get_style(PyObject*, PyObject* name) { return get_style(name); }
owned script_get_or_create_style(PyObject*, PyObject* name) { return get_or_create_style(name); }
owned script_get_full_style(PyObject*, PyObject* name) { return get_full_style(name); }
owned script_get_tuple_name(PyObject*, PyObject* s) { return get_tuple_name(s); }
owned script_style_name_to_string(PyObject*, PyObject* name) { return style_name_to_string(name); }

StyleCore* style_argument(PyObject* s) {
    capi::check_argument_type(s, "s", &StyleCoreType, false);
    return as_style(s);
}

owned script_build_style(PyObject*, PyObject* s) {
    build_style(style_argument(s));
    return capi::none();
}

owned script_unbuild_style(PyObject*, PyObject* s) {
    unbuild_style(style_argument(s));
    return capi::none();
}

owned get_text_style(PyObject*, PyObject* args, PyObject* kwds) {
    auto [style, default_style] = capi::parse("get_text_style", args, kwds, {"style", "default"});
    owned name = get_tuple_name(style == Py_None ? default_style : style);
    owned start = capi::check(PyNumber_Add(item(name.get(), 0).get(), constants.text_suffix));
    owned result = get_full_style(capi::make_tuple({start.get()}).get());
    Py_ssize_t n = capi::length(name.get());
    for (Py_ssize_t i = 1; i < n; i++) result = subscript(result.get(), item(name.get(), i).get());
    return result;
}

owned reset(PyObject*) {
    capi::call_method(global("styles").get(), "clear");
    return capi::none();
}

StyleCore* table_style(PyObject* value) {
    capi::check_cast(value, &StyleCoreType, false);
    return as_style(value);
}

owned build_styles(PyObject*) {
    owned config = capi::getattr(global("tavik").get(), "config");
    owned callbacks = capi::check(PyObject_GetIter(capi::getattr(config.get(), "build_styles_callbacks").get()));
    while (PyObject* next = PyIter_Next(callbacks.get())) {
        owned callback = owned::steal(next);
        capi::call(callback.get());
    }
    if (PyErr_Occurred()) capi::fail();
    owned before = capi::call_method(global("styles").get(), "values");
    for (Py_ssize_t i = 0; i < capi::length(before.get()); i++) unbuild_style(table_style(item(before.get(), i).get()));
    owned after = capi::call_method(global("styles").get(), "values");
    for (Py_ssize_t i = 0; i < capi::length(after.get()); i++) build_style(table_style(item(after.get(), i).get()));
    return capi::none();
}

owned rebuild(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("rebuild", args, kwds, {"prepare_screens"}, 0);
    capi::call(global("build_styles").get());
    owned tavik = global("tavik");
    owned display = capi::getattr(tavik.get(), "display");
    capi::setattr(capi::getattr(display.get(), "screen").get(), "prepared", Py_False);
    owned context = capi::call(capi::getattr(capi::getattr(tavik.get(), "game").get(), "context").get());
    if (!capi::truth(capi::getattr(context.get(), "init_phase").get())) {
        owned screen = capi::getattr(capi::getattr(tavik.get(), "display").get(), "screen");
        capi::call(capi::getattr(screen.get(), "prepare_screens").get());
    }
    capi::call(capi::getattr(capi::getattr(tavik.get(), "exports").get(), "restart_interaction").get());
    return capi::none();
}

owned copy_properties(PyObject*, PyObject* p) {
    owned result = capi::check(PyList_New(0));
    owned iterator = capi::check(PyObject_GetIter(p));
    while (PyObject* next = PyIter_Next(iterator.get())) {
        owned d = owned::steal(next);
        append(result.get(), capi::call(reinterpret_cast<PyObject*>(&PyDict_Type), d.get()).get());
    }
    if (PyErr_Occurred()) capi::fail();
    return result;
}

owned backup(PyObject*) {
    owned result = capi::check(PyDict_New());
    owned entries = capi::check(PyObject_GetIter(capi::call_method(global("styles").get(), "iteritems").get()));
    while (PyObject* next = PyIter_Next(entries.get())) {
        owned entry = owned::steal(next);
        auto [key, style] = capi::unpack<2>(entry.get());
        owned parent = capi::getattr(style.get(), "parent");
        owned properties = capi::call(global("copy_properties").get(), capi::getattr(style.get(), "properties").get());
        set_item(result.get(), key.get(), capi::make_tuple({parent.get(), properties.get()}).get());
    }
    if (PyErr_Occurred()) capi::fail();
    return result;
}

owned restore(PyObject*, PyObject* o) {
    owned styles = global("styles");
    owned keys = capi::call_method(styles.get(), "keys");
    for (Py_ssize_t i = 0; i < capi::length(keys.get()); i++) {
        owned key = item(keys.get(), i);
        if (!contains(o, key.get())) capi::check_status(PyObject_DelItem(styles.get(), key.get()));
    }
    owned entries = capi::check(PyObject_GetIter(capi::call_method(o, "iteritems").get()));
    while (PyObject* next = PyIter_Next(entries.get())) {
        owned entry = owned::steal(next);
        auto [key, value] = capi::unpack<2>(entry.get());
        owned style = get_or_create_style(item(key.get(), 0).get());
        table_style(style.get());
        Py_ssize_t n = capi::length(key.get());
        for (Py_ssize_t i = 1; i < n; i++) {
            style = subscript(style.get(), item(key.get(), i).get());
            table_style(style.get());
        }
        auto [parent, properties] = capi::unpack<2>(value.get());
        capi::call_method(style.get(), "clear");
        capi::call_method(style.get(), "set_parent", parent.get());
        set_properties(as_style(style.get()), capi::call(global("copy_properties").get(), properties.get()));
    }
    if (PyErr_Occurred()) capi::fail();
    return capi::none();
}

// ---------------------------------------------------------- StyleManager
// Its methods are plain functions of the class that count self among their
// arguments, as the messages show.

owned manager_setattr(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name, value] = capi::parse("__setattr__", args, kwds, {"self", "name", "value"});
    if (!is_style(value)) {
        owned compatible = capi::getattr_or_null(value, "_is_style_compat");
        if (compatible && capi::truth(compatible.get())) {
            set_item(capi::getattr(self, "__dict__").get(), name, value);
            return capi::none();
        }
        raise_exception(capi::py_str("Value is not a style."));
    }
    owned key = capi::make_tuple({name});
    if (as_style(value)->name == Py_None) set_field(as_style(value)->name, key);
    set_item(global("styles").get(), key.get(), value);
    return capi::none();
}

owned manager_getattr(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name] = capi::parse("__getattr__", args, kwds, {"self", "name"});
    return get_style(name);
}

owned manager_create(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name, parent, description] =
        capi::parse("create", args, kwds, {"self", "name", "parent", "description"}, 3);
    owned style = call_with_keyword(global("Style").get(), parent, "help", description ? description : Py_None);
    set_item(self, name, style.get());
    return capi::none();
}

owned manager_rebuild(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("rebuild", args, kwds, {"self"});
    owned style_module = capi::getattr(global("tavik").get(), "style");
    capi::call(capi::getattr(style_module.get(), "rebuild").get());
    return capi::none();
}

owned manager_exists(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name] = capi::parse("exists", args, kwds, {"self", "name"});
    owned styles = global("styles");
    if (contains(styles.get(), name)) return capi::py_bool(true);
    return capi::py_bool(contains(styles.get(), capi::make_tuple({name}).get()));
}

owned manager_get(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name] = capi::parse("get", args, kwds, {"self", "name"});
    return PyTuple_Check(name) ? get_full_style(name) : get_style(name);
}

PyMethodDef manager_setattr_def = capi::method<&manager_setattr>("__setattr__");
PyMethodDef manager_getattr_def = capi::method<&manager_getattr>("__getattr__");
PyMethodDef manager_methods[] = {
    capi::method<&manager_create>("create", "\n        Deprecated way of creating styles.\n        "),
    capi::method<&manager_rebuild>("rebuild"),
    capi::method<&manager_exists>("exists", "\n        Returns `true` if name is a style.\n        "),
    capi::method<&manager_get>("get", "\n        Gets a style, which may be a name or a tuple.\n        "),
};

owned make_style_manager() {
    owned cls = capi::make_class("tavik.style", "StyleManager", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)},
                                 "\n    The object exported as style in the store.\n    ", manager_methods);
    // Item access is attribute access: one method object under both names.
    for (auto [def, alias] : {std::pair{&manager_setattr_def, "__setitem__"}, std::pair{&manager_getattr_def, "__getitem__"}}) {
        capi::add_method(cls.get(), "tavik.style", def);
        capi::setattr(cls.get(), alias, PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.get())->tp_dict, def->ml_name));
    }
    return cls;
}

// ---------------------------------------------------------- module

PyMethodDef module_methods[] = {
    capi::method<&script_get_style>(
        "get_style",
        "\n    Gets the style with `name`, which must be a string.\n\n"
        "    If the style doesn't exist, and it contains an underscore in it, creates\n"
        "    a new style that has as a parent the part after the first underscore, if\n"
        "    a parent with that name exists.\n    "),
    capi::method<&script_get_or_create_style>(
        "get_or_create_style",
        "\n    Like get_style, but if the style doesn't exist, its hierarchy is created,\n"
        "    eventually inheriting from default.\n    "),
    capi::method<&script_get_full_style>("get_full_style",
                                         "\n    Gets the style with `name`, which must be a tuple.\n    "),
    capi::method<&script_get_tuple_name>(
        "get_tuple_name",
        "\n    Gets the tuple name of a style, where `s` may be a tuple, Style, or string.\n\n"
        "    If `s` is None, returns None.\n    "),
    capi::method<&script_build_style>("build_style"),
    capi::method<&script_unbuild_style>("unbuild_style"),
    capi::end_of_methods,
};

PyMethodDef get_text_style_def = capi::method<&get_text_style>(
    "get_text_style",
    "\n    If style exists, returns `style` + \"_text\". Otherwise, returns `default`.\n"
    "    For indexed styles, the above is applied first, and then indexing is applied.\n    ");
PyMethodDef style_name_to_string_def = capi::method<&script_style_name_to_string>("style_name_to_string");
PyMethodDef later_functions[] = {
    capi::method<&init_inspect>("init_inspect"),
    capi::method<&reset>("reset", "\n    Reset the style system.\n    "),
    capi::method<&build_styles>("build_styles", "\n    Builds or rebuilds all styles.\n    "),
    capi::method<&rebuild>("rebuild", "\n    Rebuilds all styles.\n    "),
    capi::method<&copy_properties>("copy_properties", "\n    Makes a copy of the properties dict p.\n    "),
    capi::method<&backup>("backup", "\n    Returns an opaque object that backs up the current styles.\n    "),
    capi::method<&restore>("restore", "\n    Restores a style backup.\n    "),
};

void add_function(PyObject* module, PyMethodDef* def, PyObject* module_name) {
    capi::add(module, def->ml_name, capi::check(PyCFunction_NewEx(def, nullptr, module_name)));
}

void make_constants() {
    if (constants.underscore) return;
    constants.underscore = interned("_").release();
    constants.text_suffix = interned("_text").release();
    constants.default_name = interned("default").release();
    constants.insensitive_child = interned("insensitive_child").release();
    constants.get = interned("_get").release();
    constants.get_unoffset = interned("_get_unoffset").release();
    for (int i = 0; i < tavik::style::state_count; i++)
        constants.states[i] = interned(tavik::styledata::state_prefixes[i]).release();
    owned offsets = capi::check(PyTuple_New(tavik::style::state_count));
    for (int i = 0; i < tavik::style::state_count; i++)
        PyTuple_SET_ITEM(offsets.get(), i, capi::py_int(tavik::styledata::block_offsets[i]).release());
    block_offsets = offsets.release();
    window_indexes = int_tuple({property::background, property::child, property::foreground}).release();
    bar_indexes = int_tuple({property::fore_bar, property::aft_bar, property::thumb, property::thumb_shadow}).release();
    frame_indexes = int_tuple({property::child}).release();
}

void init_body(PyObject* module) {
    this_module.bind(module);
    make_constants();
    owned module_name = capi::py_str("tavik.style");

    // The registry exists before the entry that fills it is published.
    if (!property_functions) property_functions = capi::check(PyDict_New()).release();
    capi::publish(module, "register_property_function", &register_property_function,
                  tavik::style::register_property_function_signature);

    capi::add_type(module, "StyleCore", &StyleCoreType, {.vtable = &style_vtable});
    document_init();
    capi::add_type(module, "PropertyFunctionWrapper", &PropertyFunctionWrapperType);

    capi::add(module, "tavik", capi::import_relative(module, "tavik"));
    capi::add(module, "styles", capi::check(PyDict_New()));
    add_function(module, &get_text_style_def, module_name.get());
    capi::add(module, "StyleManager", make_style_manager());
    add_function(module, &style_name_to_string_def, module_name.get());
    capi::add(module, "Style", owned::borrow(reinterpret_cast<PyObject*>(&StyleCoreType)));

    const char* const tables[] = {"all_properties", "prefix_priority", "prefix_alts", "property_priority"};
    owned fromlist = capi::check(PyList_New(0));
    for (const char* name : tables) append(fromlist.get(), capi::py_str(name).get());
    owned catalogue = capi::import_relative(module, "tavik.styledata.stylesets", fromlist.get());
    for (const char* name : tables) capi::add(module, name, capi::import_from(catalogue.get(), name));

    owned prefixed = capi::check(PySet_New(nullptr));
    PyObject* globals = this_module.globals();
    owned prefixes = capi::check(PyObject_GetIter(PyDict_GetItemString(globals, "prefix_priority")));
    while (PyObject* next_prefix = PyIter_Next(prefixes.get())) {
        owned prefix = owned::steal(next_prefix);
        owned names = capi::check(PyObject_GetIter(PyDict_GetItemString(globals, "all_properties")));
        while (PyObject* next_name = PyIter_Next(names.get())) {
            owned name = owned::steal(next_name);
            capi::check_status(PySet_Add(prefixed.get(), capi::check(PyNumber_Add(prefix.get(), name.get())).get()));
        }
        if (PyErr_Occurred()) capi::fail();
    }
    if (PyErr_Occurred()) capi::fail();
    capi::add(module, "prefixed_all_properties", prefixed);
    capi::add(module, "priority", capi::none());
    capi::add(module, "affects", capi::none());
    for (PyMethodDef& def : later_functions) add_function(module, &def, module_name.get());
    capi::add(module, "__test__", capi::check(PyDict_New()));
}

}  // namespace

PyMODINIT_FUNC initstyle() {
    capi::init_module("tavik.style", module_methods, init_body);
}
