"""Helpers shared by the test suites."""

import contextlib
import ctypes
import struct
import os
import shutil
import StringIO
import subprocess
import sys
import tempfile
import threading
import unittest

# The bundle this interpreter runs in (the launcher makes it the home).
BUNDLE = sys.prefix
EXECUTABLE = os.path.join(BUNDLE, "tavik")
STUBS = os.path.join(BUNDLE, "ios-python")  # packages and stub files
TESTS = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
# A build for another CPU runs its executables through this command (the
# bundle's run-python does too).
EMULATOR = os.environ.get("TAVIK_EMULATOR", "").split()
# Seconds after which a child process that is still working counts as
# hung: a guard only, far past any honest run's time, which is some ten
# times longer under an emulator.
HANG_GUARD = 120 * (10 if EMULATOR else 1)
REPO = os.path.dirname(TESTS)
# These helpers' folder: a child process's script puts it on sys.path to
# import them (CHILD_PATH does).
HELPERS = os.path.dirname(os.path.realpath(__file__))
CHILD_PATH = "import sys\nsys.path.insert(0, %r)\n" % HELPERS

_name = ctypes.pythonapi.PyCapsule_GetName
_name.restype = ctypes.c_char_p
_name.argtypes = [ctypes.py_object]


def f32(x):
    """x rounded to single precision, as a float field or GL stores it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def quiet(*args):
    """A log writer that drops what it is given."""


def capsule_name(capsule):
    """The name of a capsule: a published function's signature text."""
    return _name(capsule)


_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_pointer.restype = ctypes.c_void_p
_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def capsule_pointer(capsule, name):
    """The address a capsule holds, if its name is that one (else
    ValueError)."""
    return _pointer(capsule, name)


def published(module, name, prototype):
    """A function of a module's published table, called through ctypes with
    that prototype (a ctypes.PYFUNCTYPE)."""
    capsule = module.__pyx_capi__[name]
    return prototype(capsule_pointer(capsule, capsule_name(capsule)))


def vtable_address(kind):
    """The address of a native type's method table."""
    return capsule_pointer(kind.__dict__["__pyx_vtable__"], None)


def module_list():
    """Rows of the list of native modules: (name, init, mark)."""
    rows = []
    with open(os.path.join(REPO, "ios", "native_modules.txt")) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                rows.append((fields[0], fields[1], fields[2] if len(fields) == 3 else ""))
    return rows


def native_modules():
    """The modules the executable holds: (name, init, test)."""
    return [(name, init, mark == "test") for name, init, mark in module_list() if mark in ("", "test")]


def registration_rows():
    """The registration table's rows in order: (name, init)."""
    return [(name, init) for name, init, mark in module_list() if mark != "test"]


