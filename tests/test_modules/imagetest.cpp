// A module that exists only for the tests: the image library's own decoding
// of a file, given the blocks an image load gives it, and freed memory left
// dirty, where a read past such blocks shows.
//
// Some of the library's readers read memory they never wrote (the fields of
// an XCF channel or layer that no property sets, an indexed XCF's colours
// past a short colour map), and the vector reader reads a table past a
// gradient of one stop: decoded alone, such a file gives whatever the
// allocator left there, or the reader crashes on it, while a load, which
// gives the library zeroed blocks with slack past them (and its gradients
// mended), gives one picture.  Decoded here with such blocks,
// the library gives the picture a load of the file must give; past each
// block lie bytes of the caller's choosing, so that a read past what a load
// gives shows as another picture for other bytes.
#include "capi/capi.h"
#include "src/gorble_sdl2/image/image_budget.h"
#include "src/gorble_sdl2/image/image_size.h"

#include <SDL.h>

#include <SDL_image.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using capi::owned;

// How far past a block the reference's own bytes go: further than the
// library reads past any: a gradient of one stop, were it not mended, is
// read as a table of 256 stops, some 2 KiB.
constexpr std::size_t kDirt = 4096;

// The blocks of one decoding: as a load gives them (zeroed, with the same
// slack, gradients mended from the next allocation on), each
// followed by kDirt bytes of `dirt`.  The sanitizers' allocator never hands
// out a freed block again soon, so dirt left by freed blocks lies nowhere
// near a new one: it is put past each block here instead.
struct reference_blocks {
    std::size_t slack;
    gorble_sdl2::gradient_mends gradients;
    unsigned char dirt;
    std::unordered_map<void*, std::size_t> sizes;  // of the blocks made here, as asked
};

thread_local reference_blocks* reference;
SDL_malloc_func outer_malloc;
SDL_calloc_func outer_calloc;
SDL_realloc_func outer_realloc;
SDL_free_func outer_free;

// One decoding at a time: the memory functions are the process's, and a
// decoding that began while another's were in place would take those for
// the outer ones, and forward to itself for ever once restored.
std::mutex decoding;

void* reference_block(reference_blocks& r, std::size_t size, bool from_malloc) {
    const std::size_t clean = size + r.slack;
    if (size > SIZE_MAX / 2) return nullptr;
    auto* p = static_cast<unsigned char*>(std::calloc(1, clean + kDirt));
    if (!p) return nullptr;
    std::memset(p + clean, r.dirt, kDirt);
    try {
        r.sizes[p] = size;
    } catch (...) {
        std::free(p);
        return nullptr;
    }
    r.gradients.taken(p, size, from_malloc);
    return p;
}

void* SDLCALL reference_malloc(size_t size) {
    reference_blocks* r = reference;
    if (!r) return outer_malloc(size);
    r->gradients.before_block();
    return reference_block(*r, size, true);
}

void* SDLCALL reference_calloc(size_t count, size_t size) {
    reference_blocks* r = reference;
    if (!r) return outer_calloc(count, size);
    r->gradients.before_block();
    size_t total;
    return __builtin_mul_overflow(count, size, &total) ? nullptr : reference_block(*r, total, false);
}

// Blocks from before the decoding are the C library's, with their slack.
std::size_t size_of(const reference_blocks& r, void* p) {
    const auto found = r.sizes.find(p);
    return found != r.sizes.end() ? found->second : malloc_usable_size(p);
}

void* SDLCALL reference_realloc(void* old, size_t size) {
    reference_blocks* r = reference;
    if (!r) return outer_realloc(old, size);
    r->gradients.before_block();
    // Gone before the new block is taken, as the load's allocator has it:
    // a block resized is the one taken next.
    if (old) r->gradients.gone(old, true);
    void* p = reference_block(*r, size, false);
    if (p && old) {
        std::memcpy(p, old, std::min(size_of(*r, old), size));
        r->sizes.erase(old);
        std::free(old);
    }
    return p;
}

void SDLCALL reference_free(void* p) {
    if (reference_blocks* r = reference) {
        r->gradients.gone(p);
        r->sizes.erase(p);
    }
    // Every block, the load's allocator's too, is the C library's.
    std::free(p);
}

// A plain stream of a file's bytes that answers positions outside them as
// a load's stream does: any position from the start on is taken (a file
// system refuses one far past any file), none before it, and nothing is
// read past the end.
struct file_bytes {
    std::string data;
    Sint64 at = 0;
};

