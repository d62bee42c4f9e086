// tavik.gl2.gl2shader: linked GLSL programs of the model renderer, their
// uniforms and vertex attributes, found by scanning the shader sources.
//
// A mesh is drawn with `start`, uniform values by name, `draw`, `finish`.
// The vertex arrays point straight into the mesh's flat array, so draw
// checks every attribute against the mesh's layout and every draw call
// against the vertices that array holds, and leaves no other attribute
// array enabled that GL might read.
#include "capi/gc_fields.h"
#include "tavik/display/render.h"
#include "tavik/gl2/gl2draw.h"
#include "tavik/gl2/gl2geometry.h"
#include "tavik/gl2/gl2shader.h"
#include "tavik/gl2/gl2texture.h"
#include "tavik/gl2/native.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using capi::owned;
using namespace tavik::gl2;

GLEntries gl;
capi::module_handle this_module;  // for UNIFORM_TYPES and ATTRIBUTE_TYPES
PyObject* shader_error;           // ShaderError (+1)
tavik::display::MatrixTypes matrix_types;
GeometryTypes geometry;
PyTypeObject* gltexture_type;

extern PyTypeObject ProgramType;
extern PyTypeObject UniformType;
extern PyTypeObject UniformFloatType;
extern PyTypeObject UniformVec2Type;
extern PyTypeObject UniformVec3Type;
extern PyTypeObject UniformVec4Type;
extern PyTypeObject UniformMat4Type;
extern PyTypeObject UniformSampler2DType;
extern PyTypeObject AttributeType;
extern ProgramVtable program_vtable;

PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }

Program* as_program(PyObject* o) { return reinterpret_cast<Program*>(o); }

Uniform* as_uniform(PyObject* o) { return reinterpret_cast<Uniform*>(o); }

Attribute* as_attribute(PyObject* o) { return reinterpret_cast<Attribute*>(o); }

GLint to_glint(PyObject* o) { return capi::to_int<std::int32_t>(o, "GLint"); }

// ---------------------------------------------------------------- Program

constexpr PyObject* Program::*const program_references[] = {&Program::name, &Program::vertex, &Program::fragment,
                                                            &Program::uniforms, &Program::attributes};
using program_gc = capi::gc_fields<Program, program_references>;

// A program goes with the object that linked it, or when it loads again.
// Names belong to their context: once another context is current on the
// thread that linked it (the window made again), the number may name an
// object of that one.  An object that goes on another thread, where GL
// calls do nothing, leaves its name here for the linking thread.
struct released_program {
    GLuint program;
    tavik::gles::context_mark context;
    unsigned long thread;
};
std::vector<released_program>& released_elsewhere() {
    static auto* names = new std::vector<released_program>;  // lives with the process; guarded by the GIL
    return *names;
}

void delete_in_current_context(GLuint program, const tavik::gles::context_mark& context) {
    if (context != tavik::gles::current_context()) return;
    auto is_program = *gl.glIsProgram_slot;
    auto delete_it = *gl.glDeleteProgram_slot;
    if (is_program && delete_it && is_program(program)) delete_it(program);
}

// Run on a thread that uses programs: deletes the names released elsewhere
// that belong to it.
void delete_released_programs() {
    auto& names = released_elsewhere();
    if (names.empty()) return;
    const unsigned long here = SDL_ThreadID();
    std::vector<released_program> kept;
    for (const released_program& r : names) {
        if (r.thread != here) kept.push_back(r);
        else delete_in_current_context(r.program, r.context);
    }
    names.swap(kept);
}

