// Surface primitives: single pixels and the blend, horizontal and vertical
// runs, rectangle outlines and boxes, and the plain, anti-aliased and thick
// lines.
#include "src/gorble_sdl2/primitives/primitives.h"

#include "src/gorble_sdl2/primitives/primitives_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace gorble_sdl2::primitives {

using namespace detail;

namespace {

// d moved toward s by floor((s - d) * a / 256); >> of a negative int
// rounds toward minus infinity.
inline int mix(int d, int s, int a) { return d + (((s - d) * a) >> 8); }

// Every channel of a 2- or 4-byte pixel at its mask and shift, the alpha
// channel too when the format has one; bits outside the masks become 0.
inline Uint32 blend_masked(Uint32 d, Uint32 s, const SDL_PixelFormat* f, int a) {
    Uint32 out = 0;
    // Works on the channel's own range, not on 8 bits. With a 5-bit red at shift 11, going from 0
    // to 31 at alpha 128 gives 31 * 128 >> 8 = 15, put back as 0x7800. The final mask keeps a
    // result from spilling into a neighbouring channel.
    auto channel = [&](Uint32 mask, Uint8 shift) {
        const int dc = int((d & mask) >> shift), sc = int((s & mask) >> shift);
        out |= (Uint32(mix(dc, sc, a)) << shift) & mask;
    };
    channel(f->Rmask, f->Rshift);
    channel(f->Gmask, f->Gshift);
    channel(f->Bmask, f->Bshift);
    if (f->Amask) channel(f->Amask, f->Ashift);
    return out;
}

// A palettised pixel: the palette colours blended, mapped back to an index.
// An index outside the palette is left alone.
inline void blend_indexed(Uint8* p, const SDL_PixelFormat* f, const SDL_Color& s, int a) {
    // The blend is done on colours, since index numbers have no order that could be mixed.
    // SDL_MapRGB then picks the closest palette entry, so a faint blend may map back to the index
    // already there and change nothing.
    const SDL_Palette* palette = f->palette;
    if (*p >= palette->ncolors) return;
    const SDL_Color& d = palette->colors[*p];
    *p = Uint8(SDL_MapRGB(f, Uint8(mix(d.r, s.r, a)), Uint8(mix(d.g, s.g, a)), Uint8(mix(d.b, s.b, a))));
}

// A 3-byte pixel: each channel is the byte at shift / 8; all are read
// before any is written.
inline void blend_bytes3(Uint8* p, const SDL_PixelFormat* f, Uint32 s, int a) {
    const int ro = f->Rshift / 8, go = f->Gshift / 8, bo = f->Bshift / 8;
    const int dr = p[ro], dg = p[go], db = p[bo];
    p[ro] = Uint8(mix(dr, static_cast<int>((s >> f->Rshift) & 0xFF), a));
    p[go] = Uint8(mix(dg, static_cast<int>((s >> f->Gshift) & 0xFF), a));
    p[bo] = Uint8(mix(db, static_cast<int>((s >> f->Bshift) & 0xFF), a));
}

// The channels of a 32-bit format are whole bytes: the row kernels apply.
// Returns the bytes that are channels, or 0 when they do not.
Uint32 byte_channels(const SDL_PixelFormat* f) {
    // A channel qualifies when it is exactly eight bits wide and starts on a byte boundary. Masks
    // 0xFF0000, 0xFF00 and 0xFF without alpha give 0x00FFFFFF, while a format with 10-bit channels
    // gives 0 and is left to blend_masked.
    auto whole_byte = [](Uint32 mask, Uint8 shift) { return shift % 8 == 0 && mask == (Uint32(0xFF) << shift); };
    if (!whole_byte(f->Rmask, f->Rshift) || !whole_byte(f->Gmask, f->Gshift) || !whole_byte(f->Bmask, f->Bshift))
        return 0;
    if (f->Amask && !whole_byte(f->Amask, f->Ashift)) return 0;
    return f->Rmask | f->Gmask | f->Bmask | f->Amask;
}

// A palettised surface without a palette is not drawn on.
inline bool drawable(const SDL_Surface* s) {
    const int bpp = s->format->BytesPerPixel;
    return bpp >= 1 && bpp <= 4 && (bpp != 1 || s->format->palette);
}

// Opaque rows x1..x2 of y1..y2, already clipped, surface locked.
void fill_rect(SDL_Surface* s, int x1, int y1, int x2, int y2, Uint32 pixel) {
    // Both corners are inclusive, hence the + 1 in the width. Nothing is clipped or locked here,
    // so a caller that passes unclipped corners makes this write outside the pixel buffer.
    const int bpp = s->format->BytesPerPixel;
    const int width = x2 - x1 + 1;  // clipped to the surface: fits
    const std::size_t n = std::size_t(width);
    for (int y = y1; y <= y2; ++y) {
        Uint8* p = address(s, x1, y);
        switch (bpp) {
            case 1: std::memset(p, Uint8(pixel), n); break;
            case 2: std::fill_n(reinterpret_cast<Uint16*>(p), n, Uint16(pixel)); break;
            case 3:
                for (std::size_t i = 0; i < n; ++i, p += 3) store(p, 3, pixel);
                break;
            case 4: fill_row32(reinterpret_cast<Uint32*>(p), n, pixel); break;
            default: return;
        }
    }
}

}  // namespace

