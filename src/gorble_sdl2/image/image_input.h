// Reading an image file's header: checked reads at offsets of the file, the
// file read forward from its stream's position, and the byte orders.
// Private to the size reader's sources and the guards.
#pragma once

#include "src/gorble_sdl2/image/image_streams.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace gorble_sdl2::header_walk {

// No header is looked for past this offset, nor past the stream's end when
// it tells one: the reader is an early, cheap refusal, and what it cannot
// see is bounded as the decoder allocates it.
constexpr std::int64_t kFarthestRead = std::int64_t(1) << 20;

// The file from the stream's position, read at offsets: every read checked,
// none past what the walk looks as far as.
class header {
public:
    explicit header(SDL_RWops* rw) : rw_(rw), start_(SDL_RWtell(rw)), size_(SDL_RWsize(rw)) {
        look_as_far_as(kFarthestRead);
        SDL_RWseek(rw_, start_, RW_SEEK_SET);
    }

    void look_as_far_as(std::int64_t farthest) {
        limit_ = size_ >= 0 ? std::min<std::int64_t>(farthest, size_ - start_) : farthest;
    }
    ~header() { SDL_RWseek(rw_, start_, RW_SEEK_SET); }
    header(const header&) = delete;
    header& operator=(const header&) = delete;

    bool usable() const { return start_ >= 0; }

    // Where the file starts in its stream: a reader that seeks to an
    // offset the file gives seeks to that position of the stream.
    std::int64_t start() const { return start_; }

    // One of the image library's format tests, from the start of the file.
    bool is(int(SDLCALL* test)(SDL_RWops*)) {
        SDL_RWseek(rw_, start_, RW_SEEK_SET);
        return test(rw_) != 0;
    }

    // The bytes the file holds from `offset` on, as far as the stream tells.
    std::int64_t left_at(std::int64_t offset) const {
        const std::int64_t end =
            size_ >= 0 ? std::min<std::int64_t>(size_ - start_, kLargestImageFile) : kLargestImageFile;
        return std::max<std::int64_t>(end - offset, 0);
    }

    // Up to `n` bytes at `offset` from the start of the file: how many.
    std::size_t read_some(std::int64_t offset, void* out, std::size_t n) {
        if (offset < 0 || offset >= limit_ || SDL_RWseek(rw_, start_ + offset, RW_SEEK_SET) < 0) return 0;
        n = std::size_t(std::min<std::int64_t>(std::int64_t(n), limit_ - offset));
        return SDL_RWread(rw_, out, 1, n);
    }

    // `n` bytes at `offset` from the start of the file.
    bool at(std::int64_t offset, void* out, std::size_t n) { return read_some(offset, out, n) == n; }

private:
    SDL_RWops* rw_;
    Sint64 start_;
    Sint64 size_;
    std::int64_t limit_ = 0;
};

using u8 = unsigned char;
inline std::uint32_t be16(const u8* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
inline std::uint32_t le16(const u8* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
inline std::uint32_t be32(const u8* p) { return be16(p) << 16 | be16(p + 2); }
inline std::uint32_t le32(const u8* p) { return le16(p + 2) << 16 | le16(p); }

// The file from the stream's position, read forward through a buffer.
class input {
public:
    explicit input(SDL_RWops* rw) : rw_(rw), start_(SDL_RWtell(rw)) {}
    ~input() { SDL_RWseek(rw_, start_, RW_SEEK_SET); }
    input(const input&) = delete;
    input& operator=(const input&) = delete;

    bool usable() const { return start_ >= 0; }
    std::int64_t tell() const { return at_; }
    void seek(std::int64_t at) { at_ = at; }

    // All `n` bytes, or false (the position then is past what there was).
    bool read(u8* out, std::size_t n) {
        for (std::size_t i = 0; i < n; i++) {
            if (at_ < buffer_at_ || at_ >= buffer_at_ + buffered_) {
                if (SDL_RWseek(rw_, start_ + at_, RW_SEEK_SET) < 0) return false;
                buffer_at_ = at_;
                buffered_ = std::int64_t(SDL_RWread(rw_, buffer_, 1, sizeof buffer_));
                if (buffered_ == 0) return false;
            }
            out[i] = buffer_[at_ - buffer_at_];
            at_++;
        }
        return true;
    }

    bool is(int(SDLCALL* test)(SDL_RWops*)) {
        SDL_RWseek(rw_, start_, RW_SEEK_SET);
        return test(rw_) != 0;
    }

private:
    SDL_RWops* rw_;
    Sint64 start_;
    std::int64_t at_ = 0;
    std::int64_t buffer_at_ = 0, buffered_ = 0;
    u8 buffer_[4096];
};

}  // namespace gorble_sdl2::header_walk
