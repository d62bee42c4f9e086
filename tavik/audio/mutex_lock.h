// The one hold of an SDL mutex in the audio layer, for the decoder's and the
// sound core's locks alike.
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

}  // namespace tavik::audio
