// tavik.gl2.gl2geometry: the model renderer's convex polygons and meshes,
// their transforms, clipping by a convex polygon with barycentric transfer
// of depth and attributes (whose arithmetic is polygon_clip.cpp), and the
// flattening of a mesh into one array.
//
// Arithmetic is single precision where the results are defined so; the
// order of every operation is part of the result.
#include "tavik/gl2/gl2geometry.h"

#include "capi/gc_fields.h"
#include "tavik/gl2/native.h"
#include "tavik/gl2/polygon_clip.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using capi::owned;
using tavik::display::Matrix;
using namespace tavik::gl2;

extern PyTypeObject PolygonType;
extern PyTypeObject MeshType;
PolygonVtable polygon_vtable;
MeshVtable mesh_vtable;
tavik::display::MatrixTypes matrix_types;

PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }

Polygon* as_polygon(PyObject* o) { return reinterpret_cast<Polygon*>(o); }

Mesh* as_mesh(PyObject* o) { return reinterpret_cast<Mesh*>(o); }

// An override's result where the operation makes a new object.
owned checked_result(owned result, PyTypeObject* type) {
    capi::check_cast(result.get(), type);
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

owned floats(double x, double y, double z) {
    return capi::make_tuple({capi::py_float(x).get(), capi::py_float(y).get(), capi::py_float(z).get()});
}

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

// ---------------------------------------------------------------- polygons

void set_storage(Polygon* self, int stride, int points) {
    if (stride < 1) capi::raise_format(PyExc_ValueError, "stride must be at least 1, not %d", stride);
    if (points < 0) capi::raise_format(PyExc_ValueError, "points must not be negative, not %d", points);
    long long floats = static_cast<long long>(stride) * points;
    if (floats > INT_MAX) capi::raise(PyExc_ValueError, "stride * points is too large");
    // Zero-filled, so that floats no step writes are defined.
    float* data = static_cast<float*>(std::calloc(floats ? static_cast<std::size_t>(floats) : 1, sizeof(float)));
    if (!data) {
        PyErr_NoMemory();
        capi::fail();
    }
    std::free(self->data);
    self->data = data;
    self->stride = stride;
    self->points = 0;
}

// A plain Polygon with room for `capacity` points and none in use.
owned new_polygon(int stride, int capacity) {
    Polygon* p = capi::allocate<Polygon>(&PolygonType);
    owned result = owned::steal(as_object(p));
    p->vtab = &polygon_vtable;
    set_storage(p, stride, capacity);
    return result;
}

PyObject* polygon_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        Polygon* p = capi::allocate<Polygon>(type);
        p->vtab = &polygon_vtable;
        return owned::steal(as_object(p));
    });
}

void polygon_dealloc(PyObject* o) noexcept {
    untrack_if_collected(o);
    std::free(as_polygon(o)->data);
    Py_TYPE(o)->tp_free(o);
}

// One item of the data: lists and tuples by position, anything else by
// indexing with an int.  A short sequence raises its own IndexError.
float data_item(PyObject* data, Py_ssize_t i) {
    owned item;
    if (PyList_Check(data) || PyTuple_Check(data)) {
        item = capi::check(PySequence_GetItem(data, i));
    } else {
        owned key = capi::py_int(i);
        item = capi::check(PyObject_GetItem(data, key.get()));
    }
    return static_cast<float>(capi::to_double(item.get()));
}

void fill_polygon(Polygon* self, int stride, int points, PyObject* data) {
    set_storage(self, stride, points);
    if (data == Py_None) return;
    // The items' conversions run script code, which may initialise this
    // polygon again with less room: the floats go into a block of their
    // own, which then replaces whatever the polygon holds.
    Py_ssize_t count = static_cast<Py_ssize_t>(stride) * points;
    struct block_owner {
        float* p;
        ~block_owner() { std::free(p); }
    } block{static_cast<float*>(std::calloc(count ? static_cast<std::size_t>(count) : 1, sizeof(float)))};
    if (!block.p) {
        PyErr_NoMemory();
        capi::fail();
    }
    for (Py_ssize_t i = 0; i < count; i++) block.p[i] = data_item(data, i);
    std::free(self->data);
    self->data = std::exchange(block.p, nullptr);
    self->stride = stride;
    self->points = points;
}

int polygon_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [stride, points, data] = capi::parse("__init__", args, kwds, {"stride", "points", "data"});
        int s = capi::to_int<int>(stride);
        int n = capi::to_int<int>(points);
        fill_polygon(as_polygon(o), s, n, data);
    });
}

// Operations that read a point's first floats need that many.
void need_stride(const Polygon* p, int floats, const char* what) {
    if (p->points > 0 && p->stride < floats)
        capi::raise_format(PyExc_ValueError, "%s needs a stride of at least %d, not %d", what, floats, p->stride);
}

