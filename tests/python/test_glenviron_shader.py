"""tavik.gl.glenviron_shader: the shader texts, compiling and checking,
Program, and ShaderEnviron's operations, drawn into the offscreen driver's
GLES context and read back; and the Environ and GLDraw types of
tavik.gl.gldraw that it builds on.

The GL entries trace every call and raise GL errors here (the check flags
are read when tavik.gl.gl is first imported), so a test can see which GL
calls an operation makes and no GL error goes unnoticed.
"""

import os
os.environ["TAVIK_GL_CHECK_ERRORS"] = "6"

import ctypes
import cPickle
import gc
import pickle
import unittest

import tavik.display.log
import tavik.gl.gldraw as gldraw
import tavik.gl.glenviron_shader as shader
from tavik.gl.glenviron_shader import Program, ShaderEnviron

import _gldrawtest
import glstate
import support

GLES = ctypes.CDLL("libGLESv2.so.2")
GLES.glGetUniformLocation.argtypes = [ctypes.c_uint, ctypes.c_char_p]
for _name in ("glIsEnabled", "glIsProgram", "glIsShader"):
    getattr(GLES, _name).restype = ctypes.c_ubyte

GL_VERTEX_SHADER = 0x8B31
GL_FRAGMENT_SHADER = 0x8B30
GL_COMPILE_STATUS = 0x8B81
GL_LINK_STATUS = 0x8B82
GL_CURRENT_PROGRAM = 0x8B8D
GL_SCISSOR_TEST = 0x0C11
GL_SCISSOR_BOX = 0x0C10
GL_VIEWPORT = 0x0BA2
GL_TRIANGLE_STRIP = 5
GL_TEXTURE_2D = 0x0DE1
GL_TEXTURE0 = 0x84C0

SIZE = (64, 48)
SCREEN_BOX = (0, 0) + SIZE


quiet = support.quiet
tavik.display.log.write = quiet


def get_integers(name, count):
    values = (ctypes.c_int * count)()
    GLES.glGetIntegerv(name, values)
    return tuple(values)


def uniform(program, name, count):
    """A float uniform of a GL program, as a tuple of count floats."""
    values = (ctypes.c_float * 16)()
    GLES.glGetUniformfv(program, GLES.glGetUniformLocation(program, name), values)
    return tuple(values[:count])


def read_pixel(x, y):
    """The RGBA of window pixel (x, y), y counted from the top."""
    return glstate.window_pixel(x, y, SIZE[1])


def make_texture(unit, pixels, width, height):
    """A texture of RGBA byte pixels (rows top first), bound on a unit."""
    name = ctypes.c_uint()
    GLES.glGenTextures(1, ctypes.byref(name))
    GLES.glActiveTexture(GL_TEXTURE0 + unit)
    GLES.glBindTexture(GL_TEXTURE_2D, name)
    data = (ctypes.c_ubyte * len(pixels))(*pixels)
    GLES.glTexImage2D(GL_TEXTURE_2D, 0, 0x1908, width, height, 0, 0x1908, 0x1401, data)
    for parameter in (0x2801, 0x2800):  # MIN and MAG filters: nearest
        GLES.glTexParameteri(GL_TEXTURE_2D, parameter, 0x2600)
    for parameter in (0x2802, 0x2803):  # wrap: clamp to edge
        GLES.glTexParameteri(GL_TEXTURE_2D, parameter, 0x812F)
    GLES.glActiveTexture(GL_TEXTURE0)
    return name


def solid_texture(unit, rgba):
    return make_texture(unit, list(rgba) * 4, 2, 2)


def quad(x0, y0, x1, y1):
    return [x0, y0, x1, y0, x0, y1, x1, y1]


FULL_TEXTURE = quad(0.0, 0.0, 1.0, 1.0)


def state(env):
    return _gldrawtest.environ_state(env)


def gl_program(p):
    return _gldrawtest.program_state(p)["program"]


class ShaderTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        support.open_gl_window(SIZE)

    def setUp(self):
        GLES.glGetError()
        self.env = ShaderEnviron()
        self.env.init()
        self.draw = gldraw.GLDraw()
        _gldrawtest.set_draw_clips(self.draw, SCREEN_BOX, None)
        _gldrawtest.viewport(self.env, 0, 0, SIZE[0], SIZE[1])
        _gldrawtest.ortho(self.env, 0, SIZE[0], SIZE[1], 0, -1, 1)
        _gldrawtest.unset_clip(self.env, self.draw)

    def tearDown(self):
        self.env.deinit()
        GLES.glDisable(GL_SCISSOR_TEST)
        self.assertEqual(GLES.glGetError(), 0)

    def assertClose(self, actual, expected, places=4):
        self.assertEqual(len(actual), len(expected))
        for a, e in zip(actual, expected):
            self.assertAlmostEqual(a, e, places=places, msg="%r != %r" % (actual, expected))

    def assertPixel(self, xy, expected):
        actual = read_pixel(*xy)
        if any(abs(a - e) > 2 for a, e in zip(actual, expected)):
            self.fail("pixel %r is %r, not %r" % (xy, actual, expected))


class TextTest(ShaderTest):

    def test_preamble(self):
        self.assertEqual(shader.GLES_PORTABILITY,
                         "#ifdef GL_ES\n"
                         "  #ifdef GL_FRAGMENT_PRECISION_HIGH\n"
                         "    precision highp float;\n"
                         "  # else\n"
                         "    precision mediump float;\n"
                         "  # endif\n"
                         "#endif\n")

    def lines(self, name):
        text = getattr(shader, name)
        self.assertTrue(text.startswith(shader.GLES_PORTABILITY), name)
        self.assertTrue(text.endswith("\n"), name)
        body = text[len(shader.GLES_PORTABILITY):]
        return [line.strip() for line in body.splitlines() if line.strip()]

    def test_vertex_shaders(self):
        for name, textures in [("VERTEX_SHADER1", 1), ("VERTEX_SHADER2", 2), ("VERTEX_SHADER3", 3)]:
            n = range(textures)
            self.assertEqual(self.lines(name),
                             ["uniform mat4 Projection;", "attribute vec4 Vertex;"] +
                             ["attribute vec2 VertexTexCoord%d;" % i for i in n] +
                             ["varying vec2 TexCoord%d;" % i for i in n] +
                             ["varying vec2 pos;", "void main() {"] +
                             ["TexCoord%d = VertexTexCoord%d;" % (i, i) for i in n] +
                             ["pos = Vertex.xy;", "gl_Position = Projection * Vertex;", "}"], name)

    def test_fragment_shaders(self):
        color = ["vec4 color%d = texture2D(tex%d, TexCoord%d.st);" % (i, i, i) for i in range(3)]
        clip = ["if (pos.x < clip0.x || pos.y < clip0.y || pos.x >= clip1.x || pos.y >= clip1.y) {",
                "discard;", "}"]
        cases = [
            ("BLIT", 1, [], color[:1] + ["gl_FragColor = color0 * Color;"]),
            ("BLEND", 2, ["uniform float done;"],
             color[:2] + ["gl_FragColor = mix(color0, color1, done) * Color;"]),
            ("IMAGEBLEND", 3, ["uniform float offset;", "uniform float multiplier;"],
             color + ["float a = clamp((color0.a + offset) * multiplier, 0.0, 1.0);",
                      "gl_FragColor = mix(color1, color2, a) * Color;"]),
        ]
        for prefix, textures, uniforms, statements in cases:
            n = range(textures)
            declarations = (["uniform vec4 Color;"] + ["uniform sampler2D tex%d;" % i for i in n] + uniforms +
                            ["varying vec2 TexCoord%d;" % i for i in n] +
                            ["varying vec2 pos;", "uniform vec2 clip0;", "uniform vec2 clip1;", "void main()", "{"])
            self.assertEqual(self.lines(prefix + "_SHADER"), declarations + statements + ["}"])
            self.assertEqual(self.lines(prefix + "_CLIP_SHADER"), declarations + clip + statements + ["}"])


