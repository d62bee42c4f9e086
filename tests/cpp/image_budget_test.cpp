// The blocks an image load takes through SDL: zeroed, with a little zeroed
// slack past what was asked, so that a decoder that reads a field it never
// set, or a byte or two past a block, reads the same zeros at every load.
// Each block is asked for again after one of its size was filled and
// freed, so that a reused chunk shows any byte left as it was.
#include "src/gorble_sdl2/image/image_budget.h"
#include "src/gorble_sdl2/image/image_size.h"

#include <SDL.h>

#include <SDL_image.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_TEST_ASAN 1
#endif
#ifdef TAVIK_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// What the budget adds past each block, as the decoders rely on it.
constexpr std::size_t kSlack = 16;

// Whether `n` bytes from `p` may be read: under the sanitizers, none of
// them is poisoned; elsewhere, the C library's block holds them.
bool readable(void* p, std::size_t n) {
#ifdef TAVIK_TEST_ASAN
    return __asan_region_is_poisoned(p, n) == nullptr;
#else
    return malloc_usable_size(p) >= n;
#endif
}

// The first byte of `n` from `p` that is not zero, or -1.
long first_set(const void* p, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; i++)
        if (bytes[i]) return long(i);
    return -1;
}

// A block of `n` bytes filled with `value` and freed, as a decoder leaves
// one behind.
void leave_dirty(std::size_t n, int value) {
    void* p = SDL_malloc(n);
    ASSERT_NE(p, nullptr);
    std::memset(p, value, n);
    SDL_free(p);
}

class ImageBudgetTest : public ::testing::Test {
protected:
    void SetUp() override { gorble_sdl2::install_image_budget(); }
};

TEST_F(ImageBudgetTest, BlocksOfALoadAreZeroedWithSlack) {
    gorble_sdl2::image_budget budget;
    const gorble_sdl2::charged_to charged_budget(budget);
    for (std::size_t n : {1, 2, 17, 24, 100, 4095, 70000}) {
        leave_dirty(n, 0xA5);
        void* p = SDL_malloc(n);
        ASSERT_NE(p, nullptr) << n;
        ASSERT_TRUE(readable(p, n + kSlack)) << "malloc of " << n;
        EXPECT_EQ(first_set(p, n + kSlack), -1) << "malloc of " << n;
        SDL_free(p);

        leave_dirty(n, 0x5A);
        p = SDL_calloc(1, n);
        ASSERT_NE(p, nullptr) << n;
        ASSERT_TRUE(readable(p, n + kSlack)) << "calloc of " << n;
        EXPECT_EQ(first_set(p, n + kSlack), -1) << "calloc of " << n;
        SDL_free(p);
    }
}

TEST_F(ImageBudgetTest, ABlockGrownKeepsItsBytesAndZeroesTheRest) {
    gorble_sdl2::image_budget budget;
    const gorble_sdl2::charged_to charged_budget(budget);
    // (A block shrunk keeps what it held up to its new size; past that,
    // its slack is zeroed too.  One resized to nothing is a block still.)
    const struct {
        std::size_t from, to;
    } cases[] = {{10, 17}, {17, 5000}, {4000, 100000}, {1, 1}, {100, 10}, {5000, 40}, {300, 290}, {24, 0}};
    for (const auto& c : cases) {
        leave_dirty(c.to, 0xC3);
        auto* p = static_cast<unsigned char*>(SDL_malloc(c.from));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x3C, c.from);
        auto* q = static_cast<unsigned char*>(SDL_realloc(p, c.to));
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(readable(q, c.to + kSlack)) << c.from << " to " << c.to;
        const std::size_t kept = std::min(c.from, c.to);
        for (std::size_t i = 0; i < kept; i++) ASSERT_EQ(q[i], 0x3C) << c.from << " to " << c.to << " at " << i;
        EXPECT_EQ(first_set(q + kept, c.to + kSlack - kept), -1) << c.from << " to " << c.to;
        SDL_free(q);
    }
}

// Gradients as a decoder lays them out: a head of 40 bytes (six floats of
// transform, the count of stops at 36), then 8 bytes a stop (a colour, then
// a float position).  A shape of 184 bytes holds its gradients.
constexpr gorble_sdl2::gradient_layout kGradients{40, 6, 36, 8, 4};
constexpr std::size_t kShape = 184;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct gradient {
    float transform[6];
    std::vector<std::pair<std::uint32_t, float>> stops;
};

