// tavik.gl2.gl2texture: the model renderer's textures.
//
// A GLTexture records its pixels (a kept surface or a packed copy) and waits
// in its loader's weak queue; loading draws the pixels through the upload
// program into the offscreen framebuffer, which premultiplies them on the
// GPU, and copies the result into the final texture.  A destroyed texture
// hands its name to the loader, whose once-a-frame cleanup deletes it.
// Model and Texture are the script-level drawables made from them.
#include "tavik/gl2/gl2texture.h"

#include "capi/gc_fields.h"

#include "src/gorble_sdl2/interface.h"
#include "src/gorble_sdl2/surface.h"
#include "tavik/display/matrix.h"
#include "tavik/display/render.h"
#include "tavik/gl2/gl2draw.h"
#include "tavik/gl2/gl2geometry.h"
#include "tavik/gl2/gl2shader.h"
#include "tavik/gl2/native.h"
#include "tavik/gles/pixel_store.h"
#include "tavik/gles/texture_limits.h"
#include "tavik/gl2/script_value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

using capi::owned;
using namespace tavik::gl2;

GLEntries gl;
capi::module_handle this_module;
PyTypeObject* draw_type;
GL2DrawVtable* draw_vtable;
PyTypeObject* program_type;
PyTypeObject* surface_type;
tavik::display::MatrixTypes matrix_types;
GeometryTypes geometry;
rectangle_function* make_rectangle;
texture_rectangle_function* make_texture_rectangle;
gorble_sdl2::BindingInterface binding;

extern PyTypeObject TextureLoaderType;
extern PyTypeObject GLTextureType;

PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }

TextureLoader* as_loader(PyObject* o) { return reinterpret_cast<TextureLoader*>(o); }

GLTexture* as_texture(PyObject* o) { return reinterpret_cast<GLTexture*>(o); }

GLuint to_gluint(PyObject* o) { return capi::to_int<std::uint32_t>(o, "GLuint"); }

// Byte counts wrap like the 32-bit field that keeps them.
int wrapped(long long v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }

long long texture_bytes(const GLTexture* t) { return static_cast<long long>(t->width) * t->height * 4; }

owned py_str(const char* s) { return capi::py_str(s); }

owned global(const char* name) { return this_module.global(name); }

// ---------------------------------------------------------------- TextureLoader

constexpr PyObject* TextureLoader::*const loader_references[] = {&TextureLoader::draw, &TextureLoader::allocated,
                                                                 &TextureLoader::free_list, &TextureLoader::ftl_program,
                                                                 &TextureLoader::texture_load_queue};
using loader_gc = capi::gc_fields<TextureLoader, loader_references>;

PyObject* loader_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        TextureLoader* l = capi::allocate<TextureLoader>(type);
        owned result = owned::steal(as_object(l));
        loader_gc::set_none(l);
        return result;
    });
}

int loader_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [draw] = capi::parse("__init__", args, kwds, {"draw"});
        // The loader reads the draw object's shader cache at once and its
        // framebuffer later: it cannot work without one.
        capi::check_argument_type(draw, "draw", draw_type, capi::none_is::refused);
        TextureLoader* self = as_loader(o);
        owned allocated = capi::check(PySet_New(nullptr));
        owned free_list = capi::check(PyList_New(0));
        owned weakref = global("weakref");
        owned weak_set = capi::getattr(weakref.get(), "WeakSet");
        owned queue = capi::call(weak_set.get());
        capi::set_field(self->allocated, allocated.get());
        capi::set_field(self->free_list, free_list.get());
        self->total_texture_size = 0;
        capi::set_field(self->texture_load_queue, queue.get());
        capi::set_field(self->draw, draw);

        // Held: making the key can run finalisers that initialise the draw
        // object again.
        owned cache = owned::borrow(reinterpret_cast<GL2Draw*>(draw.get())->shader_cache);
        owned parts = capi::make_tuple({py_str("tavik.ftl").get()});
        owned program = call_method_with(cache.get(), "get", parts);
        capi::check_cast(program.get(), program_type, capi::none_is::allowed);
        capi::set_field(self->ftl_program, program.get());
    });
}

owned loader_quit(TextureLoader* self) {
    for (owned name : capi::iterate(self->allocated)) {
        GLuint texture = to_gluint(name.get());
        gl.glDeleteTextures()(1, &texture);
    }
    return capi::none();
}

owned loader_get_texture_size(TextureLoader* self) {
    Py_ssize_t count = capi::check_status(static_cast<int>(PyObject_Size(self->allocated)));
    return capi::make_tuple({capi::py_int(self->total_texture_size).get(), capi::py_int(count).get()});
}

