// tavik.gl.gldraw: the drawing environment interface Environ, the first
// renderer's draw object GLDraw, the render-to-texture strategy base Rtt and
// the module's shared state.  This file holds the types, the draw object's
// fields, construction, shut-down and pickling, the module's
// initialisation, and the helpers the other parts share; the methods live in
// gldraw_walk.cpp (clipping and the tree), gldraw_textures.cpp (surface
// textures), gldraw_rtt.cpp (render-to-texture passes), gldraw_mode.cpp
// (mode and GL set-up, pacing) and gldraw_frame.cpp (the frame, pointer,
// cursor and screenshots).
#include "tavik/gl/gldraw_module.h"

#include "capi/gc_fields.h"
#include "capi/python_class.h"
#include "tavik/gles/draw_object.h"
#include "tavik/gles/draw_state.h"
#include "tavik/gles/mode.h"
#include "tavik/gles/renderer_context.h"

#include <cstddef>
#include <utility>

// With egl_available answering 0, init_body stores 0 in state.use_egl, so require_context and
// ~pass_guard take their SDL branches. The null from egl_init and the empty egl_swap only satisfy
// callers that link against these names.
extern "C" int egl_available(void) { return 0; }
extern "C" const char* egl_init(SDL_Window*, int) { return nullptr; }
extern "C" void egl_swap(void) {}

namespace tavik::gl::draw {

// The one instance shared by all parts of the module. init_body fills it step by step, so code
// that reads an imported type, a GL entry or an operation code from it depends on that step having
// run.
ModuleState state;

namespace {

// ---------------------------------------------------------------- Environ

void environ_blit(Environ*) {}
void environ_blend(Environ*, double) {}
void environ_imageblend(Environ*, double, int) {}
void environ_set_vertex(Environ*, float*) {}
void environ_set_texture(Environ*, int, float*) {}
void environ_set_color(Environ*, double, double, double, double) {}
void environ_set_clip(Environ*, PyObject*, GLDraw*) {}
void environ_unset_clip(Environ*, GLDraw*) {}
void environ_ortho(Environ*, double, double, double, double, double, double) {}
void environ_viewport(Environ*, int, int, int, int) {}

// The initialiser is positional, so its order must match the slots of EnvironVtable; two slots
// with the same signature, such as blit and another taking only self, could be swapped without a
// compile error. Each base slot does nothing, so a plain Environ accepts every call and draws
// nothing.
EnvironVtable environ_vtable{
    environ_blit,      environ_blend,    environ_imageblend, environ_set_vertex, environ_set_texture,
    environ_set_color, environ_set_clip, environ_unset_clip, environ_ortho,      environ_viewport,
};

// Setting the table at allocation rather than in an __init__ means an instance has callable slots
// even if a subclass never runs an initialiser.
PyObject* environ_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Environ>(type, [](Environ* self) { self->vtab = &environ_vtable; });
}

}  // namespace

// An Environ holds no Python references, only its table pointer, so unlike GLDrawType it asks for
// no garbage collector support.
PyTypeObject EnvironType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gldraw.Environ",
    .tp_basicsize = sizeof(Environ),
    .tp_flags = capi::default_flags,
    .tp_new = environ_new,
};

