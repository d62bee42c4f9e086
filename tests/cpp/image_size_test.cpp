// What a load is told of a file before any decoder runs: the vector
// reader's treatment (its gradients mended) goes with the files the
// library reads as SVG, and only with those; a format the library tries
// earlier decodes the file as it is.
#include "src/gorble_sdl2/image/image_size.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="6" height="4"/>)";

std::string bmp_head() {
    // A file header and a 40-byte info header of a 1 x 1 picture, 24 bits.
    std::string h = "BM";
    h += std::string(12, '\0');
    const unsigned char info[40] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24};
    h.append(reinterpret_cast<const char*>(info), sizeof info);
    return h;
}

gorble_sdl2::declared_size declared(const std::string& file) {
    SDL_RWops* rw = SDL_RWFromConstMem(file.data(), int(file.size()));
    EXPECT_NE(rw, nullptr);
    const gorble_sdl2::declared_size size = gorble_sdl2::read_declared_size(rw, false);
    SDL_RWclose(rw);
    return size;
}

TEST(ImageSizeTest, OnlyAFileReadAsSvgHasItsGradientsMended) {
    const struct {
        const char* what;
        std::string file;
        bool as_svg;
    } cases[] = {
        {"an SVG file", kSvg, true},
        // The library tests SVG before XPM.
        {"behind an XPM head", "/* XPM */\n\"1 1 1 1\"\n\". c #000000\"\n\".\"\n" + kSvg, true},
        {"inside a BMP", bmp_head() + kSvg, false},
        {"inside a PNM", "P6\n1 1\n255\n" + kSvg, false},
    };
    for (const auto& c : cases) {
        const gorble_sdl2::declared_size size = declared(c.file);
        EXPECT_EQ(size.gradients.used(), c.as_svg) << c.what;
        if (c.as_svg) {
            EXPECT_TRUE(size.known) << c.what;
            EXPECT_EQ(size.width, 6) << c.what;
            EXPECT_EQ(size.height, 4) << c.what;
        }
    }
}

}  // namespace
