// The decoder's per-file record and the pieces its source files share.
// Only the decoder's own files (and test code that looks inside) include it.
#pragma once

#include "capi/thread_lock.h"
#include "tavik/audio/media.h"
#include "tavik/audio/mutex_lock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstdint>

namespace tavik::audio {

struct PacketNode {
    AVPacket* packet;
    PacketNode* next;
};

struct PacketFifo {
    PacketNode* first = nullptr;
    PacketNode* last = nullptr;
    int count = 0;
    int64_t bytes = 0;
};

// The pixel layout of the display's sample surface, copied when it is
// given, so that pictures never depend on that surface staying alive.
struct PictureFormat {
    Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
    int bytes_per_pixel = 0;
    int bits_per_pixel = 0;
    Uint32 rmask = 0, gmask = 0, bmask = 0, amask = 0;
    AVPixelFormat target = AV_PIX_FMT_NONE;
};

struct VideoFrame {
    VideoFrame* next;
    double pts;
    PictureFormat format;
    int w, h, pitch;
    void* pixels;
};

// What the resampler was set up for: a decoded frame that differs in any of
// these (an MP3's frames may change channels or rate, a chained Ogg's next
// link may change both) or a new output rate sets it up again.
struct ResamplerSetup {
    int in_rate = 0;
    int in_format = AV_SAMPLE_FMT_NONE;
    AVChannelLayout in_layout{};  // as the frame carried it, unspecified or not
    int out_rate = 0;
    bool mono_matrix = false;
};

// A decode thread to be joined once it has ended: made by media_start, and
// handed on by the thread when everything it held is released.
struct EndedThread {
    SDL_Thread* thread = nullptr;
    EndedThread* next = nullptr;
};

}  // namespace tavik::audio

struct MediaStream {
    using PacketFifo = tavik::audio::PacketFifo;
    using VideoFrame = tavik::audio::VideoFrame;

    SDL_cond* condition = nullptr;
    SDL_mutex* mutex = nullptr;
    SDL_RWops* source = nullptr;
    char* file_name = nullptr;

    int video_wanted = 0;
    int has_thread = 0;
    tavik::audio::EndedThread* thread_record = nullptr;
    int ready = 0;
    // Held by the decode thread until the stream is ready: a wait for
    // readiness is a wait for that thread, which the thread hold's cycle
    // check sees (wait_for_first_pass).
    capi::thread_lock first_pass{};
    int decode_requested = 0;
    std::atomic<int> closing{0};
    int holders = 0;  // readers inside a call (media_hold)

    double start_time = 0;
    // The container's start time: picture times count from it, and it is
    // not 0 for every file (an encoder's delay, a broadcast clock).
    double timeline_start = 0;
    // The time of the first sample that decoding the file from its start
    // gives, which audio start times count from: later than the
    // container's start where a decoder keeps its first packets' samples
    // to itself (WMA, Vorbis in Matroska).  Set by the first frame, or
    // before a seek by decoding the start (first_audio_time).
    double audio_origin = 0;
    int audio_origin_found = 0;
    std::atomic<int> audio_done{0};
    int video_done = 0;
    std::atomic<int> video_index{0};
    int audio_index = 0;

    AVFormatContext* container = nullptr;
    AVIOContext* adapter = nullptr;
    // Where the source stands, as its reads and seeks moved it, and where a
    // read first found its end (-1 before): decode thread only.
    int64_t source_position = 0;
    int64_t source_end = -1;
    AVCodecContext* video_codec = nullptr;
    AVCodecContext* audio_codec = nullptr;
    PacketFifo video_packets;
    PacketFifo audio_packets;
    // Video packets are passed over until the next key frame, after the
    // queue was emptied for growing while no picture was decoded.
    int video_resync = 0;

    // Read by media_duration while the decode thread works it out.
    std::atomic<double> duration_seconds{0};
    // What the duration is worked out from, so that it can be counted again
    // at another output rate: the end time given (below 0 for none), or
    // the container's duration in microseconds where it is exact.
    double end_time = -1;
    int64_t container_duration = AV_NOPTS_VALUE;
    // The container's duration is the least the stream hands out, not the
    // most: an Ogg's is its last link's, and a chained Ogg has links before
    // it.  Its decoders trim their own padding, so nothing is heard past
    // the audio of a single link.
    int duration_is_floor = 0;

    AVFrame* audio_frames = nullptr;
    AVFrame* audio_frames_last = nullptr;
    std::atomic<int> queued_samples{0};
    int target_samples = 0;
    AVFrame* audio_decoded = nullptr;
    AVFrame* audio_current = nullptr;
    int audio_current_offset = 0;
    SwrContext* resampler = nullptr;
    tavik::audio::ResamplerSetup resampler_setup;
    int audio_flushed = 0;      // the decoder was sent the end of input
    int resampler_flushed = 0;  // the resampler was told the input ended
    // The resampler holds output for input already given, taken a piece at
    // a time; `pending_time` is where the next piece begins.
    int resampler_pending = 0;
    double pending_time = 0;
    int audio_refusals = 0;  // packets refused since the last frame decoded
    // Seconds the audio's time stamps run ahead of its samples: a codec
    // delay the container names but its demuxer leaves in the stamps.
    double audio_delay = 0;
    double next_audio_time = 0;  // where a frame without a time stamp goes

