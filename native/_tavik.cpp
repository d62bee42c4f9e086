// _tavik: whole-surface pixel operations on the binding's Surfaces, and PNG
// saving to file-like objects.
//
// Every module function follows one frame: argument checks in a fixed order
// (each raising the base Exception with its fixed text), the choice of a
// 24- or 32-bit core by the source's bit size, conversions, then the core.
// The checks ask the surfaces through their Python methods, which script
// code can override; so before any pixel is touched, a core also checks
// what the kernel relies on (a real Surface with pixels, the pixel size,
// extents, table lengths, channel offsets) and refuses anything else.  The
// kernels (native/pixels) run with the interpreter lock released.
#include "capi/capi.h"
#include "capi/thread_lock.h"
#include "native/pixels/pixels.h"
#include "src/gorble_sdl2/interface.h"
#include "src/gorble_sdl2/image/image_writers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tavik {
namespace {

using capi::owned;
namespace px = pixels;

// Module state, made once at import.
capi::module_handle this_module;
PyObject* version_tuple;
PyTypeObject* surface_type;  // the binding's own Surface: what a core accepts
gorble_sdl2::to_rwops_function* to_rwops;
gorble_sdl2::BindingInterface binding{};

[[noreturn]] void refuse(const char* format, const char* op) { capi::raise_format(PyExc_Exception, format, op); }

// ------------------------------------------------------------ the frame

// GorbleSurface is looked up at each use: script code may rebind it.
bool is_gorble_surface(PyObject* o) {
    owned surface_class = this_module.global("GorbleSurface");
    return capi::check_status(PyObject_IsInstance(o, surface_class.get())) == 1;
}

bool equals(PyObject* a, PyObject* b) { return capi::compare(a, b, Py_EQ); }

bool equals(PyObject* a, long v) { return equals(a, capi::py_int(v).get()); }

// The radius checks compare the arguments as given, before any conversion,
// with the interpreter's ordering (None is below every number).
bool below(PyObject* a, long v) {
    owned limit = capi::py_int(v);
    return capi::compare(a, limit.get(), Py_LT);
}

owned bitsize(PyObject* surface) { return capi::call_method(surface, "get_bitsize"); }

const char* const ordinals[] = {"first", "second", "third"};

// The surface checks every operation makes right after parsing, in the
// order callers see their messages: each argument is a GorbleSurface, the
// source is 24 or 32 bits, the others share its bit size and (with
// same_size) its size.  `every` names the other surfaces in the texts:
// "both surfaces" or "all surfaces".
void check_surfaces(const char* op, std::initializer_list<PyObject*> surfaces, bool same_size) {
    PyObject* const* first = surfaces.begin();
    for (PyObject* const* s = first; s != surfaces.end(); s++)
        if (!is_gorble_surface(*s))
            capi::raise_format(PyExc_Exception, "%s requires a gorble Surface as its %s argument.", op,
                               ordinals[s - first]);
    PyObject* src = *first;
    owned bits = bitsize(src);
    if (!equals(bits.get(), 24) && !equals(bits.get(), 32)) refuse("%s requires a 24 or 32 bit surface.", op);
    const char* every = surfaces.size() > 2 ? "all surfaces have" : "both surfaces have";
    for (PyObject* const* other = first + 1; other != surfaces.end(); other++)
        if (!equals(bitsize(*other).get(), bitsize(src).get()))
            capi::raise_format(PyExc_Exception, "%s requires %s the same bitsize.", op, every);
    if (!same_size) return;
    for (PyObject* const* other = first + 1; other != surfaces.end(); other++) {
        owned a = capi::call_method(*other, "get_size"), b = capi::call_method(src, "get_size");
        if (!equals(a.get(), b.get())) capi::raise_format(PyExc_Exception, "%s requires %s the same size.", op, every);
    }
}

bool is_32(PyObject* src) { return equals(bitsize(src).get(), 32); }

// `check` of the module's namespace, as the 32-bit-only functions call it.
void check_each(std::initializer_list<PyObject*> surfaces) {
    owned check = this_module.global("check");
    for (PyObject* s : surfaces) capi::call(check.get(), s);
}

int integer(PyObject* o) { return capi::to_int<int>(o); }
float single(PyObject* o) { return capi::to_float(o); }

// A table argument's bytes, copied so that no other thread can change or
// free them while the kernel reads them.  Needs `needed` entries.
std::vector<std::uint8_t> table(PyObject* o, const char* name, Py_ssize_t needed) {
    owned encoded;
    const char* bytes;
    Py_ssize_t length;
    if (PyByteArray_Check(o)) {
        bytes = PyByteArray_AS_STRING(o);
        length = PyByteArray_GET_SIZE(o);
    } else {
        char* text;
        if (PyUnicode_Check(o)) {
            encoded = capi::check(PyUnicode_AsEncodedString(o, nullptr, nullptr));
            o = encoded.get();
        }
        if (!PyString_Check(o))
            capi::raise_format(PyExc_TypeError, "expected string or Unicode object, %.200s found", Py_TYPE(o)->tp_name);
        capi::check_status(PyString_AsStringAndSize(o, &text, &length));
        bytes = text;
    }
    if (length < needed)
        capi::raise_format(PyExc_ValueError, "%s must hold %zd entries, not %zd.", name, needed, length);
    return std::vector<std::uint8_t>(bytes, bytes + needed);
}

// ------------------------------------------------------------ core entry

// The SDL surface of a surface argument.
SDL_Surface* sdl_surface(PyObject* o, const char* name) {
    if (!capi::is_instance(o, surface_type)) capi::raise_format(PyExc_TypeError, "%s must be a gorble Surface.", name);
    SDL_Surface* s = binding.as_surface(o);
    if (!s) capi::raise_format(PyExc_ValueError, "Argument '%.200s' holds no SDL surface", name);
    return s;
}

// The pixels of a surface argument, pinned while the view lives: the
// kernels read them with the interpreter lock released.
struct pinned_view : px::view {
    gorble_sdl2::surface_pin pin;
};

// The pixels of a surface argument, which must be `bytes` bytes each.
pinned_view surface_view(PyObject* o, const char* name, int bytes) {
    sdl_surface(o, name);  // this module's own refusal of a stranger
    gorble_sdl2::surface_pin pin = gorble_sdl2::pinned_surface(o, name, surface_type);
    SDL_Surface* s = pin.get();
    if (!s->pixels && s->w > 0 && s->h > 0)
        capi::raise_format(PyExc_ValueError, "%s holds no pixels (empty, or run-length encoded).", name);
    if (s->format->BytesPerPixel != bytes)
        capi::raise_format(PyExc_ValueError, "%s must have %d-byte pixels.", name, bytes);
    return {{static_cast<std::uint8_t*>(s->pixels), s->w, s->h, s->pitch}, std::move(pin)};
}

void require_cover(const px::view& v, const char* name, int w, int h, const char* other) {
    if (v.w < w || v.h < h) capi::raise_format(PyExc_ValueError, "%s must be at least as large as %s.", name, other);
}

template <class F>
void unlocked(F&& kernel) {
    capi::without_gil released;
    kernel();
}

// ------------------------------------------------------------ version, check

owned version(PyObject*) { return owned::borrow(version_tuple); }

owned check(PyObject*, PyObject* surf) {
    if (!is_gorble_surface(surf)) capi::raise(PyExc_Exception, "Surface must be a gorble surface.");
    if (!equals(bitsize(surf).get(), 32)) capi::raise(PyExc_Exception, "Surface must be 32-bit.");
    return capi::none();
}

// ------------------------------------------------------------ PNG saving

// tavik_IMG_SavePNG_RW writes exactly as gorble_sdl2.image's PNG writer:
// both are the one shared writer.  Its copy of a surface in another format
// is made under the blit hold (other threads may be blitting the surface),
// and the file object's write, script code, runs with the hold let go.
int tavik_IMG_SavePNG_RW(SDL_RWops* dst, SDL_Surface* surface, int compression) {
    constexpr image_writers::conversion held_copies{&gorble_sdl2::writer_converted, &gorble_sdl2::writer_released};
    return image_writers::Gorble_SDL2_SavePNG_RW(dst, surface, compression, held_copies);
}

// A stream over the Python object itself holds a reference to it; closing
// would close the object, so the record is released without that.
void release_stream(SDL_RWops* rw, PyObject* file) {
    if (rw->type == SDL_RWOPS_UNKNOWN && rw->hidden.unknown.data1 == file) {
        capi::forget_reader(rw);
        Py_DECREF(file);
        SDL_FreeRW(rw);
    } else {
        SDL_RWclose(rw);
    }
}

// The surface is pinned while it is written: a file object's write is
// script code.
int save_png_core(PyObject* surf, SDL_RWops* rw, int compress) {
    sdl_surface(surf, "surf");  // this module's own refusal of a stranger
    const gorble_sdl2::surface_pin pin = gorble_sdl2::pinned_surface(surf, "surf", surface_type);
    return tavik_IMG_SavePNG_RW(rw, pin.get(), compress);
}

owned save_png(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surf, file, compress_arg] =
        capi::parse("save_png", args, kwds, {"surf", "file", "compress"}, capi::defaults(-1));
    if (!is_gorble_surface(surf))
        capi::raise(PyExc_Exception, "save_png requires a gorble Surface as its first argument.");
    const int compress = integer(compress_arg);
    // Names and built-in files would be opened for reading: they are
    // opened for writing instead.
    SDL_RWops* rw;
    if (PyString_Check(file) || PyUnicode_Check(file) || PyFile_Check(file)) {
        owned mode = capi::py_str("wb");
        gorble_sdl2::to_rwops_args optional{1, mode.get()};
        rw = to_rwops(file, &optional);
    } else {
        rw = binding.rwops_from_python(file);
    }
    if (!rw) capi::fail();
    if (!rw->write) {
        SDL_RWclose(rw);
        owned shown = capi::repr(file);
        capi::raise_format(PyExc_IOError, "%s can't be written to.", PyString_AS_STRING(shown.get()));
    }
    int result;
    try {
        result = save_png_core(surf, rw, compress);
    } catch (...) {
        release_stream(rw, file);
        throw;
    }
    release_stream(rw, file);
    if (result != 0) capi::raise(PyExc_IOError, SDL_GetError());
    return capi::none();
}

