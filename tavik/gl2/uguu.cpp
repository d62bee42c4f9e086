// tavik.gl2.uguu: OpenGL ES 2.0 for script code.  The GL entry table's 137
// functions under their GL names, the ES 2.0 constants, raw pointers into
// buffers and zero-filled typed arrays to hand to GL.
//
// Script code reaches every function here, so each pointer argument is
// checked against what GL will read or write through it (its length, its
// writability, its terminating NUL) before GL is called, client vertex
// arrays are held for as long as GL may read them, and a function whose
// entry load() has not filled is refused.
#include "capi/gc_fields.h"
#include "tavik/gl2/gl.h"
#include "tavik/gl2/native.h"
#include "tavik/gles/texture_limits.h"

#include <algorithm>
#include <type_traits>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using capi::owned;
using namespace tavik::gl2;

GLEntries gl;

// ---------------------------------------------------------------- ptr

struct Ptr {
    PyObject_HEAD void* ptr;
    Py_buffer view;
    // Vertex attributes GL reads through this ptr's memory: it cannot be
    // given other memory while any remain.
    Py_ssize_t held;
    // An export of the object whose memory a `buffer` object lends (below).
    Py_buffer base_view;
};

extern PyTypeObject PtrType;

Ptr* as_ptr(PyObject* o) { return reinterpret_cast<Ptr*>(o); }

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
        PyErr_Clear();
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

PyTypeObject PtrType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.uguu.ptr",
    .tp_basicsize = sizeof(Ptr),
    .tp_dealloc = ptr_dealloc,
    .tp_flags = capi::default_flags,
    .tp_doc =
        "\n    This is a class that wraps a generic contiguous Python buffer, and\n"
        "    allows the retrieval of a pointer to that buffer.\n    ",
    .tp_methods = ptr_methods,
    .tp_init = ptr_init,
    .tp_new = PyType_GenericNew,
};

// ---------------------------------------------------------------- buffers

struct Buffer;

struct BufferVtable {
    PyObject* (*init)(Buffer* self, Py_ssize_t count, Py_ssize_t itemsize, const char* format, int readonly);
};

struct Buffer {
    PyObject_HEAD BufferVtable* vtab;
    Py_ssize_t count;
    Py_ssize_t itemsize;
    const char* format;
    void* data;
    int readonly;
    // Views handed out and not yet released: the block cannot be replaced
    // under them by a second initialisation.
    Py_ssize_t exports;
};

struct BytesListBuffer {
    Buffer base;
    PyObject* ptrs;  // the ptr objects whose addresses the block holds
};

