// _modeltest: the smallest module written as every module of the tree is,
// kept for a newcomer to copy (README, "Adding a module"): a type with one
// reference field, exposed as an attribute and visited by the collector, a
// constructor whose argument has a default, a method, and a module function
// that converts its argument through capi.
#include "capi/capi.h"
#include "capi/gc_fields.h"

namespace {

using capi::owned;

struct Box {
    PyObject_HEAD;
    PyObject* content;  // never null: None when empty
};

constexpr PyObject* Box::*const box_references[] = {&Box::content};
using box_gc = capi::gc_fields<Box, box_references>;

PyObject* box_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Box>(type, box_gc::set_none);
}

// Box(content=None)
int box_init(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [content] = capi::parse("__init__", args, kwds, {"content"}, capi::defaults(Py_None));
        capi::set_field(reinterpret_cast<Box*>(self)->content, content.get());
    });
}

// describe(): "Box(" + repr(content) + ")".  repr can run script code that
// empties the box; capi::repr holds the content while it runs.
owned describe(Box* self) {
    owned shown = capi::repr(self->content);
    return capi::check(PyString_FromFormat("Box(%s)", PyString_AS_STRING(shown.get())));
}

PyMethodDef box_methods[] = {
    capi::method<&describe>("describe"),
    capi::end_of_methods,
};

const capi::field box_fields[] = {
    capi::member<&Box::content>("content"),
};

PyTypeObject BoxType = {
    CAPI_TYPE_HEAD,
    .tp_name = "_modeltest.Box",
    .tp_basicsize = sizeof(Box),
    .tp_dealloc = box_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = box_gc::traverse,
    .tp_clear = box_gc::clear,
    .tp_init = box_init,
    .tp_new = box_new,
};

// twice(n): 2 * n, for an n that is a C int.
owned twice(PyObject*, PyObject* n) { return capi::py_int(2 * static_cast<long>(capi::to_int<int>(n))); }

PyMethodDef module_functions[] = {
    capi::method<&twice>("twice"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    capi::add_type(module, "Box", &BoxType, {.methods = box_methods, .fields = box_fields});
}

}  // namespace

PyMODINIT_FUNC init_modeltest() { capi::init_module("_modeltest", module_functions, init_body); }
