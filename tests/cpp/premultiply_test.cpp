// The pixel pass and border fill of gltexture's premultiply, on every
// instruction set the row loops dispatch to here, against a plain
// transcription of the per-pixel rule and the border copies.
#include "tavik/gl/premultiply_vector.h"

#include "tests/cpp/every_target.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using tavik::gl::gltexture_module::axis_plan;
using tavik::gl::gltexture_module::opaque_row;
using tavik::gl::gltexture_module::premultiply_job;
using tavik::gl::gltexture_module::premultiply_row;
using tavik::gl::gltexture_module::run_premultiply;
using Bytes = std::vector<std::uint8_t>;

// Random bytes, with 0 and 255 common so that transparent and opaque
// pixels turn up often.
Bytes random_bytes(std::size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 5);
    Bytes out(n);
    for (std::uint8_t& b : out) {
        int p = pick(rng);
        b = p == 0 ? 0 : p == 1 ? 255 : std::uint8_t(byte(rng));
    }
    return out;
}

// The rule for one pixel, as written: ((b * a + a) >> 8) for each colour
// byte with alpha, 255 as alpha without.
void reference_pixel(const std::uint8_t* s, std::uint8_t* d, bool alpha) {
    unsigned a = s[3];
    for (int k = 0; k < 3; k++) d[k] = alpha ? std::uint8_t((s[k] * a + a) >> 8) : s[k];
    d[3] = alpha ? std::uint8_t(a) : 255;
}

// A surface of `sw` x `sh` pixels with `pad` spare bytes after each row.
struct Surface {
    int sw, sh, pitch;
    Bytes bytes;
};

Surface random_surface(int sw, int sh, int pad, std::mt19937& rng) {
    int pitch = sw * 4 + pad;
    return {sw, sh, pitch, random_bytes(std::size_t(pitch) * sh, rng)};
}

struct Box {
    int x, y, w, h;
    bool left, top, right, bottom;
};

// The box pixel by pixel, then the four border copies in their order;
// pixels outside the surface are zero until a border copy covers them.
Bytes reference_box(const Surface& s, const Box& b, bool alpha) {
    Bytes out(std::size_t(b.w) * b.h * 4, 0);
    auto at = [&](int c, int r) { return &out[(std::size_t(r) * b.w + c) * 4]; };
    for (int r = 0; r < b.h; r++)
        for (int c = 0; c < b.w; c++) {
            int sx = b.x + c, sy = b.y + r;
            if (sx >= 0 && sx < s.sw && sy >= 0 && sy < s.sh)
                reference_pixel(&s.bytes[std::size_t(sy) * s.pitch + std::size_t(sx) * 4], at(c, r), alpha);
        }
    if (out.empty()) return out;
    for (int r = 0; r < b.h; r++) {
        if (b.left) std::memcpy(at(0, r), at(1, r), 4);
        if (b.right) std::memcpy(at(b.w - 1, r), at(b.w - 2, r), 4);
    }
    if (b.top) std::memcpy(at(0, 0), at(0, 1), std::size_t(b.w) * 4);
    if (b.bottom) std::memcpy(at(0, b.h - 1), at(0, b.h - 2), std::size_t(b.w) * 4);
    return out;
}

axis_plan plan(int start, int extent, int surface_extent) {
    return {start < 0 ? 1 : 0, start + extent > surface_extent ? 1 : 0};
}

// The box through run_premultiply into a buffer first filled with garbage,
// so that a pixel it never writes shows up.
Bytes premultiplied_box(const Surface& s, const Box& b, bool alpha) {
    Bytes out(std::size_t(b.w) * b.h * 4, 0xA5);
    run_premultiply(premultiply_job{
        .pixels = s.bytes.data(),
        .pitch = s.pitch,
        .x = b.x,
        .y = b.y,
        .out = out.data(),
        .w = b.w,
        .h = b.h,
        .columns = plan(b.x, b.w, s.sw),
        .rows = plan(b.y, b.h, s.sh),
        .alpha = alpha,
        .left = b.left,
        .top = b.top,
        .right = b.right,
        .bottom = b.bottom,
    });
    return out;
}

TEST(Premultiply, EveryColourByteWithEveryAlpha) {
    // Each byte position sees every value with every alpha.
    Bytes src;
    for (int a = 0; a < 256; a++)
        for (int c = 0; c < 256; c++)
            src.insert(src.end(), {std::uint8_t(c), std::uint8_t(c ^ 0x5A), std::uint8_t(255 - c), std::uint8_t(a)});
    const std::size_t n = src.size() / 4;
    Bytes expected(src.size());
    for (std::size_t i = 0; i < n; i++) reference_pixel(&src[4 * i], &expected[4 * i], true);
    on_every_target([&](const std::string& name) {
        Bytes out(src.size());
        premultiply_row(src.data(), out.data(), n);
        EXPECT_EQ(out, expected) << "on " << name;
    });
}

TEST(Premultiply, RowsOfEveryLengthWriteTheirPixelsOnly) {
    // Lengths below, at and past every vector width, rows starting off any
    // vector alignment, and guard pixels after the row that must stay.
    std::mt19937 rng(16);
    on_every_target([&](const std::string& name) {
        for (bool alpha : {true, false})
            for (std::size_t n = 0; n <= 70; n++) {
                Bytes src = random_bytes(4 * (n + 1), rng);
                const std::uint8_t* row = src.data() + 4;  // one pixel in
                Bytes out(4 * (n + 3), 0xA5), expected = out;
                for (std::size_t i = 0; i < n; i++) reference_pixel(row + 4 * i, &expected[4 + 4 * i], alpha);
                (alpha ? premultiply_row : opaque_row)(row, out.data() + 4, n);
                ASSERT_EQ(out, expected) << (alpha ? "alpha" : "opaque") << " row of " << n << " on " << name;
            }
    });
}

TEST(Premultiply, BoxesWithAndWithoutBordersMatchTheRule) {
    std::mt19937 rng(8);
    const Surface s = random_surface(37, 9, 12, rng);
    const Box boxes[] = {
        {0, 0, 37, 9, false, false, false, false},  // the whole surface
        {3, 2, 29, 5, false, false, false, false},  // inside, odd width
        {5, 1, 1, 1, false, false, false, false},
        {2, 1, 33, 7, true, true, true, true},      // borders over pixels that were read
        {-1, -1, 20, 6, true, true, false, false},  // past the top-left corner
        {18, 4, 20, 6, false, false, true, true},   // past the bottom-right corner
        {-1, -1, 39, 11, true, true, true, true},   // past every edge
        {-1, 3, 2, 2, true, false, false, true},    // a column read, a column copied
        {4, 0, 0, 9, true, true, true, true},       // empty
        {4, 2, 17, 0, true, true, true, true},
    };
    on_every_target([&](const std::string& name) {
        for (const Box& b : boxes)
            for (bool alpha : {true, false})
                EXPECT_EQ(premultiplied_box(s, b, alpha), reference_box(s, b, alpha))
                    << "box (" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << ") borders " << b.left << b.top
                    << b.right << b.bottom << (alpha ? " alpha" : " opaque") << " on " << name;
    });
}

}  // namespace
