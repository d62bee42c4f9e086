// The audio half of a media stream: the decode thread's audio step, which
// decodes, converts every frame to interleaved stereo signed 16-bit at the
// output rate, trims what lies before the start time and queues the rest;
// and the reader the mixing callback calls, which pads with silence up to a
// known duration.
#include "tavik/audio/media_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavik::audio {
namespace {

// The queue grows by 0.2 s a pass up to 2 s (at 44.1 kHz), so that a stream
// starts after decoding only a short stretch.
constexpr int target_step = 8820;
constexpr int target_limit = 88200;
constexpr int frame_bytes = 4;

// A mono source into both output channels at full level.
const double mono_matrix[2] = {1.0, 1.0};

// `time` is the converted frame's first sample on the file's time line.
// Its own rate is used throughout: media_init may change the output rate
// meanwhile.
void place(MediaStream* s, AVFrame* out, double time) {
    // Sample frames before the start, to the nearest: a start given in
    // seconds seldom falls on a sample, and truncating would lose the one
    // whose time it rounds to.  A NaN start skips everything.
    double skip = std::round((s->start_time - (time - s->audio_origin)) * out->sample_rate);
    mutex_lock lock(s->mutex);
    if (skip <= 0) {
        out->opaque = nullptr;
        if (s->audio_frames_last) s->audio_frames_last->opaque = out;
        else s->audio_frames = out;
        s->audio_frames_last = out;
        s->queued_samples += out->nb_samples;
    } else if (skip < out->nb_samples) {
        // The frame straddles the start: reading begins inside it.
        av_frame_free(&s->audio_current);
        s->audio_current = out;
        s->audio_current_offset = static_cast<int>(skip) * frame_bytes;
    } else {
        av_frame_free(&out);
    }
}

// Seconds of input the resampler holds back: its next output sample lies
// that far before its next input sample.
double resampler_delay(SwrContext* r) {
    constexpr int64_t nanoseconds = 1000000000;
    if (!swr_is_initialized(r)) return 0;
    return static_cast<double>(swr_get_delay(r, nanoseconds)) / nanoseconds;
}

// Converts a decoded frame, or with `in` null hands out what the resampler
// still holds at the end of input.
void convert_and_place(MediaStream* s, AVFrame* in) {
    if (!s->resampler || (!in && !swr_is_initialized(s->resampler))) return;
    AVFrame* out = av_frame_alloc();
    if (!out) return;
    out->sample_rate = output_rate;
    out->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    out->format = AV_SAMPLE_FMT_S16;
    double time = s->next_audio_time - s->audio_delay;
    if (in) {
        if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            int channels = in->ch_layout.nb_channels;
            av_channel_layout_uninit(&in->ch_layout);
            av_channel_layout_default(&in->ch_layout, channels);
            if (equal_mono && channels == 1) {
                // Once the resampler is running this changes nothing: the
                // matrix set for the first frame stays.
                swr_alloc_set_opts2(&s->resampler, &out->ch_layout, AV_SAMPLE_FMT_S16, out->sample_rate, &in->ch_layout,
                                    static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
                swr_set_matrix(s->resampler, mono_matrix, 1);
            }
        }
        double length = in->sample_rate > 0 ? static_cast<double>(in->nb_samples) / in->sample_rate : 0.0;
        time = frame_time(in, s->container->streams[s->audio_index]->time_base, length, s->next_audio_time) -
            s->audio_delay;
        if (!s->audio_origin_found) {
            s->audio_origin = time;
            s->audio_origin_found = 1;
        }
    }
    // The output begins with what the resampler held back from earlier
    // frames, so it starts that much before this frame.
    time -= resampler_delay(s->resampler);
    // A frame the resampler refuses (the input changed mid-file) is lost.
    if (!s->resampler || swr_convert_frame(s->resampler, out, in) != 0 || out->nb_samples <= 0) {
        av_frame_free(&out);
        return;
    }
    place(s, out, time);
}

// Converts every frame the decoder has ready; false once it is drained or
// has failed.  A drained decoder's end of input reaches the resampler too,
// so that the last samples it held back are heard.
bool receive_frames(MediaStream* s) {
    for (;;) {
        int r = avcodec_receive_frame(s->audio_codec, s->audio_decoded);
        if (r == AVERROR(EAGAIN)) return true;
        if (r == AVERROR_EOF) convert_and_place(s, nullptr);
        if (r < 0) return false;
        convert_and_place(s, s->audio_decoded);
        av_frame_unref(s->audio_decoded);
    }
}

}  // namespace

