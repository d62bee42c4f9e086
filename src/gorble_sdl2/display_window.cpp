// gorble_sdl2.display's Window type: an SDL window with its drawing
// surface or GL context, made by Window() and set_mode, resized, presented
// and destroyed by script code.
#include "capi/gc_fields.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/display_module.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace gorble_sdl2::display_module {
namespace {

constexpr char kDestroyed[] = "Window has been destroyed.";
constexpr capi::pickle_refusal kNoPickling = capi::unconvertible("self.gl_context,self.window,self.window_surface");

Surface* as_surface(PyObject* o) { return reinterpret_cast<Surface*>(o); }

// The SDL window of a live Window; a destroyed one never reaches SDL.
SDL_Window* live(Window* self) {
    if (!self->window) raise_error(kDestroyed);
    return self->window;
}

SDL_Surface* sdl_surface_of(PyObject* surface) {
    return surface == Py_None ? nullptr : as_surface(surface)->sdl_surface;
}

void set_flags_getter(PyObject* surface, PyObject* getter) {
    if (surface == Py_None) return;
    capi::set_field(as_surface(surface)->window_flags_getter, getter);
}

// SDL frees the window's surface when it is fetched again after a resize
// and when the window goes: while a call draws on it or on a subsurface of
// it (a pinned Surface), neither may happen, and the change is refused
// before anything is done.
constexpr char kDrawnOn[] =
    "the window's surface is in use by a call drawing on it: the display mode cannot change, nor the window go, "
    "until that call returns";

// Whether a call has the window's surface, or a subsurface of it, pinned.
// Its subsurfaces are the ones the Surface type lists, which no script code
// can change.
bool drawn_on(Surface* s) {
    bool pinned = s->pins > 0;
    for_each_subsurface(s, [&](Surface* child, int, int) { pinned = pinned || child->pins > 0; });
    return pinned;
}

// A present runs without the interpreter lock, using the window and its
// surface: a change asked for meanwhile (from another thread) is refused
// as one under a drawing call is.
constexpr char kPresenting[] =
    "the window is being presented by a call: the display mode cannot change, nor the window go, until that call "
    "returns";

void refuse_while_presented(Window* self) { capi::refuse_if_pinned(self->presents, kPresenting); }

// SDL frees a window's surface when it is fetched again after a resize and
// when the window goes.  The Surface that wraps it, if script code still
// holds one, is first given a copy of its pixels to own, and its
// subsurfaces are moved onto the copy, so none points at freed memory.
//
// A change that lets the surface go is refused while a call draws on it,
// and before anything changes: everything is looked at and `checks` run,
// then the hold is taken at once (a wait for it lets other threads run, and
// all is looked at again).  From the checks to the end of `change` neither
// script code nor another thread runs, so nothing can begin to draw or
// present meanwhile; nor does anything raise under the hold, since making
// an exception can run a finaliser, which may blit and so wait for the hold
// this thread holds.  Once the surface is let go, the change goes through.
// `checks` may refuse, and run no script code where they pass; `change`
// makes SDL calls only.
template <class Checks, class Change>
void change_window(Window* self, Checks&& checks, Change&& change) {
    for (;;) {
        owned ref = self->surface_wrapper ? owned::borrow(self->surface_wrapper) : owned();
        PyObject* wrapper = ref ? PyWeakref_GET_OBJECT(ref.get()) : Py_None;
        owned held = owned::borrow(wrapper);
        Surface* s = wrapper != Py_None ? as_surface(wrapper) : nullptr;
        const bool surface_goes = s && s->is_window_surface && s->sdl_surface && s->sdl_surface == self->window_surface;
        checks();
        if (surface_goes && drawn_on(s)) capi::raise(PyExc_BufferError, kDrawnOn);
        SDL_Surface* copy = nullptr;
        bool copied = true;
        {
            // A conversion from the window's surface: see blit_state.  Other
            // threads that ran while this one waited for the hold may have
            // drawn on the surface or cut it anew.
            const capi::thread_hold_at_once hold(blit_state());
            if (!hold) continue;
            if (surface_goes) copied = (copy = exact_copy(s->sdl_surface)) != nullptr;
            if (copy) {
                for_each_subsurface(s, [copy](Surface* child, int x, int y) {
                    SDL_Surface* c = child->sdl_surface;
                    c->pixels = static_cast<Uint8*>(copy->pixels) + static_cast<std::ptrdiff_t>(y) * copy->pitch +
                        static_cast<std::ptrdiff_t>(x) * copy->format->BytesPerPixel;
                    c->pitch = copy->pitch;
                });
                s->sdl_surface = nullptr;
                s->is_window_surface = 0;
                s->owns_surface_pixels = 0;
            }
            if (copied) {
                Py_CLEAR(self->surface_wrapper);
                change();
            }
        }
        // SDL's own words, once the hold is let go: nothing has changed.
        if (!copied) raise_error();
        // Counting the copy's bytes may run script code: once the change is
        // made and the hold let go (no other thread runs before it).
        if (copy) surface_vtable->take_surface(s, copy);
        return;
    }
}

// Lets go of the window's surface, as a change of nothing.
void release_window_surface(Window* self) {
    const auto nothing = [] {};
    change_window(self, nothing, nothing);
}

// What fetching the window's surface came to.
enum class fetched { wrapped, unwrapped, failed, window_changed };

// Fetches SDL's surface of the window into `shell` (when it is one a
// Surface can wrap) under the hold: SDL frees the surface it made before
// (the window was resized) as it makes the next one.  Script code run as
// the last surface was let go, or other threads run while this one waited
// for the hold, may have destroyed the window, given it a GL context or
// wrapped a surface of it: then nothing is done here and the caller starts
// again.  From SDL_GetWindowSurface to recording the wrapper no script code
// runs.
fetched fetch_window_surface(Window* self, PyObject* shell, owned& ref) {
    const capi::thread_hold_at_once held(blit_state());
    if (!held || !self->window || self->gl_context || self->surface_wrapper) return fetched::window_changed;
    self->window_surface = SDL_GetWindowSurface(self->window);
    if (!self->window_surface) return fetched::failed;
    self->surface_thread = SDL_ThreadID();
    if (self->window_surface->format->BitsPerPixel != 32) return fetched::unwrapped;
    Surface* s = as_surface(shell);
    s->sdl_surface = self->window_surface;
    s->owns_surface_pixels = 0;
    s->is_window_surface = 1;
    self->surface_wrapper = ref.release();  // none was recorded: checked above
    return fetched::wrapped;
}

owned create_surface(Window* self) {
    PyObject* type = reinterpret_cast<PyObject*>(surface_type);
    // Made once, whichever pass uses it: a Surface dropped empty warns of a
    // leak.  A pass that finds no surface to wrap makes it a Surface of its
    // own size instead.  Until it is filled it is the window's own, and a
    // change refused before then (the window gone meanwhile, its surface
    // drawn on) drops it quietly, as a window surface goes.
    owned shell, ref;
    auto made = [&](int w, int h, PyObject* flags) {
        owned depth = capi::py_int(32);
        if (!shell) return capi::call(type, pair(w, h).get(), flags, depth.get());
        owned init = capi::getattr(type, "__init__");
        capi::call(init.get(), shell.get(), pair(w, h).get(), flags, depth.get());
        as_surface(shell.get())->is_window_surface = 0;  // a Surface of its own now
        return shell;
    };
    for (;;) {
        SDL_Window* window = live(self);
        owned getter = capi::getattr(as_object(self), "get_window_flags");
        owned surface;
        int w, h;
        if (self->gl_context) {
            SDL_GetWindowSize(window, &w, &h);
            surface = made(w, h, this_module.global("SRCALPHA").get());
        } else {
            // Every object is made before the window's surface is taken: any
            // allocation can run a finaliser that sets another mode, which
            // frees the surface taken and records a wrapper of its own.
            if (!shell) {
                shell = capi::call(type, capi::tuple_of());
                as_surface(shell.get())->is_window_surface = 1;
                ref = capi::check(PyWeakref_NewRef(shell.get(), nullptr));
            }
            release_window_surface(self);
            const fetched got = fetch_window_surface(self, shell.get(), ref);
            if (got == fetched::window_changed) continue;
            if (got == fetched::failed) raise_error();
            if (got == fetched::wrapped) {
                surface = shell;
            } else {
                SDL_GetWindowSize(live(self), &w, &h);
                surface = made(w, h, capi::py_int(0).get());
            }
        }
        set_flags_getter(surface.get(), getter.get());
        capi::set_field(self->surface, surface.get());
        return capi::none();
    }
}

// GL work runs on the thread whose context is current: the window and its
// context are changed only there, or another thread's drawing (and SDL's
// own set-up of the next window) would meet a context gone from under it.
void refuse_other_gl_thread(Window* self) {
    if (self->gl_context && self->gl_thread != SDL_ThreadID())
        capi::raise(PyExc_RuntimeError, "the window's GL context belongs to another thread");
}

// A present is GL work wherever GL shows the window: a GL window's swap,
// and a window whose surface SDL shows through a renderer of its own (its
// texture framebuffer), whose context is current on the thread that
// fetched the surface.  Elsewhere it would draw with a context current on
// another thread.
void refuse_present_off_its_thread(Window* self, SDL_Window* window) {
    if (self->gl_context) {
        refuse_other_gl_thread(self);
    } else if (SDL_GetWindowData(window, "_SDL_WindowTextureData") && self->surface_thread != SDL_ThreadID()) {
        capi::raise(PyExc_RuntimeError, "the window's GL context belongs to another thread");
    }
}

owned destroy(Window* self) {
    refuse_other_gl_thread(self);
    // A second destroy, or one of a Window that never opened, finds no
    // handles.  SDL frees the window's surface and icon with it: under the
    // hold, in the same change that lets the surface go.
    if (self->window) {
        change_window(
            self,
            [&] {
                refuse_other_gl_thread(self);
                refuse_while_presented(self);
            },
            [&] {
                // (Destroyed by another thread meanwhile: nothing is left.)
                if (!self->window) return;
                if (self->gl_context) {
                    SDL_GL_DeleteContext(self->gl_context);
                    self->gl_context = nullptr;
                }
                // SDL may have made the window GL itself (a texture
                // framebuffer): its load of the library is held before the
                // window lets it go.
                if (SDL_GetWindowFlags(self->window) & kWindowOpenGL) hold_gl_library();
                SDL_DestroyWindow(self->window);
                self->window = nullptr;
                self->window_surface = nullptr;
            });
    }
    if (self->gl_context) {
        SDL_GL_DeleteContext(self->gl_context);
        self->gl_context = nullptr;
    }
    // Letting go of the surface can run script code (a finaliser, a weak
    // reference's callback), which may set a mode on this very window and
    // fetch a new surface of it, which SDL_DestroyWindow would free under
    // its wrapper.  So the surface goes only once the SDL window is gone.
    owned dropped = owned::steal(std::exchange(self->surface, capi::none().release()));
    set_flags_getter(dropped.get(), Py_None);
    return capi::none();
}

// Keeps the window's context and a number for it in the window's data, or
// clears both once it has none: GL users tell the context from a later one
// made at the same address, and find it again to make it current
// (tavik/gles/context_mark.h).
void mark_context(Window* self) {
    static std::uintptr_t made = 0;
    void* serial = self->gl_context ? reinterpret_cast<void*>(++made) : nullptr;  // NOLINT(performance-no-int-to-ptr): a number, never followed
    SDL_SetWindowData(self->window, "gorble_sdl2.gl_context", self->gl_context);
    SDL_SetWindowData(self->window, "gorble_sdl2.gl_context_serial", serial);
}

// A GL context for the window; SDL's refusal raises.
void create_context(Window* self) {
    self->gl_context = SDL_GL_CreateContext(self->window);
    if (!self->gl_context) raise_error();
    self->gl_thread = SDL_ThreadID();
    mark_context(self);
}

// The requested size, where (0, 0) means the whole screen: on this platform
// the bounds of the first display.
void whole_screen(int& w, int& h) {
    if (w != 0 || h != 0) return;
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
        w = bounds.w;
        h = bounds.h;
    }
}

