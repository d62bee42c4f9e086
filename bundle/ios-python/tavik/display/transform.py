"""Stand-in for the script layer's transforms."""


class _Style(object):
    xmaximum = None
    ymaximum = None


class Null(object):
    """A displayable that shows nothing, at the size it is given."""

    style = _Style()
    _clipping = False

    def render(self, width, height, st, at):
        import tavik.display.render
        return tavik.display.render.Render(0, 0)


_null = Null()


def get_null():
    """The displayable a transform shows when it has no child."""
    return _null
