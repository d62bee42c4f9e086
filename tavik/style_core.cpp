// tavik.style's StyleCore type: construction and collection, the methods
// and fields script code reaches, and the prediction visitors.
#include "tavik/style_module.h"

#include "capi/gc_fields.h"

#include <iterator>
#include <utility>

namespace tavik::style::style_module {
namespace {

// A style's properties are a list of dictionaries, so a single assignment is stored as a
// dictionary of its own. Appended last, it reaches fill_cache with the highest priority number:
// the first dictionary gets 1, the second 9, the third 17.
owned one_entry_dict(PyObject* key, PyObject* value) {
    owned d = capi::check(PyDict_New());
    capi::set_dict_item(d.get(), key, value);
    return d;
}

// Takes an index relative to the current prefix. The zero keeps dispatch on, so a script override
// of _get is found and called before the built-in lookup.
owned vtable_get(StyleCore* self, int index) { return capi::check(self->vtab->_get(self, index, 0)); }

// Takes a full slot, whatever the current prefix. get_unoffset subtracts prefix_offset and get
// adds it back: with an offset of P, slot 150 is passed on as 150 - P and looked up as 150 again.
owned vtable_get_unoffset(StyleCore* self, int slot) { return capi::check(self->vtab->_get_unoffset(self, slot, 0)); }

// ---------------------------------------------------------- construction

// The object fields, in the order collection visits and clears them.
constexpr PyObject* StyleCore::*object_fields[] = {&StyleCore::name,       &StyleCore::parent, &StyleCore::properties,
                                                   &StyleCore::prefix,     &StyleCore::help,   &StyleCore::parent_style,
                                                   &StyleCore::left_parent};
using style_gc = capi::gc_fields<StyleCore, object_fields>;

// The vtable pointer is set here and not in __init__, as lookups go through it even when a
// subclass never runs __init__. The object fields start as None, which is why the code below tests
// for Py_None, and why properties may still be None when a method wants to append.
PyObject* style_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<StyleCore>(type, [](StyleCore* self) {
        self->vtab = &style_vtable;
        style_gc::set_none(self);
    });
}

int style_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [parent, properties, name, help, heavy] =
            capi::parse("__init__", args, kwds, {"parent", "properties", "name", "help", "heavy"}, 1);
        StyleCore* self = as_style(o);
        // prefix and prefix_offset are a pair and must agree from the start: set_prefix returns
        // early when the name is unchanged and would not correct the offset.
        set_field(self->prefix, owned::borrow(constants.states[tavik::style::insensitive]));
        self->prefix_offset = 0;
        set_field(self->properties, capi::check(PyList_New(0)));
        if (properties && capi::truth(properties)) {
            // An exact dict goes into the list as the same object, so the caller's later changes
            // to it are seen here. Anything else, a dict subclass included, is converted, because
            // fill_cache refuses entries that are not exact dicts.
            owned d = PyDict_CheckExact(properties) ? owned::borrow(properties)
                                                    : capi::call(reinterpret_cast<PyObject*>(&PyDict_Type), properties);
            append(self->properties, d.get());
            // Prints the stack of whoever builds a style with this property set to False, then
            // carries on. The test is for the False object itself, so a value of 0 does not
            // trigger it.
            if (capi::truth(d.get()) && contains(d.get(), constants.insensitive_child) &&
                subscript(d.get(), constants.insensitive_child).get() == Py_False) {
                owned traceback = capi::import_module("traceback");
                capi::call_method(traceback.get(), "print_stack");
            }
        }
        // The parent is kept as a tuple name, not as a reference to a style. build_style looks the
        // name up, so a parent can be defined or replaced after its child is made.
        set_field(self->parent, get_tuple_name(parent));
        set_field(self->name, owned::borrow(name ? name : Py_None));
        set_field(self->help, owned::borrow(help ? help : Py_None));
    });
}