int window_init(PyObject* object, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        Window* self = as_window(object);
        auto [title, resolution, flags, depth, pos] =
            capi::parse("__init__", args, kwds, {"title", "resolution", "flags", "depth", "pos"},
                        capi::defaults(default_resolution, 0, Py_None, default_position));
        // A second construction would drop the open SDL window and GL
        // context without releasing them.
        if (self->window) raise_error("This Window is open: destroy it before __init__ runs again.");
        owned flags_value = flags.held();

        owned title_bytes = utf8_bytes(title);
        owned before = this_module.global("_before_first_window");
        capi::call(before.get());
        self->creation_flags = capi::to_int<std::uint32_t>(flags_value.get(), "uint32_t");

        owned get_hint = this_module.global("_get_hint");
        owned hint = capi::call(get_hint.get(), capi::py_str("GORBLE_SDL2_AVOID_GL").get(), capi::py_str("0").get());
        owned avoid = capi::call(reinterpret_cast<PyObject*>(&PyInt_Type), hint.get());
        Uint32 gl_flag = capi::truth(avoid.get()) ? 0 : kWindowOpenGL;

        auto item = [](PyObject* sequence, Py_ssize_t i) {
            owned value = capi::item(sequence, i);
            return capi::to_int<int>(value.get());
        };
        int x = item(pos, 0), y = item(pos, 1);
        int w = item(resolution, 0), h = item(resolution, 1);
        owned mask_value = capi::bit_or(flags_value.get(), capi::py_int(gl_flag).get());
        Uint32 mask = capi::to_int<std::uint32_t>(mask_value.get(), "uint32_t");
        whole_screen(w, h);

        // SDL would start video on its own for the first window, outside its
        // count of users: a later init would then start it again and free
        // every window made so far.  Counted here, with the GL defaults in
        // place before the window picks its GL configuration.
        if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) prefer_gles();
        if (mask & kWindowOpenGL) before_gl_load(nullptr);
        self->window = SDL_CreateWindow(c_string(title_bytes), x, y, w, h, mask);
        if (!self->window) raise_error();
        if (mask & kWindowOpenGL) hold_gl_library();

        try {
            if (self->creation_flags & kWindowOpenGL) {
                create_context(self);
                if (!capi::truth(this_module.global("ios").get())) {
                    int interval = capi::to_int<int>(this_module.global("default_swap_control").get());
                    if (SDL_GL_SetSwapInterval(interval) != 0) SDL_GL_SetSwapInterval(-interval);
                }
            }
            capi::call_method(object, "create_surface");
        } catch (const capi::python_error&) {
            {
                capi::keep_exception kept;
                try {
                    capi::call_method(object, "destroy");
                } catch (const capi::python_error&) {
                    // A failed clean-up is the failure the caller hears of.
                    kept.drop();
                    throw;
                }
            }
            throw;
        }
    });
}

