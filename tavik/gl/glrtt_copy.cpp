// tavik.gl.glrtt_copy: render to texture with no framebuffer object of its
// own.  A pass draws into whatever framebuffer is bound (the back buffer)
// and copies the region into the target texture's existing storage, so
// passes run before the frame that uses that framebuffer is drawn.
#include "capi/python_class.h"
#include "tavik/gl/gl.h"
#include "tavik/gl/rtt.h"

namespace tavik::gl {
namespace {

using capi::owned;

struct {
    TAVIK_GL_ENTRY_FIELD(glBindTexture)
    TAVIK_GL_ENTRY_FIELD(glCopyTexSubImage2D)
} gl;

GLDrawTypes gldraw_types;

owned copy_nothing(PyObject*, PyObject*) { return capi::none(); }

owned copy_render(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, environ_arg, texture, x, y, w, h, draw_func] =
        capi::parse("render", args, kwds, {"self", "environ", "texture", "x", "y", "w", "h", "draw_func"});
    GLuint name = rtt::texture_name(texture);
    Environ* environ = rtt::environ_of(environ_arg, gldraw_types);
    rtt::draw_region(environ, x, y, w, h, draw_func, [name](GLsizei width, GLsizei height) {
        check_entry(gl.glBindTexture(GL_TEXTURE_2D, name));
        check_entry(gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height));
    });
    return capi::none();
}

owned copy_get_size_limit(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, dimension] = capi::parse("get_size_limit", args, kwds, {"self", "dimension"});
    return owned::borrow(dimension);
}

PyMethodDef copy_methods[] = {
    capi::method<&copy_nothing>("init"),
    capi::method<&copy_nothing>("deinit"),
    capi::method<&copy_render>("render"),
    capi::method<&copy_nothing>("end"),
    capi::method<&copy_get_size_limit>("get_size_limit"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    owned base = rtt::import_base(module, gldraw_types);
    gl.glBindTexture = import_entry<entry::glBindTexture>();
    gl.glCopyTexSubImage2D = import_entry<entry::glCopyTexSubImage2D>();
    capi::add(module, "CopyRtt",
              capi::make_class("tavik.gl.glrtt_copy", "CopyRtt", {base.get()}, rtt::strategy_doc, copy_methods));
}

}  // namespace
}  // namespace tavik::gl

PyMODINIT_FUNC initglrtt_copy() { capi::init_module("tavik.gl.glrtt_copy", capi::no_functions, tavik::gl::init_body); }
