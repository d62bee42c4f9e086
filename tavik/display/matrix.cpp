// tavik.display.matrix: the 4x4 float32 matrices of the render tree, their
// constructor functions and their two pickled forms.
#include "tavik/display/matrix.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace {

using capi::owned;
using tavik::display::Matrix;
using tavik::display::MatrixVtable;

// Declared ahead of their definitions because the functions below compare against these types and
// allocate from them.
extern PyTypeObject MatrixType;
extern PyTypeObject Matrix2DType;

capi::module_handle this_module;  // for `fields`, looked up per call

// ---------------------------------------------------------- native entries

// One output row, in the association every user of a matrix relies on.
inline float apply_row(const float* r, float x, float y, float z, float w) {
    // Rows are stored one after another, four floats each, and points are columns, so r[3] is the
    // translation and w scales it. Float sums depend on their grouping, so regrouping the terms
    // can change the last bits of a result.
    return ((r[0] * x + r[1] * y) + r[2] * z) + r[3] * w;
}

// The inputs come by value, so a caller may have the results written over its own x, y, z and w.
// The output pointers must not point into the matrix itself, as later rows would then read changed
// values.
void transform_xyzw(Matrix* self, float* ox, float* oy, float* oz, float* ow, float x, float y, float z, float w) {
    *ox = apply_row(self->m + 0, x, y, z, w);
    *oy = apply_row(self->m + 4, x, y, z, w);
    *oz = apply_row(self->m + 8, x, y, z, w);
    *ow = apply_row(self->m + 12, x, y, z, w);
}

void transform_xyz(Matrix* self, float* ox, float* oy, float* oz, float x, float y, float z, float w) {
    *ox = apply_row(self->m + 0, x, y, z, w);
    *oy = apply_row(self->m + 4, x, y, z, w);
    *oz = apply_row(self->m + 8, x, y, z, w);
}

// For callers that need only the plane: two rows are computed, but z and w still count as inputs.
void transform_xy(Matrix* self, float* ox, float* oy, float x, float y, float z, float w) {
    *ox = apply_row(self->m + 0, x, y, z, w);
    *oy = apply_row(self->m + 4, x, y, z, w);
}

