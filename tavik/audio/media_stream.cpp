// The media stream: creation and configuration, its detached decode thread
// with the passes it runs, and teardown.  Readers meet the thread only
// through the stream's mutex and condition variable.
#include "tavik/audio/media_stream.h"

#include "capi/convert.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tavik::audio {

std::atomic<int> output_rate{44100};
std::atomic<int> device_frames{0};
std::atomic<int> equal_mono{1};

namespace {

// Decode threads started and not yet joined, so that they can be waited for
// before the interpreter goes away (or a leak check runs), and those of them
// that have ended, waiting to be joined.
SDL_mutex* threads_mutex = SDL_CreateMutex();
SDL_cond* threads_changed = SDL_CreateCond();
int live_threads = 0;
EndedThread* ended_threads = nullptr;

// Calls on sources under way, and whether more may start.
SDL_mutex* sources_mutex = SDL_CreateMutex();
SDL_cond* sources_changed = SDL_CreateCond();
int source_calls = 0;
bool sources_closed = false;

void count_thread(int delta) {
    mutex_lock lock(threads_mutex);
    live_threads += delta;
    SDL_CondBroadcast(threads_changed);
}

// Hands a decode thread on to be joined as it ends.  Its destructor runs
// after SDL has released what it keeps for the thread (its error text, its
// thread-local records), which it does once the thread's function has
// returned: a thread counted gone before that would leave those to a leak
// check made meanwhile.  What the C library still does after it, joining
// waits for.
struct thread_end {
    EndedThread* record = nullptr;
    ~thread_end() {
        if (!record) return;
        mutex_lock lock(threads_mutex);
        record->next = ended_threads;
        ended_threads = record;
        SDL_CondBroadcast(threads_changed);
    }
};
thread_local thread_end end_of_thread;

// Joins the decode threads that have ended; each is counted gone once
// joined.  Such a thread has only the C library's own ending left to do.
void join_ended_threads() {
    mutex_lock lock(threads_mutex);
    while (EndedThread* record = ended_threads) {
        ended_threads = record->next;
        {
            mutex_unlock unlocked(threads_mutex);
            SDL_WaitThread(record->thread, nullptr);
            delete record;
        }
        live_threads--;
        SDL_CondBroadcast(threads_changed);
    }
}

void free_stream(MediaStream* s) {
    free_video(s);
    free_audio(s);
    empty_fifo(s->audio_packets);
    empty_fifo(s->video_packets);
    avcodec_free_context(&s->video_codec);
    avcodec_free_context(&s->audio_codec);
    close_container(s);
    SDL_DestroyCond(s->condition);
    SDL_DestroyMutex(s->mutex);
    if (s->source && enter_source()) {
        SDL_RWclose(s->source);
        leave_source();
    }
    av_free(s->file_name);
    delete s;
}

// Marks the stream ready (the first pass is done, or there will be none).
void set_ready(MediaStream* s) {
    if (!s->ready) {
        s->ready = 1;
        capi::give(s->first_pass);
        SDL_CondBroadcast(s->condition);
    }
}

void work_out_duration(MediaStream* s) {
    AVFormatContext* c = s->container;
    // A container that knows no duration at all is treated like one whose
    // duration is only a guess.
    if (c->duration == AV_NOPTS_VALUE || av_fmt_ctx_get_duration_estimation_method(c) == AVFMT_DURATION_FROM_BITRATE)
        return;
    s->duration_seconds = static_cast<double>(c->duration) / 1000000.0;
    s->container_duration = c->duration;
    s->duration_is_floor = std::strcmp(c->iformat->name, "ogg") == 0;
    s->duration_samples = duration_at(s, s->rate);
}

void choose_streams(MediaStream* s) {
    s->video_index = -1;
    s->audio_index = -1;
    for (unsigned i = 0; i < s->container->nb_streams; i++) {
        AVMediaType type = s->container->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO && s->audio_index == -1) s->audio_index = static_cast<int>(i);
        if (type == AVMEDIA_TYPE_VIDEO && s->video_index == -1 && s->video_wanted) s->video_index = static_cast<int>(i);
    }
    if (s->video_index != -1) s->video_codec = open_decoder(s->container->streams[s->video_index]);
    if (s->audio_index != -1) s->audio_codec = open_decoder(s->container->streams[s->audio_index]);
    // Matroska names a codec delay (Opus's pre-skip) and keeps it in the
    // time stamps; the decoder drops the samples but not the time.  Other
    // demuxers take it off the stamps themselves.
    if (s->audio_codec && std::strncmp(s->container->iformat->name, "matroska", 8) == 0) {
        const AVCodecParameters* audio = s->container->streams[s->audio_index]->codecpar;
        if (audio->initial_padding > 0 && audio->sample_rate > 0)
            s->audio_delay = static_cast<double>(audio->initial_padding) / audio->sample_rate;
    }
}