constexpr PyObject* Window::*const window_references[] = {&Window::surface};
using window_gc = capi::gc_fields<Window, window_references, &Window::weakreflist>;

PyObject* window_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Window>(type, [](Window* self) { window_gc::set_none(self); });
}

// Only the references go: the SDL window and context belong to destroy
// alone.  The weak reference to the surface wrapper is null while unset.
void window_dealloc(PyObject* object) noexcept {
    window_gc::dealloc_with(object, [object] { Py_CLEAR(as_window(object)->surface_wrapper); });
}

owned resize(Window* self, PyObject* args, PyObject* kwds) {
    auto [size_arg, opengl, fullscreen] = capi::parse("resize", args, kwds, {"size", "opengl", "fullscreen"}, 1);
    PyObject* size = size_arg;  // a lambda below reads it: no structured binding there
    SDL_Window* window = live(self);
    refuse_other_gl_thread(self);
    owned fullscreen_value;
    if (!fullscreen || fullscreen == Py_None)
        fullscreen_value = capi::py_int(SDL_GetWindowFlags(window) & kFullscreenMask);
    else fullscreen_value = owned::borrow(fullscreen);
    const bool want_gl = opengl && capi::truth(opengl);
    const bool want_full = capi::truth(fullscreen_value.get());
    // Script code (the conversions) runs before anything changes, and
    // before the checks: from them to the window's new size no other call
    // can begin.  The size is looked at only when the window is not to fill
    // the screen.
    bool sized = false;
    int width = 0, height = 0;
    auto read_size = [&] {
        auto [w, h] = capi::unpack<2>(size);
        width = capi::to_int<int>(w.get());
        height = capi::to_int<int>(h.get());
        sized = true;
    };
    if (!want_full) read_size();
    auto set_size = [&] {
        int present_w, present_h;
        SDL_GetWindowSize(window, &present_w, &present_h);
        if (present_w != width || present_h != height) SDL_SetWindowSize(window, width, height);
    };
    const auto checks = [&] {
        window = live(self);
        refuse_other_gl_thread(self);
        refuse_while_presented(self);
    };
    bool full = false;
    change_window(self, checks, [&] {
        if (self->gl_context && !want_gl) {
            SDL_GL_DeleteContext(self->gl_context);
            self->gl_context = nullptr;
            mark_context(self);
        }
        full = want_full && SDL_SetWindowFullscreen(window, kFullscreenMask) == 0;
        if (!full) SDL_SetWindowFullscreen(window, 0);
        if (!full && sized) set_size();
    });
    // The screen could not be filled: the size is read now, and its script
    // code may have changed the window again, so it is set as a change of
    // its own, looked at afresh.
    if (!full && !sized) {
        read_size();
        change_window(self, checks, set_size);
    }
    set_flags_getter(self->surface, Py_None);
    if (want_gl && !self->gl_context) create_context(self);
    capi::call_method(as_object(self), "create_surface");
    return capi::none();
}