// Long chains of styles are released without deep C recursion.
void style_dealloc(PyObject* o) noexcept {
    style_gc::dealloc_with(o, [o] {
        // A style can die while an error is on its way to a handler. That error is set aside here,
        // so that script code run by the released values neither sees nor replaces it.
        capi::keep_exception kept;
        // Released values may run script code; the style must not die twice.
        ++o->ob_refcnt;
        unbuild_style(as_style(o));
        // unbuild_style returns at once when built is 0, so the cache is also released by a call
        // of its own. After a real unbuild the pointer is already null and this does nothing.
        release_cache(as_style(o));
        // A plain decrement, since Py_DECREF would reach zero and start the deallocation a second
        // time.
        --o->ob_refcnt;
    });
}

// The cache takes part in collection: a cached value that refers back to
// its style is a cycle like any other.
int style_traverse(PyObject* o, visitproc visit, void* arg) noexcept {
    // The parameters must be called visit and arg: the Py_VISIT macro uses those names, skips null
    // slots and returns from the lambda when a visit gives a nonzero result.
    return style_gc::traverse_with(o, visit, arg, [o](visitproc visit, void* arg) {
        StyleCore* self = as_style(o);
        // A style that is not built, or that has no properties of its own, has no cache.
        if (self->cache)
            for (int i = 0; i < slot_count; i++) Py_VISIT(self->cache[i]);
        return 0;
    });
}

// The cache and the built flag go together. If built stayed set, a later lookup would take the
// missing cache to mean that the style sets nothing itself, and would pass over its properties
// instead of building them again.
int style_clear(PyObject* o) noexcept {
    return style_gc::clear_with(o, [o] {
        release_cache(as_style(o));
        as_style(o)->built = 0;
    });
}

// ---------------------------------------------------------- script methods

int index_argument(PyObject* index) { return capi::to_int<int>(index); }

// The index is relative to the current prefix, so the range check is made on the sum with
// prefix_offset. lookup_slot indexes the cache array without a check and relies on this one.
owned script_get(StyleCore* self, PyObject* index) {
    int i = index_argument(index);
    long slot = static_cast<long>(i) + self->prefix_offset;
    // At offset 0, the indexes -1 and 576 are both refused. At a higher offset -1 is accepted, as
    // it names the last slot of the block before.
    if (slot < 0 || slot >= slot_count)
        capi::raise_format(PyExc_ValueError,
                           "Argument 'index' is out of range: %d at state offset %d is not one of the 576 slots", i,
                           self->prefix_offset);
    // The 1 skips the search for an override: a script _get that calls this base method would
    // otherwise be called again without end.
    return capi::check(get(self, i, 1));
}

// Takes a full slot, so the range check needs no offset. A script override of _get still sees the
// call, with an index relative to the current prefix, which is negative for slots before the
// current block.
owned script_get_unoffset(StyleCore* self, PyObject* index) {
    int slot = index_argument(index);
    if (slot < 0 || slot >= slot_count)
        capi::raise_format(PyExc_ValueError, "Argument 'index' is out of range: %d is not one of the 576 slots", slot);
    // Straight to the lookup: a script override of _get_unoffset that
    // calls this method must not come back to itself.
    return capi::check(self->vtab->_get(self, slot - self->prefix_offset, 0));
}

// Changing the prefix needs no rebuild. The cache holds the slots of every state side by side, and
// the prefix only chooses the block that _get reads.
owned set_prefix(StyleCore* self, PyObject* prefix) {
    if (capi::holds(prefix, self->prefix, Py_EQ)) return capi::none();
    set_field(self->prefix, owned::borrow(prefix));
    for (int block = 0; block < tavik::style::state_count; block++) {
        if (capi::holds(prefix, constants.states[block], Py_EQ)) {
            // Each state owns property_count slots in a row, so state 2 starts at 2 *
            // property_count. A prefix that matches no state leaves the offset as it was.
            self->prefix_offset = block * property_count;
            break;
        }
    }
    return capi::none();
}