owned loader_load_one_surface(TextureLoader* self, PyObject* args, PyObject* kwds) {
    auto [surf, bl, bt, br, bb] = capi::parse("load_one_surface", args, kwds, {"surf", "bl", "bt", "br", "bb"});
    owned size = capi::call_method(surf, "get_size");
    owned texture_class = global("Texture");
    owned tex = call_with(texture_class.get(), size, as_object(self));
    call_method_with(tex.get(), "from_surface", surf);
    if (!capi::truth(bl) && !capi::truth(bt) && !capi::truth(br) && !capi::truth(bb)) return tex;

    auto [w_item, h_item] = capi::unpack<2>(size.get());
    value w(w_item), h(h_item);
    owned mesh = capi::call(as_object(geometry.mesh));
    call_method_with(mesh.get(), "add_attribute", py_str("aTexCoord"), capi::py_int(2));
    value pw = w - value(bl) - value(br);
    value ph = h - value(bt) - value(bb);
    if (capi::truth(w.get()) && capi::truth(h.get())) {
        value one(1.0);
        value tl = one * value(bl) / w, tt = one * value(bt) / h;
        value tr = one - one * value(br) / w, tb = one - one * value(bb) / h;
        call_method_with(mesh.get(), "add_texture_rectangle", value(0.0).object(), value(0.0).object(), pw.object(),
                         ph.object(), tl.object(), tt.object(), tr.object(), tb.object());
    }
    owned model_class = global("Model");
    owned uniforms = capi::check(PyDict_New());
    capi::check_status(PyDict_SetItemString(uniforms.get(), "uTex0", tex.get()));
    owned shaders = capi::make_tuple({py_str("tavik.texture").get()});
    return call_with(model_class.get(), tuple_of({pw, ph}).object(), mesh, shaders, uniforms);
}

owned axis_tile(int offset, int width, int before, int after) {
    return capi::make_tuple(
        {capi::py_int(offset).get(), capi::py_int(width).get(), capi::py_int(before).get(), capi::py_int(after).get()});
}

owned texture_axis(int length, int limit, int border) {
    owned tiles = capi::check(PyList_New(0));
    auto append = [&](const owned& tile) { capi::check_status(PyList_Append(tiles.get(), tile.get())); };
    if (length <= limit) {
        append(axis_tile(0, length, 0, 0));
        return tiles;
    }
    if (static_cast<long long>(length) <= 2LL * (static_cast<long long>(limit) - border)) {
        int half = length / 2 - ((length % 2 < 0) ? 1 : 0);  // floor division
        int rest = length - half;
        append(axis_tile(0, rest, 0, border));
        append(axis_tile(rest, half, border, 0));
        return tiles;
    }
    double room = static_cast<double>(static_cast<long long>(limit) - 2LL * border);
    if (room == 0.0) capi::raise(PyExc_ZeroDivisionError, "float division");
    double count_d = std::ceil(1.0 * length / room);
    if (count_d < 1.0) return tiles;
    long long count = static_cast<long long>(count_d);
    double step = length / count_d;
    auto boundary = [&](long long i) {
        return i == count ? length : static_cast<int>(std::trunc(static_cast<double>(i) * step));
    };
    for (long long i = 0; i < count; i++) {
        int start = boundary(i);
        append(axis_tile(start, boundary(i + 1) - start, i > 0 ? border : 0, i < count - 1 ? border : 0));
    }
    return tiles;
}

owned loader_texture_axis(TextureLoader*, PyObject* args, PyObject* kwds) {
    auto [length, limit, border] = capi::parse("texture_axis", args, kwds, {"length", "limit", "border"});
    int l = capi::to_int<int>(length), m = capi::to_int<int>(limit), b = capi::to_int<int>(border);
    return texture_axis(l, m, b);
}

owned loader_load_surface(TextureLoader* self, PyObject* surf) {
    owned size = capi::call_method(surf, "get_size");
    auto [width, height] = capi::unpack<2>(size.get());
    owned max_width = capi::py_int(self->max_texture_width), max_height = capi::py_int(self->max_texture_height);
    PyObject* me = as_object(self);
    if (value(width) <= value(max_width) && value(height) <= value(max_height)) {
        owned zero = capi::py_int(0);
        return call_method_with(me, "load_one_surface", surf, zero, zero, zero, zero);
    }
    owned one = capi::py_int(1);
    owned xaxis = call_method_with(me, "texture_axis", width, max_width, one);
    owned yaxis = call_method_with(me, "texture_axis", height, max_height, one);

    owned tavik = global("tavik");
    owned display = capi::getattr(tavik.get(), "display");
    owned render = capi::getattr(display.get(), "render");
    owned render_class = capi::getattr(render.get(), "Render");
    owned rv = call_with(render_class.get(), width, height);

    for (owned row : capi::iterate(yaxis.get())) {
        auto [y, h, bt, bb] = capi::unpack<4>(row.get());
        for (owned column : capi::iterate(xaxis.get())) {
            auto [x, w, bl, br] = capi::unpack<4>(column.get());
            value vx(x), vy(y), vw(w), vh(h), vbl(bl), vbt(bt), vbr(br), vbb(bb);
            value rect = tuple_of({vx - vbl, vy - vbt, vw + vbl + vbr, vh + vbt + vbb});
            owned sub = call_method_with(surf, "subsurface", rect.object());
            owned tile = call_method_with(me, "load_one_surface", sub, bl, bt, br, bb);
            call_method_with(rv.get(), "blit", tile, capi::make_tuple({x.get(), y.get()}));
        }
    }
    return rv;
}

owned loader_render_to_texture(TextureLoader* self, PyObject* what) {
    owned size = capi::call_method(what, "get_size");
    owned texture_class = global("Texture");
    owned rv = call_with(texture_class.get(), size, as_object(self));
    call_method_with(rv.get(), "from_render", what);
    return rv;
}