owned copy_body(Polygon* self) {
    owned copy = new_polygon(self->stride > 0 ? self->stride : 1, self->points);
    Polygon* c = as_polygon(copy.get());
    c->stride = self->stride;
    c->points = self->points;
    if (self->points > 0)
        std::memcpy(c->data, self->data, sizeof(float) * static_cast<std::size_t>(self->points) * self->stride);
    return copy;
}

void offset_body(Polygon* self, double x, double y, double z) {
    need_stride(self, 3, "offset_inplace");
    for (int i = 0; i < self->points; i++) {
        float* p = self->data + static_cast<std::ptrdiff_t>(i) * self->stride;
        p[0] = static_cast<float>(p[0] + x);
        p[1] = static_cast<float>(p[1] + y);
        p[2] = static_cast<float>(p[2] + z);
    }
}

void multiply_body(Polygon* self, Matrix* m) {
    need_stride(self, 4, "multiply_matrix_inplace");
    for (int i = 0; i < self->points; i++) {
        float* p = self->data + static_cast<std::ptrdiff_t>(i) * self->stride;
        float x = p[0], y = p[1], z = p[2], w = p[3];
        p[0] = ((x * m->xdx + y * m->xdy) + z * m->xdz) + w * m->xdw;
        p[1] = ((x * m->ydx + y * m->ydy) + z * m->ydz) + w * m->ydw;
        p[2] = ((x * m->zdx + y * m->zdy) + z * m->zdz) + w * m->zdw;
        p[3] = ((x * m->wdx + y * m->wdy) + z * m->wdz) + w * m->wdw;
    }
}

void divide_body(Polygon* self) {
    need_stride(self, 4, "perspective_divide_inplace");
    for (int i = 0; i < self->points; i++) {
        float* p = self->data + static_cast<std::ptrdiff_t>(i) * self->stride;
        float w = p[3];
        if (w == 0.0f) continue;
        p[0] = p[0] / w;
        p[1] = p[1] / w;
        p[2] = p[2] / w;
    }
}

owned polygon_intersect_body(Polygon* self, Polygon* other);

template <>
struct shape<Polygon> {
    static PyTypeObject* type() { return &PolygonType; }
    static constexpr const char* offset_inplace_where = "tavik.gl2.gl2geometry.Polygon.offset_inplace";
    static constexpr const char* multiply_matrix_inplace_where =
        "tavik.gl2.gl2geometry.Polygon.multiply_matrix_inplace";
    static constexpr const char* perspective_divide_inplace_where =
        "tavik.gl2.gl2geometry.Polygon.perspective_divide_inplace";
    static owned copy(Polygon* self) { return copy_body(self); }
    static void offset(Polygon* self, double x, double y, double z) { offset_body(self, x, y, z); }
    static void multiply_matrix(Polygon* self, Matrix* m) { multiply_body(self, m); }
    static void perspective_divide(Polygon* self) { divide_body(self); }
    static owned intersect(Polygon* self, Polygon* other) { return polygon_intersect_body(self, other); }
};

// ---------------------------------------------------------------- clipping

polygon_clip::points_view view_of(const Polygon* p) { return {p->data, p->points, p->stride}; }

// b cut by every edge of the convex polygon a: a Polygon, or None.
owned clip(Polygon* a, Polygon* b, int new_stride, bool copy) {
    if (new_stride < 4) capi::raise_format(PyExc_ValueError, "new_stride must be at least 4, not %d", new_stride);
    need_stride(a, 2, "the clip polygon");
    need_stride(b, 3, "the clipped polygon");
    if (b->stride < 3)
        capi::raise_format(PyExc_ValueError, "the clipped polygon needs a stride of at least 3, not %d", b->stride);
    polygon_clip::clip_result cut = polygon_clip::clip(view_of(a), view_of(b), new_stride);
    for (int i = 0; i < cut.parallel_crossings; i++) {
        PyErr_SetString(PyExc_ZeroDivisionError, "float division");
        capi::write_unraisable("tavik.gl2.gl2geometry.intersectLines");
    }
    switch (cut.kind) {
        case polygon_clip::outcome::outside: return capi::none();
        case polygon_clip::outcome::too_large: capi::raise(PyExc_ValueError, "stride * points is too large");
        case polygon_clip::outcome::cut: {
            owned result = new_polygon(new_stride, cut.cut.points);
            Polygon* r = as_polygon(result.get());
            std::copy(cut.cut.data.begin(), cut.cut.data.end(), r->data);
            r->points = cut.cut.points;
            return result;
        }
        case polygon_clip::outcome::inside: break;
    }
    if (!copy && new_stride == b->stride) return owned::borrow(as_object(b));
    owned result = new_polygon(new_stride, b->points);
    Polygon* r = as_polygon(result.get());
    r->points = b->points;
    polygon_clip::restride(view_of(b), r->data, new_stride);
    return result;
}