extern PyTypeObject BufferType;
extern PyTypeObject BytesBufferType;
extern PyTypeObject BytesListBufferType;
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
    return capi::guard([&] {
        Buffer* self = capi::allocate<Buffer>(type);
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
        return owned::steal(reinterpret_cast<PyObject*>(self));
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
    .tp_methods = buffer_methods,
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
    .tp_methods = bytes_buffer_methods,
    .tp_base = &BufferType,
    .tp_init = bytes_buffer_init,
    .tp_new = buffer_new,
};

// The format of a block of pointers, which glShaderSource follows.
constexpr char pointer_format[] = "P";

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
            capi::check_status(PyList_Append(ptrs.get(), pointer.get()));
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
            owned element = capi::check(PyObject_GetItem(value, key.get()));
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
        if (capi::check_status(PyObject_RichCompareBool(index, zero.get(), Py_LT))) index_out_of_range();
        owned count = capi::py_int(as_buffer(o)->count);
        if (capi::check_status(PyObject_RichCompareBool(index, count.get(), Py_GE))) index_out_of_range();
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

// ---------------------------------------------------------------- arguments

// Whatever script code passes for a pointer, as a ptr.
owned get_ptr(PyObject* o) {
    if (capi::is_instance(o, &PtrType)) return owned::borrow(o);
    return capi::call(reinterpret_cast<PyObject*>(&PtrType), o);
}

void* address_of(const owned& p) { return as_ptr(p.get())->ptr; }

float gl_float(PyObject* o) { return static_cast<float>(capi::to_double(o)); }

template <class T>
long long wide(T v) {
    return static_cast<long long>(v);
}

owned proxy_return_string(const char* text) {
    if (!text) return capi::none();
    PyObject* s = PyString_FromString(text);
    if (!s) {
        capi::add_traceback("tavik.gl2.uguu.proxy_return_string", __FILE__, __LINE__);
        capi::fail();
    }
    return owned::steal(s);
}

// Runs a function's body; a failure gains the function's traceback entry.
template <class F>
PyObject* call_gl(const char* qualified_name, F&& body) noexcept {
    PyObject* result = capi::guard(body);
    if (!result) capi::add_traceback(qualified_name, __FILE__, __LINE__);
    return result;
}

// ---------------------------------------------------------------- checks

struct GLConstant {
    const char* name;
    long value;
};

extern const GLConstant gl_constants[];
extern const std::size_t gl_constant_count;

bool is_es2_enum(long long value) {
    const GLConstant* end = gl_constants + gl_constant_count;
    const GLConstant* found =
        std::lower_bound(gl_constants, end, value, [](const GLConstant& c, long long v) { return c.value < v; });
    return found != end && found->value == value;
}

GLint get_integer(GLenum pname) {
    GLint value = 0;
    gl.glGetIntegerv()(pname, &value);
    return value;
}

// The major version of the context's OpenGL ES; pixel-store and buffer
// state beyond ES 2.0 is only queried where it exists.
int es_major_version() {
    const char* version = reinterpret_cast<const char*>(gl.glGetString()(GL_VERSION));
    const char* prefix = "OpenGL ES ";
    if (!version || std::strncmp(version, prefix, std::strlen(prefix)) != 0) return 2;
    return std::atoi(version + std::strlen(prefix));
}

// Values a parameter query writes or a parameter setter reads.  Every
// parameter of ES 2.0 has one value but these; a name ES 2.0 does not
// define (a later version's or an extension's) is given room for sixteen.
long long values(long long pname) {
    switch (pname) {
        case 0x8626:  // GL_CURRENT_VERTEX_ATTRIB
        case 0x1004:  // GL_TEXTURE_BORDER_COLOR
            return 4;
    }
    return is_es2_enum(pname) ? 1 : 16;
}

// The state a query (glGet*v) may ask for beyond ES 2.0's own names: ES 3.0's,
// which the driver's ES 3 context answers, one value each.  Any other name
// is refused before GL sees it: the driver passes some names it lists for
// extensions it cannot serve to a null function.
constexpr long long es3_state_names[] = {
    0x0C02, 0x0CF2, 0x0CF3, 0x0CF4, 0x0D02, 0x0D03, 0x0D04, 0x806A, 0x806D, 0x806E, 0x8073, 0x80E8, 0x80E9,
    0x821B, 0x821C, 0x821D, 0x84FD, 0x85B5, 0x87FE, 0x8824, 0x8825, 0x8826, 0x8827, 0x8828, 0x8829, 0x882A,
    0x882B, 0x882C, 0x882D, 0x882E, 0x882F, 0x8830, 0x8831, 0x8832, 0x8833, 0x8834, 0x88ED, 0x88EF, 0x88FF,
    0x8904, 0x8905, 0x8919, 0x8A28, 0x8A2B, 0x8A2D, 0x8A2E, 0x8A2F, 0x8A30, 0x8A31, 0x8A33, 0x8A34, 0x8B49,
    0x8B4A, 0x8B4B, 0x8B8B, 0x8C1D, 0x8C80, 0x8C89, 0x8C8A, 0x8C8B, 0x8C8F, 0x8CAA, 0x8CDF, 0x8D57, 0x8D69,
    0x8D6B, 0x8E23, 0x8E24, 0x8E25, 0x8F36, 0x8F37, 0x9111, 0x9122, 0x9125};

// Values a state query (glGet*v) writes.
long long state_values(long long pname) {
    switch (pname) {
        case GL_VIEWPORT:
        case GL_SCISSOR_BOX:
        case GL_COLOR_CLEAR_VALUE:
        case GL_COLOR_WRITEMASK:
        case GL_BLEND_COLOR: return 4;
        case GL_DEPTH_RANGE:
        case GL_ALIASED_POINT_SIZE_RANGE:
        case GL_ALIASED_LINE_WIDTH_RANGE:
        case GL_MAX_VIEWPORT_DIMS: return 2;
        case GL_COMPRESSED_TEXTURE_FORMATS:
            return std::max<long long>(get_integer(GL_NUM_COMPRESSED_TEXTURE_FORMATS), 16);
        case GL_SHADER_BINARY_FORMATS: return std::max<long long>(get_integer(GL_NUM_SHADER_BINARY_FORMATS), 16);
        case 0x87FF:  // GL_PROGRAM_BINARY_FORMATS
            return std::max<long long>(get_integer(0x87FE), 16);
    }
    if (is_es2_enum(pname) || std::binary_search(std::begin(es3_state_names), std::end(es3_state_names), pname))
        return 1;
    capi::raise_format(PyExc_ValueError, "pname must name a state the query answers, not 0x%x",
                       static_cast<unsigned>(pname));
}

// A size no memory can satisfy: GL would read an image whose layout this
// module does not know.
constexpr long long unknown_size = LLONG_MAX;

long long bytes_per_pixel(long long format, long long type) {
    switch (type) {
        case GL_UNSIGNED_SHORT_5_6_5:
        case GL_UNSIGNED_SHORT_4_4_4_4:
        case GL_UNSIGNED_SHORT_5_5_5_1: return 2;
        case 0x8368:  // GL_UNSIGNED_INT_2_10_10_10_REV
        case 0x8C3B:  // GL_UNSIGNED_INT_10F_11F_11F_REV
        case 0x8C3E:  // GL_UNSIGNED_INT_5_9_9_9_REV
        case 0x84FA:  // GL_UNSIGNED_INT_24_8
            return 4;
        case 0x8DAD:  // GL_FLOAT_32_UNSIGNED_INT_24_8_REV
            return 8;
    }
    long long component;
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: component = 1; break;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
        case 0x140B:  // GL_HALF_FLOAT
        case 0x8D61:  // GL_HALF_FLOAT_OES
            component = 2;
            break;
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT: component = 4; break;
        default: return 0;
    }
    switch (format) {
        case GL_ALPHA:
        case GL_LUMINANCE:
        case GL_DEPTH_COMPONENT:
        case 0x1903:  // GL_RED
        case 0x8D94:  // GL_RED_INTEGER
            return component;
        case GL_LUMINANCE_ALPHA:
        case 0x8227:  // GL_RG
        case 0x8228:  // GL_RG_INTEGER
            return 2 * component;
        case GL_RGB:
        case 0x8D98:  // GL_RGB_INTEGER
            return 3 * component;
        case GL_RGBA:
        case 0x8D99:  // GL_RGBA_INTEGER
        case 0x80E1:  // GL_BGRA_EXT
            return 4 * component;
    }
    return 0;
}