// A name listed twice, or one no longer allocated, is not deleted again:
// GL may have given it to a new texture since.  The list is replaced
// first, so one bad name cannot stop every later frame's cleanup.
owned loader_cleanup(TextureLoader* self) {
    owned free_list = owned::borrow(self->free_list);
    owned fresh = capi::check(PyList_New(0));
    for (Py_ssize_t i = 0; i < capi::length(free_list.get()); i++) {
        owned name = capi::check(PySequence_GetItem(free_list.get(), i));
        // Held: the name's hash or comparison can initialise the loader
        // again, which drops the set being searched.
        owned allocated = owned::borrow(self->allocated);
        if (!capi::check_status(PySequence_Contains(allocated.get(), name.get()))) continue;
        GLuint texture = to_gluint(name.get());
        gl.glDeleteTextures()(1, &texture);
        call_method_with(self->allocated, "discard", name);
        if (i == 0) capi::set_field(self->free_list, fresh.get());
    }
    capi::set_field(self->free_list, fresh.get());
    return capi::none();
}

owned loader_ready_one_texture(TextureLoader* self) {
    for (;;) {
        owned pop = capi::getattr(self->texture_load_queue, "pop");
        PyObject* popped = PyObject_CallObject(pop.get(), nullptr);
        if (!popped) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) capi::fail();
            PyErr_Clear();
            return capi::py_bool(false);
        }
        owned texture = owned::steal(popped);
        owned loaded = capi::getattr(texture.get(), "loaded");
        if (!capi::truth(loaded.get())) {
            capi::call_method(texture.get(), "load");
            return capi::py_bool(true);
        }
    }
}

PyMethodDef loader_methods[] = {
    capi::method<&loader_quit>("quit", "Gets rid of this TextureLoader."),
    capi::method<&loader_get_texture_size>("get_texture_size", "Returns the amount of memory locked up in textures."),
    capi::method<&loader_load_one_surface>("load_one_surface", "Converts a surface into a texture."),
    capi::method<&loader_texture_axis>(
        "texture_axis",
        "Splits `length` up into multiple textures.\n\n"
        "This returns a series of (offset, width, left/top border, right/bottom border) tuples."),
    capi::method<&loader_load_surface>("load_surface"),
    capi::method<&loader_render_to_texture>("render_to_texture", "Renders `what` to a texture."),
    capi::method<&loader_cleanup>("cleanup",
                                  "This is called once per frame, to free textures that are no longer used."),
    capi::method<&loader_ready_one_texture>("ready_one_texture", "Called by GL2Draw to implement ready_one_texture."),
    capi::end_of_methods,
};

// The loader's fields as its pickled state sees them; none is an attribute.
constexpr char glint_name[] = "GLint";

const capi::field loader_fields[] = {
    capi::member<&TextureLoader::allocated, capi::exactly<&PySet_Type>>("allocated", capi::hidden),
    capi::member<&TextureLoader::draw, capi::instance_of<draw_type>>("draw", capi::hidden),
    capi::member<&TextureLoader::free_list, capi::exactly<&PyList_Type>>("free_list", capi::hidden),
    capi::member<&TextureLoader::ftl_program, capi::instance_of<program_type>>("ftl_program", capi::hidden),
    capi::typed_member<&TextureLoader::max_texture_height, glint_name>("max_texture_height", capi::hidden),
    capi::typed_member<&TextureLoader::max_texture_width, glint_name>("max_texture_width", capi::hidden),
    capi::member<&TextureLoader::texture_load_queue, capi::any_object>("texture_load_queue", capi::hidden),
    capi::member<&TextureLoader::total_texture_size>("total_texture_size", capi::hidden),
};

capi::pickle_spec loader_pickle{"TextureLoader", &TextureLoaderType, loader_fields};

PyTypeObject TextureLoaderType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2texture.TextureLoader",
    .tp_basicsize = sizeof(TextureLoader),
    .tp_dealloc = loader_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = loader_gc::traverse,
    .tp_clear = loader_gc::clear,
    .tp_methods = loader_methods,
    .tp_init = loader_init,
    .tp_new = loader_new,
};

// ---------------------------------------------------------------- GLTexture

// The loader of a texture, which every operation but construction needs.
TextureLoader* loader_of(GLTexture* self) {
    if (!capi::is_instance(self->loader, &TextureLoaderType))
        capi::raise(PyExc_TypeError, "the texture has no TextureLoader");
    return as_loader(self->loader);
}

GL2Draw* draw_of(TextureLoader* loader) {
    if (!capi::is_instance(loader->draw, draw_type))
        capi::raise(PyExc_TypeError, "the texture's loader has no GL2Draw");
    return reinterpret_cast<GL2Draw*>(loader->draw);
}

void free_data(GLTexture* t) {
    std::free(t->data);
    t->data = nullptr;
    t->data_size = 0;
}

// A script subclass's dictionary and the rest are visited by its type.
constexpr PyObject* GLTexture::*const texture_references[] = {&GLTexture::surface, &GLTexture::loader,
                                                              &GLTexture::counted_on};
using texture_gc = capi::gc_fields<GLTexture, texture_references>;

PyObject* texture_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        GLTexture* t = capi::allocate<GLTexture>(type);
        owned result = owned::steal(as_object(t));
        texture_gc::set_none(t);
        return result;
    });
}

// Which texture holds each GL name it made.  A copy (copy.copy, pickling)
// carries the number but not the name: only the holder gives it back, so a
// name GL has since handed to another texture is never deleted for it.
std::unordered_map<GLuint, GLTexture*>& holders() {
    static auto* map = new std::unordered_map<GLuint, GLTexture*>;  // lives with the process
    return *map;
}

void hold_name(GLTexture* self, GLuint name) { holders()[name] = self; }

