// tavik.gl2.uguu's checks of pointer arguments: how much memory GL reads or
// writes through each (state queries, parameters, images by the pixel-store
// state, shader sources, uniforms), measured before GL is called.
#include "tavik/gl2/uguu_module.h"

#include "tavik/gles/draw_state.h"
#include "tavik/gles/texture_limits.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::gl2::uguu_module {
namespace {

// A null pointer argument, refused in the words every module uses for None.
[[noreturn]] void pointer_is_none(const char* name) {
    capi::value_is_none(("argument '" + std::string(name) + "'").c_str());
}

// The major version of the context's OpenGL ES; pixel-store and buffer
// state beyond ES 2.0 is only queried where it exists.
int es_major_version() {
    const char* version = reinterpret_cast<const char*>(gl.glGetString()(GL_VERSION));
    const char* prefix = "OpenGL ES ";
    if (!version || std::strncmp(version, prefix, std::strlen(prefix)) != 0) return 2;
    return std::atoi(version + std::strlen(prefix));
}

// The states a query (glGet*v) answers, generated from gl_states.txt: those
// of ES 2.0 to 3.2, and those of the extensions the context lists.  Any
// other name is refused before GL sees it: the driver passes some names it
// lists for extensions it cannot serve to a null function.
struct GLState {
    long long value;
    int size;            // values written; 0 when count_of gives them
    long long count_of;  // the state whose value is the number of values
    int extension;       // in gl_state_extensions, or -1 for a core state
};
#include "gl2/gl_states.inc"

// Whether the context lists the extension, as one of the names in its list.
bool context_lists(const char* extension) {
    const char* list = reinterpret_cast<const char*>(gl.glGetString()(GL_EXTENSIONS));
    if (!list) return false;
    const std::size_t length = std::strlen(extension);
    for (const char* at = std::strstr(list, extension); at; at = std::strstr(at + 1, extension))
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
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

// A byte string always has a zero byte after its characters; other memory
// must hold one.
bool nul_terminated(const Ptr* pointer) {
    if (pointer->view.obj && PyString_Check(pointer->view.obj)) return true;
    return pointer->view.len > 0 && std::memchr(pointer->ptr, 0, static_cast<std::size_t>(pointer->view.len));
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

}  // namespace

GLint get_integer(GLenum pname) {
    GLint value = 0;
    gl.glGetIntegerv()(pname, &value);
    return value;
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

// Values a state query (glGet*v) writes.
long long state_values(long long pname) {
    const auto* found = std::lower_bound(std::begin(gl_states), std::end(gl_states), pname,
                                         [](const GLState& s, long long v) { return s.value < v; });
    bool crashes = std::binary_search(std::begin(gl_crashing_states), std::end(gl_crashing_states), pname);
    if (crashes || found == std::end(gl_states) || found->value != pname ||
        (found->extension >= 0 && !context_lists(gl_state_extensions[found->extension])))
        capi::raise_format(PyExc_ValueError, "pname must name a state the query answers, not 0x%x",
                           static_cast<unsigned>(pname));
    // GL writes exactly as many values as the count state says.
    if (found->count_of) return std::max<long long>(get_integer(static_cast<GLenum>(found->count_of)), 0);
    return found->size;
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

void check_memory(const owned& p, const char* name, memory kind, long long need) {
    if (need <= 0) return;  // GL touches no client memory here
    Ptr* pointer = as_ptr(p.get());
    if (!pointer->ptr) {
        if (kind == memory::read_or_null || kind == memory::write_or_null) return;
        pointer_is_none(name);
    }
    if ((kind == memory::write || kind == memory::write_or_null) && pointer->view.readonly)
        capi::raise_format(PyExc_TypeError, "argument '%.200s' must be writable memory", name);
    if (need == unknown_size)
        capi::raise_format(PyExc_ValueError, "argument '%.200s': unsupported pixel format or type", name);
    if (pointer->view.len < need)
        capi::raise_format(PyExc_ValueError, "argument '%.200s' holds %zd bytes; GL uses %lld", name, pointer->view.len,
                           need);
}

void check_string(const owned& p, const char* name) {
    Ptr* pointer = as_ptr(p.get());
    if (!pointer->ptr) pointer_is_none(name);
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

void check_uniform_values(GLuint program, GLint location, const owned& params) {
    check_memory(params, "params", memory::write, uniform_values(program, location) * 4);
}

void check_texture_size(GLenum target, GLsizei width, GLsizei height) {
    tavik::gles::check_texture_size(gl, target, width, height);
}

void check_sub_image(GLenum target, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height) {
    tavik::gles::check_sub_image(gl, target, xoffset, yoffset, width, height);
}

}  // namespace tavik::gl2::uguu_module
