// The video half of a media stream: the decode thread's video step, which
// decodes at most one picture a pass and converts it, without scaling, into
// a buffer in the sample surface's layout with a 4-pixel border of zero
// bytes; the shared clock; and the two readers that hand due pictures out.
#include "tavik/audio/media_stream.h"

extern "C" {
#include <libavutil/time.h>
}

#include <cstddef>
#include <cstring>

namespace tavik::audio {

std::atomic<double> clock_time{0};

namespace {

constexpr int border = 4;
constexpr int queue_limit = 3;
constexpr double too_late = 5.0;  // seconds behind the display that end the video

// The sample surface's layout, copied when it is given: the decode threads
// read it while the main thread may give another.
SDL_mutex* sample_mutex = SDL_CreateMutex();
PictureFormat sample;

// FFmpeg's packed layout with the same bytes in memory as the surface's
// pixels, found from where (1, 2, 3, 4) lands in the first two bytes.
AVPixelFormat target_of(const SDL_PixelFormat* format) {
    Uint32 mapped = SDL_MapRGBA(format, 1, 2, 3, 4);
    Uint32 b0 = mapped & 0xff, b1 = (mapped >> 8) & 0xff;
    if (b1 == 1 && (b0 == 4 || b0 == 0)) return AV_PIX_FMT_ARGB;
    if (b1 == 3 && (b0 == 4 || b0 == 0)) return AV_PIX_FMT_ABGR;
    if (b0 == 1) return AV_PIX_FMT_RGBA;
    return AV_PIX_FMT_BGRA;
}

void free_frame(VideoFrame* frame) {
    SDL_free(frame->pixels);
    av_free(frame);
}

// The next picture into video_decoded; false, with `end` set, when the
// decoder is drained, or has refused a run of packets past the bound.  A
// refused packet is passed over, and decoding goes on at the next one.
bool decode_picture(MediaStream* s, bool& end) {
    while (!s->closing) {
        int r = avcodec_receive_frame(s->video_codec, s->video_decoded);
        if (r == 0) {
            s->video_refusals = 0;
            return true;
        }
        if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && s->video_flushed)) break;
        if (r != AVERROR(EAGAIN)) {
            if (++s->video_refusals > refusal_limit) break;
            continue;
        }
        av_packet_unref(s->video_packet);
        take_packet(s, s->video_packets, s->video_packet);
        if (!s->video_packet->data && !s->video_packet->size) {
            s->video_flushed = 1;
            r = avcodec_send_packet(s->video_codec, nullptr);
        } else {
            r = avcodec_send_packet(s->video_codec, s->video_packet);
        }
        if (r < 0 && r != AVERROR(EAGAIN) && !s->video_flushed && ++s->video_refusals > refusal_limit) break;
    }
    end = true;
    return false;
}

double frame_interval(const AVStream* stream) {
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.0;
}

// The picture's time; false when it is not to be queued.  `end` is set when
// the picture is so late that the video ends with it.
bool picture_time(MediaStream* s, const AVFrame* picture, double& pts, bool& end) {
    const AVStream* stream = s->container->streams[s->video_index];
    pts = frame_time(picture, stream->time_base, frame_interval(stream), s->next_video_pts);
    if (pts - s->timeline_start < s->start_time) return false;
    double offset = s->pts_offset;
    if (offset != 0 && pts + offset < s->last_read_time) {
        if (pts + offset < s->last_read_time - too_late) end = true;
        if (s->drop_late) return false;
    }
    return true;
}

// An enumerated field of a decoded picture as the number it holds: a
// decoder copies these from the stream, which may name a value the
// enumeration lacks, and such a value is no valid enumerator to read.
template <class Enum>
int raw_number(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int n;
    std::memcpy(&n, &field, sizeof n);
    return n;
}

// The picture's own matrix and range, as FFmpeg's conversions take them:
// most HD video is BT.709, and a stream may be full range.  An unnamed
// matrix stays BT.601 (as does one FFmpeg does not know), and an unnamed
// range what the pixel format says.
void take_colour_details(SwsContext* scaler, const AVFrame* picture) {
    int *inverse, *table;
    int source_range, target_range, brightness, contrast, saturation;
    if (sws_getColorspaceDetails(scaler, &inverse, &source_range, &table, &target_range, &brightness, &contrast,
                                 &saturation) < 0)
        return;  // not a conversion from YUV
    const int range = raw_number(picture->color_range);
    if (range == AVCOL_RANGE_JPEG) source_range = 1;
    else if (range == AVCOL_RANGE_MPEG) source_range = 0;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(raw_number(picture->colorspace)), source_range, table,
                             target_range, brightness, contrast, saturation);
}

