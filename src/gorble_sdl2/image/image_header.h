// What the walks of an image file's header share besides reading it
// (image_input.h): the sizes they give, and the walks of the formats that
// have a file of their own.  Private to the size reader's sources and the
// guards.
#pragma once

#include "src/gorble_sdl2/image/image_input.h"
#include "src/gorble_sdl2/image/image_size.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace gorble_sdl2::header_walk {

constexpr declared_size unknown{false, 0, 0};
constexpr declared_size undeclared{false, 0, 0, true};
inline declared_size sized(std::int64_t w, std::int64_t h) { return {true, std::llabs(w), std::llabs(h)}; }

// ---- The walks with files of their own.

// The size an SVG document declares, as the vector reader takes it.
declared_size svg(header& f);

// Why the vector reader must not read the document, or null.
const char* svg_refusal(header& f);

// The vector reader's gradients: a head of 40 bytes (six floats of
// transform first, the count of stops at 36), then 8 bytes a stop (its
// colour, then its position).  Its rasteriser fills a table of 256
// colours from the stops, and indexes it by the transformed position of
// each pixel it paints.  (A mirror of the parser would miss a number that
// overflows only once the reader's arithmetic is done, a stop the reader
// counts or a gradient it takes another's stops from: these are found as
// the reader makes them, whatever the document says.)
constexpr gradient_layout kVectorGradients{40, 6, 36, 8, 4};

// The size of an XCF picture, and what its reader allocates and walks.
declared_size xcf(header& f);

}  // namespace gorble_sdl2::header_walk