// The first slot of the current state's block; adding a property index gives the slot that
// _get_unoffset expects.
owned get_offset(StyleCore* self) { return capi::py_int(self->prefix_offset); }

// The address comes from the script builtins id and hex, so it reads as script code would print
// it. A parent of None or an empty tuple gives the short form without the "is" part.
owned style_repr_text(StyleCore* self) {
    owned identity = capi::call(capi::builtin("id").get(), as_object(self));
    owned hex = capi::call(capi::builtin("hex").get(), identity.get());
    owned name = printable_name(self->name);
    if (capi::truth(self->parent)) {
        owned parent = printable_name(self->parent);
        return format("<{} is {} @ {}>", name.get(), parent.get(), hex.get());
    }
    return format("<{} @ {}>", name.get(), hex.get());
}

// The interpreter calls this through a C function pointer, which no C++ exception may cross. guard
// turns a thrown error into a null result with the Python error set; the other slot functions here
// follow the same pattern.
PyObject* style_repr(PyObject* self) noexcept {
    return capi::guard([&] { return style_repr_text(as_style(self)); });
}

// Every assignment appends a dictionary; only style property names pass.
int style_setattro(PyObject* o, PyObject* name, PyObject* value) noexcept {
    return capi::guard_status([&] {
        StyleCore* self = as_style(o);
        // The interpreter passes a null value for a del statement. It is sent on by method name,
        // so a script override of delattr takes part.
        if (!value) {
            capi::call_method(o, "delattr", name);
            return;
        }
        if (!contains(this_module.global("prefixed_all_properties").get(), name))
            raise_exception(format("Style property {} is not known.", name));
        if (self->properties == Py_None) capi::no_attribute("append");
        // Only the list changes. A style that is already built keeps answering from its cache
        // until it is unbuilt and built again.
        append(self->properties, one_entry_dict(name, value).get());
    });
}

// Asks the objects for "not equal", so a script class that defines __ne__ decides the answer
// itself.
bool differ(PyObject* a, PyObject* b) { return capi::holds(a, b, Py_NE); }

bool attribute_differs(PyObject* a, PyObject* b, const char* name) {
    return differ(capi::getattr(a, name).get(), capi::getattr(b, name).get());
}

// Two styles are equal when type, parent, name and properties all match; prefix, help and cache
// play no part. The type is compared first, so the attributes of an unrelated object are not read.
// Ordering operators get NotImplemented, which leaves them to the interpreter.
PyObject* style_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return capi::guard([&] {
        bool equal = self == other ||
            !(differ(reinterpret_cast<PyObject*>(Py_TYPE(self)), reinterpret_cast<PyObject*>(Py_TYPE(other))) ||
              attribute_differs(self, other, "parent") || attribute_differs(self, other, "name") ||
              attribute_differs(self, other, "properties"));
        if (op == Py_EQ) return capi::py_bool(equal);
        if (op == Py_NE) return capi::py_bool(!equal);
        return owned::borrow(Py_NotImplemented);
    });
}

// Finds or makes the style for one more index. With the name ("a",) and parent ("b",), key "x"
// gives the name ("a", "x") and the parent ("b", "x"). When that style is built, its parent_style
// is the second of these and its left_parent is ("a",), the name without its last part.
owned child(StyleCore* self, PyObject* key) {
    owned index = capi::tuple_of(key);
    owned child_name = capi::plus(self->name, index.get());
    owned styles = this_module.global("styles");
    owned found = get_or_none(styles.get(), child_name.get());
    // The style in the table is returned as it is, so indexing twice with equal keys gives the
    // same object and changes made through one are seen through the other.
    if (!found.is_none()) return found;
    // A style without a parent has no parent name to extend, so its children have no parent either
    // and inherit through left_parent alone.
    owned child_parent = self->parent == Py_None ? capi::none() : capi::plus(self->parent, index.get());
    owned style = make_style(child_parent.get(), child_name.get());
    set_item(styles.get(), child_name.get(), style.get());
    return style;
}

