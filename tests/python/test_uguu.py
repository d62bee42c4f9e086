"""tavik.gl2.uguugl and tavik.gl2.uguu: the GL entry table, its loader, the
script GL module's functions, constants, pointers and typed buffers."""

import os
import pickle
import re
import unittest

import support
import _gltest
import tavik.gl2.uguugl as uguugl
import tavik.gl2.uguu as u
from tavik.gl2.uguu import ptr, Buffer, BytesBuffer, BytesListBuffer, IntBuffer, FloatBuffer

API_LIST = os.path.join(support.REPO, "tavik", "gl2", "gl2_api.txt")
HEADER = "/usr/include/GLES2/gl2.h"
ABSENT_FUNCTIONS = ["glClearDepthf", "glDepthRangef", "glGetShaderPrecisionFormat",
                    "glReleaseShaderCompiler", "glShaderBinary"]
# The header's enumerants the module leaves out; the state names among
# them (GL_SHADER_COMPILER and the like) are there, since queries answer them.
ABSENT_CONSTANTS = ["GL_FIXED", "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS", "GL_RGB565", "GL_LOW_FLOAT",
                    "GL_MEDIUM_FLOAT", "GL_HIGH_FLOAT", "GL_LOW_INT", "GL_MEDIUM_INT", "GL_HIGH_INT"]


def printed(out):
    """The lines a script printed, without the launcher's own."""
    return [line for line in out.splitlines() if not line.startswith("running ")]


def normalise(prototype):
    return re.sub(r"\s+", " ", re.sub(r"\s*([*(),])\s*", r"\1", prototype)).strip()


def read_list():
    functions, constants = {}, []
    order = []
    for line in open(API_LIST):
        line = line.split("#", 1)[0].rstrip()
        if not line.strip() or line.startswith("    "):
            continue
        if line.startswith("const GL_"):
            _, name, value = line.split()
            constants.append((name, int(value, 0)))
        else:
            name = re.search(r"\b(gl\w+)\(", line).group(1)
            functions[name] = normalise(line)
            order.append(name)
    return functions, order, constants


def read_states():
    """(source, name, value, size) of each state line of gl_states.txt."""
    states = []
    for line in open(os.path.join(support.REPO, "tavik", "gl2", "gl_states.txt")):
        words = line.split("#", 1)[0].split()
        if words and words[0] != "crash":
            states.append((words[0], words[1], int(words[2], 0), words[3]))
    return states


def read_header():
    text = open(HEADER).read()
    functions = {}
    for result, name, params in re.findall(r"GL_APICALL (.+?)\s*GL_APIENTRY (\w+) \((.*?)\);", text):
        functions[name] = normalise("%s %s(%s)" % (result, name, params))
    constants = dict((n, int(v, 0)) for n, v in re.findall(r"#define (GL_\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b", text))
    return functions, constants


class TheListMatchesTheHeader(support.TestCase):
    def test_functions_are_the_headers_prototypes_but_five(self):
        listed, order, _ = read_list()
        header, _ = read_header()
        self.assertEqual(len(listed), 137)
        self.assertEqual(sorted(set(header) - set(listed)), sorted(ABSENT_FUNCTIONS))
        for name, prototype in listed.items():
            self.assertEqual(prototype, header[name], name)
        self.assertEqual(order, sorted(order))

    def test_constants_are_the_headers_values_but_nine(self):
        _, _, listed = read_list()
        _, header = read_header()
        self.assertEqual(len(listed), 292)
        for name, value in listed:
            self.assertEqual(value, header[name], name)
        enumerants = set(n for n in header if n not in ("GL_ES_VERSION_2_0", "GL_GLES_PROTOTYPES"))
        self.assertEqual(sorted(enumerants - set(n for n, _ in listed)), sorted(ABSENT_CONSTANTS))
        self.assertEqual([v for _, v in listed], sorted(v for _, v in listed))


