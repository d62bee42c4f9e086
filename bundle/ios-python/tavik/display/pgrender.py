"""Stand-in for the script layer's surface helpers."""

RGBA_MASKS = (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)


def surface(size, alpha):
    """A 32-bit surface of that size, with an alpha channel when alpha is true."""
    import gorble_sdl2.surface
    width, height = size
    masks = RGBA_MASKS if alpha else RGBA_MASKS[:3] + (0,)
    return gorble_sdl2.surface.Surface((int(width), int(height)), 0, 32, masks)


def set_rgba_masks():
    """Sets the masks of the surfaces made from now on (fixed here)."""


def surface_unscaled(size, alpha):
    """A 32-bit surface of that size, without scaling."""
    return surface(size, alpha)


def flip_unscaled(surf, horizontal, vertical):
    """A copy of the 32-bit surface, mirrored top to bottom when vertical is
    true (this stand-in does not mirror left to right)."""
    import ctypes
    width, height = surf.get_size()
    result = surface((width, height), True)
    source, target = surf._pixels_address, result._pixels_address
    for row in range(height):
        into = height - 1 - row if vertical else row
        ctypes.memmove(target + into * result.get_pitch(), source + row * surf.get_pitch(), width * 4)
    return result
