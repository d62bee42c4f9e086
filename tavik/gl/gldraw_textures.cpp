// GLDraw: surface textures.  A surface becomes a texture grid once, kept in
// the draw object's cache while the surface lives (a surface changed since
// is dropped from it), and the grids made are queued to be made ready one
// at a time between frames.
#include "tavik/gl/gldraw_module.h"

namespace tavik::gl::draw {

owned load_texture(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [surf, transient] = capi::parse("load_texture", args, kwds, {"surf", "transient"}, capi::defaults(Py_False));
    owned grid = call_method(self->texture_cache, "get", surf, Py_None);
    if (!grid.is_none()) return grid;
    owned gltexture = state.module.global("gltexture");
    grid = call_method(gltexture.get(), "texture_grid_from_surface", surf, transient);
    capi::set_item(self->texture_cache, surf, grid.get());
    call_method(self->ready_texture_queue, "add", grid.get());
    return grid;
}

owned mutated_surface(GLDraw* self, PyObject* surf) {
    if (capi::contains(self->texture_cache, surf)) capi::del_item(self->texture_cache, surf);
    return capi::none();
}

owned ready_one_texture(GLDraw* self) {
    require_context(self);
    for (;;) {
        owned grid =
            capi::or_null_on(PyExc_KeyError, [&] { return capi::call_method(self->ready_texture_queue, "pop"); });
        if (!grid) return capi::py_bool(false);
        if (capi::truth(capi::getattr(grid.get(), "ready").get())) continue;
        call_method(grid.get(), "make_ready", Py_False);
        return capi::py_bool(true);
    }
}

owned solid_texture(GLDraw* self, PyObject* args, PyObject* kwds) {
    auto [w, h, color] = capi::parse("solid_texture", args, kwds, {"w", "h", "color"});
    owned four = capi::py_int(4), two = capi::py_int(2);
    owned size = capi::tuple_of(plus(w, four.get()).get(), plus(h, four.get()).get());
    owned surface_factory = state.module.lookup("tavik.display.pgrender.surface");
    owned surf = capi::call(surface_factory.get(), size.get(), Py_True);
    call_method(surf.get(), "fill", color);
    owned rect = capi::tuple_of(two.get(), two.get(), w, h);
    owned inner = call_method(surf.get(), "subsurface", rect.get());
    return call_method(as_object(self), "load_texture", inner.get());
}

}  // namespace tavik::gl::draw
