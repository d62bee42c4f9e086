"""Stand-in for the script layer's display core."""

import time


class absolute(float):
    """A position in pixels, never a fraction of a size."""

    def __repr__(self):
        return "absolute(%r)" % float(self)


def get_time():
    """The current time, on the scale of the interface's frame_time."""
    return time.time()