PyObject* style_subscript(PyObject* self, PyObject* key) noexcept {
    return capi::guard([&] { return child(as_style(self), key); });
}

// Reached through the C sequence protocol. The index becomes a Python integer, so it names the
// same child as the subscript form does.
PyObject* style_item(PyObject* self, Py_ssize_t i) noexcept {
    return capi::guard([&] { return child(as_style(self), capi::py_int(i).get()); });
}

// Indexing never fails, so iterating would make children without end.
PyObject* style_iter(PyObject* self) noexcept {
    return capi::guard([&]() -> owned { capi::not_iterable(Py_TYPE(self)); });
}

// Only the parent is passed on, so the copy has no name and no help text. StyleManager names it
// when it is assigned there. The global Style can be replaced by script code, so the result's type
// is checked before the cast.
owned copy(StyleCore* self) {
    owned result = capi::call(this_module.global("Style").get(), self->parent);
    capi::check_cast(result.get(), &StyleCoreType, capi::none_is::refused);
    set_field(as_style(result.get())->properties, capi::list_copy(self->properties));
    return result;
}

// The cache, the parent links and prefix_offset are left out because they can be worked out again:
// the first lookup builds the style, and set_prefix finds the offset. The state holds the style's
// own list, not a copy.
owned getstate(StyleCore* self) {
    owned state = capi::check(PyDict_New());
    capi::set_dict_item(state.get(), "properties", self->properties);
    capi::set_dict_item(state.get(), "prefix", self->prefix);
    capi::set_dict_item(state.get(), "name", self->name);
    capi::set_dict_item(state.get(), "parent", self->parent);
    return state;
}

owned state_item(PyObject* state, const char* key) { return subscript(state, capi::py_str(key).get()); }

}  // namespace

// Only an exact list or None is let in, as the C++ code reads the list with macros that do not
// check its type. The entries are not examined here; fill_cache checks each one during a build.
void set_properties(StyleCore* self, owned value) {
    capi::check_exact(value.get(), &PyList_Type, capi::none_is::allowed);
    set_field(self->properties, std::move(value));
}

namespace {

// The properties come first, so a value of the wrong type is refused before anything has changed.
// Parent and prefix go through the methods by name: an override in a subclass is honoured, the
// parent is turned into a tuple name, and prefix_offset is worked out from the prefix.
owned setstate(StyleCore* self, PyObject* state) {
    set_properties(self, state_item(state, "properties"));
    set_field(self->name, state_item(state, "name"));
    owned set_parent_method = capi::getattr(as_object(self), "set_parent");
    capi::call(set_parent_method.get(), state_item(state, "parent").get());
    owned set_prefix_method = capi::getattr(as_object(self), "set_prefix");
    capi::call(set_prefix_method.get(), state_item(state, "prefix").get());
    return capi::none();
}

// Unlike attribute assignment, this does not check the name against the known properties. A name
// without a property function is stored and later skipped by fill_cache.
owned setattr_method(StyleCore* self, PyObject* args, PyObject* kwds) {
    auto [name, value] = capi::parse("setattr", args, kwds, {"property", "value"});
    if (self->properties == Py_None) capi::no_attribute("append");
    append(self->properties, one_entry_dict(name, value).get());
    return capi::none();
}

using capi::not_iterable;

// Removes the name from every dictionary that has it, since an older entry would otherwise show
// through once the newest was gone. A name found nowhere is not an error.
owned delattr_method(StyleCore* self, PyObject* name) {
    if (self->properties == Py_None) not_iterable();
    // The list may shrink under script code; its length is read each step.
    owned dictionaries = owned::borrow(self->properties);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(dictionaries.get()); i++) {
        // Held while it is used: deleting the key can release a value whose script code takes this
        // dictionary out of the list.
        owned d = owned::borrow(PyList_GET_ITEM(dictionaries.get(), i));
        if (contains(d.get(), name)) capi::del_item(d.get(), name);
    }
    return capi::none();
}

