// The render cache: the cached render entry, the dependency links between
// nodes and the removal of stale nodes from the cache.
#include "tavik/display/render_module.h"

#include <cmath>
#include <vector>

namespace tavik::display::render_module {
namespace {

// ------------------------------------------------------------ probing the cache

// A lookup in a dict that lets errors of hashing and comparing through
// (PyDict_GetItem would swallow them); a borrowed value, or null.
PyObject* dict_lookup(PyObject* dict, PyObject* key) {
    long hash = PyObject_Hash(key);
    if (hash == -1) capi::fail();
    auto* d = reinterpret_cast<PyDictObject*>(dict);
    PyDictEntry* entry = d->ma_lookup(d, key, hash);
    if (!entry) capi::fail();
    return entry->me_value;
}

// The objects a cache hit probes with: a key tuple (w, h, st_base, at_base)
// and an identity number, refilled for every probe and never stored, so
// that a hit allocates nothing.  They are only reused while nothing but
// this holds them: a comparison in script code could keep one, and a
// comparison that renders again finds them in use and gets fresh ones.
struct probe_objects {
    PyObject* key = nullptr;  // its two floats are held only by the tuple
    PyObject* id = nullptr;
    bool busy = false;
};
probe_objects probe;

bool held_only_here(PyObject* o) { return o && Py_REFCNT(o) == 1; }

void renew_probe() {
    if (!held_only_here(probe.key) || !held_only_here(PyTuple_GET_ITEM(probe.key, 2)) ||
        !held_only_here(PyTuple_GET_ITEM(probe.key, 3))) {
        Py_XDECREF(std::exchange(probe.key, capi::tuple_of(Py_None, Py_None, 0.0, 0.0).release()));
    }
    if (!held_only_here(probe.id)) {
        // Outside the interpreter's shared small ints, so the object is ours.
        Py_XDECREF(std::exchange(probe.id, capi::check(PyInt_FromLong(1L << 40)).release()));
    }
}

// Marks the probe objects in use for one lookup; a nested probe (from a
// comparison that renders) makes its own objects instead.
class probe_scope {
public:
    probe_scope() : ours_(!probe.busy) {
        if (ours_) {
            renew_probe();
            probe.busy = true;
        }
    }
    ~probe_scope() {
        if (ours_) {
            // The key holds no reference to the caller's objects between probes.
            for (int i = 0; i < 2; i++) {
                PyObject* old = PyTuple_GET_ITEM(probe.key, i);
                PyTuple_SET_ITEM(probe.key, i, capi::none().release());
                Py_DECREF(old);
            }
            probe.busy = false;
        }
    }
    bool ours() const { return ours_; }

private:
    bool ours_;
};

owned make_key(PyObject* w, PyObject* h, double st_base, double at_base) {
    owned s = capi::py_float(st_base), a = capi::py_float(at_base);
    return capi::tuple_of(w, h, s.get(), a.get());
}

// The render cached under (w, h, st_base, at_base) in `inner`, or null.
PyObject* find(PyObject* inner, PyObject* w, PyObject* h, double st_base, double at_base) {
    probe_scope scope;
    PyObject* found;
    if (scope.ours()) {
        PyObject* key = probe.key;
        for (int i = 0; i < 2; i++) {
            PyObject* value = i == 0 ? w : h;
            Py_INCREF(value);
            PyObject* old = PyTuple_GET_ITEM(key, i);
            PyTuple_SET_ITEM(key, i, value);
            Py_DECREF(old);
        }
        reinterpret_cast<PyFloatObject*>(PyTuple_GET_ITEM(key, 2))->ob_fval = st_base;
        reinterpret_cast<PyFloatObject*>(PyTuple_GET_ITEM(key, 3))->ob_fval = at_base;
        found = dict_lookup(inner, key);
    } else {
        owned key = make_key(w, h, st_base, at_base);
        found = dict_lookup(inner, key.get());
    }
    if (found == nullptr || found == Py_None) return nullptr;
    capi::check_cast(found, &RenderType, capi::none_is::allowed);
    return found;
}

bool dict_subscript(PyObject* mapping) {
    PyMappingMethods* m = Py_TYPE(mapping)->tp_as_mapping;
    return PyDict_Check(mapping) && m && m->mp_subscript == PyDict_Type.tp_as_mapping->mp_subscript;
}

// render_cache[id(d)], made empty by the cache's default factory when d has
// no entry; it must be a dict.
owned inner_dict(PyObject* cache, PyObject* d) {
    owned inner;
    if (dict_subscript(cache)) {
        probe_scope scope;
        if (scope.ours()) {
            reinterpret_cast<PyIntObject*>(probe.id)->ob_ival = reinterpret_cast<long>(d);
            if (PyObject* found = dict_lookup(cache, probe.id)) inner = owned::borrow(found);
        }
    }
    if (!inner) {
        owned id = capi::check(PyLong_FromVoidPtr(d));
        inner = capi::get_item(cache, id.get());
    }
    capi::check_exact(inner.get(), &PyDict_Type, capi::none_is::refused);
    return inner;
}

// ------------------------------------------------------------ rendering

void plog(int level, const char* text, PyObject* d = nullptr) {
    owned log = this_module.lookup("tavik.plog");
    owned l = capi::py_int(level), t = capi::py_str(text);
    if (d) capi::call(log.get(), l.get(), t.get(), d);
    else capi::call(log.get(), l.get(), t.get());
}

// The style's maximum applied to an offered size: a float is a fraction of
// it, any other number an absolute bound.
float clamp_to(float size, PyObject* maximum) {
    if (maximum == Py_None) return size;
    if (PyFloat_Check(maximum)) return static_cast<float>(static_cast<double>(size) * PyFloat_AS_DOUBLE(maximum));
    owned offered = capi::py_float(size);
    bool less = capi::compare(offered.get(), maximum, Py_LT);
    return less ? size : capi::to_float(maximum);
}

// While a displayable renders, the module shows its times and counts it.
class rendering_scope {
public:
    rendering_scope() { state.render_depth++; }
    ~rendering_scope() {
        state.render_depth--;
        if (!old_st_) return;
        this_module.restore_global(names.render_st, old_st_.get());
        this_module.restore_global(names.render_at, old_at_.get());
    }
    void show(double st, double at) {
        owned old_st = this_module.global(names.render_st);
        owned old_at = this_module.global(names.render_at);
        old_st_ = std::move(old_st);
        old_at_ = std::move(old_at);
        this_module.set_global(names.render_st, owned(capi::py_float(st)).get());
        this_module.set_global(names.render_at, owned(capi::py_float(at)).get());
    }

private:
    owned old_st_, old_at_;
};

owned render_steps(PyObject* d, PyObject* widtho, PyObject* heighto, double st, double at) {
    if (!state.render_is_ready) {
        owned developer = this_module.lookup("tavik.config.developer");
        if (capi::truth(developer.get()))
            capi::raise(PyExc_Exception, "Displayables may not be rendered during the init phase.");
    }
    const double st_base = state.frame_time - st;
    const double at_base = state.frame_time - at;
    this_module.set_global(names.render_width, widtho);
    this_module.set_global(names.render_height, heighto);

    owned cache = this_module.global(names.render_cache);
    owned inner = inner_dict(cache.get(), d);
    if (PyObject* found = find(inner.get(), widtho, heighto, st_base, at_base)) return owned::borrow(found);

    // A miss: the style's bounds may map the offered size onto one that is
    // cached already.
    const float offered_width = capi::to_float(widtho);
    const float offered_height = capi::to_float(heighto);
    owned style = capi::getattr(d, names.style);
    owned xmaximum = capi::getattr(style.get(), names.xmaximum);
    owned ymaximum = capi::getattr(style.get(), names.ymaximum);
    float width = clamp_to(offered_width, xmaximum.get());
    float height = clamp_to(offered_height, ymaximum.get());
    if (width < 0.0f) width = 0.0f;
    if (height < 0.0f) height = 0.0f;

    owned w = owned::borrow(widtho), h = owned::borrow(heighto);
    owned second_key;
    if (width != offered_width || height != offered_height) {
        w = capi::py_float(width);
        h = capi::py_float(height);
        if (PyObject* found = find(inner.get(), w.get(), h.get(), st_base, at_base)) return owned::borrow(found);
        second_key = make_key(w.get(), h.get(), state.frame_time - st, state.frame_time - at);
    }

    plog(2, "start render {!r}", d);
    owned result;
    {
        rendering_scope scope;
        scope.show(st, at);
        owned method = capi::getattr(d, names.render);
        owned fst = capi::py_float(st), fat = capi::py_float(at);
        result = capi::call(method.get(), w.get(), h.get(), fst.get(), fat.get());
    }
    capi::check_cast(result.get(), &RenderType, capi::none_is::allowed);
    if (Py_TYPE(result.get()) != &RenderType) {
        owned cls = capi::getattr(result.get(), "__class__");
        if (cls.get() != reinterpret_cast<PyObject*>(&RenderType)) {
            owned message = capi::py_str("{!r}.render() must return a Render.");
            owned format = capi::getattr(message.get(), "format");
            capi::raise_with(PyExc_Exception, owned(capi::call(format.get(), d)).get());
        }
    }
    capi::call_method(as_render(result.get())->render_of, "append", d);

    owned clipping = capi::getattr(d, names._clipping);
    if (capi::truth(clipping.get())) {
        plog(4, "before clipping");
        Render* r = as_render(result.get());
        owned zero = capi::py_int(0);
        owned rw = capi::py_float(r->width), rh = capi::py_float(r->height);
        owned rect = capi::tuple_of(zero.get(), zero.get(), rw.get(), rh.get());
        owned method = capi::getattr(result.get(), names.subsurface);
        owned clipped = capi::call_with_keywords(method.get(), {{"focus", Py_True}}, rect.get());
        capi::check_cast(clipped.get(), &RenderType, capi::none_is::refused);
        result = clipped;
        capi::call_method(as_render(result.get())->render_of, "append", d);
        plog(4, "after clipping");
    }

    owned sizing = this_module.global(names.sizing);
    if (!capi::truth(sizing.get())) {
        owned store = inner_dict(owned(this_module.global(names.render_cache)).get(), d);
        owned first_key = make_key(widtho, heighto, st_base, at_base);
        PyObject* key = second_key ? second_key.get() : first_key.get();
        capi::set_dict_item(store.get(), key, result.get());
        if (second_key) capi::set_dict_item(store.get(), first_key.get(), result.get());
    }

    plog(2, "end render {!r}", d);
    return result;
}

// ------------------------------------------------------------ killing

bool is_killed(PyObject* o) {
    if (Py_TYPE(o) == &RenderType) return as_render(o)->cache_killed != 0;
    owned flag = capi::getattr(o, names.cache_killed);
    return capi::truth(flag.get());
}

void discard_parent(PyObject* o, Render* parent) {
    if (Py_TYPE(o) == &RenderType && Py_TYPE(as_render(o)->parents) == &PySet_Type) {
        owned parents = owned::borrow(as_render(o)->parents);  // held across the set's comparisons
        capi::check_status(PySet_Discard(parents.get(), as_object(parent)));
        return;
    }
    owned parents = capi::getattr(o, names.parents);
    capi::call_method(parents.get(), "discard", as_object(parent));
}

// Takes this node out of the cache entry of each displayable it renders.
void uncache(Render* self) {
    owned cache = this_module.global(names.render_cache);
    for_each(self->render_of, [&](PyObject* d) {
        owned id = capi::check(PyLong_FromVoidPtr(d));
        owned inner = capi::get_item(cache.get(), id.get());
        capi::check_exact(inner.get(), &PyDict_Type, capi::none_is::refused);
        std::vector<owned> keys;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(inner.get(), &pos, &key, &value))
            if (value == as_object(self)) keys.push_back(owned::borrow(key));
        for (const owned& k : keys) capi::check_status(PyDict_DelItem(inner.get(), k.get()));
        if (PyDict_Size(inner.get()) == 0) capi::del_item(cache.get(), id.get());
    });
}

void kill_steps(Render* self) {
    for_each(self->parents, [](PyObject* parent) { call_kill_cache(parent); });
    if (PySet_Check(self->parents)) capi::check_status(PySet_Clear(self->parents));
    else capi::call_method(self->parents, "clear");
    for_each(self->depends_on_list, [&](PyObject* source) {
        if (!is_killed(source)) discard_parent(source, self);
    });
    uncache(self);
    capi::set_field(self->render_of, capi::none());
    capi::set_field(self->focuses, capi::none());
    capi::set_field(self->pass_focuses, capi::none());
}

}  // namespace

