// The surface primitives on small SDL surfaces: exact pixels of worked
// cases, the blend against a plain transcription of its rule on every
// pixel size, and the vector row kernels against that transcription on
// random pixels, odd widths and padded pitches.
#include "src/gorble_sdl2/primitives/primitives.h"

#include "tests/cpp/every_target.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace gorble_sdl2::primitives;

// SDL_FreeSurface leaves the pixels alone for a surface made over a caller's buffer, so the
// surface and the byte vector in Image each release only what they own.
struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

// A surface over its own zeroed buffer, `padding` spare bytes after every
// row so that a write past a row's end shows up.
struct Image {
    // Declared before the surface, so it is destroyed after it. Moving an Image moves the vector's
    // heap block without relocating it, which keeps the surface's pixel pointer good when
    // make_image returns; resizing the vector later would leave that pointer dangling.
    std::vector<Uint8> bytes;
    std::unique_ptr<SDL_Surface, SurfaceDeleter> surface;
    SDL_Surface* get() const { return surface.get(); }
    operator SDL_Surface*() const { return surface.get(); }

    // Returns the raw pixel word in the surface's own format, not a colour: a palette index for
    // one byte, a packed word otherwise. It does no bounds check, so x and y must lie inside the
    // surface.
    Uint32 at(int x, int y) const {
        const SDL_Surface* s = get();
        const Uint8* p = bytes.data() + std::ptrdiff_t(y) * s->pitch + std::ptrdiff_t(x) * s->format->BytesPerPixel;
        switch (s->format->BytesPerPixel) {
            case 1: return *p;
            case 2: return *reinterpret_cast<const Uint16*>(p);
            // The byte at the lowest address becomes the least significant, which is how the
            // channel masks of the 24-bit formats read on a little-endian machine.
            case 3: return p[0] | (p[1] << 8) | (p[2] << 16);
            default: return *reinterpret_cast<const Uint32*>(p);
        }
    }
    // The drawn pixels: every one that is no longer 0.
    std::set<std::pair<int, int>> drawn() const {
        // The set orders points by x first and then y, so begin() holds the smallest x and
        // rbegin() the largest; several tests depend on that. A pixel counts when any of its bits
        // is set, so opaque black (0xFF000000) would count as drawn.
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < get()->h; ++y)
            for (int x = 0; x < get()->w; ++x)
                if (at(x, y)) out.insert({x, y});
        return out;
    }
};

// The padding is a minimum, because the pitch is rounded up to a multiple of 4. Four RGB24 pixels
// with padding 3 need 12 + 3 = 15 bytes, and the pitch becomes 16, so 4 bytes are spare.
Image make_image(Uint32 format, int w, int h, int padding = 0) {
    Image image;
    // Rows start on 4-byte boundaries, as in every surface SDL makes.
    const int pitch = (w * int(SDL_BYTESPERPIXEL(format)) + padding + 3) & ~3;
    // The buffer gets its final size before the surface is made, since the surface keeps the
    // address it is given.
    image.bytes.assign(std::size_t(pitch) * h, 0);
    image.surface.reset(SDL_CreateRGBSurfaceWithFormatFrom(image.bytes.data(), w, h, 0, pitch, format));
    return image;
}

// Most tests use this format because a pixel then reads as 0xAARRGGBB: shift by 24 for alpha, by
// 16 for red, and mask with 0xFF for blue.
Image argb(int w, int h) { return make_image(SDL_PIXELFORMAT_ARGB8888, w, h); }

using Points = std::set<std::pair<int, int>>;

// Colour arguments are packed as 0xRRGGBBAA whatever the surface format is, so these two constants
// differ only in alpha: 255 against 128.
constexpr Uint32 kWhite = 0xFFFFFFFF;
constexpr Uint32 kHalfWhite = 0xFFFFFF80;
// kHalfWhite blended once over transparent black: 127 a channel, alpha 64.
constexpr Uint32 kOnce = 0x407F7F7F;

// ------------------------------------------------------------ the blend

