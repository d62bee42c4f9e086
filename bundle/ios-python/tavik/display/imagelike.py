"""Stand-in for the script layer's image-like displayables."""


class _Style(object):
    xmaximum = None
    ymaximum = None


class Solid(object):
    """A displayable of one colour; its render carries the colour as the
    operation parameter."""

    style = _Style()
    _clipping = False

    def __init__(self, color):
        self.color = color

    def render(self, width, height, st, at):
        import tavik.display.render
        rv = tavik.display.render.Render(width, height)
        rv.operation_parameter = self.color
        return rv
