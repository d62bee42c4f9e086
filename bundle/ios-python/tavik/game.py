"""Stand-in for the script layer's game state."""

# The interface object, with its frame_time; None outside an interaction.
interface = None
