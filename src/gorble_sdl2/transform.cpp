// gorble_sdl2.transform: whole-surface flips, scaled blits, rotation and
// zoom through the rotozoom library, smooth scaling and Scale2x.  The
// interpreter lock is released around the pixel loops and the native
// scaling calls; every Python-level call is made with it held.
#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/surface.h"

#include <SDL.h>
#include <SDL2/SDL2_rotozoom.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace gorble_sdl2 {
namespace {

using capi::owned;

capi::module_handle this_module;
PyTypeObject* surface_type;
SurfaceVtable* surface_vtable;

[[noreturn]] void raise_error(const char* message = nullptr) { raise_binding_error(this_module, message); }

// A blank surface with the source's depth and masks.
owned surface_like(PyObject* source, PyObject* size, PyObject* flags) {
    return capi::call(reinterpret_cast<PyObject*>(surface_type), size, flags, source);
}

// The rotozoom library computes sizes in int: far beyond any real surface,
// or for a value that is no number at all, it must not be asked.
constexpr double kLargestSide = 1 << 24;

double finite(PyObject* value, const char* name) {
    const double v = capi::to_double(value);
    if (!std::isfinite(v)) capi::raise_format(PyExc_ValueError, "Argument '%.200s' must be finite", name);
    return v;
}

void check_zoomed_size(const SDL_Surface* s, double zoom_x, double zoom_y, const char* name) {
    const double side = double(s->w + s->h) * std::max(std::fabs(zoom_x), std::fabs(zoom_y));
    if (side > kLargestSide)
        capi::raise_format(PyExc_ValueError, "Argument '%.200s' gives a surface larger than %d pixels a side", name,
                           int(kLargestSide));
}

// A new 8-bit surface gets a default palette of its own from SDL: one made
// from a palette surface takes the source's colours, and with them the
// colour key (an index into them) and the surface alpha.  Both hold SDL
// surfaces: the caller has refused empty ones.
void carry_palette(PyObject* source, PyObject* made) {
    SDL_Surface* src = reinterpret_cast<Surface*>(source)->sdl_surface;
    SDL_Surface* dst = reinterpret_cast<Surface*>(made)->sdl_surface;
    const SDL_Palette* from = src->format->palette;
    SDL_Palette* to = dst->format->palette;
    if (!from || !to) return;
    if (from != to) SDL_SetPaletteColors(to, from->colors, 0, std::min(from->ncolors, to->ncolors));
    {
        // Both live in the source's blit set-up, which another thread's
        // conversion of it clears for a while.
        const capi::thread_hold held(blit_state());
        Uint32 key;
        if (SDL_HasColorKey(src) && SDL_GetColorKey(src, &key) == 0) SDL_SetColorKey(dst, SDL_TRUE, key);
        Uint8 alpha;
        if (SDL_GetSurfaceAlphaMod(src, &alpha) == 0) SDL_SetSurfaceAlphaMod(dst, alpha);
    }
    reinterpret_cast<Surface*>(made)->alpha_enabled = reinterpret_cast<Surface*>(source)->alpha_enabled;
}

// The rotozoom library blits a source of any depth but 8 and 32 bits into
// a 32-bit copy of its own, and rotating an 8-bit one reads its colour
// key: both under the hold every SDL blit takes.
bool library_reads_setup(const SDL_Surface* s) { return s->format->BitsPerPixel != 32; }

// The rotozoom library reads the palette of every 8-bit surface it is
// given; a packed 8-bit format has none, so such a source is handed over as
// a 32-bit copy, the way the library itself widens other depths.  Owns the
// copy, if one was made.
class gfx_source {
public:
    explicit gfx_source(SDL_Surface* src) : surface_(src) {
        if (src->format->BitsPerPixel != 8 || src->format->palette) return;
        copy_ = converted_under_blit_hold(src, SDL_PIXELFORMAT_ABGR8888);
        if (!copy_) raise_error();
    }
    ~gfx_source() {
        if (copy_) free_under_blit_hold(copy_);
    }
    gfx_source(const gfx_source&) = delete;
    gfx_source& operator=(const gfx_source&) = delete;
    SDL_Surface* get() const { return copy_ ? copy_ : surface_; }

private:
    SDL_Surface* surface_;
    SDL_Surface* copy_ = nullptr;
};

// ------------------------------------------------------------ flip

// Whole pixels of the source's size, rows through each surface's pitch.
template <int Bytes>
void flip_pixels(const SDL_Surface* src, SDL_Surface* dst, bool flip_x, bool flip_y) {
    const int w = src->w, h = src->h;
    for (int y = 0; y < h; ++y) {
        const Uint8* from = static_cast<const Uint8*>(src->pixels) + std::ptrdiff_t(y) * src->pitch;
        Uint8* to = static_cast<Uint8*>(dst->pixels) + std::ptrdiff_t(flip_y ? h - 1 - y : y) * dst->pitch;
        if (!flip_x) {
            std::memcpy(to, from, std::size_t(w) * Bytes);
            continue;
        }
        Uint8* last = to + std::ptrdiff_t(w - 1) * Bytes;
        for (int x = 0; x < w; ++x)
            std::memcpy(last - std::ptrdiff_t(x) * Bytes, from + std::ptrdiff_t(x) * Bytes, Bytes);
    }
}

owned flip(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surface, xbool, ybool] = capi::parse("flip", args, kwds, {"surface", "xbool", "ybool"});
    const surface_pin source_pin = pinned_surface(surface, "surface", surface_type);
    const bool flip_x = capi::truth(xbool), flip_y = capi::truth(ybool);
    owned size = capi::call_method(surface, "get_size");
    owned flags = capi::call_method(surface, "get_flags");
    owned rv = surface_like(surface, size.get(), flags.get());
    // Read after the calls above, which can run script code; a get_size of a
    // subclass that answers () makes an empty result.
    SDL_Surface* src = filled_surface(surface, "surface");
    SDL_Surface* dst = filled_surface(rv.get(), "surface");
    // The surface like the source has its pixel size; a get_size of a
    // subclass could still make it smaller.
    if (dst->format->BytesPerPixel != src->format->BytesPerPixel || dst->w < src->w || dst->h < src->h)
        capi::raise(PyExc_ValueError, "Argument 'surface' reports a size other than its pixels'");
    carry_palette(surface, rv.get());
    {
        capi::without_gil unlocked;
        switch (src->format->BytesPerPixel) {
            case 1: flip_pixels<1>(src, dst, flip_x, flip_y); break;
            case 2: flip_pixels<2>(src, dst, flip_x, flip_y); break;
            case 3: flip_pixels<3>(src, dst, flip_x, flip_y); break;
            default: flip_pixels<4>(src, dst, flip_x, flip_y); break;
        }
    }
    return rv;
}