// Moves z, w and a's attributes onto b's points, by the fan triangle of a
// that holds each point in x and y.
void barycentric(Polygon* a, Polygon* b, int offset) {
    need_stride(a, 3, "the source polygon");
    if (a->stride < 3)
        capi::raise_format(PyExc_ValueError, "the source polygon needs a stride of at least 3, not %d", a->stride);
    if (offset < 0) capi::raise_format(PyExc_ValueError, "offset must not be negative, not %d", offset);
    if (b->points > 0 && (b->stride < 4 || b->stride < offset + a->stride))
        capi::raise_format(PyExc_ValueError, "the target polygon needs a stride of at least %d, not %d",
                           std::max(4, offset + a->stride), b->stride);
    polygon_clip::barycentric(view_of(a), b->data, b->points, b->stride, offset);
}

owned polygon_intersect_body(Polygon* self, Polygon* other) {
    if (self->stride < 4 || other->stride < 4)
        capi::raise(PyExc_ValueError, "intersect needs polygons of stride 4 or more");
    owned result = clip(other, self, self->stride + other->stride - 4, true);
    if (result.is_none()) return result;
    if (other->stride > 4) barycentric(other, as_polygon(result.get()), self->stride - 4);
    barycentric(self, as_polygon(result.get()), 0);
    return result;
}

// ---------------------------------------------------------------- polygon methods

Matrix* matrix_argument(PyObject* o, const char* name) {
    capi::check_argument_type(o, name, matrix_types.matrix, false);
    return reinterpret_cast<Matrix*>(o);
}

Polygon* polygon_argument(PyObject* o, const char* name) {
    capi::check_argument_type(o, name, &PolygonType, false);
    return as_polygon(o);
}

owned py_copy(Polygon* self) { return copy_body(self); }

owned py_offset_inplace(Polygon* self, PyObject* args, PyObject* kwds) {
    auto [x, y, z] = capi::parse("offset_inplace", args, kwds, {"x", "y", "z"});
    offset_body(self, capi::to_double(x), capi::to_double(y), capi::to_double(z));
    return capi::none();
}

owned py_offset(Polygon* self, PyObject* args, PyObject* kwds) {
    auto [x, y, z] = capi::parse("offset", args, kwds, {"x", "y", "z"});
    double dx = capi::to_double(x), dy = capi::to_double(y), dz = capi::to_double(z);
    need_stride(self, 3, "offset");
    return capi::check(offset_entry(self, dx, dy, dz, 1));
}

owned py_perspective_divide_inplace(Polygon* self) {
    divide_body(self);
    return capi::none();
}

owned py_perspective_divide(Polygon* self) {
    need_stride(self, 4, "perspective_divide");
    return capi::check(perspective_divide_entry(self, 1));
}

owned py_multiply_matrix_inplace(Polygon* self, PyObject* m) {
    multiply_body(self, matrix_argument(m, "m"));
    return capi::none();
}

owned py_multiply_matrix(Polygon* self, PyObject* m) {
    Matrix* matrix = matrix_argument(m, "m");
    need_stride(self, 4, "multiply_matrix");
    return capi::check(multiply_matrix_entry(self, matrix, 1));
}

owned py_polygon_intersect(Polygon* self, PyObject* other) {
    return polygon_intersect_body(self, polygon_argument(other, "other"));
}

constexpr capi::pickle_refusal data_refusal = capi::unconvertible("self.data");

PyMethodDef polygon_methods[] = {
    capi::method<&py_copy>("copy"),
    capi::method<&py_offset_inplace>("offset_inplace"),
    capi::method<&py_offset>("offset"),
    capi::method<&py_perspective_divide_inplace>("perspective_divide_inplace"),
    capi::method<&py_perspective_divide>("perspective_divide"),
    capi::method<&py_multiply_matrix_inplace>("multiply_matrix_inplace"),
    capi::method<&py_multiply_matrix>("multiply_matrix"),
    capi::method<&py_rmul<Polygon>>("__rmul__"),
    capi::method<&py_polygon_intersect>("intersect"),
    capi::refuse_reduce<data_refusal>(),
    capi::refuse_setstate<data_refusal>(),
    capi::end_of_methods,
};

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

void append_float(std::string& text, float v) {
    char* formatted = PyOS_double_to_string(v, 'g', 6, 0, nullptr);
    if (!formatted) capi::fail();
    text += formatted;
    PyMem_Free(formatted);
}

std::string polygon_text(Polygon* self) {
    std::string text = "<Polygon";
    for (int i = 0; i < self->points; i++) {
        text += "\n  [";
        for (int j = 0; j < self->stride; j++) {
            append_float(text, self->data[static_cast<std::ptrdiff_t>(i) * self->stride + j]);
            text += ", ";
        }
        text += "]";
    }
    text += ">";
    return text;
}

