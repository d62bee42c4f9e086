#include "capi/thread_lock.h"

#include "capi/gil.h"
#include "capi/object.h"

#include <pythread.h>

#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace capi {
namespace {

// One guard for every lock's owner field and for the record of who waits
// for what: a waiter writes them without the interpreter lock.  It is held
// only for a field's read or write, never across a wait for the
// interpreter lock.
std::mutex owners;
std::condition_variable released;

// The threads waiting, newest first, and how many.
thread_wait* waiters;
std::size_t waiting;

unsigned long this_thread() noexcept { return PyThread_get_thread_ident(); }

// Under the guard.
void list(thread_wait& record) noexcept {
    record.next = waiters;
    waiters = &record;
    waiting++;
}

void unlist(const thread_wait& record) noexcept {
    for (thread_wait** at = &waiters; *at; at = &(*at)->next) {
        if (*at == &record) {
            *at = record.next;
            waiting--;
            return;
        }
    }
}

// What `thread` waits for now: its newest listed wait.
const thread_lock* awaited_by(unsigned long thread) noexcept {
    for (const thread_wait* w = waiters; w; w = w->next)
        if (w->thread == thread) return w->lock;
    return nullptr;
}

// Whether `me` waiting for `lock` would wait for ever: its holder is `me`,
// or waits for a lock whose holder waits in turn ... for one `me` holds.
// Each wait that would close such a cycle is refused, so the chain from any
// holder ends; it is followed no further than there are waiters all the
// same.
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
enum class taking { taken, held_here, waits_for_ever, waited };

// Takes `lock` if it is free; otherwise, unless `on_cycle` refuses a wait
// that would never end, waits until it is free and takes it where `take_it`
// says so.  The wait is listed before the interpreter lock is let go, and
// the interpreter lock is taken again only once the guard is let go.
taking take(thread_lock& lock, cycles on_cycle, bool take_it) noexcept {
    const unsigned long me = this_thread();
    std::unique_lock<std::mutex> guard(owners);
    if (lock.owner == 0) {
        lock.owner = me;
        return taking::taken;
    }
    if (on_cycle == cycles::refused) {
        if (lock.owner == me) return taking::held_here;
        if (closes_a_cycle(lock, me)) return taking::waits_for_ever;
    }
    thread_wait record{me, &lock, nullptr};
    list(record);
    guard.unlock();
    {
        without_gil unlocked;
        guard.lock();
        released.wait(guard, [&] { return lock.owner == 0; });
        unlist(record);
        if (take_it) lock.owner = me;
        guard.unlock();
    }
    return take_it ? taking::taken : taking::waited;
}

}  // namespace

bool held_here(const thread_lock& lock) noexcept {
    std::lock_guard<std::mutex> guard(owners);
    return lock.owner == this_thread();
}

void take(thread_lock& lock) noexcept { take(lock, cycles::waited_on, true); }

bool take_at_once(thread_lock& lock) noexcept { return take(lock, cycles::waited_on, false) == taking::taken; }

void give(thread_lock& lock) noexcept {
    {
        std::lock_guard<std::mutex> guard(owners);
        lock.owner = 0;
    }
    released.notify_all();
}

void take_for_work(thread_lock& work) noexcept {
    std::lock_guard<std::mutex> guard(owners);
    work.owner = this_thread();
}

thread_hold::thread_hold(thread_lock& lock, const char* reentry, const char* cycle) : lock_(&lock) {
    switch (take(lock, cycles::refused, true)) {
    case taking::taken:
    case taking::waited:
        return;
    case taking::held_here:
        raise(PyExc_RuntimeError, reentry);
    case taking::waits_for_ever:
        raise(PyExc_RuntimeError, cycle);
    }
}

waiting_for::waiting_for(const thread_lock& work) noexcept
    : record_{this_thread(), &work, nullptr}, waits_(false), listed_here_(false) {
    std::lock_guard<std::mutex> guard(owners);
    if (awaited_by(record_.thread) == &work) {
        waits_ = true;
    } else if (!closes_a_cycle(work, record_.thread)) {
        list(record_);
        waits_ = listed_here_ = true;
    }
}

waiting_for::~waiting_for() {
    if (!listed_here_) return;
    std::lock_guard<std::mutex> guard(owners);
    unlist(record_);
}

// ------------------------------------------------------------ file turns

// What is known of one script file object read by native readers: its
// turn, the reader that moved it last, and the turns taken or waited for.
// Kept while a turn uses it or its last mover lives.  The object is a key
// only, never touched.
struct detail::file_record {
    thread_lock turn{};
    const void* last = nullptr;
    int users = 0;
};

namespace {

// Guarded by the interpreter lock.  A node stays where it is while others
// come and go, so a waiter's turn (inside one) stays put.
std::unordered_map<PyObject*, detail::file_record>& files() {
    static auto* records = new std::unordered_map<PyObject*, detail::file_record>;  // outlives every reader
    return *records;
}

void let_go(PyObject* file, detail::file_record& record) noexcept {
    if (--record.users == 0 && !record.last) files().erase(file);
}

}  // namespace

file_turn::file_turn(PyObject* file, const void* reader)
    : file_(file), reader_(reader), record_(&files()[file]) {
    record_->users++;
    try {
        held_.emplace(record_->turn, "a file object cannot be read while a read of it by another reader runs this code",
                      "a file object cannot be read while another reader of it waits for this one");
    } catch (...) {
        let_go(file_, *record_);
        throw;
    }
}

file_turn::~file_turn() {
    held_.reset();
    let_go(file_, *record_);
}

bool file_turn::moved_last() const noexcept { return record_->last == reader_; }

void file_turn::moved() noexcept { record_->last = reader_; }

void forget_reader(const void* reader) noexcept {
    auto& records = files();
    for (auto at = records.begin(); at != records.end();) {
        if (at->second.last == reader) at->second.last = nullptr;
        at = !at->second.last && !at->second.users ? records.erase(at) : std::next(at);
    }
}

}  // namespace capi