// ------------------------------------------------------------ scaled blits and rotozoom

owned scale(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surface, size, dest] = capi::parse("scale", args, kwds, {"surface", "size", "DestSurface"}, 2);
    const surface_pin source_pin = pinned_surface(surface, "surface", surface_type);
    surface_pin dest_pin;
    if (dest && dest != Py_None) dest_pin = pinned_surface(dest, "DestSurface", surface_type);
    owned out;
    if (!dest || capi::holds(dest, Py_None, Py_EQ)) {
        owned zero = capi::py_int(0);
        out = surface_like(surface, size, zero.get());
        filled_surface(out.get(), "size");  // the empty tuple makes an empty result
        carry_palette(surface, out.get());
    } else {
        out = owned::borrow(dest);
    }
    // Read after every call that can run script code.
    SDL_Surface* src = filled_surface(surface, "surface");
    SDL_Surface* to = surface_argument(out.get(), "DestSurface", surface_type);
    int rc;
    {
        const unlocked_blit unlocked;
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
        rc = SDL_UpperBlitScaled(src, nullptr, to, nullptr);
    }
    if (rc != 0) raise_error();
    return out;
}

owned rotozoom(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surface, angle_arg, scale_arg, smooth_arg] =
        capi::parse("rotozoom", args, kwds, {"surface", "angle", "scale", "smooth"}, 3);
    const surface_pin source_pin = pinned_surface(surface, "surface", surface_type);
    const double angle = finite(angle_arg, "angle");
    const double zoom = finite(scale_arg, "scale");
    const int smooth = smooth_arg ? capi::to_int<int>(smooth_arg) : 1;
    SDL_Surface* src = filled_surface(surface, "surface");  // after the conversions' script code
    check_zoomed_size(src, zoom, zoom, "scale");
    gfx_source source(src);
    SDL_Surface* made;
    {
        std::optional<capi::thread_hold> blitting;
        if (library_reads_setup(source.get())) blitting.emplace(blit_state());
        capi::without_gil unlocked;
        made = rotozoomSurface(source.get(), angle, zoom, smooth);
    }
    if (!made) raise_error();
    owned rv = adopt_surface(surface_type, made);
    carry_palette(surface, rv.get());
    return rv;
}

