"""Stand-in for the script layer's movie playback."""

# Whether a full-screen movie replaces the screen.
fullscreen = False


def render_movie(name, width, height):
    """The movie's current frame, or None when there is none."""
    return None
