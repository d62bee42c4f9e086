// The one hold of an SDL mutex in the audio layer, for the decoder's and the
// sound core's locks alike, and the one way to let a held mutex go for a
// while (to wait for a thread, or to run what must not run under it).
#pragma once

#include <SDL.h>

namespace tavik::audio {

// Holds `m` for the life of the object.
class mutex_lock {
public:
    explicit mutex_lock(SDL_mutex* m) : m_(m) { SDL_LockMutex(m_); }
    ~mutex_lock() { SDL_UnlockMutex(m_); }
    mutex_lock(const mutex_lock&) = delete;
    mutex_lock& operator=(const mutex_lock&) = delete;

private:
    SDL_mutex* m_;
};

// Lets go of `m`, held by this thread, for the life of the object, and
// takes it again after.
class mutex_unlock {
public:
    explicit mutex_unlock(SDL_mutex* m) : m_(m) { SDL_UnlockMutex(m_); }
    ~mutex_unlock() { SDL_LockMutex(m_); }
    mutex_unlock(const mutex_unlock&) = delete;
    mutex_unlock& operator=(const mutex_unlock&) = delete;

private:
    SDL_mutex* m_;
};

}  // namespace tavik::audio
