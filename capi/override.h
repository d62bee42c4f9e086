// Native methods that a script subclass may override.
//
// The native code behind a method (`Render.blit`, `Matrix.is_unit_aligned`,
// ...) is also called natively, and there it must honour a script override
// as a Python call of the method would.  One rule decides:
//
//   The method `name` of `self` is overridden unless looking it up on self
//   gives the native type's own built-in method, bound to self itself.
//
// So a Python function in the subclass, an instance attribute, or a bound
// method of another object stored on the class are all overrides; the same
// C function reached through another method's definition is too.  Only
// instances with a dictionary are probed: the native types give none, a
// script subclass does, and the common case (a native instance) costs one
// test.  When the type keeps the native method and the instance dictionary
// does not shadow it, the answer comes without a lookup or an allocation.
#pragma once

#include "capi/object.h"

namespace capi {

// The override to call in place of `native`'s own method `name` (interned),
// or null when self runs the native code.  Throws when the lookup fails.
// wraps PyObject_GenericGetAttr, _PyType_Lookup, _PyObject_GetDictPtr: capi::find_override (an override probe)
owned find_override(PyObject* self, PyTypeObject* native, PyObject* name);
owned find_override(PyObject* self, PyTypeObject* native, const char* name);

}  // namespace capi