// The two references for is_unit_aligned: axes kept, and x exchanged with y. They are compared
// with magnitudes, so signs don't matter and flips and quarter turns match as well.
constexpr float identity_table[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float swap_table[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A script subclass may override is_unit_aligned.
PyObject* is_unit_aligned_name;  // interned

// 1 or 0 from a script override, -1 when there is none; a failing override
// is reported, and the answer is then 0.
int call_override(Matrix* self) {
    int result = 0;
    capi::report_failure(
        "tavik.display.matrix.Matrix.is_unit_aligned",
        [&] {
            // Looked up on the instance at each call, so an override is found however the matrix
            // was made.
            owned override = capi::find_override(reinterpret_cast<PyObject*>(self), &MatrixType, is_unit_aligned_name);
            if (!override) {
                result = -1;
                return;
            }
            owned answer = capi::call(override.get());
            result = capi::truth(answer.get()) ? 1 : 0;
        },
        capi::unraisable::printed);
    return result;
}

// Tells whether the matrix only keeps, flips or swaps the axes, with no scale and no shift. A
// quarter turn with -1 and 1 off the diagonal has distance 0 from the swap table and passes. A
// scale of 2 in x is off by 1, and a shift of 10 by 10, so both fail.
int is_unit_aligned(Matrix* self, int skip_dispatch) {
    if (!skip_dispatch) {
        int overridden = call_override(self);
        if (overridden >= 0) return overridden;
    }
    // Distances of |m| from both references, each summed in single
    // precision in index order; one loop lets the two sums overlap.
    float to_identity = 0.0f, to_swap = 0.0f;
    for (int i = 0; i < 16; i++) {
        float magnitude = std::fabs(self->m[i]);
        to_identity += std::fabs(magnitude - identity_table[i]);
        to_swap += std::fabs(magnitude - swap_table[i]);
    }
    // The limit applies to the sum over all sixteen values, not to each one. A NaN anywhere makes
    // both comparisons false, so the answer is then 0.
    return static_cast<double>(to_identity) < 0.0001 || static_cast<double>(to_swap) < 0.0001;
}

MatrixVtable matrix_vtable{&transform_xyzw, &transform_xyz, &transform_xy, &is_unit_aligned};
// Its entries are empty until init_body copies them, which has to happen before any Matrix2D is
// used.
MatrixVtable matrix2d_vtable;  // a copy, made at initialisation

// ---------------------------------------------------------- construction

Matrix* as_matrix(PyObject* o) { return reinterpret_cast<Matrix*>(o); }

void set_all(Matrix* self, float value) {
    for (float& v : self->m) v = value;
}

// A plain Matrix, all zero, as the type called with None makes it.
owned new_matrix() {
    // Skips matrix_new and matrix_init, so the vtable must be set here by hand. Operators and
    // constructor functions start from this, so their results are plain Matrix objects even when
    // the operands are Matrix2D.
    Matrix* self = capi::allocate<Matrix>(&MatrixType);
    self->vtab = &matrix_vtable;
    return owned::steal(reinterpret_cast<PyObject*>(self));
}

PyObject* matrix_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Matrix>(type, [](Matrix* self) {
        // Chosen by the real type of the instance, so script subclasses of Matrix2D get the
        // Matrix2D table too. The constructor arguments are ignored here and read by the init
        // functions.
        self->vtab =
            capi::is_instance(reinterpret_cast<PyObject*>(self), &Matrix2DType) ? &matrix2d_vtable : &matrix_vtable;
    });
}

// A matrix owns no Python references and its vtable is static, so freeing the memory is all there
// is to do.
void matrix_dealloc(PyObject* o) noexcept { Py_TYPE(o)->tp_free(o); }

int matrix_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [l] = capi::parse("__init__", args, kwds, {"l"});
        Matrix* self = as_matrix(o);
        // Cleared before the argument is examined, so a wrong length or a bad item leaves an
        // all-zero matrix. With None, zero is the intended result.
        set_all(self, 0.0f);
        if (l == Py_None) return;

        Py_ssize_t n = capi::length(l);
        // This check also protects the fixed arrays below, which have room for sixteen items.
        if (n != 16 && n != 9 && n != 4)
            capi::raise_format(PyExc_Exception, "Unsupported matrix length %zd (must be 4, 9, or 16).", n);
        owned items[16];
        capi::unpack_into(l, items, n);
        // Every item is converted before any field is written.
        float values[16];
        for (Py_ssize_t i = 0; i < n; i++) values[i] = capi::to_float(items[i].get());

        if (n == 16) {
            for (int i = 0; i < 16; i++) self->m[i] = values[i];
        } else if (n == 9) {
            // Fills the upper left 3 by 3 block row by row: value 5, at row 1 and column 2, goes
            // to m[6]. The last row and column stay zero apart from wdw, so there is no
            // translation.
            for (int row = 0; row < 3; row++)
                for (int column = 0; column < 3; column++) self->m[row * 4 + column] = values[row * 3 + column];
            self->wdw = 1.0f;
        } else {
            // Four values set the x and y plane only. z and w pass through unchanged because of
            // the two ones below.
            self->xdx = values[0];
            self->xdy = values[1];
            self->ydx = values[2];
            self->ydy = values[3];
            self->zdz = 1.0f;
            self->wdw = 1.0f;
        }
    });
}

int matrix2d_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [xdx, xdy, ydx, ydy] = capi::parse("__init__", args, kwds, {"xdx", "xdy", "ydx", "ydy"});
        // All four numbers are converted before the matrix is touched, so a failing argument
        // leaves the old values in place, unlike matrix_init, which clears first.
        float values[4] = {capi::to_float(xdx), capi::to_float(xdy), capi::to_float(ydx), capi::to_float(ydy)};
        Matrix* self = as_matrix(o);
        set_all(self, 0.0f);
        self->zdz = 1.0f;
        self->wdw = 1.0f;
        self->xdx = values[0];
        self->xdy = values[1];
        self->ydx = values[2];
        self->ydy = values[3];
    });
}

