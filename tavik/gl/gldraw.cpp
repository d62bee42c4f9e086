// tavik.gl.gldraw: the drawing environment interface Environ, the first
// renderer's draw object GLDraw, the render-to-texture strategy base Rtt and
// the module's shared state.  This file holds the types, the draw object's
// fields, construction, shut-down and pickling, the module's
// initialisation, and the helpers the other parts share; the methods live in
// gldraw_walk.cpp (clipping, textures, the tree), gldraw_mode.cpp (mode and
// GL set-up, pacing) and gldraw_frame.cpp (the frame, pointer, cursor and
// screenshots).
#include "tavik/gl/gldraw_module.h"

#include "capi/gc_fields.h"
#include "capi/python_class.h"
#include "tavik/gles/draw_state.h"

#include <cstddef>
#include <utility>

extern "C" int egl_available(void) { return 0; }
extern "C" const char* egl_init(SDL_Window*, int) { return nullptr; }
extern "C" void egl_swap(void) {}

namespace tavik::gl::draw {

ModuleState state;

namespace {

// ---------------------------------------------------------------- Environ

void environ_blit(Environ*) {}
void environ_blend(Environ*, double) {}
void environ_imageblend(Environ*, double, int) {}
void environ_set_vertex(Environ*, float*) {}
void environ_set_texture(Environ*, int, float*) {}
void environ_set_color(Environ*, double, double, double, double) {}
void environ_set_clip(Environ*, PyObject*, GLDraw*) {}
void environ_unset_clip(Environ*, GLDraw*) {}
void environ_ortho(Environ*, double, double, double, double, double, double) {}
void environ_viewport(Environ*, int, int, int, int) {}

EnvironVtable environ_vtable{
    environ_blit,      environ_blend,    environ_imageblend, environ_set_vertex, environ_set_texture,
    environ_set_color, environ_set_clip, environ_unset_clip, environ_ortho,      environ_viewport,
};

PyObject* environ_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        Environ* self = capi::allocate<Environ>(type);
        self->vtab = &environ_vtable;
        return owned::steal(reinterpret_cast<PyObject*>(self));
    });
}

}  // namespace

PyTypeObject EnvironType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gldraw.Environ",
    .tp_basicsize = sizeof(Environ),
    .tp_flags = capi::default_flags,
    .tp_new = environ_new,
};

namespace {

capi::pickle_spec environ_pickle{"Environ", &EnvironType, {}};

// ---------------------------------------------------------------- fields

enum class kind { flag, integer, real, single, object, tuple, dict, matrix, environ };

struct field_spec {
    const char* name;
    std::size_t offset;
    kind type;
    capi::access exposure;
};

#define GLDRAW_FIELD(name, type, exposure) \
    field_spec { #name, offsetof(GLDraw, name), kind::type, capi::exposure }

// The 31 fields in the record's order; attributes and pickled state come from here.
constexpr field_spec fields[] = {
    GLDRAW_FIELD(did_init, flag, hidden),
    GLDRAW_FIELD(did_texture_test, flag, hidden),
    GLDRAW_FIELD(environ, environ, hidden),
    GLDRAW_FIELD(rtt, object, writable),
    GLDRAW_FIELD(window, object, hidden),
    GLDRAW_FIELD(virtual_size, tuple, hidden),
    GLDRAW_FIELD(physical_size, tuple, writable),
    GLDRAW_FIELD(drawable_size, tuple, writable),
    GLDRAW_FIELD(virtual_box, tuple, writable),
    GLDRAW_FIELD(physical_box, tuple, writable),
    GLDRAW_FIELD(mouse_old_visible, object, hidden),
    GLDRAW_FIELD(mouse_info, object, hidden),
    GLDRAW_FIELD(texture_cache, object, hidden),
    GLDRAW_FIELD(last_redraw_time, real, hidden),
    GLDRAW_FIELD(redraw_period, real, hidden),
    GLDRAW_FIELD(info, dict, writable),
    GLDRAW_FIELD(old_fullscreen, object, hidden),
    GLDRAW_FIELD(fullscreen_surface, object, writable),
    GLDRAW_FIELD(display_info, object, hidden),
    GLDRAW_FIELD(clip_cache, object, hidden),
    GLDRAW_FIELD(fast_dissolve, flag, hidden),
    GLDRAW_FIELD(allow_fixed, flag, hidden),
    GLDRAW_FIELD(default_clip, object, hidden),
    GLDRAW_FIELD(did_render_to_texture, flag, hidden),
    GLDRAW_FIELD(dpi_scale, single, hidden),
    GLDRAW_FIELD(ready_texture_queue, object, hidden),
    GLDRAW_FIELD(clip_rtt_box, tuple, writable),
    GLDRAW_FIELD(draw_per_virt, object, writable),
    GLDRAW_FIELD(virt_to_draw, matrix, writable),
    GLDRAW_FIELD(draw_to_virt, matrix, writable),
    GLDRAW_FIELD(fast_redraw_frames, integer, writable),
};
static_assert(std::size(fields) == 31);

#undef GLDRAW_FIELD

template <class T>
T& slot(PyObject* self, const field_spec& f) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(self) + f.offset);
}