class Module(support.TestCase):
    def test_contents(self):
        functions = [n for n in dir(u) if n.startswith("gl")]
        constants = [n for n in dir(u) if n.startswith("GL_")]
        self.assertEqual(len(functions), 137)
        self.assertEqual(len(constants), 292)
        self.assertIs(u.load, uguugl.load)
        self.assertEqual(sorted(uguugl.__pyx_capi__), sorted(functions))
        for name in ABSENT_CONSTANTS + ABSENT_FUNCTIONS:
            self.assertFalse(hasattr(u, name), name)
        for name, value in [("GL_TEXTURE0", 0x84C0), ("GL_TEXTURE31", 0x84DF), ("GL_ACTIVE_TEXTURE", 0x84E0),
                            ("GL_COLOR_BUFFER_BIT", 0x4000), ("GL_INVALID_FRAMEBUFFER_OPERATION", 0x0506),
                            ("GL_FALSE", 0), ("GL_BLEND_EQUATION_RGB", 0x8009)]:
            self.assertEqual(getattr(u, name), value, name)
        self.assertEqual(u.glClear.__module__, "tavik.gl2.uguu")
        self.assertIsNone(u.glClear.__doc__)

    def test_signature_texts_name_each_entry(self):
        capi = uguugl.__pyx_capi__
        self.assertEqual(support.capsule_name(capi["glViewport"]), "tavik_gl2_uguugl_glViewport")

    def test_calling_forms(self):
        cases = [
            (u.glFinish, (1,), {}, "glFinish() takes no arguments (1 given)"),
            (u.glClear, (), {"mask": 1}, "glClear() takes no keyword arguments"),
            (u.glActiveTexture, (1, 2), {}, "glActiveTexture() takes exactly one argument (2 given)"),
            (u.glBlendFunc, (1,), {}, "glBlendFunc() takes exactly 2 positional arguments (1 given)"),
            (u.glBlendFunc, (1, 2, 3), {}, "glBlendFunc() takes exactly 2 positional arguments (3 given)"),
            (u.glBlendFuncSeparate, (1, 2), {"dfactorAlpha": 3},
             "glBlendFuncSeparate() takes exactly 4 positional arguments (2 given)"),
            (u.glBindTexture, (1, 2), {"target": 1},
             "glBindTexture() got multiple values for keyword argument 'target'"),
            (u.glBindTexture, (1,), {"bogus": 1}, "glBindTexture() takes exactly 2 positional arguments (1 given)"),
            (u.glBindTexture, (1,), {"texture": 1, "bogus": 1},
             "glBindTexture() got an unexpected keyword argument 'bogus'"),
        ]
        for function, args, kwds, message in cases:
            self.assertRaisesMessage(TypeError, message, function, *args, **kwds)

    def test_scalar_conversions_refuse_before_gl_is_called(self):
        # Entries are refused before load() too, but conversions come first.
        cases = [
            (u.glActiveTexture, (-1,), OverflowError, "can't convert negative value to GLenum"),
            (u.glColorMask, (1, 1, 1, 256), OverflowError, "value too large to convert to GLboolean"),
            (u.glColorMask, (1, 1, 1, -1), OverflowError, "can't convert negative value to GLboolean"),
            (u.glStencilMask, (4294967296,), OverflowError, "value too large to convert to GLuint"),
            (u.glUniform1i, (-2147483649, 0), OverflowError, "value too large to convert to GLint"),
            (u.glUniform1i, (0, 2 ** 64), OverflowError, "Python int too large to convert to C long"),
            (u.glStencilMask, (2 ** 64,), OverflowError, "long int too large to convert"),
            (u.glClear, ("x",), TypeError, "an integer is required"),
            (u.glClearColor, ("x", 0, 0, 0), TypeError, "a float is required"),
            (u.glBlendFunc, (-1, "x"), OverflowError, "can't convert negative value to GLenum"),
            (u.glDrawElements, (4, 2 ** 32, 0x1403, None), OverflowError, "value too large to convert to GLsizei"),
        ]
        for function, args, error, message in cases:
            self.assertRaisesMessage(error, message, function, *args)

        class FloatInt(object):
            def __int__(self):
                return 1.5
        self.assertRaisesMessage(TypeError, "__int__ returned non-int (type float)", u.glClear, FloatInt())

    def test_pointer_arguments_are_obtained_first(self):
        self.assertRaisesMessage(TypeError, None, u.glDeleteTextures, "x", [1])
        self.assertRaisesMessage(TypeError, None, u.glVertexAttribPointer, 0, 2, u.GL_FLOAT, 0, 0, 24)

    def test_failures_carry_the_function_name(self):
        import sys
        try:
            u.glBindTexture(-1, 0)
        except OverflowError:
            tb = sys.exc_info()[2]
            names = []
            while tb:
                names.append(tb.tb_frame.f_code.co_name)
                tb = tb.tb_next
            self.assertIn("tavik.gl2.uguu.glBindTexture", names)


class BeforeLoad(support.TestCase):
    def test_functions_refuse_an_entry_that_is_not_loaded(self):
        status, out, err = support.run_source(
            "import tavik.gl2.uguu as u\n"
            "try:\n"
            "    u.glClear(0)\n"
            "except RuntimeError as e:\n"
            "    print e\n"
            "import tavik.gl2.uguugl as g\n"
            "print g.load()\n")
        self.assertEqual(status, 0, err)
        self.assertIn("glClear is not loaded", out)
        # With no GL library loaded every entry is reported and left empty.
        self.assertEqual(err.count(" not found."), 2 * 137)
        self.assertIn("Exception: glActiveTexture not found.", err)
        self.assertIn("tavik.gl2.uguugl.find_gl_command", err)
        self.assertTrue(out.strip().endswith("None"))

    def test_load_takes_no_arguments(self):
        self.assertRaises(TypeError, uguugl.load, 1)