namespace {

// The empty field list matches the struct: there is no state beyond the table pointer, and
// environ_new sets that again for a new instance.
capi::pickle_spec environ_pickle{"Environ", &EnvironType, {}};

// ---------------------------------------------------------------- fields

PyTypeObject* const environ_type = &EnvironType;

// The Matrix type is known once its module is imported.
void check_matrix(PyObject* value) { capi::check_cast(value, state.matrix.matrix, capi::none_is::allowed); }

// The 31 fields in the record's order; attributes and pickled state come
// from here.  A refused value leaves the field as it was; deleting a
// reference field stores None.
const capi::field field_table[] = {
    capi::flag<&GLDraw::did_init>("did_init", capi::hidden),
    capi::flag<&GLDraw::did_texture_test>("did_texture_test", capi::hidden),
    capi::member<&GLDraw::environ, capi::instance_of<environ_type>>("environ", capi::hidden),
    capi::member<&GLDraw::rtt, capi::any_object>("rtt"),
    capi::member<&GLDraw::window, capi::any_object>("window", capi::hidden),
    capi::member<&GLDraw::virtual_size, capi::exactly<&PyTuple_Type>>("virtual_size", capi::hidden),
    capi::member<&GLDraw::physical_size, capi::exactly<&PyTuple_Type>>("physical_size"),
    capi::member<&GLDraw::drawable_size, capi::exactly<&PyTuple_Type>>("drawable_size"),
    capi::member<&GLDraw::virtual_box, capi::exactly<&PyTuple_Type>>("virtual_box"),
    capi::member<&GLDraw::physical_box, capi::exactly<&PyTuple_Type>>("physical_box"),
    capi::member<&GLDraw::mouse_old_visible, capi::any_object>("mouse_old_visible", capi::hidden),
    capi::member<&GLDraw::mouse_info, capi::any_object>("mouse_info", capi::hidden),
    capi::member<&GLDraw::texture_cache, capi::any_object>("texture_cache", capi::hidden),
    capi::member<&GLDraw::last_redraw_time>("last_redraw_time", capi::hidden),
    capi::member<&GLDraw::redraw_period>("redraw_period", capi::hidden),
    capi::member<&GLDraw::info, capi::exactly<&PyDict_Type>>("info"),
    capi::member<&GLDraw::old_fullscreen, capi::any_object>("old_fullscreen", capi::hidden),
    capi::member<&GLDraw::fullscreen_surface, capi::any_object>("fullscreen_surface"),
    capi::member<&GLDraw::display_info, capi::any_object>("display_info", capi::hidden),
    capi::member<&GLDraw::clip_cache, capi::any_object>("clip_cache", capi::hidden),
    capi::flag<&GLDraw::fast_dissolve>("fast_dissolve", capi::hidden),
    capi::flag<&GLDraw::allow_fixed>("allow_fixed", capi::hidden),
    capi::member<&GLDraw::default_clip, capi::any_object>("default_clip", capi::hidden),
    capi::flag<&GLDraw::did_render_to_texture>("did_render_to_texture", capi::hidden),
    capi::member<&GLDraw::dpi_scale>("dpi_scale", capi::hidden),
    capi::member<&GLDraw::ready_texture_queue, capi::any_object>("ready_texture_queue", capi::hidden),
    capi::member<&GLDraw::clip_rtt_box, capi::exactly<&PyTuple_Type>>("clip_rtt_box"),
    capi::member<&GLDraw::draw_per_virt, capi::any_object>("draw_per_virt"),
    capi::member<&GLDraw::virt_to_draw, check_matrix>("virt_to_draw"),
    capi::member<&GLDraw::draw_to_virt, check_matrix>("draw_to_virt"),
    capi::member<&GLDraw::fast_redraw_frames>("fast_redraw_frames"),
};
// The 31 are the 22 references of gldraw_object_fields plus 9 plain numbers and flags. The
// native-only members, drawing and context, are left out on purpose: they describe a running pass
// and a live context, which mean nothing in a pickle.
static_assert(std::size(field_table) == 31);

// ---------------------------------------------------------------- GLDraw

GLDrawVtable gldraw_vtable{set_clip, draw_render_textures, draw_transformed};

using gldraw_gc = capi::gc_fields<GLDraw, gldraw_object_fields>;

// Runs before any __init__, and also when a subclass skips it, so the rule that reference fields
// hold None and not null has to be set up here.
PyObject* gldraw_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<GLDraw>(type, [](GLDraw* self) {
        self->vtab = &gldraw_vtable;
        // Covers exactly the fields listed in gldraw_object_fields. A reference field missing from
        // that list would stay unset here and be unknown to the collector functions as well.
        gldraw_gc::set_none(self);
    });
}