// ------------------------------------------------------------ channel maps and pixellation

owned pixellate(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, dst, aw_arg, ah_arg, ow_arg, oh_arg] =
        capi::parse("pixellate", args, kwds, {"pysrc", "pydst", "avgwidth", "avgheight", "outwidth", "outheight"});
    check_surfaces("pixellate", {src, dst}, false);
    const bool wide = is_32(src);
    const int aw = integer(aw_arg), ah = integer(ah_arg), ow = integer(ow_arg), oh = integer(oh_arg);
    const std::pair<const char*, int> sizes[] = {
        {"avgwidth", aw}, {"avgheight", ah}, {"outwidth", ow}, {"outheight", oh}};
    for (int i = 0; i < 4; i++) {
        auto [name, value] = sizes[i];
        if (i < 2 && value < 1) capi::raise_format(PyExc_ValueError, "%s must be at least 1, not %d.", name, value);
        if (value < 0) capi::raise_format(PyExc_ValueError, "%s must not be negative, not %d.", name, value);
    }
    const int bytes = wide ? 4 : 3;
    pinned_view s = surface_view(src, "pysrc", bytes), d = surface_view(dst, "pydst", bytes);
    unlocked([&] {
        if (wide) px::pixellate<4>(s, d, aw, ah, ow, oh);
        else px::pixellate<3>(s, d, aw, ah, ow, oh);
    });
    return capi::none();
}