// The rule as written: every channel (alpha too when the format has one)
// d + floor((s - d) * a / 256); bits outside the masks become 0.
Uint32 reference_blend(Uint32 d, Uint32 s, const SDL_PixelFormat* f, int a) {
    Uint32 out = 0;
    const std::pair<Uint32, int> channels[] = {
        {f->Rmask, f->Rshift}, {f->Gmask, f->Gshift}, {f->Bmask, f->Bshift}, {f->Amask, f->Ashift}};
    for (auto [mask, shift] : channels) {
        // A format without alpha has a zero alpha mask. Skipping it leaves those bits 0 in the
        // result.
        if (!mask) continue;
        const int dc = int((d & mask) >> shift), sc = int((s & mask) >> shift);
        const int diff = (sc - dc) * a;
        // C++ division truncates toward zero, so negative differences need their own branch to
        // round down. With d 101, s 100 and a 1, diff is -1 and the step is -(256 / 256) = -1,
        // giving 100; plain division would give 0 and leave 101.
        const int step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
        out |= (Uint32(dc + step) << shift) & mask;
    }
    return out;
}

TEST(Primitives, BlendWorkedValues) {
    // Only red and alpha are followed; green and blue are 0 on both sides. In the first row red
    // goes 200 + (100 - 200) * 128 / 256 = 150, and alpha goes 255 + floor(-127 * 128 / 256) = 255
    // - 64 = 191.
    struct Case {
        Uint8 d_red, d_alpha, s_red, alpha;
        Uint8 red, out_alpha;
    } cases[] = {
        {200, 255, 100, 128, 150, 191},                                // alpha moves toward the colour's own
        {100, 255, 200, 128, 150, 191}, {101, 255, 100, 1, 100, 254},  // a darker source always takes a step
        {100, 255, 101, 1, 100, 254},                                  // a brighter one only from 256 up
        {77, 33, 200, 0, 77, 33},                                      // alpha 0 changes nothing
    };
    for (const Case& c : cases) {
        // Each case runs through the single-pixel call and through a box, which must agree. The
        // box covers the whole 3 by 3 image and the centre is the pixel checked, so both share one
        // expectation.
        for (bool as_box : {false, true}) {
            Image image = argb(3, 3);
            SDL_FillRect(image, nullptr, (Uint32(c.d_alpha) << 24) | (Uint32(c.d_red) << 16));
            const Uint32 color = (Uint32(c.s_red) << 24) | c.alpha;
            if (as_box) boxColor(image, 0, 0, 2, 2, color);
            else pixelRGBA(image, 1, 1, c.s_red, 0, 0, c.alpha);
            const Uint32 p = image.at(1, 1);
            EXPECT_EQ((p >> 16) & 0xFF, c.red) << int(c.d_red) << " by " << int(c.s_red) << " at " << int(c.alpha);
            EXPECT_EQ(p >> 24, c.out_alpha);
        }
    }
    Image image = argb(1, 1);
    SDL_FillRect(image, nullptr, 0x80402010);
    pixelRGBA(image, 0, 0, 1, 2, 3, 255);
    EXPECT_EQ(image.at(0, 0), 0xFF010203u);  // opaque stores the mapped colour, alpha included
}

TEST(Primitives, BlendOnEveryPixelSize) {
    // The fixed seed makes each run produce the same pixels, so a failing trial can be repeated.
    std::mt19937 rng(7);
    const Uint32 formats[] = {SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_ARGB4444,    SDL_PIXELFORMAT_RGB24,
                              SDL_PIXELFORMAT_BGR24,  SDL_PIXELFORMAT_ARGB2101010, SDL_PIXELFORMAT_RGB888};
    for (Uint32 format : formats) {
        for (int trial = 0; trial < 50; ++trial) {
            // Row 1, the last one, is drawn on. With padding 3 each of these pixel sizes ends up
            // with 4 spare bytes a row: pitches of 12, 16 and 20 for 2, 3 and 4 bytes a pixel.
            Image image = make_image(format, 4, 2, 3);
            for (Uint8& b : image.bytes) b = Uint8(rng());
            const std::vector<Uint8> before = image.bytes;
            const Uint32 color = rng(), alpha = color & 0xFF;
            // Full alpha stores the mapped colour instead of following the rule. The rule at
            // weight 255 would take 0 toward 255 only as far as floor(255 * 255 / 256) = 254.
            if (alpha == 255) continue;
            const SDL_PixelFormat* f = image.get()->format;
            // Worked out before the draw, because the rule needs the old destination pixels and
            // the call overwrites them. The colour is first reduced to the format's precision by
            // SDL_MapRGBA, while the weight passed on keeps all 8 bits of alpha.
            std::vector<Uint32> expected;
            expected.reserve(4);
            for (int x = 0; x < 4; ++x)
                expected.push_back(reference_blend(
                    image.at(x, 1), SDL_MapRGBA(f, color >> 24, color >> 16, color >> 8, alpha), f, int(alpha)));
            hlineColor(image, 0, 3, 1, color);
            for (int x = 0; x < 4; ++x) {
                Uint32 want = expected[x];
                if (f->BytesPerPixel == 3) want &= f->Rmask | f->Gmask | f->Bmask;
                ASSERT_EQ(image.at(x, 1), want) << SDL_GetPixelFormatName(format) << " pixel " << x;
            }
            // Row 0 and the padding are untouched.
            for (int i = 0; i < image.get()->pitch; ++i) ASSERT_EQ(image.bytes[i], before[i]);
            // Starts just past the fourth pixel, so this covers the spare bytes behind the drawn
            // row; the loop before it covered all of row 0.
            for (int i = 4 * f->BytesPerPixel; i < image.get()->pitch; ++i)
                ASSERT_EQ(image.bytes[image.get()->pitch + i], before[image.get()->pitch + i]);
        }
    }
}

