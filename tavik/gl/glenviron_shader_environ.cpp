// tavik.gl.glenviron_shader's ShaderEnviron: the drawing environment on six
// programs, its native operations (the table GLDraw calls through), its
// Python methods, fields and pickling.
//
// The environment switches programs only when the operation asks for a
// different one: activation (program, projection, clip box and sampler
// units) is the expensive part, while the per-draw uniforms are set on every
// call.  set_clip, unset_clip and ortho drop the program in use, so the next
// operation activates one afresh with the new projection and clip box.
#include "tavik/gl/glenviron_shader_module.h"

#include "capi/gc_fields.h"
#include "tavik/gles/draw_state.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavik::gl::glenviron_shader_module {
namespace {

ShaderEnviron* as_environ(Environ* e) { return reinterpret_cast<ShaderEnviron*>(e); }
ShaderEnviron* as_environ(PyObject* o) { return reinterpret_cast<ShaderEnviron*>(o); }

// The program in use, which the per-draw operations need.
Program* current(ShaderEnviron* self) {
    if (self->program == Py_None) capi::raise(PyExc_TypeError, "no shader program is in use");
    return as_program(self->program);
}

void drop_program(ShaderEnviron* self) {
    if (self->program == Py_None) return;
    capi::call_method(self->program, "disable_attribs");
    PyObject* old = self->program;
    Py_INCREF(Py_None);
    self->program = Py_None;
    Py_DECREF(old);
}

void activate(ShaderEnviron* self, PyObject* program) {
    capi::check_argument_type(program, "program", &ProgramType, capi::none_is::refused);
    // A program linked in a context that is gone (or deleted) is refused,
    // and none stays in use: its number may name a program of script code's.
    try {
        require_usable(as_program(program));
    } catch (const capi::python_error&) {
        capi::keep_exception refusal;
        drop_program(self);
        check_entry(gl.glUseProgramObjectARB(0));
        throw;
    }
    if (self->program != Py_None) capi::call_method(self->program, "disable_attribs");
    Py_INCREF(program);
    PyObject* old = self->program;
    self->program = program;
    Py_DECREF(old);

    Program* p = as_program(program);
    check_entry(gl.glUseProgramObjectARB(p->program));
    check_entry(gl.glUniformMatrix4fvARB(p->Projection, 1, GL_FALSE, self->projection));
    if (self->clipping) {
        // The shaders keep clip0 <= pos < clip1; the margin keeps fragments
        // that lie on the box's far edges.
        check_entry(gl.glUniform2fARB(p->clip0, static_cast<float>(self->clip_x0 - 0.01),
                                      static_cast<float>(self->clip_y0 - 0.01)));
        check_entry(gl.glUniform2fARB(p->clip1, static_cast<float>(self->clip_x1 + 0.01),
                                      static_cast<float>(self->clip_y1 + 0.01)));
    }
}

enum class operation { blit, blend, imageblend };

// Makes the operation's program current, activating it (and setting its
// sampler units) only when another one is in use; one in use is checked and
// made current again, once for the whole grid.
Program* select(ShaderEnviron* self, operation op) {
    PyObject* chosen;
    switch (op) {
        case operation::blit: chosen = self->clipping ? self->blit_clip_program : self->blit_program; break;
        case operation::blend: chosen = self->clipping ? self->blend_clip_program : self->blend_program; break;
        default: chosen = self->clipping ? self->imageblend_clip_program : self->imageblend_program; break;
    }
    // Before init the choice is None, which activate refuses.
    if (chosen != self->program || chosen == Py_None) {
        activate(self, chosen);
        Program* p = as_program(chosen);
        check_entry(gl.glUniform1iARB(p->tex0, 0));
        if (op != operation::blit) check_entry(gl.glUniform1iARB(p->tex1, 1));
        if (op == operation::imageblend) check_entry(gl.glUniform1iARB(p->tex2, 2));
        return p;
    }
    // Still ours, but script code run since (between two grids of a pass)
    // may have made a program of its own current, or made the display
    // again: the per-draw uniforms below must land on this one.
    Program* p = as_program(chosen);
    try {
        require_usable(p);
    } catch (const capi::python_error&) {
        capi::keep_exception refusal;
        drop_program(self);
        throw;
    }
    check_entry(gl.glUseProgramObjectARB(p->program));
    return p;
}

// Runs a native operation: it cannot return an error, so a failure is
// printed and reported as ignored, and the operation stops where it failed.
template <class F>
void run_operation(const char* where, F&& body) noexcept {
    capi::report_failure(where, body, capi::unraisable::printed);
}

void op_blit(Environ* e) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.blit", [&] { select(as_environ(e), operation::blit); });
}

