// gorble_sdl2.display: SDL start-up and the binding's hints, the main
// window that set_mode makes and the engine presents, and the display,
// mode and GL-attribute queries.  The Window type is display_window.cpp.
//
// The module's variables (ios, _gorble_hints, main_done, init_done,
// default_title, default_swap_control, ...) live in its namespace and are
// read there at each use, so script code sees and may change them; only
// main_window is a native variable, published by address for the key and
// event modules and the renderers.
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/display_module.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace gorble_sdl2::display_module {

// Start-up runs from init through sdl_main_init to SDL's video subsystem and the GL defaults;
// set_mode then builds or resizes the main window, and the module-level drawing and window
// functions pass their calls on to it through forward. Window methods are looked up by name at
// each call, so the Window type does the work and this code decides which window gets it and what
// to answer without one. The GL part keeps a count of library loads beside SDL's own, and
// before_gl_load must run ahead of a load and hold_gl_library after it. init_body fills the shared
// pointers below and the module's variables.
capi::module_handle this_module;
// Owns one reference to the object it points at. It is null until init_body stores None; after
// that set_main_window replaces it, so that the reference count stays right.
Window* main_window;
PyObject* default_position;
PyObject* default_resolution;
// This pointer and the two after it are null until init_body imports them; the Window code relies
// on them to make surfaces and convert rectangles.
PyTypeObject* surface_type;
SurfaceVtable* surface_vtable;
to_sdl_rect_function* to_sdl_rect;

void raise_error(const char* message) { raise_binding_error(this_module, message); }

// With these attributes in force asked_for answers kind 2. They have to be set again after
// whatever resets SDL's attributes, which is why init and gl_reset_attributes both end their SDL
// work with this call.
void prefer_gles() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
}

// ------------------------------------------------------------ the GL library

namespace {

// A GL library as SDL chooses it at its load: the profile asked for (desktop
// GL, ES 1 or ES 2 and later pick different libraries) and the path script
// code gave, empty for SDL's default.
struct gl_library {
    int kind;
    std::string path;
    bool operator==(const gl_library&) const = default;
};

// Both numbers start at 0, so a read that leaves them alone counts as desktop GL. For example, the
// ES profile with major 2 or 3 gives kind 2, ES with major 1 gives kind 1, and any other profile
// gives 0 whatever its version. A null path and an empty one compare equal.
gl_library asked_for(const char* path) {
    int profile = 0, major = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    const int kind = profile != SDL_GL_CONTEXT_PROFILE_ES ? 0 : major > 1 ? 2 : 1;
    return {kind, path ? path : ""};
}

// True while one of SDL's library loads belongs to this module. It is counted apart from
// script_gl_loads, so script code cannot give the module's load back.
bool gl_library_held = false;
std::optional<gl_library> loaded_gl_library;  // the one SDL has loaded, where known
long script_gl_loads = 0;                     // gl_load_library's loads not yet undone

// SDL answers null here while no GL library is loaded, so this asks about the library without
// loading one as a side effect.
bool sdl_has_gl_library() { return SDL_GL_GetProcAddress("glGetString") != nullptr; }

}  // namespace

void before_gl_load(const char* path) {
    const gl_library wanted = asked_for(path);
    // An empty optional differs from every library, so an unknown one is let go too. Say the
    // module holds the ES 2 library and script code has since asked for the desktop profile: kind
    // 2 against 0, and the hold is dropped.
    if (gl_library_held && loaded_gl_library != wanted) {
        gl_library_held = false;
        SDL_GL_UnloadLibrary();
    }
    // Recorded only when nothing is loaded, since SDL keeps the old library while a GL window or a
    // script load still needs it. The record then goes on naming the old one, and the next call
    // compares against that again. A record left by a load that failed is overwritten here the
    // next time.
    if (!sdl_has_gl_library()) loaded_gl_library = wanted;
}

