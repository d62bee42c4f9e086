// tavik.gl.gltexture's tiling arithmetic: an axis cut into the bands of
// textures a grid is made of, a band list cut to a sub-range, and the band
// lists of grids drawn together made to agree.
//
// The functions work on Python numbers with the interpreter's own
// arithmetic and comparisons, as script code may call them with any number;
// their results are cached per extent, so the cost is paid once per size.
#include "tavik/gl/gltexture_module.h"

#include "capi/number.h"

#include <array>

namespace tavik::gl::gltexture_module {
namespace {

owned triple(PyObject* a, PyObject* b, PyObject* c) { return capi::tuple_of(a, b, c); }

// ---------------------------------------------------------------- compute_tiling

// Bands one axis may be cut into: a grid of more could never be held in
// textures, and each band is kept, so the cut stops there.
constexpr long max_bands = 1024;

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
    owned key = capi::tuple_of(width.get(), max_size.get());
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
    owned result = capi::tuple_of(row.get(), tiles.get());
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
    auto done = [&] { return capi::tuple_of(outrow.get(), tiles.get()); };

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

}  // namespace

PyMethodDef tiling_table[] = {
    capi::method<&compute_subrow>("compute_subrow"),
    capi::method<&compute_tiling>("compute_tiling"),
    capi::method<&align_axes>("align_axes"),
    capi::end_of_methods,
};
const std::span<PyMethodDef> tiling_functions = tiling_table;

}  // namespace tavik::gl::gltexture_module
