"""gorble_sdl2.rwobject: SDL read/write streams over names, windows into
files and Python file objects, driven through SDL's own stream calls."""

import ctypes
import os
import StringIO
import sys
import tempfile
import threading
import traceback
import unittest

import gorble_sdl2.rwobject as rwobject
from gorble_sdl2.error import get_error, set_error

import support

CONTENT = "".join(chr(i % 251) for i in range(1000))
NOT_A_FILE = "%r is not a filename or file-like object."
SEEK_SET, SEEK_CUR, SEEK_END = 0, 1, 2
RWOPS_UNKNOWN = 0

# ------------------------------------------------------------ native access

class ToRwopsArgs(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int), ("mode", ctypes.py_object)]


def published(name, prototype):
    return support.published(rwobject, name, prototype)


_to_rwops = published("to_rwops", ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object,
                                                    ctypes.POINTER(ToRwopsArgs)))
RWopsFromPython = published("RWopsFromPython", ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object))


def to_rwops(filelike, mode=None):
    if mode is None:
        return _to_rwops(filelike, None)
    return _to_rwops(filelike, ctypes.byref(ToRwopsArgs(1, mode)))


def sdl_functions(library):
    """SDL's stream calls; through CDLL they run with the interpreter lock
    released, through PyDLL with it held."""
    f = library
    f.SDL_RWsize.restype = ctypes.c_int64
    f.SDL_RWsize.argtypes = [ctypes.c_void_p]
    f.SDL_RWseek.restype = ctypes.c_int64
    f.SDL_RWseek.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int]
    f.SDL_RWread.restype = ctypes.c_size_t
    f.SDL_RWread.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t]
    f.SDL_RWwrite.restype = ctypes.c_size_t
    f.SDL_RWwrite.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t]
    f.SDL_RWclose.restype = ctypes.c_int
    f.SDL_RWclose.argtypes = [ctypes.c_void_p]
    return f


SDL = sdl_functions(ctypes.CDLL(None))
SDL_HELD = sdl_functions(ctypes.PyDLL(None))


def rw_type(rw):
    return ctypes.c_uint32.from_address(rw + 5 * ctypes.sizeof(ctypes.c_void_p)).value


def read(rw, size, maxnum, sdl=SDL):
    """(count, bytes copied into a buffer of size * maxnum + 4 sentinel bytes)."""
    buffer = ctypes.create_string_buffer("\xee" * (size * maxnum + 4), size * maxnum + 4)
    count = sdl.SDL_RWread(rw, buffer, size, maxnum)
    return count, buffer.raw


def open_files():
    return len(os.listdir("/proc/self/fd"))


class Window(object):
    def __init__(self, name, base, length):
        self.name, self.base, self.length = name, base, length


class Recorder(object):
    """A file object that logs its calls and can be told to fail."""

    def __init__(self, data="", fail=None, error=ValueError("refused"), read_result=None):
        self.f = StringIO.StringIO(data)
        self.fail = fail or ()
        self.error = error
        self.read_result = read_result
        self.calls = []
        self.closed = False

    def _call(self, name, *args):
        self.calls.append((name,) + args)
        if name in self.fail:
            raise self.error
        return getattr(self.f, name)(*args)

    def read(self, n=-1):
        result = self._call("read", n)
        if self.read_result is None:
            return result
        if not isinstance(self.read_result, list):
            return self.read_result
        # A list of results is given in turn, then the end of the file.
        return self.read_result.pop(0) if self.read_result else ""

    def write(self, data):
        return self._call("write", data)

    def seek(self, offset, whence=0):
        return self._call("seek", offset, whence)

    def tell(self):
        return self._call("tell")

    def close(self):
        self.closed = True
        self._call("close")


class StreamTestCase(support.TestCase):

    @classmethod
    def setUpClass(cls):
        f = tempfile.NamedTemporaryFile(suffix=".bin", delete=False)
        f.write(CONTENT)
        f.close()
        cls.path = f.name

    @classmethod
    def tearDownClass(cls):
        os.unlink(cls.path)


# ------------------------------------------------------------ the module


