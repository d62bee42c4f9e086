// The shared layer every native module is written against.
//
// The one rule of its lifetimes: native state that is read after the call
// that set it up (a module's namespace, imported modules, objects and types,
// interned names and constants) is held by an owned reference for the life
// of the process, never by a borrowed pointer kept past that call.  Script
// code can drop any module from sys.modules and collect it while its types
// and functions live on; module_handle (module.h) is how a module reaches its
// own globals afterwards, and import_type keeps what it imports.
//
// tavik/text/texwrap.cpp is a small module written the way this layer
// means: a type with its collector slots, a module function, and the
// module's init; tavik/gl2/gl2texture_gltexture.cpp a type whose fields are
// its attributes.  README.md ("Adding a module") walks through them.
#pragma once

#include "capi/python.h"
#include "capi/object.h"
#include "capi/boundary.h"
#include "capi/convert.h"
#include "capi/args.h"
#include "capi/iterate.h"
#include "capi/gil.h"
#include "capi/module.h"
#include "capi/type.h"
#include "capi/pickle.h"
#include "capi/python_class.h"
#include "capi/override.h"
#include "capi/scope.h"
#include "capi/pin.h"
#include "capi/number.h"
