// Per-thread records a native library keeps for every thread that calls it
// (SDL's error text, for one) and frees only for threads it started itself:
// a script thread would leave them behind when it ends.  A module registers
// the library's release once; every thread that enters a native function
// runs the registered releases when it ends.
#pragma once

namespace capi {

using thread_release = void (*)();

// Registers `release` (once per process: registering it again is nothing).
void release_at_thread_exit(thread_release release) noexcept;

namespace detail {
void note_thread_slow() noexcept;
inline thread_local bool thread_noted = false;
}  // namespace detail

// Called at every entry into a native function: the first on a thread
// arranges the releases at its end.
inline void note_thread() noexcept {
    if (!detail::thread_noted) {
        detail::thread_noted = true;
        detail::note_thread_slow();
    }
}

}  // namespace capi
