#include "capi/type.h"

#include "capi/module.h"
#include "capi/pickle.h"

#include <vector>

namespace capi {

void detail::no_delete() {
    raise(PyExc_NotImplementedError, "__del__");
}

namespace {

// The attribute table made from a field list; it lives as long as the type.
PyGetSetDef* getset_table(std::span<const field> fields) {
    auto* table = new std::vector<PyGetSetDef>;
    for (const field& f : fields) {
        if (f.exposure == hidden) continue;
        table->push_back({const_cast<char*>(f.name), f.get, f.exposure == writable ? f.set : nullptr,
                          nullptr, nullptr});
    }
    table->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    return table->data();
}

}  // namespace

void add_type(PyObject* module, const char* name, PyTypeObject* type, const type_options& options) {
    if (!options.fields.empty() && !type->tp_getset && !(type->tp_flags & Py_TPFLAGS_READY))
        type->tp_getset = getset_table(options.fields);
    check_status(PyType_Ready(type));
    if (options.vtable) {
        owned capsule = check(PyCapsule_New(options.vtable, nullptr, nullptr));
        check_status(PyDict_SetItemString(type->tp_dict, "__pyx_vtable__", capsule.get()));
    }
    check_status(PyObject_SetAttrString(module, name, reinterpret_cast<PyObject*>(type)));
    if (options.pickle) enable_pickling(module, options.pickle);
    setup_reduce(type);
}

}  // namespace capi
