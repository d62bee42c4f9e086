// The decoder's input: an FFmpeg I/O context over the stream's SDL
// read/write stream, the opening of the container over it, and the packet
// reader that demultiplexes on demand into one queue per elementary stream.
// All of it runs on the stream's decode thread.
#include "tavik/audio/media_stream.h"

#include <cstdio>

namespace tavik::audio {
namespace {

constexpr int adapter_buffer_size = 65536;

// The source is read no more once its stream is closing: a source that
// never ends (a script's file object that invents data) would otherwise
// keep the demuxer going for ever.
int source_read(void* opaque, uint8_t* buffer, int size) {
    auto* s = static_cast<MediaStream*>(opaque);
    if (s->closing || !enter_source()) return AVERROR_EXIT;
    size_t n = SDL_RWread(s->source, buffer, 1, size);
    leave_source();
    // A read of nothing is how the end of input (or a failed read) reaches
    // the demuxer.
    return n ? static_cast<int>(n) : AVERROR_EOF;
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
}

// Moves the first node's packet into out and frees the node.
void pop(PacketFifo& fifo, AVPacket* out) {
    PacketNode* node = fifo.first;
    av_packet_move_ref(out, node->packet);
    fifo.first = node->next;
    if (!fifo.first) fifo.last = nullptr;
    av_packet_free(&node->packet);
    av_free(node);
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
            if (packet->stream_index == s->video_index && !s->video_done) append(s->video_packets, packet);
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
