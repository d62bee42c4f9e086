// The pixel kernels against small scalar references written from the
// arithmetic they must reproduce, on random pixels, odd widths and padded
// pitches.
#include "native/pixels/pixels.h"

#include "tests/cpp/every_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

namespace px = tavik::pixels;

std::mt19937 random_bits(12345);

struct image {
    std::vector<std::uint8_t> bytes;
    px::view view;

    // Rows padded by a few bytes that no kernel may change.
    image(int w, int h, int bpp, bool fill = true) : bytes(std::size_t(w * bpp + 7) * (h ? h : 1)) {
        for (auto& b : bytes) b = fill ? std::uint8_t(random_bits()) : 0xA5;
        view = {bytes.data(), w, h, w * bpp + 7};
    }
    image(const image& other) : bytes(other.bytes), view(other.view) { view.pixels = bytes.data(); }
    image& operator=(const image&) = delete;
    std::uint8_t* at(int x, int y, int bpp) { return view.row(y) + std::ptrdiff_t(x) * bpp; }
    std::uint32_t word(int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, at(x, y, 4), 4);
        return v;
    }
};

int floor_div(int a, int b) { return int(std::floor(double(a) / b)); }

// Widths below, at and past a vector's worth, with remainders.
constexpr int kWidths[] = {1, 5, 16, 37};

// ------------------------------------------------------------ channels

TEST(Pixels, MapAndLinmapMatchTheirTables) {
    on_every_target([] {
        for (int w : kWidths) {
            image src(w, 5, 4), dst(w, 5, 4), expected = dst;
            std::uint8_t t[4][256];
            for (auto& table : t)
                for (auto& e : table) e = std::uint8_t(random_bits());
            px::map32(src.view, dst.view, t[0], t[1], t[2], t[3]);
            const int mul[4] = {256, 128, 300, -77};
            image lin = expected;
            px::linmap32(src.view, lin.view, mul[0], mul[1], mul[2], mul[3]);
            for (int y = 0; y < 5; y++)
                for (int x = 0; x < w; x++)
                    for (int k = 0; k < 4; k++) {
                        const int v = src.at(x, y, 4)[k];
                        expected.at(x, y, 4)[k] = t[k][v];
                        ASSERT_EQ(lin.at(x, y, 4)[k], std::uint8_t((v * mul[k]) >> 8)) << x << "," << y << "," << k;
                    }
            for (int y = 0; y < 5; y++) ASSERT_EQ(0, std::memcmp(dst.view.row(y), expected.view.row(y), w * 4 + 7));
        }
    });
}

// Rows past one or several vectors of every width (up to 64 pixels a
// vector), with remainders, where every byte value of every channel
// meets its table; and the same map in place.
TEST(Pixels, MapOfLongRowsMatchesItsTables) {
    on_every_target([] {
        for (int w : {63, 64, 131, 300}) {
            constexpr int h = 5;  // room for the 256 values at the narrowest width
            image src(w, h, 4), dst(w, h, 4), expected = dst;
            for (int i = 0; i < 256; i++) std::memset(src.at(i % w, i / w, 4), i, 4);
            std::uint8_t t[4][256];
            for (auto& table : t)
                for (auto& e : table) e = std::uint8_t(random_bits());
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int k = 0; k < 4; k++) expected.at(x, y, 4)[k] = t[k][src.at(x, y, 4)[k]];
            px::map32(src.view, dst.view, t[0], t[1], t[2], t[3]);
            for (int y = 0; y < h; y++)
                ASSERT_EQ(0, std::memcmp(dst.view.row(y), expected.view.row(y), w * 4 + 7)) << w;
            image in_place = src;
            px::map32(in_place.view, in_place.view, t[0], t[1], t[2], t[3]);
            for (int y = 0; y < h; y++)
                ASSERT_EQ(0, std::memcmp(in_place.view.row(y), expected.view.row(y), std::size_t(w) * 4))
                    << w << " in place";
        }
    });
}