class CompileTest(ShaderTest):

    def test_compile_program_leaves_it_in_use(self):
        with support.gl_calls() as calls:
            p = shader.compile_program(shader.VERTEX_SHADER1, shader.BLIT_SHADER)
        try:
            self.assertIsInstance(p, int)
            self.assertEqual(get_integers(GL_CURRENT_PROGRAM, 1), (p,))
            self.assertEqual(calls, ["glCreateShaderObjectARB", "glShaderSourceARB", "glCompileShaderARB",
                                     "glGetShaderiv"] * 2 +
                             ["glCreateProgramObjectARB", "glAttachObjectARB", "glAttachObjectARB",
                              "glLinkProgramARB", "glGetProgramiv", "glUseProgramObjectARB",
                              "glDeleteShader", "glDeleteShader"])
        finally:
            GLES.glDeleteProgram(p)

    def test_source_kinds(self):
        for source in (bytearray(shader.BLIT_SHADER), shader.BLIT_SHADER):
            handle = shader.compile_shader(GL_FRAGMENT_SHADER, source)
            self.assertTrue(GLES.glIsShader(handle))
            self.assertIsNone(shader.check_status(1, handle, GL_COMPILE_STATUS))
            GLES.glDeleteShader(handle)

    def test_errors_carry_the_info_log(self):
        bad = shader.GLES_PORTABILITY + "void main() { nonsense; }\n"
        error = self.assertRaisesRegexp(Exception, "^Shader error: .+", shader.compile_shader,
                                        GL_VERTEX_SHADER, bad)
        self.assertIs(type(error), Exception)
        with support.gl_calls() as calls:
            self.assertRaisesRegexp(Exception, "^Shader error: .+", shader.compile_program, bad,
                                    shader.BLIT_SHADER)
        # The vertex text fails before the fragment text is compiled.
        self.assertEqual(calls, ["glCreateShaderObjectARB", "glShaderSourceARB", "glCompileShaderARB",
                                 "glGetShaderiv", "glGetShaderiv", "glGetShaderInfoLog"])

    def assertRaisesRegexp(self, error, pattern, function, *args):
        with self.assertRaises(error) as caught:
            function(*args)
        self.assertRegexpMatches(str(caught.exception), pattern)
        return caught.exception

    def test_empty_info_log(self):
        # A shader never compiled and a program never linked fail their
        # status with an info log of length 0.
        handle = GLES.glCreateShader(GL_VERTEX_SHADER)
        program = GLES.glCreateProgram()
        try:
            length = ctypes.c_int(-1)
            GLES.glGetShaderiv(handle, 0x8B84, ctypes.byref(length))
            self.assertEqual(length.value, 0)
            for is_shader, h, status in [(True, handle, GL_COMPILE_STATUS), (0, program, GL_LINK_STATUS)]:
                self.assertRaisesMessage(Exception, "Shader error: ", shader.check_status, is_shader, h, status)
        finally:
            GLES.glDeleteShader(handle)
            GLES.glDeleteProgram(program)

    def test_link_error(self):
        # The two stages declare Color with different types.
        vertex = shader.GLES_PORTABILITY + "uniform vec3 Color;\nvoid main() { gl_Position = vec4(Color, 1.0); }\n"
        self.assertRaisesRegexp(Exception, "^Shader error: .+", shader.compile_program, vertex, shader.BLIT_SHADER)

    def test_argument_errors(self):
        cases = [
            (shader.compile_shader, (GL_VERTEX_SHADER, 5), TypeError, "expected string or Unicode object, int found"),
            (shader.compile_shader, (-1, "x"), OverflowError, "can't convert negative value to unsigned int"),
            (shader.check_status, (True, 1 << 32, GL_COMPILE_STATUS), OverflowError,
             "value too large to convert to unsigned int"),
            (shader.check_status, (True, 1), TypeError, "check_status() takes exactly 3 positional arguments (2 given)"),
            (shader.compile_program, ("x",), TypeError,
             "compile_program() takes exactly 2 positional arguments (1 given)"),
            (Program, ("x",), TypeError, "__init__() takes exactly 2 positional arguments (1 given)"),
        ]
        for function, args, error, message in cases:
            self.assertRaisesMessage(error, message, function, *args)

    def test_program_locations(self):
        p = Program(vertex=shader.VERTEX_SHADER1, fragment=shader.BLIT_SHADER)
        try:
            fields = _gldrawtest.program_state(p)
            self.assertEqual(get_integers(GL_CURRENT_PROGRAM, 1), (fields["program"],))
            for name in ("VertexTexCoord1", "VertexTexCoord2", "tex1", "tex2", "done", "offset", "multiplier"):
                self.assertEqual(fields[name], -1, name)
            for name in ("Projection", "Color", "tex0"):
                self.assertEqual(fields[name], GLES.glGetUniformLocation(fields["program"], name), name)
            for name in ("Vertex", "VertexTexCoord0"):
                self.assertGreaterEqual(fields[name], 0, name)
            with support.gl_calls() as calls:
                p.disable_attribs()
            self.assertEqual(calls, ["glDisableVertexAttribArrayARB"] * 2)
        finally:
            p.delete()
        GLES.glUseProgram(0)  # GL deletes the program once it is no longer in use
        self.assertFalse(GLES.glIsProgram(fields["program"]))

    def test_program_pickles_its_fields(self):
        p = Program(shader.VERTEX_SHADER3, shader.IMAGEBLEND_SHADER)
        try:
            copy = pickle.loads(pickle.dumps(p))
            self.assertIsNot(copy, p)
            self.assertEqual(_gldrawtest.program_state(copy), _gldrawtest.program_state(p))
        finally:
            p.delete()


