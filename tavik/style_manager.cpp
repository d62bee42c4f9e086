// tavik.style's module functions (build, rebuild, back up and restore the
// styles) and StyleManager, the object exported as `style` in the store.
#include "tavik/style_module.h"

#include <iterator>
#include <utility>

namespace tavik::style::style_module {

// ---------------------------------------------------------- module functions

namespace {

// The first parameter of these wrappers is the self that the interpreter passes to a module
// function; it is not needed, as the styles are in a module global.
owned script_get_style(PyObject*, PyObject* name) { return get_style(name); }
owned script_get_or_create_style(PyObject*, PyObject* name) { return get_or_create_style(name); }
owned script_get_full_style(PyObject*, PyObject* name) { return get_full_style(name); }
owned script_get_tuple_name(PyObject*, PyObject* s) { return get_tuple_name(s); }
owned script_style_name_to_string(PyObject*, PyObject* name) { return style_name_to_string(name); }

// The check has to come before as_style, a bare cast after which build_style and unbuild_style
// read and write the object's fields directly.
StyleCore* style_argument(PyObject* s) {
    capi::check_argument_type(s, "s", &StyleCoreType, capi::none_is::refused);
    return as_style(s);
}

owned script_build_style(PyObject*, PyObject* s) {
    build_style(style_argument(s));
    return capi::none();
}

// The next lookup on an unbuilt style builds it again, so this is enough to make a changed style
// show its new values.
owned script_unbuild_style(PyObject*, PyObject* s) {
    unbuild_style(style_argument(s));
    return capi::none();
}

// The suffix goes on the first part of the name only, and the other parts are applied as indexes.
// With the suffix "_text", the name ("a", "x") becomes the style ("a_text",) indexed by "x". The
// default is used only when style is None.
owned get_text_style(PyObject*, PyObject* args, PyObject* kwds) {
    auto [style, default_style] = capi::parse("get_text_style", args, kwds, {"style", "default"});
    owned name = get_tuple_name(style == Py_None ? default_style : style);
    owned start = capi::plus(item(name.get(), 0).get(), constants.text_suffix);
    owned result = get_full_style(capi::tuple_of(start.get()).get());
    Py_ssize_t n = capi::length(name.get());
    // Each step goes through the style's own indexing, so an indexed text style that does not
    // exist yet is created and entered in the table.
    for (Py_ssize_t i = 1; i < n; i++) result = subscript(result.get(), item(name.get(), i).get());
    return result;
}

// The table is emptied in place and not replaced, so code that holds a reference to it sees the
// change as well.
owned reset(PyObject*) {
    capi::call_method(this_module.global("styles").get(), "clear");
    return capi::none();
}

// The table can be reached from script code, so each value is checked before it is cast to a
// style.
StyleCore* table_style(PyObject* value) {
    capi::check_cast(value, &StyleCoreType, capi::none_is::refused);
    return as_style(value);
}

// The callbacks run first because they may add or change styles. Then all styles are unbuilt
// before the first is built. build_style returns at once on a parent that is already built, so
// with the two passes mixed, a new loop of parents could stop at a style still built from before
// and go unnoticed.
owned build_styles(PyObject*) {
    owned config = capi::getattr(this_module.global("tavik").get(), "config");
    for (owned callback : capi::iterate(capi::getattr(config.get(), "build_styles_callbacks").get())) {
        capi::call(callback.get());
    }
    owned before = capi::call_method(this_module.global("styles").get(), "values");
    for (Py_ssize_t i = 0; i < capi::length(before.get()); i++) unbuild_style(table_style(item(before.get(), i).get()));
    // The values are read again, as releasing cached values in the first pass can run script code
    // that changes the table. Both passes walk a list taken beforehand, so the table may grow
    // meanwhile; a parent created during the second pass is built by its child's build.
    owned after = capi::call_method(this_module.global("styles").get(), "values");
    for (Py_ssize_t i = 0; i < capi::length(after.get()); i++) build_style(table_style(item(after.get(), i).get()));
    return capi::none();
}

// The order matters: the styles are built first, the screens are then marked as not prepared and
// prepared again, and the interaction is restarted last, when both are ready.
owned rebuild(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("rebuild", args, kwds, {"prepare_screens"}, 0);
    capi::call(this_module.global("build_styles").get());
    owned tavik = this_module.global("tavik");
    owned display = capi::getattr(tavik.get(), "display");
    capi::setattr(capi::getattr(display.get(), "screen").get(), "prepared", Py_False);
    owned context = capi::call(capi::getattr(capi::getattr(tavik.get(), "game").get(), "context").get());
    // During the init phase the screens are only marked as not prepared; preparing them is left
    // for later.
    if (!capi::truth(capi::getattr(context.get(), "init_phase").get())) {
        owned screen = capi::getattr(capi::getattr(tavik.get(), "display").get(), "screen");
        capi::call(capi::getattr(screen.get(), "prepare_screens").get());
    }
    capi::call(capi::getattr(capi::getattr(tavik.get(), "exports").get(), "restart_interaction").get());
    return capi::none();
}

// The list and its dictionaries are new, while the property values in them are shared with the
// original.
owned copy_properties(PyObject*, PyObject* p) {
    owned result = capi::check(PyList_New(0));
    for (owned d : capi::iterate(p)) {
        append(result.get(), capi::call(reinterpret_cast<PyObject*>(&PyDict_Type), d.get()).get());
    }
    return result;
}

// Maps each style's name to a pair of its parent and a copy of its properties, the form restore
// unpacks. The copy keeps later assignments to the style out of the backup. Prefix and help are
// not saved.
owned backup(PyObject*) {
    owned result = capi::check(PyDict_New());
    for (owned entry : capi::iterate(capi::call_method(this_module.global("styles").get(), "iteritems").get())) {
        auto [key, style] = capi::unpack<2>(entry.get());
        owned parent = capi::getattr(style.get(), "parent");
        owned properties =
            capi::call(this_module.global("copy_properties").get(), capi::getattr(style.get(), "properties").get());
        set_item(result.get(), key.get(), capi::tuple_of(parent.get(), properties.get()).get());
    }
    return result;
}

owned restore(PyObject*, PyObject* o) {
    owned styles = this_module.global("styles");
    // In Python 2 keys() gives a separate list, so entries can be deleted from the table during
    // the loop.
    owned keys = capi::call_method(styles.get(), "keys");
    for (Py_ssize_t i = 0; i < capi::length(keys.get()); i++) {
        owned key = item(keys.get(), i);
        if (!contains(o, key.get())) capi::del_item(styles.get(), key.get());
    }
    for (owned entry : capi::iterate(capi::call_method(o, "iteritems").get())) {
        auto [key, value] = capi::unpack<2>(entry.get());
        // Walks to the style one part at a time: ("a", "x") gets or creates "a" and then indexes
        // it with "x". Missing styles on the way are created, so the entries can come in any
        // order. A style that still exists is changed in place, and references to it stay valid.
        owned style = get_or_create_style(item(key.get(), 0).get());
        table_style(style.get());
        Py_ssize_t n = capi::length(key.get());
        for (Py_ssize_t i = 1; i < n; i++) {
            style = subscript(style.get(), item(key.get(), i).get());
            table_style(style.get());
        }
        auto [parent, properties] = capi::unpack<2>(value.get());
        capi::call_method(style.get(), "clear");
        capi::call_method(style.get(), "set_parent", parent.get());
        // Copied again, so that changes to the restored style do not reach the backup and it can
        // be restored more than once. Caches are not touched here; styles already built need
        // build_styles to show the restored values.
        set_properties(as_style(style.get()),
                       capi::call(this_module.global("copy_properties").get(), properties.get()));
    }
    return capi::none();
}

// ---------------------------------------------------------- StyleManager
// Its methods are plain functions of the class that count self among their
// arguments, as the messages show.

owned manager_setattr(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name, value] = capi::parse("__setattr__", args, kwds, {"self", "name", "value"});
    // An object that is not a style but says it is compatible goes into the instance dictionary.
    // Ordinary attribute lookup finds it there, so the style table is not involved.
    if (!is_style(value)) {
        owned compatible = capi::getattr_or_null(value, "_is_style_compat");
        if (compatible && capi::truth(compatible.get())) {
            set_item(capi::getattr(self, "__dict__").get(), name, value);
            return capi::none();
        }
        raise_exception(capi::py_str("Value is not a style."));
    }
    owned key = capi::tuple_of(name);
    // Only a style without a name takes this one. A style assigned under a second name keeps its
    // first, and both keys lead to the same object.
    if (as_style(value)->name == Py_None) set_field(as_style(value)->name, key);
    set_item(this_module.global("styles").get(), key.get(), value);
    return capi::none();
}

// As __getattr__ this runs only after ordinary lookup has failed, so a style called "create" is
// hidden by the method of that name. Under its other name, __getitem__, it is called directly and
// does reach such a style.
owned manager_getattr(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name] = capi::parse("__getattr__", args, kwds, {"self", "name"});
    return get_style(name);
}