Uint32 window_flags(Window* self) {
    Uint32 flags = SDL_GetWindowFlags(live(self));
    return self->gl_context ? flags | kWindowOpenGL : flags & ~kWindowOpenGL;
}

owned get_window_flags(Window* self) { return capi::py_int(window_flags(self)); }

owned proxy_window_surface(Window* self) {
    live(self);
    const capi::thread_hold blitting(blit_state());
    SDL_UpperBlit(sdl_surface_of(self->surface), nullptr, self->window_surface, nullptr);
    return capi::none();
}

owned flip(Window* self) {
    live(self);
    if (!self->gl_context && sdl_surface_of(self->surface) != self->window_surface)
        capi::call_method(as_object(self), "proxy_window_surface");
    // Read after the script code above; pinned until SDL is done with it.
    SDL_Window* window = live(self);
    refuse_present_off_its_thread(self, window);
    const bool swap = self->gl_context != nullptr;
    const capi::pin presenting(as_object(self), self->presents);
    {
        capi::without_gil unlocked;
        if (swap) SDL_GL_SwapWindow(window);
        else SDL_UpdateWindowSurface(window);
    }
    return capi::none();
}

owned window_get_surface(Window* self) { return owned::borrow(self->surface); }

owned update(Window* self, PyObject* args, PyObject* kwds) {
    auto [rectangles] = capi::parse("update", args, kwds, {"rectangles"}, 0);
    if (!rectangles || rectangles == Py_None) {
        capi::call_method(as_object(self), "flip");
        return capi::none();
    }
    live(self);
    if (sdl_surface_of(self->surface) != self->window_surface)
        capi::call_method(as_object(self), "proxy_window_surface");
    owned list = PyList_Check(rectangles) ? owned::borrow(rectangles) : capi::list_of(rectangles.get());
    const Py_ssize_t n = PyList_GET_SIZE(list.get());
    std::vector<SDL_Rect> rects;
    try {
        rects.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        capi::raise(PyExc_MemoryError, "Couldn't allocate rectangles.");
    }
    // to_sdl_rect may run script code that changes the list: never fill
    // more slots than were allocated, nor read past the list's end.
    int filled = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()) && filled < n; i++) {
        owned entry = owned::borrow(PyList_GET_ITEM(list.get(), i));
        if (entry.is_none()) continue;
        if (to_sdl_rect(entry.get(), &rects[filled], nullptr) != 0) capi::fail();
        filled++;
    }
    SDL_Window* window = live(self);  // the conversions may have destroyed it
    refuse_present_off_its_thread(self, window);
    SDL_UpdateWindowSurfaceRects(window, rects.data(), filled);
    return capi::none();
}