// A second call changes nothing, so the module adds at most one load at a time to SDL's count,
// however many GL windows are made.
void hold_gl_library() {
    if (gl_library_held) return;
    if (SDL_GL_LoadLibrary(nullptr) != 0) return;  // nothing loaded to hold
    gl_library_held = true;
    // The library was loaded without before_gl_load noting it, so the attributes now in force
    // stand in for those at its load.
    if (!loaded_gl_library) loaded_gl_library = asked_for(nullptr);
}

// A byte string comes back as the same object, its bytes unchecked. Anything else must have an
// encode method, and one without it raises.
owned utf8_bytes(PyObject* o) {
    if (PyString_Check(o)) return owned::borrow(o);
    owned encoding = capi::py_str("utf-8");
    owned encode = capi::getattr(o, "encode");
    return capi::call(encode.get(), encoding.get());
}

// The pointer is into the object's own buffer, so the caller keeps the owned object alive for as
// long as it uses the text.
const char* c_string(const owned& o) {
    char* text = PyString_AsString(o.get());
    if (!text) capi::fail();
    return text;
}

owned pair(int a, int b) { return capi::tuple_of(a, b); }

namespace {

constexpr Uint32 kResizeFlags = kWindowOpenGL | kFullscreenMask;  // a reused main window may differ in these
// Serves as both x and y in default_position; SDL takes it to mean that the window's place is left
// open.
constexpr long kUndefinedPosition = 0x1FFF0000;

PyTypeObject* rect_type;

// The new reference is taken first, so passing the current object is harmless. The old one is
// released last because that can run a finaliser, and script code run there must already find the
// new window in main_window.
void set_main_window(PyObject* value) {
    Py_INCREF(value);
    PyObject* old = main_object();
    main_window = reinterpret_cast<Window*>(value);
    Py_DECREF(old);
}

// ------------------------------------------------------------ start-up and hints

owned sdl_main_init(PyObject*) {
    if (capi::truth(this_module.global("main_done").get())) return capi::none();
    // The program's entry point is Python's and not SDL's, so SDL has to be told that before
    // SDL_Init. Passing 0 below names no subsystem; init starts video by itself.
    SDL_SetMainReady();
    if (SDL_Init(0) != 0) raise_error();
    // Set only after SDL_Init succeeded, so a failed start is tried again at the next call.
    this_module.set_global("main_done", Py_True);
    return capi::none();
}

// quit never stops SDL's video, so init starts it once, not once a call:
// each further start would only add a user to SDL's count, which is eight
// bits wide: the 256th wraps it to zero, and the next start restarts video,
// destroying every live window under the Windows that hold them.
bool video_started = false;

owned init(PyObject*) {
    if (capi::truth(this_module.global("init_done").get())) return capi::none();
    this_module.call_global("sdl_main_init");
    owned hint = this_module.global("hint");
    // SDL reads this hint as its video starts, so it is given before the subsystem is initialised.
    capi::call(hint.get(), capi::py_str("SDL_VIDEO_MAC_FULLSCREEN_SPACES").get(), capi::py_str("0").get());
    // The flag outlives quit, so init, quit and init again start video once. The second test
    // covers video having been stopped by something else: then it is started anew.
    if (!video_started || !SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) raise_error();
        video_started = true;
    }
    // Starting video puts SDL's GL attributes back to its defaults, so the preference for ES must
    // follow the start.
    prefer_gles();
    owned event = capi::getattr(this_module.global("gorble_sdl2").get(), "event");
    capi::call_method(event.get(), "init");
    // Last on purpose: if any step above raises, init_done stays false and the next init goes
    // through the steps again.
    this_module.set_global("init_done", Py_True);
    return capi::none();
}

// A destroy that raises, for instance while another thread presents the window, leaves both
// main_window and init_done as they were, so quit can be called again.
owned quit(PyObject*) {
    if (has_main_window()) {
        owned window = owned::borrow(main_object());
        capi::call_method(window.get(), "destroy");
        set_main_window(Py_None);
    }
    this_module.set_global("init_done", Py_False);
    return capi::none();
}