owned read_field(PyObject* self, const field_spec& f) {
    switch (f.type) {
        case kind::flag: return capi::py_bool(slot<int>(self, f) != 0);
        case kind::integer: return capi::py_int(slot<int>(self, f));
        case kind::real: return capi::py_float(slot<double>(self, f));
        case kind::single: return capi::py_float(slot<float>(self, f));
        default: return owned::borrow(slot<PyObject*>(self, f));
    }
}

// A refused value leaves the field as it was.
void write_field(PyObject* self, const field_spec& f, PyObject* value) {
    if (!value) {
        if (f.type == kind::flag || f.type == kind::integer || f.type == kind::real || f.type == kind::single)
            capi::raise(PyExc_NotImplementedError, "__del__");
        value = Py_None;
    }
    switch (f.type) {
        case kind::flag: slot<int>(self, f) = capi::truth(value) ? 1 : 0; return;
        case kind::integer: slot<int>(self, f) = capi::to_int<int>(value); return;
        case kind::real: slot<double>(self, f) = capi::to_double(value); return;
        case kind::single: slot<float>(self, f) = capi::to_float(value); return;
        case kind::object: break;
        case kind::tuple: capi::check_exact(value, &PyTuple_Type, capi::none_is::allowed); break;
        case kind::dict: capi::check_exact(value, &PyDict_Type, capi::none_is::allowed); break;
        case kind::matrix: capi::check_cast(value, state.matrix.matrix, capi::none_is::allowed); break;
        case kind::environ: capi::check_cast(value, &EnvironType, capi::none_is::allowed); break;
    }
    capi::set_field(slot<PyObject*>(self, f), owned::borrow(value));
}

template <std::size_t I>
PyObject* get_field(PyObject* self, void*) noexcept {
    return capi::guard([&] { return read_field(self, fields[I]); });
}

template <std::size_t I>
int set_field(PyObject* self, PyObject* value, void*) noexcept {
    return capi::guard_status([&] { write_field(self, fields[I], value); });
}

template <std::size_t... I>
constexpr std::array<capi::field, sizeof...(I)> make_field_table(std::index_sequence<I...>) {
    return {capi::computed(fields[I].name, &get_field<I>, &set_field<I>, fields[I].exposure,
                           fields[I].type != kind::flag && fields[I].type != kind::integer &&
                               fields[I].type != kind::real && fields[I].type != kind::single)...};
}

const auto field_table = make_field_table(std::make_index_sequence<std::size(fields)>());

// ---------------------------------------------------------------- GLDraw

GLDrawVtable gldraw_vtable{set_clip, draw_render_textures, draw_transformed};

using gldraw_gc = capi::gc_fields<GLDraw, gldraw_object_fields>;

PyObject* mouse_info_start = nullptr;  // the one (0, 0, None) every new object shares; +1

PyObject* gldraw_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        GLDraw* self = capi::allocate<GLDraw>(type);
        self->vtab = &gldraw_vtable;
        gldraw_gc::set_none(self);
        return owned::steal(as_object(self));
    });
}

