// gorble_sdl2.event: event objects, the conversion of SDL's events into
// them, and the queue of events script code has not taken yet.
//
// SDL's queue is drained into event_queue (a Python list, oldest first)
// whenever script code reads the queue, under the module's re-entrant
// `lock`.  The names the functions use (lock, EventType, event_names,
// NOEVENT_EVENT, the binding's own type numbers, unichr, gorble_sdl2) are
// looked up in the module's namespace at each use, so script code may
// rebind them; event_queue and mousewheel_buttons are native.
#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/display.h"
#include "src/gorble_sdl2/surface.h"

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace gorble_sdl2 {
namespace {

using capi::owned;

constexpr char kModuleName[] = "gorble_sdl2.event";

// The SDL event type that carries a posted event object in data1, with the
// reference post took for it.
constexpr Uint32 kPostedEvent = 0xFFFB;
constexpr long kUserEventMax = 0xFFFA;
constexpr long kVideoExpose = 0xFFFC;
constexpr long kVideoResize = 0xFFFD;
constexpr long kActiveEvent = 0xFFFE;

constexpr char kNotAnEvent[] = "event.post must be called with an Event.";

capi::module_handle this_module;

// The events script code has not taken yet, oldest first; always a list.
PyObject* event_queue;
// Published by address; no native module imports it today.
constexpr capi::published_variable<PyObject*> event_queue_entry{"gorble_sdl2.event", "event_queue", "PyObject *"};

// Whether the wheel is reported as presses of buttons 4 and 5.
int mousewheel_buttons = 1;

// Bound at import as the display and surface modules' contract asks; only
// the grab functions read the main window.
PyTypeObject* surface_type;
SurfaceVtable* surface_vtable;
PyTypeObject* window_type;
main_window_variable* main_window;

owned global(const char* name) { return this_module.global(name); }

owned package_module(const char* name) {
    owned package = global("gorble_sdl2");
    return capi::getattr(package.get(), name);
}

// The binding's error, reached through the package when it is raised.
[[noreturn]] void raise_error(const char* message = nullptr) {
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

// Runs `body` inside `with lock:`, lock looked up by name.  The lock is
// left on every way out, given the passing exception as a with statement
// gives it.
template <class F>
auto under_lock(F&& body) -> decltype(body()) {
    owned lock = global("lock");
    owned exit = capi::getattr(lock.get(), "__exit__");
    capi::call_method(lock.get(), "__enter__");
    decltype(body()) result;
    try {
        result = body();
    } catch (...) {
        capi::translate_exception();
        capi::fetched_exception passing(capi::fetched_exception::normalised);
        capi::call(exit.get(), passing.type(), passing.value(), passing.traceback());
        passing.raise();
    }
    owned none = capi::none();
    capi::call(exit.get(), none.get(), none.get(), none.get());
    return result;
}

// ------------------------------------------------------------ EventType

using attribute = std::pair<const char*, owned>;

owned new_event(PyObject* type, std::initializer_list<attribute> attributes) {
    owned cls = global("EventType");
    owned args = capi::make_tuple({type});
    if (attributes.size() == 0) return capi::call_tuple(cls.get(), args.get());
    owned kwargs = capi::check(PyDict_New());
    for (const auto& [name, value] : attributes)
        capi::check_status(PyDict_SetItemString(kwargs.get(), name, value.get()));
    return capi::call_tuple(cls.get(), args.get(), kwargs.get());
}

owned new_event(Uint32 type, std::initializer_list<attribute> attributes) {
    return new_event(capi::py_int(type).get(), attributes);
}

owned instance_dict(PyObject* self) { return capi::getattr(self, "__dict__"); }

// EventType(type, dict=None, **kwargs): keywords other than the two
// parameters become attributes, after those of `dict`.
owned event_init(PyObject*, PyObject* args, PyObject* kwds) {
    owned parameters = capi::check(PyDict_New());
    owned attributes = capi::check(PyDict_New());
    for (const auto& [key, value] : capi::keyword_items(kwds)) {
        bool parameter = false;
        if (PyString_Check(key.get())) {
            const char* name = PyString_AS_STRING(key.get());
            parameter = !std::strcmp(name, "self") || !std::strcmp(name, "type") || !std::strcmp(name, "dict");
        }
        capi::check_status(PyDict_SetItem(parameter ? parameters.get() : attributes.get(), key.get(), value.get()));
    }
    auto [self, type, dict] = capi::parse("__init__", args, parameters.get(), {"self", "type", "dict"}, 2);
    capi::setattr(self, "_type", type);
    if (dict && capi::truth(dict)) capi::call_method(instance_dict(self).get(), "update", dict);
    capi::call_method(instance_dict(self).get(), "update", attributes.get());
    return capi::none();
}

owned event_repr(PyObject*, PyObject* self) {
    owned type = capi::getattr(self, "type");
    owned first_user = capi::py_int(long{SDL_USEREVENT});
    // VIDEOEXPOSE is only looked up for a type from the first user number on.
    auto user_event = [&] {
        if (!capi::check_status(PyObject_RichCompareBool(first_user.get(), type.get(), Py_LE))) return false;
        owned video_expose = global("VIDEOEXPOSE");
        return capi::check_status(PyObject_RichCompareBool(type.get(), video_expose.get(), Py_LT)) != 0;
    };
    owned name;
    if (user_event()) {
        owned offset = capi::subtract(type.get(), first_user.get());
        owned format = capi::py_str("UserEvent%d");
        name = capi::check(PyString_Format(format.get(), capi::make_tuple({offset.get()}).get()));
    } else {
        owned names = global("event_names");
        name = capi::subscript_or_null(names.get(), type.get());
        if (!name) name = capi::py_str("UNKNOWN");
    }
    owned attributes = capi::check(PyDict_Copy(instance_dict(self).get()));
    capi::check_status(PyDict_DelItemString(attributes.get(), "_type"));
    owned format = capi::py_str("<Event(%d-%s %s)>");
    return capi::check(
        PyString_Format(format.get(), capi::make_tuple({type.get(), name.get(), attributes.get()}).get()));
}

owned event_dict(PyObject*, PyObject* self) { return instance_dict(self); }

owned event_type(PyObject*, PyObject* self) { return capi::getattr(self, "_type"); }

owned event_eq(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, other] = capi::parse("__eq__", args, kwds, {"self", "other"});
    owned mine = instance_dict(self);
    owned theirs = capi::getattr(other, "__dict__");
    return capi::check(PyObject_RichCompare(mine.get(), theirs.get(), Py_EQ));
}

owned event_ne(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, other] = capi::parse("__ne__", args, kwds, {"self", "other"});
    owned equal = capi::check(PyObject_RichCompare(self, other, Py_EQ));
    return capi::py_bool(!capi::truth(equal.get()));
}

owned event_nonzero(PyObject*, PyObject* self) {
    owned type = capi::getattr(self, "type");
    owned zero = capi::py_int(0);
    owned differs = capi::check(PyObject_RichCompare(type.get(), zero.get(), Py_NE));
    return capi::py_bool(capi::truth(differs.get()));
}

PyMethodDef event_init_def = capi::method<&event_init>("__init__");
PyMethodDef event_repr_def = capi::method<&event_repr>("__repr__");
PyMethodDef event_dict_def = capi::method<&event_dict>("dict");
PyMethodDef event_type_def = capi::method<&event_type>("type");
PyMethodDef event_eq_def = capi::method<&event_eq>("__eq__");
PyMethodDef event_ne_def = capi::method<&event_ne>("__ne__");
PyMethodDef event_nonzero_def = capi::method<&event_nonzero>("__nonzero__");

void add_property(PyObject* cls, PyMethodDef* getter) {
    owned module = capi::py_str(kModuleName);
    owned function = capi::check(PyCFunction_NewEx(getter, nullptr, module.get()));
    owned property = capi::call(reinterpret_cast<PyObject*>(&PyProperty_Type), function.get());
    capi::setattr(cls, getter->ml_name, property.get());
}

owned make_event_type() {
    owned cls = capi::make_class(kModuleName, "EventType", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)}, nullptr);
    capi::add_method(cls.get(), kModuleName, &event_init_def);
    capi::add_method(cls.get(), kModuleName, &event_repr_def);
    add_property(cls.get(), &event_dict_def);
    add_property(cls.get(), &event_type_def);
    capi::add_method(cls.get(), kModuleName, &event_eq_def);
    capi::add_method(cls.get(), kModuleName, &event_ne_def);
    capi::add_method(cls.get(), kModuleName, &event_nonzero_def);
    return cls;
}

