// What the sources of tavik.style share: the StyleCore type, the module's
// native state and interned names, the lookups that reach its globals, and
// the functions one source defines for another.
#pragma once

#include "tavik/style.h"

#include "style_catalogue.h"

#include <initializer_list>
#include <span>

namespace tavik::style::style_module {

using capi::append;
using capi::contains;
using capi::item;
using capi::owned;
using capi::set_field;
using capi::set_item;
using capi::subscript;
namespace property = tavik::styledata::property;

extern PyTypeObject StyleCoreType;
extern PyTypeObject PropertyFunctionWrapperType;

struct PropertyFunctionWrapper {
    PyObject_HEAD property_function* function;
};

// ---------------------------------------------------------- module state

inline capi::module_handle this_module;
inline PyObject* property_functions;  // the registry: registered name -> wrapper

// Interned names and texts, made once at import.
struct interned_constants {
    PyObject *underscore, *text_suffix, *default_name, *insensitive_child, *get, *get_unoffset;
    PyObject* states[state_count];  // by block number
};
inline interned_constants constants;

// How far one lookup or inspection walks before it calls the chain a loop.
inline constexpr int max_moves = 100;

inline StyleCore* as_style(PyObject* o) { return reinterpret_cast<StyleCore*>(o); }
inline PyObject* as_object(StyleCore* s) { return reinterpret_cast<PyObject*>(s); }
inline bool is_style(PyObject* o) { return capi::is_instance(o, &StyleCoreType); }

[[noreturn]] void raise_exception(const owned& message);
owned get_or_none(PyObject* mapping, PyObject* key);  // mapping.get(key, None)
// pattern.format(*arguments)
template <class... A>
owned format(const char* pattern, const A&... arguments) {
    owned text = capi::py_str(pattern);
    return capi::call_method(text.get(), "format", arguments...);
}

// ---------------------------------------------------------- names (style_names.cpp)

owned style_name_to_string(PyObject* name);
// The printable name, through the module attribute a script may rebind.
owned printable_name(PyObject* name);
owned get_tuple_name(PyObject* s);
owned make_style(PyObject* parent, PyObject* name);
owned get_style(PyObject* name);
owned get_or_create_style(PyObject* name);
owned get_full_style(PyObject* name);

// ---------------------------------------------------------- the cache and lookup (style_cache.cpp)

extern StyleCoreVtable style_vtable;
void release_cache(StyleCore* s);
void build_style(StyleCore* s);
void unbuild_style(StyleCore* s);
[[noreturn]] void raise_too_complex(StyleCore* self);
// StyleCore's _get slot.
PyObject* get(StyleCore* self, int index, int skip_dispatch);

// ---------------------------------------------------------- StyleCore (style_core.cpp)

void set_properties(StyleCore* self, owned value);
void add_style_core_type(PyObject* module);
// The tables the _visit_ methods read, made once at import.
void make_visit_tables();

// ---------------------------------------------------------- registry and inspection (style_registry.cpp)

void register_property_function(PyObject* name, property_function* function);
owned init_inspect(PyObject*);
owned inspect(StyleCore* self);

// ---------------------------------------------------------- module functions (style_manager.cpp)

extern const std::span<PyMethodDef> module_methods;
extern PyMethodDef get_text_style_def;
extern PyMethodDef style_name_to_string_def;
extern const std::span<PyMethodDef> later_functions;
owned make_style_manager();

}  // namespace tavik::style::style_module