int gldraw_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [allow_fixed] = capi::parse("__init__", args, kwds, {"allow_fixed"}, 0);
        GLDraw* self = as_draw(o);
        self->did_init = 0;
        for (PyObject* GLDraw::*f : {&GLDraw::environ, &GLDraw::rtt, &GLDraw::window, &GLDraw::virtual_size,
                                     &GLDraw::physical_size, &GLDraw::mouse_old_visible})
            capi::set_field(self->*f, capi::none());
        capi::set_field(self->mouse_info, owned::borrow(mouse_info_start));
        owned weakref = global("weakref");
        capi::set_field(self->texture_cache, capi::call(capi::getattr(weakref.get(), "WeakKeyDictionary").get()));
        self->last_redraw_time = 0.0;
        self->redraw_period = 0.2;
        owned info = capi::check(PyDict_New());
        capi::check_status(PyDict_SetItemString(info.get(), "resizable", Py_True));
        capi::check_status(PyDict_SetItemString(info.get(), "additive", Py_True));
        capi::set_field(self->info, info);
        capi::check_status(PyDict_SetItemString(self->info, "renderer", capi::py_str("gl").get()));
        for (PyObject* GLDraw::*f : {&GLDraw::old_fullscreen, &GLDraw::fullscreen_surface, &GLDraw::display_info})
            capi::set_field(self->*f, capi::none());
        self->fast_dissolve = 0;
        self->allow_fixed = allow_fixed ? capi::truth(allow_fixed) : 1;
        self->did_texture_test = 0;
        self->did_render_to_texture = 0;
        owned dpi_scale = chain("tavik", {"display", "interface", "dpi_scale"});
        self->dpi_scale = static_cast<float>(capi::to_double(dpi_scale.get()));
        self->fast_redraw_frames = 0;
        capi::set_field(self->ready_texture_queue, capi::call(capi::getattr(weakref.get(), "WeakSet").get()));
    });
}

owned get_texture_size(GLDraw*) {
    owned gltexture = global("gltexture");
    owned total = capi::getattr(gltexture.get(), "total_texture_size");
    owned count = capi::getattr(gltexture.get(), "texture_count");
    return capi::make_tuple({total.get(), count.get()});
}

owned quit(GLDraw* self) {
    call_method(as_object(self), "kill_textures");
    if (capi::truth(self->rtt)) call_method(self->rtt, "deinit");
    if (capi::truth(self->environ)) call_method(self->environ, "deinit");
    if (!capi::truth(self->old_fullscreen)) {
        owned display = chain("tavik", {"display"});
        capi::setattr(display.get(), "gl_size", self->physical_size);
    }
    owned gltexture = global("gltexture");
    call_method(gltexture.get(), "dealloc_textures");
    capi::set_field(self->old_fullscreen, capi::none());
    return capi::none();
}

PyMethodDef gldraw_methods[] = {
    capi::method<&get_texture_size>("get_texture_size"),
    capi::method<&set_mode>("set_mode"),
    capi::method<&quit>("quit"),
    capi::method<&init>("init", "Does the first-time initialization of OpenGL, deciding which subsystems to use."),
    capi::method<&can_block>("can_block"),
    capi::method<&should_redraw>("should_redraw"),
    capi::method<&mutated_surface>("mutated_surface"),
    capi::method<&load_texture>("load_texture"),
    capi::method<&ready_one_texture>("ready_one_texture"),
    capi::method<&solid_texture>("solid_texture"),
    capi::method<&clip_mode_screen>("clip_mode_screen"),
    capi::method<&clip_mode_rtt>("clip_mode_rtt"),
    capi::method<&set_clip_method>("set_clip"),
    capi::method<&draw_screen>("draw_screen"),
    capi::method<&draw_render_textures_method>("draw_render_textures"),
    capi::method<&draw_transformed_method>("draw_transformed"),
    capi::method<&render_to_texture>("render_to_texture"),
    capi::method<&is_pixel_opaque>("is_pixel_opaque"),
    capi::method<&get_half>("get_half"),
    capi::method<&translate_point>("translate_point"),
    capi::method<&untranslate_point>("untranslate_point"),
    capi::method<&update_mouse>("update_mouse"),
    capi::method<&mouse_event>("mouse_event"),
    capi::method<&get_mouse_pos>("get_mouse_pos"),
    capi::method<&set_mouse_pos>("set_mouse_pos"),
    capi::method<&draw_mouse>("draw_mouse"),
    capi::method<&screenshot>("screenshot"),
    capi::method<&kill_textures>("kill_textures"),
    capi::method<&event_peek_sleep>("event_peek_sleep"),
    capi::method<&get_physical_size>("get_physical_size"),
    capi::end_of_methods,
};

