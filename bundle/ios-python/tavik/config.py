"""Stand-in for the script layer's configuration: the values native modules read."""

# Refuses pickling of renders and rendering during the init phase.
developer = False

# Per font file name: a factor on the size of fonts made from it.
ftfont_scale = {}

# Per font file name: a factor on the ascent and descent of its fonts.
ftfont_vertical_extent_scale = {}

# Called, in order, before every style is rebuilt.
build_styles_callbacks = []

# The first renderer's settings.
gl_enable = True
gl_resize = True
use_drawable_resolution = True
nearest_neighbor = False
adjust_view_size = None
gl_clear_color = "#000000"
fast_redraw_frames = 4
