// The media decoder seen from outside the sound core: the timing of frames
// that carry no time stamp, and readers on other threads while the decode
// thread works (under a thread checker, any field they share outside the
// stream's mutex shows up here).
#include "tavik/audio/media_stream.h"
#include "tests/media_maker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FrameTime, FramesWithoutTimeStampsFollowThePreviousOne) {
    struct step {
        int64_t stamp;  // AV_NOPTS_VALUE for none
        double expected;
    };
    // Time base 1/100, frames 0.25 s long; the stream starts at 1.0 s.
    const std::vector<step> steps = {
        {AV_NOPTS_VALUE, 1.0}, {AV_NOPTS_VALUE, 1.25}, {200, 2.0}, {AV_NOPTS_VALUE, 2.25}, {100, 1.0},
    };
    double next = 1.0;
    AVFrame* frame = av_frame_alloc();
    for (const step& s : steps) {
        frame->best_effort_timestamp = s.stamp;
        EXPECT_DOUBLE_EQ(tavik::audio::frame_time(frame, AVRational{1, 100}, 0.25, next), s.expected);
        EXPECT_DOUBLE_EQ(next, s.expected + 0.25);
    }
    av_frame_free(&frame);
}

// The audio reader on a thread of its own, as the mixer is, and the picture
// readers on another, while this thread asks for the duration, advances the
// clock and sets the output up again, as script code on several threads may
// while a stream decodes.
TEST(MediaStream, ReadersOnOtherThreadsWhileTheStreamDecodes) {
    // Named for this process: builds may run their tests side by side.
    std::string path =
        (std::filesystem::temp_directory_path() / ("media_test_readers_" + std::to_string(getpid()) + ".mkv")).string();
    media_maker::options o;
    o.audio_codec = "libvorbis";
    o.video_codec = "mpeg4";
    o.seconds = 1.0;
    ASSERT_TRUE(media_maker::make(path.c_str(), o));
    SDL_Surface* sample = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(sample, nullptr);
    media_sample_surfaces(nullptr, sample);
    media_init(44100, 0, 0);

    MediaStream* s = media_open(SDL_RWFromFile(path.c_str(), "rb"), "readers.mkv");
    ASSERT_NE(s, nullptr);
    media_start_end(s, 0.0, -1.0);
    media_want_video(s, 2);
    media_start(s);

    // The mixer reads chunk after chunk; after each, the display thread and
    // this one make a round of their calls while the mixer goes on to the
    // next.  No thread calls in a loop that only another's progress ends:
    // one spinning on the stream's mutex could keep the others from it
    // (glibc's mutexes are unfair) for minutes on a loaded machine.
    std::mutex step_mutex;
    std::condition_variable stepped;
    long long chunks = 0;
    bool ended = false;
    bool reached_end = false;
    long long bytes = 0;
    long long played = 0;
    // A read that found the decoder behind played nothing: the next waits
    // until there is something to read, with a bound only a hang reaches.
    auto wait_for_audio = [&] {
        tavik::audio::mutex_lock lock(s->mutex);
        Uint64 deadline = SDL_GetTicks64() + 60000;
        while (!s->audio_done && s->queued_samples == 0 && SDL_GetTicks64() < deadline)
            SDL_CondWaitTimeout(s->condition, s->mutex, 1000);
    };
    std::thread mixer([&] {
        // Silence handed out before the first pass is not counted.
        media_wait_ready(s);
        std::vector<Uint8> buffer(4096);
        // Ten times the chunks of the file only guard against a reader
        // that never ends.
        for (int i = 0; i < 10 * 44100 * 4 / 4096; i++) {
            // The reader's own count, which no other thread writes.
            int before = s->samples_read;
            int n = media_read_audio(s, buffer.data(), static_cast<int>(buffer.size()));
            if (!n) {
                reached_end = true;
                break;
            }
            bytes += n;
            played += s->samples_read - before;
            if (s->samples_read == before) wait_for_audio();
            {
                std::lock_guard lock(step_mutex);
                chunks++;
            }
            stepped.notify_all();
        }
        {
            std::lock_guard lock(step_mutex);
            ended = true;
        }
        stepped.notify_all();
    });
    // A round for the chunks read since the last one, and a last round once
    // the mixer has ended.
    auto follow = [&](auto round) {
        long long seen = 0;
        for (;;) {
            bool last;
            {
                std::unique_lock lock(step_mutex);
                stepped.wait(lock, [&] { return chunks > seen || ended; });
                last = chunks == seen;
                seen = chunks;
            }
            round();
            if (last) return;
        }
    };
    int pictures = 0;
    std::thread display([&] {
        // The first pass leaves a picture waiting, and the first is due at once.
        follow([&] {
            media_video_ready(s);
            if (SDL_Surface* picture = media_read_video(s)) {
                pictures++;
                SDL_FreeSurface(picture);
            }
        });
    });
    double duration = 0;
    follow([&] {
        duration = media_duration(s);
        media_init(44100, 0, 0);
        media_advance_time();
    });
    mixer.join();
    display.join();
    duration = media_duration(s);
    media_close(s);
    media_sample_surfaces(nullptr, nullptr);
    SDL_FreeSurface(sample);
    std::filesystem::remove(path);

    EXPECT_TRUE(reached_end) << "the audio reader did not reach the end";
    EXPECT_NEAR(duration, 1.0, 0.05);
    // Every sample frame of the known duration played, silence included,
    // then the end; the reads ask for whole frames, so they come back whole.
    EXPECT_EQ(bytes % 4, 0);
    EXPECT_NEAR(static_cast<double>(played), duration * 44100, 0.5);
    EXPECT_GE(pictures, 1);
    // A bound that only a thread that never ends reaches, even emulated.
    EXPECT_TRUE(tavik::audio::media_wait_threads(120000));
}

}  // namespace
