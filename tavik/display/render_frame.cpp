// The frame's bookkeeping around the render cache: the screen render, the
// sweep of renders no longer reachable from it, rendering only for a size,
// invalidation, moving time bases, shutdown, and the redraw queue.
#include "tavik/display/render_module.h"

#include <vector>

namespace tavik::display::render_module {
namespace {

owned interface_attribute(const char* name) {
    return capi::getattr(this_module.lookup("tavik.display.interface").get(), name);
}

// Calls o.<name>() through ordinary attribute lookup.
using capi::call_method;

// The key under which render_cache files a displayable: its address as a number, the same one
// inner_dict and uncache build. The key itself doesn't keep the displayable alive; the render_of
// lists of the cached renders do, so the address can't be reused while they are cached.
owned identity_of(PyObject* o) { return capi::check(PyLong_FromVoidPtr(o)); }

// The values of render_cache[id(d)], taken before any is killed.
owned cached_renders(PyObject* d) {
    owned cache = this_module.global(names.render_cache);
    // Subscripting runs the cache's default factory, so a displayable without an entry yields an
    // empty dict here, not an error. Callers that must not create an entry test in_cache first.
    owned inner = capi::get_item(cache.get(), identity_of(d).get());
    return capi::call_method(inner.get(), "values");
}

// The same render may come up twice, because render_steps stores it under both the offered and the
// clamped size. The second kill finds cache_killed set and returns at once.
void kill_all(PyObject* renders) {
    for (owned r : capi::iterate(renders)) {
        call_method(r.get(), names.kill_cache);
    }
}

Render* cast_render(PyObject* o) {
    capi::check_cast(o, &RenderType, capi::none_is::refused);
    return as_render(o);
}

bool in_cache(PyObject* cache, PyObject* id) { return capi::contains(cache, id) != 0; }

}  // namespace

// Renders the root for a new frame. The times passed down are chosen so that the time base,
// frame_time - st, stays equal to interact_time during an interaction, which lets cached renders
// be found again from frame to frame.
owned py_render_screen(PyObject*, PyObject* args, PyObject* kwds) {
    auto [root, width, height] = capi::parse("render_screen", args, kwds, {"root", "width", "height"});
    owned interact_time = interface_attribute("interact_time");
    // Must be set before render_entry runs, since render_steps derives the cache key from it.
    state.frame_time = capi::to_double(interface_attribute("frame_time").get());
    owned st = capi::py_int(0);
    // With interact_time 100.0 and frame_time 103.5, st is 3.5 and the base in the key is 103.5 -
    // 3.5 = 100.0. Without an interact_time, st stays 0 and the base is the frame time itself.
    if (interact_time.get() != Py_None)
        st = capi::subtract(owned(capi::py_float(state.frame_time)).get(), interact_time.get());
    double time = capi::to_double(st.get());
    owned rv = capi::check(render_entry(root, width, height, time, time, 0));
    // Reached only when the render succeeded; after a failure the previous screen_render and the
    // invalidated flag are left as they were.
    this_module.set_global(names.screen_render, rv.get());
    this_module.set_global(names.invalidated, Py_False);
    call_method(rv.get(), names.is_opaque);
    return rv;
}

// Walks the dependency graph with a list that grows as it is read, so deep
// trees cost no C stack; the mark keeps a shared render from being queued
// twice.
owned py_mark_sweep(PyObject*) {
    owned worklist = capi::check(PyList_New(0));
    owned screen = this_module.global(names.screen_render);
    if (screen.get() != Py_None) capi::append(worklist.get(), screen.get());
    // The size is read again on each pass because the body appends. The worklist also owns its
    // renders, which keeps r valid while its dependencies are iterated.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(worklist.get()); i++) {
        Render* r = cast_render(PyList_GET_ITEM(worklist.get(), i));
        owned depends = owned::borrow(r->depends_on_list);
        for (owned j : capi::iterate(depends.get())) {
            Render* dependency = cast_render(j.get());
            if (!dependency->mark) {
                dependency->mark = 1;
                capi::append(worklist.get(), j.get());
            }
        }
    }
    // The root was queued directly and not through a dependency, so it is marked here; otherwise
    // the loop below would kill the render on screen.
    if (screen.get() != Py_None) cast_render(screen.get())->mark = 1;

    // Held for the whole loop, since kill_cache can run script code. Example: with live renders A,
    // B and S, where the screen S depends on A, the worklist is S, A; B is killed and the marks of
    // A and S are reset for the next sweep.
    owned old = owned::borrow(state.live_renders);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(old.get()); i++) {
        owned item = owned::borrow(PyList_GET_ITEM(old.get(), i));
        Render* r = cast_render(item.get());
        if (r->mark) r->mark = 0;
        else call_method(item.get(), names.kill_cache);
    }
    PyObject* previous = state.live_renders;
    // The new list is in place before the old reference is dropped, so code run by a release finds
    // a valid list.
    state.live_renders = worklist.release();
    Py_DECREF(previous);
    return capi::none();
}

