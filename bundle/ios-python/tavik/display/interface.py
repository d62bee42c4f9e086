"""Stand-in for the script layer's interface state."""

# The time of the frame being drawn, and of the last interaction.
frame_time = 0.0
interact_time = None

# The surface tree of the last screen, dropped by free_memory.
surftree = None
