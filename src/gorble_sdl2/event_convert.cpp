// gorble_sdl2.event's conversion of SDL's events into event objects: one
// converter per kind of SDL event, each adding its own traceback entry when
// it fails, and the release of a posted object back to script code.
#include "src/gorble_sdl2/event_module.h"

#include <cstddef>
#include <cstring>

namespace gorble_sdl2::event_module {
namespace {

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
#define CONVERTER(name, ...) capi::traced("gorble_sdl2.event." name, [&] { return __VA_ARGS__; })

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
    auto set = [&](const char* name, const owned& value) { capi::set_dict_item(attributes.get(), name, value.get()); };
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
            owned unichr = this_module.global("unichr");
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
    owned type = this_module.global("ACTIVEEVENT");
    return new_event(type.get(), {{"state", integer(state)}, {"gain", integer(gain)}});
}

owned make_window_event(const SDL_WindowEvent& w) {
    switch (w.event) {
        case SDL_WINDOWEVENT_EXPOSED: return new_event(this_module.global("VIDEOEXPOSE").get(), {});
        case SDL_WINDOWEVENT_RESIZED:
            return new_event(this_module.global("VIDEORESIZE").get(),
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

}  // namespace

owned make_event(const SDL_Event& e) { return CONVERTER("make_event", convert(e)); }

}  // namespace gorble_sdl2::event_module