// Looks for a cached render at exactly this size and time base, and otherwise renders with the
// sizing global on. render_steps then stores nothing, neither for d nor for the children rendered
// on the way, so a repeated miss renders again.
owned py_render_for_size(PyObject*, PyObject* args, PyObject* kwds) {
    auto [d, width, height, st, at] = capi::parse("render_for_size", args, kwds, {"d", "width", "height", "st", "at"});
    owned frame_time = capi::py_float(state.frame_time);
    owned st_base = capi::subtract(frame_time.get(), st);
    owned at_base = capi::subtract(frame_time.get(), at);
    owned key = capi::tuple_of(width, height, st_base.get(), at_base.get());
    owned cache = this_module.global(names.render_cache);
    owned inner = capi::get_item(cache.get(), identity_of(d).get());
    owned found = capi::call_method(inner.get(), "get", key.get());
    if (found.get() != Py_None) return found;

    // The former value is put back rather than False, so a nested call leaves sizing on for the
    // outer one.
    owned old_sizing = this_module.global(names.sizing);
    this_module.set_global(names.sizing, Py_True);
    try {
        // Converted inside the try so that a bad st or at also restores sizing.
        double st_value = capi::to_double(st);
        double at_value = capi::to_double(at);
        owned rv = capi::check(render_entry(d, width, height, st_value, at_value, 0));
        this_module.set_global(names.sizing, old_sizing.get());
        return rv;
    } catch (const capi::python_error&) {
        this_module.restore_global(names.sizing, old_sizing.get());
        throw;
    }
}

owned py_invalidate(PyObject*, PyObject* d) {
    // Outside of rendering, sizing and per-frame work the kill can wait, so it is queued as a
    // redraw with no delay. In the other cases the cached renders are killed at once.
    bool quiet = state.render_depth == 0 && !capi::truth(this_module.global(names.per_frame).get()) &&
        !capi::truth(this_module.global(names.sizing).get());
    if (quiet) {
        owned zero = capi::py_int(0);
        this_module.call_global(names.redraw, d, zero.get());
        return capi::none();
    }
    kill_all(owned(cached_renders(d)).get());
    return capi::none();
}

// Moves cached renders from one time base to another by rewriting their keys; the renders
// themselves are untouched. With old_time 100 and new_time 102, the key (800, 600, 100, 90)
// becomes (800, 600, 102, 90).
owned py_adjust_render_cache_times(PyObject*, PyObject* args, PyObject* kwds) {
    auto [old_time, new_time] = capi::parse("adjust_render_cache_times", args, kwds, {"old_time", "new_time"});
    owned cache = this_module.global(names.render_cache);
    owned items = capi::call_method(cache.get(), "items");
    capi::iterate entries(items.get());
    auto equal = [](PyObject* a, PyObject* b) { return capi::compare(a, b, Py_EQ); };
    for (owned item : entries) {
        auto [id_d, renders] = capi::unpack<2>(item.get());
        owned keys = capi::list_copy(renders.get());
        bool rebase = false;
        // Only st_base decides whether an entry is rewritten; one that matches in at_base alone is
        // skipped.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()) && !rebase; i++) {
            owned st_base = capi::item(PyList_GET_ITEM(keys.get(), i), 2);
            rebase = equal(st_base.get(), old_time);
        }
        if (!rebase) continue;
        owned new_renders = capi::check(PyDict_New());
        owned pairs = capi::call_method(renders.get(), "items");
        for (owned entry : capi::iterate(pairs.get())) {
            auto [key, v] = capi::unpack<2>(entry.get());
            auto [w, h, st_base, at_base] = capi::unpack<4>(key.get());
            if (equal(st_base.get(), old_time)) st_base = owned::borrow(new_time);
            if (equal(at_base.get(), old_time)) at_base = owned::borrow(new_time);
            owned new_key = capi::tuple_of(w.get(), h.get(), st_base.get(), at_base.get());
            // If a rewritten key equals one already in the new dict, the pair that comes later in
            // the iteration wins.
            capi::set_item(new_renders.get(), new_key.get(), v.get());
        }
        capi::set_item(cache.get(), id_d.get(), new_renders.get());
    }
    return capi::none();
}

owned py_free_memory(PyObject*) {
    // With no screen render the sweep starts from an empty worklist, so it marks nothing and kills
    // the unmarked live renders. The cache is cleared afterwards because killing still works
    // through its entries.
    this_module.set_global(names.screen_render, Py_None);
    this_module.call_global(names.mark_sweep);
    capi::call_method(owned(this_module.global(names.render_cache)).get(), "clear");
    owned interface = this_module.lookup("tavik.display.interface");
    capi::setattr(interface.get(), "surftree", Py_None);
    return capi::none();
}

