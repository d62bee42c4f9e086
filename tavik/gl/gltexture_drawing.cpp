// tavik.gl.gltexture's drawing of grids: one, two or three grids whose
// bands agree drawn through an Environ, cell by cell, as the three
// functions the module publishes for the draw object's walk and as their
// Python forms.
#include "tavik/gl/gltexture_module.h"

#include "tavik/gles/draw_state.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <vector>

namespace tavik::gl::gltexture_module {
namespace {

using capi::not_iterable;
using display::Matrix;

constexpr int texture_units = 3;

// One cell's tiles: the texture on each unit (or none) and where the cell
// starts inside it.
struct cell_tiles {
    TextureCore* tile[texture_units] = {nullptr, nullptr, nullptr};
    float tile_x[texture_units] = {0, 0, 0};
    float tile_y[texture_units] = {0, 0, 0};
};

// A failing GL entry in a cell: printed, reported, and the cell skipped.
bool entry_failed(int status) {
    if (status || !PyErr_Occurred()) return false;
    capi::write_unraisable("tavik.gl.gltexture.draw_rectangle", capi::unraisable::printed);
    return true;
}

// A tile whose pixels went with a context that is gone (make_ready could
// not fill it again), or whose name is another context's: printed,
// reported, and the cell skipped.
bool tile_lost(const TextureCore* t, const gles::context_mark& current) {
    const bool filled_elsewhere = t->filled_in.context && t->filled_in != current;
    if (!filled_elsewhere && (!t->number || t->named_in == current)) return false;
    try {
        gles::require_made_in_current(filled_elsewhere ? t->filled_in : t->named_in);
    } catch (const capi::python_error&) {
        capi::write_unraisable("tavik.gl.gltexture.draw_rectangle", capi::unraisable::printed);
    }
    return true;
}

// Draws the cell (x, y, w, h) of grid space as one textured strip.
void draw_rectangle(Environ* environ, Matrix* transform, double sx, double sy, double x, double y, double w, double h,
                    const cell_tiles& cell) {
    float tex[texture_units][8];
    // Looked at once a cell: the cell's GL calls run no script code.
    const gles::context_mark current = gles::current_context();
    for (int u = 0; u < texture_units; u++) {
        TextureCore* t = cell.tile[u];
        if (!t) continue;
        if (tile_lost(t, current)) return;
        if (entry_failed(gl.glActiveTextureARB(GL_TEXTURE0 + u))) return;
        if (entry_failed(gl.glBindTexture(GL_TEXTURE_2D, t->number))) return;
        gles::no_sampler(linked, static_cast<GLuint>(u));
        double tx = cell.tile_x[u], ty = cell.tile_y[u];
        float left = static_cast<float>(t->xadd + tx * t->xmul);
        float right = static_cast<float>(t->xadd + (tx + w) * t->xmul);
        float top = static_cast<float>(t->yadd + ty * t->ymul);
        float bottom = static_cast<float>(t->yadd + (ty + h) * t->ymul);
        float coords[8] = {left, top, right, top, left, bottom, right, bottom};
        std::copy(coords, coords + 8, tex[u]);
    }
    const double xdx = transform->xdx, xdy = transform->xdy, ydx = transform->ydx, ydy = transform->ydy;
    auto place = [&](float* out, double px, double py) {
        out[0] = static_cast<float>(sx + (xdx * px + xdy * py));
        out[1] = static_cast<float>(sy + (ydx * px + ydy * py));
    };
    float vertices[8];
    place(vertices + 0, x, y);
    place(vertices + 2, x + w, y);
    place(vertices + 4, x, y + h);
    place(vertices + 6, x + w, y + h);
    for (int u = 0; u < texture_units; u++) environ->vtab->set_texture(environ, u, cell.tile[u] ? tex[u] : nullptr);
    environ->vtab->set_vertex(environ, vertices);
    entry_failed(gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4));
}

TextureCore* tile_of(PyObject* tiles, PyObject* row_index, PyObject* column_index, owned& keep) {
    owned row = capi::subscript(tiles, row_index);
    keep = capi::subscript(row.get(), column_index);
    if (keep.is_none()) return nullptr;
    capi::check_cast(keep.get(), &TextureCoreType, capi::none_is::refused);
    return reinterpret_cast<TextureCore*>(keep.get());
}

void check_given(PyObject* o, const char* name) {
    if (!o || o == Py_None) capi::value_is_none(name);
}

// A grid kept from a context that is gone is refused before anything is
// drawn.  Only its well-formed tiles are looked at: the walk reports a
// malformed grid in its own words.
void refuse_lost_tiles(TextureGrid* grid) {
    owned tiles = owned::borrow(grid->tiles);
    if (!PyList_CheckExact(tiles.get())) return;
    for (Py_ssize_t r = 0; r < PyList_GET_SIZE(tiles.get()); r++) {
        owned row = owned::borrow(PyList_GET_ITEM(tiles.get(), r));
        if (!PyList_CheckExact(row.get())) continue;
        for (Py_ssize_t c = 0; c < PyList_GET_SIZE(row.get()); c++) {
            owned tile = owned::borrow(PyList_GET_ITEM(row.get(), c));
            if (capi::is_instance(tile.get(), &TextureCoreType))
                refuse_lost_pixels(reinterpret_cast<TextureCore*>(tile.get()));
        }
    }
}

// A published drawing function: None, or null with the error set and the
// function's traceback entry added.
template <class F>
PyObject* drawing(const char* name, F&& body) noexcept {
    return capi::guard([&] {
        capi::traced(name, [&] {
            forget_gone_contexts();
            body();
        });
    });
}

void start(Environ* environ, double alpha, double over) {
    environ->vtab->set_color(environ, alpha, alpha, alpha, alpha * over);
}

PyObject* blit(TextureGrid* tg, double sx, double sy, Matrix* transform, double alpha, double over, Environ* environ,
               int nearest, int) {
    return drawing("tavik.gl.gltexture.blit", [&] {
        check_given(as_object(tg), "tg");
        check_given(reinterpret_cast<PyObject*>(transform), "transform");
        check_given(reinterpret_cast<PyObject*>(environ), "environ");
        refuse_lost_tiles(tg);
        tg->vtab->make_ready(tg, nearest, 0);
        environ->vtab->blit(environ);
        start(environ, alpha, over);
        owned rows = owned::borrow(tg->rows), columns = owned::borrow(tg->columns), tiles = owned::borrow(tg->tiles);
        if (rows.is_none()) not_iterable();
        long long y = 0;  // sums of 32-bit sizes
        for (Py_ssize_t r = 0; r < PyList_GET_SIZE(rows.get()); r++) {
            auto [row_offset, row_height, row_index] = capi::unpack<3>(PyList_GET_ITEM(rows.get(), r));
            int roff = capi::to_int<int>(row_offset.get()), rh = capi::to_int<int>(row_height.get());
            if (columns.is_none()) not_iterable();
            long long x = 0;
            for (Py_ssize_t c = 0; c < PyList_GET_SIZE(columns.get()); c++) {
                auto [column_offset, column_width, column_index] = capi::unpack<3>(PyList_GET_ITEM(columns.get(), c));
                int coff = capi::to_int<int>(column_offset.get()), cw = capi::to_int<int>(column_width.get());
                owned keep;
                cell_tiles cell;
                cell.tile[0] = tile_of(tiles.get(), row_index.get(), column_index.get(), keep);
                cell.tile_x[0] = static_cast<float>(coff);
                cell.tile_y[0] = static_cast<float>(roff);
                draw_rectangle(environ, transform, sx, sy, static_cast<double>(x), static_cast<double>(y), cw, rh,
                               cell);
                x += cw;
            }
            y += rh;
        }
    });
}

// Draws grids whose band lists have been aligned: the k-th bands of all of
// them have the size of the first grid's.
template <int N>
void draw_aligned(TextureGrid* const (&grids)[N], double sx, double sy, Matrix* transform, Environ* environ) {
    owned align = this_module.global("align_axes");
    auto aligned = [&](PyObject* TextureGrid::*field) {
        owned args = capi::check(PyTuple_New(N));
        for (int i = 0; i < N; i++) {
            Py_INCREF(grids[i]->*field);
            PyTuple_SET_ITEM(args.get(), i, grids[i]->*field);
        }
        owned result = capi::call_tuple(align.get(), args.get());
        std::array<owned, N> lists;
        capi::unpack_into(result.get(), lists.data(), N);
        return lists;
    };
    std::array<owned, N> rows = aligned(&TextureGrid::rows);
    std::array<owned, N> columns = aligned(&TextureGrid::columns);
    std::array<owned, N> tiles;  // held: script code in the steps may initialise a grid again
    for (int i = 0; i < N; i++) tiles[i] = owned::borrow(grids[i]->tiles);

    auto iterators = [](std::array<owned, N>& lists) {
        std::vector<capi::iterate> its;
        its.reserve(N);
        for (int i = 0; i < N; i++) its.emplace_back(lists[i].get());
        return its;
    };
    // One step of the lists in step: false when any of them has ended.
    auto step = [](std::vector<capi::iterate>& its, std::array<std::array<owned, 3>, N>& entries) {
        for (int i = 0; i < N; i++) {
            owned entry = its[i].next();
            if (!entry) return false;
            entries[i] = capi::unpack<3>(entry.get());
        }
        return true;
    };

    owned y = capi::py_int(0);
    auto row_its = iterators(rows);
    std::array<std::array<owned, 3>, N> row;
    while (step(row_its, row)) {
        owned x = capi::py_int(0);
        auto column_its = iterators(columns);
        std::array<std::array<owned, 3>, N> column;
        while (step(column_its, column)) {
            owned keep[N];
            cell_tiles cell;
            for (int i = 0; i < N; i++) {
                cell.tile[i] = tile_of(tiles[i].get(), row[i][2].get(), column[i][2].get(), keep[i]);
                cell.tile_x[i] = static_cast<float>(capi::to_double(column[i][0].get()));
                cell.tile_y[i] = static_cast<float>(capi::to_double(row[i][0].get()));
            }
            double cx = capi::to_double(x.get()), cy = capi::to_double(y.get());
            double cw = capi::to_double(column[0][1].get()), ch = capi::to_double(row[0][1].get());
            draw_rectangle(environ, transform, sx, sy, cx, cy, cw, ch, cell);
            x = capi::plus(x.get(), column[0][1].get());
        }
        y = capi::plus(y.get(), row[0][1].get());
    }
}

PyObject* blend(TextureGrid* tg0, TextureGrid* tg1, double sx, double sy, Matrix* transform, double alpha, double over,
                double fraction, Environ* environ, int nearest, int) {
    return drawing("tavik.gl.gltexture.blend", [&] {
        check_given(as_object(tg0), "tg0");
        check_given(as_object(tg1), "tg1");
        check_given(reinterpret_cast<PyObject*>(transform), "transform");
        check_given(reinterpret_cast<PyObject*>(environ), "environ");
        for (TextureGrid* g : {tg0, tg1}) refuse_lost_tiles(g);
        tg0->vtab->make_ready(tg0, nearest, 0);
        tg1->vtab->make_ready(tg1, nearest, 0);
        environ->vtab->blend(environ, fraction);
        start(environ, alpha, over);
        TextureGrid* const grids[2] = {tg0, tg1};
        draw_aligned<2>(grids, sx, sy, transform, environ);
    });
}

PyObject* imageblend(TextureGrid* tg0, TextureGrid* tg1, TextureGrid* tg2, double sx, double sy, Matrix* transform,
                     double alpha, double over, double fraction, int ramp, Environ* environ, int nearest, int) {
    return drawing("tavik.gl.gltexture.imageblend", [&] {
        check_given(as_object(tg0), "tg0");
        check_given(as_object(tg1), "tg1");
        check_given(as_object(tg2), "tg2");
        check_given(reinterpret_cast<PyObject*>(transform), "transform");
        check_given(reinterpret_cast<PyObject*>(environ), "environ");
        for (TextureGrid* g : {tg0, tg1, tg2}) refuse_lost_tiles(g);
        for (TextureGrid* g : {tg0, tg1, tg2}) g->vtab->make_ready(g, nearest, 0);
        environ->vtab->imageblend(environ, fraction, ramp);
        start(environ, alpha, over);
        TextureGrid* const grids[3] = {tg0, tg1, tg2};
        draw_aligned<3>(grids, sx, sy, transform, environ);
    });
}

// The Python entries: numbers converted first, then the objects' types
// tested in argument order.  None is refused: the drawing needs real grids,
// a matrix and an environment.
template <class T>
T* typed(PyObject* o, const char* name, PyTypeObject* type) {
    capi::check_argument_type(o, name, type, capi::none_is::refused);
    return reinterpret_cast<T*>(o);
}

owned py_blit(PyObject*, PyObject* args, PyObject* kwds) {
    // The drawing adds its own entry when it fails.
    return capi::check(capi::traced("tavik.gl.gltexture.blit", [&] {
        auto a =
            capi::parse("blit", args, kwds, {"tg", "sx", "sy", "transform", "alpha", "over", "environ", "nearest"});
        double sx = capi::to_double(a[1]), sy = capi::to_double(a[2]);
        double alpha = capi::to_double(a[4]), over = capi::to_double(a[5]);
        bool nearest = capi::truth(a[7]);
        auto* tg = typed<TextureGrid>(a[0], "tg", &TextureGridType);
        auto* transform = typed<Matrix>(a[3], "transform", matrix_types.matrix);
        auto* environ = typed<Environ>(a[6], "environ", gldraw_types.environ);
        return blit(tg, sx, sy, transform, alpha, over, environ, nearest, 0);
    }));
}

owned py_blend(PyObject*, PyObject* args, PyObject* kwds) {
    // The drawing adds its own entry when it fails.
    return capi::check(capi::traced("tavik.gl.gltexture.blend", [&] {
        auto a =
            capi::parse("blend", args, kwds,
                        {"tg0", "tg1", "sx", "sy", "transform", "alpha", "over", "fraction", "environ", "nearest"});
        double sx = capi::to_double(a[2]), sy = capi::to_double(a[3]);
        double alpha = capi::to_double(a[5]), over = capi::to_double(a[6]), fraction = capi::to_double(a[7]);
        bool nearest = capi::truth(a[9]);
        auto* tg0 = typed<TextureGrid>(a[0], "tg0", &TextureGridType);
        auto* tg1 = typed<TextureGrid>(a[1], "tg1", &TextureGridType);
        auto* transform = typed<Matrix>(a[4], "transform", matrix_types.matrix);
        auto* environ = typed<Environ>(a[8], "environ", gldraw_types.environ);
        return blend(tg0, tg1, sx, sy, transform, alpha, over, fraction, environ, nearest, 0);
    }));
}

owned py_imageblend(PyObject*, PyObject* args, PyObject* kwds) {
    // The drawing adds its own entry when it fails.
    return capi::check(capi::traced("tavik.gl.gltexture.imageblend", [&] {
        auto a = capi::parse(
            "imageblend", args, kwds,
            {"tg0", "tg1", "tg2", "sx", "sy", "transform", "alpha", "over", "fraction", "ramp", "environ", "nearest"});
        double sx = capi::to_double(a[3]), sy = capi::to_double(a[4]);
        double alpha = capi::to_double(a[6]), over = capi::to_double(a[7]), fraction = capi::to_double(a[8]);
        int ramp = capi::to_int<int>(a[9]);
        bool nearest = capi::truth(a[11]);
        auto* tg0 = typed<TextureGrid>(a[0], "tg0", &TextureGridType);
        auto* tg1 = typed<TextureGrid>(a[1], "tg1", &TextureGridType);
        auto* tg2 = typed<TextureGrid>(a[2], "tg2", &TextureGridType);
        auto* transform = typed<Matrix>(a[5], "transform", matrix_types.matrix);
        auto* environ = typed<Environ>(a[10], "environ", gldraw_types.environ);
        return imageblend(tg0, tg1, tg2, sx, sy, transform, alpha, over, fraction, ramp, environ, nearest, 0);
    }));
}

}  // namespace

PyMethodDef drawing_table[] = {
    capi::method<&py_blit>("blit"),
    capi::method<&py_blend>("blend"),
    capi::method<&py_imageblend>("imageblend"),
    capi::end_of_methods,
};
const std::span<PyMethodDef> drawing_functions = drawing_table;

void publish_drawing(PyObject* module) {
    capi::publish(module, tavik::gl::published::blit, &blit);
    capi::publish(module, tavik::gl::published::blend, &blend);
    capi::publish(module, tavik::gl::published::imageblend, &imageblend);
}

}  // namespace tavik::gl::gltexture_module