// ------------------------------------------------------------ pixels

int fastPixelColor(SDL_Surface* dst, Sint16 x, Sint16 y, Uint32 pixel) {
    // Stores a pixel value that is already in the surface's format, with no blending. A point
    // outside the clip rectangle counts as success and returns 0; only a failed lock gives -1.
    Lock lock(dst);
    if (lock.failed()) return -1;
    const Clip c = clip_of(dst);
    if (x >= c.left && x <= c.right && y >= c.top && y <= c.bottom)
        store(address(dst, x, y), dst->format->BytesPerPixel, pixel);
    return 0;
}

// Blends one mapped pixel by a separate alpha. It takes no lock itself, so callers must hold one
// around it. Because points that fail the inside test are skipped quietly, the line walks below
// can pass coordinates without checking them first.
int _putPixelAlpha(SDL_Surface* dst, Sint16 x, Sint16 y, Uint32 pixel, Uint8 alpha) {
    if (!dst) return -1;
    if (!inside(dst, x, y) || !drawable(dst)) return 0;
    const SDL_PixelFormat* f = dst->format;
    Uint8* p = address(dst, x, y);
    switch (f->BytesPerPixel) {
        case 1:
            // Opaque pixels are stored directly here and in the other depths because mix never
            // quite arrives at alpha 255: from 0 to 255 it gives 255 * 255 >> 8 = 254. An opaque
            // index is also written without a palette search.
            if (alpha == 255) *p = Uint8(pixel);
            else if (pixel < Uint32(f->palette->ncolors)) blend_indexed(p, f, f->palette->colors[pixel], alpha);
            break;
        case 2: {
            auto* q = reinterpret_cast<Uint16*>(p);
            *q = alpha == 255 ? Uint16(pixel) : Uint16(blend_masked(*q, pixel, f, alpha));
            break;
        }
        case 3:
            if (alpha == 255) {
                p[f->Rshift / 8] = Uint8(pixel >> f->Rshift);
                p[f->Gshift / 8] = Uint8(pixel >> f->Gshift);
                p[f->Bshift / 8] = Uint8(pixel >> f->Bshift);
            } else {
                blend_bytes3(p, f, pixel, alpha);
            }
            break;
        case 4: {
            auto* q = reinterpret_cast<Uint32*>(p);
            *q = alpha == 255 ? pixel : blend_masked(*q, pixel, f, alpha);
            break;
        }
    }
    return 0;
}

