// The pixel operations of _tavik on 1920x1080 32-bit surfaces, beside a
// memcpy of the same surface and, each, beside the nearest operation of
// two tuned C libraries (libyuv's ARGB rows, pixman's compositor) in the
// same run: compare the ratios, not the times.  Only this program links
// the two libraries.
#include "native/pixels/pixels.h"
#include "native/pixels/vector.h"

#include <benchmark/benchmark.h>
#include <hwy/aligned_allocator.h>
#include <hwy/targets.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

namespace px = tavik::pixels;

constexpr int kWidth = 1920, kHeight = 1080;

struct surface {
    std::vector<std::uint8_t> bytes;
    px::view view;

    surface(int w, int h, unsigned seed) : bytes(std::size_t(w) * 4 * h) {
        std::mt19937 random(seed);
        for (auto& b : bytes) b = std::uint8_t(random());
        view = {bytes.data(), w, h, w * 4};
    }
};

surface& source() {
    static surface s(kWidth, kHeight, 1);
    return s;
}
surface& other() {
    static surface s(kWidth, kHeight, 2);
    return s;
}
surface& target() {
    static surface s(kWidth, kHeight, 3);
    return s;
}
// The largest scaled size.
surface& large() {
    static surface s(2560, 1440, 6);
    return s;
}