void fill_audio_queue(MediaStream* s) {
    if (!s->audio_codec) {
        s->audio_done = 1;
        return;
    }
    if (!s->audio_decoded) s->audio_decoded = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (!s->audio_decoded || !packet) {
        av_packet_free(&packet);
        return;
    }
    if (s->target_samples < target_limit) s->target_samples += target_step;
    while (s->queued_samples < s->target_samples) {
        take_packet(s, s->audio_packets, packet);
        if (!packet->data && !packet->size) {
            // The end of input drains the decoder.
            if (!s->audio_flushed) avcodec_send_packet(s->audio_codec, nullptr);
            s->audio_flushed = 1;
        } else {
            int r = avcodec_send_packet(s->audio_codec, packet);
            av_packet_unref(packet);
            if (r < 0 && r != AVERROR(EAGAIN)) {
                s->audio_done = 1;
                break;
            }
        }
        if (!receive_frames(s)) {
            s->audio_done = 1;
            break;
        }
    }
    av_packet_free(&packet);
}

double first_audio_time(MediaStream* s) {
    // Decoders that keep samples back do so for a packet or two; a file
    // whose first audio packets all give nothing is taken as starting at
    // the container's start.
    constexpr int audio_packet_limit = 64;
    bool key;
    return first_frame_time(s, s->audio_index, s->audio_codec, audio_packet_limit, key) - s->audio_delay;
}

void free_audio(MediaStream* s) {
    swr_free(&s->resampler);
    av_frame_free(&s->audio_decoded);
    av_frame_free(&s->audio_current);
    while (AVFrame* frame = s->audio_frames) {
        s->audio_frames = static_cast<AVFrame*>(frame->opaque);
        av_frame_free(&frame);
    }
    s->audio_frames_last = nullptr;
}

}  // namespace tavik::audio

using namespace tavik::audio;

extern "C" int media_read_audio(MediaStream* s, Uint8* dst, int len) {
    SDL_LockMutex(s->mutex);
    if (!s->ready) {
        SDL_UnlockMutex(s->mutex);
        std::memset(dst, 0, len);
        return len;
    }
    auto owed = [s] { return static_cast<long long>(s->duration_samples - s->samples_read) * frame_bytes; };
    if (s->duration_samples >= 0) {
        if (owed() < len) len = static_cast<int>(owed());
        if (owed() == 0) s->audio_done = 1;
    }
    int copied = 0;
    while (len > 0) {
        if (!s->audio_current) {
            s->audio_current = s->audio_frames;
            s->audio_current_offset = 0;
            if (!s->audio_current) break;
            s->audio_frames = static_cast<AVFrame*>(s->audio_current->opaque);
            if (!s->audio_frames) s->audio_frames_last = nullptr;
        }
        int size = s->audio_current->nb_samples * frame_bytes;
        int n = std::max(0, std::min(len, size - s->audio_current_offset));
        std::memcpy(dst + copied, s->audio_current->data[0] + s->audio_current_offset, n);
        s->audio_current_offset += n;
        copied += n;
        len -= n;
        s->samples_read += n / frame_bytes;
        s->queued_samples -= n / frame_bytes;
        if (s->audio_current_offset >= size) {
            av_frame_free(&s->audio_current);
            s->audio_current_offset = 0;
        }
    }
    if (copied) {
        s->decode_requested = 1;
        SDL_CondBroadcast(s->condition);
    }
    SDL_UnlockMutex(s->mutex);
    if (s->duration_samples < 0) return copied;
    int zeros = static_cast<int>(std::min<long long>(len, owed()));
    std::memset(dst + copied, 0, zeros);
    s->samples_read += zeros / frame_bytes;
    return copied + zeros;
}