// The vector map loads and stores whole vectors wherever the rows lie and
// the last pixels of a row through a buffer: every placement of the rows
// against a 64-byte boundary (also off the pixels' own 4-byte grid), rows
// shorter than a vector, whole vectors and remainders, the source placed
// apart from the destination, and in place.  No byte outside the rows
// changes.
TEST(Pixels, MapAtEveryPlacementOfTheRows) {
    constexpr int h = 3, margin = 64;
    std::uint8_t t[4][256];
    for (auto& table : t)
        for (auto& e : table) e = std::uint8_t(random_bits());
    on_every_target([&] {
        for (int w : {1, 2, 3, 7, 12, 15, 16, 17, 33, 47, 64, 65, 79, 130}) {
            const int pitch = w * 4 + margin;
            std::vector<std::uint8_t> src_bytes(std::size_t(pitch) * h + std::size_t(3) * margin),
                dst_bytes(src_bytes.size());
            for (auto& b : src_bytes) b = std::uint8_t(random_bits());
            auto aligned = [&](std::vector<std::uint8_t>& bytes) {
                const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(bytes.data());
                return bytes.data() + (margin - a % margin) % margin + margin;
            };
            for (int offset = 0; offset < margin; offset += offset < 4 ? 1 : 4) {
                std::memset(dst_bytes.data(), 0xA5, dst_bytes.size());
                const px::view src{aligned(src_bytes) + (offset * 7 + 8) % margin, w, h, pitch};
                const px::view dst{aligned(dst_bytes) + offset, w, h, pitch};
                px::map32(src, dst, t[0], t[1], t[2], t[3]);
                std::vector<std::uint8_t> expected(dst_bytes.size(), 0xA5);
                for (int y = 0; y < h; y++)
                    for (int i = 0; i < w * 4; i++)
                        expected[std::size_t(dst.row(y) - dst_bytes.data()) + i] = t[i % 4][src.row(y)[i]];
                ASSERT_EQ(expected, dst_bytes) << "width " << w << ", offset " << offset;
                // In place: the source's own bytes, at the destination's placement.
                for (int y = 0; y < h; y++) std::memcpy(dst.row(y), src.row(y), std::size_t(w) * 4);
                px::map32(dst, dst, t[0], t[1], t[2], t[3]);
                ASSERT_EQ(expected, dst_bytes) << "width " << w << ", offset " << offset << " in place";
            }
        }
    });
}

// Multipliers past 16 bits and negative ones: only bits 8 to 15 of the
// 32-bit product are kept.  Rows of whole vectors of every width and
// remainders; the padding past each row stays as it was.
TEST(Pixels, LinmapKeepsBitsEightToFifteenOfTheProduct) {
    const int multipliers[] = {0, 1, 255, 512, 65535, 65536 + 300, 1 << 30, -1, -256, -70000, INT32_MIN};
    on_every_target([&] {
        for (int w : {1, 15, 16, 17, 64, 67, 131}) {
            image src(w, 5, 4);
            for (int i = 0; i < 256; i++) src.at(i % w, (i / w) % 5, 4)[i % 4] = std::uint8_t(i);
            for (int m : multipliers) {
                const int mul[4] = {m, 256, m ^ 0x5A5A, -m};
                image dst(w, 5, 4);
                const image before = dst;
                px::linmap32(src.view, dst.view, mul[0], mul[1], mul[2], mul[3]);
                for (int y = 0; y < 5; y++) {
                    for (int x = 0; x < w; x++)
                        for (int k = 0; k < 4; k++) {
                            const std::uint32_t v = src.at(x, y, 4)[k];
                            ASSERT_EQ(dst.at(x, y, 4)[k], std::uint8_t((v * std::uint32_t(mul[k])) >> 8))
                                << "width " << w << " multiplier " << mul[k] << " byte " << v;
                        }
                    ASSERT_EQ(
                        0,
                        std::memcmp(dst.view.row(y) + 4 * std::ptrdiff_t(w),
                                    before.bytes.data() + std::ptrdiff_t(4 * w + 7) * y + 4 * std::ptrdiff_t(w), 7));
                }
            }
        }
    });
}

TEST(Pixels, Linmap24WrapsWithoutClamping) {
    image src(3, 1, 3), dst(3, 1, 3);
    const std::uint8_t values[9] = {200, 255, 200, 0, 17, 99, 255, 1, 128};
    std::memcpy(src.view.pixels, values, 9);
    px::linmap24(src.view, dst.view, 512, 128, 300);
    const std::uint8_t expected[9] = {144, 127, 234, 0, 8, 116, 254, 0, 150};
    EXPECT_EQ(0, std::memcmp(dst.view.pixels, expected, 9));
}

TEST(Pixels, PixellateAveragesCutBlocksAndLeavesTheRest) {
    image src(7, 5, 4), dst(9, 4, 4);
    image before = dst;
    px::pixellate<4>(src.view, dst.view, 3, 2, 2, 3);
    // Blocks of 3x2 source pixels (cut at the edges) painted as 2x3 blocks.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 9; x++)
            for (int k = 0; k < 4; k++) {
                const int i = x / 2, j = y / 3;
                int expected = before.at(x, y, 4)[k];
                if (i < 3 && j < 3) {
                    int sum = 0, count = 0;
                    for (int sy = 2 * j; sy < std::min(2 * j + 2, 5); sy++)
                        for (int sx = 3 * i; sx < std::min(3 * i + 3, 7); sx++, count++) sum += src.at(sx, sy, 4)[k];
                    expected = sum / count;
                }
                ASSERT_EQ(dst.at(x, y, 4)[k], expected) << x << "," << y;
            }
}

