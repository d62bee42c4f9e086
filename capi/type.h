// Extension types: the object layout is a plain struct (object header, the
// native method table pointer when the type has one, then the fields), the
// type object is written with designated initialisers, and a type's fields
// are listed once as `capi::field`s, from which its attributes and its
// pickled state are both made.
//
//   struct Probe { PyObject_HEAD; ProbeVtable* vtab; int count; double ratio; };
//   const capi::field probe_fields[] = {
//       capi::member<&Probe::count>("count"),
//       capi::member<&Probe::ratio>("ratio", capi::readonly),
//   };
//   PyTypeObject ProbeType = {
//       CAPI_TYPE_HEAD,
//       .tp_name = "pkg.mod.Probe",
//       .tp_basicsize = sizeof(Probe),
//       ...
//   };
//   capi::add_type(module, "Probe", &ProbeType, {.vtable = &probe_vtable,
//                  .fields = probe_fields, .pickle = &probe_pickle});
//
// tp_free is left unset: PyType_Ready gives a type with Py_TPFLAGS_HAVE_GC
// PyObject_GC_Del and any other PyObject_Del, so the free function always
// agrees with the flag.
#pragma once

#include "capi/args.h"
#include "capi/boundary.h"
#include "capi/convert.h"
#include "capi/object.h"

#include <cstdint>
#include <span>
#include <type_traits>

// The header part of a static type object.
#define CAPI_TYPE_HEAD .ob_refcnt = 1, .ob_type = nullptr, .ob_size = 0