PyObject* polygon_repr(PyObject* o) noexcept {
    return capi::guard([&] {
        std::string text = polygon_text(as_polygon(o));
        return capi::check(PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    });
}

PyNumberMethods polygon_as_number = {
    .nb_multiply = multiply_by_matrix<&PolygonType>,
};

PyTypeObject PolygonType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2geometry.Polygon",
    .tp_basicsize = sizeof(Polygon),
    .tp_dealloc = polygon_dealloc,
    .tp_repr = polygon_repr,
    .tp_as_number = &polygon_as_number,
    .tp_flags = capi::default_flags,
    .tp_methods = polygon_methods,
    .tp_init = polygon_init,
    .tp_new = polygon_new,
};

// ---------------------------------------------------------------- constructor functions

owned make_rectangle(double l, double t, double r, double b) {
    owned result = new_polygon(4, 4);
    Polygon* p = as_polygon(result.get());
    const float corners[16] = {float(l), float(t), 0, 1, float(r), float(t), 0, 1,
                               float(r), float(b), 0, 1, float(l), float(b), 0, 1};
    std::memcpy(p->data, corners, sizeof corners);
    p->points = 4;
    return result;
}

owned make_texture_rectangle(double pl, double pt, double pr, double pb, double tl, double tt, double tr, double tb) {
    owned result = new_polygon(6, 4);
    Polygon* p = as_polygon(result.get());
    const float corners[24] = {float(pl), float(pt), 0,         1,         float(tl), float(tt), float(pr), float(pt),
                               0,         1,         float(tr), float(tt), float(pr), float(pb), 0,         1,
                               float(tr), float(tb), float(pl), float(pb), 0,         1,         float(tl), float(tb)};
    std::memcpy(p->data, corners, sizeof corners);
    p->points = 4;
    return result;
}

Polygon* rectangle(double l, double t, double r, double b, int) {
    return as_polygon(capi::guard([&] { return make_rectangle(l, t, r, b); }));
}

Polygon* texture_rectangle(double pl, double pt, double pr, double pb, double tl, double tt, double tr, double tb,
                           int) {
    return as_polygon(capi::guard([&] { return make_texture_rectangle(pl, pt, pr, pb, tl, tt, tr, tb); }));
}

owned py_rectangle(PyObject*, PyObject* args, PyObject* kwds) {
    auto v = capi::parse("rectangle", args, kwds, {"l", "t", "r", "b"});
    return make_rectangle(capi::to_double(v[0]), capi::to_double(v[1]), capi::to_double(v[2]), capi::to_double(v[3]));
}

owned py_texture_rectangle(PyObject*, PyObject* args, PyObject* kwds) {
    auto v = capi::parse("texture_rectangle", args, kwds, {"pl", "pt", "pr", "pb", "tl", "tt", "tr", "tb"});
    double d[8];
    for (int i = 0; i < 8; i++) d[i] = capi::to_double(v[i]);
    return make_texture_rectangle(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

owned py_intersect(PyObject*, PyObject* args, PyObject* kwds) {
    auto [a, b, new_stride, copy] = capi::parse("intersect", args, kwds, {"a", "b", "new_stride", "copy"});
    Polygon* pa = polygon_argument(a, "a");
    Polygon* pb = polygon_argument(b, "b");
    int stride = capi::to_int<int>(new_stride);
    bool do_copy = capi::truth(copy);
    return clip(pa, pb, stride, do_copy);
}

owned py_barycentric(PyObject*, PyObject* args, PyObject* kwds) {
    auto [a, b, offset] = capi::parse("barycentric", args, kwds, {"a", "b", "offset"});
    Polygon* pa = polygon_argument(a, "a");
    Polygon* pb = polygon_argument(b, "b");
    barycentric(pa, pb, capi::to_int<int>(offset));
    return capi::none();
}

owned py_barycentric_point(PyObject*, PyObject* args, PyObject* kwds) {
    auto [a, x, y] = capi::parse("barycentric_point", args, kwds, {"a", "x", "y"});
    Polygon* pa = polygon_argument(a, "a");
    float fx = capi::to_float(x), fy = capi::to_float(y);
    // The probe has six floats: a source of more would write past it.
    if (pa->stride < 3 || pa->stride > 6)
        capi::raise_format(PyExc_ValueError, "barycentric_point needs a polygon of stride 3 to 6, not %d", pa->stride);
    owned probe = new_polygon(6, 1);
    Polygon* p = as_polygon(probe.get());
    p->points = 1;
    p->data[0] = fx;
    p->data[1] = fy;
    barycentric(pa, p, 0);
    if (p->data[3] == 0.0f) return capi::make_tuple({Py_None, Py_None});
    return capi::make_tuple({capi::py_float(p->data[4]).get(), capi::py_float(p->data[5]).get()});
}

PyMethodDef module_methods[] = {
    capi::method<&py_rectangle>("rectangle"),
    capi::method<&py_texture_rectangle>("texture_rectangle"),
    capi::method<&py_intersect>("intersect"),
    capi::method<&py_barycentric>("barycentric"),
    capi::end_of_methods,
};

PyMethodDef barycentric_point_method = capi::method<&py_barycentric_point>("barycentric_point");

// ---------------------------------------------------------------- meshes

void mesh_set_fresh(Mesh* self) {
    owned polygons = capi::check(PyList_New(0));
    owned attributes = capi::check(PyDict_New());
    owned zero = capi::py_int(0);
    capi::check_status(PyDict_SetItemString(attributes.get(), "aPosition", zero.get()));
    std::free(self->data);
    self->data = nullptr;
    self->points = 0;
    self->stride = 4;
    capi::set_field(self->polygons, std::move(polygons));
    capi::set_field(self->attributes, std::move(attributes));
}

owned new_mesh() { return capi::check(PyObject_CallObject(as_object(&MeshType), nullptr)); }

constexpr PyObject* Mesh::*const mesh_references[] = {&Mesh::attributes, &Mesh::polygons};
using mesh_gc = capi::gc_fields<Mesh, mesh_references>;

PyObject* mesh_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        Mesh* m = capi::allocate<Mesh>(type);
        m->vtab = &mesh_vtable;
        mesh_gc::set_none(m);
        return owned::steal(as_object(m));
    });
}

