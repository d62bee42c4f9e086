# The SDL2 binding's package; its native modules are stubs beside this file.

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
