// The processor time an abandonable decoder is allowed counts only the
// decoder's own work: never the script code its stream runs, nor a load
// that script code makes in turn, which has a time of its own.  Past its
// time a decoder is abandoned only from its own code, never from inside a
// load nested in it.
//
// The decoders here are the image library's XPM reader, run over and over
// on a picture in memory (its own code, as a slow file keeps it busy), and
// a read that spends the thread's time as script code would.
#include "src/gorble_sdl2/image/image_budget.h"
#include "src/gorble_sdl2/image/image_streams.h"

#include <SDL.h>

#include <SDL_image.h>

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What a decoder is allowed here: the shortest the loads give would make
// each case take ten seconds.
constexpr int kSeconds = 1;

double thread_seconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Spends `seconds` of this thread's processor time outside the library.
void spend(double seconds) {
    const double until = thread_seconds() + seconds;
    volatile unsigned sink = 0;
    while (thread_seconds() < until)
        for (int i = 0; i < 10000; i++) sink = sink * 31 + unsigned(i);
}

// A 96 x 96 picture of two colours, as the XPM reader's array form.
struct xpm_picture {
    std::vector<std::string> lines;
    std::vector<char*> array;
    xpm_picture() {
        lines = {"96 96 2 1", "a c #FF0000", "b c #0000FF"};
        for (int y = 0; y < 96; y++) {
            std::string row;
            for (int x = 0; x < 96; x++) row += (x + y) % 3 ? 'a' : 'b';
            lines.push_back(row);
        }
        for (std::string& line : lines) array.push_back(line.data());
    }
};

// The image library's own work for `seconds` of processor time: a picture
// decoded over and over, each but the last freed.
SDL_Surface* library_work(double seconds) {
    static xpm_picture picture;
    const double until = thread_seconds() + seconds;
    SDL_Surface* last = nullptr;
    while (thread_seconds() < until) {
        SDL_FreeSurface(last);
        last = IMG_ReadXPMFromArray(picture.array.data());
        if (!last) return nullptr;
    }
    return last;
}

// ------------------------------------------------------------ a slow stream

// A stream of a small XPM file whose first read spends more than the
// decoder's whole time before it gives its bytes, as a slow file object's
// read() does in script code.
struct slow_file {
    std::string data =
        "/* XPM */\nstatic char *picture[] = {\n\"2 2 2 1\",\n\"a c #FF0000\",\n\"b c None\",\n\"ab\",\n\"ba\"\n};\n";
    Sint64 at = 0;
    bool spent = false;
};

slow_file* file_of(SDL_RWops* rw) { return static_cast<slow_file*>(rw->hidden.unknown.data1); }

Sint64 SDLCALL slow_size(SDL_RWops* rw) { return Sint64(file_of(rw)->data.size()); }

Sint64 SDLCALL slow_seek(SDL_RWops* rw, Sint64 offset, int whence) {
    slow_file* f = file_of(rw);
    const Sint64 from = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? f->at : Sint64(f->data.size());
    if (from + offset < 0) return -1;
    return f->at = from + offset;
}

size_t SDLCALL slow_read(SDL_RWops* rw, void* ptr, size_t size, size_t count) {
    slow_file* f = file_of(rw);
    if (!f->spent) {
        f->spent = true;
        spend(kSeconds + 0.3);
    }
    if (size == 0 || f->at >= Sint64(f->data.size())) return 0;
    const size_t n = std::min(size * count, f->data.size() - size_t(f->at));
    std::memcpy(ptr, f->data.data() + f->at, n);
    f->at += Sint64(n);
    return n / size;
}

int SDLCALL slow_close(SDL_RWops* rw) {
    SDL_FreeRW(rw);
    return 0;
}

// The XPM reader over a load's stream, then some more of the library's
// work, all far within the decoder's time.
SDL_Surface* decode_slow_file(void* rw) {
    SDL_Surface* picture = IMG_LoadXPM_RW(static_cast<SDL_RWops*>(rw));
    SDL_FreeSurface(library_work(0.05));
    return picture;
}

class ImageTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        gorble_sdl2::install_image_budget();
        // As a load does: the thread's error text is SDL's before a decoder
        // runs, not a block of the decoder's.
        SDL_ClearError();
    }
};

TEST_F(ImageTimeTest, ASlowReadIsNotTheDecodersTime) {
    gorble_sdl2::image_budget budget;
    const gorble_sdl2::charged_to charged_budget(budget);
    // As a load makes it: the file's stream, bounded, before the decoder.
    slow_file file;
    SDL_RWops* inner = SDL_AllocRW();
    ASSERT_NE(inner, nullptr);
    inner->size = slow_size;
    inner->seek = slow_seek;
    inner->read = slow_read;
    inner->close = slow_close;
    inner->hidden.unknown.data1 = &file;
    SDL_RWops* rw = gorble_sdl2::bounded(inner, budget);
    ASSERT_NE(rw, nullptr);
    SDL_Surface* picture = gorble_sdl2::run_abandonable(budget, kSeconds, decode_slow_file, rw);
    SDL_RWclose(rw);
    EXPECT_FALSE(budget.overran());
    ASSERT_NE(picture, nullptr) << SDL_GetError();
    EXPECT_EQ(picture->w, 2);
    EXPECT_TRUE(file.spent);
    SDL_FreeSurface(picture);
}

// ------------------------------------------------------------ nested loads

// What the loads inside the outer decoder came to.
struct nested {
    bool inner_abandoned = true, inner_overran = true, inner_decoded = false, plain_decoded = false;
    bool outer_went_on = false;
};

SDL_Surface* inner_decoder(void*) { return library_work(0.2); }

// Spends the outer decoder's whole time as script code, which loads one
// picture under a time of its own and one with none, each with work of the
// library's; then works on in the library until it is abandoned.
SDL_Surface* outer_decoder(void* context) {
    auto* seen = static_cast<nested*>(context);
    SDL_FreeSurface(library_work(0.05));
    {
        const gorble_sdl2::outside_image_budget script_code;
        spend(kSeconds + 0.1);
        gorble_sdl2::image_budget inner;
        const gorble_sdl2::charged_to charged_inner(inner);
        SDL_Surface* decoded = gorble_sdl2::run_abandonable(inner, kSeconds, inner_decoder, nullptr);
        seen->inner_abandoned = inner.abandoned();
        seen->inner_overran = inner.overran();
        seen->inner_decoded = decoded != nullptr;
        SDL_FreeSurface(decoded);
        gorble_sdl2::image_budget plain;
        const gorble_sdl2::charged_to charged_plain(plain);
        SDL_Surface* plain_picture = library_work(0.2);
        seen->plain_decoded = plain_picture != nullptr;
        SDL_FreeSurface(plain_picture);
    }
    seen->outer_went_on = true;
    // Not abandoned within three times its time: its time was lost.
    SDL_FreeSurface(library_work(3 * kSeconds));
    return nullptr;
}

TEST_F(ImageTimeTest, NestedLoadsKeepTheirOwnTimes) {
    nested seen;
    gorble_sdl2::image_budget budget;
    const gorble_sdl2::charged_to charged_budget(budget);
    SDL_Surface* picture = gorble_sdl2::run_abandonable(budget, kSeconds, outer_decoder, &seen);
    EXPECT_EQ(picture, nullptr);
    // The loads inside ran whole, within their own times.
    EXPECT_TRUE(seen.inner_decoded);
    EXPECT_FALSE(seen.inner_abandoned);
    EXPECT_FALSE(seen.inner_overran);
    EXPECT_TRUE(seen.plain_decoded);
    EXPECT_TRUE(seen.outer_went_on);
    // And the outer decoder was abandoned for its own work.
    EXPECT_TRUE(budget.abandoned());
    EXPECT_TRUE(budget.overran());
}

}  // namespace
