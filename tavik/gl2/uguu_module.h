// What the sources of tavik.gl2.uguu share.  uguu.cpp makes the module and
// its GL functions; uguu_buffers.cpp has ptr and the buffer types through
// which script code hands memory to GL; uguu_checks.cpp measures the memory
// GL reads or writes through a pointer argument; uguu_vertex_arrays.cpp holds
// the client vertex arrays and checks draws against them.
#pragma once

#include "tavik/gl2/gl.h"
#include "tavik/gles/context_mark.h"

namespace tavik::gl2::uguu_module {

using capi::owned;

extern GLEntries gl;

// ---------------------------------------------------------------- ptr

struct Ptr {
    PyObject_HEAD void* ptr;
    Py_buffer view;
    // Vertex attributes GL reads through this ptr's memory: it cannot be
    // given other memory while any remain.
    Py_ssize_t held;
    // An export of the object whose memory a `buffer` object lends
    // (uguu_buffers.cpp).
    Py_buffer base_view;
};

extern PyTypeObject PtrType;

inline Ptr* as_ptr(PyObject* o) { return reinterpret_cast<Ptr*>(o); }

// ---------------------------------------------------------------- buffers

struct BufferVtable;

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

extern PyTypeObject BytesListBufferType;

// The format of a block of pointers, which glShaderSource follows.
inline constexpr char pointer_format[] = "P";

// Adds ptr and the buffer types to the module.
void add_buffer_types(PyObject* module);

// ---------------------------------------------------------------- checks

// Whether a value is one of the ES 2.0 constants the module publishes.
bool is_es2_enum(long long value);

GLint get_integer(GLenum pname);

// Refuses a call that reads something back from GL on a thread where no GL
// context is current.
using tavik::gles::require_current_context;

// Values a parameter query writes or a parameter setter reads.
long long values(long long pname);
// Values a state query (glGet*v) writes; a name it does not answer is refused.
long long state_values(long long pname);
// Bytes of client memory GL reads (unpack) or writes (pack) for an image.
long long image_bytes(long long width, long long height, long long format, long long type, bool unpack);

enum class memory { read, read_or_null, write, write_or_null };

void check_memory(const owned& p, const char* name, memory kind, long long need);
void check_string(const owned& p, const char* name);
void check_sources(GLsizei count, const owned& strings, const owned& lengths);
void check_uniform_values(GLuint program, GLint location, const owned& params);
void check_texture_size(GLenum target, GLsizei width, GLsizei height);
void check_sub_image(GLenum target, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height);

// ---------------------------------------------------------------- vertex arrays

void check_attrib_pointer(GLuint index, GLint, GLenum, GLsizei, const owned& p);
void keep_attrib_pointer(GLuint index, const owned& p);
void check_draw_arrays(GLint first, GLsizei count);
void check_draw_elements(GLsizei count, GLenum type, const owned& p);

}  // namespace tavik::gl2::uguu_module
