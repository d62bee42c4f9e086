// tavik.gl2.gl2geometry's Mesh: polygons that share one vertex layout,
// their transforms and clipping through each polygon's own, and the
// flattening of them into the one array the drawing code reads.
#include "capi/gc_fields.h"
#include "tavik/gl2/gl2geometry_shape.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

namespace tavik::gl2::geometry {
namespace {

// Keeps a list of polygons with one vertex layout and hands their floats to the drawing code as
// one block. A fresh mesh has four floats to a vertex; add_attribute widens the layout, and the
// other add methods append polygons and raise the point count. Transforms go through each
// polygon's method table, while intersect and crop clip polygon by polygon and refill depth and
// attributes with barycentric. flat_data flattens a mesh of several polygons once and keeps the
// array, so stride, points and polygons must agree by then. The new list and dict are made before
// the mesh is touched, so a failure here changes nothing.
void mesh_set_fresh(Mesh* self) {
    owned polygons = capi::check(PyList_New(0));
    owned zero = capi::py_int(0);
    owned attributes = capi::dict_of({{"aPosition", zero.get()}});
    std::free(self->data);
    self->data = nullptr;
    self->points = 0;
    self->stride = 4;
    capi::set_field(self->polygons, std::move(polygons));
    capi::set_field(self->attributes, std::move(attributes));
}

// Calls the type as a script would, so mesh_init runs and the result has its own empty list, its
// own dict and no flat array.
owned new_mesh() { return capi::call(as_object(&MeshType)); }

// The fields that hold script objects, as the garbage collector has to see them. A new field of
// that kind must be added here too.
constexpr PyObject* Mesh::*const mesh_references[] = {&Mesh::attributes, &Mesh::polygons};
using mesh_gc = capi::gc_fields<Mesh, mesh_references>;

// Starts both object fields at None, so that a mesh whose __init__ was skipped holds no null
// reference. This is why other functions compare these fields with Py_None.
PyObject* mesh_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Mesh>(type, [](Mesh* m) {
        m->vtab = &mesh_vtable;
        mesh_gc::set_none(m);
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
    capi::check_cast(o, &PolygonType, capi::none_is::refused);
    return as_polygon(o);
}

// Holds a reference to each polygon while f runs, since f may call script code that takes the
// polygon out of the list and would otherwise free it in mid-use.
template <class F>
void for_each_polygon(Mesh* self, F&& f) {
    for (owned p : capi::iterate(self->polygons)) {
        f(polygon_item(p.get()));
    }
}

void append_polygon(Mesh* self, PyObject* polygon) {
    if (self->polygons == Py_None) capi::no_attribute("append");
    owned result = capi::call_method(self->polygons, "append", polygon);
}

// get_data: the flat array, checked against the polygons it is made from.
float* flat_data(Mesh* self, int offset) {
    if (self->polygons == Py_None) capi::no_len();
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
    owned first_item = capi::item(self->polygons, 0);
    Polygon* first = polygon_item(first_item.get());
    // A single polygon needs no flattening: the caller gets its own block, so in-place transforms
    // show at once and the pointer lasts only while the polygon keeps that block.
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
    // Holds the common number of points while all polygons agree and drops to 0 at the first that
    // differs: 4, 4, 4 leaves 4, but 4, 3, 4 leaves 0.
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
    // The extra float keeps the request above zero bytes when no polygon holds a point; malloc may
    // answer a request for none with null, which the next test would take for a lack of memory.
    float* data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<std::size_t>(total * self->stride + 1)));
    if (!data) {
        PyErr_NoMemory();
        capi::fail();
    }
    std::size_t at = 0;
    // The list is walked a second time, so the room is checked again before each copy. Until the
    // array is stored in the mesh nothing owns it, hence the free before the exception goes on.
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
    // Stored only once it is full, so a failed attempt leaves no kept array and the next call
    // starts over.
    self->data = data;
    self->data_points = static_cast<int>(total);
    self->data_stride = self->stride;
    self->polygon_points = t;
    return data + offset;
}

// The form native callers use: a failure goes to report_failure and they get null, so no C++
// exception reaches them. A mesh without polygons also gives null, but with nothing reported.
float* mesh_get_data(Mesh* self, int offset) {
    float* result = nullptr;
    capi::report_failure("tavik.gl2.gl2geometry.Mesh.get_data", [&] { result = flat_data(self, offset); });
    return result;
}

// Copies the polygons through their script-visible copy method, so an override in a subclass
// answers. The attributes dict is passed on as it is, and the flat array is left out, so the new
// mesh builds one of its own when asked.
owned mesh_copy_body(Mesh* self) {
    owned result = new_mesh();
    Mesh* m = as_mesh(result.get());
    m->points = self->points;
    m->stride = self->stride;
    owned polygons = capi::check(PyList_New(0));
    for (owned p : capi::iterate(self->polygons)) {
        owned copy = capi::call_method(p.get(), "copy");
        capi::append(polygons.get(), copy.get());
    }
    capi::set_field(m->polygons, std::move(polygons));
    capi::set_field(m->attributes, self->attributes);
    return result;
}

}  // namespace

