// The streams an image load reads its file through.
#pragma once

#include "src/gorble_sdl2/image/image_budget.h"

#include <SDL.h>

#include <cstdint>

namespace gorble_sdl2 {

// No load reads a file further than this from where it starts, nor asks
// its stream for more than a step at a time: a script's stream may never
// end, and a decoder may read all there is.
constexpr std::int64_t kLargestImageFile = std::int64_t(1) << 28;
constexpr std::size_t kImageReadStep = 1 << 16;

// A stream over `inner` that ends at the bound, and then fails the load
// through `budget` (which must outlive every read); null (with `inner`
// closed) when none can be made.  Closing it closes `inner`.
SDL_RWops* bounded(SDL_RWops* inner, image_budget& budget);

// A stream over `inner` that reads zeros past its end; null (with `inner`
// closed) when none can be made.  Closing it closes `inner`.
SDL_RWops* zero_filled(SDL_RWops* inner);

}  // namespace gorble_sdl2
