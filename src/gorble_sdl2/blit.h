// The binding's own software blitter: alpha compositing, the RGB and RGBA
// blend modes and premultiplied-alpha compositing, straight on SDL surfaces.
// Exported from the executable; Surface.blit calls it with the interpreter
// lock released.
#pragma once

#include <SDL.h>

// Blits `src` (or its `srcrect`, never written) onto `dst` at `dstrect`'s
// position (0, 0 when null) with the blend flag `flags`.  0 when the blit was
// done or nothing was visible; -1 with SDL's error text set otherwise.  On
// return `dstrect`, if given, holds the clipped destination rectangle.
extern "C" int gorble_Blit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect, int flags);