// ------------------------------------------------------------ conversion

template <class T>
owned integer(T v) {
    return capi::py_int(v);
}

owned pair(long a, long b) { return capi::tuple_of(a, b); }

owned real(float v) { return capi::py_float(v); }

// A character field: UTF-8 up to the first NUL, never past the field.
template <std::size_t N>
owned text(const char (&field)[N]) {
    return capi::check(PyUnicode_DecodeUTF8(field, static_cast<Py_ssize_t>(strnlen(field, N)), "strict"));
}

// A converter's failure adds its own traceback entry.
template <class F>
owned traced(const char* function, int line, F&& convert) {
    try {
        return convert();
    } catch (...) {
        capi::translate_exception();
        capi::add_traceback(function, __FILE__, line);
        throw capi::python_error{};
    }
}

#define CONVERTER(name, ...) traced("gorble_sdl2.event." name, __LINE__, [&] { return __VA_ARGS__; })

owned make_mousemotion_event(const SDL_MouseMotionEvent& m) {
    Uint32 s = m.state;
    owned buttons = capi::tuple_of(s & 1 ? 1 : 0, s & 2 ? 1 : 0, s & 4 ? 1 : 0);
    return new_event(
        m.type,
        {{"pos", pair(m.x, m.y)}, {"rel", pair(m.xrel, m.yrel)}, {"which", integer(m.which)}, {"buttons", buttons}});
}

