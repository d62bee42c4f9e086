// tavik.display.render: the render tree's node Render, its 38 fields and
// its blit operations, the module's state and its initialisation.  The
// cached render entry and the node's other methods are in the sibling
// sources render_*.cpp.
#include "tavik/display/render_module.h"

#include "capi/gc_fields.h"

#include <cstddef>
#include <utility>

namespace tavik::display::render_module {

// Null until init_body calls import_matrix_types. check_matrix and the making of IDENTITY both
// read it, so neither may run before that call.
MatrixTypes matrix_types;
// Native counterpart of the module's globals. init_body sets live_renders, frame_time,
// render_depth and render_is_ready here without giving them a module attribute, while values such
// as render_cache and per_frame live in the module.
native_state state;
// One interned string per name, filled by intern_names. Static tables may hold the address of a
// slot before that, but must not read through it.
interned_names names;

capi::module_handle this_module;

namespace {

// ------------------------------------------------------------ the fields

template <auto M>
constexpr capi::field object_field(const char* name) {
    return capi::member<M, capi::any_object>(name);
}
// For fields that native code hands to calls for one builtin type, as blit_steps passes children
// to PyList_Insert. The check on assignment from script is what lets that code skip its own.
template <auto M, PyTypeObject* Type>
constexpr capi::field exact_field(const char* name) {
    return capi::member<M, capi::exactly<Type>>(name);
}
// The Matrix type is known once its module is imported.
void check_matrix(PyObject* value) { capi::check_cast(value, matrix_types.matrix, capi::none_is::allowed); }
// The check is passed as a function, not as a type, because this table is built before the Matrix
// type is known. check_matrix reads matrix_types at each assignment and lets None through.
template <auto M>
constexpr capi::field matrix_field(const char* name) {
    return capi::member<M, check_matrix>(name);
}

// One entry per field, in the record's order; the attributes are made from
// it.  Deleting a reference field stores None.
const capi::field render_fields[] = {
    capi::flag<&Render::mark>("mark"),
    capi::flag<&Render::cache_killed>("cache_killed"),
    capi::member<&Render::width>("width"),
    capi::member<&Render::height>("height"),
    object_field<&Render::layer_name>("layer_name"),
    exact_field<&Render::children, &PyList_Type>("children"),
    exact_field<&Render::parents, &PySet_Type>("parents"),
    exact_field<&Render::depends_on_list, &PyList_Type>("depends_on_list"),
    capi::member<&Render::operation>("operation"),
    capi::member<&Render::operation_complete>("operation_complete"),
    capi::flag<&Render::operation_alpha>("operation_alpha"),
    object_field<&Render::operation_parameter>("operation_parameter"),
    matrix_field<&Render::forward>("forward"),
    matrix_field<&Render::reverse>("reverse"),
    capi::member<&Render::alpha>("alpha"),
    capi::member<&Render::over>("over"),
    object_field<&Render::nearest>("nearest"),
    exact_field<&Render::focuses, &PyList_Type>("focuses"),
    exact_field<&Render::pass_focuses, &PyList_Type>("pass_focuses"),
    object_field<&Render::focus_screen>("focus_screen"),
    object_field<&Render::draw_func>("draw_func"),
    object_field<&Render::render_of>("render_of"),
    capi::flag<&Render::opaque>("opaque"),
    exact_field<&Render::visible_children, &PyList_Type>("visible_children"),
    capi::flag<&Render::xclipping>("xclipping"),
    capi::flag<&Render::yclipping>("yclipping"),
    object_field<&Render::surface>("surface"),
    object_field<&Render::alpha_surface>("alpha_surface"),
    object_field<&Render::half_cache>("half_cache"),
    capi::flag<&Render::modal>("modal"),
    capi::flag<&Render::text_input>("text_input"),
    object_field<&Render::mesh>("mesh"),
    exact_field<&Render::shaders, &PyTuple_Type>("shaders"),
    exact_field<&Render::uniforms, &PyDict_Type>("uniforms"),
    exact_field<&Render::properties, &PyDict_Type>("properties"),
    object_field<&Render::cached_texture>("cached_texture"),
    object_field<&Render::cached_model>("cached_model"),
    capi::flag<&Render::loaded>("loaded"),
};
// The 38 entries are 15 plain values and 23 references. This catches a missing entry but not a
// wrong order. A new reference field also needs a line in render_references and a set call in
// construct.
static_assert(std::size(render_fields) == 38);

// ------------------------------------------------------------ life cycle

RenderVtable render_vtable;

// Every reference field, in record order: the collector's slots.
constexpr PyObject* Render::*const render_references[] = {
    &Render::layer_name,
    &Render::children,
    &Render::parents,
    &Render::depends_on_list,
    &Render::operation_parameter,
    &Render::forward,
    &Render::reverse,
    &Render::nearest,
    &Render::focuses,
    &Render::pass_focuses,
    &Render::focus_screen,
    &Render::draw_func,
    &Render::render_of,
    &Render::visible_children,
    &Render::surface,
    &Render::alpha_surface,
    &Render::half_cache,
    &Render::mesh,
    &Render::shaders,
    &Render::uniforms,
    &Render::properties,
    &Render::cached_texture,
    &Render::cached_model,
};
using render_gc = capi::gc_fields<Render, render_references>;

// Ignores the constructor arguments, which render_init parses. Setting the table pointer and None
// in every reference field here means that a node whose __init__ fails, or is not run, can still
// be traversed, cleared and dispatched on.
PyObject* render_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Render>(type, [](Render* self) {
        self->vtab = &render_vtable;
        render_gc::set_none(self);
    });
}

// Sets every field as a new node has it.  The conversions come first, so
// a failure leaves the node as it was.
void construct(Render* self, PyObject* width, PyObject* height, PyObject* draw_func, PyObject* layer_name,
               PyObject* opaque) {
    // These calls work on script objects and can raise, so their results wait in locals. From the
    // first assignment to self down to the last set call, nothing converts a caller's value any
    // more.
    float w = capi::to_float(width);
    float h = capi::to_float(height);
    bool is_opaque = capi::truth(opaque);
    // The default operation is read from the module's global BLIT, not from the enum, so a script
    // that rebinds the global changes what new nodes get. init_body sets it to 0.
    int operation = capi::to_int<int>(this_module.global(names.BLIT).get());
    // New containers are made for each run, so calling __init__ again on a node replaces its lists
    // and set and leaves alone any the caller still holds.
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
    // Counts the displaced values. There is one per reference field, so it ends at 23, well inside
    // the array, which is sized for all 38 fields.
    std::size_t n = 0;
    // Takes a reference for the field before storing, and moves the field's old reference into the
    // array instead of dropping it. The caller's own reference is untouched. The children list is
    // thus stored twice, in children and visible_children, and an entry appended to one shows in
    // the other until either field is replaced.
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
    // By now every field holds its new value, so script code run by a release sees a complete
    // node. The X form also accepts a field that was null.
    for (std::size_t i = 0; i < n; i++) Py_XDECREF(old[i]);

    // Comes last so that the list receives a fully set node. The list holds a reference, so the
    // node stays alive at least until it is taken out of live_renders.
    capi::append(state.live_renders, as_object(self));
}

// Width and height are required; the three defaults belong to the last three names. Render(100,
// 50) therefore has None for draw_func and layer_name, and opaque becomes 0 because None is false.
// Errors become the status that the interpreter expects from tp_init.
int render_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [width, height, draw_func, layer_name, opaque] =
            capi::parse("__init__", args, kwds, {"width", "height", "draw_func", "layer_name", "opaque"},
                        capi::defaults(Py_None, Py_None, Py_None));
        construct(as_render(o), width, height, draw_func, layer_name, opaque);
    });
}

