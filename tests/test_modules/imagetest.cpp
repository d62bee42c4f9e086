// A module that exists only for the tests: the image library's own decoding
// of a file, given the blocks an image load gives it, and freed memory left
// dirty, where a read past such blocks shows.
//
// Some of the library's readers read memory they never wrote (the fields of
// an XCF channel or layer that no property sets, an indexed XCF's colours
// past a short colour map): decoded alone, such a file gives whatever the
// allocator left there, or the reader crashes on it, while a load, which
// gives the library zeroed blocks with slack past them, gives zeros.
// Decoded here with such blocks, the library gives the picture a load of
// the file must give.
#include "capi/capi.h"
#include "src/gorble_sdl2/image/image_budget.h"
#include "src/gorble_sdl2/image/image_size.h"

#include <SDL.h>

#include <SDL_image.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using capi::owned;

// At least the slack any load gives past a block (an indexed XCF's, whose
// colours are looked up by any byte).
constexpr std::size_t kWidestSlack = std::size_t(3) * 256;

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

// decode_zeroed(data) -> the address of the surface the image library
// decodes from a file of `data` with zeroed blocks (the caller frees it),
// or 0 where the library fails.  Only for files a load took: nothing here
// bounds what the library allocates.
owned decode_zeroed(PyObject*, PyObject* data) {
    file_bytes file{std::string(capi::byte_string(data)), 0};
    gorble_sdl2::install_image_budget();
    SDL_Surface* decoded = nullptr;
    {
        capi::without_gil unlocked;
        gorble_sdl2::image_budget budget;
        budget.widen_slack(kWidestSlack);
        if (SDL_RWops* rw = SDL_AllocRW()) {
            rw->size = bytes_size;
            rw->seek = bytes_seek;
            rw->read = bytes_read;
            rw->close = bytes_close;
            rw->type = SDL_RWOPS_UNKNOWN;
            rw->hidden.unknown.data1 = &file;
            budget.repeat_one_entry(gorble_sdl2::read_declared_size(rw, false).table_of_one);
            decoded = IMG_Load_RW(rw, 1);
        }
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