// Bytes of client memory GL reads (unpack) or writes (pack) for an image,
// by the pixel-store state; -1 when a pixel buffer is bound and the
// pointer is an offset into it.
long long image_bytes(long long width, long long height, long long format, long long type, bool unpack) {
    if (width <= 0 || height <= 0) return 0;
    long long pixel = bytes_per_pixel(format, type);
    if (pixel == 0) return unknown_size;
    long long alignment = get_integer(unpack ? GL_UNPACK_ALIGNMENT : GL_PACK_ALIGNMENT);
    long long row_length = 0, skip_rows = 0, skip_pixels = 0;
    if (es_major_version() >= 3) {
        if (get_integer(unpack ? 0x88EF : 0x88ED) != 0) return -1;  // GL_PIXEL_(UN)PACK_BUFFER_BINDING
        row_length = get_integer(unpack ? 0x0CF2 : 0x0D02);         // GL_(UN)PACK_ROW_LENGTH
        skip_rows = get_integer(unpack ? 0x0CF3 : 0x0D03);          // GL_(UN)PACK_SKIP_ROWS
        skip_pixels = get_integer(unpack ? 0x0CF4 : 0x0D04);        // GL_(UN)PACK_SKIP_PIXELS
    }
    if (alignment <= 0) alignment = 1;
    long long row_pixels = row_length > 0 ? row_length : width;
    long long row_bytes = (row_pixels * pixel + alignment - 1) / alignment * alignment;
    return (skip_rows + height - 1) * row_bytes + (skip_pixels + width) * pixel;
}