// Takes inclusive corners that must already be clipped, on a surface the caller has locked. It has
// no shortcut for alpha 255, where mix would stop just short of the colour, so the callers send
// opaque fills to fill_rect instead. Reversed corners draw nothing.
int _filledRectAlpha(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 pixel, Uint8 alpha) {
    if (x1 > x2 || y1 > y2 || !drawable(dst)) return 0;
    const SDL_PixelFormat* f = dst->format;
    const int width = x2 - x1 + 1;  // 16-bit corners: fits
    const std::size_t n = std::size_t(width);
    switch (f->BytesPerPixel) {
        case 1: {
            // The source index is checked once for the whole rectangle, before it is used to read
            // the palette; blend_indexed checks each destination index itself.
            if (pixel >= Uint32(f->palette->ncolors)) return 0;
            const SDL_Color s = f->palette->colors[pixel];
            for (int y = y1; y <= y2; ++y) {
                Uint8* p = address(dst, x1, y);
                for (std::size_t i = 0; i < n; ++i) blend_indexed(p + i, f, s, alpha);
            }
            break;
        }
        case 2:
            for (int y = y1; y <= y2; ++y) {
                auto* p = reinterpret_cast<Uint16*>(address(dst, x1, y));
                for (std::size_t i = 0; i < n; ++i) p[i] = Uint16(blend_masked(p[i], pixel, f, alpha));
            }
            break;
        case 3:
            for (int y = y1; y <= y2; ++y) {
                Uint8* p = address(dst, x1, y);
                for (std::size_t i = 0; i < n; ++i) blend_bytes3(p + 3 * i, f, pixel, alpha);
            }
            break;
        case 4:
            // The format is examined once per rectangle, not per pixel. A nonzero mask selects the
            // row kernel; zero means that some channel is not a whole byte, and the general masked
            // blend is used.
            if (const Uint32 keep = byte_channels(f)) {
                for (int y = y1; y <= y2; ++y)
                    blend_row32(reinterpret_cast<Uint32*>(address(dst, x1, y)), n, pixel, keep, alpha);
            } else {
                for (int y = y1; y <= y2; ++y) {
                    auto* p = reinterpret_cast<Uint32*>(address(dst, x1, y));
                    for (std::size_t i = 0; i < n; ++i) p[i] = blend_masked(p[i], pixel, f, alpha);
                }
            }
            break;
    }
    return 0;
}

int pixelRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    // Full alpha can skip blending, so the colour is mapped here and stored as it is. Other alphas
    // travel in the packed colour, whose low byte is the alpha.
    if (a == 255) return fastPixelColor(dst, x, y, SDL_MapRGBA(dst->format, r, g, b, 255));
    return single_pixel(dst, x, y, pack(r, g, b, a));
}

// ------------------------------------------------------------ runs and boxes

int hlineColor(SDL_Surface* dst, Sint16 x1, Sint16 x2, Sint16 y, Uint32 color) {
    // Clipping has to come before the fills, because neither fill_rect nor _filledRectAlpha checks
    // its bounds.
    if (!clip_run(dst, x1, x2, y)) return 0;
    const Uint8 alpha = Uint8(color);
    Lock lock(dst);
    if (lock.failed()) return -1;
    if (alpha == 255) fill_rect(dst, x1, y, x2, y, map(dst, color));
    else _filledRectAlpha(dst, x1, y, x2, y, map(dst, color), alpha);
    return 0;
}

int hlineRGBA(SDL_Surface* dst, Sint16 x1, Sint16 x2, Sint16 y, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return hlineColor(dst, x1, x2, y, pack(r, g, b, a));
}

