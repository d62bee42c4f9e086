// tavik.gl2.gl2draw: the model renderer's draw object, and the module.
//
// GL2Draw sets the window mode, owns the offscreen framebuffer, the texture
// cache, the shader cache and the texture loader, and draws frames: it
// walks the screen's render tree with a GL2DrawingContext, which turns
// surfaces into textures and draws models with the programs the shader
// cache gives for their shader parts (gl2draw_context.cpp).  This file
// holds the module's state, GL2Draw's fields, construction and method
// table, and the module's initialisation; gl2draw_module.h names the files
// of the methods.
#include "tavik/gl2/gl2draw_module.h"

#include "capi/gc_fields.h"
#include "src/gorble_sdl2/interface.h"
#include "tavik/display/matrix.h"
#include "tavik/display/render.h"
#include "tavik/gl2/gl2geometry.h"
#include "tavik/gl2/gl2shader.h"
#include "tavik/gl2/gl2texture.h"
#include "tavik/gl2/native.h"

namespace {

gorble_sdl2::BindingInterface binding;

}  // namespace

namespace tavik::gl2::draw_module {

SDL_Window* main_window() { return binding.as_window(Py_None); }

capi::module_handle this_module;
GLEntries gl;
display::MatrixTypes matrix_types;
PyTypeObject* render_type;
GeometryTypes geometry;
PyTypeObject* gltexture_type;
PyTypeObject* surface_type;
rectangle_function* make_rectangle;
PyTypeObject* program_type;
PyTypeObject* loader_type;
PyObject* identity_matrix;
PyObject* model_class;
PyObject* texture_class;

void set_script_attribute(const char* dotted_owner, const char* name, PyObject* v) {
    owned owner = this_module.lookup(dotted_owner);
    capi::setattr(owner.get(), name, v);
}

void print_line(PyObject* text) {
    PyObject* out = PySys_GetObject(const_cast<char*>("stdout"));
    if (!out) capi::raise(PyExc_RuntimeError, "lost sys.stdout");
    owned line = capi::check(PyString_FromFormat("%s\n", PyString_AsString(text)));
    capi::call_method(out, "write", line.get());
}

void change_fbo(GL2Draw* self, GLuint fbo) {
    if (fbo == self->current_fbo) return;
    gl.glBindFramebuffer()(GL_FRAMEBUFFER, fbo);
    self->current_fbo = fbo;
}

}  // namespace tavik::gl2::draw_module

namespace {

using namespace tavik::gl2;
using namespace tavik::gl2::draw_module;
using tavik::display::Render;

// ---------------------------------------------------------------- GL2Draw

GL2DrawVtable draw_vtable{&change_fbo};

constexpr PyObject* GL2Draw::*const draw_references[] = {
    &GL2Draw::window,        &GL2Draw::virtual_size, &GL2Draw::physical_size,     &GL2Draw::drawable_size,
    &GL2Draw::virtual_box,   &GL2Draw::physical_box, &GL2Draw::mouse_old_visible, &GL2Draw::mouse_info,
    &GL2Draw::texture_cache, &GL2Draw::info,         &GL2Draw::old_fullscreen,    &GL2Draw::fullscreen_surface,
    &GL2Draw::display_info,  &GL2Draw::shader_cache, &GL2Draw::clip_rtt_box,      &GL2Draw::drawable_viewport,
    &GL2Draw::draw_per_virt, &GL2Draw::virt_to_draw, &GL2Draw::draw_to_virt,      &GL2Draw::texture_loader};
using draw_gc = capi::gc_fields<GL2Draw, draw_references>;

// Through the entries' variables, which a draw object that never set a
// mode may find unloaded: nothing of its own is then in GL.
void delete_framebuffer(GLuint name) {
    if (auto remove = *gl.glDeleteFramebuffers_slot) remove(1, &name);
}
void delete_texture(GLuint name) {
    if (auto remove = *gl.glDeleteTextures_slot) remove(1, &name);
}
void delete_renderbuffer(GLuint name) {
    if (auto remove = *gl.glDeleteRenderbuffers_slot) remove(1, &name);
}

// The offscreen framebuffer quit leaves for the next mode goes with the
// draw object: deleted where its context is current, kept for that
// context where it lives elsewhere (the object freed on a script thread),
// gone with it otherwise.
void draw_dealloc(PyObject* o) noexcept {
    draw_gc::dealloc_with(o, [o] {
        GL2Draw* d = as_draw(o);
        tavik::gles::release_name(d->context, delete_framebuffer, d->fbo);
        tavik::gles::release_name(d->context, delete_texture, d->color_texture);
        tavik::gles::release_name(d->context, delete_renderbuffer, d->depth_renderbuffer);
    });
}

PyObject* draw_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<GL2Draw>(type, [](GL2Draw* d) {
        d->vtab = &draw_vtable;
        draw_gc::set_none(d);
    });
}

