// tavik.gl.glrtt_fbo: render to texture through an offscreen framebuffer.
// A pass draws into the framebuffer's one colour texture, sized once at the
// largest edge a pass may have, and copies the drawn region into the target
// texture's level 0; the framebuffer that was bound at init is bound again
// after every pass.
//
// A mode change calls init again without deinit.  The framebuffer and its
// texture are then kept while the context that made them is still current:
// freeing and re-making the large texture at every mode change makes the
// process grow under Mesa's llvmpipe (see tools/fbo_churn.c).
#include "capi/python_class.h"
#include "tavik/gl/gl.h"
#include "tavik/gl/rtt.h"
#include "tavik/gles/context_mark.h"
#include "tavik/gles/script_values.h"
#include "tavik/gles/texture_limits.h"

#include <SDL.h>

namespace tavik::gl {
namespace {

using capi::owned;

// clang-format off
#define FBO_GL_ENTRIES(X) \
    X(glBindFramebufferEXT) \
    X(glBindTexture) \
    X(glCopyTexImage2D) \
    X(glDeleteFramebuffersEXT) \
    X(glDeleteTextures) \
    X(glFramebufferTexture2DEXT) \
    X(glGenFramebuffersEXT) \
    X(glGenTextures) \
    X(glGetIntegerv) \
    X(glTexImage2D)
// clang-format on

struct {
    FBO_GL_ENTRIES(TAVIK_GL_ENTRY_FIELD)
} gl;

capi::module_handle this_module;
GLDrawTypes gldraw_types;

// Shared by every FboRtt: one offscreen framebuffer per process.
GLint root_fbo = 0;
GLuint offscreen_fbo = 0;
GLuint offscreen_texture = 0;
// The context the two objects were made in; none once deleted.
gles::context_mark made_in{};
GLint made_edge = 0;

// Names belong to their context: another context (the window made again,
// maybe at the same address) may use the same numbers for objects of its
// own.
bool objects_live() {
    return gles::is_current(made_in) && glIsFramebuffer(offscreen_fbo) && glIsTexture(offscreen_texture);
}

int size_limit_of(PyObject* self) {
    owned limit = capi::getattr(self, "size_limit");
    return capi::to_int<int>(limit.get());
}

owned fbo_init(PyObject*, PyObject* self) {
    check_entry(gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &root_fbo));
    gles::log(this_module, "Root FBO is: %d", root_fbo);
    bool keep = objects_live();
    if (!keep) {
        check_entry(gl.glGenFramebuffersEXT(1, &offscreen_fbo));
        check_entry(gl.glGenTextures(1, &offscreen_texture));
    }
    GLint maximum = 0;
    check_entry(gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum));
    owned limit = capi::py_int(maximum < 2048 ? maximum : 2048);
    capi::setattr(self, "size_limit", limit.get());
    gles::log(this_module, "FBO Maximum Texture Size: %d", size_limit_of(self));
    check_entry(gl.glBindTexture(GL_TEXTURE_2D, offscreen_texture));
    int edge = size_limit_of(self);
    gles::check_texture_size(linked, GL_TEXTURE_2D, edge, edge);  // size_limit is read back from the object
    if (!keep || edge != made_edge) {
        made_in = {};  // until the storage is there
        check_entry(gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, edge, edge, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
        made_edge = edge;
    }
    made_in = gles::current_context();
    check_entry(gl.glBindFramebufferEXT(GL_FRAMEBUFFER, offscreen_fbo));
    check_entry(
        gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, offscreen_texture, 0));
    check_entry(gl.glBindFramebufferEXT(GL_FRAMEBUFFER, static_cast<GLuint>(root_fbo)));
    return capi::none();
}

// The objects are deleted in the context that made them.  Where it lives
// but is not current (a script thread, or a window of script code's own
// made current over the renderer's) the call is refused and they are
// kept; once it is gone they went with it.
owned fbo_deinit(PyObject*, PyObject*) {
    const bool here = made_in.context && gles::deleted_here(made_in);
    if (!here) {
        made_in = {};
        return capi::none();
    }
    check_entry(gl.glBindFramebufferEXT(GL_FRAMEBUFFER, static_cast<GLuint>(root_fbo)));
    bool own = objects_live();
    made_in = {};
    if (!own) return capi::none();  // deleted by script code meanwhile
    check_entry(gl.glDeleteFramebuffersEXT(1, &offscreen_fbo));
    check_entry(gl.glDeleteTextures(1, &offscreen_texture));
    return capi::none();
}

owned fbo_begin(PyObject*, PyObject*) { return capi::none(); }

owned fbo_render(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, environ_arg, texture, x, y, w, h, draw_func] =
        capi::parse("render", args, kwds, {"self", "environ", "texture", "x", "y", "w", "h", "draw_func"});
    GLuint name = rtt::texture_name(texture);
    Environ* environ = rtt::environ_of(environ_arg, gldraw_types);
    // Made by an init in a context that is gone (or deinit since), the
    // framebuffer's number may name one of script code's.
    gles::require_made_in_current(made_in);
    try {
        check_entry(gl.glBindFramebufferEXT(GL_FRAMEBUFFER, offscreen_fbo));
        rtt::draw_region(environ, x, y, w, h, draw_func, [name](GLsizei width, GLsizei height) {
            check_entry(gl.glBindTexture(GL_TEXTURE_2D, name));
            check_entry(gl.glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width, height, 0));
        });
    } catch (const capi::python_error&) {
        // The root framebuffer goes back whatever failed (but in a context
        // made since, where its number may be script code's); its own
        // failure replaces the first.
        capi::keep_exception failure;
        if (gles::is_current(made_in) && !gl.glBindFramebufferEXT(GL_FRAMEBUFFER, static_cast<GLuint>(root_fbo))) {
            failure.drop();
            capi::fail();
        }
        throw;
    }
    check_entry(gl.glBindFramebufferEXT(GL_FRAMEBUFFER, static_cast<GLuint>(root_fbo)));
    return capi::none();
}

owned fbo_get_size_limit(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, dimension] = capi::parse("get_size_limit", args, kwds, {"self", "dimension"});
    return capi::getattr(self, "size_limit");
}

PyMethodDef fbo_methods[] = {
    capi::method<&fbo_init>("init"),
    capi::method<&fbo_deinit>("deinit"),
    capi::method<&fbo_begin>("begin"),
    capi::method<&fbo_render>("render"),
    capi::method<&fbo_get_size_limit>("get_size_limit"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    owned base = rtt::import_base(module, gldraw_types);
#define IMPORT_ENTRY(name) TAVIK_GL_ENTRY_IMPORT(gl, name)
    FBO_GL_ENTRIES(IMPORT_ENTRY)
#undef IMPORT_ENTRY
    capi::add(module, "tavik", capi::import_module("tavik"));
    capi::add(module, "FboRtt",
              capi::make_class("tavik.gl.glrtt_fbo", "FboRtt", {base.get()}, rtt::strategy_doc, fbo_methods));
}

}  // namespace
}  // namespace tavik::gl

PyMODINIT_FUNC initglrtt_fbo() { capi::init_module("tavik.gl.glrtt_fbo", capi::no_functions, tavik::gl::init_body); }