class SelectionTest(ShaderTest):

    def test_blit_activates_once(self):
        with support.gl_calls() as first:
            _gldrawtest.blit(self.env)
        with support.gl_calls() as second:
            _gldrawtest.blit(self.env)
        self.assertEqual(first, ["glUseProgramObjectARB", "glUniformMatrix4fvARB", "glUniform1iARB"])
        # Once in use it is only made current again (script code may have
        # made another one current since).
        self.assertEqual(second, ["glUseProgramObjectARB"])
        blit_program = state(self.env)["blit_program"]
        self.assertIs(state(self.env)["program"], blit_program)
        self.assertEqual(get_integers(GL_CURRENT_PROGRAM, 1), (gl_program(blit_program),))
        self.assertClose(uniform(gl_program(blit_program), "Projection", 1), [2.0 / SIZE[0]])

    def test_blend_sets_done_every_time(self):
        with support.gl_calls() as first:
            _gldrawtest.blend(self.env, 0.5)
        with support.gl_calls() as second:
            _gldrawtest.blend(self.env, 0.25)
        self.assertEqual(first, ["glUseProgramObjectARB", "glUniformMatrix4fvARB", "glUniform1iARB",
                                 "glUniform1iARB", "glUniform1fARB"])
        self.assertEqual(second, ["glUseProgramObjectARB", "glUniform1fARB"])
        program = gl_program(state(self.env)["blend_program"])
        self.assertEqual(uniform(program, "done", 1), (0.25,))
        samplers = (ctypes.c_int * 1)()
        GLES.glGetUniformiv(program, GLES.glGetUniformLocation(program, "tex1"), samplers)
        self.assertEqual(samplers[0], 1)

    def test_switching_disables_the_previous_attributes(self):
        _gldrawtest.blit(self.env)
        with support.gl_calls() as calls:
            _gldrawtest.imageblend(self.env, 0.0, 1)
        self.assertEqual(calls[:2], ["glDisableVertexAttribArrayARB"] * 2)
        self.assertEqual(calls[2:], ["glUseProgramObjectARB", "glUniformMatrix4fvARB"] + ["glUniform1iARB"] * 3 +
                         ["glUniform1fARB"] * 2)

    def test_imageblend_ramp(self):
        for ramp, fraction, multiplier, offset in [(0, 0.5, 256.0, (1 / 256.0 + 1) * 0.5 - 1),
                                                   (-3, 0.5, 256.0, (1 / 256.0 + 1) * 0.5 - 1),
                                                   (1, 1.0, 256.0, 1 / 256.0),
                                                   (64, 0.0, 4.0, -1.0),
                                                   (64, 0.5, 4.0, -0.375),
                                                   (64, 1.0, 4.0, 0.25)]:
            _gldrawtest.imageblend(self.env, fraction, ramp)
            program = gl_program(state(self.env)["imageblend_program"])
            self.assertClose(uniform(program, "multiplier", 1) + uniform(program, "offset", 1),
                             [multiplier, offset], places=6)

    def test_set_texture(self):
        _gldrawtest.blit(self.env)
        cases = [(3, FULL_TEXTURE, []),
                 (-1, FULL_TEXTURE, []),
                 (1, FULL_TEXTURE, []),  # the blit program has no second coordinates
                 (0, None, ["glDisableVertexAttribArrayARB"]),
                 (0, FULL_TEXTURE, ["glVertexAttribPointerARB", "glEnableVertexAttribArrayARB"])]
        for unit, coords, expected in cases:
            with support.gl_calls() as calls:
                _gldrawtest.set_texture(self.env, unit, coords)
            self.assertEqual(calls, expected, unit)

    def test_activate(self):
        p = state(self.env)["blend_clip_program"]
        with support.gl_calls() as calls:
            self.assertIsNone(self.env.activate(program=p))
        self.assertEqual(calls, ["glUseProgramObjectARB", "glUniformMatrix4fvARB"])
        self.assertIs(state(self.env)["program"], p)
        for value, got in [(None, "NoneType"), ("x", "str"), (gldraw.Environ(), "tavik.gl.gldraw.Environ")]:
            self.assertRaisesMessage(
                TypeError, "Argument 'program' has incorrect type (expected "
                "tavik.gl.glenviron_shader.Program, got %s)" % got, self.env.activate, value)
        self.assertIs(state(self.env)["program"], p)