int mesh_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        capi::parse_into("__init__", args, kwds, nullptr, 0, 0, nullptr);
        mesh_set_fresh(as_mesh(o));
    });
}

void mesh_dealloc(PyObject* o) noexcept {
    mesh_gc::dealloc_with(o, [o] { std::free(as_mesh(o)->data); });
}

// An element of `polygons`, which must be a Polygon.
Polygon* polygon_item(PyObject* o) {
    capi::check_cast(o, &PolygonType, false);
    return as_polygon(o);
}

template <class F>
void for_each_polygon(Mesh* self, F&& f) {
    owned iterator = capi::check(PyObject_GetIter(self->polygons));
    while (PyObject* item = PyIter_Next(iterator.get())) {
        owned p = owned::steal(item);
        f(polygon_item(p.get()));
    }
    if (PyErr_Occurred()) capi::fail();
}

void append_polygon(Mesh* self, PyObject* polygon) {
    if (self->polygons == Py_None)
        capi::raise_format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "append");
    owned result = capi::call_method(self->polygons, "append", polygon);
}

// get_data: the flat array, checked against the polygons it is made from.
float* flat_data(Mesh* self, int offset) {
    if (self->polygons == Py_None) capi::raise(PyExc_TypeError, "object of type 'NoneType' has no len()");
    Py_ssize_t n = capi::length(self->polygons);
    if (n > INT_MAX) capi::raise(PyExc_ValueError, "too many polygons");
    self->polygon_count = static_cast<int>(n);
    if (n == 0) {
        self->polygon_points = 0;
        self->data_points = 0;
        return nullptr;
    }
    if (offset < 0 || offset > self->stride)
        capi::raise_format(PyExc_ValueError, "offset %d lies outside a vertex of %d floats", offset, self->stride);
    owned first_item = capi::check(PySequence_GetItem(self->polygons, 0));
    Polygon* first = polygon_item(first_item.get());
    if (n == 1) {
        if (first->stride != self->stride)
            capi::raise_format(PyExc_ValueError, "a polygon has stride %d, the mesh %d", first->stride, self->stride);
        self->polygon_points = first->points;
        self->data_points = first->points;
        // The polygon's own array, also when it holds no point: a draw then
        // reads nothing from it, and nothing is left to report.
        return first->points ? first->data + offset : first->data;
    }
    if (self->data) {
        // The kept array holds the layout it was built with; a mesh changed
        // since then would be drawn with one layout over another's floats.
        if (self->stride != self->data_stride || self->points != self->data_points)
            capi::raise_format(PyExc_ValueError,
                               "the mesh changed after its vertex array was built (%d points of %d floats, "
                               "now %d of %d)",
                               self->data_points, self->data_stride, self->points, self->stride);
        return self->data + offset;
    }

    // Every polygon must have the mesh's layout, and together exactly its
    // point count: the array is sized by the mesh and filled by them.
    long long total = 0;
    int t = first->points;
    for_each_polygon(self, [&](Polygon* p) {
        if (p->stride != self->stride)
            capi::raise_format(PyExc_ValueError, "a polygon has stride %d, the mesh %d", p->stride, self->stride);
        total += p->points;
        if (p->points != t) t = 0;
    });
    if (total != self->points)
        capi::raise_format(PyExc_ValueError, "the polygons hold %lld points, the mesh counts %d", total, self->points);
    if (total * self->stride > INT_MAX) capi::raise(PyExc_ValueError, "the mesh is too large");
    float* data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<std::size_t>(total * self->stride + 1)));
    if (!data) {
        PyErr_NoMemory();
        capi::fail();
    }
    std::size_t at = 0;
    try {
        for_each_polygon(self, [&](Polygon* p) {
            std::size_t floats = static_cast<std::size_t>(p->points) * p->stride;
            if (at + floats > static_cast<std::size_t>(total * self->stride))
                capi::raise(PyExc_ValueError, "the mesh's polygons changed while it was flattened");
            std::memcpy(data + at, p->data, sizeof(float) * floats);
            at += floats;
        });
    } catch (...) {
        std::free(data);
        throw;
    }
    self->data = data;
    self->data_points = static_cast<int>(total);
    self->data_stride = self->stride;
    self->polygon_points = t;
    return data + offset;
}

