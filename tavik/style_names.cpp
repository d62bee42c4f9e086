// tavik.style's names and table of styles: the printable name of a style,
// and finding (or making) the style a name stands for, through its parents.
#include "tavik/style_module.h"

namespace tavik::style::style_module {
namespace {

[[noreturn]] void raise_missing(PyObject* name) {
    owned message = capi::remainder(capi::py_str("Style %r does not exist.").get(), name);
    raise_exception(message);
}

// The style stored under (name,), or a new one made from the parent that
// find_parent gives, stored there before it is returned.
template <class F>
owned find_or_make(PyObject* name, F find_parent) {
    owned key = capi::tuple_of(name);
    owned found = get_or_none(this_module.global("styles").get(), key.get());
    if (!found.is_none()) return found;
    owned parent = find_parent();
    owned style = make_style(parent.get(), key.get());
    set_item(this_module.global("styles").get(), key.get(), style.get());
    return style;
}

}  // namespace

owned style_name_to_string(PyObject* name) {
    if (name == Py_None) return capi::py_str("anonymous style");
    owned text = capi::plus(capi::py_str("style ").get(), item(name, 0).get());
    Py_ssize_t n = capi::length(name);
    // A string is joined with its parts once, at the end: adding each part
    // would copy the whole text again for every part.  Only a text of some
    // other type takes them by its own addition.
    owned pieces = capi::check(PyList_New(0));
    for (Py_ssize_t i = 1; i < n; i++) {
        owned part = format("['{}']", item(name, i).get());
        if (PyString_CheckExact(text.get()) || PyUnicode_CheckExact(text.get())) {
            if (PyList_GET_SIZE(pieces.get()) == 0) capi::append(pieces.get(), text.get());
            capi::append(pieces.get(), part.get());
        } else {
            text = capi::plus(text.get(), part.get());
        }
    }
    if (PyList_GET_SIZE(pieces.get()) == 0) return text;
    // str.join gives unicode when the text is, decoding the parts as the
    // addition would.
    return capi::call_method(capi::py_str("").get(), "join", pieces.get());
}

owned printable_name(PyObject* name) { return capi::call(this_module.global("style_name_to_string").get(), name); }

owned get_tuple_name(PyObject* s) {
    if (is_style(s)) return owned::borrow(as_style(s)->name);
    if (PyTuple_Check(s) || s == Py_None) return owned::borrow(s);
    return capi::tuple_of(s);
}

owned make_style(PyObject* parent, PyObject* name) {
    return capi::call_with_keywords(this_module.global("Style").get(), {{"name", name}}, parent);
}

owned get_style(PyObject* name) {
    return find_or_make(name, [name] {
        capi::recursion_guard scope(" while finding a style's parents");
        auto parts = capi::unpack<3>(capi::call_method(name, "partition", constants.underscore).get());
        if (!capi::truth(parts[2].get())) raise_missing(name);
        owned parent_name = parts[2];
        if (!capi::truth(parts[0].get())) {
            owned rest = capi::check(PySequence_GetSlice(name, 1, PY_SSIZE_T_MAX));
            parts = capi::unpack<3>(capi::call_method(rest.get(), "partition", constants.underscore).get());
            if (!capi::truth(parts[2].get())) raise_missing(name);
            parent_name = capi::plus(constants.underscore, parts[2].get());
        }
        owned parent = capi::or_null([&] { return get_style(parent_name.get()); });
        if (!parent) raise_missing(name);
        return parent;
    });
}

// Like get_style, but a name without a derived parent inherits "default".
owned get_or_create_style(PyObject* name) {
    return find_or_make(name, [name] {
        capi::recursion_guard scope(" while creating a style's parents");
        auto parts = capi::unpack<3>(capi::call_method(name, "partition", constants.underscore).get());
        if (!capi::truth(parts[0].get()) || !capi::truth(parts[2].get())) return owned::borrow(constants.default_name);
        return get_or_create_style(parts[2].get());
    });
}

owned get_full_style(PyObject* name) {
    owned found = get_or_none(this_module.global("styles").get(), name);
    if (!found.is_none()) return found;
    owned style = get_style(item(name, 0).get());
    Py_ssize_t n = capi::length(name);
    for (Py_ssize_t i = 1; i < n; i++) style = subscript(style.get(), item(name, i).get());
    return style;
}

}  // namespace tavik::style::style_module
