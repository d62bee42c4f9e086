#include "capi/thread_lock.h"

#include "capi/gil.h"

#include <pythread.h>

#include <condition_variable>
#include <mutex>

namespace capi {
namespace {

// One guard for every lock's owner field: a waiter writes it without the
// interpreter lock.  It is held only for a field's read or write, never
// across a wait for the interpreter lock.
std::mutex owners;
std::condition_variable released;

unsigned long this_thread() noexcept { return PyThread_get_thread_ident(); }

bool taken_if_free(thread_lock& lock) noexcept {
    std::lock_guard<std::mutex> guard(owners);
    if (lock.owner != 0) return false;
    lock.owner = this_thread();
    return true;
}

}  // namespace

bool held_here(const thread_lock& lock) noexcept {
    std::lock_guard<std::mutex> guard(owners);
    return lock.owner == this_thread();
}

void take(thread_lock& lock) noexcept {
    if (taken_if_free(lock)) return;
    const unsigned long me = this_thread();
    without_gil unlocked;
    std::unique_lock<std::mutex> guard(owners);
    released.wait(guard, [&] { return lock.owner == 0; });
    lock.owner = me;
}

bool take_at_once(thread_lock& lock) noexcept {
    if (taken_if_free(lock)) return true;
    without_gil unlocked;
    std::unique_lock<std::mutex> guard(owners);
    released.wait(guard, [&] { return lock.owner == 0; });
    return false;
}

void give(thread_lock& lock) noexcept {
    {
        std::lock_guard<std::mutex> guard(owners);
        lock.owner = 0;
    }
    released.notify_all();
}

}  // namespace capi
