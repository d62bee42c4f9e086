// gorble_sdl2.event's queue: SDL's queue drained into event_queue under
// the module's `lock`, the functions that take, test and post events, and
// the filters that block and allow event types.  A posted event travels in
// SDL's queue with a reference of its own, which every way out of SDL's
// queue gives back.
#include "src/gorble_sdl2/event_module.h"

#include <cstring>
#include <utility>
#include <vector>

namespace gorble_sdl2::event_module {
namespace {

constexpr char kNotAnEvent[] = "event.post must be called with an Event.";

// Runs `body` inside `with lock:`, lock looked up by name.  The lock is
// left on every way out, given the passing exception as a with statement
// gives it.
template <class F>
auto under_lock(F&& body) -> decltype(body()) {
    owned lock = this_module.global("lock");
    owned exit = capi::getattr(lock.get(), "__exit__");
    capi::call_method(lock.get(), "__enter__");
    decltype(body()) result;
    try {
        result = body();
    } catch (...) {
        capi::translate_exception();
        capi::fetched_exception passing(capi::fetched_exception::normalised);
        capi::call(exit.get(), passing.type(), passing.value(), passing.traceback());
        passing.raise();
    }
    owned none = capi::none();
    capi::call(exit.get(), none.get(), none.get(), none.get());
    return result;
}

// One event at a time.  SDL_PollEvent is not used: it marks the end of a
// poll cycle in SDL's queue, and a cycle cut short by a failed conversion
// would hide the events behind that mark from the next pump.
bool next_sdl_event(SDL_Event& e) { return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1; }

// Converts what SDL holds when the pump starts, and no more: timers (or a
// conversion's own script code) can queue events faster than they are
// converted, and a pump that waited for an empty queue would never end.
// Later events stay in SDL's queue, in order, for the next pump.
owned poll_sdl() {
    return under_lock([] {
        SDL_PumpEvents();
        int pending = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_Event e;
        for (int i = 0; i < pending && next_sdl_event(e); i++) {
            owned event = make_event(e);
            capi::append(event_queue, event.get());
        }
        return capi::none();
    });
}

// The first queued event, removed; null when the queue is empty.
owned take_first() {
    if (PyList_GET_SIZE(event_queue) == 0) return owned();
    owned first = owned::borrow(PyList_GET_ITEM(event_queue, 0));
    capi::check_status(PyList_SetSlice(event_queue, 0, 1, nullptr));
    return first;
}

// ------------------------------------------------------------ queue operations

owned kinds_of(PyObject* t) { return is_integer(t) ? capi::tuple_of(t) : owned::borrow(t); }

bool matches(PyObject* event, PyObject* kinds) {
    owned type = capi::getattr(event, "_type");
    return capi::contains(kinds, type.get());
}

// The matching events leave the queue; the rest stay in their order.  The
// tests may run script code, so the list walked is held and re-measured.
owned get_events(PyObject* t) {
    owned kinds = is_integer(t) ? capi::list_of(t) : owned::borrow(t);
    owned queue = owned::borrow(event_queue);
    owned taken = capi::check(PyList_New(0));
    owned kept = capi::check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queue.get()); i++) {
        owned event = owned::borrow(PyList_GET_ITEM(queue.get(), i));
        PyObject* into = matches(event.get(), kinds.get()) ? taken.get() : kept.get();
        capi::append(into, event.get());
    }
    replace_queue(std::move(kept));
    return taken;
}

// A failing test is reported, not raised: the answer is then false.
bool has_event(PyObject* kinds) {
    bool found = false;
    capi::report_failure(
        "gorble_sdl2.event.has_event",
        [&] {
            owned queue = owned::borrow(event_queue);
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queue.get()) && !found; i++) {
                owned event = owned::borrow(PyList_GET_ITEM(queue.get(), i));
                found = matches(event.get(), kinds);
            }
        },
        capi::unraisable::printed);
    return found;
}

bool blocked(PyObject* t) { return SDL_EventState(to_uint32(t), SDL_QUERY) == SDL_IGNORE; }

