// The GIF decoder's walk of a file (image_gif.cpp), for the size reader
// and the guards.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace gorble_sdl2::header_walk {

// How the GIF decoder walks a file: the size it allocates for (the
// logical screen and every picture up to the first it decodes, the largest
// of each side), and, when `check_codes`, why that picture must not be
// decoded, or null.
struct gif_walk {
    const char* refusal;
    bool image_found;
    std::int64_t width, height;
};
gif_walk walk_gif(SDL_RWops* rw, bool check_codes);

}  // namespace gorble_sdl2::header_walk
