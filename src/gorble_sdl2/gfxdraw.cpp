// gorble_sdl2.gfxdraw: 27 thin wrappers, each converting its Python
// arguments and calling one surface primitive on the SDL surface of a
// Surface.  Every argument is required; the colour is a new Color made from
// the `color` argument; coordinates are signed 16-bit (floats truncate);
// the primitive's result is discarded.  Nothing is drawn unless every
// argument converted, and the interpreter lock is held throughout.
#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/color.h"
#include "src/gorble_sdl2/primitives/primitives.h"
#include "src/gorble_sdl2/surface.h"

#include <SDL.h>

#include <array>
#include <climits>
#include <tuple>
#include <cstddef>
#include <utility>
#include <vector>

namespace gorble_sdl2 {
namespace {

using capi::owned;
namespace gfx = primitives;

capi::module_handle this_module;  // Rect is looked up here at each call
PyTypeObject* surface_type;
PyTypeObject* color_type;

// ------------------------------------------------------------ the frame

struct Signature {
    const char* name;
    const char* parameters[8];
    std::size_t count;
};

template <const Signature& S>
std::array<capi::arg, S.count> take(PyObject* args, PyObject* kwds) {
    std::array<capi::arg, S.count> values{};
    capi::parse_into(S.name, args, kwds, S.parameters, S.count, S.count, values.data());
    return values;
}

// A new Color on every call, also for a Color.
owned make_color(PyObject* value) { return capi::call(reinterpret_cast<PyObject*>(color_type), value); }
const Color& channels(const owned& color) { return *reinterpret_cast<const Color*>(color.get()); }

Sint16 coordinate(PyObject* value) { return capi::to_int<Sint16>(value, "int16_t"); }

template <class F>
PyObject* entry(F&& body) noexcept {
    return capi::guard([&] { body(); });
}

// Surface, coordinates, colour: the coordinates in argument order, then
// the colour's four bytes.  The surface is pinned for the call: the
// conversions that follow run script code.
template <const Signature& S, auto Primitive>
PyObject* by_coordinates(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    return entry([&] {
        const auto values = take<S>(args, kwds);
        const surface_pin pin = pinned_surface(values[0], "surface", surface_type);
        SDL_Surface* s = pin.get();
        const owned color = make_color(values[S.count - 1]);
        std::array<Sint16, S.count - 2> v;
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = coordinate(values[i + 1]);
        const Color& c = channels(color);
        std::apply([&](auto... xs) { Primitive(s, xs..., c.r, c.g, c.b, c.a); }, v);
    });
}

// Surface, rectangle (and radius), colour: the corners are (x, y) and
// (x + w, y + h), summed in Python integers before the 16-bit conversion.
template <const Signature& S, auto Primitive>
PyObject* by_rectangle(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    return entry([&] {
        const auto values = take<S>(args, kwds);
        const surface_pin pin = pinned_surface(values[0], "surface", surface_type);
        SDL_Surface* s = pin.get();
        const owned color = make_color(values[S.count - 1]);
        owned rect = rect_instance(this_module, values[1]);
        // x1, y1, x2, y2 and, for the rounded shapes, the radius.
        std::array<Sint16, S.count + 1> v;
        owned x = capi::getattr(rect.get(), "x");
        v[0] = coordinate(x.get());
        owned y = capi::getattr(rect.get(), "y");
        v[1] = coordinate(y.get());
        owned w = capi::getattr(rect.get(), "w");
        v[2] = coordinate(capi::plus(x.get(), w.get()).get());
        owned h = capi::getattr(rect.get(), "h");
        v[3] = coordinate(capi::plus(y.get(), h.get()).get());
        if (v.size() == 5) v.back() = coordinate(values[2]);
        const Color& c = channels(color);
        std::apply([&](auto... xs) { Primitive(s, xs..., c.r, c.g, c.b, c.a); }, v);
    });
}

// The thick line takes 32-bit coordinates and keeps their low 16 bits, and
// never hands a line without length to its primitive.
template <const Signature& S>
PyObject* thick_line(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    return entry([&] {
        const auto values = take<S>(args, kwds);
        const surface_pin pin = pinned_surface(values[0], "surface", surface_type);
        SDL_Surface* s = pin.get();
        const owned color = make_color(values[6]);
        Sint16 v[4];
        for (int i = 0; i < 4; ++i) v[i] = static_cast<Sint16>(capi::to_int<int>(values[1 + i]));
        if (v[0] == v[2] && v[1] == v[3]) return;
        const Uint8 width = capi::to_int<Uint8>(values[5]);
        const Color& c = channels(color);
        gfx::thickLineRGBA(s, v[0], v[1], v[2], v[3], width, c.r, c.g, c.b, c.a);
    });
}

// ------------------------------------------------------------ point lists

// The points as two arrays: the length taken once, the indices paired with
// what iterating the sequence yields (at most that many), then each point
// read by indexing and unpacked into exactly two coordinates.  Only points
// that the pairing reached are handed on.
struct PointList {
    std::vector<Sint16> vx, vy;
    int count() const { return static_cast<int>(vx.size()); }
};

PointList point_list(PyObject* points) {
    const Py_ssize_t length = capi::length(points);
    Py_ssize_t paired = 0;
    {
        capi::iterate items(points);
        while (paired < length && items.next()) ++paired;
    }
    if (paired > INT_MAX) capi::raise(PyExc_ValueError, "Argument 'points' holds too many points");
    PointList list;
    list.vx.reserve(static_cast<std::size_t>(paired));
    list.vy.reserve(static_cast<std::size_t>(paired));
    for (Py_ssize_t i = 0; i < paired; ++i) {
        owned index = capi::py_int(i);
        owned point = capi::get_item(points, index.get());
        auto [x, y] = capi::unpack<2>(point.get());
        list.vx.push_back(coordinate(x.get()));
        list.vy.push_back(coordinate(y.get()));
    }
    return list;
}

template <const Signature& S, auto Primitive>
PyObject* by_points(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    return entry([&] {
        const auto values = take<S>(args, kwds);
        const surface_pin pin = pinned_surface(values[0], "surface", surface_type);
        SDL_Surface* s = pin.get();
        const owned color = make_color(values[2]);
        const PointList p = point_list(values[1]);
        const Color& c = channels(color);
        Primitive(s, p.vx.data(), p.vy.data(), p.count(), c.r, c.g, c.b, c.a);
    });
}

template <const Signature& S>
PyObject* textured_polygon(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    return entry([&] {
        const auto values = take<S>(args, kwds);
        const surface_pin pin = pinned_surface(values[0], "surface", surface_type);
        SDL_Surface* s = pin.get();
        const surface_pin texture_pin = pinned_surface(values[2], "texture", surface_type);
        SDL_Surface* texture = texture_pin.get();
        // Tiling walks the texture a column at a time: it needs pixels.
        if (texture->w <= 0 || texture->h <= 0) capi::raise(PyExc_ValueError, "Argument 'texture' must not be empty");
        const PointList p = point_list(values[1]);
        const int tx = capi::to_int<int>(values[3]), ty = capi::to_int<int>(values[4]);
        const capi::thread_hold blitting(blit_state());  // tiles with SDL's blit
        gfx::texturedPolygon(s, p.vx.data(), p.vy.data(), p.count(), texture, tx, ty);
    });
}

template <const Signature& S>
PyObject* bezier(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    return entry([&] {
        const auto values = take<S>(args, kwds);
        const surface_pin pin = pinned_surface(values[0], "surface", surface_type);
        SDL_Surface* s = pin.get();
        const owned color = make_color(values[3]);
        const PointList p = point_list(values[1]);
        const int steps = capi::to_int<int>(values[2]);
        // The curve is drawn as points × steps + 1 segments, counted in an int.
        if (steps > 1 && p.count() >= 3 && static_cast<long long>(p.count()) * steps >= INT_MAX)
            capi::raise_format(PyExc_ValueError, "Argument 'steps' is too large for %d points (got %d)", p.count(),
                               steps);
        const Color& c = channels(color);
        gfx::bezierRGBA(s, p.vx.data(), p.vy.data(), p.count(), steps, c.r, c.g, c.b, c.a);
    });
}

// ------------------------------------------------------------ the table

#define SIGNATURE(id, ...) \
    constexpr Signature id { #id, {__VA_ARGS__ }, std::size({__VA_ARGS__}) }
SIGNATURE(pixel, "surface", "x", "y", "color");
SIGNATURE(hline, "surface", "x1", "x2", "y", "color");
SIGNATURE(vline, "surface", "x", "y1", "y2", "color");
SIGNATURE(rectangle, "surface", "rect", "color");
SIGNATURE(rounded_rectangle, "surface", "rect", "rad", "color");
SIGNATURE(box, "surface", "rect", "color");
SIGNATURE(rounded_box, "surface", "rect", "rad", "color");
SIGNATURE(line, "surface", "x1", "y1", "x2", "y2", "color");
SIGNATURE(aaline, "surface", "x1", "y1", "x2", "y2", "color");
SIGNATURE(circle, "surface", "x", "y", "r", "color");
SIGNATURE(arc, "surface", "x", "y", "r", "start", "end", "color");
SIGNATURE(aacircle, "surface", "x", "y", "r", "color");
SIGNATURE(filled_circle, "surface", "x", "y", "r", "color");
SIGNATURE(ellipse, "surface", "x", "y", "rx", "ry", "color");
SIGNATURE(aaellipse, "surface", "x", "y", "rx", "ry", "color");
SIGNATURE(filled_ellipse, "surface", "x", "y", "rx", "ry", "color");
SIGNATURE(pie, "surface", "x", "y", "r", "start", "end", "color");
SIGNATURE(filled_pie, "surface", "x", "y", "r", "start", "end", "color");
SIGNATURE(trigon, "surface", "x1", "y1", "x2", "y2", "x3", "y3", "color");
SIGNATURE(aatrigon, "surface", "x1", "y1", "x2", "y2", "x3", "y3", "color");
SIGNATURE(filled_trigon, "surface", "x1", "y1", "x2", "y2", "x3", "y3", "color");
SIGNATURE(polygon, "surface", "points", "color");
SIGNATURE(aapolygon, "surface", "points", "color");
SIGNATURE(filled_polygon, "surface", "points", "color");
#undef SIGNATURE
// The three whose C++ names differ from the function's.
constexpr Signature thick_line_signature{"thick_line", {"surface", "x1", "y1", "x2", "y2", "width", "color"}, 7};
constexpr Signature textured_signature{"textured_polygon", {"surface", "points", "texture", "tx", "ty"}, 5};
constexpr Signature bezier_signature{"bezier", {"surface", "points", "steps", "color"}, 4};

template <const Signature& S>
PyMethodDef def(PyCFunctionWithKeywords f) {
    return {S.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), METH_VARARGS | METH_KEYWORDS,
            nullptr};
}

PyMethodDef module_methods[] = {
    def<pixel>(by_coordinates<pixel, gfx::pixelRGBA>),
    def<hline>(by_coordinates<hline, gfx::hlineRGBA>),
    def<vline>(by_coordinates<vline, gfx::vlineRGBA>),
    def<rectangle>(by_rectangle<rectangle, gfx::rectangleRGBA>),
    def<rounded_rectangle>(by_rectangle<rounded_rectangle, gfx::roundedRectangleRGBA>),
    def<box>(by_rectangle<box, gfx::boxRGBA>),
    def<rounded_box>(by_rectangle<rounded_box, gfx::roundedBoxRGBA>),
    def<line>(by_coordinates<line, gfx::lineRGBA>),
    def<aaline>(by_coordinates<aaline, gfx::aalineRGBA>),
    def<thick_line_signature>(thick_line<thick_line_signature>),
    def<circle>(by_coordinates<circle, gfx::circleRGBA>),
    def<arc>(by_coordinates<arc, gfx::arcRGBA>),
    def<aacircle>(by_coordinates<aacircle, gfx::aacircleRGBA>),
    def<filled_circle>(by_coordinates<filled_circle, gfx::filledCircleRGBA>),
    def<ellipse>(by_coordinates<ellipse, gfx::ellipseRGBA>),
    def<aaellipse>(by_coordinates<aaellipse, gfx::aaellipseRGBA>),
    def<filled_ellipse>(by_coordinates<filled_ellipse, gfx::filledEllipseRGBA>),
    def<pie>(by_coordinates<pie, gfx::pieRGBA>),
    def<filled_pie>(by_coordinates<filled_pie, gfx::filledPieRGBA>),
    def<trigon>(by_coordinates<trigon, gfx::trigonRGBA>),
    def<aatrigon>(by_coordinates<aatrigon, gfx::aatrigonRGBA>),
    def<filled_trigon>(by_coordinates<filled_trigon, gfx::filledTrigonRGBA>),
    def<polygon>(by_points<polygon, gfx::polygonRGBA>),
    def<aapolygon>(by_points<aapolygon, gfx::aapolygonRGBA>),
    def<filled_polygon>(by_points<filled_polygon, gfx::filledPolygonRGBA>),
    def<textured_signature>(textured_polygon<textured_signature>),
    def<bezier_signature>(bezier<bezier_signature>),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(Surface));
    capi::import_vtable<SurfaceVtable>(surface_type);
    color_type = capi::import_type("gorble_sdl2.color", "Color", sizeof(Color));
    capi::import_vtable<ColorVtable>(color_type);
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    capi::add(module, "Rect", capi::import_from(capi::import_module("gorble_sdl2.rect").get(), "Rect"));
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initgfxdraw() {
    capi::init_module("gorble_sdl2.gfxdraw", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
