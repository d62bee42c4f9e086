// Vector row loops of the plain and premultiplied composites and of the
// blend modes, for 32-bit pixels of one colour layout, and of the opaque
// copy (the instruction set is chosen at run time).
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

// The opaque copy into a 32-bit word: byte k of the result is byte
// `from[k]` of the source pixel, or 0 where `from[k]` is `none`; `fill`
// is then or-ed in (a destination alpha set to 255).
struct ByteShuffle {
    static constexpr uint8_t none = 0x80;
    uint8_t from[4];
    uint32_t fill;
};

// Every 32-bit word of a row becomes (s & keep) | fill; for pixels of 1 or
// 2 bytes `keep` and `fill` hold the pattern of their bytes repeated.
// `bytes` counts the row's bytes from its leftmost.
void keep_row(const uint8_t* s, uint8_t* d, std::size_t bytes, bool reversed, uint32_t keep, uint32_t fill);
// 32-bit pixels between two byte orders.
void shuffle_row(const uint8_t* s, uint8_t* d, std::size_t n, bool reversed, const ByteShuffle& k);
// 24-bit pixels into 32-bit ones; the rows never share memory.
void widen_row(const uint8_t* s, uint8_t* d, std::size_t n, const ByteShuffle& k);

}  // namespace gorble_sdl2::blit