// map and linmap share everything but the conversion of their channels.
struct map_views {
    pinned_view src, dst;
};

map_views map_surfaces(PyObject* src, PyObject* dst, int bytes) {
    map_views v{surface_view(src, "pysrc", bytes), surface_view(dst, "pydst", bytes)};
    require_cover(v.dst, "pydst", v.src.w, v.src.h, "pysrc");
    return v;
}

owned map(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, dst, r, g, b, a] = capi::parse("map", args, kwds, {"pysrc", "pydst", "r", "g", "b", "a"});
    check_surfaces("map", {src, dst}, true);
    if (is_32(src)) {
        auto tr = table(r, "r", 256), tg = table(g, "g", 256), tb = table(b, "b", 256), ta = table(a, "a", 256);
        map_views v = map_surfaces(src, dst, 4);
        unlocked([&] { px::map32(v.src, v.dst, tr.data(), tg.data(), tb.data(), ta.data()); });
    } else {
        auto tr = table(r, "r", 256), tg = table(g, "g", 256), tb = table(b, "b", 256);
        map_views v = map_surfaces(src, dst, 3);
        unlocked([&] { px::map24(v.src, v.dst, tr.data(), tg.data(), tb.data()); });
    }
    return capi::none();
}

owned linmap(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, dst, r, g, b, a] = capi::parse("linmap", args, kwds, {"pysrc", "pydst", "r", "g", "b", "a"});
    check_surfaces("map", {src, dst}, true);
    if (is_32(src)) {
        const int mr = integer(r), mg = integer(g), mb = integer(b), ma = integer(a);
        map_views v = map_surfaces(src, dst, 4);
        unlocked([&] { px::linmap32(v.src, v.dst, mr, mg, mb, ma); });
    } else {
        const int mr = integer(r), mg = integer(g), mb = integer(b);
        map_views v = map_surfaces(src, dst, 3);
        unlocked([&] { px::linmap24(v.src, v.dst, mr, mg, mb); });
    }
    return capi::none();
}

