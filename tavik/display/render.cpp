// tavik.display.render: the render tree's node Render, its 38 fields and
// its blit operations, the module's state and its initialisation.  The
// cached render entry and the node's other methods are in the sibling
// sources render_*.cpp.
#include "tavik/display/render_module.h"

#include <cstddef>
#include <cstdio>
#include <utility>

namespace tavik::display::render_module {

MatrixTypes matrix_types;
native_state state;
interned_names names;

namespace {

capi::module_handle this_module;

}  // namespace

PyObject* globals() { return this_module.globals(); }

owned global(PyObject* name) {
    if (PyObject* value = PyDict_GetItem(globals(), name)) return owned::borrow(value);
    return capi::builtin(PyString_AS_STRING(name));
}

void set_global(PyObject* name, PyObject* value) { capi::check_status(PyDict_SetItem(globals(), name, value)); }

owned script(std::initializer_list<const char*> path) {
    owned o = global(names.tavik);
    for (const char* name : path) o = capi::getattr(o.get(), name);
    return o;
}

namespace {

// ------------------------------------------------------------ the fields

enum class kind { flag, single, integer, real, object, list, set, tuple, dict, matrix };

struct field_spec {
    const char* name;
    std::size_t offset;
    kind type;
};

#define RENDER_FIELD(name, type) \
    field_spec { #name, offsetof(Render, name), kind::type }

// One entry per field, in the record's order; the attributes are made from it.
constexpr field_spec fields[] = {
    RENDER_FIELD(mark, flag),
    RENDER_FIELD(cache_killed, flag),
    RENDER_FIELD(width, single),
    RENDER_FIELD(height, single),
    RENDER_FIELD(layer_name, object),
    RENDER_FIELD(children, list),
    RENDER_FIELD(parents, set),
    RENDER_FIELD(depends_on_list, list),
    RENDER_FIELD(operation, integer),
    RENDER_FIELD(operation_complete, real),
    RENDER_FIELD(operation_alpha, flag),
    RENDER_FIELD(operation_parameter, object),
    RENDER_FIELD(forward, matrix),
    RENDER_FIELD(reverse, matrix),
    RENDER_FIELD(alpha, real),
    RENDER_FIELD(over, real),
    RENDER_FIELD(nearest, object),
    RENDER_FIELD(focuses, list),
    RENDER_FIELD(pass_focuses, list),
    RENDER_FIELD(focus_screen, object),
    RENDER_FIELD(draw_func, object),
    RENDER_FIELD(render_of, object),
    RENDER_FIELD(opaque, flag),
    RENDER_FIELD(visible_children, list),
    RENDER_FIELD(xclipping, flag),
    RENDER_FIELD(yclipping, flag),
    RENDER_FIELD(surface, object),
    RENDER_FIELD(alpha_surface, object),
    RENDER_FIELD(half_cache, object),
    RENDER_FIELD(modal, flag),
    RENDER_FIELD(text_input, flag),
    RENDER_FIELD(mesh, object),
    RENDER_FIELD(shaders, tuple),
    RENDER_FIELD(uniforms, dict),
    RENDER_FIELD(properties, dict),
    RENDER_FIELD(cached_texture, object),
    RENDER_FIELD(cached_model, object),
    RENDER_FIELD(loaded, flag),
};
static_assert(std::size(fields) == 38);

#undef RENDER_FIELD

constexpr bool is_reference(kind k) {
    return k != kind::flag && k != kind::single && k != kind::integer && k != kind::real;
}

template <class T>
T& slot(PyObject* self, const field_spec& f) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(self) + f.offset);
}

// Every reference field, in record order, for construction, the
// collector's visit and release.
template <class F>
void for_each_reference(Render* self, F&& visit) {
    for (const field_spec& f : fields)
        if (is_reference(f.type)) visit(slot<PyObject*>(as_object(self), f));
}

// The traceback entry of a failed property access, as
// "tavik.display.render.Render.width.__set__".
void property_traceback(const field_spec& f, const char* access) {
    char name[96];
    std::snprintf(name, sizeof name, "tavik.display.render.Render.%s.%s", f.name, access);
    capi::add_traceback(name, "tavik/display/render", 0);
}

PyObject* get_field(PyObject* self, void* closure) noexcept {
    const field_spec& f = *static_cast<const field_spec*>(closure);
    PyObject* result = capi::guard([&] {
        switch (f.type) {
            case kind::flag: return capi::py_bool(slot<int>(self, f) != 0);
            case kind::single: return capi::py_float(slot<float>(self, f));
            case kind::real: return capi::py_float(slot<double>(self, f));
            case kind::integer: return capi::py_int(slot<int>(self, f));
            default: return owned::borrow(slot<PyObject*>(self, f));
        }
    });
    if (!result) property_traceback(f, "__get__");
    return result;
}

PyTypeObject* exact_type(kind k) {
    switch (k) {
        case kind::list: return &PyList_Type;
        case kind::set: return &PySet_Type;
        case kind::tuple: return &PyTuple_Type;
        default: return &PyDict_Type;
    }
}

void store_field(PyObject* self, const field_spec& f, PyObject* value) {
    if (!value) {
        if (!is_reference(f.type)) capi::raise(PyExc_NotImplementedError, "__del__");
        value = Py_None;
    }
    switch (f.type) {
        case kind::flag: slot<int>(self, f) = capi::truth(value) ? 1 : 0; return;
        case kind::single: slot<float>(self, f) = capi::to_float(value); return;
        case kind::real: slot<double>(self, f) = capi::to_double(value); return;
        case kind::integer: slot<int>(self, f) = capi::to_int<int>(value); return;
        case kind::object: break;
        case kind::matrix: capi::check_cast(value, matrix_types.matrix, capi::none_is::allowed); break;
        default: capi::check_exact(value, exact_type(f.type), capi::none_is::allowed); break;
    }
    capi::set_field(slot<PyObject*>(self, f), owned::borrow(value));
}

int set_field(PyObject* self, PyObject* value, void* closure) noexcept {
    const field_spec& f = *static_cast<const field_spec*>(closure);
    int status = capi::guard_status([&] { store_field(self, f, value); });
    if (status < 0) property_traceback(f, "__set__");
    return status;
}

PyGetSetDef field_getset[std::size(fields) + 1];

void make_getset() {
    for (std::size_t i = 0; i < std::size(fields); i++)
        field_getset[i] = {const_cast<char*>(fields[i].name), get_field, set_field, nullptr,
                           const_cast<field_spec*>(&fields[i])};
}

// ------------------------------------------------------------ life cycle

RenderVtable render_vtable;

PyObject* render_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::guard([&] {
        Render* self = capi::allocate<Render>(type);
        self->vtab = &render_vtable;
        for_each_reference(self, [](PyObject*& p) { p = capi::none().release(); });
        return owned::steal(as_object(self));
    });
}