// ------------------------------------------------------------ blits

enum class placement { integer, subpixel, absolute };

struct blit_kind {
    placement place;
    PyObject* const* name;  // the method a script subclass may override
    const char* context;    // where a swallowed error is reported
};

// Indexed by blit, subpixel_blit and absolute_blit as 0, 1 and 2, so the order must stay in step
// with them. The name is kept as the address of a slot because the strings do not exist yet when
// this table is built; blit_operation reads through it at call time.
const blit_kind blit_kinds[] = {
    {placement::integer, &names.blit, "tavik.display.render.Render.blit"},
    {placement::subpixel, &names.subpixel_blit, "tavik.display.render.Render.subpixel_blit"},
    {placement::absolute, &names.absolute_blit, "tavik.display.render.Render.absolute_blit"},
};

// Converts one coordinate to the type the placement calls for; the result goes into the child
// entry as a script object. For absolute placement the class is looked up on each call, not
// cached.
owned position(PyObject* value, placement place) {
    switch (place) {
        case placement::integer: return capi::int_of(value);
        case placement::subpixel: return capi::float_of(value);
        default: {
            owned absolute = this_module.lookup("tavik.display.core.absolute");
            return capi::call(absolute.get(), value);
        }
    }
}

// Builds the child entry and links the two nodes. With integer placement, a source put at (10, 20)
// with default options is stored as (source, 10, 20, True, True). Everything that can reject the
// position comes before the first change to the node, so a bad position leaves the children as
// they were.
void blit_steps(Render* self, PyObject* source, PyObject* pos, PyObject* focus, PyObject* main, PyObject* index,
                placement place) {
    auto [x_arg, y_arg] = capi::unpack<2>(pos);
    // A node that is its own child would make every walk of the tree
    // recurse without end, whichever offsets it was placed at.
    if (source == as_object(self)) capi::raise(PyExc_Exception, "Blitting to self.");
    // Both conversions may run script code, so they are finished before self->children is read
    // below.
    owned x = position(x_arg.get(), place);
    owned y = position(y_arg.get(), place);
    owned entry = capi::tuple_of(source, x.get(), y.get(), focus, main);

    // Held: the index conversion runs script code, which may replace the
    // field and free the list it held.
    owned children = owned::borrow(self->children);
    // None means the end of the list, which puts the entry after all earlier ones. Any other value
    // is taken as a position in the list.
    if (index == Py_None) {
        capi::append(children.get(), entry.get());
    } else {
        // The field can be None, for instance on a node whose __init__ has not run. The error
        // names the attribute that a script calling insert on None would miss, and it is raised
        // before the index is converted.
        if (children.is_none()) capi::no_attribute("insert");
        owned i = capi::index_of(index);
        Py_ssize_t at = capi::to_ssize(i.get(), nullptr);
        // PyList_Insert follows the rules of list.insert: with three children, 10 adds at the end
        // and -1 goes before the last child. It takes its own reference to the entry.
        capi::check_status(PyList_Insert(children.get(), at, entry.get()));
    }

    // A source that is not a Render is stored as a child but gets no dependency link. For a
    // Render, this node lists the source in depends_on_list, and add_parent is given the child
    // first and this node second. A failed insert above means that no link is made.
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
    // Options count from the left: with n = 1 only focus is read from the struct, main stays True
    // and index stays None. A null pointer or n = 0 gives all three defaults, and members beyond n
    // are not read.
    if (options) {
        if (options->n > 0) focus = options->focus;
        if (options->n > 1) main = options->main;
        if (options->n > 2) index = options->index;
    }
    // Changes only when an override answers with an integer. The built-in path and every failure
    // leave it at 0.
    int result = 0;
    capi::report_failure(k.context, [&] {
        if (!skip_dispatch) {
            if (owned override = capi::find_override(as_object(self), &RenderType, *k.name)) {
                // The override gets all five arguments by position, even those the caller left
                // out, so its signature must accept them.
                owned args = capi::tuple_of(source, pos, focus, main, index);
                owned answer = capi::call_tuple(override.get(), args.get());
                result = capi::to_int<int>(answer.get());
                return;
            }
        }
        blit_steps(self, source, pos, focus, main, index, k.place);
    });
    return result;
}