// ---------------------------------------------------------- indexing

PyObject* matrix_subscript(PyObject* o, PyObject* key) noexcept {
    return capi::guard([&] {
        int i = capi::to_int<int>(key);
        // Negative indexes are refused and don't count from the end, so m[-1] raises an
        // IndexError.
        if (i < 0 || i > 15) capi::raise(PyExc_IndexError, "Matrix index out of range.");
        return capi::py_float(as_matrix(o)->m[i]);
    });
}

// Iteration and `in` go through the sequence protocol and stop at the
// IndexError after the last value.
PyObject* matrix_item(PyObject* o, Py_ssize_t i) noexcept {
    return capi::guard([&] {
        // This IndexError is what ends a loop over a matrix, since the type defines no length.
        // Another exception here would escape from the loop instead.
        if (i < 0 || i > 15) capi::raise(PyExc_IndexError, "Matrix index out of range.");
        return capi::py_float(as_matrix(o)->m[i]);
    });
}

int matrix_ass_subscript(PyObject* o, PyObject* key, PyObject* value) noexcept {
    return capi::guard_status([&] {
        // Python uses this same slot for `del m[i]`, with a null value.
        if (!value) capi::no_subscript_deletion(Py_TYPE(o));
        int i = capi::to_int<int>(key);
        // Narrowed to single precision, so 0.1 reads back as the nearest float and not as the
        // double that was stored. A value that isn't a number is reported before an index out of
        // range.
        float v = capi::to_float(value);
        if (i < 0 || i > 15) capi::raise(PyExc_IndexError, "Matrix index out of range.");
        as_matrix(o)->m[i] = v;
    });
}

// ---------------------------------------------------------- operators

// Both operands must be matrices; None is refused like any other value, so
// no matrix value is ever read from it.
void check_operands(PyObject* a, PyObject* b) {
    // The multiplication slot can be called with a matrix on either side, so the left operand
    // can't be taken for a matrix either. Both must be checked before as_matrix casts them.
    capi::check_argument_type(a, "self", &MatrixType, capi::none_is::refused);
    capi::check_argument_type(b, "other", &MatrixType, capi::none_is::refused);
}

PyObject* matrix_multiply(PyObject* left, PyObject* right) noexcept {
    return capi::guard([&] {
        check_operands(left, right);
        const float* a = as_matrix(left)->m;
        const float* b = as_matrix(right)->m;
        // A fresh matrix receives the product, so multiplying a matrix by itself never reads a
        // value already overwritten. Since points are columns, left * right applies `right` to a
        // point first.
        owned result = new_matrix();
        float* r = as_matrix(result.get())->m;
        // The w term comes first: the order in which the sums are rounded.
        for (int row = 0; row < 4; row++) {
            const float* ar = a + static_cast<std::ptrdiff_t>(row) * 4;
            for (int column = 0; column < 4; column++)
                r[row * 4 + column] =
                    ((ar[3] * b[12 + column] + ar[0] * b[column]) + ar[1] * b[4 + column]) + ar[2] * b[8 + column];
        }
        return result;
    });
}

PyObject* matrix_richcompare(PyObject* a, PyObject* b, int op) noexcept {
    return capi::guard([&] {
        // Runs before the operator is looked at, so comparing a matrix with None raises an error
        // instead of answering False.
        check_operands(a, b);
        if (op != Py_EQ) return owned::borrow(Py_NotImplemented);
        // Saves the loop, and makes a matrix equal to itself even when it holds a NaN.
        if (a == b) return capi::py_bool(true);
        double total = 0.0;
        for (int i = 0; i < 16; i++) total += std::fabs(as_matrix(a)->m[i] - as_matrix(b)->m[i]);
        // The tolerance covers the sum of the sixteen differences. If each is 0.00001, the total
        // is 0.00016 and the matrices count as different.
        return capi::py_bool(total < 0.0001);
    });
}

