// tavik.gl.gltexture's TextureGrid: a picture held as a grid of textures
// whose rows and columns are bands of the tiling arithmetic
// (gltexture_tiling.cpp), made ready on first draw; and grids built from
// surfaces and from drawings through a render-to-texture strategy.
#include "tavik/gl/gltexture_module.h"

#include "capi/gc_fields.h"
#include "capi/number.h"

#include <array>
#include <cstddef>

namespace tavik::gl::gltexture_module {
namespace {

// Sides a drawing may have, in units of the render-to-texture size limit.
constexpr long max_drawing_tiles = 16;

// ---------------------------------------------------------------- TextureGrid

TextureGrid* as_grid(PyObject* o) { return reinterpret_cast<TextureGrid*>(o); }

using capi::not_iterable;

PyObject* make_ready_name;  // interned "make_ready"

// Walks the grid row by row and readies the texture of each tile through its vtable, with the
// filter that nearest selects. The None tests stand in for the error that iterating None would
// raise, since the list macros below would read None as if it were a list. A throw from one tile
// ends the walk, so the tiles after it are not reached.
void grid_make_ready_body(TextureGrid* self, int nearest) {
    self->ready = 1;
    if (self->tiles == Py_None) not_iterable();
    owned tiles = owned::borrow(self->tiles);
    // The lists, the row and the tile are held by owned references and the sizes are read again at
    // every step, so a call that shortens a list during the walk leaves neither a dangling pointer
    // nor an index past its end.
    for (Py_ssize_t r = 0; r < PyList_GET_SIZE(tiles.get()); r++) {
        owned row = owned::borrow(PyList_GET_ITEM(tiles.get(), r));
        if (row.is_none()) not_iterable();
        // A row can be whatever object script code put into tiles. PyList_GET_SIZE and
        // PyList_GET_ITEM do no type check of their own, so the row must be proved a list before
        // they touch it.
        capi::check_exact(row.get(), &PyList_Type, capi::none_is::refused);
        for (Py_ssize_t c = 0; c < PyList_GET_SIZE(row.get()); c++) {
            owned tile = owned::borrow(PyList_GET_ITEM(row.get(), c));
            if (tile.is_none()) continue;  // no texture to ready
            capi::check_cast(tile.get(), &TextureCoreType, capi::none_is::refused);
            auto* t = reinterpret_cast<TextureCore*>(tile.get());
            // Has to come before make_ready: once a fresh name stood in place of the lost one, the
            // tile would look usable although its pixels were gone.
            refuse_lost_pixels(t);
            t->vtab->make_ready(t);
            if (nearest) t->vtab->make_nearest(t);
            else t->vtab->make_linear(t);
        }
    }
}

// Entry for callers that go through the vtable. With skip_dispatch 0 it first looks for a script
// override of make_ready and, if there is one, runs that instead of the body here. The function
// returns void, so a caller has no status to test after a failure.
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

// The script-visible make_ready. It passes skip_dispatch 1 because an override may call this base
// method: with 0 the lookup would find the same override again and recurse without end.
owned py_grid_make_ready(TextureGrid* self, PyObject* nearest) {
    bool flag = capi::truth(nearest);
    vt_grid_make_ready(self, flag, 1);
    return capi::none();
}

owned get_size(TextureGrid* self) {
    owned w = capi::py_int(self->width), h = capi::py_int(self->height);
    return capi::tuple_of(w.get(), h.get());
}

// Checks before it stores, so a refused value leaves the slot as it was. None passes the check,
// which is why code that reads rows, columns or tiles tests for None before using them as lists.
void set_list_field(PyObject*& slot, PyObject* value) {
    capi::check_exact(value, &PyList_Type, capi::none_is::allowed);
    capi::set_field(slot, value);
}

// Calls the type object itself rather than the module's global name, so the result is known to be
// a TextureGrid and subsurface can cast it without a check.
owned make_grid(PyObject* width, PyObject* height) {
    return capi::call(reinterpret_cast<PyObject*>(&TextureGridType), width, height);
}

// The first two items of a pair that must hold exactly two.
std::array<owned, 2> pair_of(PyObject* o) { return capi::unpack<2>(o); }

// Builds a grid for the box (x, y, w, h) that shares this grid's texture objects instead of
// copying pixels. compute_subrow gives, for each axis, the new bands and a map of source indices.
// With row_map [1, 2] and column_map [0], the new tiles are [[tiles[1][0]], [tiles[2][0]]]. The
// new grid starts with ready at 0, whatever the state of the source.
owned subsurface(TextureGrid* self, PyObject* rect) {
    auto [x, y, w, h] = capi::unpack<4>(rect);
    // Held: the calls below can run script code that initialises the grid again.
    owned own_rows = owned::borrow(self->rows), own_columns = owned::borrow(self->columns);
    owned own_tiles = owned::borrow(self->tiles);
    owned rv = make_grid(w.get(), h.get());
    TextureGrid* grid = as_grid(rv.get());

    owned rows = this_module.call_global("compute_subrow", own_rows.get(), y.get(), h.get());
    auto [new_rows, row_map] = pair_of(rows.get());
    set_list_field(grid->rows, new_rows.get());
    owned columns = this_module.call_global("compute_subrow", own_columns.get(), x.get(), w.get());
    auto [new_columns, column_map] = pair_of(columns.get());
    set_list_field(grid->columns, new_columns.get());

    for (owned row_index : capi::iterate(row_map.get())) {
        owned row = new_list();
        for (owned column_index : capi::iterate(column_map.get())) {
            owned source_row = capi::subscript(own_tiles.get(), row_index.get());
            capi::append(row.get(), capi::subscript(source_row.get(), column_index.get()).get());
        }
        // The slot may hold None, which has no append; the test turns that into the matching
        // attribute error before the list call.
        if (grid->tiles == Py_None) capi::no_attribute("append");
        capi::append(grid->tiles, row.get());
    }
    return rv;
}

// Refuses to pickle when the developer setting is true. Otherwise the state is an empty dict, so
// size, bands and tiles are not carried in it.
owned grid_getstate(TextureGrid*) {
    owned developer = this_module.lookup("tavik.config.developer");
    if (capi::truth(developer.get())) capi::raise(PyExc_Exception, "Can't pickle a texture.");
    return capi::check(PyDict_New());
}

// Ignores its argument, in keeping with the empty state that __getstate__ hands out.
owned grid_setstate(TextureGrid*, PyObject*) { return capi::none(); }

PyMethodDef grid_methods[] = {
    capi::method<&py_grid_make_ready>("make_ready"), capi::method<&get_size>("get_size"),
    capi::method<&subsurface>("subsurface"),         capi::method<&grid_getstate>("__getstate__"),
    capi::method<&grid_setstate>("__setstate__"),    capi::end_of_methods,
};

// Both sizes are converted before a field is written, so a bad width or height leaves an existing
// grid unchanged. It can run again on a live grid: bands, tiles and half_cache are then reset and
// ready drops to 0, while debug keeps its value.
int grid_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [width, height] = capi::parse("__init__", args, kwds, {"width", "height"});
        TextureGrid* self = as_grid(o);
        int w = capi::to_int<int>(width), h = capi::to_int<int>(height);
        self->width = w;
        self->height = h;
        // Each field gets a new list of its own. The old lists are replaced, not cleared, so code
        // still holding one, as subsurface does, goes on with its contents intact.
        for (PyObject* TextureGrid::*field : {&TextureGrid::rows, &TextureGrid::columns, &TextureGrid::tiles})
            capi::set_field(self->*field, new_list().get());
        capi::set_field(self->half_cache, Py_None);
        self->ready = 0;
    });
}

