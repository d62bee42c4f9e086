# The vocabulary of the style system, written once.  tools/gen_style.py reads
# this file at build time and makes from it the catalogue module's source
# text, the Style class's descriptors and the ten property-function modules.
#
# Plain Python 3 data: no imports, no code.

# The base properties in property-index order (the index is the slot of the
# property inside each state block).  Each row: name, conversion, write mode.
#   conversion: None, or the script-layer callable the value goes through
#     ("color" and "displayable_or_none" live in tavik.easy, the others in
#     tavik.styledata.styleutil);
#   write mode: "direct", or "prefixed" for displayables, which are
#     duplicated per state.
BASE = [
    ("black_color", "color", "direct"),
    ("bottom_margin", None, "direct"),
    ("line_spacing", None, "direct"),
    ("bar_resizing", None, "direct"),
    ("left_margin", None, "direct"),
    ("yminimum", None, "direct"),
    ("alt", None, "direct"),
    ("font", None, "direct"),
    ("underline", None, "direct"),
    ("layout", None, "direct"),
    ("thumb", "none_is_null", "prefixed"),
    ("box_reverse", None, "direct"),
    ("outline_scaling", None, "direct"),
    ("text_y_fudge", None, "direct"),
    ("aft_gutter", None, "direct"),
    ("right_margin", None, "direct"),
    ("rest_indent", None, "direct"),
    ("background", "displayable_or_none", "prefixed"),
    ("outlines", "expand_outlines", "direct"),
    ("ymaximum", None, "direct"),
    ("yspacing", None, "direct"),
    ("size_group", None, "direct"),
    ("debug", None, "direct"),
    ("clipping", None, "direct"),
    ("first_spacing", None, "direct"),
    ("subtitle_width", None, "direct"),
    ("subpixel", None, "direct"),
    ("strikethrough", None, "direct"),
    ("hyperlink_functions", None, "direct"),
    ("xminimum", None, "direct"),
    ("min_width", None, "direct"),
    ("focus_mask", "expand_focus_mask", "direct"),
    ("yfit", None, "direct"),
    ("drop_shadow_color", "color", "direct"),
    ("fit_first", None, "direct"),
    ("top_padding", None, "direct"),
    ("newline_indent", None, "direct"),
    ("text_align", None, "direct"),
    ("fore_bar", "none_is_null", "prefixed"),
    ("aft_bar", "none_is_null", "prefixed"),
    ("foreground", "displayable_or_none", "prefixed"),
    ("bold", None, "direct"),
    ("vertical", None, "direct"),
    ("drop_shadow", None, "direct"),
    ("spacing", None, "direct"),
    ("ypos", None, "direct"),
    ("activate_sound", None, "direct"),
    ("left_padding", None, "direct"),
    ("xoffset", None, "direct"),
    ("language", None, "direct"),
    ("time_policy", None, "direct"),
    ("xmaximum", None, "direct"),
    ("hover_sound", None, "direct"),
    ("yanchor", "expand_anchor", "direct"),
    ("fore_gutter", None, "direct"),
    ("adjust_spacing", None, "direct"),
    ("xfill", None, "direct"),
    ("color", "color", "direct"),
    ("key_events", None, "direct"),
    ("xspacing", None, "direct"),
    ("size", None, "direct"),
    ("caret", "displayable_or_none", "direct"),
    ("bottom_padding", None, "direct"),
    ("box_wrap", None, "direct"),
    ("line_overlap_split", None, "direct"),
    ("box_wrap_spacing", None, "direct"),
    ("kerning", None, "direct"),
    ("italic", None, "direct"),
    ("ruby_style", None, "direct"),
    ("box_layout", None, "direct"),
    ("xpos", None, "direct"),
    ("xanchor", "expand_anchor", "direct"),
    ("top_margin", None, "direct"),
    ("yoffset", None, "direct"),
    ("child", "displayable_or_none", "prefixed"),
    ("thumb_offset", None, "direct"),
    ("xfit", None, "direct"),
    ("hinting", None, "direct"),
    ("altruby_style", None, "direct"),
    ("unscrollable", None, "direct"),
    ("order_reverse", None, "direct"),
    ("mouse", None, "direct"),
    ("keyboard_focus", None, "direct"),
    ("first_indent", None, "direct"),
    ("bar_vertical", None, "direct"),
    ("right_padding", None, "direct"),
    ("focus_rect", None, "direct"),
    ("antialias", None, "direct"),
    ("slow_cps", None, "direct"),
    ("bar_invert", None, "direct"),
    ("line_leading", None, "direct"),
    ("slow_cps_multiplier", None, "direct"),
    ("thumb_shadow", "none_is_null", "prefixed"),
    ("yfill", None, "direct"),
    ("slow_abortable", None, "direct"),
    ("justify", None, "direct"),
]

# The base properties that take one priority step more when they are set by
# their own name, in the catalogue's order.
COMPONENTS = [
    "yanchor", "xpos", "bottom_margin", "xanchor", "bottom_padding", "xfill",
    "right_margin", "top_padding", "xmaximum", "top_margin", "ypos",
    "left_margin", "yoffset", "xminimum", "yminimum", "ymaximum",
    "right_padding", "left_padding", "xoffset", "yfill",
]