void op_blend(Environ* e, double fraction) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.blend", [&] {
        Program* p = select(as_environ(e), operation::blend);
        check_entry(gl.glUniform1fARB(p->done, static_cast<float>(fraction)));
    });
}

// The shader mixes by clamp((control alpha + offset) * multiplier).  The
// offset runs from -1 at fraction 0, where every pixel shows texture 1, to
// r / 256 at fraction 1, where every pixel shows texture 2; on the way the
// most opaque control pixels change first, and the multiplier spreads each
// pixel's change over a ramp of r alpha steps instead of one.
void op_imageblend(Environ* e, double fraction, int ramp) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.imageblend", [&] {
        Program* p = select(as_environ(e), operation::imageblend);
        double r = ramp > 1 ? ramp : 1;
        check_entry(gl.glUniform1fARB(p->multiplier, static_cast<float>(256.0 / r)));
        check_entry(gl.glUniform1fARB(p->offset, static_cast<float>((r / 256.0 + 1) * fraction - 1)));
    });
}

GLubyte* attribute_data(float* values) { return reinterpret_cast<GLubyte*>(values); }

void op_set_vertex(Environ* e, float* vertices) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.set_vertex", [&] {
        Program* p = current(as_environ(e));
        check_entry(gl.glEnableVertexAttribArrayARB(p->Vertex));
        gles::no_divisor(linked, static_cast<GLuint>(p->Vertex));
        check_entry(gl.glVertexAttribPointerARB(p->Vertex, 2, GL_FLOAT, GL_FALSE, 0, attribute_data(vertices)));
    });
}

void op_set_texture(Environ* e, int unit, float* coords) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.set_texture", [&] {
        if (unit < 0 || unit > 2) return;
        Program* p = current(as_environ(e));
        GLint location = unit == 0 ? p->VertexTexCoord0 : unit == 1 ? p->VertexTexCoord1 : p->VertexTexCoord2;
        if (location < 0) return;
        if (!coords) {
            check_entry(gl.glDisableVertexAttribArrayARB(location));
            return;
        }
        check_entry(gl.glVertexAttribPointerARB(location, 2, GL_FLOAT, GL_FALSE, 0, attribute_data(coords)));
        check_entry(gl.glEnableVertexAttribArrayARB(location));
        gles::no_divisor(linked, static_cast<GLuint>(location));
    });
}

void op_set_color(Environ* e, double r, double g, double b, double a) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.set_color", [&] {
        Program* p = current(as_environ(e));
        check_entry(gl.glUniform4fARB(p->Color, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                                      static_cast<float>(a)));
    });
}

void unset_clip(ShaderEnviron* self) {
    check_entry(gl.glDisable(GL_SCISSOR_TEST));
    self->clipping = 0;
    self->clip_x0 = self->clip_y0 = 0.0;
    self->clip_x1 = self->clip_y1 = 65535.0;
    drop_program(self);
}

void check_draw(GLDraw* draw) {
    if (!draw || reinterpret_cast<PyObject*>(draw) == Py_None) capi::none_instead_of("draw", "a GLDraw");
}

void op_unset_clip(Environ* e, GLDraw*) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.unset_clip", [&] { unset_clip(as_environ(e)); });
}

void project(ShaderEnviron* self, PyObject* x, PyObject* y, PyObject* z, double* ox, double* oy, double* oz);

// A pixel coordinate for the scissor box: the fraction dropped toward zero,
// held within GL's integer range.
GLint truncated(double v) { return capi::saturate<GLint>(v); }

// A width or height for the scissor box: an inverted clip box is an empty
// one.  GL refuses a negative size with an error and keeps the box it had,
// which would let the drawing through where nothing may show.
GLsizei extent(double v) { return std::max<GLint>(0, truncated(v)); }

