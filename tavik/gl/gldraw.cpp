// tavik.gl.gldraw: the drawing environment interface Environ and the draw
// object GLDraw of the first renderer.
//
// So far the module holds the two types with their published layouts and
// tables, which the environment and texture modules import: Environ is
// complete (its ten operations do nothing), GLDraw has its fields, its
// allocation and its collector, and the strategies' base class Rtt is
// complete; the draw object's methods, its Python
// interface and the rest of the module's initialisation are still to come.
#include "tavik/gl/gldraw.h"

#include "capi/gc_fields.h"
#include "capi/python_class.h"

namespace tavik::gl {
namespace {

using capi::owned;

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

PyTypeObject EnvironType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gldraw.Environ",
    .tp_basicsize = sizeof(Environ),
    .tp_flags = capi::default_flags,
    .tp_new = environ_new,
};

capi::pickle_spec environ_pickle{"Environ", &EnvironType, {}};

// ---------------------------------------------------------------- GLDraw

PyObject* not_built(const char* name) {
    PyErr_Format(PyExc_NotImplementedError, "GLDraw.%s", name);
    return nullptr;
}

PyObject* gldraw_set_clip(GLDraw*, PyObject*, int) {
    return not_built("set_clip");
}
int gldraw_draw_render_textures(GLDraw*, PyObject*, int, int) {
    not_built("draw_render_textures");
    return 1;
}
int gldraw_draw_transformed(GLDraw*, PyObject*, PyObject*, double, double, double, double, PyObject*, int, int,
                            int) {
    not_built("draw_transformed");
    return 1;
}

GLDrawVtable gldraw_vtable{gldraw_set_clip, gldraw_draw_render_textures, gldraw_draw_transformed};

using gldraw_gc = capi::gc_fields<GLDraw, gldraw_object_fields>;

// A new object: every reference field None, every number zero.
PyObject* gldraw_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        GLDraw* self = capi::allocate<GLDraw>(type);
        self->vtab = &gldraw_vtable;
        gldraw_gc::set_none(self);
        return owned::steal(reinterpret_cast<PyObject*>(self));
    });
}

PyTypeObject GLDrawType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gldraw.GLDraw",
    .tp_basicsize = sizeof(GLDraw),
    .tp_dealloc = gldraw_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = gldraw_gc::traverse,
    .tp_clear = gldraw_gc::clear,
    .tp_new = gldraw_new,
    .tp_free = PyObject_GC_Del,
};

// ---------------------------------------------------------------- Rtt

// The base of the render-to-texture strategies: init and deinit do nothing,
// render and get_size_limit are for the strategies to give.
owned rtt_init(PyObject*, PyObject*) { return capi::none(); }
owned rtt_deinit(PyObject*, PyObject*) { return capi::none(); }

owned rtt_render(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("render", args, kwds, {"self", "texture", "x", "y", "w", "h", "draw_func"});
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

void init_body(PyObject* module) {
    // Both types are published before anything is imported, so that the
    // modules that import them can load while this one initialises.
    capi::add_type(module, "Environ", &EnvironType, {.vtable = &environ_vtable, .pickle = &environ_pickle});
    capi::add_type(module, "GLDraw", &GLDrawType, {.vtable = &gldraw_vtable});
    capi::add(module, "Rtt",
              capi::make_class("tavik.gl.gldraw", "Rtt", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)},
                               "\n    Subclasses of this class handle rendering to a texture.\n    ", rtt_methods));
}

PyMethodDef no_methods[] = {capi::end_of_methods};

}  // namespace
}  // namespace tavik::gl

PyMODINIT_FUNC initgldraw() {
    capi::init_module("tavik.gl.gldraw", tavik::gl::no_methods, tavik::gl::init_body);
}
