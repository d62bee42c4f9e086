"""Finding native modules: stub files resolved to the executable's own init
functions, and the standard library's real shared modules."""

import imp
import os
import shutil
import sys
import unittest

import support

INIT_MISSING = "dynamic module does not define init function (init%s)"


class StubTest(support.TestCase):
    """Stubs in a temporary package tree on sys.path."""

    def setUp(self):
        self.root = self.temporary_directory(prefix="stubs")
        sys.path.insert(0, self.root)
        self.addCleanup(self.cleanup)

    def cleanup(self):
        sys.path.remove(self.root)
        for name in list(sys.modules):
            if name.startswith("hookpkg"):
                del sys.modules[name]

    def touch(self, relative, text=""):
        path = os.path.join(self.root, relative)
        folder = os.path.dirname(path)
        if not os.path.isdir(folder):
            os.makedirs(folder)
        while folder != self.root:
            init = os.path.join(folder, "__init__.py")
            if not os.path.exists(init):
                open(init, "w").close()
            folder = os.path.dirname(folder)
        with open(path, "w") as f:
            f.write(text)
        return path

    def load(self, name):
        __import__(name)
        return sys.modules[name]

    def test_stub_named_so(self):
        path = self.touch("hookpkg/_capitest.so")
        module = self.load("hookpkg._capitest")
        self.assertEqual(module.__name__, "hookpkg._capitest")
        self.assertEqual(module.__file__, path)
        self.assertTrue(hasattr(module, "Probe"))

    def test_stub_named_module_so(self):
        path = self.touch("hookpkg/_capitestmodule.so")
        self.assertEqual(self.load("hookpkg._capitest").__file__, path)

    def test_so_opened_before_module_so(self):
        path = self.touch("hookpkg/_capitest.so")
        self.touch("hookpkg/_capitestmodule.so")
        self.assertEqual(self.load("hookpkg._capitest").__file__, path)

    def test_stub_shadows_source_module(self):
        path = self.touch("hookpkg/_capitest.so")
        self.touch("hookpkg/_capitest.py", "raise ImportError('the source form was loaded')\n")
        self.assertEqual(self.load("hookpkg._capitest").__file__, path)

    def test_no_init_function(self):
        self.touch("hookpkg/nosuch.so")
        with self.assertRaises(ImportError) as caught:
            self.load("hookpkg.nosuch")
        self.assertEqual(str(caught.exception), INIT_MISSING % "nosuch")

    def test_lookup_is_confined_to_the_executable(self):
        # A real shared object outside lib-dynload is still only a stub: its
        # code is never loaded.
        real = os.path.join(sys.prefix, "lib", "python2.7", "lib-dynload", "_json.so")
        shutil.copy(real, os.path.join(self.root, "hookpkg_json.so"))
        os.rename(os.path.join(self.root, "hookpkg_json.so"), os.path.join(self.root, "_hookjson.so"))
        with self.assertRaises(ImportError) as caught:
            self.load("_hookjson")
        self.assertEqual(str(caught.exception), INIT_MISSING % "_hookjson")

    def test_dotted_name_under_any_package(self):
        # The hook looks at the last component only: another package's stub
        # runs the same init function under its own dotted name.
        self.touch("hookpkg/deeper/_capitest.so")
        module = self.load("hookpkg.deeper._capitest")
        self.assertEqual(module.__name__, "hookpkg.deeper._capitest")
        self.assertEqual(module.Probe.__name__, "Probe")

    def test_initialised_once_per_stub(self):
        # A second load from the same stub copies the first module's names;
        # the init function, which makes a new token each time, is not run.
        self.touch("hookpkg/_capitest.so")
        first = self.load("hookpkg._capitest")
        del sys.modules["hookpkg._capitest"]
        self.assertIs(self.load("hookpkg._capitest").token, first.token)

    def test_unbuilt_platform_module_fails_its_import(self):
        self.touch("hookpkg/pyobjus.so")
        with self.assertRaises(ImportError) as caught:
            self.load("hookpkg.pyobjus")
        self.assertEqual(str(caught.exception), "pyobjus.pyobjus is not built on this platform")

    def test_long_short_name_is_cut_at_200(self):
        name = "x" * 230
        self.touch("hookpkg/%s.so" % name)
        with self.assertRaises(ImportError) as caught:
            self.load("hookpkg." + name)
        self.assertEqual(str(caught.exception), INIT_MISSING % name[:200])


class BundleModulesTest(support.TestCase):

    def test_every_listed_module_imports_from_its_stub(self):
        for name, init, test in support.native_modules():
            if name == "_capifail":
                continue
            __import__(name)
            module = sys.modules[name]
            parts = name.split(".")
            stub = os.path.join(support.STUBS, *parts[:-1] + [parts[-1] + ".so"])
            self.assertEqual(module.__file__, stub)

    def test_registration_only_rows_have_no_stub(self):
        # An alias names another module's init function and an unbuilt
        # platform module has none here: neither changes an import.
        built = set(name for name, init, test in support.native_modules())
        extra = [name for name, init in support.registration_rows() if name not in built]
        self.assertEqual(len(extra), 6)
        for name in extra:
            parts = name.split(".")
            stub = os.path.join(support.STUBS, *parts[:-1] + [parts[-1] + ".so"])
            self.assertFalse(os.path.exists(stub), stub)


class StandardSharedModulesTest(support.TestCase):

    def test_lib_dynload_modules_load(self):
        import ctypes
        import pyexpat
        import _json
        import _ssl
        import bz2
        lib_dynload = os.path.realpath(os.path.join(sys.prefix, "lib", "python2.7", "lib-dynload"))
        for module in (pyexpat, _json, _ssl, bz2, sys.modules["_ctypes"]):
            self.assertEqual(os.path.dirname(os.path.realpath(module.__file__)), lib_dynload)
        self.assertEqual(bz2.decompress(bz2.compress("tavik")), "tavik")

    def test_ctypes_reaches_the_interpreter(self):
        import ctypes
        version = ctypes.pythonapi.Py_GetVersion
        version.restype = ctypes.c_char_p
        self.assertEqual(version(), sys.version)


if __name__ == "__main__":
    unittest.main()
