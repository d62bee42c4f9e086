// tavik.style: styles and their value caches, the table of named styles,
// the lookup, and the StyleCore type.  This source makes the module, its
// interned names and the wrapper of registered property functions; the
// names and the table of styles are in style_names.cpp, the caches and the
// lookup in style_cache.cpp, the StyleCore type in style_core.cpp, the
// registry of property functions and inspection in style_registry.cpp, the
// module functions and StyleManager in style_manager.cpp.
//
// Module attributes that script code may rebind (styles, Style, tavik,
// style_name_to_string, copy_properties, ...) are looked up in the module's
// namespace at each use, never kept.
#include "tavik/style_module.h"

namespace tavik::style::style_module {

namespace {

owned interned(const char* text) { return capi::check(PyString_InternFromString(text)); }

}  // namespace

[[noreturn]] void raise_exception(const owned& message) { capi::raise_with(PyExc_Exception, message.get()); }

// `mapping.get(key, None)` through the object's own method.
owned get_or_none(PyObject* mapping, PyObject* key) { return capi::call_method(mapping, "get", key, Py_None); }

namespace {

void wrapper_dealloc(PyObject* o) noexcept { Py_TYPE(o)->tp_free(o); }

constexpr capi::pickle_refusal wrapper_refusal = capi::unconvertible("self.function");

PyMethodDef wrapper_methods[] = {
    capi::refuse_reduce<wrapper_refusal>(),
    capi::refuse_setstate<wrapper_refusal>(),
    capi::end_of_methods,
};

}  // namespace

PyTypeObject PropertyFunctionWrapperType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.style.PropertyFunctionWrapper",
    .tp_basicsize = sizeof(PropertyFunctionWrapper),
    .tp_dealloc = wrapper_dealloc,
    .tp_flags = capi::default_flags,
    .tp_new = capi::new_zeroed<PropertyFunctionWrapper>,
};

namespace {

void add_function(PyObject* module, PyMethodDef* def) {
    capi::add(module, def->ml_name, capi::function_of(def, "tavik.style"));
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
    make_visit_tables();
}

void init_body(PyObject* module) {
    this_module.bind(module);
    make_constants();

    // The registry exists before the entry that fills it is published.
    if (!property_functions) property_functions = capi::check(PyDict_New()).release();
    capi::publish(module, tavik::style::published::register_property_function, &register_property_function);

    add_style_core_type(module);
    capi::add_type(module, "PropertyFunctionWrapper", &PropertyFunctionWrapperType, {.methods = wrapper_methods});

    capi::add(module, "tavik", capi::import_relative(module, "tavik"));
    capi::add(module, "styles", capi::check(PyDict_New()));
    add_function(module, &get_text_style_def);
    capi::add(module, "StyleManager", make_style_manager());
    add_function(module, &style_name_to_string_def);
    capi::add(module, "Style", owned::borrow(reinterpret_cast<PyObject*>(&StyleCoreType)));

    const char* const tables[] = {"all_properties", "prefix_priority", "prefix_alts", "property_priority"};
    owned fromlist = capi::check(PyList_New(0));
    for (const char* name : tables) append(fromlist.get(), capi::py_str(name).get());
    owned catalogue = capi::import_relative(module, "tavik.styledata.stylesets", fromlist.get());
    for (const char* name : tables) capi::add(module, name, capi::import_from(catalogue.get(), name));

    owned prefixed = capi::check(PySet_New(nullptr));
    owned prefix_priority = this_module.global("prefix_priority");
    owned all_properties = this_module.global("all_properties");
    for (owned prefix : capi::iterate(prefix_priority.get())) {
        for (owned name : capi::iterate(all_properties.get())) {
            capi::check_status(PySet_Add(prefixed.get(), capi::plus(prefix.get(), name.get()).get()));
        }
    }
    capi::add(module, "prefixed_all_properties", prefixed);
    capi::add(module, "priority", capi::none());
    capi::add(module, "affects", capi::none());
    capi::add_functions(module, "tavik.style", later_functions);
    capi::add(module, "__test__", capi::check(PyDict_New()));
}

}  // namespace

}  // namespace tavik::style::style_module

PyMODINIT_FUNC initstyle() {
    using namespace tavik::style::style_module;
    capi::init_module("tavik.style", module_methods, init_body);
}
