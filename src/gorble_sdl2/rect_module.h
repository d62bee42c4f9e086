// What the sources of gorble_sdl2.rect share: the Rect type, the helpers
// both concerns use, and the collision tests the type's table binds
// (rect_collisions.cpp); rect.cpp has the rest of the type and the module.
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/rect.h"

namespace gorble_sdl2::rect_module {

using capi::owned;

extern PyTypeObject RectType;
inline PyObject* const rect_type = reinterpret_cast<PyObject*>(&RectType);

inline Rect* as_rect(PyObject* o) { return reinterpret_cast<Rect*>(o); }
inline PyObject* as_object(Rect* r) { return reinterpret_cast<PyObject*>(r); }
inline bool is_rect(PyObject* o) { return capi::is_instance(o, &RectType); }

inline owned attr(PyObject* o, const char* name) { return capi::getattr(o, name); }
inline owned attr(const owned& o, const char* name) { return capi::getattr(o.get(), name); }

// Python's `a and b and ...` over lazily evaluated comparisons: the first
// false result, else the last one.
template <class... Step>
owned all_of(Step&&... steps) {
    owned result;
    ((result = steps(), capi::truth(result.get())) && ...);
    return result;
}

// `other` as a rectangle: itself when it is a Rect, else Rect(other).
owned rect_of(PyObject* other);

// The collision tests, as Rect's methods.
owned collidepoint(Rect* self, PyObject* args, PyObject* kwds);
owned colliderect(Rect* self, PyObject* other);
owned collidelist(Rect* self, PyObject* sequence);
owned collidelistall(Rect* self, PyObject* sequence);
owned collidedict(Rect* self, PyObject* args, PyObject* kwds);
owned collidedictall(Rect* self, PyObject* args, PyObject* kwds);

}  // namespace gorble_sdl2::rect_module
