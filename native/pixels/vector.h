// The inner loops of the kernels in two forms: plain C++ (`portable`), and
// vectors of the widest instruction set the machine has (`vector`, chosen
// at run time; where the machine has no vectors it runs the plain form).
// Both give the same bytes; the kernels' public entries in pixels.h set up
// the arithmetic and call `vector`.
#pragma once

#include "native/pixels/pixels.h"

#include <cstdint>

namespace tavik::pixels {

// A destination row of the transform: pixels x0 to x1 (none when x1 < x0),
// the first at the 16.16 source position (X, Y).
struct transform_span {
    int x0, x1;
    std::uint32_t X, Y;
};

struct transform_walk {
    view src, dst;
    const transform_span* spans;  // one per destination row
    std::uint32_t step_x, step_y;  // 16.16, added once per pixel
    std::uint32_t A;               // a * 256
    int alpha_shift;
};

namespace portable {
void transform32(const transform_walk& walk);
}  // namespace portable

namespace vector {
void transform32(const transform_walk& walk);
}  // namespace vector

}  // namespace tavik::pixels