template <>
struct shape<Mesh> {
    static PyTypeObject* type() { return &MeshType; }
    static constexpr const char* offset_inplace_where = "tavik.gl2.gl2geometry.Mesh.offset_inplace";
    static constexpr const char* multiply_matrix_inplace_where = "tavik.gl2.gl2geometry.Mesh.multiply_matrix_inplace";
    static constexpr const char* perspective_divide_inplace_where =
        "tavik.gl2.gl2geometry.Mesh.perspective_divide_inplace";
    static owned copy(Mesh* self) { return mesh_copy_body(self); }
    static void offset(Mesh* self, double x, double y, double z) {
        // The flag 0 lets a polygon of a script subclass use its own method. The in-place entries
        // report failures and do not raise, so one polygon that fails does not keep the loop from
        // the rest.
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

// Clips every polygon of self by every polygon of other. The four position floats are shared, so
// strides 6 and 6 give 8: self's attributes keep their offsets, and one of other's at 4 moves up
// by 6 - 4 = 2 to 6.
owned shape<Mesh>::intersect(Mesh* self, Mesh* other) {
    owned result = new_mesh();
    Mesh* m = as_mesh(result.get());
    m->stride = self->stride + other->stride - 4;

    if (other->attributes == Py_None) capi::no_attribute("iteritems");
    owned attributes = capi::check(PyDict_New());
    owned shift = capi::py_int(self->stride - 4);
    owned items = capi::call_method(other->attributes, "iteritems");
    for (owned pair : capi::iterate(items.get())) {
        auto [name, offset] = capi::unpack<2>(pair.get());
        owned shifted = capi::plus(offset.get(), shift.get());
        capi::set_item(attributes.get(), name.get(), shifted.get());
    }
    // self's entries go in last and win where both meshes use a name. That also brings aPosition
    // back to self's offset, normally 0, after the loop has shifted other's.
    owned updated = capi::call_method(attributes.get(), "update", self->attributes);
    capi::set_field(m->attributes, std::move(attributes));

    for_each_polygon(other, [&](Polygon* op) {
        for_each_polygon(self, [&](Polygon* p) {
            owned np = clip(op, p, m->stride, true);
            if (np.is_none()) return;
            // other's attributes take the same shift as their offsets in the dict, or the two
            // would disagree. self follows so that the z and w that stay are its own.
            if (op->stride > 4) barycentric(op, as_polygon(np.get()), self->stride - 4);
            barycentric(p, as_polygon(np.get()), 0);
            capi::append(m->polygons, np.get());
            m->points += as_polygon(np.get())->points;
        });
    });
    return result;
}

namespace {

// Keeps what lies inside op. clip is called without copying, so a polygon that is wholly inside
// and has the mesh's stride comes back as the same object, and comparing pointers shows whether
// anything changed. Such polygons are then shared between self and the result, not copied.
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
        capi::append(kept.get(), np.get());
        total += as_polygon(np.get())->points;
    });
    // With nothing cut or dropped the mesh itself is returned, so a caller may get the very object
    // it passed in. An empty mesh also ends here.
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
    // The new attribute starts where the vertex ended and the stride grows by its size: on a fresh
    // mesh a size of 2 gives offset 4 and stride 6, then a size of 3 gives offset 6 and stride 9.
    // Polygons already in the list keep their old stride, which flat_data will refuse.
    auto [name, size] = capi::parse("add_attribute", args, kwds, {"name", "size"});
    if (self->attributes == Py_None) capi::not_subscriptable();
    owned offset = capi::py_int(self->stride);
    capi::set_item(self->attributes, name, offset.get());
    owned sum = capi::plus(offset.get(), size);
    self->stride = capi::to_int<int>(sum.get());
    return capi::none();
}

