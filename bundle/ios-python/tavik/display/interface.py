"""Stand-in for the script layer's interface state."""

# The time of the frame being drawn, and of the last interaction.
frame_time = 0.0
interact_time = None

# The surface tree of the last screen, dropped by free_memory.
surftree = None

# The display's scale factor, and the seconds between presented frames.
dpi_scale = 1.0
frame_duration = 1.0 / 60

# Where the text input caret should go, set while drawing.
text_rect = None


def kill_textures_and_surfaces():
    """Drops every texture and surface before the display is re-made."""


def post_init():
    """Runs after the display has been set up again."""
