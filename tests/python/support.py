"""Helpers shared by the test suites."""

import ctypes
import os
import subprocess
import sys
import tempfile
import unittest

# The bundle this interpreter runs in (the launcher makes it the home).
BUNDLE = sys.prefix
EXECUTABLE = os.path.join(BUNDLE, "tavik")
STUBS = os.path.join(BUNDLE, "ios-python")  # packages and stub files
TESTS = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(TESTS)

_name = ctypes.pythonapi.PyCapsule_GetName
_name.restype = ctypes.c_char_p
_name.argtypes = [ctypes.py_object]


def capsule_name(capsule):
    """The name of a capsule: a published function's signature text."""
    return _name(capsule)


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


def run(argv, env=None, cwd=None, executable=None):
    """Runs a process; returns (status, stdout, stderr)."""
    p = subprocess.Popen(argv, env=env, cwd=cwd, executable=executable,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = p.communicate()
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


class TestCase(unittest.TestCase):
    """unittest's TestCase with checks of an exception's text and args."""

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
