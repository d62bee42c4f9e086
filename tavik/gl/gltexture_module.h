// What the sources of tavik.gl.gltexture share: the module's imports, its
// two types, the upload formats and the ledger of GL names.  gltexture.cpp
// holds the module and the ledger; gltexture_core.cpp TextureCore and its
// Python class Texture; gltexture_pools.cpp the pools that recycle textures;
// gltexture_upload.cpp the premultiplied upload and its formats;
// gltexture_size_probe.cpp the test of which texture sizes really draw;
// gltexture_tiling.cpp the tiling arithmetic; gltexture_grid.cpp
// TextureGrid and grids from surfaces and drawings; gltexture_drawing.cpp
// the drawing of grids.
#pragma once

#include "tavik/gl/gltexture.h"
#include "tavik/gles/context_mark.h"
#include "tavik/gles/script_values.h"

#include <initializer_list>
#include <span>
#include <unordered_map>
#include <vector>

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

// The texture holding each name this module generated in one context
// and has not deleted; null once the holder died without releasing it.
// The holder is a borrowed pointer: a texture clears its entry before it
// is freed.
struct held_name {
    TextureCore* holder;
    long long bytes;  // as counted in total_texture_size
};
struct context_names {
    gles::context_mark context;
    std::unordered_map<GLuint, held_name> held;
};

// Few: the renderer's context and those of script code's own windows.
extern std::vector<context_names> ledgers;

// Adds delta to a module global number.
void add_to_global(const char* name, long long delta);
// Takes a deleted or forgotten name off the books: off texture_numbers
// (unless another context's ledger still holds that number), and its
// bytes off the counts.
void unbook(GLuint number, long long bytes);
// The ledger of the names generated in `context`, or null.  Valid until
// the next call of any of these functions; no script code runs meanwhile.
context_names* names_of(const gles::context_mark& context);
// Enters a name just generated in the current context into its ledger,
// and marks the holder's name as that context's.
void name_generated(GLuint number, TextureCore* holder, long long bytes);
// Deletes the name `held` of the current context's ledger, found there
// with no script code run since, and takes it off the books.
void delete_held(context_names& ledger, std::unordered_map<GLuint, held_name>::iterator held);
// The name a texture holds is its no longer (it dies, or is made again):
// the name stays with its context, which deletes it at its next full
// release, or goes with it.
void orphan_name(TextureCore* holder);
// The holder's name, if its ledger has it with no holder (orphaned, not
// yet deleted), is the holder's again.
void adopt_name(TextureCore* holder);
// Run before any held name is used or deleted: the names of every context
// that is gone are forgotten (holders keep none, texture_numbers and the
// counts lose them) without a GL call.  Those of a context that is alive,
// current here or not, stay.
void forget_gone_contexts();

// The upload formats (gltexture_upload.cpp).
extern GLenum tex_internalformat;
extern GLenum tex_format;
extern GLenum tex_type;
extern GLenum rtt_format;
void set_upload_formats();
// Imports the Surface type and the binding's interface that premultiply reads.
void import_surface_binding();

using gles::to_glsizei;
// Uploads RGBA bytes, or storage without contents, into the bound texture.
void load_premultiplied(PyObject* data, GLsizei width, GLsizei height, bool update, bool rtt);
// The premultiplied RGBA bytes of a box of a surface, with its border pixels.
owned premultiply(PyObject* pysurf, int x, int y, int w, int h, bool left, bool top, bool right, bool bottom);

// Refuses a texture whose pixels went with a context that is gone (it
// was filled in one that is no longer current) and that holds nothing
// pending to fill it again: a name made since in its place would draw
// script code's texture, or an empty one (gltexture_core.cpp).
void refuse_lost_pixels(const TextureCore* t);

// Adds TextureCore to the module (gltexture_core.cpp).
void add_core_type(PyObject* module);
owned make_texture_class();

// The module functions of each source, for the module's table.
extern const std::span<PyMethodDef> upload_functions;
extern const std::span<PyMethodDef> pool_functions;
extern const std::span<PyMethodDef> size_probe_functions;

// Publishes the three drawing functions (gltexture_drawing.cpp), and adds
// TextureGrid (gltexture_grid.cpp).
void publish_drawing(PyObject* module);
void add_grid_type(PyObject* module);

extern const std::span<PyMethodDef> tiling_functions;
extern const std::span<PyMethodDef> grid_functions;
extern const std::span<PyMethodDef> drawing_functions;

inline PyObject* as_object(TextureGrid* g) { return reinterpret_cast<PyObject*>(g); }
inline owned new_list() { return capi::check(PyList_New(0)); }

}  // namespace tavik::gl::gltexture_module
