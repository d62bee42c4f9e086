"""Stand-in for the script layer's configuration."""

# Refuses pickling of renders and rendering during the init phase.
developer = False
