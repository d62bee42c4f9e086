// The software blitter on SDL surfaces: every flag on every pixel size
// against a plain transcription of the per-pixel rules, worked values,
// overlapping self-blits, clipping, and the refusals.
#include "src/gorble_sdl2/blit/blit.h"

#include "tests/cpp/every_target.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ test surfaces

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// A surface over its own buffer, with `padding` spare bytes at the end of
// every row so that writes past a row show up.
struct Image {
    // The surface holds a raw pointer into this buffer, so the vector must not reallocate while
    // the surface lives. The tests that assign to `bytes` use a buffer of the same size for that
    // reason. Members are destroyed in reverse order, so the surface goes before the memory it
    // points to.
    std::vector<Uint8> bytes;
    Surface surface;
    SDL_Surface* get() const { return surface.get(); }
};

// The buffer starts zeroed, so a fresh image with an alpha channel is transparent black and a
// fresh INDEX8 image holds index 0 throughout. With 4 bytes per pixel, a width of 4 and 3 bytes of
// padding the pitch is 19, which puts the second row at an odd offset.
Image make_image(Uint32 format, int w, int h, int padding = 0) {
    Image image;
    int bpp = SDL_BYTESPERPIXEL(format);
    int pitch = w * bpp + padding;
    // The product is taken in size_t rather than int. The one extra byte lies past the last row
    // and takes part in the comparisons of `bytes`, so a write just beyond the final row is seen
    // even without padding.
    image.bytes.assign(std::size_t(pitch) * h + 1, 0);
    image.surface.reset(
        SDL_CreateRGBSurfaceWithFormatFrom(image.bytes.data(), w, h, SDL_BITSPERPIXEL(format), pitch, format));
    // ADD_FAILURE records the failure without returning; the fatal ASSERT macros cannot be used in
    // a function that returns a value.
    if (!image.surface) ADD_FAILURE() << SDL_GetError();
    return image;
}

// Random bytes, with 0 and 255 made common so that the alpha shortcuts
// (transparent, opaque) are visited often.
void randomise(Image& image, std::mt19937& rng) {
    // A draw of 0 from the eight values of `pick` gives the byte 0 and a draw of 1 gives 255, so
    // each turns up in a little over one byte in eight. The padding is randomised too, which lets
    // a full comparison of `bytes` notice stray writes there.
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 7);
    for (Uint8& b : image.bytes) {
        int p = pick(rng);
        b = p == 0 ? 0 : p == 1 ? 255 : Uint8(byte(rng));
    }
    if (SDL_Palette* palette = image.get()->format->palette) {
        std::vector<SDL_Color> colors(palette->ncolors);
        // The palette entries get random alpha as well. `get` reports 255 for a palette colour
        // whatever its entry says, so a blitter that used the entry's alpha would differ from the
        // reference.
        for (SDL_Color& c : colors) c = {Uint8(byte(rng)), Uint8(byte(rng)), Uint8(byte(rng)), Uint8(byte(rng))};
        SDL_SetPaletteColors(palette, colors.data(), 0, palette->ncolors);
    }
}

// ------------------------------------------------- the rules, transcribed

struct Px {
    int r, g, b, a;
};

// Expands a channel of 8 - loss bits to 8 bits. Up to a loss of 4 the top bits are repeated at the
// bottom, so the largest field reaches 255: 31 with loss 3 gives 248 + (31 >> 2) = 255. Above 4
// the second shift count would be negative, so the field is only shifted up: a 1-bit alpha of 1
// with loss 7 gives 128, and a 2-bit 3 with loss 6 gives 192.
int widen(Uint32 pixel, Uint32 mask, int shift, int loss) {
    Uint32 v = (pixel & mask) >> shift;
    return loss <= 4 ? int(v * (1u << loss) + (v >> (8 - 2 * loss))) : int(v * (1u << loss));
}