owned py_add_polygon(Mesh* self, PyObject* sequence) {
    // Scripts can set stride to 0, and an integer division by zero in C++ is undefined, so the
    // script error is raised first.
    if (self->stride == 0) capi::raise(PyExc_ZeroDivisionError, "integer division or modulo by zero");
    Py_ssize_t length = capi::length(sequence);
    Py_ssize_t stride = self->stride;
    Py_ssize_t n = length / stride;
    // C++ rounds towards zero: a length of 10 over a stride of -4 gives -2, lowered here to -3.
    // The Polygon constructor then refuses the negative stride.
    if ((length % stride != 0) && ((length < 0) != (stride < 0))) n--;  // floor division
    if (n > INT_MAX) capi::raise(PyExc_ValueError, "too many points");
    // Items beyond the last whole point are ignored: 14 floats at stride 4 make 3 points and leave
    // 2 unread.
    owned polygon = capi::call(as_object(&PolygonType), self->stride, static_cast<int>(n), sequence);
    self->points += as_polygon(polygon.get())->points;
    append_polygon(self, polygon.get());
    return capi::none();
}

// The last two values go to make_rectangle as the right and bottom edges and are not added to x
// and y: 10, 20, 30, 40 spans (10, 20) to (30, 40).
owned py_add_rectangle(Mesh* self, PyObject* args, PyObject* kwds) {
    auto [x, y, w, h] = capi::parse("add_rectangle", args, kwds, {"x", "y", "w", "h"});
    double v[4] = {capi::to_double(x), capi::to_double(y), capi::to_double(w), capi::to_double(h)};
    self->points += 4;
    owned polygon = make_rectangle(v[0], v[1], v[2], v[3]);
    append_polygon(self, polygon.get());
    return capi::none();
}

// The polygon has six floats to a point whatever the mesh's stride, so the mesh needs exactly two
// attribute floats, for example from one add_attribute of size 2, before it can be flattened.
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
    // Goes through the entry, so a failure is reported and the script still gets None, unlike
    // Polygon's own method, which raises.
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
    capi::check_argument_type(other, "other", &MeshType, capi::none_is::refused);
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
        for (owned p : capi::iterate(as_mesh(o)->polygons)) {
            owned r = capi::repr(p.get());
            text.append(PyString_AS_STRING(r.get()), PyString_GET_SIZE(r.get()));
            text += ", ";
        }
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

}  // namespace

// Takes part in garbage collection, unlike Polygon, because the list and the dict can lead back to
// the mesh and form a cycle that reference counts alone would not free.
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
    .tp_init = mesh_init,
    .tp_new = mesh_new,
};

void add_mesh_type(PyObject* module) {
    // Filled by position, so the entries must stay in the order MeshVtable declares them, get_data
    // first. init_body calls this while the module loads, before any mesh is made.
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
    capi::add_type(module, "Mesh", &MeshType, {.methods = mesh_methods, .vtable = &mesh_vtable, .fields = mesh_fields});
}

}  // namespace tavik::gl2::geometry
