// The decoder's input: an FFmpeg I/O context over the stream's SDL
// read/write stream, the opening of the container over it, and the packet
// reader that demultiplexes on demand into one queue per elementary stream.
// All of it runs on the stream's decode thread.
#include "tavik/audio/media_stream.h"

#include <cstdio>

namespace tavik::audio {
namespace {

constexpr int adapter_buffer_size = 65536;

// Video packets demultiplexed ahead while audio is read and no picture is
// (a movie hidden, a window minimised).  Far more than the audio's two
// seconds of reading ahead needs beside a picture queue that is read.
constexpr int video_queue_packets = 600;
constexpr int64_t video_queue_bytes = 32 << 20;

// The source is read no more once its stream is closing: a source that
// never ends (a script's file object that invents data) would otherwise
// keep the demuxer going for ever.
//
// The end, once a read has found it, stays where it was found: a source
// that yields more later (a file still being written) would otherwise hand
// the demuxer data past an end it has already acted on.
int source_read(void* opaque, uint8_t* buffer, int size) {
    auto* s = static_cast<MediaStream*>(opaque);
    if (s->source_end >= 0) {
        int64_t left = s->source_end - s->source_position;
        if (left <= 0) return AVERROR_EOF;
        if (left < size) size = static_cast<int>(left);
    }
    if (s->closing || !enter_source()) return AVERROR_EXIT;
    size_t n = SDL_RWread(s->source, buffer, 1, size);
    leave_source();
    // A read of nothing is how the end of input (or a failed read) reaches
    // the demuxer.
    if (n == 0) {
        s->source_end = s->source_position;
        return AVERROR_EOF;
    }
    s->source_position += static_cast<int64_t>(n);
    return static_cast<int>(n);
}

int source_write(void*, uint8_t*, int) {
    std::printf("Writing to an SDL_rwops is a really bad idea.\n");
    return -1;
}

int64_t source_seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<MediaStream*>(opaque);
    if (s->closing || !enter_source()) return AVERROR_EXIT;
    // Flags the demuxer adds (AVSEEK_FORCE) have no meaning here.
    int64_t r = whence == AVSEEK_SIZE ? SDL_RWsize(s->source) : SDL_RWseek(s->source, offset, whence & 3);
    leave_source();
    if (whence == AVSEEK_SIZE) {
        if (s->source_end >= 0 && (r < 0 || r > s->source_end)) r = s->source_end;
    } else if (r >= 0) {
        s->source_position = r;
    }
    return r;
}

// Asked by the demuxer's own loops, which may go on without reading.
int interrupted(void* opaque) { return static_cast<MediaStream*>(opaque)->closing; }

void append(PacketFifo& fifo, const AVPacket* packet) {
    auto* node = static_cast<PacketNode*>(av_malloc(sizeof(PacketNode)));
    if (!node) return;
    node->packet = av_packet_alloc();
    if (!node->packet || av_packet_ref(node->packet, packet) < 0) {
        av_packet_free(&node->packet);
        av_free(node);
        return;
    }
    node->next = nullptr;
    if (fifo.last) fifo.last->next = node;
    else fifo.first = node;
    fifo.last = node;
    fifo.count++;
    fifo.bytes += packet->size;
}

// Moves the first node's packet into out and frees the node.
void pop(PacketFifo& fifo, AVPacket* out) {
    PacketNode* node = fifo.first;
    fifo.count--;
    fifo.bytes -= node->packet->size;
    av_packet_move_ref(out, node->packet);
    fifo.first = node->next;
    if (!fifo.first) fifo.last = nullptr;
    av_packet_free(&node->packet);
    av_free(node);
}

// Queues a video packet.  A queue past its bound is emptied and the video
// goes on from the next key frame: the decoder cannot start anywhere else,
// and whatever was dropped would be too late to show when pictures are read
// again.  Audio goes on meanwhile.
void queue_video(MediaStream* s, const AVPacket* packet) {
    if (s->video_resync) {
        if (!(packet->flags & AV_PKT_FLAG_KEY)) return;
        s->video_resync = 0;
    }
    append(s->video_packets, packet);
    if (s->video_packets.count > video_queue_packets || s->video_packets.bytes > video_queue_bytes) {
        empty_fifo(s->video_packets);
        s->video_resync = 1;
    }
}

}  // namespace

bool open_container(MediaStream* s) {
    s->container = avformat_alloc_context();
    if (!s->container) return false;
    s->container->interrupt_callback = AVIOInterruptCB{.callback = interrupted, .opaque = s};
    auto* buffer = static_cast<unsigned char*>(av_malloc(adapter_buffer_size));
    if (buffer)
        s->adapter = avio_alloc_context(buffer, adapter_buffer_size, 0, s, source_read, source_write, source_seek);
    if (!s->adapter) {
        av_free(buffer);
        avformat_free_context(s->container);
        s->container = nullptr;
        return false;
    }
    s->container->pb = s->adapter;
    // The demuxer's positions count from the source's start, wherever the
    // source stands (a file object another stream is reading too).
    source_seek(s, 0, SEEK_SET);
    // On failure FFmpeg frees the context it was given; the adapter is ours
    // and stays for teardown.
    if (avformat_open_input(&s->container, s->file_name, nullptr, nullptr) != 0) {
        s->container = nullptr;
        return false;
    }
    return avformat_find_stream_info(s->container, nullptr) >= 0;
}

void close_container(MediaStream* s) {
    if (s->adapter) {
        // The demuxer may have replaced the buffer it was given.
        av_freep(&s->adapter->buffer);
        avio_context_free(&s->adapter);
    }
    if (s->container) avformat_close_input(&s->container);
}

void take_packet(MediaStream* s, PacketFifo& fifo, AVPacket* out) {
    if (!fifo.first) {
        AVPacket* packet = av_packet_alloc();
        while (!fifo.first) {
            if (!packet || av_read_frame(s->container, packet) != 0) {
                // The end-of-input packet: it drains the decoder.
                av_packet_free(&packet);
                av_packet_unref(out);
                return;
            }
            if (packet->stream_index == s->video_index && !s->video_done) queue_video(s, packet);
            else if (packet->stream_index == s->audio_index && !s->audio_done) append(s->audio_packets, packet);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    pop(fifo, out);
}

void empty_fifo(PacketFifo& fifo) {
    AVPacket* packet = av_packet_alloc();
    while (fifo.first) {
        pop(fifo, packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

}  // namespace tavik::audio