// Pixels of a padded pitch lie at any address: read and written bytewise.
Uint32 raw(const SDL_PixelFormat* f, const Uint8* p) {
    switch (f->BytesPerPixel) {
        case 4: {
            Uint32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        // The lowest address holds the lowest eight bits, so the masks and shifts of a 24-bit
        // format apply to this value as they do to the wider pixels.
        case 3: return p[0] + p[1] * 256u + p[2] * 65536u;
        case 2: {
            Uint16 v;
            std::memcpy(&v, p, 2);
            return v;
        }
        default: return p[0];
    }
}

// Reads one pixel of a test format as four 8-bit channels. Palette colours and formats without an
// alpha mask count as opaque, with alpha 255. An index past the palette's end gives opaque black.
// RGB332 also has one byte per pixel but no palette, so it falls through to the mask path.
Px get(const SDL_PixelFormat* f, const Uint8* p) {
    if (f->BytesPerPixel == 1 && f->palette) {
        const SDL_Color c = p[0] < f->palette->ncolors ? f->palette->colors[p[0]] : SDL_Color{0, 0, 0, 0};
        return {c.r, c.g, c.b, 255};
    }
    Uint32 v = raw(f, p);
    return {widen(v, f->Rmask, f->Rshift, f->Rloss), widen(v, f->Gmask, f->Gshift, f->Gloss),
            widen(v, f->Bmask, f->Bshift, f->Bloss), f->Amask ? widen(v, f->Amask, f->Ashift, f->Aloss) : 255};
}

// Maps a channel's shift to its byte offset within the pixel, with the low byte first: a shift of
// 16 is byte 2. It suits only formats whose channels fill whole bytes, which is why
// `reference_pixel` uses it for 24-bit and 32-bit pixels alone.
int byte_of_shift3(int shift) { return shift == 0 ? 0 : shift == 8 ? 1 : 2; }
int byte_of_shift4(int shift) { return shift == 0 ? 0 : shift == 8 ? 1 : shift == 16 ? 2 : 3; }

// Packs four channels by dropping the low bits, without rounding: 150 in a 6-bit field is 150 >> 2
// = 37. The 16-bit and 32-bit value is built from zero, so bits outside the masks are cleared,
// such as the fourth byte of RGB888. A widened field packs back to itself, so a channel passed
// through unchanged keeps its bits.
void put(const SDL_PixelFormat* f, Uint8* p, Px c) {
    switch (f->BytesPerPixel) {
        case 4:
        case 2: {
            Uint32 v = Uint32(c.r >> f->Rloss) << f->Rshift | Uint32(c.g >> f->Gloss) << f->Gshift |
                Uint32(c.b >> f->Bloss) << f->Bshift;
            if (f->Amask) v |= Uint32(c.a >> f->Aloss) << f->Ashift;
            if (f->BytesPerPixel == 4) {
                std::memcpy(p, &v, 4);
            } else {
                const Uint16 low = Uint16(v);
                std::memcpy(p, &low, 2);
            }
            break;
        }
        case 3:
            p[byte_of_shift3(f->Rshift)] = Uint8(c.r);
            p[byte_of_shift3(f->Gshift)] = Uint8(c.g);
            p[byte_of_shift3(f->Bshift)] = Uint8(c.b);
            break;
        // For INDEX8, SDL_MapRGB looks for the closest palette entry, so the result depends on the
        // destination's palette; for RGB332 it packs the fields.
        default: p[0] = Uint8(SDL_MapRGB(f, Uint8(c.r % 256), Uint8(c.g % 256), Uint8(c.b % 256)));
    }
}

// Rounds towards minus infinity, where C++ division rounds towards zero: floor_div(-1, 256) is
// -((1 + 255) / 256) = -1, while -1 / 256 is 0. The blend of flag 0 needs this whenever the source
// channel is darker than the destination's.
int floor_div(int n, int d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// Combines one channel of source and destination; the result stays within 0 to 255 for inputs in
// that range. The multiply divides by 256, not 255, so white times white is 255 * 255 / 256 = 254.
// Flag 16 has to arrive here as 5, since 16 % 5 is 1 and would select the addition.
int operate(int flag, int s, int d) {
    switch (flag % 5) {  // 1/6 add, 2/7 sub, 3/8 mult, 4/9 min, 0/5/16 max
        case 1: return std::min(s + d, 255);
        case 2: return std::max(d - s, 0);
        case 3: return s * d / 256;
        case 4: return std::min(s, d);
        default: return std::max(s, d);
    }
}

// One pixel pair, in place on `d`, by the rule of `flag`.
void reference_pixel(int flag, const SDL_PixelFormat* sf, const Uint8* s, const SDL_PixelFormat* df, Uint8* d) {
    // Both pixels are read in full before anything is written, because `d` is input and output at
    // once.
    Px a = get(sf, s), b = get(df, d);
    if (flag == 0) {
        // A fully transparent destination takes the source pixel whole, its alpha included, even
        // if the source is transparent as well. A destination without alpha reads as 255 and so
        // does not come this way.
        if (b.a == 0) return put(df, d, a);
        // The extra `+ sc` makes both ends exact. At alpha 255 the sum is 256 * (sc - dc) + dc,
        // which gives sc; at alpha 0 it is sc / 256 = 0, which leaves dc. In between, 255 over 0
        // at alpha 128 gives (32640 + 255) / 256 = 128.
        auto mix = [&](int sc, int dc) { return dc + floor_div((sc - dc) * a.a + sc, 256); };
        return put(df, d, {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), a.a + b.a - a.a * b.a / 255});
    }
    if (flag == 17) {
        // The source colour is taken as already multiplied by its alpha, so only the destination
        // is scaled down. Dividing by 256 leaves a trace under an opaque source: 10 over 200 at
        // alpha 255 gives 10 + 200 - 199 = 11. The cap is needed because a source colour may
        // exceed its alpha: 200 with alpha 0 onto 100 makes 300.
        auto mix = [&](int sc, int dc) { return std::min(sc + dc - dc * a.a / 256, 255); };
        return put(df, d, {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), a.a + b.a - a.a * b.a / 255});
    }
    // `operate` picks its rule by the remainder of 5, so 16 is turned into 5 to mean the maximum.
    const int op = flag == 16 ? 5 : flag;
    // The flags from 6 up combine alpha with the same operation as the colours, which needs a
    // destination that stores alpha. Without one they fall through to the colour-only rules of
    // flags 1 to 5. A source without alpha contributes 255 here.
    if (flag >= 6 && df->Amask) {
        return put(df, d, {operate(op, a.r, b.r), operate(op, a.g, b.g), operate(op, a.b, b.b), operate(op, a.a, b.a)});
    }
    // With whole-byte channels and an opaque source only the three colour bytes are touched. The
    // destination's fourth byte, be it alpha or unused, keeps its value, whereas `put` would
    // rebuild the pixel and clear an unused byte.
    if (sf->BytesPerPixel >= 3 && df->BytesPerPixel >= 3 && !sf->Amask) {
        auto sb = sf->BytesPerPixel == 3 ? byte_of_shift3 : byte_of_shift4;
        auto db = df->BytesPerPixel == 3 ? byte_of_shift3 : byte_of_shift4;
        for (auto [ss, ds] : {std::pair{sf->Rshift, df->Rshift}, {sf->Gshift, df->Gshift}, {sf->Bshift, df->Bshift}})
            d[db(ds)] = Uint8(operate(op, s[sb(ss)], d[db(ds)]));
        return;
    }
    // The remaining colour-only pairings unpack, combine and repack. The destination's own alpha
    // `b.a` is written back unchanged.
    put(df, d, {operate(op, a.r, b.r), operate(op, a.g, b.g), operate(op, a.b, b.b), b.a});
}

// What the blit of `src` (whole) at (x, y) must leave in `dst`'s bytes, from
// untouched copies of both; both rectangles are assumed inside.
std::vector<Uint8> reference(int flag, const Image& src, const Image& dst, int x, int y) {
    // Starting from a full copy of the destination means that padding and the pixels around the
    // rectangle are part of the expected result, so one comparison checks both the blit and what
    // it must leave alone.
    std::vector<Uint8> out = dst.bytes;
    SDL_Surface *s = src.get(), *d = dst.get();
    // Each source pixel is visited once and written to a separate output buffer, so the order of
    // the loops does not matter. The positions use each surface's own pitch, as the two have
    // different padding.
    for (std::ptrdiff_t row = 0; row < s->h; ++row)
        for (std::ptrdiff_t col = 0; col < s->w; ++col)
            reference_pixel(flag, s->format, src.bytes.data() + row * s->pitch + col * s->format->BytesPerPixel,
                            d->format, out.data() + (row + y) * d->pitch + (col + x) * d->format->BytesPerPixel);
    return out;
}

int blit(const Image& src, const Image& dst, int x, int y, int flag, SDL_Rect* area = nullptr) {
    // The width and height given here are zero because the size comes from `area`, or from the
    // whole source when that is null. The clipped rectangle written back is dropped, so tests that
    // check it call gorble_Blit themselves.
    SDL_Rect to{x, y, 0, 0};
    return gorble_Blit(src.get(), area, dst.get(), &to, flag);
}

// Covers 32-bit layouts with and without alpha, 24-bit, 16-bit, palette and packed 8-bit pixels,
// so that each path of `get`, `put` and `reference_pixel` is met. The fifteen formats, paired both
// ways with twelve flags and four widths, make 10,800 blits in the first test.
const Uint32 kFormats[] = {
    SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_BGRA8888,
    SDL_PIXELFORMAT_RGB888,   SDL_PIXELFORMAT_BGR888,   SDL_PIXELFORMAT_RGBX8888, SDL_PIXELFORMAT_RGB24,
    SDL_PIXELFORMAT_BGR24,    SDL_PIXELFORMAT_RGB565,   SDL_PIXELFORMAT_ARGB4444, SDL_PIXELFORMAT_ARGB1555,
    SDL_PIXELFORMAT_RGB555,   SDL_PIXELFORMAT_INDEX8,   SDL_PIXELFORMAT_RGB332,
};
// The flag values the blitter accepts. The gap from 10 to 15 and the values past 17 are refused,
// as InvalidFlagsFailAndWriteNothing checks, so a new flag has to be added here, to
// `reference_pixel`, and taken out of that test's list if it is there.
const int kFlags[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17};

std::string describe(Uint32 src, Uint32 dst, int flag, int w) {
    return std::string(SDL_GetPixelFormatName(src)) + " onto " + SDL_GetPixelFormatName(dst) + " flag " +
        std::to_string(flag) + " width " + std::to_string(w);
}

// Every flag, every pairing of pixel sizes and layouts, widths 1 to 9 on
// padded rows: the blitter's bytes equal the transcribed rule's, and nothing
// outside the rectangle moves.
TEST(Blit, EveryFlagAndFormatMatchesTheRule) {
    // A fixed seed gives the same sequence of bytes on each run with the same standard library, so
    // a failure can be repeated.
    std::mt19937 rng(1234);
    for (Uint32 sf : kFormats)
        for (Uint32 df : kFormats)
            for (int flag : kFlags)
                for (int w : {1, 4, 5, 9}) {
                    // The destination is three columns wider and two rows taller than the source.
                    // Blitting at (2, 1) therefore leaves untouched pixels on all four sides, and
                    // no clipping takes place.
                    Image src = make_image(sf, w, 3, 3), dst = make_image(df, w + 3, 5, 5);
                    randomise(src, rng);
                    randomise(dst, rng);
                    // The expected bytes have to be worked out before the blit, which overwrites
                    // `dst`.
                    std::vector<Uint8> expected = reference(flag, src, dst, 2, 1);
                    ASSERT_EQ(blit(src, dst, 2, 1, flag), 0) << describe(sf, df, flag, w);
                    ASSERT_EQ(dst.bytes, expected) << describe(sf, df, flag, w);
                }
}

