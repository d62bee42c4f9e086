// The image library's ILBM decoder fills its palette to 1 << planes
// entries, whatever the count, and its GIF decoder can follow LZW codes
// around a loop past its stack (image_gif.cpp): each condition is found
// here first, by reading the file the way the decoder walks it.
#include "src/gorble_sdl2/image/image_guards.h"

#include "src/gorble_sdl2/image/image_gif.h"
#include "src/gorble_sdl2/image/image_header.h"

#include <SDL_image.h>

#include <cstdint>
#include <cstring>

namespace gorble_sdl2 {
namespace {

using header_walk::be32;
using header_walk::input;
using header_walk::u8;

const char* lbm(input& in) {
    std::int64_t at = 12;
    for (;;) {
        u8 chunk[17];
        in.seek(at);
        if (!in.read(chunk, 8)) return nullptr;
        if (std::memcmp(chunk, "BODY", 4) == 0) return nullptr;
        if (std::memcmp(chunk, "BMHD", 4) == 0 && in.read(chunk + 8, 9)) {
            const int planes = chunk[16];
            if (planes > 8 && planes != 24)
                return "ILBM images of more than 8 bit planes (other than 24) are not supported.";
        }
        at += 8 + ((std::int64_t(be32(chunk + 4)) + 1) & ~std::int64_t(1));
    }
}

}  // namespace

const char* refused_content(SDL_RWops* rw) {
    {
        input in(rw);
        if (!in.usable()) return nullptr;
        if (in.is(IMG_isLBM)) {
            in.seek(0);
            if (const char* why = lbm(in)) return why;
        }
        if (!in.is(IMG_isGIF)) return nullptr;
    }
    return header_walk::walk_gif(rw, true).refusal;
}

}  // namespace gorble_sdl2
