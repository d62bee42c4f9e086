// The blitter's working record and its pixel vocabulary: reading, unpacking,
// packing and writing 1- to 4-byte pixels.  Shared by the general loops and
// the specialised ones, so that both give the same bytes.
#pragma once

#include "src/gorble_sdl2/blit/blit_vector.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace gorble_sdl2::blit {

// One blit, clipped and non-empty: where to start, how to step, and the two
// formats.  Steps and skips are negative for a walk from the last pixel back.
struct BlitJob {
    int width;
    int height;
    Uint8* src_pixels;
    int src_pixel_step;
    int src_row_skip;
    Uint8* dst_pixels;
    int dst_pixel_step;
    int dst_row_skip;
    const SDL_PixelFormat* src_format;
    const SDL_PixelFormat* dst_format;
    Uint32 src_flags;
    Uint32 dst_flags;
};

struct Rgba {
    int r, g, b, a;
};

// One channel of a packed format.  `loss` follows the 8-bit rule (8 minus the
// channel's width); channels wider than 8 bits keep their top 8 bits.
struct Channel {
    Uint32 mask = 0;
    int shift = 0;
    int loss = 8;
    int wide = 0;  // bits beyond 8

    static Channel of(Uint32 mask) {
        Channel c;
        c.mask = mask;
        if (!mask) return c;
        c.shift = std::countr_zero(mask);
        int bits = std::popcount(mask);
        if (bits > 8) {
            c.loss = 0;
            c.wide = bits - 8;
        } else {
            c.loss = 8 - bits;
        }
        return c;
    }

    // Small channels widen by replicating their top bits into the low ones
    // (5 bits: v*8 + v/4); below 4 bits they are only shifted up.
    int unpack(Uint32 p) const {
        Uint32 v = (p & mask) >> shift;
        if (wide) return int(v >> wide);
        if (loss <= 4) return int((v << loss) + (v >> (8 - 2 * loss)));
        return int(v << loss);
    }

    Uint32 pack(int value) const {
        if (!mask) return 0;
        Uint32 v = Uint32(value);
        if (wide) {
            Uint32 bits = v << wide;
            if (wide <= 8) bits |= v >> (8 - wide);
            return (bits << shift) & mask;
        }
        return (v >> loss) << shift;
    }

    // Byte index of a whole-byte channel inside a 4-byte pixel.
    int byte4() const { return shift == 0 ? 0 : shift == 8 ? 1 : shift == 16 ? 2 : 3; }
    // Byte index inside a 3-byte pixel.
    int byte3() const { return shift == 0 ? 0 : shift == 8 ? 1 : 2; }
    bool whole_byte() const { return mask == (Uint32(0xFF) << shift) && shift % 8 == 0; }
};

// A pixel format as the loops use it, worked out once per blit.
struct Layout {
    const SDL_PixelFormat* format;
    int bytes;
    const SDL_Palette* palette;  // set only for 1-byte formats that have one
    Channel r, g, b, a;

    explicit Layout(const SDL_PixelFormat* f)
        : format(f),
          bytes(f->BytesPerPixel),
          palette(f->BytesPerPixel == 1 ? f->palette : nullptr),
          r(Channel::of(f->Rmask)),
          g(Channel::of(f->Gmask)),
          b(Channel::of(f->Bmask)),
          a(Channel::of(f->Amask)) {}

    bool has_alpha() const { return a.mask != 0 && !palette; }

    // All colour channels (and alpha, if any) are whole bytes, as the byte
    // paths need.
    bool whole_bytes() const {
        return r.whole_byte() && g.whole_byte() && b.whole_byte() && (!a.mask || a.whole_byte());
    }

    // The three colour bytes of a 3- or 4-byte pixel.
    int byte_of(const Channel& c) const { return bytes == 3 ? c.byte3() : c.byte4(); }

    Uint32 load(const Uint8* p) const {
        switch (bytes) {
            case 4: {
                Uint32 v;
                std::memcpy(&v, p, 4);
                return v;
            }
            case 3: return Uint32(p[0]) | Uint32(p[1]) << 8 | Uint32(p[2]) << 16;
            case 2: {
                Uint16 v;
                std::memcpy(&v, p, 2);
                return v;
            }
            default: return p[0];
        }
    }

