// The sanitizer build's leak checker scans the whole block of every running
// thread started through pthread_create (tools/sanitizer_defaults.cpp): the
// checker's own lookup of a running thread fails once the thread's OS id
// was an ended thread's, and then nothing the thread holds would be seen.
// The lookup cannot be made to fail here (that takes the kernel's ids
// wrapping), so the block is shown a root as a whole: a heap block that only
// a part of the thread's stack the checker itself passes over (below the
// stack pointer) points to is not reported while the thread runs, and is
// once the thread has ended.  The release build has no leak checker and
// no such test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_LEAK_CHECKER 1
#endif
#endif

#ifdef TAVIK_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#ifdef TAVIK_LEAK_CHECKER

constexpr std::uintptr_t kDisguise = 0x5a5a5a5a5a5a5a5a;  // the address, hidden from the checker
std::uintptr_t disguised_block;

// Leaves the only plain copy of a new block's address deep in a frame that
// has returned: far below where the waits that follow reach.  Its locals are
// on the thread's own stack (not the sanitizer's side stack).
__attribute__((noinline, no_sanitize("address"))) void leave_address_below_the_stack_pointer() {
    volatile void* frame[8192];
    void* block = std::malloc(4093);
    disguised_block = reinterpret_cast<std::uintptr_t>(block) ^ kDisguise;
    for (volatile void*& slot : frame) slot = nullptr;
    frame[0] = block;
    block = nullptr;
}

TEST(ThreadRoots, ARunningThreadsWholeBlockIsARoot) {
    std::mutex m;
    std::condition_variable changed;
    bool left = false, done = false;
    std::thread holder([&] {
        leave_address_below_the_stack_pointer();
        std::unique_lock<std::mutex> lock(m);
        left = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return left; });
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    {
        const std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    changed.notify_all();
    holder.join();
    // Ended: its block is no root any more, and the block is reported.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 1);
    std::free(reinterpret_cast<void*>(disguised_block ^ kDisguise));
}

#endif

}  // namespace