// 32-bit pixels of one colour layout go through vector rows; on every
// instruction set this machine has, every width from 1 to 40 (whole vectors
// and remainders), rows at odd offsets and self-blits give the rule's bytes.
TEST(Blit, VectorRowsMatchTheRuleOnEveryInstructionSet) {
    std::mt19937 rng(99);
    const std::pair<Uint32, Uint32> pairs[] = {
        {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ARGB8888}, {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888},
        {SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_RGBX8888}, {SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_ARGB8888},
        {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888},   {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB888},
    };
    on_every_target([&](const std::string& name) {
        for (auto [sf, df] : pairs)
            for (int flag : kFlags)
                for (int w = 1; w <= 40; ++w) {
                    // The blit at (1, 1) ends flush with the destination's last column and last
                    // row, so a vector store that runs over the remainder lands in the padding or
                    // in the spare byte at the end. Both pitches are odd, so neighbouring rows
                    // differ in alignment.
                    Image src = make_image(sf, w, 2, 1), dst = make_image(df, w + 1, 3, 7);
                    randomise(src, rng);
                    randomise(dst, rng);
                    std::vector<Uint8> expected = reference(flag, src, dst, 1, 1);
                    ASSERT_EQ(blit(src, dst, 1, 1, flag), 0);
                    ASSERT_EQ(dst.bytes, expected) << describe(sf, df, flag, w) << " on " << name;
                }
        for (int flag : kFlags)
            for (int dx : {-1, 0, 1})
                for (int dy : {-1, 0, 1}) {
                    // The area of 35 by 3 pixels starts at (1, 1) inside 37 by 5, so a shift of
                    // one in any direction stays within the surface and nothing is clipped. A
                    // width of 35 is no multiple of 4, 8 or 16 and leaves a remainder after whole
                    // vectors of those sizes.
                    Image self = make_image(SDL_PIXELFORMAT_ARGB8888, 37, 5, 4);
                    randomise(self, rng);
                    Image copy = make_image(SDL_PIXELFORMAT_ARGB8888, 37, 5, 4);
                    copy.bytes = self.bytes;
                    Image expected = make_image(SDL_PIXELFORMAT_ARGB8888, 37, 5, 4);
                    expected.bytes = self.bytes;
                    SDL_Rect area{1, 1, 35, 3};
                    // The comparison result comes from the blitter itself, reading from a separate
                    // copy without overlap. The loop above has already held such blits against the
                    // transcribed rule, so this part tests only the handling of the overlap.
                    ASSERT_EQ(blit(copy, expected, 1 + dx, 1 + dy, flag, &area), 0);
                    ASSERT_EQ(blit(self, self, 1 + dx, 1 + dy, flag, &area), 0);
                    ASSERT_EQ(self.bytes, expected.bytes)
                        << "flag " << flag << " by " << dx << "," << dy << " on " << name;
                }
    });
}

TEST(Blit, InvalidFlagsFailAndWriteNothing) {
    std::mt19937 rng(7);
    // The values sit in the gap between 9 and 16, just past 17, far beyond it and below zero.
    // INT_MIN is included as the lowest possible int.
    for (int flag : {10, 11, 12, 13, 14, 15, 18, 19, 1000, -1, INT_MIN})
        for (Uint32 df : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_INDEX8}) {
            Image src = make_image(SDL_PIXELFORMAT_ARGB8888, 4, 4), dst = make_image(df, 6, 6);
            randomise(src, rng);
            randomise(dst, rng);
            std::vector<Uint8> before = dst.bytes;
            SDL_Rect to{1, 1, 0, 0};
            EXPECT_EQ(gorble_Blit(src.get(), nullptr, dst.get(), &to, flag), -1) << flag;
            EXPECT_STREQ(SDL_GetError(), "Invalid argument passed to blit.");
            EXPECT_EQ(dst.bytes, before) << flag;
            EXPECT_EQ(to.w, 4);  // clipped before the flag is looked at
        }
}

// ------------------------------------------------------------ worked values

Image one_pixel(Uint32 format, Px c) {
    // Builds a 1 by 1 image holding the given colour. For one-byte formats the colour is ignored
    // and the pixel is index 0. Narrow channels lose their low bits in SDL_MapRGBA, and a format
    // without alpha drops `c.a`.
    Image image = make_image(format, 1, 1);
    SDL_PixelFormat* f = image.get()->format;
    Uint32 v = f->BytesPerPixel == 1 ? 0 : SDL_MapRGBA(f, Uint8(c.r), Uint8(c.g), Uint8(c.b), Uint8(c.a));
    std::memcpy(image.bytes.data(), &v, f->BytesPerPixel);
    return image;
}

Px read_pixel(const Image& image) {
    Px p;
    Uint8 r, g, b, a;
    // Only BytesPerPixel bytes are copied in, so the rest of the value must be zero beforehand.
    Uint32 v = 0;
    std::memcpy(&v, image.bytes.data(), image.get()->format->BytesPerPixel);
    // SDL does the unpacking here rather than `get`, so the worked values do not lean on the
    // transcription. It reports alpha 255 for formats without alpha, which is why the expected
    // values of the RGB888 cases end in 255.
    SDL_GetRGBA(v, image.get()->format, &r, &g, &b, &a);
    p = {r, g, b, a};
    return p;
}

// One hand-worked case: the source and destination pixels before the blit, the flag, and the
// destination as `read_pixel` should then report it. For narrow formats the expected channels are
// the widened fields, not the sums before packing.
struct Worked {
    const char* what;
    Uint32 src_format;
    Px src;
    Uint32 dst_format;
    Px dst;
    int flag;
    Px expected;
};