void delete_program(Program* p) {
    GLuint program = std::exchange(p->program, 0);
    tavik::gles::context_mark context{std::exchange(p->context, nullptr), p->context_window, p->context_serial};
    if (!program || !context.context) return;
    if (p->thread != SDL_ThreadID()) {
        released_elsewhere().push_back({program, context, p->thread});
        return;
    }
    delete_in_current_context(program, context);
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
    const tavik::gles::context_mark here = tavik::gles::current_context();
    self->context = here.context;
    self->context_window = here.window;
    self->context_serial = here.serial;
    self->thread = SDL_ThreadID();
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
    owned tokens = capi::call_method(line.get(), "split");
    Py_ssize_t next = 0, count = PyList_GET_SIZE(tokens.get());
    auto advance = [&]() -> PyObject* { return next < count ? PyList_GET_ITEM(tokens.get(), next++) : Py_None; };
    auto is = [](PyObject* token, const char* text) {
        return PyString_Check(token)
            ? std::strcmp(PyString_AS_STRING(token), text) == 0
            : PyUnicode_Check(token) && PyObject_RichCompareBool(token, owned(capi::py_str(text)).get(), Py_EQ) == 1;
    };

    PyObject* token = advance();
    if (is(token, "invariant")) token = advance();
    bool uniform = is(token, "uniform");
    if (!uniform && !is(token, "attribute")) return;
    owned table = this_module.global(uniform ? "UNIFORM_TYPES" : "ATTRIBUTE_TYPES");

    PyObject* type = advance();
    if (is(type, "highp") || is(type, "mediump") || is(type, "lowp")) type = advance();
    if (!capi::check_status(PySequence_Contains(table.get(), type)))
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
    owned kind = capi::check(PyObject_GetItem(table.get(), type));
    if (uniform) {
        GLint location = gl.glGetUniformLocation()(self->program, name_text);
        if (location < 0) return;
        owned where = capi::py_int(location);
        owned made = capi::call(kind.get(), as_object(self), where.get());
        if (self->uniforms == Py_None) capi::no_item_assignment();
        capi::check_status(PyObject_SetItem(self->uniforms, name, made.get()));
    } else {
        GLint location = gl.glGetAttribLocation()(self->program, name_text);
        if (location < 0) return;
        owned where = capi::py_int(location);
        owned made = capi::call(as_object(&AttributeType), name, where.get(), kind.get());
        if (self->attributes == Py_None) capi::no_attribute("append");
        capi::check_status(PyList_Append(self->attributes, made.get()));
    }
}

owned py_find_variables(Program* self, PyObject* source) {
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

owned py_start(Program* self) {
    delete_released_programs();
    gl.glUseProgram()(self->program);
    return capi::none();
}

void assign_uniform(Program* self, PyObject* name, PyObject* value) {
    owned entry = capi::call_method(self->uniforms, "get", name);
    if (entry.is_none()) return;
    capi::check_cast(entry.get(), &UniformType, capi::none_is::refused);
    Uniform* u = as_uniform(entry.get());
    u->vtab->assign(u, value);
    u->assigned = 1;
}

owned py_set_uniform(Program* self, PyObject* args, PyObject* kwds) {
    auto [name, value] = capi::parse("set_uniform", args, kwds, {"name", "value"});
    assign_uniform(self, name, value);
    return capi::none();
}

owned py_set_uniforms(Program* self, PyObject* uniforms) {
    capi::check_argument_type(uniforms, "uniforms", &PyDict_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    // A snapshot: a value's own conversion may change the dict.
    owned items = capi::call_method(uniforms, "items");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); i++) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        assign_uniform(self, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
    }
    return capi::none();
}

std::vector<Attribute*> program_attributes(Program* self, std::vector<owned>& keep) {
    std::vector<Attribute*> result;
    for (owned item : capi::iterate(self->attributes)) {
        capi::check_cast(item.get(), &AttributeType, capi::none_is::refused);
        result.push_back(as_attribute(item.get()));
        keep.push_back(std::move(item));
    }
    return result;
}