TEST(Pixels, AlphaMungeAndStaticgray) {
    image src(5, 3, 4), dst(5, 3, 4), gray(5, 3, 1);
    image before = dst;
    std::uint8_t table[256];
    for (auto& e : table) e = std::uint8_t(random_bits());
    px::alpha_munge(src.view, dst.view, 4, 1, 3, table);
    std::vector<std::uint8_t> identity(256);
    for (int i = 0; i < 256; i++) identity[i] = std::uint8_t(i);
    px::staticgray(src.view, gray.view, 77, 150, 29, 0, 8, identity.data());
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            const std::uint8_t* s = src.at(x, y, 4);
            for (int k = 0; k < 3; k++) ASSERT_EQ(dst.at(x, y, 4)[k], before.at(x, y, 4)[k]);
            ASSERT_EQ(dst.at(x, y, 4)[3], table[s[1]]);
            ASSERT_EQ(gray.at(x, y, 1)[0], (77 * s[0] + 150 * s[1] + 29 * s[2]) / 256);
        }
}

// ------------------------------------------------------------ blurs

TEST(Pixels, BoxSizesOfTheWorkedRadii) {
    const struct {
        float s;
        long long sizes[3];
    } cases[] = {{0, {1, 1, 1}}, {0.5f, {1, 1, 1}}, {1, {1, 1, 3}},   {1.5f, {3, 3, 3}},
                 {2, {3, 3, 5}}, {3, {5, 5, 7}},    {8, {15, 15, 17}}};
    for (const auto& c : cases) {
        px::box_sizes b = px::blur_boxes(c.s);
        for (int k = 0; k < 3; k++) EXPECT_EQ(b.radius[k], c.sizes[k]) << c.s << " pass " << k;
    }
    EXPECT_GT(px::blur_boxes(NAN).radius[0], 1LL << 31);
    EXPECT_GT(px::blur_boxes(1e30f).radius[0], 1LL << 31);
}

template <int B>
void check_linblur(int w, int h, int r, bool vertical) {
    image src(w, h, B), dst(w, h, B);
    image before = dst;
    px::linblur<B>(src.view, dst.view, r, vertical);
    const int L = vertical ? h : w;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int k = 0; k < B; k++) {
                int sum = 0;
                const int i = vertical ? y : x;
                for (int j = i - r; j <= i + r; j++) {
                    const int c = std::clamp(j, 0, L - 1);
                    sum += vertical ? src.at(x, c, B)[k] : src.at(c, y, B)[k];
                }
                ASSERT_EQ(dst.at(x, y, B)[k], sum / (2 * r + 1))
                    << "w " << w << " h " << h << " r " << r << " at " << x << "," << y << "," << k;
            }
    for (int y = 0; y < h; y++)  // the padding
        ASSERT_EQ(0,
                  std::memcmp(dst.view.row(y) + std::ptrdiff_t(w) * B, before.view.row(y) + std::ptrdiff_t(w) * B, 7));
}

TEST(Pixels, LinearBlurIsTheClampedBoxAverage) {
    // Windows across the three ways of dividing (up to 129, up to 4103,
    // longer); the short ones on rows of whole vectors and remainders.
    on_every_target([] {
        for (bool vertical : {false, true}) {
            for (int r : {1, 2, 7, 64}) {
                check_linblur<4>(2 * r + 1 + 4, 2 * r + 1 + 2, r, vertical);
                check_linblur<3>(2 * r + 1, 2 * r + 3, r, vertical);
            }
            check_linblur<4>(37, 4, 1, vertical);
        }
    });
    for (bool vertical : {false, true}) {
        check_linblur<4>(135, 133, 65, vertical);
        check_linblur<3>(131, 133, 65, vertical);
    }
    check_linblur<4>(4203, 3, 2100, false);
    check_linblur<3>(2, 4105, 2052, true);
}

TEST(Pixels, ReciprocalDivisionIsExactForEveryShortWindow) {
    // Every window of up to 129 samples, every sum it can hold.
    for (int r = 1; r <= 64; r++) {
        const int d = 2 * r + 1;
        image src(d, 1, 4), dst(d, 1, 4);
        for (int total = 0; total <= 255 * d; total += 1 + total % 7) {
            // A line whose every window sums to `total` at its centre.
            for (int i = 0; i < d * 4; i++) src.view.pixels[i] = 0;
            for (int i = 0, left = total; left > 0; i++) {
                const int v = std::min(left, 255);
                src.view.pixels[4 * std::ptrdiff_t(i)] = std::uint8_t(v);
                left -= v;
            }
            px::linblur<4>(src.view, dst.view, r, false);
            // Centre sample r: window 0 .. 2r, no clamping.
            ASSERT_EQ(dst.view.pixels[4 * std::ptrdiff_t(r)], total / d) << "d " << d << " total " << total;
        }
    }
}

