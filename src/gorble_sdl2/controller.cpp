// gorble_sdl2.controller: SDL's game-controller subsystem, its mappings and
// the names of axes and buttons, and the Controller type, one object per
// joystick device index.
#include "capi/capi.h"
#include "capi/gc_fields.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/rwobject.h"

#include <SDL.h>

namespace gorble_sdl2 {
namespace {

using capi::owned;

// Wraps SDL's game-controller API as module functions and a Controller object. Creating a
// Controller only records a device index; its init opens the SDL handle that the axis and button
// reads need, while the name, GUID and support queries go by the index alone. Uses of the stored
// handle first pass through handle(), which checks it against SDL's own state. Failed SDL calls
// end in raise_error, which does not return. init_body runs at import and fills this_module and
// to_rwops, which the other functions rely on.
capi::module_handle this_module;

// Does not return, so callers test for failure and then carry on with a valid result, with no
// return statement of their own.
[[noreturn]] void raise_error(const char* message = nullptr) { raise_binding_error(this_module, message); }

// Filled by init_body during import; add_mappings calls through it without a null check.
to_rwops_function* to_rwops;

// An axis or button number as SDL's enumeration.  A number that is none of
// its values cannot be held by the enumeration's type; SDL answers every such
// number as it answers its own invalid one, which stands in for it.
template <class Enum>
Enum enum_argument(PyObject* o, const char* type, Enum invalid, Enum end) {
    const int value = capi::to_int<int>(o, type);
    // Both bounds are exclusive. For axes, invalid is -1 and end is 6, so 0 to 5 pass through
    // while 6, 40 and -7 all become -1.
    return value > invalid && value < end ? static_cast<Enum>(value) : invalid;
}

SDL_GameControllerAxis axis_argument(PyObject* o) {
    return enum_argument(o, "SDL_GameControllerAxis", SDL_CONTROLLER_AXIS_INVALID, SDL_CONTROLLER_AXIS_MAX);
}

// The upper bound comes from the SDL headers used for the build, so a button known only to a newer
// SDL library counts as invalid.
SDL_GameControllerButton button_argument(PyObject* o) {
    return enum_argument(o, "SDL_GameControllerButton", SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_BUTTON_MAX);
}

// ------------------------------------------------------------ Controller

struct Controller {
    PyObject_HEAD PyObject* weakreflist;
    SDL_GameController* controller;  // null until the type's init opens it
    // A position in SDL's current device list, which can shift as devices come and go; the open
    // handle does not follow it.
    int index;                       // the joystick device index
    // Meaningful only while controller is set. Unlike the index, it stays with the device for as
    // long as it is connected.
    SDL_JoystickID instance;         // the opened device's instance id
};

constexpr char kNotOpen[] = "controller not initialized.";
constexpr capi::pickle_refusal kNoPickling = capi::native_constructor();

// An unchecked cast, valid only for Controller objects; it works because the struct begins with
// the Python object header.
Controller* as_controller(PyObject* o) { return reinterpret_cast<Controller*>(o); }

// SDL closes every controller when its subsystem stops, whoever stops it: a
// handle SDL no longer has open counts as closed and is never used again.
// A detached controller stays open in SDL until it is closed.
SDL_GameController* handle(Controller* self) {
    // The lookup takes only the id, so a pointer SDL has already freed is compared but never
    // dereferenced. The comparison covers both no answer and a different handle, as after a
    // subsystem restart and a new open.
    if (self->controller && SDL_GameControllerFromInstanceID(self->instance) != self->controller)
        self->controller = nullptr;
    return self->controller;
}

SDL_GameController* open_handle(Controller* self) {
    SDL_GameController* controller = handle(self);
    // No SDL call has failed at this point, so the message is given here instead of being left out
    // as it is after SDL errors.
    if (!controller) raise_error(kNotOpen);
    return controller;
}

// Neither opens the device nor checks the index.
int controller_init(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [index] = capi::parse("__init__", args, kwds, {"index"});
        // A failed conversion leaves the old index in place. Calling __init__ again changes the
        // index but not a handle that is already open.
        as_controller(self)->index = capi::to_int<int>(index);
    });
}

