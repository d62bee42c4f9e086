// tavik.gl2.gl2shader's Program: a linked GLSL program, its GL name
// released in the context that linked it, its loading (compile, link,
// then the scan of both sources for the uniform and attribute
// declarations it can be given), and its Python type.
#include "tavik/gl2/gl2shader_module.h"

#include "capi/gc_fields.h"
#include "tavik/gles/renderer_context.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace tavik::gl2::shader_module {
namespace {

extern ProgramVtable program_vtable;

constexpr PyObject* Program::*const program_references[] = {&Program::name, &Program::vertex, &Program::fragment,
                                                            &Program::uniforms, &Program::attributes};
using program_gc = capi::gc_fields<Program, program_references>;

// A program goes with the object that linked it, or when it loads again,
// in the context that linked it: where that context lives but is not
// current (the object went on another thread, or while a window of script
// code's own was current) the name is kept for it; once it is gone, the
// number may name an object of a context made since, and is forgotten.
void delete_linked_program(GLuint program) {
    auto is_program = *gl.glIsProgram_slot;
    auto delete_it = *gl.glDeleteProgram_slot;
    if (is_program && delete_it && is_program(program)) delete_it(program);
}

void delete_program(Program* p) {
    GLuint program = std::exchange(p->program, 0);
    const tavik::gles::context_mark context = std::exchange(p->context, {});
    tavik::gles::release_name(context, delete_linked_program, program);
}

void program_dealloc(PyObject* o) noexcept {
    program_gc::dealloc_with(o, [o] { delete_program(as_program(o)); });
}

PyObject* program_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Program>(type, [](Program* p) {
        p->vtab = &program_vtable;
        program_gc::set_none(p);
    });
}

int program_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [name, vertex, fragment] = capi::parse("__init__", args, kwds, {"name", "vertex", "fragment"});
        Program* p = as_program(o);
        capi::set_field(p->name, name);
        capi::set_field(p->vertex, vertex);
        capi::set_field(p->fragment, fragment);
        owned uniforms = capi::check(PyDict_New());
        owned attributes = capi::check(PyList_New(0));
        capi::set_field(p->uniforms, uniforms.get());
        capi::set_field(p->attributes, attributes.get());
        p->sampler = 0;
    });
}

// A GL info log up to its first NUL, raised as ShaderError.
[[noreturn]] void raise_log(const char* log) {
    owned text = capi::check(PyUnicode_DecodeUTF8(log, static_cast<Py_ssize_t>(std::strlen(log)), nullptr));
    capi::raise_with(shader_error, text.get());
}

GLuint load_shader_body(GLenum kind, PyObject* source) {
    char* bytes;
    Py_ssize_t length;
    if (PyByteArray_Check(source)) {
        bytes = PyByteArray_AS_STRING(source);
        length = PyByteArray_GET_SIZE(source);
    } else if (PyString_AsStringAndSize(source, &bytes, &length) == -1) {
        capi::fail();
    }
    if (length > INT32_MAX) capi::raise(PyExc_ValueError, "the shader source is too long");
    GLuint shader = gl.glCreateShader()(kind);
    const GLchar* text = bytes;
    GLint text_length = static_cast<GLint>(length);
    gl.glShaderSource()(shader, 1, &text, &text_length);
    gl.glCompileShader()(shader);
    GLint status = 0;
    gl.glGetShaderiv()(shader, GL_COMPILE_STATUS, &status);
    if (status) return shader;
    char log[1024] = {};
    gl.glGetShaderInfoLog()(shader, sizeof log, nullptr, log);
    log[sizeof log - 1] = 0;
    gl.glDeleteShader()(shader);
    raise_log(log);
}

GLuint program_load_shader(Program*, GLenum kind, PyObject* source) {
    return capi::guard_value<GLuint>(0, [&] { return load_shader_body(kind, source); });
}

ProgramVtable program_vtable{&program_load_shader};

