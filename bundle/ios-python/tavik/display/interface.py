"""Stand-in for the script layer's interface state."""

# The time of the frame being drawn, and of the last interaction.
frame_time = 0.0
interact_time = None

# The surface tree of the last screen, dropped by free_memory.
surftree = None

# The model renderer reads the scale of requested window sizes and writes
# the frame duration and the rectangle of the text being input.
dpi_scale = 1.0
frame_duration = 1.0 / 60
text_rect = None


def post_init():
    """Called once the display has been (re)initialised."""