std::size_t size_of(const gradient& g) { return 40 + 8 * g.stops.size(); }

// `g` written into `p` as a decoder writes it.
void write_gradient(unsigned char* p, const gradient& g) {
    std::memcpy(p, g.transform, sizeof g.transform);
    const int count = int(g.stops.size());
    std::memcpy(p + 36, &count, sizeof count);
    for (std::size_t i = 0; i < g.stops.size(); i++) {
        std::memcpy(p + 40 + 8 * i, &g.stops[i].first, 4);
        std::memcpy(p + 44 + 8 * i, &g.stops[i].second, 4);
    }
}

// The gradient a block holds, as the decoder reads it.
gradient read_gradient(const unsigned char* p) {
    gradient g;
    std::memcpy(g.transform, p, sizeof g.transform);
    int count;
    std::memcpy(&count, p + 36, sizeof count);
    g.stops.resize(std::size_t(std::max(count, 0)));
    for (std::size_t i = 0; i < g.stops.size(); i++) {
        std::memcpy(&g.stops[i].first, p + 40 + 8 * i, 4);
        std::memcpy(&g.stops[i].second, p + 44 + 8 * i, 4);
    }
    return g;
}

// Floats equal to the bit (NaN too).
bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The next block a decoder takes, of each kind.
void* next_malloc() { return SDL_malloc(10); }
void* next_calloc() { return SDL_calloc(2, 5); }
void* next_realloc() { return SDL_realloc(nullptr, 10); }

TEST_F(ImageBudgetTest, AGradientIsMendedOnceWrittenSoThatEveryIndexIsInItsTable) {
    const float kSteepest = 0x1p64f;
    const struct {
        const char* what;
        gradient made, mended;
    } cases[] = {
        {"a valid one is as it was",
         {{0.5f, -0.25f, 1e-30f, 3.0f, -0.0f, 7.5f}, {{0xff0000ff, 0.0f}, {0xffff0000, 1.0f}}},
         {{0.5f, -0.25f, 1e-30f, 3.0f, -0.0f, 7.5f}, {{0xff0000ff, 0.0f}, {0xffff0000, 1.0f}}}},
        // Past a float's range, or no number: within the range any index
        // worked out from it is, and 0 for no number.
        {"its transform",
         {{kNaN, kInf, -kInf, 3e38f, -3e38f, 1e19f}, {{1, 0.0f}, {2, 1.0f}}},
         {{0.0f, kSteepest, -kSteepest, kSteepest, -kSteepest, 1e19f}, {{1, 0.0f}, {2, 1.0f}}}},
        // A stop's position of no number is 0; an infinite one the
        // decoder holds within the table itself.
        {"its stops' positions",
         {{1, 0, 0, 1, 0, 0}, {{1, kNaN}, {2, -kNaN}, {3, kInf}, {4, kNaN}}},
         {{1, 0, 0, 1, 0, 0}, {{1, 0.0f}, {2, 0.0f}, {3, kInf}, {4, 0.0f}}}},
        // One stop reads as two of it, the second in the block's slack.
        {"one stop",
         {{1, 0, 0, 1, 0, 0}, {{0x80402010, 0.3f}}},
         {{1, 0, 0, 1, 0, 0}, {{0x80402010, 0.3f}, {0x80402010, 0.3f}}}},
        {"one stop of no position",
         {{kNaN, 0, 0, 1, 0, 0}, {{0x80402010, kNaN}}},
         {{0, 0, 0, 1, 0, 0}, {{0x80402010, 0.0f}, {0x80402010, 0.0f}}}},
    };
    // The decoder reads the file's bytes into its first block (grown as it
    // reads, or not), then makes its shapes: a gradient of a shape made
    // before it frees them is mended once it has (the decoder writes its
    // transform again after the last shape), one made after at once.
    enum class file { read_after, grown_and_read_after, read_before };
    for (file f : {file::read_after, file::grown_and_read_after, file::read_before}) {
        for (auto next : {next_malloc, next_calloc, next_realloc}) {
            for (const auto& c : cases) {
                gorble_sdl2::image_budget budget;
                const gorble_sdl2::charged_to charged_budget(budget);
                budget.mend_gradients(kGradients);
                void* bytes = SDL_malloc(64);
                ASSERT_NE(bytes, nullptr);
                if (f == file::grown_and_read_after) {
                    bytes = SDL_realloc(bytes, 4096);
                    ASSERT_NE(bytes, nullptr);
                }
                if (f == file::read_before) SDL_free(bytes);
                auto* shape = static_cast<unsigned char**>(SDL_malloc(kShape));
                ASSERT_NE(shape, nullptr);
                // A shape's fill, then its stroke: the block before the stroke's
                // is the fill's.
                unsigned char* fill = static_cast<unsigned char*>(SDL_malloc(size_of(c.made)));
                ASSERT_NE(fill, nullptr);
                write_gradient(fill, c.made);
                shape[9] = fill;
                unsigned char* stroke = static_cast<unsigned char*>(SDL_malloc(size_of(c.made)));
                ASSERT_NE(stroke, nullptr);
                write_gradient(stroke, c.made);
                shape[11] = stroke;
                void* other = next();
                if (f != file::read_before) {
                    write_gradient(fill, c.made);
                    write_gradient(stroke, c.made);
                    SDL_free(bytes);
                }
                for (const unsigned char* block : {fill, stroke}) {
                    const gradient found = read_gradient(block);
                    for (int i = 0; i < 6; i++)
                        EXPECT_TRUE(same(found.transform[i], c.mended.transform[i]))
                            << c.what << ": " << found.transform[i] << " at " << i;
                    ASSERT_EQ(found.stops.size(), c.mended.stops.size()) << c.what;
                    for (std::size_t i = 0; i < found.stops.size(); i++) {
                        EXPECT_EQ(found.stops[i].first, c.mended.stops[i].first) << c.what << " stop " << i;
                        EXPECT_TRUE(same(found.stops[i].second, c.mended.stops[i].second))
                            << c.what << " stop " << i << ": " << found.stops[i].second;
                    }
                    // A gradient costs its own bytes and the slack every block
                    // has, whatever its stops.
                    EXPECT_LT(malloc_usable_size(const_cast<unsigned char*>(block)), size_of(c.made) + kSlack + 32)
                        << c.what;
                }
                SDL_free(other);
                SDL_free(stroke);
                SDL_free(fill);
                SDL_free(shape);
            }
        }
    }
}

