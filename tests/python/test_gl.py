"""tavik.gl.gl: the GL entry table, its publication, the list it is made from
checked against the installed GLES2 header, and the trace and error checks
of TAVIK_GL_CHECK_ERRORS.

The check flags are read once, when the module is first imported, so every
case runs in a fresh process with its own environment (and this process
never imports the module itself).
"""

import json
import os
import re
import textwrap
import unittest

import support

GL2_HEADER = "/usr/include/GLES2/gl2.h"

# Opens a GLES context, records what the entries write to the log, and
# prints a JSON result made by the case's body.
PRELUDE = """
import ctypes, json, sys
import gorble_sdl2.display as display
import gorble_sdl2.locals as L
display.init()
display.set_mode((16, 16), L.WINDOW_OPENGL)
GLES = ctypes.CDLL("libGLESv2.so.2")
import tavik.display.log
written = []
def write(*args):
    written.append(list(args))
tavik.display.log.write = write
import _gldrawtest

def provoke_error():
    GLES.glBindTexture(0, 0)  # GL_INVALID_ENUM, 0x500

def outcome(name):
    # (result or None, exception text or None, the functions of the
    # traceback below this one, outermost first)
    try:
        return [_gldrawtest.call_entry(name), None, None]
    except Exception as e:
        functions = []
        tb = sys.exc_info()[2].tb_next
        while tb:
            functions.append(tb.tb_frame.f_code.co_name)
            tb = tb.tb_next
        return [None, "%s: %s" % (type(e).__name__, e), functions]
"""


def run_case(body, flags):
    """Runs PRELUDE + body in a fresh process with TAVIK_GL_CHECK_ERRORS set
    to flags (None: unset); returns the JSON the body printed."""
    env = dict(os.environ)
    env.pop("TAVIK_GL_CHECK_ERRORS", None)
    if flags is not None:
        env["TAVIK_GL_CHECK_ERRORS"] = flags
    status, out, err = support.run_source(PRELUDE + textwrap.dedent(body), env=env)
    if status != 0:
        raise AssertionError("case failed with flags %r:\n%s%s" % (flags, out, err))
    return json.loads(out.strip().splitlines()[-1])


def read_entry_list():
    """Rows (name, GL function, signature text) of the committed list."""
    import shlex
    rows = []
    with open(os.path.join(support.REPO, "tavik", "gl", "gl_entries.txt")) as f:
        for line in f:
            fields = shlex.split(line, comments=True)
            if fields:
                rows.append(tuple(fields[:3]))
    return rows


def header_prototypes():
    """GL function name -> (result, [argument types]) from the GLES2 header."""
    with open(GL2_HEADER) as f:
        text = f.read()
    prototypes = {}
    for result, name, args in re.findall(r"GL_APICALL\s+(.*?)\s*GL_APIENTRY\s+(\w+)\s*\((.*?)\);", text):
        types = []
        if args.strip() != "void":
            for arg in args.split(","):
                # Drop the parameter name: the last identifier.
                types.append(re.sub(r"\s*\w+\s*$", "", arg.strip()))
        prototypes[name] = (result, types)
    return prototypes


def entry_spelling(c_type):
    """A header type as the signature texts write it: no const, untyped
    pointers as GLubyte *, pointers as "T *" / "T **"."""
    t = c_type.replace("const", " ")
    stars = t.count("*")
    base = t.replace("*", " ").split()
    base = "GLubyte" if base == ["void"] and stars else " ".join(base)
    return base + (" " + "*" * stars if stars else "")


