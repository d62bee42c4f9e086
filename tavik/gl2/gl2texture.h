// The records of tavik.gl2.gl2texture's TextureLoader and GLTexture, which
// the shader and drawing modules read directly (and check by size when
// they import them).
#pragma once

#include "tavik/gl2/gl.h"
#include "tavik/gles/context_mark.h"

namespace tavik::gl2 {

struct TextureLoader {
    PyObject_HEAD PyObject* draw;  // the owning GL2Draw, or None
    PyObject* allocated;           // set of GL texture names in use
    PyObject* free_list;           // names of destroyed textures, to delete
    int total_texture_size;        // bytes held by live textures
    PyObject* ftl_program;         // the upload Program, or None
    PyObject* texture_load_queue;  // weak set of textures awaiting upload
    GLint max_texture_width;       // the offscreen framebuffer's size
    GLint max_texture_height;
    // The context its names are made in; they are deleted only while it
    // is current, and forgotten once another is.
    gles::context_mark context;
};

// A GL name of the loader's that textures hold, shared by copies (copy.copy
// and unpickling carry the number): the last holder to go gives it back to
// the loader, unless it was deleted meanwhile (the loader quit), after
// which every holder is refused: GL may have given the number to another
// texture since.
struct shared_name {
    GLuint number;
    gles::context_mark context;  // where it was made
    int holders;
    bool deleted;
};

struct GLTexture {
    PyObject_HEAD int width;
    int height;
    GLuint number;  // the GL texture name, 0 until loaded
    int loaded;
    PyObject* surface;    // a kept Surface whose pixels await upload, or None
    unsigned char* data;  // or a packed copy of width * height * 4 bytes
    PyObject* loader;     // the TextureLoader, or None
    // Bytes `data` holds: width and height can be reassigned by script code,
    // so uploads are checked against the copy itself.
    Py_ssize_t data_size;
    // Bytes this texture added to its loader's total_texture_size, taken
    // off again by the same amount whatever width and height say by then,
    // and from the loader they were added to (`counted_on`, or None):
    // script code can reassign `loader` meanwhile.
    long long counted_bytes;
    PyObject* counted_on;
    // The context `number` names a texture of: where it was made, or where
    // script code gave it (a copy takes its original's); none while it is 0.
    gles::context_mark context;
    shared_name* name;  // the name it holds, or null (none, or a number of script code's)
};

// Before a texture's name is bound for a draw: a name from a context that
// is gone may name script code's texture in the current one, and the
// pixels it stood for went with its context; so may a name deleted since.
inline GLuint texture_name_to_draw(const GLTexture* t) {
    if (!t->number) return 0;
    if (t->name && t->name->deleted) capi::raise(PyExc_RuntimeError, gles::deleted_refusal);
    gles::require_made_in_current(t->context);
    return t->number;
}

inline PyTypeObject* import_texture_loader_type() {
    return capi::import_type("tavik.gl2.gl2texture", "TextureLoader", sizeof(TextureLoader));
}

inline PyTypeObject* import_gltexture_type() {
    return capi::import_type("tavik.gl2.gl2texture", "GLTexture", sizeof(GLTexture));
}

}  // namespace tavik::gl2
