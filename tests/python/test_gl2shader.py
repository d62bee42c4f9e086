"""tavik.gl2.gl2shader: programs, the declaration scanner, uniforms and
attributes, drawn into a real GLES context and read back."""

import ctypes
import unittest

import support
import _gltest
import tavik.gl2.uguu as u
import tavik.gl2.gl2shader as shader
from tavik.gl2.gl2shader import (Program, ShaderError, Uniform, UniformFloat, UniformVec2, UniformVec3,
                                 UniformVec4, UniformMat4, UniformSampler2D, Attribute)
from tavik.gl2.gl2geometry import Mesh
from tavik.display.matrix import identity

VERTEX = """attribute vec4 aPosition;
attribute vec2 aTexCoord;
uniform mat4 uTransform;
varying vec2 vTexCoord;
void main() { vTexCoord = aTexCoord; gl_Position = uTransform * aPosition; }
"""
FRAGMENT = """precision mediump float;
  uniform highp vec4 uColor ;;
uniform float uAlpha;
uniform sampler2D uTex0;
uniform sampler2D uUnused;
varying vec2 vTexCoord;
void main() { gl_FragColor = mix(uColor * uAlpha, texture2D(uTex0, vTexCoord), step(2.0, vTexCoord.x)); }
"""


def pixel(x, y):
    data = u.BytesBuffer(4)
    u.glReadPixels(x, y, 1, 1, u.GL_RGBA, u.GL_UNSIGNED_BYTE, data)
    return list(bytearray(memoryview(data).tobytes()))


def fake_program(sampler=0):
    p = Program("fake", "", "")
    p.sampler = sampler
    return p


class Scanner(support.TestCase):
    """The scanner asks GL for locations; a program without a linked GL
    program gives none, so only its refusals are seen here."""

    def test_refusals(self):
        cases = [
            ("uniform int uCount;", "Unsupported type int in 'uniform int uCount'. Only float, vec<2-4>, "
                                    "mat<2-4>, and sampler2D are supported."),
            ("attribute mat4 aMatrix;", "Unsupported type mat4 in 'attribute mat4 aMatrix'. Only float, vec<2-4>, "
                                        "mat<2-4>, and sampler2D are supported."),
            ("uniform", "Unsupported type None in 'uniform'. Only float, vec<2-4>, mat<2-4>, and sampler2D are "
                        "supported."),
            ("uniform vec4", "Couldn't finds name in uniform vec4"),
            ("invariant uniform int x;", "Unsupported type int in 'invariant uniform int x'. Only float, vec<2-4>, "
                                         "mat<2-4>, and sampler2D are supported."),
            ("uniform lowp int x", "Unsupported type int in 'uniform lowp int x'. Only float, vec<2-4>, "
                                   "mat<2-4>, and sampler2D are supported."),
            ("uniform vec4 uColors [4];", "Spurious tokens after the name in 'uniform vec4 uColors [4]'. Arrays are "
                                          "not supported in Tavik."),
            ("uniform float uOver; // opacity", "Spurious tokens after the name in 'uniform float uOver; // opacity'. "
                                                "Arrays are not supported in Tavik."),
        ]
        for line, message in cases:
            self.assertRaisesArgs(ShaderError, (message,), fake_program().find_variables, "\n" + line + "\n")

    def test_token_comparison(self):
        """A unicode token is compared with the keywords by Python's
        equality: an error of that comparison ends the scan at once (the
        line after it, which would be refused, is never reached), and a
        token that compares as usual is scanned as its text."""
        compared = []

        class Token(unicode):
            def __eq__(self, other):
                compared.append(other)
                raise ValueError("no comparing")

        class Line(object):
            def __init__(self, tokens):
                self.tokens = tokens

            def strip(self):
                return self

            def rstrip(self, chars):
                return self

            def split(self):
                return list(self.tokens)

        class Source(object):
            def __init__(self, *lines):
                self.lines = lines

            def split(self, separator):
                return list(self.lines)

        self.assertRaisesArgs(ValueError, ("no comparing",), fake_program().find_variables,
                              Source(Line([Token(u"uniform")]), "uniform int x;"))
        self.assertEqual(compared, ["invariant"])
        self.assertRaisesArgs(
            ShaderError, ("Unsupported type int in 'uniform int x'. Only float, vec<2-4>, mat<2-4>, and sampler2D "
                          "are supported.",), fake_program().find_variables, u"uniform int x;")

    def test_tokens_are_a_list(self):
        """What a line's split returns is taken as the list of tokens: any
        other object is refused, and a comparison that empties the list it
        came from leaves the scan's tokens as they were."""

        class Line(object):
            def __init__(self, text, tokens):
                self.text, self.tokens = text, tokens

            def __str__(self):
                return self.text

            def strip(self):
                return self

            def rstrip(self, chars):
                return self

            def split(self):
                return self.tokens

        class Source(object):
            def __init__(self, line):
                self.line = line

            def split(self, separator):
                return [self.line]

        self.assertRaisesMessage(TypeError, "Expected list, got tuple", fake_program().find_variables,
                                 Source(Line("uniform float x", (u"uniform", u"float", u"x"))))

        tokens = []

        class Emptying(unicode):
            def __eq__(self, other):
                del tokens[:]
                return unicode.__eq__(self, other)

        tokens[:] = [Emptying(u"uniform"), u"int", u"x"]
        self.assertRaisesArgs(ShaderError, ("Unsupported type int in 'uniform int x'. Only float, vec<2-4>, "
                                            "mat<2-4>, and sampler2D are supported.",),
                              fake_program().find_variables, Source(Line("uniform int x", tokens)))

    def test_module_tables(self):
        self.assertEqual(shader.GLSL_PRECISIONS, set(["highp", "mediump", "lowp"]))
        self.assertEqual(shader.ATTRIBUTE_TYPES, {"float": 1, "vec2": 2, "vec3": 3, "vec4": 4})
        self.assertIs(shader.UNIFORM_TYPES["sampler2D"], UniformSampler2D)
        self.assertEqual(ShaderError.__module__, "tavik.gl2.gl2shader")
        self.assertTrue(issubclass(ShaderError, Exception))