int render_traverse(PyObject* o, visitproc visit, void* arg) noexcept {
    for (const field_spec& f : fields) {
        if (!is_reference(f.type)) continue;
        Py_VISIT(slot<PyObject*>(o, f));
    }
    return 0;
}

int render_clear(PyObject* o) noexcept {
    for_each_reference(as_render(o), [](PyObject*& p) { capi::set_field(p, capi::none()); });
    return 0;
}

void render_dealloc(PyObject* o) noexcept {
    PyObject_GC_UnTrack(o);
    Py_TRASHCAN_SAFE_BEGIN(o) for_each_reference(as_render(o), [](PyObject*& p) { Py_CLEAR(p); });
    Py_TYPE(o)->tp_free(o);
    Py_TRASHCAN_SAFE_END(o)
}

// Sets every field as a new node has it.  The conversions come first, so
// a failure leaves the node as it was.
void construct(Render* self, PyObject* width, PyObject* height, PyObject* draw_func, PyObject* layer_name,
               PyObject* opaque) {
    float w = capi::to_float(width);
    float h = capi::to_float(height);
    bool is_opaque = capi::truth(opaque);
    int operation = capi::to_int<int>(global(names.BLIT).get());
    owned children = capi::check(PyList_New(0));
    owned parents = capi::check(PySet_New(nullptr));
    owned depends_on_list = capi::check(PyList_New(0));
    owned render_of = capi::check(PyList_New(0));

    self->mark = 0;
    self->cache_killed = 0;
    self->width = w;
    self->height = h;
    self->operation = operation;
    self->operation_complete = 0.0;
    self->operation_alpha = 0;
    self->alpha = 1.0;
    self->over = 1.0;
    self->opaque = is_opaque;
    self->xclipping = 0;
    self->yclipping = 0;
    self->modal = 0;
    self->text_input = 0;
    self->loaded = 0;

    // The old values go only once every field holds its new one: releasing
    // one may run script code that looks at this node.
    PyObject* old[38];
    std::size_t n = 0;
    auto set = [&](PyObject*& field, PyObject* value) {
        Py_INCREF(value);
        old[n++] = std::exchange(field, value);
    };
    set(self->layer_name, layer_name);
    set(self->children, children.get());
    set(self->parents, parents.get());
    set(self->depends_on_list, depends_on_list.get());
    set(self->operation_parameter, owned(capi::py_int(0)).get());
    set(self->forward, Py_None);
    set(self->reverse, Py_None);
    set(self->nearest, Py_None);
    set(self->focuses, Py_None);
    set(self->pass_focuses, Py_None);
    set(self->focus_screen, Py_None);
    set(self->draw_func, draw_func);
    set(self->render_of, render_of.get());
    set(self->visible_children, children.get());
    set(self->surface, Py_None);
    set(self->alpha_surface, Py_None);
    set(self->half_cache, Py_None);
    set(self->mesh, Py_None);
    set(self->shaders, Py_None);
    set(self->uniforms, Py_None);
    set(self->properties, Py_None);
    set(self->cached_texture, Py_None);
    set(self->cached_model, Py_None);
    for (std::size_t i = 0; i < n; i++) Py_XDECREF(old[i]);

    capi::check_status(PyList_Append(state.live_renders, as_object(self)));
}

