"""GL state that script code may leave on the context it shares with the
renderers, as a table of cases: (name, leave, undo).  `leave` sets the
state through the GL library itself; `undo` puts GL's defaults back.  The
pixel-store state such code may leave around read-backs and uploads.  And
the calls script code makes from a thread of its own."""

import contextlib
import ctypes
import threading

GLES = ctypes.CDLL("libGLESv2.so.2")

GL_TEXTURE_2D, GL_RGBA, GL_UNSIGNED_BYTE = 0x0DE1, 0x1908, 0x1401
GL_ARRAY_BUFFER, GL_STATIC_DRAW = 0x8892, 0x88E4
GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 = 0x8D40, 0x8CE0
GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_STENCIL_TEST = 0x0BE2, 0x0B71, 0x0B44, 0x0C11, 0x0B90
GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA = 0, 1, 0x0303
GL_FUNC_ADD, GL_FUNC_REVERSE_SUBTRACT = 0x8006, 0x800B
GL_NEVER, GL_LESS, GL_ALWAYS = 0x0200, 0x0201, 0x0207
GL_BACK, GL_FRONT_AND_BACK = 0x0405, 0x0408
GL_NONE, GL_RASTERIZER_DISCARD, GL_PIXEL_PACK_BUFFER = 0, 0x8C89, 0x88EB
GL_PIXEL_UNPACK_BUFFER, GL_STREAM_DRAW = 0x88EC, 0x88E0
GL_COLOR_BUFFER_BIT, GL_DRAW_FRAMEBUFFER, GL_POINTS = 0x4000, 0x8CA9, 0
GL_VERTEX_SHADER, GL_FRAGMENT_SHADER = 0x8B31, 0x8B30
GL_TRANSFORM_FEEDBACK_BUFFER, GL_INTERLEAVED_ATTRIBS, GL_TRANSFORM_FEEDBACK_ACTIVE = 0x8C8E, 0x8C8C, 0x8E24
GL_TEXTURE_MIN_FILTER, GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR = 0x2801, 0x2600, 0x2703

_names = {}


def window_pixel(x, y, height):
    """The RGBA of pixel (x, y) of a window `height` pixels high, y counted
    from the top as the drawing coordinates are."""
    pixel = (ctypes.c_ubyte * 4)()
    GLES.glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel)
    return tuple(pixel)


def _bound_buffer(target, size):
    """A leave/undo pair that binds a buffer of `size` bytes to target."""
    def leave():
        name = (ctypes.c_uint * 1)()
        GLES.glGenBuffers(1, name)
        GLES.glBindBuffer(target, name[0])
        GLES.glBufferData(target, ctypes.c_ssize_t(size), None, GL_STATIC_DRAW)
        _names[target] = name

    def undo():
        GLES.glBindBuffer(target, 0)
        GLES.glDeleteBuffers(1, _names.pop(target))
    return leave, undo


def _bind_framebuffer():
    framebuffer, texture = (ctypes.c_uint * 1)(), (ctypes.c_uint * 1)()
    GLES.glGenTextures(1, texture)
    GLES.glBindTexture(GL_TEXTURE_2D, texture[0])
    GLES.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, None)
    GLES.glBindTexture(GL_TEXTURE_2D, 0)
    GLES.glGenFramebuffers(1, framebuffer)
    GLES.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer[0])
    GLES.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture[0], 0)
    _names["framebuffer"] = (framebuffer, texture)


def _unbind_framebuffer():
    framebuffer, texture = _names.pop("framebuffer")
    GLES.glBindFramebuffer(GL_FRAMEBUFFER, 0)
    GLES.glDeleteFramebuffers(1, framebuffer)
    GLES.glDeleteTextures(1, texture)


def _bind_vertex_array():
    name = (ctypes.c_uint * 1)()
    GLES.glGenVertexArrays(1, name)
    GLES.glBindVertexArray(name[0])
    _names["vertex array"] = name


