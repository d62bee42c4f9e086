"""What the model renderer's suites share: one draw object with its window
and offscreen framebuffer, a draw object whose window has a fixed size,
frames drawn without presenting them, surfaces of known pixels, pixel
read-back."""

import os
import tempfile

import tavik
from support import Calls, replaced  # noqa: F401 (the gl2 suites reach them here)
import tavik.display
import tavik.gl2.gl2shadercache as shadercache
import tavik.gl2.uguu as u
from gorble_sdl2.surface import Surface
from pixels import RGBA

SRCALPHA = 0x80000000

shadercache.base_directory = tempfile.mkdtemp(prefix="gl2-shaders-")

from tavik.gl2.gl2draw import GL2Draw  # noqa: E402 (after the cache's folder is set)

_draw = []


def draw_object():
    """The suite's GL2Draw, its mode set to a 320x240 virtual screen (made
    on first use); it is the script layer's current draw object."""
    if not _draw:
        d = GL2Draw("gl2", True)
        tavik.display.draw = d
        if not d.set_mode((320, 240), (320, 240), False):
            raise RuntimeError("set_mode failed")
        _draw.append(d)
    return _draw[0]


class Fixed(GL2Draw):
    """Opens a window of a fixed size, whatever the display."""
    window_size = (1000, 700)

    def select_physical_size(self, physical_size):
        return self.window_size


def frame(tree, draw=None):
    """Draws tree into the window's framebuffer without presenting it."""
    d = draw or draw_object()
    d.draw_screen(tree, False, flip=False)
    return d


def surface(size, color=(0, 0, 0, 0)):
    """An RGBA surface of that size filled with color."""
    s = Surface(size, SRCALPHA, 32, RGBA)
    s.fill(color)
    return s


def read(x, y, w=1, h=1):
    """The RGBA bytes of a rectangle of the bound framebuffer, rows from the
    bottom."""
    data = u.BytesBuffer(w * h * 4)
    u.glReadPixels(x, y, w, h, u.GL_RGBA, u.GL_UNSIGNED_BYTE, data)
    values = list(bytearray(memoryview(data).tobytes()))
    return [tuple(values[i:i + 4]) for i in range(0, len(values), 4)]


def texture_read(texture, x, y, w=1, h=1):
    """The RGBA bytes of a rectangle of a loaded texture, through a
    framebuffer of the test's own (the bound one comes back)."""
    bound = u.IntBuffer([0])
    u.glGetIntegerv(u.GL_FRAMEBUFFER_BINDING, bound)
    name = u.IntBuffer([0])
    u.glGenFramebuffers(1, name)
    u.glBindFramebuffer(u.GL_FRAMEBUFFER, name[0])
    u.glFramebufferTexture2D(u.GL_FRAMEBUFFER, u.GL_COLOR_ATTACHMENT0, u.GL_TEXTURE_2D, texture.number, 0)
    try:
        return read(x, y, w, h)
    finally:
        u.glBindFramebuffer(u.GL_FRAMEBUFFER, bound[0])
        u.glDeleteFramebuffers(1, name)


def pixel(x, y):
    return read(x, y)[0]
