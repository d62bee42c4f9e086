// Streams over the stream a load was handed.
#include "src/gorble_sdl2/image_streams.h"

#include <algorithm>
#include <cstring>

namespace gorble_sdl2 {
namespace {

SDL_RWops* inner_of(SDL_RWops* self) { return static_cast<SDL_RWops*>(self->hidden.unknown.data1); }

size_t SDLCALL read_only_write(SDL_RWops*, const void*, size_t, size_t) {
    SDL_SetError("This stream is read only.");
    return 0;
}

// A stream of the given callbacks over `inner`, with `state` beside it.
SDL_RWops* wrap(SDL_RWops* inner, void* state, Sint64(SDLCALL* size)(SDL_RWops*),
                Sint64(SDLCALL* seek)(SDL_RWops*, Sint64, int),
                size_t(SDLCALL* read)(SDL_RWops*, void*, size_t, size_t), int(SDLCALL* close)(SDL_RWops*)) {
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) {
        SDL_RWclose(inner);
        return nullptr;
    }
    rw->size = size;
    rw->seek = seek;
    rw->read = read;
    rw->write = read_only_write;
    rw->close = close;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = inner;
    rw->hidden.unknown.data2 = state;
    return rw;
}

// ------------------------------------------------------------ bounded

// Reads of the inner stream go in blocks of a step: a decoder that reads a
// byte at a time is served from the block, so a script's file object sees
// one call a step whatever the decoder does.
struct window {
    image_budget* budget;
    Sint64 start;     // the inner stream's position when the load began
    Sint64 inner_at;  // the inner stream's position, or -1 when unknown
    Sint64 taken;     // bytes read from the inner stream so far
    size_t have;      // bytes in the block
    size_t used;      // of them, those handed out
    char block[kImageReadStep];
};

window* window_of(SDL_RWops* self) { return static_cast<window*>(self->hidden.unknown.data2); }

// The position the decoder sees, or -1 when the inner stream never told.
Sint64 logical(const window* w) { return w->inner_at < 0 ? -1 : w->inner_at - Sint64(w->have - w->used); }

// A decoder may read the same bytes again (a header reader, then the
// decoder; a reader that loops): what it takes in all is bounded too.
constexpr Sint64 kLargestReadTotal = 4 * kLargestImageFile;

// Up to `n` bytes from the inner stream, as far as the bound: past it the
// load fails through the budget, but only when the stream has bytes there.
// A position far past a file's end, where a read finds nothing, costs
// nothing.
size_t take(SDL_RWops* self, char* out, size_t n) {
    window* w = window_of(self);
    // Once the load has failed so, nothing more is read for it.
    if (w->budget->exhausted()) return 0;
    const Sint64 at = w->inner_at >= 0 ? w->inner_at - w->start : w->taken;
    const Sint64 left = std::min(kLargestImageFile - at, kLargestReadTotal - w->taken);
    if (left <= 0) {
        char probe;
        outside_image_budget script_code;
        if (w->taken >= kLargestReadTotal || SDL_RWread(inner_of(self), &probe, 1, 1) == 1) {
            w->budget->exhaust();
            SDL_SetError("Image file longer than the largest read (%lld bytes).",
                         static_cast<long long>(kLargestImageFile));
        }
        return 0;
    }
    n = size_t(std::min<Sint64>(Sint64(n), left));
    size_t got;
    {
        outside_image_budget script_code;
        got = SDL_RWread(inner_of(self), out, 1, n);
    }
    w->taken += Sint64(got);
    if (w->inner_at >= 0) w->inner_at += Sint64(got);
    return got;
}

// A stream that cannot tell its size has the bound's: a decoder that reads
// a whole file then takes one buffer for it, rather than growing one step
// at a time.
Sint64 SDLCALL bounded_size(SDL_RWops* self) {
    const Sint64 end = window_of(self)->start + kLargestImageFile;
    outside_image_budget script_code;
    const Sint64 size = SDL_RWsize(inner_of(self));
    return size < 0 ? end : std::min<Sint64>(size, end);
}

Sint64 SDLCALL bounded_seek(SDL_RWops* self, Sint64 offset, int whence) {
    window* w = window_of(self);
    const Sint64 here = logical(w);
    // Within the block (a decoder's tell, or a step back to reread a
    // header) the inner stream is not asked.
    if (here >= 0 && (whence == RW_SEEK_SET || whence == RW_SEEK_CUR)) {
        const Sint64 to = whence == RW_SEEK_SET ? offset : here + offset;
        const Sint64 block_at = w->inner_at - Sint64(w->have);
        if (to >= block_at && to <= w->inner_at) {
            w->used = size_t(to - block_at);
            return to;
        }
    }
    // The inner stream is ahead of the decoder by what the block still holds.
    if (whence == RW_SEEK_CUR) offset -= Sint64(w->have - w->used);
    Sint64 at;
    {
        outside_image_budget script_code;
        at = SDL_RWseek(inner_of(self), offset, whence);
    }
    if (at < 0) {
        // Where a refused seek left the inner stream is unknown.
        if (whence == RW_SEEK_CUR) w->inner_at = -1;
        return -1;
    }
    w->inner_at = at;
    w->have = w->used = 0;
    return at;
}

size_t SDLCALL bounded_read(SDL_RWops* self, void* ptr, size_t size, size_t count) {
    window* w = window_of(self);
    if (size == 0 || count == 0) return 0;
    size_t wanted;
    if (__builtin_mul_overflow(size, count, &wanted)) wanted = SIZE_MAX;
    char* out = static_cast<char*>(ptr);
    size_t got = 0;
    while (got < wanted) {
        if (w->used < w->have) {
            const size_t n = std::min(wanted - got, w->have - w->used);
            std::memcpy(out + got, w->block + w->used, n);
            w->used += n;
            got += n;
            continue;
        }
        // A large read goes straight to the caller, a step at a time.
        if (wanted - got >= kImageReadStep) {
            const size_t read = take(self, out + got, kImageReadStep);
            got += read;
            if (read < kImageReadStep) break;
            continue;
        }
        w->have = take(self, w->block, kImageReadStep);
        w->used = 0;
        if (w->have == 0) break;
    }
    return got / size;
}

int SDLCALL bounded_close(SDL_RWops* self) {
    int rc;
    {
        outside_image_budget script_code;
        rc = SDL_RWclose(inner_of(self));
    }
    SDL_free(window_of(self));
    SDL_FreeRW(self);
    return rc;
}

// ------------------------------------------------------------ zero-filled

Sint64 SDLCALL zero_filled_size(SDL_RWops* self) { return SDL_RWsize(inner_of(self)); }
Sint64 SDLCALL zero_filled_seek(SDL_RWops* self, Sint64 offset, int whence) {
    return SDL_RWseek(inner_of(self), offset, whence);
}
size_t SDLCALL zero_filled_read(SDL_RWops* self, void* ptr, size_t size, size_t count) {
    const size_t got = SDL_RWread(inner_of(self), ptr, size, count);
    if (got < count && size != 0 && ptr) std::memset(static_cast<char*>(ptr) + got * size, 0, (count - got) * size);
    return got;
}
int SDLCALL zero_filled_close(SDL_RWops* self) {
    const int rc = SDL_RWclose(inner_of(self));
    SDL_FreeRW(self);
    return rc;
}

}  // namespace

SDL_RWops* bounded(SDL_RWops* inner, image_budget& budget) {
    auto* w = static_cast<window*>(SDL_malloc(sizeof(window)));
    if (!w) {
        SDL_RWclose(inner);
        return nullptr;
    }
    const Sint64 start = SDL_RWtell(inner);
    w->budget = &budget;
    w->start = std::max<Sint64>(start, 0);
    w->inner_at = start;
    w->taken = 0;
    w->have = w->used = 0;
    SDL_RWops* rw = wrap(inner, w, bounded_size, bounded_seek, bounded_read, bounded_close);
    if (!rw) SDL_free(w);
    return rw;
}

SDL_RWops* zero_filled(SDL_RWops* inner) {
    return wrap(inner, nullptr, zero_filled_size, zero_filled_seek, zero_filled_read, zero_filled_close);
}

}  // namespace gorble_sdl2
