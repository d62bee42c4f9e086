// tavik.gl.gltexture: the first renderer's textures.  This source holds the
// module itself, TextureCore and its Python class Texture, the pools that
// recycle textures, the premultiplied upload, and the test of which texture
// sizes really draw; gltexture_grid.cpp holds tiling, grids and drawing.
//
// Ownership of GL names.  Every name this module generates is held by one
// texture until that texture deletes it.  A name is deleted only by its
// holder, so it is never deleted twice and never while a texture still
// draws with it; a holder that dies without releasing its name leaves it
// orphaned, and the next full release (dealloc_textures) deletes it.
// texture_numbers lists the names generated and not yet deleted.
#include "tavik/gl/gltexture_module.h"
#include "tavik/gl/premultiply_pixels.h"

#include "capi/gc_fields.h"
#include "capi/python_class.h"
#include "src/gorble_sdl2/interface.h"
#include "tavik/display/render.h"
#include "tavik/gles/pixel_store.h"
#include "tavik/gles/texture_limits.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace tavik::gl::gltexture_module {

TextureEntries gl;
capi::module_handle this_module;
display::MatrixTypes matrix_types;
GLDrawTypes gldraw_types;

void set_global(const char* name, PyObject* value) {
    capi::check_status(PyDict_SetItemString(this_module.globals(), name, value));
}

owned script(std::initializer_list<const char*> path) {
    owned o = global("tavik");
    for (const char* name : path) o = capi::getattr(o.get(), name);
    return o;
}

owned call_global(const char* name, std::initializer_list<PyObject*> args) {
    owned function = global(name);
    owned tuple = capi::make_tuple(args);
    return capi::call_tuple(function.get(), tuple.get());
}