// What half_cache takes; deleting it stores None.
void grid_or_none(PyObject* value) { capi::check_cast(value, &TextureGridType, capi::none_is::allowed); }

owned get_ready(PyObject* o) { return capi::py_bool(as_grid(o)->ready); }
// Stores the truth value, so the field becomes 0 or 1 whatever object is assigned.
void set_ready(PyObject* o, PyObject* value) { as_grid(o)->ready = capi::truth(value); }

// The exact-list setters on rows, columns and tiles keep a rule that grid_make_ready_body depends
// on: it tests tiles for None but does not check its type before using the list macros.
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

// Uses the same field table as the type's attributes, so a change to that table reaches pickling
// too.
capi::pickle_spec grid_pickle{"TextureGrid", &TextureGridType, grid_fields};

using grid_gc = capi::gc_fields<TextureGrid, texture_grid_object_fields, &TextureGrid::weakreflist>;

// Fills the object fields with None before __init__ has run. A grid made by __new__ alone
// therefore holds None rather than null, which is what the tests elsewhere look for.
PyObject* grid_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<TextureGrid>(type, [](TextureGrid* self) {
        self->vtab = &grid_vtable;
        grid_gc::set_none(self);
    });
}

// ---------------------------------------------------------------- grids from surfaces and drawings

