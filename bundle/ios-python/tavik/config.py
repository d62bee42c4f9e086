# Stand-in for the script layer's configuration that the style system reads.

# Called, in order, before every style is rebuilt.
build_styles_callbacks = []