def run(argv, env=None, cwd=None, executable=None, hang_guard=None):
    """Runs a process; returns (status, stdout, stderr).  With `hang_guard`
    (seconds) a process still running then is killed, which fails whoever
    expects it to end well: a guard against a hang, not a measure of time."""
    p = subprocess.Popen(argv, env=env, cwd=cwd, executable=executable,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    guard = None
    if hang_guard is not None:
        import threading
        guard = threading.Timer(hang_guard, p.kill)
        guard.start()
    try:
        out, err = p.communicate()
    finally:
        if guard is not None:
            guard.cancel()
    return p.returncode, out, err


def run_python(path, *args, **kw):
    """Runs a file through the bundle's run-python."""
    return run([os.path.join(BUNDLE, "run-python"), path] + list(args), **kw)


def run_source(source, *args, **kw):
    """Runs Python source text through the bundle's run-python, in a fresh
    process; returns (status, stdout, stderr)."""
    script = tempfile.NamedTemporaryFile(suffix=".py", delete=False)
    try:
        script.write(source)
        script.close()
        return run_python(script.name, *args, **kw)
    finally:
        os.unlink(script.name)


def run_source_guarded(source, seconds):
    """run_source, with the process killed after `seconds` should it hang (a
    hang guard only: a killed process fails the test)."""
    script = tempfile.NamedTemporaryFile(suffix=".py", delete=False)
    try:
        script.write(source)
        script.close()
        p = subprocess.Popen([os.path.join(BUNDLE, "run-python"), script.name], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        guard = threading.Timer(seconds, p.kill)
        guard.start()
        try:
            out, err = p.communicate()
        finally:
            guard.cancel()
        return p.returncode, out, err
    finally:
        os.unlink(script.name)


def release_chain_source(imports, step, length=300000):
    """Source of a script that links `length` objects, each made by the
    statements `step` from the one before (`head`), drops the head and exits
    0 once the bottom object is freed.  Dropping a long chain must not
    recurse as deep as the chain: run it in a fresh process, where a stack
    overflow is a crash."""
    lines = "\n".join("    " + line for line in step.strip().splitlines())
    return ("import sys, weakref\n%s\n\n"
            "class Bottom(object):\n    pass\n\n"
            "bottom = Bottom()\nref = weakref.ref(bottom)\nhead = bottom\ndel bottom\n"
            "for i in xrange(%d):\n%s\n"
            "del head\n"
            "sys.exit(0 if ref() is None else 3)\n") % (imports, length, lines)


@contextlib.contextmanager
def replaced(owner, **values):
    """Sets attributes of owner for the block, then puts the old values back
    (or removes those that did not exist):
    with replaced(tavik.config, gl_enable=False): ..."""
    missing = object()
    old = dict((name, getattr(owner, name, missing)) for name in values)
    for name, value in values.items():
        setattr(owner, name, value)
    try:
        yield
    finally:
        for name, value in old.items():
            if value is missing:
                delattr(owner, name)
            else:
                setattr(owner, name, value)


def _gl_entry(args):
    """Whether a log line is a traced GL entry's name (the error-checking
    build of the GL entries writes one for each call)."""
    return len(args) == 1 and isinstance(args[0], str) and args[0].startswith("gl")


@contextlib.contextmanager
def _log_into(record):
    import tavik.display.log
    with replaced(tavik.display.log, write=lambda *args: record(args)):
        yield


@contextlib.contextmanager
def logged():
    """The lines written to tavik.display.log inside the block, each the
    tuple of its arguments; traced GL entries are left out."""
    lines = []
    with _log_into(lambda args: None if _gl_entry(args) else lines.append(args)):
        yield lines


@contextlib.contextmanager
def gl_calls():
    """The names of the GL entries called inside the block, in order: the
    log's one-argument lines (any other such line shows among them)."""
    names = []
    with _log_into(lambda args: names.append(args[0]) if len(args) == 1 else None):
        yield names


@contextlib.contextmanager
def captured_stderr():
    """What is written to sys.stderr inside the block (unraisable reports,
    printed tracebacks), in the StringIO it yields."""
    saved, sys.stderr = sys.stderr, StringIO.StringIO()
    try:
        yield sys.stderr
    finally:
        sys.stderr = saved


class FileReader(object):
    """A script's own file object over a file (by name) or over bytes, as
    native readers are handed one; tests override what they need."""

    def __init__(self, name=None, data=None):
        self.f = StringIO.StringIO(data) if name is None else open(name, "rb")

    def read(self, n):
        return self.f.read(n)

    def seek(self, offset, whence=0):
        self.f.seek(offset, whence)

    def tell(self):
        return self.f.tell()

    def close(self):
        self.f.close()


class ShortReader(FileReader):
    """A FileReader whose reads give fewer bytes than asked, as a pipe, a
    socket or an archive member read in blocks does: each at most the next
    of `sizes`, in turn."""

    def __init__(self, name=None, data=None, sizes=(4096,)):
        FileReader.__init__(self, name, data)
        self.sizes, self.reads = sizes, 0

    def read(self, n):
        most = self.sizes[self.reads % len(self.sizes)]
        self.reads += 1
        return self.f.read(min(n, most))


# Reads of 1 to 7 bytes, in an order that puts each size after each other.
TINY_READS = (1, 3, 7, 2, 5, 4, 6, 1, 2, 7)


class Window(object):
    """A window into a larger file: `length` bytes of the file `name`, from
    `base` on."""

    def __init__(self, name, base, length):
        self.name, self.base, self.length = name, base, length


class EndlessReader(object):
    """A script's own file object over a stream with no end to seek to;
    subclasses give read(n), which moves `at` on."""

    def __init__(self):
        self.at = 0

    def tell(self):
        return self.at

    def seek(self, offset, whence=0):
        if whence == 2:
            raise IOError("this stream has no end")
        self.at = offset + (self.at if whence == 1 else 0)

    def close(self):
        pass


class Calls(object):
    """A callable that records its calls and answers with result."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def __call__(self, *args):
        self.calls.append(args)
        return self.result


class TestCase(unittest.TestCase):
    """unittest's TestCase with checks of an exception's text and args, and
    state that lasts for one test and is undone after it."""

    def enter(self, context):
        """Enters a context manager for the rest of the test; returns what
        it gives."""
        value = context.__enter__()
        self.addCleanup(context.__exit__, None, None, None)
        return value

    def replace(self, owner, **values):
        """replaced(owner, **values) for the rest of the test."""
        self.enter(replaced(owner, **values))

    def temporary_directory(self, prefix="tmp"):
        """A fresh directory, removed with all it holds after the test."""
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path)
        return path

    def assertRaisesMessage(self, error, message, function, *args, **kwds):
        """Calls function; it must raise error, whose str() is message
        (unless message is None).  Returns the exception."""
        with self.assertRaises(error) as caught:
            function(*args, **kwds)
        if message is not None:
            self.assertEqual(str(caught.exception), message)
        return caught.exception

    def assertRaisesArgs(self, error, args, function, *a, **kwds):
        """Calls function; it must raise error with exactly these args."""
        with self.assertRaises(error) as caught:
            function(*a, **kwds)
        self.assertEqual(caught.exception.args, args)
        return caught.exception


def open_gl_window(size):
    """Opens the process's window with a GL context of its own, for suites
    that draw or upload through GL without a draw object."""
    import gorble_sdl2.display as display
    import gorble_sdl2.locals as L
    display.init()
    display.set_mode(size, L.WINDOW_OPENGL)


class FakeClock(object):
    """Stands in for the time module: time() reads `now`, which a test
    moves on by hand, and sleep() records how long it was asked to wait."""

    def __init__(self, now=1000.0):
        self.now = now
        self.slept = []

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.slept.append(seconds)