class ClipTest(ShaderTest):

    def test_screen_pass(self):
        _gldrawtest.viewport(self.env, 0, 0, 800, 600)
        _gldrawtest.ortho(self.env, 0, 800, 600, 0, -1, 1)
        _gldrawtest.blit(self.env)
        _gldrawtest.set_clip(self.env, (100, 50, 300, 250), self.draw)
        self.assertTrue(GLES.glIsEnabled(GL_SCISSOR_TEST))
        self.assertEqual(get_integers(GL_SCISSOR_BOX, 4), (99, 349, 202, 202))
        self.assertIsNone(state(self.env)["program"])
        self.assertEqual(state(self.env)["clip"], (100.0, 50.0, 300.0, 250.0))
        _gldrawtest.blit(self.env)
        clip_program = state(self.env)["blit_clip_program"]
        self.assertIs(state(self.env)["program"], clip_program)
        self.assertClose(uniform(gl_program(clip_program), "clip0", 2) + uniform(gl_program(clip_program), "clip1", 2),
                         [99.99, 49.99, 300.01, 250.01])

    def test_screen_pass_keeps_the_corner_on_screen(self):
        _gldrawtest.viewport(self.env, 0, 0, 64, 64)
        _gldrawtest.ortho(self.env, 0, 64, 64, 0, -1, 1)
        _gldrawtest.set_clip(self.env, (0.25, 0, 10, 20.5), self.draw)
        # Window corners (0.25, 64) and (10, 43.5), widened: A = -0.75 is
        # held at 0, B = 65, C = 11, D = 42.5.
        self.assertEqual(get_integers(GL_SCISSOR_BOX, 4), (0, 43, 11, 23))

    def test_render_to_texture_pass(self):
        _gldrawtest.set_draw_clips(self.draw, (0, 0, 256, 256), (64, 32, 256, 256))
        _gldrawtest.set_clip(self.env, (80, 40, 180, 140), self.draw)
        self.assertEqual(get_integers(GL_SCISSOR_BOX, 4), (16, 8, 100, 100))
        _gldrawtest.set_clip(self.env, (60.4, 31.5, 70.2, 32.0), self.draw)
        self.assertEqual(get_integers(GL_SCISSOR_BOX, 4), (-3, 0, 10, 1))

    def test_an_inverted_box_clips_everything(self):
        # GL refuses a negative width or height and keeps its old box: the
        # inverted box is an empty one instead, and no GL error is left.
        _gldrawtest.viewport(self.env, 0, 0, 64, 64)
        _gldrawtest.ortho(self.env, 0, 64, 64, 0, -1, 1)
        _gldrawtest.set_clip(self.env, (30, 20, 10, 10), self.draw)
        self.assertEqual((get_integers(GL_SCISSOR_BOX, 4), GLES.glGetError()), ((29, 53, 0, 0), 0))
        _gldrawtest.set_draw_clips(self.draw, (0, 0, 256, 256), (64, 32, 256, 256))
        _gldrawtest.set_clip(self.env, (180, 140, 80, 40), self.draw)
        self.assertEqual((get_integers(GL_SCISSOR_BOX, 4), GLES.glGetError()), ((116, 108, 0, 0), 0))

    def test_default_box_unsets(self):
        _gldrawtest.set_clip(self.env, (1, 2, 3, 4), self.draw)
        _gldrawtest.blit(self.env)
        for box in (SCREEN_BOX, (0.0, 0.0, 64.0, 48.0)):  # equality, not identity, decides
            with support.gl_calls() as calls:
                _gldrawtest.set_clip(self.env, box, self.draw)
            self.assertEqual(calls[0], "glDisable")
            self.assertFalse(GLES.glIsEnabled(GL_SCISSOR_TEST))
            self.assertFalse(state(self.env)["clipping"])
            self.assertEqual(state(self.env)["clip"], (0, 0, 65535, 65535))
            self.assertIsNone(state(self.env)["program"])

    def test_bad_clip_boxes_are_reported(self):
        cases = [((1, 2, 3), "ValueError: need more than 3 values to unpack"),
                 ((1, 2, 3, "x"), "TypeError: a float is required"),
                 (None, "TypeError: 'NoneType' object is not iterable")]
        for box, error in cases:
            with support.captured_stderr() as text:
                _gldrawtest.set_clip(self.env, box, self.draw)
            self.assertIn(error, text.getvalue())
            self.assertIn("in 'tavik.gl.glenviron_shader.ShaderEnviron.set_clip' ignored", text.getvalue())
            self.assertFalse(state(self.env)["clipping"])