int vlineColor(SDL_Surface* dst, Sint16 x, Sint16 y1, Sint16 y2, Uint32 color) {
    if (clip_empty(dst)) return 0;
    const Clip c = clip_of(dst);
    if (x < c.left || x > c.right) return 0;
    // The ends are ordered first because the rejection and the clamping below both assume y1 <=
    // y2. With a clip of 0 to 99, a run given as 150 to -10 becomes -10 to 150 and then 0 to 99.
    if (y1 > y2) std::swap(y1, y2);
    if (y2 < c.top || y1 > c.bottom) return 0;
    y1 = std::max(y1, c.top);
    y2 = std::min(y2, c.bottom);
    const Uint8 alpha = Uint8(color);
    Lock lock(dst);
    if (lock.failed()) return -1;
    if (alpha == 255) fill_rect(dst, x, y1, x, y2, map(dst, color));
    else _filledRectAlpha(dst, x, y1, x, y2, map(dst, color), alpha);
    return 0;
}

int vlineRGBA(SDL_Surface* dst, Sint16 x, Sint16 y1, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return vlineColor(dst, x, y1, y2, pack(r, g, b, a));
}

int rectangleColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color) {
    if (!dst) return -1;
    if (clip_empty(dst)) return 0;
    // Outlines without width or height are handed on as a point or a single run. Otherwise two
    // opposite sides would fall on the same pixels and a translucent colour would be blended there
    // twice. The corners are not clipped here: moving them to the clip edge would draw a side that
    // really lies outside.
    if (x1 == x2 && y1 == y2) return single_pixel(dst, x1, y1, color);
    if (x1 == x2) return vlineColor(dst, x1, y1, y2, color);
    if (y1 == y2) return hlineColor(dst, x1, x2, y1, color);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // The sides leave out the corners, so no pixel is drawn twice.
    int result = hlineColor(dst, x1, x2, y1, color);
    result |= hlineColor(dst, x1, x2, y2, color);
    // An outline two rows high has no sides left. With y1 = 4 and y2 = 5 the side would run from 5
    // to 4, and vlineColor would swap those ends and draw the corners again.
    if (y1 + 1 <= y2 - 1) {
        result |= vlineColor(dst, x1, Sint16(y1 + 1), Sint16(y2 - 1), color);
        result |= vlineColor(dst, x2, Sint16(y1 + 1), Sint16(y2 - 1), color);
    }
    // The results are joined with |, so a -1 from one side survives whatever the others return.
    return result;
}

int rectangleRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return rectangleColor(dst, x1, y1, x2, y2, pack(r, g, b, a));
}

int boxColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color) {
    if (clip_empty(dst)) return 0;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const Clip c = clip_of(dst);
    if (x2 < c.left || x1 > c.right || y2 < c.top || y1 > c.bottom) return 0;
    // Unlike the outline, a filled box may be cut to the clip rectangle up front, since its
    // visible part is again a box. The cut can leave a single column or row: x from -10 to 0 with
    // the clip starting at 0 becomes 0 to 0 and goes to vlineColor, which does its own locking.
    x1 = std::max(x1, c.left);
    x2 = std::min(x2, c.right);
    y1 = std::max(y1, c.top);
    y2 = std::min(y2, c.bottom);
    if (x1 == x2 && y1 == y2) return single_pixel(dst, x1, y1, color);
    if (x1 == x2) return vlineColor(dst, x1, y1, y2, color);
    if (y1 == y2) return hlineColor(dst, x1, x2, y1, color);
    const Uint8 alpha = Uint8(color);
    Lock lock(dst);
    if (lock.failed()) return -1;
    if (alpha == 255) fill_rect(dst, x1, y1, x2, y2, map(dst, color));
    else _filledRectAlpha(dst, x1, y1, x2, y2, map(dst, color), alpha);
    return 0;
}

int boxRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return boxColor(dst, x1, y1, x2, y2, pack(r, g, b, a));
}

// ------------------------------------------------------------ lines

