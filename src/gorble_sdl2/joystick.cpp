// gorble_sdl2.joystick: SDL's joystick subsystem and the Joystick type,
// which opens one device by its index and reads its controls.
#include "capi/capi.h"
#include "capi/gc_fields.h"
#include "src/gorble_sdl2/binding.h"

#include <SDL.h>

namespace gorble_sdl2 {
namespace {

using capi::owned;

constexpr char kModuleName[] = "gorble_sdl2.joystick";
constexpr char kNotOpen[] = "joystick not initialized";
constexpr capi::pickle_refusal kNoPickling = capi::native_constructor();

// Bound first thing in init_body; the error helper, the subsystem start and the package
// registration all go through it, so none of them may run before that.
capi::module_handle this_module;

// Never returns, and callers lean on that: open_handle needs no null check after it, and get_ball
// never reads deltas a failed call left unset.
[[noreturn]] void raise_error(const char* message = nullptr) { raise_binding_error(this_module, message); }

// ------------------------------------------------------------ Joystick

struct Joystick {
    PyObject_HEAD PyObject* weakreflist;
    SDL_Joystick* joystick;   // null until init opens the device
    // Not what get_id returns: that is SDL's instance id. This index is read only when the device
    // is opened.
    int id;                   // the device index
    // Set together with joystick and meaningful only while that is non-null.
    SDL_JoystickID instance;  // the opened device's instance id
};

Joystick* as_joystick(PyObject* o) { return reinterpret_cast<Joystick*>(o); }

// SDL closes every joystick when its subsystem stops, whoever stops it: a
// handle SDL no longer has open counts as closed and is never used again.
SDL_Joystick* handle(Joystick* self) {
    // The stored pointer is only compared, never followed, so a stale one does no harm here. The
    // null test comes first, so instance is not read before joystick_open has set it.
    if (self->joystick && SDL_JoystickFromInstanceID(self->instance) != self->joystick) self->joystick = nullptr;
    return self->joystick;
}

SDL_Joystick* open_handle(Joystick* self) {
    SDL_Joystick* joystick = handle(self);
    if (!joystick) raise_error(kNotOpen);
    return joystick;
}

// Control numbers index SDL's arrays, which check only the upper end.
int control_number(PyObject* o, const char* what) {
    int number = capi::to_int<int>(o);
    if (number < 0) capi::raise_format(PyExc_ValueError, "%s number must not be negative, not %d", what, number);
    return number;
}

// The null makes an object whose __init__ never ran count as closed: get_init answers False and
// the readers raise.
PyObject* joystick_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Joystick>(type, [](Joystick* self) { self->joystick = nullptr; });
}

// Only records the index. Calling it again on an open object leaves the device as it is; the new
// index counts from the next init after a quit.
int joystick_init(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [id] = capi::parse("__init__", args, kwds, {"id"});
        as_joystick(self)->id = capi::to_int<int>(id);
    });
}

// An open device stays open: only quit closes it.
constexpr auto joystick_dealloc = capi::weak_referenced<Joystick, &Joystick::weakreflist>::dealloc;

owned joystick_open(Joystick* self) {
    // SDL counts opens of one device, so opening again here would need a second close. Two objects
    // on the same index each hold one count.
    if (handle(self)) return capi::none();
    SDL_Joystick* joystick = SDL_JoystickOpen(self->id);
    if (!joystick) raise_error();
    self->joystick = joystick;
    self->instance = SDL_JoystickInstanceID(joystick);
    return capi::none();
}

owned joystick_close(Joystick* self) {
    // Going through handle keeps a device that SDL has already closed from being closed twice.
    if (SDL_Joystick* joystick = handle(self)) {
        SDL_JoystickClose(joystick);
        self->joystick = nullptr;
    }
    return capi::none();
}

owned joystick_get_init(Joystick* self) { return capi::py_bool(handle(self) != nullptr); }

owned get_id(Joystick* self) { return capi::py_int(SDL_JoystickInstanceID(open_handle(self))); }

owned get_name(Joystick* self) {
    const char* name = SDL_JoystickName(open_handle(self));
    return name ? capi::py_str(name) : capi::none();
}

owned get_numaxes(Joystick* self) { return capi::py_int(SDL_JoystickNumAxes(open_handle(self))); }
owned get_numballs(Joystick* self) { return capi::py_int(SDL_JoystickNumBalls(open_handle(self))); }
owned get_numbuttons(Joystick* self) { return capi::py_int(SDL_JoystickNumButtons(open_handle(self))); }
owned get_numhats(Joystick* self) { return capi::py_int(SDL_JoystickNumHats(open_handle(self))); }

