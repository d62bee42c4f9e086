// tavik.gl2.gl2shader: linked GLSL programs of the model renderer, their
// uniforms and vertex attributes, found by scanning the shader sources.
//
// This file makes the module; gl2shader_module.h says where the rest is.
#include "tavik/gl2/gl2shader_module.h"

#include "tavik/display/render.h"
#include "tavik/gl2/gl2draw.h"
#include "tavik/gl2/gl2texture.h"
#include "tavik/gl2/native.h"

#include <utility>

namespace tavik::gl2::shader_module {

GLEntries gl;
capi::module_handle this_module;  // for UNIFORM_TYPES and ATTRIBUTE_TYPES
PyObject* shader_error;           // ShaderError (+1)
tavik::display::MatrixTypes matrix_types;
GeometryTypes geometry;
PyTypeObject* gltexture_type;

namespace {

// ---------------------------------------------------------------- module

void init_body(PyObject* module) {
    this_module.bind(module);
    add_program_type(module);
    add_variable_types(module);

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
        shader_error = capi::make_class("tavik.gl2.gl2shader", "ShaderError", {PyExc_Exception}, nullptr).release();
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
        capi::set_dict_item(uniform_types.get(), name, as_object(type));
    capi::add(module, "UNIFORM_TYPES", uniform_types);

    owned attribute_types = capi::check(PyDict_New());
    const std::pair<const char*, int> attributes[] = {{"float", 1}, {"vec2", 2}, {"vec3", 3}, {"vec4", 4}};
    for (auto [name, size] : attributes)
        capi::set_dict_item(attribute_types.get(), name, owned(capi::py_int(size)).get());
    capi::add(module, "ATTRIBUTE_TYPES", attribute_types);
}

}  // namespace
}  // namespace tavik::gl2::shader_module

PyMODINIT_FUNC initgl2shader() {
    capi::init_module("tavik.gl2.gl2shader", capi::no_functions, tavik::gl2::shader_module::init_body);
}
