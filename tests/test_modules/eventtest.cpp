// A module that exists only for the tests: it puts arbitrary records into
// SDL's event queue, as input devices, windows and timers would, fills or
// filters that queue, and attaches virtual joysticks whose controls the
// suites set.
//
//   _eventtest.push(0x400, {"motion.x": 3, "motion.state": 5})
#include "capi/capi.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using capi::owned;

// The width and signedness set_field uses when it writes a value; text copies bytes instead of
// converting a number.
enum class kind { u8, u16, i16, u32, i32, i64, f32, text };

// One settable member of SDL_Event. The type must match the member's real width, because a wider
// one would overwrite the bytes that follow it.
struct field {
    const char* name;
    std::size_t offset;
    kind type;
};

// The path is used both as text and as a member designator: FIELD(motion.x, i32) becomes the name
// "motion.x", the offset of motion.x in SDL_Event, and kind::i32.
#define FIELD(path, type) \
    { #path, offsetof(SDL_Event, path), kind::type }

// SDL_Event is a union, so members of different event structs share bytes. Nothing ties a name to
// the event's type: the caller picks names that suit the type it pushes.
const field fields[] = {
    FIELD(motion.which, u32),
    FIELD(motion.state, u32),
    FIELD(motion.x, i32),
    FIELD(motion.y, i32),
    FIELD(motion.xrel, i32),
    FIELD(motion.yrel, i32),
    FIELD(button.which, u32),
    FIELD(button.button, u8),
    FIELD(button.state, u8),
    FIELD(button.clicks, u8),
    FIELD(button.x, i32),
    FIELD(button.y, i32),
    FIELD(wheel.which, u32),
    FIELD(wheel.x, i32),
    FIELD(wheel.y, i32),
    FIELD(key.repeat, u8),
    FIELD(key.keysym.scancode, u32),
    FIELD(key.keysym.sym, i32),
    FIELD(key.keysym.mod, u16),
    FIELD(text.text, text),
    FIELD(edit.text, text),
    FIELD(edit.start, i32),
    FIELD(edit.length, i32),
    FIELD(jaxis.which, i32),
    FIELD(jaxis.axis, u8),
    FIELD(jaxis.value, i16),
    FIELD(jball.which, i32),
    FIELD(jball.ball, u8),
    FIELD(jball.xrel, i16),
    FIELD(jball.yrel, i16),
    FIELD(jhat.which, i32),
    FIELD(jhat.hat, u8),
    FIELD(jhat.value, u8),
    FIELD(jbutton.which, i32),
    FIELD(jbutton.button, u8),
    FIELD(jbutton.state, u8),
    FIELD(jdevice.which, i32),
    FIELD(caxis.which, i32),
    FIELD(caxis.axis, u8),
    FIELD(caxis.value, i16),
    FIELD(cbutton.which, i32),
    FIELD(cbutton.button, u8),
    FIELD(cbutton.state, u8),
    FIELD(cdevice.which, i32),
    FIELD(tfinger.touchId, i64),
    FIELD(tfinger.fingerId, i64),
    FIELD(tfinger.x, f32),
    FIELD(tfinger.y, f32),
    FIELD(tfinger.dx, f32),
    FIELD(tfinger.dy, f32),
    FIELD(tfinger.pressure, f32),
    FIELD(mgesture.touchId, i64),
    FIELD(mgesture.dTheta, f32),
    FIELD(mgesture.dDist, f32),
    FIELD(mgesture.x, f32),
    FIELD(mgesture.y, f32),
    FIELD(mgesture.numFingers, u16),
    FIELD(window.event, u8),
    FIELD(window.data1, i32),
    FIELD(window.data2, i32),
    FIELD(user.code, i32),
};

// T alone decides how many bytes are written, which is why set_field casts each number to its
// exact type first. memcpy lets the bytes go to any offset without a typed pointer.
template <class T>
void store(SDL_Event& e, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<char*>(&e) + offset, &value, sizeof value);
}

