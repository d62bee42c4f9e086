// The records of tavik.gl2.gl2shader's Program, uniforms and Attribute,
// which the texture and drawing modules read directly.
#pragma once

#include "tavik/gl2/gl.h"
#include "tavik/gles/context_mark.h"

namespace tavik::gl2 {

struct Program;

struct ProgramVtable {
    // Compiles one shader of `kind` from `source`; 0 with an exception set
    // when it fails.
    GLuint (*load_shader)(Program* self, GLenum kind, PyObject* source);
};

struct Program {
    PyObject_HEAD ProgramVtable* vtab;
    PyObject* name;    // used in the message of `missing`
    GLuint program;    // the linked GL program, 0 until load()
    PyObject* vertex;  // shader sources
    PyObject* fragment;
    PyObject* uniforms;          // dict: name -> uniform object, or None
    PyObject* attributes;        // list of Attribute, or None
    int sampler;                 // the next free texture unit
    gles::context_mark context;  // the context `program` belongs to; none before load()
};

struct Uniform;

// Neither entry raises: a value a uniform cannot take is reported through
// the unraisable hook and nothing is uploaded.
struct UniformVtable {
    void (*assign)(Uniform* self, PyObject* value);
    void (*finish)(Uniform* self);
};

struct Uniform {
    PyObject_HEAD UniformVtable* vtab;
    PyObject* program;  // always None: the program holds its uniforms, never the reverse
    GLint location;
    int assigned;
};

struct UniformSampler2D {
    Uniform base;
    int unit;  // the texture unit the sampler reads
};

struct Attribute {
    PyObject_HEAD PyObject* name;
    GLint location;
    GLint size;  // float components per vertex
};

inline PyTypeObject* import_program_type(ProgramVtable** vtable) {
    PyTypeObject* type = capi::import_type("tavik.gl2.gl2shader", "Program", sizeof(Program));
    *vtable = capi::import_vtable<ProgramVtable>(type);
    return type;
}

}  // namespace tavik::gl2
