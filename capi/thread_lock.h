// Locks that serialise script threads' use of one native object whose
// library calls can run script code half-way (a font read through a file
// object: FreeType and the shaper are inside a call on that font while the
// file's read runs, and that read may let other threads run).
//
// A thread that has to wait for such a lock lets go of the interpreter lock
// first.  The holder may need the interpreter lock to finish (its file read
// is script code), so waiting with it held would deadlock; and since nobody
// waits for this lock while holding the interpreter lock, the holder always
// gets it.  A lock is a plain field (zero when free), so it lives in a
// Python object's zeroed memory with no construction.
//
// Such a lock is held while script code runs (the read), and that code may
// wait for another such lock, held by a thread whose own read waits for
// this one.  A wait that would close such a cycle of holders, each waiting
// for the next, never ends: it is refused at once, by whichever thread
// would close the cycle, and every other wait goes on.  A wait is listed
// before its thread lets go of the interpreter lock, so that whichever
// thread runs next sees it.
//
// A wait for another thread's work (a media stream's first decoding pass)
// is such a wait too: the working thread holds a lock for the work until
// it is done (take_for_work), and a waiter lists its wait for that lock
// (waiting_for) while it waits on a condition of its own.  Only these waits
// are seen: a cycle that passes through another kind of wait (a lock of the
// script's own, taken in one read and held across a call in another) is
// not, so script code holds no lock of its own across a call whose file it
// reads.
//
//   struct Face { PyObject_HEAD ...; capi::thread_lock lock; };
//   capi::thread_hold held(self->lock, "re-entered", "would wait for ever");
#pragma once

#include "capi/python.h"

#include <optional>

namespace capi {

struct thread_lock {
    unsigned long owner;  // the holding thread's identity, 0 when free
};

// Whether this thread holds the lock: script code run by the library's own
// call (a read callback) that comes back to the same object.  Waiting there
// would never end, so the caller refuses instead.
bool held_here(const thread_lock& lock) noexcept;

// Takes the lock for this thread, waiting (without the interpreter lock)
// while another thread holds it.  Called with the interpreter lock held, by
// a thread that does not hold `lock` already, for a lock never held across
// a wait for another.
void take(thread_lock& lock) noexcept;
void give(thread_lock& lock) noexcept;

// Takes the lock if it is free.  Otherwise waits (without the interpreter
// lock) until it is given back, and returns false without taking it: other
// threads ran meanwhile, so the caller looks again at whatever it found
// before (a record script code may have changed) and tries again.
bool take_at_once(thread_lock& lock) noexcept;

// Takes `work` for the thread that is to do the work others wait for,
// with the interpreter lock or without it; `give` once the work is done.
// Only that thread ever takes it, once: it is free.
void take_for_work(thread_lock& work) noexcept;

class thread_hold {
public:
    explicit thread_hold(thread_lock& lock) noexcept : lock_(&lock) { take(lock); }
    // For a lock held across script code: taken unless waiting would never
    // end, which is refused with a RuntimeError, of the text `reentry` where
    // this thread holds the lock (script code run by its own holder's call),
    // and of `cycle` where the holder waits, through others' holders, for a
    // lock this thread holds.
    thread_hold(thread_lock& lock, const char* reentry, const char* cycle);
    ~thread_hold() { give(*lock_); }
    thread_hold(const thread_hold&) = delete;
    thread_hold& operator=(const thread_hold&) = delete;

private:
    thread_lock* lock_;
};

// A hold taken at once or not at all (take_at_once); false when not taken.
class thread_hold_at_once {
public:
    explicit thread_hold_at_once(thread_lock& lock) noexcept : lock_(take_at_once(lock) ? &lock : nullptr) {}
    ~thread_hold_at_once() {
        if (lock_) give(*lock_);
    }
    thread_hold_at_once(const thread_hold_at_once&) = delete;
    thread_hold_at_once& operator=(const thread_hold_at_once&) = delete;
    explicit operator bool() const noexcept { return lock_ != nullptr; }

private:
    thread_lock* lock_;
};

// A thread waiting for a lock, or for a lock's work, as the cycle check
// sees it: listed while it waits.
struct thread_wait {
    unsigned long thread;
    const thread_lock* lock;
    thread_wait* next;
};

// This thread's wait for the work behind `work` (take_for_work), listed for
// the object's life, with the interpreter lock or without it: the caller
// waits on a condition of its own meanwhile.  Where that wait would never
// end (the work is this thread's own, or its thread waits, through others'
// holders, for a lock this thread holds) it is not listed and the object
// is false: the caller goes on without waiting.  A wait already listed by
// this thread for the same work (by a caller that listed it before letting
// go of the interpreter lock) is that same wait.
class waiting_for {
public:
    explicit waiting_for(const thread_lock& work) noexcept;
    ~waiting_for();
    waiting_for(const waiting_for&) = delete;
    waiting_for& operator=(const waiting_for&) = delete;
    explicit operator bool() const noexcept { return waits_; }

private:
    thread_wait record_;
    bool waits_;
    bool listed_here_;
};

namespace detail {
struct file_record;
}

// A native reader's turn on a script file object: one read, write or seek
// of the object, with the seek back to where that reader stands that comes
// first.  Readers over one object (two faces of a font collection, one file
// object played twice) each keep their own place in it and read on from
// there without a seek where they moved it last; no other reader's turn
// may come between one's seek and its read.  Taken as a thread_hold with
// refusals is, with the interpreter lock held: script code of a turn (the
// object's own methods) that reads the same object through another reader
// is refused, as is a wait that would close a cycle.
class file_turn {
public:
    file_turn(PyObject* file, const void* reader);
    ~file_turn();
    file_turn(const file_turn&) = delete;
    file_turn& operator=(const file_turn&) = delete;

    // Whether this reader moved the object last: its place stands.
    bool moved_last() const noexcept;
    // Notes that this reader has moved the object.
    void moved() noexcept;

private:
    PyObject* file_;
    const void* reader_;
    detail::file_record* record_;
    std::optional<thread_hold> held_;
};

// Forgets a reader that goes, so that a reader made later where it was is
// not taken for it (interpreter lock held).
void forget_reader(const void* reader) noexcept;

}  // namespace capi