TEST(Primitives, PalettisedBlendTakesTheNearestEntry) {
    // The zeroed buffer makes both pixels index 0, which the palette below defines as black.
    Image image = make_image(SDL_PIXELFORMAT_INDEX8, 2, 1);
    SDL_Color colors[3] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {128, 128, 128, 255}};
    SDL_Palette* palette = SDL_AllocPalette(3);
    SDL_SetPaletteColors(palette, colors, 0, 3);
    // The surface takes its own reference to the palette, so the SDL_FreePalette at the end drops
    // only the one from SDL_AllocPalette and the image stays usable until it is destroyed.
    SDL_SetSurfacePalette(image, palette);
    pixelRGBA(image, 0, 0, 255, 255, 255, 128);  // black halfway to white: grey
    EXPECT_EQ(image.at(0, 0), 2u);
    // Opaque white has an exact match at entry 1, so no blend with the old pixel is involved.
    pixelRGBA(image, 1, 0, 255, 255, 255, 255);
    EXPECT_EQ(image.at(1, 0), 1u);
    SDL_FreePalette(palette);
}

// The vector kernels give the words of the rule on every instruction set.
TEST(Primitives, RowKernelsMatchTheRule) {
    std::mt19937 rng(11);
    const Uint32 formats[] = {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ABGR8888,
                              SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_BGRX8888};
    // The assertions inside return from the lambda, not from the test, so a mismatch ends only the
    // current call. The generator lives outside it and runs on, so later calls see different
    // pixels.
    on_every_target([&](const std::string& name) {
        for (Uint32 format : formats)
            for (int w = 1; w <= 37; w += 3) {
                // One column is left free on each side of the blended box and one row below it.
                // Widths go 1, 4, 7 up to 37, mixing odd and even, so runs shorter than a vector
                // and runs with leftover pixels both occur.
                Image image = make_image(format, w + 2, 3, 5);
                for (Uint8& b : image.bytes) b = Uint8(rng());
                // A copy of the whole buffer, margins and padding included; only the pixels of the
                // box are changed in it, so the comparison below also catches writes outside the
                // box.
                std::vector<Uint8> expected = image.bytes;
                const Uint32 color = rng();
                // The remainder by 255 lies between 0 and 254, which keeps this half of the test
                // on the blending path; the opaque path follows with its own colour.
                const Uint8 alpha = Uint8(rng() % 255);
                const SDL_PixelFormat* f = image.get()->format;
                const Uint32 pixel = SDL_MapRGBA(f, color >> 24, color >> 16, color >> 8, alpha);
                for (int y = 0; y < 2; ++y)
                    for (int x = 1; x <= w; ++x) {
                        Uint32 d;
                        // memcpy moves the four bytes in and out of the byte vector without an
                        // aliasing cast.
                        std::memcpy(&d, &expected[y * image.get()->pitch + 4 * x], 4);
                        const Uint32 out = reference_blend(d, pixel, f, alpha);
                        std::memcpy(&expected[y * image.get()->pitch + 4 * x], &out, 4);
                    }
                // The low byte of the random colour is replaced by alpha, the same value that went
                // into the mapped pixel and the reference. The box is columns 1 to w of rows 0 and
                // 1.
                boxColor(image, 1, 0, Sint16(w), 1, (color & 0xFFFFFF00u) | alpha);
                ASSERT_EQ(image.bytes, expected) << SDL_GetPixelFormatName(format) << " width " << w << " on " << name;

                const Uint32 opaque = rng() | 0xFF;
                // This box starts at column 0 and reaches the last column, so its runs begin one
                // pixel earlier than the blended ones. Row 1 already holds blended pixels, and an
                // opaque store must not depend on them.
                boxColor(image, 0, 1, Sint16(w + 1), 2, opaque);
                const Uint32 mapped = SDL_MapRGBA(f, opaque >> 24, opaque >> 16, opaque >> 8, 255);
                for (int y = 1; y <= 2; ++y)
                    for (int x = 0; x <= w + 1; ++x) ASSERT_EQ(image.at(x, y), mapped) << name;
            }
    });
}

