// tavik.gl.glenviron_shader's compiling and Program: the module functions
// that compile a shader, link a program and check either's status (each
// calling the others through the module, so that script code may replace
// them), and Program, a linked program with its attribute and uniform
// locations.
#include "tavik/gl/glenviron_shader_module.h"
#include "tavik/gles/draw_state.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tavik::gl::glenviron_shader_module {
namespace {

GLuint gl_uint(PyObject* o) { return capi::to_int<GLuint>(o); }
owned py_uint(GLuint v) { return capi::py_int(v); }

void check_status_of(bool shader, GLuint handle, GLenum type) {
    auto get = [&](GLenum what, GLint* value) {
        check_entry(shader ? gl.glGetShaderiv(handle, what, value) : gl.glGetProgramiv(handle, what, value));
    };
    GLint status = 0;
    get(type, &status);
    if (status == 1) return;

    GLint log_length = 0;
    get(GL_INFO_LOG_LENGTH, &log_length);
    // One byte more than GL may fill, zeroed: an empty log (length 0, in
    // which GL writes nothing) still reads as a terminated text.
    std::vector<GLchar> log(static_cast<std::size_t>(log_length > 0 ? log_length : 0) + 1, '\0');
    check_entry(shader ? gl.glGetShaderInfoLog(handle, log_length, &log_length, log.data())
                       : gl.glGetProgramInfoLog(handle, log_length, &log_length, log.data()));
    capi::raise_format(PyExc_Exception, "Shader error: %s", log.data());
}

}  // namespace

owned check_status(PyObject*, PyObject* args, PyObject* kwds) {
    auto [shader, handle, type] = capi::parse("check_status", args, kwds, {"shader", "handle", "type"});
    bool is_shader = capi::truth(shader);
    GLuint h = gl_uint(handle);
    GLenum t = capi::to_int<GLenum>(type);
    check_status_of(is_shader, h, t);
    return capi::none();
}

namespace {

// The bytes of a shader text: a byte string (or what the interpreter turns
// into one) or a bytearray.
std::pair<GLchar*, GLint> text_of(PyObject* source) {
    char* data;
    Py_ssize_t size;
    if (PyByteArray_Check(source)) {
        data = PyByteArray_AS_STRING(source);
        size = PyByteArray_GET_SIZE(source);
    } else if (PyString_AsStringAndSize(source, &data, &size) < 0) {
        capi::fail();
    }
    if (size > INT32_MAX) capi::raise(PyExc_OverflowError, "value too large to convert to GLint");
    return {data, static_cast<GLint>(size)};
}

}  // namespace

owned compile_shader(PyObject*, PyObject* args, PyObject* kwds) {
    auto [kind, source] = capi::parse("compile_shader", args, kwds, {"kind", "source"});
    GLenum k = capi::to_int<GLenum>(kind);
    auto [sourceptr, lensource] = text_of(source);
    // Where no context is current GL makes nothing and logs nothing.
    gles::require_current_context();
    GLhandleARB handle = check_value(gl.glCreateShaderObjectARB(k));
    check_entry(gl.glShaderSourceARB(handle, 1, &sourceptr, &lensource));
    check_entry(gl.glCompileShaderARB(handle));
    owned h = py_uint(handle), status = capi::py_int(GL_COMPILE_STATUS);
    this_module.call_global("check_status", Py_True, h.get(), status.get());
    return h;
}

owned compile_program(PyObject*, PyObject* args, PyObject* kwds) {
    auto [vertex, fragment] = capi::parse("compile_program", args, kwds, {"vertex", "fragment"});
    gles::require_current_context();
    owned vertex_kind = capi::py_int(GL_VERTEX_SHADER), fragment_kind = capi::py_int(GL_FRAGMENT_SHADER);
    GLhandleARB vertex_shader = gl_uint(this_module.call_global("compile_shader", vertex_kind.get(), vertex).get());
    GLhandleARB fragment_shader =
        gl_uint(this_module.call_global("compile_shader", fragment_kind.get(), fragment).get());
    gles::require_current_context();  // compile_shader is the module's global, which script code may replace
    GLhandleARB program = check_value(gl.glCreateProgramObjectARB());
    check_entry(gl.glAttachObjectARB(program, vertex_shader));
    check_entry(gl.glAttachObjectARB(program, fragment_shader));
    check_entry(gl.glLinkProgramARB(program));
    owned p = py_uint(program), status = capi::py_int(GL_LINK_STATUS);
    this_module.call_global("check_status", Py_False, p.get(), status.get());
    check_entry(gl.glUseProgramObjectARB(program));
    // GL keeps the shaders while they stay attached.
    check_entry(gl.glDeleteShader(vertex_shader));
    check_entry(gl.glDeleteShader(fragment_shader));
    return p;
}

