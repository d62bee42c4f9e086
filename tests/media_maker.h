// Small media files made at test time with FFmpeg's own encoders: a tone in
// any audio codec and container, and a movie of solid-coloured pictures
// (optionally with a tone beside it); and a plain full decode of a file's
// audio, to compare the player's output with.  Shared by the test module and the
// benchmarks; header-only so that either can include it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace media_maker {

struct options {
    // Audio: codec name ("" for none), rate, channels, seconds, amplitude.
    std::string audio_codec;
    int rate = 44100;
    int channels = 2;
    double seconds = 1.0;
    double amplitude = 0.5;
    double frequency = 440.0;
    // Video: codec name ("" for none), size, pictures and rate.
    std::string video_codec;
    int width = 64, height = 48;
    int pictures = 10;
    int fps = 10;
    // Pictures from one key picture to the next, and B-pictures between others.
    int gop = 1;
    int b_frames = 0;
    // Colour details the video is tagged with (AVColorSpace, AVColorRange).
    int colorspace = AVCOL_SPC_UNSPECIFIED;
    int color_range = AVCOL_RANGE_UNSPECIFIED;
    // Muxer options, as "key=value" (for example "write_xing=0").
    std::string muxer_option;
};

// The colour of picture i, as Y, U, V.
inline void picture_colour(int i, int& y, int& u, int& v) {
    y = 30 + 12 * (i % 16);
    u = 128;
    v = 128 + 30;
}

namespace detail {

struct track {
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
};

inline bool write_packets(AVFormatContext* out, track& t, AVFrame* frame) {
    if (avcodec_send_frame(t.codec, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    int r;
    while ((r = avcodec_receive_packet(t.codec, packet)) == 0) {
        av_packet_rescale_ts(packet, t.codec->time_base, t.stream->time_base);
        packet->stream_index = t.stream->index;
        if (av_interleaved_write_frame(out, packet) < 0) r = -1;
        if (r < 0) break;
    }
    av_packet_free(&packet);
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
}

inline bool open_track(AVFormatContext* out, track& t, const AVCodec* codec,
                       void (*setup)(AVCodecContext*, const options&), const options& o) {
    t.stream = avformat_new_stream(out, nullptr);
    t.codec = avcodec_alloc_context3(codec);
    if (!t.stream || !t.codec) return false;
    setup(t.codec, o);
    if (out->oformat->flags & AVFMT_GLOBALHEADER) t.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(t.codec, codec, nullptr) < 0) return false;
    t.stream->time_base = t.codec->time_base;
    return avcodec_parameters_from_context(t.stream->codecpar, t.codec) >= 0;
}

inline void setup_audio(AVCodecContext* c, const options& o) {
    c->sample_fmt = c->codec->sample_fmts ? c->codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->sample_rate = o.rate;
    av_channel_layout_default(&c->ch_layout, o.channels);
    c->bit_rate = 128000;
    c->time_base = AVRational{1, o.rate};
}

inline void setup_video(AVCodecContext* c, const options& o) {
    c->width = o.width;
    c->height = o.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, o.fps};
    c->framerate = AVRational{o.fps, 1};
    c->gop_size = o.gop;
    c->max_b_frames = o.b_frames;
    // Every picture here differs from the last: an encoder that cuts to a
    // key picture at each change of scene would ignore the gop asked for.
    if (c->priv_data) av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
    c->bit_rate = 400000;
    c->colorspace = static_cast<AVColorSpace>(o.colorspace);
    c->color_range = static_cast<AVColorRange>(o.color_range);
}

inline void fill_tone(AVFrame* f, int64_t first, const options& o) {
    for (int i = 0; i < f->nb_samples; i++) {
        double s = o.amplitude * std::sin(2 * M_PI * o.frequency * double(first + i) / o.rate);
        for (int ch = 0; ch < o.channels; ch++) {
            switch (f->format) {
                case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(f->data[ch])[i] = float(s); break;
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(f->data[0])[i * o.channels + ch] = float(s); break;
                case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(f->data[ch])[i] = int16_t(s * 32767); break;
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<int16_t*>(f->data[0])[i * o.channels + ch] = int16_t(s * 32767);
                    break;
                case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t*>(f->data[ch])[i] = int32_t(s * 2147483647.0); break;
                default: break;
            }
        }
    }
}

inline void fill_picture(AVFrame* f, int index) {
    int y, u, v;
    picture_colour(index, y, u, v);
    for (int row = 0; row < f->height; row++)
        std::fill_n(f->data[0] + static_cast<std::ptrdiff_t>(row) * f->linesize[0], f->width, uint8_t(y));
    for (int row = 0; row < f->height / 2; row++) {
        std::fill_n(f->data[1] + static_cast<std::ptrdiff_t>(row) * f->linesize[1], f->width / 2, uint8_t(u));
        std::fill_n(f->data[2] + static_cast<std::ptrdiff_t>(row) * f->linesize[2], f->width / 2, uint8_t(v));
    }
}

}  // namespace detail