owned get_wm_info(Window*) { return capi::check(PyDict_New()); }

owned get_active(Window* self) {
    Uint32 flags = SDL_GetWindowFlags(live(self));
    return capi::py_bool(!(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)));
}

owned iconify(Window* self) {
    SDL_MinimizeWindow(live(self));
    return capi::py_bool(true);
}

owned toggle_fullscreen(Window* self) {
    SDL_Window* window = live(self);
    refuse_while_presented(self);
    Uint32 target = (SDL_GetWindowFlags(window) & kFullscreenMask) ? 0 : kFullscreenMask;
    if (SDL_SetWindowFullscreen(window, target) != 0) raise_error();
    return capi::py_bool(true);
}

using Ramp = Uint16[256];

owned set_ramps(Window* self, const Ramp& red, const Ramp& green, const Ramp& blue) {
    return capi::py_bool(SDL_SetWindowGammaRamp(live(self), red, green, blue) == 0);
}

owned set_gamma(Window* self, PyObject* args, PyObject* kwds) {
    auto [red, green, blue] = capi::parse("set_gamma", args, kwds, {"red", "green", "blue"}, 1);
    if (!green || green == Py_None) green = red;
    if (!blue || blue == Py_None) blue = red;
    float r = capi::to_float(red), g = capi::to_float(green), b = capi::to_float(blue);
    Ramp red_ramp, green_ramp, blue_ramp;
    SDL_CalculateGammaRamp(r, red_ramp);
    SDL_CalculateGammaRamp(g, green_ramp);
    SDL_CalculateGammaRamp(b, blue_ramp);
    return set_ramps(self, red_ramp, green_ramp, blue_ramp);
}