// Buttons 4 and 5 belong to the wheel while it is reported as buttons, so
// SDL's extra buttons move up by two.
owned make_mousebtn_event(const SDL_MouseButtonEvent& b) {
    int button = b.button;
    if (mousewheel_buttons && button >= 4) button += 2;
    return new_event(b.type, {{"button", integer(button)}, {"pos", pair(b.x, b.y)}, {"which", integer(b.which)}});
}

// One wheel record is one press and release of button 4 (up) or 5 (down).
// The release goes to the front of the queue and the press is returned to
// be appended: an order script code has always seen, kept as it is.
owned make_mousewheel_event(const SDL_MouseWheelEvent& w) {
    if (!mousewheel_buttons)
        return new_event(w.type, {{"which", integer(w.which)}, {"x", integer(w.x)}, {"y", integer(w.y)}});
    int button;
    if (w.y > 0) button = 4;
    else if (w.y < 0) button = 5;
    else return new_event(Uint32{0}, {});
    int x, y;
    SDL_GetMouseState(&x, &y);
    owned pos = pair(x, y);
    owned release = new_event(Uint32{SDL_MOUSEBUTTONUP}, {{"button", integer(button)}, {"pos", pos}});
    capi::check_status(PyList_Insert(event_queue, 0, release.get()));
    return new_event(Uint32{SDL_MOUSEBUTTONDOWN}, {{"button", integer(button)}, {"pos", pos}});
}

// The text of one pending TEXTINPUT event, which is consumed; empty when
// none is pending.
owned get_textinput() {
    SDL_PumpEvents();
    SDL_Event e;
    if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1) return text(e.text.text);
    return capi::check(PyUnicode_FromStringAndSize(nullptr, 0));
}

// Without text input a key press carries its character: control keys as
// themselves, character keys from the text event SDL queued behind it.
owned make_keyboard_event(const SDL_KeyboardEvent& k) {
    const SDL_Keysym& keysym = k.keysym;
    owned attributes = capi::check(PyDict_New());
    auto set = [&](const char* name, const owned& value) {
        capi::check_status(PyDict_SetItemString(attributes.get(), name, value.get()));
    };
    set("scancode", integer(static_cast<Uint32>(keysym.scancode)));
    set("key", integer(static_cast<Sint32>(keysym.sym)));
    set("mod", integer(static_cast<Uint16>(keysym.mod)));
    set("unicode", capi::py_str(""));
    set("repeat", integer(k.repeat));

    owned key_module = package_module("key");
    bool text_input = capi::truth(capi::getattr(key_module.get(), "text_input").get());
    if (!text_input && k.type == SDL_KEYDOWN) {
        Sint32 sym = keysym.sym;
        if (sym <= 31) {
            owned unichr = global("unichr");
            set("unicode", capi::call(unichr.get(), integer(sym).get()));
        } else if (sym < 0x10000) {
            set("unicode", CONVERTER("get_textinput", get_textinput()));
        }
    }
    return new_event(k.type, {{"dict", attributes}, {"repeat", integer(k.repeat)}});
}