owned manager_create(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name, parent, description] =
        capi::parse("create", args, kwds, {"self", "name", "parent", "description"}, capi::defaults(Py_None));
    // The style is made without a name; the item assignment below ends in manager_setattr, which
    // names it and enters it in the table.
    owned style = capi::call_with_keywords(this_module.global("Style").get(), {{"help", description}}, parent);
    set_item(self, name, style.get());
    return capi::none();
}

// The function is looked up in tavik.style at the time of the call, so a replacement installed
// there is the one that runs.
owned manager_rebuild(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("rebuild", args, kwds, {"self"});
    owned style_module = capi::getattr(this_module.global("tavik").get(), "style");
    capi::call(capi::getattr(style_module.get(), "rebuild").get());
    return capi::none();
}

// The table's keys are tuples. A tuple argument is found by the first test and a plain string by
// the second, which wraps it: "a" is looked up as ("a",). Unlike get_style, this creates nothing.
owned manager_exists(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name] = capi::parse("exists", args, kwds, {"self", "name"});
    owned styles = this_module.global("styles");
    if (contains(styles.get(), name)) return capi::py_bool(true);
    return capi::py_bool(contains(styles.get(), capi::tuple_of(name).get()));
}

owned manager_get(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, name] = capi::parse("get", args, kwds, {"self", "name"});
    return PyTuple_Check(name) ? get_full_style(name) : get_style(name);
}

