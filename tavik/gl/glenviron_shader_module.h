// What the sources of tavik.gl.glenviron_shader share: the GL entries the
// module calls, its namespace, and the types and tables each part offers
// the others.  glenviron_shader.cpp makes the module; glenviron_shader_texts.cpp
// writes the GLSL texts; glenviron_shader_program.cpp compiles and links
// them and has Program; glenviron_shader_environ.cpp has ShaderEnviron, the
// drawing environment on six programs.
#pragma once

#include "tavik/gl/glenviron_shader.h"

namespace tavik::gl::glenviron_shader_module {

using capi::owned;

// clang-format off
#define SHADER_GL_ENTRIES(X) \
    X(glAttachObjectARB) \
    X(glCompileShaderARB) \
    X(glCreateProgramObjectARB) \
    X(glCreateShaderObjectARB) \
    X(glDeleteProgram) \
    X(glDeleteShader) \
    X(glDisable) \
    X(glDisableVertexAttribArrayARB) \
    X(glEnable) \
    X(glEnableVertexAttribArrayARB) \
    X(glGetAttribLocationARB) \
    X(glGetProgramInfoLog) \
    X(glGetProgramiv) \
    X(glGetShaderInfoLog) \
    X(glGetShaderiv) \
    X(glGetUniformLocationARB) \
    X(glLinkProgramARB) \
    X(glScissor) \
    X(glShaderSourceARB) \
    X(glUniform1fARB) \
    X(glUniform1iARB) \
    X(glUniform2fARB) \
    X(glUniform4fARB) \
    X(glUniformMatrix4fvARB) \
    X(glUseProgramObjectARB) \
    X(glVertexAttribPointerARB) \
    X(glViewport)
// clang-format on

struct ShaderEntries {
    SHADER_GL_ENTRIES(TAVIK_GL_ENTRY_FIELD)
};
extern ShaderEntries gl;

extern capi::module_handle this_module;  // the texts and functions are looked up here at each use

// The two types, and how the module's initialisation adds each.
extern PyTypeObject ProgramType;
extern const capi::type_options program_options;
extern PyTypeObject ShaderEnvironType;
extern ShaderEnvironVtable shader_environ_vtable;
extern const capi::type_options shader_environ_options;

inline Program* as_program(PyObject* o) { return reinterpret_cast<Program*>(o); }

// glenviron_shader_texts.cpp: binds GLES_PORTABILITY and the nine shader
// texts to the module.
void add_shader_texts(PyObject* module);

// glenviron_shader_program.cpp: the module functions that compile.
owned check_status(PyObject*, PyObject* args, PyObject* kwds);
owned compile_shader(PyObject*, PyObject* args, PyObject* kwds);
owned compile_program(PyObject*, PyObject* args, PyObject* kwds);

}  // namespace tavik::gl::glenviron_shader_module