PyObject* float_format;  // "8.5f", the printed width of one value

PyObject* matrix_repr(PyObject* o) noexcept {
    return capi::guard([&] {
        std::string text = "Matrix([";
        for (int row = 0; row < 4; row++) {
            // Eight spaces, the length of "Matrix([", so that later rows line up under the first.
            // Each value is followed by a comma, the last one included.
            if (row) text += "\n        ";
            for (int column = 0; column < 4; column++) {
                owned value = capi::py_float(as_matrix(o)->m[row * 4 + column]);
                owned formatted = capi::check(PyObject_Format(value.get(), float_format));
                text.append(PyString_AS_STRING(formatted.get()), PyString_GET_SIZE(formatted.get()));
                text += ", ";
            }
        }
        text += "])";
        return capi::check(PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    });
}

// ---------------------------------------------------------- methods

owned transform(Matrix* self, PyObject* args, PyObject* kwds) {
    // The defaults fill the last three parameters: z = 0, w = 1 and two components, which is a
    // point in the plane. With w = 1 the matrix's translation counts in full, and with w = 0 it
    // drops out.
    auto [x_arg, y_arg, z_arg, w_arg, components_arg] =
        capi::parse("transform", args, kwds, {"x", "y", "z", "w", "components"}, capi::defaults(0.0, 1.0, 2));
    float x = capi::to_float(x_arg);
    float y = capi::to_float(y_arg);
    float z = capi::to_float(z_arg);
    float w = capi::to_float(w_arg);
    int components = capi::to_int<int>(components_arg);

    float ox, oy, oz;
    transform_xyz(self, &ox, &oy, &oz, x, y, z, w);
    owned fx = capi::py_float(ox), fy = capi::py_float(oy);
    switch (components) {
        case 2: return capi::tuple_of(fx.get(), fy.get());
        case 3: return capi::tuple_of(fx.get(), fy.get(), oz);
        case 4: {
            // The fourth row is worked out only when asked for. No division by it takes place
            // here, so a caller using a perspective matrix must divide by w itself.
            float ow = apply_row(self->m + 12, x, y, z, w);
            return capi::tuple_of(fx.get(), fy.get(), oz, ow);
        }
        // A component count other than 2, 3 or 4 gives None and not an error.
        default: return capi::none();
    }
}

// Passes 1 to skip the override lookup. An override that calls this base method would otherwise be
// found again and call itself without end.
owned is_unit_aligned_py(Matrix* self) { return capi::py_bool(self->vtab->is_unit_aligned(self, 1)); }

// The module list `fields` decides the keys, looked up at every step.
owned field_name(Py_ssize_t i) {
    owned names = this_module.global("fields");
    owned index = capi::py_int(i);
    return capi::get_item(names.get(), index.get());
}

owned getstate(Matrix* self) {
    owned state = capi::check(PyDict_New());
    // Pairs name i of `fields` with m[i], so that list must stay in storage order. setstate reads
    // by the same names.
    for (int i = 0; i < 16; i++) {
        owned key = field_name(i);
        owned value = capi::py_float(self->m[i]);
        capi::set_dict_item(state.get(), key.get(), value.get());
    }
    return state;
}

// Missing keys keep the plane-transform defaults.
owned setstate(Matrix* self, PyObject* state) {
    // The old values are wiped before the state is read, so nothing of them survives under a
    // missing key. A value that fails to convert leaves the matrix partly filled.
    set_all(self, 0.0f);
    self->zdz = 1.0f;
    self->wdw = 1.0f;
    for (int i = 0; i < 16; i++) {
        owned key = field_name(i);
        // Keys are asked for by name, so extra entries in the state are ignored.
        if (!capi::contains(state, key.get())) continue;
        owned value = capi::get_item(state, key.get());
        self->m[i] = capi::to_float(value.get());
    }
    return capi::none();
}

PyMethodDef matrix_methods[] = {
    capi::method<&transform>("transform"),
    capi::method<&is_unit_aligned_py>("is_unit_aligned"),
    capi::method<&getstate>("__getstate__"),
    capi::method<&setstate>("__setstate__"),
    capi::end_of_methods,
};

// ---------------------------------------------------------- fields

// `m` aliases the sixteen values and has no elements of its own: it
// pickles as an empty list and takes nothing back.
PyObject* get_m(PyObject*, void*) noexcept { return PyList_New(0); }

int set_m(PyObject*, PyObject* value, void*) noexcept {
    return capi::guard_status([&] {
        if (!value) capi::raise(PyExc_NotImplementedError, "__del__");
        // An empty iterable is accepted, which lets the empty list from get_m be assigned back.
        // The first item found is already an error.
        if (capi::iterate(value).next())
            capi::raise_format(PyExc_IndexError, "too many values found during array assignment, expected %zd",
                               Py_ssize_t{0});
    });
}

// The order matters: `m` must stay first and the sixteen values must follow in storage order.
// init_body builds `fields` from entries 1 to 16, and getstate and setstate match those names to
// m[0] to m[15].
const capi::field matrix_fields[] = {
    capi::computed("m", &get_m, &set_m, capi::hidden),
    capi::member<&Matrix::xdx>("xdx"),
    capi::member<&Matrix::xdy>("xdy"),
    capi::member<&Matrix::xdz>("xdz"),
    capi::member<&Matrix::xdw>("xdw"),
    capi::member<&Matrix::ydx>("ydx"),
    capi::member<&Matrix::ydy>("ydy"),
    capi::member<&Matrix::ydz>("ydz"),
    capi::member<&Matrix::ydw>("ydw"),
    capi::member<&Matrix::zdx>("zdx"),
    capi::member<&Matrix::zdy>("zdy"),
    capi::member<&Matrix::zdz>("zdz"),
    capi::member<&Matrix::zdw>("zdw"),
    capi::member<&Matrix::wdx>("wdx"),
    capi::member<&Matrix::wdy>("wdy"),
    capi::member<&Matrix::wdz>("wdz"),
    capi::member<&Matrix::wdw>("wdw"),
};

// Both pickle descriptions share one field table, as Matrix2D adds no storage of its own.
capi::pickle_spec matrix_pickle{"Matrix", &MatrixType, matrix_fields};
capi::pickle_spec matrix2d_pickle{"Matrix2D", &Matrix2DType, matrix_fields};

// ---------------------------------------------------------- types

PyNumberMethods matrix_as_number = {
    .nb_multiply = matrix_multiply,
};

PySequenceMethods matrix_as_sequence = {
    .sq_item = matrix_item,
};

PyMappingMethods matrix_as_mapping = {
    .mp_subscript = matrix_subscript,
    .mp_ass_subscript = matrix_ass_subscript,
};

PyTypeObject MatrixType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.display.matrix.Matrix",
    .tp_basicsize = sizeof(Matrix),
    .tp_dealloc = matrix_dealloc,
    .tp_repr = matrix_repr,
    .tp_as_number = &matrix_as_number,
    .tp_as_sequence = &matrix_as_sequence,
    .tp_as_mapping = &matrix_as_mapping,
    .tp_str = matrix_repr,
    .tp_flags = capi::default_flags,
    .tp_doc = "\n    Represents a 4x4 matrix.\n    ",
    .tp_richcompare = matrix_richcompare,
    .tp_init = matrix_init,
    .tp_new = matrix_new,
};

