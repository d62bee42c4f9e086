// tavik.gl.gltexture as the first renderer's other modules see it: the
// layouts of TextureCore (one GL texture) and TextureGrid (an image cut into
// tiles of textures), their tables of native methods, and the three drawing
// functions the module publishes.
//
//   tavik::gl::TextureTypes t = tavik::gl::import_texture_types();
//   tavik::gl::TextureDrawing d = tavik::gl::import_texture_drawing();
//   d.blit(grid, sx, sy, transform, alpha, over, environ, nearest, 0);
#pragma once

#include "capi/capi.h"
#include "tavik/display/matrix.h"
#include "tavik/gl/gl.h"
#include "tavik/gl/gldraw.h"
#include "tavik/gles/context_mark.h"

namespace tavik::gl {

struct TextureCore;
struct TextureGrid;

// None of the slots raises: a failure is printed and reported through the
// interpreter's hook for errors that cannot be raised.  allocate returns 0;
// with skip_dispatch clear, a script subclass's own allocate runs instead.
struct TextureCoreVtable {
    void (*make_ready)(TextureCore* self);    // a GL name, and pending pixels uploaded
    void (*make_nearest)(TextureCore* self);  // GL_NEAREST filtering
    void (*make_linear)(TextureCore* self);   // GL_LINEAR filtering
    int (*allocate)(TextureCore* self, int skip_dispatch);
};

// The field order is part of the contract with importers.  Reference fields
// hold None when empty, never null.
struct TextureCore {
    PyObject_HEAD TextureCoreVtable* vtab;
    int width;  // of the GL storage, in pixels
    int height;
    int generation;  // stamp of an unpooled texture; 0 for pooled ones
    GLuint number;   // the GL name; 0 while none is held
    int format;      // internal format of the storage; 0 while there is none
    double xmul;     // texture coordinate u = xadd + x * xmul for pixel x
    double xadd;
    double ymul;  // v = yadd + y * ymul
    double yadd;
    PyObject* premult;       // pending premultiplied RGBA bytes, or None
    PyObject* premult_size;  // (w, h) of the pending bytes, or None
    int premult_left;
    int premult_right;
    int premult_top;
    int premult_bottom;
    int nearest;          // 1 while sampling with GL_NEAREST
    PyObject* free_list;  // list the texture returns to when it dies, or None
    PyObject* debug;
    // Native only: the context its storage was last filled in (uploaded
    // or rendered into); none before that.  Once another is current, its
    // pixels went with that context and it has nothing to fill it again.
    gles::context_mark filled_in;
    // Native only: the context `number` was generated in; none while it is 0.
    gles::context_mark named_in;
};

inline constexpr PyObject* TextureCore::*const texture_core_object_fields[] = {
    &TextureCore::premult, &TextureCore::premult_size, &TextureCore::free_list, &TextureCore::debug};

// With skip_dispatch clear, a script subclass's own make_ready runs instead.
struct TextureGridVtable {
    void (*make_ready)(TextureGrid* self, int nearest, int skip_dispatch);
};

// `rows` and `columns` are band lists of (offset in the tile, size, index)
// entries; tiles[row index][column index] is a TextureCore.
struct TextureGrid {
    PyObject_HEAD TextureGridVtable* vtab;
    PyObject* weakreflist;
    int width;
    int height;
    PyObject* rows;        // list or None
    PyObject* columns;     // list or None
    PyObject* tiles;       // list of lists, or None
    PyObject* half_cache;  // TextureGrid or None
    PyObject* debug;
    int ready;
};

inline constexpr PyObject* TextureGrid::*const texture_grid_object_fields[] = {
    &TextureGrid::rows, &TextureGrid::columns, &TextureGrid::tiles, &TextureGrid::half_cache, &TextureGrid::debug};

// The drawing functions: a new reference to None, or null with the error
// set.  The last argument is ignored; callers pass 0.
using blit_function = PyObject*(TextureGrid* tg, double sx, double sy, display::Matrix* transform, double alpha,
                                double over, Environ* environ, int nearest, int skip_dispatch);
using blend_function = PyObject*(TextureGrid* tg0, TextureGrid* tg1, double sx, double sy, display::Matrix* transform,
                                 double alpha, double over, double fraction, Environ* environ, int nearest,
                                 int skip_dispatch);
using imageblend_function = PyObject*(TextureGrid* tg0, TextureGrid* tg1, TextureGrid* tg2, double sx, double sy,
                                      display::Matrix* transform, double alpha, double over, double fraction, int ramp,
                                      Environ* environ, int nearest, int skip_dispatch);

#define TAVIK_TEXTURE_GRID "struct __pyx_obj_5tavik_2gl_9gltexture_TextureGrid *"
#define TAVIK_MATRIX "struct __pyx_obj_5tavik_7display_6matrix_Matrix *"
#define TAVIK_ENVIRON "struct __pyx_obj_5tavik_2gl_6gldraw_Environ *"

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_function<blit_function> blit{
    "tavik.gl.gltexture", "blit",
    "PyObject *(" TAVIK_TEXTURE_GRID ", double, double, " TAVIK_MATRIX ", double, double, " TAVIK_ENVIRON
    ", int, int __pyx_skip_dispatch)"};
inline constexpr capi::published_function<blend_function> blend{
    "tavik.gl.gltexture", "blend",
    "PyObject *(" TAVIK_TEXTURE_GRID ", " TAVIK_TEXTURE_GRID ", double, double, " TAVIK_MATRIX
    ", double, double, double, " TAVIK_ENVIRON ", int, int __pyx_skip_dispatch)"};
inline constexpr capi::published_function<imageblend_function> imageblend{
    "tavik.gl.gltexture", "imageblend",
    "PyObject *(" TAVIK_TEXTURE_GRID ", " TAVIK_TEXTURE_GRID ", " TAVIK_TEXTURE_GRID ", double, double, " TAVIK_MATRIX
    ", double, double, double, int, " TAVIK_ENVIRON ", int, int __pyx_skip_dispatch)"};
}  // namespace published
#undef TAVIK_TEXTURE_GRID
#undef TAVIK_MATRIX
#undef TAVIK_ENVIRON

struct TextureTypes {
    PyTypeObject* texture_core;
    TextureCoreVtable* texture_core_vtable;
    PyTypeObject* texture_grid;
    TextureGridVtable* texture_grid_vtable;
};

inline TextureTypes import_texture_types() {
    TextureTypes t;
    capi::import_type<TextureCore>("tavik.gl.gltexture", "TextureCore", t.texture_core, t.texture_core_vtable);
    capi::import_type<TextureGrid>("tavik.gl.gltexture", "TextureGrid", t.texture_grid, t.texture_grid_vtable);
    return t;
}

struct TextureDrawing {
    blit_function* blit;
    blend_function* blend;
    imageblend_function* imageblend;
};

inline TextureDrawing import_texture_drawing() {
    TextureDrawing d;
    capi::import_function(published::blit, d.blit);
    capi::import_function(published::blend, d.blend);
    capi::import_function(published::imageblend, d.imageblend);
    return d;
}

}  // namespace tavik::gl