// Python may call __init__ again on a live object, so the reference fields go through set_field,
// which deals with the value already there, instead of a bare assignment.
int gldraw_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [allow_fixed] = capi::parse("__init__", args, kwds, {"allow_fixed"}, 0);
        GLDraw* self = as_draw(o);
        // The temporary string from py_str lives until the end of this whole statement, so the raw
        // pointer taken from it is still valid while dict_of builds the dictionary.
        gles::start_fields(
            state.module, self,
            capi::dict_of({{"resizable", Py_True}, {"additive", Py_True}, {"renderer", capi::py_str("gl").get()}}));
        capi::set_field(self->environ, capi::none());
        capi::set_field(self->rtt, capi::none());
        self->fast_dissolve = 0;
        // allow_fixed is null when the caller leaves it out, and it must be tested before its
        // truth is asked for. GLDraw() stores 1, GLDraw(False) stores 0, and GLDraw(5) stores the
        // truth of 5, which is 1.
        self->allow_fixed = allow_fixed ? capi::truth(allow_fixed) : 1;
        self->did_texture_test = 0;
        self->did_render_to_texture = 0;
        // A WeakSet does not keep its members alive: a texture that is dropped while it waits here
        // simply vanishes from the queue. The class is looked up through the module's global
        // weakref, which init_body publishes.
        capi::set_field(self->ready_texture_queue, capi::call(state.module.lookup("weakref.WeakSet").get()));
    });
}

// The draw object is ignored: both figures are globals of gltexture, so they count for the module
// as a whole. They are looked up on each call because a saved copy would go stale. The result is
// the pair (total size, count).
owned get_texture_size(GLDraw*) {
    owned total = state.module.lookup("gltexture.total_texture_size");
    owned count = state.module.lookup("gltexture.texture_count");
    return capi::tuple_of(total, count);
}

// Shuts down from the users of GL towards its raw objects: the cached textures first, then the
// render-to-texture strategy and the environment, and the remaining textures last. The thread
// check and the choice of context come before all of that, since GL calls act on whichever context
// is current on the calling thread.
owned quit(GLDraw* self) {
    require_thread();
    gles::prefer_context(self->context);
    // Called by its Python name, not as the C++ function, so an override in a script subclass
    // takes part.
    call_method(as_object(self), "kill_textures");
    // rtt and environ are both None after __init__, so quitting a draw object that was never given
    // a mode skips the two deinit calls instead of failing on None.
    if (capi::truth(self->rtt)) call_method(self->rtt, "deinit");
    if (capi::truth(self->environ)) call_method(self->environ, "deinit");
    gles::keep_window_size(state.module, self);
    owned gltexture = state.module.global("gltexture");
    call_method(gltexture.get(), "dealloc_textures");
    capi::set_field(self->old_fullscreen, capi::none());
    return capi::none();
}

// set_clip, draw_render_textures and draw_transformed are bound to separate functions ending in
// _method, because the plain names are the native slots of gldraw_vtable, with a skip_dispatch
// argument and C-style results that a Python method does not have.
PyMethodDef gldraw_methods[] = {
    capi::method<&get_texture_size>("get_texture_size"),
    capi::method<&set_mode>("set_mode"),
    capi::method<&quit>("quit"),
    capi::method<&init>("init", "Does the first-time initialization of OpenGL, deciding which subsystems to use."),
    capi::method<&can_block>("can_block"),
    capi::method<&should_redraw>("should_redraw"),
    capi::method<&mutated_surface>("mutated_surface"),
    capi::method<&load_texture>("load_texture"),
    capi::method<&ready_one_texture>("ready_one_texture"),
    capi::method<&solid_texture>("solid_texture"),
    capi::method<&clip_mode_screen>("clip_mode_screen"),
    capi::method<&clip_mode_rtt>("clip_mode_rtt"),
    capi::method<&set_clip_method>("set_clip"),
    capi::method<&draw_screen>("draw_screen"),
    capi::method<&draw_render_textures_method>("draw_render_textures"),
    capi::method<&draw_transformed_method>("draw_transformed"),
    capi::method<&render_to_texture>("render_to_texture"),
    capi::method<&is_pixel_opaque>("is_pixel_opaque"),
    capi::method<&get_half>("get_half"),
    capi::method<&translate_point>("translate_point"),
    capi::method<&untranslate_point>("untranslate_point"),
    capi::method<&update_mouse>("update_mouse"),
    capi::method<&mouse_event>("mouse_event"),
    capi::method<&get_mouse_pos>("get_mouse_pos"),
    capi::method<&set_mouse_pos>("set_mouse_pos"),
    capi::method<&draw_mouse>("draw_mouse"),
    capi::method<&screenshot>("screenshot"),
    capi::method<&kill_textures>("kill_textures"),
    capi::method<&event_peek_sleep>("event_peek_sleep"),
    capi::method<&get_physical_size>("get_physical_size"),
    capi::end_of_methods,
};

