// The part of the platform's media framework that the movie player uses: a
// player made from a file URL that plays, pauses and reports its rate and
// error, and the layer that shows a player. On the device these come from the
// system; here the player opens the file with libavformat to learn whether it
// can be played and how long it lasts, and its position advances on a clock.
#pragma once

#import <Foundation/Foundation.h>

#import "ios/platform/uikit.h"

@interface AVPlayer : NSObject {
    NSError* _error;
    double _duration;
    // Where the movie was when the clock reading _started was taken.
    double _position;
    double _started;
    float _rate;
}
+ (AVPlayer*)playerWithURL:(NSURL*)url;
- (id)initWithURL:(NSURL*)url;
- (void)play;
- (void)pause;
// 1.0 while playing, 0.0 when paused or at the end of the movie.
- (float)rate;
// Set when the file cannot be played; nil otherwise.
- (NSError*)error;
@end

@interface AVPlayerLayer : CALayer {
    AVPlayer* _player;
}
- (AVPlayer*)player;
- (void)setPlayer:(AVPlayer*)player;
@end

// The domain of the players' errors; the code is libavformat's error code,
// or AVPlayerErrorNoPlayableStream.
extern NSString* const AVPlayerErrorDomain;
enum { AVPlayerErrorNoPlayableStream = -1 };

namespace tavik::platform {

// Seconds on a clock that never goes back.
using media_clock = double (*)();

// Players read this clock to advance; tests install their own to drive
// playback. nullptr restores the steady clock.
void set_media_clock(media_clock clock);

}  // namespace tavik::platform