owned alpha_munge(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, dst, srcchan_arg, dstchan_arg, amap_arg] =
        capi::parse("alpha_munge", args, kwds, {"pysrc", "pydst", "srcchan", "dstchan", "amap"});
    check_surfaces("alpha_munge", {src, dst}, true);
    // The destination is stepped by 4 bytes a pixel whatever its depth.
    if (!is_32(src)) capi::raise(PyExc_ValueError, "alpha_munge requires 32-bit surfaces, not 24-bit ones.");
    const int srcchan = integer(srcchan_arg), dstchan = integer(dstchan_arg);
    auto amap = table(amap_arg, "amap", 256);
    const std::pair<const char*, int> channels[] = {{"srcchan", srcchan}, {"dstchan", dstchan}};
    for (auto [name, value] : channels)
        if (value < 0 || value > 3) capi::raise_format(PyExc_ValueError, "%s must lie in 0 to 3, not %d.", name, value);
    pinned_view s = surface_view(src, "pysrc", 4), d = surface_view(dst, "pydst", 4);
    require_cover(s, "pysrc", d.w, d.h, "pydst");
    unlocked([&] { px::alpha_munge(s, d, 4, srcchan, dstchan, amap.data()); });
    return capi::none();
}

// The range of (b0*rmul + b1*gmul + b2*bmul + b3*amul) >> shift over all
// pixels; false when a sum can leave 32 bits.
bool staticgray_range(const int (&mul)[4], int shift, long long& lo, long long& hi) {
    long long sum_lo = 0, sum_hi = 0;
    for (int m : mul) {
        if (m < 0) sum_lo += 255LL * m;
        else sum_hi += 255LL * m;
    }
    if (sum_lo < INT32_MIN || sum_hi > INT32_MAX) return false;
    lo = sum_lo >> (shift & 31);
    hi = sum_hi >> (shift & 31);
    return true;
}

owned staticgray(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, dst, rmul, gmul, bmul, amul, shift_arg, vmap_arg] =
        capi::parse("staticgray", args, kwds, {"pysrc", "pydst", "rmul", "gmul", "bmul", "amul", "shift", "vmap"});
    const int mul[4] = {integer(rmul), integer(gmul), integer(bmul), integer(amul)};
    const int shift = integer(shift_arg);
    long long lo, hi;
    if (!staticgray_range(mul, shift, lo, hi))
        capi::raise(PyExc_ValueError, "rmul, gmul, bmul and amul must keep every weighted sum within 32 bits.");
    if (lo < 0)
        capi::raise(PyExc_ValueError, "vmap can't be indexed by a negative sum: rmul, gmul, bmul and amul give one.");
    auto vmap = table(vmap_arg, "vmap", Py_ssize_t(hi) + 1);
    pinned_view s = surface_view(src, "pysrc", 4), d = surface_view(dst, "pydst", 1);
    require_cover(s, "pysrc", d.w & 0xFFFF, d.h & 0xFFFF, "pydst");
    unlocked([&] { px::staticgray(s, d, mul[0], mul[1], mul[2], mul[3], shift, vmap.data()); });
    return capi::none();
}

// ------------------------------------------------------------ sub-pixel blit

// The sub-pixel entry declines every request: drawing falls to blit.
int subpixel32(PyObject*, PyObject*, float, float, int) { return 0; }

