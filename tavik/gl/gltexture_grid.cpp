// tavik.gl.gltexture, second part: cutting an axis into tile bands, the
// TextureGrid type, building grids from surfaces and drawings, and drawing
// one, two or three aligned grids through an Environ.
//
// The tiling functions work on Python numbers with the interpreter's own
// arithmetic and comparisons, as script code may call them with any number;
// their results are cached per extent, so the cost is paid once per size.
#include "tavik/gl/gltexture_module.h"

#include "capi/gc_fields.h"
#include "capi/number.h"
#include "tavik/gles/draw_state.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <vector>

namespace tavik::gl::gltexture_module {
namespace {

using display::Matrix;

owned triple(PyObject* a, PyObject* b, PyObject* c) { return capi::make_tuple({a, b, c}); }

owned new_list() { return capi::check(PyList_New(0)); }

// ---------------------------------------------------------------- compute_tiling

// Bands one axis may be cut into: a grid of more could never be held in
// textures, and each band is kept, so the cut stops there.
constexpr long max_bands = 1024;

// Sides a drawing may have, in units of the render-to-texture size limit.
constexpr long max_drawing_tiles = 16;

owned compute_tiling(PyObject*, PyObject* args, PyObject* kwds) {
    auto [width_arg, max_size_arg, min_fill_factor] =
        capi::parse("compute_tiling", args, kwds, {"width", "max_size", "min_fill_factor"});
    owned gl_npot = this_module.lookup("tavik.game.preferences.gl_npot");
    owned old = this_module.global("old_gl_npot");
    if (capi::compare(old.get(), gl_npot.get(), Py_NE)) {
        this_module.set_global("old_gl_npot", gl_npot.get());
        owned cache = this_module.global("tiling_cache");
        capi::call_method(cache.get(), "clear");
    }
    bool npot = capi::truth(gl_npot.get());
    owned sizes = this_module.global("SIZES");
    owned max_size = owned::borrow(max_size_arg);
    if (npot) max_size = capi::smaller(max_size.get(), capi::item(sizes.get(), 0).get());

    owned width = owned::borrow(width_arg);
    owned key = capi::make_tuple({width.get(), max_size.get()});
    owned cache = this_module.global("tiling_cache");
    if (owned cached = capi::subscript_or_null(cache.get(), key.get())) return cached;

    owned x = capi::py_int(0), row_index = capi::py_int(0), one = capi::py_int(1), zero = capi::py_int(0);
    owned row = new_list(), tiles = new_list();
    bool bordered = !(npot && !capi::compare(width.get(), max_size.get(), Py_GT));
    owned border = bordered ? owned::borrow(one.get()) : owned::borrow(zero.get());
    owned both_borders = capi::plus(border.get(), border.get());

    owned size;  // kept from one band to the next, as a loop variable is
    long bands = 0;
    while (capi::truth(width.get())) {
        if (++bands > max_bands)
            capi::raise_format(PyExc_ValueError, "width needs more than %ld tiles of at most max_size pixels",
                               max_bands);
        owned wanted = capi::plus(width.get(), both_borders.get());
        if (npot) {
            size = capi::smaller(wanted.get(), max_size.get());
        } else {
            for (owned item : capi::iterate(sizes.get())) {
                size = std::move(item);
                if (capi::compare(size.get(), max_size.get(), Py_GT)) continue;
                owned filled = capi::multiply(size.get(), min_fill_factor);
                if (capi::compare(filled.get(), wanted.get(), Py_LE)) break;
            }
            if (!size)
                capi::raise_format(PyExc_UnboundLocalError, "local variable '%s' referenced before assignment", "size");
        }
        owned room = capi::subtract(size.get(), both_borders.get());
        owned row_size = capi::smaller(width.get(), room.get());
        owned rest = capi::subtract(width.get(), row_size.get());
        // A band that carries no pixels would never end the loop.
        owned rest_magnitude = capi::absolute(rest.get());
        owned width_magnitude = capi::absolute(width.get());
        if (!capi::compare(rest_magnitude.get(), width_magnitude.get(), Py_LT))
            capi::raise(PyExc_ValueError, "compute_tiling needs max_size and the entries of SIZES above 2");

        capi::append(row.get(), triple(border.get(), row_size.get(), row_index.get()).get());
        owned source = capi::subtract(x.get(), border.get());
        owned copy = capi::plus(row_size.get(), both_borders.get());
        capi::append(tiles.get(), triple(source.get(), copy.get(), size.get()).get());
        row_index = capi::plus(row_index.get(), one.get());
        x = capi::plus(x.get(), row_size.get());
        width = rest;
    }
    owned result = capi::make_tuple({row.get(), tiles.get()});
    capi::set_item(cache.get(), key.get(), result.get());
    return result;
}

// ---------------------------------------------------------------- compute_subrow

// The next band of an iterator as three fields; false when it is exhausted.
bool next_band(capi::iterate& bands, std::array<owned, 3>& band) {
    owned entry = bands.next();
    if (!entry) return false;
    band = capi::unpack<3>(entry.get());
    return true;
}

owned compute_subrow(PyObject*, PyObject* args, PyObject* kwds) {
    auto [row, offset_arg, width_arg] = capi::parse("compute_subrow", args, kwds, {"row", "offset", "width"});
    capi::iterate bands(row);
    owned outrow = new_list(), tiles = new_list();
    owned outtile = capi::py_int(0), one = capi::py_int(1);
    owned offset = owned::borrow(offset_arg), width = owned::borrow(width_arg);
    std::array<owned, 3> band;
    auto done = [&] { return capi::make_tuple({outrow.get(), tiles.get()}); };

    if (!next_band(bands, band)) return done();
    while (!capi::compare(offset.get(), band[1].get(), Py_LT)) {
        offset = capi::subtract(offset.get(), band[1].get());
        if (!next_band(bands, band)) return done();
    }
    band[0] = capi::plus(band[0].get(), offset.get());
    band[1] = capi::subtract(band[1].get(), offset.get());
    for (;;) {
        if (capi::compare(width.get(), band[1].get(), Py_LT)) {
            capi::append(outrow.get(), triple(band[0].get(), width.get(), outtile.get()).get());
            capi::append(tiles.get(), band[2].get());
            return done();
        }
        capi::append(outrow.get(), triple(band[0].get(), band[1].get(), outtile.get()).get());
        capi::append(tiles.get(), band[2].get());
        outtile = capi::plus(outtile.get(), one.get());
        width = capi::subtract(width.get(), band[1].get());
        if (!next_band(bands, band)) return done();
    }
}

// ---------------------------------------------------------------- align_axes

owned align_axes(PyObject*, PyObject* args, PyObject* kwds) {
    capi::no_keywords("align_axes", kwds);
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    owned rv = new_list();
    for (Py_ssize_t i = 0; i < nargs; i++) capi::append(rv.get(), new_list().get());
    for (Py_ssize_t i = 0; i < nargs; i++)
        if (!capi::truth(PyTuple_GET_ITEM(args, i))) return rv;
    if (nargs == 0) capi::raise(PyExc_ValueError, "min() arg is an empty sequence");

    std::vector<Py_ssize_t> cur(nargs, 0);
    std::vector<std::array<owned, 3>> band(nargs);
    for (Py_ssize_t i = 0; i < nargs; i++) band[i] = capi::unpack<3>(capi::item(PyTuple_GET_ITEM(args, i), 0).get());
    bool loop = true;
    while (loop) {
        owned minsize = owned::borrow(band[0][1].get());
        for (Py_ssize_t i = 1; i < nargs; i++)
            if (capi::compare(band[i][1].get(), minsize.get(), Py_LT)) minsize = owned::borrow(band[i][1].get());
        bool advanced = false;
        for (Py_ssize_t i = 0; i < nargs; i++) {
            PyObject* bands = PyTuple_GET_ITEM(args, i);
            capi::append(capi::item(rv.get(), i).get(),
                         triple(band[i][0].get(), minsize.get(), band[i][2].get()).get());
            band[i][0] = capi::plus(band[i][0].get(), minsize.get());
            band[i][1] = capi::subtract(band[i][1].get(), minsize.get());
            owned zero = capi::py_int(0);
            if (capi::compare(band[i][1].get(), zero.get(), Py_EQ)) {
                advanced = true;
                if (++cur[i] == capi::length(bands)) loop = false;
                else band[i] = capi::unpack<3>(capi::item(bands, cur[i]).get());
            }
        }
        // Sizes that never reach zero (NaN) would repeat the pass forever.
        if (!advanced) capi::raise(PyExc_ValueError, "align_axes needs band sizes that are ordered numbers");
    }
    return rv;
}

// ---------------------------------------------------------------- TextureGrid

TextureGrid* as_grid(PyObject* o) { return reinterpret_cast<TextureGrid*>(o); }
PyObject* as_object(TextureGrid* g) { return reinterpret_cast<PyObject*>(g); }

using capi::not_iterable;

PyObject* make_ready_name;  // interned "make_ready"

void grid_make_ready_body(TextureGrid* self, int nearest) {
    self->ready = 1;
    if (self->tiles == Py_None) not_iterable();
    owned tiles = owned::borrow(self->tiles);
    for (Py_ssize_t r = 0; r < PyList_GET_SIZE(tiles.get()); r++) {
        owned row = owned::borrow(PyList_GET_ITEM(tiles.get(), r));
        if (row.is_none()) not_iterable();
        capi::check_exact(row.get(), &PyList_Type, capi::none_is::refused);
        for (Py_ssize_t c = 0; c < PyList_GET_SIZE(row.get()); c++) {
            owned tile = owned::borrow(PyList_GET_ITEM(row.get(), c));
            if (tile.is_none()) continue;  // no texture to ready
            capi::check_cast(tile.get(), &TextureCoreType, capi::none_is::refused);
            auto* t = reinterpret_cast<TextureCore*>(tile.get());
            refuse_lost_pixels(t);
            t->vtab->make_ready(t);
            if (nearest) t->vtab->make_nearest(t);
            else t->vtab->make_linear(t);
        }
    }
}

void vt_grid_make_ready(TextureGrid* self, int nearest, int skip_dispatch) {
    capi::report_failure(
        "tavik.gl.gltexture.TextureGrid.make_ready",
        [&] {
            if (!skip_dispatch) {
                if (owned override = capi::find_override(as_object(self), &TextureGridType, make_ready_name)) {
                    capi::call(override.get(), capi::py_bool(nearest).get());
                    return;
                }
            }
            grid_make_ready_body(self, nearest);
        },
        capi::unraisable::printed);
}

TextureGridVtable grid_vtable{vt_grid_make_ready};

owned py_grid_make_ready(TextureGrid* self, PyObject* nearest) {
    bool flag = capi::truth(nearest);
    vt_grid_make_ready(self, flag, 1);
    return capi::none();
}

owned get_size(TextureGrid* self) {
    owned w = capi::py_int(self->width), h = capi::py_int(self->height);
    return capi::make_tuple({w.get(), h.get()});
}

void set_list_field(PyObject*& slot, PyObject* value) {
    capi::check_exact(value, &PyList_Type, capi::none_is::allowed);
    capi::set_field(slot, value);
}

owned make_grid(PyObject* width, PyObject* height) {
    return capi::call(reinterpret_cast<PyObject*>(&TextureGridType), width, height);
}

// The first two items of a pair that must hold exactly two.
std::array<owned, 2> pair_of(PyObject* o) { return capi::unpack<2>(o); }

owned subsurface(TextureGrid* self, PyObject* rect) {
    auto [x, y, w, h] = capi::unpack<4>(rect);
    // Held: the calls below can run script code that initialises the grid again.
    owned own_rows = owned::borrow(self->rows), own_columns = owned::borrow(self->columns);
    owned own_tiles = owned::borrow(self->tiles);
    owned rv = make_grid(w.get(), h.get());
    TextureGrid* grid = as_grid(rv.get());

    owned rows = call_global("compute_subrow", {own_rows.get(), y.get(), h.get()});
    auto [new_rows, row_map] = pair_of(rows.get());
    set_list_field(grid->rows, new_rows.get());
    owned columns = call_global("compute_subrow", {own_columns.get(), x.get(), w.get()});
    auto [new_columns, column_map] = pair_of(columns.get());
    set_list_field(grid->columns, new_columns.get());

    for (owned row_index : capi::iterate(row_map.get())) {
        owned row = new_list();
        for (owned column_index : capi::iterate(column_map.get())) {
            owned source_row = capi::subscript(own_tiles.get(), row_index.get());
            capi::append(row.get(), capi::subscript(source_row.get(), column_index.get()).get());
        }
        if (grid->tiles == Py_None) capi::no_attribute("append");
        capi::append(grid->tiles, row.get());
    }
    return rv;
}

owned grid_getstate(TextureGrid*) {
    owned developer = this_module.lookup("tavik.config.developer");
    if (capi::truth(developer.get())) capi::raise(PyExc_Exception, "Can't pickle a texture.");
    return capi::check(PyDict_New());
}

owned grid_setstate(TextureGrid*, PyObject*) { return capi::none(); }

PyMethodDef grid_methods[] = {
    capi::method<&py_grid_make_ready>("make_ready"), capi::method<&get_size>("get_size"),
    capi::method<&subsurface>("subsurface"),         capi::method<&grid_getstate>("__getstate__"),
    capi::method<&grid_setstate>("__setstate__"),    capi::end_of_methods,
};

int grid_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [width, height] = capi::parse("__init__", args, kwds, {"width", "height"});
        TextureGrid* self = as_grid(o);
        int w = capi::to_int<int>(width), h = capi::to_int<int>(height);
        self->width = w;
        self->height = h;
        for (PyObject* TextureGrid::*field : {&TextureGrid::rows, &TextureGrid::columns, &TextureGrid::tiles})
            capi::set_field(self->*field, new_list().get());
        capi::set_field(self->half_cache, Py_None);
        self->ready = 0;
    });
}