class Objects(support.TestCase):
    def test_program_fields(self):
        p = Program(name="n", vertex="v", fragment="f")
        self.assertEqual((p.name, p.uniforms, p.attributes, p.sampler), ("n", {}, [], 0))
        self.assertRaisesMessage(TypeError, "Expected dict, got list", setattr, p, "uniforms", [])
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, p, "sampler")
        del p.name
        self.assertIsNone(p.name)
        self.assertRaisesArgs(Exception, ("Shader None has not been given mesh attribute aTexCoord.",),
                              p.missing, "mesh attribute", "aTexCoord")

    def test_uniform_construction(self):
        self.assertRaises(TypeError, Uniform, 1, 0)
        Uniform(None, 0)
        self.assertRaises(AttributeError, UniformSampler2D, None, 0)
        p = fake_program(2)
        UniformSampler2D(p, 0)
        self.assertEqual(p.sampler, 3)
        self.assertRaisesMessage(OverflowError, "value too large to convert to GLint", Attribute, "a", 2 ** 31, 1)

    def test_argument_types(self):
        p = fake_program()
        self.assertRaisesMessage(TypeError, "Argument 'uniforms' has incorrect type (expected dict, got OrderedDict)",
                                 p.set_uniforms, __import__("collections").OrderedDict())
        self.assertRaises(AttributeError, p.set_uniforms, None)
        p.set_uniforms({})
        p.set_uniform("missing", 1)
        self.assertRaisesMessage(
            TypeError, "Argument 'mesh' has incorrect type (expected tavik.gl2.gl2geometry.Mesh, got NoneType)",
            p.draw, None)


