"""What the tavik.gl.gltexture and render-to-texture suites share: a GL
window of a known size, surfaces of a pattern, pixel read-back, the texture
sizes in force, and a base class that checks no GL error is left pending.
The suites turn on the GL entries' tracing and error checks before they
import any GL module."""

import ctypes
import struct

from gorble_sdl2.surface import Surface
import tavik
import tavik.config
import tavik.display
import tavik.display.log
import tavik.game
from tavik.display.matrix import Matrix2D
import tavik.gl.gldraw as gldraw
import tavik.gl.gltexture as gt
from tavik.gl.glenviron_shader import ShaderEnviron

import _gldrawtest
import glstate
from pixels import RGBA, RGBX
import support

GLES = ctypes.CDLL("libGLESv2.so.2")
GLES.glIsTexture.restype = ctypes.c_ubyte

GL_TEXTURE_2D = 0x0DE1
GL_TEXTURE0 = 0x84C0
GL_FRAMEBUFFER_BINDING = 0x8CA6
GL_TEXTURE_BINDING_2D = 0x8069
GL_RGBA = 0x1908
GL_UNSIGNED_BYTE = 0x1401

SIZE = (128, 96)
IDENTITY = Matrix2D(1, 0, 0, 1)
ALL_SIZES = [2048, 1024, 512, 256, 128, 64]


quiet = support.quiet
tavik.display.log.write = quiet


def npot(value):
    return support.replaced(tavik.game.preferences, gl_npot=value)


def get_integer(name):
    value = ctypes.c_int()
    GLES.glGetIntegerv(name, ctypes.byref(value))
    return value.value


def read_pixel(x, y):
    """The RGBA of window pixel (x, y), y counted from the top."""
    return glstate.window_pixel(x, y, SIZE[1])


def make_surface(width, height, pixels, alpha=True):
    """A 32-bit surface whose bytes in memory are R, G, B, A; pixels maps
    (x, y) to an RGBA tuple."""
    s = Surface((width, height), 0, 32, RGBA if alpha else RGBX)
    for (x, y), rgba in pixels.items():
        s.set_at((x, y), rgba)
    return s


def pattern(x, y):
    """A colour that differs between neighbouring pixels and tiles."""
    return ((x * 37) % 256, (y * 53) % 256, ((x + y) * 11) % 256, 255)


def patterned_surface(width, height):
    return make_surface(width, height, dict(((x, y), pattern(x, y)) for x in range(width) for y in range(height)))


def reference_premultiply(rgba, alpha=True):
    r, g, b, a = rgba
    if not alpha:
        return (r, g, b, 255)
    return tuple((c * a + a) >> 8 for c in (r, g, b)) + (a,)


def use_sizes(sizes, max_size):
    """Sets SIZES and MAX_SIZE; the tiling cache, which is keyed by extent
    alone, is emptied so that earlier tilings do not answer."""
    gt.SIZES, gt.MAX_SIZE = list(sizes), max_size
    gt.tiling_cache.clear()


def allocated(texture):
    """Gives a texture its GL name and binds it once, which makes the name a
    texture object in GL's eyes."""
    texture.allocate()
    GLES.glBindTexture(GL_TEXTURE_2D, texture.number)
    return texture


def pixels_of(data, width):
    return [struct.unpack_from("4B", data, i * 4) for i in range(len(data) // 4)]


class GLTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        support.open_gl_window(SIZE)

    def setUp(self):
        GLES.glGetError()
        self.old_sizes, self.old_max = gt.SIZES, gt.MAX_SIZE
        use_sizes(ALL_SIZES, 2048)

    def tearDown(self):
        gt.SIZES, gt.MAX_SIZE = self.old_sizes, self.old_max
        tavik.config.developer = False
        tavik.display.draw = None
        self.assertEqual(GLES.glGetError(), 0)

    def assertPixel(self, xy, expected):
        """The window has no alpha channel: red, green and blue are compared."""
        actual = read_pixel(*xy)
        if any(abs(a - e) > 2 for a, e in zip(actual[:3], expected[:3])):
            self.fail("pixel %r is %r, not %r" % (xy, actual, expected))

    def shader_environ(self):
        env = ShaderEnviron()
        env.init()
        self.addCleanup(env.deinit)
        draw = gldraw.GLDraw()
        _gldrawtest.set_draw_clips(draw, (0, 0) + SIZE, None)
        _gldrawtest.viewport(env, 0, 0, SIZE[0], SIZE[1])
        _gldrawtest.ortho(env, 0, SIZE[0], SIZE[1], 0, -1, 1)
        _gldrawtest.unset_clip(env, draw)
        return env

    def clear(self):
        GLES.glClearColor(ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(0))
        GLES.glClear(0x4000)
