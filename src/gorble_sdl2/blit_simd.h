// Vector row loops of the plain and premultiplied composites and of the
// blend modes, for 32-bit pixels of one colour layout (the instruction set is chosen at run time).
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

// The blend modes on whole words, each byte with its counterpart.  `fill`
// sets source bytes the source stands for but does not store (a missing
// alpha is 255), `take` picks the result's bytes and `keep` the
// destination's bytes that stay; every other bit becomes 0.
enum class ByteOp { add, sub, mult, min, max };
struct ByteMasks {
    uint32_t fill, take, keep;
};

// `n` pixels from the leftmost of a row; `reversed` works from the right.
void plain_row(const uint8_t* s, uint8_t* d, std::size_t n, bool reversed, const SimdShape& k);
void premultiplied_row(const uint8_t* s, uint8_t* d, std::size_t n, bool reversed, const SimdShape& k);
void bytes_row(ByteOp op, const uint8_t* s, uint8_t* d, std::size_t n, bool reversed, const ByteMasks& k);

}  // namespace gorble_sdl2::blit
