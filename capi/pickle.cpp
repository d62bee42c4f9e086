/*
 * Builds the reduced form of extension objects and restores objects from it, using a table that
 * maps types to their specs. enable_pickling must run first: it completes the spec, enters it in
 * the table, and adds the methods and the rebuilding function. setup_reduce then moves those
 * methods to the names that pickle calls. On saving, reduce_cython finds the spec through the
 * object's type and reads the fields; on loading, the rebuilding function compares checksums,
 * creates the object and applies the state, unless that is left to __setstate__.
 */
#include "capi/pickle.h"

#include "capi/args.h"
#include "capi/boundary.h"
#include "capi/md5.h"
#include "capi/module.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cstdio>
#include <cstring>
#include <memory>

namespace capi {

namespace {

// The spec is held by pointer, so it must stay at its address for as long as the type can be
// pickled.
struct registration {
    PyTypeObject* type;
    pickle_spec* spec;
};
std::vector<registration>& registry() {
    static std::vector<registration> r;
    return r;
}

// The pickling layout of the nearest type in the object's ancestry that has one.
pickle_spec* spec_of(PyObject* self) {
    // The walk starts at the object's own type, so a script subclass of a pickled type uses the
    // layout of its base.
    for (PyTypeObject* t = Py_TYPE(self); t; t = t->tp_base)
        for (const registration& r : registry())
            if (r.type == t) return r.spec;
    raise(PyExc_TypeError, "no pickling layout for this type");
}

std::string hex7(long checksum) {
    char text[16];
    // Zero padding keeps at least seven digits: 255 becomes 0x00000ff.
    std::snprintf(text, sizeof text, "0x%07lx", checksum);
    return text;
}

void set_state(PyObject* self, PyObject* state, const pickle_spec& spec) {
    // None gets through the tuple check in setstate_cython and must stop here, since the unchecked
    // tuple macros below would misread it.
    if (state == Py_None) not_subscriptable();
    const Py_ssize_t n = static_cast<Py_ssize_t>(spec.order.size());
    for (Py_ssize_t i = 0; i < n; i++) {
        // A short state fails with the earlier fields already set: with three fields and two
        // items, the third pass raises.
        if (i >= PyTuple_GET_SIZE(state)) raise(PyExc_IndexError, "tuple index out of range");
        check_status(spec.order[i]->set(self, PyTuple_GET_ITEM(state, i), nullptr));
    }
    // With two fields, a third item is the instance dictionary, merged into the existing one; an
    // object without a __dict__ ignores it.
    if (PyTuple_GET_SIZE(state) > n) {
        owned dict = getattr_or_null(self, "__dict__");
        if (dict) {
            owned update = getattr(dict.get(), "update");
            call(update.get(), PyTuple_GET_ITEM(state, n));
        }
    }
}

PyObject* reduce_cython(PyObject* self, PyObject*) noexcept {
    return guard([&] {
        const pickle_spec& spec = *spec_of(self);
        const Py_ssize_t n = static_cast<Py_ssize_t>(spec.order.size());
        owned dict = getattr_or_null(self, "__dict__");
        // None counts as no dictionary, so the state tuple gets no extra slot for it.
        if (dict.is_none()) dict = owned();
        owned state = check(PyTuple_New(n + (dict ? 1 : 0)));
        bool use_setstate = bool(dict);
        for (Py_ssize_t i = 0; i < n; i++) {
            owned value = check(spec.order[i]->get(self, nullptr));
            if (spec.order[i]->object && !value.is_none()) use_setstate = true;
            // PyTuple_SET_ITEM takes over the reference, so value has to give it up.
            PyTuple_SET_ITEM(state.get(), i, value.release());
        }
        if (dict) PyTuple_SET_ITEM(state.get(), n, dict.release());

        owned function = spec.module.global(spec.unpickle.ml_name);
        owned checksum = py_int(spec.checksum);
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
        // An object field or the dictionary may refer back to self. With the state as a third
        // item, pickle records the object before it saves the state, so such a cycle can end.
        if (use_setstate) {
            owned arguments = tuple_of(type, checksum.get(), Py_None);
            return tuple_of(function.get(), arguments.get(), state.get());
        }
        owned arguments = tuple_of(type, checksum.get(), state.get());
        return tuple_of(function.get(), arguments.get());
    });
}

PyObject* setstate_cython(PyObject* self, PyObject* state) noexcept {
    return guard([&] {
        check_exact(state, &PyTuple_Type, none_is::allowed);
        set_state(self, state, *spec_of(self));
    });
}

PyObject* unpickle(pickle_spec& spec, PyObject* args, PyObject* kwds) noexcept {
    return guard([&] {
        auto [type, checksum_arg, state] =
            parse(spec.unpickle.ml_name, args, kwds, {"__pyx_type", "__pyx_checksum", "__pyx_state"});
        long checksum = to_int<long>(checksum_arg);
        if (checksum != spec.checksum) {
            owned pickle = import_relative(spec.module.module(), "pickle", tuple_of("PickleError").get());
            owned error = import_from(pickle.get(), "PickleError");
            std::string message = spec.message;
            // The placeholder is the first %s, as it stands ahead of the field list. The received
            // checksum goes in as decimal, beside the expected one in hex.
            message.replace(message.find("%s"), 2, std::to_string(checksum));
            PyErr_SetString(error.get(), message.c_str());
            fail();
        }
        // The registered type's __new__ is called with the type from the pickle, so a subclass
        // instance comes back as its subclass, and __init__ does not run.
        owned make = getattr(reinterpret_cast<PyObject*>(spec.type), "__new__");
        owned result = call(make.get(), type);
        // None means the state travels as the third item of the reduced form, which pickle hands
        // to __setstate__ after this returns.
        if (state != Py_None) {
            check_exact(state, &PyTuple_Type, none_is::allowed);
            set_state(result.get(), state, spec);
        }
        return result;
    });
}

// Module functions carry no data of their own, so each pickled type gets
// one of a fixed set of entry points, bound to its spec when it registers.
constexpr std::size_t max_pickled_types = 64;
pickle_spec* unpickle_specs[max_pickled_types];
std::size_t unpickle_count = 0;

// Each instantiation reads its own slot, so the C function pointer alone selects the spec.
template <std::size_t I>
PyObject* unpickle_entry(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    return unpickle(*unpickle_specs[I], args, kwds);
}

template <std::size_t... I>
constexpr std::array<PyCFunctionWithKeywords, sizeof...(I)> make_entries(std::index_sequence<I...>) {
    return {&unpickle_entry<I>...};
}
constexpr auto unpickle_entries = make_entries(std::make_index_sequence<max_pickled_types>());

// Descriptors keep a pointer to these definitions, so they need static lifetime. The pickled types
// share them, and spec_of tells the types apart.
PyMethodDef reduce_def{"__reduce_cython__", &reduce_cython, METH_NOARGS, nullptr};
PyMethodDef setstate_def{"__setstate_cython__", &setstate_cython, METH_O, nullptr};

bool is_named(PyObject* o, const char* name) {
    owned n = getattr_or_null(o, "__name__");
    return n && PyString_Check(n.get()) && std::strcmp(PyString_AS_STRING(n.get()), name) == 0;
}

}  // namespace

long layout_checksum(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
    // Seven hex digits are 28 bits, at most 268435455, which fits even a 32-bit long. The names w
    // and h hash as "h w" in whichever order they came.
    return std::stol(md5_hex(joined).substr(0, 7), nullptr, 16);
}

void enable_pickling(PyObject* module, pickle_spec* spec) {
    spec->module.bind(module);
    spec->order.clear();
    std::vector<std::string> names;
    for (const field& f : spec->fields) {
        // These pointers refer to the elements behind the fields span, so that array must outlive
        // the spec's use.
        spec->order.push_back(&f);
        names.push_back(f.name);
    }
    std::sort(spec->order.begin(), spec->order.end(),
              [](const field* a, const field* b) { return std::strcmp(a->name, b->name) < 0; });
    spec->checksum = layout_checksum(names);
    std::string list;
    for (const field* f : spec->order) list += (list.empty() ? "" : ", ") + std::string(f->name);
    spec->message = "Incompatible checksums (%s vs " + hex7(spec->checksum) + " = (" + list + "))";

    auto& reg = registry();
    // A type already in the table keeps its first entry, so a repeat call adds no duplicate.
    auto it = std::find_if(reg.begin(), reg.end(), [&](const registration& r) { return r.type == spec->type; });
    if (it == reg.end()) reg.push_back({spec->type, spec});

    PyTypeObject* type = spec->type;
    for (PyMethodDef* def : {&reduce_def, &setstate_def}) {
        owned descriptor = check(PyDescr_NewMethod(type, def));
        check_status(PyDict_SetItemString(type->tp_dict, def->ml_name, descriptor.get()));
    }
    // The type's dictionary was written directly, so cached attribute lookups have to be dropped.
    PyType_Modified(type);

    // The module function that rebuilds an object.
    if (!spec->unpickle.ml_name) {
        // A spec takes a slot only once; a repeat call reuses its entry point. Testing before the
        // write makes 63 the last index used.
        if (unpickle_count == max_pickled_types) raise(PyExc_SystemError, "too many pickled types");
        unpickle_specs[unpickle_count] = spec;
        // The method definition points into this string, so it must not change or move afterwards.
        spec->unpickle_name = std::string("__pyx_unpickle_") + spec->type_name;
        spec->unpickle = {
            spec->unpickle_name.c_str(),
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpickle_entries[unpickle_count++])),
            METH_VARARGS | METH_KEYWORDS, nullptr};
    }
    owned module_name = check(PyString_FromString(PyModule_GetName(module)));
    owned function = check(PyCFunction_NewEx(&spec->unpickle, nullptr, module_name.get()));
    add(module, spec->unpickle.ml_name, function);
}

