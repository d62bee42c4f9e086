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
#include <utility>

namespace tavik::audio {
namespace {

// The queue grows by 0.2 s a pass up to 2 s (at 44.1 kHz), so that a stream
// starts after decoding only a short stretch; with a device whose buffer
// is longer, by two of its buffers a pass up to eight, so that one read of
// the device never finds the stream short.
constexpr int target_step = 8820;
constexpr int target_limit = 88200;
constexpr int frame_bytes = 4;
// Output frames converted at most in one piece past the input frame's own
// length: a low source rate turns a small frame into many.
constexpr int piece_frames = 8192;

int step_of() { return std::max(target_step, 2 * device_frames.load()); }

// A mono source into both output channels at full level.
const double mono_matrix[2] = {1.0, 1.0};

// Converted frames are kept in lists linked through their opaque pointers,
// oldest first.
void link_last(AVFrame*& first, AVFrame*& last, AVFrame* frame) {
    frame->opaque = nullptr;
    if (last) last->opaque = frame;
    else first = frame;
    last = frame;
}

AVFrame* unlink_first(AVFrame*& first, AVFrame*& last) {
    AVFrame* frame = first;
    first = static_cast<AVFrame*>(frame->opaque);
    if (!first) last = nullptr;
    return frame;
}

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
        link_last(s->audio_frames, s->audio_frames_last, out);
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

// An output frame with room for `frames` frames.
AVFrame* output_frame(int rate, int frames) {
    AVFrame* out = av_frame_alloc();
    if (!out) return nullptr;
    out->sample_rate = rate;
    out->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    out->format = AV_SAMPLE_FMT_S16;
    out->nb_samples = frames;
    if (av_frame_get_buffer(out, 0) < 0) av_frame_free(&out);
    return out;
}

// Places a converted piece; a full one means that the resampler may hold
// more for the input it was given.
void place_piece(MediaStream* s, AVFrame* out, int room, double time) {
    s->resampler_pending = out->nb_samples == room;
    s->pending_time = time + static_cast<double>(out->nb_samples) / out->sample_rate;
    if (out->nb_samples <= 0) av_frame_free(&out);
    else place(s, out, time);
}

// The next piece of what the resampler holds.
void drain_piece(MediaStream* s) {
    AVFrame* out = output_frame(s->resampler_setup.out_rate, piece_frames);
    if (!out) {
        s->resampler_pending = 0;
        return;
    }
    // No input, but not the end of it either (that is a null list): the
    // resampler hands out what it holds without flushing.
    const uint8_t* nothing[256] = {};
    int n = swr_convert(s->resampler, out->data, piece_frames, s->resampler_flushed ? nullptr : nothing, 0);
    out->nb_samples = std::max(n, 0);
    place_piece(s, out, piece_frames, s->pending_time);
}

void convert_and_place(MediaStream* s, AVFrame* in);

// Hands out all the resampler holds for the input it was given, as at the
// end of input, and leaves a fresh one (no matrix of the old one's) to be
// set up by the next frame.
void start_resampler_afresh(MediaStream* s) {
    if (swr_is_initialized(s->resampler)) {
        int flushed = s->resampler_flushed;
        s->resampler_flushed = 1;
        convert_and_place(s, nullptr);
        while (s->resampler_pending) drain_piece(s);
        s->resampler_flushed = flushed;
    }
    swr_free(&s->resampler);
    s->resampler = swr_alloc();
    s->resampler_setup.out_rate = 0;
}

// Sets the resampler up for `in` going to the output rate, unless it
// already is, and fills in a layout the frame leaves unspecified; false
// when there is no resampler.  A decoded frame may differ from the one
// before in rate, channels or sample format (an MP3's frames, a chained
// Ogg's next link), and the output rate may change under a stream: what
// the resampler holds is heard first.
bool set_up_for(MediaStream* s, AVFrame* in) {
    ResamplerSetup& setup = s->resampler_setup;
    int rate = output_rate;
    bool unspecified = in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC;
    bool mono = unspecified && equal_mono && in->ch_layout.nb_channels == 1;
    if (setup.in_rate != in->sample_rate || setup.in_format != in->format || setup.out_rate != rate ||
        setup.mono_matrix != mono || av_channel_layout_compare(&setup.in_layout, &in->ch_layout) != 0) {
        start_resampler_afresh(s);
        if (!s->resampler || av_channel_layout_copy(&setup.in_layout, &in->ch_layout) < 0) return false;
        setup.in_rate = in->sample_rate;
        setup.in_format = in->format;
        setup.out_rate = rate;
        setup.mono_matrix = mono;
    }
    if (unspecified) {
        int channels = in->ch_layout.nb_channels;
        av_channel_layout_uninit(&in->ch_layout);
        av_channel_layout_default(&in->ch_layout, channels);
    }
    if (mono && !swr_is_initialized(s->resampler)) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        swr_alloc_set_opts2(&s->resampler, &stereo, AV_SAMPLE_FMT_S16, rate, &in->ch_layout,
                            static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
        swr_set_matrix(s->resampler, mono_matrix, 1);
    }
    return true;
}

// A decoded frame's first sample on the file's time line.
double start_of(MediaStream* s, const AVFrame* in) {
    double length = static_cast<double>(in->nb_samples) / in->sample_rate;
    double expected = s->next_audio_time;
    double time = frame_time(in, s->container->streams[s->audio_index]->time_base, length, s->next_audio_time);
    // A chained Ogg's next link starts its clock again: a frame that would
    // lie wholly before where the last one ended follows on from there.
    if (time + length < expected) {
        time = expected;
        s->next_audio_time = expected + length;
    }
    time -= s->audio_delay;
    if (!s->audio_origin_found) {
        s->audio_origin = time;
        s->audio_origin_found = 1;
    }
    return time;
}

// Converts a decoded frame, or with `in` null hands out what the resampler
// still holds at the end of input, at most a piece past the frame's own
// length at a time; the rest stays pending.
void convert_and_place(MediaStream* s, AVFrame* in) {
    if (!s->resampler || (!in && !swr_is_initialized(s->resampler))) return;
    double time = s->next_audio_time - s->audio_delay;
    int room = piece_frames;
    if (in) {
        // Rates no encoder writes are refused before the resampler pays
        // for them.
        if (in->sample_rate < lowest_source_rate || in->sample_rate > highest_source_rate) return;
        if (!set_up_for(s, in)) return;
        time = start_of(s, in);
        // Room for the whole frame at the output rate and what the
        // resampler holds, but never more than a piece beyond the frame's
        // own length (a resampler that does not resample hands out as many
        // as it is given, at once).
        int rate = s->resampler_setup.out_rate;
        int64_t held = swr_is_initialized(s->resampler) ? swr_get_delay(s->resampler, rate) : 0;
        int64_t whole = av_rescale_rnd(in->nb_samples, rate, in->sample_rate, AV_ROUND_UP) + held + 32;
        room = static_cast<int>(std::min<int64_t>(whole, std::max(piece_frames, in->nb_samples)));
    }
    // The output begins with what the resampler held back from earlier
    // frames, so it starts that much before this frame.
    time -= resampler_delay(s->resampler);
    AVFrame* out = output_frame(s->resampler_setup.out_rate, room);
    // A frame the resampler refuses (a layout it cannot mix) is lost.
    if (!out || swr_convert_frame(s->resampler, out, in) != 0) {
        av_frame_free(&out);
        return;
    }
    place_piece(s, out, room, time);
}

// Counts a refusal; true while the run is within its bound.
bool refused(int& run) { return ++run <= refusal_limit; }

int limit_of(int step) { return std::max(target_limit, 4 * step); }

}  // namespace

void follow_output_rate(MediaStream* s) {
    int rate = output_rate;
    // What the resampler holds for the old rate joins the audio queued for
    // it, and the next frame sets it up for the new one.
    if (swr_is_initialized(s->resampler) && s->resampler_setup.out_rate != rate) start_resampler_afresh(s);
    // The run of queued audio at another rate, from where reading stands
    // (the reader takes none of it: it stops at the first such frame).
    AVFrame* run = nullptr;
    AVFrame* run_last = nullptr;
    int offset = 0;
    {
        mutex_lock lock(s->mutex);
        int counted = 0;  // what queued_samples counts of the run
        if (AVFrame* current = s->audio_current) {
            if (current->sample_rate == rate) return;
            offset = std::exchange(s->audio_current_offset, 0);
            counted += current->nb_samples - offset / frame_bytes;
            link_last(run, run_last, std::exchange(s->audio_current, nullptr));
        }
        while (s->audio_frames && s->audio_frames->sample_rate != rate) {
            counted += s->audio_frames->nb_samples;
            link_last(run, run_last, unlink_first(s->audio_frames, s->audio_frames_last));
        }
        if (!run) return;
        s->queued_samples -= counted;
        // The reader hands out none of what follows the run meanwhile.
        s->audio_converting = 1;
    }
    // Converted as one stretch of audio, so that it stays continuous; a
    // change of rate inside it sets the converter up afresh.
    AVFrame* first = nullptr;
    AVFrame* last = nullptr;
    int converted = 0;
    SwrContext* converter = nullptr;
    int from_rate = 0;
    // `count` frames of `data`, or with null what the converter still holds.
    auto convert = [&](const uint8_t* data, int count) {
        int64_t room = av_rescale_rnd(count, rate, from_rate, AV_ROUND_UP) + swr_get_delay(converter, rate) + 32;
        AVFrame* out = output_frame(rate, static_cast<int>(room));
        if (!out) return;
        const uint8_t* in[1] = {data};
        out->nb_samples = swr_convert(converter, out->data, out->nb_samples, data ? in : nullptr, count);
        if (out->nb_samples <= 0) {
            av_frame_free(&out);
            return;
        }
        converted += out->nb_samples;
        link_last(first, last, out);
    };
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    while (run) {
        AVFrame* frame = unlink_first(run, run_last);
        if (frame->sample_rate != from_rate) {
            if (converter) convert(nullptr, 0);
            swr_free(&converter);
            from_rate = frame->sample_rate;
            if (swr_alloc_set_opts2(&converter, &stereo, AV_SAMPLE_FMT_S16, rate, &stereo, AV_SAMPLE_FMT_S16, from_rate,
                                    0, nullptr) < 0 ||
                swr_init(converter) < 0)
                swr_free(&converter);
        }
        if (converter) convert(frame->data[0] + offset, frame->nb_samples - offset / frame_bytes);
        offset = 0;
        av_frame_free(&frame);
    }
    if (converter) convert(nullptr, 0);
    swr_free(&converter);
    mutex_lock lock(s->mutex);
    if (last) {
        last->opaque = s->audio_frames;
        if (!s->audio_frames) s->audio_frames_last = last;
        s->audio_frames = first;
        s->queued_samples += converted;
    }
    s->audio_converting = 0;
}

bool audio_read_ahead_growing(const MediaStream* s) {
    return !s->audio_done && s->target_samples < limit_of(step_of());
}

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
    int step = step_of();
    int limit = limit_of(step);
    s->target_samples = std::min(s->target_samples + step, limit);
    while (s->queued_samples < s->target_samples && !s->closing) {
        if (s->resampler_pending) {
            drain_piece(s);
            continue;
        }
        int r = avcodec_receive_frame(s->audio_codec, s->audio_decoded);
        if (r == 0) {
            s->audio_refusals = 0;
            convert_and_place(s, s->audio_decoded);
            av_frame_unref(s->audio_decoded);
            continue;
        }
        if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && s->audio_flushed)) {
            // Drained: the resampler's last samples are heard too.
            if (!s->resampler_flushed) {
                s->resampler_flushed = 1;
                convert_and_place(s, nullptr);
                if (s->resampler_pending) continue;
            }
            s->audio_done = 1;
            break;
        }
        if (r != AVERROR(EAGAIN)) {
            // The decoder failed on what it was given: passed over.
            if (!refused(s->audio_refusals)) {
                s->audio_done = 1;
                break;
            }
            continue;
        }
        take_packet(s, s->audio_packets, packet);
        if (!packet->data && !packet->size) {
            // The end of input drains the decoder.
            avcodec_send_packet(s->audio_codec, nullptr);
            s->audio_flushed = 1;
        } else {
            r = avcodec_send_packet(s->audio_codec, packet);
            av_packet_unref(packet);
            if (r < 0 && r != AVERROR(EAGAIN) && !refused(s->audio_refusals)) {
                s->audio_done = 1;
                break;
            }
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
    av_channel_layout_uninit(&s->resampler_setup.in_layout);
    av_frame_free(&s->audio_decoded);
    av_frame_free(&s->audio_current);
    while (s->audio_frames) {
        AVFrame* frame = unlink_first(s->audio_frames, s->audio_frames_last);
        av_frame_free(&frame);
    }
}

}  // namespace tavik::audio

