// Ordinary classes made by native code, as a class statement would make
// them: type(name, bases, namespace) with `__module__` and `__doc__`, and
// native functions as methods.  Each function receives the instance as its
// first positional argument, as a Python method does (the definition's
// self is null), so the interpreter's own checks of unbound calls apply.
#pragma once

#include "capi/object.h"

#include <initializer_list>
#include <span>

namespace capi {

owned make_class(const char* module_name, const char* name, std::initializer_list<PyObject*> bases,
                 const char* doc, std::span<PyMethodDef> methods);

}  // namespace capi
