// The PNG decoder's text chunks.  libpng inflates and keeps every tEXt,
// zTXt and iTXt chunk with its own allocator, outside any load's budget (a
// file of a few hundred kilobytes can hold gigabytes of inflated text), and
// the image loader never reads text: every read struct the process makes
// is told to pass over them.  The image library makes its own, so the
// creation function is the one place to say it.
#include <png.h>

#include <dlfcn.h>

namespace {

using create_function = png_structp (*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr);

constexpr png_byte kTextChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};

}  // namespace

extern "C" png_structp png_create_read_struct(png_const_charp version, png_voidp error_ptr, png_error_ptr error_fn,
                                              png_error_ptr warn_fn) {
    static const auto library = reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "png_create_read_struct"));
    if (!library) return nullptr;
    png_structp png = library(version, error_ptr, error_fn, warn_fn);
    if (png) png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
    return png;
}