// ------------------------------------------------------------ runs, boxes and clipping

TEST(Primitives, RunsAndBoxesClip) {
    Image image = argb(20, 10);
    // The clip covers x 2 to 11 and y 2 to 6, so a run over the full width keeps exactly ten
    // pixels.
    SDL_Rect clip{2, 2, 10, 5};
    SDL_SetClipRect(image, &clip);
    EXPECT_EQ(hlineColor(image, 15, 0, 3, kWhite), 0);  // x1 > x2 is the same run
    EXPECT_EQ(image.drawn(),
              (Points{{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 3}, {11, 3}}));
    Image outside = argb(20, 10);
    SDL_SetClipRect(outside, &clip);
    // Each of these three shapes misses the clip on another side: the box lies right of x 11, the
    // vertical run below y 6, and the pixel above and left. Having nothing to draw is success, so
    // the calls return 0.
    EXPECT_EQ(boxColor(outside, 13, 0, 19, 9, kWhite), 0);
    EXPECT_EQ(vlineColor(outside, 5, 8, 9, kWhite), 0);
    EXPECT_EQ(pixelRGBA(outside, 1, 1, 255, 255, 255, 255), 0);
    EXPECT_TRUE(outside.drawn().empty());
    // A clip of zero width hides everything even though its height is 5.
    SDL_Rect empty{0, 0, 0, 5};
    SDL_SetClipRect(outside, &empty);
    EXPECT_EQ(boxColor(outside, 0, 0, 19, 9, kWhite), 0);
    EXPECT_EQ(lineColor(outside, 0, 0, 19, 9, kWhite), 0);
    EXPECT_TRUE(outside.drawn().empty());
}

TEST(Primitives, TranslucentRectangleCornersBlendOnce) {
    Image image = argb(6, 6);
    rectangleColor(image, 1, 1, 4, 4, kHalfWhite);
    // A corner blended by both a horizontal and a vertical side would reach 127 + 64 = 191 a
    // channel and fail the comparison with kOnce.
    for (auto [x, y] : image.drawn()) EXPECT_EQ(image.at(x, y), kOnce) << x << "," << y;
    // A 4 by 4 outline has 4 * 4 - 4 = 12 pixels.
    EXPECT_EQ(image.drawn().size(), 12u);
    Image two_rows = argb(6, 6);
    // With only two rows no side pixels remain between top and bottom, so the outline is just its
    // two runs.
    rectangleColor(two_rows, 1, 1, 3, 2, kWhite);
    EXPECT_EQ(two_rows.drawn(), (Points{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}));
}

// ------------------------------------------------------------ lines

TEST(Primitives, OpaqueAndTranslucentLinesWalkDifferently) {
    // The ideal line passes x 2 at y 0.5. The opaque walk keeps that tie on row 0 and the
    // translucent one moves to row 1; both results are fixed here, so the two walks cannot be
    // merged without changing pixels.
    Image opaque = argb(6, 3), translucent = argb(6, 3);
    lineColor(opaque, 0, 0, 4, 1, kWhite);
    lineColor(translucent, 0, 0, 4, 1, kHalfWhite);
    EXPECT_EQ(opaque.drawn(), (Points{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}));
    EXPECT_EQ(translucent.drawn(), (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}));
}

TEST(Primitives, LinesClipToTheClipRectangle) {
    Image image = argb(10, 10);
    SDL_Rect clip{3, 0, 7, 10};
    SDL_SetClipRect(image, &clip);
    lineColor(image, 0, 5, 9, 5, kWhite);
    // The first element has the smallest x, so this shows that nothing was drawn left of the clip
    // and that its first column was reached.
    EXPECT_EQ(image.drawn().begin()->first, 3);
    Image above = argb(10, 10);
    // The line ends on row 4, one row above the clip, so it is rejected whole and still reports
    // success.
    SDL_Rect lower{0, 5, 10, 5};
    SDL_SetClipRect(above, &lower);
    EXPECT_EQ(lineColor(above, 0, 0, 9, 4, kWhite), 0);
    EXPECT_TRUE(above.drawn().empty());
}