owned get_init(PyObject*) { return this_module.global("init_done"); }

// Compares the first 11 characters, the length of the prefix, so a longer name such as
// GORBLE_SDL2_AVOID_GL counts as the binding's own.
bool is_own_hint(const owned& name) { return std::strncmp(PyString_AS_STRING(name.get()), "GORBLE_SDL2", 11) == 0; }

// The binding's own hints go into the _gorble_hints dictionary as text, where _get_hint finds
// them, and are not passed to SDL. All others go to SDL alone, so _get_hint does not see them.
owned hint(PyObject*, PyObject* args, PyObject* kwds) {
    auto [name, value] = capi::parse("hint", args, kwds, {"hint", "value"});
    owned name_text = capi::str(name);
    if (is_own_hint(name_text)) {
        owned hints = this_module.global("_gorble_hints");
        owned value_text = capi::str(value);
        capi::set_item(hints.get(), name_text.get(), value_text.get());
        return capi::none();
    }
    // Both byte objects stay in locals until SDL_SetHint returns, because n and v point into them.
    owned name_bytes = utf8_bytes(name);
    owned value_bytes = utf8_bytes(value);
    const char* n = c_string(name_bytes);
    const char* v = c_string(value_bytes);
    SDL_SetHint(n, v);
    return capi::none();
}

// A value set through hint wins over the environment variable of the same name, and the default
// comes last. The first two are text, so a caller wanting a number converts it, as the Window
// constructor does with int.
owned get_hint(PyObject*, PyObject* args, PyObject* kwds) {
    auto [name, default_value] = capi::parse("_get_hint", args, kwds, {"hint", "default"});
    owned name_text = capi::str(name);
    owned hints = this_module.global("_gorble_hints");
    if (capi::contains(hints.get(), name_text.get())) return capi::get_item(hints.get(), name_text.get());
    owned environ = capi::getattr(this_module.global("os").get(), "environ");
    if (capi::contains(environ.get(), name_text.get())) return capi::get_item(environ.get(), name_text.get());
    return owned::borrow(default_value);
}

owned before_first_window(PyObject*) {
    if (capi::truth(this_module.global("_shown_first_window").get())) return capi::none();
    // Set before the import is tried, so this step is attempted once, whether or not it works.
    this_module.set_global("_shown_first_window", Py_True);
    // The module exists only in an Android build; elsewhere its import fails and the ImportError
    // is absorbed. Other exceptions reach the caller.
    capi::or_null_on(PyExc_ImportError, [] {
        owned module = capi::import_module("androidembed");
        return capi::call_method(module.get(), "close_window");
    });
    return capi::none();
}

owned get_driver(PyObject*) {
    const char* driver = SDL_GetCurrentVideoDriver();
    // SDL names no driver until video has started, so a call before that raises.
    if (!driver) raise_error();
    return capi::py_str(driver);
}

// ------------------------------------------------------------ the main window

// A destroyed main window (left by a set_mode whose new window failed) is
// not reused: set_mode makes a new one.
bool main_window_live() { return has_main_window() && main_window->window; }