class Drawing(support.TestCase):
    @classmethod
    def setUpClass(cls):
        _gltest.create()
        u.load()
        cls.program = Program("solid", VERTEX, FRAGMENT)
        cls.program.load()

    def setUp(self):
        u.glViewport(0, 0, 64, 64)
        u.glClearColor(0, 0, 0, 1)
        u.glClear(u.GL_COLOR_BUFFER_BIT)

    def mesh(self, *rectangles):
        m = Mesh()
        m.add_attribute("aTexCoord", 2)
        for r in rectangles:
            m.add_texture_rectangle(*(r + (0, 0, 1, 1)))
        return m

    def draw(self, mesh, **uniforms):
        p = self.program
        values = {"uTransform": identity(), "uColor": (0, 1, 0, 1), "uAlpha": 1.0, "uTex0": 0}
        values.update(uniforms)
        p.start()
        p.set_uniforms(values)
        p.draw(mesh)
        p.finish()

    def test_registration(self):
        p = self.program
        self.assertEqual(sorted(p.uniforms), ["uAlpha", "uColor", "uTex0", "uTransform"])
        kinds = dict((k, type(v)) for k, v in p.uniforms.items())
        self.assertEqual(kinds, {"uAlpha": UniformFloat, "uColor": UniformVec4, "uTex0": UniformSampler2D,
                                 "uTransform": UniformMat4})
        self.assertEqual(len(p.attributes), 2)
        self.assertEqual(p.sampler, 1)  # the unused sampler took no unit

    def test_sources_of_every_kind_register_their_declarations(self):
        # A bytearray compiles like a byte string; its declarations count too.
        for kind in (str, unicode, bytearray):
            p = Program("kinds", kind(VERTEX), kind(FRAGMENT))
            p.load()
            self.assertEqual(sorted(p.uniforms), ["uAlpha", "uColor", "uTex0", "uTransform"], kind)
            self.assertEqual(len(p.attributes), 2, kind)

    def test_draw_and_read_back(self):
        self.draw(self.mesh((-1, -1, 0, 0)))
        self.assertEqual(pixel(16, 16), [0, 255, 0, 255])
        self.assertEqual(pixel(48, 48), [0, 0, 0, 255])
        moved = identity()
        moved.xdw = 1.0
        self.draw(self.mesh((-1, -1, 0, 0)), uTransform=moved, uColor=[1, 0, 0, 1], uAlpha=1)
        self.assertEqual(pixel(48, 16), [255, 0, 0, 255])

    def test_meshes_of_several_polygons(self):
        triangles = Mesh()
        triangles.add_attribute("aTexCoord", 2)
        triangles.add_polygon([-1, -1, 0, 1, 0, 0, 1, -1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0])
        triangles.add_polygon([-1, -1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, -1, 1, 0, 1, 0, 0])
        self.draw(triangles)
        self.assertEqual((triangles.polygon_count, triangles.polygon_points), (2, 3))
        self.assertEqual(pixel(10, 50), [0, 255, 0, 255])
        mixed = self.mesh((-1, -1, 0, 0), (0, 0, 1, 1))
        mixed.polygons.insert(0, triangles.polygons[0])
        mixed.points += 3
        self.draw(mixed, uColor=(0, 0, 1, 1))
        self.assertEqual((mixed.polygon_count, mixed.polygon_points), (3, 0))
        self.assertEqual(pixel(48, 48), [0, 0, 255, 255])

    def test_polygons_without_points_draw_nothing(self):
        for polygons in (1, 2):
            m = Mesh()
            m.add_attribute("aTexCoord", 2)
            for _ in range(polygons):
                m.add_polygon([1, 2, 3])  # too few numbers for one vertex
            self.draw(m)
            self.assertEqual((m.polygon_count, m.polygon_points), (polygons, 0))
            self.assertEqual(pixel(32, 32), [0, 0, 0, 255])

    def test_a_missing_attribute_is_reported(self):
        plain = Mesh()
        plain.add_rectangle(-1, -1, 1, 1)
        self.program.start()
        self.assertRaisesArgs(Exception, ("Shader solid has not been given mesh attribute aTexCoord.",),
                              self.program.draw, plain)

    def test_draw_refuses_meshes_that_do_not_match_their_data(self):
        m = self.mesh((-1, -1, 1, 1))
        m.attributes["aTexCoord"] = 5  # two floats past a vertex of six
        self.program.start()
        self.assertRaises(ValueError, self.program.draw, m)
        m = self.mesh((-1, -1, 0, 0), (0, 0, 1, 1))
        m.points = 100  # more than the polygons hold
        with support.captured_stderr() as report:
            self.assertRaises(ValueError, self.program.draw, m)
        self.assertIn("the polygons hold 8 points, the mesh counts 100", report.getvalue())
        self.assertEqual(u.glIsEnabled(u.GL_BLEND), 0)  # GL state is still usable

    def test_offsets_are_found_before_any_array_points_into_the_mesh(self):
        # A number in the attribute table that replaces the polygon's memory
        # must not leave an array pointing at the freed block.
        m = self.mesh((-1, -1, 0, 0))
        whole_screen = [-1, -1, 0, 1, 0, 0, 1, -1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, -1, 1, 0, 1, 0, 1]
        calls = []
        litter = []

        class Offset(object):
            def __init__(self, value):
                self.value = value

            def __int__(self):
                calls.append(self.value)
                if len(calls) == 2:
                    m.polygons[0].__init__(6, 4, whole_screen)
                    # Memory of the freed block's size, filled, likely reuses it.
                    litter.extend((ctypes.c_float * 24)(*[9e9] * 24) for _ in range(50))
                return self.value
        m.attributes["aPosition"] = Offset(0)
        m.attributes["aTexCoord"] = Offset(4)
        self.draw(m)
        self.assertEqual(len(calls), 2)
        self.assertEqual(pixel(48, 48), [0, 255, 0, 255])

    def test_arrays_left_enabled_by_a_draw_are_refused_by_script_draws(self):
        self.program.start()
        self.program.set_uniforms({"uTransform": identity()})
        self.program.draw(self.mesh((-1, -1, 1, 1)))
        self.assertRaises(ValueError, u.glDrawArrays, u.GL_TRIANGLE_FAN, 0, 4)
        self.program.finish()

    def test_uniform_values_that_cannot_be_taken_are_reported(self):
        p = self.program
        p.start()
        cases = [("uColor", (1, 2, 3), "IndexError", "UniformVec4.assign"),
                 ("uAlpha", "x", "TypeError", "UniformFloat.assign"),
                 ("uTransform", (1, 2), "TypeError", "UniformMat4.assign"),
                 ("uTex0", -1, "OverflowError", "UniformSampler2D.assign")]
        for name, value, error, where in cases:
            with support.captured_stderr() as report:
                p.set_uniform(name, value)
            self.assertIn(error, report.getvalue(), name)
            self.assertIn("tavik.gl2.gl2shader." + where, report.getvalue(), name)
        p.finish()

    def test_sampler_binds_its_unit(self):
        names = u.IntBuffer([0])
        u.glGenTextures(1, names)
        self.program.start()
        self.program.set_uniform("uTex0", names[0])
        active, bound = u.IntBuffer([0]), u.IntBuffer([0])
        u.glGetIntegerv(u.GL_ACTIVE_TEXTURE, active)
        u.glGetIntegerv(u.GL_TEXTURE_BINDING_2D, bound)
        self.assertEqual((active[0], bound[0]), (u.GL_TEXTURE0, names[0]))
        self.program.finish()
        u.glDeleteTextures(1, names)

    def test_compile_and_link_failures(self):
        def live():
            return [sum(1 for n in range(1, 4000) if query(n)) for query in (u.glIsShader, u.glIsProgram)]

        before = live()
        self.assertRaises(ShaderError, Program("bad", "void main() { x }", FRAGMENT).load)
        self.assertRaises(ShaderError, Program("bad", VERTEX, "void main() { x }").load)
        bad_link = Program("link", "void main() { gl_Position = vec4(0.0); }",
                           "precision mediump float; varying vec2 vMissing; "
                           "void main() { gl_FragColor = vec4(vMissing, 0.0, 1.0); }")
        with self.assertRaises(ShaderError) as caught:
            bad_link.load()
        self.assertIsInstance(caught.exception.args[0], unicode)
        # What a failed compile or link made is deleted with it.
        self.assertEqual(live(), before)


if __name__ == "__main__":
    unittest.main()