TEST(Primitives, AntialiasedLineWeights) {
    Image image = argb(3, 6);
    // Opaque black is laid down first so the expected values start from a known 0 in each colour
    // channel.
    SDL_FillRect(image, nullptr, 0xFF000000);
    aalineRGBA(image, 0, 0, 1, 4, 255, 255, 255, 255);
    // White over black at weight w (of 255): red floor(255 * w / 256).
    auto red = [&](int x, int y) { return int((image.at(x, y) >> 16) & 0xFF); };
    // Rounds down twice: first the weight scales the colour's alpha, then that alpha blends 255
    // over 0. Weight 191 gives (191 * 255) >> 8 = 190, then (255 * 190) >> 8 = 189.
    auto over_black = [](int weight) { return (255 * ((weight * 255) >> 8)) >> 8; };
    EXPECT_EQ(red(0, 0), 255);
    EXPECT_EQ(red(1, 4), 255);
    // The line moves a quarter of a pixel right per row, so weight passes from column 0 to column
    // 1 in steps of 64. Each pair adds up to 255.
    const int pairs[][2] = {{191, 64}, {127, 128}, {63, 192}};
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(red(0, row), over_black(pairs[row - 1][0])) << "row " << row;
        EXPECT_EQ(red(1, row), over_black(pairs[row - 1][1])) << "row " << row;
    }
    // The other diagonal goes through the walk at weight 0 beside the line.
    Image diagonal = argb(7, 7);
    SDL_FillRect(diagonal, nullptr, 0xFF000000);
    aalineRGBA(diagonal, 5, 0, 0, 5, 255, 255, 255, 255);
    // Pixels on the diagonal get weight 254 rather than 255, so blue is 64770 >> 8 = 253; the
    // neighbour below has weight 0 and stays black.
    EXPECT_EQ(diagonal.at(4, 1) & 0xFF, Uint32((254 * 255) >> 8));
    EXPECT_EQ(diagonal.at(4, 2) & 0xFF, 0u);
    // A polygon edge (flag 0) leaves out its second end point.
    Image edge = argb(8, 8);
    _aalineColor(edge, 0, 0, 6, 2, kWhite, 0);
    EXPECT_NE(edge.at(0, 0), 0u);
    EXPECT_EQ(edge.at(6, 2), 0u);
}

TEST(Primitives, ThickLines) {
    Image image = argb(20, 20);
    // Width 0 is refused before any pixel is touched, while width 1 gives the same points as the
    // plain opaque line between these ends.
    EXPECT_EQ(thickLineRGBA(image, 0, 0, 4, 1, 0, 255, 255, 255, 255), -1);
    EXPECT_TRUE(image.drawn().empty());
    thickLineRGBA(image, 0, 0, 4, 1, 1, 255, 255, 255, 255);
    EXPECT_EQ(image.drawn(), (Points{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}));
    // Requested width against the columns a vertical line really covers. The count is odd each
    // time, so widths 3, 4 and 5 all cover five columns.
    const std::pair<int, int> widths[] = {{1, 1}, {2, 3}, {3, 5}, {4, 5}, {5, 5}, {6, 7}};
    for (auto [width, columns] : widths) {
        Image vertical = argb(20, 20);
        thickLineRGBA(vertical, 10, 2, 10, 12, Uint8(width), 255, 255, 255, 255);
        std::set<int> xs;
        for (auto [x, y] : vertical.drawn()) xs.insert(x);
        EXPECT_EQ(int(xs.size()), columns) << "width " << width;
        // The smallest and largest column add up to twice the line's x of 10 only when it spreads
        // equally to both sides.
        EXPECT_EQ(*xs.begin() + *xs.rbegin(), 20) << "centred, width " << width;
    }
    Image twice = argb(20, 20);
    SDL_FillRect(twice, nullptr, 0xFF000000);
    thickLineRGBA(twice, 10, 2, 10, 12, 3, 255, 255, 255, 128);
    // At width 3 the centre column is covered by two passes, which shows only with a translucent
    // colour; the value pins that double blend.
    EXPECT_EQ(twice.at(10, 5) & 0xFF, 191u);  // 127, then 127 + 64
}

// ------------------------------------------------------------ circles, arcs, ellipses