// A live main window is resized in place when the flags differ only in the OpenGL and fullscreen
// bits; otherwise it is destroyed and a new one is made. On reuse, depth and pos have no effect.
// Either way the result is the surface that script code draws into.
owned set_mode(PyObject*, PyObject* args, PyObject* kwds) {
    auto [resolution, flags, depth, pos] = capi::parse("set_mode", args, kwds, {"resolution", "flags", "depth", "pos"},
                                                       capi::defaults(default_resolution, 0, 0, default_position));

    if (main_window_live()) {
        owned window = owned::borrow(main_object());
        // The mask clears 0x1003. A window made with 0x20 (resizable) and now asked for with 0x22
        // gives 0x20 on both sides and is reused, with the OpenGL bit handed to resize. Since
        // those bits are masked out, creation_flags need not follow later resizes.
        owned others = capi::py_int(~static_cast<long>(kResizeFlags));
        owned requested = capi::bit_and(flags, others.get());
        owned current = capi::bit_and(capi::py_int(main_window->creation_flags).get(), others.get());
        if (capi::holds(requested.get(), current.get(), Py_EQ)) {
            owned opengl = capi::bit_and(flags, capi::py_int(kWindowOpenGL).get());
            owned fullscreen = capi::bit_and(flags, capi::py_int(kFullscreenMask).get());
            owned resize_method = capi::getattr(window.get(), "resize");
            capi::call_with_keywords(resize_method.get(), {{"opengl", opengl.get()}, {"fullscreen", fullscreen.get()}},
                                     resolution);
            return owned::borrow(as_window(window.get())->surface);
        }
        // The old window goes before the new one is made. If this raises, set_mode stops with the
        // old window still in main_window.
        capi::call_method(window.get(), "destroy");
    }
    owned title = this_module.global("default_title");
    owned window = capi::call_with_keywords(reinterpret_cast<PyObject*>(&WindowType), {{"pos", pos.get()}}, title.get(),
                                            resolution, flags, depth);
    // Reached only once construction has succeeded, and before the icon is set, so a failure there
    // still leaves the new window as the main one.
    set_main_window(window.get());
    owned icon = this_module.global("default_icon");
    if (!icon.is_none()) capi::call_method(window.get(), "set_icon", icon.get());
    return owned::borrow(as_window(window.get())->surface);
}

owned get_window(PyObject*) { return owned::borrow(main_object()); }

// Calls a method of the main window, or answers `absent` when there is none.
owned forward(const char* name, owned absent, PyObject* args = nullptr, PyObject* kwds = nullptr) {
    if (!has_main_window()) return absent;
    owned window = owned::borrow(main_object());
    owned method = capi::getattr(window.get(), name);
    // Declared out here so that the empty tuple lives until the call; args only borrows it.
    owned empty;
    if (!args) args = (empty = capi::tuple_of()).get();
    return capi::call_tuple(method.get(), args, kwds);
}

owned module_get_surface(PyObject*) { return forward("get_surface", capi::none()); }

owned module_flip(PyObject*) {
    forward("flip", capi::none());
    return capi::none();
}

// None reaches the window's update unchanged and means the whole window, which it presents through
// flip. A single rectangle need not be wrapped in a list, since the window's method does that.
owned module_update(PyObject*, PyObject* args, PyObject* kwds) {
    auto [rectangles] = capi::parse("update", args, kwds, {"rectangles"}, capi::defaults(Py_None));
    owned call_args = capi::tuple_of(rectangles);
    forward("update", capi::none(), call_args.get());
    return capi::none();
}

// ------------------------------------------------------------ queries and window manager

owned get_platform(PyObject*) { return capi::py_str(SDL_GetPlatform()); }

// x and y are the display's place on the desktop, so they need not be 0: a display to the right of
// one 1920 wide may start at x = 1920.
owned get_display_bounds(PyObject*, PyObject* index) {
    int display = capi::to_int<int>(index);
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display, &bounds) != 0) raise_error();
    return capi::tuple_of(bounds.x, bounds.y, bounds.w, bounds.h);
}

owned get_num_video_displays(PyObject*) {
    int count = SDL_GetNumVideoDisplays();
    if (count < 0) raise_error();
    return capi::py_int(count);
}

owned module_get_drawable_size(PyObject*) { return forward("get_drawable_size", capi::none()); }

// Answers from the module's variable, not from the window, so it works before set_mode. A title
// given straight to a Window does not show here.
owned get_caption(PyObject*) { return this_module.global("default_title"); }

