// gorble_sdl2.locals: the binding's named constants, and Rect and Color
// under its own name.  Values bound to SDL names are SDL 2.0.4's, the
// interface the binding was designed on; the SDL-derived groups come from
// the table files in include/.
#include "capi/capi.h"
#include "src/gorble_sdl2/blit/blit.h"

#include <SDL.h>

#include <iterator>

namespace gorble_sdl2 {
namespace {

using capi::owned;

struct constant {
    const char* name;
    long long value;
};

// A name that is SDL's own, bound to SDL's value.
#define SAME(name) \
    { #name, name }
// A name that is SDL's less its prefix SDL_.
#define UNPREFIXED(name) \
    { #name, SDL_##name }

// Bound first, in this order: event types, keycodes, GL attributes and
// profiles, surface and display flags, window flags, blend modes.
const constant first_constants[] = {
#define EVENT(name, value) {#name, value},
#include "include/event_list"
#undef EVENT
    // The binding's own event types, counted down from SDL's last.
    {"ACTIVEEVENT", SDL_LASTEVENT - 1},
    {"VIDEORESIZE", SDL_LASTEVENT - 2},
    {"VIDEOEXPOSE", SDL_LASTEVENT - 3},
#define KEYCODE(name) {"K_" #name, SDLK_##name},
#include "include/keycode_list"
#undef KEYCODE
#define GLATTR(name) UNPREFIXED(name),
#include "include/glattr"
#undef GLATTR
    // A pseudo attribute outside SDL's range: the display module makes it
    // the swap interval.
    {"GL_SWAP_CONTROL", -1},
    UNPREFIXED(GL_CONTEXT_PROFILE_CORE),
    UNPREFIXED(GL_CONTEXT_PROFILE_COMPATIBILITY),
    UNPREFIXED(GL_CONTEXT_PROFILE_ES),

    // Surface flags of the classic interface are the binding's own numbers
    // (RLEACCEL excepted); its display flags are SDL window flags.
    UNPREFIXED(RLEACCEL),
    {"SRCCOLORKEY", 0},
    {"SRCALPHA", 0x80000000LL},
    {"HWSURFACE", 0x40000000LL},
    {"SWSURFACE", 0},
    {"FULLSCREEN", SDL_WINDOW_FULLSCREEN},
    {"OPENGL", SDL_WINDOW_OPENGL},
    {"NOFRAME", SDL_WINDOW_BORDERLESS},
    {"RESIZABLE", SDL_WINDOW_RESIZABLE},
    {"DOUBLEBUF", 0},

    UNPREFIXED(WINDOW_FULLSCREEN),
    UNPREFIXED(WINDOW_SHOWN),
    UNPREFIXED(WINDOW_HIDDEN),
    UNPREFIXED(WINDOW_OPENGL),
    {"WINDOW_NOFRAME", SDL_WINDOW_BORDERLESS},
    UNPREFIXED(WINDOW_BORDERLESS),
    UNPREFIXED(WINDOW_RESIZABLE),
    UNPREFIXED(WINDOW_MINIMIZED),
    UNPREFIXED(WINDOW_MAXIMIZED),
    UNPREFIXED(WINDOW_INPUT_GRABBED),
    UNPREFIXED(WINDOW_INPUT_FOCUS),
    UNPREFIXED(WINDOW_FULLSCREEN_DESKTOP),
    UNPREFIXED(WINDOW_FOREIGN),
    UNPREFIXED(WINDOW_ALLOW_HIGHDPI),
    UNPREFIXED(WINDOWPOS_CENTERED),
    UNPREFIXED(WINDOWPOS_UNDEFINED),

    // The special_flags of the binding's blit.
    {"BLEND_RGB_ADD", blit::rgb_add},
    {"BLEND_ADD", blit::rgb_add},
    {"BLEND_RGB_SUB", blit::rgb_sub},
    {"BLEND_SUB", blit::rgb_sub},
    {"BLEND_RGB_MULT", blit::rgb_mult},
    {"BLEND_MULT", blit::rgb_mult},
    {"BLEND_RGB_MIN", blit::rgb_min},
    {"BLEND_MIN", blit::rgb_min},
    {"BLEND_RGB_MAX", blit::rgb_max},
    {"BLEND_MAX", blit::rgb_max},
    {"BLEND_RGBA_ADD", blit::rgba_add},
    {"BLEND_RGBA_SUB", blit::rgba_sub},
    {"BLEND_RGBA_MULT", blit::rgba_mult},
    {"BLEND_RGBA_MIN", blit::rgba_min},
    {"BLEND_RGBA_MAX", blit::rgba_max},
    {"BLEND_PREMULTIPLIED", blit::premultiplied},
};

// Bound after the clipboard type, byte order and version: modifier masks,
// key aliases, the touch mouse, controller buttons and axes, power states.
const constant last_constants[] = {
    SAME(KMOD_NONE),
    SAME(KMOD_LSHIFT),
    SAME(KMOD_RSHIFT),
    SAME(KMOD_SHIFT),
    SAME(KMOD_LCTRL),
    SAME(KMOD_RCTRL),
    SAME(KMOD_CTRL),
    SAME(KMOD_LALT),
    SAME(KMOD_RALT),
    SAME(KMOD_ALT),
    SAME(KMOD_LGUI),
    SAME(KMOD_RGUI),
    SAME(KMOD_GUI),
    {"KMOD_LMETA", KMOD_LGUI},
    {"KMOD_RMETA", KMOD_RGUI},
    {"KMOD_META", KMOD_GUI},
    SAME(KMOD_NUM),
    SAME(KMOD_CAPS),
    SAME(KMOD_MODE),

    // Classic names for keycodes.
    {"K_FIRST", 0},
    {"K_LAST", SDLK_SLEEP},
    {"K_BREAK", SDLK_PAUSE},
    {"K_EURO", SDLK_CURRENCYUNIT},
    {"K_KP0", SDLK_KP_0},
    {"K_KP1", SDLK_KP_1},
    {"K_KP2", SDLK_KP_2},
    {"K_KP3", SDLK_KP_3},
    {"K_KP4", SDLK_KP_4},
    {"K_KP5", SDLK_KP_5},
    {"K_KP6", SDLK_KP_6},
    {"K_KP7", SDLK_KP_7},
    {"K_KP8", SDLK_KP_8},
    {"K_KP9", SDLK_KP_9},
    {"K_LMETA", SDLK_LGUI},
    {"K_LSUPER", SDLK_LGUI},
    {"K_RMETA", SDLK_RGUI},
    {"K_RSUPER", SDLK_RGUI},
    {"K_NUMLOCK", SDLK_NUMLOCKCLEAR},
    {"K_SCROLLOCK", SDLK_SCROLLLOCK},
    {"K_PRINT", SDLK_PRINTSCREEN},

    // A signed -1, where SDL's SDL_TOUCH_MOUSEID is unsigned.
    {"TOUCH_MOUSEID", -1},

#define CONTROLLER(name, value) {#name, value},
#include "include/controller"
#undef CONTROLLER

    UNPREFIXED(POWERSTATE_UNKNOWN),
    UNPREFIXED(POWERSTATE_ON_BATTERY),
    UNPREFIXED(POWERSTATE_NO_BATTERY),
    UNPREFIXED(POWERSTATE_CHARGING),
    UNPREFIXED(POWERSTATE_CHARGED),
};

#undef SAME
#undef UNPREFIXED

// The clipboard type, the byte order and the SDL version, bound between
// the two tables.  The version is that of the SDL headers built against.
constexpr int built_sdl_version[] = {SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL};
constexpr std::size_t constant_count = std::size(first_constants) + 5 + std::size(last_constants);
static_assert(constant_count == 427);

void bind(PyObject* module, const constant& c) { capi::add(module, c.name, capi::py_int(c.value)); }

// Rect and Color come first, so a missing one leaves no constant bound.
void bind_type(PyObject* module, const char* module_name, const char* type_name) {
    owned names = capi::tuple_of(capi::py_str(type_name).get());
    owned source = capi::import_relative(module, module_name, names.get());
    capi::add(module, type_name, capi::import_from(source.get(), type_name));
}

PyMethodDef module_methods[] = {capi::end_of_methods};

void init_body(PyObject* module) {
    bind_type(module, "gorble_sdl2.rect", "Rect");
    bind_type(module, "gorble_sdl2.color", "Color");
    for (const constant& c : first_constants) bind(module, c);
    capi::add(module, "SCRAP_TEXT", capi::py_str("text/plain"));
    bind(module, {"BYTEORDER", SDL_BYTEORDER});
    bind(module, {"LIL_ENDIAN", SDL_LIL_ENDIAN});
    bind(module, {"BIG_ENDIAN", SDL_BIG_ENDIAN});
    capi::add(module, "SDL_VERSION_TUPLE",
              capi::tuple_of(built_sdl_version[0], built_sdl_version[1], built_sdl_version[2]));
    for (const constant& c : last_constants) bind(module, c);
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initlocals() {
    capi::init_module("gorble_sdl2.locals", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