TEST(Blit, WorkedValues) {
    const Uint32 argb = SDL_PIXELFORMAT_ARGB8888, xrgb = SDL_PIXELFORMAT_RGB888, abgr = SDL_PIXELFORMAT_ABGR8888;
    // The 4444 destination shows the loss in packing: 64 + 136 = 200 is stored as 200 >> 4 = 12
    // and reads back as 204. In the multiply with an opaque source, 255 * 1 / 256 drops to 0 and
    // alpha 200 becomes 199. The premultiplied cap case gives 128 + 255 - 127 = 256, held at 255.
    const Worked cases[] = {
        {"alpha 128 red over opaque black", argb, {255, 0, 0, 128}, argb, {0, 0, 0, 255}, 0, {128, 0, 0, 255}},
        {"over transparent: source unchanged", argb, {255, 0, 0, 128}, argb, {0, 9, 9, 0}, 0, {255, 0, 0, 128}},
        {"transparent source keeps dest", argb, {200, 50, 7, 0}, argb, {10, 20, 30, 40}, 0, {10, 20, 30, 40}},
        {"transparent over transparent", argb, {200, 50, 7, 0}, argb, {10, 20, 30, 0}, 0, {200, 50, 7, 0}},
        {"opaque over alpha 64", argb, {1, 2, 3, 255}, argb, {90, 90, 90, 64}, 0, {1, 2, 3, 255}},
        {"premultiplied zero keeps dest", argb, {0, 0, 0, 0}, argb, {10, 20, 30, 40}, 17, {10, 20, 30, 40}},
        {"premultiplied adds colour", argb, {200, 0, 0, 0}, argb, {100, 0, 0, 255}, 17, {255, 0, 0, 255}},
        {"premultiplied opaque", argb, {10, 0, 0, 255}, argb, {200, 0, 0, 7}, 17, {11, 0, 0, 255}},
        {"premultiplied cap", argb, {128, 0, 0, 128}, argb, {255, 0, 0, 255}, 17, {255, 0, 0, 255}},
        {"rgb add", xrgb, {200, 100, 50, 0}, xrgb, {100, 150, 250, 0}, 1, {255, 250, 255, 255}},
        {"rgb sub", xrgb, {200, 100, 50, 0}, xrgb, {100, 150, 250, 0}, 2, {0, 50, 200, 255}},
        {"rgb mult", xrgb, {200, 100, 50, 0}, xrgb, {100, 150, 250, 0}, 3, {78, 58, 48, 255}},
        {"rgb min", xrgb, {200, 100, 50, 0}, xrgb, {100, 150, 250, 0}, 4, {100, 100, 50, 255}},
        {"rgb max", xrgb, {200, 100, 50, 0}, xrgb, {100, 150, 250, 0}, 5, {200, 150, 250, 255}},
        {"mult white darkens", xrgb, {255, 128, 0, 0}, xrgb, {255, 128, 9, 0}, 3, {254, 64, 0, 255}},
        {"rgba add", argb, {128, 64, 32, 16}, argb, {128, 128, 128, 128}, 6, {255, 192, 160, 144}},
        {"rgba sub", argb, {128, 64, 32, 16}, argb, {128, 128, 128, 128}, 7, {0, 64, 96, 112}},
        {"rgba mult", argb, {128, 64, 32, 16}, argb, {128, 128, 128, 128}, 8, {64, 32, 16, 8}},
        {"rgba min", argb, {128, 64, 32, 16}, argb, {128, 128, 128, 128}, 9, {128, 64, 32, 16}},
        {"rgba max", argb, {128, 64, 32, 16}, argb, {128, 128, 128, 128}, 16, {128, 128, 128, 128}},
        {"rgba add, other order", abgr, {128, 64, 32, 16}, argb, {128, 128, 128, 128}, 6, {255, 192, 160, 144}},
        {"rgba 4444 source",
         SDL_PIXELFORMAT_ARGB4444,
         {136, 68, 34, 17},
         argb,
         {128, 128, 128, 128},
         6,
         {255, 196, 162, 145}},
        {"rgba onto 4444",
         argb,
         {128, 64, 32, 16},
         SDL_PIXELFORMAT_ARGB4444,
         {136, 136, 136, 136},
         6,
         {255, 204, 170, 153}},
        {"rgba mult of opaque source", xrgb, {255, 255, 255, 0}, argb, {1, 1, 1, 200}, 8, {0, 0, 0, 199}},
        {"1-bit alpha unpacks as 128",
         SDL_PIXELFORMAT_ARGB1555,
         {255, 0, 0, 255},
         argb,
         {0, 0, 0, 255},
         0,
         {128, 0, 0, 255}},
    };
    for (const Worked& c : cases) {
        Image src = one_pixel(c.src_format, c.src), dst = one_pixel(c.dst_format, c.dst);
        ASSERT_EQ(blit(src, dst, 0, 0, c.flag), 0) << c.what;
        Px got = read_pixel(dst);
        // Px has no comparison operator, so the channels go into vectors, which also print in full
        // when they differ. EXPECT lets the remaining cases run after a mismatch.
        EXPECT_EQ(std::vector<int>({got.r, got.g, got.b, got.a}),
                  std::vector<int>({c.expected.r, c.expected.g, c.expected.b, c.expected.a}))
            << c.what;
    }
}

// Field values of 16-bit pixels, where the widening rule shows.
TEST(Blit, SixteenBitFields) {
    // Palette colour (10, 20, 30) added onto 5-6-5 fields (16, 32, 16).
    Image pal = make_image(SDL_PIXELFORMAT_INDEX8, 1, 1);
    SDL_Color c{10, 20, 30, 0};
    // The single pixel of `pal` is zero, so setting entry 0 sets its colour.
    SDL_SetPaletteColors(pal.get()->format->palette, &c, 0, 1);
    Image d565 = make_image(SDL_PIXELFORMAT_RGB565, 1, 1);
    Uint16 v = 16 << 11 | 32 << 5 | 16;
    std::memcpy(d565.bytes.data(), &v, 2);
    ASSERT_EQ(blit(pal, d565, 0, 0, 1), 0);
    std::memcpy(&v, d565.bytes.data(), 2);
    // Red 16 widens to 16 * 8 + (16 >> 2) = 132, and 132 + 10 = 142 packs to 142 >> 3 = 17. Green
    // 32 widens to 128 + 2 = 130, and 150 >> 2 = 37. Blue gives 162 >> 3 = 20.
    EXPECT_EQ(std::vector<int>({v >> 11, (v >> 5) & 63, v & 31}), std::vector<int>({17, 37, 20}));

    // 32-bit (128, 64, 32, 16) added onto 4-4-4-4 fields (8, 8, 8, 8).
    Image src = one_pixel(SDL_PIXELFORMAT_ARGB8888, {128, 64, 32, 16});
    Image d4444 = make_image(SDL_PIXELFORMAT_ARGB4444, 1, 1);
    v = 0x8888;
    std::memcpy(d4444.bytes.data(), &v, 2);
    ASSERT_EQ(blit(src, d4444, 0, 0, 6), 0);
    std::memcpy(&v, d4444.bytes.data(), 2);
    // A field of 8 widens to 136. Red makes 264, capped at 255, which packs to 15; green 200, blue
    // 168 and alpha 152 shift down by 4 to 12, 10 and 9. Alpha sits in the top four bits, so it is
    // read last.
    EXPECT_EQ(std::vector<int>({v >> 8 & 15, v >> 4 & 15, v & 15, v >> 12}), std::vector<int>({15, 12, 10, 9}));

    // A 5-bit 31 composites as 255 and packs back as 31.
    Image s1555 = make_image(SDL_PIXELFORMAT_ARGB1555, 1, 1);
    v = 0x8000 | 31 << 10;
    std::memcpy(s1555.bytes.data(), &v, 2);
    Image d555 = make_image(SDL_PIXELFORMAT_RGB555, 1, 1);
    ASSERT_EQ(blit(s1555, d555, 0, 0, 0), 0);  // alpha 128 over opaque 0: 128 >> 3
    std::memcpy(&v, d555.bytes.data(), 2);
    // Red is (255 * 128 + 255) / 256 = 128, and 128 >> 3 = 16. The shift by 10 keeps the unused
    // top bit in view, so this also requires that bit to be zero.
    EXPECT_EQ(v >> 10, 16);
    Image d565b = make_image(SDL_PIXELFORMAT_RGB565, 1, 1);
    Image s8888 = one_pixel(SDL_PIXELFORMAT_ARGB8888, {255, 0, 0, 255});
    ASSERT_EQ(blit(s8888, d565b, 0, 0, 0), 0);
    std::memcpy(&v, d565b.bytes.data(), 2);
    EXPECT_EQ(v, 31 << 11);
}