def _unbind_vertex_array():
    GLES.glBindVertexArray(0)
    GLES.glDeleteVertexArrays(1, _names.pop("vertex array"))


def _draw_buffer(which):
    """Sets the draw buffer of the bound (default) framebuffer."""
    return lambda: GLES.glDrawBuffers(1, (ctypes.c_uint * 1)(which))


def _bind_read_framebuffer():
    """A framebuffer of script code's own, bound for reading alone (ES 3
    binds reading and drawing apart), cleared to opaque green."""
    _bind_framebuffer()
    GLES.glClearColor(ctypes.c_float(0), ctypes.c_float(1), ctypes.c_float(0), ctypes.c_float(1))
    GLES.glClear(GL_COLOR_BUFFER_BIT)
    GLES.glClearColor(ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(0))
    GLES.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0)


def _begin_feedback():
    """Transform feedback begun with a program of script code's: while it
    is active GL refuses another program and draws other than points."""
    program = GLES.glCreateProgram()
    for kind, text in [(GL_VERTEX_SHADER, "#version 300 es\nout float v;\n"
                        "void main() { v = 1.0; gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }"),
                       (GL_FRAGMENT_SHADER, "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
                        "void main() { c = vec4(1.0); }")]:
        shader = GLES.glCreateShader(kind)
        GLES.glShaderSource(shader, 1, (ctypes.c_char_p * 1)(text), None)
        GLES.glCompileShader(shader)
        GLES.glAttachShader(program, shader)
        GLES.glDeleteShader(shader)
    GLES.glTransformFeedbackVaryings(program, 1, (ctypes.c_char_p * 1)("v"), GL_INTERLEAVED_ATTRIBS)
    GLES.glLinkProgram(program)
    buffer = (ctypes.c_uint * 1)()
    GLES.glGenBuffers(1, buffer)
    GLES.glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer[0])
    GLES.glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, ctypes.c_ssize_t(1 << 16), None, GL_STATIC_DRAW)
    GLES.glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer[0])
    GLES.glUseProgram(program)
    GLES.glBeginTransformFeedback(GL_POINTS)
    _names["feedback"] = program, buffer


def _end_feedback():
    program, buffer = _names.pop("feedback")
    active = (ctypes.c_int * 1)()
    GLES.glGetIntegerv(GL_TRANSFORM_FEEDBACK_ACTIVE, active)
    if active[0]:
        GLES.glEndTransformFeedback()
    GLES.glUseProgram(0)
    GLES.glDeleteProgram(program)
    GLES.glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0)
    GLES.glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0)
    GLES.glDeleteBuffers(1, buffer)


def _divisors(divisor):
    """Instancing divisors on vertex arrays 0 to 3."""
    def run():
        for i in range(4):
            GLES.glVertexAttribDivisor(i, divisor)
    return run


def _bind_sampler():
    """One sampler object with a mipmap minifying filter, bound to units 0
    to 7: textures without mipmaps sample black through it."""
    sampler = (ctypes.c_uint * 1)()
    GLES.glGenSamplers(1, sampler)
    GLES.glSamplerParameteri(sampler[0], GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR)
    for unit in range(8):
        GLES.glBindSampler(unit, sampler[0])
    _names["sampler"] = sampler


def _unbind_sampler():
    for unit in range(8):
        GLES.glBindSampler(unit, 0)
    GLES.glDeleteSamplers(1, _names.pop("sampler"))


def _both(*calls):
    def run():
        for call in calls:
            call()
    return run


def _call(name, *args):
    return lambda: getattr(GLES, name)(*args)


