// The records of tavik.gl2.gl2geometry's Polygon and Mesh, which the
// shader, texture and drawing modules read directly, their native method
// tables and the published constructor functions.
#pragma once

#include "capi/capi.h"
#include "tavik/display/matrix.h"

namespace tavik::gl2 {

struct Polygon;
struct Mesh;

// Every entry takes a final flag: 0 lets an instance of a script subclass
// answer through its own method of the same name, 1 runs the native body.
// Results are new references (a Polygon, or None where an override may
// give None), or null with an exception set.  The in-place entries cannot
// raise: they report a failure through the interpreter's unraisable hook.
struct PolygonVtable {
    PyObject* (*copy)(Polygon* self, int skip_dispatch);
    void (*offset_inplace)(Polygon* self, double x, double y, double z, int skip_dispatch);
    PyObject* (*offset)(Polygon* self, double x, double y, double z, int skip_dispatch);
    void (*multiply_matrix_inplace)(Polygon* self, display::Matrix* m, int skip_dispatch);
    PyObject* (*multiply_matrix)(Polygon* self, display::Matrix* m, int skip_dispatch);
    void (*perspective_divide_inplace)(Polygon* self, int skip_dispatch);
    PyObject* (*perspective_divide)(Polygon* self, int skip_dispatch);
    PyObject* (*intersect)(Polygon* self, Polygon* other, int skip_dispatch);
};

struct Polygon {
    PyObject_HEAD PolygonVtable* vtab;
    int points;   // points in use
    int stride;   // floats per point: x, y, z, w, then attributes
    float* data;  // room for the points the polygon was made with
};

struct MeshVtable {
    // The address of float `offset` of the first vertex of the mesh's flat
    // vertex array (built on first use), or null for a mesh without
    // polygons or one whose polygons do not match it (reported).
    float* (*get_data)(Mesh* self, int offset);
    PyObject* (*copy)(Mesh* self, int skip_dispatch);
    void (*offset_inplace)(Mesh* self, double x, double y, double z, int skip_dispatch);
    PyObject* (*offset)(Mesh* self, double x, double y, double z, int skip_dispatch);
    void (*multiply_matrix_inplace)(Mesh* self, display::Matrix* matrix, int skip_dispatch);
    PyObject* (*multiply_matrix)(Mesh* self, display::Matrix* matrix, int skip_dispatch);
    void (*perspective_divide_inplace)(Mesh* self, int skip_dispatch);
    PyObject* (*perspective_divide)(Mesh* self, int skip_dispatch);
    PyObject* (*intersect)(Mesh* self, Mesh* other, int skip_dispatch);
    PyObject* (*crop)(Mesh* self, Polygon* op, int skip_dispatch);
};

struct Mesh {
    PyObject_HEAD MeshVtable* vtab;
    int points;            // vertices of all polygons
    int stride;            // floats per vertex
    PyObject* attributes;  // dict: attribute name -> float offset, or None
    PyObject* polygons;    // list of Polygon, or None
    float* data;           // the flat vertex array once built, owned
    int polygon_count;     // set by get_data
    int polygon_points;    // vertices per polygon when all agree, else 0
    // Vertices that the array get_data last returned holds: the drawing
    // code never reads past them, whatever the script-visible counts say.
    int data_points;
    // The stride the kept array was built with: a mesh widened afterwards
    // would have GL step past the array's end.
    int data_stride;
};

// The published constructor functions and their signature texts.
using rectangle_function = Polygon*(double l, double t, double r, double b, int skip_dispatch);
using texture_rectangle_function = Polygon*(double pl, double pt, double pr, double pb, double tl, double tt, double tr,
                                            double tb, int skip_dispatch);

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_function<rectangle_function> rectangle{
    "tavik.gl2.gl2geometry", "rectangle", "tavik_gl2_gl2geometry_Polygon *(double, double, double, double, int)"};
inline constexpr capi::published_function<texture_rectangle_function> texture_rectangle{
    "tavik.gl2.gl2geometry", "texture_rectangle",
    "tavik_gl2_gl2geometry_Polygon *(double, double, double, double, double, double, double, double, int)"};
}  // namespace published

// What an importing module holds after its initialisation.
struct GeometryTypes {
    PyTypeObject* polygon;
    PyTypeObject* mesh;
    PolygonVtable* polygon_vtable;
    MeshVtable* mesh_vtable;
};

inline GeometryTypes import_geometry_types() {
    GeometryTypes t;
    capi::import_type<Polygon>("tavik.gl2.gl2geometry", "Polygon", t.polygon, t.polygon_vtable);
    capi::import_type<Mesh>("tavik.gl2.gl2geometry", "Mesh", t.mesh, t.mesh_vtable);
    return t;
}

}  // namespace tavik::gl2
