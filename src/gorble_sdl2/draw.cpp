// gorble_sdl2.draw: rectangles, polygons, circles and lines with widths,
// drawn through ordinary Python calls of gorble_sdl2.gfxdraw's functions,
// each returning its dirty rectangle clipped to the surface.
//
// The module draws nothing itself.  gfxdraw, Rect and the module's own
// line and aaline are looked up in its namespace at every call, so script
// code can replace them; widths and radii stay Python values, combined with
// the interpreter's own comparisons and arithmetic; colours pass through.
#include "capi/capi.h"
#include "capi/number.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/surface.h"

namespace gorble_sdl2 {
namespace {

using capi::owned;

// Set by init_body at import; every later lookup of gfxdraw, Rect, line, lines or aaline goes
// through it, so nothing here can run before that.
capi::module_handle this_module;
// Filled in by init_body and read by take, which checks the first argument of every drawing
// function against it.
PyTypeObject* surface_type;

// gfxdraw.<name>, looked up at each call.
owned gfx(const char* name) { return capi::getattr(this_module.global("gfxdraw").get(), name); }

// gfxdraw.<name>(*args) of arguments already made; its result is dropped.
template <class... A>
void gfxdraw(const char* name, const A&... args) {
    // The caller has already evaluated the arguments, so an error in their arithmetic surfaces
    // before a missing gfxdraw function does. line needs the opposite order and therefore calls
    // gfx itself.
    owned function = gfx(name);
    capi::call(function.get(), args...);
}

// Callers pass either four numbers or a position and a size pair; both forms go to Rect unchanged.
template <class... A>
owned make_rect(const A&... args) {
    return capi::call(this_module.global("Rect").get(), args...);
}

// Equality is Python's own, so 0.0 and False also count as zero, while a negative width does not.
bool is_zero(PyObject* v) { return capi::holds(v, capi::py_int(0).get(), Py_EQ); }

using capi::item;

// dirty.clip(surface.get_rect()): a new Rect inside the surface.
owned clipped(const owned& dirty, PyObject* surface) {
    owned bounds = capi::call_method(surface, "get_rect");
    return capi::call_method(dirty.get(), "clip", bounds.get());
}

// union_ip grows the rectangle in place, so the object behind dirty changes although the reference
// is const; the call's result is dropped.
void union_into(const owned& dirty, PyObject* other) { capi::call_method(dirty.get(), "union_ip", other); }

// The arguments with the interpreter's messages, the last one optional.
template <std::size_t N>
std::array<capi::arg, N> take(const char* name, PyObject* args, PyObject* kwds, const char* const (&names)[N],
                              PyObject* fallback) {
    // The first N - 1 arguments are required; the last may be left out and then comes back empty,
    // to be filled with the fallback. Each caller holds its fallback object in a local for the
    // whole call.
    auto values = capi::parse(name, args, kwds, names, N - 1);
    if (!values[N - 1]) values[N - 1] = fallback;
    // Only the surface is checked here, and None is refused. Wrong colours, points or widths show
    // up later, when they are used.
    capi::check_argument_type(values[0], "surface", surface_type, capi::none_is::refused);
    return values;
}

// function(surface, color, sequence[from], sequence[to], *rest), each
// part made in reading order.
template <class... A>
owned segment(const char* function_name, PyObject* surface, PyObject* color, PyObject* sequence, PyObject* from,
              PyObject* to, const A&... rest) {
    // The function is looked up before the points are read, so a missing function is reported
    // ahead of a bad index.
    owned function = this_module.global(function_name);
    owned start = capi::subscript(sequence, from);
    owned end = capi::subscript(sequence, to);
    return capi::call(function.get(), surface, color, start.get(), end.get(), rest...);
}

// len(sequence) - 1 > n, the length taken anew each time.
bool before_last(PyObject* sequence, const owned& n) {
    // With three points the last index is 2, so n = 0 and n = 1 pass and n = 2 stops the loop. An
    // empty sequence gives -1 and stops at once.
    owned last = capi::py_int(long(capi::length(sequence)) - 1);
    return capi::holds(n.get(), last.get(), Py_LT);
}

owned next(const owned& n) { return capi::plus(n.get(), capi::py_int(1).get()); }

// ------------------------------------------------------------ rectangles and polygons

owned rect(PyObject*, PyObject* args, PyObject* kwds) {
    owned zero = capi::py_int(0);
    auto [surface, color, given, width] = take("rect", args, kwds, {"surface", "color", "rect", "width"}, zero.get());
    owned r = rect_instance(this_module, given);

    // The four values are read once, before any drawing, so all outlines and the dirty rectangle
    // come from the same numbers even if a replaced gfxdraw function changes r.
    owned x = capi::getattr(r.get(), "x"), y = capi::getattr(r.get(), "y");
    owned w = capi::getattr(r.get(), "w"), h = capi::getattr(r.get(), "h");
    owned two = capi::py_int(2);
    if (is_zero(width)) {
        gfxdraw("box", surface, r.get(), color);
    } else {
        // 2 * width - 1 outlines: the rectangle's own, then one step out and
        // one step in for every further pixel of width.
        gfxdraw("rectangle", surface, r.get(), color);
        // Width 3 runs n = 1 and n = 2, five outlines with the first. A negative width skips the
        // loop and leaves the single outline.
        for (owned n = capi::py_int(1); capi::holds(n.get(), width, Py_LT); n = next(n)) {
            // Moving each side by n changes the size by twice n: for (10, 10, 20, 20) and n = 1,
            // outer is (9, 9, 22, 22) and inner is (11, 11, 18, 18).
            owned twice = capi::multiply(two.get(), n.get());
            owned outer = make_rect(capi::subtract(x.get(), n.get()).get(), capi::subtract(y.get(), n.get()).get(),
                                    capi::plus(w.get(), twice.get()).get(), capi::plus(h.get(), twice.get()).get());
            gfxdraw("rectangle", surface, outer.get(), color);
            owned inner =
                make_rect(capi::plus(x.get(), n.get()).get(), capi::plus(y.get(), n.get()).get(),
                          capi::subtract(w.get(), twice.get()).get(), capi::subtract(h.get(), twice.get()).get());
            gfxdraw("rectangle", surface, inner.get(), color);
        }
    }
    // Grows by the full width on each side, one pixel beyond the outermost outline: (10, 10, 20,
    // 20) with width 3 gives (7, 7, 26, 26). With width 0 it is the rectangle itself.
    owned twice = capi::multiply(width, two.get());
    owned dirty = make_rect(capi::subtract(x.get(), width).get(), capi::subtract(y.get(), width).get(),
                            capi::plus(w.get(), twice.get()).get(), capi::plus(h.get(), twice.get()).get());
    return clipped(dirty, surface);
}

owned polygon(PyObject*, PyObject* args, PyObject* kwds) {
    owned zero = capi::py_int(0);
    auto [surface, color, pointlist, width] =
        take("polygon", args, kwds, {"surface", "color", "pointlist", "width"}, zero.get());
    // An outlined polygon is a closed run of lines. The result is returned as it is, because lines
    // builds and clips its own dirty rectangle.
    if (capi::holds(width, zero.get(), Py_NE)) {
        owned lines = this_module.global("lines");
        return capi::call(lines.get(), surface, color, Py_True, pointlist, width);
    }
    gfxdraw("filled_polygon", surface, pointlist, color);
    // Each point counts as a 1 by 1 rectangle, so points (2, 3), (10, 5) and (4, 9) join into (2,
    // 3, 9, 7).
    owned one = capi::tuple_of(1, 1);
    owned dirty = make_rect(item(pointlist, 0).get(), one.get());
    // Point 0 already started dirty, so the loop begins at 1. The length is taken again on each
    // pass.
    for (owned n = capi::py_int(1); capi::holds(n.get(), capi::py_int(long(capi::length(pointlist))).get(), Py_LT);
         n = next(n)) {
        owned point = make_rect(capi::subscript(pointlist, n.get()).get(), one.get());
        union_into(dirty, point.get());
    }
    return clipped(dirty, surface);
}

// ------------------------------------------------------------ circles, ellipses and arcs

owned circle(PyObject*, PyObject* args, PyObject* kwds) {
    owned zero = capi::py_int(0);
    auto [surface, color, pos, radius, width] =
        take("circle", args, kwds, {"surface", "color", "pos", "radius", "width"}, zero.get());
    auto [x, y] = capi::unpack<2>(pos);
    owned two = capi::py_int(2);
    // Empty until one of the two branches below fills it; both must do so before clipped uses it.
    owned dirty;
    if (is_zero(width)) {
        gfxdraw("filled_circle", surface, x.get(), y.get(), radius, color);
        // Centre (50, 50) with radius 10 gives (40, 40, 20, 20).
        owned diameter = capi::multiply(radius, two.get());
        dirty = make_rect(capi::tuple_of(capi::subtract(x.get(), radius), capi::subtract(y.get(), radius)).get(),
                          capi::tuple_of(diameter, diameter).get());
    } else {
        // 2 * width - 1 one-pixel outlines around the radius.
        gfxdraw("circle", surface, x.get(), y.get(), radius, color);
        // Radius 10 with width 3 draws radii 10, 9, 11, 8 and 12, in that order.
        for (owned n = capi::py_int(1); capi::holds(n.get(), width, Py_LT); n = next(n)) {
            gfxdraw("circle", surface, x.get(), y.get(), capi::subtract(radius, n.get()).get(), color);
            gfxdraw("circle", surface, x.get(), y.get(), capi::plus(radius, n.get()).get(), color);
        }
        // The square reaches radius plus width from the centre on each side: centre (50, 50),
        // radius 10 and width 3 give a corner at (37, 37) and a size of 26.
        owned size = capi::plus(capi::multiply(radius, two.get()).get(), capi::multiply(width, two.get()).get());
        dirty = make_rect(capi::subtract(capi::subtract(x.get(), radius).get(), width).get(),
                          capi::subtract(capi::subtract(y.get(), radius).get(), width).get(), size.get(), size.get());
    }
    return clipped(dirty, surface);
}

// Being noreturn lets ellipse and arc end with this call and no return value.
[[noreturn]] void not_implemented() { raise_binding_error(this_module, "Not implemented."); }

owned ellipse(PyObject*, PyObject* args, PyObject* kwds) {
    owned zero = capi::py_int(0);
    // Called only for its checks, so a wrong argument list or surface is reported before the error
    // below.
    take("ellipse", args, kwds, {"surface", "color", "rect", "width"}, zero.get());
    not_implemented();
}

owned arc(PyObject*, PyObject* args, PyObject* kwds) {
    owned one = capi::py_int(1);
    take("arc", args, kwds, {"surface", "color", "rect", "start_angle", "stop_angle", "width"}, one.get());
    not_implemented();
}

// ------------------------------------------------------------ lines

owned line(PyObject*, PyObject* args, PyObject* kwds) {
    owned one = capi::py_int(1);
    auto [surface, color, start_pos, end_pos, width] =
        take("line", args, kwds, {"surface", "color", "start_pos", "end_pos", "width"}, one.get());
    // The function first, then the coordinates in reading order: which
    // error a bad position raises depends on it.
    owned thick_line = gfx("thick_line");
    owned x1 = item(start_pos, 0);
    owned y1 = item(start_pos, 1);
    owned x2 = item(end_pos, 0);
    owned y2 = item(end_pos, 1);
    capi::call(thick_line.get(), surface, x1.get(), y1.get(), x2.get(), y2.get(), width, color);
    // A width by width square is laid with its top left corner on each end point: (10, 10) to (30,
    // 20) with width 3 gives (10, 10, 23, 13).
    owned square = capi::tuple_of(width, width);
    owned dirty = make_rect(start_pos, square.get());
    union_into(dirty, make_rect(end_pos, square.get()).get());
    return clipped(dirty, surface);
}

owned lines(PyObject*, PyObject* args, PyObject* kwds) {
    owned one = capi::py_int(1);
    auto [surface, color, closed, pointlist, width] =
        take("lines", args, kwds, {"surface", "color", "closed", "pointlist", "width"}, one.get());
    owned square = capi::tuple_of(width, width);
    // The first point is read before any segment is drawn, so an empty list fails here with the
    // surface untouched.
    owned dirty = make_rect(item(pointlist, 0).get(), square.get());
    owned n = capi::py_int(0);
    const owned zero = capi::py_int(0);
    // When the loop ends, n is the index of the last point, and the closing segment starts from
    // it. A single point skips the loop, and if closed is true it is joined to itself.
    for (; before_last(pointlist, n); n = next(n)) {
        // The rectangle that line returns is dropped; dirty grows from the points themselves
        // instead.
        segment("line", surface, color, pointlist, n.get(), next(n).get(), width);
        union_into(dirty, make_rect(capi::subscript(pointlist, next(n).get()).get(), square.get()).get());
    }
    // The closing segment adds nothing to the dirty rectangle.
    if (capi::truth(closed)) segment("line", surface, color, pointlist, n.get(), zero.get(), width);
    return clipped(dirty, surface);
}

owned aaline(PyObject*, PyObject* args, PyObject* kwds) {
    owned one = capi::py_int(1);
    auto [surface, color, startpos, endpos, blend] =
        take("aaline", args, kwds, {"surface", "color", "startpos", "endpos", "blend"}, one.get());
    // Both positions are unpacked before gfxdraw is looked up, so a bad position is reported
    // first, the reverse of line.
    auto [x1, y1] = capi::unpack<2>(startpos);
    auto [x2, y2] = capi::unpack<2>(endpos);
    gfxdraw("aaline", surface, x1.get(), y1.get(), x2.get(), y2.get(), color);
    // Unnormalised: an end point left of or above the start gives a negative size.
    owned dirty = make_rect(x1.get(), y1.get(), capi::subtract(x2.get(), x1.get()).get(),
                            capi::subtract(y2.get(), y1.get()).get());
    return clipped(dirty, surface);
}

owned aalines(PyObject*, PyObject* args, PyObject* kwds) {
    owned one = capi::py_int(1);
    auto [surface, color, closed, pointlist, blend] =
        take("aalines", args, kwds, {"surface", "color", "closed", "pointlist", "blend"}, one.get());
    owned dirty = make_rect(item(pointlist, 0).get(), capi::tuple_of(one, one).get());
    owned n = capi::py_int(0);
    const owned zero = capi::py_int(0);
    for (; before_last(pointlist, n); n = next(n)) {
        // Each segment's clipped rectangle, (0, 0, 0, 0) included.
        owned r = segment("aaline", surface, color, pointlist, n.get(), next(n).get());
        // Unlike lines, this joins what the call returned rather than the next point, so a
        // replacement for aaline must return something union_ip accepts.
        union_into(dirty, r.get());
    }
    // n is the last point's index here, and the rectangle returned for this segment is dropped.
    if (capi::truth(closed)) segment("aaline", surface, color, pointlist, n.get(), zero.get());
    return clipped(dirty, surface);
}

// The names line, lines and aaline are also the ones that segment and polygon look up in the
// module, so renaming an entry breaks those calls. The end marker must stay last, since Python
// reads the table until it.
PyMethodDef module_methods[] = {
    capi::method<&rect>("rect"),       capi::method<&polygon>("polygon"),
    capi::method<&circle>("circle"),   capi::method<&ellipse>("ellipse"),
    capi::method<&arc>("arc"),         capi::method<&line>("line"),
    capi::method<&lines>("lines"),     capi::method<&aaline>("aaline"),
    capi::method<&aalines>("aalines"), capi::end_of_methods,
};

// The handle is bound first, and the surface type is imported before its vtable is taken from it.
// The names added to the module must match those that gfx and make_rect look up.
void init_body(PyObject* module) {
    this_module.bind(module);
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(Surface));
    capi::import_vtable<SurfaceVtable>(surface_type);
    capi::add(module, "gfxdraw", capi::import_module("gorble_sdl2.gfxdraw"));
    capi::add(module, "Rect", capi::import_from(capi::import_module("gorble_sdl2.rect").get(), "Rect"));
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
}

}  // namespace
}  // namespace gorble_sdl2

// Python 2 finds this entry point by its name, init followed by the last part of the module name.
PyMODINIT_FUNC initdraw() {
    capi::init_module("gorble_sdl2.draw", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