namespace capi {

// The flags of an ordinary subclassable extension type.
inline constexpr long default_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VERSION_TAG | Py_TPFLAGS_CHECKTYPES |
    Py_TPFLAGS_HAVE_NEWBUFFER | Py_TPFLAGS_BASETYPE;

enum access { hidden, readonly, writable };

// One field of an object: how script code reads and writes it (when it is
// exposed) and how it enters the pickled state.
struct field {
    const char* name;
    getter get;
    setter set;
    access exposure;
    bool object;              // holds an object reference: non-None keeps state apart
    void* closure = nullptr;  // handed to get and set (one accessor serving many fields)
};

namespace detail {
[[noreturn]] void no_delete();

template <class T>
owned field_to_python(const T& v) {
    if constexpr (std::is_same_v<T, PyObject*>) return owned::borrow(v ? v : Py_None);
    else if constexpr (std::is_same_v<T, bool>) return py_bool(v);
    else if constexpr (std::is_floating_point_v<T>) return py_float(v);
    else return py_int(v);
}

template <class T>
void field_from_python(T& slot, PyObject* value, const char* type_name) {
    if constexpr (std::is_same_v<T, PyObject*>) {
        set_field(slot, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        slot = truth(value);
    } else if constexpr (std::is_same_v<T, float>) {
        slot = to_float(value);
    } else if constexpr (std::is_same_v<T, double>) {
        slot = to_double(value);
    } else {
        slot = to_int<T>(value, type_name ? type_name : int_name<T>());
    }
}

template <class>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
    using owner = C;
    using type = T;
};

template <auto M>
PyObject* member_get(PyObject* self, void*) noexcept {
    using owner = typename member_traits<decltype(M)>::owner;
    return guard([&] { return field_to_python(reinterpret_cast<owner*>(self)->*M); });
}

template <auto M, auto Check, const char* TypeName = nullptr>
int member_set(PyObject* self, PyObject* value, void*) noexcept {
    using owner = typename member_traits<decltype(M)>::owner;
    return guard_status([&] {
        if constexpr (Check == nullptr) {
            if (!value) no_delete();
        } else {
            if (!value) value = Py_None;
            Check(value);
        }
        field_from_python(reinterpret_cast<owner*>(self)->*M, value, TypeName);
    });
}
}  // namespace detail

// What a checked reference field takes (the Check of member<M, Check>).
inline void any_object(PyObject*) {}
template <PyTypeObject* Type>
void exactly(PyObject* value) {  // the built-in type itself, or None
    check_exact(value, Type, none_is::allowed);
}
template <PyTypeObject* const& Type>
void instance_of(PyObject* value) {  // a type known once its module is imported
    check_cast(value, Type, none_is::allowed);
}

// A field stored in the object's struct, converted by its C type.  A
// reference field may name a Check, which every new value must pass; such a
// field is a checked one: deleting it stores None, which must pass too.
template <auto M, void (*Check)(PyObject*) = nullptr>
constexpr field member(const char* name, access exposure = writable) {
    using T = typename detail::member_traits<decltype(M)>::type;
    static_assert(Check == nullptr || std::is_same_v<T, PyObject*>, "only reference fields are checked");
    return {name, &detail::member_get<M>, &detail::member_set<M, Check>, exposure, std::is_same_v<T, PyObject*>};
}

// An integer field whose overflow messages name its C type as the module
// spells it, a typedef such as "GLuint" (TypeName: a constant string).
template <auto M, const char* TypeName>
constexpr field typed_member(const char* name, access exposure = writable) {
    static_assert(std::is_integral_v<typename detail::member_traits<decltype(M)>::type>, "an integer field");
    return {name, &detail::member_get<M>, &detail::member_set<M, nullptr, TypeName>, exposure, false};
}

namespace detail {
template <auto M>
PyObject* flag_get(PyObject* self, void*) noexcept {
    using owner = typename member_traits<decltype(M)>::owner;
    return guard([&] { return py_bool(reinterpret_cast<owner*>(self)->*M != 0); });
}

template <auto M>
int flag_set(PyObject* self, PyObject* value, void*) noexcept {
    using owner = typename member_traits<decltype(M)>::owner;
    return guard_status([&] {
        if (!value) no_delete();
        reinterpret_cast<owner*>(self)->*M = truth(value) ? 1 : 0;
    });
}
}  // namespace detail

// A flag stored as an int (a layout other modules read): read as a bool,
// set from any object's truth.
template <auto M>
constexpr field flag(const char* name, access exposure = writable) {
    static_assert(std::is_same_v<typename detail::member_traits<decltype(M)>::type, int>, "a flag is an int field");
    return {name, &detail::flag_get<M>, &detail::flag_set<M>, exposure, false};
}

namespace detail {
template <auto Get>
PyObject* accessor_get(PyObject* self, void*) noexcept {
    using S = typename fn_traits<decltype(Get)>::self;
    return guard([&] { return Get(reinterpret_cast<S>(self)); });
}

template <auto Set>
int accessor_set(PyObject* self, PyObject* value, void*) noexcept {
    using S = typename fn_traits<decltype(Set)>::self;
    return guard_status([&] {
        if (!value) no_delete();
        Set(reinterpret_cast<S>(self), value);
    });
}
}  // namespace detail

// A computed attribute written as plain C++, `owned get(T* self)` and
// `void set(T* self, PyObject* value)`; deleting it raises "__del__".
template <auto Get, auto Set>
constexpr field accessor(const char* name, access exposure = writable) {
    return {name, &detail::accessor_get<Get>, &detail::accessor_set<Set>, exposure, false};
}

// Whether a computed field's value is an object reference, as field::object.
enum class contents { value, object };

// A field with hand-written accessors (a computed or specially checked value).
constexpr field computed(const char* name, getter get, setter set, access exposure = writable,
                         contents held = contents::value, void* closure = nullptr) {
    return {name, get, set, exposure, held == contents::object, closure};
}

struct pickle_spec;

struct type_options {
    // The type's methods, the whole array ended by end_of_methods: add_type
    // checks the end and sets tp_methods, which a type never sets itself.
    std::span<PyMethodDef> methods = {};
    void* vtable = nullptr;              // published as __pyx_vtable__
    std::span<const field> fields = {};  // exposed as attributes
    pickle_spec* pickle = nullptr;       // checksummed pickling
    // A failed attribute access adds a traceback entry that names it, as
    // "pkg.mod.Type.field.__set__".
    bool named_field_frames = false;
    // The documentation of the constructor, shown as Type.__init__.__doc__;
    // the type must have a tp_init of its own.
    const char* init_doc = nullptr;
};

// Readies the type, publishes its native method table, binds it in the
// module and sets up its pickling.
// wraps PyType_Ready
void add_type(PyObject* module, const char* name, PyTypeObject* type, const type_options& options = {});

// Binds `alias` in a ready type to the attribute `name` is in the type's own
// dictionary, as `alias = name` in a class body does: one object under two
// names.  In a heap type a special name (`__getitem__`) fills its slot as
// assignment does; a static type's dictionary is written as its start-up
// writes it, which fills no slot, so only plain names are aliased there.
void add_alias(PyTypeObject* type, const char* alias, const char* name);

// Allocates an instance through the type's allocator (fields zeroed).
template <class T>
T* allocate(PyTypeObject* type) {
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) fail();
    return reinterpret_cast<T*>(o);
}

// A type's tp_new: allocates an instance (fields zeroed) and lets `setup`
// make it whole (its native method table, None in its reference fields)
// before any script code can reach it.  A failure comes back as NULL with
// the Python error set.
template <class T, class Setup>
PyObject* new_instance(PyTypeObject* type, Setup&& setup) noexcept {
    return guard([&] {
        T* self = allocate<T>(type);
        setup(self);
        return owned::steal(reinterpret_cast<PyObject*>(self));
    });
}

// The tp_new of a type whose zeroed fields are its whole starting state.
template <class T>
PyObject* new_zeroed(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return new_instance<T>(type, [](T*) {});
}

// Whether `o` is an instance of `type` or of a subtype.
inline bool is_instance(PyObject* o, PyTypeObject* type) {
    return Py_TYPE(o) == type || PyType_IsSubtype(Py_TYPE(o), type);
}

}  // namespace capi
