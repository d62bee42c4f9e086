// tavik.gl.gltexture: the first renderer's textures.  This source holds the
// module itself and the ledger of the GL names its textures hold.
//
// Ownership of GL names.  Every name this module generates is held by one
// texture until that texture deletes it.  A name is deleted only by its
// holder, so it is never deleted twice and never while a texture still
// draws with it; a holder that dies without releasing its name leaves it
// orphaned, and the next full release (dealloc_textures) in its context
// deletes it.
// texture_numbers lists the names generated and not yet deleted.
//
// Names belong to the context that generated them, and each context's
// are kept in a ledger of their own: work in one context (a script
// thread's own window, a second window made current over the renderer's)
// never touches another's.  Once a context is gone, a context made since
// may number an object of script code's with one of its names: the names
// of a context that is gone are then forgotten, their holders left with
// none, before any name is used or deleted.
#include "tavik/gl/gltexture_module.h"

#include "tavik/display/render.h"

namespace tavik::gl::gltexture_module {

TextureEntries gl;
capi::module_handle this_module;
display::MatrixTypes matrix_types;
GLDrawTypes gldraw_types;

std::vector<context_names> ledgers;

void add_to_global(const char* name, long long delta) {
    owned value = this_module.global(name);
    owned step = capi::py_int(delta);
    owned sum = capi::plus(value.get(), step.get());
    this_module.set_global(name, sum.get());
}

void unbook(GLuint number, long long bytes) {
    bool held_elsewhere = false;
    for (const context_names& l : ledgers) held_elsewhere = held_elsewhere || l.held.count(number);
    if (!held_elsewhere) {
        owned numbers = this_module.global("texture_numbers");
        owned key = capi::py_int(number);
        capi::call_method(numbers.get(), "discard", key.get());
    }
    add_to_global("total_texture_size", -bytes);
    add_to_global("texture_count", -1);
}

void delete_held(context_names& ledger, std::unordered_map<GLuint, held_name>::iterator held) {
    GLuint number = held->first;
    const long long bytes = held->second.bytes;
    ledger.held.erase(held);
    check_entry(gl.glDeleteTextures(1, &number));
    unbook(number, bytes);
}

context_names* names_of(const gles::context_mark& context) {
    if (!context.context) return nullptr;
    for (context_names& l : ledgers)
        if (l.context == context) return &l;
    return nullptr;
}

void forget_gone_contexts() {
    // Each ledger is taken out whole before any script code can run (the
    // counts below are module globals), so nothing walks it meanwhile.
    for (std::size_t i = 0; i < ledgers.size();) {
        if (gles::is_alive(ledgers[i].context)) {
            i++;
            continue;
        }
        std::unordered_map<GLuint, held_name> forgotten;
        forgotten.swap(ledgers[i].held);
        ledgers.erase(ledgers.begin() + static_cast<std::ptrdiff_t>(i));
        for (auto& [number, held] : forgotten) {
            if (!held.holder) continue;
            held.holder->number = 0;
            held.holder->named_in = {};
            held.holder->format = 0;  // its storage went with the context
        }
        for (const auto& [number, held] : forgotten) unbook(number, held.bytes);
    }
}

void name_generated(GLuint number, TextureCore* holder, long long bytes) {
    const gles::context_mark current = gles::current_context();
    context_names* ledger = names_of(current);
    if (!ledger) ledger = &ledgers.emplace_back(context_names{current, {}});
    ledger->held[number] = {holder, bytes};
    holder->named_in = current;
}

void orphan_name(TextureCore* holder) {
    if (!holder->number) return;
    context_names* ledger = names_of(holder->named_in);
    if (!ledger) return;
    auto held = ledger->held.find(holder->number);
    if (held != ledger->held.end() && held->second.holder == holder) held->second.holder = nullptr;
}

void adopt_name(TextureCore* holder) {
    if (!holder->number) return;
    context_names* ledger = names_of(holder->named_in);
    if (!ledger) return;
    auto held = ledger->held.find(holder->number);
    if (held != ledger->held.end() && !held->second.holder) held->second.holder = holder;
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