class ProjectionTest(ShaderTest):

    def test_ortho(self):
        _gldrawtest.blit(self.env)
        _gldrawtest.ortho(self.env, 0, 800, 600, 0, -1, 1)
        expected = [0.0] * 16
        expected[0], expected[5], expected[10] = 0.0025, -1 / 300.0, -1.0
        expected[12], expected[13], expected[15] = -1.0, 1.0, 1.0
        self.assertClose(state(self.env)["projection"], expected, places=7)
        self.assertIsNone(state(self.env)["program"])
        self.assertEqual(_gldrawtest.project(self.env, 0, 0, 0), (-1.0, 1.0, 0.0))
        self.assertClose(_gldrawtest.project(self.env, 400, 300, 0.5), (0.0, 0.0, -0.5))

    def test_zero_range_leaves_the_projection_whole(self):
        _gldrawtest.ortho(self.env, 0, 800, 600, 0, -1, 1)
        _gldrawtest.blit(self.env)
        before = state(self.env)
        # Each refused range comes after groups whose values differ from
        # the projection in place.
        for planes in [(5, 5, 600, 0, -1, 1), (10, 20, 3, 3, -1, 1), (10, 20, 30, 40, 2, 2)]:
            with support.captured_stderr() as text:
                _gldrawtest.ortho(self.env, *planes)
            self.assertIn("ZeroDivisionError: float division", text.getvalue())
            self.assertIn("in 'tavik.gl.glenviron_shader.ShaderEnviron.ortho' ignored", text.getvalue())
            self.assertEqual(state(self.env)["projection"], before["projection"])
            self.assertIs(state(self.env)["program"], before["program"])

    def test_project_uses_python_arithmetic(self):
        _gldrawtest.ortho(self.env, 0, 2, 2, 0, -1, 1)
        self.assertEqual(_gldrawtest.project(self.env, 1, 1, 0), (0.0, 0.0, 0.0))
        with support.captured_stderr() as text:
            result = _gldrawtest.project(self.env, 1, "y", 0)
        self.assertIn("in 'tavik.gl.glenviron_shader.ShaderEnviron.project' ignored", text.getvalue())
        self.assertEqual(result, (None, None, None))

    def test_viewport(self):
        _gldrawtest.blit(self.env)
        program = state(self.env)["program"]
        _gldrawtest.viewport(self.env, 1, 2, 30, 40)
        self.assertEqual(get_integers(GL_VIEWPORT, 4), (1, 2, 30, 40))
        self.assertEqual(state(self.env)["viewport"], (1, 2, 30, 40))
        self.assertIs(state(self.env)["program"], program)
        # A refused viewport keeps the one stored before.
        with support.captured_stderr() as text:
            _gldrawtest.viewport(self.env, 0, 0, -1, 5)
        self.assertIn("Exception: GL error 501 in glViewport", text.getvalue())
        self.assertEqual(state(self.env)["viewport"], (1, 2, 30, 40))


class FailureTest(ShaderTest):

    def test_no_program_in_use(self):
        # Nothing is selected after setUp; each operation refuses before any GL call.
        for operation, args in [(_gldrawtest.set_vertex, (quad(0, 0, 1, 1),)),
                                (_gldrawtest.set_texture, (0, FULL_TEXTURE)),
                                (_gldrawtest.set_color, (1, 1, 1, 1))]:
            with support.gl_calls() as calls, support.captured_stderr() as text:
                operation(self.env, *args)
            self.assertEqual(calls, [])
            self.assertIn("TypeError: no shader program is in use", text.getvalue())
            self.assertIn("ShaderEnviron.%s' ignored" % operation.__name__, text.getvalue())

    def test_operations_before_init(self):
        env = ShaderEnviron()
        with support.gl_calls() as calls, support.captured_stderr() as text:
            _gldrawtest.blit(env)
            _gldrawtest.set_color(env, 1, 1, 1, 1)
        self.assertEqual(calls, [])
        self.assertIn("Argument 'program' has incorrect type", text.getvalue())
        self.assertIn("ShaderEnviron.blit' ignored", text.getvalue())
        self.assertIn("ShaderEnviron.set_color' ignored", text.getvalue())
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'delete'", env.deinit)

    def test_init_stops_at_the_failing_program(self):
        with support.replaced(shader, BLEND_SHADER=shader.GLES_PORTABILITY + "broken\n"):
            env = ShaderEnviron()
            self.assertRaises(Exception, env.init)
        built = state(env)
        self.assertIsInstance(built["blit_program"], Program)
        self.assertIsInstance(built["blit_clip_program"], Program)
        self.assertIsNone(built["blend_program"])
        for name in ("blit_program", "blit_clip_program"):
            built[name].delete()


