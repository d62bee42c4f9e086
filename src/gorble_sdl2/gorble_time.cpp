// gorble_sdl2.gorble_time: SDL's millisecond tick count, waits that let
// other Python threads run, periodic timers that post events, and Clock,
// which paces and measures frames.
#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace gorble_sdl2 {
namespace {

using capi::owned;

constexpr char kModuleName[] = "gorble_sdl2.gorble_time";
constexpr int kFrameHistory = 10;

capi::module_handle this_module;

// Event id (as script code gave it) to its cell: the SDL timer running for
// it, or 0.  Private to the module: script code never reaches it.
PyObject* event_timer_ids;

// A cell is a capsule over the timer's id, so that a call holds on to its
// entry across the script code its conversions run, and changes the id with
// none running.  A cell that leaves the table (quit's clear, or an entry
// that a call re-entered from a hash replaced) removes its timer as it
// goes: no timer outlives the entry through which it can be stopped.
constexpr char kTimerCell[] = "gorble_sdl2.gorble_time.timer";

SDL_TimerID& timer_of(PyObject* cell) { return *static_cast<SDL_TimerID*>(capi::capsule_pointer(cell, kTimerCell)); }

void stop_timer(SDL_TimerID& timer) {
    if (timer != 0) SDL_RemoveTimer(timer);
    timer = 0;
}

void drop_cell(PyObject* cell) {
    SDL_TimerID* timer = &timer_of(cell);
    stop_timer(*timer);
    delete timer;
}

// The cell of an event id, made (with no timer) if it has none.
owned timer_cell(PyObject* eventid) {
    if (owned cell = capi::subscript_or_null(event_timer_ids, eventid)) return cell;
    auto timer = std::make_unique<SDL_TimerID>(0);
    owned cell = capi::capsule(timer.get(), kTimerCell, drop_cell);
    timer.release();  // the cell's own now: drop_cell frees it
    capi::set_dict_item(event_timer_ids, eventid, cell.get());
    return cell;
}

owned init(PyObject*) {
    sdl_main_init(this_module);
    if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) raise_binding_error(this_module);
    return capi::none();
}

// Quitting ends every timer; their ids are forgotten with them, since SDL
// may hand the same ids out again to later timers.  A timer added before any
// init started SDL's timer thread uncounted, which the quit leaves running:
// clearing the table removes each timer itself (the ids of timers that the
// quit already ended are ignored).
owned quit(PyObject*) {
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    if (!SDL_WasInit(SDL_INIT_TIMER)) PyDict_Clear(event_timer_ids);
    return capi::none();
}

owned get_ticks(PyObject*) { return capi::py_int(SDL_GetTicks()); }

// A negative count waits no time: SDL's count is unsigned, and a negative
// one would otherwise sleep for about 49 days.
owned wait(PyObject*, PyObject* milliseconds) {
    int count = capi::to_int<int>(milliseconds);
    Uint32 start = SDL_GetTicks();
    {
        capi::without_gil unlocked;
        SDL_Delay(count < 0 ? 0 : static_cast<Uint32>(count));
    }
    return capi::py_int(static_cast<Uint32>(SDL_GetTicks() - start));
}

owned delay(PyObject*, PyObject* milliseconds) {
    owned wait_function = this_module.global("wait");
    return capi::call(wait_function.get(), milliseconds);
}

// Runs on SDL's timer thread: no Python, no allocation, one queue insertion.
// The event id travels in the parameter, so nothing is shared.
Uint32 timer_callback(Uint32 interval, void* param) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = static_cast<Uint32>(reinterpret_cast<std::uintptr_t>(param));
    SDL_PushEvent(&e);
    return interval;
}

// Everything that can run script code (the id's hash and equality, the
// period's comparison and conversions) comes before the timer is touched:
// a timer added before such code ran could be lost to a failure or to a
// call it makes.  One lookup: an id whose hash changes between two would be
// found by the first and missed by the second.
owned set_timer(PyObject*, PyObject* args, PyObject* kwds) {
    auto [eventid, milliseconds] = capi::parse("set_timer", args, kwds, {"eventid", "milliseconds"});
    owned cell = timer_cell(eventid);
    bool start = false;
    Uint32 interval = 0;
    int id = 0;
    try {
        owned zero = capi::py_int(0);
        start = capi::compare(milliseconds, zero.get(), Py_GT);
        if (start) {
            interval = capi::to_int<std::uint32_t>(milliseconds, "uint32_t");
            id = capi::to_int<int>(eventid);
            // Only user events carry nothing SDL reads through: another
            // type's record holds pointers SDL would follow.
            if (id < SDL_USEREVENT || id > SDL_LASTEVENT)
                capi::raise(PyExc_ValueError, "eventid must be a user event type (0x8000 to 0xFFFF)");
        }
    } catch (...) {
        // A call that fails leaves the id with no timer running.
        stop_timer(timer_of(cell.get()));
        throw;
    }
    SDL_TimerID& timer = timer_of(cell.get());
    stop_timer(timer);
    if (start) {
        // The event id rides in SDL's opaque timer argument, never dereferenced.
        void* param = reinterpret_cast<void*>(static_cast<std::intptr_t>(id));  // NOLINT(performance-no-int-to-ptr)
        timer = SDL_AddTimer(interval, timer_callback, param);
        if (timer == 0) raise_binding_error(this_module);
    }
    return capi::none();
}