owned get_axis(Joystick* self, PyObject* axis) {
    SDL_Joystick* joystick = open_handle(self);
    // SDL's axis values run from -32768 to 32767, so the result runs from -1.0 to just under 1.0;
    // 16384 gives 0.5. An axis number too high reads as 0.0, since SDL returns 0 for it.
    return capi::py_float(SDL_JoystickGetAxis(joystick, control_number(axis, "axis")) / 32768.0);
}

owned get_ball(Joystick* self, PyObject* ball) {
    SDL_Joystick* joystick = open_handle(self);
    int dx, dy;
    // SDL reports the motion since the previous call, so reading uses it up. Unlike the other
    // controls, a number too high raises here.
    if (SDL_JoystickGetBall(joystick, control_number(ball, "ball"), &dx, &dy) != 0) raise_error();
    return capi::tuple_of(dx, dy);
}

owned get_button(Joystick* self, PyObject* button) {
    SDL_Joystick* joystick = open_handle(self);
    // SDL returns 0 for a button number too high, which reads as not pressed.
    return capi::py_bool(SDL_JoystickGetButton(joystick, control_number(button, "button")) == 1);
}

// Left wins over right and up over down; up is positive y.
owned get_hat(Joystick* self, PyObject* hat) {
    SDL_Joystick* joystick = open_handle(self);
    Uint8 value = SDL_JoystickGetHat(joystick, control_number(hat, "hat"));
    // The hat value is a bit mask: right and up together are 2 | 1 = 3 and give (1, 1), and a
    // centred hat is 0 and gives (0, 0).
    int x = value & SDL_HAT_LEFT ? -1 : value & SDL_HAT_RIGHT ? 1 : 0;
    int y = value & SDL_HAT_UP ? 1 : value & SDL_HAT_DOWN ? -1 : 0;
    return capi::tuple_of(x, y);
}

// Attached by init_body through add_type; the type object below does not name this table.
PyMethodDef joystick_methods[] = {
    capi::method<&joystick_open>("init"),
    capi::method<&joystick_close>("quit"),
    capi::method<&joystick_get_init>("get_init"),
    capi::method<&get_id>("get_id"),
    capi::method<&get_name>("get_name"),
    capi::method<&get_numaxes>("get_numaxes"),
    capi::method<&get_numballs>("get_numballs"),
    capi::method<&get_numbuttons>("get_numbuttons"),
    capi::method<&get_numhats>("get_numhats"),
    capi::method<&get_axis>("get_axis"),
    capi::method<&get_ball>("get_ball"),
    capi::method<&get_button>("get_button"),
    capi::method<&get_hat>("get_hat"),
    capi::refuse_reduce<kNoPickling>(),
    capi::refuse_setstate<kNoPickling>(),
    capi::end_of_methods,
};

PyTypeObject JoystickType = {
    CAPI_TYPE_HEAD,
    .tp_name = "gorble_sdl2.joystick.Joystick",
    .tp_basicsize = sizeof(Joystick),
    .tp_dealloc = joystick_dealloc,
    .tp_flags = capi::default_flags,
    .tp_weaklistoffset = offsetof(Joystick, weakreflist),
    .tp_init = joystick_init,
    .tp_new = joystick_new,
};

// ------------------------------------------------------------ functions

subsystem_starts joystick_starts(SDL_INIT_JOYSTICK);

owned init(PyObject*) {
    sdl_main_init(this_module);
    if (joystick_starts.start() != 0) raise_error();
    return capi::none();
}

owned quit(PyObject*) {
    joystick_starts.quit();
    return capi::none();
}

// Asks SDL rather than joystick_starts, so a subsystem started by other code counts too.
owned get_init(PyObject*) { return capi::py_bool(SDL_WasInit(SDL_INIT_JOYSTICK) != 0); }

// Device indices for Joystick run from 0 to one less than this.
owned get_count(PyObject*) { return capi::py_int(SDL_NumJoysticks()); }

// The module's init and quit are absent here because init_body hands them to register_with_package
// instead.
PyMethodDef module_methods[] = {
    capi::method<&get_init>("get_init"),
    capi::method<&get_count>("get_count"),
    capi::end_of_methods,
};

PyMethodDef init_def = capi::method<&init>("init");
PyMethodDef quit_def = capi::method<&quit>("quit");

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add_type(module, "Joystick", &JoystickType, {.methods = joystick_methods});
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    capi::add(module, "gorble_sdl2", capi::import_relative(module, "gorble_sdl2"));
    register_with_package(this_module, kModuleName, &init_def, "register_init");
    register_with_package(this_module, kModuleName, &quit_def, "register_quit");
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initjoystick() {
    capi::init_module("gorble_sdl2.joystick", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