TEST(Primitives, CirclesAndDiscs) {
    Image outline = argb(100, 100), disc = argb(100, 100);
    circleColor(outline, 50, 50, 10, kWhite);
    // The outline's top row reaches x 53, yet the disc's top row checked below is the single pixel
    // at x 50: the two shapes do not share an edge.
    EXPECT_NE(outline.at(53, 40), 0u);
    EXPECT_NE(outline.at(50, 40), 0u);
    filledCircleColor(disc, 50, 50, 10, kHalfWhite);
    Points top, second;
    for (auto [x, y] : disc.drawn()) {
        if (y == 40) top.insert({x, y});
        if (y == 41) second.insert({x, y});
        EXPECT_EQ(disc.at(x, y), kOnce) << "blended once at " << x << "," << y;
    }
    EXPECT_EQ(top, (Points{{50, 40}}));
    EXPECT_EQ(second.begin()->first, 46);
    EXPECT_EQ(second.rbegin()->first, 54);
    // The area of a circle of radius 10 is about 314, so this rules out missing rows without
    // fixing the exact count.
    EXPECT_EQ(disc.drawn().size() > 300u, true);
    Image tiny = argb(5, 5);
    // Radius 0 is a valid circle of one pixel, whereas a negative radius is an error.
    EXPECT_EQ(circleColor(tiny, 2, 2, 0, kWhite), 0);
    EXPECT_EQ(tiny.drawn(), (Points{{2, 2}}));
    EXPECT_EQ(circleColor(tiny, 2, 2, -1, kWhite), -1);
    // This disc ends at x -15, wholly off the surface, and that is no error.
    EXPECT_EQ(filledCircleColor(tiny, -20, 2, 5, kWhite), 0);
}

TEST(Primitives, Arcs) {
    auto arc = [](Sint16 start, Sint16 end) {
        Image image = argb(41, 41);
        arcColor(image, 20, 20, 15, start, end, kWhite);
        return image.drawn();
    };
    // Equal angles give an empty arc, and 360 counts as 0, so a full turn draws nothing rather
    // than a whole circle.
    EXPECT_TRUE(arc(30, 30).empty());
    EXPECT_TRUE(arc(0, 360).empty());
    // A start greater than the end runs on through 0, here a span of 20 degrees. At 10 degrees the
    // arc is still 15 * cos(10) = 14.8 right of the centre at 20, which the bound of 33 allows
    // for.
    const Points through_zero = arc(350, 10);
    ASSERT_FALSE(through_zero.empty());
    for (auto [x, y] : through_zero) EXPECT_GE(x, 33) << "near angle 0: " << x << "," << y;
    const Points rest = arc(10, 350);
    // The two arcs split the circle at the same angles and must not share a pixel, or a
    // translucent pair would blend the joint twice.
    for (auto p : through_zero) EXPECT_EQ(rest.count(p), 0u);
    // Negative angles wrap by 360.
    EXPECT_EQ(arc(-90, 0), arc(270, 0));
    // 0 to 90 degrees: the quarter below and right of the centre.
    for (auto [x, y] : arc(0, 90)) EXPECT_TRUE(x >= 20 && y >= 20) << x << "," << y;
}

