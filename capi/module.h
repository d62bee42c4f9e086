// Module creation, and the native tables modules publish for one another:
// `__pyx_capi__` (functions and variables in capsules named by their C
// signature text) and `__pyx_vtable__` (a type's native method table).
#pragma once

#include "capi/object.h"
#include "capi/scope.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace capi {

// Creates the module `qualified_name` (under its last component; the
// interpreter registers the dotted name) and runs `body` on it.  The version
// check comes first.  A failure adds the traceback entry "init <name>", at
// the caller's file and line (the module's init function), removes the
// half-made module from sys.modules and leaves the error set for the
// importer.  The function table is taken whole (an array, or a span of
// one): a table whose last entry is not capi::end_of_methods is refused
// (SystemError) before the interpreter walks past its end.
// wraps Py_InitModule, Py_InitModule3, Py_InitModule4, Py_InitModule4_64
void init_module(const char* qualified_name, std::span<PyMethodDef> methods, void (*body)(PyObject* module),
                 const char* source_file = __builtin_FILE(), int line = __builtin_LINE());

// The function table of a module without functions of its own.
inline constexpr std::span<PyMethodDef> no_functions{};

// The same, for a module whose failed initialisation is named in the
// traceback by `frame` (for example "init " and its short name).
void init_module_named(const char* qualified_name, const char* frame, std::span<PyMethodDef> methods,
                       void (*body)(PyObject* module), const char* source_file = __builtin_FILE(),
                       int line = __builtin_LINE());

// Binds a module attribute, taking the reference.
// wraps PyModule_AddObject, PyModule_AddIntConstant, PyModule_AddStringConstant, PyModule_AddIntMacro, PyModule_AddStringMacro
void add(PyObject* module, const char* name, owned value);

// Binds the module's `__builtins__` to the interpreter's built-in module, as
// the modules' compiled code does; code run in the module's namespace
// (PyRun_String) finds its built-ins there.
void bind_builtins(PyObject* module);

// A native function made from one definition, with no bound self, as a
// module's table makes its functions; `def` lives as long as the function.
// wraps PyCFunction_New, PyCFunction_NewEx: capi::function_of / capi::add_functions
owned function_of(PyMethodDef* def, const char* module_name);
// The same bound to `self` (held by the function), which it receives as its
// first argument: a closure over a native object.
owned bound_function(PyMethodDef* def, PyObject* self);
// Binds every function of a table in `module`, as the module's own table
// would; the table is taken whole and refused as init_module refuses one.
void add_functions(PyObject* module, const char* module_name, std::span<PyMethodDef> table);

// A native function or variable a module publishes in `__pyx_capi__`,
// declared once: its C type together with where it stands and the signature
// text its importers match.  Publishing or importing a function or variable
// of any other type through it does not compile.
template <class T>
struct published_entry {
    using type = T;
    const char* module;
    const char* name;
    const char* signature;
};
template <class F>
using published_function = published_entry<F>;
template <class V>
using published_variable = published_entry<V>;  // published by address

// Publishes a native function or a variable's address in `__pyx_capi__`.
void publish_function(PyObject* module, const char* name, void* function, const char* signature);
void publish_variable(PyObject* module, const char* name, void* address, const char* signature);

// The function may be noexcept; any other difference from the entry's type
// does not compile.
template <class T>
void publish(PyObject* module, const published_entry<T>& entry, std::type_identity_t<T>* pointer) {
    if constexpr (std::is_function_v<T>) {
        publish_function(module, entry.name, reinterpret_cast<void*>(pointer), entry.signature);
    } else {
        publish_variable(module, entry.name, pointer, entry.signature);
    }
}

// Imports a module by its absolute name.
// wraps PyImport_Import, PyImport_ImportModule, PyImport_ImportModuleLevel, PyImport_ImportModuleEx, PyImport_ImportModuleNoBlock: capi::import_module / capi::import_relative
owned import_module(const char* name);

// An `import` statement inside a module of a package, by Python 2's rule:
// the package's own submodule first, then the absolute name.  It calls the
// built-in `__import__` as it is now (a script may have replaced it), with
// the module's namespace as globals, an empty dictionary as locals, the
// from-list (an empty list when none is given) and level -1.
owned import_relative(PyObject* module, const char* name, PyObject* fromlist = nullptr);

// `from module import name`: ImportError "cannot import name %.230s".
owned import_from(PyObject* module, const char* name);