    // Colour and alpha of the pixel at `p`; alpha is 255 for formats without
    // an alpha mask and for palette pixels.  A palette index past the
    // palette's end reads as black, as SDL's own conversions do.
    Rgba read(const Uint8* p) const {
        if (palette) {
            int i = p[0];
            if (i >= palette->ncolors) return {0, 0, 0, 255};
            const SDL_Color& c = palette->colors[i];
            return {c.r, c.g, c.b, 255};
        }
        Uint32 v = load(p);
        return {r.unpack(v), g.unpack(v), b.unpack(v), a.mask ? a.unpack(v) : 255};
    }

    // Stores colour and alpha by the format's size: 2 and 4 bytes packed
    // (bits outside the masks become 0), 3 bytes as three colour bytes, 1
    // byte as the index SDL maps the colour to.
    void write(Uint8* p, const Rgba& c) const {
        switch (bytes) {
            case 4: {
                Uint32 v = r.pack(c.r) | g.pack(c.g) | b.pack(c.b) | a.pack(c.a);
                std::memcpy(p, &v, 4);
                break;
            }
            case 3:
                p[r.byte3()] = Uint8(c.r);
                p[g.byte3()] = Uint8(c.g);
                p[b.byte3()] = Uint8(c.b);
                break;
            case 2: {
                Uint16 v = Uint16(r.pack(c.r) | g.pack(c.g) | b.pack(c.b) | a.pack(c.a));
                std::memcpy(p, &v, 2);
                break;
            }
            default: p[0] = Uint8(SDL_MapRGB(format, Uint8(c.r), Uint8(c.g), Uint8(c.b))); break;
        }
    }
};

// The per-channel operations of the blend modes, on 8-bit values.
struct Add {
    static constexpr ByteOp kind = ByteOp::add;
    static int apply(int s, int d) { return std::min(s + d, 255); }
};
struct Sub {
    static constexpr ByteOp kind = ByteOp::sub;
    static int apply(int s, int d) { return std::max(d - s, 0); }
};
struct Mult {
    static constexpr ByteOp kind = ByteOp::mult;
    static int apply(int s, int d) { return (s * d) >> 8; }
};
struct Min {
    static constexpr ByteOp kind = ByteOp::min;
    static int apply(int s, int d) { return std::min(s, d); }
};
struct Max {
    static constexpr ByteOp kind = ByteOp::max;
    static int apply(int s, int d) { return std::max(s, d); }
};

// Source-over of a straight-alpha source: the colour moves from d towards s
// by sA/256 (with the +s rounding term), the alpha by sA + dA - sA*dA/255.
// A transparent destination takes the source as it is.
inline Rgba composite(const Rgba& s, const Rgba& d) {
    if (d.a == 0) return s;
    auto mix = [&](int sc, int dc) { return dc + (((sc - dc) * s.a + sc) >> 8); };
    return {mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b), s.a + d.a - s.a * d.a / 255};
}

// Source-over of a premultiplied source: the destination scaled by the
// inverse source alpha plus the source, capped at 255.
inline Rgba composite_premultiplied(const Rgba& s, const Rgba& d) {
    auto mix = [&](int sc, int dc) { return std::min(sc + dc - ((dc * s.a) >> 8), 255); };
    return {mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b), s.a + d.a - s.a * d.a / 255};
}

// Visits every pixel pair of the job in its walk order.
template <class PixelFn>
inline void walk(const BlitJob& job, PixelFn&& fn) {
    Uint8* s = job.src_pixels;
    Uint8* d = job.dst_pixels;
    for (int y = 0; y < job.height; ++y) {
        for (int x = 0; x < job.width; ++x) {
            fn(s, d);
            s += job.src_pixel_step;
            d += job.dst_pixel_step;
        }
        s += job.src_row_skip;
        d += job.dst_row_skip;
    }
}

}  // namespace gorble_sdl2::blit