capi::pickle_spec gldraw_pickle{"GLDraw", nullptr, field_table};

}  // namespace

PyTypeObject GLDrawType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gldraw.GLDraw",
    .tp_basicsize = sizeof(GLDraw),
    .tp_dealloc = gldraw_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = gldraw_gc::traverse,
    .tp_clear = gldraw_gc::clear,
    .tp_methods = gldraw_methods,
    .tp_init = gldraw_init,
    .tp_new = gldraw_new,
    .tp_free = PyObject_GC_Del,
};

// ---------------------------------------------------------------- helpers

owned chain(const char* global_name, std::initializer_list<const char*> names) {
    owned o = global(global_name);
    for (const char* name : names) o = capi::getattr(o.get(), name);
    return o;
}

void log(const char* text, std::initializer_list<PyObject*> args) {
    owned write = chain("tavik", {"display", "log", "write"});
    owned tuple = capi::check(PyTuple_New(static_cast<Py_ssize_t>(args.size() + 1)));
    PyTuple_SET_ITEM(tuple.get(), 0, capi::py_str(text).release());
    Py_ssize_t i = 1;
    for (PyObject* a : args) {
        Py_INCREF(a);
        PyTuple_SET_ITEM(tuple.get(), i++, a);
    }
    capi::call_tuple(write.get(), tuple.get());
}

owned product(PyObject* a, PyObject* b) {
    owned m = multiply(a, b);
    capi::check_cast(m.get(), state.matrix.matrix, capi::none_is::allowed);
    return m;
}

owned matrix2d(PyObject* xdx, PyObject* xdy, PyObject* ydx, PyObject* ydy) {
    return capi::call(reinterpret_cast<PyObject*>(state.matrix.matrix2d), xdx, xdy, ydx, ydy);
}

owned call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args) {
    owned method = capi::getattr(o, name);
    owned tuple = capi::make_tuple(args);
    return capi::call_tuple(method.get(), tuple.get());
}

display::Matrix* matrix_argument(PyObject* o, const char* name) {
    if (o == Py_None) capi::raise_format(PyExc_TypeError, "%s must be a Matrix, not None", name);
    capi::check_cast(o, state.matrix.matrix, capi::none_is::refused);
    return reinterpret_cast<display::Matrix*>(o);
}

void refuse_none(PyObject* o, const char* name) {
    if (o == Py_None) capi::raise_format(PyExc_TypeError, "%s must not be None", name);
}

Environ* environ_of(GLDraw* self) {
    if (self->environ == Py_None) capi::raise(PyExc_TypeError, "environ must be an Environ, not None");
    return reinterpret_cast<Environ*>(self->environ);
}

void clear(float r, float g, float b, float a) {
    check_entry(state.gl.glClearColor(r, g, b, a));
    check_entry(state.gl.glClear(GL_COLOR_BUFFER_BIT));
}

void own_gl_state() { gles::own_draw_state(linked, state.root_framebuffer); }

void draw(GLDraw* self, PyObject* what, PyObject* clip, double xo, double yo, double alpha, double over,
          PyObject* reverse, int nearest, int subpixel) {
    if (self->vtab->draw_transformed(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel, 0) == 1)
        capi::fail();
}

// ---------------------------------------------------------------- Rtt