owned rotate(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surface, angle] = capi::parse("rotate", args, kwds, {"surface", "angle"});
    owned one = capi::py_float(1.0), zero = capi::py_int(0);
    return capi::call(this_module.global("rotozoom").get(), surface, angle, one.get(), zero.get());
}

owned smoothscale(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surface, size, dest] = capi::parse("smoothscale", args, kwds, {"surface", "size", "DestSurface"}, 2);
    const bool into = dest && dest != Py_None;
    // Both pinned: the size's conversions and the result's allocation (a
    // collection) can run script code.
    const surface_pin source_pin = pinned_surface(surface, "surface", surface_type);
    surface_pin dest_pin;
    if (into) dest_pin = pinned_surface(dest, "DestSurface", surface_type);
    const SDL_Surface* first = source_pin.get();
    const int w = first->w, h = first->h;
    auto factor = [size = size](long index, int extent) {
        owned item = capi::item(size, index);
        owned divisor = capi::py_float(double(extent));
        return capi::to_double(capi::divide(item.get(), divisor.get()).get());
    };
    const double scale_x = factor(0, w), scale_y = factor(1, h);
    // Read after the size's script code.
    SDL_Surface* src = filled_surface(surface, "surface");
    SDL_Surface* to = into ? filled_surface(dest, "DestSurface") : nullptr;
    if (!std::isfinite(scale_x) || !std::isfinite(scale_y))
        capi::raise(PyExc_ValueError, "Argument 'size' must be finite");
    check_zoomed_size(src, scale_x, scale_y, "size");
    gfx_source source(src);
    SDL_Surface* made;
    {
        std::optional<capi::thread_hold> blitting;
        if (library_reads_setup(source.get())) blitting.emplace(blit_state());
        capi::without_gil unlocked;
        made = rotozoomSurfaceXY(source.get(), 0.0, scale_x, scale_y, 1);
    }
    if (!made) raise_error();
    owned rv = adopt_surface(surface_type, made);
    carry_palette(surface, rv.get());
    if (to) {
        // An unscaled copy into the destination's corner; its result is not looked at.
        const unlocked_blit unlocked;
        SDL_SetSurfaceBlendMode(made, SDL_BLENDMODE_NONE);
        SDL_UpperBlit(made, nullptr, to, nullptr);
    }
    return rv;
}

// ------------------------------------------------------------ Scale2x