owned module_set_caption(PyObject*, PyObject* args, PyObject* kwds) {
    auto [title, icontitle] = capi::parse("set_caption", args, kwds, {"title", "icontitle"}, 1);
    // Kept even without a window, because set_mode gives default_title to the next one it makes.
    this_module.set_global("default_title", title);
    if (has_main_window()) {
        owned stored = this_module.global("default_title");
        owned window = owned::borrow(main_object());
        capi::call_method(window.get(), "set_caption", stored.get());
    }
    return capi::none();
}

owned module_set_icon(PyObject*, PyObject* surface) {
    // The copy is what gets kept, for the present window and for those set_mode makes later,
    // instead of the object the caller goes on using.
    owned copy = capi::call_method(surface, "copy");
    // Checked before it is kept: every later window would refuse it, and no
    // mode could be set again.
    surface_argument(copy.get(), "surface", surface_type);
    this_module.set_global("default_icon", copy.get());
    if (has_main_window()) {
        owned window = owned::borrow(main_object());
        capi::call_method(window.get(), "set_icon", copy.get());
    }
    return capi::none();
}

// Green and blue left as None are filled in by the window's own set_gamma, which uses red for
// them. Without a window the answer is False.
owned module_set_gamma(PyObject*, PyObject* args, PyObject* kwds) {
    auto [red, green, blue] =
        capi::parse("set_gamma", args, kwds, {"red", "green", "blue"}, capi::defaults(Py_None, Py_None));
    owned call_args = capi::tuple_of(red, green, blue);
    return forward("set_gamma", capi::py_bool(false), call_args.get());
}

owned module_set_gamma_ramp(PyObject*, PyObject* args, PyObject* kwds) {
    auto [red, green, blue] = capi::parse("set_gamma_ramp", args, kwds, {"red", "green", "blue"});
    owned call_args = capi::tuple_of(red, green, blue);
    return forward("set_gamma_ramp", capi::py_bool(false), call_args.get());
}

// Answers True without a window, where iconify and get_active answer False.
owned module_toggle_fullscreen(PyObject*) { return forward("toggle_fullscreen", capi::py_bool(true)); }

owned module_iconify(PyObject*) { return forward("iconify", capi::py_bool(false)); }

owned module_get_active(PyObject*) { return forward("get_active", capi::py_bool(false)); }

owned module_get_wm_info(PyObject*) { return forward("get_wm_info", capi::check(PyDict_New())); }

// ------------------------------------------------------------ GL attributes and library

owned gl_load_library(PyObject*, PyObject* path) {
    // Holds the encoded path alive while text points into it.
    owned bytes;
    const char* text = path == Py_None ? nullptr : string_argument(path, bytes);
    before_gl_load(text);
    if (SDL_GL_LoadLibrary(text) != 0) raise_error();
    script_gl_loads++;
    // After a first successful load SDL counts two, one for script code and one for the module.
    // gl_unload_library takes back the first, and the library stays loaded through the second.
    hold_gl_library();
    return capi::none();
}

// Undoes one load of gl_load_library's.  One more would take a load that a
// live GL window, or the module's hold, needs: SDL would unload the library
// under that window's context.
owned gl_unload_library(PyObject*) {
    if (script_gl_loads == 0) return capi::none();
    script_gl_loads--;
    SDL_GL_UnloadLibrary();
    return capi::none();
}

// The swap interval has SDL calls of its own and is no attribute, so both GL attribute functions
// ask this before they treat the flag as one.
bool is_swap_control(PyObject* flag) {
    owned swap = this_module.global("GL_SWAP_CONTROL");
    return capi::holds(flag, swap.get(), Py_EQ);
}

// The number stays an int until the call: SDL refuses one it does not know,
// and a variable of the enumeration's type may not hold it.
int gl_attribute(PyObject* flag) { return static_cast<int>(capi::to_int<std::uint32_t>(flag, "SDL_GLattr")); }