// True when self held its name; it holds it no more.
bool release_name(GLTexture* self) {
    auto held = holders().find(self->number);
    if (held == holders().end() || held->second != self) return false;
    holders().erase(held);
    return true;
}

// The name goes back to the loader's free list, if self held it.
void give_back_name(GLTexture* self, PyObject* free_list) {
    if (self->loaded && release_name(self)) call_method_with(free_list, "append", capi::py_int(self->number));
}

void texture_dealloc(PyObject* o) noexcept {
    texture_gc::dealloc_with(o, [o] {
        release_name(as_texture(o));  // a holder gone without giving its name back leaves it allocated
        free_data(as_texture(o));
    });
}

// Takes what the texture added to its loader's total off again.
void uncount(GLTexture* self) {
    if (!self->counted_bytes || !capi::is_instance(self->counted_on, &TextureLoaderType)) return;
    TextureLoader* l = as_loader(self->counted_on);
    l->total_texture_size = wrapped(static_cast<long long>(l->total_texture_size) - self->counted_bytes);
    self->counted_bytes = 0;
    capi::set_field(self->counted_on, Py_None);
}

void texture_init_body(PyObject* o, PyObject* size, PyObject* loader) {
    capi::check_argument_type(loader, "loader", &TextureLoaderType, capi::none_is::refused);
    auto [w, h] = capi::unpack<2>(size);
    int width = capi::to_int<int>(w.get());
    int height = capi::to_int<int>(h.get());
    if (width < 0) capi::raise_format(PyExc_ValueError, "width must not be negative, not %d", width);
    if (height < 0) capi::raise_format(PyExc_ValueError, "height must not be negative, not %d", height);
    GLTexture* self = as_texture(o);
    // Initialised again: the name it had goes back, as when it is rendered
    // again, and what the old size counted comes off first.
    if (self->loaded && capi::is_instance(self->loader, &TextureLoaderType)) {
        owned old_loader = owned::borrow(self->loader);
        give_back_name(self, as_loader(old_loader.get())->free_list);
        self->loaded = 0;
    }
    uncount(self);
    self->width = width;
    self->height = height;
    self->number = 0;
    self->loaded = 0;
    free_data(self);
    capi::set_field(self->surface, Py_None);
    capi::set_field(self->loader, loader);
    TextureLoader* l = as_loader(loader);
    self->counted_bytes = texture_bytes(self);
    l->total_texture_size = wrapped(static_cast<long long>(l->total_texture_size) + self->counted_bytes);
    capi::set_field(self->counted_on, loader);
}

int texture_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [size, loader] = capi::parse("__init__", args, kwds, {"size", "loader"});
        texture_init_body(o, size, loader);
    });
}

// The SDL surface behind a Surface, refused unless its pixels are 4 bytes
// each: the upload reads whole 32-bit pixels.
SDL_Surface* four_byte_surface(PyObject* surface) {
    capi::check_argument_type(surface, "surface", surface_type, capi::none_is::refused);
    SDL_Surface* s = binding.as_surface(surface);
    if (!s || !s->format) capi::raise(PyExc_ValueError, "Argument 'surface' holds no SDL surface");
    if (s->format->BytesPerPixel != 4)
        capi::raise_format(PyExc_ValueError, "argument 'surface' must have 4 bytes a pixel, not %d",
                           static_cast<int>(s->format->BytesPerPixel));
    return s;
}

// Whether the upload of a kept surface, whole rows of its pitch, reads only
// the pixels of the outermost surface it is cut from: a subsurface's last
// row runs on past its own width.
bool upload_stays_inside(PyObject* surface, const SDL_Surface* s) {
    PyObject* root = surface;
    for (;;) {
        PyObject* parent = reinterpret_cast<gorble_sdl2::Surface*>(root)->parent_surface;
        if (!parent || parent == Py_None) break;
        if (!capi::is_instance(parent, surface_type)) return false;
        root = parent;
    }
    const SDL_Surface* r = binding.as_surface(root);
    if (!r || !r->pixels || !s->pixels || r->pitch <= 0 || s->pitch <= 0) return false;
    auto start = reinterpret_cast<std::uintptr_t>(s->pixels), root_start = reinterpret_cast<std::uintptr_t>(r->pixels);
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(s->pitch) * static_cast<std::uintptr_t>(s->h);
    const std::uintptr_t root_bytes = static_cast<std::uintptr_t>(r->pitch) * static_cast<std::uintptr_t>(r->h);
    return start >= root_start && start - root_start <= root_bytes && bytes <= root_bytes - (start - root_start);
}

owned texture_from_surface(GLTexture* self, PyObject* surface) {
    SDL_Surface* s = four_byte_surface(surface);
    // Pinned: releasing the texture's earlier surface can run script code.
    const gorble_sdl2::surface_pin in_use(surface);
    TextureLoader* loader = loader_of(self);
    // Releasing the earlier surface can run script code that initialises
    // this texture again, dropping the loader.
    owned keep_loader = owned::borrow(as_object(loader));
    int row_pixels = s->pitch / 4;
    int padding = row_pixels - s->w;
    free_data(self);
    if (s->w != 0 && s->h != 0 && padding < 64 && s->w < loader->max_texture_width && upload_stays_inside(surface, s)) {
        if (!s->pixels) capi::raise(PyExc_ValueError, "argument 'surface' holds no pixels");
        capi::set_field(self->surface, surface);
    } else {
        std::size_t row = static_cast<std::size_t>(s->w) * 4;
        std::size_t bytes = row * static_cast<std::size_t>(s->h);
        self->data = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
        if (!self->data) throw std::bad_alloc();
        self->data_size = static_cast<Py_ssize_t>(bytes);
        auto* source = static_cast<const unsigned char*>(s->pixels);
        if (bytes) {
            if (static_cast<std::size_t>(s->pitch) == row) {
                std::memcpy(self->data, source, bytes);
            } else {
                for (int y = 0; y < s->h; y++)
                    std::memcpy(self->data + row * y, source + static_cast<std::size_t>(s->pitch) * y, row);
            }
        }
        capi::set_field(self->surface, Py_None);
    }
    call_method_with(loader->texture_load_queue, "add", as_object(self));
    return capi::none();
}