class DrawTest(ShaderTest):

    def setUp(self):
        ShaderTest.setUp(self)
        GLES.glClearColor(ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(1))
        GLES.glClear(0x4000)
        self.textures = []

    def tearDown(self):
        for name in self.textures:
            GLES.glDeleteTextures(1, ctypes.byref(name))
        ShaderTest.tearDown(self)

    def texture(self, unit, pixels, width=2, height=2):
        self.textures.append(make_texture(unit, pixels, width, height))

    def draw_quad(self, box, units=1):
        _gldrawtest.set_vertex(self.env, quad(*box))
        for unit in range(units):
            _gldrawtest.set_texture(self.env, unit, FULL_TEXTURE)
        _gldrawtest.draw_arrays(GL_TRIANGLE_STRIP, 0, 4)

    def test_textured_quad(self):
        red, green, blue, white = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255)
        self.texture(0, red + green + blue + white)
        _gldrawtest.blit(self.env)
        _gldrawtest.set_color(self.env, 1.0, 1.0, 1.0, 1.0)
        self.draw_quad((8, 8, 40, 40))
        for xy, expected in [((12, 12), red), ((35, 12), green), ((12, 35), blue), ((35, 35), white),
                             ((4, 4), (0, 0, 0, 255)), ((45, 20), (0, 0, 0, 255))]:
            self.assertPixel(xy, expected)
        _gldrawtest.set_color(self.env, 0.5, 0.5, 0.5, 1.0)
        self.draw_quad((8, 8, 40, 40))
        self.assertPixel((12, 12), (128, 0, 0, 255))

    def test_a_program_script_code_made_current_between_grids_is_not_drawn_with(self):
        # A Program made between two grids of a pass leaves its own program
        # in use; the second grid is drawn with the environment's.
        self.texture(0, [200, 100, 50, 255] * 4)
        _gldrawtest.blit(self.env)
        _gldrawtest.set_color(self.env, 1.0, 1.0, 1.0, 1.0)
        self.draw_quad((0, 0, 16, 16))
        Program(shader.VERTEX_SHADER1, shader.BLIT_SHADER).delete()
        _gldrawtest.blit(self.env)
        _gldrawtest.set_color(self.env, 1.0, 1.0, 1.0, 1.0)
        self.draw_quad((20, 0, 36, 16))
        self.assertEqual(get_integers(GL_CURRENT_PROGRAM, 1), (gl_program(state(self.env)["blit_program"]),))
        for xy in [(8, 8), (28, 8)]:
            self.assertPixel(xy, (200, 100, 50, 255))

    def test_clipped_quad(self):
        self.texture(0, [200, 100, 50, 255] * 4)
        _gldrawtest.set_clip(self.env, (10, 12, 20, 30), self.draw)
        _gldrawtest.blit(self.env)
        _gldrawtest.set_color(self.env, 1.0, 1.0, 1.0, 1.0)
        self.draw_quad((0, 0, 64, 48))
        for xy, inside in [((10, 12), True), ((19, 29), True), ((15, 20), True),
                           ((9, 20), False), ((20, 20), False), ((15, 11), False), ((15, 30), False)]:
            self.assertPixel(xy, (200, 100, 50, 255) if inside else (0, 0, 0, 255))

    def test_blend_and_imageblend(self):
        self.texture(0, [255, 0, 0, 255] * 4)
        self.texture(1, [0, 0, 255, 255] * 4)
        _gldrawtest.blend(self.env, 0.25)
        _gldrawtest.set_color(self.env, 1.0, 1.0, 1.0, 1.0)
        self.draw_quad((0, 0, 16, 16), units=2)
        self.assertPixel((8, 8), (191, 0, 64, 255))

        # Control alphas 0 and 255 in texture 0: the opaque half changes first.
        self.texture(0, [0, 0, 0, 0, 0, 0, 0, 255] * 2)
        self.texture(1, [255, 0, 0, 255] * 4)
        self.texture(2, [0, 255, 0, 255] * 4)
        _gldrawtest.imageblend(self.env, 0.5, 1)
        _gldrawtest.set_color(self.env, 1.0, 1.0, 1.0, 1.0)
        self.draw_quad((20, 0, 36, 16), units=3)
        self.assertPixel((24, 8), (255, 0, 0, 255))
        self.assertPixel((32, 8), (0, 255, 0, 255))