// The type is null for now because GLDrawType is defined further down and itself needs functions
// from above. init_body fills it in before it registers the class.
capi::pickle_spec gldraw_pickle{"GLDraw", nullptr, field_table};

}  // namespace

// A draw object refers to arbitrary Python objects that can refer back to it, so it takes part in
// cycle collection. Traverse, clear and dealloc all work from gldraw_object_fields.
PyTypeObject GLDrawType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.gldraw.GLDraw",
    .tp_basicsize = sizeof(GLDraw),
    .tp_dealloc = gldraw_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = gldraw_gc::traverse,
    .tp_clear = gldraw_gc::clear,
    .tp_init = gldraw_init,
    .tp_new = gldraw_new,
};

// ---------------------------------------------------------------- helpers

owned product(PyObject* a, PyObject* b) {
    owned m = multiply(a, b);
    // The operands are arbitrary Python objects, so multiplication may yield anything. After this
    // check callers can rely on a Matrix or None, and a caller that cannot take None has to test
    // for it.
    capi::check_cast(m.get(), state.matrix.matrix, capi::none_is::allowed);
    return m;
}

// matrix2d is kept as a type pointer but is called like any Python callable. The four components
// are passed on as the objects they are, without conversion to C numbers.
owned matrix2d(PyObject* xdx, PyObject* xdy, PyObject* ydx, PyObject* ydy) {
    return capi::call(reinterpret_cast<PyObject*>(state.matrix.matrix2d), xdx, xdy, ydx, ydy);
}

// None is tested first so that its error names the argument; other wrong types are left to
// check_cast. The returned pointer is o itself and carries no new reference, so it is valid only
// as long as the caller keeps o alive.
display::Matrix* matrix_argument(PyObject* o, const char* name) {
    if (o == Py_None) capi::none_instead_of(name, "a Matrix");
    capi::check_cast(o, state.matrix.matrix, capi::none_is::refused);
    return reinterpret_cast<display::Matrix*>(o);
}

// Refuses None and nothing else: a value of a wrong type passes and has to be caught where it is
// used.
void refuse_none(PyObject* o, const char* name) {
    if (o == Py_None) capi::value_is_none(name);
}

// The environ field may be None, as it is after __init__. The test must come before the object is
// used as an Environ, because None has no vtab and a slot call would read unrelated memory.
held_environ environ_of(GLDraw* self) {
    if (self->environ == Py_None) capi::none_instead_of("environ", "an Environ");
    return held_environ(self->environ);
}

// The colour has to be set first, since glClear fills with the current clear colour and leaves
// that colour set afterwards. As usual in GL, the scissor box and colour mask limit what is
// cleared. If setting the colour fails, check_entry leaves the function before the clear.
void clear(float r, float g, float b, float a) {
    check_entry(state.gl.glClearColor(r, g, b, a));
    check_entry(state.gl.glClear(GL_COLOR_BUFFER_BIT));
}

// Goes through the linked GL functions, not the entries in state.gl, so these calls have no status
// to check and do not appear in the entries' call trace.
void own_gl_state() { gles::own_draw_state(linked, state.root_framebuffer); }

