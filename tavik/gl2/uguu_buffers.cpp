// tavik.gl2.uguu's ptr, which wraps the memory script code hands to GL, and
// its zero-filled buffers: raw bytes, text GL writes, arrays of pointers to
// strings, and typed arrays of ints and floats.
#include "tavik/gl2/uguu_module.h"

#include "capi/gc_fields.h"
#include "tavik/gl2/native.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tavik::gl2::uguu_module {

struct BufferVtable {
    PyObject* (*init)(Buffer* self, Py_ssize_t count, Py_ssize_t itemsize, const char* format, int readonly);
};

namespace {

// ---------------------------------------------------------------- ptr

void release_view(Ptr* self) {
    // The view owns a reference to its exporter even when its memory is
    // empty, so it is released whenever it was taken.
    if (self->view.obj) PyBuffer_Release(&self->view);
    if (self->base_view.obj) PyBuffer_Release(&self->base_view);
    self->view = Py_buffer{};
    self->base_view = Py_buffer{};
    self->ptr = nullptr;
}

// The interpreter's `buffer` object lends another object's memory through
// the old buffer protocol and holds no export of it: a bytearray under it
// would resize (and free the memory the view points into) while GL reads
// it.  The layout is the interpreter's own.
struct LendingBuffer {
    PyObject_HEAD PyObject* b_base;
};

// Holds an export of the object whose memory `object` lends, when it is a
// `buffer` over another object, so that object refuses to resize as long
// as the view lives; an object that cannot be held so is refused.
void hold_lender(Ptr* self, PyObject* object) {
    PyObject* lender = object;
    while (PyBuffer_Check(lender) && reinterpret_cast<LendingBuffer*>(lender)->b_base)
        lender = reinterpret_cast<LendingBuffer*>(lender)->b_base;
    if (lender == object) return;
    if (PyObject_GetBuffer(lender, &self->base_view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();  // idioms: by hand, the lender's own refusal gives way to the one below
        self->base_view = Py_buffer{};
        capi::raise_format(PyExc_TypeError,
                           "argument 'o' lends the memory of a %.200s, which cannot be held while GL uses it",
                           Py_TYPE(lender)->tp_name);
    }
}

void ptr_dealloc(PyObject* o) noexcept {
    capi::keep_exception saved;
    untrack_if_collected(o);
    release_view(as_ptr(o));
    Py_TYPE(o)->tp_free(o);
}

int ptr_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [object, ro] = capi::parse("__init__", args, kwds, {"o", "ro"}, 1);
        Ptr* self = as_ptr(o);
        if (self->held > 0)
            capi::raise(PyExc_BufferError, "cannot initialise a ptr again while GL reads its memory as a vertex array");
        release_view(self);
        if (object == Py_None) return;
        bool read_only = !ro || ro == Py_True ? true : ro == Py_False || ro == Py_None ? false : capi::truth(ro);
        Py_buffer view;
        capi::check_status(PyObject_GetBuffer(object, &view, read_only ? PyBUF_CONTIG_RO : PyBUF_CONTIG));
        self->view = view;
        try {
            hold_lender(self, object);
        } catch (...) {
            release_view(self);
            throw;
        }
        self->ptr = view.buf;
    });
}

constexpr capi::pickle_refusal ptr_refusal = capi::unconvertible("self.ptr,self.view");

PyMethodDef ptr_methods[] = {
    capi::refuse_reduce<ptr_refusal>(),
    capi::refuse_setstate<ptr_refusal>(),
    capi::end_of_methods,
};

}  // namespace

PyTypeObject PtrType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.uguu.ptr",
    .tp_basicsize = sizeof(Ptr),
    .tp_dealloc = ptr_dealloc,
    .tp_flags = capi::default_flags,
    .tp_doc =
        "\n    This is a class that wraps a generic contiguous Python buffer, and\n"
        "    allows the retrieval of a pointer to that buffer.\n    ",
    .tp_init = ptr_init,
    .tp_new = PyType_GenericNew,
};

