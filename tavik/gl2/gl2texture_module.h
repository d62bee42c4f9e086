// What the sources of tavik.gl2.gl2texture share: the types and functions
// the module imports at initialisation and the pieces of GLTexture that its
// uploads use.  gl2texture.cpp makes the module; gl2texture_loader.cpp has
// TextureLoader; gl2texture_gltexture.cpp GLTexture and the GL names it
// holds; gl2texture_upload.cpp how a GLTexture gets its pixels;
// gl2texture_model.cpp the script-level Model and Texture classes.
#pragma once

#include "src/gorble_sdl2/interface.h"
#include "tavik/display/matrix.h"
#include "tavik/gl2/gl2draw.h"
#include "tavik/gl2/gl2geometry.h"
#include "tavik/gl2/gl2texture.h"

namespace tavik::gl2::texture_module {

using capi::number;
using capi::owned;

extern PyTypeObject TextureLoaderType;
extern PyTypeObject GLTextureType;

// Filled by the module's initialisation.
extern GLEntries gl;
extern capi::module_handle this_module;
extern PyTypeObject* draw_type;
extern PyTypeObject* program_type;
extern PyTypeObject* surface_type;
extern tavik::display::MatrixTypes matrix_types;
extern GeometryTypes geometry;
extern rectangle_function* make_rectangle;
extern gorble_sdl2::BindingInterface binding;

inline PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }

inline TextureLoader* as_loader(PyObject* o) { return reinterpret_cast<TextureLoader*>(o); }

inline GLTexture* as_texture(PyObject* o) { return reinterpret_cast<GLTexture*>(o); }

inline long long texture_bytes(const GLTexture* t) { return static_cast<long long>(t->width) * t->height * 4; }

inline owned py_str(const char* s) { return capi::py_str(s); }

// A global of the module, and a dotted path from one, looked up at each use.

// Adds the module's types and classes (each from its own source).
void add_loader_type(PyObject* module);
void add_gltexture_type(PyObject* module);
void add_model_classes(PyObject* module);

// TextureLoader (gl2texture_loader.cpp).
// Run before the loader makes, deletes or lists a name: names made in a
// context that is gone are forgotten without a GL call (a context made
// since may number script code's objects with them).  Those of a context
// that lives, current here or not, stay the loader's.
void forget_gone_context(TextureLoader* loader);
// Adds a name just made in the current context to the loader's.
void add_allocated(TextureLoader* loader, GLuint name);
// Refuses a loader of a context that is gone a new name: its upload
// program and its names are that context's, and the draw object has a
// loader of its own for the current one.
void require_loader_context(const TextureLoader* loader);

// GLTexture (gl2texture_gltexture.cpp).
// The loader of a texture, which every operation but construction needs.
TextureLoader* loader_of(GLTexture* self);
GL2Draw* draw_of(TextureLoader* loader);
void free_data(GLTexture* t);
// Records self as the one holder of the GL name, made in the context
// `made_in`, and sets its number.
void hold_name(GLTexture* self, GLuint name, const gles::context_mark& made_in);
// Self lets go of the name it holds, which goes back to the loader's free
// list if self was its last holder and it was not deleted.
void give_back_name(GLTexture* self, PyObject* free_list);
// The name `number` of `context` was deleted: its holders are refused.
void name_deleted(const gles::context_mark& context, GLuint number);
// GLTexture.__init__, which Texture.__init__ runs too.
void texture_init_body(PyObject* o, PyObject* size, PyObject* loader);

// GLTexture's methods that give it pixels (gl2texture_upload.cpp).
owned texture_from_surface(GLTexture* self, PyObject* surface);
owned texture_load_gltexture(GLTexture* self);
owned texture_from_render(GLTexture* self, PyObject* what);

}  // namespace tavik::gl2::texture_module
