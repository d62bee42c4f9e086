"""Stand-in for the script layer's value conversions."""


def color(c):
    """An (r, g, b, a) tuple from a 3- or 4-tuple or list; None stays None."""
    if c is None:
        return None
    if isinstance(c, (tuple, list)) and len(c) in (3, 4):
        c = tuple(c)
        return c if len(c) == 4 else c + (255,)
    raise Exception("Not a color: %r" % (c,))


def displayable_or_none(d):
    return d
