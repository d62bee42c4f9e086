/*
 * Looks a method up on an object and returns what it finds unless that is the native type's own
 * code bound to the same object, trying first to settle it without a lookup.
 */
#include "capi/override.h"

namespace capi {

owned find_override(PyObject* self, PyTypeObject* native, PyObject* name) {
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_dictoffset == 0) return {};
    // The native method's descriptor, whose definition every binding of it shares.
    PyObject* own = PyDict_GetItem(native->tp_dict, name);
    if (own && type->tp_getattro == PyObject_GenericGetAttr && _PyType_Lookup(type, name) == own) {
        PyObject** dict = _PyObject_GetDictPtr(self);
        if (!dict || !*dict || !PyDict_GetItem(*dict, name)) return {};
    }
    owned found = check(PyObject_GetAttr(self, name));
    // Each lookup can create a new bound method, so the shared definition and self are compared,
    // not the objects.
    if (own && PyCFunction_Check(found.get()) &&
        reinterpret_cast<PyCFunctionObject*>(found.get())->m_ml ==
            reinterpret_cast<PyMethodDescrObject*>(own)->d_method &&
        PyCFunction_GET_SELF(found.get()) == self)
        return {};
    return found;
}

owned find_override(PyObject* self, PyTypeObject* native, const char* name) {
    // Tested here too, so that a native instance avoids interning the string.
    if (Py_TYPE(self)->tp_dictoffset == 0) return {};
    owned key = check(PyString_InternFromString(name));
    return find_override(self, native, key.get());
}

}  // namespace capi