void BM_memcpy(benchmark::State& state) {
    for (auto _ : state) {
        std::memcpy(target().bytes.data(), source().bytes.data(), source().bytes.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_memcpy);

void BM_map(benchmark::State& state) {
    std::uint8_t table[256];
    for (int i = 0; i < 256; i++) table[i] = std::uint8_t(255 - i);
    for (auto _ : state) px::map32(source().view, target().view, table, table, table, table);
}
BENCHMARK(BM_map);

// libyuv's table map works in place: a copy of the source first.
void BM_map_libyuv_ARGBColorTable_and_copy(benchmark::State& state) {
    std::uint8_t table[4 * 256];
    for (int i = 0; i < 4 * 256; i++) table[i] = std::uint8_t(255 - i / 4);
    for (auto _ : state) {
        std::memcpy(target().bytes.data(), source().bytes.data(), source().bytes.size());
        libyuv::ARGBColorTable(target().bytes.data(), kWidth * 4, table, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_map_libyuv_ARGBColorTable_and_copy);

// The plain loop map falls back to, for the ratio of the two.
void BM_map_plain(benchmark::State& state) {
    std::uint32_t words[4 * 256];
    for (int i = 0; i < 256; i++)
        for (int k = 0; k < 4; k++) words[256 * k + i] = std::uint32_t(255 - i) << (8 * k);
    for (auto _ : state) px::portable::map32(source().view, target().view, words);
}
BENCHMARK(BM_map_plain);

void BM_linmap(benchmark::State& state) {
    for (auto _ : state) px::linmap32(source().view, target().view, 200, 256, 128, 300);
}
BENCHMARK(BM_linmap);

void BM_linmap_libyuv_ARGBShade(benchmark::State& state) {
    for (auto _ : state) {
        libyuv::ARGBShade(source().bytes.data(), kWidth * 4, target().bytes.data(), kWidth * 4, kWidth, kHeight,
                          0xC8FF80FFu);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_linmap_libyuv_ARGBShade);

void BM_blend(benchmark::State& state) {
    for (auto _ : state) px::blend32(source().view, other().view, target().view, 100);
}
BENCHMARK(BM_blend);

// The same operation: a + (b - a) * 100 / 256 per byte.
void BM_blend_libyuv_ARGBInterpolate(benchmark::State& state) {
    for (auto _ : state) {
        libyuv::ARGBInterpolate(source().bytes.data(), kWidth * 4, other().bytes.data(), kWidth * 4,
                                target().bytes.data(), kWidth * 4, kWidth, kHeight, 100);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_blend_libyuv_ARGBInterpolate);

void BM_imageblend(benchmark::State& state) {
    std::uint8_t table[256];
    for (int i = 0; i < 256; i++) table[i] = std::uint8_t(i);
    static surface image(kWidth, kHeight, 4);
    for (auto _ : state) px::imageblend32(source().view, other().view, target().view, image.view, 3, table);
}
BENCHMARK(BM_imageblend);

// Halving and two enlargements, plain mode, the whole source each time.
// At exactly half the size the peer below averages boxes of 2x2 pixels
// instead of blending by weights; one pixel wider (961x540) it runs its
// bilinear rows, the operation this one is.
void BM_bilinear(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const px::view scaled{large().bytes.data(), w, h, w * 4};
    const px::scale_area area{0, 0, kWidth, kHeight, 0, 0, float(w), float(h)};
    for (auto _ : state) px::scale<4>(source().view, scaled, false, area);
}
BENCHMARK(BM_bilinear)->Args({960, 540})->Args({961, 540})->Args({1280, 720})->Args({2560, 1440});

void BM_bilinear_libyuv_ARGBScale(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    for (auto _ : state) {
        libyuv::ARGBScale(source().bytes.data(), kWidth * 4, kWidth, kHeight, large().bytes.data(), w * 4, w, h,
                          libyuv::kFilterBilinear);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_bilinear_libyuv_ARGBScale)->Args({960, 540})->Args({961, 540})->Args({1280, 720})->Args({2560, 1440});

// Halving, for the runs on each instruction set.
void BM_bilinear_half(benchmark::State& state) {
    const px::view half{large().bytes.data(), kWidth / 2, kHeight / 2, kWidth * 2};
    const px::scale_area area{0, 0, kWidth, kHeight, 0, 0, kWidth / 2.0f, kHeight / 2.0f};
    for (auto _ : state) px::scale<4>(source().view, half, false, area);
}

// A rotation by 30 degrees about the centre, covering most of the target.
px::affine rotation() {
    const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
    const float cx = kWidth / 2.0f, cy = kHeight / 2.0f;
    return {cx - c * cx + s * cy, cy - s * cx - c * cy, c, s, -s, c};
}

void BM_transform_rotate(benchmark::State& state) {
    const px::affine m = rotation();
    for (auto _ : state) px::transform32(source().view, target().view, m, 24, 1.0f, false);
}
BENCHMARK(BM_transform_rotate);

// The same rotation drawn over the target with bilinear samples.
void BM_transform_rotate_pixman_OVER_bilinear(benchmark::State& state) {
    const px::affine m = rotation();
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                   reinterpret_cast<std::uint32_t*>(source().bytes.data()), kWidth * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                   reinterpret_cast<std::uint32_t*>(target().bytes.data()), kWidth * 4);
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = pixman_double_to_fixed(m.xdx);
    t.matrix[0][1] = pixman_double_to_fixed(m.xdy);
    t.matrix[0][2] = pixman_double_to_fixed(m.corner_x);
    t.matrix[1][0] = pixman_double_to_fixed(m.ydx);
    t.matrix[1][1] = pixman_double_to_fixed(m.ydy);
    t.matrix[1][2] = pixman_double_to_fixed(m.corner_y);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(BM_transform_rotate_pixman_OVER_bilinear);

// The same sampling with the source read in order: what the pixel work
// costs without the rotation's scattered reads.
void BM_transform_identity(benchmark::State& state) {
    const px::affine m{0, 0, 1, 0, 0, 1};
    for (auto _ : state) px::transform32(source().view, target().view, m, 24, 1.0f, true);
}
BENCHMARK(BM_transform_identity);

void BM_blur_radius8(benchmark::State& state) {
    static surface work(kWidth, kHeight, 5);
    const px::box_sizes sizes = px::blur_boxes(8.0f);
    for (auto _ : state) {
        px::linblur<4>(source().view, work.view, int(sizes.radius[0]), false);
        px::linblur<4>(work.view, target().view, int(sizes.radius[0]), true);
        for (int k = 1; k < 3; k++) {
            px::linblur<4>(target().view, work.view, int(sizes.radius[k]), false);
            px::linblur<4>(work.view, target().view, int(sizes.radius[k]), true);
        }
    }
}
BENCHMARK(BM_blur_radius8);

// A box blur of both axes at once, three times for the likeness of a
// Gaussian that the six passes give.
void BM_blur_radius8_libyuv_ARGBBlur_x3(benchmark::State& state) {
    static surface work(kWidth, kHeight, 5);
    auto sums = hwy::AllocateAligned<std::int32_t>(std::size_t(kWidth) * 4 * (kHeight + 1));
    for (auto _ : state) {
        libyuv::ARGBBlur(source().bytes.data(), kWidth * 4, work.bytes.data(), kWidth * 4, sums.get(), kWidth * 4,
                         kWidth, kHeight, 8);
        libyuv::ARGBBlur(work.bytes.data(), kWidth * 4, target().bytes.data(), kWidth * 4, sums.get(), kWidth * 4,
                         kWidth, kHeight, 8);
        libyuv::ARGBBlur(target().bytes.data(), kWidth * 4, work.bytes.data(), kWidth * 4, sums.get(), kWidth * 4,
                         kWidth, kHeight, 8);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_blur_radius8_libyuv_ARGBBlur_x3);

void BM_colormatrix(benchmark::State& state) {
    const float c[20] = {0.393f, 0.769f, 0.189f, 0, 0, 0.349f, 0.686f, 0.168f, 0, 0,
                         0.272f, 0.534f, 0.131f, 0, 0, 0,      0,      0,      1, 0};
    for (auto _ : state) px::colormatrix32(source().view, target().view, c);
}
BENCHMARK(BM_colormatrix);

// The same sepia matrix in its 1/64 steps.
void BM_colormatrix_libyuv_ARGBColorMatrix(benchmark::State& state) {
    const std::int8_t c[16] = {25, 49, 12, 0, 22, 44, 11, 0, 17, 34, 8, 0, 0, 0, 0, 64};
    for (auto _ : state) {
        libyuv::ARGBColorMatrix(source().bytes.data(), kWidth * 4, target().bytes.data(), kWidth * 4, c, kWidth,
                                kHeight);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_colormatrix_libyuv_ARGBColorMatrix);

// Every coefficient in use: no term left out.
void BM_colormatrix_full(benchmark::State& state) {
    const float c[20] = {0.393f, 0.769f, 0.189f, 0.1f, 0.05f, 0.349f, 0.686f, 0.168f, 0.1f,  -0.05f,
                         0.272f, 0.534f, 0.131f, 0.1f, 0.02f, 0.01f,  0.02f,  0.03f,  0.94f, 0.01f};
    for (auto _ : state) px::colormatrix32(source().view, target().view, c);
}
BENCHMARK(BM_colormatrix_full);

// The operations of the speed targets once more on every instruction set
// this machine has, the vector code dispatched to that one only.
template <void (*Bench)(benchmark::State&)>
void on_target(benchmark::State& state, std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    Bench(state);
    hwy::SetSupportedTargetsForTest(0);
}

const bool registered_per_target = [] {
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        const std::string name = std::string("/") + hwy::TargetName(target);
        benchmark::RegisterBenchmark(("BM_map" + name).c_str(), on_target<BM_map>, target);
        benchmark::RegisterBenchmark(("BM_linmap" + name).c_str(), on_target<BM_linmap>, target);
        benchmark::RegisterBenchmark(("BM_blend" + name).c_str(), on_target<BM_blend>, target);
        benchmark::RegisterBenchmark(("BM_bilinear_half" + name).c_str(), on_target<BM_bilinear_half>, target);
        benchmark::RegisterBenchmark(("BM_transform_rotate" + name).c_str(), on_target<BM_transform_rotate>, target);
        benchmark::RegisterBenchmark(("BM_colormatrix" + name).c_str(), on_target<BM_colormatrix>, target);
    }
    return true;
}();

}  // namespace