// Decoding starts a little before the start time: a decoder's first output
// after a seek is not yet exact (an MP3 frame draws on the bits of the
// frames before it, Opus names its own run-in), nor is the resampler's
// before its filter has filled.  What lies before the start is discarded.
// Decoding from the beginning, a frame without a time stamp follows the
// file's start; after a seek, where one lies is unknown until a frame with a
// stamp comes (a seek past the end may give one such frame alone), and the
// NaN time drops it.
void seek_to_start(MediaStream* s) {
    constexpr double run_in = 0.2;
    double preroll = run_in;
    if (s->audio_index >= 0) {
        const AVCodecParameters* audio = s->container->streams[s->audio_index]->codecpar;
        if (audio->seek_preroll > 0 && audio->sample_rate > 0)
            preroll += static_cast<double>(audio->seek_preroll) / audio->sample_rate;
    }
    // Program and transport streams stamp a picture at least every 0.7 s
    // and the demuxer guesses the stamps between from the order pictures
    // come in: after a seek the guesses can be off until the next stamp.
    // Their pictures are decoded from that much earlier.
    if (s->video_codec && (s->container->iformat->flags & AVFMT_TS_DISCONT)) preroll += 0.7;
    // NaN and starts within the run-in decode from the beginning, where
    // the first frame gives the origin.
    if (!(s->start_time > preroll)) {
        s->next_audio_time = s->timeline_start;
        return;
    }
    s->audio_origin = s->timeline_start;
    if (s->audio_codec) {
        double first = first_audio_time(s);
        if (!std::isnan(first)) s->audio_origin = first;
    }
    s->audio_origin_found = 1;
    s->next_audio_time = std::numeric_limits<double>::quiet_NaN();
    double target = s->start_time - preroll + s->audio_origin;
    auto seek = [&] {
        av_seek_frame(s->container, -1, capi::saturate<int64_t>(target * 1000000), AVSEEK_FLAG_BACKWARD);
    };
    seek();
    if (!s->video_codec) return;
    // A backward seek lands at or before the target, but not always on a
    // key picture (a program stream knows none), and a decoder that starts
    // between key pictures passes over every picture before the next one,
    // which can lie past the start.  While the first picture decoded is not
    // a key picture at or before the start, the seek goes twice as far back.
    constexpr int tries = 8;
    constexpr int video_packet_limit = 1024;
    double back = preroll;
    for (int i = 0; i < tries && target > s->timeline_start && s->video_codec && !s->closing; i++) {
        bool key;
        double first = first_frame_time(s, s->video_index, s->video_codec, video_packet_limit, key);
        if (std::isnan(first) || (key && first - s->timeline_start <= s->start_time)) break;
        back *= 2;
        target = std::max(s->start_time - back + s->audio_origin, s->timeline_start);
        seek();
    }
    seek();
}