// Only the name is stored. The parent_style link of a built style still points to the old parent
// until the style is unbuilt and built again.
owned set_parent(StyleCore* self, PyObject* parent) {
    set_field(self->parent, get_tuple_name(parent));
    return capi::none();
}

// A new list is made and the old one is not emptied, so whoever still holds the old list, such as
// a state from __getstate__, keeps its entries.
owned clear(StyleCore* self) {
    set_field(self->properties, capi::check(PyList_New(0)));
    return capi::none();
}

// The source's properties are copied by copy_properties, which makes a new list of new
// dictionaries, so later edits to one style do not reach the other. It is called through the
// module global, so set_properties still has to check what comes back.
owned take(StyleCore* self, PyObject* other) {
    owned source = is_style(other) ? owned::borrow(other) : get_style(other);
    owned properties = capi::getattr(source.get(), "properties");
    set_properties(self, capi::call(this_module.global("copy_properties").get(), properties.get()));
    return capi::none();
}

owned setdefault(StyleCore* self, PyObject* args, PyObject* kwds) {
    if (PyTuple_GET_SIZE(args) != 0)
        capi::raise_argument_count("setdefault", capi::count_is::exact, 0, 0, PyTuple_GET_SIZE(args));
    owned missing = capi::check(PyDict_New());
    const auto keywords = capi::keyword_items(kwds);
    // All the keywords are checked before anything else is done, so a bad one leaves the style
    // unchanged.
    for (const auto& [key, value] : keywords) {
        if (!PyString_Check(key.get()) && !PyUnicode_Check(key.get()))
            capi::raise_format(PyExc_TypeError, "%.200s() keywords must be strings", "setdefault");
    }
    for (const auto& [key, value] : keywords) capi::set_dict_item(missing.get(), key.get(), value.get());
    if (self->properties == Py_None) not_iterable();
    owned dictionaries = owned::borrow(self->properties);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(dictionaries.get()); i++) {
        owned d = owned::borrow(PyList_GET_ITEM(dictionaries.get(), i));
        // Names that are already set are struck from missing, not from the style, so the
        // dictionary being iterated does not change. With properties [{"xpos": 1}], the call
        // setdefault(xpos=5, ypos=2) appends only {"ypos": 2}.
        for (owned key : capi::iterate(d.get())) {
            if (contains(missing.get(), key.get())) capi::del_item(missing.get(), key.get());
        }
    }
    if (PyDict_Size(missing.get()) != 0) {
        // Tested again because comparing keys in the loop above can run script code that sets
        // properties to None.
        if (self->properties == Py_None) capi::no_attribute("append");
        append(self->properties, missing.get());
    }
    return capi::none();
}

// The argument is always copied, even when it is an exact dict, so the caller can go on using its
// own. Names are not checked here.
owned add_properties(StyleCore* self, PyObject* p) {
    if (self->properties == Py_None) capi::no_attribute("append");
    owned d = capi::call(reinterpret_cast<PyObject*>(&PyDict_Type), p);
    append(self->properties, d.get());
    return capi::none();
}

// The order is that of the tuple get_placement returns, so callers that unpack it by position
// depend on it.
constexpr int placement_indexes[] = {property::xpos,    property::ypos,    property::xanchor, property::yanchor,
                                     property::xoffset, property::yoffset, property::subpixel};

owned get_placement(StyleCore* self) {
    owned result = capi::check(PyTuple_New(std::size(placement_indexes)));
    // PyTuple_SET_ITEM takes over the reference, hence the release. If a lookup fails part way,
    // the tuple is dropped with its remaining items null, which its deallocation allows for.
    for (std::size_t i = 0; i < std::size(placement_indexes); i++)
        PyTuple_SET_ITEM(result.get(), i, vtable_get(self, placement_indexes[i]).release());
    return result;
}

