// tavik.styledata.styleclass: Style, the StyleCore whose base properties
// read as attributes.  Its 96 descriptors come from the generated table of
// base properties; each reads its fixed property index through the native
// method table.
#include "tavik/style.h"

#include "style_catalogue.h"

#include <string>

namespace {

using capi::owned;
using tavik::style::StyleCore;
using tavik::style::StyleCoreVtable;
using tavik::styledata::base_property_count;
using tavik::styledata::base_property_names;

// One base property's descriptor: its index, its name as the key of the
// dictionaries it appends, and its traceback entries.
struct descriptor {
    int index;
    PyObject* key;
    PyObject* delete_arguments;  // (name,), made once
    std::string get_frame, set_frame, delete_frame;
};

descriptor descriptors[base_property_count];
capi::field style_fields[base_property_count];

PyTypeObject* style_core;      // the base, from tavik.style
StyleCoreVtable style_vtable;  // a copy of the base's table

StyleCore* as_style(PyObject* o) { return reinterpret_cast<StyleCore*>(o); }

PyObject* descriptor_get(PyObject* self, void* closure) noexcept {
    auto* d = static_cast<descriptor*>(closure);
    StyleCore* style = as_style(self);
    return capi::guard([&] {
        return capi::traced(d->get_frame.c_str(), [&] { return capi::check(style->vtab->_get(style, d->index, 0)); });
    });
}

// `del style.name` or `style.name = value`.
void set_property(PyObject* self, PyObject* value, const descriptor* d) {
    if (!value) {
        owned method = capi::getattr(self, "delattr");
        capi::call_tuple(method.get(), d->delete_arguments);
        return;
    }
    StyleCore* style = as_style(self);
    if (style->properties == Py_None) capi::no_attribute("append");
    owned entry = capi::check(PyDict_New());
    capi::set_dict_item(entry.get(), d->key, value);
    capi::append(style->properties, entry.get());
}

int descriptor_set(PyObject* self, PyObject* value, void* closure) noexcept {
    auto* d = static_cast<descriptor*>(closure);
    return capi::guard_status(
        [&] { capi::traced((value ? d->set_frame : d->delete_frame).c_str(), [&] { set_property(self, value, d); }); });
}

PyObject* style_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    PyObject* self = style_core->tp_new(type, args, kwds);
    if (self) as_style(self)->vtab = &style_vtable;
    return self;
}

PyTypeObject StyleType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.styledata.styleclass.Style",
    .tp_basicsize = sizeof(StyleCore),
    .tp_flags = capi::default_flags,
    .tp_new = style_new,
};

void make_descriptors() {
    for (int i = 0; i < base_property_count; i++) {
        descriptor& d = descriptors[i];
        if (d.key) continue;
        const std::string name = base_property_names[i];
        const std::string frame = "tavik.styledata.styleclass.Style." + name;
        d.index = i;
        d.key = capi::check(PyString_InternFromString(name.c_str())).release();
        d.delete_arguments = capi::tuple_of(d.key).release();
        d.get_frame = frame + ".__get__";
        d.set_frame = frame + ".__set__";
        d.delete_frame = frame + ".__del__";
        style_fields[i] = capi::computed(base_property_names[i], descriptor_get, descriptor_set, capi::writable,
                                         capi::contents::value, &d);
    }
}

void init_body(PyObject* module) {
    make_descriptors();
    PyTypeObject* base = capi::import_type("tavik.style", "StyleCore", sizeof(StyleCore));
    style_vtable = *capi::import_vtable<StyleCoreVtable>(base);
    style_core = base;
    StyleType.tp_base = base;
    capi::add_type(module, "Style", &StyleType, {.vtable = &style_vtable, .fields = style_fields});
}

}  // namespace

PyMODINIT_FUNC initstyleclass() { capi::init_module("tavik.styledata.styleclass", capi::no_functions, init_body); }
