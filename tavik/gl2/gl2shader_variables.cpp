// tavik.gl2.gl2shader's variables: the uniform types, one per GLSL type a
// uniform may have, each uploading a value through its own native table,
// and Attribute, a vertex attribute's name, location and size.
#include "tavik/gl2/gl2shader_module.h"

#include "capi/gc_fields.h"
#include "tavik/gl2/gl2texture.h"
#include "tavik/gles/draw_state.h"

#include <cstdint>

namespace tavik::gl2::shader_module {
namespace {

// ---------------------------------------------------------------- uniforms

UniformVtable uniform_vtable, float_vtable, vec2_vtable, vec3_vtable, vec4_vtable, mat4_vtable, sampler_vtable;

// The native table is chosen here, once, from the type being created, so it is in place even when
// a subclass's __init__ never calls ours.
PyObject* uniform_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Uniform>(type, [](Uniform* u) {
        // The reference starts as None, not null, so it is an object from the moment the instance
        // exists, even if __init__ fails or is never run.
        capi::set_field(u->program, Py_None);
        PyObject* o = as_object(u);
        // These are instance tests, so a script subclass of UniformVec2 still gets vec2_vtable.
        // The base table comes last because each of the other types is also a Uniform.
        u->vtab = capi::is_instance(o, &UniformFloatType) ? &float_vtable
            : capi::is_instance(o, &UniformVec2Type)      ? &vec2_vtable
            : capi::is_instance(o, &UniformVec3Type)      ? &vec3_vtable
            : capi::is_instance(o, &UniformVec4Type)      ? &vec4_vtable
            : capi::is_instance(o, &UniformMat4Type)      ? &mat4_vtable
            : capi::is_instance(o, &UniformSampler2DType) ? &sampler_vtable
                                                          : &uniform_vtable;
    });
}

// One list serves all the uniform types: the sampler adds only `unit`, a plain integer the
// collector need not visit.
constexpr PyObject* Uniform::*const uniform_references[] = {&Uniform::program};
using uniform_gc = capi::gc_fields<Uniform, uniform_references>;

// The program is type-checked (None passes) and the location converted before any field is
// written, so a refused argument leaves the uniform as it was.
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

// Each sampler uniform takes the program's `sampler` counter as its texture unit and moves the
// counter on by one. Program's __init__ sets it to 0, so the first sampler2D found gets unit 0 and
// leaves 1, and the second gets unit 1 and leaves 2. None, which the base __init__ accepts as
// program, fails here because it has no `sampler`.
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

// The program whose uniforms this thread is assigning, or null outside an assigning_for scope. It
// is needed because a uniform keeps no reference to its program.
thread_local const Program* assigning_program = nullptr;

// assign and finish never raise: what goes wrong is reported.
void base_assign(Uniform*, PyObject*) {}
// Only the sampler's table replaces this one.
void base_finish(Uniform*) {}

// The value is converted before the context is checked: whatever the conversion does to the
// current context, the check just before the GL call sees it. The other assign functions keep the
// same order.
void float_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformFloat.assign", [&] {
        float v = capi::to_float(value);
        require_assigning_context();
        gl.glUniform1f()(self->location, v);
    });
}

// Items 0 to N-1 of the value, each converted before the next is fetched.
template <int N>
void items_of(PyObject* value, float (&v)[N]) {
    // A missing or unconvertible item raises out of the caller before its GL call, so nothing is
    // uploaded in part: a vec4 given three items fails at index 3 and the uniform keeps its old
    // value. Items past N-1 are never looked at.
    for (int i = 0; i < N; i++) {
        owned item;
        if (PyList_Check(value) || PyTuple_Check(value)) {
            item = capi::item(value, i);
        } else {
            owned key = capi::py_int(i);
            item = capi::get_item(value, key.get());
        }
        // `item` is an owned reference, so the object outlives its own conversion even if the list
        // drops it meanwhile.
        v[i] = capi::to_float(item.get());
    }
}

void vec2_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformVec2.assign", [&] {
        float v[2];
        items_of(value, v);
        require_assigning_context();
        gl.glUniform2f()(self->location, v[0], v[1]);
    });
}

void vec3_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformVec3.assign", [&] {
        float v[3];
        items_of(value, v);
        require_assigning_context();
        gl.glUniform3f()(self->location, v[0], v[1], v[2]);
    });
}

void vec4_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformVec4.assign", [&] {
        float v[4];
        items_of(value, v);
        require_assigning_context();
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
        // Matrix stores its rows one after another, so this transposes: m[3] (row 0, column 3)
        // goes to columns[12], and m[12] to columns[3]. The Matrix itself is left alone.
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) columns[c * 4 + r] = m[r * 4 + c];
        require_assigning_context();
        // The transpose argument stays GL_FALSE because the copy is already in column order, and
        // OpenGL ES 2 accepts no other value.
        gl.glUniformMatrix4fv()(self->location, 1, GL_FALSE, columns);
    });
}

