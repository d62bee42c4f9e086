// Row loops of premultiply in portable SIMD with the instruction set chosen
// at run time, and the box pass around them.  Per colour byte c with alpha a:
//   (c * a + a) >> 8 = ((c + 1) * a) >> 8, at most 65,280
// so it is worked on in a 16-bit lane: the low byte of a lane after masking,
// the high byte after a shift, each multiplied by its pixel's alpha spread
// into both halves of the pixel word.  Byte 0 is the low byte of the word.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tavik/gl/premultiply_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <bit>
#include <cstring>

#include "tavik/gl/premultiply_vector.h"

HWY_BEFORE_NAMESPACE();
namespace tavik::gl::gltexture_module::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<uint32_t>;
using V32 = hn::Vec<D32>;

#if HWY_TARGET == HWY_SCALAR
// No vectors of 16-bit halves here: the same arithmetic a pixel at a time.
HWY_INLINE uint32_t premultiplied(uint32_t p) {
    const uint32_t a = p >> 24;
    uint32_t out = p & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) out |= ((((p >> shift) & 0xFF) + 1) * a >> 8) << shift;
    return out;
}

void PremultiplyRow(const uint8_t* src, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t p;
        std::memcpy(&p, src + 4 * i, 4);
        p = premultiplied(p);
        std::memcpy(dst + 4 * i, &p, 4);
    }
}

void OpaqueRow(const uint8_t* src, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t p;
        std::memcpy(&p, src + 4 * i, 4);
        p |= 0xFF000000u;
        std::memcpy(dst + 4 * i, &p, 4);
    }
}

#else
HWY_INLINE V32 premultiplied(V32 p) {
    const D32 d32;
    const hn::Repartition<uint16_t, D32> d16;
    const V32 a = hn::ShiftRight<24>(p);
    const auto a16 = hn::BitCast(d16, hn::Or(a, hn::ShiftLeft<16>(a)));
    const auto p16 = hn::BitCast(d16, p);
    const auto one = hn::Set(d16, 1);
    const auto low = hn::ShiftRight<8>(hn::Mul(hn::Add(hn::And(p16, hn::Set(d16, 0x00FF)), one), a16));
    const auto high = hn::And(hn::Mul(hn::Add(hn::ShiftRight<8>(p16), one), a16), hn::Set(d16, 0xFF00));
    const V32 colour = hn::BitCast(d32, hn::Or(low, high));
    const V32 alpha_byte = hn::Set(d32, 0xFF000000u);
    return hn::Or(hn::AndNot(alpha_byte, colour), hn::And(p, alpha_byte));
}

HWY_INLINE V32 opaque(V32 p) { return hn::Or(p, hn::Set(D32(), 0xFF000000u)); }

// Whole vectors, then the rest in a local vector's worth of pixels.
template <class Word>
HWY_INLINE void row(const uint8_t* src, uint8_t* dst, size_t n, const Word& word) {
    const D32 d32;
    const size_t lanes = hn::Lanes(d32);
    auto* sp = reinterpret_cast<const uint32_t*>(src);
    auto* dp = reinterpret_cast<uint32_t*>(dst);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(word(hn::LoadU(d32, sp + i)), d32, dp + i);
    if (i == n) return;
    HWY_ALIGN uint32_t rest[HWY_MAX_BYTES / 4] = {};
    std::memcpy(rest, sp + i, (n - i) * 4);
    hn::Store(word(hn::Load(d32, rest)), d32, rest);
    std::memcpy(dp + i, rest, (n - i) * 4);
}

void PremultiplyRow(const uint8_t* src, uint8_t* dst, size_t n) {
    row(src, dst, n, [](V32 p) { return premultiplied(p); });
}
void OpaqueRow(const uint8_t* src, uint8_t* dst, size_t n) {
    row(src, dst, n, [](V32 p) { return opaque(p); });
}
#endif

}  // namespace tavik::gl::gltexture_module::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavik::gl::gltexture_module {

static_assert(std::endian::native == std::endian::little, "pixel words are read little-endian");

HWY_EXPORT(PremultiplyRow);
HWY_EXPORT(OpaqueRow);

void premultiply_row(const uint8_t* src, uint8_t* dst, size_t n) { HWY_DYNAMIC_DISPATCH(PremultiplyRow)(src, dst, n); }
void opaque_row(const uint8_t* src, uint8_t* dst, size_t n) { HWY_DYNAMIC_DISPATCH(OpaqueRow)(src, dst, n); }

void run_premultiply(const premultiply_job& j) {
    const std::size_t row_bytes = static_cast<std::size_t>(j.w) * 4;
    const int c0 = j.columns.lead, c1 = j.w - j.columns.trail;
    auto* const kernel = j.alpha ? premultiply_row : opaque_row;
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(j.w - 1) * 4;  // a row's last pixel
    for (int r = j.rows.lead; r < j.h - j.rows.trail; r++) {
        const std::uint8_t* src =
            j.pixels + static_cast<std::ptrdiff_t>(j.y + r) * j.pitch + static_cast<std::ptrdiff_t>(j.x + c0) * 4;
        std::uint8_t* dst = j.out + r * row_bytes + static_cast<std::ptrdiff_t>(c0) * 4;
        if (c1 > c0) kernel(src, dst, static_cast<std::size_t>(c1 - c0));
        // Pixels outside the surface are never read; zeroed, so that no
        // stale memory reaches the string before the border fill.
        if (j.columns.lead) std::memset(j.out + r * row_bytes, 0, 4);
        if (j.columns.trail) std::memset(j.out + r * row_bytes + last, 0, 4);
    }
    if (j.rows.lead) std::memset(j.out, 0, row_bytes);
    if (j.rows.trail) std::memset(j.out + (j.h - 1) * row_bytes, 0, row_bytes);

    if (j.w == 0 || j.h == 0) return;
    if (j.left)
        for (int r = 0; r < j.h; r++) std::memcpy(j.out + r * row_bytes, j.out + r * row_bytes + 4, 4);
    if (j.right)
        for (int r = 0; r < j.h; r++) std::memcpy(j.out + r * row_bytes + last, j.out + r * row_bytes + last - 4, 4);
    if (j.top) std::memcpy(j.out, j.out + row_bytes, row_bytes);
    if (j.bottom) std::memcpy(j.out + (j.h - 1) * row_bytes, j.out + (j.h - 2) * row_bytes, row_bytes);
}

}  // namespace tavik::gl::gltexture_module
#endif