enum class memory { read, read_or_null, write, write_or_null };

void check_memory(const owned& p, const char* name, memory kind, long long need) {
    if (need <= 0) return;  // GL touches no client memory here
    Ptr* pointer = as_ptr(p.get());
    if (!pointer->ptr) {
        if (kind == memory::read_or_null || kind == memory::write_or_null) return;
        capi::raise_format(PyExc_TypeError, "argument '%.200s' must not be None", name);
    }
    if ((kind == memory::write || kind == memory::write_or_null) && pointer->view.readonly)
        capi::raise_format(PyExc_TypeError, "argument '%.200s' must be writable memory", name);
    if (need == unknown_size)
        capi::raise_format(PyExc_ValueError, "argument '%.200s': unsupported pixel format or type", name);
    if (pointer->view.len < need)
        capi::raise_format(PyExc_ValueError, "argument '%.200s' holds %zd bytes; GL uses %lld", name, pointer->view.len,
                           need);
}

// A byte string always has a zero byte after its characters; other memory
// must hold one.
bool nul_terminated(const Ptr* pointer) {
    if (pointer->view.obj && PyString_Check(pointer->view.obj)) return true;
    return pointer->view.len > 0 && std::memchr(pointer->ptr, 0, static_cast<std::size_t>(pointer->view.len));
}

void check_string(const owned& p, const char* name) {
    Ptr* pointer = as_ptr(p.get());
    if (!pointer->ptr) capi::raise_format(PyExc_TypeError, "argument '%.200s' must not be None", name);
    if (!nul_terminated(pointer))
        capi::raise_format(PyExc_ValueError, "argument '%.200s' must be NUL-terminated", name);
}

// glShaderSource: GL follows each of `count` pointers, so they must come
// from a BytesListBuffer, whose ptr objects hold the strings.
void check_sources(GLsizei count, const owned& strings, const owned& lengths) {
    if (count <= 0) return;
    Ptr* pointer = as_ptr(strings.get());
    PyObject* exporter = pointer->view.obj;
    if (!pointer->ptr || !exporter || !capi::is_instance(exporter, &BytesListBufferType))
        capi::raise(PyExc_TypeError, "argument 'string' must be a BytesListBuffer");
    BytesListBuffer* list = reinterpret_cast<BytesListBuffer*>(exporter);
    // Re-initialised as another buffer type, the block holds no pointers.
    if (list->base.format != pointer_format)
        capi::raise(PyExc_TypeError, "argument 'string' must be a BytesListBuffer holding pointers");
    if (list->base.count < count || !PyList_Check(list->ptrs) || PyList_GET_SIZE(list->ptrs) < count)
        capi::raise_format(PyExc_ValueError, "argument 'string' holds %zd strings; count is %d", list->base.count,
                           count);
    const GLint* length = static_cast<const GLint*>(as_ptr(lengths.get())->ptr);
    // GL follows the addresses in the block; the list is script-reachable,
    // so each item must still be the ptr whose memory the block points at.
    void* const* block = static_cast<void* const*>(list->base.data);
    for (GLsizei j = 0; j < count; j++) {
        PyObject* entry = PyList_GET_ITEM(list->ptrs, j);
        if (!capi::is_instance(entry, &PtrType))
            capi::raise_format(PyExc_TypeError, "argument 'string': string %d is not held by a ptr", j);
        Ptr* item = as_ptr(entry);
        if (item->ptr != block[j])
            capi::raise_format(PyExc_ValueError, "argument 'string': string %d was given other memory", j);
        if (!item->ptr) capi::raise_format(PyExc_TypeError, "argument 'string': string %d is None", j);
        if (length && length[j] >= 0) {
            if (length[j] > item->view.len)
                capi::raise_format(PyExc_ValueError, "argument 'length': string %d holds %zd bytes, not %d", j,
                                   item->view.len, length[j]);
        } else if (!nul_terminated(item)) {
            capi::raise_format(PyExc_ValueError, "argument 'string': string %d must be NUL-terminated", j);
        }
    }
}