owned make_joyaxis_event(const SDL_JoyAxisEvent& j) {
    return new_event(
        j.type, {{"joy", integer(j.which)}, {"axis", integer(j.axis)}, {"value", capi::py_float(j.value / 32768.0)}});
}

owned make_joyball_event(const SDL_JoyBallEvent& j) {
    return new_event(j.type, {{"joy", integer(j.which)}, {"ball", integer(j.ball)}, {"rel", pair(j.xrel, j.yrel)}});
}

owned make_joyhat_event(const SDL_JoyHatEvent& j) {
    return new_event(j.type, {{"joy", integer(j.which)}, {"hat", integer(j.hat)}, {"value", integer(j.value)}});
}

owned make_joybtn_event(const SDL_JoyButtonEvent& j) {
    return new_event(j.type, {{"joy", integer(j.which)}, {"button", integer(j.button)}});
}

owned active_event(int state, int gain) {
    owned type = global("ACTIVEEVENT");
    return new_event(type.get(), {{"state", integer(state)}, {"gain", integer(gain)}});
}

owned make_window_event(const SDL_WindowEvent& w) {
    switch (w.event) {
        case SDL_WINDOWEVENT_EXPOSED: return new_event(global("VIDEOEXPOSE").get(), {});
        case SDL_WINDOWEVENT_RESIZED:
            return new_event(global("VIDEORESIZE").get(),
                             {{"size", pair(w.data1, w.data2)}, {"w", integer(w.data1)}, {"h", integer(w.data2)}});
        case SDL_WINDOWEVENT_MINIMIZED: return active_event(4, 0);
        case SDL_WINDOWEVENT_RESTORED: return active_event(4, 1);
        case SDL_WINDOWEVENT_ENTER: return active_event(1, 1);
        case SDL_WINDOWEVENT_LEAVE: return active_event(1, 0);
        case SDL_WINDOWEVENT_FOCUS_GAINED: return active_event(2, 1);
        case SDL_WINDOWEVENT_FOCUS_LOST: return active_event(2, 0);
        default:
            return new_event(w.type,
                             {{"event", integer(w.event)}, {"data1", integer(w.data1)}, {"data2", integer(w.data2)}});
    }
}

owned make_textinput_event(const SDL_TextInputEvent& t) { return new_event(t.type, {{"text", text(t.text)}}); }

owned make_textediting_event(const SDL_TextEditingEvent& t) {
    return new_event(t.type, {{"text", text(t.text)}, {"start", integer(t.start)}, {"length", integer(t.length)}});
}

// A posted record hands back its object with the reference post took.  A
// record of that type without an object (a timer's, say) is an event of
// the type with no attributes.
owned posted_event(const SDL_UserEvent& u) {
    if (!u.data1) return new_event(u.type, {});
    return owned::steal(static_cast<PyObject*>(u.data1));
}