// Unchecked: only functions in sampler_vtable may use it, since uniform_new gives that table to
// UniformSampler2D instances alone.
UniformSampler2D* as_sampler(Uniform* u) { return reinterpret_cast<UniformSampler2D*>(u); }

void sampler_assign(Uniform* self, PyObject* value) {
    capi::report_failure("tavik.gl2.gl2shader.UniformSampler2D.assign", [&] {
        // Read once, so that every GL call below uses the same unit even if converting the value
        // changes the field.
        int unit = as_sampler(self)->unit;
        // The name checked is the one bound: a texture's `number` may be
        // a subclass's property.
        GLuint texture = capi::is_instance(value, gltexture_type)
            ? texture_name_to_draw(reinterpret_cast<GLTexture*>(value))
            : capi::to_int<std::uint32_t>(value, "GLuint");
        require_assigning_context();
        // glBindTexture acts on the active unit, so the unit is selected first. The uniform
        // receives the unit's index, not the texture's name: for unit 1, GL_TEXTURE1 is made
        // active and 1 is uploaded.
        gl.glActiveTexture()(GL_TEXTURE0 + static_cast<GLenum>(unit));
        gl.glUniform1i()(self->location, unit);
        gl.glBindTexture()(GL_TEXTURE_2D, texture);
        // A sampler object bound to the unit would override the texture's own filtering and
        // wrapping.
        tavik::gles::no_sampler(gl, static_cast<GLuint>(unit));
    });
}

// Makes the uniform's unit active again and leaves its texture bound.
void sampler_finish(Uniform* self) {
    capi::report_failure("tavik.gl2.gl2shader.UniformSampler2D.finish",
                         [&] { gl.glActiveTexture()(GL_TEXTURE0 + static_cast<GLenum>(as_sampler(self)->unit)); });
}

}  // namespace

// The previous program is saved and put back by the destructor, so scopes nest: if assigning A's
// values leads to assigning B's, A is checked again once B's scope ends. Scopes must end in the
// reverse order of their start, on the same thread.
assigning_for::assigning_for(const Program* program) : previous_(assigning_program) { assigning_program = program; }
assigning_for::~assigning_for() { assigning_program = previous_; }

// Within an assigning_for scope that program itself must be usable; an assign made outside one can
// only ask that a context be current.
void require_assigning_context() {
    if (assigning_program) require_usable(assigning_program);
    else tavik::gles::require_current_context();
}

// Size must cover the whole instance struct, as UniformSampler2D keeps `unit` beyond the Uniform
// part. All the types share uniform_new, which tells them apart.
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

// Written out because the macro would make this type its own base.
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

namespace {

PyObject* attribute_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Attribute>(type, [](Attribute* a) { capi::set_field(a->name, Py_None); });
}

constexpr PyObject* Attribute::*const attribute_references[] = {&Attribute::name};
using attribute_gc = capi::gc_fields<Attribute, attribute_references>;

// Both numbers are converted before any field changes. The scan in Program passes the
// ATTRIBUTE_TYPES entry as `size`, so those entries must convert to integers.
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

}  // namespace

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

void add_variable_types(PyObject* module) {
    // The order matters: the base table is filled, copied whole into the others, and only then are
    // their own functions set. Copying later would put the empty functions back.
    uniform_vtable = {&base_assign, &base_finish};
    float_vtable = vec2_vtable = vec3_vtable = vec4_vtable = mat4_vtable = sampler_vtable = uniform_vtable;
    float_vtable.assign = &float_assign;
    vec2_vtable.assign = &vec2_assign;
    vec3_vtable.assign = &vec3_assign;
    vec4_vtable.assign = &vec4_assign;
    mat4_vtable.assign = &mat4_assign;
    sampler_vtable.assign = &sampler_assign;
    sampler_vtable.finish = &sampler_finish;

    // Each type is registered with the same table that uniform_new puts in its instances; the two
    // choices must agree.
    capi::add_type(module, "Uniform", &UniformType, {.vtable = &uniform_vtable});
    capi::add_type(module, "UniformFloat", &UniformFloatType, {.vtable = &float_vtable});
    capi::add_type(module, "UniformVec2", &UniformVec2Type, {.vtable = &vec2_vtable});
    capi::add_type(module, "UniformVec3", &UniformVec3Type, {.vtable = &vec3_vtable});
    capi::add_type(module, "UniformVec4", &UniformVec4Type, {.vtable = &vec4_vtable});
    capi::add_type(module, "UniformMat4", &UniformMat4Type, {.vtable = &mat4_vtable});
    capi::add_type(module, "UniformSampler2D", &UniformSampler2DType, {.vtable = &sampler_vtable});
    capi::add_type(module, "Attribute", &AttributeType);
}

}  // namespace tavik::gl2::shader_module