TEST_F(ImageBudgetTest, OnlyAGradientItsShapeHoldsIsMended) {
    const gradient made{{kNaN, kInf, 0, 1, 0, 0}, {{7, kNaN}}};
    const std::size_t size = size_of(made);
    // Whether the gradient's own block holds its shape's pointer, what it
    // is taken with, its count, and how the blocks go.
    enum class how { held_by_none, held_three_back, calloc, realloc, other_count, freed_first, other_size };
    for (how h : {how::held_by_none, how::held_three_back, how::calloc, how::realloc, how::other_count,
                  how::freed_first, how::other_size}) {
        gorble_sdl2::image_budget budget;
        const gorble_sdl2::charged_to charged_budget(budget);
        budget.mend_gradients(kGradients);
        SDL_free(SDL_malloc(64));  // the file's bytes, read: a gradient found is mended at once
        auto* shape = static_cast<unsigned char**>(SDL_malloc(kShape));
        ASSERT_NE(shape, nullptr);
        std::vector<void*> between;
        if (h == how::held_three_back)
            for (int i = 0; i < 2; i++) between.push_back(SDL_malloc(24));
        const std::size_t asked = h == how::other_size ? size + 4 : size;
        auto* p = static_cast<unsigned char*>(h == how::calloc        ? SDL_calloc(1, asked)
                                                  : h == how::realloc ? SDL_realloc(nullptr, asked)
                                                                      : SDL_malloc(asked));
        ASSERT_NE(p, nullptr);
        write_gradient(p, made);
        if (h == how::other_count) {
            const int three = 3;
            std::memcpy(p + 36, &three, sizeof three);
        }
        if (h != how::held_by_none) shape[3] = p;
        std::vector<unsigned char> written(p, p + asked);
        if (h == how::freed_first) {
            SDL_free(p);
            p = nullptr;
        }
        void* other = SDL_malloc(10);
        if (p) {
            EXPECT_EQ(std::memcmp(p, written.data(), asked), 0) << int(h);
            EXPECT_EQ(first_set(p + asked, kSlack), -1) << int(h);
        }
        SDL_free(other);
        SDL_free(p);
        for (void* b : between) SDL_free(b);
        SDL_free(shape);
    }
    // With no layout, a gradient is as any block.
    gorble_sdl2::image_budget plain;
    const gorble_sdl2::charged_to charged_plain(plain);
    auto* shape = static_cast<unsigned char**>(SDL_malloc(kShape));
    auto* p = static_cast<unsigned char*>(SDL_malloc(size));
    write_gradient(p, made);
    shape[0] = p;
    void* other = SDL_malloc(10);
    EXPECT_TRUE(std::isnan(read_gradient(p).transform[0]));
    EXPECT_EQ(read_gradient(p).stops.size(), 1U);
    SDL_free(other);
    SDL_free(p);
    SDL_free(shape);
}

