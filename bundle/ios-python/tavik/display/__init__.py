# The engine's display package; its native modules are stubs in this tree.
# The rest stands in for the script layer that the native modules call.

import tavik.display.core
import tavik.display.focus
import tavik.display.imagelike
import tavik.display.interface
import tavik.display.log
import tavik.display.pgrender
import tavik.display.screen
import tavik.display.transform
import tavik.display.video

# The active renderer's draw object, installed by the script layer.
draw = None

# The window size of the last windowed mode, kept by the GL renderers.
gl_size = None


class Info(object):
    """What the display reports: its visible size and refresh rate."""

    def __init__(self, current_w=1920, current_h=1080, refresh_rate=60):
        self.current_w = current_w
        self.current_h = current_h
        self.refresh_rate = refresh_rate

    def __repr__(self):
        return "<Info %dx%d %rHz>" % (self.current_w, self.current_h, self.refresh_rate)


def get_info():
    """The display information: a fixed 1920x1080 display at 60 Hz, so that
    the renderers' sizing is the same on every machine."""
    return Info()