    int duration_samples = -1;
    int samples_read = 0;
    // The output rate that duration_samples and samples_read count at; the
    // reader counts them again when media_init has set another.
    int rate = 0;
    // Set while the decode thread converts queued audio again for a new
    // output rate: the reader hands out none of it meanwhile.
    int audio_converting = 0;

    AVFrame* video_decoded = nullptr;
    AVPacket* video_packet = nullptr;
    int video_flushed = 0;
    int video_refusals = 0;     // packets refused since the last picture decoded
    double next_video_pts = 0;  // where a picture without a time stamp goes
    SwsContext* scaler = nullptr;
    VideoFrame* video_frames = nullptr;
    int video_frame_count = 0;
    std::atomic<double> pts_offset{0};
    std::atomic<double> last_read_time{0};
    int drop_late = 1;
};

namespace tavik::audio {

// Module-wide settings (media_init, media_device_buffer,
// media_sample_surfaces).  media_init may run again while streams played
// before it decode.
extern std::atomic<int> output_rate;
extern std::atomic<int> device_frames;

// A decoder's refusal of a packet loses that packet, not the stream: a
// damaged stretch of a file is passed over.  A stream whose decoder refuses
// this many packets in a row with nothing decoded between them is taken as
// not decodable at all and ends there: damage in a real file spans a few
// packets, and the bound keeps a file of garbage from being worked through
// packet by packet.
inline constexpr int refusal_limit = 256;

// Source rates decoded audio may have: no encoder writes audio outside
// them, and the resampler's cost grows with how far a rate lies from the
// output's (its filter with the ratio, its output with the inverse).  Audio
// declared at other rates is not heard.
inline constexpr int lowest_source_rate = 1000;
inline constexpr int highest_source_rate = 384000;
extern std::atomic<int> equal_mono;
// Set by media_advance_time and read by the picture readers, which run
// without the interpreter lock and so may overlap it on another thread.
extern std::atomic<double> clock_time;
bool sample_format(PictureFormat& format);  // false before a sample surface is given

// Waits (the stream's mutex held) until the stream is ready, unless that
// could never happen: the stream is closing (its thread may never decode
// again; media_close wakes the wait), or its thread waits, through other
// threads' turns, for this one (the wait is its own decode thread's, or a
// turn this thread holds, a font being read, is what that thread's script
// code waits for).  The thread hold sees the wait while it lasts.
void wait_for_first_pass(MediaStream* s);

// Brackets every call on a stream's source, which may run script code (a
// script's file object): false, and nothing to leave, once the interpreter
// is going away (media_close_sources).
bool enter_source();
void leave_source();

// Input (the adapter over the read/write stream, the container, packets).
bool open_container(MediaStream* s);
void take_packet(MediaStream* s, PacketFifo& fifo, AVPacket* out);
void empty_fifo(PacketFifo& fifo);
void close_container(MediaStream* s);

// The steps of a decoding pass.
void follow_output_rate(MediaStream* s);
void fill_audio_queue(MediaStream* s);
void fill_picture_queue(MediaStream* s);
void free_audio(MediaStream* s);
// Whether the audio step has yet to raise its target to the full read-ahead.
bool audio_read_ahead_growing(const MediaStream* s);
// The time of the first frame the audio decoder gives from the file's
// start (first_frame_time).
double first_audio_time(MediaStream* s);
void free_video(MediaStream* s);

// The sample frames the stream hands out in all at `rate` (-1 when
// unknown), and the reader's counts moved to `rate` (mutex held).
int duration_at(const MediaStream* s, int rate);
void recount(MediaStream* s, int rate);

// Opens a decoder for an elementary stream; null when there is none or it
// cannot be opened.
AVCodecContext* open_decoder(AVStream* stream);
// The time of the first frame stream `index` decodes to from where the
// demuxer stands, and in `key` whether it is a key frame, found by decoding
// at most `stream_packet_limit` of its packets with `codec`, which is then
// replaced by a fresh decoder; NaN when none came or it carries no time.
// Leaves the demuxer anywhere.
double first_frame_time(MediaStream* s, int index, AVCodecContext*& codec, int stream_packet_limit, bool& key);

// A frame's time in seconds: its time stamp, or, for a frame that carries
// none, where the previous one ended (`next`), so that a stream without time
// stamps still plays in order.  `next` moves past the frame.
inline double frame_time(const AVFrame* frame, AVRational base, double length, double& next) {
    double time = frame->best_effort_timestamp == AV_NOPTS_VALUE
        ? next
        : static_cast<double>(frame->best_effort_timestamp) * av_q2d(base);
    next = time + length;
    return time;
}

}  // namespace tavik::audio