owned gl_get_attribute(PyObject*, PyObject* flag) {
    if (is_swap_control(flag)) return capi::py_int(SDL_GL_GetSwapInterval());
    int attribute = gl_attribute(flag);
    int value;
    if (SDL_GL_GetAttribute(static_cast<SDL_GLattr>(attribute), &value) != 0) raise_error();
    return capi::py_int(value);
}

owned gl_set_attribute(PyObject*, PyObject* args, PyObject* kwds) {
    auto [flag, value] = capi::parse("gl_set_attribute", args, kwds, {"flag", "value"});
    if (is_swap_control(flag)) {
        // On iOS the request is accepted and dropped: neither the interval nor
        // default_swap_control changes, and window creation skips the interval there too.
        if (capi::truth(this_module.global("ios").get())) return capi::none();
        if (SDL_GL_SetSwapInterval(capi::to_int<int>(value)) != 0) {
            // A driver may refuse -1, the adaptive form of vertical sync, so the opposite sign is
            // tried: -1 becomes 1. Without a current GL context both calls fail, and that is no
            // error here, since the value is stored below and applied to each GL window made
            // later.
            owned negated = capi::negative(value);
            SDL_GL_SetSwapInterval(capi::to_int<int>(negated.get()));
        }
        this_module.set_global("default_swap_control", value);
        return capi::none();
    }
    int attribute = gl_attribute(flag);
    int v = capi::to_int<int>(value);
    if (SDL_GL_SetAttribute(static_cast<SDL_GLattr>(attribute), v) != 0) raise_error();
    return capi::none();
}

// SDL's reset brings back its own platform defaults, so the ES 2 request is made again. Windows
// that already exist keep their contexts.
owned gl_reset_attributes(PyObject*) {
    SDL_GL_ResetAttributes();
    prefer_gles();
    return capi::none();
}

// ------------------------------------------------------------ modes and Info

owned list_modes(PyObject*, PyObject* args, PyObject* kwds) {
    // Only display is used, with 0, the first display, when it is left out.
    auto [depth, flags, display] = capi::parse("list_modes", args, kwds, {"depth", "flags", "display"}, 0);
    int index = display ? capi::to_int<int>(display) : 0;
    owned modes = capi::check(PyList_New(0));
    int count = SDL_GetNumDisplayModes(index);
    if (count < 0) raise_error();
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode mode;
        // One unreadable mode is skipped, while a failure to count the modes raises above.
        if (SDL_GetDisplayMode(index, i, &mode) != 0) continue;
        owned size = pair(mode.w, mode.h);
        // SDL lists a size once for each refresh rate and pixel format, so 1920x1080 at 60 and at
        // 144 Hz gives one entry, kept where it first appears.
        if (!capi::contains(modes.get(), size.get())) capi::append(modes.get(), size.get());
    }
    return modes;
}

owned mode_ok(PyObject*, PyObject* args, PyObject* kwds) {
    auto [size, flags, depth] = capi::parse("mode_ok", args, kwds, {"size", "flags", "depth"}, 1);
    // The modes are tuples, and a list never equals a tuple in Python: [800, 600] must become
    // (800, 600) to be found.
    owned wanted = capi::check(PySequence_Tuple(size));
    // Called without arguments, so the answer is about the first display. flags and depth play no
    // part in it.
    owned modes = this_module.call_global("list_modes");
    return capi::py_bool(capi::contains(modes.get(), wanted.get()));
}