namespace {

gorble_sdl2::BindingInterface binding;
PyTypeObject* surface_type;
PyTypeObject* render_type;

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

// The texture holding each name this module generated and has not deleted;
// null once the holder died without releasing it.  The holder is a borrowed
// pointer: a texture clears its entry before it is freed.
struct held_name {
    TextureCore* holder;
    long long bytes;  // as counted in total_texture_size
};
std::unordered_map<GLuint, held_name> held_names;

void add_to_global(const char* name, long long delta) {
    owned value = global(name);
    owned step = capi::py_int(delta);
    owned sum = capi::add(value.get(), step.get());
    set_global(name, sum.get());
}

void discard_number(GLuint number) {
    owned numbers = global("texture_numbers");
    owned key = capi::py_int(number);
    capi::call_method(numbers.get(), "discard", key.get());
}

void write_log(PyObject* text, PyObject* value = nullptr) {
    owned write = script({"display", "log", "write"});
    if (value) capi::call(write.get(), text, value);
    else capi::call(write.get(), text);
}

void write_log(const std::string& text) {
    write_log(capi::check(PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).get());
}

std::string hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// ---------------------------------------------------------------- uploads

// The bytes of a texture image: a byte string (or what the interpreter's
// string conversion makes of the value) or a bytearray.
std::pair<const char*, Py_ssize_t> bytes_of(PyObject* data) {
    if (PyByteArray_Check(data)) return {PyByteArray_AS_STRING(data), PyByteArray_GET_SIZE(data)};
    char* p;
    Py_ssize_t n;
    if (PyString_AsStringAndSize(data, &p, &n) < 0) capi::fail();
    return {p, n};
}

// Defines (update false) or overwrites (update true) level 0 of the texture
// bound to GL_TEXTURE_2D; data null defines storage without contents.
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

GLsizei to_glsizei(PyObject* o) { return capi::to_int<int>(o, "GLsizei"); }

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

owned premultiply(PyObject* pysurf, int x, int y, int w, int h, bool left, bool top, bool right, bool bottom) {
    capi::check_argument_type(pysurf, "pysurf", surface_type, capi::none_is::refused);
    owned masks = capi::call_method(pysurf, "get_masks");
    owned alpha_mask = capi::check(PySequence_GetItem(masks.get(), 3));
    bool alpha = capi::truth(alpha_mask.get());

    SDL_Surface* s = binding.as_surface(pysurf);
    if (!s) capi::raise(PyExc_ValueError, "Argument 'pysurf' holds no SDL surface");
    const gorble_sdl2::surface_pin in_use(pysurf);  // the pixels are read with the interpreter lock released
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

owned py_premultiply(PyObject*, PyObject* args, PyObject* kwds) {
    auto a = capi::parse("premultiply", args, kwds,
                         {"pysurf", "x", "y", "w", "h", "border_left", "border_top", "border_right", "border_bottom"});
    int x = capi::to_int<int>(a[1]), y = capi::to_int<int>(a[2]);
    int w = capi::to_int<int>(a[3]), h = capi::to_int<int>(a[4]);
    bool left = capi::truth(a[5]), top = capi::truth(a[6]), right = capi::truth(a[7]), bottom = capi::truth(a[8]);
    return premultiply(a[0], x, y, w, h, left, top, right, bottom);
}

// ---------------------------------------------------------------- TextureCore

TextureCore* as_texture(PyObject* o) { return reinterpret_cast<TextureCore*>(o); }
PyObject* as_object(TextureCore* t) { return reinterpret_cast<PyObject*>(t); }

PyObject* allocate_name;  // interned "allocate"

void bind(TextureCore* self) { check_entry(gl.glBindTexture(GL_TEXTURE_2D, self->number)); }

// Linear filtering and clamping, as every storage starts.
void set_linear_clamped(TextureCore* self) {
    check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
    check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
    check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    self->nearest = 0;
}

[[noreturn]] void float_division() { capi::raise(PyExc_ZeroDivisionError, "float division"); }

void set_unit_factors(TextureCore* self) {
    self->xadd = self->yadd = 0.0;
    if (self->width == 0 || self->height == 0) float_division();
    self->xmul = 1.0 / self->width;
    self->ymul = 1.0 / self->height;
}

long long storage_bytes(TextureCore* self) { return static_cast<long long>(self->width) * self->height * 4; }

// Sizes are script-assignable: a negative one would count negative bytes.
void refuse_negative_size(int width, int height) {
    if (width < 0) capi::raise_format(PyExc_ValueError, "width must not be negative, not %d", width);
    if (height < 0) capi::raise_format(PyExc_ValueError, "height must not be negative, not %d", height);
}

int allocate_body(TextureCore* self) {
    if (self->number) return 0;
    refuse_negative_size(self->width, self->height);
    GLuint number = 0;
    check_entry(gl.glGenTextures(1, &number));
    held_names[number] = {self, storage_bytes(self)};
    self->number = number;
    self->format = 0;
    owned key = capi::py_int(number);
    owned records = global("texture_generation");
    owned generation = global("generation");
    capi::check_status(PyObject_SetItem(records.get(), key.get(), generation.get()));
    owned numbers = global("texture_numbers");
    capi::call_method(numbers.get(), "add", key.get());
    add_to_global("total_texture_size", storage_bytes(self));
    add_to_global("texture_count", 1);
    return 0;
}

int vt_allocate(TextureCore* self, int skip_dispatch) {
    int result = 0;
    capi::report_failure(
        "tavik.gl.gltexture.TextureCore.allocate",
        [&] {
            if (!skip_dispatch) {
                if (owned override = capi::find_override(as_object(self), &TextureCoreType, allocate_name)) {
                    result = capi::to_int<int>(capi::call(override.get()).get());
                    return;
                }
            }
            result = allocate_body(self);
        },
        capi::unraisable::printed);
    return result;
}

void vt_make_ready(TextureCore* self) {
    capi::report_failure(
        "tavik.gl.gltexture.TextureCore.make_ready",
        [&] {
            self->vtab->allocate(self, 0);
            if (!capi::truth(self->premult)) return;
            auto [w, h] = capi::unpack<2>(self->premult_size);
            bind(self);
            set_linear_clamped(self);
            owned width = capi::py_int(self->width), height = capi::py_int(self->height);
            bool smaller = PyObject_RichCompareBool(w.get(), width.get(), Py_LT) ||
                PyObject_RichCompareBool(h.get(), height.get(), Py_LT);
            if (PyErr_Occurred()) capi::fail();
            if (smaller && self->format != static_cast<int>(tex_internalformat)) {
                load_premultiplied(nullptr, self->width, self->height, false, false);
                self->format = static_cast<int>(tex_internalformat);
            }
            GLsizei pw = to_glsizei(w.get()), ph = to_glsizei(h.get());
            owned pending = owned::borrow(self->premult);
            load_premultiplied(pending.get(), pw, ph, self->format == static_cast<int>(tex_internalformat), false);
            self->format = static_cast<int>(tex_internalformat);
            set_unit_factors(self);
            capi::set_field(self->premult, Py_None);
            capi::set_field(self->premult_size, Py_None);
        },
        capi::unraisable::printed);
}

void set_filter(TextureCore* self, bool nearest, const char* where) {
    capi::report_failure(
        where,
        [&] {
            if (static_cast<bool>(self->nearest) == nearest) return;
            bind(self);
            GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
            check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter));
            check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter));
            self->nearest = nearest;
        },
        capi::unraisable::printed);
}

