# Stand-in for the script layer's value conversions used by style
# properties.


def color(c):
    if c is None:
        return None
    if isinstance(c, tuple) and len(c) in (3, 4):
        return c if len(c) == 4 else c + (255,)
    raise Exception("Not a color: %r" % (c,))


def displayable_or_none(d):
    return d