owned add_rectangle(PyObject* mesh, double u1) {
    owned method = capi::getattr(mesh, "add_texture_rectangle");
    owned args = capi::make_tuple({capi::py_float(-1.0).get(), capi::py_float(-1.0).get(), capi::py_float(1.0).get(),
                                   capi::py_float(1.0).get(), capi::py_float(0.0).get(), capi::py_float(0.0).get(),
                                   capi::py_float(u1).get(), capi::py_float(1.0).get()});
    return capi::call_tuple(method.get(), args.get());
}

void texture_parameters(GLint filter) {
    gl.glTexParameteri()(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri()(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri()(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri()(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// What an upload changes that a walk in progress draws with: the bound
// framebuffer, program and unit-0 texture, the viewport, blending and depth
// testing.
struct upload_state {
    GLint framebuffer = 0, program = 0, unit = 0, texture = 0;
    GLint viewport[4] = {};
    GLint blend[4] = {};
    GLboolean blending, depth;

    upload_state() {
        gl.glGetIntegerv()(GL_FRAMEBUFFER_BINDING, &framebuffer);
        gl.glGetIntegerv()(GL_CURRENT_PROGRAM, &program);
        gl.glGetIntegerv()(GL_ACTIVE_TEXTURE, &unit);
        gl.glActiveTexture()(GL_TEXTURE0);
        gl.glGetIntegerv()(GL_TEXTURE_BINDING_2D, &texture);
        gl.glGetIntegerv()(GL_VIEWPORT, viewport);
        const GLenum names[] = {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA};
        for (int i = 0; i < 4; i++) gl.glGetIntegerv()(names[i], &blend[i]);
        blending = gl.glIsEnabled()(GL_BLEND);
        depth = gl.glIsEnabled()(GL_DEPTH_TEST);
    }

    void restore() const {
        gl.glBindFramebuffer()(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
        gl.glUseProgram()(static_cast<GLuint>(program));
        gl.glActiveTexture()(GL_TEXTURE0);
        gl.glBindTexture()(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        gl.glActiveTexture()(static_cast<GLenum>(unit));
        gl.glViewport()(viewport[0], viewport[1], viewport[2], viewport[3]);
        gl.glBlendFuncSeparate()(blend[0], blend[1], blend[2], blend[3]);
        (blending ? gl.glEnable() : gl.glDisable())(GL_BLEND);
        (depth ? gl.glEnable() : gl.glDisable())(GL_DEPTH_TEST);
    }
};

// The names an upload makes: the source texture and the framebuffer go
// when it ends, the final texture too unless it was kept.
struct upload_names {
    upload_state saved;
    GLuint upload = 0, final_texture = 0, framebuffer = 0;
    bool kept = false;

    upload_names() {
        gl.glGenTextures()(1, &upload);
        gl.glGenTextures()(1, &final_texture);
        gl.glGenFramebuffers()(1, &framebuffer);
    }
    upload_names(const upload_names&) = delete;
    upload_names& operator=(const upload_names&) = delete;
    ~upload_names() {
        gl.glDeleteTextures()(1, &upload);
        saved.restore();
        gl.glDeleteFramebuffers()(1, &framebuffer);
        if (!kept) gl.glDeleteTextures()(1, &final_texture);
    }
};

owned texture_load_gltexture(GLTexture* self) {
    if (self->loaded) return capi::none();
    TextureLoader* loader = loader_of(self);
    // Script code run below (a collection's finalisers, the program's
    // methods) may initialise this texture again, replacing its loader,
    // size and pixels: what the upload uses is held or copied first.
    owned keep_loader = owned::borrow(as_object(loader));
    require_context(draw_of(loader));
    // Made before the pixels are checked: making it can run script code.
    owned mesh = capi::call(as_object(geometry.mesh));
    call_method_with(mesh.get(), "add_attribute", py_str("aTexCoord"), capi::py_int(2));

    // The kept pixels are checked before GL reads them: width and height
    // are script-assignable.  From here to the upload no script code runs.
    const int width = self->width, height = self->height;
    const long long needed = texture_bytes(self);
    tavik::gles::check_texture_size(gl, GL_TEXTURE_2D, width, height);
    owned surface = owned::borrow(self->surface);
    const unsigned char* data = self->data;
    SDL_Surface* s = nullptr;
    if (surface.get() != Py_None) {
        s = four_byte_surface(surface.get());
        tavik::gles::check_texture_size(gl, GL_TEXTURE_2D, s->pitch / 4, height);
        if (height > s->h || !s->pixels)
            capi::raise_format(PyExc_ValueError, "the texture is %d rows high; its surface holds %d", height, s->h);
    } else if (data && needed > self->data_size) {
        capi::raise_format(PyExc_ValueError, "the texture's pixel copy holds %zd bytes; %dx%d needs %lld",
                           self->data_size, width, height, needed);
    }

    // The upload draws into a framebuffer of its own: a pass may be
    // accumulating in the draw object's, and whoever called comes back to
    // the state it drew with, whatever fails.
    upload_names names;
    GLuint upload = names.upload, final_texture = names.final_texture;
    gl.glActiveTexture()(GL_TEXTURE0);
    gl.glBindTexture()(GL_TEXTURE_2D, final_texture);
    gl.glTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    texture_parameters(GL_LINEAR);
    tavik::gles::own_draw_state(gl, names.framebuffer);
    gl.glFramebufferTexture2D()(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, final_texture, 0);
    gl.glBindTexture()(GL_TEXTURE_2D, upload);
    texture_parameters(GL_NEAREST);

    tavik::gles::tight_pixel_rows(gl, false);
    double u1 = 1.0;
    if (s) {
        gl.glTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, s->pitch / 4, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, s->pixels);
        u1 = s->w * 4.0 / s->pitch;
    } else {
        gl.glTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    }
    add_rectangle(mesh.get(), u1);
    gl.glViewport()(0, 0, width, height);
    gl.glEnable()(GL_BLEND);
    gl.glBlendFuncSeparate()(GL_SRC_ALPHA, GL_ZERO, GL_ONE, GL_ZERO);

    // An empty texture has nothing to draw and no complete framebuffer.
    if (width > 0 && height > 0) {
        owned program = owned::borrow(loader->ftl_program);
        capi::call_method(program.get(), "start");
        call_method_with(program.get(), "set_uniform", py_str("uTex0"), capi::py_int(upload));
        capi::call_method(program.get(), "draw", mesh.get());
        capi::call_method(program.get(), "finish");
    }
    names.kept = true;

    self->number = final_texture;
    hold_name(self, final_texture);
    owned number = capi::py_int(final_texture);
    call_method_with(loader->allocated, "add", number);
    self->loaded = 1;
    free_data(self);
    capi::set_field(self->surface, Py_None);
    return capi::none();
}

owned texture_from_render(GLTexture* self, PyObject* what) {
    owned size = capi::call_method(what, "get_size");
    auto [w_item, h_item] = capi::unpack<2>(size.get());
    value w(w_item), h(h_item);
    TextureLoader* loader = loader_of(self);
    GL2Draw* draw = draw_of(loader);
    require_context(draw);

    owned math = global("math");
    owned ceil = capi::getattr(math.get(), "ceil");
    auto texels = [&](const value& length, GLint limit) {
        value scaled = value::int_of(call_with(ceil.get(), (length * value(draw->draw_per_virt)).object()));
        value capped = value(limit) < scaled ? value(limit) : scaled;
        return capi::to_int<std::int32_t>(capped.get(), "GLsizei");
    };
    GLsizei texel_width = texels(w, loader->max_texture_width);
    GLsizei texel_height = texels(h, loader->max_texture_height);
    tavik::gles::check_texture_size(gl, GL_TEXTURE_2D, texel_width, texel_height);

    owned keep_loader = owned::borrow(as_object(loader));  // the walk runs script code, which may replace it
    pass_guard pass(draw);
    // A texture rendered again gives its previous name back first.
    give_back_name(self, loader->free_list);
    GLuint texture = 0;
    gl.glGenTextures()(1, &texture);
    own_gl_state(gl, draw, draw->fbo);
    gl.glViewport()(0, 0, texel_width, texel_height);
    // Transparent black: the texture holds premultiplied colour, so a
    // pixel nothing covers must carry no colour either.
    gl.glClearColor()(0.0f, 0.0f, 0.0f, 0.0f);
    gl.glClear()(GL_COLOR_BUFFER_BIT);

    // An empty render gives an empty texture: there is nothing to project.
    if (texel_width > 0 && texel_height > 0) {
        owned tavik = global("tavik");
        owned display = capi::getattr(tavik.get(), "display");
        owned matrix = capi::getattr(display.get(), "matrix");
        owned projection = call_method_with(matrix.get(), "texture_projection", w.object(), h.object());
        capi::check_cast(projection.get(), matrix_types.matrix, capi::none_is::refused);
        owned reverse = capi::getattr(what, "reverse");
        value transform(projection);
        if (!reverse.is_none()) transform = transform * value(reverse);

        gl.glEnable()(GL_BLEND);
        gl.glBlendFunc()(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

        owned gl2 = capi::getattr(tavik.get(), "gl2");
        owned gl2draw = capi::getattr(gl2.get(), "gl2draw");
        owned context_class = capi::getattr(gl2draw.get(), "GL2DrawingContext");
        owned context = capi::call(context_class.get(), as_object(draw));
        call_method_with(context.get(), "draw", what, transform.object());
    }

    gl.glBindTexture()(GL_TEXTURE_2D, texture);
    gl.glCopyTexImage2D()(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, texel_width, texel_height, 0);
    texture_parameters(GL_LINEAR);

    self->number = texture;
    hold_name(self, texture);
    call_method_with(loader->allocated, "add", capi::py_int(texture));
    self->loaded = 1;
    return capi::none();
}

owned texture_del(GLTexture* self) {
    // The bytes come off wherever they were counted, whatever `loader` is now.
    uncount(self);
    // A texture made without a loader (by __new__ or unpickling) has no
    // name to give back.
    if (!capi::is_instance(self->loader, &TextureLoaderType)) return capi::none();
    TextureLoader* loader = as_loader(self->loader);
    owned keep = owned::borrow(self->loader);
    try {
        give_back_name(self, loader->free_list);
    } catch (const capi::python_error&) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
        PyErr_Clear();
    }
    return capi::none();
}

PyObject* texture_repr(PyObject* o) noexcept {
    GLTexture* t = as_texture(o);
    return PyString_FromFormat("<GLTexture %dx%d %u>", t->width, t->height, t->number);
}

PyMethodDef texture_methods[] = {
    capi::method<&texture_from_surface>("from_surface"),
    capi::method<&texture_from_render>("from_render", "\n        This renders `what` to this texture.\n        "),
    capi::method<&texture_load_gltexture>("load_gltexture"),
    capi::method<&texture_del>("__del__"),
    capi::end_of_methods,
};

// The pixel copy as a byte string (None when there is none); a state's
// bytes become a copy the texture owns.
PyObject* get_data(PyObject* o, void*) noexcept {
    GLTexture* t = as_texture(o);
    if (!t->data) Py_RETURN_NONE;
    return PyString_FromStringAndSize(reinterpret_cast<const char*>(t->data), t->data_size);
}

int set_data(PyObject* o, PyObject* value, void*) noexcept {
    return capi::guard_status([&] {
        GLTexture* t = as_texture(o);
        if (!value || value == Py_None) {
            free_data(t);
            return;
        }
        const char* bytes;
        Py_ssize_t size;
        if (PyString_Check(value)) {
            bytes = PyString_AS_STRING(value);
            size = PyString_GET_SIZE(value);
        } else if (PyByteArray_Check(value)) {
            bytes = PyByteArray_AS_STRING(value);
            size = PyByteArray_GET_SIZE(value);
        } else {
            capi::raise_format(PyExc_TypeError, "expected a byte string or bytearray, got %.200s",
                               Py_TYPE(value)->tp_name);
        }
        auto* copy = static_cast<unsigned char*>(std::malloc(size ? size : 1));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, bytes, size);
        free_data(t);
        t->data = copy;
        t->data_size = size;
    });
}

void a_loader(PyObject* v) { capi::check_cast(v, &TextureLoaderType, capi::none_is::allowed); }

const capi::field texture_fields[] = {
    capi::member<&GLTexture::width>("width"),
    capi::member<&GLTexture::height>("height"),
    capi::member<&GLTexture::number>("number"),
    capi::flag<&GLTexture::loaded>("loaded"),
    capi::member<&GLTexture::surface, capi::any_object>("surface", capi::hidden),
    capi::computed("data", &get_data, &set_data, capi::hidden),
    capi::member<&GLTexture::loader, a_loader>("loader", capi::hidden),
};

capi::pickle_spec texture_pickle{"GLTexture", &GLTextureType, texture_fields};

PyTypeObject GLTextureType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2texture.GLTexture",
    .tp_basicsize = sizeof(GLTexture),
    .tp_dealloc = texture_dealloc,
    .tp_repr = texture_repr,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = texture_gc::traverse,
    .tp_clear = texture_gc::clear,
    .tp_methods = texture_methods,
    .tp_init = texture_init,
    .tp_new = texture_new,
};

// ---------------------------------------------------------------- Model and Texture

owned model_init(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, size, mesh, shaders, uniforms] =
        capi::parse("__init__", args, kwds, {"self", "size", "mesh", "shaders", "uniforms"});
    capi::setattr(self, "size", size);
    capi::setattr(self, "mesh", mesh);
    capi::setattr(self, "shaders", shaders);
    capi::setattr(self, "uniforms", uniforms);
    capi::setattr(self, "cached_texture", Py_None);
    return capi::none();
}

owned model_load(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self] = capi::parse("load", args, kwds, {"self"});
    owned uniforms = capi::getattr(self, "uniforms");
    // A dictionary's values directly; anything else through its itervalues.
    owned values = capi::call_method(uniforms.get(), "itervalues");
    for (owned v : capi::iterate(values.get())) {
        if (capi::is_instance(v.get(), &GLTextureType)) capi::call_method(v.get(), "load_gltexture");
    }
    return capi::none();
}

owned model_program_uniforms(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, shader] = capi::parse("program_uniforms", args, kwds, {"self", "shader"});
    owned uniforms = capi::getattr(self, "uniforms");
    capi::call_method(shader, "set_uniforms", uniforms.get());
    return capi::none();
}

owned model_get_size(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self] = capi::parse("get_size", args, kwds, {"self"});
    return capi::getattr(self, "size");
}