void vt_make_nearest(TextureCore* self) { set_filter(self, true, "tavik.gl.gltexture.TextureCore.make_nearest"); }
void vt_make_linear(TextureCore* self) { set_filter(self, false, "tavik.gl.gltexture.TextureCore.make_linear"); }

int texture_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [width, height] = capi::parse("__init__", args, kwds, {"width", "height"});
        TextureCore* self = as_texture(o);
        int w = capi::to_int<int>(width), h = capi::to_int<int>(height);
        refuse_negative_size(w, h);
        // A name still held (initialised again, say inside its own
        // render-to-texture pass) is orphaned: the next full release deletes
        // it and takes its bytes off the totals.
        if (self->number) {
            auto held = held_names.find(self->number);
            if (held != held_names.end() && held->second.holder == self) held->second.holder = nullptr;
        }
        self->width = w;
        self->height = h;
        self->generation = 0;
        self->number = 0;
        capi::set_field(self->premult, Py_None);
        capi::set_field(self->premult_size, Py_None);
        self->nearest = 0;
        capi::set_field(self->free_list, Py_None);
    });
}

owned load_surface(TextureCore* self, PyObject* args, PyObject* kwds) {
    auto a = capi::parse("load_surface", args, kwds,
                         {"surf", "x", "y", "w", "h", "border_left", "border_top", "border_right", "border_bottom"});
    int x = capi::to_int<int>(a[1]), y = capi::to_int<int>(a[2]);
    int w = capi::to_int<int>(a[3]), h = capi::to_int<int>(a[4]);
    bool left = capi::truth(a[5]), top = capi::truth(a[6]), right = capi::truth(a[7]), bottom = capi::truth(a[8]);
    owned data = premultiply(a[0], x, y, w, h, left, top, right, bottom);
    owned pw = capi::py_int(w), ph = capi::py_int(h);
    owned size = capi::make_tuple({pw.get(), ph.get()});
    capi::set_field(self->premult, data.get());
    capi::set_field(self->premult_size, size.get());
    return capi::none();
}

owned render_to(TextureCore* self, PyObject* args, PyObject* kwds) {
    auto [x, y, draw_func, rtt, environ] =
        capi::parse("render_to", args, kwds, {"x", "y", "draw_func", "rtt", "environ"});
    self->vtab->allocate(self, 0);
    if (self->format != static_cast<int>(rtt_format)) {
        bind(self);
        set_linear_clamped(self);
        load_premultiplied(nullptr, self->width, self->height, false, true);
        self->format = static_cast<int>(rtt_format);
    }
    owned render = capi::getattr(rtt, "render");
    owned number = capi::py_int(self->number), width = capi::py_int(self->width), height = capi::py_int(self->height);
    owned call_args = capi::make_tuple({environ, number.get(), x, y, width.get(), height.get(), draw_func});
    capi::call_tuple(render.get(), call_args.get());
    set_unit_factors(self);
    return capi::none();
}

owned py_allocate(TextureCore* self) { return capi::py_int(allocate_body(self)); }