// Describes the first display's current mode and stores each value as a plain attribute of the
// object, which is also what info_repr prints. The values are a snapshot, and a later set_mode
// does not change them.
owned info_init(PyObject*, PyObject* self) {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) raise_error();
    SDL_PixelFormat* format = SDL_AllocFormat(mode.format);
    if (!format) raise_error();
    // Frees the format on every way out, including an exception thrown by one of the attribute
    // assignments below.
    struct format_guard {
        SDL_PixelFormat* f;
        ~format_guard() { SDL_FreeFormat(f); }
    } guard{format};
    auto set = [self](const char* name, const owned& value) { capi::setattr(self, name, value.get()); };
    set("bitsize", capi::py_int(format->BitsPerPixel));
    set("bytesize", capi::py_int(format->BytesPerPixel));
    set("masks",
        capi::tuple_of(static_cast<unsigned long>(format->Rmask), static_cast<unsigned long>(format->Gmask),
                       static_cast<unsigned long>(format->Bmask), static_cast<unsigned long>(format->Amask)));
    set("shifts", capi::tuple_of(format->Rshift, format->Gshift, format->Bshift, format->Ashift));
    set("losses", capi::tuple_of(format->Rloss, format->Gloss, format->Bloss, format->Aloss));
    // With a main window the current size is that of its drawing surface; otherwise it is the
    // desktop's. After a 640x480 set_mode on a 1920x1080 desktop, current_w is 640 if the surface
    // has that size.
    if (has_main_window()) {
        owned window = owned::borrow(main_object());
        owned surface = owned::borrow(as_window(window.get())->surface);
        owned size = capi::call_method(surface.get(), "get_size");
        auto [w, h] = capi::unpack<2>(size.get());
        set("current_w", w);
        set("current_h", h);
    } else {
        set("current_w", capi::py_int(mode.w));
        set("current_h", capi::py_int(mode.h));
    }
    set("refresh_rate", capi::py_int(mode.refresh_rate));
    set("hw", capi::py_bool(false));
    set("wm", capi::py_bool(true));
    set("video_mem", capi::py_int(268435456));
    for (const char* name : {"blit_hw", "blit_hw_CC", "blit_hw_A", "blit_sw", "blit_sw_CC", "blit_sw_A"})
        set(name, capi::py_bool(false));
    return capi::none();
}

// Formats the instance's dictionary, so attributes that script code adds later show up too.
owned info_repr(PyObject*, PyObject* self) {
    owned format = capi::py_str("<Info({!r})>");
    owned dict = capi::getattr(self, "__dict__");
    owned method = capi::getattr(format.get(), "format");
    return capi::call(method.get(), dict.get());
}

PyMethodDef info_methods[] = {capi::method<&info_init>("__init__"), capi::method<&info_repr>("__repr__"),
                              capi::end_of_methods};

// ------------------------------------------------------------ module

constexpr char list_modes_doc[] =
    "\n    Returns a list of possible display modes for the display `display`.\n"
    "\n    `depth` and `flags` are ignored.\n    ";
constexpr char mode_ok_doc[] = "\n    Returns true if size is in the result of list_modes().\n    ";

PyMethodDef module_methods[] = {
    capi::method<&hint>("hint"),
    capi::method<&get_hint>("_get_hint"),
    capi::method<&sdl_main_init>("sdl_main_init"),
    capi::method<&get_init>("get_init"),
    capi::method<&before_first_window>("_before_first_window"),
    capi::method<&set_mode>("set_mode"),
    capi::method<&module_get_surface>("get_surface"),
    capi::method<&get_window>("get_window"),
    capi::method<&module_flip>("flip"),
    capi::method<&module_update>("update"),
    capi::method<&get_driver>("get_driver"),
    capi::method<&module_get_wm_info>("get_wm_info"),
    capi::method<&get_num_video_displays>("get_num_video_displays"),
    capi::method<&list_modes>("list_modes", list_modes_doc),
    capi::method<&mode_ok>("mode_ok", mode_ok_doc),
    capi::method<&gl_reset_attributes>("gl_reset_attributes"),
    capi::method<&gl_set_attribute>("gl_set_attribute"),
    capi::method<&gl_get_attribute>("gl_get_attribute"),
    capi::method<&gl_load_library>("gl_load_library"),
    capi::method<&gl_unload_library>("gl_unload_library"),
    capi::method<&module_get_active>("get_active"),
    capi::method<&module_iconify>("iconify"),
    capi::method<&module_toggle_fullscreen>("toggle_fullscreen"),
    capi::method<&module_set_gamma>("set_gamma"),
    capi::method<&module_set_gamma_ramp>("set_gamma_ramp"),
    capi::method<&module_set_icon>("set_icon"),
    capi::method<&module_set_caption>("set_caption"),
    capi::method<&get_caption>("get_caption"),
    capi::method<&module_get_drawable_size>("get_drawable_size"),
    capi::method<&get_display_bounds>("get_display_bounds"),
    capi::method<&get_platform>("get_platform"),
    capi::end_of_methods,
};