int decoder_main(void* data) {
    auto* s = static_cast<MediaStream*>(data);
    // Readers wait for the first pass, which this thread makes: script code
    // it runs in its reads (a file object's) may wait for what they hold.
    capi::take_for_work(s->first_pass);
    // Made first, so that its destructor runs after every other one this
    // thread comes to have.
    end_of_thread.record = nullptr;
    bool opened = open_container(s);
    if (opened) {
        choose_streams(s);
        s->resampler = swr_alloc();
        s->video_packet = av_packet_alloc();
        if (s->duration_samples < 0) work_out_duration(s);
        if (s->container->start_time != AV_NOPTS_VALUE) {
            s->timeline_start = static_cast<double>(s->container->start_time) / 1000000.0;
            s->next_video_pts += s->timeline_start;
        }
        seek_to_start(s);
        while (!s->closing) {
            follow_output_rate(s);
            if (!s->audio_done) fill_audio_queue(s);
            if (!s->video_done) fill_picture_queue(s);
            mutex_lock lock(s->mutex);
            set_ready(s);
            // Waiters for more than readiness (tests of the decoded state)
            // look again after every pass.
            SDL_CondBroadcast(s->condition);
            // Passes follow one another without a reader's asking until the
            // queue holds the whole read-ahead: a stream queued behind
            // another is then ready to take over however busy the machine.
            if (!s->decode_requested && !s->closing && !audio_read_ahead_growing(s))
                SDL_CondWait(s->condition, s->mutex);
            s->decode_requested = 0;
        }
    }
    EndedThread* record;
    {
        mutex_lock lock(s->mutex);
        // A container that did not open has no audio or pictures to wait for.
        if (!opened) {
            s->audio_done = 1;
            s->video_done = 1;
        }
        set_ready(s);
        while (!s->closing || s->holders) SDL_CondWait(s->condition, s->mutex);
        record = s->thread_record;
    }
    free_stream(s);
    end_of_thread.record = record;
    return 0;
}

}  // namespace

AVCodecContext* open_decoder(AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return nullptr;
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0 || avcodec_open2(context, codec, nullptr) < 0)
        avcodec_free_context(&context);
    else context->pkt_timebase = stream->time_base;
    return context;
}