// ------------------------------------------------------------ bilinear

template <int B>
void check_scale(const px::view& s, bool precise, const px::scale_area& a, int w, int h) {
    image dst(w, h, B);
    const image before = dst;
    px::scale<B>(s, dst.view, precise, a);
    for (int y = 0; y < h; y++)  // the padding
        ASSERT_EQ(0,
                  std::memcmp(dst.view.row(y) + std::ptrdiff_t(w) * B,
                              before.bytes.data() + std::ptrdiff_t(w * B + 7) * y + std::ptrdiff_t(w) * B, 7));
    float xstep, ystep;
    if (precise) {
        xstep = a.dw > 1 ? float(double(a.sw - 1.0f) * 256.0 / double(a.dw - 1.0f)) : 0;
        ystep = a.dh > 1 ? float(double(a.sh - 1.0f) * 256.0 / double(a.dh - 1.0f)) : 0;
    } else {
        xstep = float(double(a.sw - 1.0f) * 255.0 / double(a.dw));
        ystep = float(double(a.sh - 1.0f) * 255.0 / double(a.dh));
    }
    for (int y = 0; y < h; y++) {
        const int Y = int(a.sy * 256.0f + ystep * (float(y) + a.dy));
        float xpos = a.sx * 256.0f + xstep * a.dx;
        for (int x = 0; x < w; x++, xpos += xstep) {
            const int X = int(xpos);
            const int c = X >> 8, r = Y >> 8, fx = X & 255, fy = Y & 255;
            auto P = [&](int cc, int rr, int k) {
                return int(s.row(std::clamp(rr, 0, s.h - 1))[std::clamp(cc, 0, s.w - 1) * B + k]);
            };
            for (int k = 0; k < B; k++) {
                const int left = (P(c, r, k) * (256 - fy) + P(c, r + 1, k) * fy) >> 8;
                const int right = (P(c + 1, r, k) * (256 - fy) + P(c + 1, r + 1, k) * fy) >> 8;
                ASSERT_EQ(dst.at(x, y, B)[k], (left * (256 - fx) + right * fx) >> 8) << x << "," << y;
            }
        }
    }
}

TEST(Pixels, BilinearMatchesTheSampleFormula) {
    image src4(37, 23, 4), src3(19, 11, 3);
    on_every_target([&] {
        check_scale<4>(src4.view, false, {0, 0, 37, 23, 0, 0, 18, 11}, 18, 11);
        check_scale<4>(src4.view, true, {0, 0, 37, 23, 0, 0, 18, 11}, 18, 11);
        check_scale<4>(src4.view, true, {2.5f, 1.25f, 20, 9, 13, 4, 90, 40}, 31, 17);
        check_scale<4>(src4.view, true, {0, 0, 37, 23, 0, 0, 1, 1}, 3, 2);         // steps of 0
        check_scale<4>(src4.view, false, {-3, -2, 45, 30, 0, 0, 70, 41}, 70, 41);  // outside: clamped
    });
    check_scale<3>(src3.view, false, {-3, -2, 30, 20, 0, 0, 41, 29}, 41, 29);
}

