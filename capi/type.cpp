#include "capi/type.h"

#include "capi/module.h"
#include "capi/pickle.h"

#include <cstddef>

namespace capi {

void detail::no_delete() { raise(PyExc_NotImplementedError, "__del__"); }

namespace {

// The attribute table made from a field list; it lives as long as the type,
// which holds it through tp_getset (a plain array, so that the one pointer
// the type keeps is the whole allocation).
PyGetSetDef* getset_table(std::span<const field> fields) {
    std::size_t exposed = 0;
    for (const field& f : fields) exposed += f.exposure != hidden;
    auto* table = new PyGetSetDef[exposed + 1]();
    PyGetSetDef* entry = table;
    for (const field& f : fields) {
        if (f.exposure == hidden) continue;
        *entry++ = {const_cast<char*>(f.name), f.get, f.exposure == writable ? f.set : nullptr, nullptr, nullptr};
    }
    return table;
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