PyObject* render_entry(PyObject* d, PyObject* widtho, PyObject* heighto, double st, double at, int) {
    return capi::guard([&] { return render_steps(d, widtho, heighto, st, at); });
}

owned py_render(PyObject*, PyObject* args, PyObject* kwds) {
    auto [d, widtho, heighto, st, at] = capi::parse("render", args, kwds, {"d", "widtho", "heighto", "st", "at"});
    double st_value = capi::to_double(st);
    double at_value = capi::to_double(at);
    return render_steps(d, widtho, heighto, st_value, at_value);
}

void add_parent(PyObject* source, Render* parent) {
    if (Py_TYPE(source) == &RenderType && Py_TYPE(as_render(source)->parents) == &PySet_Type) {
        // Held: the set compares with its members, whose __eq__ may replace
        // the field.
        owned parents = owned::borrow(as_render(source)->parents);
        capi::check_status(PySet_Add(parents.get(), as_object(parent)));
        return;
    }
    owned parents = capi::getattr(source, names.parents);
    capi::call_method(parents.get(), "add", as_object(parent));
}

void depends_on(Render* self, PyObject* source, bool focus) {
    if (source == as_object(self)) capi::raise(PyExc_Exception, "Render depends on itself.");
    capi::append(self->depends_on_list, source);
    add_parent(source, self);
    if (!focus) return;
    if (self->pass_focuses == Py_None) capi::set_field(self->pass_focuses, capi::check(PyList_New(0)));
    capi::append(self->pass_focuses, source);
}

owned py_depends_on(Render* self, PyObject* args, PyObject* kwds) {
    auto [source, focus] = capi::parse("depends_on", args, kwds, {"source", "focus"}, 1);
    depends_on(self, source, focus && capi::truth(focus));
    return capi::none();
}

// A failure part-way leaves the node live, so that killing it again
// finishes the work instead of finding it marked and doing nothing.
void kill_cache(Render* self) {
    if (self->cache_killed) return;
    capi::recursion_guard guard(" while killing cached renders");
    self->cache_killed = 1;
    try {
        kill_steps(self);
    } catch (...) {
        self->cache_killed = 0;
        throw;
    }
}

owned call_kill_cache(PyObject* o) {
    if (Py_TYPE(o) == &RenderType) {
        kill_cache(as_render(o));
        return capi::none();
    }
    owned method = capi::getattr(o, names.kill_cache);
    return capi::call(method.get());
}

owned py_kill_cache(Render* self) {
    kill_cache(self);
    return capi::none();
}

owned py_kill(Render*) { return capi::none(); }

}  // namespace tavik::display::render_module