class ModuleTest(support.TestCase):

    def test_signatures(self):
        names = dict((name, support.capsule_name(c)) for name, c in rwobject.__pyx_capi__.items())
        self.assertEqual(names, {
            "to_rwops": "SDL_RWops *(PyObject *, struct __pyx_opt_args_11gorble_sdl2_8rwobject_to_rwops "
                        "*__pyx_optional_args)",
            "RWopsFromPython": "SDL_RWops *(PyObject *)",
        })

    def test_globals(self):
        self.assertIs(rwobject.file_type, file)
        self.assertIs(rwobject.bytes_, str)
        self.assertIs(rwobject.unicode_, unicode)
        self.assertIs(rwobject.sys, sys)
        self.assertEqual(rwobject.fsencoding, sys.getfilesystemencoding() or "utf-8")


# ------------------------------------------------------------ names and built-in files


class NameTest(StreamTestCase):

    def test_names(self):
        for name in (self.path, unicode(self.path)):
            for open_ in (to_rwops, RWopsFromPython, lambda n: to_rwops(n, u"rb")):
                rw = open_(name)
                self.assertNotEqual(rw_type(rw), RWOPS_UNKNOWN)
                self.assertEqual(SDL.SDL_RWsize(rw), 1000)
                self.assertEqual(read(rw, 1, 5)[0], 5)
                self.assertEqual(SDL.SDL_RWclose(rw), 0)

    def test_write_mode(self):
        path = self.path + ".out"
        try:
            rw = to_rwops(path, "wb")
            self.assertEqual(SDL.SDL_RWwrite(rw, "hello", 1, 5), 5)
            SDL.SDL_RWclose(rw)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), "hello")
        finally:
            os.unlink(path)

    def test_unopenable(self):
        for name in ("/nonexistent/x", u"/nonexistent/\xe9"):
            try:
                to_rwops(name)
            except IOError as e:
                self.assertEqual(str(e), "Could not open %r: %s" % (name, get_error()))
            else:
                self.fail("no IOError")

    def test_not_files(self):
        for value in ("", u"", None, 5, object()):
            self.assertRaisesMessage(IOError, NOT_A_FILE % (value,), to_rwops, value)

    def test_failure_adds_traceback_entries(self):
        try:
            RWopsFromPython(None)
        except IOError:
            text = traceback.format_exc()
        self.assertIn("gorble_sdl2.rwobject.to_rwops", text)
        self.assertIn("gorble_sdl2.rwobject.RWopsFromPython", text)

    def test_mode_encoding(self):
        self.assertRaises(UnicodeEncodeError, to_rwops, self.path, u"r\xe9")

    def test_builtin_file_read_binary_is_opened_again(self):
        with open(self.path, "rb") as f:
            f.read(100)
            rw = to_rwops(f)
            self.assertNotEqual(rw_type(rw), RWOPS_UNKNOWN)
            self.assertEqual(read(rw, 1, 3)[1][:3], CONTENT[:3])
            SDL.SDL_RWclose(rw)
            self.assertFalse(f.closed)

    def test_builtin_file_in_another_mode_is_a_python_file(self):
        path = self.path + ".out"
        try:
            with open(path, "wb") as f:
                rw = to_rwops(f, "wb")
                self.assertEqual(rw_type(rw), RWOPS_UNKNOWN)
                self.assertEqual(SDL.SDL_RWwrite(rw, "abc", 1, 3), 3)
                self.assertEqual(SDL.SDL_RWclose(rw), 0)
                self.assertTrue(f.closed)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), "abc")
        finally:
            os.unlink(path)


# ------------------------------------------------------------ windows into a file


