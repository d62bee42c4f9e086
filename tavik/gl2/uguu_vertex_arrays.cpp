// tavik.gl2.uguu's client vertex arrays: the ptr behind each attribute that
// reads client memory is held while GL may read it, and each draw is
// checked against what the arrays hold.
#include "tavik/gl2/uguu_module.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavik::gl2::uguu_module {
namespace {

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

}  // namespace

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

}  // namespace tavik::gl2::uguu_module