// What half_cache takes; deleting it stores None.
void grid_or_none(PyObject* value) { capi::check_cast(value, &TextureGridType, capi::none_is::allowed); }

owned get_ready(PyObject* o) { return capi::py_bool(as_grid(o)->ready); }
void set_ready(PyObject* o, PyObject* value) { as_grid(o)->ready = capi::truth(value); }

const capi::field grid_fields[] = {
    capi::member<&TextureGrid::width>("width"),
    capi::member<&TextureGrid::height>("height"),
    capi::member<&TextureGrid::rows, capi::exactly<&PyList_Type>>("rows", capi::hidden),
    capi::member<&TextureGrid::columns, capi::exactly<&PyList_Type>>("columns", capi::hidden),
    capi::member<&TextureGrid::tiles, capi::exactly<&PyList_Type>>("tiles", capi::hidden),
    capi::member<&TextureGrid::half_cache, grid_or_none>("half_cache"),
    capi::member<&TextureGrid::debug, capi::any_object>("debug"),
    capi::accessor<&get_ready, &set_ready>("ready"),
};

capi::pickle_spec grid_pickle{"TextureGrid", &TextureGridType, grid_fields};

using grid_gc = capi::gc_fields<TextureGrid, texture_grid_object_fields, &TextureGrid::weakreflist>;

