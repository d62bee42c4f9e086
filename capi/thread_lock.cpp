#include "capi/thread_lock.h"

#include "capi/gil.h"
#include "capi/object.h"

#include <pythread.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace capi {
namespace {

// One guard for every lock's owner field and for the record of who waits
// for what: a waiter writes them without the interpreter lock.  It is held
// only for a field's read or write, never across a wait for the
// interpreter lock.
std::mutex owners;
std::condition_variable released;

// A thread waiting for a lock, listed under the guard while it waits.
struct waiter {
    unsigned long thread;
    const thread_lock* lock;
    waiter* next;
};
waiter* waiters;
std::size_t waiting;

unsigned long this_thread() noexcept { return PyThread_get_thread_ident(); }

bool taken_if_free(thread_lock& lock) noexcept {
    std::lock_guard<std::mutex> guard(owners);
    if (lock.owner != 0) return false;
    lock.owner = this_thread();
    return true;
}

const thread_lock* awaited_by(unsigned long thread) noexcept {
    for (const waiter* w = waiters; w; w = w->next)
        if (w->thread == thread) return w->lock;
    return nullptr;
}

// Whether `me` waiting for `lock` would wait for ever: its holder waits
// for a lock whose holder waits in turn ... for one `me` holds.  Each wait
// that would close such a cycle is refused, so the chain from any holder
// ends; it is followed no further than there are waiters all the same.
bool closes_a_cycle(const thread_lock& lock, unsigned long me) noexcept {
    unsigned long holder = lock.owner;
    for (std::size_t step = 0; holder != 0 && step <= waiting; step++) {
        if (holder == me) return true;
        const thread_lock* next = awaited_by(holder);
        if (!next) return false;
        holder = next->owner;
    }
    return false;
}

enum class cycles { refused, waited_on };

// What a take came to.
enum class taking { taken, held_here, waits_for_ever };

// Waits, under `guard` and listed as a waiter, until `lock` is free; at once
// where `on_cycle` refuses a wait that would never end, with what it is.
taking wait_until_free(std::unique_lock<std::mutex>& guard, thread_lock& lock, unsigned long me,
                       cycles on_cycle) noexcept {
    if (on_cycle == cycles::refused) {
        if (lock.owner == me) return taking::held_here;
        if (closes_a_cycle(lock, me)) return taking::waits_for_ever;
    }
    waiter record{me, &lock, waiters};
    waiters = &record;
    waiting++;
    released.wait(guard, [&] { return lock.owner == 0; });
    for (waiter** at = &waiters; *at; at = &(*at)->next) {
        if (*at == &record) {
            *at = record.next;
            break;
        }
    }
    waiting--;
    return taking::taken;
}

taking take(thread_lock& lock, cycles on_cycle) noexcept {
    if (taken_if_free(lock)) return taking::taken;
    const unsigned long me = this_thread();
    without_gil unlocked;
    std::unique_lock<std::mutex> guard(owners);
    const taking took = wait_until_free(guard, lock, me, on_cycle);
    if (took == taking::taken) lock.owner = me;
    return took;
}

}  // namespace

bool held_here(const thread_lock& lock) noexcept {
    std::lock_guard<std::mutex> guard(owners);
    return lock.owner == this_thread();
}

void take(thread_lock& lock) noexcept { take(lock, cycles::waited_on); }

bool take_at_once(thread_lock& lock) noexcept {
    if (taken_if_free(lock)) return true;
    const unsigned long me = this_thread();
    without_gil unlocked;
    std::unique_lock<std::mutex> guard(owners);
    wait_until_free(guard, lock, me, cycles::waited_on);
    return false;
}

void give(thread_lock& lock) noexcept {
    {
        std::lock_guard<std::mutex> guard(owners);
        lock.owner = 0;
    }
    released.notify_all();
}

thread_hold::thread_hold(thread_lock& lock, const char* reentry, const char* cycle) : lock_(&lock) {
    switch (take(lock, cycles::refused)) {
    case taking::taken:
        return;
    case taking::held_here:
        raise(PyExc_RuntimeError, reentry);
    case taking::waits_for_ever:
        raise(PyExc_RuntimeError, cycle);
    }
}

}  // namespace capi
