# The engine's package; its native modules are stubs in this tree.  What
# follows stands in for the script layer that the native modules call.

import tavik.config
import tavik.color
import tavik.object
import tavik.easy
import tavik.game


def plog(level, format, *args):
    """The profiling log: the native render entry calls it; it logs nothing."""


# Platform flags: this system runs on iOS; the stand-ins describe a desktop
# so that the renderer's desktop paths are the ones exercised by default.
android = False
ios = False
emscripten = False
mobile = False
windows = False

import tavik.color