// Client vertex arrays given through glVertexAttribPointer: the ptr is
// held while GL may read through it, and draws are checked against it.
struct ClientArray {
    PyObject* pointer = nullptr;  // the ptr holding the memory (+1, and held), or null
    const void* address = nullptr;
    Py_ssize_t length = 0;  // bytes at address when GL was given it
};

std::vector<ClientArray>& client_arrays() {
    static auto* arrays = new std::vector<ClientArray>;  // lives with the process
    return *arrays;
}

bool array_buffer_bound = false;  // at the glVertexAttribPointer being called

void check_attrib_pointer(GLuint index, GLint, GLenum, GLsizei, const owned& p) {
    array_buffer_bound = get_integer(GL_ARRAY_BUFFER_BINDING) != 0;
    if (array_buffer_bound && as_ptr(p.get())->ptr)
        capi::raise(PyExc_ValueError,
                    "argument 'pointer' must be None while an array buffer is bound (it is an offset then)");
}

void keep_attrib_pointer(GLuint index, const owned& p) {
    if (index >= static_cast<GLuint>(get_integer(GL_MAX_VERTEX_ATTRIBS))) return;  // GL refused it
    auto& arrays = client_arrays();
    if (arrays.size() <= index) arrays.resize(index + 1);
    ClientArray& array = arrays[index];
    // A bound array buffer holds the data: GL reads no client memory.
    owned kept = array_buffer_bound ? owned() : p;
    Ptr* pointer = kept ? as_ptr(kept.get()) : nullptr;
    if (pointer) pointer->held++;
    owned previous = owned::steal(array.pointer);
    array.pointer = kept.release();
    array.address = pointer ? pointer->ptr : nullptr;
    array.length = pointer ? pointer->view.len : 0;
    if (previous) as_ptr(previous.get())->held--;
}

GLint attrib_integer(GLuint index, GLenum pname) {
    GLint value = 0;
    gl.glGetVertexAttribiv()(index, pname, &value);
    return value;
}

long long attrib_type_size(GLint type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
        case 0x140B:  // GL_HALF_FLOAT
        case 0x8D61:  // GL_HALF_FLOAT_OES
            return 2;
    }
    return 4;  // GL_FLOAT, GL_FIXED, GL_INT, GL_UNSIGNED_INT, packed 10-10-10-2
}

// Each enabled attribute that reads client memory must read memory this
// module holds, up to the vertex `last` (or hold no client arrays at all,
// when `last` is -1).
void check_client_arrays(long long last) {
    GLint count = get_integer(GL_MAX_VERTEX_ATTRIBS);
    auto& arrays = client_arrays();
    for (GLint i = 0; i < count; i++) {
        GLuint index = static_cast<GLuint>(i);
        if (!attrib_integer(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED)) continue;
        if (attrib_integer(index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING) != 0) continue;
        if (last < 0)
            capi::raise(PyExc_ValueError,
                        "glDrawElements: indices in a buffer cannot be checked against client vertex arrays");
        void* address = nullptr;
        gl.glGetVertexAttribPointerv()(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &address);
        if (index >= arrays.size() || !arrays[index].pointer || arrays[index].address != address || !address ||
            as_ptr(arrays[index].pointer)->ptr != address)
            capi::raise_format(PyExc_ValueError, "vertex attribute %d reads client memory that no ptr holds", i);
        long long components = attrib_integer(index, GL_VERTEX_ATTRIB_ARRAY_SIZE);
        if (components == 0x80E1) components = 4;  // GL_BGRA: four bytes in that order
        long long element = components * attrib_type_size(attrib_integer(index, GL_VERTEX_ATTRIB_ARRAY_TYPE));
        long long stride = attrib_integer(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE);
        if (stride == 0) stride = element;
        long long need = last * stride + element;
        Py_ssize_t held = arrays[index].length;
        if (held < need)
            capi::raise_format(PyExc_ValueError, "vertex attribute %d holds %zd bytes; the draw reads %lld", i, held,
                               need);
    }
}

