// gorble_sdl2.surface: locks and pixel access, the bounding rectangle of
// what is visible, and the buffer and view entries.
#include "src/gorble_sdl2/surface_module.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace gorble_sdl2::surface_module {

// ------------------------------------------------------------ locking and pixels

namespace {

// The list is made on first use and stored in the root's own field. The caller gets a borrowed
// pointer, good only while that field keeps the list.
PyObject* lock_list_of(Surface* root) {
    if (root->lock_list == Py_None) {
        owned fresh = capi::check(PyList_New(0));
        capi::set_field(root->lock_list, fresh.get());
    }
    return root->lock_list;
}

}  // namespace

// Both the owner entry and the SDL lock go on the outermost surface, so subsurfaces of one root
// share one list. Without an owner, the Surface itself is recorded.
owned lock(Surface* self, PyObject* args, PyObject* kwds) {
    auto [owner] = capi::parse("lock", args, kwds, {"lock"}, 0);
    Surface* root = root_of(self);
    const surface_pin pin = pinned(root);
    SDL_Surface* s = pin.get();
    if (!owner || owner == Py_None) owner = as_object(self);
    // Recorded before the SDL lock is taken: if the append raises, SDL's lock count has not moved.
    capi::append(lock_list_of(root), owner);
    SDL_LockSurface(s);
    return capi::none();
}

owned unlock(Surface* self, PyObject* args, PyObject* kwds) {
    auto [owner] = capi::parse("unlock", args, kwds, {"lock"}, 0);
    Surface* root = root_of(self);
    const surface_pin pin = pinned(root);
    SDL_Surface* s = pin.get();
    if (!owner || owner == Py_None) owner = as_object(self);
    // list.remove raises ValueError for an owner that is not listed, and SDL_UnlockSurface is then
    // not reached. This keeps a stray unlock from releasing another owner's lock.
    capi::call_method(lock_list_of(root), "remove", owner);
    SDL_UnlockSurface(s);
    return capi::none();
}

owned mustlock(Surface* self) { return capi::py_int((sdl(root_of(self))->flags & SDL_RLEACCEL) ? 1 : 0); }

// Answers True or None, never False; a list that has been emptied counts as unlocked.
owned get_locked(Surface* self) {
    if (self->lock_list != Py_None && capi::truth(self->lock_list)) return capi::py_bool(true);
    return capi::none();
}

// Hands out the live list, not a copy: a caller that changes it changes what unlock searches.
owned get_locks(Surface* self) { return owned::borrow(lock_list_of(root_of(self))); }

namespace {

// The checks every single-pixel method makes before it touches a pixel.
struct pixel_position {
    int x, y;
};

// The coordinates are converted before the SDL surface is read, since a conversion can run script
// code. On a surface 10 wide, x = 9 is the last accepted; negative values are refused, not counted
// from the end.
pixel_position position(Surface* self, PyObject* pos, PyObject* outside_error) {
    auto items = capi::unpack<2>(pos);
    int x = capi::to_int<int>(items[0].get());
    int y = capi::to_int<int>(items[1].get());
    SDL_Surface* s = sdl(self);
    if (x < 0 || x >= s->w || y < 0 || y >= s->h) capi::raise(outside_error, "Position outside surface.");
    if (s->format->BytesPerPixel != 4) raise_error("Surface has unsupported bytesize.");
    return {x, y};
}

// Needs a checked position and 4-byte pixels. The pitch is in bytes, so (3, 2) with a pitch of 64
// lies at 2 * 64 + 3 * 4 = 140. Widening before the product keeps it out of int overflow.
Uint32* pixel_at(SDL_Surface* s, pixel_position p) {
    return reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(p.y) * s->pitch +
                                     static_cast<std::ptrdiff_t>(p.x) * 4);
}

// Reads the pixel between the object's own lock and unlock.
Uint32 read_pixel(Surface* self, PyObject* pos, PyObject* outside_error) {
    // Checked before the lock, so a refused position leaves no lock behind.
    pixel_position p = position(self, pos, outside_error);
    capi::call_method(as_object(self), "lock");
    Uint32 value = *pixel_at(self->sdl_surface, p);
    capi::call_method(as_object(self), "unlock");
    return value;
}

}  // namespace

owned get_at(Surface* self, PyObject* pos) {
    const surface_pin pin = pinned(self);
    Uint32 value = read_pixel(self, pos, PyExc_IndexError);
    return capi::check(get_color(value, self->sdl_surface));
}

owned get_at_mapped(Surface* self, PyObject* pos) {
    const surface_pin pin = pinned(self);
    return capi::py_int(read_pixel(self, pos, PyExc_ValueError));
}

owned set_at(Surface* self, PyObject* args, PyObject* kwds) {
    auto [pos, color] = capi::parse("set_at", args, kwds, {"pos", "color"});
    const surface_pin pin = pinned(self);
    pixel_position p = position(self, pos, PyExc_ValueError);
    // The colour is mapped before the lock, so a bad colour raises with nothing to undo.
    Uint32 pixel = mapped(self->sdl_surface, color);
    capi::call_method(as_object(self), "lock");
    *pixel_at(self->sdl_surface, p) = pixel;
    capi::call_method(as_object(self), "unlock");
    return capi::none();
}

owned map_rgb(Surface* self, PyObject* color) {
    const surface_pin pin = pinned(self);
    return capi::py_int(mapped(pin.get(), color));
}

owned unmap_rgb(Surface* self, PyObject* value) {
    Uint32 pixel = capi::to_int<Uint32>(value, "uint32_t");
    const surface_pin pin = pinned(self);
    return capi::check(get_color(pixel, pin.get()));
}

