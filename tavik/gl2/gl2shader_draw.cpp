// tavik.gl2.gl2shader's drawing with a Program: a mesh is drawn with
// `start`, uniform values by name, `draw`, `finish`.
//
// The vertex arrays point straight into the mesh's flat array, so draw
// checks every attribute against the mesh's layout and every draw call
// against the vertices that array holds, and leaves no other attribute
// array enabled that GL might read.
#include "tavik/gl2/gl2shader_module.h"

#include "tavik/gl2/gl2texture.h"
#include "tavik/gles/draw_state.h"
#include "tavik/gles/renderer_context.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tavik::gl2::shader_module {

void require_usable(const Program* self) {
    if (self->context.context) tavik::gles::require_made_in_current(self->context);
    else tavik::gles::require_current_context();
}

owned py_start(Program* self) {
    require_usable(self);
    tavik::gles::delete_kept_names();
    gl.glUseProgram()(self->program);
    return capi::none();
}

namespace {

void assign_uniform(Program* self, PyObject* name, PyObject* value) {
    owned entry = capi::call_method(self->uniforms, "get", name);
    if (entry.is_none()) return;
    capi::check_cast(entry.get(), &UniformType, capi::none_is::refused);
    // A texture from a context that is gone is refused here, where the
    // draw can still stop: the sampler itself only reports what it cannot
    // bind, and the draw would then show whatever is bound on its unit.
    if (capi::is_instance(entry.get(), &UniformSampler2DType) && capi::is_instance(value, gltexture_type))
        texture_name_to_draw(reinterpret_cast<GLTexture*>(value));
    Uniform* u = as_uniform(entry.get());
    const assigning_for program(self);
    u->vtab->assign(u, value);
    u->assigned = 1;
}

}  // namespace

owned py_set_uniform(Program* self, PyObject* args, PyObject* kwds) {
    auto [name, value] = capi::parse("set_uniform", args, kwds, {"name", "value"});
    require_usable(self);
    assign_uniform(self, name, value);
    return capi::none();
}

owned py_set_uniforms(Program* self, PyObject* uniforms) {
    capi::check_argument_type(uniforms, "uniforms", &PyDict_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    require_usable(self);
    if (uniforms == Py_None) capi::no_attribute("items");
    // A snapshot: a value's own conversion may change the dict.  (An exact
    // dict's items, as its own items() gives them.)
    owned items = capi::check(PyDict_Items(uniforms));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); i++) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        assign_uniform(self, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
    }
    return capi::none();
}

namespace {

std::vector<Attribute*> program_attributes(Program* self, std::vector<owned>& keep) {
    std::vector<Attribute*> result;
    for (owned item : capi::iterate(self->attributes)) {
        capi::check_cast(item.get(), &AttributeType, capi::none_is::refused);
        result.push_back(as_attribute(item.get()));
        keep.push_back(std::move(item));
    }
    return result;
}

}  // namespace

owned py_draw(Program* self, PyObject* mesh_arg) {
    capi::check_argument_type(mesh_arg, "mesh", geometry.mesh, capi::none_is::refused);
    require_usable(self);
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
    // That script code may have quit the display: no more runs from here.
    require_usable(self);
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
        tavik::gles::no_divisor(gl, location);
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
    require_usable(self);
    std::vector<owned> keep;
    for (Attribute* a : program_attributes(self, keep))
        gl.glDisableVertexAttribArray()(static_cast<GLuint>(a->location));
    if (self->uniforms == Py_None) capi::no_attribute("values");
    owned values = capi::check(PyDict_Values(self->uniforms));  // an exact dict: the field takes no other
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); i++) {
        PyObject* v = PyList_GET_ITEM(values.get(), i);
        capi::check_cast(v, &UniformType, capi::none_is::refused);
        as_uniform(v)->vtab->finish(as_uniform(v));
    }
    return capi::none();
}

}  // namespace tavik::gl2::shader_module
