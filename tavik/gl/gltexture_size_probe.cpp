// tavik.gl.gltexture's texture-size test: which texture sizes really draw,
// from 64 pixels up, each drawn and read back through an Environ.
#include "tavik/gl/gltexture_module.h"

#include "tavik/gles/draw_state.h"
#include "tavik/gles/pixel_store.h"
#include "tavik/gles/script_values.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace tavik::gl::gltexture_module {
namespace {

// A line of the test's in the display log.
void write_log(const std::string& text) { gles::log(this_module, text.c_str()); }

// Gives lower-case digits with no 0x prefix, so 255 is logged as "ff"; snprintf cuts the text to
// the buffer rather than overrun it.
std::string hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// Owns the calloc'd pixels of one size, so an early return or an exception still frees them. A
// null pointer is fine here, since free ignores it.
struct pixel_bitmap {
    std::uint8_t* bytes = nullptr;
    ~pixel_bitmap() { std::free(bytes); }
};

// One size: upload a red texture, draw it into the lower-left corner and
// read one pixel back.  False when the size fails (already logged).
bool try_size(Environ* environ, PyObject* draw, int size) {
    pixel_bitmap bitmap;
    // The cast comes before the product, so the count is worked out in size_t: 2048 gives
    // 4,194,304 pixels, or 16 MiB at 4 bytes each.
    std::size_t count = static_cast<std::size_t>(size) * size;
    bitmap.bytes = static_cast<std::uint8_t*>(std::calloc(count, 4));
    if (!bitmap.bytes) {
        write_log("- Could not allocate " + std::to_string(size) + "px bitmap.");
        return false;
    }
    {
        // Filling touches raw memory only, so other Python threads may run meanwhile; the lock is
        // held again when this block ends.
        capi::without_gil unlocked;
        const std::uint8_t red[4] = {255, 0, 0, 255};
        for (std::size_t i = 0; i < count; i++) std::memcpy(bitmap.bytes + 4 * i, red, 4);
    }
    GLuint texture = 0;
    check_entry(gl.glActiveTextureARB(GL_TEXTURE0));
    check_entry(gl.glGenTextures(1, &texture));
    check_entry(gl.glBindTexture(GL_TEXTURE_2D, texture));
    gles::no_sampler(linked, 0);
    // GL's default minifying filter expects mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete and not sample as red.
    check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
    check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
    gles::tight_pixel_rows(linked, false);
    check_entry(gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(tex_internalformat), size, size, 0, tex_format,
                                tex_type, bitmap.bytes));
    // glTexImage2D has copied the pixels by the time it returns. The exchange leaves null behind,
    // so the destructor does not free them twice.
    std::free(std::exchange(bitmap.bytes, nullptr));

    if (GLenum error = glGetError()) {
        write_log("- Error loading " + std::to_string(size) + "px bitmap: " + hex(error));
        check_entry(gl.glDeleteTextures(1, &texture));
        return false;
    }

    // The triangle's right angle is at (0, 0), with each leg one texture side long. Pixel (0, 0)
    // has its centre at (0.5, 0.5), inside the triangle at every tested size.
    float coords[6] = {0, 0, 0, 1, 1, 0};
    float vertices[6] = {0, 0, 0, static_cast<float>(size), static_cast<float>(size), 0};
    EnvironVtable* slots = environ->vtab;
    slots->viewport(environ, 0, 0, 800, 600);
    // One unit equals one pixel with y pointing up, so vertex (0, 0) lands on the pixel that
    // glReadPixels fetches below. A 2048 triangle runs past the viewport, but its corner is still
    // drawn.
    slots->ortho(environ, 0, 800, 0, 600, -1, 1);
    capi::check_cast(draw, gldraw_types.gldraw, capi::none_is::allowed);
    slots->unset_clip(environ, reinterpret_cast<GLDraw*>(draw));
    slots->blit(environ);
    slots->set_color(environ, 1, 1, 1, 1);
    slots->set_texture(environ, 0, coords);
    slots->set_vertex(environ, vertices);
    check_entry(gl.glDrawArrays(GL_TRIANGLES, 0, 3));
    // Deleted before the error check, so none of the later returns has to release it.
    check_entry(gl.glDeleteTextures(1, &texture));

    if (GLenum error = glGetError()) {
        write_log("- Error drawing " + std::to_string(size) + "px texture: " + hex(error));
        return false;
    }
    // Starts without red, so a read that stores nothing fails the colour test.
    GLubyte pixel[4] = {0, 0, 0, 0};
    gles::tight_pixel_rows(linked, true);
    check_entry(gl.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel));
    if (GLenum error = glGetError()) {
        write_log("- Error reading " + std::to_string(size) + "px texture: " + hex(error));
        return false;
    }
    if (pixel[0] != 255 || pixel[1] != 0 || pixel[2] != 0) {
        write_log("- Pixel has wrong color at " + std::to_string(size) + "px: " + hex(pixel[0]) + " " + hex(pixel[1]) +
                  " " + hex(pixel[2]));
        return false;
    }
    write_log("- " + std::to_string(size) + "px textures work.");
    return true;
}

owned test_texture_sizes(PyObject*, PyObject* args, PyObject* kwds) {
    auto [environ_arg, draw] = capi::parse("test_texture_sizes", args, kwds, {"environ", "draw"});
    // The test draws through the environment: None cannot stand for one.
    capi::check_argument_type(environ_arg, "environ", gldraw_types.environ, capi::none_is::refused);
    Environ* environ = reinterpret_cast<Environ*>(environ_arg.get());

    write_log("Texture testing:");
    // Reading an error also clears it; otherwise a stale one would be blamed on the 64 pixel
    // upload.
    if (GLenum error = glGetError()) write_log("- Ignored error at start of testing: " + hex(error));
    GLint maximum = 0;
    check_entry(gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum));
    gles::log(this_module, "- Hardware max texture size: %d", maximum);
    if (maximum > 2048) maximum = 2048;

    owned sizes = capi::check(PyList_New(0));
    this_module.set_global("SIZES", sizes.get());
    // Sizes double until the first failure, and larger ones are then not tried: a maximum of 1000
    // gives 64, 128, 256 and 512. MAX_SIZE follows each success, so it ends at the largest working
    // size.
    for (int size = 64; size <= maximum; size *= 2) {
        if (!try_size(environ, draw, size)) break;
        owned value = capi::py_int(size);
        capi::append(sizes.get(), value.get());
        this_module.set_global("MAX_SIZE", value.get());
    }
    environ->vtab->set_texture(environ, 0, nullptr);

    // If no size worked, MAX_SIZE still has its earlier value, which may exceed the 2048 cap.
    owned max_size = this_module.global("MAX_SIZE");
    owned limit = capi::py_int(2048);
    if (capi::compare(max_size.get(), limit.get(), Py_GT)) this_module.set_global("MAX_SIZE", limit.get());

    // Turned largest first, [64, 128, 256] into [256, 128, 64]: compute_tiling takes entry 0 as
    // the upper bound and otherwise stops at the first size that is filled well enough.
    if (PyList_GET_SIZE(sizes.get())) {
        capi::check_status(PyList_Reverse(sizes.get()));
        return capi::py_bool(true);
    }
    write_log("Textures are not rendering properly.");
    return capi::py_bool(false);
}

}  // namespace

PyMethodDef size_probe_table[] = {
    capi::method<&test_texture_sizes>("test_texture_sizes"),
    capi::end_of_methods,
};
const std::span<PyMethodDef> size_probe_functions = size_probe_table;

}  // namespace tavik::gl::gltexture_module