// The vector reader's picture of `shapes` squares, each filled and stroked
// with one gradient of `stops` red stops, as a load of it takes it: under
// a budget of which all but `room` bytes are already taken, with the
// load's treatment of the file.  Null when it does not fit.
SDL_Surface* shapes_painted(int shapes, int stops, std::int64_t room) {
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><linearGradient id="g">)";
    for (int i = 0; i < stops; i++) svg += R"(<stop offset="0" stop-color="#ff0000"/>)";
    svg += "</linearGradient>";
    for (int i = 0; i < shapes; i++)
        svg += "<rect x=\"" + std::to_string(i % 16) + "\" y=\"" + std::to_string(i / 16 % 16) +
            R"x(" width="1" height="1" fill="url(#g)" stroke="url(#g)"/>)x";
    svg += "</svg>";
    SDL_RWops* rw = SDL_RWFromConstMem(svg.data(), int(svg.size()));
    if (!rw) return nullptr;
    const gorble_sdl2::declared_size size = gorble_sdl2::read_declared_size(rw, false);
    gorble_sdl2::image_budget budget;
    budget.mend_gradients(size.gradients);
    if (!budget.reserve(gorble_sdl2::kLargestImageBytes - room)) return nullptr;
    SDL_Surface* picture;
    {
        const gorble_sdl2::charged_to charged(budget);
        picture = IMG_Load_RW(rw, 1);
    }
    if (budget.exceeded()) {
        SDL_FreeSurface(picture);
        return nullptr;
    }
    return picture;
}

TEST_F(ImageBudgetTest, AGradientOfOneStopCostsWhatOneOfTwoDoes) {
    // 50000 shapes, each with two gradients of its own, fit in 40 MB with
    // two stops each: so they do with one.  (Given the 2 KiB the reader
    // reads past one of one stop, they would take 200 MB more, past the
    // 64 MB more that small blocks may take.)
    for (int stops : {2, 1}) {
        SDL_Surface* picture = shapes_painted(50000, stops, std::int64_t(40) << 20);
        ASSERT_NE(picture, nullptr) << stops << " stops: " << SDL_GetError();
        ASSERT_EQ(picture->format->format, SDL_PIXELFORMAT_ABGR8888);
        const auto* pixels = static_cast<const Uint32*>(picture->pixels);
        for (int i = 0; i < picture->w * picture->h; i++) ASSERT_EQ(pixels[i], 0xFF0000FFU) << stops << " at " << i;
        SDL_FreeSurface(picture);
    }
}

// A decoder that succeeds and forgets blocks, as the XCF reader forgets an
// empty colour map: its picture (of `format`), then blocks nothing reaches
// from the picture: an empty one, a chain of two, and one that points to
// the picture.
SDL_Surface* forgetful_decoder(void* format) {
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 5, 3, 8, *static_cast<Uint32*>(format));
    if (!picture) return nullptr;
    SDL_realloc(nullptr, 0);
    auto* chain = static_cast<void**>(SDL_malloc(64));
    chain[0] = SDL_malloc(4000);
    auto* back = static_cast<void**>(SDL_malloc(16));
    back[0] = picture;
    return picture;
}

