/*
 * Keeps one process-wide table of release functions, which the destructor of a thread-local object
 * runs in slot order as each noted thread ends.
 */
#include "capi/thread_exit.h"

#include <atomic>

namespace capi {
namespace {

constexpr int most_releases = 8;
std::atomic<thread_release> releases[most_releases];

// Its destructor runs as its thread ends.
struct thread_end {
    bool noted = false;
    ~thread_end() {
        if (!noted) return;
        for (const std::atomic<thread_release>& release : releases)
            if (thread_release f = release.load()) f();
    }
};
thread_local thread_end end_of_thread;

}  // namespace

void release_at_thread_exit(thread_release release) noexcept {
    for (std::atomic<thread_release>& slot : releases) {
        thread_release expected = nullptr;
        if (slot.load() == release) return;
        // A failed exchange loads the slot's value into expected, so the same release registered
        // meanwhile by another thread ends the search too.
        if (slot.compare_exchange_strong(expected, release) || expected == release) return;
    }
}

namespace detail {
void note_thread_slow() noexcept { end_of_thread.noted = true; }
}  // namespace detail

}  // namespace capi
