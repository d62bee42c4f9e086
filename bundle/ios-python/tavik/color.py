"""Stand-in for the script layer's colour type: a colour value as (r, g, b, a)."""


class Color(tuple):
    """A colour made from "#rgb", "#rrggbb", "#rrggbbaa" or a 3- or 4-tuple
    of 0-255 components."""

    def __new__(cls, value):
        if isinstance(value, basestring):
            digits = value.lstrip("#")
            if len(digits) in (3, 4):
                digits = "".join(c * 2 for c in digits)
            components = [int(digits[i:i + 2], 16) for i in range(0, len(digits), 2)]
        else:
            components = list(value)
        if len(components) == 3:
            components.append(255)
        return tuple.__new__(cls, components)

    @property
    def rgb(self):
        return (self[0] / 255.0, self[1] / 255.0, self[2] / 255.0)
