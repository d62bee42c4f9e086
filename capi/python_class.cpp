#include "capi/python_class.h"

namespace capi {

owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases, const char* doc,
                 std::span<PyMethodDef> methods) {
    check_ended(methods, "class", name);
    owned namespace_ = check(PyDict_New());
    check_status(PyDict_SetItemString(namespace_.get(), "__module__", owned(py_str(module_name)).get()));
    owned doc_value = doc ? py_str(doc) : none();
    check_status(PyDict_SetItemString(namespace_.get(), "__doc__", doc_value.get()));
    // The bases are types, held by their modules: nothing runs between the
    // tuple's making and its filling that could let one go.
    owned base_tuple = check(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
    Py_ssize_t at = 0;
    for (PyObject* base : bases) {
        Py_INCREF(base);
        PyTuple_SET_ITEM(base_tuple.get(), at++, base);
    }
    owned class_name = py_str(name);
    owned cls;
    if (bases.size() == 0) {
        cls = check(PyClass_New(base_tuple.get(), namespace_.get(), class_name.get()));
    } else {
        PyObject* metaclass = reinterpret_cast<PyObject*>(Py_TYPE(*bases.begin()));
        cls = call(metaclass, class_name.get(), base_tuple.get(), namespace_.get());
    }
    for (PyMethodDef* def = methods.data(); def->ml_name; def++) add_method(cls.get(), module_name, def);
    return cls;
}

void add_method(PyObject* cls, const char* module_name, PyMethodDef* def) {
    owned module = py_str(module_name);
    owned function = check(PyCFunction_NewEx(def, nullptr, module.get()));
    // An unbound method binds to the instance it is read from, as a
    // function of a class does.
    owned method = check(PyMethod_New(function.get(), nullptr, cls));
    setattr(cls, def->ml_name, method.get());
}

}  // namespace capi
