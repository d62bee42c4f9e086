// gorble_sdl2.key: the keyboard as SDL sees it (a snapshot of held keys,
// modifiers, key names, focus), text input and the screen keyboard.
//
// text_input lives in the module's namespace: the event module reads
// gorble_sdl2.key.text_input each time it builds a key event, and while it
// is false fills in the character of each key press itself.
#include "capi/capi.h"
#include "capi/gc_fields.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/display.h"
#include "src/gorble_sdl2/rect.h"
#include "src/gorble_sdl2/surface.h"

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace gorble_sdl2 {
namespace {

using capi::owned;

capi::module_handle this_module;

PyTypeObject* surface_type;
PyTypeObject* window_type;
PyTypeObject* rect_type;
Window** main_window;
to_sdl_rect_function* to_sdl_rect;

// Key codes are Unicode characters, or a scancode with this bit set.
constexpr std::int32_t kLastCharacter = 0x10FFFF;
constexpr std::int32_t kScancodeKeys = SDLK_SCANCODE_MASK;
constexpr std::int32_t kLastScancodeKey = SDLK_SCANCODE_MASK + SDL_NUM_SCANCODES - 1;

// ------------------------------------------------------------ KeyboardState

struct KeyboardState {
    PyObject_HEAD PyObject* weakreflist;
    Uint8* data;  // a copy of SDL's key-state array, one entry per scancode
    int numkeys;
};

constexpr capi::pickle_refusal kNoPickling = capi::native_constructor();

KeyboardState* as_state(PyObject* o) { return reinterpret_cast<KeyboardState*>(o); }

[[noreturn]] void raise_error() { raise_binding_error(this_module); }

int state_init(PyObject* object, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        if (PyTuple_GET_SIZE(args) != 0)
            capi::raise_argument_count("__init__", capi::count_is::exact, 0, 0, PyTuple_GET_SIZE(args));
        capi::no_keywords("__init__", kwds);
        KeyboardState* self = as_state(object);
        int numkeys = 0;
        const Uint8* state = SDL_GetKeyboardState(&numkeys);
        if (!state) raise_error();
        auto* copy = static_cast<Uint8*>(std::malloc(numkeys > 0 ? static_cast<std::size_t>(numkeys) : 1));
        if (!copy) {
            PyErr_NoMemory();
            capi::fail();
        }
        std::memcpy(copy, state, static_cast<std::size_t>(numkeys));
        std::free(self->data);
        self->data = copy;
        self->numkeys = numkeys;
    });
}

void state_dealloc(PyObject* object) noexcept {
    capi::weak_referenced<KeyboardState, &KeyboardState::weakreflist>::dealloc_with(
        object, [object] { std::free(as_state(object)->data); });
}

// Codes between the last character key (Delete) and the first key made
// from a scancode (Caps Lock) are refused; any other code SDL's key map
// does not hold reads scancode 0, which is never held.
owned lookup(KeyboardState* self, int key) {
    if (key > SDLK_DELETE && key < SDLK_CAPSLOCK) capi::raise(PyExc_IndexError, "Out of range.");
    SDL_Scancode scancode = SDL_GetScancodeFromKey(key);
    if (!self->data || scancode >= self->numkeys) capi::raise(PyExc_IndexError, "Out of range.");
    return capi::py_int(self->data[scancode]);
}

PyObject* state_subscript(PyObject* self, PyObject* key) noexcept {
    return capi::guard([&] { return lookup(as_state(self), capi::to_int<int>(key)); });
}

PyObject* state_item(PyObject* self, Py_ssize_t index) noexcept {
    return capi::guard([&] {
        owned key = capi::py_int(index);
        return lookup(as_state(self), capi::to_int<int>(key.get()));
    });
}

PyMappingMethods state_mapping = {
    .mp_subscript = state_subscript,
};

PySequenceMethods state_sequence = {
    .sq_item = state_item,
};

PyMethodDef state_methods[] = {
    capi::refuse_reduce<kNoPickling>(),
    capi::refuse_setstate<kNoPickling>(),
    capi::end_of_methods,
};

PyTypeObject KeyboardStateType = {
    CAPI_TYPE_HEAD,
    .tp_name = "gorble_sdl2.key.KeyboardState",
    .tp_basicsize = sizeof(KeyboardState),
    .tp_dealloc = state_dealloc,
    .tp_as_sequence = &state_sequence,
    .tp_as_mapping = &state_mapping,
    .tp_flags = capi::default_flags,
    .tp_weaklistoffset = offsetof(KeyboardState, weakreflist),
    .tp_init = state_init,
    .tp_new = capi::new_zeroed<KeyboardState>,
};

// ------------------------------------------------------------ functions