// Each source pixel becomes a 2 × 2 block, its corners taken from the
// neighbours where two of them agree; whole 32-bit words compared.
void scale2x_pixels(const SDL_Surface* src, SDL_Surface* dst, int width, int height) {
    const int w = src->w, h = src->h;
    if (w <= 0 || h <= 0) return;
    auto at = [&](int x, int y) {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(src->pixels) +
                                               std::ptrdiff_t(y) * src->pitch)[x];
    };
    auto put = [&](int x, int y, Uint32 v) {
        reinterpret_cast<Uint32*>(static_cast<Uint8*>(dst->pixels) + std::ptrdiff_t(y) * dst->pitch)[x] = v;
    };
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const Uint32 b = at(x, y - 1), d = at(x - 1, y), e = at(x, y), f = at(x + 1, y), hh = at(x, y + 1);
            Uint32 e0 = e, e1 = e, e2 = e, e3 = e;
            if (b != hh && d != f) {
                e0 = d == b ? d : e;
                e1 = b == f ? f : e;
                e2 = d == hh ? d : e;
                e3 = hh == f ? f : e;
            }
            put(2 * x, 2 * y, e0);
            put(2 * x + 1, 2 * y, e1);
            put(2 * x, 2 * y + 1, e2);
            put(2 * x + 1, 2 * y + 1, e3);
        }
    }
}

owned scale2x(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surface, dest] = capi::parse("scale2x", args, kwds, {"surface", "DestSurface"}, 1);
    const surface_pin source_pin = pinned_surface(surface, "surface", surface_type);
    surface_pin dest_pin;
    if (dest && dest != Py_None) dest_pin = pinned_surface(dest, "DestSurface", surface_type);
    owned four = capi::py_int(4);
    owned bytesize = capi::call_method(surface, "get_bytesize");
    if (capi::holds(bytesize.get(), four.get(), Py_NE)) raise_error("Surface has unsupported bytesize.");
    owned out;
    if (!dest || capi::holds(dest, Py_None, Py_EQ)) {
        owned two = capi::py_int(2), zero = capi::py_int(0);
        owned w = capi::multiply(capi::call_method(surface, "get_width").get(), two.get());
        owned h = capi::multiply(capi::call_method(surface, "get_height").get(), two.get());
        out = surface_like(surface, capi::tuple_of(w.get(), h.get()).get(), zero.get());
    } else {
        out = owned::borrow(dest);
    }
    surface_argument(out.get(), "DestSurface", surface_type);
    capi::call_method(surface, "lock");
    capi::call_method(out.get(), "lock");
    owned size = capi::call_method(surface, "get_size");
    auto [w_item, h_item] = capi::unpack<2>(size.get());
    const int width = capi::to_int<int>(w_item.get()), height = capi::to_int<int>(h_item.get());
    // Read after the locks and the size, which can run script code.
    SDL_Surface* src = filled_surface(surface, "surface");
    SDL_Surface* to = filled_surface(out.get(), "DestSurface");
    // The doubled image must fit the destination: refused, not clipped.
    if (src->format->BytesPerPixel != 4 || to->format->BytesPerPixel != 4 ||
        (width > 0 && height > 0 &&
         (std::int64_t(to->w) < 2 * std::int64_t(width) || std::int64_t(to->h) < 2 * std::int64_t(height)))) {
        capi::call_method(out.get(), "unlock");
        capi::call_method(surface, "unlock");
        capi::raise_format(PyExc_ValueError,
                           "Argument 'DestSurface' must have 4 bytes per pixel and at least %ldx%ld pixels "
                           "(got %dx%d with %d)",
                           2 * long(width), 2 * long(height), to->w, to->h, to->format->BytesPerPixel);
    }
    {
        capi::without_gil unlocked;
        scale2x_pixels(src, to, width, height);
    }
    capi::call_method(out.get(), "unlock");
    capi::call_method(surface, "unlock");
    return out;
}

PyMethodDef module_methods[] = {
    capi::method<&flip>("flip"),
    capi::method<&scale>("scale"),
    capi::method<&rotate>("rotate"),
    capi::method<&rotozoom>("rotozoom"),
    capi::method<&scale2x>("scale2x"),
    capi::method<&smoothscale>("smoothscale"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::import_type<Surface>("gorble_sdl2.surface", "Surface", surface_type, surface_vtable);
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC inittransform() {
    capi::init_module("gorble_sdl2.transform", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