// The RGB byte path leaves the unused fourth byte; the channel path (a
// source with alpha) clears it.
TEST(Blit, UnusedByteOfRgbDestinations) {
    for (auto [sf, kept] : {std::pair{SDL_PIXELFORMAT_RGB888, 0xAB}, {SDL_PIXELFORMAT_ARGB8888, 0x00}}) {
        // RGB888 has no alpha mask, so 0x99 is stored only for the ARGB8888 source.
        Image src = one_pixel(sf, {0x22, 0x33, 0x44, 0x99});
        Image dst = make_image(SDL_PIXELFORMAT_RGB888, 1, 1);
        Uint32 v = 0xAB010203;
        std::memcpy(dst.bytes.data(), &v, 4);
        ASSERT_EQ(blit(src, dst, 0, 0, 1), 0);
        std::memcpy(&v, dst.bytes.data(), 4);
        // The colours are plain sums without a cap: 0x22 + 0x01, 0x33 + 0x02 and 0x44 + 0x03 give
        // 0x233547. Only the top byte depends on the path taken.
        EXPECT_EQ(v, Uint32(kept) << 24 | 0x233547) << SDL_GetPixelFormatName(sf);
    }
}

// ------------------------------------------------------------ overlap

// A surface blitted onto itself, shifted every way, ends as if the source
// had been an untouched copy.
TEST(Blit, SelfBlitMatchesABlitFromACopy) {
    std::mt19937 rng(5);
    for (Uint32 format : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB24,
                          SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_INDEX8})
        for (int flag : kFlags)
            for (int dx = -2; dx <= 2; ++dx)
                for (int dy = -2; dy <= 2; ++dy) {
                    // The area of 7 by 3 at (2, 2) in an 11 by 7 surface leaves two pixels on each
                    // side, exactly the largest shift, so nothing is clipped.
                    Image self = make_image(format, 11, 7, 3);
                    randomise(self, rng);
                    Image copy = make_image(format, 11, 7, 3);
                    copy.bytes = self.bytes;
                    // `make_image` gives each INDEX8 surface a palette of its own, and `randomise`
                    // coloured only the one of `self`. Equal bytes mean equal pixels only once the
                    // colours are copied too.
                    if (SDL_Palette* p = self.get()->format->palette)
                        SDL_SetPaletteColors(copy.get()->format->palette, p->colors, 0, p->ncolors);
                    Image expected = make_image(format, 11, 7, 3);
                    expected.bytes = self.bytes;
                    // The destination's palette matters twice, for reading the old colour and for
                    // finding the index of the new one.
                    if (SDL_Palette* p = self.get()->format->palette)
                        SDL_SetPaletteColors(expected.get()->format->palette, p->colors, 0, p->ncolors);

                    SDL_Rect area{2, 2, 7, 3};
                    ASSERT_EQ(blit(copy, expected, 2 + dx, 2 + dy, flag, &area), 0);
                    ASSERT_EQ(blit(self, self, 2 + dx, 2 + dy, flag, &area), 0);
                    ASSERT_EQ(self.bytes, expected.bytes)
                        << SDL_GetPixelFormatName(format) << " flag " << flag << " by " << dx << "," << dy;
                }
}

// ------------------------------------------------------------ opaque copy

// SDL's own blit of an opaque source, the path the copy stands in for.
int sdl_blend(const Image& src, SDL_Rect area, const Image& dst, SDL_Rect& to) {
    // SDL turns blending on by default only for surfaces with alpha, so it has to be set for these
    // sources. The mode stays set on `src` afterwards, and the copy test relies on that, because
    // `copy_opaque` declines a source whose blend mode is none.
    SDL_SetSurfaceBlendMode(src.get(), SDL_BLENDMODE_BLEND);
    return SDL_UpperBlit(src.get(), &area, dst.get(), &to);
}

// Rebuilds the padding from the pitch, so that both buffers have the same size and layout.
// Palette, blend mode and clip rectangle are not carried over; callers that need them set them on
// the copy.
Image copy_of(const Image& image) {
    const SDL_Surface* s = image.get();
    Image out = make_image(s->format->format, s->w, s->h, s->pitch - s->w * s->format->BytesPerPixel);
    out.bytes = image.bytes;
    return out;
}

const Uint32 kOpaque32[] = {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR888, SDL_PIXELFORMAT_RGBX8888,
                            SDL_PIXELFORMAT_BGRX8888};
const Uint32 kAll32[] = {SDL_PIXELFORMAT_RGB888,   SDL_PIXELFORMAT_BGR888,   SDL_PIXELFORMAT_RGBX8888,
                         SDL_PIXELFORMAT_BGRX8888, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ABGR8888,
                         SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_BGRA8888};
const Uint32 kSameFormat[] = {SDL_PIXELFORMAT_RGB332, SDL_PIXELFORMAT_RGB444, SDL_PIXELFORMAT_RGB555,
                              SDL_PIXELFORMAT_BGR555, SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_BGR565,
                              SDL_PIXELFORMAT_RGB24,  SDL_PIXELFORMAT_BGR24};

// The pairs the copy must take: every 32-bit layout pair, 24-bit onto
// 32-bit, and the smaller formats onto themselves.
std::vector<std::pair<Uint32, Uint32>> copied_pairs() {
    // Four opaque 32-bit sources and two 24-bit sources onto eight 32-bit destinations make 48
    // pairs, and the eight same-format pairs bring the total to 56.
    std::vector<std::pair<Uint32, Uint32>> pairs;
    for (Uint32 sf : kOpaque32)
        for (Uint32 df : kAll32) pairs.push_back({sf, df});
    for (Uint32 sf : {SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_BGR24})
        for (Uint32 df : kAll32) pairs.push_back({sf, df});
    for (Uint32 f : kSameFormat) pairs.push_back({f, f});
    return pairs;
}

// On every instruction set, every width from 1 to 40 (whole vectors and
// remainders) on padded rows from inside both surfaces: the copy's bytes
// and rectangle are SDL's.
TEST(OpaqueCopy, GivesTheBytesOfSdlsBlendOnEveryInstructionSet) {
    std::mt19937 rng(32);
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Restricts Highway's dispatch to this one target, so the same calls run through each
        // instruction set in turn. The call with 0 after the loop lifts the restriction.
        hwy::SetSupportedTargetsForTest(target);
        const std::string name = hwy::TargetName(target);
        for (auto [sf, df] : copied_pairs())
            for (int w = 1; w <= 40; ++w) {
                // The area starts at (2, 1) and lands at (3, 1). Both surfaces have one more
                // column to the right, so the comparison covers real pixels on either side of the
                // copied rows as well as the padding.
                Image src = make_image(sf, w + 3, 3, 5), dst = make_image(df, w + 4, 4, 3);
                randomise(src, rng);
                randomise(dst, rng);
                Image expected = copy_of(dst);
                // The two destination rectangles start equal, since each call writes its clipped
                // result into its own.
                SDL_Rect area{2, 1, w, 2}, sdl_to{3, 1, 0, 0}, to{3, 1, 0, 0};
                // This call has to come first, as it also sets the blend mode of `src` that
                // `copy_opaque` requires.
                ASSERT_EQ(sdl_blend(src, area, expected, sdl_to), 0) << SDL_GetError();
                ASSERT_TRUE(gorble_sdl2::blit::copy_opaque(src.get(), &area, dst.get(), &to)) << describe(sf, df, 0, w);
                ASSERT_EQ(dst.bytes, expected.bytes) << describe(sf, df, 0, w) << " on " << name;
                ASSERT_EQ(std::vector<int>({to.x, to.y, to.w, to.h}),
                          std::vector<int>({sdl_to.x, sdl_to.y, sdl_to.w, sdl_to.h}));
            }
    }
    hwy::SetSupportedTargetsForTest(0);
}