namespace {

// ---------------------------------------------------------------- buffers

extern PyTypeObject BufferType;
extern PyTypeObject BytesBufferType;
extern PyTypeObject IntBufferType;
extern PyTypeObject FloatBufferType;

Buffer* as_buffer(PyObject* o) { return reinterpret_cast<Buffer*>(o); }

void init_block(Buffer* self, Py_ssize_t count, Py_ssize_t itemsize, const char* format, int readonly) {
    if (count < 0) capi::raise(PyExc_ValueError, "count must not be negative");
    if (itemsize < 0) capi::raise(PyExc_ValueError, "itemsize must not be negative");
    if (self->exports > 0)
        capi::raise(PyExc_BufferError, "cannot initialise a buffer again while its memory is in use");
    // One byte at least, so that even an empty buffer has an address.
    void* block = std::calloc(count && itemsize ? static_cast<std::size_t>(count) : 1,
                              count && itemsize ? static_cast<std::size_t>(itemsize) : 1);
    if (!block) {
        PyErr_NoMemory();
        capi::fail();
    }
    std::free(self->data);
    self->data = block;
    self->count = count;
    self->itemsize = itemsize;
    self->format = format;
    self->readonly = readonly;
}

PyObject* buffer_init_entry(Buffer* self, Py_ssize_t count, Py_ssize_t itemsize, const char* format, int readonly) {
    return capi::guard([&] { init_block(self, count, itemsize, format, readonly); });
}

BufferVtable buffer_vtable{&buffer_init_entry};
BufferVtable bytes_buffer_vtable, bytes_list_buffer_vtable, int_buffer_vtable, float_buffer_vtable;

constexpr PyObject* BytesListBuffer::*const bytes_list_references[] = {&BytesListBuffer::ptrs};
using bytes_list_gc = capi::gc_fields<BytesListBuffer, bytes_list_references>;

PyObject* buffer_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Buffer>(type, [](Buffer* self) {
        self->vtab = &buffer_vtable;
        if (capi::is_instance(reinterpret_cast<PyObject*>(self), &BytesListBufferType)) {
            self->vtab = &bytes_list_buffer_vtable;
            bytes_list_gc::set_none(reinterpret_cast<BytesListBuffer*>(self));
        } else if (capi::is_instance(reinterpret_cast<PyObject*>(self), &BytesBufferType)) {
            self->vtab = &bytes_buffer_vtable;
        } else if (capi::is_instance(reinterpret_cast<PyObject*>(self), &IntBufferType)) {
            self->vtab = &int_buffer_vtable;
        } else if (capi::is_instance(reinterpret_cast<PyObject*>(self), &FloatBufferType)) {
            self->vtab = &float_buffer_vtable;
        }
    });
}

void buffer_dealloc(PyObject* o) noexcept {
    capi::keep_exception saved;
    untrack_if_collected(o);
    std::free(as_buffer(o)->data);
    Py_TYPE(o)->tp_free(o);
}

void bytes_list_buffer_dealloc(PyObject* o) noexcept {
    capi::keep_exception saved;
    bytes_list_gc::dealloc_with(o, [o] { std::free(as_buffer(o)->data); });
}

// What a buffer whose block was never made (a Buffer made directly, a
// subclass whose __init__ skipped its base's) exports: no bytes.
Py_ssize_t no_items = 0, byte_size = 1;

int buffer_getbuffer(PyObject* o, Py_buffer* view, int) noexcept {
    Buffer* self = as_buffer(o);
    const bool made = self->format != nullptr;
    view->buf = self->data;
    view->obj = o;
    Py_INCREF(o);
    view->len = made ? self->itemsize * self->count : 0;
    view->itemsize = made ? self->itemsize : 1;
    view->readonly = self->readonly;
    view->ndim = 1;
    view->format = const_cast<char*>(made ? self->format : "B");
    view->shape = made ? &self->count : &no_items;
    view->strides = made ? &self->itemsize : &byte_size;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    self->exports++;
    return 0;
}

void buffer_releasebuffer(PyObject* o, Py_buffer*) noexcept { as_buffer(o)->exports--; }

PyBufferProcs buffer_as_buffer = {
    .bf_getbuffer = buffer_getbuffer,
    .bf_releasebuffer = buffer_releasebuffer,
};

constexpr capi::pickle_refusal buffer_refusal = capi::unconvertible("self.data");

PyMethodDef buffer_methods[] = {
    capi::refuse_reduce<buffer_refusal>(),
    capi::refuse_setstate<buffer_refusal>(),
    capi::end_of_methods,
};

