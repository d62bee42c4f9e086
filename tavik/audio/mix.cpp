// The mixing callback: SDL's audio thread runs it with the audio lock held.
// Every unpaused channel's playing stream is read, panned and scaled by its
// secondary volume, then added into the output with its fade or volume; a
// stream that ends hands over to the queued one within the same buffer.
// Per-sample work is integer arithmetic; floating point is used once per
// block of 32 frames, for the two pan gains.
#include "tavik/audio/sound_core.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tavik::audio {
namespace {

constexpr int gain_block = 32;  // frames between two changes of the pan gains

// One read of decoded audio; a plain pointer, so that nothing here is torn
// down while the audio thread may still run at exit.
Sint16* scratch;
int scratch_bytes;

bool reserve_scratch(int bytes) {
    if (bytes <= scratch_bytes) return true;
    void* grown = std::realloc(scratch, bytes);
    if (!grown) return false;
    scratch = static_cast<Sint16*>(grown);
    scratch_bytes = bytes;
    return true;
}

// The per-sample kernels are written for the vectoriser; GCC's cheapest cost
// model at -O2 refuses loops that need a remainder, so these few ask it for
// the full one (clang has no such option).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

// sample x gain >> 8 over interleaved frames; the shift rounds down.  The
// gains are at most 256.
void scale_frames(Sint16* samples, int count, Sint16 left, Sint16 right) {
    for (std::ptrdiff_t j = 0; j < count; j++) {
        samples[2 * j] = static_cast<Sint16>((samples[2 * j] * left) >> 8);
        samples[2 * j + 1] = static_cast<Sint16>((samples[2 * j + 1] * right) >> 8);
    }
}

// A whole block: a trip count the compiler sees.
void scale_block(Sint16* samples, Sint16 left, Sint16 right) { scale_frames(samples, gain_block, left, right); }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// Pan and secondary volume, in place over whole frames.
void pan(MixChannel& c, Sint16* samples, int frames) {
    for (int j = 0; j < frames;) {
        float p = ramp_value(c.pan_start, c.pan_end, c.pan_length, c.pan_done);
        float v = ramp_value(c.secondary_volume_start, c.secondary_volume_end, c.secondary_volume_length,
                             c.secondary_volume_done);
        if (p == 0.0f && v == 1.0f) {
            // A neutral block costs nothing, and counts whole.
            c.pan_done += gain_block;
            c.secondary_volume_done += gain_block;
            j += gain_block;
            continue;
        }
        float g = v * 256.0f;
        Sint16 left, right;
        if (p < 0) {
            left = static_cast<Sint16>(g);
            right = static_cast<Sint16>((1.0 + p) * g);
        } else {
            left = static_cast<Sint16>((1.0 - p) * g);
            right = static_cast<Sint16>(g);
        }
        int count = std::min(gain_block, frames - j);
        c.pan_done += count;
        c.secondary_volume_done += count;
        Sint16* block = samples + 2 * static_cast<std::ptrdiff_t>(j);
        if (count == gain_block) scale_block(block, left, right);
        else scale_frames(block, count, left, right);
        j += count;
    }
}

// out += in × gain / 16384, clamped to 16 bits; the division truncates
// toward zero.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

// Gain is Sint16 where it fits, so that the products are the 16-bit
// widening multiplies every vector unit has.
template <class Gain>
void add_scaled_by(Sint16* __restrict out, const Sint16* __restrict in, int count, Gain gain) {
    for (int i = 0; i < count; i++)
        out[i] = static_cast<Sint16>(std::clamp(out[i] + in[i] * gain / 16384, -32768, 32767));
}

void add_scaled(Sint16* __restrict out, const Sint16* __restrict in, int count, int gain) {
    if (gain <= 32767) add_scaled_by(out, in, count, static_cast<Sint16>(gain));
    else add_scaled_by(out, in, count, gain);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// Mixes bytes of the scratch into out with the channel's fade or volume.
void mix_faded(MixChannel& c, Sint16* out, const Sint16* in, int bytes) {
    if (!c.fade_step) {
        add_scaled(out, in, bytes / 2, c.volume);
        return;
    }
    int done = 0;
    while (done < bytes) {
        int a = c.fade_step - c.fade_off;
        if (a <= 0) {
            c.fade_off = 0;
            c.fade_vol = std::max(0, c.fade_vol + c.fade_delta);
            if (c.fade_vol >= c.volume) {
                c.fade_vol = c.volume;
                c.fade_step = 0;
                add_scaled(out + done / 2, in + done / 2, (bytes - done) / 2, c.volume);
                return;
            }
            continue;
        }
        int n = std::min(a, bytes - done);
        add_scaled(out + done / 2, in + done / 2, n / 2, c.fade_vol);
        c.fade_off += n;
        done += n;
    }
}

void mix_channel(MixChannel& c, Uint8* out, int len) {
    int filled = 0;
    while (filled < len && c.playing.stream) {
        int n = media_read_audio(c.playing.stream, reinterpret_cast<Uint8*>(scratch), len - filled);
        if (n == 0 || c.stop_bytes == 0) {
            end_stream(c);
            continue;
        }
        int m = c.stop_bytes != -1 && c.stop_bytes < n ? c.stop_bytes : n;
        if (m >= frame_bytes) pan(c, scratch, m / frame_bytes);
        mix_faded(c, reinterpret_cast<Sint16*>(out + filled), scratch, m);
        filled += m;
        if (c.stop_bytes != -1) c.stop_bytes -= m;
        // A stream longer than 32 bits of bytes (over 3 hours) stays at
        // the last position they count.
        c.pos = c.pos > std::numeric_limits<int>::max() - m ? std::numeric_limits<int>::max() : c.pos + m;
    }
}

}  // namespace

void SDLCALL audio_callback(void*, Uint8* out, int len) {
    std::memset(out, 0, len);
    // Streams hand out whole frames only.
    len &= ~(frame_bytes - 1);
    if (len < 1 || !reserve_scratch(len)) return;
    table_hold held;
    for (int i = 0; i < channel_count(); i++) {
        MixChannel& c = channel_record(i);
        if (c.playing.stream && !c.paused) mix_channel(c, out, len);
    }
}

}  // namespace tavik::audio
