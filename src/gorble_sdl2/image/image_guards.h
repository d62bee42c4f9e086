// Content the image library's own decoders mishandle (a crash, not a
// refusal), found before any of them reads it.
#pragma once

#include <SDL.h>

namespace gorble_sdl2 {

// Why the file at the stream's position must not reach the library, or
// null when nothing here stops it.  Seeks back to where it started.
const char* refused_content(SDL_RWops* rw);

}  // namespace gorble_sdl2
