// tavik.gl2.gl2texture: the model renderer's textures.
//
// A GLTexture records its pixels (a kept surface or a packed copy) and waits
// in its loader's weak queue; loading draws the pixels through the upload
// program into the offscreen framebuffer, which premultiplies them on the
// GPU, and copies the result into the final texture.  A destroyed texture
// hands its name to the loader, whose once-a-frame cleanup deletes it.
// Model and Texture are the script-level drawables made from them.
#include "tavik/gl2/gl2texture_module.h"

#include "src/gorble_sdl2/surface.h"
#include "tavik/display/render.h"
#include "tavik/gl2/gl2shader.h"

namespace tavik::gl2::texture_module {

GLEntries gl;
capi::module_handle this_module;
PyTypeObject* draw_type;
PyTypeObject* program_type;
PyTypeObject* surface_type;
tavik::display::MatrixTypes matrix_types;
GeometryTypes geometry;
rectangle_function* make_rectangle;
gorble_sdl2::BindingInterface binding;

namespace {

GL2DrawVtable* draw_vtable;
texture_rectangle_function* make_texture_rectangle;

void init_body(PyObject* module) {
    this_module.bind(module);
    // The types and classes come before the imports: gl2draw and gl2shader
    // import this module back while it is still initialising, and look for
    // TextureLoader and GLTexture or bind Model and Texture (see native.h).
    add_loader_type(module);
    add_gltexture_type(module);
    add_model_classes(module);

    ProgramVtable* program_vtable;
    program_type = import_program_type(&program_vtable);
    matrix_types = tavik::display::import_matrix_types();
    geometry = import_geometry_types();
    PyTypeObject* render_type = capi::import_type("tavik.display.render", "Render", sizeof(tavik::display::Render));
    capi::import_vtable<tavik::display::RenderVtable>(render_type);
    draw_type = import_gl2draw_type(&draw_vtable);
    gl.import();
    capi::import_function(tavik::gl2::published::rectangle, make_rectangle);
    capi::import_function(tavik::gl2::published::texture_rectangle, make_texture_rectangle);
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));

    for (const char* name : {"sys", "time", "collections", "weakref", "math", "tavik"})
        capi::add(module, name, capi::import_relative(module, name));
}

}  // namespace
}  // namespace tavik::gl2::texture_module

PyMODINIT_FUNC initgl2texture() {
    capi::init_module("tavik.gl2.gl2texture", capi::no_functions, tavik::gl2::texture_module::init_body);
}
