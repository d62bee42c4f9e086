// The surface primitives: shapes drawn straight into the pixels of an SDL
// surface, with their own clipping (the surface's clip rectangle), locking
// (once per call, under SDL's must-lock rule) and alpha blending.
//
// Colours come in two forms: a Color form takes one 32-bit value with r in
// the top byte and alpha in the low byte, an RGBA form takes the four bytes
// and packs them that way.  Alpha 255 stores the mapped pixel; any smaller
// alpha moves every channel d toward the colour's s by floor((s - d) * a / 256).
// Results: 0 when done or nothing was visible, -1 when refused or failed;
// composites OR their parts.
//
// The names live in this namespace: the executable also links a C library
// that exports primitives of the same names.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

namespace gorble_sdl2::primitives {

// ------------------------------------------------------------ pixels and blending
int fastPixelColor(SDL_Surface* dst, Sint16 x, Sint16 y, Uint32 pixel);
int _putPixelAlpha(SDL_Surface* dst, Sint16 x, Sint16 y, Uint32 pixel, Uint8 alpha);
int _filledRectAlpha(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 pixel, Uint8 alpha);

int pixelRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int hlineColor(SDL_Surface* dst, Sint16 x1, Sint16 x2, Sint16 y, Uint32 color);
int hlineRGBA(SDL_Surface* dst, Sint16 x1, Sint16 x2, Sint16 y, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int vlineColor(SDL_Surface* dst, Sint16 x, Sint16 y1, Sint16 y2, Uint32 color);
int vlineRGBA(SDL_Surface* dst, Sint16 x, Sint16 y1, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int rectangleColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color);
int rectangleRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int boxColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color);
int boxRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

// ------------------------------------------------------------ lines
int lineColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color);
int lineRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int _aalineColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color, int draw_endpoint);
int aalineRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int thickLineRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 width, Uint8 r, Uint8 g, Uint8 b,
                  Uint8 a);

// ------------------------------------------------------------ circles, arcs and ellipses
int circleColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint32 color);
int circleRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int arcColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint32 color);
int arcRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint8 r, Uint8 g, Uint8 b,
            Uint8 a);
int aaellipseColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color);
int aaellipseRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int aacircleRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int filledCircleColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint32 color);
int filledCircleRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int ellipseColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color);
int ellipseRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int filledEllipseColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color);
int filledEllipseRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

// ------------------------------------------------------------ polygons and curves
// Crossings of the scan-line fill, in 16.16 fixed point; 64 bits wide so
// that coordinates anywhere in the 16-bit range cannot overflow them.
using Intersection = std::int64_t;

int trigonRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3, Sint16 y3, Uint8 r, Uint8 g,
               Uint8 b, Uint8 a);
int aatrigonRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3, Sint16 y3, Uint8 r, Uint8 g,
                 Uint8 b, Uint8 a);
int filledTrigonRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3, Sint16 y3, Uint8 r,
                     Uint8 g, Uint8 b, Uint8 a);
int polygonRGBA(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int aapolygonRGBA(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
int filledPolygonRGBA(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
// With a caller-owned intersection buffer (grown in place, released by the
// caller); with either pointer null, the process-wide one.
int filledPolygonColorMT(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Uint32 color,
                         Intersection** polyInts, int* polyAllocated);
int texturedPolygon(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, SDL_Surface* texture, int tx, int ty);
int texturedPolygonMT(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, SDL_Surface* texture, int tx, int ty,
                      Intersection** polyInts, int* polyAllocated);
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the primitives interface gives it
int _HLineTextured(SDL_Surface* dst, Sint16 x1, Sint16 x2, Sint16 y, SDL_Surface* texture, int tx, int ty);
int bezierColor(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, int steps, Uint32 color);
int bezierRGBA(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, int steps, Uint8 r, Uint8 g, Uint8 b,
               Uint8 a);
int _gfxPrimitivesCompareInt(const void* a, const void* b);

// ------------------------------------------------------------ pies and rounded rectangles
int _pieColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint32 color, Uint8 filled);
int pieRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint8 r, Uint8 g, Uint8 b,
            Uint8 a);
int filledPieRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint8 r, Uint8 g, Uint8 b,
                  Uint8 a);
int roundedRectangleColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad, Uint32 color);
int roundedRectangleRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad, Uint8 r, Uint8 g,
                         Uint8 b, Uint8 a);
int roundedBoxColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad, Uint32 color);
int roundedBoxRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad, Uint8 r, Uint8 g, Uint8 b,
                   Uint8 a);

// ------------------------------------------------------------ row kernels
// For 32-bit pixels whose channels are whole bytes.  `keep` has 0xFF in
// every byte that is a channel of the format (the others become 0), `color`
// is the mapped colour.  The vector forms give the same words as the
// arithmetic above; they are exposed for the tests that compare them.
void fill_row32(Uint32* row, std::size_t n, Uint32 pixel);
void blend_row32(Uint32* row, std::size_t n, Uint32 color, Uint32 keep, Uint8 alpha);

}  // namespace gorble_sdl2::primitives
