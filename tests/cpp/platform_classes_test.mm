// The bridge's classes driven the way the bridge drives them: found by class
// and selector names through the Objective-C runtime, against small media
// files made here and a media clock the tests move by hand.
#include "ios/platform_classes.h"

#import "ios/platform/avfoundation.h"
#import "ios/platform/uikit.h"

#include <objc/message.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ the runtime

SEL sel(const char* name) { return sel_registerName(name); }

template <class R = void, class... A>
R send(id receiver, const char* selector, A... args) {
    IMP imp = objc_msg_lookup(receiver, sel(selector));
    return reinterpret_cast<R (*)(id, SEL, A...)>(reinterpret_cast<void (*)()>(imp))(receiver, sel(selector), args...);
}

id class_named(const char* name) { return reinterpret_cast<id>(objc_lookUpClass(name)); }

BOOL flag(id object, const char* name) {
    Ivar ivar = class_getInstanceVariable(object_getClass(object), name);
    return *reinterpret_cast<BOOL*>(reinterpret_cast<char*>(object) + ivar_getOffset(ivar));
}

id object_ivar(id object, const char* name) {
    return object_getIvar(object, class_getInstanceVariable(object_getClass(object), name));
}

// ------------------------------------------------------------ media files

// A PCM WAV file of silence, 8 kHz mono 16-bit; libavformat reads its
// duration from the header. Another format tag gives a file that opens but
// has nothing a decoder here can play.
void write_wav(const fs::path& path, double seconds, std::uint16_t format_tag = 1) {
    const std::uint32_t rate = 8000, data_size = std::uint32_t(seconds * rate) * 2;
    std::vector<unsigned char> bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; i++) bytes.push_back((value >> (8 * i)) & 0xFF);
    };
    auto tag = [&](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
    tag("RIFF");
    put(36 + data_size, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(format_tag, 2);
    put(1, 2);         // channels
    put(rate, 4);      // sample rate
    put(rate * 2, 4);  // bytes a second
    put(2, 2);         // bytes a frame
    put(16, 2);        // bits a sample
    tag("data");
    put(data_size, 4);
    bytes.resize(bytes.size() + data_size);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void write_text(const fs::path& path, const char* text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// ------------------------------------------------------------ fixture

double clock_now = 0;
double manual_clock() { return clock_now; }

const CGRect kPortrait = CGRectMake(0, 0, 320, 480);
const CGRect kLandscape = CGRectMake(0, 0, 480, 320);

class VideoPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        register_platform_classes();
        // The broken files are meant to fail: keep libavformat's complaints
        // out of the output.
        av_log_set_level(AV_LOG_QUIET);
        char pattern[] = "/tmp/video-player-test-XXXXXX";
        media = new fs::path(mkdtemp(pattern));
        write_wav(*media / "short.wav", 2.0);
        write_wav(*media / "no-decoder.wav", 1.0, 0x7777);
        write_text(*media / "broken.mp4", "this is not a movie");
    }
    static void TearDownTestSuite() {
        fs::remove_all(*media);
        delete media;
    }

    void SetUp() override {
        pool = [[NSAutoreleasePool alloc] init];
        clock_now = 1000;
        tavik::platform::set_media_clock(manual_clock);
        window = [[UIWindow alloc] initWithFrame:kPortrait];
        game = [[UIView alloc] initWithFrame:kPortrait];
        [window addSubview:game];
        [game release];
        [window makeKeyAndVisible];
    }
    void TearDown() override {
        [window release];
        tavik::platform::set_media_clock(nullptr);
        [pool drain];
    }

    static std::string file(const char* name) { return (*media / name).string(); }

    // alloc, then initWithFile:, as the bridge makes one.
    static id make_player(const char* path) {
        return send<id>(send<id>(class_named("VideoPlayer"), "alloc"), "initWithFile:", path);
    }

    // The same, without the line it prints.
    static id start(const std::string& path) {
        testing::internal::CaptureStdout();
        id player = make_player(path.c_str());
        testing::internal::GetCapturedStdout();
        return player;
    }

    static UIView* view_of(id player) { return static_cast<UIView*>(object_ivar(player, "vpv")); }
    static AVPlayer* av_player_of(id player) { return static_cast<AVPlayer*>(object_ivar(player, "player")); }
    bool shown(id player) { return [view_of(player) superview] == game; }

    static fs::path* media;
    NSAutoreleasePool* pool;
    UIWindow* window;
    UIView* game;
};

fs::path* VideoPlayerTest::media;

// ------------------------------------------------------------ tests

TEST_F(VideoPlayerTest, ClassesCarryTheBridgesEncodings) {
    struct row {
        const char* cls;
        bool class_method;
        const char* selector;
        const char* types;
    };
    const row rows[] = {
        {"Log", true, "log:", "v24@0:8*16"},
        {"VideoPlayer", false, "initWithFile:", "@24@0:8*16"},
        {"VideoPlayer", false, "isPlaying", "i16@0:8"},
        {"VideoPlayer", false, "stop", "v16@0:8"},
        {"VideoPlayer", false, "pause", "v16@0:8"},
        {"VideoPlayer", false, "unpause", "v16@0:8"},
        {"VideoPlayerView", true, "layerClass", "#16@0:8"},
        {"VideoPlayerView", false, "player", "@16@0:8"},
        {"VideoPlayerView", false, "setPlayer:", "v24@0:8@16"},
    };
    for (const row& r : rows) {
        Class cls = objc_lookUpClass(r.cls);
        ASSERT_NE(cls, nullptr) << r.cls;
        Method method =
            r.class_method ? class_getClassMethod(cls, sel(r.selector)) : class_getInstanceMethod(cls, sel(r.selector));
        ASSERT_NE(method, nullptr) << r.cls << " " << r.selector;
        EXPECT_STREQ(method_getTypeEncoding(method), r.types) << r.cls << " " << r.selector;
    }

    const std::pair<const char*, const char*> superclasses[] = {
        {"Log", "NSObject"}, {"VideoPlayer", "NSObject"}, {"VideoPlayerView", "UIView"}};
    for (auto [cls, superclass] : superclasses)
        EXPECT_STREQ(class_getName(class_getSuperclass(objc_lookUpClass(cls))), superclass) << cls;

    unsigned count = 0;
    Ivar* ivars = class_copyIvarList(objc_lookUpClass("VideoPlayer"), &count);
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; i++) names.push_back(ivar_getName(ivars[i]));
    std::free(ivars);
    EXPECT_EQ(names, (std::vector<std::string>{"window", "player", "vpv", "playing", "paused"}));

    EXPECT_EQ(send<Class>(class_named("VideoPlayerView"), "layerClass"), objc_lookUpClass("AVPlayerLayer"));
}

