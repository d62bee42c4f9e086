"""Stand-in for the script layer's game state: what native modules read."""

# The interface object, with its frame_time; None outside an interaction.
interface = None

# Set by the style system to say which property of which style failed.
exception_info = None


class Preferences(object):
    # A factor on every font size.
    font_size = 1.0
    # A factor on the distance from one baseline to the next.
    font_line_spacing = 1.0
    # The model renderer's frame pacing: None or frames a second; whether
    # late swaps may tear; whether the loop may block when nothing changes.
    gl_framerate = None
    gl_tearing = False
    gl_powersave = True
    # True: textures of any size, made and freed one by one; false: sizes
    # from the texture-size test, pooled and reused.
    gl_npot = False
    # Pacing of the first renderer: block while idle, the frame rate wanted
    # (None: every refresh), and whether tearing is allowed.
    gl_powersave = True
    gl_framerate = None
    gl_tearing = False


preferences = Preferences()


class Context(object):
    init_phase = False


_context = Context()


def context():
    return _context
