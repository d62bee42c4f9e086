// gorble_sdl2.event: event objects, the conversion of SDL's events into
// them, and the queue of events script code has not taken yet.  This file
// makes the module: its native state, the names of event types, the grab
// and the wheel's setting, and the import; event_module.h says where the
// rest is.
//
// SDL's queue is drained into event_queue (a Python list, oldest first)
// whenever script code reads the queue, under the module's re-entrant
// `lock`.  The names the functions use (lock, EventType, event_names,
// NOEVENT_EVENT, the binding's own type numbers, unichr, gorble_sdl2) are
// looked up in the module's namespace at each use, so script code may
// rebind them; event_queue and mousewheel_buttons are native.
#include "src/gorble_sdl2/event_module.h"
#include "src/gorble_sdl2/display.h"
#include "src/gorble_sdl2/surface.h"

#include <cstdint>
#include <utility>

namespace gorble_sdl2::event_module {

capi::module_handle this_module;

PyObject* event_queue;

int mousewheel_buttons = 1;

owned package_module(const char* name) {
    owned package = this_module.global("gorble_sdl2");
    return capi::getattr(package.get(), name);
}

// The binding's error, reached through the package when it is raised.
[[noreturn]] void raise_error(const char* message) {
    owned module = package_module("error");
    raise_binding_error(capi::getattr(module.get(), "error").get(), message);
}

bool is_integer(PyObject* o) { return PyInt_Check(o) || PyLong_Check(o); }

Uint32 to_uint32(PyObject* o) { return capi::to_int<std::uint32_t>(o, "uint32_t"); }

void replace_queue(owned queue) {
    PyObject* old = event_queue;
    event_queue = queue.release();
    Py_DECREF(old);
}

namespace {

constexpr long kUserEventMax = 0xFFFA;
constexpr long kVideoExpose = 0xFFFC;
constexpr long kVideoResize = 0xFFFD;
constexpr long kActiveEvent = 0xFFFE;

// Published by address; no native module imports it today.
constexpr capi::published_variable<PyObject*> event_queue_entry{"gorble_sdl2.event", "event_queue", "PyObject *"};

// Bound at import as the display and surface modules' contract asks; only
// the grab functions read the main window.
PyTypeObject* surface_type;
SurfaceVtable* surface_vtable;
PyTypeObject* window_type;
main_window_variable* main_window;

// ------------------------------------------------------------ names, grab and start

owned get_standard_events(PyObject*) {
    owned names = this_module.global("event_names");
    capi::iterate keys(names.get());
    owned standard = capi::check(PyList_New(0));
    owned first_user = capi::py_int(long{SDL_USEREVENT});
    for (owned key : keys) {
        bool below = capi::compare(key.get(), first_user.get(), Py_LT);
        if (!below) {
            owned last_user = this_module.global("USEREVENT_MAX");
            if (!capi::compare(key.get(), last_user.get(), Py_GT)) continue;
        }
        capi::append(standard.get(), key.get());
    }
    return standard;
}

owned event_name(PyObject*, PyObject* t) {
    owned names = this_module.global("event_names");
    owned name = capi::subscript_or_null(names.get(), t);
    return name ? name : capi::py_str("UNKNOWN");
}

owned register_event(PyObject*, PyObject* name) {
    Uint32 number = SDL_RegisterEvents(1);
    owned key = capi::py_int(number);
    owned names = this_module.global("event_names");
    capi::set_item(names.get(), key.get(), name);
    return key;
}

// The SDL window of the main window; null while there is none (None, or a
// Window that was destroyed), which the grab functions never hand to SDL.
SDL_Window* main_sdl_window() {
    PyObject* window = reinterpret_cast<PyObject*>(*main_window);
    if (window == Py_None) return nullptr;
    return reinterpret_cast<Window*>(window)->window;
}

owned set_grab(PyObject*, PyObject* on) {
    Uint32 grab = capi::to_int<std::uint32_t>(on, "SDL_bool");
    if (SDL_Window* window = main_sdl_window()) SDL_SetWindowGrab(window, grab ? SDL_TRUE : SDL_FALSE);
    return capi::none();
}

owned get_grab(PyObject*) {
    SDL_Window* window = main_sdl_window();
    return capi::py_int(window ? static_cast<int>(SDL_GetWindowGrab(window)) : 0);
}

owned set_mousewheel_buttons(PyObject*, PyObject* flag) {
    mousewheel_buttons = capi::truth(flag) ? 1 : 0;
    return capi::none();
}

owned get_mousewheel_buttons(PyObject*) { return capi::py_bool(mousewheel_buttons != 0); }

owned init(PyObject*) {
    if (SDL_WasInit(SDL_INIT_EVENTS)) return capi::none();
    sdl_main_init(this_module);
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) raise_error();
    return capi::none();
}

constexpr char get_standard_events_doc[] = "Returns a list of standard events that gorble_sdl2 knows about.";
constexpr char get_mousewheel_buttons_doc[] = "Returns the value set by mousehweel buttons,.";
constexpr char set_mousewheel_buttons_doc[] =
    "If true (the default), the mousewheel will generate events involving\n"
    "    mouse buttons 4 and 5, and mouse buttons 4 and higher will be reported\n"
    "    as 6 and higher. If false, the mousewheel generates MOUSEWHEEL events,\n"
    "    and mouse buttons keep their numbers.\n    ";
constexpr char post_doc[] = "Posts event object `e` to the event queue.";
constexpr char register_doc[] = "Registers a unique event number and returns that number.";
constexpr char copy_event_queue_doc[] = "Returns a copy of the event queue.";

PyMethodDef module_methods[] = {
    capi::method<&pump>("pump"),
    capi::method<&get>("get"),
    capi::method<&poll>("poll"),
    capi::method<&wait>("wait"),
    capi::method<&peek>("peek"),
    capi::method<&clear>("clear"),
    capi::method<&get_standard_events>("get_standard_events", get_standard_events_doc),
    capi::method<&event_name>("event_name"),
    capi::method<&set_blocked>("set_blocked"),
    capi::method<&set_allowed>("set_allowed"),
    capi::method<&get_blocked>("get_blocked"),
    capi::method<&set_grab>("set_grab"),
    capi::method<&get_grab>("get_grab"),
    capi::method<&set_mousewheel_buttons>("set_mousewheel_buttons", set_mousewheel_buttons_doc),
    capi::method<&get_mousewheel_buttons>("get_mousewheel_buttons", get_mousewheel_buttons_doc),
    capi::method<&post>("post", post_doc),
    capi::method<&register_event>("register", register_doc),
    capi::method<&copy_event_queue>("copy_event_queue", copy_event_queue_doc),
    capi::method<&init>("init"),
    capi::end_of_methods,
};

// ------------------------------------------------------------ import

struct event_entry {
    const char* name;
    long number;
};

const event_entry sdl_events[] = {
#define EVENT(name, value) {#name, value},
#include "include/event_list"
#undef EVENT
};

void set(PyObject* module, const char* name, owned value) { capi::add(module, name, std::move(value)); }

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::import_type<Surface>("gorble_sdl2.surface", "Surface", surface_type, surface_vtable);
    window_type = capi::import_type("gorble_sdl2.display", "Window", sizeof(Window));
    capi::import_variable(published::main_window, main_window);

