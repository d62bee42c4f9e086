// tavik.gl.gltexture's uploads: the formats textures are stored in, the
// premultiplied upload of RGBA bytes into the bound texture, and the
// premultiplying of a box of a surface, with its border pixels.
#include "tavik/gl/gltexture_module.h"
#include "tavik/gl/premultiply_vector.h"

#include "src/gorble_sdl2/interface.h"
#include "tavik/gles/pixel_store.h"
#include "tavik/gles/texture_limits.h"

#include <cstdint>
#include <utility>

namespace tavik::gl::gltexture_module {

// The upload formats: image textures and render-to-texture storage.  Both
// sets are equal, so storage made by either path serves the other.
GLenum tex_internalformat = GL_RGBA;
GLenum tex_format = GL_RGBA;
GLenum tex_type = GL_UNSIGNED_BYTE;
GLenum rtt_internalformat = GL_RGBA;
GLenum rtt_format = GL_RGBA;
GLenum rtt_type = GL_UNSIGNED_BYTE;

void set_upload_formats() {
    tex_internalformat = tex_format = rtt_internalformat = rtt_format = GL_RGBA;
    tex_type = rtt_type = GL_UNSIGNED_BYTE;
}

namespace {

gorble_sdl2::BindingInterface binding;
PyTypeObject* surface_type;

// The bytes of a texture image: a byte string (or what the interpreter's
// string conversion makes of the value) or a bytearray.
std::pair<const char*, Py_ssize_t> bytes_of(PyObject* data) {
    if (PyByteArray_Check(data)) return {PyByteArray_AS_STRING(data), PyByteArray_GET_SIZE(data)};
    char* p;
    Py_ssize_t n;
    if (PyString_AsStringAndSize(data, &p, &n) < 0) capi::fail();
    return {p, n};
}

}  // namespace

void load_premultiplied(PyObject* data, GLsizei width, GLsizei height, bool update, bool rtt) {
    GLenum internalformat = rtt ? rtt_internalformat : tex_internalformat;
    GLenum format = rtt ? rtt_format : tex_format;
    GLenum type = rtt ? rtt_type : tex_type;
    GLubyte* pixels = nullptr;
    if (data) {
        auto [p, n] = bytes_of(data);
        // GL reads width * height * 4 bytes from the pointer: never more
        // than the object holds.
        if (width < 0 || height < 0)
            capi::raise(PyExc_ValueError, "width and height must not be negative when data is given");
        if (static_cast<long long>(width) * height * 4 > n)
            capi::raise(PyExc_ValueError, "data holds fewer than width * height * 4 bytes");
        pixels = reinterpret_cast<GLubyte*>(const_cast<char*>(p));
    }
    gles::check_texture_size(linked, GL_TEXTURE_2D, width, height);
    gles::tight_pixel_rows(linked, false);
    if (update) check_entry(gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, type, pixels));
    else
        check_entry(gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalformat), width, height, 0, format,
                                    type, pixels));
}

namespace {

owned py_load_premultiplied(PyObject*, PyObject* args, PyObject* kwds) {
    auto [data, width, height, update, rtt] =
        capi::parse("load_premultiplied", args, kwds, {"data", "width", "height", "update", "rtt"});
    bool is_rtt = capi::truth(rtt);
    PyObject* bytes = capi::truth(data) ? data.get() : nullptr;
    if (bytes) bytes_of(bytes);  // the string conversion's error comes before the sizes'
    bool is_update = capi::truth(update);
    GLsizei w = to_glsizei(width);
    GLsizei h = to_glsizei(height);
    load_premultiplied(bytes, w, h, is_update, is_rtt);
    return capi::none();
}

// A box (x, y, w, h) checked against the surface: it may pass an edge by
// one pixel only on a side whose border flag is set, since that pixel is
// never read but copied from its neighbour.
axis_plan plan_axis(int start, int extent, int surface_extent, bool lead_border, bool trail_border,
                    const char* start_name, const char* extent_name, const char* lead_name, const char* trail_name) {
    if (extent < 0) capi::raise_format(PyExc_ValueError, "%s must not be negative", extent_name);
    if (extent == 1 && (lead_border || trail_border))
        capi::raise_format(PyExc_ValueError, "%s needs a box at least 2 pixels across",
                           lead_border ? lead_name : trail_name);
    axis_plan plan{0, 0};
    if (extent == 0) return plan;
    long long end = static_cast<long long>(start) + extent;
    if (start < 0) {
        if (start != -1 || !lead_border) capi::raise_format(PyExc_ValueError, "%s is outside the surface", start_name);
        plan.lead = 1;
    }
    if (end > surface_extent) {
        if (end != static_cast<long long>(surface_extent) + 1 || !trail_border)
            capi::raise_format(PyExc_ValueError, "%s + %s is outside the surface", start_name, extent_name);
        plan.trail = 1;
    }
    return plan;
}

}  // namespace

