"""Stand-in for the script layer's surface helpers."""

RGBA_MASKS = (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)


def surface(size, alpha):
    """A 32-bit surface of that size, with an alpha channel when alpha is true."""
    import gorble_sdl2.surface
    width, height = size
    masks = RGBA_MASKS if alpha else RGBA_MASKS[:3] + (0,)
    return gorble_sdl2.surface.Surface((int(width), int(height)), 0, 32, masks)
