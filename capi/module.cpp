/*
 * Builds a native module and connects it to others. init_module_named creates the module and runs
 * its body, which can bind functions, import what it needs and publish C pointers. Those pointers
 * travel as capsules in the module's __pyx_capi__ dict: the publish functions store them under a
 * name with their signature, and import_pointer in another module takes one out after comparing
 * signatures. A module_handle must be bound before its lookups are used, since they read the bound
 * module's dict and then fall back to the builtins.
 */
#include "capi/module.h"

#include "capi/boundary.h"

#include <cstring>
#include <string>
#include <utility>

namespace capi {

namespace {

// Modules are built for 2.7; a different interpreter only gets a warning.
void check_version(const char* name) {
    const char* compiled = "2.7";
    // Room for three characters and the NUL: "2.7.18" is cut to "2.7", and the digits at 0 and 2
    // are compared.
    char running[4];
    PyOS_snprintf(running, sizeof running, "%s", Py_GetVersion());
    if (compiled[0] != running[0] || compiled[2] != running[2]) {
        char message[200];
        PyOS_snprintf(message, sizeof message,
                      "compiletime version %s of module '%.100s' does not match runtime version %s", compiled, name,
                      running);
        // A warning filter can turn the warning into an exception, which then fails the module's
        // init.
        check_status(PyErr_WarnEx(nullptr, message, 1));
    }
}

// Returns a borrowed pointer, valid while the module's dict holds the table.
PyObject* capi_table(PyObject* module) {
    PyObject* table = PyDict_GetItemString(PyModule_GetDict(module), "__pyx_capi__");
    if (table) return table;
    owned fresh = check(PyDict_New());
    // The module takes over the reference on success, so fresh gives it up only after the call has
    // succeeded.
    check_status(PyModule_AddObject(module, "__pyx_capi__", fresh.get()));
    return fresh.release();  // now owned by the module
}

void* import_pointer(const char* module_name, const char* name, const char* signature, const char* kind) {
    owned module = import_module(module_name);
    owned table = getattr(module.get(), "__pyx_capi__");
    PyObject* capsule = PyDict_GetItemString(table.get(), name);
    if (!capsule)
        raise_format(PyExc_ImportError, "%.200s does not export expected C %s %.200s", PyModule_GetName(module.get()),
                     kind, name);
    // The capsule's name is its signature, so a pointer published with another signature is
    // refused here instead of being called or read with the wrong type.
    if (!PyCapsule_IsValid(capsule, signature)) {
        const char* found = PyCapsule_GetName(capsule);
        // A null name may be a capsule without one, shown as "(null)", or an object that is no
        // capsule, which leaves an exception pending.
        if (!found && PyErr_Occurred()) fail();
        raise_format(PyExc_TypeError, "C %s %.200s.%.200s has wrong signature (expected %.500s, got %.500s)", kind,
                     PyModule_GetName(module.get()), name, signature, found ? found : "(null)");
    }
    return capsule_pointer(capsule, signature);
}

}  // namespace

void init_module(const char* qualified_name, std::span<PyMethodDef> methods, void (*body)(PyObject*),
                 const char* source_file, int line) {
    init_module_named(qualified_name, nullptr, methods, body, source_file, line);
}

// A null frame is "init " and the module's name.
void init_module_named(const char* qualified_name, const char* frame, std::span<PyMethodDef> methods,
                       void (*body)(PyObject*), const char* source_file, int line) {
    char init_frame[256];
    PyOS_snprintf(init_frame, sizeof init_frame, "%s%s", frame ? "" : "init ", frame ? frame : qualified_name);
    // "a.b.c" becomes "c": while an extension is being imported, Py_InitModule4 puts the package's
    // name back in front itself.
    const char* short_name = std::strrchr(qualified_name, '.');
    short_name = short_name ? short_name + 1 : qualified_name;
    // Declared outside the try so that the clean-up can tell whether the module was created. The
    // pointer is borrowed; sys.modules holds the reference.
    PyObject* module = nullptr;
    try {
        check_version(qualified_name);
        // Must come before Py_InitModule4, which walks the table until it meets a null name.
        if (!methods.empty()) check_ended(methods, "module", qualified_name);
        module = Py_InitModule4(short_name, methods.empty() ? nullptr : methods.data(), nullptr, nullptr,
                                PYTHON_API_VERSION);
        if (!module) fail();
        body(module);
        return;
    } catch (...) {
        translate_exception();
    }
    // From here on the Python exception is set, and it stays set on return: an init function
    // returns nothing, so the importer looks for a pending exception.
    detail::add_traceback(init_frame, source_file, line);
    if (module) {
        // No half-made module stays behind for a second import to find.
        PyObject *type, *value, *tb;
        // The original error is put aside while the dict calls run, and anything they raise is
        // cleared before it is restored.
        PyErr_Fetch(&type, &value, &tb);
        PyObject* modules = PyImport_GetModuleDict();
        const char* name = PyModule_GetName(module);
        // The entry is removed only if it is still this module, as the body may have put another
        // object there.
        if (name && PyDict_GetItemString(modules, name) == module) PyDict_DelItemString(modules, name);
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }
}

void add(PyObject* module, const char* name, owned value) {
    check_status(PyModule_AddObject(module, name, value.release()));
}

// Code run with the module's dict as its globals finds its builtins through this entry.
void bind_builtins(PyObject* module) {
    PyObject* builtins = PyImport_AddModule("__builtin__");
    if (!builtins) fail();
    add(module, "__builtins__", owned::borrow(builtins));
}

// The function object keeps the pointer to def, so the entry must outlive it.
owned function_of(PyMethodDef* def, const char* module_name) {
    owned name = py_str(module_name);
    return check(PyCFunction_NewEx(def, nullptr, name.get()));
}

owned bound_function(PyMethodDef* def, PyObject* self) {
    // Creating the function can start a collection, whose finalisers could drop the last other
    // reference to self.
    owned held = owned::borrow(self);
    return check(PyCFunction_NewEx(def, self, nullptr));
}

void add_functions(PyObject* module, const char* module_name, std::span<PyMethodDef> table) {
    check_ended(table, "module", module_name);
    // The loop has no bound of its own; check_ended has just proved that a null name ends the
    // table.
    for (PyMethodDef* def = table.data(); def->ml_name; def++) add(module, def->ml_name, function_of(def, module_name));
}

void publish_function(PyObject* module, const char* name, void* function, const char* signature) {
    set_dict_item(capi_table(module), name, capi::capsule(function, signature, nullptr).get());
}

// Functions and variables share one table, so a name used for both keeps the later entry.
void publish_variable(PyObject* module, const char* name, void* address, const char* signature) {
    publish_function(module, name, address, signature);
}

// For "a.b" this gives the submodule b, not the package a.
owned import_module(const char* name) {
    owned text = py_str(name);
    return check(PyImport_Import(text.get()));
}

owned import_relative(PyObject* module, const char* name, PyObject* fromlist) {
    owned import = builtin("__import__");
    owned locals = check(PyDict_New());
    owned names = fromlist ? owned::borrow(fromlist) : check(PyList_New(0));
    // Level -1 tries the module's own package first, then an absolute import. With an empty
    // fromlist, a dotted name gives its top package.
    return call(import.get(), name, PyModule_GetDict(module), locals, names, -1);
}

owned import_from(PyObject* module, const char* name) {
    PyObject* value = PyObject_GetAttrString(module, name);
    if (!value) {
        // Only a missing attribute becomes an ImportError; other failures pass on unchanged.
        if (PyErr_ExceptionMatches(PyExc_AttributeError))
            raise_format(PyExc_ImportError, "cannot import name %.230s", name);
        fail();
    }
    return owned::steal(value);
}

void* import_function_pointer(const char* module, const char* name, const char* signature) {
    return import_pointer(module, name, signature, "function");
}

void* import_variable_pointer(const char* module, const char* name, const char* signature) {
    return import_pointer(module, name, signature, "variable");
}

// If one attempt fails with A and the next with B, A is kept and B is cleared, so raise_first
// reports A.
void import_attempts::keep_error() noexcept {
    if (first_) {
        PyErr_Clear();
        return;
    }
    first_.emplace();
}

void import_attempts::raise_first() {
    if (!first_) return;
    first_->restore();
    first_.reset();
    fail();
}

PyTypeObject* import_type(const char* module_name, const char* name, std::size_t size) {
    owned module = import_module(module_name);
    owned found = getattr(module.get(), name);
    if (!PyType_Check(found.get()))
        raise_format(PyExc_TypeError, "%.200s.%.200s is not a type object", module_name, name);
    auto* type = reinterpret_cast<PyTypeObject*>(found.get());
    // The sizes must be equal, since the importer reads the fields at offsets fixed when it was
    // compiled.
    if (static_cast<std::size_t>(type->tp_basicsize) != size)
        raise_format(PyExc_ValueError, "%.200s.%.200s has the wrong size, try recompiling. Expected %zd, got %zd",
                     module_name, name, static_cast<Py_ssize_t>(size), type->tp_basicsize);
    // Held for the life of the process: the importer keeps the pointer.
    Py_INCREF(type);
    return type;
}

void* vtable_of(PyTypeObject* type) {
    // Looks in the type's own dict alone: a vtable that a base has is not found, and the KeyError
    // passes on.
    owned capsule = check(PyObject_GetItem(type->tp_dict, owned(py_str("__pyx_vtable__")).get()));
    if (!PyCapsule_IsValid(capsule.get(), nullptr)) raise(PyExc_RuntimeError, "invalid vtable found for imported type");
    return capsule_pointer(capsule.get(), nullptr);
}

void module_handle::bind(PyObject* module) noexcept {
    // The new reference is taken first and the old one dropped last, so rebinding the same module
    // is harmless and a finaliser run by the drop already sees the new module.
    Py_INCREF(module);
    PyObject* previous = std::exchange(module_, module);
    Py_XDECREF(previous);
}

PyObject* module_handle::globals() const noexcept { return PyModule_GetDict(module_); }

owned module_handle::global(const char* name) const {
    if (PyObject* value = PyDict_GetItemString(globals(), name)) return owned::borrow(value);
    return builtin(name);
}

// "a.b.c" looks up "a" as a global and follows "b.c" as attributes; without a dot the whole name
// is the global.
owned module_handle::lookup(std::string_view dotted) const {
    std::size_t dot = dotted.find('.');
    owned first = global(std::string(dotted.substr(0, dot)).c_str());
    return dot == std::string_view::npos ? first : attribute_path(first.get(), dotted.substr(dot + 1));
}

owned module_handle::global(PyObject* name) const {
    if (PyObject* value = PyDict_GetItem(globals(), name)) return owned::borrow(value);
    // Reads the name without a type check, so it must be a str.
    return builtin(PyString_AS_STRING(name));
}

void module_handle::set_global(const char* name, PyObject* value) const {
    check_status(PyDict_SetItemString(globals(), name, value));
}

void module_handle::set_global(PyObject* name, PyObject* value) const {
    check_status(PyDict_SetItem(globals(), name, value));
}

void module_handle::restore_global(PyObject* name, PyObject* value) const noexcept {
    keep_exception pending;
    // A failed store is cleared, as a noexcept method cannot throw it.
    if (PyDict_SetItem(globals(), name, value) < 0) PyErr_Clear();
}

owned builtin(const char* name) {
    PyObject* value = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    if (!value) raise_format(PyExc_NameError, "name '%.200s' is not defined", name);
    // Held, because script code may rebind the name while the caller uses the value.
    return owned::borrow(value);
}

}  // namespace capi
