// tavik.gl.gltexture's pools: textures of each size whose holders died
// wait in a pool to be handed out again, and the full release deletes
// every name no live texture holds.
#include "tavik/gl/gltexture_module.h"

#include <algorithm>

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

// A release frees the names of the current context only.  A texture in a
// pool or the queue whose name is another's that lives (a script thread's,
// the renderer's seen from a window of script code's own, or one of such a
// window's come back to a pool the renderer uses) is left as it is: where
// a release drops it, its name stays with its context, orphaned, for that
// context's next full release.
bool named_elsewhere(PyObject* item) {
    if (!capi::is_instance(item, &TextureCoreType)) return false;
    const TextureCore* t = reinterpret_cast<const TextureCore*>(item);
    return t->number && !gles::is_current(t->named_in);
}

// Deallocates the queue's textures and empties it, but for those whose
// names another context holds, which stay queued for it.
void release_queue(PyObject* queue) {
    owned kept = new_list();
    for_each_item(queue, [&](PyObject* texture) {
        if (named_elsewhere(texture)) capi::append(kept.get(), texture);
        else call_deallocate(texture);
    });
    empty_queue(queue);
    for_each_item(kept.get(), [&](PyObject* texture) { capi::append(queue, texture); });
}

owned cleanup(PyObject*) {
    forget_gone_contexts();
    owned pools = pool_lists();
    for_each_item(pools.get(), [](PyObject* pool) {
        // From the last texture back, the length read afresh: a call may
        // change the pool.
        for (Py_ssize_t i = capi::length(pool) - 1; i >= 0 && capi::length(pool) > 1; i--) {
            i = std::min(i, capi::length(pool) - 1);
            owned item = capi::item(pool, i);
            if (named_elsewhere(item.get())) continue;
            owned texture = capi::call_method(pool, "pop", capi::py_int(i).get());
            call_deallocate(texture.get());
        }
    });
    owned queue = this_module.global("npot_free_textures");
    release_queue(queue.get());
    return capi::none();
}

// Deletes the names of the current context whose holder died without
// releasing them; names still held stay with their textures, and those of
// other contexts with theirs.
void delete_orphans() {
    std::vector<GLuint> orphans;
    if (context_names* ledger = names_of(gles::current_context()))
        for (const auto& [number, held] : ledger->held)
            if (!held.holder) orphans.push_back(number);
    for (GLuint number : orphans) {
        // Looked up afresh: the counts below are module globals, whose
        // arithmetic can run script code.
        context_names* ledger = names_of(gles::current_context());
        if (!ledger) return;
        auto held = ledger->held.find(number);
        if (held != ledger->held.end() && !held->second.holder) delete_held(*ledger, held);
    }
}

owned dealloc_textures(PyObject*) {
    forget_gone_contexts();
    owned pools = pool_lists();
    for_each_item(pools.get(), [](PyObject* pool) {
        for_each_item(pool, [](PyObject* texture) {
            if (!named_elsewhere(texture)) call_deallocate(texture);
        });
    });
    owned queue = this_module.global("npot_free_textures");
    release_queue(queue.get());
    delete_orphans();

    // Textures still in use would return to pools that are being dropped;
    // they go to the queue instead, so the next cleanup after their death
    // deletes their names.
    std::vector<TextureCore*> holders;
    for (const context_names& ledger : ledgers)
        for (const auto& [number, held] : ledger.held)
            if (held.holder) holders.push_back(held.holder);
    for (TextureCore* t : holders) {
        if (t->free_list == Py_None || t->free_list == queue.get() || !PyList_Check(queue.get())) continue;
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