owned py_draw(Program* self, PyObject* mesh_arg) {
    capi::check_argument_type(mesh_arg, "mesh", geometry.mesh, capi::none_is::refused);
    Mesh* mesh = reinterpret_cast<Mesh*>(mesh_arg);
    std::vector<owned> keep;
    std::vector<Attribute*> attributes = program_attributes(self, keep);

    // Arrays enabled here are disabled again if the draw cannot go on, so
    // none is left pointing into memory that may go away.
    std::vector<GLuint> enabled;
    struct disable_on_failure {
        std::vector<GLuint>& enabled;
        bool done = false;
        ~disable_on_failure() {
            if (done) return;
            capi::keep_exception saved;
            for (GLuint location : enabled)
                if (auto f = *gl.glDisableVertexAttribArray_slot) f(location);
        }
    } cleanup{enabled};

    // The offsets are found first: finding them may run script code (the
    // attribute table's lookups and numbers, an overridden `missing`), which
    // could replace the mesh's vertex memory under arrays already pointed.
    struct placed {
        Attribute* attribute;
        int offset;
    };
    std::vector<placed> found_offsets;
    for (Attribute* a : attributes) {
        if (mesh->attributes == Py_None) capi::no_attribute("get");
        owned found = capi::call_method(mesh->attributes, "get", a->name);
        if (found.is_none()) {
            owned missing = capi::getattr(as_object(self), "missing");
            owned kind = capi::py_str("mesh attribute");
            capi::call(missing.get(), kind.get(), a->name);
            continue;
        }
        found_offsets.push_back({a, capi::to_int<int>(found.get())});
    }
    for (const auto& [a, offset] : found_offsets) {
        if (a->size < 1 || a->size > 4 || a->location < 0)
            capi::raise_format(PyExc_ValueError, "attribute of size %d at location %d cannot be drawn", a->size,
                               a->location);
        if (offset < 0 || static_cast<long long>(offset) + a->size > mesh->stride)
            capi::raise_format(PyExc_ValueError, "a mesh attribute at offset %d does not fit a vertex of %d floats",
                               offset, mesh->stride);
        float* data = mesh->vtab->get_data(mesh, offset);
        if (!data && mesh->polygon_count > 0)
            capi::raise(PyExc_ValueError, "the mesh's vertex data does not match its polygons");
        GLuint location = static_cast<GLuint>(a->location);
        gl.glVertexAttribPointer()(location, a->size, GL_FLOAT, GL_FALSE, mesh->stride * 4, data);
        gl.glEnableVertexAttribArray()(location);
        enabled.push_back(location);
    }
    // Any other enabled array would be read by the draw too.
    GLint max_attributes = 0;
    gl.glGetIntegerv()(GL_MAX_VERTEX_ATTRIBS, &max_attributes);
    for (GLint i = 0; i < max_attributes; i++) {
        GLuint location = static_cast<GLuint>(i);
        if (std::find(enabled.begin(), enabled.end(), location) == enabled.end())
            gl.glDisableVertexAttribArray()(location);
    }

    const bool arrays = !attributes.empty();
    const long long available = mesh->data_points;
    auto check_vertices = [&](long long last) {
        if (arrays && last > available)
            capi::raise_format(PyExc_ValueError, "the draw reads %lld vertices; the mesh's array holds %lld", last,
                               available);
    };
    if (mesh->polygon_points == 3) {
        long long count = static_cast<long long>(mesh->polygon_count) * 3;
        check_vertices(count);
        gl.glDrawArrays()(GL_TRIANGLES, 0, static_cast<GLsizei>(count));
    } else {
        long long first = 0;
        for (owned p : capi::iterate(mesh->polygons)) {
            capi::check_cast(p.get(), geometry.polygon, capi::none_is::refused);
            int points = reinterpret_cast<Polygon*>(p.get())->points;
            check_vertices(first + points);
            gl.glDrawArrays()(GL_TRIANGLE_FAN, static_cast<GLint>(first), points);
            first += points;
        }
    }
    cleanup.done = true;
    return capi::none();
}

owned py_finish(Program* self) {
    std::vector<owned> keep;
    for (Attribute* a : program_attributes(self, keep))
        gl.glDisableVertexAttribArray()(static_cast<GLuint>(a->location));
    if (self->uniforms == Py_None) capi::no_attribute("values");
    owned values = capi::call_method(self->uniforms, "values");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); i++) {
        PyObject* v = PyList_GET_ITEM(values.get(), i);
        capi::check_cast(v, &UniformType, capi::none_is::refused);
        as_uniform(v)->vtab->finish(as_uniform(v));
    }
    return capi::none();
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