// Each scale takes its own way through the horizontal stage: growing,
// shrinking to about two thirds and to half (pairs from two vectors of
// source pixels blended in place: the even and odd pixels where the
// columns step by two, from either side of exactly half, looked up
// elsewhere, and through the blended row at the edges and where a row
// repeats), shrinking further (gathered), rows read backwards (a negative
// step), pairs clamped at both edges, rows of a vertical weight of 0, and
// rows that repeat the blended row before them; destinations of partial
// vectors and rows longer than the vertical stage runs ahead of the
// horizontal.
TEST(Pixels, BilinearAtEveryScaleMatchesTheSampleFormula) {
    const struct {
        int sw, sh;
        bool precise;
        px::scale_area area;
        int w, h;
    } cases[] = {
        {37, 9, false, {0, 0, 37, 9, 0, 0, 85, 7}, 85, 7},  // growing
        {37, 9, true, {0, 0, 37, 9, 0, 0, 85, 7}, 85, 7},
        {700, 6, false, {0, 0, 700, 6, 0, 0, 466, 4}, 466, 4},      // two thirds
        {700, 6, false, {0, 0, 700, 6, 0, 0, 350, 3}, 350, 3},      // half
        {701, 6, true, {0, 0, 701, 6, 0, 0, 351, 3}, 351, 3},       // exactly half
        {703, 4, true, {0, 0, 703, 4, 0, 0, 351, 3}, 351, 3},       // just over half
        {699, 5, false, {0, 0, 699, 5, 0, 0, 337, 3}, 337, 3},      // under half, odd widths
        {700, 4, false, {-1.5f, 0, 700, 4, 0, 0, 350, 3}, 350, 3},  // half, clamped at the left
        {700, 4, true, {4.5f, 0, 700, 4, 0, 0, 350, 3}, 350, 3},    // half, clamped at the right
        {700, 4, false, {0, 2, 700, 1, 0, 0, 350, 4}, 350, 4},      // half, one row repeated
        {700, 4, true, {0, 0, 700, 4, 0, 0, 350, 3}, 331, 3},       // half, cut short
        {701, 9, true, {0, 0, 701, 9, 0, 0, 351, 5}, 351, 5},       // half, rows of weight 0
        {700, 9, true, {0, 0, 700, 9, 0, 0, 351, 17}, 351, 17},     // half, rows of weights 0 and 128
        {700, 6, false, {0, 0, 700, 6, 0, 0, 233, 3}, 233, 3},      // a third
        {700, 6, false, {0, 0, 700, 6, 0, 0, 67, 2}, 67, 2},
        {40, 5, false, {39.5f, 0, -30, 5, 0, 0, 41, 5}, 41, 5},  // backwards
        {40, 5, false, {0, 0, 0.5f, 5, 0, 0, 17, 5}, 17, 5},
        {40, 5, false, {-7, -2, 55, 9, 0, 0, 61, 13}, 61, 13},  // clamped at both edges
        {40, 5, true, {-7.5f, -2, 55, 9, 3, 1, 200, 20}, 97, 13},
        {40, 5, false, {0, 2, 40, 1, 0, 0, 33, 6}, 33, 6},  // one row, repeated
        {40, 5, true, {0, 0, 40, 5, 0, 0, 19, 1}, 19, 4},
        {1, 3, false, {0, 0, 1, 3, 0, 0, 5, 3}, 5, 3},  // one column
        {40, 5, false, {0, 0, 40, 5, 0, 0, 1, 5}, 1, 5},
    };
    on_every_target([&] {
        for (const auto& c : cases) {
            image src(c.sw, c.sh, 4);
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h);
            check_scale<4>(src.view, c.precise, c.area, c.w, c.h);
        }
    });
    for (const auto& c : cases) {
        image src(c.sw, c.sh, 3);
        check_scale<3>(src.view, c.precise, c.area, c.w, c.h);
    }
}

// Every pair of byte values blended by every weight in each stage: down
// the rows (two source rows, a destination row for each weight) and
// along them (two source columns, a destination column for each weight),
// the other stage's weights all 0.
TEST(Pixels, BilinearBlendsEveryPairOfBytesByEveryWeight) {
    constexpr int kPairs = 65536 / 4;  // four bytes to a pixel
    auto expected = [](int a, int b, int f) { return (a * (256 - f) + b * f) >> 8; };
    image down(kPairs, 2, 4, false), along(2, kPairs, 4, false);
    for (int i = 0; i < 65536; i++) {
        down.view.row(0)[i] = along.at(0, i / 4, 4)[i % 4] = std::uint8_t(i);
        down.view.row(1)[i] = along.at(1, i / 4, 4)[i % 4] = std::uint8_t(i >> 8);
    }
    image rows(kPairs, 257, 4, false), columns(257, kPairs, 4, false);
    on_every_target([&] {
        // Nothing left from the target before.
        std::fill(rows.bytes.begin(), rows.bytes.end(), 0xA5);
        std::fill(columns.bytes.begin(), columns.bytes.end(), 0xA5);
        // Precise steps of one 256th: fractions 0 to 255, then 0 again.
        px::scale<4>(down.view, rows.view, true, {0, 0, kPairs, 2, 0, 0, kPairs, 257});
        // The first wrong byte of each stage, if any: (pair, weight).
        std::pair<int, int> wrong_down{-1, -1}, wrong_along{-1, -1};
        for (int fy = 0; fy < 256 && wrong_down.first < 0; fy++)
            for (int i = 0; i < 65536; i++)
                if (rows.view.row(fy)[i] != expected(i & 255, i >> 8, fy)) {
                    wrong_down = {i, fy};
                    break;
                }
        px::scale<4>(along.view, columns.view, true, {0, 0, 2, kPairs, 0, 0, 257, kPairs});
        for (int i = 0; i < 65536 && wrong_along.first < 0; i++)
            for (int fx = 0; fx < 256; fx++)
                if (columns.at(fx, i / 4, 4)[i % 4] != expected(i & 255, i >> 8, fx)) {
                    wrong_along = {i, fx};
                    break;
                }
        EXPECT_EQ(wrong_down, std::make_pair(-1, -1));
        EXPECT_EQ(wrong_along, std::make_pair(-1, -1));
    });
}

