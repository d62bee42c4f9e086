// The program's entry: sets up the embedded interpreter and runs the
// start-up script for the whole life of the game.
#include "capi/boundary.h"
#include "capi/python.h"

#include "ios/native_table.h"
#include "ios/platform_classes.h"

#include <SDL.h>

#include <libgen.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kRegistrationVariable = "THIS SHOULD NEVER BE SET";

// The interpreter keeps pointing at the home directory: it lives as long as
// the process.
char* home_directory(const char* argv0) {
    char* copy = strdup(argv0);
    char* home = strdup(dirname(copy));
    std::free(copy);
    return home;
}

}  // namespace

extern "C" int SDL_main(int argc, char** argv) {
    char* program = argv[0];
    char* home = home_directory(program);

    if (std::getenv(kRegistrationVariable)) register_native_modules();

    // Formatting cuts a longer path to 1023 characters.
    static char python_path[1024];
    std::snprintf(python_path, sizeof python_path, "%s/ios-python", home);
    setenv("PYTHONPATH", python_path, 1);
    setenv("PYTHONOPTIMIZE", "2", 1);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    setenv("TAVIK_IOS", "1", 1);
    setenv("GORBLE_IOS", "1", 1);
    setenv("TAVIK_RENDERER", "gl", 1);

    if (std::getenv(kRegistrationVariable)) register_native_modules();

    Py_SetProgramName(program);
    Py_SetPythonHome(home);
    Py_Initialize();

    static char script[1024];
    std::snprintf(script, sizeof script, "%s/base/main.pyo", home);
    FILE* f = std::fopen(script, "r");
    if (!f) {
        std::snprintf(script, sizeof script, "%s/base/main.py", home);
        f = std::fopen(script, "r");
    }
    std::printf("running %s\n", script);

    static char* python_argv[] = {script, nullptr};
    PySys_SetArgv(1, python_argv);
    PyRun_SimpleStringFlags("import iossupport", nullptr);

    if (!f) return 1;
    PyRun_SimpleFileExFlags(f, script, 1, nullptr);

    if (PyErr_Occurred()) {
        capi::print_exception();
        if (Py_FlushLine()) PyErr_Clear();  // idioms: by hand, before any boundary exists; nothing reads it
        return 1;
    }
    return 0;
}

// On iOS SDL's application delegate calls SDL_main once launching has
// finished; here the process entry calls it directly, and its result is the
// exit status. The platform registers the bridge's classes as the program
// loads; here they are registered first thing.
int main(int argc, char** argv) {
    register_platform_classes();
    SDL_SetMainReady();
    return SDL_main(argc, argv);
}
