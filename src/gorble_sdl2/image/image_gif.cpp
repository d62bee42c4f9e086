// The GIF walk: the size the decoder allocates for, and the LZW codes it
// follows.  The decoder follows each code's chain of prefixes onto a stack
// of 8192 entries and catches only a code that is its own prefix.  Codes
// can build a longer loop (an entry whose prefix is a later entry that was
// reached with a code past the table's end): the walk never ends, the
// stack runs over the pointer that follows it and on through the heap.
#include "src/gorble_sdl2/image/image_gif.h"

#include "src/gorble_sdl2/image/image_bounds.h"
#include "src/gorble_sdl2/image/image_input.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace gorble_sdl2::header_walk {
namespace {

constexpr int kLzwBits = 12;
constexpr int kLzwCodes = 1 << kLzwBits;
constexpr int kLzwStack = 2 * kLzwCodes;

const char* const kLzwLoop = "GIF image data is damaged: its codes loop.";

// The data sub-blocks and code reader of one picture, as the decoder reads
// them; `zero_block` outlives a picture, as the decoder's does.
class lzw {
public:
    lzw(input& in, bool& zero_block, int code_size) : in_(in), zero_block_(zero_block), set_code_size_(code_size) {
        reset();
    }

    // Follows the codes until `pixels` are decoded or the data ends; false
    // when a code's chain would run over the decoder's stack.
    bool decode(std::int64_t pixels) {
        if (pixels <= 0) return true;
        // The first code after the start is taken as it comes.
        int code;
        do {
            code = get_code();
        } while (code == clear_code_);
        if (code < 0) return true;
        first_ = old_ = code;
        if (--pixels == 0) return true;
        for (;;) {
            code = get_code();
            if (code < 0) return true;
            if (code == clear_code_) {
                reset();
                first_ = old_ = get_code();
                if (first_ < 0 || --pixels == 0) return true;
                continue;
            }
            if (code == end_code_) {
                if (!zero_block_) {
                    u8 block[256];
                    while (data_block(block) > 0) {}
                }
                return true;
            }
            const int in_code = code;
            std::int64_t depth = 0;
            if (code >= max_code_) {
                depth++;
                code = old_;
            }
            while (code >= clear_code_) {
                if (code >= kLzwCodes) return true;
                if (++depth > kLzwStack) return false;
                if (code == prefix_[code]) return true;
                code = prefix_[code];
            }
            if (code < 0 || code >= kLzwCodes) return true;
            if (++depth > kLzwStack) return false;
            if (max_code_ < kLzwCodes) {
                prefix_[max_code_] = old_;
                ++max_code_;
                if (max_code_ >= max_code_size_ && max_code_size_ < kLzwCodes) {
                    max_code_size_ *= 2;
                    ++code_size_;
                }
            }
            old_ = in_code;
            pixels -= depth;
            if (pixels <= 0) return true;
        }
    }

private:
    void reset() {
        code_size_ = set_code_size_ + 1;
        clear_code_ = 1 << set_code_size_;
        end_code_ = clear_code_ + 1;
        max_code_size_ = 2 * clear_code_;
        max_code_ = clear_code_ + 2;
        std::fill(std::begin(prefix_), std::end(prefix_), 0);
    }

    int data_block(u8* out) {
        u8 count;
        if (!in_.read(&count, 1)) return -1;
        zero_block_ = count == 0;
        if (count != 0 && !in_.read(out, count)) return -1;
        return count;
    }

    int get_code() {
        if (curbit_ + code_size_ >= lastbit_) {
            if (done_) return -1;
            buffer_[0] = buffer_[last_byte_ >= 2 ? last_byte_ - 2 : 0];
            buffer_[1] = buffer_[last_byte_ >= 1 ? last_byte_ - 1 : 0];
            int count = data_block(buffer_ + 2);
            if (count <= 0) {
                count = 0;
                done_ = true;
            }
            last_byte_ = 2 + count;
            curbit_ = (curbit_ - lastbit_) + 16;
            lastbit_ = (2 + count) * 8;
        }
        int code = 0;
        for (int i = curbit_, j = 0; j < code_size_; ++i, ++j)
            if (i / 8 < int(sizeof buffer_) && (buffer_[i / 8] & (1 << (i % 8)))) code |= 1 << j;
        curbit_ += code_size_;
        return code;
    }

    input& in_;
    bool& zero_block_;
    int set_code_size_, code_size_ = 0, clear_code_ = 0, end_code_ = 0, max_code_size_ = 0, max_code_ = 0;
    int first_ = 0, old_ = 0;
    int curbit_ = 0, lastbit_ = 0, last_byte_ = 0;
    bool done_ = false;
    u8 buffer_[280] = {};
    int prefix_[kLzwCodes];
};

// The rows the decoder fills before it stops, interlaced or not.
std::int64_t rows_decoded(std::int64_t height, bool interlaced) {
    if (!interlaced) return height;
    std::int64_t rows = 0;
    std::int64_t y = 0;
    for (int pass = 0;;) {
        rows++;
        y += pass <= 1 ? 8 : pass == 2 ? 4 : 2;
        if (y >= height) {
            ++pass;
            if (pass > 3) return rows;
            y = pass == 1 ? 4 : pass == 2 ? 2 : 1;
        }
        if (y >= height) return rows;
    }
}

// Extension sub-blocks up to an empty one.
void skip_blocks(input& in, bool& zero_block) {
    for (;;) {
        u8 count, block[256];
        if (!in.read(&count, 1)) return;
        zero_block = count == 0;
        if (count == 0 || !in.read(block, count)) return;
    }
}

}  // namespace

gif_walk walk_gif(SDL_RWops* rw, bool check_codes) {
    gif_walk result{nullptr, false, 0, 0};
    input in(rw);
    if (!in.usable()) return result;
    u8 screen[13];
    if (!in.read(screen, 13)) return result;
    result.width = le16(screen + 6);
    result.height = le16(screen + 8);
    if (screen[10] & 0x80) in.seek(in.tell() + 3 * (std::int64_t(2) << (screen[10] & 7)));
    bool zero_block = false;
    for (;;) {
        u8 c;
        if (!in.read(&c, 1) || c == ';') return result;
        if (c == '!') {
            if (!in.read(&c, 1)) return result;
            skip_blocks(in, zero_block);
            continue;
        }
        if (c != ',') continue;  // the decoder passes over a stray byte
        u8 d[9];
        if (!in.read(d, 9)) return result;
        const std::int64_t w = le16(d + 4), h = le16(d + 6);
        result.width = std::max(result.width, w);
        result.height = std::max(result.height, h);
        if (d[8] & 0x80) in.seek(in.tell() + 3 * (std::int64_t(2) << (d[8] & 7)));
        u8 code_size;
        if (!in.read(&code_size, 1)) return result;
        // A code size the decoder refuses fails this picture before any of
        // its data is read, and the decoder goes on from here; so does a
        // picture too large to allocate, which the size bound refuses.
        if (code_size > kLzwBits) continue;
        if (!within_bounds(w, h)) continue;
        if (w == 0 || h == 0) {
            result.refusal = "GIF image of no size.";
            return result;
        }
        result.image_found = true;
        if (!check_codes) return result;
        lzw codes(in, zero_block, code_size);
        if (!codes.decode(w * rows_decoded(h, d[8] & 0x40))) result.refusal = kLzwLoop;
        return result;  // the decoder stops at the first picture it reads
    }
}

}  // namespace gorble_sdl2::header_walk