void setup_reduce(PyTypeObject* type) {
    PyObject* type_object = reinterpret_cast<PyObject*>(type);
    if (!PyDict_GetItemString(type->tp_dict, "__reduce_cython__")) return;
    // This lookup searches the bases as well, so an inherited __getstate__ also leaves the type as
    // it is.
    if (_PyType_Lookup(type, owned(py_str("__getstate__")).get())) return;

    auto bad = [type] {
        if (!PyErr_Occurred()) raise_format(PyExc_RuntimeError, "Unable to initialize pickling for %s", type->tp_name);
        fail();
    };
    PyObject* object_type = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    owned object_reduce_ex = getattr(object_type, "__reduce_ex__");
    owned reduce_ex = getattr(type_object, "__reduce_ex__");
    // Identity with the attribute of object shows that nothing in the ancestry has replaced it.
    if (reduce_ex.get() != object_reduce_ex.get()) return;

    owned object_reduce = getattr(object_type, "__reduce__");
    owned reduce = getattr(type_object, "__reduce__");
    // A method keeps the name from its definition even when stored under another key, so a
    // __reduce__ inherited from a pickled base is recognised here and replaced by this type's own.
    if (reduce.get() != object_reduce.get() && !is_named(reduce.get(), "__reduce_cython__")) return;

    PyObject* reduce_cython = PyDict_GetItemString(type->tp_dict, "__reduce_cython__");
    if (reduce_cython) {
        // The new key is stored before the old one is deleted, because the pointer is borrowed and
        // the dictionary keeps the method alive.
        check_status(PyDict_SetItemString(type->tp_dict, "__reduce__", reduce_cython));
        check_status(PyDict_DelItemString(type->tp_dict, "__reduce_cython__"));
    } else if (reduce.get() == object_reduce.get()) {
        bad();
    }
    owned setstate = getattr_or_null(type_object, "__setstate__");
    // A custom __setstate__ stays; a missing one, or one inherited from a pickled base, gives way
    // to this type's method.
    if (!setstate || is_named(setstate.get(), "__setstate_cython__")) {
        PyObject* setstate_cython = PyDict_GetItemString(type->tp_dict, "__setstate_cython__");
        if (setstate_cython) {
            check_status(PyDict_SetItemString(type->tp_dict, "__setstate__", setstate_cython));
            check_status(PyDict_DelItemString(type->tp_dict, "__setstate_cython__"));
        } else if (!setstate) {
            bad();
        }
    }
    PyType_Modified(type);
}

}  // namespace capi
