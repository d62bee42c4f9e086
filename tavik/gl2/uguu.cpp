// tavik.gl2.uguu: OpenGL ES 2.0 for script code.  The GL entry table's 137
// functions under their GL names, the ES 2.0 constants, raw pointers into
// buffers and zero-filled typed arrays to hand to GL.
//
// Script code reaches every function here, so each pointer argument is
// checked against what GL will read or write through it (its length, its
// writability, its terminating NUL) before GL is called, client vertex
// arrays are held for as long as GL may read them, and a function whose
// entry load() has not filled is refused.
#include "tavik/gl2/uguu_module.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tavik::gl2::uguu_module {

GLEntries gl;

}  // namespace tavik::gl2::uguu_module

namespace {

using namespace tavik::gl2;
using namespace tavik::gl2::uguu_module;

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
    return capi::traced("tavik.gl2.uguu.proxy_return_string", [&] { return capi::py_str(text); });
}

// Runs a function's body; a failure gains the function's traceback entry.
template <class F>
PyObject* call_gl(const char* qualified_name, F&& body) noexcept {
    return capi::guard([&] { return capi::traced(qualified_name, body); });
}

// ---------------------------------------------------------------- functions

struct GLConstant {
    const char* name;
    long value;
};

#include "gl2/uguu_functions.inc"

static_assert(std::size(gl_constants) == 292);
static_assert(std::size(gl_methods) == entry_count + 1);

// ---------------------------------------------------------------- module

void init_body(PyObject* module) {
    add_buffer_types(module);

    capi::import_module("tavik.gl2.uguugl");
    gl.import();

    owned package_import = capi::import_relative(module, "uguugl", capi::tuple_of("load").get());
    capi::add(module, "load", capi::import_from(package_import.get(), "load"));

    capi::add_functions(module, "tavik.gl2.uguu", gl_methods);
    for (const GLConstant& c : gl_constants) capi::add(module, c.name, capi::py_int(c.value));
}

}  // namespace

namespace tavik::gl2::uguu_module {

bool is_es2_enum(long long value) {
    const auto* found = std::lower_bound(std::begin(gl_constants), std::end(gl_constants), value,
                                         [](const GLConstant& c, long long v) { return c.value < v; });
    return found != std::end(gl_constants) && found->value == value;
}

}  // namespace tavik::gl2::uguu_module

PyMODINIT_FUNC inituguu() { capi::init_module("tavik.gl2.uguu", capi::no_functions, init_body); }
