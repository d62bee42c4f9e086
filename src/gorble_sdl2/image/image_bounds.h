// The largest picture a load decodes: one bound for the size reader and
// for the walks it asks.
#pragma once

#include <cstdint>

namespace gorble_sdl2 {

// Past these a picture is refused.
constexpr std::int64_t kLargestImageSide = 32768;
constexpr std::int64_t kLargestImagePixels = std::int64_t(1) << 28;

// Whether a picture of `width` by `height` (neither negative) is within them.
inline bool within_bounds(std::int64_t width, std::int64_t height) {
    return width <= kLargestImageSide && height <= kLargestImageSide && width * height <= kLargestImagePixels;
}

}  // namespace gorble_sdl2