int render_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [width, height, draw_func, layer_name, opaque] =
            capi::parse("__init__", args, kwds, {"width", "height", "draw_func", "layer_name", "opaque"}, 2);
        construct(as_render(o), width, height, draw_func ? draw_func : Py_None, layer_name ? layer_name : Py_None,
                  opaque ? opaque : Py_None);
    });
}

// ------------------------------------------------------------ blits

enum class placement { integer, subpixel, absolute };

struct blit_kind {
    placement place;
    PyObject* const* name;  // the method a script subclass may override
    const char* context;    // where a swallowed error is reported
};

const blit_kind blit_kinds[] = {
    {placement::integer, &names.blit, "tavik.display.render.Render.blit"},
    {placement::subpixel, &names.subpixel_blit, "tavik.display.render.Render.subpixel_blit"},
    {placement::absolute, &names.absolute_blit, "tavik.display.render.Render.absolute_blit"},
};

owned position(PyObject* value, placement place) {
    switch (place) {
        case placement::integer: return capi::check(PyNumber_Int(value));
        case placement::subpixel: return capi::check(PyNumber_Float(value));
        default: {
            owned absolute = script({"display", "core", "absolute"});
            return capi::call(absolute.get(), value);
        }
    }
}

void blit_steps(Render* self, PyObject* source, PyObject* pos, PyObject* focus, PyObject* main, PyObject* index,
                placement place) {
    auto [x_arg, y_arg] = capi::unpack<2>(pos);
    // A node that is its own child would make every walk of the tree
    // recurse without end, whichever offsets it was placed at.
    if (source == as_object(self)) capi::raise(PyExc_Exception, "Blitting to self.");
    owned x = position(x_arg.get(), place);
    owned y = position(y_arg.get(), place);
    owned entry = capi::make_tuple({source, x.get(), y.get(), focus, main});

    // Held: the index conversion runs script code, which may replace the
    // field and free the list it held.
    owned children = owned::borrow(self->children);
    if (index == Py_None) {
        capi::append(children.get(), entry.get());
    } else {
        if (children.is_none())
            capi::raise_format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", "insert");
        owned i = capi::check(PyNumber_Index(index));
        Py_ssize_t at = PyNumber_AsSsize_t(i.get(), nullptr);
        if (at == -1 && PyErr_Occurred()) capi::fail();
        capi::check_status(PyList_Insert(children.get(), at, entry.get()));
    }

    if (is_render(source)) {
        capi::append(self->depends_on_list, source);
        add_parent(source, self);
    }
}

