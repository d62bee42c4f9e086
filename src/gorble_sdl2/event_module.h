// What the sources of gorble_sdl2.event share: the module's native state,
// the lookups that reach its namespace at each use, and what each part
// offers the others.  event.cpp makes the module and holds its state;
// event_type.cpp makes EventType; event_convert.cpp turns SDL's events into
// event objects; event_queue.cpp holds the queue, posting and the filters.
#pragma once

#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"

#include <SDL.h>

#include <initializer_list>
#include <utility>

namespace gorble_sdl2::event_module {

using capi::owned;

constexpr char kModuleName[] = "gorble_sdl2.event";

// The SDL event type that carries a posted event object in data1, with the
// reference post took for it.
constexpr Uint32 kPostedEvent = 0xFFFB;

extern capi::module_handle this_module;

// The events script code has not taken yet, oldest first; always a list.
extern PyObject* event_queue;

// Whether the wheel is reported as presses of buttons 4 and 5.
extern int mousewheel_buttons;

// A module of the package.
owned package_module(const char* name);

// The binding's error, reached through the package when it is raised.
[[noreturn]] void raise_error(const char* message = nullptr);

bool is_integer(PyObject* o);
Uint32 to_uint32(PyObject* o);

// Puts `queue` in place of event_queue.
void replace_queue(owned queue);

// event_type.cpp: an EventType(type, **attributes), through the class the
// module's EventType names at this moment; and the class itself.
using attribute = std::pair<const char*, owned>;
owned new_event(PyObject* type, std::initializer_list<attribute> attributes);
owned new_event(Uint32 type, std::initializer_list<attribute> attributes);
owned make_event_type();

// event_convert.cpp: the event object of one SDL event.
owned make_event(const SDL_Event& e);

// event_queue.cpp: the module functions on the queue and the filters.
owned pump(PyObject*);
owned get(PyObject*, PyObject* args, PyObject* kwds);
owned poll(PyObject*);
owned wait(PyObject*);
owned peek(PyObject*, PyObject* args, PyObject* kwds);
owned clear(PyObject*, PyObject* args, PyObject* kwds);
owned get_blocked(PyObject*, PyObject* t);
owned post(PyObject*, PyObject* e);
owned copy_event_queue(PyObject*);
owned set_blocked(PyObject*, PyObject* args, PyObject* kwds);
owned set_allowed(PyObject*, PyObject* args, PyObject* kwds);

}  // namespace gorble_sdl2::event_module