# The compound (alias) properties in catalogue order, each with its steps in
# write order: (target base property, source of the value).  Sources:
#   "value"                   the value itself
#   ("item", k)               element k of the value
#   "index_2_or_0", "index_3_or_1"
#                             element 2 (3) when the value is long enough,
#                             else element 0 (1)
#   ("expand_anchor", s)      expand_anchor of s, where s is "value",
#                             ("item", k), 0.5 or 0
#   "none_is_null"            none_is_null of the value
#   "true"                    the interpreter's True
# A target whose base row is "prefixed" is written through assign_prefixed.
COMPOUNDS = [
    ("left_gutter", [("fore_gutter", "value")]),
    ("bottom_gutter", [("aft_gutter", "value")]),
    ("offset", [("xoffset", ("item", 0)), ("yoffset", ("item", 1))]),
    ("xcenter", [("xpos", "value"), ("xanchor", ("expand_anchor", 0.5))]),
    ("pos", [("xpos", ("item", 0)), ("ypos", ("item", 1))]),
    ("minwidth", [("min_width", "value")]),
    ("minimum", [("xminimum", ("item", 0)), ("yminimum", ("item", 1))]),
    ("top_bar", [("fore_bar", "none_is_null")]),
    ("base_bar", [("fore_bar", "none_is_null"), ("aft_bar", "none_is_null")]),
    ("xysize", [("xminimum", ("item", 0)), ("xmaximum", ("item", 0)),
                ("yminimum", ("item", 1)), ("ymaximum", ("item", 1))]),
    ("slow_speed", [("slow_cps", "value")]),
    ("area", [("xpos", ("item", 0)), ("ypos", ("item", 1)),
              ("xanchor", ("expand_anchor", 0)), ("yanchor", ("expand_anchor", 0)),
              ("xfill", "true"), ("yfill", "true"),
              ("xmaximum", ("item", 2)), ("ymaximum", ("item", 3)),
              ("xminimum", ("item", 2)), ("yminimum", ("item", 3))]),
    ("right_bar", [("aft_bar", "none_is_null")]),
    ("enable_hover", []),
    ("textalign", [("text_align", "value")]),
    ("box_spacing", [("spacing", "value")]),
    ("padding", [("left_padding", ("item", 0)), ("top_padding", ("item", 1)),
                 ("right_padding", "index_2_or_0"), ("bottom_padding", "index_3_or_1")]),
    ("box_first_spacing", [("first_spacing", "value")]),
    ("right_gutter", [("aft_gutter", "value")]),
    ("bottom_bar", [("aft_bar", "none_is_null")]),
    ("xsize", [("xminimum", "value"), ("xmaximum", "value")]),
    ("xpadding", [("left_padding", "value"), ("right_padding", "value")]),
    ("top_gutter", [("fore_gutter", "value")]),
    ("xalign", [("xpos", "value"), ("xanchor", ("expand_anchor", "value"))]),
    ("xmargin", [("left_margin", "value"), ("right_margin", "value")]),
    ("yalign", [("ypos", "value"), ("yanchor", ("expand_anchor", "value"))]),
    ("ypadding", [("top_padding", "value"), ("bottom_padding", "value")]),
    ("align", [("xpos", ("item", 0)), ("ypos", ("item", 1)),
               ("xanchor", ("expand_anchor", ("item", 0))),
               ("yanchor", ("expand_anchor", ("item", 1)))]),
    ("ysize", [("yminimum", "value"), ("ymaximum", "value")]),
    ("maximum", [("xmaximum", ("item", 0)), ("ymaximum", ("item", 1))]),
    ("ycenter", [("ypos", "value"), ("yanchor", ("expand_anchor", 0.5))]),
    ("left_bar", [("fore_bar", "none_is_null")]),
    ("ymargin", [("top_margin", "value"), ("bottom_margin", "value")]),
    ("margin", [("left_margin", ("item", 0)), ("top_margin", ("item", 1)),
                ("right_margin", "index_2_or_0"), ("bottom_margin", "index_3_or_1")]),
    ("anchor", [("xanchor", ("expand_anchor", ("item", 0))),
                ("yanchor", ("expand_anchor", ("item", 1)))]),
]

# The state blocks of a style's cache, by block number.
STATES = ["insensitive_", "idle_", "hover_", "selected_insensitive_",
          "selected_idle_", "selected_hover_"]

# The ten prefixes in the catalogue's order: prefix, priority, the states it
# writes (in write order), the search list of the state prefixes, and whether
# its functions only validate (compute and discard).  Each prefix has one
# property-function module, tavik.styledata.style_<prefix>functions.
PREFIXES = [
    ("selected_hover_", 6, ["selected_hover_"],
     ["selected_hover_", "hover_", "selected_", ""], False),
    ("selected_idle_", 6, ["selected_idle_"],
     ["selected_idle_", "selected_", "", "idle_"], False),
    ("selected_insensitive_", 6, ["selected_insensitive_"],
     ["selected_insensitive_", "insensitive_", "selected_", "", "selected_idle_", "idle_"], False),
    ("selected_", 4, ["selected_hover_", "selected_idle_", "selected_insensitive_"], None, False),
    ("hover_", 2, ["hover_", "selected_hover_"], ["hover_", ""], False),
    ("idle_", 2, ["idle_", "selected_idle_"], ["idle_", ""], False),
    ("insensitive_", 2, ["insensitive_", "selected_insensitive_"], ["insensitive_", "", "idle_"], False),
    ("", 0, ["selected_hover_", "selected_idle_", "selected_insensitive_", "idle_", "hover_", "insensitive_"],
     [""], False),
    ("activate_", 0, [], None, True),
    ("selected_activate_", 0, [], None, True),
]

# The modules whose wrong-size message gives the size found before the size
# the module was built with; the others give the built size first.
SIZE_FOUND_FIRST = ["selected_", "activate_", "insensitive_", "idle_", "hover_"]
