// The mixing callback over 8 playing channels (half of them panned) for a
// device buffer of 1,024 frames, beside a memcpy of the same bytes; and
// decoding a Vorbis file through a media stream, as a multiple of real time.
#include "tests/embedded.h"
#include "tests/media_maker.h"
#include "tavik/audio/media_stream.h"
#include "tavik/audio/sound_core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int frames = 1024;
constexpr int channels = 8;
constexpr double tone_seconds = 10.0;

std::string media_file(const char* name, const media_maker::options& o) {
    std::string path = std::string("/tmp/tavik_bench_") + name;
    if (!media_maker::make(path.c_str(), o)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return path;
}

void BM_MixCallback(benchmark::State& state) {
    media_maker::options o;
    o.audio_codec = "pcm_s16le";
    o.seconds = 2.0;
    static const std::string wav = media_file("mix.wav", o);
    PyObject* name = PyString_FromString("bench");
    for (int c = 0; c < channels; c++) {
        // A known end far away: once the decoded audio is used up the
        // streams hand out silence for the rest, through the same paths.
        TKS_play(c, SDL_RWFromFile(wav.c_str(), "rb"), wav.c_str(), name, 0, 0, 1, 0.0, 30000.0);
        if (c % 2) TKS_set_pan(c, 0.25f, 0.0f);
    }
    TKS_unpause_all();
    std::vector<Uint8> out(std::size_t(frames) * tavik::audio::frame_bytes);
    for (auto _ : state) {
        tavik::audio::audio_callback(nullptr, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    for (int c = 0; c < channels; c++) TKS_stop(c);
    Py_DECREF(name);
    state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()) * channels);
}
BENCHMARK(BM_MixCallback);

void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<Uint8> from(std::size_t(frames) * 4 * channels, 1), to(std::size_t(frames) * 4 * channels);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(from.size()));
}
BENCHMARK(BM_MemcpySameBytes);

// Opens, decodes and reads out the whole file, the reader taking audio as
// soon as the decode thread has queued some.
void BM_DecodeVorbis(benchmark::State& state) {
    media_maker::options o;
    o.audio_codec = "libvorbis";
    o.seconds = tone_seconds;
    static const std::string ogg = media_file("decode.ogg", o);
    std::vector<Uint8> buffer(65536);
    {
        capi::without_gil unlocked;
        for (auto _ : state) {
            MediaStream* s = media_open(SDL_RWFromFile(ogg.c_str(), "rb"), ogg.c_str());
            media_start_end(s, 0.0, -1.0);
            media_start(s);
            for (;;) {
                int n = static_cast<int>(buffer.size());
                {
                    tavik::audio::mutex_lock lock(s->mutex);
                    while (!(s->ready && (s->queued_samples > 0 || s->audio_done)))
                        SDL_CondWait(s->condition, s->mutex);
                    // Only what is decoded: past it a read would pad with silence.
                    if (!s->audio_done) n = std::min(n, s->queued_samples * 4);
                }
                if (!media_read_audio(s, buffer.data(), n)) break;
            }
            media_close(s);
        }
        tavik::audio::media_wait_threads(10000);
    }
    state.counters["times_real_time"] =
        benchmark::Counter(tone_seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeVorbis)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
