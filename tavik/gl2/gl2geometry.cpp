// tavik.gl2.gl2geometry: the model renderer's convex polygons, their
// transforms, clipping by a convex polygon with barycentric transfer of
// depth and attributes (whose arithmetic is polygon_clip.cpp), and the
// module's functions.  Meshes are gl2geometry_mesh.cpp.
//
// Arithmetic is single precision where the results are defined so; the
// order of every operation is part of the result.
#include "tavik/gl2/gl2geometry.h"

#include "tavik/gl2/gl2geometry_shape.h"
#include "tavik/gl2/native.h"
#include "tavik/gl2/polygon_clip.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

namespace tavik::gl2::geometry {

// Holds polygons as flat blocks of floats, stride floats to a point, and moves, projects and clips
// them. Script calls enter through the py_ functions, native callers through polygon_vtable and
// the published constructors, and both come down to the same bodies. Clipping takes two steps:
// clip finds the outline in x and y, then barycentric refills depth and attributes from the source
// polygons. The tables declared here start empty; init_body fills them while the module loads, and
// method dispatch and the check of matrix arguments depend on that.
PolygonVtable polygon_vtable;
MeshVtable mesh_vtable;
display::MatrixTypes matrix_types;

namespace {

// ---------------------------------------------------------------- polygons

void set_storage(Polygon* self, int stride, int points) {
    if (stride < 1) capi::raise_format(PyExc_ValueError, "stride must be at least 1, not %d", stride);
    if (points < 0) capi::raise_format(PyExc_ValueError, "points must not be negative, not %d", points);
    // Multiplied as long long, since 65536 floats by 65536 points makes 4294967296, which an int
    // cannot hold.
    long long floats = static_cast<long long>(stride) * points;
    if (floats > INT_MAX) capi::raise(PyExc_ValueError, "stride * points is too large");
    // Zero-filled, so that floats no step writes are defined.
    float* data = static_cast<float*>(std::calloc(floats ? static_cast<std::size_t>(floats) : 1, sizeof(float)));
    // An empty polygon asks for one float, because calloc may answer a request for none with null,
    // which would be taken here for a lack of memory.
    if (!data) {
        PyErr_NoMemory();
        capi::fail();
    }
    // The old block goes only once the new one is in hand, so a failure above leaves the polygon
    // as it was. The caller raises points after writing them.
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

// Sets the method table before any __init__ runs, since a script subclass may delay or skip
// __init__ while native code can already dispatch through the table. The floats come later, from
// polygon_init.
PyObject* polygon_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Polygon>(type, [](Polygon* p) { p->vtab = &polygon_vtable; });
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
        item = capi::item(data, i);
    } else {
        owned key = capi::py_int(i);
        item = capi::get_item(data, key.get());
    }
    return static_cast<float>(capi::to_double(item.get()));
}

// Does the work of __init__, which a script may call again on a live polygon. It reads exactly
// stride * points items, so 4 and 3 take the first 12 of data and leave the rest unread. With None
// the polygon has zeroed room but no points.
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
    // Stored again along with the block: a nested __init__ during the conversions may have left a
    // stride and a count that belong to another block.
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
    // A polygon without points passes whatever its stride, because the loops that follow read
    // nothing from it.
    if (p->points > 0 && p->stride < floats)
        capi::raise_format(PyExc_ValueError, "%s needs a stride of at least %d, not %d", what, floats, p->stride);
}

// Gives a plain Polygon with room for just the points in use, whatever the type of self. A stride
// of 0 would be refused by set_storage, so such a polygon is allocated with 1 and gets its real
// stride back afterwards.
owned copy_body(Polygon* self) {
    owned copy = new_polygon(self->stride > 0 ? self->stride : 1, self->points);
    Polygon* c = as_polygon(copy.get());
    c->stride = self->stride;
    c->points = self->points;
    if (self->points > 0)
        std::memcpy(c->data, self->data, sizeof(float) * static_cast<std::size_t>(self->points) * self->stride);
    return copy;
}

// Adds in double precision and rounds once, on storing. w takes no part, so the shift shrinks with
// a later divide: x 4 with w 2, moved by 2, becomes 6 and then 3, one more than the 2 it would
// have been.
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
        // All four inputs are read before any is written, because the y, z and w rows need the old
        // x that p[0] is about to lose.
        float x = p[0], y = p[1], z = p[2], w = p[3];
        // The brackets fix the order of the sums, which rounding can make visible in the last
        // bits. With xdx 1, xdw 10 and the rest of the row 0, x 2 and w 1 give 2 + 10 = 12.
        p[0] = ((x * m->xdx + y * m->xdy) + z * m->xdz) + w * m->xdw;
        p[1] = ((x * m->ydx + y * m->ydy) + z * m->ydz) + w * m->ydw;
        p[2] = ((x * m->zdx + y * m->zdy) + z * m->zdz) + w * m->zdw;
        p[3] = ((x * m->wdx + y * m->wdy) + z * m->wdz) + w * m->wdw;
    }
}