PyTypeObject ProgramType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2shader.Program",
    .tp_basicsize = sizeof(Program),
    .tp_dealloc = program_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = program_gc::traverse,
    .tp_clear = program_gc::clear,
    .tp_methods = program_methods,
    .tp_init = program_init,
    .tp_new = program_new,
};

// ---------------------------------------------------------------- uniforms

UniformVtable uniform_vtable, float_vtable, vec2_vtable, vec3_vtable, vec4_vtable, mat4_vtable, sampler_vtable;

PyObject* uniform_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Uniform>(type, [](Uniform* u) {
        capi::set_field(u->program, Py_None);
        PyObject* o = as_object(u);
        u->vtab = capi::is_instance(o, &UniformFloatType) ? &float_vtable
            : capi::is_instance(o, &UniformVec2Type)      ? &vec2_vtable
            : capi::is_instance(o, &UniformVec3Type)      ? &vec3_vtable
            : capi::is_instance(o, &UniformVec4Type)      ? &vec4_vtable
            : capi::is_instance(o, &UniformMat4Type)      ? &mat4_vtable
            : capi::is_instance(o, &UniformSampler2DType) ? &sampler_vtable
                                                          : &uniform_vtable;
    });
}

constexpr PyObject* Uniform::*const uniform_references[] = {&Uniform::program};
using uniform_gc = capi::gc_fields<Uniform, uniform_references>;

int uniform_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [program, location] = capi::parse("__init__", args, kwds, {"program", "location"});
        capi::check_argument_type(program, "program", &ProgramType, capi::none_is::allowed);
        GLint where = to_glint(location);
        Uniform* u = as_uniform(o);
        // Not kept: a program holds its uniforms, and a reference back would
        // make a cycle that keeps every program (and its GL program) alive
        // until a collection.
        capi::set_field(u->program, Py_None);
        u->location = where;
        u->assigned = 0;
    });
}

int sampler_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [program, location] = capi::parse("__init__", args, kwds, {"program", "location"});
        owned base_init = capi::getattr(as_object(&UniformType), "__init__");
        capi::call(base_init.get(), o, program, location);
        owned unit = capi::getattr(program, "sampler");
        reinterpret_cast<UniformSampler2D*>(o)->unit = capi::to_int<int>(unit.get());
        owned current = capi::getattr(program, "sampler");
        owned one = capi::py_int(1);
        owned next = capi::plus(current.get(), one.get());
        capi::setattr(program, "sampler", next.get());
    });
}

// assign and finish never raise: what goes wrong is reported.
void base_assign(Uniform*, PyObject*) {}
void base_finish(Uniform*) {}

void float_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformFloat.assign", [&] {
        float v = capi::to_float(value);
        gl.glUniform1f()(self->location, v);
    });
}

// Items 0 to N-1 of the value, each converted before the next is fetched.
template <int N>
void items_of(PyObject* value, float (&v)[N]) {
    for (int i = 0; i < N; i++) {
        owned item;
        if (PyList_Check(value) || PyTuple_Check(value)) {
            item = capi::check(PySequence_GetItem(value, i));
        } else {
            owned key = capi::py_int(i);
            item = capi::check(PyObject_GetItem(value, key.get()));
        }
        v[i] = capi::to_float(item.get());
    }
}

void vec2_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformVec2.assign", [&] {
        float v[2];
        items_of(value, v);
        gl.glUniform2f()(self->location, v[0], v[1]);
    });
}

void vec3_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformVec3.assign", [&] {
        float v[3];
        items_of(value, v);
        gl.glUniform3f()(self->location, v[0], v[1], v[2]);
    });
}

void vec4_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformVec4.assign", [&] {
        float v[4];
        items_of(value, v);
        gl.glUniform4f()(self->location, v[0], v[1], v[2], v[3]);
    });
}