// Clipping by the source, the destination's edge and its clip rectangle,
// and a null rectangle, as SDL clips.
TEST(OpaqueCopy, ClipsAsSdlDoes) {
    std::mt19937 rng(3);
    struct Case {
        SDL_Rect area;  // w < 0: none
        SDL_Rect to;
        SDL_Rect clip;
    };
    // In the first case three columns of the area lie left of the source, so the width drops to 7
    // and the destination moves from x 5 to 8. In the second the clip rectangle cuts three columns
    // and one row, leaving 7 by 3 at (4, 2). The fourth lies wholly outside its clip, and the copy
    // still has to report success.
    const Case cases[] = {
        {{-3, 0, 10, 4}, {5, 0, 0, 0}, {0, 0, 20, 6}},  {{0, 0, 10, 4}, {1, 1, 0, 0}, {4, 2, 16, 3}},
        {{0, 0, 10, 4}, {15, 4, 0, 0}, {0, 0, 20, 6}},  {{0, 0, 10, 4}, {0, 0, 0, 0}, {12, 0, 8, 6}},
        {{0, 0, -1, 0}, {-2, -1, 0, 0}, {0, 0, 20, 6}}, {{6, 2, 10, 4}, {0, 0, 0, 0}, {0, 0, 20, 6}},
    };
    for (const Case& c : cases) {
        Image src = make_image(SDL_PIXELFORMAT_RGB888, 10, 4), dst = make_image(SDL_PIXELFORMAT_ARGB8888, 20, 6);
        randomise(src, rng);
        randomise(dst, rng);
        Image expected = copy_of(dst);
        SDL_SetClipRect(dst.get(), &c.clip);
        // `copy_of` does not carry the clip rectangle over, so both destinations need it set.
        SDL_SetClipRect(expected.get(), &c.clip);
        SDL_Rect sdl_to = c.to, to = c.to, area = c.area;
        SDL_SetSurfaceBlendMode(src.get(), SDL_BLENDMODE_BLEND);
        const SDL_Rect* a = c.area.w < 0 ? nullptr : &area;
        ASSERT_EQ(SDL_UpperBlit(src.get(), a, expected.get(), &sdl_to), 0);
        ASSERT_TRUE(gorble_sdl2::blit::copy_opaque(src.get(), a, dst.get(), &to));
        EXPECT_EQ(dst.bytes, expected.bytes);
        EXPECT_EQ(std::vector<int>({to.x, to.y, to.w, to.h}),
                  std::vector<int>({sdl_to.x, sdl_to.y, sdl_to.w, sdl_to.h}));
    }
    Image src = make_image(SDL_PIXELFORMAT_RGB888, 2, 2), dst = make_image(SDL_PIXELFORMAT_RGB888, 3, 3);
    randomise(src, rng);
    SDL_SetSurfaceBlendMode(src.get(), SDL_BLENDMODE_BLEND);
    ASSERT_TRUE(gorble_sdl2::blit::copy_opaque(src.get(), nullptr, dst.get(), nullptr));
    // Pixel 4 of the 3 by 3 destination and pixel 3 of the 2 by 2 source are both (1, 1). The mask
    // is there because the source's unused top byte is random while the copy has to leave zero in
    // the destination.
    EXPECT_EQ(reinterpret_cast<Uint32*>(dst.bytes.data())[4],
              reinterpret_cast<Uint32*>(src.bytes.data())[3] & 0xFFFFFF);
}

// Whatever SDL's blend would not copy exactly is left to SDL, untouched.
TEST(OpaqueCopy, LeavesEveryOtherBlitToSdl) {
    std::mt19937 rng(4);
    struct Case {
        const char* what;
        Uint32 src, dst;
        void (*prepare)(SDL_Surface* src, SDL_Surface* dst);
    };
    auto nothing = [](SDL_Surface*, SDL_Surface*) {};
    const Case cases[] = {
        {"per-pixel alpha", SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ARGB8888, nothing},
        {"palette", SDL_PIXELFORMAT_INDEX8, SDL_PIXELFORMAT_INDEX8, nothing},
        {"onto a palette", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_INDEX8, nothing},
        {"32 onto 24 bits", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB24, nothing},
        {"16 onto 32 bits", SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_ARGB8888, nothing},
        {"16-bit layouts", SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_BGR565, nothing},
        {"ten-bit channels", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB2101010, nothing},
        {"colour key", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB888,
         [](SDL_Surface* s, SDL_Surface*) { SDL_SetColorKey(s, SDL_TRUE, 0); }},
        {"surface alpha", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB888,
         [](SDL_Surface* s, SDL_Surface*) { SDL_SetSurfaceAlphaMod(s, 128); }},
        {"colour modulation", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB888,
         [](SDL_Surface* s, SDL_Surface*) { SDL_SetSurfaceColorMod(s, 255, 0, 255); }},
        {"blend mode none", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB888,
         [](SDL_Surface* s, SDL_Surface*) { SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE); }},
        {"locked source", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB888,
         [](SDL_Surface* s, SDL_Surface*) { SDL_LockSurface(s); }},
        {"locked destination", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB888,
         [](SDL_Surface*, SDL_Surface* d) { SDL_LockSurface(d); }},
        {"run-length encoding asked for", SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB888,
         [](SDL_Surface* s, SDL_Surface*) { SDL_SetSurfaceRLE(s, 1); }},
    };
    for (const Case& c : cases) {
        Image src = make_image(c.src, 4, 4), dst = make_image(c.dst, 6, 6);
        randomise(src, rng);
        randomise(dst, rng);
        // Blending is set before `prepare` runs, so that the case named "blend mode none" can undo
        // it and the others differ from a copyable pair only in what they name.
        SDL_SetSurfaceBlendMode(src.get(), SDL_BLENDMODE_BLEND);
        c.prepare(src.get(), dst.get());
        const std::vector<Uint8> before = dst.bytes;
        // The size 7 by 7 is larger than the 4 by 4 source, so a refusal that had already written
        // its clipped rectangle would show.
        SDL_Rect to{1, 1, 7, 7};
        EXPECT_FALSE(gorble_sdl2::blit::copy_opaque(src.get(), nullptr, dst.get(), &to)) << c.what;
        EXPECT_EQ(dst.bytes, before) << c.what;
        EXPECT_EQ(std::vector<int>({to.x, to.y, to.w, to.h}), std::vector<int>({1, 1, 7, 7})) << c.what;
    }
}