double first_frame_time(MediaStream* s, int index, AVCodecContext*& codec, int stream_packet_limit, bool& key) {
    constexpr int packet_limit = 4096;
    double time = std::numeric_limits<double>::quiet_NaN();
    key = false;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int stream_packets = 0;
    for (int n = 0; codec && packet && frame && n < packet_limit && stream_packets < stream_packet_limit && !s->closing;
         n++) {
        if (av_read_frame(s->container, packet) < 0) break;
        bool ours = packet->stream_index == index;
        bool sent = ours && avcodec_send_packet(codec, packet) >= 0;
        av_packet_unref(packet);
        if (!ours) continue;
        stream_packets++;
        if (sent && avcodec_receive_frame(codec, frame) == 0) {
            double next = std::numeric_limits<double>::quiet_NaN();
            time = frame_time(frame, s->container->streams[index]->time_base, 0.0, next);
            key = frame->key_frame;
            break;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    // A fresh decoder, as one that never decoded: a flushed one keeps
    // state that some decoders only set up once (Vorbis drops its first
    // block's output as it has no block before it to overlap).
    avcodec_free_context(&codec);
    codec = open_decoder(s->container->streams[index]);
    return time;
}

int duration_at(const MediaStream* s, int rate) {
    // Durations past what 32 bits count are saturated, not wrapped.
    if (s->end_time >= 0)
        return s->end_time < s->start_time ? 0 : capi::saturate<int>((s->end_time - s->start_time) * rate);
    if (s->container_duration == AV_NOPTS_VALUE) return -1;
    // The microseconds are themselves rounded to the nearest; truncating
    // again would drop the last sample frame of about every other file.
    int64_t frames = av_rescale_rnd(s->container_duration, rate, 1000000, AV_ROUND_NEAR_INF);
    // Durations past an hour are taken as unknown.
    if (frames < 0 || frames > static_cast<int64_t>(rate) * 3600) return -1;
    // A start beyond the end leaves the duration unknown too.
    long long rest = frames - static_cast<long long>(capi::saturate<int>(s->start_time * rate));
    return rest < 0 || rest > std::numeric_limits<int>::max() ? -1 : static_cast<int>(rest);
}

void recount(MediaStream* s, int rate) {
    if (s->rate > 0)
        s->samples_read = capi::saturate<int>(std::round(static_cast<double>(s->samples_read) * rate / s->rate));
    s->duration_samples = duration_at(s, rate);
    s->rate = rate;
}

void media_device_buffer(int frames) { device_frames = frames; }

void media_hold(MediaStream* s) {
    mutex_lock lock(s->mutex);
    s->holders++;
}

void media_release(MediaStream* s) {
    bool last;
    {
        mutex_lock lock(s->mutex);
        s->holders--;
        last = s->closing && !s->holders && !s->has_thread;
        SDL_CondBroadcast(s->condition);
    }
    if (last) free_stream(s);
}

void wait_for_first_pass(MediaStream* s) {
    if (s->ready) return;
    const capi::waiting_for waiting(s->first_pass);
    while (waiting && !s->ready && !s->closing) SDL_CondWait(s->condition, s->mutex);
}

const capi::thread_lock& media_first_pass(MediaStream* s) { return s->first_pass; }

bool enter_source() {
    mutex_lock lock(sources_mutex);
    if (sources_closed) return false;
    source_calls++;
    return true;
}

void leave_source() {
    mutex_lock lock(sources_mutex);
    source_calls--;
    SDL_CondBroadcast(sources_changed);
}

void media_close_sources(int timeout_ms) {
    Uint64 deadline = SDL_GetTicks64() + static_cast<Uint64>(timeout_ms);
    mutex_lock lock(sources_mutex);
    sources_closed = true;
    while (source_calls) {
        Uint64 now = SDL_GetTicks64();
        if (now >= deadline) return;
        SDL_CondWaitTimeout(sources_changed, sources_mutex, static_cast<Uint32>(deadline - now));
    }
}

int media_live_threads() {
    mutex_lock lock(threads_mutex);
    return live_threads;
}

bool media_wait_threads(int timeout_ms) {
    Uint64 deadline = SDL_GetTicks64() + static_cast<Uint64>(timeout_ms);
    for (;;) {
        join_ended_threads();
        mutex_lock lock(threads_mutex);
        if (!live_threads) return true;
        if (ended_threads) continue;
        Uint64 now = SDL_GetTicks64();
        if (now >= deadline) return false;
        SDL_CondWaitTimeout(threads_changed, threads_mutex, static_cast<Uint32>(deadline - now));
    }
}

}  // namespace tavik::audio

using namespace tavik::audio;

extern "C" {

void media_init(int rate, int status, int mono) {
    output_rate = rate;
    equal_mono = mono;
    av_log_set_level(status ? AV_LOG_INFO : AV_LOG_ERROR);
}

MediaStream* media_open(SDL_RWops* rw, const char* filename) {
    auto* s = new (std::nothrow) MediaStream;
    if (!s) return nullptr;
    s->condition = SDL_CreateCond();
    s->mutex = SDL_CreateMutex();
    s->file_name = av_strdup(filename ? filename : "");
    s->source = rw;
    s->rate = output_rate;
    if (!s->condition || !s->mutex || !s->file_name) {
        free_stream(s);
        return nullptr;
    }
    return s;
}

void media_start_end(MediaStream* s, double start, double end) {
    s->start_time = start;
    s->next_audio_time = start;
    s->next_video_pts = start;
    if (end >= 0) {
        s->end_time = end;
        s->duration_samples = duration_at(s, s->rate);
    }
}

void media_want_video(MediaStream* s, int mode) {
    s->video_wanted = 1;
    s->drop_late = mode == 2 ? 0 : 1;
}

void media_start(MediaStream* s) {
    // Threads that ended since the last start are joined here, so that
    // they never pile up.
    join_ended_threads();
    char name[1024];
    std::snprintf(name, sizeof name, "decode: %s", s->file_name);
    auto* record = new (std::nothrow) EndedThread;
    if (record) {
        count_thread(1);
        record->thread = SDL_CreateThread(decoder_main, name, s);
        if (record->thread) {
            // The thread reads the record as it ends, which media_close
            // starts; media_close and media_release read has_thread.
            mutex_lock lock(s->mutex);
            s->thread_record = record;
            s->has_thread = 1;
            return;
        }
        count_thread(-1);
        delete record;
    }
    // No pass will ever come: readers get what a stream that failed to open
    // gives, instead of waiting for good.
    mutex_lock lock(s->mutex);
    s->audio_done = 1;
    s->video_done = 1;
    s->ready = 1;
}

void media_close(MediaStream* s) {
    bool now;
    {
        mutex_lock lock(s->mutex);
        s->closing = 1;
        SDL_CondBroadcast(s->condition);
        now = !s->has_thread && !s->holders;
    }
    if (now) free_stream(s);
}

void media_wait_ready(MediaStream* s) {
    mutex_lock lock(s->mutex);
    wait_for_first_pass(s);
}

double media_duration(MediaStream* s) { return s->duration_seconds; }
}