// The Matrix's sixteen floats, column-major as GL takes them; anything
// that is not a Matrix is refused rather than read as one.
void mat4_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformMat4.assign", [&] {
        capi::check_argument_type(value, "value", matrix_types.matrix, capi::none_is::refused);
        const float* m = reinterpret_cast<tavik::display::Matrix*>(value)->m;
        float columns[16];
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) columns[c * 4 + r] = m[r * 4 + c];
        gl.glUniformMatrix4fv()(self->location, 1, GL_FALSE, columns);
    });
}

UniformSampler2D* as_sampler(Uniform* u) { return reinterpret_cast<UniformSampler2D*>(u); }

void sampler_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformSampler2D.assign", [&] {
        int unit = as_sampler(self)->unit;
        gl.glActiveTexture()(GL_TEXTURE0 + static_cast<GLenum>(unit));
        gl.glUniform1i()(self->location, unit);
        owned name = capi::is_instance(value, gltexture_type) ? capi::getattr(value, "number") : owned::borrow(value);
        GLuint texture = capi::to_int<std::uint32_t>(name.get(), "GLuint");
        gl.glBindTexture()(GL_TEXTURE_2D, texture);
    });
}

void sampler_finish(Uniform* self) {
    capi::report_failure("tavik.gl2.gl2shader.UniformSampler2D.finish",
                         [&] { gl.glActiveTexture()(GL_TEXTURE0 + static_cast<GLenum>(as_sampler(self)->unit)); });
}

#define UNIFORM_TYPE(Name, Size, Init)                        \
    PyTypeObject Name##Type = {                               \
        CAPI_TYPE_HEAD,                                       \
        .tp_name = "tavik.gl2.gl2shader." #Name,              \
        .tp_basicsize = (Size),                               \
        .tp_dealloc = uniform_gc::dealloc,                    \
        .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC, \
        .tp_traverse = uniform_gc::traverse,                  \
        .tp_clear = uniform_gc::clear,                        \
        .tp_base = &UniformType,                              \
        .tp_init = (Init),                                    \
        .tp_new = uniform_new,                                \
    };

PyTypeObject UniformType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2shader.Uniform",
    .tp_basicsize = sizeof(Uniform),
    .tp_dealloc = uniform_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = uniform_gc::traverse,
    .tp_clear = uniform_gc::clear,
    .tp_init = uniform_init,
    .tp_new = uniform_new,
};

UNIFORM_TYPE(UniformFloat, sizeof(Uniform), uniform_init)
UNIFORM_TYPE(UniformVec2, sizeof(Uniform), uniform_init)
UNIFORM_TYPE(UniformVec3, sizeof(Uniform), uniform_init)
UNIFORM_TYPE(UniformVec4, sizeof(Uniform), uniform_init)
UNIFORM_TYPE(UniformMat4, sizeof(Uniform), uniform_init)
UNIFORM_TYPE(UniformSampler2D, sizeof(UniformSampler2D), sampler_init)

// ---------------------------------------------------------------- Attribute

PyObject* attribute_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Attribute>(type, [](Attribute* a) { capi::set_field(a->name, Py_None); });
}

constexpr PyObject* Attribute::*const attribute_references[] = {&Attribute::name};
using attribute_gc = capi::gc_fields<Attribute, attribute_references>;

int attribute_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [name, location, size] = capi::parse("__init__", args, kwds, {"name", "location", "size"});
        GLint where = to_glint(location);
        GLint components = to_glint(size);
        Attribute* a = as_attribute(o);
        capi::set_field(a->name, name);
        a->location = where;
        a->size = components;
    });
}

PyTypeObject AttributeType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2shader.Attribute",
    .tp_basicsize = sizeof(Attribute),
    .tp_dealloc = attribute_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = attribute_gc::traverse,
    .tp_clear = attribute_gc::clear,
    .tp_init = attribute_init,
    .tp_new = attribute_new,
};

// ---------------------------------------------------------------- module

