# The first renderer's package; its native modules are stubs in this tree.