TextureGrid* checked_grid(PyObject* o) {
    // The two builders below get their grid by calling the module global TextureGrid, which script
    // code can rebind, so the result is checked before the cast.
    capi::check_cast(o, &TextureGridType, capi::none_is::refused);
    return as_grid(o);
}

// Cuts a surface into tiles. compute_tiling returns two lists for each axis: the bands kept in the
// grid, and the plans giving offset, size and texture size. Each pairing of a row plan with a
// column plan takes a texture from alloc_texture and loads its part of surf.
owned texture_grid_from_surface(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surf, transient_arg] = capi::parse("texture_grid_from_surface", args, kwds, {"surf", "transient"});
    bool transient = capi::truth(transient_arg);
    owned npot = this_module.lookup("tavik.game.preferences.gl_npot");
    owned max_size, fill_factor;
    // Either condition is enough: a transient grid takes the first entry of SIZES and 0.5 even
    // when gl_npot is false.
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
    owned rv = this_module.call_global("TextureGrid", width.get(), height.get());
    TextureGrid* grid = checked_grid(rv.get());

    auto [columns, texcolumns] =
        pair_of(this_module.call_global("compute_tiling", width.get(), max_size.get(), fill_factor.get()).get());
    set_list_field(grid->columns, columns.get());
    auto [rows, texrows] =
        pair_of(this_module.call_global("compute_tiling", height.get(), max_size.get(), fill_factor.get()).get());
    set_list_field(grid->rows, rows.get());

    // The loops read these held lists rather than the grid's fields, so a field replaced while a
    // texture loads does not change the lists being walked.
    owned rows_now = owned::borrow(grid->rows), columns_now = owned::borrow(grid->columns);
    if (rows_now.is_none() || columns_now.is_none()) not_iterable();
    // Bands and plans are paired as zip would pair them, the shorter list setting the count: 3
    // bands against 2 plans give 2 rows of tiles.
    Py_ssize_t nrows = std::min(capi::length(rows_now.get()), capi::length(texrows.get()));
    for (Py_ssize_t i = 0; i < nrows; i++) {
        auto [row_border, row_size, row_index] = capi::unpack<3>(capi::item(rows_now.get(), i).get());
        auto [y, h, texheight] = capi::unpack<3>(capi::item(texrows.get(), i).get());
        owned row = new_list();
        Py_ssize_t ncolumns = std::min(capi::length(columns_now.get()), capi::length(texcolumns.get()));
        for (Py_ssize_t j = 0; j < ncolumns; j++) {
            auto [column_border, column_size, column_index] = capi::unpack<3>(capi::item(columns_now.get(), j).get());
            auto [x, w, texwidth] = capi::unpack<3>(capi::item(texcolumns.get(), j).get());
            owned tex = this_module.call_global("alloc_texture", texwidth.get(), texheight.get());
            owned load = capi::getattr(tex.get(), "load_surface");
            // The column border is passed twice and the row border twice, alternating, which is
            // the order in which premultiply takes left, top, right and bottom.
            owned load_args = capi::tuple_of(surf, x.get(), y.get(), w.get(), h.get(), column_border.get(),
                                             row_border.get(), column_border.get(), row_border.get());
            capi::call_tuple(load.get(), load_args.get());
            capi::append(row.get(), tex.get());
        }
        if (grid->tiles == Py_None) capi::no_attribute("append");
        capi::append(grid->tiles, row.get());
    }
    return rv;
}

