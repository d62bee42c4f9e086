// SDL's allocator wrapped so that a load's allocations are counted.  Only
// the loading thread's allocations count (a thread-local budget): SDL's
// other threads allocate as before.  A block's size is the C library's
// usable size of it, so a block allocated before the wrapper was put in,
// or outside a load, is freed or resized as any other; only the blocks the
// load itself made are credited back when freed.
#include "src/gorble_sdl2/image/image_budget.h"

#include <SDL.h>

#include <SDL_image.h>

#include <link.h>
#include <malloc.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_set>
#include <vector>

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
            if (b->abandon_to_) siglongjmp(*b->abandon_to_, 1);
            return false;
        }
        const std::int64_t bound = small ? kLargestImageBytes + kSmallBlockSlack : kLargestImageBytes;
        if (b->held_ + more <= bound) return true;
        b->refused_ = true;
        if (b->held_ + more > b->wanted_) b->wanted_ = b->held_ + more;
        if (b->abandon_to_) siglongjmp(*b->abandon_to_, 1);
        return false;
    }
    // A block the load made, of `asked` bytes (with malloc, or otherwise):
    // charged, and credited when it goes.
    static void take(image_budget* b, void* p, std::size_t asked, bool from_malloc) {
        if (!p) return;
        b->gradients_.taken(p, asked, from_malloc);
        b->held_ += usable(p);
        try {
            b->owned_.emplace(p, asked);
            if (b->abandon_to_) b->decoder_blocks_.insert(p);
        } catch (...) {
            // Not noted: it is never credited, which errs on the safe side.
        }
    }
    // Whether `p` was the load's; its bytes are credited if so.
    static bool give_back(image_budget* b, void* p) {
        b->gradients_.gone(p);
        if (!p || b->owned_.erase(p) == 0) return false;
        b->decoder_blocks_.erase(p);
        b->held_ -= usable(p);
        return true;
    }
    // A block the load made that went by other means (a realloc moved it),
    // of `bytes` when it went.
    static void forget(image_budget* b, void* p, std::int64_t bytes) {
        b->gradients_.gone(p, true);
        if (!p || b->owned_.erase(p) == 0) return;
        b->decoder_blocks_.erase(p);
        b->held_ -= bytes;
    }
    // The C library gave no block: an abandonable decoder, which would use
    // the null unchecked, is abandoned (a device refuses a large block well
    // within the bound); any other sees the null and fails as out of memory.
    static void not_given(image_budget* b) {
        if (!b->abandon_to_) return;
        b->starved_ = true;
        siglongjmp(*b->abandon_to_, 1);
    }
    static bool owns(image_budget* b, void* p) { return p && b->owned_.count(p) != 0; }
    // What of `p` is the block's own: the size asked for a block the load
    // made (past it lies its slack, where a mended gradient keeps a stop), and
    // the C library's usable size of any other.
    static std::size_t own_bytes(image_budget* b, void* p) {
        const auto found = b->owned_.find(p);
        return found != b->owned_.end() ? found->second : malloc_usable_size(p);
    }
    static std::size_t slack(const image_budget* b) { return b->slack_; }

    // The decoder takes another block: the last it took is written.
    static void before_block(image_budget* b) { b->gradients_.before_block(); }
    static std::int64_t usable(void* p) { return p ? std::int64_t(malloc_usable_size(p)) : 0; }
    // The decode ran past its time: abandoned.
    static void overrun(image_budget* b);
};

thread_local image_budget* budget_access::current = nullptr;

// ------------------------------------------------------------ the time bound

namespace {

// Where the image library's own code lies, found once; empty when it is
// not a library of its own (no decoder is then abandoned for its time).
std::uintptr_t library_code_start, library_code_end;
int time_signal;

// The decode whose time runs on this thread, if any: the innermost one,
// and none while script code runs (a file object's read), which is not the
// decoder's work.  The signal handler reads it.
thread_local time_bound* volatile timed;

int find_library_code(dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libSDL2_image")) return 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            library_code_start = info->dlpi_addr + segment.p_vaddr;
            library_code_end = library_code_start + segment.p_memsz;
            return 1;
        }
    }
    return 0;
}

