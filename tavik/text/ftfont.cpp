// tavik.text.ftfont: text rendering with FreeType.  FTFace is a face read
// through any Python file object; FTFont is a face at one size and style
// with its line metrics and a 256-slot cache of rendered glyphs; its methods
// make glyph lists, measure them and draw them into 32-bit surfaces.
//
// FreeType reads the face through io_func, which calls the Python file
// object: every FreeType call is made with the interpreter lock held and
// the face held (its lock), so script code in a file object's read cannot
// use that face, and another thread's call on it waits its turn.
//
// This file makes the module and FreetypeError; ftfont_module.h says
// where the rest is.
#include "tavik/text/ftfont_module.h"

#include "src/gorble_sdl2/surface.h"

// FreeType's own table of error texts, from the headers of the release in use.
namespace {
struct freetype_error_text {
    int code;
    const char* text;
};
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST constexpr freetype_error_text freetype_errors[] = {
#define FT_ERROR_END_LIST \
    }                     \
    ;
#include FT_ERRORS_H
}  // namespace

extern "C" const char* freetype_error_to_string(int code) {
    for (const freetype_error_text& e : freetype_errors)
        if (e.code == code) return e.text;
    return "unknown error";
}

namespace tavik::text::ftfont_module {

FT_Library library;               // made by init(), never released
capi::module_handle this_module;  // traceback, tavik and FreetypeError are looked up per use
TextTypes text_types;
PyTypeObject* surface_type;
gorble_sdl2::BindingInterface binding;

namespace {
PyObject* freetype_error_class;  // held for the life of the process
}  // namespace

[[noreturn]] void raise_freetype(FT_Error code) {
    capi::raise_with(freetype_error_class, capi::py_int(static_cast<int>(code)).get());
}

void check_freetype(FT_Error code) {
    if (code) raise_freetype(code);
}

// tavik.config.<table>.get(fn, 1.0)
owned config_scale(const char* table, PyObject* fn) {
    owned tavik = this_module.global("tavik");
    owned config = capi::getattr(tavik.get(), "config");
    owned mapping = capi::getattr(config.get(), table);
    owned get = capi::getattr(mapping.get(), "get");
    return capi::call(get.get(), fn, capi::py_float(1.0).get());
}

owned preference(const char* name) {
    owned tavik = this_module.global("tavik");
    owned game = capi::getattr(tavik.get(), "game");
    owned preferences = capi::getattr(game.get(), "preferences");
    return capi::getattr(preferences.get(), name);
}

namespace {

// ------------------------------------------------------------ module functions

// A second call keeps the library it made: faces, strokers and cached
// bitmaps made with it are still open, and a new one would leak the first.
void init_library(PyObject*) {
    if (!library) check_freetype(FT_Init_FreeType(&library));
}

// FreetypeError.__init__(self, code): the code is part of the message only.
owned freetype_error_init(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, code] = capi::parse("__init__", args, kwds, {"self", "code"});
    const int number = capi::to_int<int>(code);
    owned values = capi::tuple_of(code, capi::py_str(freetype_error_to_string(number)).get());
    owned message = capi::check(PyString_Format(capi::py_str("%d: %s").get(), values.get()));
    owned base_init = capi::getattr(PyExc_Exception, "__init__");
    capi::call(base_init.get(), self, message.get());
    return capi::none();
}

PyMethodDef freetype_error_methods[] = {
    capi::method<&freetype_error_init>("__init__"),
    capi::end_of_methods,
};

// ------------------------------------------------------------ module

PyMethodDef module_methods[] = {
    capi::method<&init_library>("init"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    add_face_type(module);
    add_font_type(module);
    text_types = import_text_types();
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));

    capi::add(module, "traceback", capi::import_module("traceback"));
    // import tavik.config
    capi::import_module("tavik.config");
    capi::add(module, "tavik", capi::import_module("tavik"));

    owned error_class =
        capi::make_class("tavik.text.ftfont", "FreetypeError", {PyExc_Exception}, nullptr, freetype_error_methods);
    Py_XDECREF(freetype_error_class);
    freetype_error_class = owned(error_class).release();
    capi::add(module, "FreetypeError", error_class);
}

}  // namespace
}  // namespace tavik::text::ftfont_module

PyMODINIT_FUNC initftfont() {
    capi::init_module("tavik.text.ftfont", tavik::text::ftfont_module::module_methods,
                      tavik::text::ftfont_module::init_body);
}
