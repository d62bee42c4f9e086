// tavik.gl.gltexture: the first renderer's textures.  This source holds the
// module itself and the ledger of the GL names its textures hold.
//
// Ownership of GL names.  Every name this module generates is held by one
// texture until that texture deletes it.  A name is deleted only by its
// holder, so it is never deleted twice and never while a texture still
// draws with it; a holder that dies without releasing its name leaves it
// orphaned, and the next full release (dealloc_textures) deletes it.
// texture_numbers lists the names generated and not yet deleted.
//
// Names belong to the context that generated them.  Once another context
// is current (the display made again), a name of the old one may number
// an object of script code's in the new: every name held is then
// forgotten, its holder left with none, before any is used or deleted.
#include "tavik/gl/gltexture_module.h"

#include "tavik/display/render.h"

namespace tavik::gl::gltexture_module {

TextureEntries gl;
capi::module_handle this_module;
display::MatrixTypes matrix_types;
GLDrawTypes gldraw_types;

std::unordered_map<GLuint, held_name> held_names;

void add_to_global(const char* name, long long delta) {
    owned value = this_module.global(name);
    owned step = capi::py_int(delta);
    owned sum = capi::plus(value.get(), step.get());
    this_module.set_global(name, sum.get());
}

void discard_number(GLuint number) {
    owned numbers = this_module.global("texture_numbers");
    owned key = capi::py_int(number);
    capi::call_method(numbers.get(), "discard", key.get());
}

gles::context_mark names_context{};
SDL_threadID names_thread = 0;  // where names_context is current

void forget_names_of_other_contexts() {
    // No context current on another thread says nothing of the names'
    // own, which may be alive on theirs: nothing is forgotten there, and no
    // GL work is done.
    if (names_context.context && SDL_ThreadID() != names_thread && !SDL_GL_GetCurrentContext())
        capi::raise(PyExc_RuntimeError, gles::other_thread_refusal);
    if (!names_context.context || gles::is_current(names_context)) return;
    // The ledger is emptied before any script code can run (the counts
    // below are module globals), so nothing walks it meanwhile.
    std::unordered_map<GLuint, held_name> forgotten;
    forgotten.swap(held_names);
    names_context = {};
    for (auto& [number, held] : forgotten) {
        if (!held.holder) continue;
        held.holder->number = 0;
        held.holder->format = 0;  // its storage went with the context
    }
    for (const auto& [number, held] : forgotten) {
        discard_number(number);
        add_to_global("total_texture_size", -held.bytes);
        add_to_global("texture_count", -1);
    }
}

void name_generated(GLuint number, TextureCore* holder, long long bytes) {
    held_names[number] = {holder, bytes};
    if (names_context.context) return;
    names_context = gles::current_context();
    names_thread = SDL_ThreadID();
}

namespace {

PyTypeObject* render_type;

void add_functions(PyObject* module, std::span<PyMethodDef> table) {
    capi::add_functions(module, "tavik.gl.gltexture", table);
}

void init_body(PyObject* module) {
    this_module.bind(module);
    publish_drawing(module);

    add_core_type(module);
    add_grid_type(module);

    matrix_types = display::import_matrix_types();
    render_type = display::import_render().type;
    gldraw_types = import_gldraw_types();
#define IMPORT_ENTRY(name) TAVIK_GL_ENTRY_IMPORT(gl, name)
    TEXTURE_GL_ENTRIES(IMPORT_ENTRY)
#undef IMPORT_ENTRY
    import_surface_binding();

    // The module body.
    for (const char* name : {"sys", "collections", "tavik"}) capi::add(module, name, capi::import_module(name));
    capi::add(module, "MAX_SIZE", capi::py_int(2048));
    owned sizes = capi::list_of(64);
    capi::add(module, "SIZES", sizes);
    capi::add(module, "texture_numbers", capi::check(PySet_New(nullptr)));
    capi::add(module, "generation", capi::py_int(1));
    capi::add(module, "texture_generation", capi::check(PyDict_New()));
    set_upload_formats();
    add_functions(module, upload_functions);
    add_functions(module, pool_functions);
    add_functions(module, size_probe_functions);
    capi::add(module, "Texture", make_texture_class());
    owned collections = this_module.global("collections");
    owned defaultdict = capi::getattr(collections.get(), "defaultdict");
    capi::add(module, "free_textures", capi::call(defaultdict.get(), reinterpret_cast<PyObject*>(&PyList_Type)));
    capi::add(module, "npot_free_textures", capi::check(PyList_New(0)));
    capi::add(module, "texture_count", capi::py_int(0));
    capi::add(module, "total_texture_size", capi::py_int(0));
    capi::add(module, "old_gl_npot", capi::none());
    capi::add(module, "tiling_cache", capi::check(PyDict_New()));
    add_functions(module, tiling_functions);
    add_functions(module, grid_functions);
    add_functions(module, drawing_functions);
}

}  // namespace
}  // namespace tavik::gl::gltexture_module

PyMODINIT_FUNC initgltexture() {
    capi::init_module("tavik.gl.gltexture", capi::no_functions, tavik::gl::gltexture_module::init_body);
}
