"""What the Python-driven fuzz targets share: the system's native modules,
the checksummed types they define, a loader for pickled state that can
reach nothing else, and the errors that refusing bad input may raise."""

import cStringIO
import os
import pickle
import sys

import copy_reg

FUZZ = os.path.dirname(os.path.abspath(__file__))
MODULE_LIST = os.path.join(os.path.dirname(FUZZ), "ios", "native_modules.txt")
# The harness's scratch folder, for targets that must write files; None
# outside the harness.
scratch = os.environ.get("TAVIK_FUZZ_SCRATCH")

# The test suites' raw pixel access (pixels.rows, pixels.store) serves the
# targets too.
sys.path.append(os.path.join(os.path.dirname(FUZZ), "tests", "python"))


# (depth, masks) of pixel formats, named by their bytes in memory; given
# explicitly, so that no display is needed.
FORMATS = {
    "RGBA32": (32, (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)),
    "BGRA32": (32, (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)),
    "ABGR32": (32, (0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF)),
    "BGRX32": (32, (0x00FF0000, 0x0000FF00, 0x000000FF, 0)),
    "RGBX32": (32, (0x000000FF, 0x0000FF00, 0x00FF0000, 0)),
    "RGB24": (24, (0x000000FF, 0x0000FF00, 0x00FF0000, 0)),
    "BGR24": (24, (0x00FF0000, 0x0000FF00, 0x000000FF, 0)),
    "RGB565": (16, (0xF800, 0x07E0, 0x001F, 0)),
    "ARGB4444": (16, (0x0F00, 0x00F0, 0x000F, 0xF000)),
    "ARGB1555": (16, (0x7C00, 0x03E0, 0x001F, 0x8000)),
    "INDEX8": (8, (0, 0, 0, 0)),
}


def formats(*names):
    """The (depth, masks) of the named formats, in order."""
    return tuple(FORMATS[name] for name in names)


class Program(object):
    """Reads choices from an input, one byte each; past its end, every
    choice is the first.  What is left after the choices is rest()."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def byte(self):
        if self.at >= len(self.data):
            return 0
        self.at += 1
        return ord(self.data[self.at - 1])

    def done(self):
        return self.at >= len(self.data)

    def small(self, limit):
        return self.byte() % limit

    def pick(self, values):
        return values[self.small(len(values))]

    def take(self, n):
        """The next n bytes (fewer at the end)."""
        chunk = self.data[self.at:self.at + n]
        self.at += len(chunk)
        return chunk

    def rest(self):
        return self.take(len(self.data))

def header_bytes(names, choices):
    """The header bytes of a target whose first bytes choose, one byte a
    name in `names`, from its tables: `choices` names some, the others 0."""
    return "".join(chr(choices.get(name, 0)) for name in names)


class ScriptFile(object):
    """A file as script code hands one over: seek, tell and read, no close."""

    def __init__(self, data):
        self.f = cStringIO.StringIO(data)

    def seek(self, position, whence=0):
        self.f.seek(position, whence)

    def tell(self):
        return self.f.tell()

    def read(self, n):
        return self.f.read(n)


class refusals(object):
    """Swallows the error a native function raises for input it will not
    take; lets a SystemError through, which means native code failed
    without setting an error or misused the interpreter.

        with refusals():
            thing.load(data)
    """

    def __enter__(self):
        return self

    def __exit__(self, kind, error, traceback):
        return kind is not None and issubclass(kind, Exception) and not issubclass(kind, SystemError)


def refused(call, *args):
    """Whether call(*args) refuses, raising what refusals() swallows."""
    with refusals():
        call(*args)
        return False
    return True


def native_modules():
    """Every importable native module of the executable, test modules too."""
    modules = []
    with open(MODULE_LIST) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            try:
                modules.append(__import__(fields[0], fromlist=["*"]))
            except ImportError:
                pass  # a module made to fail its import
    return modules


def checksummed_types():
    """[(module, type, unpickle function)] for every type with checksummed
    pickling: each has a module function __pyx_unpickle_<Type>."""
    found = []
    for module in native_modules():
        for name in sorted(vars(module)):
            if name.startswith("__pyx_unpickle_"):
                kind = getattr(module, name[len("__pyx_unpickle_"):], None)
                if isinstance(kind, type):
                    found.append((module, kind, getattr(module, name)))
    return found


class Loader(object):
    """Unpickles state that may name only the given globals (and the
    standard reconstructors, which can build only those): saved state is a
    file a player can replace, and a fuzzer's mutation must not reach
    os.system.  The unpickler is the pure-Python one: the native one keeps
    its stack loosely (a BUILD after a MARK pops through the mark) and then
    fails with its own SystemError, which would hide ours."""

    def __init__(self, allowed):
        self.allowed = dict(allowed)
        self.allowed[("copy_reg", "_reconstructor")] = copy_reg._reconstructor
        self.allowed[("copy_reg", "__newobj__")] = copy_reg.__newobj__
        self.allowed[("__builtin__", "object")] = object

    def find_global(self, module, name):
        try:
            return self.allowed[(module, name)]
        except KeyError:
            raise pickle.UnpicklingError("global %s.%s is not allowed" % (module, name))

    def loads(self, data):
        unpickler = pickle.Unpickler(cStringIO.StringIO(data))
        unpickler.find_class = self.find_global
        return unpickler.load()
