// What the sources of tavik.gl2.gl2draw share: the types and functions the
// module imports at initialisation, the objects it holds for the life of
// the process, and the lookups that reach its globals and the script layer
// at each use.  gl2draw.cpp makes GL2Draw and the module; gl2draw_context.cpp
// makes GL2DrawingContext, which draws for a GL2Draw; the methods of GL2Draw
// live in gl2draw_mode.cpp (mode setting, GL start-up and shutdown, pacing),
// gl2draw_frame.cpp (the frame, the pointer, screenshots),
// gl2draw_textures.cpp (texture loading) and gl2draw_rtt.cpp (render to
// texture and the pixel test).
#pragma once

#include "tavik/display/matrix.h"
#include "tavik/gl2/gl2draw.h"
#include "tavik/gl2/gl2geometry.h"
#include "tavik/gles/script_values.h"

namespace tavik::gl2::draw_module {

using capi::number;
using capi::owned;

extern PyTypeObject GL2DrawType;
extern PyTypeObject GL2DrawingContextType;
extern const capi::type_options drawing_context_options;

// Filled by the module's initialisation.
extern capi::module_handle this_module;
extern GLEntries gl;
extern display::MatrixTypes matrix_types;
extern PyTypeObject* render_type;
extern GeometryTypes geometry;
extern PyTypeObject* gltexture_type;
extern PyTypeObject* surface_type;
extern rectangle_function* make_rectangle;
extern PyTypeObject* program_type;
extern PyTypeObject* loader_type;
// Held for the life of the process; compared with by identity.
extern PyObject* identity_matrix;
extern PyObject* model_class;
extern PyObject* texture_class;

inline PyObject* as_object(void* o) { return reinterpret_cast<PyObject*>(o); }

inline GL2Draw* as_draw(PyObject* o) { return reinterpret_cast<GL2Draw*>(o); }

// A global of the module, and a dotted path from one
// (this_module.lookup("gorble.mouse.get_pos")), as its code reads them at each use.
void set_script_attribute(const char* dotted_owner, const char* name, PyObject* v);

// A line for the display log (gles/script_values.h).
template <class... A>
void log(const A&... format_and_values) {
    tavik::gles::log(this_module, format_and_values...);
}

// `text` and a newline to sys.stdout, as a print statement writes them.
void print_line(PyObject* text);

// The display's main window, which the renderer draws into, or null.
SDL_Window* main_window();

// Binds `fbo` to GL_FRAMEBUFFER unless it is the current one already.
void change_fbo(GL2Draw* self, GLuint fbo);

// A pass's drawing (gl2draw_context.cpp): blending for premultiplied
// colour, and `tree` walked by a new drawing context under `transform`,
// which must be a Matrix or None.
void premultiplied_blending();
owned checked_transform(owned m);
void draw_tree(GL2Draw* self, PyObject* tree, PyObject* transform);

// GL2Draw's methods, by the file that holds them.
// gl2draw_mode.cpp: mode setting, GL start-up and shutdown, pacing.
owned py_select_physical_size(GL2Draw* self, PyObject* physical_size);
owned py_select_framerate(GL2Draw* self);
owned py_select_gl_attributes(GL2Draw* self, PyObject* gles);
owned py_get_physical_size(GL2Draw* self);
owned py_set_mode(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_init(GL2Draw* self);
owned py_init_fbo(GL2Draw* self);
owned py_quit(GL2Draw* self);
owned py_quit_fbo(GL2Draw* self);
owned py_kill_textures(GL2Draw* self);
owned py_event_peek_sleep(GL2Draw* self);
owned py_should_redraw(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_can_block(GL2Draw* self);
// gl2draw_frame.cpp: the frame, the pointer, screenshots.
owned py_draw_screen(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_flip(GL2Draw* self);
owned py_screenshot(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_translate_point(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_untranslate_point(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_update_mouse(GL2Draw* self);
owned py_mouse_event(GL2Draw* self, PyObject* event);
owned py_get_mouse_pos(GL2Draw* self);
owned py_set_mouse_pos(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_draw_mouse(GL2Draw* self);
// gl2draw_textures.cpp: texture loading.
owned py_load_texture(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_mutated_surface(GL2Draw* self, PyObject* surf);
owned py_ready_one_texture(GL2Draw* self);
owned py_load_all_textures(GL2Draw* self, PyObject* what);
owned py_solid_texture(GL2Draw* self, PyObject* args, PyObject* kwds);
// gl2draw_rtt.cpp: render to texture and the pixel test.
owned py_render_to_texture(GL2Draw* self, PyObject* args, PyObject* kwds);
owned py_is_pixel_opaque(GL2Draw* self, PyObject* args, PyObject* kwds);

}  // namespace tavik::gl2::draw_module
