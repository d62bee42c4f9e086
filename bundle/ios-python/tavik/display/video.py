"""Stand-in for the script layer's movie playback state."""

# True while a full-screen movie plays.
fullscreen = False


def render_movie(name, width, height):
    """The render of the named movie at that size, or None."""
    return None