TEST(Primitives, Ellipses) {
    Image vertical = argb(10, 10), horizontal = argb(10, 10);
    // A zero radius collapses the ellipse to a straight run through the centre with both ends
    // included: 2 * 3 + 1 = 7 pixels here, and 2 * 2 + 1 = 5 for the filled one.
    ellipseColor(vertical, 5, 5, 0, 3, kWhite);
    EXPECT_EQ(vertical.drawn(), (Points{{5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 8}}));
    filledEllipseColor(horizontal, 5, 5, 2, 0, kWhite);
    EXPECT_EQ(horizontal.drawn(), (Points{{3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}));
    // One wide and one tall ellipse, so each axis is once the longer one. The filled shape must
    // reach exactly ry rows above and below the centre without covering a pixel twice.
    for (auto [rx, ry] : {std::pair{30, 12}, std::pair{12, 30}}) {
        Image filled = argb(80, 80);
        filledEllipseColor(filled, 40, 40, Sint16(rx), Sint16(ry), kHalfWhite);
        std::set<int> rows;
        for (auto [x, y] : filled.drawn()) {
            EXPECT_EQ(filled.at(x, y), kOnce) << "blended once at " << x << "," << y;
            rows.insert(y);
        }
        EXPECT_EQ(*rows.begin(), 40 - ry);
        EXPECT_EQ(*rows.rbegin(), 40 + ry);
        Image outline = argb(80, 80);
        ellipseColor(outline, 40, 40, Sint16(rx), Sint16(ry), kWhite);
        EXPECT_NE(outline.at(40 + rx, 40), 0u);
        EXPECT_NE(outline.at(40, 40 - ry), 0u);
    }
    Image dot = argb(5, 5);
    aacircleRGBA(dot, 2, 2, 0, 255, 255, 255, 255);
    EXPECT_EQ(dot.drawn(), (Points{{2, 2}}));
    Image twice = argb(40, 40);
    SDL_FillRect(twice, nullptr, 0xFF000000);
    aaellipseColor(twice, 20, 20, 10, 6, kHalfWhite);
    EXPECT_EQ(twice.at(20, 14) & 0xFF, 191u);  // the top point is blended twice
}

TEST(Primitives, AntialiasedEllipseOfLargeRadiiDoesNotOverflow) {
    // The rightmost arc of a circle of radius 10000 centred far to the left:
    // its terms pass 32 bits.
    Image image = argb(60, 60);
    // The rightmost point is -9950 + 10000 = 50. Thirty rows away from the centre the curve has
    // moved left by only about 30 * 30 / 20000 = 0.045, so pixels far left of 50 would mean the
    // walk went astray.
    aaellipseColor(image, -9950, 30, 10000, 10000, kWhite);
    EXPECT_NE(image.at(50, 30), 0u);
    for (auto [x, y] : image.drawn()) EXPECT_GE(x, 47) << x << "," << y;
}

// ------------------------------------------------------------ polygons and curves

TEST(Primitives, FilledPolygons) {
    Image square = argb(30, 30);
    const Sint16 vx[] = {10, 20, 20, 10}, vy[] = {10, 10, 20, 20};
    // Both the right and the bottom edge belong to the fill, so a square from 10 to 20 is 11 by 11
    // pixels.
    filledPolygonRGBA(square, vx, vy, 4, 255, 255, 255, 255);
    Points expected;
    for (int y = 10; y <= 20; ++y)
        for (int x = 10; x <= 20; ++x) expected.insert({x, y});
    EXPECT_EQ(square.drawn(), expected);

    Image flat = argb(30, 30);
    // All three corners lie on row 5; a polygon without height fills nothing.
    filledTrigonRGBA(flat, 1, 5, 10, 5, 20, 5, 255, 255, 255, 255);
    EXPECT_TRUE(flat.drawn().empty());
    // Fewer than three vertices is an error, unlike the flat triangle above.
    EXPECT_EQ(polygonRGBA(flat, vx, vy, 2, 255, 255, 255, 255), -1);
    EXPECT_TRUE(flat.drawn().empty());

    // Crossings near the ends of the 16-bit range fit their fixed point.
    Image huge = argb(20, 20);
    const Sint16 hx[] = {-30000, 30000, 30000, -30000}, hy[] = {-30000, -30000, 30000, 30000};
    filledPolygonRGBA(huge, hx, hy, 4, 255, 255, 255, 255);
    // The polygon surrounds the surface, so all 20 * 20 pixels are filled.
    EXPECT_EQ(huge.drawn().size(), 400u);

    // A caller-owned buffer grows in place.
    Intersection* ints = nullptr;
    int allocated = 0;
    Image owned = argb(30, 30);
    EXPECT_EQ(filledPolygonColorMT(owned, vx, vy, 4, kWhite, &ints, &allocated), 0);
    EXPECT_EQ(allocated, 4);
    EXPECT_EQ(owned.drawn(), expected);
    std::free(ints);
}

TEST(Primitives, TexturedPolygons) {
    Image texture = argb(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each texel names its own place: green holds the row and blue the column plus 1, so
            // column 0 still differs from an empty pixel.
            const Uint32 v = 0xFF000000u | Uint32(y << 8) | Uint32(x + 1);
            std::memcpy(&texture.bytes[y * texture.get()->pitch + 4 * x], &v, 4);
        }
    const Sint16 vx[] = {0, 7, 7, 0}, vy[] = {0, 0, 7, 7};
    Image shifted = argb(8, 8);
    // The horizontal offset moves the texture right: screen x 0 samples column (0 - 1) wrapped by
    // 4, which is 3.
    texturedPolygon(shifted, vx, vy, 4, texture, 1, 0);
    EXPECT_EQ(shifted.at(0, 0) & 0xFF, 4u);  // column 3
    EXPECT_EQ(shifted.at(1, 0) & 0xFF, 1u);  // column 0
    Image raised = argb(8, 8);
    // The vertical offset has the opposite sense: screen row 0 samples row 0 + 1.
    texturedPolygon(raised, vx, vy, 4, texture, 0, 1);
    EXPECT_EQ((raised.at(0, 0) >> 8) & 0xFF, 1u);  // row 1
    const Sint16 left[] = {-20, -10, -10}, top[] = {0, 0, 5};
    // A polygon wholly left of the surface returns -1, while the one below, on the surface but
    // outside the clip, returns 0.
    EXPECT_EQ(texturedPolygon(raised, left, top, 3, texture, 0, 0), -1);
    SDL_Rect clip{0, 0, 2, 2};
    SDL_SetClipRect(raised, &clip);
    const Sint16 inside_x[] = {4, 6, 6}, inside_y[] = {4, 4, 6};
    EXPECT_EQ(texturedPolygon(raised, inside_x, inside_y, 3, texture, 0, 0), 0);
    Image empty = argb(0, 0);
    EXPECT_EQ(texturedPolygon(shifted, vx, vy, 4, empty, 0, 0), -1);
}

TEST(Primitives, BezierCurves) {
    Image image = argb(30, 30);
    const Sint16 vx[] = {0, 10, 20}, vy[] = {0, 20, 0};
    // One step is too few for a curve, and two are accepted.
    EXPECT_EQ(bezierColor(image, vx, vy, 3, 1, kWhite), -1);
    EXPECT_TRUE(image.drawn().empty());
    EXPECT_EQ(bezierColor(image, vx, vy, 3, 2, kWhite), 0);
    EXPECT_NE(image.at(0, 0), 0u);
    EXPECT_NE(image.at(20, 0), 0u);
    // Halfway along, the curve is at y 10, since the middle control point counts for half there.
    EXPECT_EQ(image.at(10, 20), 0u);  // a control point off the curve
}

// ------------------------------------------------------------ pies and rounded rectangles

TEST(Primitives, Pies) {
    Image line = argb(30, 30), full = argb(30, 30);
    pieRGBA(line, 15, 15, 10, 0, 360, 255, 255, 255, 255);
    Points radius;
    // From 0 to 360 the pie shrinks to a single radius, 11 pixels from the centre to x 25.
    for (int x = 15; x <= 25; ++x) radius.insert({x, 15});
    EXPECT_EQ(line.drawn(), radius);
    // Running from 90 up through 180 and 270 to 0 fills three quarters. Angles grow clockwise on
    // screen because y points down.
    filledPieRGBA(full, 15, 15, 10, 90, 0, 255, 255, 255, 255);
    EXPECT_EQ(full.at(20, 20), 0u);  // the quarter from 0 to 90 degrees is left out
    EXPECT_NE(full.at(10, 20), 0u);
    EXPECT_NE(full.at(10, 10), 0u);
    EXPECT_NE(full.at(20, 10), 0u);
    Image outline = argb(30, 30);
    pieRGBA(outline, 15, 15, 10, 0, 90, 255, 255, 255, 255);
    // Both straight sides are drawn out to the radius: one along angle 0 and one along angle 90.
    EXPECT_NE(outline.at(25, 15), 0u);
    EXPECT_NE(outline.at(15, 25), 0u);
    EXPECT_EQ(outline.at(10, 10), 0u);
}

TEST(Primitives, RoundedRectangles) {
    Image plain = argb(30, 30), rounded = argb(30, 30);
    rectangleColor(plain, 2, 3, 20, 15, kWhite);
    roundedRectangleColor(rounded, 2, 3, 20, 15, 0, kWhite);
    // Comparing whole buffers shows that radius 0 matches the plain shape bit for bit, padding
    // included.
    EXPECT_EQ(rounded.bytes, plain.bytes);
    Image box = argb(30, 30), rounded_box = argb(30, 30);
    boxColor(box, 2, 3, 20, 15, kWhite);
    roundedBoxColor(rounded_box, 2, 3, 20, 15, 0, kWhite);
    EXPECT_EQ(rounded_box.bytes, box.bytes);
    // Width 10 with radius 20 uses radius 5.
    Image narrow = argb(30, 30), five = argb(30, 30);
    roundedRectangleColor(narrow, 5, 5, 15, 25, 20, kWhite);
    roundedRectangleColor(five, 5, 5, 15, 25, 5, kWhite);
    EXPECT_EQ(narrow.bytes, five.bytes);
    // With the radius limited to 5 the two top corners meet at x 10, which still has to be drawn.
    EXPECT_NE(narrow.at(10, 5), 0u);
    EXPECT_EQ(roundedBoxRGBA(nullptr, 0, 0, 5, 5, 2, 255, 255, 255, 255), -1);
    Image filled = argb(30, 30);
    roundedBoxColor(filled, 2, 2, 20, 20, 5, kWhite);
    EXPECT_EQ(filled.at(2, 2), 0u);  // the corner is cut
    EXPECT_NE(filled.at(11, 11), 0u);
    EXPECT_NE(filled.at(2, 11), 0u);
}

}  // namespace