// The native function `name` of `module`, checked against `signature`.
// wraps PyCapsule_IsValid, PyCapsule_GetName: capi::import_function / capi::import_variable (a native table)
void* import_function_pointer(const char* module, const char* name, const char* signature);
void* import_variable_pointer(const char* module, const char* name, const char* signature);

template <class F>
void import_function(const published_entry<F>& entry, F*& function) {
    static_assert(std::is_function_v<F>, "a variable is imported with import_variable");
    function = reinterpret_cast<F*>(import_function_pointer(entry.module, entry.name, entry.signature));
}
template <class V>
void import_variable(const published_entry<V>& entry, V*& address) {
    static_assert(!std::is_function_v<V>, "a function is imported with import_function");
    address = static_cast<V*>(import_variable_pointer(entry.module, entry.name, entry.signature));
}

// Imports that go on after one of them fails, for a module that can do
// without some of what it imports or that reports only the first failure:
// each step's Python error is caught and the first one kept.
class import_attempts {
public:
    import_attempts() = default;
    import_attempts(const import_attempts&) = delete;
    import_attempts& operator=(const import_attempts&) = delete;
    // A kept error that was not raised is dropped with it.

    // Runs `step`; false when it failed with a Python error.
    template <class Step>
    bool attempt(Step&& step) {
        try {
            step();
            return true;
        } catch (const python_error&) {
            keep_error();
            return false;
        }
    }
    template <class F>
    bool import_function(const published_function<F>& entry, F*& function) {
        return attempt([&] { capi::import_function(entry, function); });
    }

    // Sets the first failure again and throws it; nothing when all went well.
    void raise_first();

private:
    void keep_error() noexcept;
    std::optional<fetched_exception> first_;
};

// An extension type of another module, whose instance size must be `size`.
PyTypeObject* import_type(const char* module, const char* name, std::size_t size);

// The native method table a type publishes.
void* vtable_of(PyTypeObject* type);
template <class V>
V* import_vtable(PyTypeObject* type) {
    return static_cast<V*>(vtable_of(type));
}

// An extension type of another module whose instances are `Object`s, and
// the native method table it publishes.
template <class Object, class Vtable>
void import_type(const char* module, const char* name, PyTypeObject*& type, Vtable*& vtable) {
    type = import_type(module, name, sizeof(Object));
    vtable = import_vtable<Vtable>(type);
}

// A built-in as a module's code sees it; NameError "name '%.200s' is not
// defined".
// wraps PyEval_GetBuiltins
owned builtin(const char* name);

// A module's own namespace, for native code that reads it after the module's
// init has returned.  The module object itself is held: script code can drop
// a module from sys.modules while its types and functions live on, and a
// module that goes away frees its dictionary (after first setting every value
// to None), so neither a borrowed dictionary nor an owned dictionary alone
// would do.  The reference is never released, not even at exit, when the
// interpreter may already be gone; binding again (a second import) lets the
// previous module go.
// wraps PyModule_GetDict: capi::module_handle (global, set_global, globals)
class module_handle {
public:
    void bind(PyObject* module) noexcept;
    PyObject* module() const noexcept { return module_; }
    PyObject* globals() const noexcept;  // the module's dictionary
    // A name as the module's code sees it: the module's globals, then the
    // built-ins; NameError "name '%.200s' is not defined".
    owned global(const char* name) const;
    owned global(PyObject* name) const;  // an interned name, looked up as it stands
    // Binds a module variable, as an assignment in the module's code does.
    void set_global(const char* name, PyObject* value) const;
    void set_global(PyObject* name, PyObject* value) const;
    // Binds a module variable back to what it was while a failure unwinds:
    // the pending exception stays the one raised, and a failure to bind is
    // dropped in its favour.
    void restore_global(PyObject* name, PyObject* value) const noexcept;
    // The global `name` (as global() finds it, at each call, so that script
    // code's rebinding counts) called with `args`, any values capi::call takes.
    template <class Name, class... A>
    owned call_global(Name name, const A&... args) const {
        owned function = global(name);
        return call(function.get(), args...);
    }
    // The object at a dotted path from the module's globals, as the module's
    // code writes it: lookup("tavik.config.developer") is the global `tavik`
    // (or a built-in; NameError when neither), then its attributes.
    owned lookup(std::string_view dotted) const;

private:
    PyObject* module_ = nullptr;
};

}  // namespace capi
