// The PNG and JPEG writers: plain functions on an SDL surface, shared by
// gorble_sdl2.image and _tavik so that both write the same bytes.  They sit
// below the binding, needing only SDL, libpng and libjpeg.
// Each returns 0, or -1 with (in most cases) an SDL error text set; none
// touches a Python object or locks the surface, and none keeps state
// between calls, so they may run with the interpreter lock released.
#pragma once

#include <SDL.h>

namespace image_writers {

// How a writer makes a copy of the surface in the format its rows are read
// in (when the surface is in another), and lets the copy go.  SDL's
// conversion blits from the surface, rewriting the blit set-up SDL keeps
// in it, so a caller whose surface other threads may blit gives steps that
// take its turn with theirs; the rows are then written without it.
struct conversion {
    SDL_Surface* (*convert)(SDL_Surface* surface, Uint32 format);  // null with SDL's error text
    void (*release)(SDL_Surface* copy);
};

// 8-bit RGBA (a surface whose format has an alpha mask) or RGB PNG, not
// interlaced, written to `dst`, which stays open.  compression: the zlib
// level, 0 (no filtering, stored), 1 to 9, above 9 as 9, negative for
// zlib's default.  A short write by the stream is a failure.
int Gorble_SDL2_SavePNG_RW(SDL_RWops* dst, SDL_Surface* surface, int compression, const conversion& copies);

// The same into the file at `file` (created or truncated).
int Gorble_SDL2_SavePNG(const char* file, SDL_Surface* surface, int compression, const conversion& copies);

// Baseline JPEG of the surface's colour at `quality` (1 to 100; negative
// for 90) into the file at `file`.
int Gorble_SDL2_SaveJPEG(SDL_Surface* surface, const char* file, int quality, const conversion& copies);

}  // namespace image_writers