// The visitors' tables, made once at import.
PyObject* block_offsets;
// Each of these tuples holds property indexes within one state's block, to which visit adds the
// block offsets. They are null until make_visit_tables has run.
PyObject* window_indexes;
PyObject* bar_indexes;
PyObject* frame_indexes;

owned int_tuple(std::initializer_list<int> values) {
    owned t = capi::check(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    Py_ssize_t i = 0;
    for (int v : values) PyTuple_SET_ITEM(t.get(), i++, capi::py_int(v).release());
    return t;
}

// Looks at the listed properties in every state, not just the current one: two offsets and three
// indexes make six lookups. None is left out, but a value found in several states is passed to pd
// once for each. An error from pd ends the walk.
void visit(StyleCore* self, PyObject* indexes, PyObject* pd) {
    for (Py_ssize_t b = 0; b < PyTuple_GET_SIZE(block_offsets); b++) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(indexes); i++) {
            owned sum = capi::plus(PyTuple_GET_ITEM(block_offsets, b), PyTuple_GET_ITEM(indexes, i));
            owned value = vtable_get_unoffset(self, capi::to_int<int>(sum.get()));
            if (!value.is_none()) capi::call(pd, value.get());
        }
    }
}

owned visit_window(StyleCore* self, PyObject* pd) {
    visit(self, window_indexes, pd);
    return capi::none();
}

owned visit_bar(StyleCore* self, PyObject* pd) {
    visit(self, bar_indexes, pd);
    return capi::none();
}

owned visit_frame(StyleCore* self, PyObject* pd) {
    visit(self, frame_indexes, pd);
    return capi::none();
}

// ---------------------------------------------------------- field accessors

int properties_set(PyObject* self, PyObject* value, void*) noexcept {
    // Deleting the field arrives as a null value and is stored as None; anything else must pass
    // the list check in set_properties.
    return capi::guard_status([&] { set_properties(as_style(self), owned::borrow(value ? value : Py_None)); });
}

// Any object; deleting a field stores None.  Setting the properties
// rebuilds what they feed.
constexpr capi::field properties_field = capi::member<&StyleCore::properties, capi::any_object>("properties");
// Reading a style's attribute finds these fields in the usual way. Assigning goes to
// style_setattro instead, which takes the name for a style property and does not consult this
// table.
const capi::field style_fields[] = {
    capi::member<&StyleCore::name, capi::any_object>("name"),
    capi::member<&StyleCore::parent, capi::any_object>("parent"),
    capi::computed("properties", properties_field.get, properties_set),
    capi::member<&StyleCore::prefix, capi::any_object>("prefix"),
    capi::member<&StyleCore::help, capi::any_object>("help"),
};

// ---------------------------------------------------------- the types