namespace {

// Region codes against the clip rectangle: 1 left, 2 right, 4 below, 8 above.
int region(const Clip& c, Sint16 x, Sint16 y) {
    // The clip bounds are inclusive, so a point on the edge has code 0. A point can be outside on
    // two sides at once; left and above together give 9.
    int code = x < c.left ? 1 : x > c.right ? 2 : 0;
    if (y < c.top) code |= 8;
    else if (y > c.bottom) code |= 4;
    return code;
}

// Cuts the line to the clip rectangle; false when nothing of it is inside.
// Rounding can make the cut points step back and forth across an edge; a
// bound on the passes ends that, rejecting the line.
bool clip_line(const SDL_Surface* dst, Sint16& x1, Sint16& y1, Sint16& x2, Sint16& y2) {
    if (clip_empty(dst)) return false;
    const Clip c = clip_of(dst);
    for (int pass = 0; pass < 64; ++pass) {
        int code1 = region(c, x1, y1), code2 = region(c, x2, y2);
        if (!(code1 | code2)) return true;
        // A shared bit means that both ends lie beyond the same edge, so the line cannot cross the
        // rectangle. This also guards the arithmetic below: a horizontal line above or below the
        // clip is rejected here, so the divisions by m are not reached with a slope of 0.
        if (code1 & code2) return false;
        // After this swap the first end is the one outside, and only that end needs cutting. The
        // ends may therefore come back to the caller in exchanged order.
        if (!code1) {
            std::swap(x1, x2);
            std::swap(y1, y2);
            std::swap(code1, code2);
        }
        // The slope is taken again from the current, already rounded ends on each pass. For a line
        // from (-10, 0) to (10, 20) and a left edge of 0, m is 1 and the first end moves to (0,
        // 10). The 1.0 for a vertical line is only a placeholder, as its x is left alone below.
        const float m = x2 != x1 ? float(y2 - y1) / float(x2 - x1) : 1.0f;
        if (code1 & 1) {
            y1 = Sint16(y1 + int(m * float(c.left - x1)));
            x1 = c.left;
        } else if (code1 & 2) {
            y1 = Sint16(y1 + int(m * float(c.right - x1)));
            x1 = c.right;
        } else if (code1 & 4) {
            if (x2 != x1) x1 = Sint16(x1 + int(float(c.bottom - y1) / m));
            y1 = c.bottom;
        } else {
            if (x2 != x1) x1 = Sint16(x1 + int(float(c.top - y1) / m));
            y1 = c.top;
        }
    }
    return false;
}

}  // namespace

int lineColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color) {
    // Clipping works on the local copies of the ends. The cases are sorted out afterwards, because
    // a slanted line may be cut down to a point or to a straight run.
    if (!clip_line(dst, x1, y1, x2, y2)) return 0;
    if (x1 == x2 && y1 == y2) return single_pixel(dst, x1, y1, color);
    if (x1 == x2) return vlineColor(dst, x1, y1, y2, color);
    if (y1 == y2) return hlineColor(dst, x1, x2, y1, color);
    Lock lock(dst);
    if (lock.failed()) return -1;
    const int sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
    const Uint8 alpha = Uint8(color);
    if (alpha == 255) {
        if (!drawable(dst)) return 0;
        const int bpp = dst->format->BytesPerPixel;
        const Uint32 pixel = map(dst, color);
        const int nx = std::abs(x2 - x1) + 1, ny = std::abs(y2 - y1) + 1;
        const std::ptrdiff_t step_x = std::ptrdiff_t(sx) * bpp, step_y = std::ptrdiff_t(sy) * dst->pitch;
        // The walk moves a byte pointer instead of coordinates: each pixel takes one step along
        // the longer axis and, when the accumulator fills, one along the shorter. No bounds are
        // checked per pixel, which relies on both ends having been clipped.
        const bool x_major = nx >= ny;
        const int major = x_major ? nx : ny, minor = x_major ? ny : nx;
        const std::ptrdiff_t major_step = x_major ? step_x : step_y, minor_step = x_major ? step_y : step_x;
        Uint8* p = address(dst, x1, y1);
        // From (0, 0) to (4, 1), major is 5 and minor is 2. The accumulator runs 2, 4, 6, and the
        // 6 wraps to 1 and moves down a row, so the five pixels have y = 0, 0, 0, 1, 1.
        int accumulator = 0;
        for (int k = 0; k < major; ++k) {
            store(p, bpp, pixel);
            accumulator += minor;
            if (accumulator >= major) {
                accumulator -= major;
                p += minor_step;
            }
            p += major_step;
        }
        return 0;
    }
    // The midpoint form: it may choose other pixels than the opaque walk.
    const Uint32 pixel = map(dst, color);
    // Both extents are doubled so that half a pixel stays a whole number in the error term d.
    const int ax = 2 * std::abs(x2 - x1), ay = 2 * std::abs(y2 - y1);
    int x = x1, y = y1;
    if (ax > ay) {
        int d = ay - ax / 2;
        while (x != x2) {
            _putPixelAlpha(dst, Sint16(x), Sint16(y), pixel, alpha);
            // A tie steps only when walking to the right. From (0, 0) to (4, 2) and from (4, 2)
            // back to (0, 0), this rule picks the same pixels: (0, 0), (1, 1), (2, 1), (3, 2) and
            // (4, 2).
            if (d > 0 || (d == 0 && sx == 1)) {
                y += sy;
                d -= ax;
            }
            x += sx;
            d += ay;
        }
    } else {
        int d = ax - ay / 2;
        while (y != y2) {
            _putPixelAlpha(dst, Sint16(x), Sint16(y), pixel, alpha);
            if (d > 0 || (d == 0 && sy == 1)) {
                x += sx;
                d -= ay;
            }
            y += sy;
            d += ax;
        }
    }
    // The loops stop before the end point, so it is drawn here, once.
    _putPixelAlpha(dst, Sint16(x), Sint16(y), pixel, alpha);
    return 0;
}

int lineRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return lineColor(dst, x1, y1, x2, y2, pack(r, g, b, a));
}

int _aalineColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color, int draw_endpoint) {
    if (clip_empty(dst) || !clip_line(dst, x1, y1, x2, y2)) return 0;
    // The walk below runs from the upper end to the lower, so y only grows and just the x
    // direction needs a sign.
    const bool first_upper = y1 <= y2;
    const int ux = first_upper ? x1 : x2, uy = first_upper ? y1 : y2;
    const int lx = first_upper ? x2 : x1, ly = first_upper ? y2 : y1;
    int dx = lx - ux;
    const int dy = ly - uy;
    if (dx == 0) return vlineColor(dst, x1, y1, y2, color);
    if (dy == 0) return hlineColor(dst, x1, x2, y1, color);
    // dx still has its sign here, so this takes only the diagonal that goes down to the right; the
    // other diagonal goes through the general loop.
    if (draw_endpoint && dx == dy) return lineColor(dst, x1, y1, x2, y2, color);

    const int sx = dx < 0 ? -1 : 1;
    dx = std::abs(dx);
    Lock lock(dst);
    if (lock.failed()) return -1;
    const int a = Uint8(color);
    auto blend = [&](int x, int y, int weight) {
        return _putPixelAlpha(dst, Sint16(x), Sint16(y), map(dst, color, Uint8(weight)), Uint8(weight));
    };
    int result = blend(x1, y1, a);
    Uint32 e = 0;
    if (dy > dx) {
        // The sideways move per row is held as a fraction of 2^32, so that e overflows exactly
        // when a whole pixel has been covered. With dx = 1 and dy = 4, inc is 0x40000000.
        const Uint32 inc = ((Uint32(dx) << 16) / Uint32(dy)) << 16;
        int xa = ux, xb = ux + sx;
        for (int y = uy + 1; y < ly; ++y) {
            const Uint32 old = e;
            e += inc;
            // A sum no larger than before means that e wrapped, as 0xC0000000 + 0x40000000 wraps
            // to 0; the pair of columns then moves on by one.
            if (e <= old) {
                xa = xb;
                xb += sx;
            }
            // The top byte of e divides the alpha between the two neighbours. For e = 0x40000000
            // and a = 255, w is 64, so the near column gets 191 * 255 >> 8 = 190 and the far one
            // 63.
            const int w = int(e >> 24);
            result |= blend(xa, y, ((255 - w) * a) >> 8);
            result |= blend(xb, y, (w * a) >> 8);
        }
    } else {
        // The exact diagonal has inc 0, so y advances at every column.
        const Uint32 inc = ((Uint32(dy) << 16) / Uint32(dx)) << 16;
        int ya = uy, yb = uy + 1;
        int x = ux;
        for (int i = 1; i < dx; ++i) {
            x += sx;
            const Uint32 old = e;
            e += inc;
            if (e <= old) {
                ya = yb;
                ++yb;
            }
            const int w = int(e >> 24);
            result |= blend(x, ya, ((255 - w) * a) >> 8);
            result |= blend(x, yb, (w * a) >> 8);
        }
    }
    // The first point was drawn before the loops, and they leave out both end rows or columns, so
    // with draw_endpoint 0 the point (x2, y2) stays undrawn.
    if (draw_endpoint) result |= blend(x2, y2, a);
    return result;
}

int aalineRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return _aalineColor(dst, x1, y1, x2, y2, pack(r, g, b, a), 1);
}

// ------------------------------------------------------------ thick lines
// Murphy's modification of Bresenham's algorithm: the line is covered by
// parallel one-pixel lines, stepped perpendicular to it.

namespace {

// State shared by the steps of one thick line. _murphyWideline works out the extents and error
// constants before it calls _murphyParaline, which only reads them.
struct WideLine {
    Uint32 color;
    SDL_Surface* dst;
    int u, v;  // extents along the major and minor axes
    int U2, V2, D, T;
    int steep;   // u and v were exchanged
    int rising;  // y decreases as x increases
    // Ends of the first and last parallel lines of a pass, for joining
    // consecutive segments of a polyline.
    Sint16 first1x, first1y, first2x, first2y, last1x, last1y, last2x, last2y;
};

// Draws one of the parallel lines, u + 1 pixels long. ea sets the starting error, which keeps
// neighbouring lines in step. With u = 4, v = 2 and ea = 0, T is 0 and d alternates between 0 and
// 4, so straight and diagonal steps alternate: (0, 0), (1, 0), (2, 1), (3, 1), (4, 2).
void _murphyParaline(WideLine* m, Sint16 x, Sint16 y, int ea) {
    Lock lock(m->dst);  // as the walk has always done, a failed lock is not checked
    const Uint32 pixel = map(m->dst, m->color);
    const Uint8 alpha = Uint8(m->color);
    int d = -ea;
    for (int p = 0; p <= m->u; ++p) {
        _putPixelAlpha(m->dst, x, y, pixel, alpha);
        if (d <= m->T) {
            if (m->steep) y = Sint16(y + (m->rising ? -1 : 1));
            else x = Sint16(x + 1);
            d += m->V2;
        } else {
            x = Sint16(x + 1);
            y = Sint16(y + (m->rising ? -1 : 1));
            d += m->D;
        }
    }
}

// Pass 0 fills both sets of ends; a later pass replaces only the last set and keeps the first.
void _murphyIteration(WideLine* m, Sint16 first_x, Sint16 first_y, Sint16 last_x, Sint16 last_y, int pass) {
    if (pass == 0) {
        m->first1x = first_x;
        m->first1y = first_y;
        m->first2x = last_x;
        m->first2y = last_y;
    }
    m->last1x = first_x;
    m->last1y = first_y;
    m->last2x = last_x;
    m->last2y = last_y;
}

void _murphyWideline(WideLine* m, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 width, int pass) {
    int u = x2 - x1, v = y2 - y1;
    // Ordering the ends from left to right leaves only rising and steep to tell the directions
    // apart, which is why the walks never need to handle a shrinking major x.
    if (u < 0) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        u = -u;
        v = -v;
    }
    m->rising = v < 0;
    if (v < 0) v = -v;
    m->steep = v > u;
    if (m->steep) std::swap(u, v);
    m->u = u;
    m->v = v;
    m->U2 = 2 * u;
    m->V2 = 2 * v;
    m->D = m->V2 - m->U2;
    m->T = u - m->V2;