int blit_operation(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options,
                   const blit_kind& k) {
    PyObject* focus = Py_True;
    PyObject* main = Py_True;
    PyObject* index = Py_None;
    if (options) {
        if (options->n > 0) focus = options->focus;
        if (options->n > 1) main = options->main;
        if (options->n > 2) index = options->index;
    }
    int result = capi::guard_value(-1, [&] {
        if (!skip_dispatch) {
            if (owned override = capi::find_override(as_object(self), &RenderType, *k.name)) {
                owned args = capi::make_tuple({source, pos, focus, main, index});
                owned answer = capi::call_tuple(override.get(), args.get());
                return capi::to_int<int>(answer.get());
            }
        }
        blit_steps(self, source, pos, focus, main, index, k.place);
        return 0;
    });
    if (result == -1 && PyErr_Occurred()) {
        capi::write_unraisable(k.context);
        return 0;
    }
    return result;
}

int blit(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options) {
    return blit_operation(self, source, pos, skip_dispatch, options, blit_kinds[0]);
}
int subpixel_blit(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options) {
    return blit_operation(self, source, pos, skip_dispatch, options, blit_kinds[1]);
}
int absolute_blit(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options) {
    return blit_operation(self, source, pos, skip_dispatch, options, blit_kinds[2]);
}

template <int Kind>
owned py_blit(Render* self, PyObject* args, PyObject* kwds) {
    static constexpr const char* method_names[] = {"blit", "subpixel_blit", "absolute_blit"};
    auto [source, pos, focus, main, index] =
        capi::parse(method_names[Kind], args, kwds, {"source", "pos", "focus", "main", "index"}, 2);
    capi::check_argument_type(pos, "pos", &PyTuple_Type, capi::none_is::allowed);
    RenderBlitOptions options{3, focus ? focus : Py_True, main ? main : Py_True, index ? index : Py_None};
    auto slot = Kind == 0 ? &blit : Kind == 1 ? &subpixel_blit : &absolute_blit;
    return capi::py_int(slot(self, source, pos, 1, &options));
}

// ------------------------------------------------------------ other methods

owned get_size(Render* self) {
    owned w = capi::py_float(self->width), h = capi::py_float(self->height);
    return capi::make_tuple({w.get(), h.get()});
}

owned getstate(Render*) {
    owned developer = script({"config", "developer"});
    if (capi::truth(developer.get())) capi::raise(PyExc_Exception, "Can't pickle a Render.");
    return capi::check(PyDict_New());
}

owned setstate(Render*, PyObject*) { return capi::none(); }

PyObject* repr_format;  // "<{}Render {:x} of {!r}>"

PyObject* render_repr(PyObject* o) noexcept {
    return capi::guard([&] {
        owned prefix = capi::py_str(as_render(o)->cache_killed ? "dead " : "");
        owned identity = capi::check(PyLong_FromVoidPtr(o));
        owned format = capi::getattr(repr_format, "format");
        return capi::call(format.get(), prefix.get(), identity.get(), as_render(o)->render_of);
    });
}

PyMethodDef render_methods[] = {
    capi::method<&py_blit<0>>("blit"),
    capi::method<&py_blit<1>>("subpixel_blit"),
    capi::method<&py_blit<2>>("absolute_blit"),
    capi::method<&get_size>("get_size"),
    capi::method<&getstate>("__getstate__"),
    capi::method<&setstate>("__setstate__"),
    capi::method<&py_render_to_texture>("render_to_texture"),
    capi::method<&py_subsurface>("subsurface"),
    capi::method<&py_depends_on>("depends_on"),
    capi::method<&py_kill_cache>("kill_cache"),
    capi::method<&py_kill>("kill"),
    capi::method<&py_add_focus>("add_focus"),
    capi::method<&py_take_focuses>("take_focuses",
                                   "\n        This adds to focuses Focus objects corresponding to the focuses\n"
                                   "        added to this object and its children, transformed into screen\n"
                                   "        coordinates.\n"
                                   "\n"
                                   "        `cminx`, `cminy`, `cmaxx`, `cmaxy`\n"
                                   "            The clipping rectangle.\n"
                                   "\n"
                                   "        `reverse`\n"
                                   "            The transform from render to screen coordinates.\n"
                                   "\n"
                                   "        `x`, `y`\n"
                                   "            The offset of the upper-left corner of the render.\n"
                                   "\n"
                                   "        `screen`\n"
                                   "            The screen this is a render of, or None if this is not part of\n"
                                   "            a screen.\n"
                                   "\n"
                                   "        `focuses`\n"
                                   "            The list of focuses to add to.\n"
                                   "        "),
    capi::method<&py_focus_at_point>("focus_at_point",
                                     "\n        This returns the focus of this object at the given point.\n        "),
    capi::method<&py_main_displayables_at_point>("main_displayables_at_point"),
    capi::method<&py_is_opaque>("is_opaque"),
    capi::method<&py_is_pixel_opaque>("is_pixel_opaque"),
    capi::method<&py_fill>("fill"),
    capi::method<&py_canvas>("canvas"),
    capi::method<&py_screen_rect>("screen_rect"),
    capi::method<&py_place>("place"),
    capi::method<&py_zoom>("zoom"),
    capi::end_of_methods,
};

}  // namespace