int draw_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [renderer_name, gles] = capi::parse("__init__", args, kwds, {"renderer_name", "gles"});
        GL2Draw* self = as_draw(o);
        self->gles = capi::truth(gles);
        tavik::gles::start_fields(
            this_module, self,
            capi::dict_of(
                {{"resizable", Py_True}, {"additive", Py_True}, {"renderer", renderer_name}, {"models", Py_True}}));
        capi::set_field(self->shader_cache, Py_None);
    });
}

owned py_get_texture_size(GL2Draw* self) {
    if (self->texture_loader == Py_None) return capi::tuple_of(0, 0);
    return capi::call_method(self->texture_loader, "get_texture_size");
}

PyMethodDef draw_methods[] = {
    capi::method<&py_get_texture_size>("get_texture_size"),
    capi::method<&py_init>("init"),
    capi::method<&py_init_fbo>("init_fbo"),
    capi::method<&py_quit>("quit"),
    capi::method<&py_quit_fbo>("quit_fbo"),
    capi::method<&py_kill_textures>("kill_textures"),
    capi::method<&py_event_peek_sleep>("event_peek_sleep"),
    capi::method<&py_set_mode>("set_mode"),
    capi::method<&py_select_physical_size>("select_physical_size"),
    capi::method<&py_select_framerate>("select_framerate"),
    capi::method<&py_select_gl_attributes>("select_gl_attributes"),
    capi::method<&py_get_physical_size>("get_physical_size"),
    capi::method<&py_draw_screen>("draw_screen"),
    capi::method<&py_flip>("flip"),
    capi::method<&py_should_redraw>("should_redraw"),
    capi::method<&py_can_block>("can_block"),
    capi::method<&py_render_to_texture>("render_to_texture"),
    capi::method<&py_is_pixel_opaque>("is_pixel_opaque"),
    capi::method<&py_screenshot>("screenshot"),
    capi::method<&py_load_texture>("load_texture"),
    capi::method<&py_ready_one_texture>("ready_one_texture"),
    capi::method<&py_load_all_textures>("load_all_textures"),
    capi::method<&py_solid_texture>("solid_texture"),
    capi::method<&py_mutated_surface>("mutated_surface"),
    capi::method<&py_translate_point>("translate_point"),
    capi::method<&py_untranslate_point>("untranslate_point"),
    capi::method<&py_update_mouse>("update_mouse"),
    capi::method<&py_mouse_event>("mouse_event"),
    capi::method<&py_get_mouse_pos>("get_mouse_pos"),
    capi::method<&py_set_mouse_pos>("set_mouse_pos"),
    capi::method<&py_draw_mouse>("draw_mouse"),
    capi::end_of_methods,
};

// Script attributes: exact tuples or dictionaries, Matrices, the loader,
// any object, and the numbers with their GL types.
void a_matrix(PyObject* v) { capi::check_cast(v, matrix_types.matrix, capi::none_is::allowed); }

constexpr char gluint_name[] = "GLuint";

const capi::field draw_fields[] = {
    capi::member<&GL2Draw::physical_size, capi::exactly<&PyTuple_Type>>("physical_size"),
    capi::member<&GL2Draw::drawable_size, capi::exactly<&PyTuple_Type>>("drawable_size"),
    capi::member<&GL2Draw::virtual_box, capi::exactly<&PyTuple_Type>>("virtual_box"),
    capi::member<&GL2Draw::physical_box, capi::exactly<&PyTuple_Type>>("physical_box"),
    capi::member<&GL2Draw::info, capi::exactly<&PyDict_Type>>("info"),
    capi::member<&GL2Draw::fullscreen_surface, capi::any_object>("fullscreen_surface"),
    capi::member<&GL2Draw::clip_rtt_box, capi::exactly<&PyTuple_Type>>("clip_rtt_box"),
    capi::member<&GL2Draw::draw_per_phys>("draw_per_phys"),
    capi::member<&GL2Draw::drawable_viewport, capi::exactly<&PyTuple_Type>>("drawable_viewport"),
    capi::member<&GL2Draw::draw_per_virt, capi::any_object>("draw_per_virt"),
    capi::member<&GL2Draw::virt_to_draw, a_matrix>("virt_to_draw"),
    capi::member<&GL2Draw::draw_to_virt, a_matrix>("draw_to_virt"),
    capi::member<&GL2Draw::fast_redraw_frames>("fast_redraw_frames"),
    capi::flag<&GL2Draw::gles>("gles"),
    capi::member<&GL2Draw::texture_loader, capi::instance_of<loader_type>>("texture_loader"),
    capi::typed_member<&GL2Draw::default_fbo, gluint_name>("default_fbo"),
    capi::typed_member<&GL2Draw::current_fbo, gluint_name>("current_fbo"),
};

}  // namespace

