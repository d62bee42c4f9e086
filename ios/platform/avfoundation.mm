#import "ios/platform/avfoundation.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <limits>

NSString* const AVPlayerErrorDomain = @"AVPlayerErrorDomain";

namespace tavik::platform {
namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

media_clock current_clock = steady_seconds;

struct probe_result {
    int code;  // 0 when the file can be played
    double duration;
};

// Opens the file the way a player would before playing it: a file that
// libavformat cannot read, or that holds no audio or video stream a decoder
// here can play, cannot be played. A duration the container does not give is
// taken as endless.
probe_result probe(const char* path) {
    AVFormatContext* format = nullptr;
    int code = avformat_open_input(&format, path, nullptr, nullptr);
    if (code < 0) return {code, 0};
    code = avformat_find_stream_info(format, nullptr);
    bool playable = false;
    double duration = std::numeric_limits<double>::infinity();
    if (code >= 0) {
        for (unsigned i = 0; i < format->nb_streams; i++) {
            const AVCodecParameters* stream = format->streams[i]->codecpar;
            const bool media = stream->codec_type == AVMEDIA_TYPE_AUDIO || stream->codec_type == AVMEDIA_TYPE_VIDEO;
            if (media && avcodec_find_decoder(stream->codec_id)) playable = true;
        }
        if (format->duration != AV_NOPTS_VALUE && format->duration >= 0)
            duration = double(format->duration) / AV_TIME_BASE;
    }
    avformat_close_input(&format);
    if (code < 0) return {code, 0};
    if (!playable) return {AVPlayerErrorNoPlayableStream, 0};
    return {0, duration};
}

NSError* player_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "no playable stream";
    if (code != AVPlayerErrorNoPlayableStream) av_strerror(code, text, sizeof text);
    NSDictionary* info = [NSDictionary dictionaryWithObject:[NSString stringWithUTF8String:text]
                                                     forKey:NSLocalizedDescriptionKey];
    return [NSError errorWithDomain:AVPlayerErrorDomain code:code userInfo:info];
}

}  // namespace

void set_media_clock(media_clock clock) { current_clock = clock ? clock : steady_seconds; }

}  // namespace tavik::platform

using tavik::platform::current_clock;

@implementation AVPlayer

+ (AVPlayer*)playerWithURL:(NSURL*)url {
    return [[[self alloc] initWithURL:url] autorelease];
}

- (id)initWithURL:(NSURL*)url {
    self = [super init];
    if (!self) return nil;
    // Only local files are played: anything else cannot be opened.
    const char* path = [url isFileURL] ? [[url path] fileSystemRepresentation] : "";
    const auto [code, duration] = tavik::platform::probe(path);
    if (code != 0) _error = [tavik::platform::player_error(code) retain];
    _duration = duration;
    return self;
}

- (void)dealloc {
    [_error release];
    [super dealloc];
}

// Brings the position up to the clock; the rate drops to 0 at the end. A
// player that failed never moves.
- (void)advance {
    if (_rate == 0 || _error) return;
    const double now = current_clock();
    _position += (now - _started) * _rate;
    _started = now;
    if (_position >= _duration) {
        _position = _duration;
        _rate = 0;
    }
}

- (void)play {
    [self advance];
    if (_rate != 0) return;
    _rate = 1;
    _started = current_clock();
}

- (void)pause {
    [self advance];
    _rate = 0;
}

- (float)rate {
    [self advance];
    return _rate;
}

- (NSError*)error {
    return _error;
}

@end

@implementation AVPlayerLayer

- (void)dealloc {
    [_player release];
    [super dealloc];
}

- (AVPlayer*)player {
    return _player;
}

- (void)setPlayer:(AVPlayer*)player {
    [player retain];
    [_player release];
    _player = player;
}

@end