// An open controller stays open: only the type's quit closes it.
constexpr auto controller_dealloc = capi::weak_referenced<Controller, &Controller::weakreflist>::dealloc;

owned controller_open(Controller* self) {
    // SDL counts opens of the same device, so opening again here would need a second close that
    // controller_close would not make.
    if (handle(self)) return capi::none();
    SDL_GameController* controller = SDL_GameControllerOpen(self->index);
    // Checked before either field is written, so a failed open leaves the object closed.
    if (!controller) raise_error();
    self->controller = controller;
    // Must be stored together with the pointer, because handle() treats a pair that does not match
    // as closed.
    self->instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    return capi::none();
}

// A controller whose device is gone is left open, as SDL still reports it.
owned controller_close(Controller* self) {
    SDL_GameController* controller = handle(self);
    // Goes through handle() first, so the attached query never receives a pointer SDL has freed.
    // With nothing open, quit does nothing and still succeeds.
    if (controller && SDL_GameControllerGetAttached(controller)) {
        SDL_GameControllerClose(controller);
        // Cleared by hand because SDL may keep the device open for another Controller with the
        // same index; handle() would then still find a match and report this object as open.
        self->controller = nullptr;
    }
    return capi::none();
}

owned controller_get_init(Controller* self) { return capi::py_bool(handle(self) != nullptr); }

owned controller_get_axis(Controller* self, PyObject* axis) {
    // The open check comes before the argument is converted, so a closed controller raises its own
    // error even when the axis is bad too.
    SDL_GameController* controller = open_handle(self);
    // Sticks read -32768 to 32767 and triggers 0 to 32767. An unknown axis raises nothing and
    // reads 0, the same as a centred stick.
    return capi::py_int(SDL_GameControllerGetAxis(controller, axis_argument(axis)));
}

owned controller_get_button(Controller* self, PyObject* button) {
    SDL_GameController* controller = open_handle(self);
    return capi::py_int(SDL_GameControllerGetButton(controller, button_argument(button)));
}

owned controller_get_name(Controller* self) {
    // Looks up by index, so it works before init and after quit.
    const char* name = SDL_GameControllerNameForIndex(self->index);
    return name ? capi::py_str(name) : capi::none();
}

owned controller_is_controller(Controller* self) { return capi::py_int(SDL_IsGameController(self->index) ? 1 : 0); }

owned controller_get_guid_string(Controller* self) {
    // A GUID is 16 bytes, written as 32 hex digits plus the terminating null.
    char text[33];
    // An index with no device gives SDL's zero GUID, so the result is 32 zeros and not an error.
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(self->index), text, sizeof text);
    return capi::py_str(text);
}

constexpr char open_doc[] = "\n        Opens the game controller, causing it to begin sending events.\n        ";
constexpr char close_doc[] = "\n        Closes the game controller, preventing it from sending events.\n        ";
constexpr char get_init_method_doc[] =
    "\n        Returns true if the controller has been initialized, false otherwise.\n        ";
constexpr char get_button_doc[] =
    "\n        Returns the value of `button`, which must be one of the gorble.CONTROLLER_BUTTON\n"
    "        constants.\n"
    "\n"
    "        Returns 1 if the button is pressed, 0 if not or the button does not exist.\n        ";
constexpr char get_name_doc[] =
    "\n        Returns an implementation-dependent name for this game controller,\n"
    "        or None if no name could be found.\n        ";
constexpr char is_controller_doc[] =
    "\n        Returns true if this Controller object corresponds to a supported\n"
    "        game controller, or False otherwise.\n        ";
constexpr char get_guid_string_doc[] = "\n        Returns the guid string corresponding to this controller.\n        ";