void op_set_clip(Environ* e, PyObject* clip_box, GLDraw* draw) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.set_clip", [&] {
        ShaderEnviron* self = as_environ(e);
        check_draw(draw);
        if (capi::holds(clip_box, draw->default_clip, Py_EQ)) return unset_clip(self);

        auto box = capi::unpack<4>(clip_box);
        double x0 = capi::to_double(box[0].get()), y0 = capi::to_double(box[1].get());
        double x1 = capi::to_double(box[2].get()), y1 = capi::to_double(box[3].get());
        self->clipping = 1;
        self->clip_x0 = x0;
        self->clip_y0 = y0;
        self->clip_x1 = x1;
        self->clip_y1 = y1;

        if (draw->clip_rtt_box == Py_None) {
            // The screen: both corners through the projection to window
            // pixels, widened by one pixel.  The projection turns y upside
            // down, so the first corner gives the top (B), the second the
            // bottom (D).
            double X0 = 0, Y0 = 0, z = 0, X1 = 0, Y1 = 0;
            owned px0 = capi::py_float(x0), py0 = capi::py_float(y0), zero = capi::py_float(0.0);
            project(self, px0.get(), py0.get(), zero.get(), &X0, &Y0, &z);
            owned px1 = capi::py_float(x1), py1 = capi::py_float(y1), pz = capi::py_float(z);
            project(self, px1.get(), py1.get(), pz.get(), &X1, &Y1, &z);
            double wx0 = (X0 + 1) * self->viewport_w * 0.5 + self->viewport_x;
            double wy0 = (Y0 + 1) * self->viewport_h * 0.5 + self->viewport_y;
            double wx1 = (X1 + 1) * self->viewport_w * 0.5 + self->viewport_x;
            double wy1 = (Y1 + 1) * self->viewport_h * 0.5 + self->viewport_y;
            double A = wx0 - 1, B = wy0 + 1, C = wx1 + 1, D = wy1 - 1;
            if (A < 0) A = 0;
            if (B < 0) B = 0;
            check_entry(gl.glEnable(GL_SCISSOR_TEST));
            check_entry(gl.glScissor(truncated(A + 0.5), truncated(D + 0.5), extent(C - A + 0.5), extent(B - D + 0.5)));
        } else {
            // A render-to-texture pass: the box relative to the region being
            // rendered, as it stands.
            owned rx_item = capi::item(draw->clip_rtt_box, 0);
            owned ry_item = capi::item(draw->clip_rtt_box, 1);
            int rx = capi::to_int<int>(rx_item.get()), ry = capi::to_int<int>(ry_item.get());
            check_entry(gl.glEnable(GL_SCISSOR_TEST));
            check_entry(gl.glScissor(truncated(x0 - rx + 0.5), truncated(y0 - ry + 0.5), extent(x1 - x0 + 0.5),
                                     extent(y1 - y0 + 0.5)));
        }
        drop_program(self);
    });
}

void op_ortho(Environ* e, double left, double right, double bottom, double top, double near, double far) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.ortho", [&] {
        // Every range is checked before anything is written, so a refused
        // projection leaves the previous one whole.
        if (right - left == 0 || top - bottom == 0 || far - near == 0) capi::float_division_by_zero();
        float* P = as_environ(e)->projection;
        P[0] = static_cast<float>(2 / (right - left));
        P[4] = P[8] = 0;
        P[12] = static_cast<float>(-(left + right) / (right - left));
        P[1] = 0;
        P[5] = static_cast<float>(2 / (top - bottom));
        P[9] = 0;
        P[13] = static_cast<float>(-(bottom + top) / (top - bottom));
        P[2] = P[6] = 0;
        P[10] = static_cast<float>(-2 / (far - near));
        P[14] = static_cast<float>(-(near + far) / (far - near));
        P[3] = P[7] = P[11] = 0;
        P[15] = 1.0f;
        drop_program(as_environ(e));
    });
}

void op_viewport(Environ* e, int x, int y, int width, int height) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.viewport", [&] {
        check_entry(gl.glViewport(x, y, width, height));
        ShaderEnviron* self = as_environ(e);
        self->viewport_x = x;
        self->viewport_y = y;
        self->viewport_w = width;
        self->viewport_h = height;
    });
}

