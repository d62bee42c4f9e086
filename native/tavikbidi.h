// _tavikbidi as native code sees it: reordering one paragraph of a unicode
// object from logical to visual order.
#pragma once

#include "capi/python.h"

#include <cstdint>

// A new unicode object holding `text` in visual order; `direction` is the
// paragraph direction to use (one of FriBidi's paragraph types) and receives
// the one resolved.  Null with the exception set on failure.
extern "C" PyObject* tavikbidi_log2vis(PyObject* text, std::int32_t* direction);
