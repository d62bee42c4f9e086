// tavik.styledata.stylesets: the vocabulary of the style system, five tables
// bound by executing the catalogue's source text (generated from the one
// table of properties) in the module's namespace.
#include "capi/capi.h"

#include "style_catalogue.h"

namespace {

capi::module_handle this_module;

void init_body(PyObject* module) {
    capi::owned fromlist = capi::tuple_of(capi::py_str("OrderedDict").get());
    capi::owned collections = capi::import_relative(module, "collections", fromlist.get());
    capi::add(module, "OrderedDict", capi::import_from(collections.get(), "OrderedDict"));
    capi::bind_builtins(module);
    this_module.bind(module);
    PyObject* globals = this_module.globals();
    capi::check(PyRun_String(tavik::styledata::catalogue_source, Py_file_input, globals, globals));
}

}  // namespace

PyMODINIT_FUNC initstylesets() { capi::init_module("tavik.styledata.stylesets", capi::no_functions, init_body); }
