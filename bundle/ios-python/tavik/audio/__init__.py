# The engine's audio package; its native module is a stub in this tree.
