// The blocks an image load takes through SDL: zeroed, with a little zeroed
// slack past what was asked, so that a decoder that reads a field it never
// set, or a byte or two past a block, reads the same zeros at every load.
// Each block is asked for again after one of its size was filled and
// freed, so that a reused chunk shows any byte left as it was.
#include "src/gorble_sdl2/image/image_budget.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstring>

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
    const struct { std::size_t from, to; } cases[] = {{10, 17}, {17, 5000}, {4000, 100000}, {1, 1}};
    for (const auto& c : cases) {
        leave_dirty(c.to, 0xC3);
        auto* p = static_cast<unsigned char*>(SDL_malloc(c.from));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x3C, c.from);
        auto* q = static_cast<unsigned char*>(SDL_realloc(p, c.to));
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(readable(q, c.to + kSlack)) << c.from << " to " << c.to;
        for (std::size_t i = 0; i < c.from; i++) ASSERT_EQ(q[i], 0x3C) << c.from << " to " << c.to << " at " << i;
        EXPECT_EQ(first_set(q + c.from, c.to + kSlack - c.from), -1) << c.from << " to " << c.to;
        SDL_free(q);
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
