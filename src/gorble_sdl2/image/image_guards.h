// Content the image library's own decoders mishandle (a crash, not a
// refusal), found before any of them reads it.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace gorble_sdl2 {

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

// Why the file at the stream's position must not reach the library, or
// null when nothing here stops it.  Seeks back to where it started.
const char* refused_content(SDL_RWops* rw);

}  // namespace gorble_sdl2