TEST_F(ImageBudgetTest, ADecoderThatSucceedsKeepsOnlyWhatItsPictureHolds) {
    // Indexed (its own format, palette and colours), a format made before
    // any load, and one the decoder is the first to make.
    for (Uint32 format : {SDL_PIXELFORMAT_INDEX8, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB24}) {
        const char* name = SDL_GetPixelFormatName(format);
        gorble_sdl2::image_budget budget;
        const gorble_sdl2::charged_to charged_budget(budget);
        SDL_Surface* picture = gorble_sdl2::run_abandonable(budget, 10, forgetful_decoder, &format);
        ASSERT_NE(picture, nullptr) << name;
        EXPECT_FALSE(budget.abandoned()) << name;
        // What the picture holds is whole (under the sanitizers, a block of
        // it freed would be reported here).
        ASSERT_EQ(SDL_FillRect(picture, nullptr, 3), 0) << name;
        EXPECT_EQ(static_cast<const unsigned char*>(picture->pixels)[0], 3) << name;
        if (const SDL_Palette* palette = picture->format->palette) {
            EXPECT_EQ(palette->ncolors, 256) << name;
            EXPECT_EQ(palette->colors[255].a, 255) << name;
        }
        // Once the picture goes, the load holds nothing: the whole bound
        // is there to take.
        SDL_FreeSurface(picture);
        EXPECT_TRUE(budget.reserve(gorble_sdl2::kLargestImageBytes)) << name;
    }
}

// A decoder that makes something SDL keeps for good (a hint, which SDL
// makes in a list of its own, as it makes its log's lock at the first
// message), then succeeds with a picture or fails.
struct keeping_decoder {
    const char* hint;
    bool succeeds;
};
SDL_Surface* sets_a_hint(void* context) {
    const auto* decoder = static_cast<keeping_decoder*>(context);
    SDL_SetHint(decoder->hint, "kept");
    SDL_malloc(100);
    return decoder->succeeds ? SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 32, SDL_PIXELFORMAT_ARGB8888) : nullptr;
}

TEST_F(ImageBudgetTest, WhatSDLKeepsOutlivesTheDecoderThatMadeIt) {
    keeping_decoder decoders[] = {{"TAVIK_TEST_HINT_OF_A_FAILURE", false}, {"TAVIK_TEST_HINT_OF_A_PICTURE", true}};
    for (auto& decoder : decoders) {
        gorble_sdl2::image_budget budget;
        const gorble_sdl2::charged_to charged_budget(budget);
        SDL_Surface* picture = gorble_sdl2::run_abandonable(budget, 10, sets_a_hint, &decoder);
        EXPECT_EQ(picture != nullptr, decoder.succeeds) << decoder.hint;
        SDL_FreeSurface(picture);
        // Small blocks freed since are taken again and filled, as any later
        // allocation does (the sanitizers' allocator takes none again, and
        // reports a read of one instead).
        std::vector<void*> later;
        for (std::size_t n = 1; n <= 80; n++)
            for (int k = 0; k < 4; k++) later.push_back(std::memset(std::malloc(n), 0x5A, n));
        const char* value = SDL_GetHint(decoder.hint);
        const bool whole = value && readable(const_cast<char*>(value), 5) && std::strcmp(value, "kept") == 0;
        for (void* p : later) std::free(p);
        EXPECT_TRUE(whole) << decoder.hint;
    }
}

TEST_F(ImageBudgetTest, BlocksOutsideALoadAreSDLsOwn) {
    // No load: what SDL allocates is as the C library gives it, and a
    // block a load grows or frees from before it is its to grow or free.
    void* before = SDL_malloc(40);
    ASSERT_NE(before, nullptr);
    std::memset(before, 0x11, 40);
    {
        gorble_sdl2::image_budget budget;
        const gorble_sdl2::charged_to charged_budget(budget);
        auto* grown = static_cast<unsigned char*>(SDL_realloc(before, 4000));
        ASSERT_NE(grown, nullptr);
        for (std::size_t i = 0; i < 40; i++) ASSERT_EQ(grown[i], 0x11) << i;
        before = grown;
    }
    SDL_free(before);
}

}  // namespace
