"""What the tavik.display.render suites share: the node's field names,
displayables and a draw object that record their calls, and a base class
that leaves the module as a fresh import has it."""

import support
import tavik
import tavik.config
import tavik.display
import tavik.display.render as R
from tavik.display.render import Render

COUNT = "%s() takes %s %d positional argument%s (%d given)"
FIELDS = ["mark", "cache_killed", "width", "height", "layer_name", "children", "parents", "depends_on_list",
          "operation", "operation_complete", "operation_alpha", "operation_parameter", "forward", "reverse",
          "alpha", "over", "nearest", "focuses", "pass_focuses", "focus_screen", "draw_func", "render_of",
          "opaque", "visible_children", "xclipping", "yclipping", "surface", "alpha_surface", "half_cache",
          "modal", "text_input", "mesh", "shaders", "uniforms", "properties", "cached_texture",
          "cached_model", "loaded"]


class Style(object):
    def __init__(self, xmaximum=None, ymaximum=None):
        self.xmaximum = xmaximum
        self.ymaximum = ymaximum


class Displayable(object):
    """Renders a fresh node of the size it is given, and records each call
    with the times the module shows meanwhile."""

    def __init__(self, xmaximum=None, ymaximum=None, clipping=False, make=None):
        self.style = Style(xmaximum, ymaximum)
        self._clipping = clipping
        self.make = make or (lambda w, h: Render(w, h))
        self.calls = []

    def render(self, width, height, st, at):
        self.calls.append((width, height, st, at, R.render_st, R.render_at))
        return self.make(width, height)

    def __repr__(self):
        return "<D>"


class SubRender(Render):
    pass


class ModuleState(support.TestCase):
    """Leaves the render module as a fresh import has it."""

    def setUp(self):
        R.render_cache.clear()
        R.sizing = False
        R.render_ready()
        tavik.config.developer = False
        self.plog = []
        self.replace(tavik, plog=lambda *args: self.plog.append(args))

    def tearDown(self):
        tavik.config.developer = False
        tavik.display.draw = None


class Draw(object):
    """The active renderer's draw object, recording what it is asked."""

    def __init__(self, opaque=7):
        self.calls = []
        self.opaque = opaque

    def is_pixel_opaque(self, what, x, y):
        self.calls.append(("is_pixel_opaque", what, x, y))
        return self.opaque

    def render_to_texture(self, what, alpha):
        self.calls.append(("render_to_texture", what, alpha))
        return object()

    def mutated_surface(self, surface):
        self.calls.append(("mutated_surface", surface))
