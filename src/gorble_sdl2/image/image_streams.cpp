// Streams over the stream a load was handed.
#include "src/gorble_sdl2/image/image_streams.h"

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
// byte at a time is served from a block, so a script's file object sees
// one call a step whatever the decoder does.  The last few blocks are
// kept, each where it was read in the file: a decoder that moves between a
// few places (the planes of a picture, a directory and the data it names)
// is served from them rather than reading each block again.
constexpr int kKeptBlocks = 8;

struct block {
    Sint64 at;     // where in the inner stream the block was read, or -1
    size_t have;   // bytes in it
    unsigned use;  // when it was last used, to keep the recent ones
    char data[kImageReadStep];
};

struct window {
    image_budget* budget;
    Sint64 start;     // the inner stream's position when the load began
    Sint64 at;        // the position the decoder sees, or -1 when unknown
    Sint64 inner_at;  // the inner stream's position, or -1 when unknown
    Sint64 taken;     // bytes read from the inner stream so far
    unsigned uses;
    // While the position is unknown (a refused relative seek) the stream is
    // read in order through this block; `used` of its `have` bytes are out.
    size_t have, used;
    block blocks[kKeptBlocks];
};

window* window_of(SDL_RWops* self) { return static_cast<window*>(self->hidden.unknown.data2); }

// A decoder may read the same bytes again (a header reader, then the
// decoder; a reader that loops): what it takes in all is bounded too.
constexpr Sint64 kLargestReadTotal = 4 * kLargestImageFile;

// Ends the load: `bound` is the one that stopped it.
void exhaust(window* w, const char* text, Sint64 bound) {
    char message[120];
    SDL_snprintf(message, sizeof message, text, static_cast<long long>(bound));
    w->budget->exhaust(message);
    SDL_SetError("%s", message);
}

