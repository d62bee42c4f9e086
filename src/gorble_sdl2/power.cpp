// gorble_sdl2.power: the device's battery state, as SDL reports it.
#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"

#include <SDL.h>

namespace gorble_sdl2 {
namespace {

using capi::owned;

constexpr char kModuleName[] = "gorble_sdl2.power";

constexpr const char* kStates[] = {
    "POWERSTATE_UNKNOWN", "POWERSTATE_ON_BATTERY", "POWERSTATE_NO_BATTERY", "POWERSTATE_CHARGING", "POWERSTATE_CHARGED",
};

capi::module_handle this_module;

// Each call builds a new PowerInfo from the class found in the module's globals at that moment, so
// init_body must have added it first. SDL reports -1 for seconds or percent when it cannot tell,
// and that -1 is passed on unchanged.
owned get_power_info(PyObject*) {
    int seconds, percent;
    SDL_PowerState state = SDL_GetPowerInfo(&seconds, &percent);
    owned cls = this_module.global("PowerInfo");
    owned info = capi::call(cls.get());
    // Stored as a plain number, the same kind of value that keys powerstate_to_name, so info_repr
    // can look it up.
    capi::setattr(info.get(), "state", capi::py_int(static_cast<Uint32>(state)).get());
    capi::setattr(info.get(), "seconds", capi::py_int(seconds).get());
    capi::setattr(info.get(), "percent", capi::py_int(percent).get());
    return info;
}

// The state number becomes a name through powerstate_to_name. Its get method is given a fallback,
// so a state set to a number outside the table prints as INVALID instead of raising KeyError.
owned info_repr(PyObject*, PyObject* self) {
    owned names = this_module.global("powerstate_to_name");
    owned state = capi::getattr(self, "state");
    owned invalid = capi::py_str("INVALID");
    owned name = capi::call_method(names.get(), "get", state, invalid);
    owned seconds = capi::getattr(self, "seconds");
    owned percent = capi::getattr(self, "percent");
    owned format = capi::getattr(capi::py_str("<PowerInfo state={} seconds={} percent={}>").get(), "format");
    return capi::call(format.get(), name.get(), seconds.get(), percent.get());
}

PyMethodDef info_methods[] = {capi::method<&info_repr>("__repr__"), capi::end_of_methods};

PyMethodDef module_methods[] = {
    capi::method<&get_power_info>("get_power_info"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    owned locals = capi::import_module("gorble_sdl2.locals");
    owned to_name = capi::check(PyDict_New());
    // One pass over the names does two jobs: it fills the reverse map from value to name, and it
    // publishes each constant under this module too. A state missing from kStates would print as
    // INVALID.
    for (const char* name : kStates) {
        owned value = capi::import_from(locals.get(), name);
        capi::set_dict_item(to_name.get(), value.get(), capi::py_str(name).get());
        capi::add(module, name, value);
    }
    capi::add(module, "powerstate_to_name", to_name);

    capi::add(module, "PowerInfo",
              capi::make_class(kModuleName, "PowerInfo", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)}, nullptr,
                               info_methods));
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initpower() {
    capi::init_module("gorble_sdl2.power", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