float* mesh_get_data(Mesh* self, int offset) {
    float* result = nullptr;
    capi::report_failure("tavik.gl2.gl2geometry.Mesh.get_data", [&] { result = flat_data(self, offset); });
    return result;
}

owned mesh_copy_body(Mesh* self) {
    owned result = new_mesh();
    Mesh* m = as_mesh(result.get());
    m->points = self->points;
    m->stride = self->stride;
    owned polygons = capi::check(PyList_New(0));
    owned iterator = capi::check(PyObject_GetIter(self->polygons));
    while (PyObject* item = PyIter_Next(iterator.get())) {
        owned p = owned::steal(item);
        owned copy = capi::call_method(p.get(), "copy");
        capi::check_status(PyList_Append(polygons.get(), copy.get()));
    }
    if (PyErr_Occurred()) capi::fail();
    capi::set_field(m->polygons, std::move(polygons));
    capi::set_field(m->attributes, self->attributes);
    return result;
}

template <>
struct shape<Mesh> {
    static PyTypeObject* type() { return &MeshType; }
    static constexpr const char* offset_inplace_where = "tavik.gl2.gl2geometry.Mesh.offset_inplace";
    static constexpr const char* multiply_matrix_inplace_where = "tavik.gl2.gl2geometry.Mesh.multiply_matrix_inplace";
    static constexpr const char* perspective_divide_inplace_where =
        "tavik.gl2.gl2geometry.Mesh.perspective_divide_inplace";
    static owned copy(Mesh* self) { return mesh_copy_body(self); }
    static void offset(Mesh* self, double x, double y, double z) {
        for_each_polygon(self, [&](Polygon* p) { p->vtab->offset_inplace(p, x, y, z, 0); });
    }
    static void multiply_matrix(Mesh* self, Matrix* m) {
        for_each_polygon(self, [&](Polygon* p) { p->vtab->multiply_matrix_inplace(p, m, 0); });
    }
    static void perspective_divide(Mesh* self) {
        for_each_polygon(self, [&](Polygon* p) { p->vtab->perspective_divide_inplace(p, 0); });
    }
    static owned intersect(Mesh* self, Mesh* other);
};

owned shape<Mesh>::intersect(Mesh* self, Mesh* other) {
    owned result = new_mesh();
    Mesh* m = as_mesh(result.get());
    m->stride = self->stride + other->stride - 4;

    if (other->attributes == Py_None)
        capi::raise_format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "iteritems");
    owned attributes = capi::check(PyDict_New());
    owned shift = capi::py_int(self->stride - 4);
    owned items = capi::call_method(other->attributes, "iteritems");
    owned iterator = capi::check(PyObject_GetIter(items.get()));
    while (PyObject* item = PyIter_Next(iterator.get())) {
        owned pair = owned::steal(item);
        auto [name, offset] = capi::unpack<2>(pair.get());
        owned shifted = capi::check(PyNumber_Add(offset.get(), shift.get()));
        capi::check_status(PyObject_SetItem(attributes.get(), name.get(), shifted.get()));
    }
    if (PyErr_Occurred()) capi::fail();
    owned updated = capi::call_method(attributes.get(), "update", self->attributes);
    capi::set_field(m->attributes, std::move(attributes));

    for_each_polygon(other, [&](Polygon* op) {
        for_each_polygon(self, [&](Polygon* p) {
            owned np = clip(op, p, m->stride, true);
            if (np.is_none()) return;
            if (op->stride > 4) barycentric(op, as_polygon(np.get()), self->stride - 4);
            barycentric(p, as_polygon(np.get()), 0);
            capi::check_status(PyList_Append(m->polygons, np.get()));
            m->points += as_polygon(np.get())->points;
        });
    });
    return result;
}

