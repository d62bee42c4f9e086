// The decoder's timing of frames that carry no time stamp: they follow the
// frame before them, so a stream without time stamps still plays in order.
#include "tavik/audio/media_stream.h"

#include <gtest/gtest.h>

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

}  // namespace
