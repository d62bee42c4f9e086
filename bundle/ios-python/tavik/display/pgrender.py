"""Stand-in for the script layer's surface helpers."""


def surface(size, alpha):
    """A surface of that size, with an alpha channel when alpha is true."""
    import gorble_sdl2.surface
    width, height = size
    return gorble_sdl2.surface.Surface((int(width), int(height)), 0x00010000 if alpha else 0, 32)