    set(module, "threading", capi::import_relative(module, "threading"));
    set(module, "gorble_sdl2", capi::import_relative(module, "gorble_sdl2"));
    set(module, "sys", capi::import_relative(module, "sys"));
    owned version = capi::getattr(this_module.global("sys").get(), "version_info");
    owned major = capi::item(version.get(), 0);
    if (capi::compare(major.get(), capi::py_int(3).get(), Py_GE)) set(module, "unichr", capi::builtin("chr"));

    // Every name is a byte string but that of NOEVENT, a text string.
    owned names = capi::check(PyDict_New());
    for (const event_entry& entry : sdl_events) {
        owned name =
            entry.number == SDL_FIRSTEVENT ? capi::check(PyUnicode_FromString(entry.name)) : capi::py_str(entry.name);
        capi::set_dict_item(names.get(), capi::py_int(entry.number).get(), name.get());
    }
    set(module, "event_names", names);
    for (auto [name, number] : {std::pair{"ACTIVEEVENT", kActiveEvent}, std::pair{"VIDEORESIZE", kVideoResize},
                                std::pair{"VIDEOEXPOSE", kVideoExpose}})
        set(module, name, capi::py_int(number));
    for (const char* name : {"ACTIVEEVENT", "VIDEORESIZE", "VIDEOEXPOSE"})
        capi::set_item(names.get(), this_module.global(name).get(), capi::py_str(name).get());

    set(module, "USEREVENT_MAX", capi::py_int(kUserEventMax));
    mousewheel_buttons = 1;

    owned event_class = make_event_type();
    set(module, "EventType", event_class);
    set(module, "Event", event_class);

    if (event_queue) replace_queue(capi::check(PyList_New(0)));
    else event_queue = capi::check(PyList_New(0)).release();
    capi::publish(module, event_queue_entry, &event_queue);

    owned rlock = capi::getattr(this_module.global("threading").get(), "RLock");
    set(module, "lock", capi::call(rlock.get()));
    set(module, "NOEVENT_EVENT", new_event(Uint32{0}, {}));
    set(module, "__test__", capi::check(PyDict_New()));
}

}  // namespace
}  // namespace gorble_sdl2::event_module

PyMODINIT_FUNC initevent() {
    capi::init_module("gorble_sdl2.event", gorble_sdl2::event_module::module_methods,
                      gorble_sdl2::event_module::init_body);
}
