// The collector's slots for a type whose reference fields are listed as
// member pointers, each holding a reference (None when empty, never null
// while the object lives):
//
//   constexpr PyObject* Draw::* const draw_references[] = {&Draw::a, &Draw::b};
//   using draw_gc = capi::gc_fields<Draw, draw_references>;
//   ... .tp_dealloc = draw_gc::dealloc, .tp_flags = ... | Py_TPFLAGS_HAVE_GC,
//       .tp_traverse = draw_gc::traverse, .tp_clear = draw_gc::clear ...
//
// The flag goes with the slots: without it the instance has no collector
// header for dealloc to untrack, and capi::add_type refuses the type.
//
// References held outside the listed fields (an array, a cache) are
// visited and dropped by the `_with` forms' extra step.
#pragma once

#include "capi/python.h"

#include <array>

namespace capi {

// The field list of a type whose references are all held elsewhere.
template <class T>
inline constexpr std::array<PyObject * T::*, 0> no_fields{};

// A type that may be weakly referenced names its list (tp_weaklistoffset's
// field) as WeakList: the weak references are cleared, and their callbacks
// run, before anything of the object is released.
template <class T, const auto& Fields, PyObject* T::*WeakList = nullptr>
struct gc_fields {
    static T* of(PyObject* o) { return reinterpret_cast<T*>(o); }

    // Sets every field to None (a new object's starting state).
    static void set_none(T* self) noexcept {
        for (auto field : Fields) {
            Py_INCREF(Py_None);
            self->*field = Py_None;
        }
    }

    static int traverse(PyObject* o, visitproc visit, void* arg) noexcept {
        for (auto field : Fields) Py_VISIT(of(o)->*field);
        return 0;
    }

    // Visits the fields, then what `more(visit, arg)` visits.
    template <class More>
    static int traverse_with(PyObject* o, visitproc visit, void* arg, More&& more) noexcept {
        if (int status = traverse(o, visit, arg)) return status;
        return more(visit, arg);
    }

    // Leaves None behind, as the fields are never null while the object
    // lives; the old value goes only after the field is set.
    static int clear(PyObject* o) noexcept {
        for (auto field : Fields) {
            PyObject* old = of(o)->*field;
            Py_INCREF(Py_None);
            of(o)->*field = Py_None;
            Py_XDECREF(old);
        }
        return 0;
    }

    // Clears the fields, then what `more()` drops.
    template <class More>
    static int clear_with(PyObject* o, More&& more) noexcept {
        clear(o);
        more();
        return 0;
    }

    // Releases the fields and frees the object through the interpreter's
    // trashcan, so that dropping a long chain of such objects does not
    // recurse as deep as the chain.  The trashcan may put the object aside
    // and call tp_dealloc again later: a type's own clean-up goes in
    // `release`, which runs once, just before the fields go.
    template <class Release>
    static void dealloc_with(PyObject* o, Release&& release) noexcept {
        PyObject_GC_UnTrack(o);
        Py_TRASHCAN_SAFE_BEGIN(o) {
            if constexpr (WeakList != nullptr) {
                if (of(o)->*WeakList) PyObject_ClearWeakRefs(o);
            }
            release();
            for (auto field : Fields) Py_CLEAR(of(o)->*field);
        }
        Py_TYPE(o)->tp_free(o);
        Py_TRASHCAN_SAFE_END(o)
    }

    static void dealloc(PyObject* o) noexcept {
        dealloc_with(o, [] {});
    }
};

// The same for a type that holds no references and is not collected, but
// may be weakly referenced.
template <class T, PyObject* T::*WeakList>
struct weak_referenced {
    template <class Release>
    static void dealloc_with(PyObject* o, Release&& release) noexcept {
        if (reinterpret_cast<T*>(o)->*WeakList) PyObject_ClearWeakRefs(o);
        release();
        Py_TYPE(o)->tp_free(o);
    }
    static void dealloc(PyObject* o) noexcept {
        dealloc_with(o, [] {});
    }
};

}  // namespace capi