owned py_check_at_shutdown(PyObject*) {
    if (!capi::truth(this_module.lookup("tavik.config.developer").get())) return capi::none();
    this_module.call_global(names.free_memory);
    owned gc = this_module.global(names.gc);
    // Renders refer to each other through parents and depends_on_list, and such cycles are
    // released only by the collector; without this pass they would be counted as alive.
    capi::call_method(gc.get(), "collect");
    owned objects = capi::call_method(gc.get(), "get_objects");
    long count = 0;
    for (owned o : capi::iterate(objects.get())) {
        if (is_render(o.get())) count++;
    }
    if (count != 0)
        capi::raise_format(PyExc_Exception,
                           "%ld Renders are alive at shutdown. This is probably a memory leak bug in Tavik.", count);
    return capi::none();
}

owned py_render_ready(PyObject*) {
    // Until this is set, render_steps raises an exception in developer mode.
    state.render_is_ready = true;
    return capi::none();
}

owned py_mutated_surface(PyObject*, PyObject* surface) {
    owned draw = this_module.lookup("tavik.display.draw");
    capi::call_method(draw.get(), "mutated_surface", surface);
    return capi::none();
}

// ------------------------------------------------------------ redraws

owned py_redraw(PyObject*, PyObject* args, PyObject* kwds) {
    auto [d, when] = capi::parse("redraw", args, kwds, {"d", "when"});
    if (!capi::truth(this_module.lookup("tavik.game.interface").get())) return capi::none();
    if (capi::truth(this_module.global(names.per_frame).get())) {
        // This does not bounce back here: while per_frame is true, py_invalidate kills directly
        // instead of queueing a redraw.
        this_module.call_global(names.invalidate, d);
        return capi::none();
    }
    owned queue = this_module.global(names.redraw_queue);
    owned frame_time = this_module.lookup("tavik.game.interface.frame_time");
    // The queue stores absolute times, first in the tuple so that sorting orders by time: when 0.5
    // at frame time 103.5 gives 104.0.
    owned t = capi::plus(when, frame_time.get());
    capi::call_method(queue.get(), "append", owned(capi::tuple_of(t.get(), d)).get());
    return capi::none();
}

owned py_redraw_time(PyObject*) {
    owned queue = this_module.global(names.redraw_queue);
    if (!capi::truth(queue.get())) return capi::none();
    // Takes the head without sorting, so it relies on the order left by the last check or
    // processing of the queue.
    owned first = capi::item(queue.get(), 0);
    return capi::item(first.get(), 0);
}

namespace {

// Sorts the queue in place and reads the clock once.
std::pair<owned, owned> sorted_queue_and_now() {
    owned queue = this_module.global(names.redraw_queue);
    capi::call_method(queue.get(), "sort");
    owned get_time = this_module.lookup("tavik.display.core.get_time");
    return {queue, capi::call(get_time.get())};
}

// The bound is inclusive: a redraw set for 104.0 is due when the clock reads exactly 104.0.
bool due(PyObject* t, PyObject* now) { return capi::compare(t, now, Py_LE); }

}  // namespace

// Tells whether a redraw is due for a displayable that still has a cache entry. The queue is
// sorted but no request is removed.
owned py_check_redraws(PyObject*) {
    auto [queue, now] = sorted_queue_and_now();
    owned cache = this_module.global(names.render_cache);
    for (owned entry : capi::iterate(queue.get())) {
        auto [t, d] = capi::unpack<2>(entry.get());
        if (!in_cache(cache.get(), identity_of(d.get()).get())) continue;
        if (due(t.get(), now.get())) return capi::py_bool(true);
    }
    return capi::py_bool(false);
}

owned py_process_redraws(PyObject*) {
    auto [queue, now] = sorted_queue_and_now();
    owned cache = this_module.global(names.render_cache);
    owned new_queue = capi::check(PyList_New(0));
    owned seen = capi::check(PySet_New(nullptr));
    bool rv = false;
    for (owned entry : capi::iterate(queue.get())) {
        auto [t, d] = capi::unpack<2>(entry.get());
        owned id_d = identity_of(d.get());
        // The queue is sorted, so the first request seen for a displayable is its earliest, and
        // later ones are dropped. With requests at 1.0 and 5.0 and the clock at 2.0, the first
        // kills the renders and the second is forgotten.
        if (capi::check_status(PySet_Contains(seen.get(), id_d.get()))) continue;
        capi::check_status(PySet_Add(seen.get(), id_d.get()));
        // Asked anew for each request, because an earlier kill spreads to parent renders and may
        // have emptied this displayable's entry. Without an entry there is nothing to kill and the
        // request is dropped.
        if (!in_cache(cache.get(), id_d.get())) continue;
        if (due(t.get(), now.get())) {
            kill_all(owned(cached_renders(d.get())).get());
            rv = true;
        } else {
            capi::append(new_queue.get(), entry.get());
        }
    }
    // Requests not yet due were appended in sorted order, so the head of the new queue is the next
    // one due.
    this_module.set_global(names.redraw_queue, new_queue.get());
    return capi::py_bool(rv);
}

}  // namespace tavik::display::render_module