owned set_gamma_ramp(Window* self, PyObject* args, PyObject* kwds) {
    auto [red, green, blue] = capi::parse("set_gamma_ramp", args, kwds, {"red", "green", "blue"});
    Ramp red_ramp, green_ramp, blue_ramp;
    auto entry = [](PyObject* ramp, int i) {
        owned value = capi::item(ramp, i);
        return capi::to_int<Uint16>(value.get(), "uint16_t");
    };
    for (int i = 0; i < 256; i++) {
        red_ramp[i] = entry(red, i);
        green_ramp[i] = entry(green, i);
        blue_ramp[i] = entry(blue, i);
    }
    return set_ramps(self, red_ramp, green_ramp, blue_ramp);
}

// None passes the type test of the interface but names no icon: refused,
// as is an empty Surface.
owned set_icon(Window* self, PyObject* surface) {
    const surface_pin pin = pinned_surface(surface, "surface", surface_type);
    live(self);
    // SDL keeps a converted copy of the icon (and frees the last one).  The
    // wait for the hold lets other threads run: the window is read after it,
    // and one destroyed meanwhile is refused as before.
    {
        const capi::thread_hold held(blit_state());
        if (self->window) SDL_SetWindowIcon(self->window, pin.get());
    }
    live(self);
    return capi::none();
}

owned set_caption(Window* self, PyObject* title) {
    owned text = PyUnicode_Check(title) ? capi::check(PyUnicode_AsUTF8String(title)) : owned::borrow(title);
    const char* caption = c_string(text);
    SDL_SetWindowTitle(live(self), caption);
    return capi::none();
}

owned get_drawable_size(Window* self) {
    int w, h;
    SDL_GL_GetDrawableSize(live(self), &w, &h);
    return pair(w, h);
}

PyMethodDef window_methods[] = {
    capi::method<&create_surface>("create_surface"),
    capi::method<&destroy>("destroy"),
    capi::method<&resize>("resize"),
    capi::method<&get_window_flags>("get_window_flags"),
    capi::method<&proxy_window_surface>("proxy_window_surface"),
    capi::method<&flip>("flip"),
    capi::method<&window_get_surface>("get_surface"),
    capi::method<&update>("update"),
    capi::method<&get_wm_info>("get_wm_info"),
    capi::method<&get_active>("get_active"),
    capi::method<&iconify>("iconify"),
    capi::method<&toggle_fullscreen>("toggle_fullscreen"),
    capi::method<&set_gamma>("set_gamma"),
    capi::method<&set_gamma_ramp>("set_gamma_ramp"),
    capi::method<&set_icon>("set_icon"),
    capi::method<&set_caption>("set_caption"),
    capi::method<&get_drawable_size>("get_drawable_size"),
    capi::refuse_reduce<kNoPickling>(),
    capi::refuse_setstate<kNoPickling>(),
    capi::end_of_methods,
};

const capi::field window_fields[] = {
    capi::member<&Window::surface, capi::instance_of<surface_type>>("surface"),
};

}  // namespace

PyTypeObject WindowType = {
    CAPI_TYPE_HEAD,
    .tp_name = "gorble_sdl2.display.Window",
    .tp_basicsize = sizeof(Window),
    .tp_dealloc = window_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = window_gc::traverse,
    .tp_clear = window_gc::clear,
    .tp_weaklistoffset = offsetof(Window, weakreflist),
    .tp_init = window_init,
    .tp_new = window_new,
};

// ------------------------------------------------------------ published

SDL_Window* PyWindow_AsWindow(PyObject* window) noexcept {
    if (window == Py_None) window = main_object();
    if (window == Py_None) return nullptr;
    return as_window(window)->window;
}

void add_window_type(PyObject* module) {
    capi::add_type(module, "Window", &WindowType, {.methods = window_methods, .fields = window_fields});
}

}  // namespace gorble_sdl2::display_module
