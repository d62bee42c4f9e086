// Log writes a line to the platform log; VideoPlayer plays a movie full-screen
// over the game's view and is polled, paused, resumed and stopped by script
// code; VideoPlayerView shows it. The classes are built at run time so that
// every method carries exactly the type encoding the bridge reads to pass
// arguments and results.
#include "ios/platform_classes.h"

#import "ios/platform/avfoundation.h"
#import "ios/platform/uikit.h"

#include <objc/message.h>
#include <objc/runtime.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

namespace {

// Calls from the bridge arrive outside any run loop here: each entry drains
// what it autoreleased.
struct autorelease_scope {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    ~autorelease_scope() { [pool drain]; }
};

SEL selector(const char* name) { return sel_registerName(name); }

template <class R, class... A>
R call(IMP imp, id receiver, SEL sel, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(reinterpret_cast<void (*)()>(imp))(receiver, sel, args...);
}

// Sends a message whose selector is known to the runtime only by name.
template <class R = void, class... A>
R send(id receiver, SEL sel, A... args) {
    return call<R>(objc_msg_lookup(receiver, sel), receiver, sel, args...);
}

// ------------------------------------------------------------------ Log

void log_text(id, SEL, const char* text) {
    autorelease_scope pool;
    NSLog(@"%s", text);
}

// ------------------------------------------------------------ VideoPlayer

// Offsets of VideoPlayer's instance variables, known once it is built.
struct {
    std::ptrdiff_t window, player, vpv, playing, paused;
} offsets;

template <class T>
T& at(id self, std::ptrdiff_t offset) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(self) + offset);
}

struct video_player {
    UIWindow*& window;
    AVPlayer*& player;
    UIView*& vpv;
    BOOL& playing;
    BOOL& paused;
};

video_player fields(id self) {
    return {at<UIWindow*>(self, offsets.window), at<AVPlayer*>(self, offsets.player), at<UIView*>(self, offsets.vpv),
            at<BOOL>(self, offsets.playing), at<BOOL>(self, offsets.paused)};
}

// The platform answers a message to nil with a zero rectangle; this runtime
// leaves a returned structure unset, so a missing window is read here.
CGRect frame_of(UIWindow* window) { return window ? [window frame] : CGRectZero; }

// Messages to super go to VideoPlayer's superclass, whatever the receiver's
// own class.
IMP super_method(SEL sel) {
    return class_getMethodImplementation(class_getSuperclass(objc_getClass("VideoPlayer")), sel);
}

id init_with_file(id self, SEL, const char* path) {
    autorelease_scope pool;
    // A path must be given, in UTF-8.
    NSString* string = path ? [NSString stringWithUTF8String:path] : nil;
    if (!string) {
        [self release];
        return nil;
    }
    self = call<id>(super_method(@selector(init)), self, @selector(init));
    if (!self) return nil;

    video_player f = fields(self);
    f.window = [[[UIApplication sharedApplication] keyWindow] retain];
    f.player = [[AVPlayer playerWithURL:[NSURL fileURLWithPath:string]] retain];

    f.vpv = [[objc_getClass("VideoPlayerView") alloc] init];
    send(f.vpv, selector("setPlayer:"), f.player);
    [f.vpv setOpaque:YES];
    [f.vpv setBackgroundColor:[UIColor blackColor]];
    [f.vpv setFrame:frame_of(f.window)];

    // The window's first subview shows the game: the movie covers it. With
    // no window, or a window with no view yet, the view is made but not shown.
    NSArray* subviews = [f.window subviews];
    if ([subviews count] > 0) [[subviews objectAtIndex:0] addSubview:f.vpv];

    std::printf("Initialized VP with file %s\n", path);

    [f.player play];
    f.playing = YES;
    f.paused = NO;
    return self;
}

void dealloc_video_player(id self, SEL) {
    video_player f = fields(self);
    [f.window release];
    [f.player release];
    [f.vpv release];
    call<void>(super_method(@selector(dealloc)), self, @selector(dealloc));
}

void stop(id self, SEL) {
    autorelease_scope pool;
    video_player f = fields(self);
    [f.player pause];
    [f.vpv removeFromSuperview];
    f.playing = NO;
    f.paused = NO;
}

int is_playing(id self, SEL) {
    video_player f = fields(self);
    if (!f.playing) return 0;
    if (f.paused) return 1;
    autorelease_scope pool;
    // The window turns with the device: the movie follows it.
    [f.vpv setFrame:frame_of(f.window)];
    if ([f.player rate] == 0.0f || [f.player error] != nil) send(self, selector("stop"));
    return f.playing;
}