// The part of a model inside rect, moved so that the rect's corner is the
// origin.  A crop may hand back polygons of this model's own mesh, so the
// result is always a moved copy: this model's mesh never moves.
owned subsurface_of(PyObject* self, PyObject* rect) {
    auto [x, y, w, h] = capi::unpack<4>(rect);
    value vx(x), vy(y), vw(w), vh(h);
    owned own_mesh = capi::getattr(self, "mesh");
    Polygon* clip = make_rectangle(vx.as_double(), vy.as_double(), (vx + vw).as_double(), (vy + vh).as_double(), 0);
    if (!clip) capi::fail();
    owned clip_owner = owned::steal(as_object(clip));
    owned mesh = call_method_with(own_mesh.get(), "crop", clip_owner);
    owned zero = capi::py_int(0);
    if (mesh.get() == own_mesh.get() && value(x) == value(zero) && value(y) == value(zero)) return owned::borrow(self);
    mesh = call_method_with(mesh.get(), "offset", (-vx).object(), (-vy).object(), zero);

    owned model_class = global("Model");
    owned shaders = capi::getattr(self, "shaders");
    owned uniforms = capi::getattr(self, "uniforms");
    owned rv = call_with(model_class.get(), tuple_of({vw, vh}).object(), own_mesh, shaders, uniforms);
    capi::setattr(rv.get(), "mesh", mesh.get());
    return rv;
}