// Values of one uniform of each type: GL writes that many for one location.
long long uniform_components(GLenum type) {
    switch (type) {
        case GL_FLOAT_VEC2:
        case GL_INT_VEC2:
        case GL_BOOL_VEC2:
        case 0x8DC6:  // GL_UNSIGNED_INT_VEC2
            return 2;
        case GL_FLOAT_VEC3:
        case GL_INT_VEC3:
        case GL_BOOL_VEC3:
        case 0x8DC7:  // GL_UNSIGNED_INT_VEC3
            return 3;
        case GL_FLOAT_VEC4:
        case GL_INT_VEC4:
        case GL_BOOL_VEC4:
        case 0x8DC8:  // GL_UNSIGNED_INT_VEC4
        case GL_FLOAT_MAT2: return 4;
        case 0x8B65:
        case 0x8B67:  // GL_FLOAT_MAT2x3, GL_FLOAT_MAT3x2
            return 6;
        case 0x8B66:
        case 0x8B69:  // GL_FLOAT_MAT2x4, GL_FLOAT_MAT4x2
            return 8;
        case GL_FLOAT_MAT3: return 9;
        case 0x8B68:
        case 0x8B6A:  // GL_FLOAT_MAT3x4, GL_FLOAT_MAT4x3
            return 12;
        case GL_FLOAT_MAT4: return 16;
        case GL_FLOAT:
        case GL_INT:
        case GL_BOOL:
        case GL_UNSIGNED_INT: return 1;
    }
    // Samplers and images hold one value; a type this module does not know
    // is given room for the largest.
    const bool sampler = (type >= 0x8B5D && type <= 0x8B64) || (type >= 0x8DC0 && type <= 0x8DD8) || type == 0x8D66 ||
        (type >= 0x904C && type <= 0x906A) || type == 0x900C || type == 0x900D || type == 0x900E || type == 0x900F ||
        type == 0x9108 || type == 0x9109 || type == 0x910A || type == 0x910B || type == 0x910C || type == 0x910D;
    return sampler ? 1 : 16;
}

// The values GL writes for `location` of `program`, found among the
// program's active uniforms and their array elements; 0 where GL refuses
// the query (no such program or location), since GL then writes nothing.
long long uniform_values(GLuint program, GLint location) {
    if (location < 0 || !gl.glIsProgram()(program)) return 0;
    GLint linked = 0, count = 0, longest = 0;
    gl.glGetProgramiv()(program, GL_LINK_STATUS, &linked);
    if (!linked) return 0;
    gl.glGetProgramiv()(program, GL_ACTIVE_UNIFORMS, &count);
    gl.glGetProgramiv()(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<char> name(static_cast<std::size_t>(std::max(longest, 1)) + 1);
    for (GLint i = 0; i < count; i++) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        name.assign(name.size(), '\0');
        gl.glGetActiveUniform()(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size() - 1), &length, &size,
                                &type, name.data());
        std::string base(name.data());
        if (size <= 1) {
            if (gl.glGetUniformLocation()(program, base.c_str()) == location) return uniform_components(type);
            continue;
        }
        // An array is listed once, as its element 0.
        if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) base.resize(base.size() - 3);
        for (GLint j = 0; j < size; j++) {
            std::string element = base + "[" + std::to_string(j) + "]";
            if (gl.glGetUniformLocation()(program, element.c_str()) == location) return uniform_components(type);
        }
    }
    return 0;
}