// ------------------------------------------------------------ Clock

// The tick count read as a signed 32-bit number.
owned signed_ticks() { return capi::py_int(static_cast<std::int32_t>(SDL_GetTicks())); }

owned clock_init(PyObject*, PyObject* self) {
    capi::setattr(self, "last", capi::py_int(SDL_GetTicks()).get());
    capi::setattr(self, "last_frames", capi::check(PyList_New(0)).get());
    capi::setattr(self, "frametime", capi::py_int(0).get());
    capi::setattr(self, "raw_frametime", capi::py_int(0).get());
    return capi::none();
}

// Frames are measured from where the previous tick returned, so that the
// time slept here belongs to the frame it pads.  The padding goes through
// the module's delay, which lets other threads run: a spin would take the
// core the game itself needs.
owned tick(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, framerate_arg] = capi::parse("tick", args, kwds, {"self", "framerate"}, 1);
    owned framerate = framerate_arg ? owned::borrow(framerate_arg) : capi::py_int(0);

    owned now = signed_ticks();
    owned raw = capi::subtract(now.get(), capi::getattr(self, "last").get());
    capi::setattr(self, "raw_frametime", raw.get());
    owned frames = capi::getattr(self, "last_frames");
    owned zero = capi::py_int(0);
    while (capi::length(frames.get()) >= kFrameHistory) capi::call_method(frames.get(), "pop", zero.get());

    if (capi::compare(framerate.get(), zero.get(), Py_EQ)) {
        capi::setattr(self, "last", now.get());
        capi::call_method(frames.get(), "append", raw.get());
        return raw;
    }

    owned per_frame = capi::divide(capi::py_float(1.0).get(), framerate.get());
    owned scaled = capi::multiply(per_frame.get(), capi::py_int(1000).get());
    owned duration = capi::py_int(capi::to_int<int>(scaled.get()));
    if (capi::compare(raw.get(), duration.get(), Py_LT)) {
        owned rest = capi::subtract(duration.get(), raw.get());
        capi::call(this_module.global("delay").get(), rest.get());
    }

    now = signed_ticks();
    owned frametime = capi::subtract(now.get(), capi::getattr(self, "last").get());
    capi::setattr(self, "frametime", frametime.get());
    capi::setattr(self, "last", now.get());
    capi::call_method(frames.get(), "append", frametime.get());
    return frametime;
}

owned tick_busy_loop(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, framerate] = capi::parse("tick_busy_loop", args, kwds, {"self", "framerate"}, capi::defaults(0));
    owned tick_method = capi::getattr(self, "tick");
    return capi::call(tick_method.get(), framerate);
}

owned get_time(PyObject*, PyObject* self) { return capi::getattr(self, "frametime"); }

owned get_rawtime(PyObject*, PyObject* self) { return capi::getattr(self, "raw_frametime"); }

// The average in single precision, as the frame rate has always been
// reported; an empty history is 0/0 and gives the int 0.
owned get_fps(PyObject*, PyObject* self) {
    owned frames = capi::getattr(self, "last_frames");
    owned total = capi::call(capi::builtin("sum").get(), frames.get());
    int total_time = capi::to_int<int>(total.get());
    double count = static_cast<double>(capi::length(frames.get()));
    float average_time = static_cast<float>(total_time / 1000.0 / count);
    float average_fps = 1.0f / average_time;
    owned fps = capi::py_float(average_fps);
    owned isnan = capi::getattr(this_module.global("math").get(), "isnan");
    if (capi::truth(capi::call(isnan.get(), fps.get()).get())) return capi::py_int(0);
    return fps;
}

PyMethodDef clock_methods[] = {
    capi::method<&clock_init>("__init__"),
    capi::method<&tick>("tick"),
    capi::method<&tick_busy_loop>("tick_busy_loop"),
    capi::method<&get_time>("get_time"),
    capi::method<&get_rawtime>("get_rawtime"),
    capi::method<&get_fps>("get_fps"),
    capi::end_of_methods,
};

// ------------------------------------------------------------ module

PyMethodDef module_methods[] = {
    capi::method<&get_ticks>("get_ticks"), capi::method<&wait>("wait"), capi::method<&delay>("delay"),
    capi::method<&set_timer>("set_timer"), capi::end_of_methods,
};

PyMethodDef init_def = capi::method<&init>("init");
PyMethodDef quit_def = capi::method<&quit>("quit");

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add(module, "math", capi::import_relative(module, "math"));
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    capi::add(module, "gorble_sdl2", capi::import_relative(module, "gorble_sdl2"));
    register_with_package(this_module, kModuleName, &init_def, "register_init");
    register_with_package(this_module, kModuleName, &quit_def, "register_quit");

    owned timers = capi::check(PyDict_New());
    Py_XDECREF(event_timer_ids);
    event_timer_ids = timers.release();

    capi::add(module, "Clock", capi::make_class(kModuleName, "Clock", {}, nullptr, clock_methods));
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initgorble_time() {
    capi::init_module("gorble_sdl2.gorble_time", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