// Pausing and resuming act only on a movie that has not stopped: a stopped
// player is never restarted, so that its sound cannot go on with no view.
void pause_movie(id self, SEL) {
    video_player f = fields(self);
    if (!f.playing) return;
    [f.player pause];
    f.paused = YES;
}

void unpause_movie(id self, SEL) {
    video_player f = fields(self);
    if (!f.playing) return;
    [f.player play];
    f.paused = NO;
}

// -------------------------------------------------------- VideoPlayerView

Class layer_class(id, SEL) { return objc_getClass("AVPlayerLayer"); }

AVPlayer* view_player(id self, SEL) { return [static_cast<AVPlayerLayer*>([static_cast<UIView*>(self) layer]) player]; }

void set_view_player(id self, SEL, AVPlayer* player) {
    [static_cast<AVPlayerLayer*>([static_cast<UIView*>(self) layer]) setPlayer:player];
}

// ------------------------------------------------------------ registration

template <class F>
IMP imp(F* function) {
    return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}

struct ivar_row {
    const char* name;
    const char* type;
    std::size_t size;
    std::ptrdiff_t* offset;
};

// VideoPlayer's state, in this order.
const ivar_row kVideoPlayerIvars[] = {
    {"window", "@\"UIWindow\"", sizeof(id), &offsets.window},
    {"player", "@\"AVPlayer\"", sizeof(id), &offsets.player},
    {"vpv", "@\"VideoPlayerView\"", sizeof(id), &offsets.vpv},
    {"playing", @encode(BOOL), sizeof(BOOL), &offsets.playing},
    {"paused", @encode(BOOL), sizeof(BOOL), &offsets.paused},
};

struct class_row {
    const char* name;
    const char* superclass;
    std::span<const ivar_row> ivars;
};

// In order, so that a superclass of ours is built before its subclass.
const class_row kClasses[] = {
    {"Log", "NSObject", {}},
    {"VideoPlayer", "NSObject", kVideoPlayerIvars},
    {"VideoPlayerView", "UIView", {}},
};

struct method_row {
    const char* class_name;
    bool class_method;
    const char* selector;
    const char* types;
    IMP imp;
};

const method_row kMethods[] = {
    {"Log", true, "log:", "v24@0:8*16", imp(log_text)},
    {"VideoPlayer", false, "initWithFile:", "@24@0:8*16", imp(init_with_file)},
    {"VideoPlayer", false, "isPlaying", "i16@0:8", imp(is_playing)},
    {"VideoPlayer", false, "stop", "v16@0:8", imp(stop)},
    {"VideoPlayer", false, "pause", "v16@0:8", imp(pause_movie)},
    {"VideoPlayer", false, "unpause", "v16@0:8", imp(unpause_movie)},
    // Releases the window, the player and the view.
    {"VideoPlayer", false, "dealloc", "v16@0:8", imp(dealloc_video_player)},
    {"VideoPlayerView", true, "layerClass", "#16@0:8", imp(layer_class)},
    {"VideoPlayerView", false, "player", "@16@0:8", imp(view_player)},
    {"VideoPlayerView", false, "setPlayer:", "v24@0:8@16", imp(set_view_player)},
};

// The runtime takes an alignment as its base-2 logarithm; pointers and BOOL
// are aligned to their size.
unsigned log2_of(std::size_t alignment) {
    unsigned n = 0;
    while ((std::size_t(1) << n) < alignment) n++;
    return n;
}

}  // namespace

void register_platform_classes() {
    if (objc_lookUpClass("Log")) return;
    for (const class_row& row : kClasses) {
        Class cls = objc_allocateClassPair(objc_getClass(row.superclass), row.name, 0);
        for (const ivar_row& ivar : row.ivars) class_addIvar(cls, ivar.name, ivar.size, log2_of(ivar.size), ivar.type);
        for (const method_row& method : kMethods) {
            if (std::strcmp(method.class_name, row.name) != 0) continue;
            Class target = method.class_method ? object_getClass(reinterpret_cast<id>(cls)) : cls;
            class_addMethod(target, selector(method.selector), method.imp, method.types);
        }
        objc_registerClassPair(cls);
        for (const ivar_row& ivar : row.ivars) *ivar.offset = ivar_getOffset(class_getInstanceVariable(cls, ivar.name));
    }
}
