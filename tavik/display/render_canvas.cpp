// Canvas: the drawing handle Render.canvas hands out.  A plain class of the
// module (an ordinary instance dictionary holding `surf`) whose drawing
// methods hold blit_lock for the whole call and hand over to the function of
// the same name in gorble_sdl2.draw, with the colour converted by the script
// layer.  The methods are native functions made into the class's methods, so
// they bind like Python methods.
#include "tavik/display/render_module.h"

#include <array>
#include <cstddef>
#include <string>

namespace tavik::display::render_module {
namespace {

// One drawing method: its parameters after self, of which only the last
// may be left out, and the default it then takes.
struct drawing_method {
    const char* name;
    std::array<const char*, 6> parameters;  // self first
    std::size_t count;                      // parameters, self included
    long fallback;                          // the last parameter's default
};

constexpr drawing_method drawing_methods[] = {
    {"rect", {"self", "color", "rect", "width"}, 4, 0},
    {"polygon", {"self", "color", "pointlist", "width"}, 4, 0},
    {"circle", {"self", "color", "pos", "radius", "width"}, 5, 0},
    {"ellipse", {"self", "color", "rect", "width"}, 4, 0},
    {"arc", {"self", "color", "rect", "start_angle", "stop_angle", "width"}, 6, 1},
    {"line", {"self", "color", "start_pos", "end_pos", "width"}, 5, 1},
    {"lines", {"self", "color", "closed", "pointlist", "width"}, 5, 1},
    {"aaline", {"self", "color", "startpos", "endpos", "blend"}, 5, 1},
    {"aalines", {"self", "color", "closed", "pointlist", "blend"}, 5, 1},
};
constexpr std::size_t drawing_count = std::size(drawing_methods);

// Names looked up at every call, so that rebinding them takes effect.
PyObject* interned(const char* text) { return capi::check(PyString_InternFromString(text)).release(); }

// The lock's release after a drawing call, which runs however the call
// ended; a failure here replaces the call's own exception.
void release_lock() {
    static PyObject* const name = interned("blit_lock");
    owned lock = this_module.global(name);
    capi::call_method(lock.get(), "release");
}

void draw(const drawing_method& method, PyObject* args, PyObject* kwds) {
    capi::arg values[6] = {};
    capi::parse_into(method.name, args, kwds, method.parameters.data(), method.count, method.count - 1, values);
    owned fallback = capi::py_int(method.fallback);
    if (!values[method.count - 1]) values[method.count - 1] = fallback.get();

    static PyObject* const lock_name = interned("blit_lock");
    static PyObject* const gorble_name = interned("gorble");
    static PyObject* const tavik_name = interned("tavik");
    const std::string frame = std::string("tavik.display.render.Canvas.") + method.name;
    try {
        capi::traced(frame.c_str(), [&] {
            owned lock = this_module.global(lock_name);
            capi::call_method(lock.get(), "acquire");
            owned module = capi::getattr(this_module.global(gorble_name).get(), "draw");
            owned function = capi::getattr(module.get(), method.name);
            owned surface = capi::getattr(values[0], "surf");
            owned easy = capi::getattr(this_module.global(tavik_name).get(), "easy");
            owned convert = capi::getattr(easy.get(), "color");
            owned color = capi::call(convert.get(), values[1]);

            // The surface takes self's place; the other arguments keep theirs.
            owned call_args = capi::check(PyTuple_New(static_cast<Py_ssize_t>(method.count)));
            PyTuple_SET_ITEM(call_args.get(), 0, surface.release());
            PyTuple_SET_ITEM(call_args.get(), 1, color.release());
            for (std::size_t i = 2; i < method.count; i++) {
                Py_INCREF(values[i]);
                PyTuple_SET_ITEM(call_args.get(), static_cast<Py_ssize_t>(i), values[i]);
            }
            capi::call_tuple(function.get(), call_args.get());
        });
    } catch (const capi::python_error&) {
        // The lock's own failure is the one raised, without the method's entry.
        capi::keep_exception kept;
        try {
            release_lock();
        } catch (const capi::python_error&) {
            kept.drop();
            throw;
        }
        throw;
    }
    release_lock();
}

template <std::size_t I>
owned draw_entry(PyObject*, PyObject* args, PyObject* kwds) {
    draw(drawing_methods[I], args, kwds);
    return capi::none();
}

owned init_entry(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, surf] = capi::parse("__init__", args, kwds, {"self", "surf"});
    capi::setattr(self, "surf", surf);
    return capi::none();
}

owned get_surface_entry(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self] = capi::parse("get_surface", args, kwds, {"self"});
    return capi::getattr(self, "surf");
}

template <std::size_t... I>
std::array<PyMethodDef, 3 + sizeof...(I)> make_definitions(std::index_sequence<I...>) {
    return {{
        capi::method<&init_entry>("__init__"),
        capi::method<&draw_entry<I>>(drawing_methods[I].name)...,
        capi::method<&get_surface_entry>("get_surface"),
        capi::end_of_methods,
    }};
}

// The definitions live as long as the functions made from them.
auto definitions = make_definitions(std::make_index_sequence<drawing_count>());

}  // namespace

void define_canvas(PyObject* module) {
    capi::add(module, "Canvas",
              capi::make_class("tavik.display.render", "Canvas", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)},
                               nullptr, definitions));
}

}  // namespace tavik::display::render_module
