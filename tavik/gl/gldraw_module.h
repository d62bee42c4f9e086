// What the parts of tavik.gl.gldraw share inside the module: the state made
// at import (imported types, tables and functions, the render tree's
// operation codes and identity matrix), the Python methods each part adds to
// GLDraw, and small helpers for the interpreter's own arithmetic, which the
// size and clip computations follow to the letter.
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/interface.h"
#include "capi/number.h"
#include "tavik/display/matrix.h"
#include "tavik/display/render.h"
#include "tavik/gl/gl.h"
#include "tavik/gl/gldraw.h"
#include "tavik/gl/gltexture.h"
#include "tavik/gles/draw_object.h"
#include "tavik/gles/script_values.h"

#include <SDL.h>

#include <array>
#include <initializer_list>
#include <vector>

// The EGL entry points (gldraw.cpp): this platform has no EGL display, so
// egl_available gives 0 and the callers' EGL branches never run.
extern "C" int egl_available(void);
extern "C" const char* egl_init(SDL_Window* window, int vsync);
extern "C" void egl_swap(void);

namespace tavik::gl::draw {

using capi::owned;

// clang-format off
#define GLDRAW_GL_ENTRIES(X) \
    X(glBlendFunc) \
    X(glClear) \
    X(glClearColor) \
    X(glEnable) \
    X(glFinish) \
    X(glGetIntegerv) \
    X(glGetString) \
    X(glReadPixels)
// clang-format on

struct GLEntries {
    GLDRAW_GL_ENTRIES(TAVIK_GL_ENTRY_FIELD)
};

// Fixed once the module has initialised.
struct ModuleState {
    capi::module_handle module;  // globals such as tavik, gorble, vsync, frame_times
    display::MatrixTypes matrix;
    display::RenderImports render;
    TextureTypes texture;
    TextureDrawing drawing;
    GLEntries gl;
    gorble_sdl2::BindingInterface binding{};
    PyTypeObject* surface_type = nullptr;  // the binding's Surface
    int DISSOLVE = 0, IMAGEDISSOLVE = 0, PIXELLATE = 0, FLATTEN = 0;
    PyObject* IDENTITY = nullptr;  // +1, for the life of the process
    int use_egl = 0;
    GLuint root_framebuffer = 0;  // bound when the mode was set: the one frames are drawn into
    SDL_threadID gl_thread = 0;   // the thread that set the mode, where its context is current
};

extern ModuleState state;

// The module's GL entries as the shared helpers of tavik/gles call GL: a
// failure an entry reports is raised, as the module's own calls raise it.
// What the entries leave out is reached by its linked name.
struct checked_entries : linked_functions {
    static auto glFinish() {
        return [] { check_entry(state.gl.glFinish()); };
    }
    static auto glGetString() {
        return [](GLenum name) { return check_value(state.gl.glGetString(name)); };
    }
    static auto glReadPixels() {
        return [](GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, GLubyte* pixels) {
            check_entry(state.gl.glReadPixels(x, y, w, h, format, type, pixels));
        };
    }
};
inline constexpr checked_entries checked_gl;

// The refusals on another thread than the one that set the mode, where
// its context is not current and every GL call does nothing (drawing there
// would give empty pictures); once another context is current (the display
// made again), `draw`'s environment and framebuffer are another context's
// until its mode is set again.
void require_context(const GLDraw* draw);
// The same refusal on another thread than the mode's, where a context that
// went may leave nothing current: names are then forgotten with it.
void require_thread();

// A pass (a frame, a render into a texture, a pixel test: see
// gles/draw_object.h), in the renderer's own context.  The pre-pass makes
// every texture a walk needs before the walk's pass starts.  At its end no
// vertex array is left enabled: the pass's arrays point into its memory.
class pass_guard : public gles::pass_guard<GLDraw> {
public:
    explicit pass_guard(GLDraw* draw) : gles::pass_guard<GLDraw>(draw, require_context) {}
    pass_guard(const pass_guard&) = delete;
    pass_guard& operator=(const pass_guard&) = delete;
    ~pass_guard();
};

// The pre-pass of `what` through the table of native methods, for a walk
// that starts from the transform `start`.
void prepare_from(GLDraw* self, PyObject* what, PyObject* start);
extern PyTypeObject EnvironType;
extern PyTypeObject GLDrawType;

inline GLDraw* as_draw(PyObject* o) { return reinterpret_cast<GLDraw*>(o); }
inline PyObject* as_object(GLDraw* d) { return reinterpret_cast<PyObject*>(d); }

// ---------------------------------------------------------------- script layer

// A line for the display log (gles/script_values.h).
template <class... A>
void log(const A&... format_and_values) {
    gles::log(state.module, format_and_values...);
}

// ---------------------------------------------------------------- arithmetic

// The interpreter's own arithmetic, as the script code these functions
// stand for wrote it (capi/number.h).
using capi::compare;
using capi::divide;
using capi::int_of;
using capi::larger;
using capi::multiply;
using capi::plus;
using capi::smaller;
using capi::subtract;

owned product(PyObject* a, PyObject* b);  // a * b, which must be a Matrix (or None)
owned matrix2d(PyObject* xdx, PyObject* xdy, PyObject* ydx, PyObject* ydy);

// A call of the object's attribute, as script code writes it.
using capi::call_method;

// A drawing a step needs (a render, or something drawn like one); None is refused.
void refuse_none(PyObject* o, const char* name);

// The drawing environment a step needs, held for as long as this value
// lives: script code a step runs (a conversion, or a finaliser at any
// allocation) may initialise the draw object again and drop the environ it
// had.  None is refused.
class held_environ {
public:
    explicit held_environ(PyObject* environ) : ref_(owned::borrow(environ)) {}
    Environ* get() const noexcept { return reinterpret_cast<Environ*>(ref_.get()); }
    Environ* operator->() const noexcept { return get(); }
    operator Environ*() const noexcept { return get(); }

private:
    owned ref_;
};
held_environ environ_of(GLDraw* self);

// The matrix a drawing step needs; None is refused.
display::Matrix* matrix_argument(PyObject* o, const char* name);

// ---------------------------------------------------------------- parts

// The native method bodies (the table's slots).
PyObject* set_clip(GLDraw* self, PyObject* clip, int skip_dispatch);
int draw_render_textures(GLDraw* self, PyObject* what, int non_aligned, int skip_dispatch);
int draw_transformed(GLDraw* self, PyObject* what, PyObject* clip, double xo, double yo, double alpha, double over,
                     PyObject* reverse, int nearest, int subpixel, int skip_dispatch);

// The Python methods, by the file that holds them.
// gldraw_walk.cpp: clipping and the tree.
owned clip_mode_screen(GLDraw* self);
owned clip_mode_rtt(GLDraw* self, PyObject* args, PyObject* kwds);
owned set_clip_method(GLDraw* self, PyObject* clip);
owned draw_transformed_method(GLDraw* self, PyObject* args, PyObject* kwds);
// gldraw_textures.cpp: surface textures.
owned mutated_surface(GLDraw* self, PyObject* surf);
owned load_texture(GLDraw* self, PyObject* args, PyObject* kwds);
owned ready_one_texture(GLDraw* self);
owned solid_texture(GLDraw* self, PyObject* args, PyObject* kwds);
// gldraw_rtt.cpp: render-to-texture passes and the pre-pass.
owned draw_render_textures_method(GLDraw* self, PyObject* args, PyObject* kwds);
owned render_to_texture(GLDraw* self, PyObject* args, PyObject* kwds);
owned is_pixel_opaque(GLDraw* self, PyObject* args, PyObject* kwds);
owned get_half(GLDraw* self, PyObject* what);
// gldraw_mode.cpp: mode, geometry, GL set-up, pacing.
owned set_mode(GLDraw* self, PyObject* args, PyObject* kwds);
owned init(GLDraw* self);
owned can_block(GLDraw* self);
owned should_redraw(GLDraw* self, PyObject* args, PyObject* kwds);
owned kill_textures(GLDraw* self);
owned event_peek_sleep(GLDraw* self);
owned get_physical_size(GLDraw* self);
// gldraw_frame.cpp: the frame, the pointer, the cursor, screenshots.
owned draw_screen(GLDraw* self, PyObject* args, PyObject* kwds);
owned translate_point(GLDraw* self, PyObject* args, PyObject* kwds);
owned untranslate_point(GLDraw* self, PyObject* args, PyObject* kwds);
owned update_mouse(GLDraw* self);
owned mouse_event(GLDraw* self, PyObject* event);
owned get_mouse_pos(GLDraw* self);
owned set_mouse_pos(GLDraw* self, PyObject* args, PyObject* kwds);
owned draw_mouse(GLDraw* self);
owned screenshot(GLDraw* self, PyObject* args, PyObject* kwds);

// ---------------------------------------------------------------- the rule the pre-pass and the walk share

// gldraw_walk.cpp: what the walk asks for at each node, which the pre-pass
// (gldraw_rtt.cpp) makes first.
inline display::Render* as_render(PyObject* o) { return reinterpret_cast<display::Render*>(o); }
inline bool is_render(PyObject* o) { return capi::is_instance(o, state.render.type); }
std::array<owned, 5> entry_items(PyObject* entry);
owned new_clip(PyObject* x0, PyObject* y0, PyObject* x1, PyObject* y1);
bool is_operation(int op);
bool turns(PyObject* reverse);
bool drawn_from_own_texture(display::Render* r, PyObject* reverse);
owned children_reverse(display::Render* r, PyObject* reverse);
// The transform each kind of pass starts its walk from.
inline PyObject* texture_start(GLDraw* self) { return self->virt_to_draw; }
owned half_start();

// How an operation draws each of its children: walked with the node's
// incoming transform (a fast dissolve), from the child's texture for an
// alpha setting, or from its successive halves (a pixellate).
enum class drawn_as { walked, texture, halved };

struct child_use {
    owned node;
    drawn_as how;
    owned alpha;
};

std::vector<child_use> operation_children(GLDraw* self, PyObject* what);
bool missing_in_pass(GLDraw* self, PyObject* node, PyObject* alpha);
owned halved(GLDraw* self, PyObject* c, PyObject* parameter, bool walk);
bool halves(PyObject* parameter);
owned pixellate_reverse(PyObject* what, PyObject* surf, PyObject* reverse);
bool stretchable(PyObject* o);

// GL entry calls that throw on failure.
void clear(float r, float g, float b, float a);

// Binds the frame's framebuffer and sets the blend, depth, cull, mask and
// scissor state drawing relies on, whatever script GL code left behind.
void own_gl_state();

// draw_transformed through the table of native methods (a script
// subclass's own method is reached), throwing when it reports 1.
void draw(GLDraw* self, PyObject* what, PyObject* clip, double xo, double yo, double alpha, double over,
          PyObject* reverse, int nearest, int subpixel);

}  // namespace tavik::gl::draw