// A Matrix with a constructor for four numbers. It has the same size as its base and inherits the
// operators, indexing, comparison and text form, so it also prints as "Matrix([".
PyTypeObject Matrix2DType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.display.matrix.Matrix2D",
    .tp_basicsize = sizeof(Matrix),
    .tp_dealloc = matrix_dealloc,
    .tp_flags = capi::default_flags,
    .tp_base = &MatrixType,
    .tp_init = matrix2d_init,
    .tp_new = matrix_new,
};

// ---------------------------------------------------------- constructor functions

owned identity(PyObject*) {
    // offset() calls this directly with a null argument, so the parameter must stay unused.
    owned result = new_matrix();
    Matrix* r = as_matrix(result.get());
    r->xdx = r->ydy = r->zdz = r->wdw = 1.0f;
    return result;
}

owned offset(PyObject*, PyObject* args, PyObject* kwds) {
    auto [x_arg, y_arg, z_arg] = capi::parse("offset", args, kwds, {"x", "y", "z"});
    float x = capi::to_float(x_arg), y = capi::to_float(y_arg), z = capi::to_float(z_arg);
    owned result = identity(nullptr);
    Matrix* r = as_matrix(result.get());
    // The shift goes into the w column, where it is multiplied by the point's w. An offset of (5,
    // 0, 0) takes the point (1, 2) to (6, 2).
    r->xdw = x;
    r->ydw = y;
    r->zdw = z;
    return result;
}