file_bytes* bytes_of(SDL_RWops* rw) { return static_cast<file_bytes*>(rw->hidden.unknown.data1); }

Sint64 SDLCALL bytes_size(SDL_RWops* rw) { return Sint64(bytes_of(rw)->data.size()); }

Sint64 SDLCALL bytes_seek(SDL_RWops* rw, Sint64 offset, int whence) {
    file_bytes* f = bytes_of(rw);
    const Sint64 from = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? f->at : Sint64(f->data.size());
    Sint64 to;
    if (__builtin_add_overflow(from, offset, &to) || to < 0) return SDL_SetError("Seek before the start");
    return f->at = to;
}

size_t SDLCALL bytes_read(SDL_RWops* rw, void* ptr, size_t size, size_t count) {
    file_bytes* f = bytes_of(rw);
    if (size == 0 || f->at >= Sint64(f->data.size())) return 0;
    size_t wanted;
    if (__builtin_mul_overflow(size, count, &wanted)) wanted = SIZE_MAX;
    const size_t n = std::min(wanted, f->data.size() - size_t(f->at));
    std::memcpy(ptr, f->data.data() + f->at, n);
    f->at += Sint64(n);
    return n / size;
}

int SDLCALL bytes_close(SDL_RWops* rw) {
    SDL_FreeRW(rw);
    return 0;
}

// decode_zeroed(data, dirt) -> the address of the surface the image
// library decodes from a file of `data` with the blocks a load gives it, and
// `dirt` past them (the caller frees it), or 0 where the library fails.
// Only for files a load took: nothing here bounds what the library
// allocates.
owned decode_zeroed(PyObject*, PyObject* args, PyObject* kwds) {
    auto [data, dirt] = capi::parse("decode_zeroed", args, kwds, {"data", "dirt"});
    file_bytes file{std::string(capi::byte_string(data)), 0};
    reference_blocks blocks{16, {}, static_cast<unsigned char>(capi::to_int<int>(dirt))};
    SDL_Surface* decoded = nullptr;
    {
        capi::without_gil unlocked;
        SDL_RWops* rw = SDL_AllocRW();
        if (!rw) return capi::py_int(0);
        rw->size = bytes_size;
        rw->seek = bytes_seek;
        rw->read = bytes_read;
        rw->close = bytes_close;
        rw->type = SDL_RWOPS_UNKNOWN;
        rw->hidden.unknown.data1 = &file;
        const gorble_sdl2::declared_size size = gorble_sdl2::read_declared_size(rw, false);
        blocks.slack = std::max({blocks.slack, size.block_slack, size.gradients.stop});
        blocks.gradients.use(size.gradients);
        // The load's allocator goes under SDL first: put in while these
        // are, it would find SDL's functions replaced and stay out.
        gorble_sdl2::install_image_budget();
        const std::lock_guard one_at_a_time(decoding);
        SDL_GetMemoryFunctions(&outer_malloc, &outer_calloc, &outer_realloc, &outer_free);
        SDL_SetMemoryFunctions(reference_malloc, reference_calloc, reference_realloc, reference_free);
        reference = &blocks;
        decoded = IMG_Load_RW(rw, 1);
        reference = nullptr;
        SDL_SetMemoryFunctions(outer_malloc, outer_calloc, outer_realloc, outer_free);
    }
    return capi::py_int(reinterpret_cast<std::uintptr_t>(decoded));
}

// leave_garbage(byte): takes blocks of the C library's small sizes, fills
// them with `byte` and frees them, as a program's other work leaves its
// memory: a block taken next may lie among them, and a read past it reads
// `byte`.  Fewer than the C library gives back to the system on a free.
// (The sanitizers' allocator hands none of them out again soon.)
owned leave_garbage(PyObject*, PyObject* byte) {
    const int value = capi::to_int<int>(byte);
    std::vector<void*> blocks;
    for (std::size_t n = 16; n < 1024; n += 16)
        for (int k = 0; k < 2; k++)
            if (void* p = std::malloc(n)) blocks.push_back(std::memset(p, value, n));
    for (void* p : blocks) std::free(p);
    return capi::none();
}

PyMethodDef module_methods[] = {
    capi::method<&decode_zeroed>("decode_zeroed"),
    capi::method<&leave_garbage>("leave_garbage"),
    capi::end_of_methods,
};

void init_body(PyObject*) {}

}  // namespace

PyMODINIT_FUNC init_imagetest() { capi::init_module("_imagetest", module_methods, init_body); }