LEFT_OVER_STATE = [
    ("a bound array buffer",) + _bound_buffer(GL_ARRAY_BUFFER, 1 << 16),
    ("a bound framebuffer", _bind_framebuffer, _unbind_framebuffer),
    ("blend function (ONE, ZERO)", _call("glBlendFunc", GL_ONE, GL_ZERO),
     _call("glBlendFunc", GL_ONE, GL_ONE_MINUS_SRC_ALPHA)),
    ("blending disabled", _call("glDisable", GL_BLEND), _call("glEnable", GL_BLEND)),
    ("blend equation reverse-subtract", _call("glBlendEquation", GL_FUNC_REVERSE_SUBTRACT),
     _call("glBlendEquation", GL_FUNC_ADD)),
    ("depth test NEVER", _both(_call("glEnable", GL_DEPTH_TEST), _call("glDepthFunc", GL_NEVER)),
     _both(_call("glDisable", GL_DEPTH_TEST), _call("glDepthFunc", GL_LESS))),
    ("culling FRONT_AND_BACK", _both(_call("glEnable", GL_CULL_FACE), _call("glCullFace", GL_FRONT_AND_BACK)),
     _both(_call("glDisable", GL_CULL_FACE), _call("glCullFace", GL_BACK))),
    ("colour mask off", _call("glColorMask", 0, 0, 0, 0), _call("glColorMask", 1, 1, 1, 1)),
    ("a one-pixel scissor box", _both(_call("glEnable", GL_SCISSOR_TEST), _call("glScissor", 0, 0, 1, 1)),
     _both(_call("glDisable", GL_SCISSOR_TEST), _call("glScissor", 0, 0, 4096, 4096))),
    ("stencil test NEVER", _both(_call("glEnable", GL_STENCIL_TEST), _call("glStencilFunc", GL_NEVER, 0, 0xFF)),
     _both(_call("glDisable", GL_STENCIL_TEST), _call("glStencilFunc", GL_ALWAYS, 0, 0xFF))),
    # The ten kinds of state of the ES 3 context the driver gives.
    ("rasterizer discard", _call("glEnable", GL_RASTERIZER_DISCARD), _call("glDisable", GL_RASTERIZER_DISCARD)),
    ("a bound vertex array object", _bind_vertex_array, _unbind_vertex_array),
    ("an active transform feedback", _begin_feedback, _end_feedback),
    ("a bound pixel pack buffer",) + _bound_buffer(GL_PIXEL_PACK_BUFFER, 1 << 22),
    ("a bound pixel unpack buffer",) + _bound_buffer(GL_PIXEL_UNPACK_BUFFER, 1 << 22),
    ("draw buffer NONE", _draw_buffer(GL_NONE), _draw_buffer(GL_BACK)),
    ("read buffer NONE", _call("glReadBuffer", GL_NONE), _call("glReadBuffer", GL_BACK)),
    ("a read framebuffer of its own", _bind_read_framebuffer, _unbind_framebuffer),
    ("divisor 1 on vertex arrays 0 to 3", _divisors(1), _divisors(0)),
    ("a mipmapping sampler on units 0 to 7", _bind_sampler, _unbind_sampler),
]


def check_frames_ignore_left_over_state(test, frame, points, clean, before):
    """For each case: `before()` draws a frame of its own, the state is left,
    and `frame()` (the pixels at `points` and is_pixel_opaque's answer) must
    match `clean` within llvmpipe's rounding, and be opaque."""
    for name, leave, undo in LEFT_OVER_STATE:
        before()
        leave()
        try:
            pixels, opaque = frame()
        finally:
            undo()
        for point, actual, wanted in zip(points, pixels, clean):
            if any(abs(a - e) > 2 for a, e in zip(actual, wanted)):
                test.fail("after %s, pixel %r is %r, not %r" % (name, point, actual, wanted))
        test.assertEqual(opaque, 255, name)


def refusals_on_another_thread(calls):
    """What each of `calls` raised (its RuntimeError's text, or None) when
    made on a thread of its own."""
    results = []

    def run():
        for call in calls:
            try:
                call()
                results.append(None)
            except RuntimeError as e:
                results.append(str(e))

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return results


GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT = 0x0D05, 0x0CF5
PACK_STATE = [(0x0D02, 64), (0x0D03, 7), (0x0D04, 5)]     # row length, skip rows, skip pixels
UNPACK_STATE = [(0x0CF2, 64), (0x0CF3, 7), (0x0CF4, 5)]


@contextlib.contextmanager
def foreign_pixel_store(buffers=False):
    """Pixel-store state (and pixel buffers) as script GL code may leave
    them on the shared context; the defaults come back afterwards."""
    names = (ctypes.c_uint * 2)()
    for name, value in PACK_STATE + UNPACK_STATE + [(GL_PACK_ALIGNMENT, 8), (GL_UNPACK_ALIGNMENT, 8)]:
        GLES.glPixelStorei(name, value)
    if buffers:
        GLES.glGenBuffers(2, names)
        for target, name in zip((GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER), names):
            GLES.glBindBuffer(target, name)
            GLES.glBufferData(target, ctypes.c_ssize_t(1 << 20), None, GL_STREAM_DRAW)
    try:
        yield
    finally:
        for name, _ in PACK_STATE + UNPACK_STATE:
            GLES.glPixelStorei(name, 0)
        GLES.glPixelStorei(GL_PACK_ALIGNMENT, 4)
        GLES.glPixelStorei(GL_UNPACK_ALIGNMENT, 4)
        GLES.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0)
        GLES.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0)
        if buffers:
            GLES.glDeleteBuffers(2, names)


GL_RENDERBUFFER, GL_RGBA4, GL_RENDERBUFFER_WIDTH = 0x8D41, 0x8056, 0x8D42
GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, GL_FRAMEBUFFER_BINDING = 0x8CD1, 0x8CA6
GL_BUFFER_SIZE = 0x8764
for _name in ("glIsTexture", "glIsFramebuffer", "glIsRenderbuffer", "glIsBuffer", "glIsProgram", "glIsShader"):
    getattr(GLES, _name).restype = ctypes.c_ubyte