class WindowTest(StreamTestCase):

    def window(self, base=100, length=10):
        rw = to_rwops(Window(self.path, base, length))
        self.assertEqual(rw_type(rw), RWOPS_UNKNOWN)
        return rw

    def test_walk(self):
        rw = self.window()
        self.assertEqual(SDL.SDL_RWsize(rw), 10)
        self.assertEqual(SDL.SDL_RWseek(rw, 0, SEEK_END), 10)
        self.assertEqual(SDL.SDL_RWseek(rw, 0, SEEK_SET), 0)
        count, data = read(rw, 4, 4)
        self.assertEqual((count, data[:8], data[8:]), (2, CONTENT[100:108], "\xee" * 12))
        self.assertEqual(SDL.SDL_RWseek(rw, 0, SEEK_CUR), 8)
        self.assertEqual(read(rw, 1, 5)[:1], (2,))
        self.assertEqual(read(rw, 1, 5)[0], 0)
        self.assertEqual(SDL.SDL_RWseek(rw, 50, SEEK_SET), 50)
        self.assertEqual(read(rw, 1, 1)[0], 0)
        self.assertEqual(SDL.SDL_RWseek(rw, -3, SEEK_END), 7)
        self.assertEqual(read(rw, 1, 10)[1][:3], CONTENT[107:110])
        self.assertEqual(SDL.SDL_RWseek(rw, 5, 9), 10)  # an unknown whence changes nothing
        self.assertEqual(SDL.SDL_RWclose(rw), 0)

    def test_never_reads_before_the_window(self):
        rw = self.window()
        for offset, whence in ((-5, SEEK_SET), (-20, SEEK_END)):
            SDL.SDL_RWseek(rw, 0, SEEK_SET)
            self.assertEqual(SDL.SDL_RWseek(rw, offset, whence), -5 if whence == SEEK_SET else -10)
            self.assertEqual(read(rw, 1, 8), (0, "\xee" * 12))
        self.assertEqual(SDL.SDL_RWseek(rw, 3, SEEK_SET), 3)
        self.assertEqual(read(rw, 1, 2)[1][:2], CONTENT[103:105])
        SDL.SDL_RWclose(rw)

    def test_element_sizes(self):
        rw = self.window(0, 1000)
        self.assertEqual(read(rw, 0, 5)[0], 0)
        buffer = ctypes.create_string_buffer(1000)
        self.assertEqual(SDL.SDL_RWread(rw, buffer, 3, 2 ** 62), 333)
        self.assertEqual(buffer.raw[:999], CONTENT[:999])
        self.assertEqual(SDL.SDL_RWseek(rw, 0, SEEK_CUR), 999)
        SDL.SDL_RWclose(rw)

    def test_forms(self):
        for name in (self.path, unicode(self.path)):
            for base, length in ((100, 10), (100.9, 10.2), (100L, 10L)):
                rw = to_rwops(Window(name, base, length))
                self.assertEqual((SDL.SDL_RWsize(rw), read(rw, 1, 1)[1][:1]), (10, CONTENT[100]))
                SDL.SDL_RWclose(rw)

    def test_close_closes_the_file(self):
        before = open_files()
        rw = self.window()
        self.assertEqual(open_files(), before + 1)
        SDL.SDL_RWclose(rw)
        self.assertEqual(open_files(), before)

    def test_bad_numbers_leave_nothing_open(self):
        before = open_files()
        for base, length in ((None, 10), (100, None), ("1", 10)):
            self.assertRaisesMessage(TypeError, "an integer is required", to_rwops, Window(self.path, base, length))
            self.assertEqual(open_files(), before)

    def test_unopenable(self):
        for name in ("/nonexistent/x", u"/nonexistent/y"):
            self.assertRaisesMessage(IOError, "Could not open %r." % unicode(name), to_rwops, Window(name, 0, 1))

    def test_not_windows(self):
        class NoneName(Recorder):
            name, base, length = None, 0, 1

        class NoBase(Recorder):
            name, length = "x", 1
        for cls in (NoneName, NoBase):
            rw = to_rwops(cls())
            self.assertEqual(rw_type(rw), RWOPS_UNKNOWN)
            SDL.SDL_RWclose(rw)
        class Bare(object):
            name, length = "x", 1
        bare = Bare()
        self.assertRaisesMessage(IOError, NOT_A_FILE % (bare,), to_rwops, bare)
        # Only "rb" makes windows.
        window = Window(self.path, 0, 1)
        self.assertRaisesMessage(IOError, NOT_A_FILE % (window,), to_rwops, window, "r")

    def test_decoding_errors_propagate(self):
        self.assertRaises(UnicodeDecodeError, to_rwops, Window("\xff\xfe" * 3, 0, 1))


# ------------------------------------------------------------ Python files


