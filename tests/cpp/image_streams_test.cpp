// The stream an image load reads its file through answers a position
// outside the file itself, the same over every stream it may be handed:
// SDL's memory stream takes a position before its start as its start, and
// a file system refuses one far past any file, which a memory stream takes.
#include "src/gorble_sdl2/image/image_streams.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const std::string kFile = "0123456789abcdefghij";

// The file, in memory and in a file of the file system.
class ImageStreamsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        gorble_sdl2::install_image_budget();
        char name[] = "/tmp/tavik-image-streams-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, kFile.data(), kFile.size()), ssize_t(kFile.size()));
        close(fd);
        path_ = name;
    }
    void TearDown() override { unlink(path_.c_str()); }

    SDL_RWops* inner() {
        return GetParam() ? SDL_RWFromFile(path_.c_str(), "rb") : SDL_RWFromConstMem(kFile.data(), int(kFile.size()));
    }

    std::string path_;
};

// Reads what is left, up to 64 bytes.
std::string rest(SDL_RWops* rw) {
    char buffer[64];
    const size_t got = SDL_RWread(rw, buffer, 1, sizeof buffer);
    return std::string(buffer, got);
}

TEST_P(ImageStreamsTest, PositionsOutsideTheFile) {
    gorble_sdl2::image_budget budget;
    SDL_RWops* rw = gorble_sdl2::bounded(inner(), budget);
    ASSERT_NE(rw, nullptr);
    ASSERT_EQ(SDL_RWseek(rw, 3, RW_SEEK_SET), 3);

    // Before the start: refused, and the reader stays where it was.
    EXPECT_EQ(SDL_RWseek(rw, -1, RW_SEEK_SET), -1);
    EXPECT_EQ(SDL_RWseek(rw, -4, RW_SEEK_CUR), -1);
    EXPECT_EQ(SDL_RWseek(rw, -21, RW_SEEK_END), -1);
    EXPECT_EQ(SDL_RWtell(rw), 3);
    EXPECT_EQ(rest(rw), kFile.substr(3));

    // Far past any file, and past the largest file a load reads: taken,
    // with nothing to read there.
    const Sint64 far = Sint64(1) << 62, past = gorble_sdl2::kLargestImageFile + 5;
    for (Sint64 at : {far, past}) {
        EXPECT_EQ(SDL_RWseek(rw, at, RW_SEEK_SET), at);
        EXPECT_EQ(SDL_RWtell(rw), at);
        EXPECT_EQ(rest(rw), "");
    }
    EXPECT_EQ(SDL_RWseek(rw, 5, RW_SEEK_SET), 5);
    EXPECT_EQ(SDL_RWseek(rw, far, RW_SEEK_CUR), far + 5);
    EXPECT_EQ(SDL_RWseek(rw, far, RW_SEEK_END), far + Sint64(kFile.size()));
    EXPECT_EQ(rest(rw), "");

    // Within the file, as ever.
    EXPECT_EQ(SDL_RWseek(rw, -4, RW_SEEK_END), Sint64(kFile.size()) - 4);
    EXPECT_EQ(rest(rw), kFile.substr(kFile.size() - 4));
    EXPECT_EQ(SDL_RWseek(rw, 0, RW_SEEK_SET), 0);
    EXPECT_EQ(rest(rw), kFile);
    SDL_RWclose(rw);
    EXPECT_FALSE(budget.exhausted());
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndOnDisk, ImageStreamsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("File") : std::string("Memory");
                         });

}  // namespace