PyObject* grid_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<TextureGrid>(type, [](TextureGrid* self) {
        self->vtab = &grid_vtable;
        grid_gc::set_none(self);
    });
}

// ---------------------------------------------------------------- grids from surfaces and drawings

TextureGrid* checked_grid(PyObject* o) {
    capi::check_cast(o, &TextureGridType, capi::none_is::refused);
    return as_grid(o);
}

owned texture_grid_from_surface(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surf, transient_arg] = capi::parse("texture_grid_from_surface", args, kwds, {"surf", "transient"});
    bool transient = capi::truth(transient_arg);
    owned npot = this_module.lookup("tavik.game.preferences.gl_npot");
    owned max_size, fill_factor;
    if (capi::truth(npot.get()) || transient) {
        owned sizes = this_module.global("SIZES");
        max_size = capi::item(sizes.get(), 0);
        fill_factor = capi::py_float(0.5);
    } else {
        max_size = this_module.global("MAX_SIZE");
        fill_factor = capi::py_float(0.66);
    }
    owned size = capi::call_method(surf, "get_size");
    auto [width, height] = pair_of(size.get());
    owned rv = call_global("TextureGrid", {width.get(), height.get()});
    TextureGrid* grid = checked_grid(rv.get());

    auto [columns, texcolumns] =
        pair_of(call_global("compute_tiling", {width.get(), max_size.get(), fill_factor.get()}).get());
    set_list_field(grid->columns, columns.get());
    auto [rows, texrows] =
        pair_of(call_global("compute_tiling", {height.get(), max_size.get(), fill_factor.get()}).get());
    set_list_field(grid->rows, rows.get());

    owned rows_now = owned::borrow(grid->rows), columns_now = owned::borrow(grid->columns);
    if (rows_now.is_none() || columns_now.is_none()) not_iterable();
    Py_ssize_t nrows = std::min(capi::length(rows_now.get()), capi::length(texrows.get()));
    for (Py_ssize_t i = 0; i < nrows; i++) {
        auto [row_border, row_size, row_index] = capi::unpack<3>(capi::item(rows_now.get(), i).get());
        auto [y, h, texheight] = capi::unpack<3>(capi::item(texrows.get(), i).get());
        owned row = new_list();
        Py_ssize_t ncolumns = std::min(capi::length(columns_now.get()), capi::length(texcolumns.get()));
        for (Py_ssize_t j = 0; j < ncolumns; j++) {
            auto [column_border, column_size, column_index] = capi::unpack<3>(capi::item(columns_now.get(), j).get());
            auto [x, w, texwidth] = capi::unpack<3>(capi::item(texcolumns.get(), j).get());
            owned tex = call_global("alloc_texture", {texwidth.get(), texheight.get()});
            owned load = capi::getattr(tex.get(), "load_surface");
            owned load_args = capi::make_tuple({surf, x.get(), y.get(), w.get(), h.get(), column_border.get(),
                                                row_border.get(), column_border.get(), row_border.get()});
            capi::call_tuple(load.get(), load_args.get());
            capi::append(row.get(), tex.get());
        }
        if (grid->tiles == Py_None) capi::no_attribute("append");
        capi::append(grid->tiles, row.get());
    }
    return rv;
}

