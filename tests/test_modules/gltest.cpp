// A module that exists only for the tests: a hidden window with an OpenGL
// ES 2.0 context, made current, for the suites that need real GL.
#include "capi/capi.h"

#include <SDL.h>

namespace {

using capi::owned;

SDL_Window* window;
SDL_GLContext context;

[[noreturn]] void sdl_failure() { capi::raise(PyExc_RuntimeError, SDL_GetError()); }

// create(): makes the context current, creating it on the first call.
owned create(PyObject*) {
    if (context) {
        if (SDL_GL_MakeCurrent(window, context) != 0) sdl_failure();
        return capi::none();
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) sdl_failure();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    window = SDL_CreateWindow("gltest", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) sdl_failure();
    context = SDL_GL_CreateContext(window);
    if (!context) sdl_failure();
    if (SDL_GL_MakeCurrent(window, context) != 0) sdl_failure();
    return capi::none();
}

owned destroy(PyObject*) {
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    context = nullptr;
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return capi::none();
}

PyMethodDef module_methods[] = {
    capi::method<&create>("create"),
    capi::method<&destroy>("destroy"),
    capi::end_of_methods,
};

void init_body(PyObject*) {}

}  // namespace

PyMODINIT_FUNC init_gltest() { capi::init_module("_gltest", module_methods, init_body); }