// Up to `n` bytes from where the inner stream is, as far as the bounds:
// past them the load fails through the budget, but only when the stream
// has bytes there.  A position far past a file's end, where a read finds
// nothing, costs nothing.
size_t take(SDL_RWops* self, char* out, size_t n) {
    window* w = window_of(self);
    // Once the load has failed so, nothing more is read for it.
    if (w->budget->exhausted()) return 0;
    const Sint64 at = w->inner_at >= 0 ? w->inner_at - w->start : w->taken;
    const Sint64 left_in_file = kLargestImageFile - at, left_in_total = kLargestReadTotal - w->taken;
    const Sint64 left = std::min(left_in_file, left_in_total);
    if (left <= 0) {
        if (left_in_total <= 0) {
            exhaust(w, "Image file is read past the largest total (%lld bytes).", kLargestReadTotal);
            return 0;
        }
        char probe;
        outside_image_budget script_code;
        if (SDL_RWread(inner_of(self), &probe, 1, 1) == 1)
            exhaust(w, "Image file is past the largest read (%lld bytes).", kLargestImageFile);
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

// Puts the inner stream where the decoder is; false when it cannot go.
bool inner_to_decoder(SDL_RWops* self) {
    window* w = window_of(self);
    if (w->inner_at == w->at) return true;
    Sint64 to;
    {
        outside_image_budget script_code;
        to = SDL_RWseek(inner_of(self), w->at, RW_SEEK_SET);
    }
    w->inner_at = to;
    return to == w->at;
}

// The kept block that holds the decoder's position, or null.
block* block_at(window* w) {
    for (block& b : w->blocks)
        if (b.at >= 0 && w->at >= b.at && w->at < b.at + Sint64(b.have)) return &b;
    return nullptr;
}

block* least_recent(window* w) {
    block* oldest = &w->blocks[0];
    for (block& b : w->blocks)
        if (b.use < oldest->use) oldest = &b;
    return oldest;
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
    // The inner stream may be elsewhere than the decoder: a relative seek
    // is made from the decoder's position.
    if (whence == RW_SEEK_CUR && w->at >= 0) {
        Sint64 to;
        if (__builtin_add_overflow(w->at, offset, &to)) return -1;
        offset = to;
        whence = RW_SEEK_SET;
    } else if (whence == RW_SEEK_CUR) {
        offset -= Sint64(w->have - w->used);
    }
    if (whence == RW_SEEK_END) {
        Sint64 size;
        {
            outside_image_budget script_code;
            size = SDL_RWsize(inner_of(self));
        }
        if (size >= 0) {
            if (__builtin_add_overflow(size, offset, &offset)) return -1;
            whence = RW_SEEK_SET;
        }
    }
    // A position outside the file is this stream's to answer, the same over
    // any stream, since streams answer differently (a file system refuses
    // a position far past any file, which a StringIO takes; a StringIO
    // takes one before its start as its start), and one file must give one
    // picture through any of them.  One before the start is refused, and
    // the decoder stays where it was; one past the largest file a load
    // reads is taken, and what is read there is as the stream gives it
    // (nothing, unless the file runs on so far, which fails the load).
    if (whence == RW_SEEK_SET) {
        if (offset < 0) return -1;
        if (offset - w->start > kLargestImageFile) {
            w->have = w->used = 0;
            w->at = offset;
            return offset;
        }
    }
    // Within a kept block (a decoder's tell, or a step back to reread a
    // header) the inner stream is not asked.
    if (whence == RW_SEEK_SET && w->at >= 0) {
        const Sint64 from = w->at;
        w->at = offset;
        if (offset == from || block_at(w)) return offset;
        w->at = from;
    }
    Sint64 to;
    {
        outside_image_budget script_code;
        to = SDL_RWseek(inner_of(self), offset, whence);
    }
    if (to < 0) {
        // Where a refused seek left the inner stream is unknown; the
        // decoder stays where it was, if that is known.
        w->inner_at = -1;
        return -1;
    }
    w->have = w->used = 0;
    w->at = w->inner_at = to;
    return to;
}

size_t SDLCALL bounded_read(SDL_RWops* self, void* ptr, size_t size, size_t count) {
    window* w = window_of(self);
    if (size == 0 || count == 0) return 0;
    size_t wanted;
    if (__builtin_mul_overflow(size, count, &wanted)) wanted = SIZE_MAX;
    char* out = static_cast<char*>(ptr);
    size_t got = 0;
    // A read that comes back short is not the end of the file: reading goes
    // on until the inner stream has nothing more to give.
    while (got < wanted) {
        if (w->at < 0) {
            // Position unknown: in order, through the one block.
            if (w->used < w->have) {
                const size_t n = std::min(wanted - got, w->have - w->used);
                std::memcpy(out + got, w->blocks[0].data + w->used, n);
                w->used += n;
                got += n;
                continue;
            }
            w->blocks[0].at = -1;
            w->have = take(self, w->blocks[0].data, kImageReadStep);
            w->used = 0;
            if (w->have == 0) break;
            continue;
        }
        if (block* b = block_at(w)) {
            const size_t from = size_t(w->at - b->at);
            const size_t n = std::min(wanted - got, b->have - from);
            std::memcpy(out + got, b->data + from, n);
            b->use = ++w->uses;
            w->at += Sint64(n);
            got += n;
            continue;
        }
        if (!inner_to_decoder(self)) break;
        // A large read goes straight to the caller, a step at a time.
        if (wanted - got >= kImageReadStep) {
            const size_t read = take(self, out + got, kImageReadStep);
            if (read == 0) break;
            w->at += Sint64(read);
            got += read;
            continue;
        }
        block* b = least_recent(w);
        b->at = w->at;
        b->use = ++w->uses;
        b->have = take(self, b->data, kImageReadStep);
        if (b->have == 0) {
            b->at = -1;
            break;
        }
    }
    return got / size;
}

int SDLCALL bounded_close(SDL_RWops* self) {
    // A file object's close may fail (or be missing) after the decoder
    // failed: the decoder's reason is the one the load reports.
    char reason[256];
    SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
    int rc;
    {
        outside_image_budget script_code;
        rc = SDL_RWclose(inner_of(self));
    }
    SDL_SetError("%s", reason);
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
    w->at = w->inner_at = start;
    w->taken = 0;
    w->uses = 0;
    w->have = w->used = 0;
    for (block& b : w->blocks) {
        b.at = -1;
        b.have = 0;
        b.use = 0;
    }
    SDL_RWops* rw = wrap(inner, w, bounded_size, bounded_seek, bounded_read, bounded_close);
    if (!rw) SDL_free(w);
    return rw;
}

SDL_RWops* zero_filled(SDL_RWops* inner) {
    return wrap(inner, nullptr, zero_filled_size, zero_filled_seek, zero_filled_read, zero_filled_close);
}

}  // namespace gorble_sdl2