// Keeps w, so a second call divides again: (4, 2, 6, 2) becomes (2, 1, 3, 2) and then (1, 0.5,
// 1.5, 2).
void divide_body(Polygon* self) {
    need_stride(self, 4, "perspective_divide_inplace");
    for (int i = 0; i < self->points; i++) {
        float* p = self->data + static_cast<std::ptrdiff_t>(i) * self->stride;
        float w = p[3];
        // A point with w 0 is left as it is; dividing would fill it with infinities or NaN.
        if (w == 0.0f) continue;
        p[0] = p[0] / w;
        p[1] = p[1] / w;
        p[2] = p[2] / w;
    }
}

// Borrows the float block without copying it. The view goes stale once the polygon is freed or
// initialised again, so make it for one call and do not keep it.
polygon_clip::points_view view_of(const Polygon* p) { return {p->data, p->points, p->stride}; }

}  // namespace

// b cut by every edge of the convex polygon a: a Polygon, or None.
owned clip(Polygon* a, Polygon* b, int new_stride, bool copy) {
    if (new_stride < 4) capi::raise_format(PyExc_ValueError, "new_stride must be at least 4, not %d", new_stride);
    need_stride(a, 2, "the clip polygon");
    need_stride(b, 3, "the clipped polygon");
    if (b->stride < 3)
        capi::raise_format(PyExc_ValueError, "the clipped polygon needs a stride of at least 3, not %d", b->stride);
    polygon_clip::clip_result cut = polygon_clip::clip(view_of(a), view_of(b), new_stride);
    // Each parallel crossing is reported on its own and not raised, so the clip still goes on to
    // return its result.
    for (int i = 0; i < cut.parallel_crossings; i++)
        capi::report_failure("tavik.gl2.gl2geometry.intersectLines", [] { capi::float_division_by_zero(); });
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
    // When nothing was cut and the layout already fits, b itself comes back as a new reference.
    // mesh_crop_body compares pointers to find untouched polygons, so returning a copy here would
    // make it rebuild every mesh.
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
    // The floats of a land in b counted from offset, so a point of b must reach offset +
    // a->stride: a stride of 6 at offset 2 needs 8. z and w are written too, hence the least of 4.
    if (b->points > 0 && (b->stride < 4 || b->stride < offset + a->stride))
        capi::raise_format(PyExc_ValueError, "the target polygon needs a stride of at least %d, not %d",
                           std::max(4, offset + a->stride), b->stride);
    polygon_clip::barycentric(view_of(a), b->data, b->points, b->stride, offset);
}

namespace {

// Cuts self by other and makes points that carry the attributes of both. The position is shared,
// so strides 6 and 8 give 6 + 8 - 4 = 10: position in 0 to 3, self's attributes in 4 and 5,
// other's in 6 to 9.
owned polygon_intersect_body(Polygon* self, Polygon* other) {
    if (self->stride < 4 || other->stride < 4)
        capi::raise(PyExc_ValueError, "intersect needs polygons of stride 4 or more");
    owned result = clip(other, self, self->stride + other->stride - 4, true);
    if (result.is_none()) return result;
    // With those strides the offset is 2, which carries other's float 4 to float 6. self must come
    // second: it overwrites z and w, so the depth that stays is its own. An other of stride 4 has
    // no attributes and is passed over.
    if (other->stride > 4) barycentric(other, as_polygon(result.get()), self->stride - 4);
    barycentric(self, as_polygon(result.get()), 0);
    return result;
}

}  // namespace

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

// ---------------------------------------------------------------- polygon methods

Matrix* matrix_argument(PyObject* o, const char* name) {
    capi::check_argument_type(o, name, matrix_types.matrix, capi::none_is::refused);
    return reinterpret_cast<Matrix*>(o);
}

Polygon* polygon_argument(PyObject* o, const char* name) {
    capi::check_argument_type(o, name, &PolygonType, capi::none_is::refused);
    return as_polygon(o);
}

