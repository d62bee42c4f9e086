"""tavik.gl.glrtt_fbo and tavik.gl.glrtt_copy: both render-to-texture
strategies, drawing texture grids through the offscreen driver's GLES
context, and the strategies' base class in tavik.gl.gldraw.

The GL entries trace every call and raise GL errors here, so that no GL
error goes unnoticed.
"""

import os
os.environ["TAVIK_GL_CHECK_ERRORS"] = "6"

import unittest

import tavik
import tavik.display
import tavik.gl.gldraw as gldraw
import tavik.gl.gltexture as gt
from tavik.gl.glrtt_fbo import FboRtt
from tavik.gl.glrtt_copy import CopyRtt

from _gldrawtest import Recorder
import support
from gltexture_support import (GLTest, GL_FRAMEBUFFER_BINDING, IDENTITY, SIZE, get_integer, npot, pattern,
                               patterned_surface, use_sizes)


class RttStrategyTest(GLTest):

    def drawing(self, source, calls):
        def draw_func(x, y, w, h):
            calls.append((x, y, w, h))
            gt.blit(source, 0, 0, IDENTITY, 1.0, 1.0, self.env, True)
        return draw_func

    def check_grid(self, grid, points):
        env = self.shader_environ()
        self.clear()
        gt.blit(grid, 0, 0, IDENTITY, 1.0, 1.0, env, True)
        for xy in points:
            self.assertPixel(xy, pattern(*xy))

    def test_fbo(self):
        rtt = FboRtt()
        with support.logged() as lines:
            rtt.init()
        self.addCleanup(rtt.deinit)
        self.assertEqual(lines,
                         [("Root FBO is: %d", get_integer(GL_FRAMEBUFFER_BINDING)),
                          ("FBO Maximum Texture Size: %d", 2048)])
        self.assertEqual((rtt.get_size_limit(100), rtt.get_size_limit(5000)), (2048, 2048))
        self.env = self.shader_environ()
        source = gt.texture_grid_from_surface(patterned_surface(100, 70), False)
        tavik.display.draw = type("Draw", (), {"physical_size": (SIZE[0], SIZE[1])})()
        use_sizes([64], 64)
        calls = []
        grid = gt.texture_grid_from_drawing(100, 70, self.drawing(source, calls), rtt, self.env)
        self.assertEqual(calls, [(-1, -1, 64, 64), (61, -1, 64, 64), (-1, 61, 64, 64), (61, 61, 64, 64)])
        self.check_grid(grid, [(0, 0), (61, 5), (62, 5), (99, 69), (30, 62)])

    def test_fbo_failure_restores_the_framebuffer(self):
        rtt = FboRtt()
        rtt.init()
        self.addCleanup(rtt.deinit)
        root = get_integer(GL_FRAMEBUFFER_BINDING)

        def fail(*args):
            raise RuntimeError("drawing failed")
        self.assertRaisesMessage(RuntimeError, "drawing failed", rtt.render, Recorder(), 0, 0, 0, 4, 4, fail)
        self.assertEqual(get_integer(GL_FRAMEBUFFER_BINDING), root)
        self.assertRaisesMessage(TypeError, "Argument 'environ' has incorrect type (expected "
                                 "tavik.gl.gldraw.Environ, got NoneType)", rtt.render, None, 0, 0, 0, 4, 4, fail)
        self.assertRaisesMessage(TypeError, "render() takes exactly 8 positional arguments (3 given)",
                                 FboRtt.render, rtt, 1, 2)

    def test_texture_name_checked_before_drawing(self):
        fbo = FboRtt()
        fbo.init()
        self.addCleanup(fbo.deinit)
        drawn = []
        cases = [(-1, OverflowError, "can't convert negative value to unsigned int"),
                 (2 ** 32, OverflowError, "value too large to convert to unsigned int"),
                 ("7", TypeError, "an integer is required")]
        for rtt in (fbo, CopyRtt()):
            for texture, error, message in cases:
                env = Recorder()
                self.assertRaisesMessage(error, message, rtt.render, env, texture, 0, 0, 4, 4,
                                         lambda *tile: drawn.append(tile))
                self.assertEqual(env.calls, [])
        self.assertEqual(drawn, [])

    def test_copy(self):
        rtt = CopyRtt()
        self.assertEqual([rtt.init(), rtt.deinit(), rtt.end()], [None, None, None])
        big = 5000L
        self.assertIs(rtt.get_size_limit(big), big)
        self.env = self.shader_environ()
        source = gt.texture_grid_from_surface(patterned_surface(40, 30), False)
        tavik.display.draw = type("Draw", (), {"physical_size": (SIZE[0], SIZE[1])})()
        with npot(True):
            calls = []
            grid = gt.texture_grid_from_drawing(40, 30, self.drawing(source, calls), rtt, self.env)
        self.assertEqual(calls, [(0, 0, 40, 30)])
        # The back buffer's lower-left corner still holds the drawing.
        self.assertPixel((5, SIZE[1] - 1 - 5), pattern(5, 5))
        self.check_grid(grid, [(0, 0), (39, 29), (20, 10)])

    def test_rtt_base(self):
        base = gldraw.Rtt()
        self.assertEqual((base.init(), base.deinit()), (None, None))
        # render takes the environment first, as the strategies' render does.
        self.assertRaisesMessage(Exception, "Not implemented.", base.render, None, 0, 0, 0, 1, 1, None)
        self.assertRaisesMessage(Exception, "Not implemented.", base.get_size_limit, 5)
        self.assertEqual(gldraw.Rtt.__doc__, "\n    Subclasses of this class handle rendering to a texture.\n    ")


if __name__ == "__main__":
    unittest.main()
