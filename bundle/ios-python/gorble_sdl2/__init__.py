# The SDL2 binding's package; its native modules are stubs beside this file.