GLuint checked_shader(Program* self, GLenum kind, PyObject* source) {
    GLuint shader = self->vtab->load_shader(self, kind, source);
    if (shader == 0 && PyErr_Occurred()) capi::fail();
    return shader;
}

owned py_load(Program* self) {
    // Elsewhere GL compiles nothing and gives an empty log.
    tavik::gles::require_current_context();
    GLuint vertex = checked_shader(self, GL_VERTEX_SHADER, self->vertex);
    GLuint fragment = 0;
    try {
        fragment = checked_shader(self, GL_FRAGMENT_SHADER, self->fragment);
    } catch (const capi::python_error&) {
        gl.glDeleteShader()(vertex);
        throw;
    }
    GLuint program = gl.glCreateProgram()();
    gl.glAttachShader()(program, vertex);
    gl.glAttachShader()(program, fragment);
    gl.glLinkProgram()(program);
    // The program keeps what it needs of its shaders.
    gl.glDeleteShader()(vertex);
    gl.glDeleteShader()(fragment);
    GLint status = 0;
    gl.glGetProgramiv()(program, GL_LINK_STATUS, &status);
    if (!status) {
        char log[1024] = {};
        gl.glGetProgramInfoLog()(program, sizeof log, nullptr, log);
        log[sizeof log - 1] = 0;
        gl.glDeleteProgram()(program);
        raise_log(log);
    }
    delete_program(self);
    self->program = program;
    self->context = tavik::gles::current_context();
    owned scan = capi::getattr(as_object(self), "find_variables");
    capi::call(scan.get(), self->vertex);
    capi::call(scan.get(), self->fragment);
    return capi::none();
}