class EntryListTest(support.TestCase):

    def test_list_matches_the_installed_header(self):
        prototypes = header_prototypes()
        rows = read_entry_list()
        self.assertEqual(len(rows), 53)
        for name, gl_function, signature in rows:
            self.assertIn(gl_function, prototypes, name)
            result, args = prototypes[gl_function]
            m = re.match(r"^(.*?)\s*\((.*)\)$", signature)
            entry_result, entry_args = m.group(1), m.group(2)
            expected_args = ", ".join(entry_spelling(a) for a in args) or "void"
            # The object handles of the desktop names are GL ES's GLuint;
            # the header now spells the clamped floats of glClearColor as
            # plain GLfloat, the same type.
            self.assertEqual(entry_args.replace("GLhandleARB", "GLuint").replace("GLclampf", "GLfloat"),
                             expected_args, name)
            if result == "void":
                self.assertEqual(entry_result, "int", name)
            elif name == "glGetString":
                self.assertEqual((result, entry_result), ("const GLubyte *", "GLchar *"))
            else:
                self.assertEqual(entry_result.replace("GLhandleARB", "GLuint"), result, name)

    def test_published_table(self):
        found = run_case("""
            import tavik.gl.gl as gl
            sys.path.insert(0, %r)
            from support import capsule_name
            print json.dumps({
                "rows": _gldrawtest.ENTRIES,
                "published": dict((k, capsule_name(v)) for k, v in gl.__pyx_capi__.items()),
                "globals": sorted(k for k in gl.__dict__ if not k.startswith("__")),
                "modules": [gl.os.__name__, gl.tavik.__name__],
            })
            """ % support.HELPERS, None)
        rows = [tuple(r[:3]) for r in found["rows"]]
        self.assertEqual(rows, read_entry_list())
        self.assertEqual([r[0] for r in rows], sorted(r[0] for r in rows))
        self.assertEqual(found["published"], dict((r[0], r[2]) for r in rows))
        # No Python-callable functions and no types: only the two imports.
        self.assertEqual(found["globals"], ["os", "tavik"])
        self.assertEqual(found["modules"], ["os", "tavik"])
        self.assertEqual([r[0] for r in found["rows"] if r[3]], ["glClear"])


# Calls every entry with a GL error pending (GL keeps the first error it
# records, so each entry's check reads that one whatever its own call adds)
# and reports what happened: [outcome, lines written, error left in GL].
ALL_ENTRIES = """
results = {}
for name, gl_function, signature, unlocked in _gldrawtest.ENTRIES:
    GLES.glGetError()
    provoke_error()
    del written[:]
    result = outcome(name)
    results[name] = [result, list(written), GLES.glGetError()]
print json.dumps(results)
"""

