// tavik.display.accelerator: the native rendering of the script layer's
// transform displayable (crop, tiling and panning, size, zoom and flips,
// rotation, opacity and additive blending), and a surface copy that runs
// without the interpreter lock.
//
// The geometry is native doubles; Python numbers take part only where the
// transform's state objects do (crop values, pan angles, maximum sizes) or
// where values are stored on the transform.
#include "src/gorble_sdl2/interface.h"
#include "src/gorble_sdl2/surface.h"
#include "tavik/display/matrix.h"
#include "tavik/display/render.h"

#include <cmath>
#include <utility>

namespace tavik::display {
namespace {

using capi::owned;

// What initialisation fetched, held for the life of the process.
struct imports {
    // Filled by init_body and read by the rest of the code through `native`. The two PyObject
    // pointers hold their own references, which init_body swaps in.
    MatrixTypes matrix;
    RenderImports render;
    PyTypeObject* surface_type;
    gorble_sdl2::BindingInterface binding;
    PyObject* identity;  // the render module's IDENTITY
    PyObject* absolute;  // tavik.display.core.absolute
};
imports native;
capi::module_handle this_module;

constexpr char transform_render_name[] = "tavik.display.accelerator.transform_render";

owned get(PyObject* o, const char* name) { return capi::getattr(o, name); }

void set(PyObject* o, const char* name, PyObject* value) { capi::setattr(o, name, value); }

owned number(double v) { return capi::py_float(v); }

// A name of the module's globals, then the built-ins.

// tavik.display.render.Render, reached through the package at each call.
owned script_render_type() {
    owned o = this_module.global("tavik");
    for (const char* name : {"display", "render", "Render"}) o = capi::getattr(o.get(), name);
    return o;
}

owned math_function(const char* name) { return capi::getattr(owned(this_module.global("math")).get(), name); }

// Calls the script-level math function instead of the C one, looking up `math` in the module's
// globals each time. PyTuple_SET_ITEM takes over the reference, hence the release() on each new
// number.
double math_call(const char* name, std::initializer_list<double> args) {
    owned f = math_function(name);
    owned tuple = capi::check(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    Py_ssize_t i = 0;
    for (double a : args) PyTuple_SET_ITEM(tuple.get(), i++, number(a).release());
    return capi::to_double(capi::call_tuple(f.get(), tuple.get()).get());
}

// An unchecked cast. Whatever arrives from a Python call must have passed expect_render first, or
// the field reads that follow would touch memory that isn't a Render.
Render* as_render(PyObject* o) { return reinterpret_cast<Render*>(o); }

// A Render from a call that should make one.
owned expect_render(owned o) {
    // None is refused too, because callers go straight on to read width and height from the
    // result.
    capi::check_cast(o.get(), native.render.type, capi::none_is::refused);
    return o;
}

owned new_render(double width, double height) {
    return expect_render(capi::call(reinterpret_cast<PyObject*>(native.render.type), width, height));
}

owned matrix2d(double xdx, double xdy, double ydx, double ydy) {
    return capi::call(reinterpret_cast<PyObject*>(native.matrix.matrix2d), xdx, xdy, ydx, ydy);
}

// Picks the blit by whether fractional positions are to be kept. `pos` stays a Python pair, so the
// final placement can store the very tuple it was drawn with in the transform's offsets.
void place(Render* into, PyObject* child, PyObject* pos, bool subpixel) {
    auto slot = subpixel ? native.render.vtable->subpixel_blit : native.render.vtable->blit;
    slot(into, child, pos, 0, nullptr);
}

// One crop value: integers and absolute values are pixels; any other number
// is a fraction of `base`, truncated to whole pixels and kept within `limit`.
owned relative(PyObject* n, PyObject* base, PyObject* limit) {
    return capi::traced("tavik.display.accelerator.transform_render.relative", [&] {
        // Integers and absolute values return here untouched, so `limit` doesn't apply to them.
        // With base 200, the integer 1 is one pixel while 1.0 is the full 200.
        if (PyInt_Check(n) || capi::check_status(PyObject_IsInstance(n, native.absolute))) return owned::borrow(n);
        owned scaled = capi::multiply(n, base);
        owned whole = capi::int_of(scaled.get());
        bool smaller = capi::compare(limit, whole.get(), Py_LT);
        return smaller ? owned::borrow(limit) : whole;
    });
}

// The working values of one call.
struct geometry {
    // The size of a single child, taken before tiling. pan() needs it, since its angle covers one
    // copy and not the doubled width.
    double cwidth = 0, cheight = 0;  // the child as first rendered
    // Starts as the tiled size, then becomes the cropped, resized and zoomed size in turn. Each
    // stage reads what the one before it left, and flips don't make it negative.
    double cw = 0, ch = 0;           // what is being placed
    // Where the child's origin falls inside the result. A crop starting at x = 10 gives -10, which
    // pushes the unwanted strip out past the left edge.
    double negative_xo = 0, negative_yo = 0;
    bool clipping = false;
    // The matrix from child to result coordinates: x' = rxdx * x + rxdy * y and y' = rydx * x +
    // rydy * y. store_matrices saves it as `reverse` and its inverse as `forward`.
    double rxdx = 1, rxdy = 0, rydx = 0, rydy = 1;
    // The zoom factors with their sign. rotate() and pan() need the sign to tell a flipped child
    // from a plain one, which `cw` and `ch` no longer show.
    float zx = 1, zy = 1;
    double width = 0, height = 0;
};

// Keeps the transform's times from going backwards; returns (st, at).
std::pair<owned, owned> advance_times(PyObject* self, PyObject* st_in, PyObject* at_in) {
    struct clock {
        PyObject* time;
        const char* offset_name;
        const char* time_name;
    };
    // If time plus offset hasn't passed the last stored time, the offset is moved so that the sum
    // equals that time. With a stored st of 5, offset 0 and an incoming 2, the offset becomes 3
    // and st stays 5; a later 2.5 then gives 5.5.
    for (const clock& c : {clock{st_in, "st_offset", "st"}, clock{at_in, "at_offset", "at"}}) {
        owned offset = get(self, c.offset_name);
        owned sum = capi::plus(c.time, offset.get());
        owned previous = get(self, c.time_name);
        if (capi::compare(sum.get(), previous.get(), Py_LE))
            set(self, c.offset_name, capi::subtract(previous.get(), c.time).get());
    }
    // The offset is read again here because the loop may just have replaced it.
    owned st = capi::plus(st_in, get(self, "st_offset").get());
    set(self, "st", st.get());
    owned at = capi::plus(at_in, get(self, "at_offset").get());
    set(self, "at", at.get());
    return {st, at};
}

// Tiles the child render xtile by ytile times (twice along a panned axis).
owned tile(owned cr, PyObject* state_obj, owned& xpan, owned& ypan, const geometry& g) {
    int xtile = capi::to_int<int>(get(state_obj, "xtile").get());
    int ytile = capi::to_int<int>(get(state_obj, "ytile").get());
    xpan = get(state_obj, "xpan");
    ypan = get(state_obj, "ypan");
    // A panned axis gets exactly two copies, whatever tile count the state asks for. pan() shifts
    // by at least half and less than one and a half child sizes, so a second copy is there to fill
    // the space the first one leaves.
    if (xpan.get() != Py_None) xtile = 2;
    if (ypan.get() != Py_None) ytile = 2;
    if (xtile == 1 && ytile == 1) return cr;

    // Made through the script-visible Render and not the stored native type, so the result is
    // checked before its fields are used.
    owned make = script_render_type();
    owned tiled = expect_render(capi::call(make.get(), g.cwidth * xtile, g.cheight * ytile));
    for (int i = 0; i < xtile; i++)
        for (int j = 0; j < ytile; j++) {
            // Positions step by the size of one child: for a 100 by 50 child, copy (1, 1) goes to
            // (100, 50).
            owned pos = capi::tuple_of(i * g.cwidth, j * g.cheight);
            place(as_render(tiled.get()), cr.get(), pos.get(), false);
        }
    return tiled;
}

// The crop: by the result's offsets and clipping, or, with a rotation, by
// an inner clipping render; returns the render to place.
owned crop(owned cr, PyObject* state_obj, geometry& g) {
    owned area = get(state_obj, "crop");
    owned corner1 = get(state_obj, "corner1");
    // The corners count only when no crop is set, and only when both are given.
    if (corner1.get() != Py_None && area.get() == Py_None) {
        owned corner2 = get(state_obj, "corner2");
        if (corner2.get() != Py_None) {
            auto c1 = capi::unpack<2>(corner1.get());
            auto c2 = capi::unpack<2>(corner2.get());
            double x1 = capi::to_double(c1[0].get()), y1 = capi::to_double(c1[1].get());
            double x2 = capi::to_double(c2[0].get()), y2 = capi::to_double(c2[1].get());
            // The corners may come in any order. (300, 50) and (100, 200) give left 100, top 50,
            // width 200 and height 150.
            double left = std::min(x1, x2), top = std::min(y1, y2);
            area = capi::tuple_of(left, top, std::max(x1, x2) - left, std::max(y1, y2) - top);
        }
    }
    if (area.get() == Py_None) return cr;

    if (capi::truth(get(state_obj, "crop_relative").get())) {
        auto [x, y, w, h] = capi::unpack<4>(area.get());
        owned cw = number(g.cw), ch = number(g.ch);
        // x and y must be resolved before w and h, whose limits are the room left beyond them. For
        // a child 200 wide, x = 0.75 becomes 150, and w = 0.5 would be 100 but is held to the
        // remaining 50.
        x = relative(x.get(), cw.get(), cw.get());
        y = relative(y.get(), ch.get(), ch.get());
        w = relative(w.get(), cw.get(), capi::subtract(cw.get(), x.get()).get());
        h = relative(h.get(), ch.get(), capi::subtract(ch.get(), y.get()).get());
        area = capi::tuple_of(x.get(), y.get(), w.get(), h.get());
    }
    auto [x, y, w, h] = capi::unpack<4>(area.get());
    // From here on the crop's size is the size being placed, so size_to and zoom scale the cropped
    // area and not the whole child.
    g.cw = capi::to_double(w.get());
    g.ch = capi::to_double(h.get());
    const bool rotated = capi::truth(get(state_obj, "rotate").get());
    owned minus_x = capi::negative(x.get());
    owned minus_y = capi::negative(y.get());

    if (rotated) {
        // The result's own clipping is an upright rectangle and can't turn with the child. The
        // crop is therefore made in a render of its own, which is then rotated as a whole.
        owned inner = new_render(g.cw, g.ch);
        owned pos = capi::tuple_of(minus_x.get(), minus_y.get());
        place(as_render(inner.get()), cr.get(), pos.get(), true);
        as_render(inner.get())->xclipping = 1;
        as_render(inner.get())->yclipping = 1;
        return inner;
    }
    // Without a rotation no extra render is needed: the child is shifted back by the crop's corner
    // and the result clips at its own edges. Later stages scale this shift along with the child.
    g.negative_xo = capi::to_double(minus_x.get());
    g.negative_yo = capi::to_double(minus_y.get());
    g.clipping = true;
    return cr;
}

// The target size, from the state's size or, keeping the aspect ratio,
// its maximum size.
void size_to(PyObject* state_obj, geometry& g) {
    owned size = get(state_obj, "size");
    owned maxsize = get(state_obj, "maxsize");
    // A maximum size replaces `size`, but only for a child with area, since the ratios below
    // divide by its width and height.
    if (g.cw != 0 && g.ch != 0 && maxsize.get() != Py_None) {
        auto [mx, my] = capi::unpack<2>(maxsize.get());
        owned cw = number(g.cw), ch = number(g.ch);
        owned a = capi::divide(mx.get(), cw.get());
        owned b = capi::divide(my.get(), ch.get());
        // The smaller ratio wins so that both sides fit. A 200 by 100 child with a maximum of
        // (100, 100) has ratios 0.5 and 1, and becomes 100 by 50. Ratios above 1 enlarge: 50 by 50
        // within (100, 200) becomes 100 by 100.
        owned mul = capi::compare(b.get(), a.get(), Py_LT) ? b : a;
        owned w = capi::multiply(cw.get(), mul.get()), h = capi::multiply(ch.get(), mul.get());
        size = capi::tuple_of(w.get(), h.get());
    }
    if (size.get() == Py_None) return;
    owned current = capi::tuple_of(g.cw, g.ch);
    if (!capi::holds(size.get(), current.get(), Py_NE)) return;
    // An empty child can't be scaled to a size, so it keeps its own, and the divisions below never
    // see a zero.
    if (g.cw == 0 || g.ch == 0) return;
    auto [nw, nh] = capi::unpack<2>(size.get());
    float sx = static_cast<float>(capi::to_double(nw.get()) / g.cw);
    float sy = static_cast<float>(capi::to_double(nh.get()) / g.ch);
    g.rxdx = sx;
    g.rydy = sy;
    // The crop shift was measured in unscaled child pixels and has to grow or shrink with the
    // child.
    g.negative_xo *= sx;
    g.negative_yo *= sy;
    auto [w, h] = capi::unpack<2>(size.get());
    // Taken from the requested size and not from cw * sx, because the factors were rounded to
    // single precision. Scaling 300 to 100 thus gives a width of exactly 100.
    g.cw = capi::to_double(w.get());
    g.ch = capi::to_double(h.get());
}

// Runs after size_to and multiplies onto its factors, so a size of 100 with a zoom of 2 ends at
// 200. `zoom` applies to both axes, on top of xzoom and yzoom.
void zoom(PyObject* state_obj, geometry& g) {
    float z = static_cast<float>(capi::to_double(get(state_obj, "zoom").get()));
    g.zx = static_cast<float>(z * capi::to_double(get(state_obj, "xzoom").get()));
    g.zy = static_cast<float>(z * capi::to_double(get(state_obj, "yzoom").get()));
    // A negative factor flips: the child is then placed from the far edge.
    if (g.zx != 1) {
        // The matrix keeps the sign and the size takes the magnitude. With a crop at x = 10, 50
        // wide, and zx = -2: cw becomes 100 and the offset -10 becomes 20 + 100 = 120. Child x =
        // 10 then lands at 120 - 20 = 100 and x = 60 at 0, so the mirrored crop fills the width
        // exactly.
        g.rxdx *= g.zx;
        g.cw *= std::fabs(g.zx);
        g.negative_xo *= g.zx;
        if (g.zx < 0) g.negative_xo += g.cw;
    }
    if (g.zy != 1) {
        g.rydy *= g.zy;
        g.ch *= std::fabs(g.zy);
        g.negative_yo *= g.zy;
        if (g.zy < 0) g.negative_yo += g.ch;
    }
}

// Places the twice-tiled child so that its point at the pan angle's share
// of one child lies at the middle of the offered size.
double pan(PyObject* angle, double offset, double child_size, float factor, PyObject* offered) {
    owned full = capi::py_int(360), half = capi::py_int(180);
    // Half a turn is added so that angle 0 shows the child's middle. The share runs from 0.5 up to
    // but not including 1.5. For a child 1000 wide in 800, angle 0 gives -500 + 400 = -100, and
    // angle 90 gives -750 + 400 = -350.
    owned p = capi::plus(capi::remainder(angle, full.get()).get(), half.get());
    // Divided by a float, since integer angles would otherwise go through Python 2's whole-number
    // division.
    owned share = capi::divide(p.get(), number(360.0).get());
    owned back = capi::negative(share.get());
    owned shift = capi::multiply(number(child_size * factor).get(), back.get());
    owned middle = capi::divide(offered, number(2.0).get());
    owned moved = capi::plus(shift.get(), middle.get());
    return capi::to_double(capi::plus(number(offset).get(), moved.get()).get());
}

void rotate(PyObject* state_obj, PyObject* rotation, geometry& g) {
    owned pi = number(M_PI), degrees = capi::py_int(180);
    owned radians = capi::divide(capi::multiply(rotation, pi.get()).get(), degrees.get());
    double angle = capi::to_double(radians.get());
    double cosa = math_call("cos", {angle});
    double sina = math_call("sin", {angle});
    // Half extents signed by the flips, so that (-hx, -hy) is where the child's own origin lies
    // relative to the centre, even when it is mirrored.
    double hx = g.zx < 0 ? -g.cw / 2 : g.cw / 2;
    double hy = g.zy < 0 ? -g.ch / 2 : g.ch / 2;

    if (capi::truth(get(state_obj, "rotate_pad").get())) {
        // The diagonal is the largest extent at any angle, so the padded result keeps one size
        // while the child spins. A 100 by 50 child gets a square of about 111.8.
        g.width = g.height = math_call("hypot", {g.cw, g.ch});
    } else {
        double minx = 0, maxx = 0, miny = 0, maxy = 0;
        bool first = true;
        // Without padding the result is the bounding box of the four turned corners: 100 by 50
        // turned by 90 degrees gives 50 by 100.
        for (double cx : {-hx, hx})
            for (double cy : {-hy, hy}) {
                double x = cx * cosa - cy * sina;
                double y = cx * sina + cy * cosa;
                if (first || x < minx) minx = x;
                if (first || x > maxx) maxx = x;
                if (first || y < miny) miny = y;
                if (first || y > maxy) maxy = y;
                first = false;
            }
        g.width = maxx - minx;
        g.height = maxy - miny;
    }
    // The child's origin (-hx, -hy) after the turn, then moved so that the child's centre sits at
    // the middle of the result. For 100 by 50 at 90 degrees this is (25, -50), and in a 50 by 100
    // box the child is placed at (50, 0).
    double px = -hx * cosa + hy * sina;
    double py = -hx * sina - hy * cosa;
    g.negative_xo = g.width * 0.5 + px;
    g.negative_yo = g.height * 0.5 + py;

    // Both scale factors are saved first because the next lines overwrite them. The product is the
    // turn times the scale, so the child is scaled before it is turned.
    double xdx = g.rxdx, ydy = g.rydy;
    g.rxdx = xdx * cosa;
    g.rxdy = -ydy * sina;
    g.rydx = xdx * sina;
    g.rydy = ydy * cosa;
}

// Stores the matrices on the transform and the result; the identity is the
// render module's shared object.
void store_matrices(PyObject* self, Render* rv, const geometry& g) {
    // An exact comparison: any scale, flip or turn leaves this path. The result's own matrix
    // fields are then left as its constructor set them.
    if (g.rxdx == 1 && g.rxdy == 0 && g.rydx == 0 && g.rydy == 1) {
        set(self, "forward", native.identity);
        set(self, "reverse", native.identity);
        return;
    }
    owned reverse = matrix2d(g.rxdx, g.rxdy, g.rydx, g.rydy);
    set(self, "reverse", reverse.get());
    capi::set_field(rv->reverse, reverse);

    double det = g.rxdx * g.rydy - g.rxdy * g.rydx;
    // The inverse of a 2 by 2 matrix. A zoom of 2 has determinant 4 and gives 0.5 on the diagonal.
    // A zoom of 0 has no inverse, and an all-zero matrix stands in for it so that nothing divides
    // by zero.
    owned forward =
        det == 0 ? matrix2d(0, 0, 0, 0) : matrix2d(g.rydy / det, -g.rxdy / det, -g.rydx / det, g.rxdx / det);
    set(self, "forward", forward.get());
    capi::set_field(rv->forward, forward);
}

owned transform_render_steps(PyObject* self, PyObject* widtho_arg, PyObject* heighto_arg, PyObject* st_arg,
                             PyObject* at_arg) {
    owned widtho = owned::borrow(widtho_arg), heighto = owned::borrow(heighto_arg);
    // The converted values are dropped. The calls are here to reject a size that isn't a number
    // before the transform's times are changed.
    capi::to_double(widtho.get());
    capi::to_double(heighto.get());
    auto [st, at] = advance_times(self, st_arg, at_arg);
    // Has to come before `child` and `state` are read below, so that those reads see whatever the
    // update changed.
    capi::call_method(self, "update_state");

    owned child = get(self, "child");
    if (child.get() == Py_None) {
        owned get_null = this_module.global("tavik");
        for (const char* name : {"display", "transform", "get_null"}) get_null = capi::getattr(get_null.get(), name);
        child = capi::call(get_null.get());
    }
    owned state_obj = get(self, "state");
    owned size = get(state_obj.get(), "size");
    // A size set on the state replaces the offered one for the child's render, and also for pan(),
    // which centres within widtho and heighto.
    if (capi::truth(size.get())) {
        auto [w, h] = capi::unpack<2>(size.get());
        widtho = w;
        heighto = h;
    }

    owned child_st = capi::subtract(st.get(), get(self, "child_st_base").get());
    owned cr = expect_render(capi::check(native.render.render(
        child.get(), widtho.get(), heighto.get(), capi::to_double(child_st.get()), capi::to_double(at.get()), 0)));
    geometry g;
    g.cwidth = as_render(cr.get())->width;
    g.cheight = as_render(cr.get())->height;

    owned xpan, ypan;
    cr = tile(cr, state_obj.get(), xpan, ypan, g);
    // Read again after tiling: these are the doubled or repeated sizes, while cwidth and cheight
    // keep the single child's.
    g.cw = as_render(cr.get())->width;
    g.ch = as_render(cr.get())->height;
    set(self, "child_size", capi::tuple_of(g.cw, g.ch).get());

    cr = crop(cr, state_obj.get(), g);
    size_to(state_obj.get(), g);
    zoom(state_obj.get(), g);
    // Follows zoom() because the shift is measured in zoomed child widths, and its sign follows
    // the flip.
    if (xpan.get() != Py_None) g.negative_xo = pan(xpan.get(), g.negative_xo, g.cwidth, g.zx, widtho.get());
    if (ypan.get() != Py_None) g.negative_yo = pan(ypan.get(), g.negative_yo, g.cheight, g.zy, heighto.get());

    owned rotation = get(state_obj.get(), "rotate");
    if (rotation.get() != Py_None) {
        rotate(state_obj.get(), rotation.get(), g);
    } else {
        g.width = g.cw;
        g.height = g.ch;
    }

    owned rv = new_render(g.width, g.height);
    Render* r = as_render(rv.get());
    store_matrices(self, r, g);

    owned nearest = get(state_obj.get(), "nearest");
    capi::set_field(r->nearest, nearest);
    double alpha = capi::to_double(get(state_obj.get(), "alpha").get());
    // Opacity is held to the range 0 to 1, so 1.5 is stored as 1. `over`, just below, is stored as
    // computed: an additive value of 0.25 gives 0.75.
    r->alpha = alpha < 0 ? 0.0 : alpha > 1 ? 1.0 : alpha;
    owned over = capi::subtract(number(1.0).get(), get(state_obj.get(), "additive").get());
    r->over = capi::to_double(over.get());
    r->xclipping = r->yclipping = g.clipping ? 1 : 0;

    owned pos = capi::tuple_of(g.negative_xo, g.negative_yo);
    place(r, cr.get(), pos.get(), capi::truth(get(state_obj.get(), "subpixel").get()));
    owned offsets = capi::check(PyList_New(0));
    capi::append(offsets.get(), pos.get());
    set(self, "offsets", offsets.get());
    set(self, "render_size", capi::tuple_of(g.width, g.height).get());
    return rv;
}

owned transform_render(PyObject*, PyObject* args, PyObject* kwds) {
    // Parsed outside traced(), so an error in the arguments is raised before transform_render's
    // own trace entry begins.
    auto parsed = capi::parse("transform_render", args, kwds, {"self", "widtho", "heighto", "st", "at"});
    return capi::traced(transform_render_name, [&] {
        auto& [self, widtho, heighto, st, at] = parsed;
        return transform_render_steps(self, widtho, heighto, st, at);
    });
}

// Copies src onto dest at the origin, alpha included: the source's blend
// mode becomes none and stays so.
owned nogil_copy(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, dest] = capi::parse("nogil_copy", args, kwds, {"src", "dest"});
    // Pinned: the copy runs with the interpreter lock released.
    const gorble_sdl2::surface_pin from_pin = gorble_sdl2::pinned_surface(src, "src", native.surface_type);
    const gorble_sdl2::surface_pin to_pin = gorble_sdl2::pinned_surface(dest, "dest", native.surface_type);
    SDL_Surface* from = from_pin.get();
    SDL_Surface* to = to_pin.get();
    {
        // The inner block ends the unlocked stretch before none() touches a Python object. The
        // pins are declared outside it, so they outlive the copy.
        const gorble_sdl2::unlocked_blit unlocked;
        // Without this SDL would mix source and destination by the source's alpha instead of
        // replacing the pixels.
        SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
        SDL_UpperBlit(from, nullptr, to, nullptr);
    }
    return capi::none();
}

PyMethodDef module_methods[] = {
    capi::method<&nogil_copy>("nogil_copy"),
    capi::method<&transform_render>("transform_render"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::bind_builtins(module);
    native.matrix = import_matrix_types();
    native.render = import_render();

    // These two names become module globals because script_render_type, the null child lookup and
    // math_function find them there at each call.
    capi::add(module, "tavik", capi::import_relative(module, "tavik"));
    capi::add(module, "math", capi::import_relative(module, "math"));
    owned names = capi::tuple_of("absolute");
    owned core = capi::import_relative(module, "tavik.display.core", names.get());
    owned absolute = capi::import_from(core.get(), "absolute");
    // The new reference is stored before the old one is dropped, so the field never points at a
    // released object, even if initialisation runs again.
    Py_XDECREF(std::exchange(native.absolute, absolute.release()));

    native.surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));
    native.binding = gorble_sdl2::import_binding_interface();

    owned render_module = capi::import_module("tavik.display.render");
    owned identity = capi::getattr(render_module.get(), "IDENTITY");
    // Needs native.matrix, so import_matrix_types must already have run.
    capi::check_cast(identity.get(), native.matrix.matrix2d, capi::none_is::allowed);
    Py_XDECREF(std::exchange(native.identity, identity.release()));
}

}  // namespace
}  // namespace tavik::display

// Python 2 finds this function by name, `init` plus the module's last name part, so the two must
// change together.
PyMODINIT_FUNC initaccelerator() {
    capi::init_module("tavik.display.accelerator", tavik::display::module_methods, tavik::display::init_body);
}