class LifeTest(ShaderTest):

    def test_deinit_deletes_the_programs(self):
        env = ShaderEnviron()
        env.init()
        _gldrawtest.blit(env)
        programs = [state(env)[name] for name in ("blit_program", "blend_program", "imageblend_program",
                                                  "blit_clip_program", "blend_clip_program",
                                                  "imageblend_clip_program")]
        with support.gl_calls() as calls:
            self.assertIsNone(env.deinit())
        self.assertEqual(calls, ["glDisableVertexAttribArrayARB"] * 2 + ["glDeleteProgram"] * 6)
        GLES.glUseProgram(0)  # GL deletes a program once it is no longer in use
        self.assertFalse(any(GLES.glIsProgram(gl_program(p)) for p in programs))
        self.assertIsNone(state(env)["program"])
        self.assertIs(state(env)["blit_program"], programs[0])

    def test_collected_with_cycles(self):
        env = ShaderEnviron()
        self.assertTrue(gc.is_tracked(env))
        self.assertIsInstance(env, gldraw.Environ)

    def test_environ_pickles(self):
        _gldrawtest.blit(self.env)
        for module in (pickle, cPickle):
            copy = module.loads(module.dumps(self.env))
            copied, original = state(copy), state(self.env)
            self.assertEqual(copied["projection"], original["projection"])
            self.assertEqual(copied["viewport"], original["viewport"])
            self.assertEqual(_gldrawtest.program_state(copied["blend_program"]),
                             _gldrawtest.program_state(original["blend_program"]))
        # The state is in the order of the field names; blend_clip_program first.
        self.assertRaisesMessage(TypeError, "Cannot convert str to tavik.gl.glenviron_shader.Program",
                                 ShaderEnviron().__setstate__, ("x",) + (None,) * 16)
        with self.assertRaises(pickle.PickleError):
            getattr(shader, "__pyx_unpickle_ShaderEnviron")(ShaderEnviron, 1, None)


class EnvironBaseTest(ShaderTest):

    def test_plain_environ_does_nothing(self):
        env = gldraw.Environ()
        with support.gl_calls() as calls, support.captured_stderr() as text:
            _gldrawtest.blit(env)
            _gldrawtest.blend(env, 0.5)
            _gldrawtest.imageblend(env, 0.5, 3)
            _gldrawtest.set_vertex(env, quad(0, 0, 1, 1))
            _gldrawtest.set_texture(env, 0, None)
            _gldrawtest.set_color(env, 1, 1, 1, 1)
            _gldrawtest.set_clip(env, (1, 2, 3, 4), self.draw)
            _gldrawtest.unset_clip(env, self.draw)
            _gldrawtest.ortho(env, 0, 0, 0, 0, 0, 0)
            _gldrawtest.viewport(env, 0, 0, 1, 1)
        self.assertEqual((calls, text.getvalue()), ([], ""))
        self.assertEqual(get_integers(GL_VIEWPORT, 4), (0, 0) + SIZE)

    def test_environ_pickles_empty(self):
        env = gldraw.Environ()
        self.assertEqual(env.__reduce__(), (getattr(gldraw, "__pyx_unpickle_Environ"), (gldraw.Environ, 0xd41d8cd, ())))
        self.assertIsInstance(pickle.loads(pickle.dumps(env)), gldraw.Environ)

    def test_gldraw_starts_empty(self):
        draw = gldraw.GLDraw()
        self.assertTrue(gc.is_tracked(draw))
        env = ShaderEnviron()
        # default_clip and clip_rtt_box are None: any box is unequal to
        # the first, and the second picks the screen pass.
        _gldrawtest.viewport(env, 0, 0, SIZE[0], SIZE[1])
        with support.captured_stderr() as text:
            _gldrawtest.set_clip(env, (0, 0, 1, 1), draw)
        self.assertEqual(text.getvalue(), "")
        self.assertTrue(state(env)["clipping"])


if __name__ == "__main__":
    unittest.main()