// One row of the projection applied with the interpreter's arithmetic:
// ((x * a + y * b) + z * c) + d.
double projected(PyObject* x, PyObject* y, PyObject* z, float a, float b, float c, float d) {
    auto times = [](PyObject* v, float k) {
        owned factor = capi::py_float(k);
        return capi::multiply(v, factor.get());
    };
    owned sum = capi::plus(times(x, a).get(), times(y, b).get());
    sum = capi::plus(sum.get(), times(z, c).get());
    owned offset = capi::py_float(d);
    sum = capi::plus(sum.get(), offset.get());
    return capi::to_double(sum.get());
}

void project(ShaderEnviron* self, PyObject* x, PyObject* y, PyObject* z, double* ox, double* oy, double* oz) {
    run_operation("tavik.gl.glenviron_shader.ShaderEnviron.project", [&] {
        const float* P = self->projection;
        *ox = projected(x, y, z, P[0], P[4], P[8], P[12]);
        *oy = projected(x, y, z, P[1], P[5], P[9], P[13]);
        *oz = projected(x, y, z, P[2], P[6], P[10], P[14]);
    });
}

// ---------------------------------------------------------------- Python methods

owned environ_init(PyObject* o) {
    ShaderEnviron* self = as_environ(o);
    // The texts are the module's attributes at this moment.
    const std::pair<PyObject * ShaderEnviron::*, std::pair<const char*, const char*>> programs[] = {
        {&ShaderEnviron::blit_program, {"VERTEX_SHADER1", "BLIT_SHADER"}},
        {&ShaderEnviron::blit_clip_program, {"VERTEX_SHADER1", "BLIT_CLIP_SHADER"}},
        {&ShaderEnviron::blend_program, {"VERTEX_SHADER2", "BLEND_SHADER"}},
        {&ShaderEnviron::blend_clip_program, {"VERTEX_SHADER2", "BLEND_CLIP_SHADER"}},
        {&ShaderEnviron::imageblend_program, {"VERTEX_SHADER3", "IMAGEBLEND_SHADER"}},
        {&ShaderEnviron::imageblend_clip_program, {"VERTEX_SHADER3", "IMAGEBLEND_CLIP_SHADER"}},
    };
    for (const auto& [field, texts] : programs) {
        owned vertex = this_module.global(texts.first), fragment = this_module.global(texts.second);
        capi::set_field(self->*field,
                        capi::call(reinterpret_cast<PyObject*>(&ProgramType), vertex.get(), fragment.get()));
    }
    capi::set_field(self->program, capi::none());
    return capi::none();
}

owned environ_deinit(PyObject* o) {
    ShaderEnviron* self = as_environ(o);
    drop_program(self);
    for (auto field : {&ShaderEnviron::blit_program, &ShaderEnviron::blend_program, &ShaderEnviron::imageblend_program,
                       &ShaderEnviron::blit_clip_program, &ShaderEnviron::blend_clip_program,
                       &ShaderEnviron::imageblend_clip_program})
        capi::call_method(self->*field, "delete");
    return capi::none();
}

owned environ_activate(PyObject* o, PyObject* args, PyObject* kwds) {
    auto [program] = capi::parse("activate", args, kwds, {"program"});
    activate(as_environ(o), program);
    return capi::none();
}

PyMethodDef environ_methods[] = {
    capi::method<&environ_init>("init"),
    capi::method<&environ_deinit>("deinit"),
    capi::method<&environ_activate>("activate"),
    capi::end_of_methods,
};

// ---------------------------------------------------------------- fields and pickling

// A program field takes a Program or None, so that the operations can read
// a Program's fields from whatever it holds.
template <PyObject* ShaderEnviron::*Field>
owned get_program_field(PyObject* o) {
    return owned::borrow(as_environ(o)->*Field);
}
template <PyObject* ShaderEnviron::*Field>
void set_program_field(PyObject* o, PyObject* value) {
    capi::check_cast(value, &ProgramType, capi::none_is::allowed);
    capi::set_field(as_environ(o)->*Field, owned::borrow(value));
}
template <PyObject* ShaderEnviron::*Field>
constexpr capi::field program_field(const char* name) {
    capi::field f = capi::accessor<&get_program_field<Field>, &set_program_field<Field>>(name, capi::hidden);
    f.object = true;
    return f;
}