// These two stay out of manager_methods because make_style_manager enters each under two names.
// They must outlive the class, as Python's function objects keep a pointer to their PyMethodDef.
PyMethodDef manager_setattr_def = capi::method<&manager_setattr>("__setattr__");
PyMethodDef manager_getattr_def = capi::method<&manager_getattr>("__getattr__");
PyMethodDef manager_methods[] = {
    capi::method<&manager_create>("create", "\n        Deprecated way of creating styles.\n        "),
    capi::method<&manager_rebuild>("rebuild"),
    capi::method<&manager_exists>("exists", "\n        Returns `true` if name is a style.\n        "),
    capi::method<&manager_get>("get", "\n        Gets a style, which may be a name or a tuple.\n        "),
    capi::end_of_methods,
};

}  // namespace

owned make_style_manager() {
    owned cls = capi::make_class("tavik.style", "StyleManager", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)},
                                 "\n    The object exported as style in the store.\n    ", manager_methods);
    // Item access is attribute access: one method object under both names.
    for (auto [def, alias] :
         {std::pair{&manager_setattr_def, "__setitem__"}, std::pair{&manager_getattr_def, "__getitem__"}}) {
        // The method has to be added before its alias, which is made by looking it up under its
        // first name.
        capi::add_method(cls.get(), "tavik.style", def);
        capi::add_alias(reinterpret_cast<PyTypeObject*>(cls.get()), alias, def->ml_name);
    }
    return cls;
}

// ---------------------------------------------------------- module

PyMethodDef module_functions[] = {
    capi::method<&script_get_style>("get_style",
                                    "\n    Gets the style with `name`, which must be a string.\n\n"
                                    "    If the style doesn't exist, and it contains an underscore in it, creates\n"
                                    "    a new style that has as a parent the part after the first underscore, if\n"
                                    "    a parent with that name exists.\n    "),
    capi::method<&script_get_or_create_style>(
        "get_or_create_style",
        "\n    Like get_style, but if the style doesn't exist, its hierarchy is created,\n"
        "    eventually inheriting from default.\n    "),
    capi::method<&script_get_full_style>("get_full_style",
                                         "\n    Gets the style with `name`, which must be a tuple.\n    "),
    capi::method<&script_get_tuple_name>(
        "get_tuple_name",
        "\n    Gets the tuple name of a style, where `s` may be a tuple, Style, or string.\n\n"
        "    If `s` is None, returns None.\n    "),
    capi::method<&script_build_style>("build_style"),
    capi::method<&script_unbuild_style>("unbuild_style"),
    capi::end_of_methods,
};
const std::span<PyMethodDef> module_methods = module_functions;

PyMethodDef get_text_style_def = capi::method<&get_text_style>(
    "get_text_style",
    "\n    If style exists, returns `style` + \"_text\". Otherwise, returns `default`.\n"
    "    For indexed styles, the above is applied first, and then indexing is applied.\n    ");
PyMethodDef style_name_to_string_def = capi::method<&script_style_name_to_string>("style_name_to_string");
PyMethodDef later_table[] = {
    capi::method<&init_inspect>("init_inspect"),
    capi::method<&reset>("reset", "\n    Reset the style system.\n    "),
    capi::method<&build_styles>("build_styles", "\n    Builds or rebuilds all styles.\n    "),
    capi::method<&rebuild>("rebuild", "\n    Rebuilds all styles.\n    "),
    capi::method<&copy_properties>("copy_properties", "\n    Makes a copy of the properties dict p.\n    "),
    capi::method<&backup>("backup", "\n    Returns an opaque object that backs up the current styles.\n    "),
    capi::method<&restore>("restore", "\n    Restores a style backup.\n    "),
    capi::end_of_methods,
};
const std::span<PyMethodDef> later_functions = later_table;

}  // namespace tavik::style::style_module
