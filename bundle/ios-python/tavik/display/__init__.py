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

# The active renderer's draw object, installed by the script layer.
draw = None

import tavik.display.video

# Set by the first renderer's shut-down: the window size it leaves.
gl_size = None


class Info(object):
    """What get_info reports of the display."""
    current_w = 1920
    current_h = 1080
    refresh_rate = 60


def get_info():
    return Info()
