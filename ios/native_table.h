// The generated tables of native modules (from ios/native_modules.txt).
#pragma once

#include <cstddef>

struct native_init {
    const char* name;  // "initrect", or a dotted module name in registration_rows
    void (*init)();
};

// Every init function of the executable, sorted by name.
extern const native_init native_inits[];
extern const std::size_t native_init_count;

// The registration table: (module name, init function) in listed order.
extern const native_init registration_rows[];
extern const std::size_t registration_row_count;

// Appends every registration row to the interpreter's built-in modules.
void register_native_modules();