// SDL_EventState(type, state), keeping the references of posted records:
// ignoring a type flushes its records from SDL's queue, and a posted record
// carries a reference that only its reader gives back.  They are taken out
// first and released once the type is ignored, so that a finaliser that
// posts again finds it blocked.
void set_event_state(Uint32 type, int state) {
    std::vector<owned> dropped;
    if (type == kPostedEvent && state == SDL_IGNORE) {
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, kPostedEvent, kPostedEvent) == 1)
            if (e.user.data1) dropped.push_back(owned::steal(static_cast<PyObject*>(e.user.data1)));
    }
    SDL_EventState(type, state);
}

void switch_types(PyObject* t, int state) {
    if (capi::compare(t, Py_None, Py_EQ)) {
        // None switches every named type the other way.
        owned names = this_module.global("event_names");
        capi::iterate keys(names.get());
        int other = state == SDL_IGNORE ? SDL_ENABLE : SDL_IGNORE;
        for (owned key : keys) set_event_state(to_uint32(key.get()), other);
        return;
    }
    if (is_integer(t)) {
        set_event_state(to_uint32(t), state);
        return;
    }
    for (owned item : capi::iterate(t)) set_event_state(to_uint32(item.get()), state);
}

}  // namespace

// ------------------------------------------------------------ module functions

owned pump(PyObject*) { return under_lock(poll_sdl); }

owned get(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("get", args, kwds, {"t"}, 0);
    return under_lock([t = t] {
        poll_sdl();
        if (!t || t == Py_None) {
            owned all = owned::borrow(event_queue);
            replace_queue(capi::check(PyList_New(0)));
            return all;
        }
        return get_events(kinds_of(t).get());
    });
}

owned poll(PyObject*) {
    return under_lock([] {
        poll_sdl();
        owned first = take_first();
        return first ? first : this_module.global("NOEVENT_EVENT");
    });
}

// SDL is waited on with neither the module lock nor the interpreter lock
// held; the waited-for event never enters the queue.
owned wait(PyObject*) {
    owned queued = under_lock([] {
        poll_sdl();
        return take_first();
    });
    if (queued) return queued;
    SDL_Event e;
    int delivered;
    {
        capi::without_gil unlocked;
        delivered = SDL_WaitEvent(&e);
    }
    if (!delivered) return this_module.global("NOEVENT_EVENT");
    return make_event(e);
}

owned peek(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("peek", args, kwds, {"t"}, 0);
    return under_lock([t = t] {
        poll_sdl();
        if (!t || t == Py_None) return capi::py_bool(PyList_GET_SIZE(event_queue) > 0);
        return capi::py_bool(has_event(kinds_of(t).get()));
    });
}

owned clear(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("clear", args, kwds, {"t"}, capi::defaults(Py_None));
    owned get_function = this_module.global("get");
    capi::call(get_function.get(), t);
    return capi::none();
}

owned get_blocked(PyObject*, PyObject* t) { return capi::py_bool(blocked(t)); }

// A posted object travels with one reference of its own, given back when
// SDL does not take the event.  The blocked test goes through the module's
// get_blocked, so that script code rebinding it decides what is posted.
owned post(PyObject*, PyObject* e) {
    owned event_type = this_module.global("EventType");
    if (!capi::check_status(PyObject_IsInstance(e, event_type.get()))) raise_error(kNotAnEvent);
    owned get_blocked_function = this_module.global("get_blocked");
    owned is_blocked = capi::call(get_blocked_function.get(), capi::getattr(e, "type").get());
    if (capi::truth(is_blocked.get())) return capi::none();
    SDL_Event record;
    std::memset(&record, 0, sizeof record);
    record.type = kPostedEvent;
    record.user.data1 = e;
    Py_INCREF(e);
    int pushed = SDL_PushEvent(&record);
    if (pushed != 1) {
        Py_DECREF(e);
        if (pushed < 0) raise_error();
    }
    return capi::none();
}

owned copy_event_queue(PyObject*) { return capi::check(PyList_GetSlice(event_queue, 0, PyList_GET_SIZE(event_queue))); }

owned set_blocked(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("set_blocked", args, kwds, {"t"}, capi::defaults(Py_None));
    switch_types(t, SDL_IGNORE);
    return capi::none();
}

owned set_allowed(PyObject*, PyObject* args, PyObject* kwds) {
    auto [t] = capi::parse("set_allowed", args, kwds, {"t"}, capi::defaults(Py_None));
    switch_types(t, SDL_ENABLE);
    return capi::none();
}

}  // namespace gorble_sdl2::event_module
