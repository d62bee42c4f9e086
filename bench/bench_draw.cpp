// The surface primitives on a 1000 × 1000 frame: a translucent and an
// opaque filled box and disc, each beside a memcpy of the bytes it covers,
// and 10,000 anti-aliased lines.
#include "src/gorble_sdl2/primitives/primitives.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

namespace gfx = gorble_sdl2::primitives;

// Shared by the frame and the byte counts: boxes run from 0 to kSide - 1, both corners included,
// so one covers 1000 × 1000 pixels, or 4,000,000 bytes.
constexpr int kSide = 1000;

// Made on the first call and kept for the whole run, so the box, disc and line benchmarks all draw
// on one surface, over whatever the earlier iterations left. The fixed seed gives the same
// starting pixels in each run.
SDL_Surface* frame() {
    static SDL_Surface* s = [] {
        SDL_Surface* made = SDL_CreateRGBSurfaceWithFormat(0, kSide, kSide, 32, SDL_PIXELFORMAT_ARGB8888);
        std::mt19937 rng(5);
        auto* p = static_cast<Uint8*>(made->pixels);
        for (int i = 0; i < made->pitch * made->h; ++i) p[i] = Uint8(rng());
        return made;
    }();
    return s;
}

// Pixels a disc of radius 500 covers, counted once by drawing it.
std::size_t disc_pixels() {
    static std::size_t count = [] {
        // A disc centred on 500 with radius 500 reaches from 0 to 1000, which is 1001 pixels, so a
        // side of kSide would cut off its last row and column.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kSide + 1, kSide + 1, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(s, nullptr, 0);
        // Opaque white on a surface cleared to zero: a pixel is nonzero exactly where the disc was
        // drawn, which the loop below counts.
        gfx::filledCircleColor(s, 500, 500, 500, 0xFFFFFFFF);
        std::size_t n = 0;
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) {
                // The pitch is in bytes, so the row is found through a byte pointer before it is
                // read as 32-bit pixels.
                const Uint8* row = static_cast<const Uint8*>(s->pixels) + std::ptrdiff_t(y) * s->pitch;
                n += reinterpret_cast<const Uint32*>(row)[x] != 0;
            }
        SDL_FreeSurface(s);
        return n;
    }();
    return count;
}

// Filling both vectors touches their memory before the timing starts, so the loop measures the
// copy and not first-time page faults.
void copy_bytes(benchmark::State& state, std::size_t bytes) {
    std::vector<Uint8> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}

void BM_memcpy_box(benchmark::State& state) { copy_bytes(state, std::size_t(kSide) * kSide * 4); }
BENCHMARK(BM_memcpy_box)->Unit(benchmark::kMicrosecond);

void BM_box(benchmark::State& state) {
    // The low byte is the alpha: 128 gives 0x3080C080, which blends, and 255 gives 0x3080C0FF,
    // which is opaque.
    const Uint32 color = 0x3080C000u | Uint32(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(gfx::boxColor(frame(), 0, 0, kSide - 1, kSide - 1, color));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 4);
}
BENCHMARK(BM_box)->Arg(128)->Arg(255)->ArgName("alpha")->Unit(benchmark::kMicrosecond);

void BM_memcpy_disc(benchmark::State& state) { copy_bytes(state, disc_pixels() * 4); }
BENCHMARK(BM_memcpy_disc)->Unit(benchmark::kMicrosecond);

void BM_filled_circle(benchmark::State& state) {
    const Uint32 color = 0xC0803000u | Uint32(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(gfx::filledCircleColor(frame(), 500, 500, 500, color));
        benchmark::ClobberMemory();
    }
    // The disc is counted on the first use of disc_pixels(), here after the timed loop, so the
    // counting never enters the measurement.
    state.SetBytesProcessed(state.iterations() * std::int64_t(disc_pixels()) * 4);
}
BENCHMARK(BM_filled_circle)->Arg(128)->Arg(255)->ArgName("alpha")->Unit(benchmark::kMicrosecond);

void BM_aalines(benchmark::State& state) {
    std::mt19937 rng(3);
    // Four coordinates a line (x1, y1, x2, y2), each from 0 to 999, drawn up before the timing.
    // The 10000 must match the item count reported below.
    std::vector<Sint16> ends(std::size_t(4) * 10000);
    for (Sint16& v : ends) v = Sint16(rng() % kSide);
    for (auto _ : state) {
        for (std::size_t i = 0; i < ends.size(); i += 4)
            gfx::aalineRGBA(frame(), ends[i], ends[i + 1], ends[i + 2], ends[i + 3], 200, 100, 50, 255);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_aalines)->Unit(benchmark::kMillisecond);

}  // namespace
