// tavik.gl2.gl2draw's texture loading: GL2Draw's cache of the textures of
// surfaces, the uploads spread over frames, the walk that gives every
// surface, model and render of a tree its texture or model before a pass,
// and models of one colour.
#include "tavik/gl2/gl2draw_module.h"

#include "tavik/display/render.h"

#include <string>

namespace tavik::gl2::draw_module {

using tavik::display::Render;

// The cache is keyed by the surface object, with None standing for a miss. An entry lasts until
// mutated_surface drops it or kill_textures clears the cache.
owned py_load_texture(GL2Draw* self, PyObject* args, PyObject* kwds) {
    auto [surf, transient] = capi::parse("load_texture", args, kwds, {"surf", "transient"}, 1);
    (void)transient;
    owned cached = capi::call_method(self->texture_cache, "get", surf, Py_None);
    if (!cached.is_none()) return cached;
    owned rv = capi::call_method(self->texture_loader, "load_surface", surf);
    // Stored only once load_surface has returned, so a failed load leaves no entry and the next
    // call tries again.
    capi::set_item(self->texture_cache, surf, rv.get());
    return rv;
}

// Dropping the entry makes the next load_texture build a new texture from the changed surface. A
// surface that was never loaded is passed over.
owned py_mutated_surface(GL2Draw* self, PyObject* surf) {
    if (capi::contains(self->texture_cache, surf)) capi::del_item(self->texture_cache, surf);
    return capi::none();
}

owned py_ready_one_texture(GL2Draw* self) {
    require_context(self);
    // After quit the loader is None, and false tells the caller that no texture was made ready.
    if (self->texture_loader == Py_None) return capi::py_bool(false);
    return capi::call_method(self->texture_loader, "ready_one_texture");
}

// Recurses by type: a surface becomes its cached texture, which is walked in turn; a model loads
// itself; everything else has to be a Render, and None is refused.
owned py_load_all_textures(GL2Draw* self, PyObject* what) {
    PyObject* me = as_object(self);
    if (capi::is_instance(what, surface_type)) {
        owned texture = capi::call_method(me, "load_texture", what);
        capi::call_method(me, "load_all_textures", texture.get());
        return capi::none();
    }
    if (capi::check_status(PyObject_IsInstance(what, model_class))) {
        capi::call_method(what, "load");
        return capi::none();
    }
    capi::check_cast(what, render_type, capi::none_is::refused);
    Render* render = reinterpret_cast<Render*>(what);
    if (render->loaded) return capi::none();
    // Marked before the descent, so a render shared by several parents is walked once, and the
    // repeated walk that render_to_texture starts on a child returns at once.
    render->loaded = 1;
    owned children = owned::borrow(render->children);
    // Children come first, so their own models exist before any of them is rendered to a texture
    // below. Item 0 of each entry is the child itself.
    for (owned e : capi::iterate(children.get())) {
        capi::call_method(me, "load_all_textures", capi::untyped_item(e.get(), 0).get());
    }
    // Without a mesh there is no model to build: the children only needed loading.
    if (!capi::truth(render->mesh)) return capi::none();

    // A fresh dict keeps the texture entries added below out of the render's own uniforms.
    owned uniforms = capi::check(PyDict_New());
    owned render_uniforms = owned::borrow(render->uniforms);
    if (capi::truth(render_uniforms.get())) capi::check_status(PyDict_Update(uniforms.get(), render_uniforms.get()));
    // Walks a copy because render_to_texture runs script code that could alter the list, which
    // would shift the indices that name the uniforms.
    owned entries = capi::list_copy(render->children);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++) {
        owned child = capi::untyped_item(PyList_GET_ITEM(entries.get(), i), 0);
        owned texture = capi::call_method(me, "render_to_texture", child.get());
        // Numbered in child order, so three children fill uTex0, uTex1 and uTex2, replacing
        // uniforms of the same name.
        std::string name = "uTex" + std::to_string(i);
        capi::set_dict_item(uniforms.get(), name.c_str(), texture.get());
    }
    owned mesh = owned::borrow(render->mesh);
    // A mesh of True means the mesh of the uTex0 texture, so this form needs a first child or a
    // uTex0 among the render's uniforms.
    if (mesh.get() == Py_True) {
        owned first = capi::get_item(uniforms.get(), capi::py_str("uTex0").get());
        mesh = capi::getattr(first.get(), "mesh");
    }
    number size =
        capi::tuple_of(number(static_cast<double>(render->width)), number(static_cast<double>(render->height)));
    owned model = capi::call(model_class, size, mesh, render->shaders, uniforms);
    capi::set_field(render->cached_model, model.get());
    return capi::none();
}

owned py_solid_texture(GL2Draw*, PyObject* args, PyObject* kwds) {
    auto [w, h, color] = capi::parse("solid_texture", args, kwds, {"w", "h", "color"});
    owned mesh = capi::call(as_object(geometry.mesh));
    capi::call_method(mesh.get(), "add_rectangle", capi::py_int(0), capi::py_int(0), w, h);
    // Colour is premultiplied to suit premultiplied_blending: (255, 0, 0, 128) gives a = 128/255,
    // about 0.502, then r = 0.502 * 255 / 255, so the uniform is (0.502, 0, 0, 0.502). The colour
    // needs four items.
    number a = number(capi::untyped_item(color, 3)) / number(255.0);
    number r = (a * number(capi::untyped_item(color, 0))) / number(255.0);
    number g = (a * number(capi::untyped_item(color, 1))) / number(255.0);
    number b = (a * number(capi::untyped_item(color, 2))) / number(255.0);
    owned uniforms = capi::dict_of({{"uSolidColor", capi::tuple_of(r, g, b, a).get()}});
    owned shaders = capi::tuple_of("tavik.solid");
    return capi::call(model_class, capi::tuple_of(number(w), number(h)), mesh, shaders, uniforms);
}

}  // namespace tavik::gl2::draw_module