owned convert(const SDL_Event& e) {
    const Uint32 type = e.type;
    switch (type) {
        case SDL_MOUSEMOTION: return CONVERTER("make_mousemotion_event", make_mousemotion_event(e.motion));
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return CONVERTER("make_mousebtn_event", make_mousebtn_event(e.button));
        case SDL_MOUSEWHEEL: return CONVERTER("make_mousewheel_event", make_mousewheel_event(e.wheel));
        case SDL_KEYDOWN:
        case SDL_KEYUP: return CONVERTER("make_keyboard_event", make_keyboard_event(e.key));
        case SDL_JOYAXISMOTION: return CONVERTER("make_joyaxis_event", make_joyaxis_event(e.jaxis));
        case SDL_JOYBALLMOTION: return CONVERTER("make_joyball_event", make_joyball_event(e.jball));
        case SDL_JOYHATMOTION: return CONVERTER("make_joyhat_event", make_joyhat_event(e.jhat));
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP: return CONVERTER("make_joybtn_event", make_joybtn_event(e.jbutton));
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED: return new_event(type, {{"which", integer(e.jdevice.which)}});
        case SDL_WINDOWEVENT: return CONVERTER("make_window_event", make_window_event(e.window));
        case SDL_TEXTINPUT: return CONVERTER("make_textinput_event", make_textinput_event(e.text));
        case SDL_TEXTEDITING: return CONVERTER("make_textediting_event", make_textediting_event(e.edit));
        case SDL_CONTROLLERAXISMOTION:
            return new_event(type,
                             {{"which", integer(e.caxis.which)},
                              {"axis", integer(e.caxis.axis)},
                              {"value", integer(e.caxis.value)}});
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            return new_event(type,
                             {{"which", integer(e.cbutton.which)},
                              {"button", integer(e.cbutton.button)},
                              {"state", integer(e.cbutton.state)}});
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEREMAPPED: return new_event(type, {{"which", integer(e.cdevice.which)}});
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: {
            const SDL_TouchFingerEvent& f = e.tfinger;
            return new_event(type,
                             {{"touchId", integer(f.touchId)},
                              {"fingerId", integer(f.fingerId)},
                              {"x", real(f.x)},
                              {"y", real(f.y)},
                              {"dx", real(f.dx)},
                              {"dy", real(f.dy)},
                              {"pressure", real(f.pressure)}});
        }
        case SDL_MULTIGESTURE: {
            const SDL_MultiGestureEvent& g = e.mgesture;
            return new_event(type,
                             {{"touchId", integer(g.touchId)},
                              {"dTheta", real(g.dTheta)},
                              {"dDist", real(g.dDist)},
                              {"x", real(g.x)},
                              {"y", real(g.y)},
                              {"numFingers", integer(g.numFingers)}});
        }
        case kPostedEvent: return posted_event(e.user);
        default:
            if (type >= SDL_USEREVENT) return new_event(type, {{"code", integer(e.user.code)}});
            return new_event(type, {});
    }
}

owned make_event(const SDL_Event& e) { return CONVERTER("make_event", convert(e)); }

// ------------------------------------------------------------ pumping

// One event at a time.  SDL_PollEvent is not used: it marks the end of a
// poll cycle in SDL's queue, and a cycle cut short by a failed conversion
// would hide the events behind that mark from the next pump.
bool next_sdl_event(SDL_Event& e) { return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1; }

// Converts what SDL holds when the pump starts, and no more: timers (or a
// conversion's own script code) can queue events faster than they are
// converted, and a pump that waited for an empty queue would never end.
// Later events stay in SDL's queue, in order, for the next pump.
owned poll_sdl() {
    return under_lock([] {
        SDL_PumpEvents();
        int pending = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_Event e;
        for (int i = 0; i < pending && next_sdl_event(e); i++) {
            owned event = make_event(e);
            capi::check_status(PyList_Append(event_queue, event.get()));
        }
        return capi::none();
    });
}

owned pump(PyObject*) { return under_lock(poll_sdl); }

// The first queued event, removed; null when the queue is empty.
owned take_first() {
    if (PyList_GET_SIZE(event_queue) == 0) return owned();
    owned first = owned::borrow(PyList_GET_ITEM(event_queue, 0));
    capi::check_status(PyList_SetSlice(event_queue, 0, 1, nullptr));
    return first;
}

// ------------------------------------------------------------ queue operations

owned kinds_of(PyObject* t) { return is_integer(t) ? capi::make_tuple({t}) : owned::borrow(t); }

bool matches(PyObject* event, PyObject* kinds) {
    owned type = capi::getattr(event, "_type");
    return capi::check_status(PySequence_Contains(kinds, type.get()));
}

// The matching events leave the queue; the rest stay in their order.  The
// tests may run script code, so the list walked is held and re-measured.
owned get_events(PyObject* t) {
    owned kinds = is_integer(t) ? capi::list_of(t) : owned::borrow(t);
    owned queue = owned::borrow(event_queue);
    owned taken = capi::check(PyList_New(0));
    owned kept = capi::check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queue.get()); i++) {
        owned event = owned::borrow(PyList_GET_ITEM(queue.get(), i));
        PyObject* into = matches(event.get(), kinds.get()) ? taken.get() : kept.get();
        capi::check_status(PyList_Append(into, event.get()));
    }
    replace_queue(std::move(kept));
    return taken;
}