namespace {

// The bounding-rectangle scan, by the format's own pixel size so that no
// read passes the end of a row.
template <int Bytes>
Uint32 load(const Uint8* p) {
    // memcpy reads the word without asking for alignment or breaking aliasing rules.
    if constexpr (Bytes == 4) {
        Uint32 v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (Bytes == 2) {
        Uint16 v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (Bytes == 3) {
        // Lowest byte first: 0x11, 0x22, 0x33 become 0x332211.
        return p[0] | (p[1] << 8) | (p[2] << 16);
    } else {
        return p[0];
    }
}

// Edges are inclusive. The found flag is needed because on a 1 x 1 surface the starting values
// equal those of a real hit.
struct bounds {
    int min_x, min_y, max_x, max_y;
    bool found;
};

// Needs a width and height of at least 1, as the corner test reads pixels at once. Alpha is
// compared in place under its mask, without shifting, so the threshold must sit in the same bits.
template <int Bytes>
void scan_visible(const Uint8* pixels, int pitch, int width, int height, Uint32 amask, Uint32 threshold, bounds& b) {
    auto visible = [&](const Uint8* row, int x) {
        return (load<Bytes>(row + static_cast<std::ptrdiff_t>(x) * Bytes) & amask) >= threshold;
    };
    const Uint8* last = pixels + static_cast<std::ptrdiff_t>(height - 1) * pitch;
    // Two visible opposite corners already span the whole surface. An alpha equal to the threshold
    // fails this strict test but passes the full scan, which gives the same box.
    if ((load<Bytes>(pixels) & amask) > threshold &&
        (load<Bytes>(last + static_cast<std::ptrdiff_t>(width - 1) * Bytes) & amask) > threshold) {
        b = {0, 0, width - 1, height - 1, true};
        return;
    }
    for (int y = 0; y < height; y++) {
        const Uint8* row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
        int left = 0;
        while (left < width && !visible(row, left)) left++;
        if (left == width) continue;
        // No lower bound is needed: this row has a visible pixel at left, where the walk stops at
        // the latest.
        int right = width - 1;
        while (!visible(row, right)) right--;
        b.min_x = std::min(b.min_x, left);
        b.max_x = std::max(b.max_x, right);
        b.min_y = std::min(b.min_y, y);
        b.max_y = std::max(b.max_y, y);
        b.found = true;
    }
}

}  // namespace

owned get_bounding_rect(Surface* self, PyObject* args, PyObject* kwds) {
    auto [min_alpha] = capi::parse("get_bounding_rect", args, kwds, {"min_alpha"}, capi::defaults(1));
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    const Uint32 amask = s->format->Amask;
    // Only numbers take part: a sequence times 0x01010101 would be repeated.
    if (!capi::is_number(min_alpha)) capi::raise(PyExc_TypeError, "an integer is required");
    // The product puts min_alpha in each byte, so the mask can pick it out wherever the alpha
    // lies: 128 gives 0x80808080, and a mask of 0xFF000000 leaves 0x80000000. With 0, every pixel
    // counts as visible.
    owned spread = capi::multiply(capi::py_int(0x01010101).get(), min_alpha);
    owned picked = capi::bit_and(spread.get(), capi::py_int(amask).get());
    const Uint32 threshold = capi::to_int<Uint32>(picked.get(), "uint32_t");

    const int width = s->w, height = s->h;
    // Without an alpha mask the whole surface is the answer; an empty one must also leave here,
    // before the scan.
    if (width == 0 || amask == 0 || height == 0) return make_rect(0, 0, width, height);

    bounds b{width - 1, height - 1, 0, 0, false};
    s = locked(self);  // a window's surface moved to a copy keeps its size and format
    if (const Uint8* pixels = static_cast<const Uint8*>(s->pixels)) {
        // The scan touches no Python objects. This scope ends before the unlock call, which needs
        // the interpreter lock again.
        capi::without_gil unlocked;
        switch (s->format->BytesPerPixel) {
            case 4: scan_visible<4>(pixels, s->pitch, width, height, amask, threshold, b); break;
            case 3: scan_visible<3>(pixels, s->pitch, width, height, amask, threshold, b); break;
            case 2: scan_visible<2>(pixels, s->pitch, width, height, amask, threshold, b); break;
            default: scan_visible<1>(pixels, s->pitch, width, height, amask, threshold, b); break;
        }
    }
    capi::call_method(as_object(self), "unlock");
    if (!b.found) return make_rect(0, 0, 0, 0);
    // The edges are inclusive, hence the + 1: columns 1 to 5 and rows 2 to 6 give (1, 2, 5, 5).
    return make_rect(b.min_x, b.min_y, std::min(width - b.min_x, b.max_x - b.min_x + 1),
                     std::min(height - b.min_y, b.max_y - b.min_y + 1));
}

// Arguments are parsed first, so a malformed call gets its argument error rather than this one.
owned get_view(Surface*, PyObject* args, PyObject* kwds) {
    capi::parse("get_view", args, kwds, {"kind"}, 0);
    raise_error("Surface.get_view is not supported.");
}

// The first byte of the pixels; 0 for a surface without pixel bytes.
owned get_buffer(Surface* self) {
    // No pin is held, as nothing between this read and the last use of the pixels runs script
    // code.
    SDL_Surface* s = sdl(self);
    if (!s->pixels || s->h <= 0 || s->pitch <= 0) return capi::py_int(0);
    return capi::py_int(*static_cast<const Uint8*>(s->pixels));
}

}  // namespace gorble_sdl2::surface_module