owned whole(PyObject* o) {
    if (PyInt_CheckExact(o)) return owned::borrow(o);
    return capi::int_of(o);
}

owned subpixel(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, dst, xoffset, yoffset, shift] =
        capi::parse("subpixel", args, kwds, {"pysrc", "pydst", "xoffset", "yoffset", "shift"});
    const float x = single(xoffset), y = single(yoffset);
    const int s = integer(shift);
    if (subpixel32(src, dst, x, y, s)) return capi::none();
    owned blit = capi::getattr(dst, "blit");
    owned position = capi::tuple_of(whole(xoffset).get(), whole(yoffset).get());
    capi::call(blit.get(), src, position.get());
    return capi::none();
}

// ------------------------------------------------------------ blurs

// Refuses boxes longer than the lines they run along.
void check_boxes(const px::box_sizes& sizes, int length, const char* name, const char* lines) {
    for (long long r : sizes.radius)
        if (2 * r + 1 > length)
            capi::raise_format(PyExc_ValueError,
                               "%s is too large: its box of %lld pixels is longer than the surface's %d-pixel %s.",
                               name, 2 * r + 1, length, lines);
}

owned blur(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, wrk, dst, xrad_arg, yrad_arg] =
        capi::parse("blur", args, kwds, {"pysrc", "pywrk", "pydst", "xrad", "yrad"}, 4);
    check_surfaces("blur", {src, wrk, dst}, true);
    PyObject* yrad_given = (!yrad_arg || yrad_arg == Py_None) ? xrad_arg : yrad_arg;
    if (below(xrad_arg, 0) || below(yrad_given, 0)) capi::raise(PyExc_Exception, "blur requires a positive radius.");
    const bool wide = is_32(src);
    const double xrad = capi::to_double(xrad_arg);
    const double yrad = yrad_given == xrad_arg ? xrad : capi::to_double(yrad_arg);
    // An object can compare as at least 0 and still convert to less.
    if (xrad < 0 || yrad < 0) capi::raise(PyExc_Exception, "blur requires a positive radius.");
    const int bytes = wide ? 4 : 3;
    pinned_view s = surface_view(src, "pysrc", bytes), w = surface_view(wrk, "pywrk", bytes),
                d = surface_view(dst, "pydst", bytes);
    if (w.w != s.w || w.h != s.h || d.w != s.w || d.h != s.h)
        capi::raise(PyExc_ValueError, "pywrk and pydst must have the size of pysrc.");
    const px::box_sizes xs = px::blur_boxes(float(xrad)), ys = px::blur_boxes(float(yrad));
    if (d.w > 0 && d.h > 0) {
        check_boxes(xs, d.w, "xrad", "rows");
        check_boxes(ys, d.h, "yrad", "columns");
    }
    auto pass = [&](const px::view& from, const px::view& to, long long r, bool vertical) {
        unlocked([&] {
            if (wide) px::linblur<4>(from, to, int(r), vertical);
            else px::linblur<3>(from, to, int(r), vertical);
        });
    };
    pass(s, w, xs.radius[0], false);
    pass(w, d, ys.radius[0], true);
    for (int k = 1; k < 3; k++) {
        pass(d, w, xs.radius[k], false);
        pass(w, d, ys.radius[k], true);
    }
    return capi::none();
}

owned linblur(PyObject*, PyObject* args, PyObject* kwds) {
    auto [src, dst, radius_arg, vertical_arg] =
        capi::parse("linblur", args, kwds, {"pysrc", "pydst", "radius", "vertical"}, 3);
    check_surfaces("linblur", {src, dst}, true);
    if (below(radius_arg, 1)) capi::raise(PyExc_Exception, "linblur requires a non-zero radius.");
    const bool wide = is_32(src);
    const int radius = integer(radius_arg);
    const bool vertical = vertical_arg && integer(vertical_arg) != 0;
    // An object can compare as at least 1 and still convert to less.
    if (radius < 1) capi::raise(PyExc_Exception, "linblur requires a non-zero radius.");
    const int bytes = wide ? 4 : 3;
    pinned_view s = surface_view(src, "pysrc", bytes), d = surface_view(dst, "pydst", bytes);
    if (s.w != d.w || s.h != d.h) capi::raise(PyExc_ValueError, "pydst must have the size of pysrc.");
    const long long length = vertical ? d.h : d.w;
    if (length > 0 && d.w > 0 && d.h > 0 && 2LL * radius + 1 > length)
        capi::raise_format(PyExc_ValueError,
                           "radius is too large: its box of %lld pixels is longer than the surface's %lld-pixel %s.",
                           2LL * radius + 1, length, vertical ? "columns" : "rows");
    unlocked([&] {
        if (wide) px::linblur<4>(s, d, radius, vertical);
        else px::linblur<3>(s, d, radius, vertical);
    });
    return capi::none();
}