TEST(Pixels, BilinearWorkedExamples) {
    image src(2, 2, 4);
    const std::uint8_t rows[2][2] = {{0, 100}, {200, 255}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) std::memset(src.at(x, y, 4), rows[y][x], 4);
    const struct {
        bool precise;
        int expected[9];
    } cases[] = {{false, {0, 33, 66, 66, 94, 122, 132, 155, 178}}, {true, {0, 50, 100, 100, 138, 177, 200, 227, 255}}};
    for (const auto& c : cases) {
        image dst(3, 3, 4);
        px::scale<4>(src.view, dst.view, c.precise, {0, 0, 2, 2, 0, 0, 3, 3});
        for (int i = 0; i < 9; i++) EXPECT_EQ(dst.at(i % 3, i / 3, 4)[0], c.expected[i]) << c.precise << " " << i;
    }
}

// ------------------------------------------------------------ transform

// The per-pixel arithmetic: floor interpolation and blend per byte, with
// positions accumulated from the span's start.
void reference_transform(image& src, image& dst, px::affine m, int ashift, float a, bool precise) {
    auto adjust = [](float v) {
        if (v == 0) return v;
        const float rem = std::fmod(1.0f / v, 1.0f);
        return std::fabs(rem) < 0.00390625f ? float(double(v) - (v > 0 ? 1.0 : -1.0) / 256.0) : v;
    };
    double wb = src.view.w, hb = src.view.h;
    if (!precise) {
        m = {m.corner_x, m.corner_y, adjust(m.xdx), adjust(m.ydx), adjust(m.xdy), adjust(m.ydy)};
        wb -= 1.0 / 256;
        hb -= 1.0 / 256;
    }
    const unsigned A = a * 256.0f > 0 ? unsigned(a * 256.0f) : 0;
    for (int y = 0; y < dst.view.h; y++) {
        const float rx = m.xdy * float(y) + m.corner_x, ry = m.ydy * float(y) + m.corner_y;
        double lo = 0, hi = dst.view.w - 1;
        bool skip = false;
        for (auto [start, step, bound] : {std::tuple{rx, m.xdx, wb}, std::tuple{ry, m.ydx, hb}}) {
            if (step == 0) {
                skip |= start < 0 || start > bound;
                continue;
            }
            const double p = -double(start) / step, q = (bound - start) / step;
            lo = std::max(lo, std::min(p, q));
            hi = std::min(hi, std::max(p, q));
        }
        lo = std::ceil(lo);
        hi = std::floor(hi);
        if (skip || lo > hi) continue;
        int X = int((lo * m.xdx + rx) * 65536.0), Y = int((lo * m.ydx + ry) * 65536.0);
        for (int x = int(lo); x <= int(hi); x++, X += int(m.xdx * 65536.0), Y += int(m.ydx * 65536.0)) {
            const int c = X >> 16, r = Y >> 16, fx = (X >> 8) & 255, fy = (Y >> 8) & 255;
            auto P = [&](int cc, int rr, int k) {
                return int(src.at(std::min(cc, src.view.w - 1), std::min(rr, src.view.h - 1), 4)[k]);
            };
            int S[4];
            for (int k = 0; k < 4; k++) {
                const int left = P(c, r, k) + floor_div((P(c, r + 1, k) - P(c, r, k)) * fy, 256);
                const int right = P(c + 1, r, k) + floor_div((P(c + 1, r + 1, k) - P(c + 1, r, k)) * fy, 256);
                S[k] = left + floor_div((right - left) * fx, 256);
            }
            // The blend in its packed form, which weights above 256 keep.
            const std::uint32_t word = std::uint32_t(S[0] | S[1] << 8 | S[2] << 16 | S[3] << 24);
            const std::uint32_t alpha = (((word >> ashift) & 255) * A) >> 8;
            const std::uint32_t se = word & 0x00FF00FF, so = (word >> 8) & 0x00FF00FF;
            const std::uint32_t D = dst.word(x, y), de = D & 0x00FF00FF, dodd = (D >> 8) & 0x00FF00FF;
            const std::uint32_t out =
                ((de + ((alpha * (se - de)) >> 8)) & 0x00FF00FF) | (((dodd << 8) + alpha * (so - dodd)) & 0xFF00FF00);
            std::memcpy(dst.at(x, y, 4), &out, 4);
        }
    }
}

// The destination and source compared row by row, padding included.
void expect_transform(image& src, image& dst, px::affine m, int ashift, float a, bool precise) {
    image expected = dst;
    px::transform32(src.view, dst.view, m, ashift, a, precise);
    reference_transform(src, expected, m, ashift, a, precise);
    for (int y = 0; y < dst.view.h; y++)
        ASSERT_EQ(0, std::memcmp(dst.view.row(y), expected.view.row(y), dst.view.w * 4 + 7))
            << "row " << y << " of " << dst.view.w << "x" << dst.view.h << " from " << src.view.w << "x" << src.view.h
            << " precise " << precise << " shift " << ashift << " a " << a;
}