// The sine and cosine of an angle in degrees, formed in double precision.
void sin_cos(float degrees, float& s, float& c) {
    // The narrowing comes last. The cosine of 90 degrees comes out near 6e-17 and not as 0, which
    // the tolerance in is_unit_aligned absorbs, so a quarter turn about z still counts as aligned.
    double radians = (static_cast<double>(degrees) * 3.141592653589793) / 180.0;
    s = static_cast<float>(std::sin(radians));
    c = static_cast<float>(std::cos(radians));
}

// Rz * Ry * Rx: a point turns about x first, then y, then z.
owned rotate(PyObject*, PyObject* args, PyObject* kwds) {
    auto [x_arg, y_arg, z_arg] = capi::parse("rotate", args, kwds, {"x", "y", "z"});
    float x = capi::to_float(x_arg), y = capi::to_float(y_arg), z = capi::to_float(z_arg);
    float sx, cx, sy, cy, sz, cz;
    sin_cos(x, sx, cx);
    sin_cos(y, sy, cy);
    sin_cos(z, sz, cz);

    owned result = new_matrix();
    Matrix* r = as_matrix(result.get());
    // The matrix is written out entry by entry instead of multiplying three. A turn of 90 about z
    // alone gives xdy = -1 and ydx = 1, taking (1, 0) to (0, 1). The brackets fix the rounding of
    // the float products.
    r->xdx = cy * cz;
    r->xdy = (sx * cz) * sy - cx * sz;
    r->xdz = sx * sz + (cx * cz) * sy;
    r->ydx = cy * sz;
    r->ydy = cx * cz + (sx * sy) * sz;
    r->ydz = (cx * sy) * sz - sx * cz;
    r->zdx = -sy;
    r->zdy = sx * cy;
    r->zdz = cx * cy;
    r->wdw = 1.0f;
    return result;
}

owned perspective(PyObject*, PyObject* args, PyObject* kwds) {
    auto [w_arg, h_arg, n_arg, p_arg, f_arg] = capi::parse("perspective", args, kwds, {"w", "h", "n", "p", "f"});
    float w = capi::to_float(w_arg), h = capi::to_float(h_arg), n = capi::to_float(n_arg), p = capi::to_float(p_arg),
          f = capi::to_float(f_arg);

    owned result = new_matrix();
    Matrix* r = as_matrix(result.get());
    // The resulting w is p - z, so after the division the plane z = 0 keeps its x and y. The point
    // (w/2, h/2) stays put at every depth. With w = 800, x = 0 at z = -p gives 400p / 2p = 200,
    // half as far from the centre.
    r->xdx = p;
    r->xdz = w * -0.5f;
    r->ydy = p;
    r->ydz = h * -0.5f;
    float d = f - n;
    // Equal n and f are refused here, as both depth terms divide by their difference.
    if (d == 0.0f) capi::float_division_by_zero();
    r->zdz = -(n + f) / d;
    // The mix of precisions is what the renderers' depth values were tuned to.
    float near_far_p = (n + f) * p;
    // Together with zdz this puts depth, after the division by w, at -1 where p - z equals n and
    // at 1 where it equals f.
    float t =
        static_cast<float>((static_cast<double>(f) * -2.0) * static_cast<double>(n) + static_cast<double>(near_far_p));
    r->zdw = t / d;
    r->wdz = -1.0f;
    r->wdw = p;
    return result;
}