class CheckFlagsTest(support.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.rows = read_entry_list()

    def check_all(self, flags, traced, logged, raised, left):
        results = run_case(ALL_ENTRIES, flags)
        self.assertEqual(sorted(results), sorted(r[0] for r in self.rows))
        for name, gl_function, signature in self.rows:
            (value, error, where), written, pending = results[name]
            message = "GL error 500 in " + name
            expected_written = ([[name]] if traced else []) + ([["%s", message]] if logged else [])
            self.assertEqual(written, expected_written, (flags, name))
            self.assertEqual(pending, 0x500 if left else 0, (flags, name))
            if raised:
                self.assertEqual((value, error, where),
                                 (None, "Exception: " + message, ["tavik.gl.gl." + name]), (flags, name))
            else:
                self.assertIsNone(error, (flags, name))
                if signature.startswith("int "):
                    self.assertEqual(value, 1, (flags, name))

    def test_flags(self):
        # flags: traced, logged, raised, error left in GL
        for flags, expected in [(None, (False, False, False, True)),
                                ("0", (False, False, False, True)),
                                ("4", (True, False, False, False)),
                                ("1", (False, True, False, False)),
                                ("2", (False, False, True, False)),
                                ("3", (False, True, True, False)),
                                ("8", (False, False, False, False)),
                                ("-1", (True, True, True, False))]:
            self.check_all(flags, *expected)

    def test_logged_error_keeps_gl_results(self):
        # A value entry whose GL error is only logged returns GL's result,
        # 0 and -1 included, with no exception pending.
        found = run_case("""
            shader = outcome("glCreateShaderObjectARB")   # kind 0: no shader made
            location = outcome("glGetUniformLocationARB")  # program 0: no location
            print json.dumps([shader, location, written])
            """, "1")
        shader, location, lines = found
        self.assertEqual(shader, [0, None, None])
        self.assertEqual(location, [-1, None, None])
        self.assertEqual(lines, [["%s", "GL error 500 in glCreateShaderObjectARB"],
                                 ["%s", "GL error 501 in glGetUniformLocationARB"]])

    def test_failing_log_writer(self):
        found = run_case("""
            def broken(*args):
                raise KeyError(args[0])
            tavik.display.log.write = broken
            # The trace fails: neither GL nor its error check is called.
            provoke_error()
            traced = outcome("glClearColor")
            pending = GLES.glGetError()
            color = (ctypes.c_float * 4)(1, 1, 1, 1)
            GLES.glGetFloatv(0x0C22, color)  # GL_COLOR_CLEAR_VALUE
            print json.dumps([traced, list(color), pending])
            """, "5")
        traced, color, pending = found
        self.assertEqual(traced, [None, "KeyError: 'glClearColor'", ["tavik.gl.gl.glClearColor", "broken"]])
        self.assertEqual(color, [0.0, 0.0, 0.0, 0.0])
        self.assertEqual(pending, 0x500)

    def test_failing_error_log_wins_over_the_gl_error(self):
        found = run_case("""
            def log_errors_badly(*args):
                if len(args) == 2:
                    raise KeyError("log")
            tavik.display.log.write = log_errors_badly
            provoke_error()
            print json.dumps([outcome("glFinish"), GLES.glGetError()])
            """, "3")
        self.assertEqual(found, [[None, "KeyError: 'log'", ["tavik.gl.gl.glFinish", "log_errors_badly"]], 0])

    def test_errors_left_by_script_code_are_not_the_renderers(self):
        # An error script GL code leaves before a frame is neither logged
        # nor raised as the renderer's, and the frame is drawn.
        body = """
            sys.path.insert(0, %r)
            import gldraw_support as G
            import tavik.game
            display.quit()
            d = G.GLDraw()
            tavik.display.draw = d
            tavik.game.interface = G.FakeModule(get_mouse_info=lambda: (True, 0, 0, None), frame_time=0.0)
            d.set_mode((100, 100), (100, 100), False)
            tavik.display.log.write = write
            provoke_error()
            del written[:]
            try:
                shot = d.screenshot(G.filled(100, 100, G.RED), False)
                result = list(shot.get_at((5, 5)))
            except Exception as e:
                result = str(e)
            print json.dumps([result, [w for w in written if "GL error" in str(w)]])
            """ % support.HELPERS
        for flags in ["1", "3"]:
            self.assertEqual(run_case(body, flags), [[255, 0, 0, 255], []], flags)

    def test_unusable_flags_fail_the_import(self):
        for flags, error in [("yes", "ValueError: invalid literal for int() with base 10: 'yes'"),
                             ("", "ValueError: invalid literal for int() with base 10: ''"),
                             ("0x4", "ValueError: invalid literal for int() with base 10: '0x4'"),
                             ("99999999999", "OverflowError: value too large to convert to int")]:
            env = dict(os.environ, TAVIK_GL_CHECK_ERRORS=flags)
            status, out, err = support.run_source(textwrap.dedent("""
                import sys
                failures = []
                for name in ("tavik.gl.gl", "tavik.gl.glenviron_shader"):
                    try:
                        __import__(name)
                    except Exception as e:
                        failures.append("%s: %s" % (type(e).__name__, e))
                print failures
                """), env=env)
            self.assertEqual(status, 0, err)
            self.assertEqual(out.strip().splitlines()[-1], repr([error, error]), flags)


if __name__ == "__main__":
    unittest.main()
