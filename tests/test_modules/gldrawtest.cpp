// A module that exists only for the tests: it imports the first renderer's
// GL entry table, drawing environment and draw object as that renderer's
// modules do (entries by signature text, types by size, tables of native
// methods), calls through them, and shows the suites the native-only fields.
#include "capi/capi.h"
#include "tavik/gl/gl.h"
#include "tavik/gl/gldraw.h"
#include "tavik/gl/glenviron_shader.h"
#include "tavik/gl/gltexture.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

namespace {

using capi::owned;
using namespace tavik::gl;

// ---------------------------------------------------------------- entries

// Harmless arguments for any entry: zeros, and pointers into a zeroed
// scratch area large enough for what GL might write with zero sizes.
alignas(16) unsigned char scratch_bytes[256];

// Chooses by parameter type: a GLchar** gets the address of a pointer to the scratch area, another
// pointer type gets the area itself, and a number gets zero. Pointer arguments of one call
// therefore share the same 256 bytes.
template <class T>
T scratch() {
    // Cleared on each use, so bytes that an earlier entry wrote there are not read as input by the
    // next one.
    std::memset(scratch_bytes, 0, sizeof scratch_bytes);
    if constexpr (std::is_same_v<T, GLchar**>) {
        // Static, because its address is returned and must outlive this function. The string it
        // points to lies in zeroed bytes, so GL sees an empty string and not a null one.
        static GLchar* text;
        text = reinterpret_cast<GLchar*>(scratch_bytes);
        return &text;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(scratch_bytes);
    } else {
        return T{};
    }
}

// An entry's result as Python sees it, checked against the convention: an
// int entry gives 1, or 0 with an exception; a value entry may give 0 or
// null without one.
template <class R>
owned entry_result(R value, bool status) {
    // The error indicator is looked at before a Python object is made from the value. A nonzero
    // value with an exception set breaks the convention and becomes a SystemError; a zero value
    // with one set passes that exception on.
    bool failed = PyErr_Occurred() != nullptr;
    if (failed && value) capi::raise(PyExc_SystemError, "an entry returned a result with an exception set");
    if (failed) capi::fail();
    // A pointer goes out as its address in a Python int, so null shows as 0.
    if constexpr (std::is_pointer_v<R>) {
        return capi::py_int(reinterpret_cast<std::uintptr_t>(value));
    } else {
        // Only reached with no exception set, so here 0 is wrong as well as 2 or -1: a status of 0
        // must come with an exception. With status false, any value is passed through.
        if (status && value != 1) capi::raise(PyExc_SystemError, "an int entry returned neither 1 nor 0");
        return capi::py_int(value);
    }
}

// One row per entry. The first four fields go into ENTRIES for the suites to read, name is also
// the key call_entry looks up, and init_body runs import for each row while the module loads.
struct entry_row {
    const char* name;
    const char* gl_function;
    const char* signature;
    bool unlocked;
    owned (*call)();
    void (*import)();
};

#include "tavik_gl_entry_calls.inc"

// A linear search for the exact name, returning a reference into the static table. An unknown name
// raises KeyError with the name object as its value.
const entry_row& row_named(PyObject* name) {
    const char* text = PyString_AsString(name);
    // PyString_AsString has already set the exception when it returns null, so that one is passed
    // on.
    if (!text) capi::fail();
    for (const entry_row& r : entry_rows)
        if (!std::strcmp(r.name, text)) return r;
    capi::raise_with(PyExc_KeyError, name);
}

// call_entry(name): calls the entry with harmless arguments.
owned call_entry(PyObject*, PyObject* name) { return row_named(name).call(); }

// ---------------------------------------------------------------- environments

GLDrawTypes gldraw;
// This and program_type are filled in by init_body; the argument checks below compare against
// them, so they must be set before a function of this module is called.
PyTypeObject* shader_environ_type;
PyTypeObject* program_type;

// The cast relies on the check before it, and None is refused, so the callers can use the vtab
// without a null test. The pointer is borrowed from the argument.
Environ* environ_of(PyObject* o) {
    capi::check_argument_type(o, "environ", gldraw.environ, capi::none_is::refused);
    return reinterpret_cast<Environ*>(o);
}

// Needs the narrower type: the callers read fields that lie past the Environ part and call a slot
// of the longer table, neither of which a Recorder has.
ShaderEnviron* shader_environ_of(PyObject* o) {
    capi::check_argument_type(o, "environ", shader_environ_type, capi::none_is::refused);
    return reinterpret_cast<ShaderEnviron*>(o);
}

GLDraw* draw_of(PyObject* o) {
    capi::check_argument_type(o, "draw", gldraw.gldraw, capi::none_is::refused);
    return reinterpret_cast<GLDraw*>(o);
}

// The arrays handed to set_vertex (0) and set_texture (1 + unit) stay here
// until the next call replaces them, so a following draw can read them.
std::vector<float> arrays[4];

// Copies the values into the array kept under this index and returns its storage; None gives null
// and leaves the kept array as it was. The length is not compared with anything, so the caller
// must give enough floats for the draw that follows: 4 vertices of 2 floats need 8.
float* keep_array(int index, PyObject* values) {
    if (values == Py_None) return nullptr;
    std::vector<float>& a = arrays[index];
    a.clear();
    for (owned item : capi::iterate(values)) a.push_back(capi::to_float(item.get()));
    return a.data();
}

// Unpacks exactly N positional arguments and refuses keywords. The pointers are borrowed from the
// args tuple, so they hold for the length of the call and must be given a reference of their own
// to be kept longer.
template <std::size_t N>
std::array<PyObject*, N> positional(const char* name, PyObject* args, PyObject* kwds) {
    capi::no_keywords(name, kwds);
    if (PyTuple_GET_SIZE(args) != static_cast<Py_ssize_t>(N))
        capi::raise_argument_count(name, capi::count_is::exact, N, N, PyTuple_GET_SIZE(args));
    std::array<PyObject*, N> a;
    for (std::size_t i = 0; i < N; i++) a[i] = PyTuple_GET_ITEM(args, i);
    return a;
}

owned blit(PyObject*, PyObject* env) {
    Environ* e = environ_of(env);
    // Called through the object's own table, as are the operations below, so the same function
    // drives a real environment or a Recorder.
    e->vtab->blit(e);
    return capi::none();
}

owned blend(PyObject*, PyObject* args, PyObject* kwds) {
    auto [env, fraction] = positional<2>("blend", args, kwds);
    Environ* e = environ_of(env);
    e->vtab->blend(e, capi::to_double(fraction));
    return capi::none();
}

owned imageblend(PyObject*, PyObject* args, PyObject* kwds) {
    auto [env, fraction, ramp] = positional<3>("imageblend", args, kwds);
    Environ* e = environ_of(env);
    e->vtab->imageblend(e, capi::to_double(fraction), capi::to_int<int>(ramp));
    return capi::none();
}

owned set_vertex(PyObject*, PyObject* args, PyObject* kwds) {
    auto [env, vertices] = positional<2>("set_vertex", args, kwds);
    Environ* e = environ_of(env);
    // None reaches the environment as a null pointer; other values reach it as a pointer into
    // arrays[0].
    e->vtab->set_vertex(e, keep_array(0, vertices));
    return capi::none();
}

owned set_texture(PyObject*, PyObject* args, PyObject* kwds) {
    auto [env, unit, coords] = positional<3>("set_texture", args, kwds);
    Environ* e = environ_of(env);
    int u = capi::to_int<int>(unit);
    // Units 0 to 2 use arrays 1 to 3, so unit 2 keeps its floats in arrays[3]. Any other unit
    // falls back to arrays[1], which keeps the index in range, while the environment still gets
    // the number as given: unit 7 is passed on as 7.
    e->vtab->set_texture(e, u, keep_array(u >= 0 && u <= 2 ? 1 + u : 1, coords));
    return capi::none();
}

owned set_color(PyObject*, PyObject* args, PyObject* kwds) {
    auto [env, r, g, b, a] = positional<5>("set_color", args, kwds);
    Environ* e = environ_of(env);
    // C++ does not fix the order in which these conversions run, so when several arguments are
    // bad, which error is raised is not fixed either.
    e->vtab->set_color(e, capi::to_double(r), capi::to_double(g), capi::to_double(b), capi::to_double(a));
    return capi::none();
}

owned set_clip(PyObject*, PyObject* args, PyObject* kwds) {
    auto [env, box, draw] = positional<3>("set_clip", args, kwds);
    Environ* e = environ_of(env);
    // The box is handed on as the Python object it is, with no check here; only the draw is
    // checked.
    e->vtab->set_clip(e, box, draw_of(draw));
    return capi::none();
}

owned unset_clip(PyObject*, PyObject* args, PyObject* kwds) {
    auto [env, draw] = positional<2>("unset_clip", args, kwds);
    Environ* e = environ_of(env);
    e->vtab->unset_clip(e, draw_of(draw));
    return capi::none();
}

owned ortho(PyObject*, PyObject* args, PyObject* kwds) {
    auto a = positional<7>("ortho", args, kwds);
    Environ* e = environ_of(a[0]);
    e->vtab->ortho(e, capi::to_double(a[1]), capi::to_double(a[2]), capi::to_double(a[3]), capi::to_double(a[4]),
                   capi::to_double(a[5]), capi::to_double(a[6]));
    return capi::none();
}

owned viewport(PyObject*, PyObject* args, PyObject* kwds) {
    auto a = positional<5>("viewport", args, kwds);
    Environ* e = environ_of(a[0]);
    e->vtab->viewport(e, capi::to_int<int>(a[1]), capi::to_int<int>(a[2]), capi::to_int<int>(a[3]),
                      capi::to_int<int>(a[4]));
    return capi::none();
}

// project(env, x, y, z): the three outputs; those the operation does not
// reach stay None.
owned project(PyObject*, PyObject* args, PyObject* kwds) {
    auto [env, x, y, z] = positional<4>("project", args, kwds);
    ShaderEnviron* e = shader_environ_of(env);
    // Marks an output as not written. The later comparison is exact, so a coordinate that truly
    // came out as -12345.0 would also show as None.
    const double unset = -12345.0;
    double out[3] = {unset, unset, unset};
    // The vtab field is typed as the base table; the cast to the longer one holds because
    // shader_environ_of has checked the type. The inputs x, y and z go in as Python objects,
    // unconverted.
    reinterpret_cast<ShaderEnvironVtable*>(e->environ.vtab)->project(e, x, y, z, &out[0], &out[1], &out[2]);
    owned result = capi::check(PyTuple_New(3));
    // PyTuple_SET_ITEM takes over the reference it is given, hence the release on both branches,
    // None included.
    for (int i = 0; i < 3; i++)
        PyTuple_SET_ITEM(result.get(), i, out[i] == unset ? capi::none().release() : capi::py_float(out[i]).release());
    return result;
}

// Takes the value by reference and lends its pointer to the dict call, so a temporary passed in
// still drops its own reference afterwards.
void put(PyObject* dict, const char* name, const owned& value) {
    capi::set_dict_item(dict, name, value.get());
}

// environ_state(env): the native-only fields of a ShaderEnviron.
owned environ_state(PyObject*, PyObject* env) {
    ShaderEnviron* e = shader_environ_of(env);
    owned d = capi::check(PyDict_New());
    put(d.get(), "program", owned::borrow(e->program));
    owned projection = capi::check(PyList_New(16));
    // Copies the 16 numbers in their stored order, so the list is a snapshot that later changes to
    // the environment do not alter.
    for (int i = 0; i < 16; i++) PyList_SET_ITEM(projection.get(), i, capi::py_float(e->projection[i]).release());
    put(d.get(), "projection", projection);
    put(d.get(), "blit_program", owned::borrow(e->blit_program));
    put(d.get(), "blend_program", owned::borrow(e->blend_program));
    put(d.get(), "imageblend_program", owned::borrow(e->imageblend_program));
    put(d.get(), "blit_clip_program", owned::borrow(e->blit_clip_program));
    put(d.get(), "blend_clip_program", owned::borrow(e->blend_clip_program));
    put(d.get(), "imageblend_clip_program", owned::borrow(e->imageblend_clip_program));
    put(d.get(), "clipping", capi::py_bool(e->clipping));
    put(d.get(), "clip", capi::tuple_of(e->clip_x0, e->clip_y0, e->clip_x1, e->clip_y1));
    put(d.get(), "viewport", capi::tuple_of(e->viewport_x, e->viewport_y, e->viewport_w, e->viewport_h));
    return d;
}

// program_state(program): the GL program and its locations.
owned program_state(PyObject*, PyObject* o) {
    capi::check_argument_type(o, "program", program_type, capi::none_is::refused);
    auto* p = reinterpret_cast<Program*>(o);
    owned d = capi::check(PyDict_New());
    put(d.get(), "program", capi::py_int(p->program));
    // Pairs each dictionary key with a pointer to the member it reports, so the one loop below
    // reads them all. A new location needs only a row here.
    const std::pair<const char*, GLint Program::*> locations[] = {
        {"Vertex", &Program::Vertex},
        {"VertexTexCoord0", &Program::VertexTexCoord0},
        {"VertexTexCoord1", &Program::VertexTexCoord1},
        {"VertexTexCoord2", &Program::VertexTexCoord2},
        {"Projection", &Program::Projection},
        {"Color", &Program::Color},
        {"tex0", &Program::tex0},
        {"tex1", &Program::tex1},
        {"tex2", &Program::tex2},
        {"clip0", &Program::clip0},
        {"clip1", &Program::clip1},
        {"offset", &Program::offset},
        {"multiplier", &Program::multiplier},
        {"done", &Program::done},
    };
    for (const auto& [name, field] : locations) put(d.get(), name, capi::py_int(p->*field));
    return d;
}

// set_draw_clips(draw, default_clip, clip_rtt_box): the two GLDraw fields
// the environment reads, which script code cannot set directly.
owned set_draw_clips(PyObject*, PyObject* args, PyObject* kwds) {
    auto [draw, default_clip, clip_rtt_box] = positional<3>("set_draw_clips", args, kwds);
    GLDraw* d = draw_of(draw);
    for (auto [field, value] :
         {std::pair{&GLDraw::default_clip, default_clip}, {&GLDraw::clip_rtt_box, clip_rtt_box}}) {
        // The arguments are borrowed from the tuple and the field keeps its own reference. Taking
        // it first also matters when the new value is the object already there, which could
        // otherwise be freed by the release of the old one.
        Py_INCREF(value);
        // Py_SETREF stores the new pointer before it releases the old object, so code run by that
        // release finds a valid field.
        Py_SETREF(d->*field, value);
    }
    return capi::none();
}

// draw_arrays(mode, first, count): glDrawArrays through its entry.
owned draw_arrays(PyObject*, PyObject* args, PyObject* kwds) {
    auto [mode, first, count] = positional<3>("draw_arrays", args, kwds);
    // The draw may read the floats that keep_array still holds, so first + count must stay within
    // what set_vertex and set_texture were given.
    check_entry(
        glDrawArrays_imported(capi::to_int<GLenum>(mode), capi::to_int<GLint>(first), capi::to_int<GLsizei>(count)));
    return capi::none();
}

// ---------------------------------------------------------------- textures

TextureTypes textures;

TextureCore* texture_of(PyObject* o) {
    capi::check_argument_type(o, "texture", textures.texture_core, capi::none_is::refused);
    return reinterpret_cast<TextureCore*>(o);
}

// texture_state(texture): the fields script code cannot see.
owned texture_state(PyObject*, PyObject* o) {
    TextureCore* t = texture_of(o);
    owned d = capi::check(PyDict_New());
    put(d.get(), "format", capi::py_int(t->format));
    put(d.get(), "xmul", capi::py_float(t->xmul));
    put(d.get(), "xadd", capi::py_float(t->xadd));
    put(d.get(), "ymul", capi::py_float(t->ymul));
    put(d.get(), "yadd", capi::py_float(t->yadd));
    put(d.get(), "premult", owned::borrow(t->premult));
    put(d.get(), "premult_size", owned::borrow(t->premult_size));
    put(d.get(), "borders", capi::tuple_of(t->premult_left, t->premult_right, t->premult_top, t->premult_bottom));
    put(d.get(), "nearest", capi::py_bool(t->nearest));
    return d;
}

// set_texture_state(texture, format, xmul, xadd, ymul, yadd, nearest)
owned set_texture_state(PyObject*, PyObject* args, PyObject* kwds) {
    auto a = positional<7>("set_texture_state", args, kwds);
    TextureCore* t = texture_of(a[0]);
    // Each field is stored as soon as its argument is converted, so a failure part way keeps the
    // earlier ones: a bad ymul leaves format, xmul and xadd already changed.
    t->format = capi::to_int<int>(a[1]);
    t->xmul = capi::to_double(a[2]);
    t->xadd = capi::to_double(a[3]);
    t->ymul = capi::to_double(a[4]);
    t->yadd = capi::to_double(a[5]);
    t->nearest = capi::truth(a[6]);
    return capi::none();
}

// texture_slot(texture, name): a native method through the table; allocate
// with dispatch allowed, as the texture's own methods call it.
owned texture_slot(PyObject*, PyObject* args, PyObject* kwds) {
    auto [o, name] = positional<2>("texture_slot", args, kwds);
    TextureCore* t = texture_of(o);
    const char* n = PyString_AsString(name);
    if (!n) capi::fail();
    // Only allocate has a result to hand back; the other slots give None. An unknown name raises
    // KeyError without calling a slot.
    if (!std::strcmp(n, "allocate")) return capi::py_int(t->vtab->allocate(t, 0));
    if (!std::strcmp(n, "make_ready")) t->vtab->make_ready(t);
    else if (!std::strcmp(n, "make_nearest")) t->vtab->make_nearest(t);
    else if (!std::strcmp(n, "make_linear")) t->vtab->make_linear(t);
    else capi::raise_with(PyExc_KeyError, name);
    return capi::none();
}

// grid_make_ready(grid, nearest, skip_dispatch): the grid's native method.
owned grid_make_ready(PyObject*, PyObject* args, PyObject* kwds) {
    auto [o, nearest, skip] = positional<3>("grid_make_ready", args, kwds);
    capi::check_argument_type(o, "grid", textures.texture_grid, capi::none_is::refused);
    auto* g = reinterpret_cast<TextureGrid*>(o);
    g->vtab->make_ready(g, capi::truth(nearest), capi::truth(skip));
    return capi::none();
}

// ---------------------------------------------------------------- Recorder

// An environment that records its operations in `calls` and draws nothing:
// ("set_vertex", floats), ("set_texture", unit, floats or None), ... Its
// arrays are read as `vertices` vertices of two floats.
struct Recorder {
    // Must stay the first member: the table's functions get an Environ pointer and recorder()
    // casts it straight to the whole struct.
    Environ environ;
    PyObject* calls;
    // Script code can set this. It must match the arrays then passed in, since floats() reads 2 *
    // vertices values from a bare pointer.
    int vertices;
};

Recorder* recorder(Environ* e) { return reinterpret_cast<Recorder*>(e); }

template <class... A>
void record(Environ* e, const A&... values) {
    owned entry = capi::tuple_of(values...);
    capi::append(recorder(e)->calls, entry.get());
}

// Copies the values at once, because the caller's array may be replaced before the suite looks at
// the record. With the initial 4 vertices it reads 8 floats; a null array is recorded as None.
owned floats(Environ* e, const float* values) {
    if (!values) return capi::none();
    int n = 2 * recorder(e)->vertices;
    owned t = capi::check(PyTuple_New(n));
    for (int i = 0; i < n; i++) PyTuple_SET_ITEM(t.get(), i, capi::py_float(values[i]).release());
    return t;
}

// The table's functions return nothing, so a failure while recording cannot be handed to their
// caller. It is dealt with here under the Recorder's name, and noexcept keeps a C++ exception from
// crossing into that caller.
template <class F>
void recording(F&& body) noexcept {
    capi::report_failure("_gldrawtest.Recorder", body);
}

// Filled by position, so the functions must stand in the order of the EnvironVtable members. The
// outer lambdas capture nothing, which lets them convert to plain function pointers; the inner
// ones capture by reference and run before the call returns.
EnvironVtable recorder_vtable{
    [](Environ* e) { recording([&] { record(e, "blit"); }); },
    [](Environ* e, double f) { recording([&] { record(e, "blend", f); }); },
    [](Environ* e, double f, int r) { recording([&] { record(e, "imageblend", f, r); }); },
    [](Environ* e, float* v) { recording([&] { record(e, "set_vertex", floats(e, v)); }); },
    [](Environ* e, int u, float* c) { recording([&] { record(e, "set_texture", u, floats(e, c)); }); },
    [](Environ* e, double r, double g, double b, double a) { recording([&] { record(e, "set_color", r, g, b, a); }); },
    [](Environ* e, PyObject* box, GLDraw* d) {
        // A null draw is recorded as None, since a tuple cannot show a null object.
        recording([&] { record(e, "set_clip", box, d ? reinterpret_cast<PyObject*>(d) : Py_None); });
    },
    [](Environ* e, GLDraw* d) {
        recording([&] { record(e, "unset_clip", d ? reinterpret_cast<PyObject*>(d) : Py_None); });
    },
    [](Environ* e, double l, double r, double b, double t, double n, double f) {
        recording([&] { record(e, "ortho", l, r, b, t, n, f); });
    },
    [](Environ* e, int x, int y, int w, int h) { recording([&] { record(e, "viewport", x, y, w, h); }); },
};

PyObject* recorder_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Recorder>(type, [](Recorder* self) {
        // Points the instance at the recording table, which is what makes operations on it end up
        // in calls.
        self->environ.vtab = &recorder_vtable;
        self->calls = PyList_New(0);
        self->vertices = 4;
        if (!self->calls) {
            // Releases the half-made instance before the list's failure is passed on;
            // recorder_dealloc accepts the null calls it then finds.
            Py_DECREF(self);
            capi::fail();
        }
    });
}