owned model_subsurface(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, rect] = capi::parse("subsurface", args, kwds, {"self", "rect"});
    return subsurface_of(self, rect);
}

owned texture_class_init(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, size, loader] = capi::parse("__init__", args, kwds, {"self", "size", "loader"});
    texture_init_body(self, size, loader);
    owned mesh = capi::call(as_object(geometry.mesh));
    call_method_with(mesh.get(), "add_attribute", py_str("aTexCoord"), capi::py_int(2));
    auto [w, h] = capi::unpack<2>(size);
    call_method_with(mesh.get(), "add_texture_rectangle", capi::py_float(0.0), capi::py_float(0.0), w, h,
                     capi::py_float(0.0), capi::py_float(0.0), capi::py_float(1.0), capi::py_float(1.0));
    capi::setattr(self, "size", size);
    capi::setattr(self, "mesh", mesh.get());
    capi::setattr(self, "shaders", capi::make_tuple({py_str("tavik.texture").get()}).get());
    capi::setattr(self, "uniforms", Py_None);
    capi::setattr(self, "cached_texture", Py_None);
    return capi::none();
}

owned texture_class_load(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self] = capi::parse("load", args, kwds, {"self"});
    return capi::call_method(self, "load_gltexture");
}

owned texture_class_program_uniforms(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, shader] = capi::parse("program_uniforms", args, kwds, {"self", "shader"});
    call_method_with(shader, "set_uniform", py_str("uTex0"), self);
    return capi::none();
}

