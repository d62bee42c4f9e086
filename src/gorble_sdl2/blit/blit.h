// The binding's own software blitter: alpha compositing, the RGB and RGBA
// blend modes and premultiplied-alpha compositing, straight on SDL surfaces;
// and the copy that stands in for SDL's blit of an opaque source.
// Exported from the executable; Surface.blit calls it with the interpreter
// lock released.
#pragma once

#include <SDL.h>

namespace gorble_sdl2::blit {

// The blend flags script code passes as special_flags; the constants
// module binds its names to these.
enum Flag : int {
    plain = 0,
    rgb_add = 1,
    rgb_sub = 2,
    rgb_mult = 3,
    rgb_min = 4,
    rgb_max = 5,
    rgba_add = 6,
    rgba_sub = 7,
    rgba_mult = 8,
    rgba_min = 9,
    rgba_max = 16,
    premultiplied = 17,
};

// SDL blends an opaque source pixel by pixel, forty times slower than a
// copy and smearing where source and destination share memory.  Where the
// pair of formats allows, this gives the same bytes as that blend (each
// colour in the destination's layout, its alpha 255, unused bits 0) at
// copy speed, as if from an untouched copy of the source, and answers
// true with `dstrect` clipped as SDL_UpperBlit leaves it.  Anything else
// (another source or pair, a locked or run-length encoded surface) answers
// false having done nothing, for SDL_UpperBlit to do.
bool copy_opaque(SDL_Surface* src, const SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect);

}  // namespace gorble_sdl2::blit

// Called the way SDL_UpperBlit is, so that a caller swaps one for the other:
// it clips, reports the drawn rectangle and fails as SDL's blit does, and
// only the pixel rule, picked by `flags`, is the binding's own.
extern "C" int gorble_Blit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect, int flags);