// ------------------------------------------------------------ bilinear scaling

owned bilinear(PyObject*, PyObject* args, PyObject* kwds) {
    auto a = capi::parse("bilinear", args, kwds,
                         {"pysrc", "pydst", "source_xoff", "source_yoff", "source_width", "source_height", "dest_xoff",
                          "dest_yoff", "dest_width", "dest_height", "precise"},
                         2);
    PyObject *src = a[0], *dst = a[1];
    check_surfaces("bilinear", {src, dst}, false);
    owned zero = capi::py_float(0.0);
    std::array<owned, 10> values;
    for (int i = 2; i < 10; i++) values[i] = owned::borrow(a[i] ? a[i] : zero.get());
    // A size not given in full is the surface's own.
    for (auto [first, surface] : {std::pair{4, src}, std::pair{8, dst}}) {
        if (!a[first] || a[first] == Py_None || !a[first + 1] || a[first + 1] == Py_None) {
            auto size = capi::unpack<2>(capi::call_method(surface, "get_size").get());
            values[first] = size[0];
            values[first + 1] = size[1];
        }
    }
    px::scale_area area{};
    float* fields[] = {&area.sx, &area.sy, &area.sw, &area.sh, &area.dx, &area.dy, &area.dw, &area.dh};
    for (int i = 0; i < 8; i++) *fields[i] = single(values[i + 2].get());
    const bool wide = is_32(src);
    const bool precise = wide && a[10] && integer(a[10]) != 0;
    const int bytes = wide ? 4 : 3;
    pinned_view s = surface_view(src, "pysrc", bytes), d = surface_view(dst, "pydst", bytes);
    // Plain steps divide by the scaled size.
    if (!precise && d.w > 0 && d.h > 0 && (area.dw == 0.0f || area.dh == 0.0f))
        capi::raise(PyExc_ValueError, area.dw == 0.0f ? "dest_width must not be 0." : "dest_height must not be 0.");
    unlocked([&] {
        if (wide) px::scale<4>(s, d, precise, area);
        else px::scale<3>(s, d, precise, area);
    });
    return capi::none();
}

// ------------------------------------------------------------ transform, blends, colour matrix

owned transform(PyObject*, PyObject* args, PyObject* kwds) {
    auto a = capi::parse("transform", args, kwds,
                         {"pysrc", "pydst", "corner_x", "corner_y", "xdx", "ydx", "xdy", "ydy", "a", "precise"}, 8);
    PyObject *src = a[0], *dst = a[1];
    check_each({src, dst});
    const px::affine m{single(a[2]), single(a[3]), single(a[4]), single(a[5]), single(a[6]), single(a[7])};
    owned shifts = capi::call_method(src, "get_shifts");
    const int alpha_shift = integer(capi::item(shifts.get(), 3).get());
    const float alpha = a[8] ? single(a[8]) : 1.0f;
    const bool precise = a[9] && integer(a[9]) != 0;
    if (alpha_shift < 0 || alpha_shift > 31)
        capi::raise_format(PyExc_ValueError, "the alpha shift of pysrc must lie in 0 to 31, not %d.", alpha_shift);
    pinned_view s = surface_view(src, "pysrc", 4), d = surface_view(dst, "pydst", 4);
    unlocked([&] { px::transform32(s, d, m, alpha_shift, alpha, precise); });
    return capi::none();
}

// The destination's extent as the blend cores count it.
void require_sources(const px::view& d, std::initializer_list<std::pair<const px::view*, const char*>> sources) {
    for (auto [v, name] : sources) require_cover(*v, name, d.w & 0xFFFF, d.h & 0xFFFF, "pydst");
}