PyTypeObject BufferType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.uguu.Buffer",
    .tp_basicsize = sizeof(Buffer),
    .tp_dealloc = buffer_dealloc,
    .tp_as_buffer = &buffer_as_buffer,
    .tp_flags = capi::default_flags,
    .tp_doc = "\n    The base class for all buffers.\n    ",
    .tp_new = buffer_new,
};

// BytesBuffer(length): zero bytes that GL writes text into.
int bytes_buffer_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [length_arg] = capi::parse("__init__", args, kwds, {"length"});
        owned index = capi::index_of(length_arg);
        Py_ssize_t length = capi::to_ssize(index.get(), PyExc_OverflowError);
        if (length < 0) capi::raise(PyExc_ValueError, "length must not be negative");
        owned result = capi::check(as_buffer(o)->vtab->init(as_buffer(o), length, 1, "B", 0));
    });
}

// The text up to the first zero byte, or the whole block when it holds none.
owned bytes_buffer_get(PyObject* o) {
    Buffer* self = as_buffer(o);
    const char* data = static_cast<const char*>(self->data);
    if (!data) return capi::check(PyString_FromStringAndSize("", 0));
    const void* end = std::memchr(data, 0, static_cast<std::size_t>(self->count));
    Py_ssize_t length = end ? static_cast<const char*>(end) - data : self->count;
    return capi::check(PyString_FromStringAndSize(data, length));
}

PyMethodDef bytes_buffer_methods[] = {
    capi::method<&bytes_buffer_get>("get"),
    capi::end_of_methods,
};

PyTypeObject BytesBufferType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.uguu.BytesBuffer",
    .tp_basicsize = sizeof(Buffer),
    .tp_dealloc = buffer_dealloc,
    .tp_flags = capi::default_flags,
    .tp_base = &BufferType,
    .tp_init = bytes_buffer_init,
    .tp_new = buffer_new,
};

// BytesListBuffer(value): a read-only array of pointers, one per element.
int bytes_list_buffer_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [value] = capi::parse("__init__", args, kwds, {"value"});
        BytesListBuffer* self = reinterpret_cast<BytesListBuffer*>(o);
        if (self->base.exports > 0)
            capi::raise(PyExc_BufferError, "cannot initialise a buffer again while its memory is in use");
        owned ptrs = capi::check(PyList_New(0));
        for (owned element : capi::iterate(value)) {
            owned pointer = capi::call(reinterpret_cast<PyObject*>(&PtrType), element.get());
            capi::append(ptrs.get(), pointer.get());
        }
        Py_ssize_t count = capi::length(value);
        capi::set_field(self->ptrs, std::move(ptrs));
        owned result = capi::check(self->base.vtab->init(&self->base, count, sizeof(void*), pointer_format, 1));
        // A sequence whose length differs from what it yielded leaves the
        // rest of the block null.
        Py_ssize_t filled = std::min(count, PyList_GET_SIZE(self->ptrs));
        void** block = static_cast<void**>(self->base.data);
        for (Py_ssize_t j = 0; j < filled; j++) block[j] = as_ptr(PyList_GET_ITEM(self->ptrs, j))->ptr;
    });
}

}  // namespace

PyTypeObject BytesListBufferType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.uguu.BytesListBuffer",
    .tp_basicsize = sizeof(BytesListBuffer),
    .tp_dealloc = bytes_list_buffer_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = bytes_list_gc::traverse,
    .tp_clear = bytes_list_gc::clear,
    .tp_base = &BufferType,
    .tp_init = bytes_list_buffer_init,
    .tp_new = buffer_new,
};

namespace {

// IntBuffer(value) and FloatBuffer(value): one converted item per element.
template <class Item, const char* Format>
int typed_buffer_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [value] = capi::parse("__init__", args, kwds, {"value"});
        Buffer* self = as_buffer(o);
        Py_ssize_t count = capi::length(value);
        owned result = capi::check(self->vtab->init(self, count, sizeof(Item), Format, 0));
        Item* items = static_cast<Item*>(self->data);
        // The items' own conversions run script code, which must not replace
        // the block being filled: it counts as in use until it is full.
        struct in_use {
            Buffer* self;
            explicit in_use(Buffer* b) : self(b) { self->exports++; }
            ~in_use() { self->exports--; }
        } filling(self);
        for (Py_ssize_t i = 0; i < count; i++) {
            owned key = capi::py_int(i);
            owned element = capi::get_item(value, key.get());
            if constexpr (std::is_same_v<Item, float>) items[i] = capi::to_float(element.get());
            else items[i] = capi::to_int<int>(element.get());
        }
    });
}