// The bytes of a text field: up to its 32 bytes, with no terminator when
// the text fills it.
void store_text(SDL_Event& e, std::size_t offset, PyObject* value) {
    if (!PyString_Check(value)) capi::raise(PyExc_TypeError, "text fields take byte strings");
    std::size_t n = static_cast<std::size_t>(PyString_GET_SIZE(value));
    // A length of 32 passes and 33 is refused before anything is copied. Shorter text ends in a
    // zero byte because push clears the whole event first.
    if (n > SDL_TEXTINPUTEVENT_TEXT_SIZE) capi::raise(PyExc_ValueError, "text longer than the field");
    std::memcpy(reinterpret_cast<char*>(&e) + offset, PyString_AS_STRING(value), n);
}

void set_field(SDL_Event& e, PyObject* name, PyObject* value) {
    const char* text = PyString_AsString(name);
    if (!text) capi::fail();
    for (const field& f : fields) {
        if (std::strcmp(f.name, text) != 0) continue;
        switch (f.type) {
            // Integers are read as long long and then narrowed by the cast, so values too big for
            // the field wrap instead of raising: 261 in a u8 field stores 5, and 40000 in an i16
            // field stores -25536.
            case kind::u8: store(e, f.offset, static_cast<Uint8>(capi::to_int<long long>(value))); return;
            case kind::u16: store(e, f.offset, static_cast<Uint16>(capi::to_int<long long>(value))); return;
            case kind::i16: store(e, f.offset, static_cast<Sint16>(capi::to_int<long long>(value))); return;
            case kind::u32: store(e, f.offset, static_cast<Uint32>(capi::to_int<long long>(value))); return;
            case kind::i32: store(e, f.offset, static_cast<Sint32>(capi::to_int<long long>(value))); return;
            case kind::i64: store(e, f.offset, static_cast<Sint64>(capi::to_int<long long>(value))); return;
            case kind::f32: store(e, f.offset, capi::to_float(value)); return;
            case kind::text: store_text(e, f.offset, value); return;
        }
    }
    // Reached only when no name matched, since each case above returns.
    capi::raise_format(PyExc_KeyError, "no event field %s", text);
}

// push(type, fields=None): SDL_PushEvent's result.
owned push(PyObject*, PyObject* args, PyObject* kwds) {
    auto [type, values] = capi::parse("push", args, kwds, {"type", "fields"}, 1);
    SDL_Event e;
    // Fields the caller doesn't name are therefore zero, not leftover stack bytes.
    std::memset(&e, 0, sizeof e);
    e.type = capi::to_int<std::uint32_t>(type);
    if (values && values != Py_None) {
        // PyDict_Next lends these references, so they are not released here, and pos must start at
        // 0.
        PyObject *name, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(values, &pos, &name, &value)) set_field(e, name, value);
    }
    // The result is 1 when the event was queued, 0 when a filter dropped it and negative on an
    // error, so a test can tell a reject from a full queue.
    return capi::py_int(SDL_PushEvent(&e));
}

// Pushes user events until SDL refuses one; returns how many it took.
owned fill_queue(PyObject*) {
    // SDL copies the event on each push, so one record serves for the whole loop. If reject has
    // refused SDL_USEREVENT, the first push returns 0 and the count is 0.
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_USEREVENT;
    long count = 0;
    while (SDL_PushEvent(&e) == 1) count++;
    return capi::py_int(count);
}

owned flush(PyObject*) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return capi::none();
}

// Read by reject_filter on each event, so it must keep its value for as long as the filter is
// installed.
Uint32 rejected_type;

// SDL drops an event when its filter returns 0, so the comparison is true for the events to keep.
int reject_filter(void*, SDL_Event* e) { return e->type != rejected_type; }

// reject(type): SDL's event filter refuses that type; reject(None) removes it.
owned reject(PyObject*, PyObject* type) {
    if (type == Py_None) {
        SDL_SetEventFilter(nullptr, nullptr);
    } else {
        // The type is stored before the filter is installed, so a newly installed filter never
        // compares with a stale value. If the conversion raises, the earlier type and filter stay
        // in force.
        rejected_type = capi::to_int<std::uint32_t>(type);
        SDL_SetEventFilter(reject_filter, nullptr);
    }
    return capi::none();
}