// The three slots differ only in the table row they pass, since a plain function pointer has no
// room to carry the kind.
int blit(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options) {
    return blit_operation(self, source, pos, skip_dispatch, options, blit_kinds[0]);
}
int subpixel_blit(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options) {
    return blit_operation(self, source, pos, skip_dispatch, options, blit_kinds[1]);
}
int absolute_blit(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options) {
    return blit_operation(self, source, pos, skip_dispatch, options, blit_kinds[2]);
}

// Script form of the three slots. Kind picks the method name and the slot, and uses the same
// numbering as blit_kinds.
template <int Kind>
owned py_blit(Render* self, PyObject* args, PyObject* kwds) {
    static constexpr const char* method_names[] = {"blit", "subpixel_blit", "absolute_blit"};
    auto [source, pos, focus, main, index] =
        capi::parse(method_names[Kind], args, kwds, {"source", "pos", "focus", "main", "index"},
                    capi::defaults(Py_True, Py_True, Py_None));
    // Parsing and this check run outside the reporting in blit_operation, so their errors reach
    // the script caller. Errors from the blit itself are reported and the call returns 0.
    capi::check_argument_type(pos, "pos", &PyTuple_Type, capi::none_is::allowed);
    RenderBlitOptions options{3, focus, main, index};
    auto slot = Kind == 0 ? &blit : Kind == 1 ? &subpixel_blit : &absolute_blit;
    // skip_dispatch is 1 because a script override usually reaches this method by calling its base
    // class. Dispatching again would find the same override and recurse without end. The options
    // count is 3 since parse has already filled in the defaults.
    return capi::py_int(slot(self, source, pos, 1, &options));
}