std::uintptr_t interrupted_at(void* context) {
    const auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return std::uintptr_t(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
    return std::uintptr_t(machine->pc);
#else
    return 0;
#endif
}

}  // namespace

// The calling thread's processor-time timer while a decode runs.  A decode
// started inside another can only come from script code a read runs, and
// every such call runs under an outside_image_budget, which pauses the
// outer timer: so no timer counts when one starts, the signal only ever
// finds the innermost decode, and a jump never leaves a call that did not
// start the timer.
class time_bound {
public:
    time_bound(image_budget* b, int seconds) : budget_(b) {
        assert(timed == nullptr);
        if (!time_signal) return;
        sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = time_signal;
        event._sigev_un._tid = gettid();
        if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer_) != 0) return;
        armed_ = true;
        left_.tv_sec = seconds;
        resume();
    }
    ~time_bound() { stop(); }
    void stop() {
        if (!armed_) return;
        pause();
        timer_delete(timer_);
        armed_ = false;
    }
    time_bound(const time_bound&) = delete;
    time_bound& operator=(const time_bound&) = delete;

    image_budget* budget() const { return budget_; }

    // Stops the count, keeping what is left of the time: the signal no
    // longer comes, nor jumps to this decode.
    void pause() {
        timed = nullptr;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        itimerspec stopped = {}, was = {};
        timer_settime(timer_, 0, &stopped, &was);
        left_ = was.it_value;
        // Past its time the timer was counting in steps: the next one.
        if (left_.tv_sec == 0 && left_.tv_nsec == 0) left_.tv_nsec = 1;
    }
    // Counts on from where pause left it.
    void resume() {
        itimerspec when = {};
        when.it_value = left_;
        // Past its time, the timer comes again until the decoder is found
        // in the image library's own code.
        when.it_interval.tv_nsec = 1000000;
        timed = this;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        timer_settime(timer_, 0, &when, nullptr);
    }

private:
    image_budget* budget_;
    timer_t timer_{};
    timespec left_{};
    bool armed_ = false;
};

namespace {

void on_time_bound(int, siginfo_t*, void* context) {
    time_bound* bound = timed;
    if (!bound) return;
    const std::uintptr_t at = interrupted_at(context);
    // Elsewhere the timer comes again shortly.
    if (at < library_code_start || at >= library_code_end) return;
    budget_access::overrun(bound->budget());
}

void install_time_bound() {
    dl_iterate_phdr(find_library_code, nullptr);
    if (library_code_start == library_code_end) return;
    time_signal = SIGRTMIN + 3;
    struct sigaction action = {};
    action.sa_sigaction = on_time_bound;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(time_signal, &action, nullptr) != 0) time_signal = 0;
}

}  // namespace

void budget_access::overrun(image_budget* b) {
    if (!b->abandon_to_) return;
    b->overran_ = true;
    siglongjmp(*b->abandon_to_, 1);
}

