"""Stand-in for the script layer's surface helpers."""

RGBA_MASKS = (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)


def surface(size, alpha):
    """A 32-bit surface of that size, with an alpha channel when alpha is true."""
    import gorble_sdl2.surface
    width, height = size
    masks = RGBA_MASKS if alpha else RGBA_MASKS[:3] + (0,)
    return gorble_sdl2.surface.Surface((int(width), int(height)), 0, 32, masks)


def set_rgba_masks():
    """Chooses the masks of new surfaces; these are fixed here."""


def surface_unscaled(size, alpha):
    """A surface of that size, 4 bytes a pixel in the order R, G, B, A."""
    return surface(size, True)


def flip_unscaled(surf, horizontal, vertical):
    """A copy of surf turned over (only the vertical turn is offered)."""
    import ctypes
    if horizontal:
        raise NotImplementedError("horizontal flips")
    w, h = surf.get_size()
    rv = surface((w, h), True)
    source, target = surf._pixels_address, rv._pixels_address
    for y in range(h):
        row = (h - 1 - y) if vertical else y
        ctypes.memmove(target + row * rv.get_pitch(), source + y * surf.get_pitch(), w * 4)
    return rv
