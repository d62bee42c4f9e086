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

struct window {
    image_budget* budget;
    Sint64 start;     // the inner stream's position when the load began
    Sint64 position;  // the inner stream's, as this stream last moved it
};

window* window_of(SDL_RWops* self) { return static_cast<window*>(self->hidden.unknown.data2); }

// A stream that cannot tell its size has the bound's: a decoder that reads
// a whole file then takes one buffer for it, rather than growing one step
// at a time.
Sint64 SDLCALL bounded_size(SDL_RWops* self) {
    const Sint64 end = window_of(self)->start + kLargestImageFile;
    const Sint64 size = SDL_RWsize(inner_of(self));
    return size < 0 ? end : std::min<Sint64>(size, end);
}

Sint64 SDLCALL bounded_seek(SDL_RWops* self, Sint64 offset, int whence) {
    const Sint64 at = SDL_RWseek(inner_of(self), offset, whence);
    if (at >= 0) window_of(self)->position = at;
    return at;
}

size_t SDLCALL bounded_read(SDL_RWops* self, void* ptr, size_t size, size_t count) {
    window* w = window_of(self);
    if (size == 0 || count == 0) return 0;
    size_t wanted;
    if (__builtin_mul_overflow(size, count, &wanted)) wanted = SIZE_MAX;
    const Sint64 left = w->start + kLargestImageFile - w->position;
    if (std::uint64_t(std::max<Sint64>(left, 0)) < wanted) {
        w->budget->exhaust();
        SDL_SetError("Image file longer than the largest read (%lld bytes).",
                     static_cast<long long>(kLargestImageFile));
        wanted = size_t(std::max<Sint64>(left, 0)) / size * size;
    }
    char* out = static_cast<char*>(ptr);
    size_t got = 0;
    while (got < wanted) {
        const size_t step = std::min(wanted - got, kImageReadStep);
        const size_t read = SDL_RWread(inner_of(self), out + got, 1, step);
        got += read;
        if (read < step) break;
    }
    w->position += Sint64(got);
    return got / size;
}

int SDLCALL bounded_close(SDL_RWops* self) {
    const int rc = SDL_RWclose(inner_of(self));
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
    *w = {&budget, std::max<Sint64>(start, 0), std::max<Sint64>(start, 0)};
    SDL_RWops* rw = wrap(inner, w, bounded_size, bounded_seek, bounded_read, bounded_close);
    if (!rw) SDL_free(w);
    return rw;
}

SDL_RWops* zero_filled(SDL_RWops* inner) {
    return wrap(inner, nullptr, zero_filled_size, zero_filled_seek, zero_filled_read, zero_filled_close);
}

}  // namespace gorble_sdl2