// ------------------------------------------------------------ other methods

owned get_size(Render* self) { return capi::tuple_of(self->width, self->height); }

// Pickling is refused in developer mode. Otherwise the state is an empty dict, so none of the
// node's fields, such as its children or surfaces, go into the pickle.
owned getstate(Render*) {
    owned developer = this_module.lookup("tavik.config.developer");
    if (capi::truth(developer.get())) capi::raise(PyExc_Exception, "Can't pickle a Render.");
    return capi::check(PyDict_New());
}

// Counterpart of getstate: the state carries nothing, so it is dropped and the fields are left as
// they are.
owned setstate(Render*, PyObject*) { return capi::none(); }

// Made once by init_body and kept for the life of the process; render_repr borrows it.
PyObject* repr_format;  // "<{}Render {:x} of {!r}>"

// A killed node at address 0x7f10 whose render_of prints as [d] gives "<dead Render 7f10 of [d]>".
// The prefix carries its own space, so a live node gets no double space. The address is passed as
// an integer because the x format needs one.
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

// Incomplete until add_type in init_body attaches the methods, fields and native table. The node
// takes part in garbage collection because parents and children refer to each other, and such
// cycles are not freed by reference counts alone.
PyTypeObject RenderType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.display.render.Render",
    .tp_basicsize = sizeof(Render),
    .tp_dealloc = render_gc::dealloc,
    .tp_repr = render_repr,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = render_gc::traverse,
    .tp_clear = render_gc::clear,
    .tp_init = render_init,
    .tp_new = render_new,
};

// Goes through the type call, so render_new and render_init both run and the node is registered in
// live_renders like one made from script. The sizes end up in single precision.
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
// Takes the slot and the text from one token, so they cannot disagree: NAME(blit) becomes {
// &names.blit, "blit" }.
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
        NAME(is_pixel_opaque),
        NAME(take_focuses),
        NAME(focus_at_point),
        NAME(get_size),
        NAME(mark),
        NAME(depends_on_list),
    };
#undef NAME
    // Adding a name to interned_names without a row here stops the build, which would otherwise
    // leave a null slot to be found at run time.
    static_assert(std::size(table) * sizeof(PyObject*) == sizeof(interned_names));
    // Filled slots are skipped, so a repeated initialisation keeps the existing strings and any
    // pointers to them stay valid. release hands the reference to the slot, which holds it from
    // then on.
    for (const entry& e : table)
        if (!*e.slot) *e.slot = capi::check(PyString_InternFromString(e.text)).release();
}

