// A module that exists only for the tests: the image library's own decoding
// of a file, given the blocks an image load gives it.
//
// Some of the library's readers read memory they never wrote (the fields of
// an XCF channel that no property sets, an indexed XCF's colours past a
// short colour map): decoded alone, such a file gives whatever the
// allocator left there, while a load, which gives the library zeroed blocks
// with slack past them, gives zeros.  Decoded here with such blocks, the
// library gives the picture a load of the file must give.
#include "capi/capi.h"
#include "src/gorble_sdl2/image/image_budget.h"

#include <SDL.h>

#include <SDL_image.h>

#include <cstddef>
#include <cstdint>

namespace {

using capi::owned;

// At least the slack any load gives past a block (an indexed XCF's, whose
// colours are looked up by any byte).
constexpr std::size_t kWidestSlack = std::size_t(3) * 256;

// decode_zeroed(path) -> the address of the surface the image library
// decodes from the named file with zeroed blocks (the caller frees it), or
// 0 where the library fails.  Only for files a load took: nothing here
// bounds what the library allocates.
owned decode_zeroed(PyObject*, PyObject* path) {
    const char* name = capi::file_name(path, path);
    gorble_sdl2::install_image_budget();
    SDL_Surface* decoded;
    {
        gorble_sdl2::image_budget budget;
        budget.widen_slack(kWidestSlack);
        capi::without_gil unlocked;
        decoded = IMG_Load(name);
    }
    return capi::py_int(reinterpret_cast<std::uintptr_t>(decoded));
}

PyMethodDef module_methods[] = {
    capi::method<&decode_zeroed>("decode_zeroed"),
    capi::end_of_methods,
};

void init_body(PyObject*) {}

}  // namespace

PyMODINIT_FUNC init_imagetest() { capi::init_module("_imagetest", module_methods, init_body); }