namespace tavik::gl2::draw_module {

PyTypeObject GL2DrawType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2draw.GL2Draw",
    .tp_basicsize = sizeof(GL2Draw),
    .tp_dealloc = draw_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = draw_gc::traverse,
    .tp_clear = draw_gc::clear,
    .tp_init = draw_init,
    .tp_new = draw_new,
};

}  // namespace tavik::gl2::draw_module

namespace {

// ---------------------------------------------------------------- module

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add_type(module, "GL2Draw", &GL2DrawType,
                   {.methods = draw_methods, .vtable = &draw_vtable, .fields = draw_fields});
    capi::add_type(module, "GL2DrawingContext", &GL2DrawingContextType, drawing_context_options);

    // The types above come before these imports: gl2shader and gl2texture
    // import this module back and look for GL2Draw while this one is still
    // initialising (see native.h).
    matrix_types = tavik::display::import_matrix_types();
    render_type = capi::import_type("tavik.display.render", "Render", sizeof(Render));
    capi::import_vtable<tavik::display::RenderVtable>(render_type);
    ProgramVtable* program_vtable;
    program_type = import_program_type(&program_vtable);
    geometry = import_geometry_types();
    loader_type = import_texture_loader_type();
    gltexture_type = import_gltexture_type();
    gl.import();
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));
    capi::import_function(tavik::gl2::published::rectangle, make_rectangle);

    auto bind = [&](const char* name, owned value) { capi::add(module, name, std::move(value)); };
    auto from = [&](const char* module_name, const char* name) {
        owned fromlist = capi::tuple_of(name);
        owned m = capi::import_relative(module, module_name, fromlist.get());
        return capi::import_from(m.get(), name);
    };
    bind("tavik", capi::import_relative(module, "tavik"));
    bind("gorble", capi::import_relative(module, "gorble_sdl2"));
    bind("Surface", from("gorble_sdl2", "Surface"));
    for (const char* name : {"os", "weakref", "time", "math"}) bind(name, capi::import_relative(module, name));
    // Modules by their full names: one of them may still be initialising
    // (it imported this one), and is then not yet an attribute of its
    // package.
    bind("uguugl", capi::import_module("tavik.gl2.uguugl"));
    bind("offset", from("tavik.display.matrix", "offset"));
    bind("gl2texture", capi::import_module("tavik.gl2.gl2texture"));
    bind("gl2geometry", capi::import_module("tavik.gl2.gl2geometry"));
    bind("rectangle", from("tavik.gl2.gl2geometry", "rectangle"));
    owned model = from("tavik.gl2.gl2texture", "Model");
    owned texture = from("tavik.gl2.gl2texture", "Texture");
    bind("Model", model);
    bind("Texture", texture);
    bind("ShaderCache", from("tavik.gl2.gl2shadercache", "ShaderCache"));
    capi::set_field(model_class, std::move(model));
    capi::set_field(texture_class, std::move(texture));

    owned identity = from("tavik.display.render", "IDENTITY");
    capi::set_field(identity_matrix, identity);
    bind("IDENTITY", identity);

    owned environ = this_module.lookup("os.environ");
    bind("debug", capi::call_method(environ.get(), "get", capi::py_str("TAVIK_GL_DEBUG"), capi::py_str("")));
    bind("vsync", capi::py_bool(true));
    bind("frame_times", capi::check(PyList_New(0)));
}

}  // namespace

PyMODINIT_FUNC initgl2draw() { capi::init_module("tavik.gl2.gl2draw", capi::no_functions, init_body); }