// From the virtual screen's pixels, (0, 0) top left, (w, h) bottom right,
// to x from -1 to 1 and y from y_top to -y_top ...
owned projection(const char* name, PyObject* args, PyObject* kwds, float y_top) {
    auto [w_arg, h_arg] = capi::parse(name, args, kwds, {"w", "h"});
    float w = capi::to_float(w_arg), h = capi::to_float(h_arg);
    owned result = new_matrix();
    Matrix* r = as_matrix(result.get());
    // A zero width or height raises Python's division error instead of putting an infinity into
    // the matrix.
    if (w == 0.0f) capi::float_division_by_zero();
    r->xdx = 2.0f / w;
    r->xdw = -1.0f;
    if (h == 0.0f) capi::float_division_by_zero();
    // For h = 720 and y_top = 1, y = 0 maps to 1, 360 to 0 and 720 to -1. With y_top = -1 the same
    // rows map to -1, 0 and 1.
    r->ydy = (y_top * -2.0f) / h;
    r->ydw = y_top;
    r->zdz = 1.0f;
    r->wdw = 1.0f;
    return result;
}

// ... the GL viewport, y pointing up.
owned screen_projection(PyObject*, PyObject* args, PyObject* kwds) {
    return projection("screen_projection", args, kwds, 1.0f);
}

// ... render-to-texture space, y pointing down.
owned texture_projection(PyObject*, PyObject* args, PyObject* kwds) {
    return projection("texture_projection", args, kwds, -1.0f);
}

PyMethodDef module_methods[] = {
    capi::method<&identity>("identity"),
    capi::method<&offset>("offset"),
    capi::method<&rotate>("rotate"),
    capi::method<&perspective>("perspective"),
    capi::method<&screen_projection>("screen_projection"),
    capi::method<&texture_projection>("texture_projection"),
    capi::end_of_methods,
};

// ---------------------------------------------------------- module

void init_body(PyObject* module) {
    this_module.bind(module);
    // Both strings are made once and kept, so a second initialisation uses them again.
    if (!float_format) float_format = capi::py_str("8.5f").release();
    if (!is_unit_aligned_name)
        is_unit_aligned_name = capi::check(PyString_InternFromString("is_unit_aligned")).release();

    capi::add_type(
        module, "Matrix", &MatrixType,
        {.methods = matrix_methods, .vtable = &matrix_vtable, .fields = matrix_fields, .pickle = &matrix_pickle});
    // Copied before Matrix2D is added to the module, so a script can't reach the type while its
    // table is still empty.
    matrix2d_vtable = matrix_vtable;
    capi::add_type(module, "Matrix2D", &Matrix2DType, {.vtable = &matrix2d_vtable, .pickle = &matrix2d_pickle});

    // Index i + 1 steps over `m`, the first entry of the field table. PyList_SET_ITEM takes over
    // each new string, hence the release().
    owned fields = capi::check(PyList_New(16));
    for (Py_ssize_t i = 0; i < 16; i++)
        PyList_SET_ITEM(fields.get(), i, capi::py_str(matrix_fields[i + 1].name).release());
    capi::add(module, "fields", fields);
}

}  // namespace

// The name is `init` plus the module's last name part, as Python 2's import requires.
PyMODINIT_FUNC initmatrix() { capi::init_module("tavik.display.matrix", module_methods, init_body); }