namespace {

SDL_malloc_func base_malloc;
SDL_calloc_func base_calloc;
SDL_realloc_func base_realloc;
SDL_free_func base_free;

// `p`, a block of `size` bytes with its slack, zeroed from `from` to its end.
void* zeroed_from(void* p, size_t from) {
    if (!p) return p;
    const size_t usable = malloc_usable_size(p);
    if (usable > from) std::memset(static_cast<char*>(p) + from, 0, usable - from);
    return p;
}

void* SDLCALL counted_malloc(size_t size) {
    image_budget* b = budget_access::current;
    if (!b) return base_malloc(size);
    budget_access::before_block(b);
    const size_t slack = budget_access::slack(b);
    if (size > SIZE_MAX - slack || !budget_access::fits(b, std::int64_t(size))) return nullptr;
    // Fresh pages of a large block come zeroed: calloc spares clearing them.
    void* p = zeroed_from(base_calloc(1, size + slack), size + slack);
    if (!p) budget_access::not_given(b);
    budget_access::take(b, p, size, true);
    return p;
}

void* SDLCALL counted_calloc(size_t count, size_t size) {
    image_budget* b = budget_access::current;
    if (!b) return base_calloc(count, size);
    budget_access::before_block(b);
    size_t total;
    const size_t slack = budget_access::slack(b);
    if (__builtin_mul_overflow(count, size, &total) || total > SIZE_MAX - slack ||
        !budget_access::fits(b, std::int64_t(total)))
        return nullptr;
    void* p = zeroed_from(base_calloc(1, total + slack), total + slack);
    if (!p) budget_access::not_given(b);
    budget_access::take(b, p, total, false);
    return p;
}

void* SDLCALL counted_realloc(void* old, size_t size) {
    image_budget* b = budget_access::current;
    if (!b) return base_realloc(old, size);
    budget_access::before_block(b);
    // A block from before the load, grown, is the load's whole: its old
    // bytes were never charged.
    const std::int64_t before = budget_access::owns(b, old) ? budget_access::usable(old) : 0;
    const size_t slack = budget_access::slack(b);
    if (size > SIZE_MAX - slack || !budget_access::fits(b, std::int64_t(size) - before)) return nullptr;
    // What the block held of its own, up to its new size, stays; what it
    // grows by, and the slack past a block shrunk, is zeroed.  A block of
    // nothing is a block too, with its slack, as the device's C library
    // gives one: the C library here frees a block resized to nothing and
    // gives a null, which the XCF reader takes as a failure that left the
    // block, and frees again.
    const size_t kept = old ? std::min(budget_access::own_bytes(b, old), size) : 0;
    void* p = zeroed_from(base_realloc(old, size + slack), kept);
    if (!p) {
        budget_access::not_given(b);
        return nullptr;
    }
    // `old` is gone: its bytes are the ones noted before.
    budget_access::forget(b, old, before);
    budget_access::take(b, p, size, false);
    return p;
}

void SDLCALL counted_free(void* p) {
    if (image_budget* b = budget_access::current) budget_access::give_back(b, p);
    base_free(p);
}

}  // namespace

// Kept from the first load on: the abandonable decoders' surfaces take
// these formats (the vector reader's, and the XCF and XPM readers' true
// colour and indexed ones), and the format list is shared by every thread,
// so no abandoned decoder may be the one that allocated an entry of it.
namespace {
constexpr Uint32 kDecoderFormats[] = {SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_INDEX8};
SDL_PixelFormat* decoder_formats[std::size(kDecoderFormats)];

// SDL's own writable memory (its data and globals), where it keeps what it
// makes once, in whatever call first needs it (its log's lock, at the first
// message): a block it points to is SDL's, whichever decoder's call made it.
// Not found when SDL is not a library of its own.
struct region {
    const char* start;
    std::size_t size;
};
region sdl_globals[4];
int sdl_global_count;

int find_sdl_globals(dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libSDL2-2.0")) return 0;
    for (int i = 0; i < info->dlpi_phnum && sdl_global_count < int(std::size(sdl_globals)); i++) {
        const ElfW(Phdr)& s = info->dlpi_phdr[i];
        if (s.p_type == PT_LOAD && (s.p_flags & PF_W)) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): where the loader put SDL's data
            const auto* start = reinterpret_cast<const char*>(info->dlpi_addr + s.p_vaddr);
            sdl_globals[sdl_global_count++] = {start, s.p_memsz};
        }
    }
    return 1;
}

