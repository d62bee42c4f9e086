// tavik.gl.gl: the first renderer's GL entry table.  Each entry calls the
// OpenGL ES 2 function of the same role; TAVIK_GL_CHECK_ERRORS, read once at
// import, adds a trace of every call (4) and a glGetError check after it (any
// nonzero value), whose error is logged (1) and/or raised (2).  The entries
// themselves are generated from tavik/gl/gl_entries.txt.
#include "tavik/gl/gl.h"
#include "tavik/gles/script_values.h"

#include <cstdio>
#include <type_traits>

namespace tavik::gl {
namespace {

using capi::owned;

constexpr int trace_calls = 4;
constexpr int log_errors = 1;
constexpr int raise_errors = 2;

// Fixed while the module initialises and only read afterwards.
std::int32_t gl_check_flags = 0;
capi::module_handle this_module;  // the entries reach the log through its `tavik`

struct entry_names {
    const char* name;       // traced, and named in the error message
    const char* traceback;  // the traceback entry of a failure
};

// The error check after a GL call; a raised GL error fails the entry.
void check_gl_error(const entry_names& names) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    char message[128];
    std::snprintf(message, sizeof message, "GL error %x in %s", static_cast<unsigned>(error), names.name);
    owned text = capi::py_str(message);
    if (gl_check_flags & log_errors) {
        gles::log(this_module, "%s", text);
    }
    if (gl_check_flags & raise_errors) capi::raise_with(PyExc_Exception, text.get());
}

// One entry: trace, GL call, error check.  With the flags at 0 this is two
// integer tests around the GL call.
template <class R, bool Unlocked, class F>
R run(const entry_names& names, F&& gl_call) noexcept {
    return capi::guard_value(R{}, [&] {
        return capi::traced(names.traceback, [&] {
            if (gl_check_flags & trace_calls) gles::log(this_module, names.name);
            R result;
            if constexpr (Unlocked) {
                capi::without_gil unlocked;
                result = gl_call();
            } else {
                result = gl_call();
            }
            if (gl_check_flags != 0) check_gl_error(names);
            return result;
        });
    });
}

// GL's result as the entry's result type (glGetString's bytes as GLchar).
template <class R, class V>
R gl_result(V v) {
    if constexpr (std::is_pointer_v<V>) {
        using mutable_pointee = std::remove_const_t<std::remove_pointer_t<V>>;
        return reinterpret_cast<R>(const_cast<mutable_pointee*>(v));
    } else {
        return static_cast<R>(v);
    }
}

#include "tavik_gl_wrappers.inc"

void init_body(PyObject* module) {
    this_module.bind(module);
    publish_entries(module);

    capi::add(module, "os", capi::import_relative(module, "os"));
    capi::add(module, "tavik", capi::import_relative(module, "tavik"));

    owned os = this_module.global("os");
    owned environ = capi::getattr(os.get(), "environ");
    owned get = capi::getattr(environ.get(), "get");
    owned name = capi::py_str("TAVIK_GL_CHECK_ERRORS");
    owned zero = capi::py_int(0);
    owned value = capi::call(get.get(), name.get(), zero.get());
    owned number = capi::call(capi::builtin("int").get(), value.get());
    gl_check_flags = capi::to_int<std::int32_t>(number.get());
}

}  // namespace
}  // namespace tavik::gl

PyMODINIT_FUNC initgl() { capi::init_module("tavik.gl.gl", capi::no_functions, tavik::gl::init_body); }