PyMethodDef style_methods[] = {
    capi::method<&script_get>("_get",
                              "\n        Retrieves the property at `index` from this style or its parents.\n        "),
    capi::method<&script_get_unoffset>("_get_unoffset"),
    capi::method<&set_prefix>("set_prefix", "\n        Sets the style_prefix to `prefix`.\n        "),
    capi::method<&get_offset>("get_offset"),
    capi::method<&copy>("copy"),
    capi::method<&getstate>("__getstate__"),
    capi::method<&setstate>("__setstate__"),
    capi::method<&setattr_method>("setattr"),
    capi::method<&delattr_method>("delattr"),
    capi::method<&set_parent>("set_parent"),
    capi::method<&clear>("clear"),
    capi::method<&take>("take",
                        "\n        Takes the style properties from `other`, which may be a style name\n"
                        "        string or a style object.\n        "),
    capi::method<&setdefault>("setdefault",
                              "\n        This sets the default value of the given properties, if no more\n"
                              "        explicit values have been set.\n        "),
    capi::method<&add_properties>("add_properties",
                                  "\n        Adds the properties (which must be a dict) to this style.\n        "),
    capi::method<&get_placement>("get_placement",
                                 "\n        Returns a tuple giving the placement of the object.\n        "),
    capi::method<&visit_window>("_visit_window",
                                "\n        Predicts properties for a window.\n\n        `pd`\n"
                                "            The function that should be called to predict a displayable.\n        "),
    capi::method<&visit_bar>("_visit_bar",
                             "\n        Predicts properties for a window.\n\n        `pd`\n"
                             "            The function that should be called to predict a displayable.\n        "),
    capi::method<&visit_frame>("_visit_frame",
                               "\n        Predicts properties for a Frame.\n\n        `pd`\n"
                               "            The function that should be called to predict a displayable.\n        "),
    capi::method<&inspect>("inspect",
                           "\n        Inspects this style.\n\n"
                           "        Returns a list of (name, properties) pairs for each style, with only\n"
                           "        properties that affect the final result being in the properties\n"
                           "        list. Properties is a map from property name to value.\n        "),
    capi::end_of_methods,
};

PyMappingMethods style_mapping = {
    .mp_subscript = style_subscript,
};

// No length is defined, so len() fails and a negative index is passed to style_item unchanged.
PySequenceMethods style_sequence = {
    .sq_item = style_item,
};

}  // namespace

// Hashing is refused because equality depends on parent, name and properties, which can all change
// during a style's life. The type takes part in garbage collection, as parents and cached values
// can lead back to the style.
PyTypeObject StyleCoreType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.style.StyleCore",
    .tp_basicsize = sizeof(StyleCore),
    .tp_dealloc = style_dealloc,
    .tp_repr = style_repr,
    .tp_as_sequence = &style_sequence,
    .tp_as_mapping = &style_mapping,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_setattro = style_setattro,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = style_traverse,
    .tp_clear = style_clear,
    .tp_richcompare = style_richcompare,
    .tp_iter = style_iter,
    .tp_init = style_init,
    .tp_new = style_new,
};

namespace {

constexpr char init_doc[] =
    "\n"
    "        `parent`\n"
    "            The parent of this style. One of:\n"
    "\n"
    "            * A Style object.\n"
    "            * A string giving the name of a style.\n"
    "            * A tuple giving the name of an indexed style.\n"
    "            * None, to indicate there is no parent.\n"
    "\n"
    "        `properties`\n"
    "            A map from style property to its value.\n"
    "\n"
    "        `name`\n"
    "            If given, a tuple that will be the name of this style.\n"
    "\n"
    "        `help`\n"
    "            Help information for this style.\n"
    "\n"
    "        `heavy`\n"
    "            Ignored, but retained for compatibility.\n"
    "        ";

}  // namespace

void add_style_core_type(PyObject* module) {
    capi::add_type(module, "StyleCore", &StyleCoreType,
                   {.methods = style_methods, .vtable = &style_vtable, .fields = style_fields, .init_doc = init_doc});
}

// Must run before the first visitor call, since visit reads the tuples without a null check. The
// globals take over the references and keep the tuples alive between calls.
void make_visit_tables() {
    owned offsets = capi::check(PyTuple_New(tavik::style::state_count));
    for (int i = 0; i < tavik::style::state_count; i++)
        PyTuple_SET_ITEM(offsets.get(), i, capi::py_int(tavik::styledata::block_offsets[i]).release());
    block_offsets = offsets.release();
    window_indexes = int_tuple({property::background, property::child, property::foreground}).release();
    bar_indexes = int_tuple({property::fore_bar, property::aft_bar, property::thumb, property::thumb_shadow}).release();
    frame_indexes = int_tuple({property::child}).release();
}

}  // namespace tavik::style::style_module
