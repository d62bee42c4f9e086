// tavik.gl2.gl2texture's GLTexture: its size, its pixels awaiting upload,
// the bytes it counts on its loader, and the GL name it holds until it
// gives it back.
#include "tavik/gl2/gl2texture_module.h"

#include "capi/gc_fields.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

namespace tavik::gl2::texture_module {
namespace {

// Byte counts wrap like the 32-bit field that keeps them.
int wrapped(long long v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }

// A script subclass's dictionary and the rest are visited by its type.
constexpr PyObject* GLTexture::*const texture_references[] = {&GLTexture::surface, &GLTexture::loader,
                                                              &GLTexture::counted_on};
using texture_gc = capi::gc_fields<GLTexture, texture_references>;

PyObject* texture_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<GLTexture>(type, [](GLTexture* t) { texture_gc::set_none(t); });
}

// The names textures hold and that were not deleted, by number: a number
// script code gives a texture (a copy's, made from the original's state)
// is found here and shared.  Several contexts may each have one of a
// number.  Guarded by the interpreter lock; lives with the process.
std::unordered_multimap<GLuint, shared_name*>& live_names() {
    static auto* names = new std::unordered_multimap<GLuint, shared_name*>;
    return *names;
}

void unlist(shared_name* n) {
    auto [first, last] = live_names().equal_range(n->number);
    for (auto it = first; it != last; ++it) {
        if (it->second == n) {
            live_names().erase(it);
            return;
        }
    }
}

// The live name of `number` made in the current context, else any one
// made elsewhere; null when no texture holds one.
shared_name* find_live(GLuint number) {
    auto [first, last] = live_names().equal_range(number);
    shared_name* found = nullptr;
    for (auto it = first; it != last; ++it) {
        if (tavik::gles::is_current(it->second->context)) return it->second;
        if (!found) found = it->second;
    }
    return found;
}

// Self holds its name no more: true when it was the last holder of a name
// not deleted, which is then to be given back.
bool release_name(GLTexture* self) {
    shared_name* n = std::exchange(self->name, nullptr);
    if (!n || --n->holders > 0) return false;
    const bool give_back = !n->deleted;
    if (give_back) unlist(n);
    delete n;
    return give_back;
}

void texture_dealloc(PyObject* o) noexcept {
    texture_gc::dealloc_with(o, [o] {
        release_name(as_texture(o));  // a last holder gone without giving its name back leaves it allocated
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

int texture_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [size, loader] = capi::parse("__init__", args, kwds, {"size", "loader"});
        texture_init_body(o, size, loader);
    });
}

owned texture_del(GLTexture* self) {
    // The bytes come off wherever they were counted, whatever `loader` is now.
    uncount(self);
    // A texture made without a loader (by __new__ or unpickling) has no
    // name to give back.
    if (!capi::is_instance(self->loader, &TextureLoaderType)) return capi::none();
    TextureLoader* loader = as_loader(self->loader);
    owned keep = owned::borrow(self->loader);
    capi::or_null_on(PyExc_TypeError, [&] {
        give_back_name(self, loader->free_list);
        return capi::none();
    });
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

// The name `number` given back to the texture's loader and not deleted
// since, taken off its list again (the loader's context current): held by
// the texture, as before it was given back.  False when there is none.
bool take_back_name(GLTexture* self, GLuint number) {
    if (!capi::is_instance(self->loader, &TextureLoaderType)) return false;
    TextureLoader* loader = as_loader(self->loader);
    if (!PyList_CheckExact(loader->free_list) || !tavik::gles::is_current(loader->context)) return false;
    // Only the loader's own entries are looked at: no comparison runs script code.
    for (Py_ssize_t i = capi::length(loader->free_list); i-- > 0;) {
        owned entry = capi::item(loader->free_list, i);
        if (!PyInt_CheckExact(entry.get()) || PyInt_AS_LONG(entry.get()) != long(number)) continue;
        capi::del_item(loader->free_list, capi::py_int(i).get());
        hold_name(self, number, loader->context);
        return true;
    }
    return false;
}

// A number given by script code (or a state a copy is made from) names
// the texture of ours that holds it, whose name the copy then shares, a
// name its loader was given back and has not deleted, which the texture
// holds again, and otherwise one of script code's in the current context.
// The name the texture held before goes back to its loader if it was the
// last holder; the number it holds already changes nothing.
owned get_number(GLTexture* self) { return capi::py_int(self->number); }
void set_number(GLTexture* self, PyObject* value) {
    GLuint number = capi::to_int<GLuint>(value);
    if (self->name && self->name->number == number && !self->name->deleted) {
        self->number = number;
        return;
    }
    if (self->name) {
        owned loader = owned::borrow(self->loader);
        if (capi::is_instance(loader.get(), &TextureLoaderType))
            give_back_name(self, as_loader(loader.get())->free_list);
        else release_name(self);
    }
    shared_name* shared = number ? find_live(number) : nullptr;
    if (!shared && number && take_back_name(self, number)) return;
    if (shared) shared->holders++;
    self->name = shared;
    self->context = shared ? shared->context : number ? tavik::gles::current_context() : tavik::gles::context_mark{};
    self->number = number;
}

const capi::field texture_fields[] = {
    capi::member<&GLTexture::width>("width"),
    capi::member<&GLTexture::height>("height"),
    capi::accessor<&get_number, &set_number>("number"),
    capi::flag<&GLTexture::loaded>("loaded"),
    capi::member<&GLTexture::surface, capi::any_object>("surface", capi::hidden),
    capi::computed("data", &get_data, &set_data, capi::hidden),
    capi::member<&GLTexture::loader, a_loader>("loader", capi::hidden),
};

capi::pickle_spec texture_pickle{"GLTexture", &GLTextureType, texture_fields};

}  // namespace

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

void hold_name(GLTexture* self, GLuint name, const tavik::gles::context_mark& made_in) {
    release_name(self);  // none is held here: the callers gave it back first
    auto* n = new shared_name{name, made_in, 1, false};
    live_names().emplace(name, n);
    self->name = n;
    self->number = name;
    self->context = made_in;
}

void give_back_name(GLTexture* self, PyObject* free_list) {
    const GLuint number = self->name ? self->name->number : 0;
    if (release_name(self)) capi::call_method(free_list, "append", capi::py_int(number));
}

void name_deleted(const tavik::gles::context_mark& context, GLuint number) {
    auto [first, last] = live_names().equal_range(number);
    for (auto it = first; it != last; ++it) {
        if (it->second->context == context) {
            it->second->deleted = true;
            live_names().erase(it);
            return;
        }
    }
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
    if (capi::is_instance(self->loader, &TextureLoaderType)) {
        owned old_loader = owned::borrow(self->loader);
        give_back_name(self, as_loader(old_loader.get())->free_list);
    } else {
        release_name(self);
    }
    self->loaded = 0;
    uncount(self);
    self->width = width;
    self->height = height;
    self->number = 0;
    self->context = {};
    self->loaded = 0;
    free_data(self);
    capi::set_field(self->surface, Py_None);
    capi::set_field(self->loader, loader);
    TextureLoader* l = as_loader(loader);
    self->counted_bytes = texture_bytes(self);
    l->total_texture_size = wrapped(static_cast<long long>(l->total_texture_size) + self->counted_bytes);
    capi::set_field(self->counted_on, loader);
}

PyTypeObject GLTextureType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2texture.GLTexture",
    .tp_basicsize = sizeof(GLTexture),
    .tp_dealloc = texture_dealloc,
    .tp_repr = texture_repr,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = texture_gc::traverse,
    .tp_clear = texture_gc::clear,
    .tp_init = texture_init,
    .tp_new = texture_new,
};

void add_gltexture_type(PyObject* module) {
    capi::add_type(module, "GLTexture", &GLTextureType,
                   {.methods = texture_methods, .fields = texture_fields, .pickle = &texture_pickle});
}

}  // namespace tavik::gl2::texture_module
