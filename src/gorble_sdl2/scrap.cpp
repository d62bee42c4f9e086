// gorble_sdl2.scrap: the system clipboard through SDL, for text only.  The
// mode and ownership calls of the classic interface do nothing.
//
// error, SCRAP_TEXT and bytes_ are looked up in the module's namespace at
// each call, as the module's own code would find them.
#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"

#include <SDL.h>

namespace gorble_sdl2 {
namespace {

using capi::owned;

capi::module_handle this_module;

[[noreturn]] void raise_error(const char* message = nullptr) { raise_binding_error(this_module, message); }

// The type argument on the left, so a unicode "text/plain" counts too.
bool is_text(PyObject* type) {
    owned text = this_module.global("SCRAP_TEXT");
    return capi::holds(type, text.get(), Py_EQ);
}

owned bytes_of(PyObject* value) {
    owned convert = this_module.global("bytes_");
    return capi::call(convert.get(), value);
}

owned nothing(PyObject*) { return capi::none(); }

owned nothing_with(PyObject*, PyObject*) { return capi::none(); }

owned get(PyObject*, PyObject* type) {
    if (!is_text(type)) raise_error("Not implemented.");
    char* text = SDL_GetClipboardText();
    if (!text) raise_error();
    owned bytes = owned::steal(PyString_FromString(text));
    SDL_free(text);
    if (!bytes) capi::fail();
    return bytes_of(bytes.get());
}

owned get_types(PyObject*) {
    owned text = this_module.global("SCRAP_TEXT");
    return capi::list_of(text.get());
}

// The clipboard takes the bytes up to the first NUL.
owned put(PyObject*, PyObject* args, PyObject* kwds) {
    auto [type, data] = capi::parse("put", args, kwds, {"type", "data"});
    if (!is_text(type)) raise_error("Not implemented.");
    owned bytes = bytes_of(data);
    const char* text;
    if (PyByteArray_Check(bytes.get())) {
        text = PyByteArray_AS_STRING(bytes.get());
    } else {
        text = PyString_AsString(bytes.get());
        if (!text) capi::fail();
    }
    if (SDL_SetClipboardText(text) != 0) raise_error();
    return capi::none();
}

owned contains(PyObject*, PyObject* type) {
    if (!is_text(type)) return capi::py_bool(false);
    return capi::py_bool(SDL_HasClipboardText());
}

owned lost(PyObject*) { return capi::py_bool(false); }

PyMethodDef module_methods[] = {
    capi::method<&nothing>("init"),          capi::method<&get>("get"),
    capi::method<&get_types>("get_types"),   capi::method<&put>("put"),
    capi::method<&contains>("contains"),     capi::method<&lost>("lost"),
    capi::method<&nothing_with>("set_mode"), capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    capi::add(module, "SCRAP_TEXT", capi::import_from(capi::import_module("gorble_sdl2.locals").get(), "SCRAP_TEXT"));
    capi::add(module, "bytes_", capi::import_from(capi::import_module("gorble_sdl2.compat").get(), "bytes_"));
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initscrap() {
    capi::init_module("gorble_sdl2.scrap", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
