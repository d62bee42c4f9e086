"""Stand-in for the script layer's colour class: what the renderer reads."""


class Color(tuple):
    """A colour from an (r, g, b) or (r, g, b, a) tuple of bytes, or a
    "#rrggbb" text; rgb gives its red, green and blue as fractions."""

    def __new__(cls, value):
        if isinstance(value, basestring):
            text = value.lstrip("#")
            value = tuple(int(text[i:i + 2], 16) for i in range(0, len(text), 2))
        if len(value) == 3:
            value = tuple(value) + (255,)
        return tuple.__new__(cls, value)

    @property
    def rgb(self):
        return tuple(c / 255.0 for c in self[:3])