// Writes the file; false when a codec, the container or a write failed.
inline bool make(const char* path, const options& o) {
    using namespace detail;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, nullptr, path) < 0) return false;
    track audio, video;
    bool ok = true;
    if (!o.video_codec.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(o.video_codec.c_str());
        ok = codec && open_track(out, video, codec, setup_video, o);
    }
    if (ok && !o.audio_codec.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(o.audio_codec.c_str());
        ok = codec && open_track(out, audio, codec, setup_audio, o);
    }
    AVDictionary* muxer_options = nullptr;
    if (!o.muxer_option.empty()) av_dict_parse_string(&muxer_options, o.muxer_option.c_str(), "=", ",", 0);
    ok = ok && avio_open(&out->pb, path, AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, &muxer_options) >= 0;
    av_dict_free(&muxer_options);
    AVFrame* frame = av_frame_alloc();
    if (ok && video.codec) {
        for (int i = 0; ok && i < o.pictures; i++) {
            av_frame_unref(frame);
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = o.width;
            frame->height = o.height;
            frame->colorspace = static_cast<AVColorSpace>(o.colorspace);
            frame->color_range = static_cast<AVColorRange>(o.color_range);
            ok = av_frame_get_buffer(frame, 0) >= 0;
            if (!ok) break;
            fill_picture(frame, i);
            frame->pts = i;
            ok = write_packets(out, video, frame);
        }
        ok = ok && write_packets(out, video, nullptr);
    }
    if (ok && audio.codec) {
        int per_frame = audio.codec->frame_size > 0 ? audio.codec->frame_size : 1024;
        int64_t total = static_cast<int64_t>(o.seconds * o.rate);
        for (int64_t first = 0; ok && first < total; first += per_frame) {
            av_frame_unref(frame);
            frame->format = audio.codec->sample_fmt;
            frame->sample_rate = o.rate;
            av_channel_layout_copy(&frame->ch_layout, &audio.codec->ch_layout);
            frame->nb_samples = static_cast<int>(std::min<int64_t>(per_frame, total - first));
            if (!(audio.codec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && audio.codec->frame_size > 0)
                frame->nb_samples = per_frame;  // a short last frame is padded
            ok = av_frame_get_buffer(frame, 0) >= 0;
            if (!ok) break;
            av_samples_set_silence(frame->data, 0, frame->nb_samples, o.channels, audio.codec->sample_fmt);
            fill_tone(frame, first, o);
            frame->pts = first;
            ok = write_packets(out, audio, frame);
        }
        ok = ok && write_packets(out, audio, nullptr);
    }
    if (ok) ok = av_write_trailer(out) >= 0;
    av_frame_free(&frame);
    avcodec_free_context(&audio.codec);
    avcodec_free_context(&video.codec);
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// The whole file's first audio track decoded from its start and converted
// to interleaved stereo signed 16-bit at `rate` by a resampler of FFmpeg's
// defaults, flushed at the end and set up afresh (after a flush) wherever
// the decoded format changes: what a player that starts at 0 hears.  A
// packet the decoder refuses is passed over, as FFmpeg's own player does.
// `first` is the time of its first sample, in seconds from the container's
// start time.  No samples when the file cannot be decoded.
struct decoded {
    std::vector<int16_t> samples;
    double first = 0;
};

inline decoded decode(const char* path, int rate) {
    decoded result;
    std::vector<int16_t>& samples = result.samples;
    bool timed = false;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path, nullptr, nullptr) < 0) return result;
    int index = avformat_find_stream_info(in, nullptr) < 0
        ? -1
        : av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = index < 0 ? nullptr : avcodec_find_decoder(in->streams[index]->codecpar->codec_id);
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    SwrContext* resampler = swr_alloc();
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = decoder && resampler && packet && frame &&
        avcodec_parameters_to_context(decoder, in->streams[index]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0;
    if (ok) decoder->pkt_timebase = in->streams[index]->time_base;
    int last_rate = 0, last_format = -1;
    AVChannelLayout last_layout{};
    // Converts one frame, or with null flushes the resampler.
    std::function<void(AVFrame*)> convert = [&](AVFrame* decoded) {
        if (decoded && decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            int channels = decoded->ch_layout.nb_channels;
            av_channel_layout_uninit(&decoded->ch_layout);
            av_channel_layout_default(&decoded->ch_layout, channels);
        }
        if (decoded &&
            (decoded->sample_rate != last_rate || decoded->format != last_format ||
             av_channel_layout_compare(&decoded->ch_layout, &last_layout) != 0)) {
            if (swr_is_initialized(resampler)) {
                convert(nullptr);
                swr_free(&resampler);
                resampler = swr_alloc();
            }
            last_rate = decoded->sample_rate;
            last_format = decoded->format;
            av_channel_layout_copy(&last_layout, &decoded->ch_layout);
        }
        AVFrame* out = av_frame_alloc();
        out->sample_rate = rate;
        out->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        out->format = AV_SAMPLE_FMT_S16;
        if (swr_convert_frame(resampler, out, decoded) < 0) {
            ok = false;
        } else {
            const int16_t* first = reinterpret_cast<int16_t*>(out->data[0]);
            samples.insert(samples.end(), first, first + 2 * static_cast<std::ptrdiff_t>(out->nb_samples));
        }
        av_frame_free(&out);
    };
    auto receive = [&] {
        int r;
        while ((r = avcodec_receive_frame(decoder, frame)) == 0) {
            if (!timed && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                double start = in->start_time == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(in->start_time) / 1000000.0;
                result.first =
                    static_cast<double>(frame->best_effort_timestamp) * av_q2d(in->streams[index]->time_base) - start;
            }
            timed = true;
            convert(frame);
            av_frame_unref(frame);
        }
        return r;
    };
    while (ok && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) receive();
        av_packet_unref(packet);
    }
    if (ok) ok = avcodec_send_packet(decoder, nullptr) >= 0 && receive() == AVERROR_EOF;
    if (ok && swr_is_initialized(resampler)) convert(nullptr);
    av_channel_layout_uninit(&last_layout);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&decoder);
    avformat_close_input(&in);
    if (!ok) samples.clear();
    return result;
}

}  // namespace media_maker