namespace {

// The base of the render-to-texture strategies: init and deinit do nothing,
// render and get_size_limit are for the strategies to give.  Each function
// receives the instance first, as a Python method does.
owned rtt_init(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("init", args, kwds, {"self"});
    return capi::none();
}

owned rtt_deinit(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("deinit", args, kwds, {"self"});
    return capi::none();
}

owned rtt_render(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("render", args, kwds, {"self", "environ", "texture", "x", "y", "w", "h", "draw_func"});
    capi::raise(PyExc_Exception, "Not implemented.");
}

owned rtt_get_size_limit(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("get_size_limit", args, kwds, {"self", "dimension"});
    capi::raise(PyExc_Exception, "Not implemented.");
}

PyMethodDef rtt_methods[] = {
    capi::method<&rtt_init>("init"),
    capi::method<&rtt_deinit>("deinit"),
    capi::method<&rtt_render>("render"),
    capi::method<&rtt_get_size_limit>("get_size_limit"),
};

// ---------------------------------------------------------------- module

int operation_code(PyObject* render_module, const char* name) {
    owned code = capi::getattr(render_module, name);
    return capi::to_int<int>(code.get());
}

// `import name` for the optional GL modules: the module, or None when the
// import fails in a way the caller accepts.
owned optional_import(PyObject* module, const char* name, bool any_error) {
    PyObject* m = PyImport_ImportModuleLevel(const_cast<char*>(name), PyModule_GetDict(module), nullptr, nullptr, -1);
    if (m) return owned::steal(m);
    if (!any_error && !PyErr_ExceptionMatches(PyExc_ImportError)) capi::fail();
    PyErr_Clear();
    return capi::none();
}

void init_body(PyObject* module) {
    if (!mouse_info_start)
        mouse_info_start = capi::make_tuple({capi::py_int(0).get(), capi::py_int(0).get(), Py_None}).release();
    state.module.bind(module);
    state.IDENTITY = capi::none().release();

    // Both types are published before anything is imported, so that the
    // modules that import them can load while this one initialises.
    capi::add_type(module, "Environ", &EnvironType, {.vtable = &environ_vtable, .pickle = &environ_pickle});
    gldraw_pickle.type = &GLDrawType;
    capi::add_type(module, "GLDraw", &GLDrawType,
                   {.vtable = &gldraw_vtable, .fields = field_table, .pickle = &gldraw_pickle});

    state.matrix = display::import_matrix_types();
    state.render = display::import_render();
    state.texture = import_texture_types();

#define IMPORT(name) TAVIK_GL_ENTRY_IMPORT(state.gl, name)
    GLDRAW_GL_ENTRIES(IMPORT)
#undef IMPORT
    state.drawing = import_texture_drawing();
    capi::import_function("gorble_sdl2.rwobject", "RWopsFromPython", state.RWopsFromPython, "SDL_RWops *(PyObject *)");
    capi::import_function("gorble_sdl2.surface", "PySurface_AsSurface", state.PySurface_AsSurface,
                          "SDL_Surface *(PyObject *)");
    capi::import_function("gorble_sdl2.surface", "PySurface_New", state.PySurface_New, "PyObject *(SDL_Surface *)");
    capi::import_function("gorble_sdl2.display", "PyWindow_AsWindow", state.PyWindow_AsWindow,
                          "SDL_Window *(PyObject *)");

    capi::add(module, "tavik", capi::import_relative(module, "tavik"));
    owned gorble = capi::import_relative(module, "gorble_sdl2");
    capi::add(module, "gorble", gorble);
    capi::import_relative(module, "os.path");
    capi::add(module, "os", capi::import_relative(module, "os"));
    for (const char* name : {"weakref", "array", "time", "math", "gltexture"})
        capi::add(module, name, capi::import_relative(module, name));

    state.use_egl = egl_available();

    owned render_module = chain("tavik", {"display", "render"});
    state.DISSOLVE = operation_code(render_module.get(), "DISSOLVE");
    state.IMAGEDISSOLVE = operation_code(render_module.get(), "IMAGEDISSOLVE");
    state.PIXELLATE = operation_code(render_module.get(), "PIXELLATE");
    state.FLATTEN = operation_code(render_module.get(), "FLATTEN");
    capi::set_field(state.IDENTITY, capi::getattr(render_module.get(), "IDENTITY"));

    capi::add(module, "vsync", capi::py_bool(true));
    capi::add(module, "frame_times", capi::check(PyList_New(0)));
    capi::add(module, "Rtt",
              capi::make_class("tavik.gl.gldraw", "Rtt", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)},
                               "\n    Subclasses of this class handle rendering to a texture.\n    ", rtt_methods));

    owned copy = optional_import(module, "glrtt_copy", true);
    capi::add(module, "glrtt_copy", copy);
    if (capi::truth(chain("tavik", {"ios"}).get())) capi::add(module, "glrtt_copy", capi::none());
    for (const char* name : {"glrtt_fbo", "glenviron_fixed", "glenviron_shader", "glenviron_limited"})
        capi::add(module, name, optional_import(module, name, false));
}

PyMethodDef no_methods[] = {capi::end_of_methods};

}  // namespace
}  // namespace tavik::gl::draw

PyMODINIT_FUNC initgldraw() {
    capi::init_module("tavik.gl.gldraw", tavik::gl::draw::no_methods, tavik::gl::draw::init_body);
}
