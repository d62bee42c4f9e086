// tavik.gl2.uguugl: the model renderer's GL entry table and its loader.
//
// One variable per OpenGL ES 2.0 function (all but five), each published
// by address in the module's table of native variables; load() fills them
// through SDL, trying each function's core name and then its extension
// names.  Importers keep the addresses and read the variables at every
// call, so a later load() serves them without a new import.
#include "tavik/gl2/gl.h"

#include <SDL.h>

namespace {

using capi::owned;
using namespace tavik::gl2;

struct EntryRow {
    const char* name;
    void** variable;
    const char* const* candidates;  // null-terminated, core name first
};

#include "gl2/uguugl_table.inc"

static_assert(sizeof(entry_rows) / sizeof(entry_rows[0]) == entry_count);

// "<name> not found." is shown as an uncaught exception would be (which
// records it as the last exception) and then reported as unraisable.
void report_not_found(const char* name) {
    PyErr_Format(PyExc_Exception, "%s not found.", name);
    capi::write_unraisable("tavik.gl2.uguugl.find_gl_command", capi::unraisable::as_uncaught);
}

void* find_gl_command(const EntryRow& row) {
    for (const char* const* name = row.candidates; *name; name++)
        if (void* address = SDL_GL_GetProcAddress(*name)) return address;
    report_not_found(row.name);
    return nullptr;
}

owned load(PyObject*) {
    for (const EntryRow& row : entry_rows) *row.variable = find_gl_command(row);
    return capi::none();
}

PyMethodDef module_methods[] = {
    capi::method<&load>("load"),
    capi::end_of_methods,
};

void init_body(PyObject* module) { publish_entries(module); }

}  // namespace

PyMODINIT_FUNC inituguugl() { capi::init_module("tavik.gl2.uguugl", module_methods, init_body); }
