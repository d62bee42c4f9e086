"""Stand-in for the script layer's screens."""


class ScreenDisplayable(object):
    """The displayable of a screen."""