void check_uniform_values(GLuint program, GLint location, const owned& params) {
    check_memory(params, "params", memory::write, uniform_values(program, location) * 4);
}

void check_texture_size(GLenum target, GLsizei width, GLsizei height) {
    tavik::gles::check_texture_size(gl, target, width, height);
}

void check_sub_image(GLenum target, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height) {
    tavik::gles::check_sub_image(gl, target, xoffset, yoffset, width, height);
}

void check_draw_arrays(GLint first, GLsizei count) {
    if (first < 0 || count <= 0) return;  // GL draws nothing
    check_client_arrays(static_cast<long long>(first) + count - 1);
}

void check_draw_elements(GLsizei count, GLenum type, const owned& p) {
    long long size = type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
    if (count <= 0 || size == 0) return;  // GL draws nothing
    Ptr* indices = as_ptr(p.get());
    if (get_integer(GL_ELEMENT_ARRAY_BUFFER_BINDING) != 0) {
        if (indices->ptr)
            capi::raise(
                PyExc_ValueError,
                "argument 'indices' must be None while an element array buffer is bound (it is an offset then)");
        check_client_arrays(-1);
        return;
    }
    check_memory(p, "indices", memory::read, count * size);
    long long last = 0;
    for (GLsizei i = 0; i < count; i++) {
        const unsigned char* at = static_cast<const unsigned char*>(indices->ptr) + i * size;
        long long v = size == 1 ? *at
            : size == 2         ? *reinterpret_cast<const std::uint16_t*>(at)
                                : *reinterpret_cast<const std::uint32_t*>(at);
        last = std::max(last, v);
    }
    check_client_arrays(last);
}

// ---------------------------------------------------------------- functions

#include "gl2/uguu_functions.inc"

constexpr std::size_t gl_constant_count_value = sizeof(gl_constants) / sizeof(gl_constants[0]);
static_assert(gl_constant_count_value == 284);
static_assert(sizeof(gl_methods) / sizeof(gl_methods[0]) == entry_count + 1);

// ---------------------------------------------------------------- module

void add_buffer_type(PyObject* module, const char* name, PyTypeObject* type, BufferVtable* vtable) {
    *vtable = buffer_vtable;
    capi::add_type(module, name, type, {.vtable = vtable});
}

void init_body(PyObject* module) {
    capi::add_type(module, "ptr", &PtrType);
    capi::add_type(module, "Buffer", &BufferType, {.vtable = &buffer_vtable});
    add_buffer_type(module, "BytesBuffer", &BytesBufferType, &bytes_buffer_vtable);
    add_buffer_type(module, "BytesListBuffer", &BytesListBufferType, &bytes_list_buffer_vtable);
    add_buffer_type(module, "IntBuffer", &IntBufferType, &int_buffer_vtable);
    add_buffer_type(module, "FloatBuffer", &FloatBufferType, &float_buffer_vtable);

    capi::import_module("tavik.gl2.uguugl");
    gl.import();

    owned package_import =
        capi::import_relative(module, "uguugl", owned(capi::make_tuple({owned(capi::py_str("load")).get()})).get());
    capi::add(module, "load", capi::import_from(package_import.get(), "load"));

    owned module_name = capi::py_str("tavik.gl2.uguu");
    for (PyMethodDef* def = gl_methods; def->ml_name; def++)
        capi::add(module, def->ml_name, capi::check(PyCFunction_NewEx(def, nullptr, module_name.get())));
    for (const GLConstant& c : gl_constants) capi::add(module, c.name, capi::py_int(c.value));
}

}  // namespace

namespace {
const std::size_t gl_constant_count = gl_constant_count_value;
}

PyMODINIT_FUNC inituguu() { capi::init_module("tavik.gl2.uguu", capi::no_functions, init_body); }
