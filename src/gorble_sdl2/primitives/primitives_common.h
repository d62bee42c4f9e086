// What every surface primitive shares: the clip rectangle, the must-lock
// rule, colour packing and mapping, and pixel addresses.  Private to the
// primitive sources.
#pragma once

#include "src/gorble_sdl2/primitives/primitives.h"

#include <algorithm>
#include <utility>

namespace gorble_sdl2::primitives::detail {

// The clip rectangle with inclusive edges, in 16-bit arithmetic as the run
// primitives compute them.
struct Clip {
    Sint16 left, right, top, bottom;
};

inline bool clip_empty(const SDL_Surface* s) { return s->clip_rect.w == 0 || s->clip_rect.h == 0; }

inline Clip clip_of(const SDL_Surface* s) {
    const SDL_Rect& c = s->clip_rect;
    return {Sint16(c.x), Sint16(c.x + c.w - 1), Sint16(c.y), Sint16(c.y + c.h - 1)};
}

// Orders a horizontal run and cuts it to the clip rectangle; false when
// nothing of it is inside (an empty clip rectangle included).
inline bool clip_run(const SDL_Surface* s, Sint16& x1, Sint16& x2, Sint16 y) {
    if (clip_empty(s)) return false;
    if (x1 > x2) std::swap(x1, x2);
    const Clip c = clip_of(s);
    if (x2 < c.left || x1 > c.right || y < c.top || y > c.bottom) return false;
    x1 = std::max(x1, c.left);
    x2 = std::min(x2, c.right);
    return true;
}

inline bool inside(const SDL_Surface* s, int x, int y) {
    const SDL_Rect& c = s->clip_rect;
    return x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
}

inline Uint32 pack(Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return (Uint32(r) << 24) | (Uint32(g) << 16) | (Uint32(b) << 8) | a;
}

// The colour value mapped into the surface's format, its alpha included.
inline Uint32 map(const SDL_Surface* s, Uint32 color) {
    return SDL_MapRGBA(s->format, Uint8(color >> 24), Uint8(color >> 16), Uint8(color >> 8), Uint8(color));
}
inline Uint32 map(const SDL_Surface* s, Uint32 color, Uint8 alpha) {
    return SDL_MapRGBA(s->format, Uint8(color >> 24), Uint8(color >> 16), Uint8(color >> 8), alpha);
}

// Locks the surface for the scope when SDL says it must be locked.
class Lock {
public:
    explicit Lock(SDL_Surface* s) : s_(SDL_MUSTLOCK(s) ? s : nullptr) {
        if (s_ && SDL_LockSurface(s_) < 0) {
            s_ = nullptr;
            failed_ = true;
        }
    }
    ~Lock() {
        if (s_) SDL_UnlockSurface(s_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool failed() const { return failed_; }

private:
    SDL_Surface* s_;
    bool failed_ = false;
};

inline Uint8* address(const SDL_Surface* s, int x, int y) {
    return static_cast<Uint8*>(s->pixels) + std::ptrdiff_t(y) * s->pitch + std::ptrdiff_t(x) * s->format->BytesPerPixel;
}

// The opaque write: the pixel value's low bytes, least significant first.
inline void store(Uint8* p, int bpp, Uint32 pixel) {
    switch (bpp) {
        case 1: *p = Uint8(pixel); break;
        case 2: *reinterpret_cast<Uint16*>(p) = Uint16(pixel); break;
        case 3:
            p[0] = Uint8(pixel);
            p[1] = Uint8(pixel >> 8);
            p[2] = Uint8(pixel >> 16);
            break;
        case 4: *reinterpret_cast<Uint32*>(p) = pixel; break;
        default: break;
    }
}

// Writes or blends single pixels of one colour, each clip-tested: the
// outline primitives map an opaque colour once and store it, and blend a
// translucent one through _putPixelAlpha.
class PixelWriter {
public:
    PixelWriter(SDL_Surface* s, Uint32 color) : s_(s), alpha_(Uint8(color)), pixel_(map(s, color)) {}
    void operator()(int x, int y) {
        if (alpha_ == 255) {
            if (inside(s_, x, y)) store(address(s_, x, y), s_->format->BytesPerPixel, pixel_);
        } else {
            result_ |= _putPixelAlpha(s_, Sint16(x), Sint16(y), pixel_, alpha_);
        }
    }
    int result() const { return result_; }

private:
    SDL_Surface* s_;
    Uint8 alpha_;
    Uint32 pixel_;
    int result_ = 0;
};

// One pixel at the colour's alpha, locking for itself: the degenerate case
// of several shapes.
inline int single_pixel(SDL_Surface* s, Sint16 x, Sint16 y, Uint32 color) {
    Lock lock(s);
    if (lock.failed()) return -1;
    return _putPixelAlpha(s, x, y, map(s, color), Uint8(color));
}

}  // namespace gorble_sdl2::primitives::detail
