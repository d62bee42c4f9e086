#include "capi/python_class.h"

namespace capi {

owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases,
                 const char* doc, std::span<PyMethodDef> methods) {
    owned module = py_str(module_name);
    owned namespace_ = check(PyDict_New());
    check_status(PyDict_SetItemString(namespace_.get(), "__module__", module.get()));
    owned doc_value = doc ? py_str(doc) : none();
    check_status(PyDict_SetItemString(namespace_.get(), "__doc__", doc_value.get()));
    owned base_tuple = make_tuple(bases);
    owned class_name = py_str(name);
    owned cls = call(reinterpret_cast<PyObject*>(&PyType_Type), class_name.get(), base_tuple.get(), namespace_.get());
    for (PyMethodDef& def : methods) {
        owned function = check(PyCFunction_NewEx(&def, nullptr, module.get()));
        // An unbound method binds to the instance it is read from.
        owned method = check(PyMethod_New(function.get(), nullptr, cls.get()));
        setattr(cls.get(), def.ml_name, method.get());
    }
    return cls;
}

}  // namespace capi
