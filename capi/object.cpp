/*
 * Carries out Python operations through the C API and turns each failure it reports, a null or a
 * -1, into a thrown python_error while the exception itself stays set in the interpreter. Calls
 * that may run script code first take strong references to the objects they work on, since that
 * code can drop the caller's. New references come back as owned, so an unwind releases them. The
 * refusals near the end only choose an exception type and wording, then go through raise or
 * raise_format.
 */
#include "capi/object.h"

#include <cstdarg>
#include <vector>

namespace capi {

void fail() { throw python_error{}; }

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw python_error{};
}

// If the message itself cannot be built, the exception that formatting set is left standing and is
// the one that propagates.
void raise_format(PyObject* type, const char* format, ...) {
    va_list va;
    va_start(va, format);
    owned message = owned::steal(PyString_FromFormatV(format, va));
    va_end(va);
    if (message) PyErr_SetObject(type, message.get());
    throw python_error{};
}

// The instance is made here because PyErr_SetObject with a bare tuple would later spread it over
// the constructor's parameters: KeyError of (1, 2) must keep one argument, the tuple. When the
// constructor fails, its own exception is passed on.
void raise_with(PyObject* type, PyObject* argument) {
    PyObject* instance = PyObject_CallFunctionObjArgs(type, argument, nullptr);
    if (instance) {
        PyErr_SetObject(type, instance);
        Py_DECREF(instance);
    }
    throw python_error{};
}

void raise_instance(PyObject* instance) {
    PyErr_SetObject(PyExceptionInstance_Class(instance), instance);
    throw python_error{};
}

owned getattr(PyObject* o, const char* name) {
    owned held = owned::borrow(o);
    return check(PyObject_GetAttrString(o, name));
}

// Only AttributeError counts as missing, and it is cleared so that a null result leaves no
// exception pending; any other failure goes on to the caller.
owned getattr_or_null(PyObject* o, const char* name) {
    owned held = owned::borrow(o);
    PyObject* v = PyObject_GetAttrString(o, name);
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail();
        PyErr_Clear();
    }
    return owned::steal(v);
}

owned attribute_path(PyObject* o, std::initializer_list<const char*> names) {
    owned at = owned::borrow(o);
    // The assignment releases the previous object only after getattr has returned the next one. An
    // empty list gives back o itself.
    for (const char* name : names) at = getattr(at.get(), name);
    return at;
}