class Pointers(support.TestCase):
    def test_ptr(self):
        self.assertRaisesMessage(TypeError, "__init__() takes at least 1 positional argument (0 given)", ptr)
        self.assertRaisesMessage(TypeError, "__init__() takes at most 2 positional arguments (3 given)",
                                 ptr, 1, 2, 3)
        self.assertRaises(BufferError, ptr, "abc", False)
        self.assertRaises(TypeError, ptr, 5)
        ptr(None)
        ptr("abc")
        ptr(BytesListBuffer(["a"]), ro=False)  # the buffers ignore the request's flags
        self.assertIn("This is a class that wraps a generic contiguous Python buffer", ptr.__doc__)

    def test_typed_buffers(self):
        ints = IntBuffer([1, -2, 3])
        self.assertEqual(ints[1], -2)
        self.assertEqual(IntBuffer([1.9])[0], 1)
        self.assertEqual(FloatBuffer([0.1])[0], 0.10000000149011612)
        self.assertEqual(list(IntBuffer([4, 5])), [4, 5])
        for index in (-1, 3):
            self.assertRaisesMessage(IndexError, "index out of range", lambda: ints[index])
        self.assertRaises(TypeError, len, ints)
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", IntBuffer, [2147483648])
        self.assertRaisesMessage(TypeError, "an integer is required", IntBuffer, ["x"])
        self.assertRaises(TypeError, IntBuffer, 5)
        self.assertEqual(memoryview(IntBuffer([])).tobytes(), "")
        view = memoryview(ints)
        self.assertEqual((view.format, view.itemsize, view.shape, view.strides, view.readonly),
                         ("i", 4, (3,), (4,), False))
        self.assertRaisesMessage(TypeError, "__init__() takes exactly 1 positional argument (2 given)",
                                 IntBuffer, [1], 2)

    def test_bytes_buffers(self):
        self.assertEqual(BytesBuffer(8).get(), "")
        self.assertEqual(BytesBuffer(0).get(), "")
        self.assertRaises(ValueError, BytesBuffer, -1)
        self.assertRaises(TypeError, BytesBuffer, 1.5)
        pointers = BytesListBuffer(["ab", None])
        view = memoryview(pointers)
        self.assertEqual((pointers.__class__, view.format, view.itemsize, view.readonly, view.shape),
                         (BytesListBuffer, "P", 8, True, (2,)))
        self.assertEqual(view.tobytes()[8:], "\0" * 8)

    def test_a_buffer_in_use_is_not_initialised_again(self):
        ints = IntBuffer([1, 2])
        view = memoryview(ints)
        self.assertRaises(BufferError, ints.__init__, [1, 2, 3])
        del view
        ints.__init__([1, 2, 3])
        self.assertEqual(list(ints), [1, 2, 3])

    def test_a_buffer_being_filled_is_not_initialised_again(self):
        # An item's conversion that initialises the buffer again would leave
        # the fill writing into the freed block.
        for kind, method, seven in ((IntBuffer, "__int__", 7), (FloatBuffer, "__float__", 7.0)):
            target = kind([0])

            class Shrinking(object):
                pass
            setattr(Shrinking, method, lambda item, seven=seven: (target.__init__([]), seven)[1])
            self.assertRaisesMessage(BufferError, "cannot initialise a buffer again while its memory is in use",
                                     target.__init__, [1, Shrinking(), 3] * 100)
            self.assertEqual(list(kind([Shrinking()])), [7])
            target.__init__([5])
            self.assertEqual(list(target), [5])

    def test_an_index_disagreeing_with_its_comparisons_is_refused(self):
        class Sly(object):
            def __lt__(self, other):
                return False

            def __ge__(self, other):
                return False

            def __index__(self):
                return 10 ** 6
        for buffer in (IntBuffer([1, 2]), FloatBuffer([1.0])):
            self.assertRaisesMessage(IndexError, "index out of range", lambda: buffer[Sly()])

    def test_pickling_is_refused(self):
        cases = [(ptr(None), "self.ptr,self.view cannot be converted to a Python object for pickling")]
        cases += [(b, "self.data cannot be converted to a Python object for pickling")
                  for b in (Buffer(), BytesBuffer(1), BytesListBuffer([]), IntBuffer([]), FloatBuffer([]))]
        for value, message in cases:
            self.assertRaisesMessage(TypeError, message, pickle.dumps, value, 2)
            self.assertRaisesMessage(TypeError, message, value.__setstate__, None)


