# Stand-in for the script layer's style conversions: each takes one value
# and returns what a property function stores.


def none_is_null(d):
    if d is None:
        return None
    return d


def expand_focus_mask(v):
    return v


def expand_outlines(l):
    return [(size, color, xo, yo) for size, color, xo, yo in l]


def expand_anchor(v):
    return v