owned get_projection(PyObject* o) {
    owned list = capi::check(PyList_New(16));
    for (Py_ssize_t i = 0; i < 16; i++)
        PyList_SET_ITEM(list.get(), i, capi::py_float(as_environ(o)->projection[i]).release());
    return list;
}

void set_projection(PyObject* o, PyObject* value) {
    float values[16];
    capi::iterate items(value);
    Py_ssize_t n = 0;
    for (owned item : items) {
        if (n == 16)
            capi::raise_format(PyExc_IndexError, "too many values found during array assignment, expected %zd",
                               Py_ssize_t{16});
        values[n++] = capi::to_float(item.get());
    }
    if (n < 16)
        capi::raise_format(PyExc_IndexError, "not enough values found during array assignment, expected %zd, got %zd",
                           Py_ssize_t{16}, n);
    std::memcpy(as_environ(o)->projection, values, sizeof values);
}

owned get_clipping(PyObject* o) { return capi::py_bool(as_environ(o)->clipping); }
void set_clipping(PyObject* o, PyObject* value) { as_environ(o)->clipping = capi::truth(value); }

const capi::field shader_environ_fields[] = {
    program_field<&ShaderEnviron::program>("program"),
    capi::accessor<&get_projection, &set_projection>("projection", capi::hidden),
    program_field<&ShaderEnviron::blit_program>("blit_program"),
    program_field<&ShaderEnviron::blend_program>("blend_program"),
    program_field<&ShaderEnviron::imageblend_program>("imageblend_program"),
    program_field<&ShaderEnviron::blit_clip_program>("blit_clip_program"),
    program_field<&ShaderEnviron::blend_clip_program>("blend_clip_program"),
    program_field<&ShaderEnviron::imageblend_clip_program>("imageblend_clip_program"),
    capi::accessor<&get_clipping, &set_clipping>("clipping", capi::hidden),
    capi::member<&ShaderEnviron::clip_x0>("clip_x0", capi::hidden),
    capi::member<&ShaderEnviron::clip_y0>("clip_y0", capi::hidden),
    capi::member<&ShaderEnviron::clip_x1>("clip_x1", capi::hidden),
    capi::member<&ShaderEnviron::clip_y1>("clip_y1", capi::hidden),
    capi::member<&ShaderEnviron::viewport_x>("viewport_x", capi::hidden),
    capi::member<&ShaderEnviron::viewport_y>("viewport_y", capi::hidden),
    capi::member<&ShaderEnviron::viewport_w>("viewport_w", capi::hidden),
    capi::member<&ShaderEnviron::viewport_h>("viewport_h", capi::hidden),
};

using environ_gc = capi::gc_fields<ShaderEnviron, shader_environ_object_fields>;

PyObject* environ_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<ShaderEnviron>(type, [](ShaderEnviron* self) {
        self->environ.vtab = &shader_environ_vtable.environ;
        environ_gc::set_none(self);
    });
}

}  // namespace

// ---------------------------------------------------------------- native table, pickling and type

ShaderEnvironVtable shader_environ_vtable{
    {op_blit, op_blend, op_imageblend, op_set_vertex, op_set_texture, op_set_color, op_set_clip, op_unset_clip,
     op_ortho, op_viewport},
    project,
};

capi::pickle_spec shader_environ_pickle{"ShaderEnviron", &ShaderEnvironType, shader_environ_fields};
const capi::type_options shader_environ_options{
    .methods = environ_methods, .vtable = &shader_environ_vtable, .pickle = &shader_environ_pickle};

PyTypeObject ShaderEnvironType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl.glenviron_shader.ShaderEnviron",
    .tp_basicsize = sizeof(ShaderEnviron),
    .tp_dealloc = environ_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = environ_gc::traverse,
    .tp_clear = environ_gc::clear,
    .tp_new = environ_new,
};

}  // namespace tavik::gl::glenviron_shader_module
