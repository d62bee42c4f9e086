#include "capi/type.h"

#include "capi/module.h"
#include "capi/pickle.h"

#include <cstddef>
#include <string>

namespace capi {

void detail::no_delete() { raise(PyExc_NotImplementedError, "__del__"); }

namespace {

// A field whose failed accesses name it in the traceback; made once per
// field and kept with the type.
struct named_field {
    const field* f;
    std::string get_frame, set_frame, file;
};

PyObject* named_get(PyObject* self, void* closure) noexcept {
    const auto& n = *static_cast<const named_field*>(closure);
    PyObject* result = n.f->get(self, n.f->closure);
    if (!result) detail::add_traceback(n.get_frame.c_str(), n.file.c_str(), 0);
    return result;
}

int named_set(PyObject* self, PyObject* value, void* closure) noexcept {
    const auto& n = *static_cast<const named_field*>(closure);
    int status = n.f->set(self, value, n.f->closure);
    if (status < 0) detail::add_traceback(n.set_frame.c_str(), n.file.c_str(), 0);
    return status;
}

// The attribute table made from a field list; it lives as long as the type,
// which holds it through tp_getset (a plain array, so that the one pointer
// the type keeps is the whole allocation).
PyGetSetDef* getset_table(const char* type_name, std::span<const field> fields, bool named_frames) {
    std::size_t exposed = 0;
    for (const field& f : fields) exposed += f.exposure != hidden;
    auto* table = new PyGetSetDef[exposed + 1]();
    PyGetSetDef* entry = table;
    // The file of a frame is the module's path: "pkg/mod" for "pkg.mod.Type".
    std::string file = type_name;
    file.erase(file.find_last_of('.') == std::string::npos ? 0 : file.find_last_of('.'));
    for (char& c : file)
        if (c == '.') c = '/';
    for (const field& f : fields) {
        if (f.exposure == hidden) continue;
        setter set = f.exposure == writable ? f.set : nullptr;
        if (!named_frames) {
            *entry++ = {const_cast<char*>(f.name), f.get, set, nullptr, f.closure};
            continue;
        }
        std::string prefix = std::string(type_name) + "." + f.name;
        auto* n = new named_field{&f, prefix + ".__get__", prefix + ".__set__", file};
        *entry++ = {const_cast<char*>(f.name), named_get, set ? named_set : nullptr, nullptr, n};
    }
    return table;
}

// A type with collector slots (capi::gc_fields) but without the flag is
// allocated without the collector's header, and its dealloc untracks memory
// that is not there: refused while the module starts, where the mistake is
// made, instead of a crash when the first instance is freed.  Checked before
// the type is readied, as readying fills the slots in from a base.
void check_collector_slots(PyTypeObject* type) {
    if ((type->tp_traverse || type->tp_clear) && !(type->tp_flags & Py_TPFLAGS_HAVE_GC))
        raise_format(PyExc_SystemError,
                     "type %.200s has collector slots (tp_traverse, tp_clear) but not Py_TPFLAGS_HAVE_GC",
                     type->tp_name);
}

// The flag without a traverse slot (none of its own, none inherited) would
// crash the first collection.
void check_collector_flag(PyTypeObject* type) {
    if ((type->tp_flags & Py_TPFLAGS_HAVE_GC) && !type->tp_traverse)
        raise_format(PyExc_SystemError, "type %.200s has Py_TPFLAGS_HAVE_GC but no tp_traverse", type->tp_name);
}

// The interpreter walks tp_methods to its end: only a table handed over
// whole, whose end can be checked, is set.  A second import of the module
// finds the type ready and its table set already.
void set_methods(PyTypeObject* type, std::span<PyMethodDef> methods) {
    if (type->tp_flags & Py_TPFLAGS_READY) return;
    if (type->tp_methods)
        raise_format(PyExc_SystemError, "type %.200s sets tp_methods itself; its methods go to capi::add_type",
                     type->tp_name);
    if (methods.empty()) return;
    check_ended(methods, "type", type->tp_name);
    type->tp_methods = methods.data();
}

// The slot wrapper of __init__ shows its wrapper record's text, which is
// shared by every type: the type's own wrapper gets a copy of the record with
// the text in place, kept as long as the type.  A second import of the
// module finds it documented already.
void document_init(PyTypeObject* type, const char* doc) {
    PyObject* descriptor = PyDict_GetItemString(type->tp_dict, "__init__");
    if (!descriptor || Py_TYPE(descriptor) != &PyWrapperDescr_Type)
        raise_format(PyExc_SystemError, "type %.200s documents __init__ but has no tp_init of its own", type->tp_name);
    auto* wrapper = reinterpret_cast<PyWrapperDescrObject*>(descriptor);
    if (wrapper->d_base->doc == doc) return;
    auto* record = new wrapperbase(*wrapper->d_base);
    record->doc = const_cast<char*>(doc);
    wrapper->d_base = record;
}

}  // namespace

void add_type(PyObject* module, const char* name, PyTypeObject* type, const type_options& options) {
    set_methods(type, options.methods);
    check_collector_slots(type);
    if (!options.fields.empty() && !type->tp_getset && !(type->tp_flags & Py_TPFLAGS_READY))
        type->tp_getset = getset_table(type->tp_name, options.fields, options.named_field_frames);
    check_status(PyType_Ready(type));
    check_collector_flag(type);
    if (options.init_doc) document_init(type, options.init_doc);
    if (options.vtable) {
        set_dict_item(type->tp_dict, "__pyx_vtable__", capsule(options.vtable, nullptr, nullptr).get());
    }
    check_status(PyObject_SetAttrString(module, name, reinterpret_cast<PyObject*>(type)));
    if (options.pickle) enable_pickling(module, options.pickle);
    setup_reduce(type);
}

void add_alias(PyTypeObject* type, const char* alias, const char* name) {
    PyObject* found = PyDict_GetItemString(type->tp_dict, name);
    if (!found)
        raise_format(PyExc_SystemError, "type %.200s has no attribute %.200s of its own to bind as %.200s",
                     type->tp_name, name, alias);
    owned value = owned::borrow(found);
    if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) {
        setattr(reinterpret_cast<PyObject*>(type), alias, value.get());
        return;
    }
    // A static type refuses assignment from script code; its dictionary is
    // written as the type's own start-up would, and its lookup cache told.
    check_status(PyDict_SetItemString(type->tp_dict, alias, value.get()));
    PyType_Modified(type);
}

}  // namespace capi