owned deallocate(TextureCore* self) {
    if (!self->number) return capi::none();
    GLuint number = self->number;
    owned key = capi::py_int(number);
    owned records = global("texture_generation");
    capi::check(PyObject_GetItem(records.get(), key.get()));  // a number this module never made: KeyError
    auto held = held_names.find(number);
    self->number = 0;
    // Only a name this texture really holds is deleted and counted off, by
    // the bytes counted when it was made: width and height may have been
    // reassigned since.
    if (held == held_names.end() || held->second.holder != self) return capi::none();
    long long bytes = held->second.bytes;
    held_names.erase(held);
    check_entry(gl.glDeleteTextures(1, &number));
    discard_number(number);
    add_to_global("total_texture_size", -bytes);
    add_to_global("texture_count", -1);
    return capi::none();
}

owned texture_del(TextureCore* self) {
    capi::set_field(self->premult, Py_None);
    capi::set_field(self->premult_size, Py_None);
    self->premult_left = self->premult_right = self->premult_top = self->premult_bottom = 0;
    if (self->free_list != Py_None) {
        if (PyList_Append(self->free_list, as_object(self)) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) capi::fail();
            PyErr_Clear();
            return capi::none();
        }
        capi::set_field(self->free_list, Py_None);
    }
    return capi::none();
}

PyMethodDef texture_methods[] = {
    capi::method<&load_surface>("load_surface"), capi::method<&render_to>("render_to"),
    capi::method<&py_allocate>("allocate"),      capi::method<&deallocate>("deallocate"),
    capi::method<&texture_del>("__del__"),       capi::end_of_methods,
};

// free_list takes exactly a list or None; deleting free_list or debug
// stores None.
owned get_nearest(PyObject* o) { return capi::py_bool(as_texture(o)->nearest); }
void set_nearest(PyObject* o, PyObject* value) { as_texture(o)->nearest = capi::truth(value); }

const capi::field texture_fields[] = {
    capi::member<&TextureCore::width>("width"),
    capi::member<&TextureCore::height>("height"),
    capi::member<&TextureCore::generation>("generation"),
    capi::member<&TextureCore::number>("number"),
    capi::member<&TextureCore::format>("format", capi::hidden),
    capi::member<&TextureCore::xmul>("xmul", capi::hidden),
    capi::member<&TextureCore::xadd>("xadd", capi::hidden),
    capi::member<&TextureCore::ymul>("ymul", capi::hidden),
    capi::member<&TextureCore::yadd>("yadd", capi::hidden),
    capi::member<&TextureCore::premult>("premult", capi::hidden),
    capi::member<&TextureCore::premult_size>("premult_size", capi::hidden),
    capi::member<&TextureCore::premult_left>("premult_left", capi::hidden),
    capi::member<&TextureCore::premult_right>("premult_right", capi::hidden),
    capi::member<&TextureCore::premult_top>("premult_top", capi::hidden),
    capi::member<&TextureCore::premult_bottom>("premult_bottom", capi::hidden),
    capi::accessor<&get_nearest, &set_nearest>("nearest", capi::hidden),
    capi::member<&TextureCore::free_list, capi::exactly<&PyList_Type>>("free_list"),
    capi::member<&TextureCore::debug, capi::any_object>("debug"),
};

using texture_gc = capi::gc_fields<TextureCore, texture_core_object_fields>;

PyObject* texture_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        TextureCore* self = capi::allocate<TextureCore>(type);
        self->vtab = &texture_core_vtable;
        texture_gc::set_none(self);
        return owned::steal(as_object(self));
    });
}

// A holder that dies still holding its name orphans it: the name stays
// allocated and counted until dealloc_textures deletes it.
void texture_dealloc(PyObject* o) noexcept {
    texture_gc::dealloc_with(o, [o] {
        TextureCore* self = as_texture(o);
        if (self->number) {
            auto held = held_names.find(self->number);
            if (held != held_names.end() && held->second.holder == self) held->second.holder = nullptr;
        }
    });
}

capi::pickle_spec texture_pickle{"TextureCore", &TextureCoreType, texture_fields};

// ---------------------------------------------------------------- Texture

owned texture_sizeof(PyObject*, PyObject* self) {
    owned object_sizeof = capi::getattr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__sizeof__");
    owned base = capi::call(object_sizeof.get(), self);
    TextureCore* t = as_texture(self);
    owned extra = capi::check(PyLong_FromLongLong(storage_bytes(t)));
    return capi::add(base.get(), extra.get());
}

owned texture_getstate(PyObject*, PyObject*) {
    owned developer = script({"config", "developer"});
    if (capi::truth(developer.get())) capi::raise(PyExc_Exception, "Can't pickle a texture.");
    return capi::check(PyDict_New());
}