class PythonFileTest(support.TestCase):

    def stream(self, obj):
        rw = to_rwops(obj)
        self.assertEqual(rw_type(rw), RWOPS_UNKNOWN)
        return rw

    def test_calls(self):
        f = Recorder(CONTENT)
        rw = self.stream(f)
        f.seek(7)
        for sdl in (SDL, SDL_HELD):
            self.assertEqual(sdl.SDL_RWsize(rw), 1000)
            self.assertEqual(f.tell(), 7)
            self.assertEqual(sdl.SDL_RWseek(rw, 3, SEEK_CUR), 10)
            self.assertEqual(read(rw, 4, 2, sdl), (2, CONTENT[10:18] + "\xee" * 4))
            self.assertEqual(sdl.SDL_RWseek(rw, -2, SEEK_END), 998)
            self.assertEqual(read(rw, 4, 2, sdl), (0, CONTENT[998:] + "\xee" * 10))
            self.assertEqual(sdl.SDL_RWseek(rw, 0, SEEK_SET), 0)
            self.assertEqual(sdl.SDL_RWwrite(rw, "xyz", 1, 3), 3)
            self.assertEqual(sdl.SDL_RWwrite(rw, "xyzw", 2, 2), 2)
            self.assertEqual(sdl.SDL_RWwrite(rw, "", 0, 2), 0)
            f.seek(7)
        self.assertEqual(f.f.getvalue()[:7], "xyzxyzw")
        self.assertIn(("read", 8), f.calls)
        self.assertIn(("write", "xyzw"), f.calls)
        refs = sys.getrefcount(f)
        self.assertEqual(SDL.SDL_RWclose(rw), 0)
        self.assertTrue(f.closed)
        self.assertEqual(sys.getrefcount(f), refs - 1)

    def test_read_results(self):
        cases = [
            # (what the reads return in turn before the end, size, maxnum,
            # count, bytes copied, sizes asked for)
            (["0123456789"], 4, 3, 2, "0123456789", [12, 2]),
            (["0123456789" * 3], 2, 2, 2, "0123", [4]),
            ([bytearray("abc")], 1, 5, 3, "abc", [5, 2]),
            ([u"abc"], 1, 5, 3, "abc", [5, 2]),
            ([""], 1, 5, 0, "", [5]),
            (["abc"], 0, 5, 0, "", []),
            # A short read is not the end: reading goes on to the count.
            (["01", "234", "5", "6789ab"], 4, 2, 2, "01234567", [8, 6, 3, 2]),
            (["01", u"23", bytearray("45")], 3, 3, 2, "012345", [9, 7, 5, 3]),
        ]
        for results, size, maxnum, count, copied, asked in cases:
            f = Recorder(read_result=list(results))
            rw = self.stream(f)
            self.assertEqual(read(rw, size, maxnum), (count, copied + "\xee" * (size * maxnum + 4 - len(copied))),
                             results)
            self.assertEqual([call[1] for call in f.calls if call[0] == "read"], asked, results)
            SDL.SDL_RWclose(rw)

    def test_short_reads_of_a_file(self):
        # Reads of 1 to 7 bytes give the file as one read of it does.
        for sizes in ((4096,), support.TINY_READS):
            rw = self.stream(support.ShortReader(data=CONTENT, sizes=sizes))
            self.assertEqual(read(rw, 1, 600), (600, CONTENT[:600] + "\xee" * 4), sizes)
            self.assertEqual(read(rw, 8, 100), (50, CONTENT[600:] + "\xee" * 404), sizes)
            SDL.SDL_RWclose(rw)

    def test_method_errors(self):
        # (method that raises, call, result)
        cases = [
            ("read", lambda rw: read(rw, 1, 4)[0], 0),
            ("write", lambda rw: SDL.SDL_RWwrite(rw, "ab", 1, 2), 0),
            ("seek", lambda rw: SDL.SDL_RWseek(rw, 1, SEEK_SET), -1),
            ("tell", lambda rw: SDL.SDL_RWseek(rw, 1, SEEK_SET), -1),
            ("close", lambda rw: SDL.SDL_RWclose(rw), -1),
        ]
        for method, call, result in cases:
            f = Recorder("data", fail=(method,), error=ValueError("no %s today" % method))
            rw = self.stream(f)
            set_error("before")
            self.assertEqual(call(rw), result, method)
            self.assertEqual(get_error(), "no %s today" % method)
            if method != "close":
                SDL.SDL_RWclose(rw)
            self.assertTrue(f.closed)
            self.assertEqual(sys.exc_info(), (None, None, None))

    def test_an_error_whose_text_clears_the_handled_exception(self):
        # The error's text is taken while it is the exception handled; its
        # script code clearing that takes no reference the stream holds.
        class Clearing(ValueError):
            def __str__(self):
                sys.exc_clear()
                return "cleared"
        error = Clearing()
        f = Recorder("data", fail=("read",), error=error)
        refs = sys.getrefcount(error)
        rw = self.stream(f)
        set_error("before")
        self.assertEqual(read(rw, 1, 4)[0], 0)
        self.assertEqual(get_error(), "cleared")
        SDL.SDL_RWclose(rw)
        self.assertEqual(sys.getrefcount(error), refs)
        self.assertEqual(sys.exc_info(), (None, None, None))

    def test_close_failure_releases_the_stream(self):
        f = Recorder(fail=("close",))
        rw = self.stream(f)
        refs = sys.getrefcount(f)
        self.assertEqual(SDL.SDL_RWclose(rw), -1)
        self.assertEqual(sys.getrefcount(f), refs - 1)

    def test_size_failures_keep_the_error_text(self):
        for method in ("tell", "seek"):
            for error in (ValueError("x"), KeyboardInterrupt()):
                rw = self.stream(Recorder("data", fail=(method,), error=error))
                set_error("before")
                self.assertEqual(SDL.SDL_RWsize(rw), -1)
                self.assertEqual(get_error(), "before")
                SDL.SDL_RWclose(rw)

    def test_other_failures_are_reported(self):
        class BadTell(Recorder):
            def tell(self):
                return "seven"
        class BadSeek(Recorder):
            def seek(self, offset, whence=0):
                return Recorder.seek(self, offset, whence)

            def tell(self):
                return None
        # Each is reported to SDL as the failure it is: a position or size
        # of 0 would be a valid answer.
        cases = [
            (Recorder(read_result=5), lambda rw: read(rw, 1, 4)[0], "python_read", 0),
            (Recorder(fail=("read",), error=KeyboardInterrupt()), lambda rw: read(rw, 1, 4)[0], "python_read", 0),
            (Recorder(fail=("write",), error=SystemExit(3)), lambda rw: SDL.SDL_RWwrite(rw, "a", 1, 1),
             "python_write", 0),
            (Recorder(fail=("seek",), error=KeyboardInterrupt()), lambda rw: SDL.SDL_RWseek(rw, 0, 0), "python_seek",
             -1),
            (BadTell(), lambda rw: SDL.SDL_RWseek(rw, 0, 0), "python_seek", -1),
            (BadTell(), lambda rw: SDL.SDL_RWsize(rw), "python_size", -1),
            (BadSeek(), lambda rw: SDL.SDL_RWseek(rw, 3, 1), "python_seek", -1),
            (BadSeek(), lambda rw: SDL.SDL_RWsize(rw), "python_size", -1),
        ]
        for f, call, where, result in cases:
            rw = self.stream(f)
            with support.captured_stderr() as err:
                self.assertEqual(call(rw), result, where)
            self.assertIn("gorble_sdl2.rwobject." + where, err.getvalue())
            SDL.SDL_RWclose(rw)
        f = Recorder(fail=("close",), error=KeyboardInterrupt())
        rw = self.stream(f)
        with support.captured_stderr() as err:
            self.assertEqual(SDL.SDL_RWclose(rw), -1)
        self.assertIn("Traceback", err.getvalue())
        self.assertIn("KeyboardInterrupt", err.getvalue())
        self.assertIn("gorble_sdl2.rwobject.python_close", err.getvalue())

    def test_from_another_thread(self):
        rw = self.stream(Recorder(CONTENT))
        results = []
        worker = threading.Thread(target=lambda: results.append(read(rw, 1, 3)))
        worker.start()
        worker.join()
        self.assertEqual(results, [(3, CONTENT[:3] + "\xee" * 4)])
        SDL.SDL_RWclose(rw)

    def test_write_only_objects(self):
        class Sink(object):
            def __init__(self):
                self.data = []

            def write(self, data):
                self.data.append(data)

            def close(self):
                pass
        sink = Sink()
        rw = self.stream(sink)
        SDL.SDL_RWwrite(rw, "hi", 1, 2)
        self.assertEqual(SDL.SDL_RWclose(rw), 0)
        self.assertEqual(sink.data, ["hi"])

    def test_attribute_lookup_errors_count_as_absence(self):
        class Hostile(object):
            def __getattr__(self, name):
                if name in ("read", "write"):
                    raise RuntimeError(name)
                raise AttributeError(name)
        hostile = Hostile()
        self.assertRaisesMessage(IOError, NOT_A_FILE % (hostile,), to_rwops, hostile)


if __name__ == "__main__":
    unittest.main()
