// What the sources of tavik.gl.gltexture share: the module's imports and its
// two types.  gltexture.cpp holds the module, textures, pools, uploads and
// the texture-size test; gltexture_grid.cpp holds tiling, grids and their
// drawing.
#pragma once

#include "tavik/gl/gltexture.h"

#include <initializer_list>

namespace tavik::gl::gltexture_module {

using capi::owned;

// clang-format off
#define TEXTURE_GL_ENTRIES(X) \
    X(glActiveTextureARB) \
    X(glBindTexture) \
    X(glDeleteTextures) \
    X(glDrawArrays) \
    X(glGenTextures) \
    X(glGetIntegerv) \
    X(glReadPixels) \
    X(glTexImage2D) \
    X(glTexParameteri) \
    X(glTexSubImage2D)
// clang-format on

struct TextureEntries {
    TEXTURE_GL_ENTRIES(TAVIK_GL_ENTRY_FIELD)
};
extern TextureEntries gl;

extern capi::module_handle this_module;  // its globals are read at each use
extern display::MatrixTypes matrix_types;
extern GLDrawTypes gldraw_types;

extern PyTypeObject TextureCoreType;
extern PyTypeObject TextureGridType;
extern TextureCoreVtable texture_core_vtable;

// A module global, as the module's own code sees it at this moment.
inline owned global(const char* name) { return this_module.global(name); }
void set_global(const char* name, PyObject* value);

// A script-layer value reached from the module's `tavik`, for example
// script({"game", "preferences", "gl_npot"}).
owned script(std::initializer_list<const char*> path);

// Calls a module global with positional arguments.
owned call_global(const char* name, std::initializer_list<PyObject*> args);

// Publishes TextureGrid and the three drawing functions (gltexture_grid.cpp).
void publish_drawing(PyObject* module);
void add_grid_type(PyObject* module);

// The module functions of gltexture_grid.cpp, for the module's table.
extern PyMethodDef grid_functions[];

}  // namespace tavik::gl::gltexture_module