[[noreturn]] void raise_formatted(PyObject* type, const char* format, std::initializer_list<PyObject*> values) {
    owned text = capi::py_str(format);
    owned args = capi::check(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    Py_ssize_t i = 0;
    for (PyObject* v : values) {
        Py_INCREF(v);
        PyTuple_SET_ITEM(args.get(), i++, v);
    }
    owned method = capi::getattr(text.get(), "format");
    owned message = capi::call_tuple(method.get(), args.get());
    capi::raise_with(type, message.get());
}

// One declaration line: "uniform"/"attribute", an optional precision, a
// type of the kind's table and a name, with nothing after it.
void scan_line(Program* self, PyObject* raw_line) {
    owned stripped = capi::call_method(raw_line, "strip");
    owned trailing = capi::py_str("; ");
    owned line = capi::call_method(stripped.get(), "rstrip", trailing.get());
    owned split = capi::call_method(line.get(), "split");
    capi::check_exact(split.get(), &PyList_Type, capi::none_is::refused);
    // A copy of our own, read by index: comparing a token can run script
    // code that changes the list split returned.
    owned tokens = capi::check(PyList_GetSlice(split.get(), 0, PyList_GET_SIZE(split.get())));
    Py_ssize_t next = 0, count = PyList_GET_SIZE(tokens.get());
    auto advance = [&]() -> PyObject* { return next < count ? PyList_GET_ITEM(tokens.get(), next++) : Py_None; };
    auto is = [](PyObject* token, const char* text) {
        return PyString_Check(token)
            ? std::strcmp(PyString_AS_STRING(token), text) == 0
            : PyUnicode_Check(token) && capi::compare(token, owned(capi::py_str(text)).get(), Py_EQ);
    };

    PyObject* token = advance();
    if (is(token, "invariant")) token = advance();
    bool uniform = is(token, "uniform");
    if (!uniform && !is(token, "attribute")) return;
    owned table = this_module.global(uniform ? "UNIFORM_TYPES" : "ATTRIBUTE_TYPES");

    PyObject* type = advance();
    if (is(type, "highp") || is(type, "mediump") || is(type, "lowp")) type = advance();
    if (!capi::contains(table.get(), type))
        raise_formatted(shader_error,
                        "Unsupported type {} in '{}'. Only float, vec<2-4>, mat<2-4>, and sampler2D are supported.",
                        {type, line.get()});
    PyObject* name = advance();
    if (name == Py_None) raise_formatted(shader_error, "Couldn't finds name in {}", {line.get()});
    if (next < count)
        raise_formatted(shader_error, "Spurious tokens after the name in '{}'. Arrays are not supported in Tavik.",
                        {line.get()});

    owned name_bytes =
        PyUnicode_Check(name) ? capi::check(PyUnicode_AsEncodedString(name, nullptr, nullptr)) : owned::borrow(name);
    const char* name_text = PyString_AsString(name_bytes.get());
    if (!name_text) capi::fail();
    owned kind = capi::get_item(table.get(), type);
    // The scan runs script code (a token's comparison, the source's split).
    require_usable(self);
    if (uniform) {
        GLint location = gl.glGetUniformLocation()(self->program, name_text);
        if (location < 0) return;
        owned where = capi::py_int(location);
        owned made = capi::call(kind.get(), as_object(self), where.get());
        if (self->uniforms == Py_None) capi::no_item_assignment();
        capi::set_item(self->uniforms, name, made.get());
    } else {
        GLint location = gl.glGetAttribLocation()(self->program, name_text);
        if (location < 0) return;
        owned where = capi::py_int(location);
        owned made = capi::call(as_object(&AttributeType), name, where.get(), kind.get());
        if (self->attributes == Py_None) capi::no_attribute("append");
        capi::append(self->attributes, made.get());
    }
}

owned py_find_variables(Program* self, PyObject* source) {
    require_usable(self);
    // A bytearray compiles as its bytes, so it is scanned as them: its
    // pieces could neither name a type nor key the uniforms.
    owned text = PyByteArray_Check(source)
        ? capi::check(PyString_FromStringAndSize(PyByteArray_AS_STRING(source), PyByteArray_GET_SIZE(source)))
        : owned::borrow(source);
    owned newline = capi::py_str("\n");
    owned lines = capi::call_method(text.get(), "split", newline.get());
    for (owned line : capi::iterate(lines.get())) {
        scan_line(self, line.get());
    }
    return capi::none();
}

owned py_missing(Program* self, PyObject* args, PyObject* kwds) {
    auto [kind, name] = capi::parse("missing", args, kwds, {"kind", "name"});
    raise_formatted(PyExc_Exception, "Shader {} has not been given {} {}.", {self->name, kind, name});
}

PyMethodDef program_methods[] = {
    capi::method<&py_load>("load"),
    capi::method<&py_find_variables>("find_variables"),
    capi::method<&py_missing>("missing"),
    capi::method<&py_start>("start"),
    capi::method<&py_set_uniform>("set_uniform"),
    capi::method<&py_set_uniforms>("set_uniforms"),
    capi::method<&py_draw>("draw"),
    capi::method<&py_finish>("finish"),
    capi::end_of_methods,
};

// `name` holds any object; `uniforms` and `attributes` an exact dict or
// list, or None.  Deleting any of them stores None.
const capi::field program_fields[] = {
    capi::member<&Program::name, capi::any_object>("name"),
    capi::member<&Program::uniforms, capi::exactly<&PyDict_Type>>("uniforms"),
    capi::member<&Program::attributes, capi::exactly<&PyList_Type>>("attributes"),
    capi::member<&Program::sampler>("sampler"),
};

}  // namespace

PyTypeObject ProgramType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2shader.Program",
    .tp_basicsize = sizeof(Program),
    .tp_dealloc = program_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = program_gc::traverse,
    .tp_clear = program_gc::clear,
    .tp_init = program_init,
    .tp_new = program_new,
};

void add_program_type(PyObject* module) {
    capi::add_type(module, "Program", &ProgramType,
                   {.methods = program_methods, .vtable = &program_vtable, .fields = program_fields});
}

}  // namespace tavik::gl2::shader_module
