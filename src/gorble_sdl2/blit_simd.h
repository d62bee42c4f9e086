// Vector row loops of the plain and premultiplied composites for 32-bit
// pixels of one colour layout (the instruction set is chosen at run time).
#pragma once

#include <cstddef>
#include <cstdint>

namespace gorble_sdl2::blit {

struct SimdShape {
    uint32_t color;  // the destination's red, green and blue masks
    int src_ashift;  // where the source's alpha byte is
    int dst_ashift;
    uint32_t dst_amask;  // 0: the destination has no alpha
};

// `n` pixels from the leftmost of a row; `reversed` works from the right.
void plain_row(const uint8_t* s, uint8_t* d, std::size_t n, bool reversed, const SimdShape& k);
void premultiplied_row(const uint8_t* s, uint8_t* d, std::size_t n, bool reversed, const SimdShape& k);

}  // namespace gorble_sdl2::blit