void init_body(PyObject* module) {
    this_module.bind(module);

    uniform_vtable = {&base_assign, &base_finish};
    float_vtable = vec2_vtable = vec3_vtable = vec4_vtable = mat4_vtable = sampler_vtable = uniform_vtable;
    float_vtable.assign = &float_assign;
    vec2_vtable.assign = &vec2_assign;
    vec3_vtable.assign = &vec3_assign;
    vec4_vtable.assign = &vec4_assign;
    mat4_vtable.assign = &mat4_assign;
    sampler_vtable.assign = &sampler_assign;
    sampler_vtable.finish = &sampler_finish;

    capi::add_type(module, "Program", &ProgramType, {.vtable = &program_vtable, .fields = program_fields});
    capi::add_type(module, "Uniform", &UniformType, {.vtable = &uniform_vtable});
    capi::add_type(module, "UniformFloat", &UniformFloatType, {.vtable = &float_vtable});
    capi::add_type(module, "UniformVec2", &UniformVec2Type, {.vtable = &vec2_vtable});
    capi::add_type(module, "UniformVec3", &UniformVec3Type, {.vtable = &vec3_vtable});
    capi::add_type(module, "UniformVec4", &UniformVec4Type, {.vtable = &vec4_vtable});
    capi::add_type(module, "UniformMat4", &UniformMat4Type, {.vtable = &mat4_vtable});
    capi::add_type(module, "UniformSampler2D", &UniformSampler2DType, {.vtable = &sampler_vtable});
    capi::add_type(module, "Attribute", &AttributeType);

    // The types above come before these imports: gl2draw and gl2texture
    // import this module back and look for Program while this one is still
    // initialising (see native.h).
    matrix_types = tavik::display::import_matrix_types();
    geometry = import_geometry_types();
    // Checked for its layout and native methods, as every user of Render is.
    PyTypeObject* render_type = capi::import_type("tavik.display.render", "Render", sizeof(tavik::display::Render));
    capi::import_vtable<tavik::display::RenderVtable>(render_type);
    GL2DrawVtable* draw_vtable;
    import_gl2draw_type(&draw_vtable);
    import_texture_loader_type();
    gltexture_type = import_gltexture_type();
    gl.import();

    if (!shader_error)
        shader_error = capi::check(PyErr_NewException(const_cast<char*>("tavik.gl2.gl2shader.ShaderError"),
                                                      PyExc_Exception, nullptr))
                           .release();
    capi::add(module, "ShaderError", owned::borrow(shader_error));

    owned precisions = capi::check(PySet_New(nullptr));
    for (const char* p : {"highp", "mediump", "lowp"})
        capi::check_status(PySet_Add(precisions.get(), owned(capi::py_str(p)).get()));
    capi::add(module, "GLSL_PRECISIONS", precisions);

    owned uniform_types = capi::check(PyDict_New());
    const std::pair<const char*, PyTypeObject*> uniforms[] = {
        {"float", &UniformFloatType}, {"vec2", &UniformVec2Type}, {"vec3", &UniformVec3Type},
        {"vec4", &UniformVec4Type},   {"mat4", &UniformMat4Type}, {"sampler2D", &UniformSampler2DType}};
    for (auto [name, type] : uniforms)
        capi::check_status(PyDict_SetItemString(uniform_types.get(), name, as_object(type)));
    capi::add(module, "UNIFORM_TYPES", uniform_types);

    owned attribute_types = capi::check(PyDict_New());
    const std::pair<const char*, int> attributes[] = {{"float", 1}, {"vec2", 2}, {"vec3", 3}, {"vec4", 4}};
    for (auto [name, size] : attributes)
        capi::check_status(PyDict_SetItemString(attribute_types.get(), name, owned(capi::py_int(size)).get()));
    capi::add(module, "ATTRIBUTE_TYPES", attribute_types);
}

}  // namespace

PyMODINIT_FUNC initgl2shader() { capi::init_module("tavik.gl2.gl2shader", capi::no_functions, init_body); }