PyTypeObject RenderType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.display.render.Render",
    .tp_basicsize = sizeof(Render),
    .tp_dealloc = render_dealloc,
    .tp_repr = render_repr,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = render_traverse,
    .tp_clear = render_clear,
    .tp_methods = render_methods,
    .tp_getset = field_getset,
    .tp_init = render_init,
    .tp_new = render_new,
};

owned make_render(double width, double height) {
    owned w = capi::py_float(width), h = capi::py_float(height);
    return capi::call(reinterpret_cast<PyObject*>(&RenderType), w.get(), h.get());
}

namespace {

// ------------------------------------------------------------ module

PyMethodDef module_methods[] = {
    capi::method<&py_render>("render"),
    capi::method<&py_render_screen>("render_screen"),
    capi::method<&py_mark_sweep>("mark_sweep"),
    capi::method<&py_render_for_size>("render_for_size"),
    capi::method<&py_invalidate>("invalidate"),
    capi::method<&py_adjust_render_cache_times>("adjust_render_cache_times"),
    capi::method<&py_free_memory>("free_memory"),
    capi::method<&py_check_at_shutdown>("check_at_shutdown"),
    capi::method<&py_render_ready>("render_ready"),
    capi::method<&py_mutated_surface>("mutated_surface"),
    capi::method<&py_redraw>("redraw",
                             "\n    :doc: udd_utility\n\n"
                             "    Causes the displayable `d` to be redrawn after `when` seconds have\n"
                             "    elapsed.\n    "),
    capi::method<&py_redraw_time>("redraw_time", "\n    Returns the time at which the next redraw is scheduled.\n    "),
    capi::method<&py_check_redraws>("check_redraws",
                                    "\n    Returns true if a redraw is required, and False otherwise.\n    "),
    capi::method<&py_process_redraws>("process_redraws",
                                      "\n    Removes any pending redraws from the redraw queue.\n    "),
    capi::method<&py_compute_subline>("compute_subline"),
    capi::method<&py_module_take_focuses>("take_focuses",
                                          "\n    Adds a list of rectangular focus regions to the focuses list.\n    "),
    capi::method<&py_module_focus_at_point>("focus_at_point",
                                            "\n    Returns a focus object corresponding to the uppermost displayable\n"
                                            "    at point, or None if nothing focusable is at point.\n    "),
    capi::end_of_methods,
};

void intern_names() {
    struct entry {
        PyObject** slot;
        const char* text;
    };
#define NAME(n) \
    entry { &names.n, #n }
    const entry table[] = {
        NAME(BLIT),
        NAME(render_cache),
        NAME(sizing),
        NAME(render_width),
        NAME(render_height),
        NAME(render_st),
        NAME(render_at),
        NAME(IDENTITY),
        NAME(Matrix2D),
        NAME(mutated_surface),
        NAME(Canvas),
        NAME(math),
        NAME(tavik),
        NAME(screen_render),
        NAME(redraw_queue),
        NAME(per_frame),
        NAME(invalidated),
        NAME(redraw),
        NAME(invalidate),
        NAME(mark_sweep),
        NAME(free_memory),
        NAME(Modal),
        NAME(gc),
        NAME(blit),
        NAME(subpixel_blit),
        NAME(absolute_blit),
        NAME(kill_cache),
        NAME(depends_on),
        NAME(parents),
        NAME(cache_killed),
        NAME(main_displayables_at_point),
        NAME(is_opaque),
        NAME(subsurface),
        NAME(add_focus),
        NAME(append),
        NAME(transform),
        NAME(render),
        NAME(style),
        NAME(xmaximum),
        NAME(ymaximum),
        NAME(_clipping),
        NAME(render_of),
        NAME(plog),
        NAME(is_pixel_opaque),
        NAME(take_focuses),
        NAME(focus_at_point),
        NAME(get_size),
        NAME(mark),
        NAME(depends_on_list),
    };
#undef NAME
    static_assert(std::size(table) * sizeof(PyObject*) == sizeof(interned_names));
    for (const entry& e : table)
        if (!*e.slot) *e.slot = capi::check(PyString_InternFromString(e.text)).release();
}

void add_global(PyObject* module, const char* name, owned value) { capi::add(module, name, std::move(value)); }

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add(module, "__builtins__", owned::borrow(PyImport_AddModule("__builtin__")));
    intern_names();
    if (!repr_format) repr_format = capi::py_str("<{}Render {:x} of {!r}>").release();

    capi::publish(module, "render", &render_entry, render_signature);

    render_vtable = {&blit, &subpixel_blit, &absolute_blit};
    make_getset();
    capi::add_type(module, "Render", &RenderType, {.vtable = &render_vtable});

    matrix_types = import_matrix_types();

    // The module's statements, in order.
    owned matrix_names = capi::make_tuple({owned(capi::py_str("Matrix")).get(), owned(capi::py_str("Matrix2D")).get()});
    owned matrix_module = capi::import_relative(module, "tavik.display.matrix", matrix_names.get());
    add_global(module, "Matrix", capi::import_from(matrix_module.get(), "Matrix"));
    add_global(module, "Matrix2D", capi::import_from(matrix_module.get(), "Matrix2D"));
    add_global(module, "collections", capi::import_relative(module, "collections"));
    add_global(module, "gorble", capi::import_relative(module, "gorble_sdl2"));
    add_global(module, "threading", capi::import_relative(module, "threading"));
    add_global(module, "tavik", capi::import_relative(module, "tavik"));
    add_global(module, "gc", capi::import_relative(module, "gc"));
    add_global(module, "math", capi::import_relative(module, "math"));

    owned threading = global(owned(capi::py_str("threading")).get());
    add_global(module, "blit_lock", capi::call_method(threading.get(), "Condition"));
    owned collections = global(owned(capi::py_str("collections")).get());
    owned defaultdict = capi::getattr(collections.get(), "defaultdict");
    add_global(module, "render_cache", capi::call(defaultdict.get(), reinterpret_cast<PyObject*>(&PyDict_Type)));
    add_global(module, "redraw_queue", capi::check(PyList_New(0)));
    add_global(module, "screen_render", capi::none());
    Py_XDECREF(std::exchange(state.live_renders, capi::check(PyList_New(0)).release()));
    state.frame_time = 0.0;
    add_global(module, "per_frame", capi::py_bool(false));
    add_global(module, "sizing", capi::py_bool(false));
    add_global(module, "models", capi::py_bool(false));
    state.render_depth = 0;
    add_global(module, "render_st", capi::py_float(0.0));
    add_global(module, "render_at", capi::py_float(0.0));
    state.render_is_ready = false;
    add_global(module, "render_width", capi::py_int(0));
    add_global(module, "render_height", capi::py_int(0));

    owned one = capi::py_int(1), zero = capi::py_int(0);
    add_global(
        module, "IDENTITY",
        capi::call(reinterpret_cast<PyObject*>(matrix_types.matrix2d), one.get(), zero.get(), zero.get(), one.get()));
    owned sentinel = script({"object", "Sentinel"});
    add_global(module, "Modal", capi::call(sentinel.get(), owned(capi::py_str("Modal")).get()));
    const char* operations[] = {"BLIT", "DISSOLVE", "IMAGEDISSOLVE", "PIXELLATE", "FLATTEN"};
    for (int i = 0; i < 5; i++) add_global(module, operations[i], capi::py_int(i));

    PyObject* to_texture = PyDict_GetItemString(RenderType.tp_dict, "render_to_texture");
    capi::check_status(PyDict_SetItemString(RenderType.tp_dict, "gorble_surface", to_texture));
    PyType_Modified(&RenderType);
    define_canvas(module);
}

}  // namespace
}  // namespace tavik::display::render_module

PyMODINIT_FUNC initrender() {
    capi::init_module("tavik.display.render", tavik::display::render_module::module_methods,
                      tavik::display::render_module::init_body);
}