// A surface onto itself in every direction, at every pixel size, and two
// layouts over one buffer: the picture a copy from an untouched source
// gives.  Views of one buffer with different pixel sizes go to SDL.
TEST(OpaqueCopy, SharedMemoryIsCopiedAsFromAnUntouchedSource) {
    std::mt19937 rng(6);
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        const std::string name = hwy::TargetName(target);
        for (Uint32 format :
             {SDL_PIXELFORMAT_RGB332, SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_RGB888})
            for (int dx = -3; dx <= 3; ++dx)
                for (int dy = -2; dy <= 2; ++dy) {
                    // The 35 by 3 area at (3, 2) leaves three columns and two rows on each side,
                    // which is as far as the shifts go, so no blit is clipped.
                    Image self = make_image(format, 41, 7, 3);
                    randomise(self, rng);
                    Image expected = copy_of(self);
                    const Image untouched = copy_of(self);
                    // `to` is copied from `sdl_to` before SDL writes its clipped rectangle there.
                    SDL_Rect area{3, 2, 35, 3}, sdl_to{3 + dx, 2 + dy, 0, 0}, to = sdl_to;
                    ASSERT_EQ(sdl_blend(untouched, area, expected, sdl_to), 0);
                    // The SDL blit above set the mode on `untouched` only, so `self` needs it as
                    // well.
                    SDL_SetSurfaceBlendMode(self.get(), SDL_BLENDMODE_BLEND);
                    ASSERT_TRUE(gorble_sdl2::blit::copy_opaque(self.get(), &area, self.get(), &to));
                    ASSERT_EQ(self.bytes, expected.bytes)
                        << SDL_GetPixelFormatName(format) << " by " << dx << "," << dy << " on " << name;
                }
        for (int shift : {-5, -1, 1, 4}) {
            Image shared = make_image(SDL_PIXELFORMAT_RGB888, 37, 4, 8);
            randomise(shared, rng);
            // A second view of the same memory with red and blue exchanged. The copy must
            // therefore reorder the channels as well as shift the pixels, reading places it is
            // about to overwrite.
            Surface other(SDL_CreateRGBSurfaceWithFormatFrom(shared.bytes.data(), 37, 4, 32, shared.get()->pitch,
                                                             SDL_PIXELFORMAT_ABGR8888));
            Image expected = make_image(SDL_PIXELFORMAT_ABGR8888, 37, 4, 8);
            expected.bytes = shared.bytes;
            const Image untouched = copy_of(shared);
            SDL_Rect area{5, 0, 27, 4}, sdl_to{5 + shift, 0, 0, 0}, to = sdl_to;
            ASSERT_EQ(sdl_blend(untouched, area, expected, sdl_to), 0);
            SDL_SetSurfaceBlendMode(shared.get(), SDL_BLENDMODE_BLEND);
            ASSERT_TRUE(gorble_sdl2::blit::copy_opaque(shared.get(), &area, other.get(), &to));
            // `other` owns no pixels, so the result of writing to it is found in the bytes of
            // `shared`.
            ASSERT_EQ(shared.bytes, expected.bytes) << "shift " << shift << " on " << name;
        }
    }
    hwy::SetSupportedTargetsForTest(0);

    Image shared = make_image(SDL_PIXELFORMAT_RGB24, 16, 4);
    // Twelve 32-bit pixels fill the same 48 bytes as sixteen 24-bit ones, so the two views cover
    // the same rows. With different pixel sizes the source and destination positions drift apart
    // along a row.
    Surface wide(SDL_CreateRGBSurfaceWithFormatFrom(shared.bytes.data(), 12, 4, 32, shared.get()->pitch,
                                                    SDL_PIXELFORMAT_ARGB8888));
    SDL_SetSurfaceBlendMode(shared.get(), SDL_BLENDMODE_BLEND);
    SDL_Rect to{1, 0, 0, 0};
    EXPECT_FALSE(gorble_sdl2::blit::copy_opaque(shared.get(), nullptr, wide.get(), &to));
}

// ------------------------------------------------------------ clipping

struct ClipCase {
    const char* what;
    SDL_Rect area;  // w < 0: no area
    int x, y;
    SDL_Rect clip;
    SDL_Rect result;
    // The source column expected to land in the first destination column written, which shows that
    // clipping the left edge moves the source along with the destination.
    int first_src_col, first_dst_col;  // -1: nothing written
};

// 10 x 4 source whose pixel in column c has red c + 1, onto a 20 x 6
// destination.
TEST(Blit, Clipping) {
    // With the clip starting at x 4 and the blit at 1, three columns are skipped: width 7, first
    // source column 3. The cases near INT_MAX and INT_MIN would overflow int if position and size
    // were simply added; they must end with an empty rectangle, and the last one with x held at
    // INT_MAX.
    const ClipCase cases[] = {
        {"negative area x", {-3, 0, 10, 4}, 5, 0, {0, 0, 20, 6}, {8, 0, 7, 4}, 0, 8},
        {"left of the clip rectangle", {0, 0, 10, 4}, 1, 0, {4, 0, 16, 6}, {4, 0, 7, 4}, 3, 4},
        {"past the right edge", {0, 0, 10, 4}, 15, 0, {0, 0, 20, 6}, {15, 0, 5, 4}, 0, 15},
        {"wholly outside the clip", {0, 0, 10, 4}, 0, 0, {12, 0, 8, 6}, {12, 0, 0, 0}, -1, -1},
        {"no area", {0, 0, -1, 0}, 3, 2, {0, 0, 20, 6}, {3, 2, 10, 4}, 0, 3},
        {"area past the source", {6, 0, 10, 4}, 0, 0, {0, 0, 20, 6}, {0, 0, 4, 4}, 6, 0},
        {"far right, no wrap", {0, 0, 10, 4}, INT_MAX - 2, 0, {0, 0, 20, 6}, {INT_MAX - 2, 0, 0, 0}, -1, -1},
        {"far left, no wrap", {0, 0, 10, 4}, INT_MIN, 0, {0, 0, 20, 6}, {0, 0, 0, 0}, -1, -1},
        {"area far left", {INT_MIN, 0, INT_MAX, 4}, 0, 0, {0, 0, 20, 6}, {INT_MAX, 0, 0, 0}, -1, -1},
    };
    for (const ClipCase& c : cases) {
        Image src = make_image(SDL_PIXELFORMAT_ARGB8888, 10, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 10; ++x)
                reinterpret_cast<Uint32*>(src.bytes.data())[y * 10 + x] = 0xFF000000u | (x + 1) << 16;
        Image dst = make_image(SDL_PIXELFORMAT_ARGB8888, 20, 6);
        SDL_SetClipRect(dst.get(), &c.clip);
        SDL_Rect area = c.area, to{c.x, c.y, 0, 0};
        ASSERT_EQ(gorble_Blit(src.get(), c.area.w < 0 ? nullptr : &area, dst.get(), &to, 0), 0) << c.what;
        EXPECT_EQ(std::vector<int>({to.x, to.y, to.w, to.h}),
                  std::vector<int>({c.result.x, c.result.y, c.result.w, c.result.h}))
            << c.what;
        const Uint32* px = reinterpret_cast<const Uint32*>(dst.bytes.data());
        int written = 0;
        for (int i = 0; i < 20 * 6; ++i) written += px[i] != 0;
        // The count catches pixels written outside the reported rectangle as well as missing ones;
        // for an empty rectangle it must be zero.
        EXPECT_EQ(written, c.result.w * c.result.h) << c.what;
        if (c.first_dst_col >= 0) {
            EXPECT_EQ(px[to.y * 20 + c.first_dst_col], 0xFF000000u | (c.first_src_col + 1) << 16) << c.what;
        }
        // The caller's area is input only, so clipping has to work on a copy of it.
        EXPECT_EQ(std::memcmp(&area, &c.area, sizeof area), 0) << c.what << ": area was written";
    }
}

TEST(Blit, NullDestinationRectangleBlitsAtTheOrigin) {
    Image src = one_pixel(SDL_PIXELFORMAT_ARGB8888, {1, 2, 3, 255});
    Image dst = make_image(SDL_PIXELFORMAT_ARGB8888, 2, 2);
    ASSERT_EQ(gorble_Blit(src.get(), nullptr, dst.get(), nullptr, 0), 0);
    EXPECT_EQ(reinterpret_cast<Uint32*>(dst.bytes.data())[0], 0xFF010203u);
    // Index 3 is the pixel at (1, 1), outside the 1 by 1 source.
    EXPECT_EQ(reinterpret_cast<Uint32*>(dst.bytes.data())[3], 0u);
}

