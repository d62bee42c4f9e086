"""Stand-in for the script layer's configuration: the values native modules read."""

# Refuses pickling of renders and rendering during the init phase.
developer = False

# Per font file name: a factor on the size of fonts made from it.
ftfont_scale = {}

# Per font file name: a factor on the ascent and descent of its fonts.
ftfont_vertical_extent_scale = {}

# Called, in order, before every style is rebuilt.
build_styles_callbacks = []

# The GL renderers' settings.
gl_enable = True            # false: no GL renderer
gl_resize = True            # a resizable window
use_drawable_resolution = True
nearest_neighbor = False
adjust_view_size = None     # None, or (window w, h) -> view (w, h)
depth_size = 24             # bits of the offscreen depth buffer, or false
gl_clear_color = "#000"     # what each frame is cleared to
fast_redraw_frames = 4      # frames drawn unconditionally after a forced one
