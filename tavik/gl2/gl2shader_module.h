// What the sources of tavik.gl2.gl2shader share: the GL entries, the
// objects the module imports at initialisation and holds for the life of
// the process, its types, and what each part offers the others.
// gl2shader.cpp makes the module; gl2shader_program.cpp has Program: its GL
// program's life, loading and the scan of its sources for variables;
// gl2shader_draw.cpp the methods that draw a mesh with a Program (start,
// uniform values, draw, finish); gl2shader_variables.cpp the uniform types
// and Attribute, the variables a scan finds.
#pragma once

#include "tavik/display/matrix.h"
#include "tavik/gl2/gl2geometry.h"
#include "tavik/gl2/gl2shader.h"
#include "tavik/gles/script_values.h"

namespace tavik::gl2::shader_module {

using capi::owned;

extern GLEntries gl;
extern capi::module_handle this_module;  // for UNIFORM_TYPES and ATTRIBUTE_TYPES
extern PyObject* shader_error;           // ShaderError (+1)
extern tavik::display::MatrixTypes matrix_types;
extern GeometryTypes geometry;
extern PyTypeObject* gltexture_type;

extern PyTypeObject ProgramType;
extern PyTypeObject UniformType;
extern PyTypeObject UniformFloatType;
extern PyTypeObject UniformVec2Type;
extern PyTypeObject UniformVec3Type;
extern PyTypeObject UniformVec4Type;
extern PyTypeObject UniformMat4Type;
extern PyTypeObject UniformSampler2DType;
extern PyTypeObject AttributeType;

inline PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }

inline Program* as_program(PyObject* o) { return reinterpret_cast<Program*>(o); }

inline Uniform* as_uniform(PyObject* o) { return reinterpret_cast<Uniform*>(o); }

inline Attribute* as_attribute(PyObject* o) { return reinterpret_cast<Attribute*>(o); }

using tavik::gles::to_glint;

// gl2shader_program.cpp: adds Program to the module.
void add_program_type(PyObject* module);

// gl2shader_draw.cpp: refuses a program's GL work on a thread where no
// context is current and, once it is linked, in any context but the one
// that linked it (a context made since may give a program of script
// code's its number).
void require_usable(const Program* self);

// The program whose uniforms this thread is assigning.  A value's
// conversion is script code, which may quit the display: each uniform's
// assign checks the program's context after it, just before its GL call.
class assigning_for {
public:
    explicit assigning_for(const Program* program);
    ~assigning_for();
    assigning_for(const assigning_for&) = delete;
    assigning_for& operator=(const assigning_for&) = delete;

private:
    const Program* previous_;
};
void require_assigning_context();
// Program's drawing methods.
owned py_start(Program* self);
owned py_set_uniform(Program* self, PyObject* args, PyObject* kwds);
owned py_set_uniforms(Program* self, PyObject* uniforms);
owned py_draw(Program* self, PyObject* mesh_arg);
owned py_finish(Program* self);

// gl2shader_variables.cpp: fills the uniforms' native tables and adds the
// uniform types and Attribute to the module.
void add_variable_types(PyObject* module);

}  // namespace tavik::gl2::shader_module
