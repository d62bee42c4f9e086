// tavik.gl.gltexture's pools: textures of each size whose holders died
// wait in a pool to be handed out again, and the full release deletes
// every name no live texture holds.
#include "tavik/gl/gltexture_module.h"

namespace tavik::gl::gltexture_module {
namespace {

bool gl_npot() {
    owned value = this_module.lookup("tavik.game.preferences.gl_npot");
    return capi::truth(value.get());
}

owned alloc_texture(PyObject*, PyObject* args, PyObject* kwds) {
    auto [width, height] = capi::parse("alloc_texture", args, kwds, {"width", "height"});
    if (gl_npot()) {
        owned texture = this_module.call_global("Texture", width, height);
        owned queue = this_module.global("npot_free_textures");
        capi::setattr(texture.get(), "free_list", queue.get());
        owned generation = this_module.global("generation");
        capi::setattr(texture.get(), "generation", generation.get());
        return texture;
    }
    owned pools = this_module.global("free_textures");
    owned key = capi::tuple_of(width, height);
    owned pool = capi::get_item(pools.get(), key.get());
    owned texture = capi::truth(pool.get()) ? capi::call_method(pool.get(), "pop")
                                            : this_module.call_global("Texture", width, height);
    capi::setattr(texture.get(), "free_list", pool.get());
    return texture;
}

void call_deallocate(PyObject* texture) { capi::call_method(texture, "deallocate"); }

// The items of a list, by index, re-reading its length: a call may change it.
template <class F>
void for_each_item(PyObject* list, F&& body) {
    for (owned item : capi::iterate(list)) {
        body(item.get());
    }
}

owned pool_lists() {
    owned pools = this_module.global("free_textures");
    return capi::call_method(pools.get(), "values");
}

void empty_queue(PyObject* queue) { capi::check_status(PySequence_DelSlice(queue, 0, PY_SSIZE_T_MAX)); }

owned cleanup(PyObject*) {
    forget_names_of_other_contexts();
    owned pools = pool_lists();
    for_each_item(pools.get(), [](PyObject* pool) {
        while (capi::length(pool) > 1) {
            owned texture = capi::call_method(pool, "pop");
            call_deallocate(texture.get());
        }
    });
    owned queue = this_module.global("npot_free_textures");
    for_each_item(queue.get(), call_deallocate);
    empty_queue(queue.get());
    return capi::none();
}

owned dealloc_textures(PyObject*) {
    forget_names_of_other_contexts();
    owned pools = pool_lists();
    for_each_item(pools.get(), [](PyObject* pool) { for_each_item(pool, call_deallocate); });
    owned queue = this_module.global("npot_free_textures");
    for_each_item(queue.get(), call_deallocate);
    empty_queue(queue.get());

    if (!gl_npot()) {
        // Names whose holder died without releasing them; names still held
        // stay with their textures.
        owned numbers = this_module.global("texture_numbers");
        owned snapshot = capi::list_copy(numbers.get());
        for_each_item(snapshot.get(), [](PyObject* item) {
            GLuint number = capi::to_int<GLuint>(item);
            auto held = held_names.find(number);
            if (held == held_names.end() || held->second.holder) return;
            check_entry(gl.glDeleteTextures(1, &number));
            long long bytes = held->second.bytes;
            held_names.erase(held);
            discard_number(number);
            add_to_global("total_texture_size", -bytes);
            add_to_global("texture_count", -1);
        });
    }

    // Textures still in use would return to pools that are being dropped;
    // they go to the queue instead, so the next cleanup after their death
    // deletes their names.
    for (auto& [number, held] : held_names) {
        TextureCore* t = held.holder;
        if (!t || t->free_list == Py_None || t->free_list == queue.get() || !PyList_Check(queue.get())) continue;
        bool pooled = false;
        for_each_item(pools.get(), [&](PyObject* pool) { pooled = pooled || pool == t->free_list; });
        if (pooled) capi::set_field(t->free_list, queue.get());
    }

    owned all_pools = this_module.global("free_textures");
    capi::call_method(all_pools.get(), "clear");
    add_to_global("generation", 1);
    return capi::none();
}

}  // namespace

PyMethodDef pool_table[] = {
    capi::method<&alloc_texture>("alloc_texture"),
    capi::method<&dealloc_textures>("dealloc_textures"),
    capi::method<&cleanup>("cleanup"),
    capi::end_of_methods,
};
const std::span<PyMethodDef> pool_functions = pool_table;

}  // namespace tavik::gl::gltexture_module