owned texture_setstate(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("__setstate__", args, kwds, {"self", "state"});
    return capi::none();
}

PyMethodDef texture_class_methods[] = {
    capi::method<&texture_sizeof>("__sizeof__"),
    capi::method<&texture_getstate>("__getstate__"),
    capi::method<&texture_setstate>("__setstate__"),
};

// Texture is an ordinary class on TextureCore, so the interpreter runs its
// __del__ when the last reference goes: that is what returns a texture to
// its pool.
owned make_texture_class() {
    return capi::make_class("tavik.gl.gltexture", "Texture", {reinterpret_cast<PyObject*>(&TextureCoreType)}, nullptr,
                            texture_class_methods);
}

// ---------------------------------------------------------------- pools

bool gl_npot() {
    owned value = script({"game", "preferences", "gl_npot"});
    return capi::truth(value.get());
}

owned alloc_texture(PyObject*, PyObject* args, PyObject* kwds) {
    auto [width, height] = capi::parse("alloc_texture", args, kwds, {"width", "height"});
    if (gl_npot()) {
        owned texture = call_global("Texture", {width, height});
        owned queue = global("npot_free_textures");
        capi::setattr(texture.get(), "free_list", queue.get());
        owned generation = global("generation");
        capi::setattr(texture.get(), "generation", generation.get());
        return texture;
    }
    owned pools = global("free_textures");
    owned key = capi::make_tuple({width, height});
    owned pool = capi::check(PyObject_GetItem(pools.get(), key.get()));
    owned texture =
        capi::truth(pool.get()) ? capi::call_method(pool.get(), "pop") : call_global("Texture", {width, height});
    capi::setattr(texture.get(), "free_list", pool.get());
    return texture;
}

void call_deallocate(PyObject* texture) { capi::call_method(texture, "deallocate"); }

// The items of a list, by index, re-reading its length: a call may change it.
template <class F>
void for_each_item(PyObject* list, F&& body) {
    for (owned item : capi::iterate(list)) {
        body(item.get());
    }
}

owned pool_lists() {
    owned pools = global("free_textures");
    return capi::call_method(pools.get(), "values");
}

void empty_queue(PyObject* queue) { capi::check_status(PySequence_DelSlice(queue, 0, PY_SSIZE_T_MAX)); }

owned cleanup(PyObject*) {
    owned pools = pool_lists();
    for_each_item(pools.get(), [](PyObject* pool) {
        while (capi::length(pool) > 1) {
            owned texture = capi::call_method(pool, "pop");
            call_deallocate(texture.get());
        }
    });
    owned queue = global("npot_free_textures");
    for_each_item(queue.get(), call_deallocate);
    empty_queue(queue.get());
    return capi::none();
}

owned dealloc_textures(PyObject*) {
    owned pools = pool_lists();
    for_each_item(pools.get(), [](PyObject* pool) { for_each_item(pool, call_deallocate); });
    owned queue = global("npot_free_textures");
    for_each_item(queue.get(), call_deallocate);
    empty_queue(queue.get());

    if (!gl_npot()) {
        // Names whose holder died without releasing them; names still held
        // stay with their textures.
        owned numbers = global("texture_numbers");
        owned snapshot = capi::check(PySequence_List(numbers.get()));
        for_each_item(snapshot.get(), [](PyObject* item) {
            GLuint number = capi::to_int<GLuint>(item);
            auto held = held_names.find(number);
            if (held == held_names.end() || held->second.holder) return;
            check_entry(gl.glDeleteTextures(1, &number));
            long long bytes = held->second.bytes;
            held_names.erase(held);
            discard_number(number);
            add_to_global("total_texture_size", -bytes);
            add_to_global("texture_count", -1);
        });
    }

    // Textures still in use would return to pools that are being dropped;
    // they go to the queue instead, so the next cleanup after their death
    // deletes their names.
    for (auto& [number, held] : held_names) {
        TextureCore* t = held.holder;
        if (!t || t->free_list == Py_None || t->free_list == queue.get() || !PyList_Check(queue.get())) continue;
        bool pooled = false;
        for_each_item(pools.get(), [&](PyObject* pool) { pooled = pooled || pool == t->free_list; });
        if (pooled) capi::set_field(t->free_list, queue.get());
    }

    owned all_pools = global("free_textures");
    capi::call_method(all_pools.get(), "clear");
    add_to_global("generation", 1);
    return capi::none();
}

