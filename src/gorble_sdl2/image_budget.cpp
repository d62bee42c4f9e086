// SDL's allocator wrapped so that a load's allocations are counted.  Only
// the loading thread's allocations count (a thread-local budget): SDL's
// other threads allocate as before.  A block's size is the C library's
// usable size of it, so a block allocated before the wrapper was put in,
// or outside a load, is freed or resized as any other.
#include "src/gorble_sdl2/image_budget.h"

#include <SDL.h>

#include <malloc.h>

#include <cstdlib>
#include <mutex>

namespace gorble_sdl2 {

constexpr std::int64_t kSmallBlock = 4096;
constexpr std::int64_t kSmallBlockSlack = std::int64_t(64) << 20;

struct budget_access {
    static thread_local image_budget* current;

    // Whether `more` bytes fit beside what the load holds; a refusal is
    // noted on the budget.  The library takes some small blocks without
    // checking that it got them, so a small one fails only well past the
    // bound, where a decoder's small blocks could be its whole cost.
    static bool fits(image_budget* b, std::int64_t more) {
        if (more <= 0) return true;
        const bool small = more < kSmallBlock;
        if (b->exhausted_ && !small) {
            b->refused_ = true;
            return false;
        }
        const std::int64_t bound = small ? kLargestImageBytes + kSmallBlockSlack : kLargestImageBytes;
        if (b->held_ + more <= bound) return true;
        b->refused_ = true;
        if (b->held_ + more > b->wanted_) b->wanted_ = b->held_ + more;
        return false;
    }
    static void add(image_budget* b, std::int64_t bytes) { b->held_ += bytes; }
    static image_budget* outer(image_budget* b) { return b->outer_; }
};

thread_local image_budget* budget_access::current = nullptr;

namespace {

SDL_malloc_func base_malloc;
SDL_calloc_func base_calloc;
SDL_realloc_func base_realloc;
SDL_free_func base_free;

std::int64_t usable(void* p) { return p ? std::int64_t(malloc_usable_size(p)) : 0; }

void* SDLCALL counted_malloc(size_t size) {
    image_budget* b = budget_access::current;
    if (!b) return base_malloc(size);
    if (!budget_access::fits(b, std::int64_t(size))) return nullptr;
    void* p = base_malloc(size);
    budget_access::add(b, usable(p));
    return p;
}

void* SDLCALL counted_calloc(size_t count, size_t size) {
    image_budget* b = budget_access::current;
    if (!b) return base_calloc(count, size);
    size_t total;
    if (__builtin_mul_overflow(count, size, &total) || !budget_access::fits(b, std::int64_t(total))) return nullptr;
    void* p = base_calloc(count, size);
    budget_access::add(b, usable(p));
    return p;
}

void* SDLCALL counted_realloc(void* old, size_t size) {
    image_budget* b = budget_access::current;
    if (!b) return base_realloc(old, size);
    const std::int64_t before = usable(old);
    if (!budget_access::fits(b, std::int64_t(size) - before)) return nullptr;
    void* p = base_realloc(old, size);
    if (p || size == 0) budget_access::add(b, usable(p) - before);
    return p;
}

void SDLCALL counted_free(void* p) {
    if (image_budget* b = budget_access::current) budget_access::add(b, -usable(p));
    base_free(p);
}

}  // namespace

image_budget::image_budget() : outer_(budget_access::current) { budget_access::current = this; }

image_budget::~image_budget() { budget_access::current = outer_; }

bool image_budget::reserve(std::int64_t bytes) {
    if (bytes <= 0) return true;
    if (held_ + bytes > kLargestImageBytes) return false;
    held_ += bytes;
    return true;
}

void install_image_budget() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Usable sizes are the C library's: the wrapper goes only over its
        // allocator.
        SDL_malloc_func m, original_m;
        SDL_calloc_func c, original_c;
        SDL_realloc_func r, original_r;
        SDL_free_func f, original_f;
        SDL_GetMemoryFunctions(&m, &c, &r, &f);
        SDL_GetOriginalMemoryFunctions(&original_m, &original_c, &original_r, &original_f);
        if (m != original_m || c != original_c || r != original_r || f != original_f) return;
        base_malloc = m;
        base_calloc = c;
        base_realloc = r;
        base_free = f;
        SDL_SetMemoryFunctions(counted_malloc, counted_calloc, counted_realloc, counted_free);
    });
}

}  // namespace gorble_sdl2