owned get_focused(PyObject*) { return capi::py_bool(SDL_GetKeyboardFocus() != nullptr); }

owned get_pressed(PyObject*) { return capi::call(reinterpret_cast<PyObject*>(&KeyboardStateType)); }

owned get_mods(PyObject*) { return capi::py_int(static_cast<std::uint32_t>(SDL_GetModState())); }

owned set_mods(PyObject*, PyObject* state) {
    // SDL keeps 16 bits of the state; wider numbers are no value of its enumeration.
    std::uint32_t mods = capi::to_int<std::uint32_t>(state, "SDL_Keymod");
    SDL_SetModState(static_cast<SDL_Keymod>(mods & 0xFFFF));
    return capi::none();
}

owned set_repeat(PyObject*, PyObject* args, PyObject* kwds) {
    capi::parse("set_repeat", args, kwds, {"delay", "interval"}, 0);
    return capi::none();
}

owned get_repeat(PyObject*) { return capi::tuple_of(0, 0); }

// Only codes SDL can name reach it: a character, or a scancode key.
owned name(PyObject*, PyObject* key) {
    std::int32_t code = capi::to_int<std::int32_t>(key, "int32_t");
    bool character = code >= 0 && code <= kLastCharacter;
    bool scancode = code >= kScancodeKeys && code <= kLastScancodeKey;
    if (!character && !scancode)
        capi::raise_format(PyExc_ValueError, "key must be a key code (0 to 0x%x, or 0x%x to 0x%x), not %d",
                           kLastCharacter, kScancodeKeys, kLastScancodeKey, code);
    return capi::py_str(SDL_GetKeyName(code));
}

void set_text_input(bool on) { this_module.set_global("text_input", on ? Py_True : Py_False); }

owned start_text_input(PyObject*) {
    set_text_input(true);
    if (SDL_HasScreenKeyboardSupport()) SDL_StartTextInput();
    return capi::none();
}

owned stop_text_input(PyObject*) {
    set_text_input(false);
    if (SDL_HasScreenKeyboardSupport()) SDL_StopTextInput();
    return capi::none();
}

owned set_text_input_rect(PyObject*, PyObject* rect) {
    if (rect == Py_None) {
        SDL_SetTextInputRect(nullptr);
        return capi::none();
    }
    SDL_Rect r;
    if (to_sdl_rect(rect, &r, nullptr) != 0) capi::fail();
    SDL_SetTextInputRect(&r);
    return capi::none();
}

owned has_screen_keyboard_support(PyObject*) { return capi::py_int(SDL_HasScreenKeyboardSupport() ? 1 : 0); }

// A destroyed window, given or found as the main window, is not asked about.
owned is_screen_keyboard_shown(PyObject*, PyObject* args, PyObject* kwds) {
    auto [window] = capi::parse("is_screen_keyboard_shown", args, kwds, {"window"}, capi::defaults(Py_None));
    capi::check_argument_type(window, "window", window_type, capi::none_is::allowed);
    if (window == Py_None) window = reinterpret_cast<PyObject*>(*main_window);
    if (window == Py_None) return capi::py_int(0);
    SDL_Window* sdl_window = reinterpret_cast<Window*>(window.get())->window;
    if (!sdl_window) return capi::py_int(0);
    return capi::py_int(SDL_IsScreenKeyboardShown(sdl_window) ? 1 : 0);
}

PyMethodDef module_methods[] = {
    capi::method<&get_focused>("get_focused"),
    capi::method<&get_pressed>("get_pressed"),
    capi::method<&get_mods>("get_mods"),
    capi::method<&set_mods>("set_mods"),
    capi::method<&set_repeat>("set_repeat"),
    capi::method<&get_repeat>("get_repeat"),
    capi::method<&name>("name"),
    capi::method<&start_text_input>("start_text_input"),
    capi::method<&stop_text_input>("stop_text_input"),
    capi::method<&set_text_input_rect>("set_text_input_rect"),
    capi::method<&has_screen_keyboard_support>("has_screen_keyboard_support"),
    capi::method<&is_screen_keyboard_shown>("is_screen_keyboard_shown"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add_type(module, "KeyboardState", &KeyboardStateType, {.methods = state_methods});

    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(Surface));
    capi::import_vtable<SurfaceVtable>(surface_type);
    window_type = capi::import_type("gorble_sdl2.display", "Window", sizeof(Window));
    rect_type = capi::import_type("gorble_sdl2.rect", "Rect", sizeof(Rect));
    capi::import_variable(published::main_window, main_window);
    capi::import_function(published::to_sdl_rect, to_sdl_rect);

    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    set_text_input(false);
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initkey() { capi::init_module("gorble_sdl2.key", gorble_sdl2::module_methods, gorble_sdl2::init_body); }
