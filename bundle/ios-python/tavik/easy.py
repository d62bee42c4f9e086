"""Stand-in for the script layer's conversions."""


def color(value):
    """An (r, g, b, a) tuple from a 3- or 4-tuple."""
    value = tuple(value)
    if len(value) == 3:
        value += (255,)
    return value