// ---------------------------------------------------------------- formats

owned use_gles(PyObject*) {
    set_upload_formats();
    return capi::none();
}

owned use_gl(PyObject*) {
    owned sys = global("sys");
    owned byteorder = capi::getattr(sys.get(), "byteorder");
    owned little = capi::py_str("little");
    owned same = capi::check(PyObject_RichCompare(byteorder.get(), little.get(), Py_EQ));
    capi::truth(same.get());
    // Either byte order uploads the RGBA bytes as they lie.
    set_upload_formats();
    return capi::none();
}

// ---------------------------------------------------------------- texture-size test

struct pixel_bitmap {
    std::uint8_t* bytes = nullptr;
    ~pixel_bitmap() { std::free(bytes); }
};

// One size: upload a red texture, draw it into the lower-left corner and
// read one pixel back.  False when the size fails (already logged).
bool try_size(Environ* environ, PyObject* draw, int size) {
    pixel_bitmap bitmap;
    std::size_t count = static_cast<std::size_t>(size) * size;
    bitmap.bytes = static_cast<std::uint8_t*>(std::calloc(count, 4));
    if (!bitmap.bytes) {
        write_log("- Could not allocate " + std::to_string(size) + "px bitmap.");
        return false;
    }
    {
        capi::without_gil unlocked;
        const std::uint8_t red[4] = {255, 0, 0, 255};
        for (std::size_t i = 0; i < count; i++) std::memcpy(bitmap.bytes + 4 * i, red, 4);
    }
    GLuint texture = 0;
    check_entry(gl.glActiveTextureARB(GL_TEXTURE0));
    check_entry(gl.glGenTextures(1, &texture));
    check_entry(gl.glBindTexture(GL_TEXTURE_2D, texture));
    check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
    check_entry(gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
    gles::tight_pixel_rows(linked, false);
    check_entry(gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(tex_internalformat), size, size, 0, tex_format,
                                tex_type, bitmap.bytes));
    std::free(std::exchange(bitmap.bytes, nullptr));

    if (GLenum error = glGetError()) {
        write_log("- Error loading " + std::to_string(size) + "px bitmap: " + hex(error));
        check_entry(gl.glDeleteTextures(1, &texture));
        return false;
    }

    float coords[6] = {0, 0, 0, 1, 1, 0};
    float vertices[6] = {0, 0, 0, static_cast<float>(size), static_cast<float>(size), 0};
    EnvironVtable* slots = environ->vtab;
    slots->viewport(environ, 0, 0, 800, 600);
    slots->ortho(environ, 0, 800, 0, 600, -1, 1);
    capi::check_cast(draw, gldraw_types.gldraw, capi::none_is::allowed);
    slots->unset_clip(environ, reinterpret_cast<GLDraw*>(draw));
    slots->blit(environ);
    slots->set_color(environ, 1, 1, 1, 1);
    slots->set_texture(environ, 0, coords);
    slots->set_vertex(environ, vertices);
    check_entry(gl.glDrawArrays(GL_TRIANGLES, 0, 3));
    check_entry(gl.glDeleteTextures(1, &texture));

    if (GLenum error = glGetError()) {
        write_log("- Error drawing " + std::to_string(size) + "px texture: " + hex(error));
        return false;
    }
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
    if (GLenum error = glGetError()) write_log("- Ignored error at start of testing: " + hex(error));
    GLint maximum = 0;
    check_entry(gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum));
    write_log(capi::py_str("- Hardware max texture size: %d").get(), capi::py_int(maximum).get());
    if (maximum > 2048) maximum = 2048;

    owned sizes = capi::check(PyList_New(0));
    set_global("SIZES", sizes.get());
    for (int size = 64; size <= maximum; size *= 2) {
        if (!try_size(environ, draw, size)) break;
        owned value = capi::py_int(size);
        capi::append(sizes.get(), value.get());
        set_global("MAX_SIZE", value.get());
    }
    environ->vtab->set_texture(environ, 0, nullptr);

    owned max_size = global("MAX_SIZE");
    owned limit = capi::py_int(2048);
    if (PyObject_RichCompareBool(max_size.get(), limit.get(), Py_GT) > 0) set_global("MAX_SIZE", limit.get());
    if (PyErr_Occurred()) capi::fail();

    if (PyList_GET_SIZE(sizes.get())) {
        capi::check_status(PyList_Reverse(sizes.get()));
        return capi::py_bool(true);
    }
    write_log("Textures are not rendering properly.");
    return capi::py_bool(false);
}