// These two are not in module_methods; init_body hands them to the package's registration instead.
// They have static storage because a Python function object points at its definition and does not
// copy it.
PyMethodDef init_def = capi::method<&init>("init");
PyMethodDef quit_def = capi::method<&quit>("quit");

void set(PyObject* module, const char* name, owned value) { capi::add(module, name, std::move(value)); }

// The order matters. Binding comes first because global reads go through this_module, and the os
// module is stored before its environ is read for ios.
void init_body(PyObject* module) {
    this_module.bind(module);
    // None goes in before the address is published. has_main_window only compares with None, so a
    // null pointer would pass for a window. The released reference is the one main_window owns.
    main_window = reinterpret_cast<Window*>(capi::none().release());
    capi::publish(module, published::main_window, &main_window);
    capi::publish(module, published::PyWindow_AsWindow, &PyWindow_AsWindow);
    add_window_type(module);

    capi::import_type<Surface>("gorble_sdl2.surface", "Surface", surface_type, surface_vtable);
    rect_type = capi::import_type("gorble_sdl2.rect", "Rect", sizeof(Rect));
    capi::import_function(published::to_sdl_rect, to_sdl_rect);

    owned locals = capi::import_module("gorble_sdl2.locals");
    for (const char* name : {"SRCALPHA", "GL_SWAP_CONTROL"}) set(module, name, capi::import_from(locals.get(), name));
    set(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    set(module, "gorble_sdl2", capi::import_relative(module, "gorble_sdl2"));
    set(module, "os", capi::import_relative(module, "os"));

    owned environ = capi::getattr(this_module.global("os").get(), "environ");
    set(module, "ios", capi::py_bool(capi::contains(environ.get(), capi::py_str("GORBLE_IOS").get())));
    set(module, "_gorble_hints", capi::check(PyDict_New()));
    set(module, "main_done", capi::py_bool(false));
    set(module, "init_done", capi::py_bool(false));
    register_with_package(this_module, "gorble_sdl2.display", &init_def, "register_init");
    register_with_package(this_module, "gorble_sdl2.display", &quit_def, "register_quit");
    set(module, "_shown_first_window", capi::py_bool(false));
    // Both tuples are released on purpose: the globals own them for the life of the process, and
    // every set_mode and Window call shares them as defaults.
    default_position = pair(kUndefinedPosition, kUndefinedPosition).release();
    default_resolution = pair(0, 0).release();
    set(module, "default_icon", capi::none());
    set(module, "default_title", capi::py_str("gorble window"));
    set(module, "default_swap_control", capi::py_int(1));
    // An ordinary class whose two methods take self first, as Python's do.
    set(module, "Info",
        capi::make_class("gorble_sdl2.display", "Info", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)}, nullptr,
                         info_methods));
}

}  // namespace
}  // namespace gorble_sdl2::display_module

// Python 2 looks for a function named init plus the last part of the module's name when it imports
// the extension.
PyMODINIT_FUNC initdisplay() {
    namespace display = gorble_sdl2::display_module;
    capi::init_module("gorble_sdl2.display", display::module_methods, display::init_body);
}