owned mesh_crop_body(Mesh* self, Polygon* op) {
    owned kept = capi::check(PyList_New(0));
    bool unchanged = true;
    long long total = 0;
    for_each_polygon(self, [&](Polygon* p) {
        owned np = clip(op, p, self->stride, false);
        if (np.is_none()) {
            unchanged = false;
            return;
        }
        if (np.get() != as_object(p)) {
            barycentric(p, as_polygon(np.get()), 0);
            unchanged = false;
        }
        capi::check_status(PyList_Append(kept.get(), np.get()));
        total += as_polygon(np.get())->points;
    });
    if (unchanged) return owned::borrow(as_object(self));
    if (total > INT_MAX) capi::raise(PyExc_ValueError, "the mesh is too large");
    owned result = new_mesh();
    Mesh* m = as_mesh(result.get());
    m->stride = self->stride;
    capi::set_field(m->attributes, self->attributes);
    capi::set_field(m->polygons, std::move(kept));
    m->points = static_cast<int>(total);
    return result;
}

PyObject* mesh_crop(Mesh* self, Polygon* op, int skip) {
    return making(
        self, skip, "crop", [&](PyObject* o) { return capi::call(o, as_object(op)); },
        [&] { return mesh_crop_body(self, op); });
}

// ---------------------------------------------------------------- mesh methods

owned py_add_attribute(Mesh* self, PyObject* args, PyObject* kwds) {
    auto [name, size] = capi::parse("add_attribute", args, kwds, {"name", "size"});
    if (self->attributes == Py_None) capi::not_subscriptable();
    owned offset = capi::py_int(self->stride);
    capi::set_item(self->attributes, name, offset.get());
    owned sum = capi::check(PyNumber_Add(offset.get(), size));
    self->stride = capi::to_int<int>(sum.get());
    return capi::none();
}

owned py_add_polygon(Mesh* self, PyObject* sequence) {
    if (self->stride == 0) capi::raise(PyExc_ZeroDivisionError, "integer division or modulo by zero");
    Py_ssize_t length = capi::length(sequence);
    Py_ssize_t stride = self->stride;
    Py_ssize_t n = length / stride;
    if ((length % stride != 0) && ((length < 0) != (stride < 0))) n--;  // floor division
    if (n > INT_MAX) capi::raise(PyExc_ValueError, "too many points");
    owned polygon = capi::check(PyObject_CallFunction(as_object(&PolygonType), const_cast<char*>("iiO"), self->stride,
                                                      static_cast<int>(n), sequence));
    self->points += as_polygon(polygon.get())->points;
    append_polygon(self, polygon.get());
    return capi::none();
}

owned py_add_rectangle(Mesh* self, PyObject* args, PyObject* kwds) {
    auto [x, y, w, h] = capi::parse("add_rectangle", args, kwds, {"x", "y", "w", "h"});
    double v[4] = {capi::to_double(x), capi::to_double(y), capi::to_double(w), capi::to_double(h)};
    self->points += 4;
    owned polygon = make_rectangle(v[0], v[1], v[2], v[3]);
    append_polygon(self, polygon.get());
    return capi::none();
}

owned py_add_texture_rectangle(Mesh* self, PyObject* args, PyObject* kwds) {
    auto a = capi::parse("add_texture_rectangle", args, kwds, {"pl", "pt", "pr", "pb", "tl", "tt", "tr", "tb"});
    double v[8];
    for (int i = 0; i < 8; i++) v[i] = capi::to_double(a[i]);
    self->points += 4;
    owned polygon = make_texture_rectangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    append_polygon(self, polygon.get());
    return capi::none();
}

owned py_mesh_copy(Mesh* self) { return capi::check(copy_entry(self, 1)); }

owned py_mesh_offset_inplace(Mesh* self, PyObject* args, PyObject* kwds) {
    auto [x, y, z] = capi::parse("offset_inplace", args, kwds, {"x", "y", "z"});
    offset_inplace_entry(self, capi::to_double(x), capi::to_double(y), capi::to_double(z), 1);
    return capi::none();
}

owned py_mesh_offset(Mesh* self, PyObject* args, PyObject* kwds) {
    auto [x, y, z] = capi::parse("offset", args, kwds, {"x", "y", "z"});
    return capi::check(offset_entry(self, capi::to_double(x), capi::to_double(y), capi::to_double(z), 1));
}

owned py_mesh_multiply_matrix_inplace(Mesh* self, PyObject* matrix) {
    multiply_matrix_inplace_entry(self, matrix_argument(matrix, "matrix"), 1);
    return capi::none();
}

owned py_mesh_multiply_matrix(Mesh* self, PyObject* matrix) {
    return capi::check(multiply_matrix_entry(self, matrix_argument(matrix, "matrix"), 1));
}

owned py_mesh_perspective_divide_inplace(Mesh* self) {
    perspective_divide_inplace_entry(self, 1);
    return capi::none();
}

owned py_mesh_perspective_divide(Mesh* self) { return capi::check(perspective_divide_entry(self, 1)); }

owned py_mesh_intersect(Mesh* self, PyObject* other) {
    capi::check_argument_type(other, "other", &MeshType, false);
    return capi::check(intersect_entry(self, as_mesh(other), 1));
}

