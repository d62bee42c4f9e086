// The shared layer every native module is written against.
#pragma once

#include "capi/python.h"
#include "capi/object.h"
#include "capi/boundary.h"
#include "capi/convert.h"
#include "capi/args.h"
#include "capi/gil.h"
#include "capi/module.h"
#include "capi/type.h"
#include "capi/pickle.h"