// Checks the thread alone. Work that also depends on the draw object's own context calls
// require_context instead.
void require_thread() { gles::require_thread(state.gl_thread); }

void require_context(const GLDraw* draw) {
    // An EGL context is none of SDL's: only the thread tells.
    if (state.use_egl) gles::require_thread(state.gl_thread);
    else gles::require_context(draw->context, state.gl_thread);
}

pass_guard::~pass_guard() {
    // The arrays the pass's draws enabled point into memory of the pass
    // (and into no other context's).
    const gles::context_mark& own = draw()->context;
    // Without EGL there are two cases. If the draw object has recorded a context, the arrays are
    // disabled only while that one is current, so another context's arrays are left alone. If it
    // has recorded none, any current SDL context will do. With no context current the call is
    // skipped, as GL would have nothing to act on.
    if (state.use_egl || (own.context ? gles::is_current(own) : SDL_GL_GetCurrentContext() != nullptr))
        gles::disable_vertex_arrays(linked);
}

void draw(GLDraw* self, PyObject* what, PyObject* clip, double xo, double yo, double alpha, double over,
          PyObject* reverse, int nearest, int subpixel) {
    // The final 0 is skip_dispatch, so a script subclass's draw_transformed is honoured. The slot
    // reports failure as 1 with the Python error already set, and capi::fail carries that error on
    // as a C++ one, so callers here need not test a status.
    if (self->vtab->draw_transformed(self, what, clip, xo, yo, alpha, over, reverse, nearest, subpixel, 0) == 1)
        capi::fail();
}

// ---------------------------------------------------------------- Rtt