TEST(Pixels, TransformMatchesThePerByteFormulas) {
    const struct {
        px::affine m;
        float a;
    } cases[] = {
        {{3.5f, -2.25f, 0.8660254f, 0.5f, -0.5f, 0.8660254f}, 1.0f},  // rotation
        {{0, 0, 1, 0, 0, 1}, 1.0f},                                   // identity
        {{-4, 30, 0.37f, -0.21f, 0.6f, 0.05f}, 0.5f},                 // shear and scale
        {{10, 2, 0, 0.75f, 0.5f, 0}, 0.75f},                          // steps of 0
        {{1.25f, 0.5f, 0.3f, 0.2f, -0.2f, 0.3f}, 1.7f},               // weights above 256
    };
    // Sources one pixel wide, rows with remainders past whole vectors, and
    // rows across several tiles.
    const struct { int sw, sh, dw, dh; } sizes[] = {{23, 17, 31, 29}, {1, 9, 20, 6}, {40, 30, 70, 9}};
    on_every_target([&] {
        for (const auto& c : cases)
            for (const auto& z : sizes)
                for (bool precise : {false, true})
                    for (int ashift : {0, 5, 8, 24}) {
                        image src(z.sw, z.sh, 4), dst(z.dw, z.dh, 4);
                        expect_transform(src, dst, c.m, ashift, c.a, precise);
                    }
    });
}

// Rotations about the centres: rows of several tiles and strips that
// enter, cross and leave the source, whole rows inside it, angles at and
// near the axes, a source smaller than a tile, and one wholly outside.
TEST(Pixels, TransformRotationsMatchThePerByteFormulas) {
    const struct { int sw, sh, dw, dh; } sizes[] = {{150, 90, 203, 71}, {2, 2, 9, 7}, {300, 40, 77, 37}};
    const double angles[] = {0.0, 0.001, 0.5235988, 1.5707964, 1.5697964, 3.1415927, 3.1405927, -2.2};
    on_every_target([&] {
        for (const auto& z : sizes)
            for (double t : angles)
                for (bool precise : {false, true}) {
                    const float c = float(std::cos(t)), s = float(std::sin(t));
                    const float cx = float(z.dw) / 2.0f, cy = float(z.dh) / 2.0f, sx = float(z.sw) / 2.0f,
                                sy = float(z.sh) / 2.0f;
                    const px::affine m{sx - c * cx + s * cy, sy - s * cx - c * cy, c, s, -s, c};
                    image src(z.sw, z.sh, 4), dst(z.dw, z.dh, 4);
                    expect_transform(src, dst, m, 24, 1.0f, precise);
                    image far(z.dw, z.dh, 4);
                    const px::affine away{-5000, 300, c, s, -s, c};
                    expect_transform(src, far, away, 24, 1.0f, precise);
                }
    });
}

TEST(Pixels, TransformWorkedExamples) {
    const struct {
        bool precise;
        float a;
        std::uint32_t expected;
    } cases[] = {{true, 1.0f, 0xFEFEFEFE}, {true, 0.5f, 0x7E7E7E7E}, {true, 0.0f, 0}, {true, -1.0f, 0}};
    for (const auto& c : cases) {
        image src(2, 2, 4), dst(2, 2, 4);
        std::memset(src.view.pixels, 0xFF, src.bytes.size());
        std::memset(dst.view.pixels, 0, dst.bytes.size());
        px::transform32(src.view, dst.view, {0, 0, 1, 0, 0, 1}, 24, c.a, c.precise);
        for (int i = 0; i < 4; i++) EXPECT_EQ(dst.word(i % 2, i / 2), c.expected) << i;
    }
}

// ------------------------------------------------------------ blends

TEST(Pixels, BlendsMatchTheFloorMix) {
    on_every_target([] {
        for (int w : kWidths) {
            image a(w, 3, 4), b(w, 3, 4), img(w, 3, 4);
            std::uint8_t amap[256];
            for (auto& e : amap) e = std::uint8_t(random_bits());
            for (int alpha : {0, 1, 128, 255, 256}) {
                image dst(w, 3, 4), dst2(w, 3, 4);
                const image before = dst, before2 = dst2;
                px::blend32(a.view, b.view, dst.view, alpha);
                px::imageblend32(a.view, b.view, dst2.view, img.view, 2, amap);
                for (int y = 0; y < 3; y++) {
                    for (int x = 0; x < w; x++)
                        for (int k = 0; k < 4; k++) {
                            const int A = a.at(x, y, 4)[k], B = b.at(x, y, 4)[k];
                            ASSERT_EQ(dst.at(x, y, 4)[k], A + floor_div((B - A) * alpha, 256)) << w << " " << x;
                            const int weight = amap[img.at(x, y, 4)[2]];
                            ASSERT_EQ(dst2.at(x, y, 4)[k], A + floor_div((B - A) * weight, 256)) << w << " " << x;
                        }
                    ASSERT_EQ(
                        0,
                        std::memcmp(dst.view.row(y) + 4 * std::ptrdiff_t(w),
                                    before.bytes.data() + std::ptrdiff_t(4 * w + 7) * y + 4 * std::ptrdiff_t(w), 7));
                    ASSERT_EQ(
                        0,
                        std::memcmp(dst2.view.row(y) + 4 * std::ptrdiff_t(w),
                                    before2.bytes.data() + std::ptrdiff_t(4 * w + 7) * y + 4 * std::ptrdiff_t(w), 7));
                }
            }
        }
    });
}

