// The record of tavik.display.matrix.Matrix (and its subclass Matrix2D),
// which the render tree and both renderers read directly, and the table of
// native methods they call per vertex.
//
// Points are column vectors (x, y, z, w); a field is named after its output
// coordinate, "d", then its input coordinate: output x = xdx*x + xdy*y +
// xdz*z + xdw*w.  Storage is row-major, so m[row * 4 + column].
#pragma once

#include "capi/capi.h"

#include <cstddef>

namespace tavik::display {

struct Matrix;

// Slot order is part of the contract with importers.  The transform entries
// never fail and touch only the sixteen floats and their outputs; each
// output is ((rdx*x + rdy*y) + rdz*z) + rdw*w in single precision, with no
// division by w.
struct MatrixVtable {
    void (*transform_xyzw)(Matrix* self, float* ox, float* oy, float* oz, float* ow, float x, float y, float z,
                           float w);
    void (*transform_xyz)(Matrix* self, float* ox, float* oy, float* oz, float x, float y, float z, float w);
    void (*transform_xy)(Matrix* self, float* ox, float* oy, float x, float y, float z, float w);
    // True when the matrix is, up to mirroring, the identity or the x/y
    // swap.  With skip_dispatch clear, a script subclass's own
    // is_unit_aligned is called instead.
    int (*is_unit_aligned)(Matrix* self, int skip_dispatch);
};

struct Matrix {
    PyObject_HEAD MatrixVtable* vtab;
    // The array and the named fields are the same sixteen floats.
    union {
        float m[16];
        struct {
            float xdx, xdy, xdz, xdw;
            float ydx, ydy, ydz, ydw;
            float zdx, zdy, zdz, zdw;
            float wdx, wdy, wdz, wdw;
        };
    };
};

static_assert(offsetof(Matrix, m) == offsetof(Matrix, xdx) &&
                  offsetof(Matrix, wdw) == offsetof(Matrix, m) + 15 * sizeof(float) &&
                  sizeof(Matrix) == offsetof(Matrix, m) + 16 * sizeof(float),
              "importers rely on sixteen packed floats right after the table pointer");

// What an importing module holds after its initialisation.
struct MatrixTypes {
    PyTypeObject* matrix;
    PyTypeObject* matrix2d;
    MatrixVtable* matrix_vtable;
    MatrixVtable* matrix2d_vtable;
};

// Imports both types, refusing a module built with another record size.
inline MatrixTypes import_matrix_types() {
    MatrixTypes t;
    t.matrix = capi::import_type("tavik.display.matrix", "Matrix", sizeof(Matrix));
    t.matrix2d = capi::import_type("tavik.display.matrix", "Matrix2D", sizeof(Matrix));
    t.matrix_vtable = capi::import_vtable<MatrixVtable>(t.matrix);
    t.matrix2d_vtable = capi::import_vtable<MatrixVtable>(t.matrix2d);
    return t;
}

}  // namespace tavik::display
