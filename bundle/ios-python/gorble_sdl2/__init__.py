# The SDL2 binding's package; its native modules are stubs beside this file.

import sys
import types

# Functions that init() and quit() of the package run, in the order the
# modules registered them.
_init_functions = []
_quit_functions = []


def register_init(fn):
    """Remembers fn for the package's init(); returns fn for the module."""
    _init_functions.append(fn)
    return fn


def register_quit(fn):
    """Remembers fn for the package's quit(); returns fn for the module."""
    _quit_functions.append(fn)
    return fn


# The native modules reach these modules through the package at call time
# (gorble_sdl2.key.text_input, gorble_sdl2.display.sdl_main_init, the
# render module's Canvas drawing through gorble_sdl2.draw, ...).
# They load on first use, so that importing one module of the package does
# not import the others.
_LOADED_ON_USE = frozenset(["display", "error", "key", "event", "draw", "mouse"])


class _Package(types.ModuleType):

    def __getattr__(self, name):
        if name in _LOADED_ON_USE:
            __import__(self.__name__ + "." + name)
            return self.__dict__[name]
        # What the engine's renderers read of the package itself, as the
        # script layer's package exports it: the Surface type and the
        # constants.
        if name == "Surface":
            from gorble_sdl2.surface import Surface
            return Surface
        if not name.startswith("_"):
            import gorble_sdl2.locals as constants
            if hasattr(constants, name):
                return getattr(constants, name)
        raise AttributeError("'module' object has no attribute '%s'" % name)


def _install():
    """Puts a _Package with this module's contents in its place.  The
    functions above keep this module's namespace as their globals, so the
    module itself is kept too: a freed module clears its namespace."""
    original = sys.modules[__name__]
    package = _Package(__name__)
    package.__dict__.update(original.__dict__)
    package._original = original
    sys.modules[__name__] = package


_install()