TEST_F(VideoPlayerTest, RegistrationTwiceKeepsTheClasses) {
    Class before = objc_lookUpClass("VideoPlayer");
    register_platform_classes();
    EXPECT_EQ(objc_lookUpClass("VideoPlayer"), before);
}

TEST_F(VideoPlayerTest, LogWritesTheTextLiterally) {
    const std::pair<const char*, const char*> rows[] = {
        {"100%d done", "100%d done"},
        {"%s%n%@ and %%", "%s%n%@ and %%"},
        {"plain line", "plain line"},
        // No text from the bridge is harmless.
        {nullptr, "(null)"},
    };
    for (auto [text, expected] : rows) {
        testing::internal::CaptureStderr();
        send(class_named("Log"), "log:", text);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged.ends_with(std::string(" ") + expected + "\n")) << logged;
    }
}

TEST_F(VideoPlayerTest, InitShowsThePlayingMovieOverTheGame) {
    const std::string path = file("short.wav");
    testing::internal::CaptureStdout();
    id player = make_player(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initialized VP with file " + path + "\n");
    ASSERT_NE(player, nil);

    UIView* view = view_of(player);
    EXPECT_EQ(object_ivar(player, "window"), window);
    EXPECT_EQ(object_getClass(view), objc_lookUpClass("VideoPlayerView"));
    EXPECT_EQ([[game subviews] lastObject], view);
    EXPECT_TRUE([view isOpaque]);
    EXPECT_EQ([view backgroundColor], [UIColor blackColor]);
    EXPECT_TRUE(CGRectEqualToRect([view frame], kPortrait));
    // The view's player lives in its layer.
    EXPECT_EQ(object_getClass([view layer]), objc_lookUpClass("AVPlayerLayer"));
    EXPECT_EQ(send<id>(view, "player"), av_player_of(player));
    EXPECT_EQ([static_cast<AVPlayerLayer*>([view layer]) player], av_player_of(player));
    EXPECT_EQ([av_player_of(player) rate], 1.0f);
    EXPECT_EQ([av_player_of(player) error], nil);

    EXPECT_EQ(send<int>(player, "isPlaying"), 1);
    [player release];
}

// Each sequence starts from a freshly made player; after it, the flags, the
// view and the player's rate show the state.
TEST_F(VideoPlayerTest, StateTransitions) {
    struct row {
        std::vector<const char*> steps;
        BOOL playing, paused;
        float rate;
        int is_playing;
    };
    const row rows[] = {
        {{}, YES, NO, 1, 1},
        {{"pause"}, YES, YES, 0, 1},
        {{"pause", "unpause"}, YES, NO, 1, 1},
        {{"pause", "pause"}, YES, YES, 0, 1},
        {{"unpause"}, YES, NO, 1, 1},
        {{"stop"}, NO, NO, 0, 0},
        {{"pause", "stop"}, NO, NO, 0, 0},
        {{"stop", "stop"}, NO, NO, 0, 0},
        // A stopped player is never restarted, nor left half paused.
        {{"stop", "unpause"}, NO, NO, 0, 0},
        {{"stop", "pause"}, NO, NO, 0, 0},
        {{"stop", "pause", "unpause"}, NO, NO, 0, 0},
    };
    const std::string path = file("short.wav");
    for (const row& r : rows) {
        std::string name;
        for (const char* step : r.steps) name += std::string(step) + " ";
        SCOPED_TRACE(name);
        id player = start(path);
        for (const char* step : r.steps) send(player, step);

        EXPECT_EQ(flag(player, "playing"), r.playing);
        EXPECT_EQ(flag(player, "paused"), r.paused);
        EXPECT_EQ([av_player_of(player) rate], r.rate);
        EXPECT_EQ(shown(player), r.playing == YES);
        EXPECT_EQ(send<int>(player, "isPlaying"), r.is_playing);
        [player release];
    }
}

TEST_F(VideoPlayerTest, EndOfMovieStopsAndRemovesTheView) {
    const std::string path = file("short.wav");
    id player = start(path);

    clock_now += 1.99;
    EXPECT_EQ(send<int>(player, "isPlaying"), 1);
    EXPECT_TRUE(shown(player));
    clock_now += 0.02;
    EXPECT_EQ(send<int>(player, "isPlaying"), 0);
    EXPECT_FALSE(shown(player));
    EXPECT_EQ(flag(player, "playing"), NO);
    EXPECT_EQ(flag(player, "paused"), NO);

    // Later polls leave the view and the player alone.
    [window setFrame:kLandscape];
    EXPECT_EQ(send<int>(player, "isPlaying"), 0);
    EXPECT_TRUE(CGRectEqualToRect([view_of(player) frame], kPortrait));
    [player release];
}

TEST_F(VideoPlayerTest, PausedPlayerIsLeftAlone) {
    const std::string path = file("short.wav");
    id player = start(path);

    clock_now += 1.5;
    send(player, "pause");
    // Past the movie's end on the clock, and the device turned: a paused
    // player still answers 1 and its view keeps its frame.
    clock_now += 10;
    [window setFrame:kLandscape];
    EXPECT_EQ(send<int>(player, "isPlaying"), 1);
    EXPECT_TRUE(CGRectEqualToRect([view_of(player) frame], kPortrait));

    // The movie resumes where it was paused: half a second is left.
    send(player, "unpause");
    clock_now += 0.4;
    EXPECT_EQ(send<int>(player, "isPlaying"), 1);
    EXPECT_TRUE(CGRectEqualToRect([view_of(player) frame], kLandscape));
    clock_now += 0.2;
    EXPECT_EQ(send<int>(player, "isPlaying"), 0);
    [player release];
}

TEST_F(VideoPlayerTest, PollFitsTheViewToTheTurnedWindow) {
    const std::string path = file("short.wav");
    id player = start(path);

    const CGRect frames[] = {kLandscape, CGRectMake(0, 20, 320, 460), kPortrait};
    for (const CGRect& frame : frames) {
        [window setFrame:frame];
        EXPECT_EQ(send<int>(player, "isPlaying"), 1);
        EXPECT_TRUE(CGRectEqualToRect([view_of(player) frame], frame));
    }
    [player release];
}

TEST_F(VideoPlayerTest, UnplayableFileStopsOnTheFirstPoll) {
    const std::string missing = (*media / "missing.mp4").string();
    const std::string names[] = {file("broken.mp4"), file("no-decoder.wav"), missing};
    for (const std::string& path : names) {
        SCOPED_TRACE(path);
        id player = start(path);
        // Not reported by the initialiser: the movie shows until the poll.
        ASSERT_NE(player, nil);
        EXPECT_TRUE(shown(player));
        NSError* error = [av_player_of(player) error];
        ASSERT_NE(error, nil);
        EXPECT_TRUE([[error domain] isEqualToString:AVPlayerErrorDomain]);

        EXPECT_EQ(send<int>(player, "isPlaying"), 0);
        EXPECT_FALSE(shown(player));
        EXPECT_EQ(flag(player, "playing"), NO);
        [player release];
    }
}

TEST_F(VideoPlayerTest, WithoutAWindowToShowItTheMoviePlaysUnseen) {
    [window release];
    window = nil;
    const std::string path = file("short.wav");
    // First with no key window at all, then with a key window that holds no view.
    for (bool key_window : {false, true}) {
        SCOPED_TRACE(key_window ? "empty key window" : "no key window");
        UIWindow* empty = [[UIWindow alloc] initWithFrame:kLandscape];
        if (key_window) [empty makeKeyAndVisible];
        id player = start(path);
        ASSERT_NE(player, nil);

        EXPECT_EQ([view_of(player) superview], nil);
        EXPECT_TRUE(CGRectEqualToRect([view_of(player) frame], key_window ? kLandscape : CGRectZero));
        EXPECT_EQ(send<int>(player, "isPlaying"), 1);
        clock_now += 3;
        EXPECT_EQ(send<int>(player, "isPlaying"), 0);
        [player release];
        [empty release];
        EXPECT_EQ([[UIApplication sharedApplication] keyWindow], nil);
    }
}

TEST_F(VideoPlayerTest, PathMustBeUtf8) {
    // Left to us: no path, or one that is not UTF-8, makes no player.
    const char* const paths[] = {nullptr, "\xff\xfe.mp4"};
    for (const char* path : paths) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(make_player(path), nil);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST_F(VideoPlayerTest, DestroyingThePlayerReleasesWhatItHolds) {
    const std::string path = file("short.wav");
    const NSUInteger window_count = [window retainCount];
    id player = start(path);
    AVPlayer* av_player = [av_player_of(player) retain];
    EXPECT_GT([window retainCount], window_count);

    send(player, "stop");
    [player release];
    EXPECT_EQ([window retainCount], window_count);
    // Ours is the last reference: the view and its layer went with the player.
    EXPECT_EQ([av_player retainCount], 1u);
    [av_player release];
}

}  // namespace