owned blend(PyObject*, PyObject* args, PyObject* kwds) {
    auto [srca, srcb, dst, alpha_arg] = capi::parse("blend", args, kwds, {"pysrca", "pysrcb", "pydst", "alpha"});
    check_each({srca, srcb, dst});
    const int alpha = integer(alpha_arg);
    pinned_view a = surface_view(srca, "pysrca", 4), b = surface_view(srcb, "pysrcb", 4),
                d = surface_view(dst, "pydst", 4);
    require_sources(d, {{&a, "pysrca"}, {&b, "pysrcb"}});
    unlocked([&] { px::blend32(a, b, d, alpha); });
    return capi::none();
}

owned imageblend(PyObject*, PyObject* args, PyObject* kwds) {
    auto [srca, srcb, dst, img, aoff_arg, amap_arg] =
        capi::parse("imageblend", args, kwds, {"pysrca", "pysrcb", "pydst", "pyimg", "aoff", "amap"});
    check_each({srca, srcb, dst, img});
    const int aoff = integer(aoff_arg);
    auto amap = table(amap_arg, "amap", 256);
    if (aoff < 0 || aoff > 3) capi::raise_format(PyExc_ValueError, "aoff must lie in 0 to 3, not %d.", aoff);
    pinned_view a = surface_view(srca, "pysrca", 4), b = surface_view(srcb, "pysrcb", 4),
                d = surface_view(dst, "pydst", 4), i = surface_view(img, "pyimg", 4);
    require_sources(d, {{&a, "pysrca"}, {&b, "pysrcb"}, {&i, "pyimg"}});
    unlocked([&] { px::imageblend32(a, b, d, i, aoff, amap.data()); });
    return capi::none();
}

owned colormatrix(PyObject*, PyObject* args, PyObject* kwds) {
    static const char* const names[] = {"pysrc", "pydst", "c00", "c01", "c02", "c03", "c04", "c10",
                                        "c11",   "c12",   "c13", "c14", "c20", "c21", "c22", "c23",
                                        "c24",   "c30",   "c31", "c32", "c33", "c34"};
    auto a = capi::parse("colormatrix", args, kwds, names);
    PyObject *src = a[0], *dst = a[1];
    check_each({src, dst});
    float c[20];
    for (int i = 0; i < 20; i++) c[i] = single(a[i + 2]);
    pinned_view s = surface_view(src, "pysrc", 4), d = surface_view(dst, "pydst", 4);
    require_sources(d, {{&s, "pysrc"}});
    unlocked([&] { px::colormatrix32(s, d, c); });
    return capi::none();
}

// ------------------------------------------------------------ module

PyMethodDef module_methods[] = {
    capi::method<&version>("version"),
    capi::method<&save_png>("save_png"),
    capi::method<&pixellate>("pixellate"),
    capi::method<&map>("map"),
    capi::method<&linmap>("linmap"),
    capi::method<&blur>("blur"),
    capi::method<&linblur>("linblur"),
    capi::method<&alpha_munge>("alpha_munge"),
    capi::method<&bilinear>("bilinear"),
    capi::method<&check>("check"),
    capi::method<&transform>("transform"),
    capi::method<&blend>("blend"),
    capi::method<&imageblend>("imageblend"),
    capi::method<&colormatrix>("colormatrix"),
    capi::method<&staticgray>("staticgray"),
    capi::method<&subpixel>("subpixel"),
    capi::end_of_methods,
};

// The binding's native functions.  A failure does not stop the later
// imports; the first one fails the module's import at the end.
void import_binding() {
    capi::import_attempts attempts;
    gorble_sdl2::import_binding_interface(binding, attempts);
    attempts.import_function(gorble_sdl2::published::to_rwops, to_rwops);
    attempts.attempt(
        [] { surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface)); });
    attempts.raise_first();
}

void init_body(PyObject* module) {
    this_module.bind(module);
    version_tuple = capi::tuple_of(6, 12, 0).release();
    owned gorble = capi::import_module("gorble");
    capi::add(module, "gorble", gorble);
    capi::add(module, "GorbleSurface", capi::getattr(gorble.get(), "Surface"));
    import_binding();
}

}  // namespace
}  // namespace tavik

PyMODINIT_FUNC init_tavik() { capi::init_module("_tavik", tavik::module_methods, tavik::init_body); }
