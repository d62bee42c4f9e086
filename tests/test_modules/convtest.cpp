// A module that exists only for the tests: it imports gorble_sdl2.rect's and
// gorble_sdl2.color's native interface the way the binding's other modules
// do (types checked by size, functions by signature text, Color's native
// method table) and lets the suites call through it.
#include "capi/capi.h"
#include "src/gorble_sdl2/color.h"
#include "src/gorble_sdl2/rect.h"

#include <SDL.h>

#include <cstring>

namespace {

using capi::owned;
using namespace gorble_sdl2;

// These seven pointers start null and are filled by init_body. The wrappers below go through them
// without testing for null, so they depend on every import there having succeeded.
to_sdl_rect_function* to_sdl_rect;
map_color_function* map_color;
get_color_function* get_color;
to_sdl_color_function* to_sdl_color;
PyTypeObject* rect_type;
PyTypeObject* color_type;
ColorVtable* color_vtable;

// A one-pixel surface of a named format, freed with the holder.
struct surface {
    SDL_Surface* s;
    // A null format_name means the argument was not given and selects RGBA8888. The format decides
    // how channels are laid out in the 32-bit pixel, so one color gives different pixel values for
    // different names.
    explicit surface(PyObject* format_name) {
        const char* name = format_name ? PyString_AsString(format_name) : "RGBA8888";
        if (!name) capi::fail();
        // Only two names are compared; any other text, "RGBA8888" included, ends at the last
        // branch.
        Uint32 format = !std::strcmp(name, "RGB888") ? SDL_PIXELFORMAT_RGB888
            : !std::strcmp(name, "ARGB8888")         ? SDL_PIXELFORMAT_ARGB8888
                                                     : SDL_PIXELFORMAT_RGBA8888;
        s = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, format);
        if (!s) capi::raise(PyExc_RuntimeError, SDL_GetError());
    }
    ~surface() { SDL_FreeSurface(s); }
};

// The pending exception as a value (None when there is none).
owned take_error() {
    // Callers run this straight after the native function, so an exception it set becomes part of
    // the returned tuple instead of being raised to the test.
    if (!PyErr_Occurred()) return capi::none();
    return capi::fetched_exception(capi::fetched_exception::normalised).take_value();
}

// to_sdl_rect(value[, argname[, count]]): without argname no record is given.
owned call_to_sdl_rect(PyObject*, PyObject* args, PyObject* kwds) {
    auto [value, argname, count] = capi::parse("to_sdl_rect", args, kwds, {"value", "argname", "count"}, 1);
    // A count given without argname is still converted, but it has no effect, because the record
    // that holds it is then not passed.
    to_sdl_rect_args record{count ? capi::to_int<int>(count) : 1, argname};
    // The -7s make untouched fields visible: a call that reported success without writing h would
    // return -7 as the last item.
    SDL_Rect rect{-7, -7, -7, -7};
    if (to_sdl_rect(value, &rect, argname ? &record : nullptr) != 0) capi::fail();
    return capi::tuple_of(rect.x, rect.y, rect.w, rect.h);
}

// map_color(color[, format]) -> (pixel, the exception set or None)
owned call_map_color(PyObject*, PyObject* args, PyObject* kwds) {
    auto [color, format] = capi::parse("map_color", args, kwds, {"color", "format"}, 1);
    surface target(format);
    Uint32 pixel = map_color(target.s, color);
    // The error is taken before the result tuple is built, so no exception is pending while new
    // objects are made, and the pixel is returned even when mapping failed.
    owned error = take_error();
    return capi::tuple_of(pixel, error.get());
}

owned map_color_without_surface(PyObject*, PyObject* color) {
    Uint32 pixel = map_color(nullptr, color);
    // The failure value alone is not enough. A color that really maps to that number leaves no
    // exception pending and is returned as an ordinary pixel.
    if (pixel == kMapColorFailed && PyErr_Occurred()) capi::fail();
    return capi::py_int(pixel);
}

owned call_get_color(PyObject*, PyObject* args, PyObject* kwds) {
    auto [pixel, format] = capi::parse("get_color", args, kwds, {"pixel", "format"}, 1);
    surface source(format);
    // The surface lives until this function returns, so it outlasts the call that reads its
    // format.
    return capi::check(get_color(capi::to_int<Uint32>(pixel), source.s));
}

owned get_color_without_surface(PyObject*, PyObject* pixel) {
    return capi::check(get_color(capi::to_int<Uint32>(pixel), nullptr));
}

