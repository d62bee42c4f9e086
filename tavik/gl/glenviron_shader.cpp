// tavik.gl.glenviron_shader: the first renderer's GLSL texts, their
// compilation into programs, and ShaderEnviron, the drawing environment on
// six programs (a plain and a clipping variant of blit, blend and image
// blend).  Every GL call goes through the entry table of tavik.gl.gl; a
// failing entry stops the function at that call with the entry's exception.
//
// This file makes the module; glenviron_shader_module.h says where the
// rest is.
#include "tavik/gl/glenviron_shader_module.h"

namespace tavik::gl::glenviron_shader_module {

ShaderEntries gl;

// Module state, made once at import.
capi::module_handle this_module;  // the texts and functions are looked up here at each use

namespace {

GLDrawTypes gldraw_types;

// ---------------------------------------------------------------- module

PyMethodDef module_methods[] = {
    capi::method<&check_status>("check_status"),
    capi::method<&compile_shader>("compile_shader"),
    capi::method<&compile_program>("compile_program"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    gldraw_types = import_gldraw_types();
    ShaderEnvironType.tp_base = gldraw_types.environ;
    capi::add_type(module, "Program", &ProgramType, program_options);
    capi::add_type(module, "ShaderEnviron", &ShaderEnvironType, shader_environ_options);
#define IMPORT_ENTRY(name) TAVIK_GL_ENTRY_IMPORT(gl, name)
    SHADER_GL_ENTRIES(IMPORT_ENTRY)
#undef IMPORT_ENTRY
    add_shader_texts(module);
}

}  // namespace
}  // namespace tavik::gl::glenviron_shader_module

PyMODINIT_FUNC initglenviron_shader() {
    capi::init_module("tavik.gl.glenviron_shader", tavik::gl::glenviron_shader_module::module_methods,
                      tavik::gl::glenviron_shader_module::init_body);
}
