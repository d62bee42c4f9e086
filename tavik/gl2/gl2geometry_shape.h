// What the sources of tavik.gl2.gl2geometry share: the two types and their
// native method tables, the templates that make both types' entries, and
// the Polygon operations a Mesh applies to each of its polygons.
#pragma once

#include "tavik/gl2/gl2geometry.h"

#include <cstring>

namespace tavik::gl2::geometry {

using capi::owned;
using display::Matrix;

extern PyTypeObject PolygonType;
extern PyTypeObject MeshType;
extern PolygonVtable polygon_vtable;
extern MeshVtable mesh_vtable;
extern display::MatrixTypes matrix_types;

inline PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }

inline Polygon* as_polygon(PyObject* o) { return reinterpret_cast<Polygon*>(o); }

inline Mesh* as_mesh(PyObject* o) { return reinterpret_cast<Mesh*>(o); }

// An override's result where the operation makes a new object.
inline owned checked_result(owned result, PyTypeObject* type) {
    capi::check_cast(result.get(), type, capi::none_is::allowed);
    return result;
}

// ---------------------------------------------------------------- native method tables

// Polygon and Mesh publish the same operations, and their tables differ
// only in the bodies: shape<T> names the type and its bodies, and one
// template per operation makes both entries.  Each entry honours a script
// override of its method unless its flag says otherwise.
template <class T>
struct shape;

// An operation that makes a new object: an override must give one of the
// type too.
template <class T, class Override, class Native>
PyObject* making(T* self, int skip, const char* name, Override&& call_override, Native&& native) {
    return capi::guard([&] {
        if (!skip)
            if (owned o = capi::find_override(as_object(self), shape<T>::type(), name))
                return checked_result(call_override(o.get()), shape<T>::type());
        return native();
    });
}

// An operation in place, whose failure is reported under `where` (which
// ends in the method's name), as it has no way to raise.
template <class T, class Override, class Native>
void in_place(T* self, int skip, const char* where, Override&& call_override, Native&& native) {
    capi::report_failure(where, [&] {
        if (!skip)
            if (owned o = capi::find_override(as_object(self), shape<T>::type(), std::strrchr(where, '.') + 1)) {
                call_override(o.get());
                return;
            }
        native();
    });
}

// copy (overrides honoured), then the in-place form on the copy.
template <class T, class F>
owned changed_copy(T* self, F&& change) {
    owned copy = capi::check(self->vtab->copy(self, 0));
    if (copy.is_none()) return copy;
    change(reinterpret_cast<T*>(copy.get()));
    return copy;
}

inline owned floats(double x, double y, double z) { return capi::tuple_of(x, y, z); }

template <class T>
PyObject* copy_entry(T* self, int skip) {
    return making(
        self, skip, "copy", [](PyObject* o) { return capi::call(o); }, [&] { return shape<T>::copy(self); });
}

template <class T>
void offset_inplace_entry(T* self, double x, double y, double z, int skip) {
    in_place(
        self, skip, shape<T>::offset_inplace_where, [&](PyObject* o) { capi::call_tuple(o, floats(x, y, z).get()); },
        [&] { shape<T>::offset(self, x, y, z); });
}

template <class T>
void multiply_matrix_inplace_entry(T* self, Matrix* m, int skip) {
    in_place(
        self, skip, shape<T>::multiply_matrix_inplace_where, [&](PyObject* o) { capi::call(o, as_object(m)); },
        [&] { shape<T>::multiply_matrix(self, m); });
}

template <class T>
void perspective_divide_inplace_entry(T* self, int skip) {
    in_place(
        self, skip, shape<T>::perspective_divide_inplace_where, [](PyObject* o) { capi::call(o); },
        [&] { shape<T>::perspective_divide(self); });
}

template <class T>
PyObject* offset_entry(T* self, double x, double y, double z, int skip) {
    return making(
        self, skip, "offset", [&](PyObject* o) { return capi::call_tuple(o, floats(x, y, z).get()); },
        [&] { return changed_copy(self, [&](T* c) { c->vtab->offset_inplace(c, x, y, z, 0); }); });
}

template <class T>
PyObject* multiply_matrix_entry(T* self, Matrix* m, int skip) {
    return making(
        self, skip, "multiply_matrix", [&](PyObject* o) { return capi::call(o, as_object(m)); },
        [&] { return changed_copy(self, [&](T* c) { c->vtab->multiply_matrix_inplace(c, m, 0); }); });
}

template <class T>
PyObject* perspective_divide_entry(T* self, int skip) {
    return making(
        self, skip, "perspective_divide", [](PyObject* o) { return capi::call(o); },
        [&] { return changed_copy(self, [&](T* c) { c->vtab->perspective_divide_inplace(c, 0); }); });
}

template <class T>
PyObject* intersect_entry(T* self, T* other, int skip) {
    return making(
        self, skip, "intersect", [&](PyObject* o) { return capi::call(o, as_object(other)); },
        [&] { return shape<T>::intersect(self, other); });
}

// m * p or m * mesh: the object's multiply_matrix, overrides honoured.
template <class T>
owned py_rmul(T* self, PyObject* other) {
    if (!capi::is_instance(other, matrix_types.matrix)) return owned::borrow(Py_NotImplemented);
    return capi::check(self->vtab->multiply_matrix(self, reinterpret_cast<Matrix*>(other), 0));
}

// p * m: the left operand's multiply_matrix, looked up by name.
template <PyTypeObject* Type>
PyObject* multiply_by_matrix(PyObject* left, PyObject* right) noexcept {
    return capi::guard([&] {
        if (!capi::is_instance(left, Type) || !capi::is_instance(right, matrix_types.matrix))
            return owned::borrow(Py_NotImplemented);
        owned method = capi::getattr(left, "multiply_matrix");
        return capi::call(method.get(), right);
    });
}

inline constexpr capi::pickle_refusal data_refusal = capi::unconvertible("self.data");

// Polygon's checked arguments and the operations a Mesh applies to its
// polygons (gl2geometry.cpp).
Matrix* matrix_argument(PyObject* o, const char* name);
Polygon* polygon_argument(PyObject* o, const char* name);
// b cut by every edge of the convex polygon a: a Polygon, or None.
owned clip(Polygon* a, Polygon* b, int new_stride, bool copy);
// Moves z, w and a's attributes onto b's points, by the fan triangle of a
// that holds each point in x and y.
void barycentric(Polygon* a, Polygon* b, int offset);
owned make_rectangle(double l, double t, double r, double b);
owned make_texture_rectangle(double pl, double pt, double pr, double pb, double tl, double tt, double tr, double tb);

// Fills Mesh's native method table and adds the type (gl2geometry_mesh.cpp).
void add_mesh_type(PyObject* module);

}  // namespace tavik::gl2::geometry