owned texture_grid_from_drawing(PyObject*, PyObject* args, PyObject* kwds) {
    auto [width, height, draw_func, rtt, environ] =
        capi::parse("texture_grid_from_drawing", args, kwds, {"width", "height", "draw_func", "rtt", "environ"});
    owned rv = call_global("TextureGrid", {width, height});
    TextureGrid* grid = checked_grid(rv.get());
    owned gldraw = this_module.lookup("tavik.display.draw");
    owned physical_size = capi::getattr(gldraw.get(), "physical_size");
    auto [pwidth, pheight] = pair_of(physical_size.get());
    owned get_size_limit = capi::getattr(rtt, "get_size_limit");
    owned half = capi::py_float(0.5);

    owned column_limit = capi::call(get_size_limit.get(), pwidth.get());
    owned row_limit = capi::call(get_size_limit.get(), pheight.get());
    // Every tile is a texture drawn into: the sides are refused before any is made.
    for (auto [name, side, limit] :
         {std::tuple{"width", width, column_limit.get()}, std::tuple{"height", height, row_limit.get()}}) {
        owned bound = capi::multiply(limit, capi::py_int(max_drawing_tiles).get());
        if (capi::compare(side, bound.get(), Py_GT)) {
            owned shown = capi::str(limit);
            capi::raise_format(PyExc_ValueError, "%s must be at most %ld times the render-to-texture size limit %s",
                               name, max_drawing_tiles, PyString_AsString(shown.get()));
        }
    }
    auto [columns, texcolumns] = pair_of(call_global("compute_tiling", {width, column_limit.get(), half.get()}).get());
    set_list_field(grid->columns, columns.get());
    auto [rows, texrows] = pair_of(call_global("compute_tiling", {height, row_limit.get(), half.get()}).get());
    set_list_field(grid->rows, rows.get());

    for (owned row_plan : capi::iterate(texrows.get())) {
        auto [y, h, texheight] = capi::unpack<3>(row_plan.get());
        owned row = new_list();
        for (owned column_plan : capi::iterate(texcolumns.get())) {
            auto [x, w, texwidth] = capi::unpack<3>(column_plan.get());
            owned tex = call_global("alloc_texture", {texwidth.get(), texheight.get()});
            owned render_to = capi::getattr(tex.get(), "render_to");
            owned render_args = capi::make_tuple({x.get(), y.get(), draw_func, rtt, environ});
            capi::call_tuple(render_to.get(), render_args.get());
            capi::append(row.get(), tex.get());
        }
        if (grid->tiles == Py_None) capi::no_attribute("append");
        capi::append(grid->tiles, row.get());
    }
    return rv;
}