// Python's init and quit are controller_open and controller_close; __init__ is separate and is set
// as tp_init on the type.
PyMethodDef controller_methods[] = {
    capi::method<&controller_open>("init", open_doc),
    capi::method<&controller_close>("quit", close_doc),
    capi::method<&controller_get_init>("get_init", get_init_method_doc),
    capi::method<&controller_get_axis>("get_axis"),
    capi::method<&controller_get_button>("get_button", get_button_doc),
    capi::method<&controller_get_name>("get_name", get_name_doc),
    capi::method<&controller_is_controller>("is_controller", is_controller_doc),
    capi::method<&controller_get_guid_string>("get_guid_string", get_guid_string_doc),
    capi::refuse_reduce<kNoPickling>(),
    capi::refuse_setstate<kNoPickling>(),
    capi::end_of_methods,
};

// The method table and the constructor's docstring are not set here; init_body passes them to
// capi::add_type.
PyTypeObject ControllerType = {
    CAPI_TYPE_HEAD,
    .tp_name = "gorble_sdl2.controller.Controller",
    .tp_basicsize = sizeof(Controller),
    .tp_dealloc = controller_dealloc,
    .tp_flags = capi::default_flags,
    .tp_weaklistoffset = offsetof(Controller, weakreflist),
    .tp_init = controller_init,
    .tp_new = capi::new_zeroed<Controller>,
};

constexpr char controller_init_doc[] =
    "\n        Represents a game controller object corresponding to the joystick\n"
    "        with `index`.\n        ";

// ------------------------------------------------------------ functions

subsystem_starts controller_starts(SDL_INIT_GAMECONTROLLER);

owned init(PyObject*) {
    sdl_main_init(this_module);
    if (controller_starts.start() != 0) raise_error();
    return capi::none();
}

owned quit(PyObject*) {
    // Stops through the same object that init starts. Once SDL has really stopped, Controllers
    // still holding handles turn out closed at their next use.
    controller_starts.quit();
    return capi::none();
}

// Asks SDL and not controller_starts, so a start made elsewhere in the process counts too.
owned get_init(PyObject*) { return capi::py_bool(SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0); }

owned get_count(PyObject*) { return capi::py_int(SDL_NumJoysticks()); }

owned add_mapping(PyObject*, PyObject* mapping) {
    owned keep;
    // keep must stay in scope until SDL has read text, which may point into the object it holds.
    const char* text = string_argument(mapping, keep);
    // SDL returns 1 for a new mapping and 0 for an updated one; only -1 is a failure.
    if (SDL_GameControllerAddMapping(text) == -1) raise_error();
    return capi::none();
}

// SDL closes the stream in every case.
owned add_mappings(PyObject*, PyObject* mapping_file) {
    SDL_RWops* stream = to_rwops(mapping_file, nullptr);
    // The Python error is already set, so it is passed on as it stands and not replaced by
    // raise_error.
    if (!stream) capi::fail();
    // The 1 tells SDL to close the stream, so it must not be closed again here. Other results
    // count the mappings added, and 0 is accepted.
    if (SDL_GameControllerAddMappingsFromRW(stream, 1) == -1) raise_error();
    return capi::none();
}

owned get_axis_from_string(PyObject*, PyObject* name) {
    owned keep;
    // An unknown name is not an error: SDL's invalid value, -1, comes back as a plain int.
    return capi::py_int(static_cast<int>(SDL_GameControllerGetAxisFromString(string_argument(name, keep))));
}

owned get_button_from_string(PyObject*, PyObject* name) {
    owned keep;
    return capi::py_int(static_cast<int>(SDL_GameControllerGetButtonFromString(string_argument(name, keep))));
}

owned optional_text(const char* text) { return text ? capi::py_str(text) : capi::none(); }

owned get_string_for_axis(PyObject*, PyObject* axis) {
    // A number out of range becomes SDL's invalid axis, for which SDL has no text, so axis 40
    // gives None.
    return optional_text(SDL_GameControllerGetStringForAxis(axis_argument(axis)));
}

owned get_string_for_button(PyObject*, PyObject* button) {
    return optional_text(SDL_GameControllerGetStringForButton(button_argument(button)));
}

