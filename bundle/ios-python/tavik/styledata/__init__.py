# The style system's package; its native modules are stubs in this tree.
