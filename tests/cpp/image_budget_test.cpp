// The blocks an image load takes through SDL: zeroed, with a little zeroed
// slack past what was asked, so that a decoder that reads a field it never
// set, or a byte or two past a block, reads the same zeros at every load.
// Each block is asked for again after one of its size was filled and
// freed, so that a reused chunk shows any byte left as it was.
#include "src/gorble_sdl2/image/image_budget.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

// A table of 256 entries of 8 bytes that a decoder reads from the last 8
// bytes of a block of 48 whose count at 36 is 1, as the vector reader reads
// a gradient of one stop.
constexpr gorble_sdl2::one_entry_table kTable{48, 8, 256, 36};
constexpr std::size_t kTableEnd = 40 + 256 * 8;

// The block as the decoder writes it: a head, the count, the entry.
void write_table_block(unsigned char* p, int count, const unsigned char (&entry)[8]) {
    std::memset(p, 0x77, 36);
    std::memcpy(p + 36, &count, sizeof count);
    std::memcpy(p + 40, entry, sizeof entry);
}

// The next allocation a decoder makes, of each kind.
void* next_malloc() { return SDL_malloc(10); }
void* next_calloc() { return SDL_calloc(2, 5); }
void* next_realloc() { return SDL_realloc(nullptr, 10); }

TEST_F(ImageBudgetTest, ATableOfOneEntryReadsAsThatEntry) {
    for (auto next : {next_malloc, next_calloc, next_realloc}) {
        gorble_sdl2::image_budget budget;
        budget.repeat_one_entry(kTable);
        leave_dirty(kTableEnd + kSlack, 0xA5);
        auto* p = static_cast<unsigned char*>(SDL_malloc(kTable.block));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(readable(p, kTableEnd + kSlack));
        EXPECT_EQ(first_set(p, kTableEnd + kSlack), -1);
        // The decoder writes the block, then takes another: from then on
        // the table is that entry repeated, and the block is as written.
        const unsigned char entry[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        write_table_block(p, 1, entry);
        void* other = next();
        ASSERT_NE(other, nullptr);
        for (std::size_t i = 0; i < 36; i++) ASSERT_EQ(p[i], 0x77) << i;
        for (std::size_t i = 0; i < kTable.entries; i++)
            ASSERT_EQ(std::memcmp(p + 40 + 8 * i, entry, sizeof entry), 0) << "entry " << i;
        EXPECT_EQ(first_set(p + kTableEnd, kSlack), -1);
        SDL_free(other);
        SDL_free(p);
    }
}

TEST_F(ImageBudgetTest, ATableBlockResizedKeepsOnlyItsOwnBytes) {
    // The copies of its entry past it are the table's, not the block's:
    // what a resized block grows by, and its slack, are zeroed.
    const unsigned char entry[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::size_t sizes[] = {40, 100, 1000, kTableEnd, 5000};
    for (std::size_t to : sizes) {
        gorble_sdl2::image_budget budget;
        budget.repeat_one_entry(kTable);
        auto* p = static_cast<unsigned char*>(SDL_malloc(kTable.block));
        ASSERT_NE(p, nullptr);
        write_table_block(p, 1, entry);
        void* other = SDL_malloc(10);
        ASSERT_EQ(std::memcmp(p + kTable.block, entry, sizeof entry), 0);
        auto* q = static_cast<unsigned char*>(SDL_realloc(p, to));
        ASSERT_NE(q, nullptr) << to;
        ASSERT_TRUE(readable(q, to + kSlack)) << to;
        for (std::size_t i = 0; i < std::min<std::size_t>(36, to); i++) ASSERT_EQ(q[i], 0x77) << to << " at " << i;
        if (to >= kTable.block) EXPECT_EQ(std::memcmp(q + 40, entry, sizeof entry), 0) << to;
        const std::size_t kept = std::min(kTable.block, to);
        EXPECT_EQ(first_set(q + kept, to + kSlack - kept), -1) << to;
        SDL_free(other);
        SDL_free(q);
    }
}

TEST_F(ImageBudgetTest, OnlyABlockOfATablesSizeHasItsSlack) {
    gorble_sdl2::image_budget budget;
    budget.repeat_one_entry(kTable);
    // Other sizes, and a block of its size made otherwise, have the slack
    // every block has, not the table's.
    void* others[] = {SDL_malloc(40), SDL_malloc(56), SDL_calloc(1, 48), SDL_realloc(nullptr, 48)};
    for (void* p : others) {
        ASSERT_NE(p, nullptr);
        EXPECT_LT(malloc_usable_size(p), kTableEnd);
        SDL_free(p);
    }
    // A block of a table that goes before the decoder takes another is not
    // written (the sanitizers would report a write to a freed block).
    SDL_free(SDL_malloc(kTable.block));
    SDL_free(SDL_malloc(10));
    // One of its size whose count is not 1 keeps its slack zeroed: it may
    // be anything else of that size (a string the decoder reads a byte
    // past), or a table of more entries than the block holds.
    const unsigned char entry[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int count : {0, 2, 0x20202020}) {
        auto* q = static_cast<unsigned char*>(SDL_malloc(kTable.block));
        ASSERT_NE(q, nullptr);
        write_table_block(q, count, entry);
        void* other = SDL_malloc(10);
        EXPECT_EQ(first_set(q + kTable.block, kTableEnd + kSlack - kTable.block), -1) << count;
        SDL_free(other);
        SDL_free(q);
    }
    // With no table, a block of that size is as any other.
    gorble_sdl2::image_budget plain;
    void* p = SDL_malloc(kTable.block);
    ASSERT_NE(p, nullptr);
    EXPECT_LT(malloc_usable_size(p), kTableEnd);
    SDL_free(p);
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
        auto* grown = static_cast<unsigned char*>(SDL_realloc(before, 4000));
        ASSERT_NE(grown, nullptr);
        for (std::size_t i = 0; i < 40; i++) ASSERT_EQ(grown[i], 0x11) << i;
        before = grown;
    }
    SDL_free(before);
}

}  // namespace