class WithContext(support.TestCase):
    @classmethod
    def setUpClass(cls):
        _gltest.create()
        u.load()

    def setUp(self):
        u.glBindBuffer(u.GL_ARRAY_BUFFER, 0)
        u.glBindBuffer(u.GL_ELEMENT_ARRAY_BUFFER, 0)
        while u.glGetError():
            pass

    def test_scalar_results(self):
        self.assertEqual(u.glGetError(), 0)
        self.assertIsInstance(u.glGetString(u.GL_VERSION), str)
        self.assertIsNone(u.glGetString(0x1234))
        self.assertEqual(u.glGetError(), u.GL_INVALID_ENUM)
        self.assertIs(type(u.glIsEnabled(u.GL_BLEND)), int)
        u.glDepthMask(0.9)
        data = BytesBuffer(1)
        u.glGetBooleanv(u.GL_DEPTH_WRITEMASK, data)
        self.assertEqual(memoryview(data).tobytes(), "\0")
        u.glDepthMask(True)

    def test_names_in_and_out(self):
        names = IntBuffer([0, 0])
        self.assertIsNone(u.glGenTextures(2, names))
        self.assertTrue(all(names))
        self.assertEqual(u.glIsTexture(names[0]), 0)  # not bound yet
        u.glBindTexture(u.GL_TEXTURE_2D, names[0])
        self.assertEqual(u.glIsTexture(names[0]), 1)
        u.glDeleteTextures(2, names)
        self.assertEqual(u.glIsTexture(names[0]), 0)

    def test_pointer_refusals(self):
        cases = [
            (u.glGenTextures, (3, IntBuffer([0, 0])), ValueError, "argument 'textures' holds 8 bytes; GL uses 12"),
            (u.glGenTextures, (1, "abcd"), TypeError, "argument 'textures' must be writable memory"),
            (u.glGenTextures, (1, None), TypeError, "argument 'textures' must not be None"),
            (u.glDeleteTextures, (2, [1, 2]), TypeError, None),
            (u.glGetIntegerv, (u.GL_VIEWPORT, IntBuffer([0, 0, 0])), ValueError,
             "argument 'data' holds 12 bytes; GL uses 16"),
            (u.glGetIntegerv, (u.GL_TEXTURE_2D, IntBuffer([0] * 16)), ValueError,
             "pname must name a state the query answers, not 0xde1"),
            (u.glUniform4fv, (0, 2, FloatBuffer([0] * 7)), ValueError, "argument 'value' holds 28 bytes; GL uses 32"),
            (u.glUniformMatrix4fv, (0, 1, 0, FloatBuffer([0] * 15)), ValueError,
             "argument 'value' holds 60 bytes; GL uses 64"),
            (u.glGetAttribLocation, (1, bytearray("abc")), ValueError, "argument 'name' must be NUL-terminated"),
            (u.glGetShaderInfoLog, (0, 10, None, BytesBuffer(9)), ValueError,
             "argument 'infoLog' holds 9 bytes; GL uses 10"),
            (u.glTexImage2D, (u.GL_TEXTURE_2D, 0, u.GL_RGBA, 2, 2, 0, u.GL_RGBA, u.GL_UNSIGNED_BYTE, "x" * 15),
             ValueError, "argument 'pixels' holds 15 bytes; GL uses 16"),
            (u.glReadPixels, (0, 0, 3, 2, u.GL_RGB, u.GL_UNSIGNED_BYTE, BytesBuffer(20)), ValueError,
             "argument 'pixels' holds 20 bytes; GL uses 21"),
            (u.glShaderSource, (1, 1, "not a list", None), TypeError, "argument 'string' must be a BytesListBuffer"),
            (u.glShaderSource, (1, 2, BytesListBuffer(["a"]), None), ValueError,
             "argument 'string' holds 1 strings; count is 2"),
            (u.glShaderSource, (1, 1, BytesListBuffer([None]), None), TypeError, "argument 'string': string 0 is None"),
            (u.glShaderSource, (1, 1, BytesListBuffer([bytearray("ab")]), IntBuffer([3])), ValueError,
             "argument 'length': string 0 holds 2 bytes, not 3"),
        ]
        for function, args, error, message in cases:
            self.assertRaisesMessage(error, message, function, *args)
        self.assertEqual(u.glGetError(), 0)  # GL was never called

    def test_texture_sizes_beyond_the_gl_limit_are_refused(self):
        # Mesa aborts on some of these instead of failing.
        limit = IntBuffer([0])
        u.glGetIntegerv(u.GL_MAX_TEXTURE_SIZE, limit)
        message = "%s must be between 0 and the GL texture size limit " + str(limit[0]) + ", not %d"
        T2D, RGBA, UB = u.GL_TEXTURE_2D, u.GL_RGBA, u.GL_UNSIGNED_BYTE
        sizes = [((-1, 1), "width", -1), ((1, -1), "height", -1), ((1, limit[0] + 1), "height", limit[0] + 1),
                 ((1 << 30, 1 << 30), "width", 1 << 30), ((1 << 26, 1 << 26), "width", 1 << 26),
                 ((1 << 29, 1), "width", 1 << 29)]
        # The sub-image upload reads client memory, whose check refuses
        # what no buffer can hold first.
        calls = [(u.glTexImage2D, sizes, lambda w, h: (T2D, 0, RGBA, w, h, 0, RGBA, UB, None)),
                 (u.glTexSubImage2D, sizes[:3], lambda w, h: (T2D, 0, 0, 0, w, h, RGBA, UB, BytesBuffer(1 << 17))),
                 (u.glCopyTexImage2D, sizes, lambda w, h: (T2D, 0, RGBA, 0, 0, w, h, 0)),
                 (u.glCopyTexSubImage2D, sizes, lambda w, h: (T2D, 0, 0, 0, 0, 0, w, h)),
                 (u.glCompressedTexImage2D, sizes, lambda w, h: (T2D, 0, 0x8D64, w, h, 0, 0, None))]
        for function, cases, arguments in calls:
            for (w, h), name, value in cases:
                self.assertRaisesMessage(ValueError, message % (name, value), function, *arguments(w, h))
        self.assertEqual(u.glGetError(), 0)  # GL was never called
        cube = IntBuffer([0])
        u.glGetIntegerv(0x851C, cube)  # GL_MAX_CUBE_MAP_TEXTURE_SIZE
        self.assertRaisesMessage(ValueError, "width must be between 0 and the GL texture size limit %d, not %d"
                                 % (cube[0], cube[0] + 1), u.glTexImage2D, 0x8515, 0, RGBA, cube[0] + 1, 1, 0,
                                 RGBA, UB, None)

    def test_pixel_rows_follow_the_pack_alignment(self):
        # Three RGBA pixels make 12-byte rows; with 8-byte alignment the
        # first of two rows is padded to 16.
        u.glPixelStorei(u.GL_PACK_ALIGNMENT, 8)
        try:
            self.assertRaisesMessage(ValueError, "argument 'pixels' holds 27 bytes; GL uses 28", u.glReadPixels,
                                     0, 0, 3, 2, u.GL_RGBA, u.GL_UNSIGNED_BYTE, BytesBuffer(27))
            u.glReadPixels(0, 0, 3, 2, u.GL_RGBA, u.GL_UNSIGNED_BYTE, BytesBuffer(28))
        finally:
            u.glPixelStorei(u.GL_PACK_ALIGNMENT, 4)
        self.assertEqual(u.glGetError(), 0)
        u.glTexImage2D(u.GL_TEXTURE_2D, 0, u.GL_RGBA, 64, 64, 0, u.GL_RGBA, u.GL_UNSIGNED_BYTE, None)

    def test_shader_source_and_info_log(self):
        shader = u.glCreateShader(u.GL_FRAGMENT_SHADER)
        source = BytesListBuffer(["void main() {", " gl_FragColor = vec4(1.0); }"])
        u.glShaderSource(shader, 2, source, None)
        u.glCompileShader(shader)
        status = IntBuffer([0])
        u.glGetShaderiv(shader, u.GL_COMPILE_STATUS, status)
        self.assertEqual(status[0], 1)
        length, text = IntBuffer([0]), BytesBuffer(100)
        u.glGetShaderSource(shader, 100, length, text)
        self.assertEqual(text.get(), "void main() { gl_FragColor = vec4(1.0); }")
        self.assertEqual(length[0], len(text.get()))
        u.glDeleteShader(shader)

    def test_uniform_reads_are_sized_by_the_uniform(self):
        program = u.glCreateProgram()
        sources = [(u.GL_VERTEX_SHADER, "uniform mat3 uM; uniform vec2 uA[3]; attribute vec4 aP;\n"
                    "void main() { gl_Position = aP + vec4(uM[0] + vec3(uA[0] + uA[1] + uA[2], 0.0), 0.0); }"),
                   (u.GL_FRAGMENT_SHADER, "precision mediump float; uniform vec4 uC; uniform float uF;\n"
                    "uniform int uI; void main() { gl_FragColor = uC * uF * float(uI); }")]
        for kind, text in sources:
            shader = u.glCreateShader(kind)
            u.glShaderSource(shader, 1, BytesListBuffer([text]), None)
            u.glCompileShader(shader)
            u.glAttachShader(program, shader)
            u.glDeleteShader(shader)
        u.glLinkProgram(program)
        self.addCleanup(u.glDeleteProgram, program)
        u.glUseProgram(program)
        where = lambda name: u.glGetUniformLocation(program, name)
        u.glUniform4f(where("uC"), 1, 2, 3, 4)
        u.glUniform2f(where("uA[2]"), 5, 6)
        u.glUniform1i(where("uI"), 7)
        # (read, uniform, floats or ints GL writes)
        cases = [(u.glGetUniformfv, "uC", 4), (u.glGetUniformfv, "uF", 1), (u.glGetUniformfv, "uM", 9),
                 (u.glGetUniformfv, "uA", 2), (u.glGetUniformfv, "uA[2]", 2), (u.glGetUniformiv, "uI", 1)]
        for read, name, values in cases:
            Buffer = FloatBuffer if read is u.glGetUniformfv else IntBuffer
            self.assertRaisesMessage(ValueError, "argument 'params' holds %d bytes; GL uses %d"
                                     % (4 * values - 4, 4 * values), read, program, where(name),
                                     Buffer([0] * (values - 1)))
            exact = Buffer([0] * values)
            self.assertIsNone(read(program, where(name), exact))
        self.assertEqual(list(exact), [7])
        got = FloatBuffer([0] * 4)
        u.glGetUniformfv(program, where("uC"), got)
        self.assertEqual(list(got), [1, 2, 3, 4])
        u.glGetUniformfv(program, where("uA[2]"), got)
        self.assertEqual(list(got)[:2], [5, 6])
        self.assertEqual(u.glGetError(), 0)
        # A location the program does not have is GL's error, as is a
        # name that is no program.
        for program_name, location in [(program, 99), (program, -1), (123456, 0)]:
            u.glGetUniformfv(program_name, location, FloatBuffer([0]))
            self.assertNotEqual(u.glGetError(), 0, (program_name, location))
        u.glUseProgram(0)

    def test_buffer_objects_take_integer_offsets(self):
        names = IntBuffer([0])
        u.glGenBuffers(1, names)
        u.glBindBuffer(u.GL_ARRAY_BUFFER, names[0])
        u.glBufferData(u.GL_ARRAY_BUFFER, 1024, None, u.GL_STATIC_DRAW)
        u.glBufferSubData(u.GL_ARRAY_BUFFER, 2 ** 32, 4, "abcd")  # GL judges the offset
        self.assertEqual(u.glGetError(), u.GL_INVALID_VALUE)
        size = IntBuffer([0])
        u.glGetBufferParameteriv(u.GL_ARRAY_BUFFER, u.GL_BUFFER_SIZE, size)
        self.assertEqual(size[0], 1024)
        self.assertRaisesMessage(ValueError, None, u.glVertexAttribPointer, 0, 2, u.GL_FLOAT, 0, 0, "abcdefgh")
        u.glVertexAttribPointer(0, 2, u.GL_FLOAT, 0, 0, None)
        u.glBindBuffer(u.GL_ARRAY_BUFFER, 0)
        u.glDeleteBuffers(1, names)

    def test_draws_read_only_client_memory_the_module_holds(self):
        program = u.glCreateProgram()
        for kind, text in [(u.GL_VERTEX_SHADER, "attribute vec4 aPosition; void main() { gl_Position = aPosition; }"),
                           (u.GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }")]:
            shader = u.glCreateShader(kind)
            u.glShaderSource(shader, 1, BytesListBuffer([text]), None)
            u.glCompileShader(shader)
            u.glAttachShader(program, shader)
        u.glBindAttribLocation(program, 0, "aPosition")
        u.glLinkProgram(program)
        u.glUseProgram(program)
        u.glViewport(0, 0, 64, 64)
        u.glClearColor(0, 0, 0, 1)
        u.glClear(u.GL_COLOR_BUFFER_BIT)

        square = FloatBuffer([-1, -1, 1, -1, 1, 1, -1, 1])
        u.glVertexAttribPointer(0, 2, u.GL_FLOAT, 0, 0, square)
        del square  # the module holds it while GL may read it
        u.glEnableVertexAttribArray(0)
        self.assertRaisesMessage(ValueError, "vertex attribute 0 holds 32 bytes; the draw reads 40",
                                 u.glDrawArrays, u.GL_TRIANGLE_FAN, 0, 5)
        self.assertRaisesMessage(ValueError, "vertex attribute 0 holds 32 bytes; the draw reads 40",
                                 u.glDrawElements, u.GL_TRIANGLES, 3, u.GL_UNSIGNED_BYTE, "\0\1\4")
        self.assertRaisesMessage(ValueError, "argument 'indices' holds 2 bytes; GL uses 3",
                                 u.glDrawElements, u.GL_TRIANGLES, 3, u.GL_UNSIGNED_BYTE, "\0\1")
        u.glDrawElements(u.GL_TRIANGLES, 6, u.GL_UNSIGNED_BYTE, "\0\1\2\0\2\3")
        pixel = BytesBuffer(4)
        u.glReadPixels(32, 32, 1, 1, u.GL_RGBA, u.GL_UNSIGNED_BYTE, pixel)
        self.assertEqual(list(bytearray(memoryview(pixel).tobytes())), [0, 0, 255, 255])

        # Indices in a buffer cannot be bounded against client arrays.
        names = IntBuffer([0])
        u.glGenBuffers(1, names)
        u.glBindBuffer(u.GL_ELEMENT_ARRAY_BUFFER, names[0])
        self.assertRaisesMessage(
            ValueError, "glDrawElements: indices in a buffer cannot be checked against client vertex arrays",
            u.glDrawElements, u.GL_TRIANGLES, 3, u.GL_UNSIGNED_BYTE, None)
        u.glBindBuffer(u.GL_ELEMENT_ARRAY_BUFFER, 0)
        u.glDisableVertexAttribArray(0)
        u.glUseProgram(0)
        u.glDeleteProgram(program)

    def test_sub_image_regions_past_the_gl_limit_are_refused(self):
        # GL's own bounds test adds offset and size in 32 bits: these wrote
        # outside the texture, or (the copy) passed without an error.
        limit = IntBuffer([0])
        u.glGetIntegerv(u.GL_MAX_TEXTURE_SIZE, limit)
        near = 2 ** 31 - 1
        past = "%s must be at most the GL texture size limit " + str(limit[0]) + ", not %d"
        # (call, as script text, with L the size limit; message)
        cases = [
            ("glTexSubImage2D(T2D, 0, %d, 0, 1, 1, RGBA, UB, BytesBuffer(4))" % near,
             past % ("xoffset + width", near + 1)),
            ("glTexSubImage2D(T2D, 0, 0, %d, 1, 1, RGBA, UB, BytesBuffer(4))" % near,
             past % ("yoffset + height", near + 1)),
            ("glTexSubImage2D(T2D, 0, L, 0, 1, 1, RGBA, UB, BytesBuffer(4))", past % ("xoffset + width", limit[0] + 1)),
            ("glCopyTexSubImage2D(T2D, 0, %d, 0, 0, 0, 1, 1)" % near, past % ("xoffset + width", near + 1)),
            ("glCopyTexSubImage2D(T2D, 0, 0, %d, 0, 0, 1, 2)" % (near - 1), past % ("yoffset + height", near + 1)),
            ("glCompressedTexSubImage2D(T2D, 0, %d, 0, 4, 4, 0x8D64, 8, BytesBuffer(8))" % (near - 3),
             past % ("xoffset + width", near + 1)),
            ("glCompressedTexSubImage2D(T2D, 0, 0, 0, L + 1, 4, 0x8D64, 8, BytesBuffer(8))",
             "width must be between 0 and the GL texture size limit %d, not %d" % (limit[0], limit[0] + 1)),
        ]
        source = """
import _gltest, tavik.gl2.uguu as u
from tavik.gl2.uguu import *
_gltest.create(); u.load()
T2D, RGBA, UB = GL_TEXTURE_2D, GL_RGBA, GL_UNSIGNED_BYTE
L = IntBuffer([0]); glGetIntegerv(GL_MAX_TEXTURE_SIZE, L); L = L[0]
name = IntBuffer([0]); glGenTextures(1, name); glBindTexture(T2D, name[0])
glTexImage2D(T2D, 0, RGBA, 4, 4, 0, RGBA, UB, None)
try:
    %s
except ValueError as e:
    print e
print "error", glGetError()
"""
        for call, message in cases:
            # A crash is the failure here, so each case has a process.
            status, out, err = support.run_source(source % call)
            self.assertEqual(status, 0, (call, err))
            self.assertEqual(printed(out), [message, "error 0"], call)

    def test_a_bgra_vertex_array_is_four_bytes_a_vertex(self):
        program = u.glCreateProgram()
        self.addCleanup(u.glDeleteProgram, program)
        for kind, text in [(u.GL_VERTEX_SHADER, "attribute vec4 aP; void main() { gl_Position = vec4(0.0); }"),
                           (u.GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(1.0); }")]:
            shader = u.glCreateShader(kind)
            u.glShaderSource(shader, 1, BytesListBuffer([text]), None)
            u.glCompileShader(shader)
            u.glAttachShader(program, shader)
            u.glDeleteShader(shader)
        u.glBindAttribLocation(program, 0, "aP")
        u.glLinkProgram(program)
        u.glUseProgram(program)
        u.glVertexAttribPointer(0, 0x80E1, u.GL_UNSIGNED_BYTE, 1, 0, BytesBuffer(12))  # GL_BGRA
        u.glEnableVertexAttribArray(0)
        try:
            size = IntBuffer([0])
            u.glGetVertexAttribiv(0, u.GL_VERTEX_ATTRIB_ARRAY_SIZE, size)
            if size[0] != 0x80E1:
                self.skipTest("this GL does not take GL_BGRA vertex arrays")
            u.glDrawArrays(u.GL_POINTS, 0, 3)
            self.assertRaisesMessage(ValueError, "vertex attribute 0 holds 12 bytes; the draw reads 16",
                                     u.glDrawArrays, u.GL_POINTS, 0, 4)
        finally:
            u.glDisableVertexAttribArray(0)
            u.glUseProgram(0)


class ScriptCodeChangesMemoryGLHolds(support.TestCase):
    """Memory handed to GL stays as GL was given it, whatever script code
    does to the objects that hold it.  A crash is the failure, so each case
    runs in a process of its own."""

    PRELUDE = """
import gc, struct
import _gltest
import tavik.gl2.uguu as u
from tavik.gl2.uguu import ptr, BytesBuffer, BytesListBuffer, IntBuffer
_gltest.create()
u.load()

def program():
    p = u.glCreateProgram()
    for kind, text in [(u.GL_VERTEX_SHADER, "attribute vec4 aP; void main() { gl_Position = aP; }"),
                       (u.GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }")]:
        shader = u.glCreateShader(kind)
        u.glShaderSource(shader, 1, BytesListBuffer([text]), None)
        u.glCompileShader(shader)
        u.glAttachShader(p, shader)
    u.glBindAttribLocation(p, 0, "aP")
    u.glLinkProgram(p)
    return p

def ptr_list(strings):
    return [r for r in gc.get_referents(strings) if type(r) is list][0]
"""

    def run_case(self, body):
        status, out, err = support.run_source(self.PRELUDE + body)
        self.assertEqual(status, 0, err)
        return printed(out)

    def test_a_vertex_array_ptr_is_not_given_other_memory_while_gl_reads_it(self):
        out = self.run_case("""
u.glUseProgram(program())
u.glViewport(0, 0, 64, 64)
square = ptr(bytearray(struct.pack("8f", -1, -1, 1, -1, 1, 1, -1, 1)))
u.glVertexAttribPointer(0, 2, u.GL_FLOAT, 0, 0, square)
u.glEnableVertexAttribArray(0)
try:
    square.__init__(bytearray(1 << 20))
except BufferError as e:
    print e
u.glDrawArrays(u.GL_TRIANGLE_FAN, 0, 4)
pixel = BytesBuffer(4)
u.glReadPixels(32, 32, 1, 1, u.GL_RGBA, u.GL_UNSIGNED_BYTE, pixel)
print list(bytearray(memoryview(pixel).tobytes()))
# Once GL reads other memory, the ptr is free again.
u.glVertexAttribPointer(0, 2, u.GL_FLOAT, 0, 0, BytesBuffer(32))
square.__init__(bytearray(8))
print "free"
""")
        self.assertEqual(out, ["cannot initialise a ptr again while GL reads its memory as a vertex array",
                               "[0, 0, 255, 255]", "free"])

    def test_shader_sources_are_checked_at_the_addresses_gl_follows(self):
        out = self.run_case("""
shader = u.glCreateShader(u.GL_FRAGMENT_SHADER)
for change in ["item", "ptr"]:
    strings = BytesListBuffer([bytearray("void main() { gl_FragColor = vec4(1.0); }\\0")])
    items = ptr_list(strings)
    if change == "item":
        items[0] = 12345
    else:
        items[0].__init__(bytearray("x" * 4096))
    try:
        u.glShaderSource(shader, 1, strings, None)
    except (TypeError, ValueError) as e:
        print type(e).__name__, e
strings = BytesListBuffer(["void main() { gl_FragColor = vec4(1.0); }"])
u.glShaderSource(shader, 1, strings, None)
u.glCompileShader(shader)
status = IntBuffer([0])
u.glGetShaderiv(shader, u.GL_COMPILE_STATUS, status)
print "compiled", status[0]
""")
        self.assertEqual(out, ["TypeError argument 'string': string 0 is not held by a ptr",
                               "ValueError argument 'string': string 0 was given other memory", "compiled 1"])



# States of an extension the driver lists but answers with GL_INVALID_ENUM.
DRIVER_GAPS = ("GL_MAX_CULL_DISTANCES_EXT", "GL_MAX_COMBINED_CLIP_AND_CULL_DISTANCES_EXT")


class StateQueries(support.TestCase):
    """glGet*v asks only for states the context can answer: the driver
    crashes on some names it lists for extensions.  A crash is the failure,
    so the refusals run in a process of their own."""

    setUpClass = WithContext.setUpClass

    def test_names_past_the_allow_list_are_refused(self):
        status, out, err = support.run_source("""
import _gltest
import tavik.gl2.uguu as u
from tavik.gl2.uguu import BytesBuffer
_gltest.create()
u.load()
for query in (u.glGetIntegerv, u.glGetFloatv, u.glGetBooleanv):
    for name in (0x9599, 0x959A, 0x12345):
        try:
            query(name, BytesBuffer(4096))
        except ValueError as e:
            print e
""")
        self.assertEqual(status, 0, err)
        self.assertEqual(printed(out), ["pname must name a state the query answers, not 0x%x" % n
                                        for n in (0x9599, 0x959A, 0x12345)] * 3)

    def test_states_sized_by_a_count_take_exactly_that_count(self):
        # The count is asked of GL first: room for exactly that many values
        # is enough, one value less is refused, and GL writes what its own
        # query (through the GL library itself) writes.
        import ctypes
        gles = ctypes.CDLL("libGLESv2.so.2")
        cases = [(u.GL_COMPRESSED_TEXTURE_FORMATS, u.GL_NUM_COMPRESSED_TEXTURE_FORMATS),
                 (u.GL_SHADER_BINARY_FORMATS, u.GL_NUM_SHADER_BINARY_FORMATS),
                 (0x87FF, 0x87FE)]  # GL_PROGRAM_BINARY_FORMATS, its count
        seen = []
        for name, count_name in cases:
            count = IntBuffer([0])
            u.glGetIntegerv(count_name, count)
            n = count[0]
            seen.append(n)
            expected = (ctypes.c_int * (n + 1))()
            gles.glGetIntegerv(name, expected)
            for query, buffer, size in ((u.glGetIntegerv, IntBuffer([-1] * n), 4),
                                        (u.glGetFloatv, FloatBuffer([-1] * n), 4),
                                        (u.glGetBooleanv, BytesBuffer(n), 1)):
                query(name, buffer)
                self.assertEqual(u.glGetError(), 0, (hex(name), query.__name__))
                if n == 0:
                    continue
                short = (IntBuffer([0] * (n - 1)) if size == 4 else BytesBuffer(n - 1))
                self.assertRaisesMessage(ValueError, "argument 'data' holds %d bytes; GL uses %d"
                                         % ((n - 1) * size, n * size), query, name, short)
            written = IntBuffer([-1] * n)
            u.glGetIntegerv(name, written)
            self.assertEqual(list(written), list(expected)[:n], hex(name))
        # The driver has formats of the first kind, and none of the second.
        self.assertGreater(seen[0], 0)
        self.assertEqual(seen[1], 0)

    def test_every_listed_state_is_answered(self):
        # Every state of ES 2.0 to 3.2 and of the extensions the context
        # lists, through each of the three queries, into a buffer of the
        # listed size: no refusal, and GL answers with no error where its
        # version has the state.
        import tavik.gl2.uguu as module
        extensions = set(u.glGetString(u.GL_EXTENSIONS).split())
        major, minor = IntBuffer([0]), IntBuffer([0])
        u.glGetIntegerv(0x821B, major)
        u.glGetIntegerv(0x821C, minor)
        version = "es%d.%d" % (major[0], minor[0])
        draw_buffers = IntBuffer([0])
        u.glGetIntegerv(0x8824, draw_buffers)  # GL_MAX_DRAW_BUFFERS
        answered = 0
        for source, name, value, size in read_states():
            if source not in ("es2.0", "es3.0", "es3.1", "es3.2") and source not in extensions:
                continue
            count = 1024 if size.startswith("count:") else int(size)
            for query, buffer in ((u.glGetIntegerv, IntBuffer([0] * count)), (u.glGetFloatv, FloatBuffer([0] * count)),
                                  (u.glGetBooleanv, BytesBuffer(count))):
                query(value, buffer)
                error = u.glGetError()
                # A draw buffer past the context's count is not there either.
                past = name.startswith("GL_DRAW_BUFFER") and int(name[14:]) >= draw_buffers[0]
                if (source.startswith("es") and source > version) or past or name in DRIVER_GAPS:
                    self.assertIn(error, (0, u.GL_INVALID_ENUM), name)
                else:
                    self.assertEqual(error, 0, (name, query.__name__))
            answered += 1
        # The names a fourth review found refused.
        for name in ("GL_MAX_VERTEX_UNIFORM_VECTORS", "GL_MAX_FRAGMENT_UNIFORM_VECTORS", "GL_MAX_VARYING_VECTORS",
                     "GL_SHADER_COMPILER", "GL_NUM_SHADER_BINARY_FORMATS", "GL_IMPLEMENTATION_COLOR_READ_FORMAT",
                     "GL_IMPLEMENTATION_COLOR_READ_TYPE"):
            for query, buffer in ((u.glGetIntegerv, IntBuffer([0])), (u.glGetFloatv, FloatBuffer([0])),
                                  (u.glGetBooleanv, BytesBuffer(1))):
                query(getattr(module, name), buffer)
                self.assertEqual(u.glGetError(), 0, name)
        for extension, value in (("GL_EXT_texture_filter_anisotropic", 0x84FF), ("GL_OES_EGL_image_external", 0x8D67),
                                 ("GL_EXT_disjoint_timer_query", 0x8FBB), ("GL_KHR_debug", 0x9143)):
            if extension in extensions:
                for query, buffer in ((u.glGetIntegerv, IntBuffer([0])), (u.glGetFloatv, FloatBuffer([0]))):
                    query(value, buffer)
                    self.assertEqual(u.glGetError(), 0, hex(value))
        self.assertGreater(answered, 280)

if __name__ == "__main__":
    unittest.main()
