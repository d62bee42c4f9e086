// The record of tavik.display.render.Render, which both renderers and the
// accelerated transform path read directly, its table of native methods,
// and the cached render entry the module publishes.
//
//   tavik::display::RenderImports r = tavik::display::import_render();
//   PyObject* child = r.render(d, width, height, st, at, 0);
//   r.vtable->blit(parent, child, pos, 0, nullptr);
#pragma once

#include "capi/capi.h"

#include <cstddef>

namespace tavik::display {

struct Render;

// The optional arguments of the three blit slots: `n` counts how many of
// focus, main and index are given; the rest default to True, True, None.
struct RenderBlitOptions {
    int n;
    PyObject* focus;
    PyObject* main;
    PyObject* index;
};

// Slot order is part of the contract with importers.  Each slot returns 0:
// a failure is reported through the interpreter's hook for errors that
// cannot be raised.  With skip_dispatch clear, a script subclass's own
// method of the same name is called instead.
struct RenderVtable {
    int (*blit)(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options);
    int (*subpixel_blit)(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options);
    int (*absolute_blit)(Render* self, PyObject* source, PyObject* pos, int skip_dispatch, RenderBlitOptions* options);
};

// The 38 fields, in the order both renderers rely on.  Flags are 0 or 1;
// every reference field holds None when empty, never null.
struct Render {
    PyObject_HEAD RenderVtable* vtab;
    int mark;
    int cache_killed;
    float width;
    float height;
    PyObject* layer_name;
    PyObject* children;         // list or None
    PyObject* parents;          // set or None
    PyObject* depends_on_list;  // list or None
    int operation;
    double operation_complete;
    int operation_alpha;
    PyObject* operation_parameter;
    PyObject* forward;  // Matrix or None
    PyObject* reverse;  // Matrix or None
    double alpha;
    double over;
    PyObject* nearest;
    PyObject* focuses;       // list or None
    PyObject* pass_focuses;  // list or None
    PyObject* focus_screen;
    PyObject* draw_func;
    PyObject* render_of;
    int opaque;
    PyObject* visible_children;  // list or None
    int xclipping;
    int yclipping;
    PyObject* surface;
    PyObject* alpha_surface;
    PyObject* half_cache;
    int modal;
    int text_input;
    PyObject* mesh;
    PyObject* shaders;     // tuple or None
    PyObject* uniforms;    // dict or None
    PyObject* properties;  // dict or None
    PyObject* cached_texture;
    PyObject* cached_model;
    int loaded;
};

static_assert(offsetof(Render, mark) == sizeof(PyObject) + sizeof(void*) && offsetof(Render, loaded) == 288 &&
                  sizeof(Render) == 296,
              "importers read the fields at these offsets");

// Operation codes of Render.operation.
enum RenderOperation : int { BLIT = 0, DISSOLVE = 1, IMAGEDISSOLVE = 2, PIXELLATE = 3, FLATTEN = 4 };

// The cached rendering of displayable `d` at a size and time; a new
// reference, or null with the error set.  The last argument is ignored.
using render_function = PyObject*(PyObject* d, PyObject* widtho, PyObject* heighto, double st, double at,
                                  int skip_dispatch);

// What the module publishes: each entry's type with its signature text.
namespace published {
inline constexpr capi::published_function<render_function> render{
    "tavik.display.render", "render",
    "PyObject *(PyObject *, PyObject *, PyObject *, double, double, int __pyx_skip_dispatch)"};
}  // namespace published

// What an importing module holds after its initialisation.
struct RenderImports {
    PyTypeObject* type;
    RenderVtable* vtable;
    render_function* render;
};

inline RenderImports import_render() {
    RenderImports r;
    capi::import_type<Render>("tavik.display.render", "Render", r.type, r.vtable);
    capi::import_function(published::render, r.render);
    return r;
}

}  // namespace tavik::display
