// tavik.pydict: snapshots of a dictionary's items and the changes between
// two snapshots of one dictionary, for the script layer's rollback.
//
// Keys and values are compared by identity, never by equality, over arrays
// sorted by the address of the key, so finding the changes is one merge of
// two arrays with no hashing; only the entries of the result are hashed.
#include "capi/capi.h"
#include "capi/gc_fields.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace {

struct item {
    PyObject* key;
    PyObject* value;
};

struct DictItems {
    PyObject_HEAD std::int32_t count;
    item* items;  // count records sorted by key address, or null when empty
};

extern PyTypeObject DictItemsType;

std::uintptr_t address(const PyObject* o) { return reinterpret_cast<std::uintptr_t>(o); }

// A growable array of records holding one reference to each key and value.
class item_array {
public:
    item_array() = default;
    item_array(item_array&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    item_array& operator=(item_array&&) = delete;
    ~item_array() {
        for (item& r : *this) {
            Py_XDECREF(r.key);
            Py_XDECREF(r.value);
        }
        std::free(data_);
    }

    // Takes the array out of a snapshot, which is left empty.
    static item_array detach(DictItems* self) noexcept {
        item_array a;
        a.data_ = std::exchange(self->items, nullptr);
        a.size_ = a.capacity_ = std::exchange(self->count, 0);
        return a;
    }

    // Hands the array to an empty snapshot.
    void attach(DictItems* self) noexcept {
        self->count = static_cast<std::int32_t>(size_);
        self->items = std::exchange(data_, nullptr);
        size_ = capacity_ = 0;
    }

    void reserve(Py_ssize_t n) {
        if (n <= capacity_) return;
        void* grown = std::realloc(data_, static_cast<std::size_t>(n) * sizeof(item));
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<item*>(grown);
        capacity_ = n;
    }

    void push(PyObject* key, PyObject* value) {
        if (size_ == capacity_) reserve(capacity_ ? 2 * capacity_ : 8);
        Py_INCREF(key);
        Py_INCREF(value);
        data_[size_++] = {key, value};
    }

    bool empty() const { return size_ == 0; }
    item* begin() const { return data_; }
    item* end() const { return data_ + size_; }

private:
    item* data_ = nullptr;
    Py_ssize_t size_ = 0;
    Py_ssize_t capacity_ = 0;
};

// Stores the records in a new dictionary, in array order.  Works on records
// of its own: hashing a key can run script code that takes a snapshot again
// and frees the array the records came from.
capi::owned to_dict(const item_array& records) {
    capi::owned d = capi::check(PyDict_New());
    for (const item& r : records) capi::set_dict_item(d.get(), r.key, r.value);
    return d;
}

// --- DictItems

int dictitems_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [d] = capi::parse("__init__", args, kwds, {"d"});
        // Not a dictionary: refused before anything is read, and the
        // snapshot stays as it was.
        capi::check_argument_type(d, "d", &PyDict_Type, capi::none_is::refused);
        const Py_ssize_t size = PyDict_Size(d);
        if (size > std::numeric_limits<std::int32_t>::max())
            capi::raise_format(PyExc_ValueError, "d has %zd items; a snapshot holds at most %d", size,
                               std::numeric_limits<std::int32_t>::max());

        item_array fresh;
        fresh.reserve(size);
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(d, &pos, &key, &value)) fresh.push(key, value);
        // Keys of one dictionary are distinct objects, so any sort gives the
        // one order; this one stays n log n on input that is already sorted.
        std::sort(fresh.begin(), fresh.end(),
                  [](const item& a, const item& b) { return address(a.key) < address(b.key); });

        // The new array is in place before the old one is released:
        // releasing it can run script code that reaches this snapshot.
        auto* self = reinterpret_cast<DictItems*>(o);
        item_array old = item_array::detach(self);
        fresh.attach(self);
    });
}

// The references are all in the item array.
using dictitems_gc = capi::gc_fields<DictItems, capi::no_fields<DictItems>>;

int dictitems_traverse(PyObject* o, visitproc visit, void* arg) noexcept {
    return dictitems_gc::traverse_with(o, visit, arg, [o](visitproc visit, void* arg) {
        auto* self = reinterpret_cast<DictItems*>(o);
        for (std::int32_t i = 0; i < self->count; i++) {
            Py_VISIT(self->items[i].key);
            Py_VISIT(self->items[i].value);
        }
        return 0;
    });
}

int dictitems_clear(PyObject* o) noexcept {
    return dictitems_gc::clear_with(o, [o] { item_array::detach(reinterpret_cast<DictItems*>(o)); });
}

// Long chains of snapshots are released without deep C recursion.
void dictitems_dealloc(PyObject* o) noexcept {
    dictitems_gc::dealloc_with(o, [o] {
        capi::keep_exception kept;
        item_array::detach(reinterpret_cast<DictItems*>(o));
    });
}

capi::owned as_dict(DictItems* self) {
    item_array records;
    records.reserve(self->count);
    for (std::int32_t i = 0; i < self->count; i++) records.push(self->items[i].key, self->items[i].value);
    return to_dict(records);
}

constexpr capi::pickle_refusal pickle_refusal = capi::unconvertible("self.items");

PyMethodDef dictitems_methods[] = {
    capi::method<&as_dict>("as_dict"),
    capi::refuse_reduce<pickle_refusal>(),
    capi::refuse_setstate<pickle_refusal>(),
    capi::end_of_methods,
};

PyTypeObject DictItemsType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.pydict.DictItems",
    .tp_basicsize = sizeof(DictItems),
    .tp_dealloc = dictitems_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = dictitems_traverse,
    .tp_clear = dictitems_clear,
    .tp_init = dictitems_init,
    .tp_new = PyType_GenericNew,
};

// --- module functions

// What to put back into the dictionary of `new` to restore the state of
// `old`: the old value of every key removed or rebound, and `deleted` for
// every key added.  None when nothing changed.
capi::owned find_changes(PyObject*, PyObject* args, PyObject* kwds) {
    auto [old_arg, new_arg, deleted] = capi::parse("find_changes", args, kwds, {"old", "new", "deleted"});
    capi::check_argument_type(old_arg, "old", &DictItemsType, capi::none_is::refused);
    capi::check_argument_type(new_arg, "new", &DictItemsType, capi::none_is::refused);
    const auto* older = reinterpret_cast<DictItems*>(old_arg.get());
    const auto* newer = reinterpret_cast<DictItems*>(new_arg.get());

    // The merge runs no script code; the changes are stored afterwards.
    item_array changes;
    const item *o = older->items, *o_end = o + older->count;
    const item *n = newer->items, *n_end = n + newer->count;
    while (o != o_end || n != n_end) {
        if (n == n_end || (o != o_end && address(o->key) < address(n->key))) {
            changes.push(o->key, o->value);
            ++o;
        } else if (o == o_end || address(n->key) < address(o->key)) {
            changes.push(n->key, deleted);
            ++n;
        } else {
            if (o->value != n->value) changes.push(o->key, o->value);
            ++o;
            ++n;
        }
    }
    if (changes.empty()) return capi::none();
    return to_dict(changes);
}

PyMethodDef module_methods[] = {
    capi::method<&find_changes>("find_changes"),
    capi::end_of_methods,
};

void init_body(PyObject* m) { capi::add_type(m, "DictItems", &DictItemsType, {.methods = dictitems_methods}); }

}  // namespace

PyMODINIT_FUNC initpydict() { capi::init_module("tavik.pydict", module_methods, init_body); }