class ScriptNames(object):
    """GL objects script code makes on the context it shares with a
    renderer, `count` of each kind, so that their numbers cover the ones a
    renderer used in a context that went before: textures of one colour
    each, each attached to a framebuffer of its own; renderbuffers,
    buffers and programs of a size or content of their own.  `changes()`
    lists what of them was deleted or changed since; a renderer touches
    only names its own context gave it."""

    def __init__(self, count=48):
        self.count = count
        self.textures, self.framebuffers = (ctypes.c_uint * count)(), (ctypes.c_uint * count)()
        self.renderbuffers, self.buffers = (ctypes.c_uint * count)(), (ctypes.c_uint * count)()
        bound = (ctypes.c_int * 1)()
        GLES.glGetIntegerv(GL_FRAMEBUFFER_BINDING, bound)
        GLES.glGenTextures(count, self.textures)
        GLES.glGenFramebuffers(count, self.framebuffers)
        GLES.glGenRenderbuffers(count, self.renderbuffers)
        GLES.glGenBuffers(count, self.buffers)
        for i in range(count):
            GLES.glBindTexture(GL_TEXTURE_2D, self.textures[i])
            GLES.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                              (ctypes.c_ubyte * 64)(*(self.colour(i) * 16)))
            # Complete without mipmaps: drawn in place of one of the
            # renderer's, it shows its own colour.
            GLES.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST)
            GLES.glBindFramebuffer(GL_FRAMEBUFFER, self.framebuffers[i])
            GLES.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, self.textures[i], 0)
            GLES.glBindRenderbuffer(GL_RENDERBUFFER, self.renderbuffers[i])
            GLES.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, 1 + i, 1)
            GLES.glBindBuffer(GL_ARRAY_BUFFER, self.buffers[i])
            GLES.glBufferData(GL_ARRAY_BUFFER, ctypes.c_ssize_t(4 + 4 * i), None, GL_STATIC_DRAW)
        GLES.glBindTexture(GL_TEXTURE_2D, 0)
        GLES.glBindRenderbuffer(GL_RENDERBUFFER, 0)
        GLES.glBindBuffer(GL_ARRAY_BUFFER, 0)
        GLES.glBindFramebuffer(GL_FRAMEBUFFER, bound[0])
        # Programs and shaders share their numbers; each program has a
        # shader of its own attached.
        self.programs, self.shaders = [], []
        for i in range(count // 4):
            program, shader = GLES.glCreateProgram(), GLES.glCreateShader(GL_VERTEX_SHADER)
            GLES.glAttachShader(program, shader)
            self.programs.append(program)
            self.shaders.append(shader)

    @staticmethod
    def colour(i):
        return [(37 * i) % 256, (91 * i + 50) % 256, (13 * i + 100) % 256, 255]

    def changes(self):
        """What was deleted or changed, as texts; GL's bindings are kept."""
        found = []
        value = (ctypes.c_int * 1)()
        bound = (ctypes.c_int * 1)()
        GLES.glGetIntegerv(GL_FRAMEBUFFER_BINDING, bound)
        for i in range(self.count):
            texture, framebuffer = self.textures[i], self.framebuffers[i]
            if not GLES.glIsTexture(texture):
                found.append("texture %d deleted" % texture)
            if not GLES.glIsFramebuffer(framebuffer):
                found.append("framebuffer %d deleted" % framebuffer)
                continue
            GLES.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer)
            GLES.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                       GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, value)
            if value[0] != texture:
                found.append("framebuffer %d holds %d, not texture %d" % (framebuffer, value[0], texture))
                continue
            pixel = (ctypes.c_ubyte * 16)()
            GLES.glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, pixel)
            if list(pixel) != self.colour(i) * 4:
                found.append("texture %d holds %r" % (texture, list(pixel)[:4]))
        GLES.glBindFramebuffer(GL_FRAMEBUFFER, bound[0])
        for i in range(self.count):
            renderbuffer, buffer = self.renderbuffers[i], self.buffers[i]
            if not GLES.glIsRenderbuffer(renderbuffer):
                found.append("renderbuffer %d deleted" % renderbuffer)
            else:
                GLES.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer)
                GLES.glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, value)
                if value[0] != 1 + i:
                    found.append("renderbuffer %d is %d wide" % (renderbuffer, value[0]))
            if not GLES.glIsBuffer(buffer):
                found.append("buffer %d deleted" % buffer)
            else:
                GLES.glBindBuffer(GL_ARRAY_BUFFER, buffer)
                GLES.glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, value)
                if value[0] != 4 + 4 * i:
                    found.append("buffer %d holds %d bytes" % (buffer, value[0]))
        GLES.glBindRenderbuffer(GL_RENDERBUFFER, 0)
        GLES.glBindBuffer(GL_ARRAY_BUFFER, 0)
        attached = (ctypes.c_uint * 2)()
        for program, shader in zip(self.programs, self.shaders):
            if not GLES.glIsProgram(program):
                found.append("program %d deleted" % program)
                continue
            GLES.glGetAttachedShaders(program, 2, value, attached)
            if list(attached)[:value[0]] != [shader]:
                found.append("program %d holds shaders %r" % (program, list(attached)[:value[0]]))
        found += ["shader %d deleted" % s for s in self.shaders if not GLES.glIsShader(s)]
        return found

    def release(self):
        """Deletes them all."""
        GLES.glDeleteTextures(self.count, self.textures)
        GLES.glDeleteFramebuffers(self.count, self.framebuffers)
        GLES.glDeleteRenderbuffers(self.count, self.renderbuffers)
        GLES.glDeleteBuffers(self.count, self.buffers)
        for program, shader in zip(self.programs, self.shaders):
            GLES.glDeleteProgram(program)
            GLES.glDeleteShader(shader)
