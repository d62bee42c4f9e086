// The gradients a decoder makes, found among the blocks it takes and
// mended before it paints with them.
#include "src/gorble_sdl2/image/image_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace gorble_sdl2 {
namespace {

// A transform's entries are kept within this.  A pixel's position (under
// 2^16 on either axis) times such an entry, three such terms summed and
// scaled by the table's 255, stays within a float's range: no sum is then
// infinity less infinity, which is no number, and no index is worked out
// from one.  A gradient that steep spans a 2^-64th of a pixel; it paints
// as before.
constexpr float kSteepest = 0x1p64f;

float read_float(const unsigned char* at) {
    float v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void write_float(unsigned char* at, float v) { std::memcpy(at, &v, sizeof v); }

}  // namespace

void gradient_layout::mend(void* p, std::size_t size) const {
    auto* bytes = static_cast<unsigned char*>(p);
    // A number that is none stands for nothing the file meant: it is 0.
    for (std::size_t i = 0; i < transform; i++) {
        const float v = read_float(bytes + i * sizeof(float));
        write_float(bytes + i * sizeof(float), std::isnan(v) ? 0.0f : std::clamp(v, -kSteepest, kSteepest));
    }
    // The table is filled between the stops' positions, each taken as an
    // index: the decoder keeps every other number in the table's range.
    const std::size_t stops = (size - head) / stop;
    for (std::size_t i = 0; i < stops; i++) {
        unsigned char* offset = bytes + head + i * stop + offset_at;
        if (std::isnan(read_float(offset))) write_float(offset, 0.0f);
    }
    // The decoder fills the table from a gradient of one stop as if it had
    // 256, reading far past the block; one of two equal stops it paints as
    // that stop, as a gradient of one stop is painted.  The second lies in
    // the block's slack.
    if (stops == 1) {
        std::memcpy(bytes + size, bytes + head, stop);
        const int two = 2;
        std::memcpy(bytes + count_at, &two, sizeof two);
    }
}

void gradient_mends::taken(void* p, std::size_t size, bool from_malloc) {
    if (!p) return;
    if (!file_taken_ || file_moving_) {
        file_ = p;
        file_taken_ = true;
        file_moving_ = false;
    }
    recent_[2] = recent_[1];
    recent_[1] = recent_[0];
    recent_[0] = {p, size, from_malloc && layout_.may_be(size)};
}

void gradient_mends::gone(void* p, bool moved) {
    for (block& b : recent_)
        if (b.p == p) b = {};
    if (!layout_.used() || !p) return;
    found_.erase(p);
    if (p != file_) return;
    if (moved) {
        file_moving_ = true;
        return;
    }
    // The file is read: every gradient is as the decoder paints it.
    file_ = nullptr;
    for (const auto& [gradient, size] : found_) layout_.mend(gradient, size);
    found_.clear();
}

void gradient_mends::mend_newest() {
    block& newest = recent_[0];
    newest.pending = false;
    const auto* bytes = static_cast<const unsigned char*>(newest.p);
    int count;
    std::memcpy(&count, bytes + layout_.count_at, sizeof count);
    if (count < 0 || std::size_t(count) != (newest.size - layout_.head) / layout_.stop) return;
    const auto address = std::uintptr_t(newest.p);
    auto holds_it = [address](const block& b) {
        const auto* words = static_cast<const unsigned char*>(b.p);
        for (std::size_t at = 0; words && at + sizeof address <= b.size; at += sizeof address) {
            std::uintptr_t word;
            std::memcpy(&word, words + at, sizeof word);
            if (word == address) return true;
        }
        return false;
    };
    if (!holds_it(recent_[1]) && !holds_it(recent_[2])) return;
    // While the file is being read, the decoder is still to work on it.
    if (file_) {
        try {
            found_.emplace(newest.p, newest.size);
            return;
        } catch (...) {
            // Mended as it stands: in range, if not as it is painted.
        }
    }
    layout_.mend(newest.p, newest.size);
}

}  // namespace gorble_sdl2