namespace {

// The base of the render-to-texture strategies: init and deinit do nothing,
// render and get_size_limit are for the strategies to give.  Each function
// receives the instance first, as a Python method does.
owned rtt_init(PyObject*, PyObject* args, PyObject* kwds) {
    // The parsed values are dropped: the call is there to reject wrong arguments. The instance
    // counts as the ordinary argument self.
    capi::parse("init", args, kwds, {"self"});
    return capi::none();
}

owned rtt_deinit(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("deinit", args, kwds, {"self"});
    return capi::none();
}

owned rtt_render(PyObject*, PyObject* args, PyObject* kwds) {
    // Parsing comes first, so a call with the wrong arguments gets an argument error, and only a
    // well-formed call reaches the one below. The names also fix the signature that a strategy's
    // render is called with.
    capi::parse("render", args, kwds, {"self", "environ", "texture", "x", "y", "w", "h", "draw_func"});
    capi::raise(PyExc_Exception, "Not implemented.");
}

owned rtt_get_size_limit(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("get_size_limit", args, kwds, {"self", "dimension"});
    capi::raise(PyExc_Exception, "Not implemented.");
}

PyMethodDef rtt_methods[] = {
    capi::method<&rtt_init>("init"),
    capi::method<&rtt_deinit>("deinit"),
    capi::method<&rtt_render>("render"),
    capi::method<&rtt_get_size_limit>("get_size_limit"),
    capi::end_of_methods,
};

// ---------------------------------------------------------------- module

int operation_code(PyObject* render_module, const char* name) {
    // Converted once to a C int while the module loads, so drawing code can compare integers
    // without a Python lookup. A later change to the Python constant is not noticed.
    owned code = capi::getattr(render_module, name);
    return capi::to_int<int>(code.get());
}

// `import name` for the optional GL modules: the module, or None when the
// import fails in a way the caller accepts.
owned optional_import(PyObject* module, const char* name, bool any_error) {
    auto import = [&] { return capi::import_relative(module, name); };
    // With any_error set, whatever the import raises counts as the module being absent. Otherwise
    // only ImportError does, and an error such as a SyntaxError in the optional module goes on to
    // fail this module's own import.
    owned imported = any_error ? capi::or_null(import) : capi::or_null_on(PyExc_ImportError, import);
    return imported ? imported : capi::none();
}

void init_body(PyObject* module) {
    state.module.bind(module);
    // Holds a real reference to None from the start, released into the state so that it outlives
    // this statement. The set_field below then replaces a valid object, not a null.
    state.IDENTITY = capi::none().release();

    // Both types are published before anything is imported, so that the
    // modules that import them can load while this one initialises.
    capi::add_type(module, "Environ", &EnvironType, {.vtable = &environ_vtable, .pickle = &environ_pickle});
    // Must precede add_type for GLDraw, which is handed this spec.
    gldraw_pickle.type = &GLDrawType;
    capi::add_type(
        module, "GLDraw", &GLDrawType,
        {.methods = gldraw_methods, .vtable = &gldraw_vtable, .fields = field_table, .pickle = &gldraw_pickle});

    // check_matrix compares against state.matrix.matrix, so the Matrix fields of a GLDraw can be
    // assigned properly only from here on.
    state.matrix = display::import_matrix_types();
    state.render = display::import_render();
    state.texture = import_texture_types();

// Each name in GLDRAW_GL_ENTRIES becomes one assignment; for glClear it is state.gl.glClear =
// import_entry of that entry. An entry added to the list is thus both declared and fetched.
#define IMPORT(name) TAVIK_GL_ENTRY_IMPORT(state.gl, name)
    GLDRAW_GL_ENTRIES(IMPORT)
#undef IMPORT
    state.drawing = import_texture_drawing();
    state.binding = gorble_sdl2::import_binding_interface();
    state.surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));

    capi::add(module, "tavik", capi::import_relative(module, "tavik"));
    owned gorble = capi::import_relative(module, "gorble_sdl2");
    capi::add(module, "gorble", gorble);
    // The result is not needed: the import is there to load the submodule, which is then reached
    // as an attribute of os.
    capi::import_relative(module, "os.path");
    capi::add(module, "os", capi::import_relative(module, "os"));
    for (const char* name : {"weakref", "array", "time", "math", "gltexture"})
        capi::add(module, name, capi::import_relative(module, name));

    state.use_egl = egl_available();

    // Found by walking attributes from the global tavik, so that name must already have been added
    // to the module.
    owned render_module = state.module.lookup("tavik.display.render");
    state.DISSOLVE = operation_code(render_module.get(), "DISSOLVE");
    state.IMAGEDISSOLVE = operation_code(render_module.get(), "IMAGEDISSOLVE");
    state.PIXELLATE = operation_code(render_module.get(), "PIXELLATE");
    state.FLATTEN = operation_code(render_module.get(), "FLATTEN");
    capi::set_field(state.IDENTITY, capi::getattr(render_module.get(), "IDENTITY"));

    capi::add(module, "vsync", capi::py_bool(true));
    capi::add(module, "frame_times", capi::check(PyList_New(0)));
    // Published before the optional modules below are imported, so a strategy module that derives
    // from Rtt can find it while it loads.
    capi::add(module, "Rtt",
              capi::make_class("tavik.gl.gldraw", "Rtt", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)},
                               "\n    Subclasses of this class handle rendering to a texture.\n    ", rtt_methods));

    owned copy = optional_import(module, "glrtt_copy", true);
    capi::add(module, "glrtt_copy", copy);
    // Replaces the module just imported, so on iOS the name is None even when the import worked.
    if (gles::flag(state.module, "tavik.ios")) capi::add(module, "glrtt_copy", capi::none());
    for (const char* name : {"glrtt_fbo", "glenviron_fixed", "glenviron_shader", "glenviron_limited"})
        capi::add(module, name, optional_import(module, name, false));
}

}  // namespace
}  // namespace tavik::gl::draw

// Python 2 finds an extension's initialiser by the name init plus the last part of the module
// name, so this function cannot be renamed on its own.
PyMODINIT_FUNC initgldraw() { capi::init_module("tavik.gl.gldraw", capi::no_functions, tavik::gl::draw::init_body); }