// ---------------------------------------------------------------- Program

namespace {

struct location {
    const char* name;
    GLint Program::*field;
};

constexpr location attributes[] = {
    {"Vertex", &Program::Vertex},
    {"VertexTexCoord0", &Program::VertexTexCoord0},
    {"VertexTexCoord1", &Program::VertexTexCoord1},
    {"VertexTexCoord2", &Program::VertexTexCoord2},
};

constexpr location uniforms[] = {
    {"Projection", &Program::Projection},
    {"tex0", &Program::tex0},
    {"tex1", &Program::tex1},
    {"tex2", &Program::tex2},
    {"offset", &Program::offset},
    {"multiplier", &Program::multiplier},
    {"done", &Program::done},
    {"Color", &Program::Color},
    {"clip0", &Program::clip0},
    {"clip1", &Program::clip1},
};

int program_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [vertex, fragment] = capi::parse("__init__", args, kwds, {"vertex", "fragment"});
        Program* self = as_program(o);
        gles::require_current_context();
        self->program = gl_uint(this_module.call_global("compile_program", vertex, fragment).get());
        gles::require_current_context();  // compile_program may be script code's
        self->linked_in = gles::current_context();
        self->deleted = 0;
        // GL reads the names and never writes them.
        for (const location& a : attributes)
            self->*a.field = check_value(gl.glGetAttribLocationARB(self->program, const_cast<GLchar*>(a.name)));
        for (const location& u : uniforms)
            self->*u.field = check_value(gl.glGetUniformLocationARB(self->program, const_cast<GLchar*>(u.name)));
    });
}

void disable_attribs(Program* self) {
    for (const location& a : attributes)
        if (self->*a.field != -1) check_entry(gl.glDisableVertexAttribArrayARB(self->*a.field));
}

owned program_disable_attribs(Program* self) {
    disable_attribs(self);
    return capi::none();
}

// The program is deleted in the context that linked it.  Where that
// context lives but is not current (another thread, or a window of script
// code's own made current over it) the delete is refused and the name
// kept; once it is gone, a context made since may have given the same
// number to a program of script code's, so the name is forgotten.
owned program_delete(Program* self) {
    if (!self->linked_in.context) return capi::none();
    const bool here = gles::deleted_here(self->linked_in);
    self->linked_in = {};
    if (!here) return capi::none();
    self->deleted = 1;
    check_entry(gl.glDeleteProgram(self->program));
    return capi::none();
}

PyMethodDef program_methods[] = {
    capi::method<&program_disable_attribs>("disable_attribs"),
    capi::method<&program_delete>("delete"),
    capi::end_of_methods,
};

const capi::field program_fields[] = {
    capi::member<&Program::program>("program", capi::hidden),
    capi::member<&Program::Vertex>("Vertex", capi::hidden),
    capi::member<&Program::VertexTexCoord0>("VertexTexCoord0", capi::hidden),
    capi::member<&Program::VertexTexCoord1>("VertexTexCoord1", capi::hidden),
    capi::member<&Program::VertexTexCoord2>("VertexTexCoord2", capi::hidden),
    capi::member<&Program::Projection>("Projection", capi::hidden),
    capi::member<&Program::Color>("Color", capi::hidden),
    capi::member<&Program::tex0>("tex0", capi::hidden),
    capi::member<&Program::tex1>("tex1", capi::hidden),
    capi::member<&Program::tex2>("tex2", capi::hidden),
    capi::member<&Program::clip0>("clip0", capi::hidden),
    capi::member<&Program::clip1>("clip1", capi::hidden),
    capi::member<&Program::offset>("offset", capi::hidden),
    capi::member<&Program::multiplier>("multiplier", capi::hidden),
    capi::member<&Program::done>("done", capi::hidden),
};

}  // namespace

capi::pickle_spec program_pickle{"Program", &ProgramType, program_fields};
const capi::type_options program_options{.methods = program_methods, .pickle = &program_pickle};

PyTypeObject ProgramType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.glenviron_shader.Program",
    .tp_basicsize = sizeof(Program),
    // Final: the environment reads the fields of whatever it is handed.
    .tp_flags = capi::default_flags & ~Py_TPFLAGS_BASETYPE,
    .tp_init = program_init,
    .tp_new = PyType_GenericNew,
};

}  // namespace tavik::gl::glenviron_shader_module