constexpr char int_format[] = "i";
constexpr char float_format[] = "f";

// An item as the block holds it: the object's class does not say, since a
// base's __init__ may have given it another block (a class deriving from
// two buffer types).
owned item_at(PyObject* o, Py_ssize_t i) {
    Buffer* self = as_buffer(o);
    if (self->format == int_format) return capi::py_int(static_cast<int*>(self->data)[i]);
    if (self->format == float_format) return capi::py_float(static_cast<float*>(self->data)[i]);
    capi::raise_format(PyExc_TypeError, "this buffer holds items of format '%s', which cannot be read by index",
                       self->format ? self->format : "");
}

[[noreturn]] void index_out_of_range() { capi::raise(PyExc_IndexError, "index out of range"); }

PyObject* typed_buffer_subscript(PyObject* o, PyObject* index) noexcept {
    return capi::guard([&] {
        owned zero = capi::py_int(0);
        if (capi::compare(index, zero.get(), Py_LT)) index_out_of_range();
        owned count = capi::py_int(as_buffer(o)->count);
        if (capi::compare(index, count.get(), Py_GE)) index_out_of_range();
        owned converted = capi::index_of(index);
        Py_ssize_t i = capi::to_ssize(converted.get(), PyExc_IndexError);
        // The comparisons above are the index's own; its __index__ may
        // disagree with them.
        if (i < 0 || i >= as_buffer(o)->count) index_out_of_range();
        return item_at(o, i);
    });
}

// Iteration goes through item access and stops at the IndexError.
PyObject* typed_buffer_item(PyObject* o, Py_ssize_t i) noexcept {
    return capi::guard([&] {
        if (i < 0 || i >= as_buffer(o)->count) index_out_of_range();
        return item_at(o, i);
    });
}

PySequenceMethods typed_buffer_as_sequence = {
    .sq_item = typed_buffer_item,
};

PyMappingMethods typed_buffer_as_mapping = {
    .mp_subscript = typed_buffer_subscript,
};

// IntBuffer and FloatBuffer differ only in their names and item types.
PyTypeObject typed_buffer_type(const char* name, initproc init) {
    return {
        CAPI_TYPE_HEAD,
        .tp_name = name,
        .tp_basicsize = sizeof(Buffer),
        .tp_dealloc = buffer_dealloc,
        .tp_as_sequence = &typed_buffer_as_sequence,
        .tp_as_mapping = &typed_buffer_as_mapping,
        .tp_flags = capi::default_flags,
        .tp_base = &BufferType,
        .tp_init = init,
        .tp_new = buffer_new,
    };
}

PyTypeObject IntBufferType = typed_buffer_type("tavik.gl2.uguu.IntBuffer", typed_buffer_init<int, int_format>);
PyTypeObject FloatBufferType = typed_buffer_type("tavik.gl2.uguu.FloatBuffer", typed_buffer_init<float, float_format>);

void add_buffer_type(PyObject* module, const char* name, PyTypeObject* type, BufferVtable* vtable,
                     std::span<PyMethodDef> methods = {}) {
    *vtable = buffer_vtable;
    capi::add_type(module, name, type, {.methods = methods, .vtable = vtable});
}

}  // namespace

void add_buffer_types(PyObject* module) {
    capi::add_type(module, "ptr", &PtrType, {.methods = ptr_methods});
    capi::add_type(module, "Buffer", &BufferType, {.methods = buffer_methods, .vtable = &buffer_vtable});
    add_buffer_type(module, "BytesBuffer", &BytesBufferType, &bytes_buffer_vtable, bytes_buffer_methods);
    add_buffer_type(module, "BytesListBuffer", &BytesListBufferType, &bytes_list_buffer_vtable);
    add_buffer_type(module, "IntBuffer", &IntBufferType, &int_buffer_vtable);
    add_buffer_type(module, "FloatBuffer", &FloatBufferType, &float_buffer_vtable);
}

}  // namespace tavik::gl2::uguu_module
