# Text layout and fonts; the native modules are stubs in this tree.