    const float offset = float(width) / 2.0f;
    // u is the longer extent and thickLineRGBA rejects a line without length, so the divisor is
    // not 0 and the angle lies between 0 and 45 degrees.
    const double angle = std::atan(double(v) / double(u));
    const double s = std::sin(angle), c = std::cos(angle);
    auto round = [](double value) { return Sint16(std::lrint(value)); };
    Sint16 px, py;
    // The walk starts half the width to one side of the line and crosses to the other. A
    // horizontal line of width 4 starts at (x1, y1 - 2).
    if (!m->steep) {
        px = Sint16(x1 + round(offset * s));
        py = m->rising ? Sint16(y1 + round(offset * c)) : Sint16(y1 - round(offset * c));
    } else {
        px = Sint16(x1 - round(offset * c));
        py = m->rising ? Sint16(y1 - round(offset * s)) : Sint16(y1 + round(offset * s));
    }
    // dist counts the distance crossed in units of 1 / (2 * length), which avoids a square root
    // per step. For a horizontal line of length 10 and width 4 the limit is 4 * 2 * 10 = 80, and
    // each step adds U2 = 20, so rows are drawn at 0, 20, 40, 60 and 80: five rows, from y1 - 2 to
    // y1 + 2.
    const int limit = int(4.0 * std::hypot(double(px - x1), double(py - y1)) * std::hypot(double(u), double(v)));
    if (pass == 0) {
        m->first1x = m->first1y = m->first2x = m->first2y = -32768;
        m->last1x = m->last1y = m->last2x = m->last2y = -32768;
    }
    const Sint16 start_x = px, start_y = py;

    auto square_move = [&] {
        if (!m->steep) py = Sint16(py + (m->rising ? -1 : 1));
        else px = Sint16(px + 1);
    };
    int ep = 0, ea = 0, dist = 0;
    while (dist <= limit) {
        _murphyParaline(m, px, py, ea);
        if (ep < m->T) {
            square_move();
        } else {
            dist += m->V2;
            ep -= m->U2;
            // The starting points now also shift along the line. ea tells whether the next
            // parallel line can follow by a diagonal step alone, or whether that step would leave
            // gaps.
            if (ea < m->T) {
                if (!m->steep) {
                    px = Sint16(px - 1);
                    py = Sint16(py + (m->rising ? -1 : 1));
                } else {
                    px = Sint16(px + 1);
                    py = Sint16(py + (m->rising ? 1 : -1));
                }
                ea += m->V2;
            } else {
                if (!m->steep) px = Sint16(px - 1);
                else py = Sint16(py + (m->rising ? 1 : -1));
                if (dist > limit) break;
                // The diagonal step is split in two here, with an extra parallel line drawn
                // between the halves to fill the pixels that would otherwise be missed.
                ea += m->D;
                _murphyParaline(m, px, py, ea);
                square_move();
            }
        }
        dist += m->U2;
        ep += m->V2;
    }
    _murphyIteration(m, start_x, start_y, px, py, pass);
}

}  // namespace

int thickLineRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 width, Uint8 r, Uint8 g, Uint8 b,
                  Uint8 a) {
    // A null surface, a width of 0 or a line without length returns -1. Past these checks the
    // result is 0, even if no pixel falls inside the clip rectangle.
    if (!dst || width == 0) return -1;
    // The walk makes no progress on a line without length: nothing to draw.
    if (x1 == x2 && y1 == y2) return -1;
    WideLine m{};
    m.color = pack(r, g, b, a);
    m.dst = dst;
    _murphyWideline(&m, x1, y1, x2, y2, width, 0);
    _murphyWideline(&m, x1, y1, x2, y2, width, 1);
    return 0;
}

}  // namespace gorble_sdl2::primitives