// ---------------------------------------------------------------- drawing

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
// not fill it again): printed, reported, and the cell skipped.
bool tile_lost(const TextureCore* t) {
    if (!t->filled_in.context || gles::is_current(t->filled_in)) return false;
    try {
        gles::require_made_in_current(t->filled_in);
    } catch (const capi::python_error&) {
        capi::write_unraisable("tavik.gl.gltexture.draw_rectangle", capi::unraisable::printed);
    }
    return true;
}

// Draws the cell (x, y, w, h) of grid space as one textured strip.
void draw_rectangle(Environ* environ, Matrix* transform, double sx, double sy, double x, double y, double w, double h,
                    const cell_tiles& cell) {
    float tex[texture_units][8];
    for (int u = 0; u < texture_units; u++) {
        TextureCore* t = cell.tile[u];
        if (!t) continue;
        if (tile_lost(t)) return;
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
            forget_names_of_other_contexts();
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

PyMethodDef grid_table[] = {
    capi::method<&compute_subrow>("compute_subrow"),
    capi::method<&compute_tiling>("compute_tiling"),
    capi::method<&texture_grid_from_surface>("texture_grid_from_surface"),
    capi::method<&texture_grid_from_drawing>("texture_grid_from_drawing"),
    capi::method<&align_axes>("align_axes"),
    capi::method<&py_blit>("blit"),
    capi::method<&py_blend>("blend"),
    capi::method<&py_imageblend>("imageblend"),
    capi::end_of_methods,
};
const std::span<PyMethodDef> grid_functions = grid_table;

PyTypeObject TextureGridType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gltexture.TextureGrid",
    .tp_basicsize = sizeof(TextureGrid),
    .tp_dealloc = grid_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = grid_gc::traverse,
    .tp_clear = grid_gc::clear,
    .tp_weaklistoffset = offsetof(TextureGrid, weakreflist),
    .tp_init = grid_init,
    .tp_new = grid_new,
};

void publish_drawing(PyObject* module) {
    capi::publish(module, tavik::gl::published::blit, &blit);
    capi::publish(module, tavik::gl::published::blend, &blend);
    capi::publish(module, tavik::gl::published::imageblend, &imageblend);
}

void add_grid_type(PyObject* module) {
    make_ready_name = PyString_InternFromString("make_ready");
    if (!make_ready_name) capi::fail();
    capi::add_type(module, "TextureGrid", &TextureGridType,
                   {.methods = grid_methods, .vtable = &grid_vtable, .fields = grid_fields, .pickle = &grid_pickle});
}

}  // namespace tavik::gl::gltexture_module