using namespace tavik::audio;

extern "C" int media_read_audio(MediaStream* s, Uint8* dst, int len) {
    mutex_lock lock(s->mutex);
    if (!s->ready) {
        std::memset(dst, 0, len);
        return len;
    }
    // What the stream hands out is at the output rate as it is now: counts
    // made at another move to it, and audio converted for another waits
    // until the decode thread has converted it again.
    int rate = output_rate;
    if (s->rate != rate) recount(s, rate);
    auto owed = [s] { return static_cast<long long>(s->duration_samples - s->samples_read) * frame_bytes; };
    if (s->duration_samples >= 0 && !s->duration_is_floor) {
        if (owed() < len) len = static_cast<int>(owed());
        if (owed() == 0) s->audio_done = 1;
    }
    int copied = 0;
    bool converting = s->audio_converting;
    while (len > 0 && !converting) {
        if (!s->audio_current) {
            if (!s->audio_frames) break;
            if (s->audio_frames->sample_rate != rate) {
                converting = true;
                break;
            }
            s->audio_current = unlink_first(s->audio_frames, s->audio_frames_last);
            s->audio_current_offset = 0;
        } else if (s->audio_current->sample_rate != rate) {
            converting = true;
            break;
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
    if (copied || converting) {
        s->decode_requested = 1;
        SDL_CondBroadcast(s->condition);
    }
    // Found short while more is to come (the decode thread is behind, or
    // converts what it had for the new rate): the rest is silence that does
    // not count as played, so that the stream's audio is still heard whole,
    // and a stream of unknown length is not taken as ended.
    bool behind = len > 0 && (!s->audio_done || converting);
    if (behind) {
        std::memset(dst + copied, 0, len);
        return copied + len;
    }
    if (s->duration_samples < 0) return copied;
    int zeros = static_cast<int>(std::clamp<long long>(owed(), 0, len));
    std::memset(dst + copied, 0, zeros);
    s->samples_read += zeros / frame_bytes;
    return copied + zeros;
}