// attach(naxes, nbuttons, nhats, name, product=0x0e57): a virtual joystick
// of a vendor no mapping knows; returns its device index.  SDL matches
// mappings by vendor and product, so devices meant to differ give another
// product number.
owned attach(PyObject*, PyObject* args, PyObject* kwds) {
    auto [naxes, nbuttons, nhats, name, product] =
        capi::parse("attach", args, kwds, {"naxes", "nbuttons", "nhats", "name", "product"}, 4);
    SDL_VirtualJoystickDesc desc;
    // Clearing the description leaves the optional members that are not set below, such as the
    // callbacks, null.
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = capi::to_int<Uint16>(naxes);
    desc.nbuttons = capi::to_int<Uint16>(nbuttons);
    desc.nhats = capi::to_int<Uint16>(nhats);
    desc.vendor_id = 0x7a11;
    desc.product_id = product ? capi::to_int<Uint16>(product) : 0x0e57;
    // This points into the Python string, which the call's arguments keep alive while SDL reads
    // the description.
    desc.name = PyString_AsString(name);
    if (!desc.name) capi::fail();
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) capi::raise(PyExc_RuntimeError, SDL_GetError());
    return capi::py_int(index);
}

owned detach(PyObject*, PyObject* index) {
    // This is a device index, a position in SDL's current list, and not an instance id. Removing
    // one device can shift the indexes of others.
    if (SDL_JoystickDetachVirtual(capi::to_int<int>(index)) != 0) capi::raise(PyExc_RuntimeError, SDL_GetError());
    return capi::none();
}

// set_control(index, kind, number, value) with kind "axis", "button" or
// "hat"; SDL then updates its joysticks, queueing their events.
owned set_control(PyObject*, PyObject* args, PyObject* kwds) {
    auto [index, which, number, value] = capi::parse("set_control", args, kwds, {"index", "kind", "number", "value"});
    // SDL counts opens of the same device, so a test that already holds this joystick keeps it
    // open after the close below.
    SDL_Joystick* joystick = SDL_JoystickOpen(capi::to_int<int>(index));
    if (!joystick) capi::raise(PyExc_RuntimeError, SDL_GetError());
    const char* control = PyString_AsString(which);
    int n = capi::to_int<int>(number);
    int v = capi::to_int<int>(value);
    // Stays -1 when the kind matches none of the three names, so an unknown kind ends in the same
    // error as a control SDL refused.
    int rc = -1;
    if (control && !std::strcmp(control, "axis")) rc = SDL_JoystickSetVirtualAxis(joystick, n, static_cast<Sint16>(v));
    else if (control && !std::strcmp(control, "button"))
        rc = SDL_JoystickSetVirtualButton(joystick, n, static_cast<Uint8>(v));
    else if (control && !std::strcmp(control, "hat"))
        rc = SDL_JoystickSetVirtualHat(joystick, n, static_cast<Uint8>(v));
    // SDL applies virtual values to open joysticks during an update, so this has to run before the
    // close.
    SDL_JoystickUpdate();
    SDL_JoystickClose(joystick);
    // Tested only after the close, so a refused control doesn't leave the joystick open.
    if (rc != 0) capi::raise(PyExc_RuntimeError, "the control was not set");
    return capi::none();
}

PyMethodDef methods[] = {
    capi::method<&push>("push"),
    capi::method<&fill_queue>("fill_queue"),
    capi::method<&flush>("flush"),
    capi::method<&reject>("reject"),
    capi::method<&attach>("attach"),
    capi::method<&detach>("detach"),
    capi::method<&set_control>("set_control"),
    capi::end_of_methods,
};

// Nothing to import or publish: the functions call SDL directly, so the method table is all the
// module needs.
void body(PyObject*) {}

}  // namespace

PyMODINIT_FUNC init_eventtest() { capi::init_module("_eventtest", methods, body); }