// Past 65,536 pixels the first pixel's address must not wrap back.
TEST(Blit, FarPositionsDoNotWrap) {
    Image src = one_pixel(SDL_PIXELFORMAT_ARGB8888, {1, 2, 3, 255});
    Image wide = make_image(SDL_PIXELFORMAT_ARGB8888, 70000, 1);
    ASSERT_EQ(blit(src, wide, 66000, 0, 0), 0);
    const Uint32* px = reinterpret_cast<const Uint32*>(wide.bytes.data());
    EXPECT_EQ(px[66000], 0xFF010203u);
    // A position cut to 16 bits would put the pixel at 66000 - 65536 = 464.
    EXPECT_EQ(px[66000 - 65536], 0u);

    Image tall = make_image(SDL_PIXELFORMAT_ARGB8888, 1, 70000);
    // Flag 6 adds all four channels onto zeros, which gives the source pixel again, so a second
    // operation is tried with the large row number.
    ASSERT_EQ(blit(src, tall, 0, 66001, 6), 0);
    px = reinterpret_cast<const Uint32*>(tall.bytes.data());
    EXPECT_EQ(px[66001], 0xFF010203u);
    EXPECT_EQ(px[66001 - 65536], 0u);
}

// ------------------------------------------------------------ refusals

TEST(Blit, Refusals) {
    Image a = make_image(SDL_PIXELFORMAT_ARGB8888, 2, 2), b = make_image(SDL_PIXELFORMAT_ARGB8888, 2, 2);
    EXPECT_EQ(gorble_Blit(nullptr, nullptr, b.get(), nullptr, 0), -1);
    EXPECT_STREQ(SDL_GetError(), "SDL_UpperBlit: passed a NULL surface");
    EXPECT_EQ(gorble_Blit(a.get(), nullptr, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(SDL_GetError(), "SDL_UpperBlit: passed a NULL surface");

    // The destination is transparent, so flag 0 would copy this byte as it is. A blit that went
    // ahead despite the lock would change `b`.
    a.bytes[0] = 0x77;
    for (SDL_Surface* locked : {a.get(), b.get()}) {
        std::vector<Uint8> before = b.bytes;
        SDL_LockSurface(locked);
        EXPECT_EQ(gorble_Blit(a.get(), nullptr, b.get(), nullptr, 0), -1);
        EXPECT_STREQ(SDL_GetError(), "Surfaces must not be locked during blit");
        // Unlocking before the next round leaves exactly one of the two surfaces locked each time,
        // so each lock is tested alone.
        SDL_UnlockSurface(locked);
        EXPECT_EQ(b.bytes, before);
    }

    // Several pixels to a byte, and no pixel memory at all.
    Image bits = make_image(SDL_PIXELFORMAT_INDEX1MSB, 16, 2);
    std::vector<Uint8> before = bits.bytes;
    EXPECT_EQ(gorble_Blit(a.get(), nullptr, bits.get(), nullptr, 1), -1);
    EXPECT_STREQ(SDL_GetError(), "Blit combination not supported");
    EXPECT_EQ(bits.bytes, before);
    // SDL accepts a null pixel pointer here and makes a surface with a size but no memory, so the
    // blitter has to check for that itself.
    Surface empty(SDL_CreateRGBSurfaceWithFormatFrom(nullptr, 2, 2, 32, 8, SDL_PIXELFORMAT_ARGB8888));
    ASSERT_TRUE(empty);
    EXPECT_EQ(gorble_Blit(a.get(), nullptr, empty.get(), nullptr, 0), -1);
    EXPECT_STREQ(SDL_GetError(), "Blit combination not supported");
}

// A palette shorter than the index reads black instead of past its end.
TEST(Blit, ShortPaletteReadsBlack) {
    Image src = make_image(SDL_PIXELFORMAT_INDEX8, 1, 1);
    SDL_Palette* small = SDL_AllocPalette(4);
    SDL_SetSurfacePalette(src.get(), small);
    // The surface holds its own reference to the palette, so this only gives up the one from
    // SDL_AllocPalette.
    SDL_FreePalette(small);
    // The index 200 is far past the four entries. SDL fills a new palette with white, so black
    // cannot have come from one of them.
    src.bytes[0] = 200;
    Image dst = one_pixel(SDL_PIXELFORMAT_ARGB8888, {50, 60, 70, 80});
    ASSERT_EQ(blit(src, dst, 0, 0, 5), 0);  // max with black: unchanged
    EXPECT_EQ(reinterpret_cast<Uint32*>(dst.bytes.data())[0], 0x50323C46u);
    ASSERT_EQ(blit(src, dst, 0, 0, 0), 0);  // opaque black copied
    // The palette source counts as opaque although the colour is made up, so flag 0 replaces the
    // destination and alpha becomes 255 + 80 - 80 = 255.
    EXPECT_EQ(reinterpret_cast<Uint32*>(dst.bytes.data())[0], 0xFF000000u);
}

// Channels wider than 8 bits keep their top 8 bits and are widened back by
// repeating them.
TEST(Blit, TenBitChannels) {
    Image src = one_pixel(SDL_PIXELFORMAT_ARGB8888, {255, 128, 1, 255});
    Image dst = make_image(SDL_PIXELFORMAT_ARGB2101010, 1, 1);
    ASSERT_EQ(blit(src, dst, 0, 0, 0), 0);
    Uint32 v;
    std::memcpy(&v, dst.bytes.data(), 4);
    // 255 becomes 255 * 4 + (255 >> 6) = 1023, 128 becomes 512 + 2 = 514 and 1 becomes 4. Alpha
    // keeps its top two bits, 3.
    EXPECT_EQ(v, 3u << 30 | 1023u << 20 | 514u << 10 | 4u);
    Image back = make_image(SDL_PIXELFORMAT_ARGB8888, 1, 1);
    ASSERT_EQ(blit(dst, back, 0, 0, 0), 0);
    // The top 8 bits of each ten-bit field give back 255, 128 and 1. The destination is
    // transparent, so the pixel is copied with its alpha of 192 and not blended.
    EXPECT_EQ(reinterpret_cast<Uint32*>(back.bytes.data())[0], 0xC0FF8001u);  // 2-bit alpha 3: 192
}

// RLE surfaces are locked for the blit and unlocked after it.
TEST(Blit, RleSurfacesAreLockedAroundTheBlit) {
    Surface src(SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888));
    Surface dst(SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888));
    SDL_FillRect(src.get(), nullptr, 0xFF102030);
    SDL_SetColorKey(src.get(), SDL_TRUE, 0);
    SDL_SetSurfaceRLE(src.get(), 1);
    SDL_Surface* scratch = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_BlitSurface(src.get(), nullptr, scratch, nullptr);  // encodes the RLE data
    SDL_FreeSurface(scratch);
    // Makes sure the surface really is encoded at this point; otherwise the blit below would not
    // exercise the locking.
    ASSERT_TRUE(src->flags & SDL_RLEACCEL);
    ASSERT_EQ(gorble_Blit(src.get(), nullptr, dst.get(), nullptr, 0), 0);
    // The lock count must be back at zero, or later blits with this surface would be refused as
    // locked.
    EXPECT_EQ(src->locked, 0);
    SDL_LockSurface(dst.get());
    EXPECT_EQ(static_cast<Uint32*>(dst->pixels)[5], 0xFF102030u);
    SDL_UnlockSurface(dst.get());
}

// The exact division by 255 the fast loops use gives the true quotient for
// every product of two 8-bit values.
TEST(Blit, DivisionBy255Identity) {
    // The range ends at 255 * 255 = 65025, where (65025 + 1 + 254) >> 8 = 255. At the first step,
    // 254 gives 255 >> 8 = 0 and 255 gives 256 >> 8 = 1. The alpha rule a + b - a * b / 255
    // divides products in exactly this range.
    for (int x = 0; x <= 255 * 255; ++x) ASSERT_EQ((x + 1 + (x >> 8)) >> 8, x / 255) << x;
}

}  // namespace