// to_sdl_color(value) -> ((r, g, b, a) of a record that starts as 9s, the
// exception set or None)
owned call_to_sdl_color(PyObject*, PyObject* value) {
    SDL_Color out{9, 9, 9, 9};
    // The result is taken with steal and not check because null is an expected outcome here: the
    // exception behind it is reported in the tuple.
    owned result = owned::steal(to_sdl_color(value, &out));
    owned error = take_error();
    // This test comes after take_error, so the AssertionError is never raised on top of an
    // exception that is still pending. A null result passes.
    if (result && !result.is_none()) capi::raise(PyExc_AssertionError, "to_sdl_color must return None");
    owned channels = capi::tuple_of(out.r, out.g, out.b, out.a);
    return capi::tuple_of(channels.get(), error.get());
}

// The stored fields of a Color, read directly as the shape-drawing module does.
owned color_fields(PyObject*, PyObject* o) {
    // The type check has to precede the cast, since the reads below use the field offsets of the
    // Color struct and would misread an object of another type. None is refused for the same
    // reason.
    capi::check_argument_type(o, "color", color_type, capi::none_is::refused);
    auto* c = reinterpret_cast<Color*>(o);
    return capi::tuple_of(c->r, c->g, c->b, c->a, c->length);
}

owned rect_fields(PyObject*, PyObject* o) {
    capi::check_argument_type(o, "rect", rect_type, capi::none_is::refused);
    auto* r = reinterpret_cast<Rect*>(o);
    return capi::tuple_of(r->x, r->y, r->w, r->h);
}

// Shared by the wrappers that call through color_vtable. The pointer returned is the argument
// itself with no new reference, so it is valid only while the caller's arguments are.
Color* color_argument(PyObject* o) {
    capi::check_argument_type(o, "color", color_type, capi::none_is::refused);
    return reinterpret_cast<Color*>(o);
}

owned assign_rgba(PyObject*, PyObject* args, PyObject* kwds) {
    auto [c, r, g, b, a] = capi::parse("assign_rgba", args, kwds, {"color", "r", "g", "b", "a"});
    // C++ leaves the order of these conversions open, so with two bad arguments the exception may
    // come from either.
    return owned::steal(color_vtable->assign_rgba(color_argument(c), capi::to_int<Uint8>(r), capi::to_int<Uint8>(g),
                                                  capi::to_int<Uint8>(b), capi::to_int<Uint8>(a)));
}

owned from_name(PyObject*, PyObject* args, PyObject* kwds) {
    auto [c, name] = capi::parse("from_name", args, kwds, {"color", "name"});
    return capi::check(color_vtable->from_name(color_argument(c), name));
}

owned from_hex(PyObject*, PyObject* args, PyObject* kwds) {
    auto [c, text] = capi::parse("from_hex", args, kwds, {"color", "text"});
    return capi::check(color_vtable->from_hex(color_argument(c), text));
}

// The call_ prefix in C++ keeps wrappers apart from the function pointers of the same name; Python
// sees the plain names.
PyMethodDef module_methods[] = {
    capi::method<&call_to_sdl_rect>("to_sdl_rect"),
    capi::method<&call_map_color>("map_color"),
    capi::method<&map_color_without_surface>("map_color_without_surface"),
    capi::method<&call_get_color>("get_color"),
    capi::method<&get_color_without_surface>("get_color_without_surface"),
    capi::method<&call_to_sdl_color>("to_sdl_color"),
    capi::method<&color_fields>("color_fields"),
    capi::method<&rect_fields>("rect_fields"),
    capi::method<&assign_rgba>("assign_rgba"),
    capi::method<&from_name>("from_name"),
    capi::method<&from_hex>("from_hex"),
    capi::end_of_methods,
};

void init_body(PyObject*) {
    rect_type = capi::import_type("gorble_sdl2.rect", "Rect", sizeof(Rect));
    color_type = capi::import_type("gorble_sdl2.color", "Color", sizeof(Color));
    // The table is reached through color_type, so the type must be imported first.
    color_vtable = capi::import_vtable<ColorVtable>(color_type);
    capi::import_function(gorble_sdl2::published::to_sdl_rect, to_sdl_rect);
    capi::import_function(gorble_sdl2::published::map_color, map_color);
    capi::import_function(gorble_sdl2::published::get_color, get_color);
    capi::import_function(gorble_sdl2::published::to_sdl_color, to_sdl_color);
}

}  // namespace

PyMODINIT_FUNC init_convtest() { capi::init_module("_convtest", module_methods, init_body); }