owned texture_class_subsurface(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, rect] = capi::parse("subsurface", args, kwds, {"self", "rect"});
    owned rv = subsurface_of(self, rect);
    if (rv.get() != self) {
        owned uniforms = capi::check(PyDict_New());
        capi::check_status(PyDict_SetItemString(uniforms.get(), "uTex0", self));
        capi::setattr(rv.get(), "uniforms", uniforms.get());
    }
    return rv;
}

template <auto F>
PyMethodDef function(const char* name) {
    return {name,
            reinterpret_cast<PyCFunction>(
                reinterpret_cast<void (*)()>(+[](PyObject* m, PyObject* args, PyObject* kwds) noexcept -> PyObject* {
                    return capi::guard([&] { return F(m, args, kwds); });
                })),
            METH_VARARGS | METH_KEYWORDS, nullptr};
}

PyMethodDef model_functions[] = {
    function<&model_init>("__init__"),
    function<&model_load>("load"),
    function<&model_program_uniforms>("program_uniforms"),
    function<&model_get_size>("get_size"),
    function<&model_subsurface>("subsurface"),
};

PyMethodDef texture_class_functions[] = {
    function<&texture_class_init>("__init__"),
    function<&texture_class_load>("load"),
    function<&texture_class_program_uniforms>("program_uniforms"),
    function<&texture_class_subsurface>("subsurface"),
};

const char model_doc[] =
    "\n    A Model is something that can be placed in the render tree, and contains\n"
    "    the information required to draw it to the screen.\n    ";
const char texture_doc[] =
    "\n    A Texture is a Model and a GLTexture at the same time: its texture\n"
    "    coordinates run from (0.0, 0.0) to (1.0, 1.0), so the GLTexture can\n"
    "    represent it.\n    ";

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add_type(module, "TextureLoader", &TextureLoaderType, {.fields = loader_fields, .pickle = &loader_pickle});
    capi::add_type(module, "GLTexture", &GLTextureType, {.fields = texture_fields, .pickle = &texture_pickle});

    // The types and classes come before the imports: gl2draw and gl2shader
    // import this module back while it is still initialising, and look for
    // TextureLoader and GLTexture or bind Model and Texture (see native.h).
    owned model =
        capi::make_class("tavik.gl2.gl2texture", "Model", {as_object(&PyBaseObject_Type)}, model_doc, model_functions);
    owned texture = capi::make_class("tavik.gl2.gl2texture", "Texture", {as_object(&GLTextureType), model.get()},
                                     texture_doc, texture_class_functions);
    capi::add(module, "Model", model);
    capi::add(module, "Texture", texture);

    ProgramVtable* program_vtable;
    program_type = import_program_type(&program_vtable);
    matrix_types = tavik::display::import_matrix_types();
    geometry = import_geometry_types();
    PyTypeObject* render_type = capi::import_type("tavik.display.render", "Render", sizeof(tavik::display::Render));
    capi::import_vtable<tavik::display::RenderVtable>(render_type);
    draw_type = import_gl2draw_type(&draw_vtable);
    gl.import();
    capi::import_function(tavik::gl2::published::rectangle, make_rectangle);
    capi::import_function(tavik::gl2::published::texture_rectangle, make_texture_rectangle);
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));

    for (const char* name : {"sys", "time", "collections", "weakref", "math", "tavik"})
        capi::add(module, name, capi::import_relative(module, name));
}

}  // namespace

PyMODINIT_FUNC initgl2texture() { capi::init_module("tavik.gl2.gl2texture", capi::no_functions, init_body); }