owned py_crop(Mesh* self, PyObject* op) { return capi::check(mesh_crop(self, polygon_argument(op, "op"), 1)); }

PyMethodDef mesh_methods[] = {
    capi::method<&py_add_attribute>("add_attribute"),
    capi::method<&py_add_polygon>("add_polygon"),
    capi::method<&py_add_rectangle>("add_rectangle"),
    capi::method<&py_add_texture_rectangle>("add_texture_rectangle"),
    capi::method<&py_mesh_copy>("copy"),
    capi::method<&py_mesh_offset_inplace>("offset_inplace"),
    capi::method<&py_mesh_offset>("offset"),
    capi::method<&py_mesh_multiply_matrix_inplace>("multiply_matrix_inplace"),
    capi::method<&py_mesh_multiply_matrix>("multiply_matrix"),
    capi::method<&py_mesh_perspective_divide_inplace>("perspective_divide_inplace"),
    capi::method<&py_mesh_perspective_divide>("perspective_divide"),
    capi::method<&py_mesh_intersect>("intersect"),
    capi::method<&py_crop>("crop"),
    capi::method<&py_rmul<Mesh>>("__rmul__"),
    capi::refuse_reduce<data_refusal>(),
    capi::refuse_setstate<data_refusal>(),
    capi::end_of_methods,
};

PyObject* mesh_repr(PyObject* o) noexcept {
    return capi::guard([&] {
        std::string text = "<Mesh ";
        owned iterator = capi::check(PyObject_GetIter(as_mesh(o)->polygons));
        while (PyObject* item = PyIter_Next(iterator.get())) {
            owned p = owned::steal(item);
            owned r = capi::repr(p.get());
            text.append(PyString_AS_STRING(r.get()), PyString_GET_SIZE(r.get()));
            text += ", ";
        }
        if (PyErr_Occurred()) capi::fail();
        text += ">";
        return capi::check(PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    });
}

// `attributes` and `polygons`: an exact dict or list, or None; deleting
// stores None.
const capi::field mesh_fields[] = {
    capi::member<&Mesh::points>("points"),
    capi::member<&Mesh::stride>("stride"),
    capi::member<&Mesh::attributes, capi::exactly<&PyDict_Type>>("attributes"),
    capi::member<&Mesh::polygons, capi::exactly<&PyList_Type>>("polygons"),
    capi::member<&Mesh::polygon_count>("polygon_count"),
    capi::member<&Mesh::polygon_points>("polygon_points"),
};

PyNumberMethods mesh_as_number = {
    .nb_multiply = multiply_by_matrix<&MeshType>,
};

PyTypeObject MeshType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2geometry.Mesh",
    .tp_basicsize = sizeof(Mesh),
    .tp_dealloc = mesh_dealloc,
    .tp_repr = mesh_repr,
    .tp_as_number = &mesh_as_number,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = mesh_gc::traverse,
    .tp_clear = mesh_gc::clear,
    .tp_methods = mesh_methods,
    .tp_init = mesh_init,
    .tp_new = mesh_new,
};

// ---------------------------------------------------------------- module

void init_body(PyObject* module) {
    capi::publish(module, "rectangle", &rectangle, rectangle_signature);
    capi::publish(module, "texture_rectangle", &texture_rectangle, texture_rectangle_signature);

    polygon_vtable = {&copy_entry<Polygon>,
                      &offset_inplace_entry<Polygon>,
                      &offset_entry<Polygon>,
                      &multiply_matrix_inplace_entry<Polygon>,
                      &multiply_matrix_entry<Polygon>,
                      &perspective_divide_inplace_entry<Polygon>,
                      &perspective_divide_entry<Polygon>,
                      &intersect_entry<Polygon>};
    mesh_vtable = {&mesh_get_data,
                   &copy_entry<Mesh>,
                   &offset_inplace_entry<Mesh>,
                   &offset_entry<Mesh>,
                   &multiply_matrix_inplace_entry<Mesh>,
                   &multiply_matrix_entry<Mesh>,
                   &perspective_divide_inplace_entry<Mesh>,
                   &perspective_divide_entry<Mesh>,
                   &intersect_entry<Mesh>,
                   &mesh_crop};
    capi::add_type(module, "Polygon", &PolygonType, {.vtable = &polygon_vtable});
    capi::add_type(module, "Mesh", &MeshType, {.vtable = &mesh_vtable, .fields = mesh_fields});

    matrix_types = tavik::display::import_matrix_types();

    owned name = capi::py_str("tavik.gl2.gl2geometry");
    capi::add(module, "barycentric_point",
              capi::check(PyCFunction_NewEx(&barycentric_point_method, nullptr, name.get())));
}

}  // namespace

PyMODINIT_FUNC initgl2geometry() { capi::init_module("tavik.gl2.gl2geometry", module_methods, init_body); }