void recorder_dealloc(PyObject* o) noexcept {
    // Has to come before tp_free, as the field lies in the memory being freed.
    Py_XDECREF(reinterpret_cast<Recorder*>(o)->calls);
    Py_TYPE(o)->tp_free(o);
}

// The calls attribute cannot be rebound or deleted, so record() has its list to append to; a suite
// can still empty the list itself between steps.
const capi::field recorder_fields[] = {
    capi::member<&Recorder::calls>("calls", capi::readonly),
    capi::member<&Recorder::vertices>("vertices"),
};

// Has no tp_base here, because the base type is known only once init_body has imported it. The
// default flags leave out Py_TPFLAGS_BASETYPE, so script code cannot subclass it.
PyTypeObject RecorderType = {
    CAPI_TYPE_HEAD,
    .tp_name = "_gldrawtest.Recorder",
    .tp_basicsize = sizeof(Recorder),
    .tp_dealloc = recorder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = recorder_new,
};

// Functions with two parameters receive their single argument directly, as blit does; those with
// three receive the args tuple and the keywords, which positional() then unpacks.
PyMethodDef methods[] = {
    capi::method<&call_entry>("call_entry"),
    capi::method<&blit>("blit"),
    capi::method<&blend>("blend"),
    capi::method<&imageblend>("imageblend"),
    capi::method<&set_vertex>("set_vertex"),
    capi::method<&set_texture>("set_texture"),
    capi::method<&set_color>("set_color"),
    capi::method<&set_clip>("set_clip"),
    capi::method<&unset_clip>("unset_clip"),
    capi::method<&ortho>("ortho"),
    capi::method<&viewport>("viewport"),
    capi::method<&project>("project"),
    capi::method<&environ_state>("environ_state"),
    capi::method<&program_state>("program_state"),
    capi::method<&set_draw_clips>("set_draw_clips"),
    capi::method<&draw_arrays>("draw_arrays"),
    capi::method<&texture_state>("texture_state"),
    capi::method<&set_texture_state>("set_texture_state"),
    capi::method<&texture_slot>("texture_slot"),
    capi::method<&grid_make_ready>("grid_make_ready"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    owned entries = capi::check(PyList_New(0));
    for (const entry_row& r : entry_rows) {
        r.import();
        owned row = capi::tuple_of(r.name, r.gl_function, r.signature, r.unlocked ? Py_True : Py_False);
        capi::append(entries.get(), row.get());
    }
    capi::add(module, "ENTRIES", entries);

    gldraw = import_gldraw_types();
    // The size of the struct as compiled here goes along with the name, so the imported type can
    // be compared with the layout that the casts above assume.
    shader_environ_type = capi::import_type("tavik.gl.glenviron_shader", "ShaderEnviron", sizeof(ShaderEnviron));
    program_type = capi::import_type("tavik.gl.glenviron_shader", "Program", sizeof(Program));
    textures = import_texture_types();
    import_texture_drawing();
    // Must follow import_gldraw_types, which supplies the base, and come before add_type, since a
    // type's base has to be in place when the type is made ready.
    RecorderType.tp_base = gldraw.environ;
    capi::add_type(module, "Recorder", &RecorderType, {.fields = recorder_fields});
}

}  // namespace

// Python 2 looks for a function called init followed by the module's name, so this name and the
// string must change together.
PyMODINIT_FUNC init_gldrawtest() { capi::init_module("_gldrawtest", methods, init_body); }