// Builds a grid by rendering instead of loading. The strategy rtt is asked for a size limit per
// axis from the physical size, and that limit caps the tiling. With 2 row plans and 3 column
// plans, render_to runs 6 times, with draw_func, rtt and environ the same and the offsets x and y
// differing.
owned texture_grid_from_drawing(PyObject*, PyObject* args, PyObject* kwds) {
    auto [width, height, draw_func, rtt, environ] =
        capi::parse("texture_grid_from_drawing", args, kwds, {"width", "height", "draw_func", "rtt", "environ"});
    owned rv = this_module.call_global("TextureGrid", width, height);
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
        // For a limit of 1024 the bound is 16 * 1024 = 16384, so a side of 16384 passes and 16385
        // is refused. Side and limit are script numbers, so product and comparison are made on
        // objects, not in a C integer.
        owned bound = capi::multiply(limit, capi::py_int(max_drawing_tiles).get());
        if (capi::compare(side, bound.get(), Py_GT)) {
            // Must stay alive until the message is formatted, because PyString_AsString returns a
            // pointer into this string.
            owned shown = capi::str(limit);
            capi::raise_format(PyExc_ValueError, "%s must be at most %ld times the render-to-texture size limit %s",
                               name, max_drawing_tiles, PyString_AsString(shown.get()));
        }
    }
    auto [columns, texcolumns] =
        pair_of(this_module.call_global("compute_tiling", width, column_limit.get(), half.get()).get());
    set_list_field(grid->columns, columns.get());
    auto [rows, texrows] =
        pair_of(this_module.call_global("compute_tiling", height, row_limit.get(), half.get()).get());
    set_list_field(grid->rows, rows.get());

    // The tiles follow the texture plans alone here; the bands stored in the grid are not read
    // again, unlike in the surface builder.
    for (owned row_plan : capi::iterate(texrows.get())) {
        auto [y, h, texheight] = capi::unpack<3>(row_plan.get());
        owned row = new_list();
        for (owned column_plan : capi::iterate(texcolumns.get())) {
            auto [x, w, texwidth] = capi::unpack<3>(column_plan.get());
            owned tex = this_module.call_global("alloc_texture", texwidth.get(), texheight.get());
            owned render_to = capi::getattr(tex.get(), "render_to");
            owned render_args = capi::tuple_of(x.get(), y.get(), draw_func, rtt, environ);
            capi::call_tuple(render_to.get(), render_args.get());
            capi::append(row.get(), tex.get());
        }
        if (grid->tiles == Py_None) capi::no_attribute("append");
        capi::append(grid->tiles, row.get());
    }
    return rv;
}

}  // namespace

PyMethodDef grid_table[] = {
    capi::method<&texture_grid_from_surface>("texture_grid_from_surface"),
    capi::method<&texture_grid_from_drawing>("texture_grid_from_drawing"),
    capi::end_of_methods,
};
// The header's extern declaration gives this const external linkage; without it the name would be
// local to this source. The span's length includes the end marker.
const std::span<PyMethodDef> grid_functions = grid_table;

// Takes part in cycle collection because a grid can reach itself, for instance through half_cache,
// debug or its lists.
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

// The name is interned before the type is published, since a dispatched make_ready hands it to
// find_override.
void add_grid_type(PyObject* module) {
    make_ready_name = PyString_InternFromString("make_ready");
    if (!make_ready_name) capi::fail();
    capi::add_type(module, "TextureGrid", &TextureGridType,
                   {.methods = grid_methods, .vtable = &grid_vtable, .fields = grid_fields, .pickle = &grid_pickle});
}

}  // namespace tavik::gl::gltexture_module