// Weights outside 0 to 256 follow the packed form, carries between bytes
// included.
TEST(Pixels, BlendOutsideTheWeightRangeKeepsThePackedForm) {
    on_every_target([] {
        image a(21, 2, 4), b(21, 2, 4);
        for (int alpha : {-1, -300, 257, 1000, 1 << 20}) {
            image dst(21, 2, 4);
            px::blend32(a.view, b.view, dst.view, alpha);
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 21; x++)
                    ASSERT_EQ(dst.word(x, y), px::mix(a.word(x, y), b.word(x, y), std::uint32_t(alpha))) << alpha;
        }
    });
}

TEST(Pixels, ColormatrixMatchesSinglePrecisionSums) {
    const float sets[][20] = {
        {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
        {0.393f, 0.769f, 0.189f, 0, 0.1f, 0.349f, 0.686f, 0.168f, 0, -0.2f,
         0.272f, 0.534f, 0.131f, 0, 0,    0,      0,      0,      1, 0.5f},
        {-1, 2.5f, 0.333f, 1e9f, -3e9f, 0, 0, 0, 0, 4e9f, 1e-3f, 0, 0, -1e30f, 0, 0, 0, 0, 0, -0.5f},
        // Negative sums with fractions, where truncation and flooring differ.
        {-0.31f, 0.13f, 0.05f, 0, 0.2f, 0.01f, -0.3f, 0, 0, 0.3f, 0, 0, -0.77f, 0.2f, 0.9f, -1.5f, 0, 0, 0.25f, 0},
        // Constant terms at the edge of the vector form's range and past it.
        {0.5f, 0.25f, 0, 0, 32896, 0, 1, 0, 0, -32896, 0, 0, 1, 0, -32895.5f, 0, 0, 0, 1, 32895.9f},
        {0.5f, 0.25f, 0, 0, 32897, 0, 1, 0, 0, -32896, 0, 0, 1, 0, 0.1f, 0, 0, 0, 1, -32897},
        // Sums that overflow to infinities and NaN.
        {3e38f, 3e38f, 0, 0, 0, -3e38f, -3e38f, 0, 0, 1, 3e38f, -3e38f, 3e38f, -3e38f, 0, NAN, 0, 0, 1, 0},
        // Alpha passed through (negative zeros among the terms left out),
        // with finite and with overflowing colour sums; and alpha read by a
        // colour row, where it is not.
        {0.393f, 0.769f, 0.189f, 0, 0, 0.349f, 0.686f, 0.168f, -0.0f, 0,
         0.272f, 0.534f, 0.131f, 0, 0, -0.0f,  0,      0,      1,     0.003f},
        {3e38f, 3e38f, 0, 0, 0, -3e38f, -3e38f, 0, 0, 1, 3e38f, -3e38f, 3e38f, 0, 0, 0, 0, 0, 1, -0.002f},
        {0.5f, 0, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
    };
    on_every_target([&] {
        for (const auto& c : sets)
            for (int w : kWidths) {
                image src(w, 3, 4), dst(w, 3, 4);
                px::colormatrix32(src.view, dst.view, c);
                for (int y = 0; y < 3; y++)
                    for (int x = 0; x < w; x++) {
                        const std::uint8_t* p = src.at(x, y, 4);
                        for (int k = 0; k < 4; k++) {
                            const float* row = c + 5 * std::ptrdiff_t(k);
                            const float sum = ((float(p[0]) * row[0] + float(p[1]) * row[1]) + float(p[2]) * row[2]) +
                                float(p[3]) * row[3];
                            const double v = std::trunc(double(sum)) + std::trunc(double(row[4] * 255.0f));
                            ASSERT_EQ(dst.at(x, y, 4)[k],
                                      !(v > 0)      ? 0
                                          : v > 255 ? 255
                                                    : int(v))
                                << "width " << w << " at " << x << "," << y << "," << k << " set " << (&c - sets);
                        }
                    }
            }
    });
}

}  // namespace
