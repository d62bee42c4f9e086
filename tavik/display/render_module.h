// What the sources of tavik.display.render share: the Render type, the
// module's native state, its interned names and the lookups that reach the
// module's globals and the script layer at each use.
#pragma once

#include "tavik/display/matrix.h"
#include "tavik/display/render.h"

namespace tavik::display::render_module {

using capi::owned;

extern PyTypeObject RenderType;
extern MatrixTypes matrix_types;

// Native state, invisible to script code.
struct native_state {
    PyObject* live_renders;  // list: every Render made since the last sweep
    double frame_time;       // seconds; the base of the cache keys' times
    int render_depth;        // how many displayable render methods are running
    bool render_is_ready;    // the script layer's init phase is over
};
extern native_state state;

// Names looked up at every use, interned once.
struct interned_names {
    PyObject *BLIT, *render_cache, *sizing, *render_width, *render_height, *render_st, *render_at;
    PyObject *IDENTITY, *Matrix2D, *mutated_surface, *Canvas, *math, *screen_render, *redraw_queue;
    PyObject *per_frame, *invalidated, *redraw, *invalidate, *mark_sweep, *free_memory, *Modal, *gc;
    PyObject *blit, *subpixel_blit, *absolute_blit, *kill_cache, *depends_on, *parents, *cache_killed;
    PyObject *main_displayables_at_point, *is_opaque, *subsurface, *add_focus, *append, *transform;
    PyObject *render, *style, *xmaximum, *ymaximum, *_clipping, *render_of, *is_pixel_opaque;
    PyObject *take_focuses, *focus_at_point, *get_size, *mark, *depends_on_list;
};
extern interned_names names;

inline Render* as_render(PyObject* o) { return reinterpret_cast<Render*>(o); }
inline PyObject* as_object(Render* r) { return reinterpret_cast<PyObject*>(r); }
inline bool is_render(PyObject* o) { return capi::is_instance(o, &RenderType); }

// Binds the class Canvas in the module.
void define_canvas(PyObject* module);

// The module: its globals (then the built-ins) and the dotted paths from
// them, as its code reads them at each use.
extern capi::module_handle this_module;

// Runs body(item) for each item of an iterable, holding the iterable.
template <class F>
void for_each(PyObject* iterable, F&& body) {
    owned held = owned::borrow(iterable);
    for (owned item : capi::iterate(held.get())) {
        body(item.get());
    }
}

// The cached render entry and the methods other sources call natively.
PyObject* render_entry(PyObject* d, PyObject* widtho, PyObject* heighto, double st, double at, int skip_dispatch);
void kill_cache(Render* self);
void depends_on(Render* self, PyObject* source, bool focus);
void add_parent(PyObject* source, Render* parent);  // source.parents.add(parent)
owned call_kill_cache(PyObject* o);
owned make_render(double width, double height);

// Python methods of Render, by the source that defines them.
owned py_render(PyObject* module, PyObject* args, PyObject* kwds);
owned py_depends_on(Render* self, PyObject* args, PyObject* kwds);
owned py_kill_cache(Render* self);
owned py_kill(Render* self);
owned py_add_focus(Render* self, PyObject* args, PyObject* kwds);
owned py_take_focuses(Render* self, PyObject* args, PyObject* kwds);
owned py_focus_at_point(Render* self, PyObject* args, PyObject* kwds);
owned py_main_displayables_at_point(Render* self, PyObject* args, PyObject* kwds);
owned py_is_opaque(Render* self);
owned py_is_pixel_opaque(Render* self, PyObject* args, PyObject* kwds);
owned py_render_to_texture(Render* self, PyObject* args, PyObject* kwds);
owned py_subsurface(Render* self, PyObject* args, PyObject* kwds);
owned py_fill(Render* self, PyObject* color);
owned py_canvas(Render* self);
owned py_screen_rect(Render* self, PyObject* args, PyObject* kwds);
owned py_place(Render* self, PyObject* args, PyObject* kwds);
owned py_zoom(Render* self, PyObject* args, PyObject* kwds);

// Module functions of the frame's bookkeeping.
owned py_render_screen(PyObject* module, PyObject* args, PyObject* kwds);
owned py_mark_sweep(PyObject* module);
owned py_render_for_size(PyObject* module, PyObject* args, PyObject* kwds);
owned py_invalidate(PyObject* module, PyObject* d);
owned py_adjust_render_cache_times(PyObject* module, PyObject* args, PyObject* kwds);
owned py_free_memory(PyObject* module);
owned py_check_at_shutdown(PyObject* module);
owned py_render_ready(PyObject* module);
owned py_mutated_surface(PyObject* module, PyObject* surface);
owned py_redraw(PyObject* module, PyObject* args, PyObject* kwds);
owned py_redraw_time(PyObject* module);
owned py_check_redraws(PyObject* module);
owned py_process_redraws(PyObject* module);

// The walks behind subsurface, take_focuses and focus_at_point.
owned cut_subsurface(Render* self, PyObject* rect, PyObject* focus);
owned take_focuses_walk(Render* self, const capi::arg* args);
owned focus_at_point_walk(Render* self, PyObject* x, PyObject* y, PyObject* screen);
owned py_compute_subline(PyObject* module, PyObject* args, PyObject* kwds);
owned py_module_take_focuses(PyObject* module, PyObject* focuses);
owned py_module_focus_at_point(PyObject* module, PyObject* args, PyObject* kwds);

}  // namespace tavik::display::render_module
