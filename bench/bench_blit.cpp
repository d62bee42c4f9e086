// The blitter on a full-HD frame: the plain alpha path beside SDL's own
// blend and a memcpy of the same bytes, a few blend modes, and the opaque
// copy beside SDL's blits of the same opaque source.
#include "src/gorble_sdl2/blit/blit.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Random colours and alphas; the same pictures for every benchmark.
SDL_Surface* frame(Uint32 format, unsigned seed) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, SDL_BITSPERPIXEL(format), format);
    std::mt19937 rng(seed);
    auto* p = static_cast<Uint8*>(s->pixels);
    for (int i = 0; i < s->pitch * s->h; ++i) p[i] = Uint8(rng());
    return s;
}

struct Frames {
    SDL_Surface* src = frame(SDL_PIXELFORMAT_ARGB8888, 1);
    SDL_Surface* dst = frame(SDL_PIXELFORMAT_ARGB8888, 2);
    SDL_Surface* opaque = frame(SDL_PIXELFORMAT_RGB888, 3);
    // Opaque sources: the destination's layout, another one, 24 bits.
    SDL_Surface* xrgb = frame(SDL_PIXELFORMAT_RGB888, 4);
    SDL_Surface* xbgr = frame(SDL_PIXELFORMAT_BGR888, 5);
    SDL_Surface* rgb24 = frame(SDL_PIXELFORMAT_RGB24, 6);
};
Frames& frames() {
    static Frames f;
    return f;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 4);
}

void BM_memcpy(benchmark::State& state) {
    Frames& f = frames();
    const std::size_t size = std::size_t(f.src->pitch) * kHeight;
    for (auto _ : state) {
        std::memcpy(f.dst->pixels, f.src->pixels, size);
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}
BENCHMARK(BM_memcpy)->Unit(benchmark::kMicrosecond);

void BM_sdl_blend(benchmark::State& state) {
    Frames& f = frames();
    SDL_SetSurfaceBlendMode(f.src, SDL_BLENDMODE_BLEND);
    for (auto _ : state) {
        SDL_Rect to{0, 0, 0, 0};
        benchmark::DoNotOptimize(SDL_BlitSurface(f.src, nullptr, f.dst, &to));
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}
BENCHMARK(BM_sdl_blend)->Unit(benchmark::kMicrosecond);

// flag, and whether the destination has an alpha channel.
void BM_gorble_blit(benchmark::State& state) {
    Frames& f = frames();
    const int flag = int(state.range(0));
    SDL_Surface* dst = state.range(1) ? f.dst : f.opaque;
    for (auto _ : state) {
        SDL_Rect to{0, 0, 0, 0};
        benchmark::DoNotOptimize(gorble_Blit(f.src, nullptr, dst, &to, flag));
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}
BENCHMARK(BM_gorble_blit)
    ->ArgNames({"flag", "dst_alpha"})
    ->Args({0, 1})  // plain alpha compositing
    ->Args({0, 0})
    ->Args({1, 1})   // BLEND_RGB_ADD
    ->Args({3, 1})   // BLEND_RGB_MULT
    ->Args({6, 1})   // BLEND_RGBA_ADD
    ->Args({8, 1})   // BLEND_RGBA_MULT
    ->Args({16, 1})  // BLEND_RGBA_MAX
    ->Args({17, 1})  // BLEND_PREMULTIPLIED
    ->Unit(benchmark::kMicrosecond);

// What Surface.blit did with an opaque source before the copy (blend mode
// blend), and SDL's own copy (blend mode none); whether the destination
// has an alpha channel.
void BM_sdl_opaque(benchmark::State& state) {
    Frames& f = frames();
    SDL_SetSurfaceBlendMode(f.xrgb, state.range(0) ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_Surface* dst = state.range(1) ? f.dst : f.opaque;
    for (auto _ : state) {
        SDL_Rect to{0, 0, 0, 0};
        benchmark::DoNotOptimize(SDL_UpperBlit(f.xrgb, nullptr, dst, &to));
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}
BENCHMARK(BM_sdl_opaque)
    ->ArgNames({"blend", "dst_alpha"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

// The opaque copy Surface.blit now makes: source 0 in the destination's
// colour layout, 1 in another, 2 of 24 bits.
void BM_copy_opaque(benchmark::State& state) {
    Frames& f = frames();
    SDL_Surface* sources[] = {f.xrgb, f.xbgr, f.rgb24};
    SDL_Surface* src = sources[state.range(0)];
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_BLEND);
    SDL_Surface* dst = state.range(1) ? f.dst : f.opaque;
    for (auto _ : state) {
        SDL_Rect to{0, 0, 0, 0};
        benchmark::DoNotOptimize(gorble_sdl2::blit::copy_opaque(src, nullptr, dst, &to));
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}
BENCHMARK(BM_copy_opaque)
    ->ArgNames({"source", "dst_alpha"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