// A failing test is reported, not raised: the answer is then false.
bool has_event(PyObject* kinds) {
    try {
        owned queue = owned::borrow(event_queue);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queue.get()); i++) {
            owned event = owned::borrow(PyList_GET_ITEM(queue.get(), i));
            if (matches(event.get(), kinds)) return true;
        }
    } catch (...) {
        capi::translate_exception();
        capi::write_unraisable("gorble_sdl2.event.has_event", capi::unraisable::printed);
        PyErr_Clear();
    }
    return false;
}

owned get(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("get", args, kwds, {"t"}, 0);
    return under_lock([t = t] {
        poll_sdl();
        if (!t || t == Py_None) {
            owned all = owned::borrow(event_queue);
            replace_queue(capi::check(PyList_New(0)));
            return all;
        }
        return get_events(kinds_of(t).get());
    });
}

owned poll(PyObject*) {
    return under_lock([] {
        poll_sdl();
        owned first = take_first();
        return first ? first : global("NOEVENT_EVENT");
    });
}

// SDL is waited on with neither the module lock nor the interpreter lock
// held; the waited-for event never enters the queue.
owned wait(PyObject*) {
    owned queued = under_lock([] {
        poll_sdl();
        return take_first();
    });
    if (queued) return queued;
    SDL_Event e;
    int delivered;
    {
        capi::without_gil unlocked;
        delivered = SDL_WaitEvent(&e);
    }
    if (!delivered) return global("NOEVENT_EVENT");
    return make_event(e);
}

owned peek(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("peek", args, kwds, {"t"}, 0);
    return under_lock([t = t] {
        poll_sdl();
        if (!t || t == Py_None) return capi::py_bool(PyList_GET_SIZE(event_queue) > 0);
        return capi::py_bool(has_event(kinds_of(t).get()));
    });
}

owned clear(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("clear", args, kwds, {"t"}, 0);
    owned get_function = global("get");
    capi::call(get_function.get(), t ? t : Py_None);
    return capi::none();
}

bool blocked(PyObject* t) { return SDL_EventState(to_uint32(t), SDL_QUERY) == SDL_IGNORE; }

owned get_blocked(PyObject*, PyObject* t) { return capi::py_bool(blocked(t)); }

// A posted object travels with one reference of its own, given back when
// SDL does not take the event.  The blocked test goes through the module's
// get_blocked, so that script code rebinding it decides what is posted.
owned post(PyObject*, PyObject* e) {
    owned event_type = global("EventType");
    if (!capi::check_status(PyObject_IsInstance(e, event_type.get()))) raise_error(kNotAnEvent);
    owned get_blocked_function = global("get_blocked");
    owned is_blocked = capi::call(get_blocked_function.get(), capi::getattr(e, "type").get());
    if (capi::truth(is_blocked.get())) return capi::none();
    SDL_Event record;
    std::memset(&record, 0, sizeof record);
    record.type = kPostedEvent;
    record.user.data1 = e;
    Py_INCREF(e);
    int pushed = SDL_PushEvent(&record);
    if (pushed != 1) {
        Py_DECREF(e);
        if (pushed < 0) raise_error();
    }
    return capi::none();
}

owned register_event(PyObject*, PyObject* name) {
    Uint32 number = SDL_RegisterEvents(1);
    owned key = capi::py_int(number);
    owned names = global("event_names");
    capi::check_status(PyObject_SetItem(names.get(), key.get(), name));
    return key;
}

owned copy_event_queue(PyObject*) { return capi::check(PyList_GetSlice(event_queue, 0, PyList_GET_SIZE(event_queue))); }

// ------------------------------------------------------------ filters, grab and start

// SDL_EventState(type, state), keeping the references of posted records:
// ignoring a type flushes its records from SDL's queue, and a posted record
// carries a reference that only its reader gives back.  They are taken out
// first and released once the type is ignored, so that a finaliser that
// posts again finds it blocked.
void set_event_state(Uint32 type, int state) {
    std::vector<owned> dropped;
    if (type == kPostedEvent && state == SDL_IGNORE) {
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, kPostedEvent, kPostedEvent) == 1)
            if (e.user.data1) dropped.push_back(owned::steal(static_cast<PyObject*>(e.user.data1)));
    }
    SDL_EventState(type, state);
}