// Order matters here: the module must be bound before its globals are read back, the names
// interned before anything uses them, and the Matrix types imported before IDENTITY is made.
void init_body(PyObject* module) {
    this_module.bind(module);
    capi::bind_builtins(module);
    intern_names();
    if (!repr_format) repr_format = capi::py_str("<{}Render {:x} of {!r}>").release();

    capi::publish(module, tavik::display::published::render, &render_entry);

    // Filled by position, so the order must match RenderVtable. render_new stores the address of
    // this table in each node, hence it is complete before the type is added to the module.
    render_vtable = {&blit, &subpixel_blit, &absolute_blit};
    capi::add_type(
        module, "Render", &RenderType,
        {.methods = render_methods, .vtable = &render_vtable, .fields = render_fields, .named_field_frames = true});

    matrix_types = import_matrix_types();

    // The module's statements, in order.
    owned matrix_names = capi::tuple_of("Matrix", "Matrix2D");
    // Puts the matrix classes among the module's script-visible globals. Native checks use
    // matrix_types instead, so rebinding these names does not affect them.
    owned matrix_module = capi::import_relative(module, "tavik.display.matrix", matrix_names.get());
    capi::add(module, "Matrix", capi::import_from(matrix_module.get(), "Matrix"));
    capi::add(module, "Matrix2D", capi::import_from(matrix_module.get(), "Matrix2D"));
    capi::add(module, "collections", capi::import_relative(module, "collections"));
    // The global is called gorble although the module imported is gorble_sdl2; lookups through
    // this module must use the shorter name.
    capi::add(module, "gorble", capi::import_relative(module, "gorble_sdl2"));
    capi::add(module, "threading", capi::import_relative(module, "threading"));
    capi::add(module, "tavik", capi::import_relative(module, "tavik"));
    capi::add(module, "gc", capi::import_relative(module, "gc"));
    capi::add(module, "math", capi::import_relative(module, "math"));

    owned threading = this_module.global(owned(capi::py_str("threading")).get());
    capi::add(module, "blit_lock", capi::call_method(threading.get(), "Condition"));
    owned collections = this_module.global(owned(capi::py_str("collections")).get());
    owned defaultdict = capi::getattr(collections.get(), "defaultdict");
    // A defaultdict of dict: reading a missing key creates and stores an empty inner dict, so
    // users of the cache need not make one first.
    capi::add(module, "render_cache", capi::call(defaultdict.get(), reinterpret_cast<PyObject*>(&PyDict_Type)));
    capi::add(module, "redraw_queue", capi::check(PyList_New(0)));
    capi::add(module, "screen_render", capi::none());
    // The new list is in place before the old one is released. On a repeated initialisation that
    // release can destroy nodes and run script code, which must not find a freed list here.
    Py_XDECREF(std::exchange(state.live_renders, capi::check(PyList_New(0)).release()));
    state.frame_time = 0.0;
    capi::add(module, "per_frame", capi::py_bool(false));
    capi::add(module, "sizing", capi::py_bool(false));
    capi::add(module, "models", capi::py_bool(false));
    state.render_depth = 0;
    capi::add(module, "render_st", capi::py_float(0.0));
    capi::add(module, "render_at", capi::py_float(0.0));
    state.render_is_ready = false;
    capi::add(module, "render_width", capi::py_int(0));
    capi::add(module, "render_height", capi::py_int(0));

    // Matrix2D(1, 0, 0, 1) leaves x and y unchanged. All nodes that use the global share this one
    // object.
    owned one = capi::py_int(1), zero = capi::py_int(0);
    capi::add(
        module, "IDENTITY",
        capi::call(reinterpret_cast<PyObject*>(matrix_types.matrix2d), one.get(), zero.get(), zero.get(), one.get()));
    owned sentinel = this_module.lookup("tavik.object.Sentinel");
    capi::add(module, "Modal", capi::call(sentinel.get(), owned(capi::py_str("Modal")).get()));
    const char* operations[] = {"BLIT", "DISSOLVE", "IMAGEDISSOLVE", "PIXELLATE", "FLATTEN"};
    // The position in the array is the value, so the order must match RenderOperation: BLIT is 0
    // and FLATTEN is 4. construct reads BLIT from the module, so no Render can be made before this
    // loop has run.
    for (int i = 0; i < 5; i++) capi::add(module, operations[i], capi::py_int(i));

    // Gives the existing method render_to_texture the second name gorble_surface. The method has
    // to be on the type already, so this follows add_type.
    capi::add_alias(&RenderType, "gorble_surface", "render_to_texture");
    define_canvas(module);
}

}  // namespace
}  // namespace tavik::display::render_module

// Python 2 finds a module's entry point by name, "init" plus the last part of the dotted module
// name, so this function must stay outside the namespaces and be renamed along with the module.
PyMODINIT_FUNC initrender() {
    capi::init_module("tavik.display.render", tavik::display::render_module::module_methods,
                      tavik::display::render_module::init_body);
}