constexpr char init_doc[] = "\n    Initializes game controller support.\n    ";
constexpr char quit_doc[] = "\n    Shuts down game controller support.\n    ";
constexpr char get_init_doc[] = "\n    Returns true if game controller support has been initialized.\n    ";
constexpr char get_count_doc[] =
    "\n    Returns the number of joysticks and game controllers connected to the\n"
    "    system. This is one more than the maximum index that can be passed to\n"
    "    Controller. While every game controller is a joystick, not every joystick\n"
    "    is a game controller. To check that index `i` corresponds to a game\n"
    "    controller, use code such as::\n"
    "\n"
    "        if gorble_sdl2.controller.Controller(i).is_controller():\n"
    "            ...\n    ";
constexpr char add_mapping_doc[] = "\n    Adds a game controller mapping from the string in `mapping`.\n    ";
constexpr char add_mappings_doc[] =
    "\n    Adds game controller mappings from `mapping_file`, which can be a string\n"
    "    filename or a file-like object. This file should be gamecontrollerdb.txt,\n"
    "    downloaded from:\n"
    "\n"
    "    https://raw.githubusercontent.com/gabomdq/SDL_GameControllerDB/master/gamecontrollerdb.txt\n"
    "\n"
    "    This should be called before creating a Controller object. It can be called\n"
    "    multiple times to add multiple database files.\n    ";
constexpr char get_axis_from_string_doc[] =
    "\n    Returns the axis number of the controller axis with `name`, or\n"
    "    gorble.CONTROLLER_AXIS_INVALID if `name` is not known.\n    ";
constexpr char get_button_from_string_doc[] =
    "\n    Returns the button number of the controller button with `name`, or\n"
    "    gorble.CONTROLLER_BUTTON_INVALID if `name` is not known.\n    ";
constexpr char get_string_for_axis_doc[] =
    "\n    Returns a string describing the controller axis `axis`, which must be\n"
    "    an integer. Returns None if the axis is not known.\n    ";
constexpr char get_string_for_button_doc[] =
    "\n    Returns a string describing the controller button `button`, which must be\n"
    "    an integer. Returns None if the button is not known.\n    ";

// init and quit are left out of this table; init_body hands them to register_with_package instead.
PyMethodDef module_methods[] = {
    capi::method<&get_init>("get_init", get_init_doc),
    capi::method<&get_count>("get_count", get_count_doc),
    capi::method<&add_mapping>("add_mapping", add_mapping_doc),
    capi::method<&add_mappings>("add_mappings", add_mappings_doc),
    capi::method<&get_axis_from_string>("get_axis_from_string", get_axis_from_string_doc),
    capi::method<&get_button_from_string>("get_button_from_string", get_button_from_string_doc),
    capi::method<&get_string_for_axis>("get_string_for_axis", get_string_for_axis_doc),
    capi::method<&get_string_for_button>("get_string_for_button", get_string_for_button_doc),
    capi::end_of_methods,
};

// Static storage matters for both definitions, since a Python function object keeps a pointer to
// its PyMethodDef.
PyMethodDef init_def = capi::method<&init>("init", init_doc);
PyMethodDef quit_def = capi::method<&quit>("quit", quit_doc);

void init_body(PyObject* module) {
    // Comes first because raise_error and the registrations below work through this_module.
    this_module.bind(module);
    capi::add_type(module, "Controller", &ControllerType,
                   {.methods = controller_methods, .init_doc = controller_init_doc});
    capi::import_function(published::to_rwops, to_rwops);
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    capi::add(module, "gorble_sdl2", capi::import_relative(module, "gorble_sdl2"));
    register_with_package(this_module, "gorble_sdl2.controller", &init_def, "register_init");
    register_with_package(this_module, "gorble_sdl2.controller", &quit_def, "register_quit");
}

}  // namespace
}  // namespace gorble_sdl2

// Python 2's import finds this function by name: init followed by the last part of the module's
// dotted name.
PyMODINIT_FUNC initcontroller() {
    capi::init_module("gorble_sdl2.controller", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