// ---------------------------------------------------------------- module

PyMethodDef module_functions[] = {
    capi::method<&use_gles>("use_gles"),
    capi::method<&use_gl>("use_gl"),
    capi::method<&test_texture_sizes>("test_texture_sizes"),
    capi::method<&alloc_texture>("alloc_texture"),
    capi::method<&dealloc_textures>("dealloc_textures"),
    capi::method<&cleanup>("cleanup"),
    capi::method<&py_premultiply>("premultiply"),
    capi::method<&py_load_premultiplied>("load_premultiplied"),
    capi::end_of_methods,
};

void add_functions(PyObject* module, PyMethodDef* defs) {
    owned module_name = capi::py_str("tavik.gl.gltexture");
    for (PyMethodDef* def = defs; def->ml_name; def++)
        capi::add(module, def->ml_name, capi::check(PyCFunction_NewEx(def, nullptr, module_name.get())));
}

void init_body(PyObject* module) {
    this_module.bind(module);
    publish_drawing(module);

    allocate_name = PyString_InternFromString("allocate");
    if (!allocate_name) capi::fail();
    capi::add_type(module, "TextureCore", &TextureCoreType,
                   {.vtable = &texture_core_vtable, .fields = texture_fields, .pickle = &texture_pickle});
    add_grid_type(module);

    matrix_types = display::import_matrix_types();
    render_type = display::import_render().type;
    gldraw_types = import_gldraw_types();
#define IMPORT_ENTRY(name) TAVIK_GL_ENTRY_IMPORT(gl, name)
    TEXTURE_GL_ENTRIES(IMPORT_ENTRY)
#undef IMPORT_ENTRY
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));

    // The module body.
    for (const char* name : {"sys", "collections", "tavik"}) capi::add(module, name, capi::import_module(name));
    capi::add(module, "MAX_SIZE", capi::py_int(2048));
    owned sizes = capi::check(Py_BuildValue("[i]", 64));
    capi::add(module, "SIZES", sizes);
    capi::add(module, "texture_numbers", capi::check(PySet_New(nullptr)));
    capi::add(module, "generation", capi::py_int(1));
    capi::add(module, "texture_generation", capi::check(PyDict_New()));
    set_upload_formats();
    add_functions(module, module_functions);
    capi::add(module, "Texture", make_texture_class());
    owned collections = global("collections");
    owned defaultdict = capi::getattr(collections.get(), "defaultdict");
    capi::add(module, "free_textures", capi::call(defaultdict.get(), reinterpret_cast<PyObject*>(&PyList_Type)));
    capi::add(module, "npot_free_textures", capi::check(PyList_New(0)));
    capi::add(module, "texture_count", capi::py_int(0));
    capi::add(module, "total_texture_size", capi::py_int(0));
    capi::add(module, "old_gl_npot", capi::none());
    capi::add(module, "tiling_cache", capi::check(PyDict_New()));
    add_functions(module, grid_functions);
}

}  // namespace

TextureCoreVtable texture_core_vtable{vt_make_ready, vt_make_nearest, vt_make_linear, vt_allocate};

PyTypeObject TextureCoreType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gltexture.TextureCore",
    .tp_basicsize = sizeof(TextureCore),
    .tp_dealloc = texture_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = texture_gc::traverse,
    .tp_clear = texture_gc::clear,
    .tp_methods = texture_methods,
    .tp_init = texture_init,
    .tp_new = texture_new,
};

}  // namespace tavik::gl::gltexture_module

PyMODINIT_FUNC initgltexture() {
    capi::init_module("tavik.gl.gltexture", capi::no_functions, tavik::gl::gltexture_module::init_body);
}
