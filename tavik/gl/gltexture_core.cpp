// tavik.gl.gltexture's TextureCore, one GL texture with its size, filter
// and pending premultiplied contents, and its Python class Texture.
#include "tavik/gl/gltexture_module.h"

#include "capi/gc_fields.h"
#include "capi/python_class.h"

namespace tavik::gl::gltexture_module {
namespace {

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

void set_unit_factors(TextureCore* self) {
    self->xadd = self->yadd = 0.0;
    if (self->width == 0 || self->height == 0) capi::float_division_by_zero();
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
    forget_gone_contexts();
    if (self->number) return 0;
    refuse_negative_size(self->width, self->height);
    gles::require_current_context();  // GL gives no name where none is current
    GLuint number = 0;
    check_entry(gl.glGenTextures(1, &number));
    name_generated(number, self, storage_bytes(self));
    self->number = number;
    self->format = 0;
    owned key = capi::py_int(number);
    owned records = this_module.global("texture_generation");
    owned generation = this_module.global("generation");
    capi::set_item(records.get(), key.get(), generation.get());
    owned numbers = this_module.global("texture_numbers");
    capi::call_method(numbers.get(), "add", key.get());
    add_to_global("total_texture_size", storage_bytes(self));
    add_to_global("texture_count", 1);
    return 0;
}

// A texture whose name is another context's that lives (one made in a
// window of script code's own, come back to a pool the renderer draws
// from) takes a name of the current context when it is filled here: its
// old name stays with its context, orphaned, for that context's next full
// release (or goes with it).
void rename_here(TextureCore* self) {
    if (!self->number || gles::is_current(self->named_in)) return;
    orphan_name(self);
    self->number = 0;
    self->named_in = {};
    self->format = 0;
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
            forget_gone_contexts();
            refuse_lost_pixels(self);
            owned pending = owned::borrow(self->premult);  // its truth test can run script code
            const bool filling = capi::truth(pending.get());
            if (filling) {
                gles::require_current_context();  // where none is, the name stays as it is
                rename_here(self);
            }
            self->vtab->allocate(self, 0);
            if (!filling) return;
            auto [w, h] = capi::unpack<2>(self->premult_size);
            // A name of another context than the current one (script code
            // run since made another current) numbers nothing of this
            // one's, or one of script code's.
            if (self->number) gles::require_made_in_current(self->named_in);
            bind(self);
            set_linear_clamped(self);
            owned width = capi::py_int(self->width), height = capi::py_int(self->height);
            bool smaller = capi::compare(w.get(), width.get(), Py_LT) || capi::compare(h.get(), height.get(), Py_LT);
            if (smaller && self->format != static_cast<int>(tex_internalformat)) {
                load_premultiplied(nullptr, self->width, self->height, false, false);
                self->format = static_cast<int>(tex_internalformat);
            }
            GLsizei pw = to_glsizei(w.get()), ph = to_glsizei(h.get());
            load_premultiplied(pending.get(), pw, ph, self->format == static_cast<int>(tex_internalformat), false);
            self->format = static_cast<int>(tex_internalformat);
            self->filled_in = gles::current_context();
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
            forget_gone_contexts();
            // Its name is gone with its pixels, or another context's:
            // binding it would set the filtering of a texture the current
            // context made.
            if (self->filled_in.context) gles::require_made_in_current(self->filled_in);
            if (static_cast<bool>(self->nearest) == nearest) return;
            if (self->number) gles::require_made_in_current(self->named_in);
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
        // render-to-texture pass) is orphaned: the next full release in its
        // context deletes it and takes its bytes off the totals.
        orphan_name(self);
        self->width = w;
        self->height = h;
        self->generation = 0;
        self->number = 0;
        capi::set_field(self->premult, Py_None);
        capi::set_field(self->premult_size, Py_None);
        self->nearest = 0;
        capi::set_field(self->free_list, Py_None);
        self->filled_in = {};
        self->named_in = {};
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
    owned size = capi::tuple_of(pw.get(), ph.get());
    capi::set_field(self->premult, data.get());
    capi::set_field(self->premult_size, size.get());
    return capi::none();
}

owned render_to(TextureCore* self, PyObject* args, PyObject* kwds) {
    auto [x, y, draw_func, rtt, environ] =
        capi::parse("render_to", args, kwds, {"x", "y", "draw_func", "rtt", "environ"});
    forget_gone_contexts();
    gles::require_current_context();
    // The name is this context's.  The overridable allocate and the
    // strategy run script code, which may quit the display and make it
    // again: the name is then refused, and forgotten with its context.
    const gles::context_mark named_in = gles::current_context();
    rename_here(self);  // the rendering fills the whole storage
    try {
        self->vtab->allocate(self, 0);
        gles::require_made_in_current(named_in);
        if (self->number) gles::require_made_in_current(self->named_in);  // a name kept from another context
        if (self->format != static_cast<int>(rtt_format)) {
            bind(self);
            set_linear_clamped(self);
            load_premultiplied(nullptr, self->width, self->height, false, true);
            self->format = static_cast<int>(rtt_format);
        }
        owned render = capi::getattr(rtt, "render");
        owned number = capi::py_int(self->number), width = capi::py_int(self->width),
              height = capi::py_int(self->height);
        owned call_args = capi::tuple_of(environ, number.get(), x, y, width.get(), height.get(), draw_func);
        capi::call_tuple(render.get(), call_args.get());
        gles::require_made_in_current(named_in);
    } catch (const capi::python_error&) {
        capi::keep_exception failure;
        forget_gone_contexts();
        throw;
    }
    self->filled_in = named_in;
    set_unit_factors(self);
    return capi::none();
}

owned py_allocate(TextureCore* self) { return capi::py_int(allocate_body(self)); }

owned deallocate(TextureCore* self) {
    forget_gone_contexts();
    if (!self->number) return capi::none();
    GLuint number = self->number;
    owned key = capi::py_int(number);
    owned records = this_module.global("texture_generation");
    capi::get_item(records.get(), key.get());  // a number this module never made: KeyError
    // Only a name this texture really holds is deleted and counted off, by
    // the bytes counted when it was made: width and height may have been
    // reassigned since.  It is deleted in its own context: elsewhere the
    // call is refused before anything changes.
    context_names* ledger = names_of(self->named_in);
    auto held = ledger ? ledger->held.find(number) : std::unordered_map<GLuint, held_name>::iterator{};
    const bool holds = ledger && held != ledger->held.end() && held->second.holder == self;
    if (holds) gles::require_made_in_current(self->named_in);
    self->number = 0;
    self->filled_in = {};
    self->named_in = {};
    if (!holds) return capi::none();
    delete_held(*ledger, held);  // no script code ran since the look-up
    return capi::none();
}

owned texture_del(TextureCore* self) {
    capi::set_field(self->premult, Py_None);
    capi::set_field(self->premult_size, Py_None);
    self->premult_left = self->premult_right = self->premult_top = self->premult_bottom = 0;
    if (self->free_list != Py_None) {
        owned appended = capi::or_null_on(PyExc_TypeError, [&] {
            capi::append(self->free_list, as_object(self));
            return capi::none();
        });
        if (!appended) return capi::none();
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
// A number script code gives names a texture of the current context; a
// name the texture held before is orphaned, and one it is given back
// (its own, set again) is its own again.
owned get_number(PyObject* o) { return capi::py_int(as_texture(o)->number); }
void set_number(PyObject* o, PyObject* value) {
    TextureCore* self = as_texture(o);
    GLuint number = capi::to_int<GLuint>(value);
    orphan_name(self);
    self->number = number;
    self->named_in = self->number ? gles::current_context() : gles::context_mark{};
    adopt_name(self);
}

owned get_nearest(PyObject* o) { return capi::py_bool(as_texture(o)->nearest); }
void set_nearest(PyObject* o, PyObject* value) { as_texture(o)->nearest = capi::truth(value); }

const capi::field texture_fields[] = {
    capi::member<&TextureCore::width>("width"),
    capi::member<&TextureCore::height>("height"),
    capi::member<&TextureCore::generation>("generation"),
    capi::accessor<&get_number, &set_number>("number"),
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
    return capi::new_instance<TextureCore>(type, [](TextureCore* self) {
        self->vtab = &texture_core_vtable;
        texture_gc::set_none(self);
    });
}

// A holder that dies still holding its name orphans it: the name stays
// allocated and counted until dealloc_textures deletes it.
void texture_dealloc(PyObject* o) noexcept {
    texture_gc::dealloc_with(o, [o] { orphan_name(as_texture(o)); });
}

capi::pickle_spec texture_pickle{"TextureCore", &TextureCoreType, texture_fields};

// ---------------------------------------------------------------- Texture

owned texture_sizeof(PyObject*, PyObject* self) {
    owned object_sizeof = capi::getattr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__sizeof__");
    owned base = capi::call(object_sizeof.get(), self);
    TextureCore* t = as_texture(self);
    owned extra = capi::check(PyLong_FromLongLong(storage_bytes(t)));
    return capi::plus(base.get(), extra.get());
}

owned texture_getstate(PyObject*, PyObject*) {
    owned developer = this_module.lookup("tavik.config.developer");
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
    capi::end_of_methods,
};

}  // namespace

void refuse_lost_pixels(const TextureCore* t) {
    const gles::context_mark filled_in = t->filled_in;
    if (!filled_in.context || gles::is_current(filled_in)) return;
    owned pending = owned::borrow(t->premult);  // its truth test can run script code
    if (!capi::truth(pending.get())) gles::require_made_in_current(filled_in);
}

// Texture is an ordinary class on TextureCore, so the interpreter runs its
// __del__ when the last reference goes: that is what returns a texture to
// its pool.
owned make_texture_class() {
    return capi::make_class("tavik.gl.gltexture", "Texture", {reinterpret_cast<PyObject*>(&TextureCoreType)}, nullptr,
                            texture_class_methods);
}

void add_core_type(PyObject* module) {
    allocate_name = PyString_InternFromString("allocate");
    if (!allocate_name) capi::fail();
    capi::add_type(module, "TextureCore", &TextureCoreType,
                   {.methods = texture_methods,
                    .vtable = &texture_core_vtable,
                    .fields = texture_fields,
                    .pickle = &texture_pickle});
}

TextureCoreVtable texture_core_vtable{vt_make_ready, vt_make_nearest, vt_make_linear, vt_allocate};

PyTypeObject TextureCoreType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gltexture.TextureCore",
    .tp_basicsize = sizeof(TextureCore),
    .tp_dealloc = texture_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = texture_gc::traverse,
    .tp_clear = texture_gc::clear,
    .tp_init = texture_init,
    .tp_new = texture_new,
};

}  // namespace tavik::gl::gltexture_module