owned premultiply(PyObject* pysurf, int x, int y, int w, int h, bool left, bool top, bool right, bool bottom) {
    // Pinned: the pixels are read with the interpreter lock released.
    const gorble_sdl2::surface_pin in_use = gorble_sdl2::pinned_surface(pysurf, "pysurf", surface_type);
    owned masks = capi::call_method(pysurf, "get_masks");
    owned alpha_mask = capi::item(masks.get(), 3);
    bool alpha = capi::truth(alpha_mask.get());

    SDL_Surface* s = in_use.get();
    if (s->format->BytesPerPixel != 4) capi::raise(PyExc_ValueError, "pysurf must have 4 bytes a pixel");
    axis_plan columns = plan_axis(x, w, s->w, left, right, "x", "w", "border_left", "border_right");
    axis_plan rows = plan_axis(y, h, s->h, top, bottom, "y", "h", "border_top", "border_bottom");
    long long size = static_cast<long long>(w) * h * 4;
    if (size > INT32_MAX) capi::raise(PyExc_ValueError, "w * h * 4 does not fit a 32-bit size");
    if (size && !s->pixels) capi::raise(PyExc_ValueError, "pysurf has no pixels");

    owned result = capi::check(PyString_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    premultiply_job job{
        .pixels = static_cast<const std::uint8_t*>(s->pixels),
        .pitch = s->pitch,
        .x = x,
        .y = y,
        .out = reinterpret_cast<std::uint8_t*>(PyString_AS_STRING(result.get())),
        .w = w,
        .h = h,
        .columns = columns,
        .rows = rows,
        .alpha = alpha,
        .left = left,
        .top = top,
        .right = right,
        .bottom = bottom,
    };
    {
        capi::without_gil unlocked;
        run_premultiply(job);
    }
    return result;
}

void import_surface_binding() {
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));
}

namespace {

owned py_premultiply(PyObject*, PyObject* args, PyObject* kwds) {
    auto a = capi::parse("premultiply", args, kwds,
                         {"pysurf", "x", "y", "w", "h", "border_left", "border_top", "border_right", "border_bottom"});
    int x = capi::to_int<int>(a[1]), y = capi::to_int<int>(a[2]);
    int w = capi::to_int<int>(a[3]), h = capi::to_int<int>(a[4]);
    bool left = capi::truth(a[5]), top = capi::truth(a[6]), right = capi::truth(a[7]), bottom = capi::truth(a[8]);
    return premultiply(a[0], x, y, w, h, left, top, right, bottom);
}

owned use_gles(PyObject*) {
    set_upload_formats();
    return capi::none();
}

owned use_gl(PyObject*) {
    owned sys = this_module.global("sys");
    owned byteorder = capi::getattr(sys.get(), "byteorder");
    owned little = capi::py_str("little");
    // The test is made, as the script layer's is, though either byte order
    // uploads the RGBA bytes as they lie.
    capi::holds(byteorder.get(), little.get(), Py_EQ);
    set_upload_formats();
    return capi::none();
}

}  // namespace

PyMethodDef upload_table[] = {
    capi::method<&use_gles>("use_gles"),
    capi::method<&use_gl>("use_gl"),
    capi::method<&py_premultiply>("premultiply"),
    capi::method<&py_load_premultiplied>("load_premultiplied"),
    capi::end_of_methods,
};
const std::span<PyMethodDef> upload_functions = upload_table;

}  // namespace tavik::gl::gltexture_module