namespace {

owned py_copy(Polygon* self) { return copy_body(self); }

// Calls the body directly, so a stride that is too small raises here, whereas the table's in-place
// entry can only report it.
owned py_offset_inplace(Polygon* self, PyObject* args, PyObject* kwds) {
    auto [x, y, z] = capi::parse("offset_inplace", args, kwds, {"x", "y", "z"});
    offset_body(self, capi::to_double(x), capi::to_double(y), capi::to_double(z));
    return capi::none();
}

owned py_offset(Polygon* self, PyObject* args, PyObject* kwds) {
    auto [x, y, z] = capi::parse("offset", args, kwds, {"x", "y", "z"});
    double dx = capi::to_double(x), dy = capi::to_double(y), dz = capi::to_double(z);
    // Checked here so that the message names offset; the check in offset_body would name
    // offset_inplace.
    need_stride(self, 3, "offset");
    // The flag 1 asks for the native body. A script override that calls its base method arrives
    // here, and dispatching once more would lead back into the override without end.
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

// Shows six significant digits, so 1.0 becomes 1 and a third becomes 0.333333. The string comes
// from the interpreter's allocator and has to go back through PyMem_Free.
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

}  // namespace

// Sets no garbage collection flag of its own, as a Polygon's fields refer to no script object that
// could close a cycle. The method list is handed over by init_body.
PyTypeObject PolygonType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2geometry.Polygon",
    .tp_basicsize = sizeof(Polygon),
    .tp_dealloc = polygon_dealloc,
    .tp_repr = polygon_repr,
    .tp_as_number = &polygon_as_number,
    .tp_flags = capi::default_flags,
    .tp_init = polygon_init,
    .tp_new = polygon_new,
};

// ---------------------------------------------------------------- constructor functions

owned make_rectangle(double l, double t, double r, double b) {
    // The corners run round the outline, so neighbours share an edge as clipping needs: 0, 0, 10,
    // 5 gives (0, 0), (10, 0), (10, 5), (0, 5), each with z 0 and w 1.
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

namespace {

// Published for native modules: guard turns a C++ exception into null with the script error set,
// and a result is a new reference the caller must release. The last argument belongs to the
// signature and has no effect.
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
    // The probe starts zeroed, so a w still at 0 is taken to mean that no triangle of a holds the
    // point. A source whose own w is 0 there gives the same answer.
    if (p->data[3] == 0.0f) return capi::tuple_of(Py_None, Py_None);
    return capi::tuple_of(p->data[4], p->data[5]);
}

PyMethodDef module_methods[] = {
    capi::method<&py_rectangle>("rectangle"),
    capi::method<&py_texture_rectangle>("texture_rectangle"),
    capi::method<&py_intersect>("intersect"),
    capi::method<&py_barycentric>("barycentric"),
    capi::end_of_methods,
};

// Kept apart from module_methods and added by init_body. The function object goes on pointing at
// this record, so it needs static storage.
PyMethodDef barycentric_point_method = capi::method<&py_barycentric_point>("barycentric_point");

// ---------------------------------------------------------------- module

void init_body(PyObject* module) {
    capi::publish(module, tavik::gl2::published::rectangle, &rectangle);
    capi::publish(module, tavik::gl2::published::texture_rectangle, &texture_rectangle);

    // Filled by position, so the entries must follow the order in which PolygonVtable declares
    // them. Polygons hold the table's address and not a copy, so they see whatever is set here.
    polygon_vtable = {&copy_entry<Polygon>,
                      &offset_inplace_entry<Polygon>,
                      &offset_entry<Polygon>,
                      &multiply_matrix_inplace_entry<Polygon>,
                      &multiply_matrix_entry<Polygon>,
                      &perspective_divide_inplace_entry<Polygon>,
                      &perspective_divide_entry<Polygon>,
                      &intersect_entry<Polygon>};
    capi::add_type(module, "Polygon", &PolygonType, {.methods = polygon_methods, .vtable = &polygon_vtable});
    add_mesh_type(module);

    matrix_types = tavik::display::import_matrix_types();

    capi::add(module, "barycentric_point", capi::function_of(&barycentric_point_method, "tavik.gl2.gl2geometry"));
}

}  // namespace
}  // namespace tavik::gl2::geometry

// The interpreter looks this function up by name, init followed by the last part of the module's
// name, so it stands outside the namespaces and has to be renamed with the module.
PyMODINIT_FUNC initgl2geometry() {
    namespace geometry = tavik::gl2::geometry;
    capi::init_module("tavik.gl2.gl2geometry", geometry::module_methods, geometry::init_body);
}