// The picture converted into a new bordered buffer, or null (with `end` set
// when no picture can ever be converted).
VideoFrame* convert(MediaStream* s, const AVFrame* picture, double pts, bool& end) {
    PictureFormat format;
    // Pictures decoded before a sample surface is given have no layout to
    // take: they are passed over.
    if (!sample_format(format) || format.bytes_per_pixel != 4) return nullptr;
    int width = picture->width, height = picture->height;
    s->scaler = sws_getCachedContext(s->scaler, width, height, static_cast<AVPixelFormat>(picture->format), width,
                                     height, format.target, SWS_POINT, nullptr, nullptr, nullptr);
    if (!s->scaler) {
        end = true;
        return nullptr;
    }
    take_colour_details(s->scaler, picture);
    auto* frame = static_cast<VideoFrame*>(av_malloc(sizeof(VideoFrame)));
    if (!frame) return nullptr;
    *frame = VideoFrame{nullptr, pts, format, width + 2 * border, height + 2 * border, 0, nullptr};
    frame->pitch = frame->w * format.bytes_per_pixel;
    frame->pixels = SDL_calloc(frame->h, frame->pitch);
    if (!frame->pixels) {
        av_free(frame);
        return nullptr;
    }
    uint8_t* planes[4] = {static_cast<uint8_t*>(frame->pixels) + static_cast<std::ptrdiff_t>(border) * frame->pitch +
                          static_cast<std::ptrdiff_t>(border) * format.bytes_per_pixel};
    int strides[4] = {frame->pitch};
    sws_scale(s->scaler, picture->data, picture->linesize, 0, height, planes, strides);
    return frame;
}

void append(MediaStream* s, VideoFrame* frame) {
    VideoFrame** tail = &s->video_frames;
    while (*tail) tail = &(*tail)->next;
    *tail = frame;
    s->video_frame_count++;
}

VideoFrame* pop(MediaStream* s) {
    VideoFrame* first = s->video_frames;
    s->video_frames = first->next;
    s->video_frame_count--;
    return first;
}

}  // namespace

bool sample_format(PictureFormat& format) {
    mutex_lock lock(sample_mutex);
    format = sample;
    return format.target != AV_PIX_FMT_NONE;
}

void fill_picture_queue(MediaStream* s) {
    if (!s->video_codec) {
        mutex_lock lock(s->mutex);
        s->video_done = 1;
        return;
    }
    if (!s->video_decoded) s->video_decoded = av_frame_alloc();
    if (!s->video_decoded) return;
    {
        mutex_lock lock(s->mutex);
        if (s->video_done || s->video_frame_count >= queue_limit) return;
    }
    VideoFrame* frame = nullptr;
    double pts;
    bool end = false;
    if (decode_picture(s, end) && picture_time(s, s->video_decoded, pts, end))
        frame = convert(s, s->video_decoded, pts, end);
    av_frame_unref(s->video_decoded);
    // The end of the video and the picture that ended it show together:
    // readers and waiters under the mutex never see one without the other.
    mutex_lock lock(s->mutex);
    if (frame) append(s, frame);
    if (end) s->video_done = 1;
    // Work through discarded pictures, and keep the queue full, without
    // waiting for a reader.
    if (!s->video_done && s->video_frame_count < queue_limit) s->decode_requested = 1;
}

void free_video(MediaStream* s) {
    while (s->video_frames) free_frame(pop(s));
    sws_freeContext(s->scaler);
    s->scaler = nullptr;
    av_frame_free(&s->video_decoded);
    av_packet_free(&s->video_packet);
}

}  // namespace tavik::audio

using namespace tavik::audio;

extern "C" {

int media_video_ready(MediaStream* s) {
    if (s->video_index == -1) return 1;
    mutex_lock lock(s->mutex);
    if (!s->ready) return 0;
    double offset = s->pts_offset;
    if (offset == 0) return s->video_frames ? 1 : 0;
    if (!s->video_frames) return 0;
    bool discarded = false;
    while (s->video_frames && s->video_frames->pts + offset < s->last_read_time) {
        free_frame(pop(s));
        discarded = true;
    }
    int due = s->video_frames && s->video_frames->pts + offset <= clock_time.load();
    if (discarded) {
        s->decode_requested = 1;
        SDL_CondBroadcast(s->condition);
    }
    return due;
}

SDL_Surface* media_read_video(MediaStream* s) {
    if (s->video_index == -1) return nullptr;
    VideoFrame* frame;
    {
        mutex_lock lock(s->mutex);
        wait_for_first_pass(s);
        if (!s->ready || !s->video_frames) return nullptr;
        double now = clock_time;
        if (s->pts_offset == 0) s->pts_offset = now - s->video_frames->pts;
        if (s->video_frames->pts + s->pts_offset > now) return nullptr;
        frame = pop(s);
        s->decode_requested = 1;
        s->last_read_time = now;
        SDL_CondBroadcast(s->condition);
    }
    const PictureFormat& f = frame->format;
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(frame->pixels, frame->w, frame->h, f.bits_per_pixel, frame->pitch,
                                                    f.rmask, f.gmask, f.bmask, f.amask);
    if (surface) surface->flags &= ~SDL_PREALLOC;  // the surface frees the buffer
    else SDL_free(frame->pixels);
    av_free(frame);
    return surface;
}

void media_advance_time(void) { clock_time = static_cast<double>(av_gettime()) * 0.000001; }

void media_sample_surfaces(SDL_Surface* rgb, SDL_Surface* rgba) {
    PictureFormat format;
    if (rgba && rgba->format) {
        const SDL_PixelFormat* f = rgba->format;
        format = PictureFormat{f->format, f->BytesPerPixel, f->BitsPerPixel, f->Rmask,
                               f->Gmask,  f->Bmask,         f->Amask,        target_of(f)};
    }
    mutex_lock lock(sample_mutex);
    sample = format;
}
}