owned attribute_path(PyObject* o, std::string_view dotted) {
    owned at = owned::borrow(o);
    // For "a.b.c" the first pass finds the dot at 1, fetches "a" and leaves "b.c"; the last pass
    // finds no dot, takes all of "c" and empties the view, which ends the loop. The std::string
    // supplies the terminating null that a view lacks.
    while (!dotted.empty()) {
        std::size_t dot = dotted.find('.');
        at = getattr(at.get(), std::string(dotted.substr(0, dot)).c_str());
        dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    return at;
}

void setattr(PyObject* o, const char* name, PyObject* value) {
    owned held = owned::borrow(o), held_value = owned::borrow(value);
    check_status(PyObject_SetAttrString(o, name, value));
}

bool truth(PyObject* o) {
    // The common singletons are answered by identity; anything else may run a script's __nonzero__
    // or __len__, which can raise.
    if (o == Py_True) return true;
    if (o == Py_False || o == Py_None) return false;
    owned held = owned::borrow(o);
    return check_status(PyObject_IsTrue(o)) != 0;
}

owned str(PyObject* o) { return detail::held_unary<PyObject_Str>(o); }

owned repr(PyObject* o) { return detail::held_unary<PyObject_Repr>(o); }

Py_ssize_t length(PyObject* o) {
    owned held = owned::borrow(o);
    Py_ssize_t n = PyObject_Length(o);
    if (n < 0) fail();
    return n;
}

// Only the callable is held here, so args and kwds must be kept alive by the caller for the whole
// call.
owned call_tuple(PyObject* callable, PyObject* args, PyObject* kwds) {
    owned held = owned::borrow(callable);
    return check(PyObject_Call(callable, args, kwds));
}

owned getattr(PyObject* o, PyObject* name) { return detail::held_binary<PyObject_GetAttr>(o, name); }

void setattr(PyObject* o, PyObject* name, PyObject* value) {
    owned held = owned::borrow(o), held_name = owned::borrow(name), held_value = owned::borrow(value);
    check_status(PyObject_SetAttr(o, name, value));
}

owned list_copy(PyObject* o) { return detail::held_unary<PySequence_List>(o); }

owned dict_copy(PyObject* d) { return detail::held_unary<PyDict_Copy>(d); }

owned concat(PyObject* a, PyObject* b) { return detail::held_binary<PySequence_Concat>(a, b); }

owned dict_of(std::initializer_list<std::pair<const char*, PyObject*>> items) {
    std::vector<owned> values;
    values.reserve(items.size());
    // Every value is held before PyDict_New, whose allocation can start a collection and run
    // finalisers. A null value throws here, before there is a dict.
    for (auto item : items) values.push_back(detail::item_value(item.second));
    owned d = check(PyDict_New());
    std::size_t i = 0;
    for (auto item : items) check_status(PyDict_SetItemString(d.get(), item.first, values[i++].get()));
    return d;
}

owned dict_item(PyObject* dict, const char* key) {
    owned held = owned::borrow(dict);
    // The lookup returns a borrowed reference and sets no exception on a miss, so callers test for
    // null instead of catching.
    return owned::borrow(PyDict_GetItemString(dict, key));
}

void set_dict_item(PyObject* dict, const char* key, PyObject* value) {
    owned held = owned::borrow(dict), held_value = owned::borrow(value);
    check_status(PyDict_SetItemString(dict, key, value));
}

void set_dict_item(PyObject* dict, PyObject* key, PyObject* value) {
    owned held = owned::borrow(dict), held_key = owned::borrow(key), held_value = owned::borrow(value);
    check_status(PyDict_SetItem(dict, key, value));
}

// The capsule keeps the name pointer without copying the text, so name must outlive it. If
// creation fails, drop is not run and the pointer remains the caller's.
owned capsule(void* pointer, const char* name, PyCapsule_Destructor drop) {
    return check(PyCapsule_New(pointer, name, drop));
}

void* capsule_pointer(PyObject* capsule, const char* name) {
    void* pointer = PyCapsule_GetPointer(capsule, name);
    // A capsule cannot carry a null pointer, so null here means an error is set.
    if (!pointer) fail();
    return pointer;
}

void not_subscriptable(PyTypeObject* type) {
    raise_format(PyExc_TypeError, "'%.200s' object is not subscriptable", type->tp_name);
}
void not_iterable(PyTypeObject* type) {
    raise_format(PyExc_TypeError, "'%.200s' object is not iterable", type->tp_name);
}
void no_len() { raise(PyExc_TypeError, "object of type 'NoneType' has no len()"); }
void no_item_assignment() { raise(PyExc_TypeError, "'NoneType' object does not support item assignment"); }
void no_attribute(const char* name) {
    raise_format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", name);
}
void value_is_none(const char* what) { raise_format(PyExc_TypeError, "%s must not be None", what); }
void none_instead_of(const char* what, const char* kind) {
    raise_format(PyExc_TypeError, "%s must be %s, not None", what, kind);
}
void float_division_by_zero() { raise(PyExc_ZeroDivisionError, "float division"); }
void no_subscript_deletion(PyTypeObject* type) {
    raise_format(PyExc_NotImplementedError, "Subscript deletion not supported by %.200s", type->tp_name);
}
void argument_is_none(const char* argument) {
    raise_format(PyExc_TypeError, "Argument '%.200s' must not be None", argument);
}

owned subscript(PyObject* o, PyObject* key) {
    if (o == Py_None) not_subscriptable();
    owned held = owned::borrow(o), held_key = owned::borrow(key);
    return check(PyObject_GetItem(o, key));
}

owned get_item(PyObject* o, PyObject* key) { return detail::held_binary<PyObject_GetItem>(o, key); }

owned item(PyObject* o, Py_ssize_t index) {
    if (o == Py_None) not_subscriptable();
    owned held = owned::borrow(o);
    // Exact lists and tuples need no key object, and a negative index counts from the end: -1 in a
    // list of 3 reads item 2. Other types get the index as a Python integer, so a subclass's
    // __getitem__ is honoured and sees -1 unchanged.
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) return check(PySequence_GetItem(o, index));
    owned key = check(PyInt_FromSsize_t(index));
    return check(PyObject_GetItem(o, key.get()));
}

// Either slot is enough to pass. A dict passes too, and item then looks the index up as an integer
// key.
owned untyped_item(PyObject* o, Py_ssize_t index) {
    PyTypeObject* t = Py_TYPE(o);
    bool has_items =
        (t->tp_as_mapping && t->tp_as_mapping->mp_subscript) || (t->tp_as_sequence && t->tp_as_sequence->sq_item);
    if (!has_items) not_subscriptable(t);
    return item(o, index);
}

void set_item(PyObject* o, PyObject* key, PyObject* value) {
    owned held = owned::borrow(o), held_key = owned::borrow(key), held_value = owned::borrow(value);
    check_status(PyObject_SetItem(o, key, value));
}

void del_item(PyObject* o, PyObject* key) {
    owned held = owned::borrow(o), held_key = owned::borrow(key);
    check_status(PyObject_DelItem(o, key));
}

bool contains(PyObject* container, PyObject* o) {
    owned held = owned::borrow(container), held_item = owned::borrow(o);
    return check_status(PySequence_Contains(container, o)) != 0;
}

void append(PyObject* list, PyObject* item) {
    owned held = owned::borrow(list), held_item = owned::borrow(item);
    // The exact check keeps a subclass's overridden append in use.
    if (PyList_CheckExact(list)) {
        check_status(PyList_Append(list, item));
        return;
    }
    call_method(list, "append", item);
}

}  // namespace capi