// Takes from `blocks` (what a decoder left) every block that outlives the
// decode: each one SDL's globals or the decoder's `picture` (if any) reach,
// through the pointers the blocks they reach hold in turn (a picture's
// format, palette and colours, its blit map, its pixels, which SDL aligns
// inside their block).  A word that points anywhere into a block keeps it,
// so a value that only looks like a pointer keeps a block rather than
// freeing one in use.  The pixels are not read: they hold no pointers, and
// may be large.
void keep_what_outlives(std::unordered_set<void*>& blocks, SDL_Surface* picture) {
    struct block {
        std::uintptr_t start, end;
        void* p;
        bool kept;
    };
    std::vector<block> spans;
    spans.reserve(blocks.size());
    for (void* p : blocks)
        spans.push_back({std::uintptr_t(p), std::uintptr_t(p) + std::uintptr_t(budget_access::usable(p)), p, false});
    std::sort(spans.begin(), spans.end(), [](const block& a, const block& b) { return a.start < b.start; });
    std::vector<std::size_t> to_read;
    auto keep = [&](std::uintptr_t value) {
        auto after = std::upper_bound(spans.begin(), spans.end(), value,
                                      [](std::uintptr_t v, const block& s) { return v < s.start; });
        if (after == spans.begin()) return;
        block& s = *(after - 1);
        if (value >= s.end || s.kept) return;
        s.kept = true;
        to_read.push_back(std::size_t(&s - spans.data()));
    };
    auto read = [&](const void* from, std::size_t size) {
        const auto* bytes = static_cast<const char*>(from);
        for (std::size_t at = 0; at + sizeof(std::uintptr_t) <= size; at += sizeof(std::uintptr_t)) {
            std::uintptr_t word;
            std::memcpy(&word, bytes + at, sizeof word);
            keep(word);
        }
    };
    for (int i = 0; i < sdl_global_count; i++) read(sdl_globals[i].start, sdl_globals[i].size);
    std::uintptr_t pixels = 0;
    if (picture) {
        pixels = std::uintptr_t(picture->pixels);
        keep(std::uintptr_t(picture));
        read(picture, sizeof(SDL_Surface));
    }
    while (!to_read.empty()) {
        const block s = spans[to_read.back()];
        to_read.pop_back();
        if (pixels < s.start || pixels >= s.end) read(s.p, s.end - s.start);
    }
    for (const block& s : spans)
        if (s.kept) blocks.erase(s.p);
}

}  // namespace

charged_to::charged_to(image_budget& budget) : outer_(budget_access::current) { budget_access::current = &budget; }

charged_to::~charged_to() { budget_access::current = outer_; }

bool image_budget::reserve(std::int64_t bytes) {
    if (bytes <= 0) return true;
    if (held_ + bytes > kLargestImageBytes) return false;
    held_ += bytes;
    return true;
}

SDL_Surface* run_abandonable(image_budget& budget, int seconds, SDL_Surface* (*decode)(void*), void* context) {
    // Nothing here has a destructor between the jump and its target.
    sigjmp_buf at;
    budget.abandoned_ = false;
    budget.overran_ = false;
    budget.starved_ = false;
    budget.decoder_blocks_.clear();
    SDL_Surface* volatile decoded = nullptr;
    time_bound bound(&budget, seconds);
    budget.abandon_to_ = &at;
    if (sigsetjmp(at, 1) == 0) {
        decoded = decode(context);
        budget.abandon_to_ = nullptr;
    } else {
        budget.abandon_to_ = nullptr;
        budget.abandoned_ = true;
    }
    bound.stop();
    budget.gradients_.forget_blocks();
    // Of what the decoder took, only what outlives it stays: its picture,
    // and what SDL keeps.  The rest is freed: all a decoder that failed or
    // was abandoned took (the vector reader loses its parsed picture when
    // it refuses the picture's size), and what one that succeeded forgot
    // (the XCF reader frees its colour map only when the map has colours,
    // so an empty one would outlive every such load).
    try {
        keep_what_outlives(budget.decoder_blocks_, decoded);
    } catch (...) {
        // Nothing is known to be free: all is kept.
        budget.decoder_blocks_.clear();
    }
    for (void* p : budget.decoder_blocks_) {
        budget.held_ -= budget_access::usable(p);
        budget.owned_.erase(p);
        base_free(p);
    }
    budget.decoder_blocks_.clear();
    return decoded;
}

outside_image_budget::outside_image_budget() : saved_(budget_access::current), paused_(timed) {
    budget_access::current = nullptr;
    if (paused_) paused_->pause();
}

outside_image_budget::~outside_image_budget() {
    if (paused_) paused_->resume();
    budget_access::current = saved_;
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
        dl_iterate_phdr(find_sdl_globals, nullptr);
        SDL_SetMemoryFunctions(counted_malloc, counted_calloc, counted_realloc, counted_free);
        for (std::size_t i = 0; i < std::size(kDecoderFormats); i++)
            decoder_formats[i] = SDL_AllocFormat(kDecoderFormats[i]);
        install_time_bound();
    });
}

}  // namespace gorble_sdl2