void switch_types(PyObject* t, int state) {
    if (capi::check_status(PyObject_RichCompareBool(t, Py_None, Py_EQ))) {
        // None switches every named type the other way.
        owned names = global("event_names");
        capi::iterate keys(names.get());
        int other = state == SDL_IGNORE ? SDL_ENABLE : SDL_IGNORE;
        for (owned key : keys) set_event_state(to_uint32(key.get()), other);
        return;
    }
    if (is_integer(t)) {
        set_event_state(to_uint32(t), state);
        return;
    }
    for (owned item : capi::iterate(t)) set_event_state(to_uint32(item.get()), state);
}

owned set_blocked(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("set_blocked", args, kwds, {"t"}, 0);
    switch_types(t ? t : Py_None, SDL_IGNORE);
    return capi::none();
}

owned set_allowed(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("set_allowed", args, kwds, {"t"}, 0);
    switch_types(t ? t : Py_None, SDL_ENABLE);
    return capi::none();
}

owned get_standard_events(PyObject*) {
    owned names = global("event_names");
    capi::iterate keys(names.get());
    owned standard = capi::check(PyList_New(0));
    owned first_user = capi::py_int(long{SDL_USEREVENT});
    for (owned key : keys) {
        bool below = capi::check_status(PyObject_RichCompareBool(key.get(), first_user.get(), Py_LT));
        if (!below) {
            owned last_user = global("USEREVENT_MAX");
            if (!capi::check_status(PyObject_RichCompareBool(key.get(), last_user.get(), Py_GT))) continue;
        }
        capi::check_status(PyList_Append(standard.get(), key.get()));
    }
    return standard;
}

owned event_name(PyObject*, PyObject* t) {
    owned names = global("event_names");
    owned name = capi::subscript_or_null(names.get(), t);
    return name ? name : capi::py_str("UNKNOWN");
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
    owned version = capi::getattr(global("sys").get(), "version_info");
    owned major = capi::check(PySequence_GetItem(version.get(), 0));
    if (capi::check_status(PyObject_RichCompareBool(major.get(), capi::py_int(3).get(), Py_GE)))
        set(module, "unichr", capi::builtin("chr"));

    // Every name is a byte string but that of NOEVENT, a text string.
    owned names = capi::check(PyDict_New());
    for (const event_entry& entry : sdl_events) {
        owned name =
            entry.number == SDL_FIRSTEVENT ? capi::check(PyUnicode_FromString(entry.name)) : capi::py_str(entry.name);
        capi::check_status(PyDict_SetItem(names.get(), capi::py_int(entry.number).get(), name.get()));
    }
    set(module, "event_names", names);
    for (auto [name, number] : {std::pair{"ACTIVEEVENT", kActiveEvent}, std::pair{"VIDEORESIZE", kVideoResize},
                                std::pair{"VIDEOEXPOSE", kVideoExpose}})
        set(module, name, capi::py_int(number));
    for (const char* name : {"ACTIVEEVENT", "VIDEORESIZE", "VIDEOEXPOSE"})
        capi::check_status(PyObject_SetItem(names.get(), global(name).get(), capi::py_str(name).get()));

    set(module, "USEREVENT_MAX", capi::py_int(kUserEventMax));
    mousewheel_buttons = 1;

    owned event_class = make_event_type();
    set(module, "EventType", event_class);
    set(module, "Event", event_class);

    if (event_queue) replace_queue(capi::check(PyList_New(0)));
    else event_queue = capi::check(PyList_New(0)).release();
    capi::publish(module, event_queue_entry, &event_queue);

    owned rlock = capi::getattr(global("threading").get(), "RLock");
    set(module, "lock", capi::call_tuple(rlock.get(), capi::check(PyTuple_New(0)).get()));
    set(module, "NOEVENT_EVENT", new_event(Uint32{0}, {}));
    set(module, "__test__", capi::check(PyDict_New()));
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initevent() {
    capi::init_module("gorble_sdl2.event", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
