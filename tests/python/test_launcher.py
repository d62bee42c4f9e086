"""The launcher, run as the real executable in temporary bundles."""

import os
import py_compile
import shutil
import tempfile
import unittest

import support

IOSSUPPORT = "print 'iossupport imported'\n"


class Bundle(object):
    """A temporary bundle: the executable, the standard library, iossupport
    and whatever start-up files a test writes."""

    def __init__(self, home=None):
        self.root = tempfile.mkdtemp(prefix="launcher")
        self.home = home or self.root
        if not os.path.isdir(self.home):
            os.makedirs(self.home)
        os.symlink(support.EXECUTABLE, os.path.join(self.home, "tavik"))
        os.symlink(os.path.join(support.BUNDLE, "lib"), os.path.join(self.home, "lib"))
        os.mkdir(os.path.join(self.home, "base"))
        os.mkdir(os.path.join(self.home, "ios-python"))
        self.write("ios-python/iossupport.py", IOSSUPPORT)

    def write(self, relative, text):
        path = os.path.join(self.home, relative)
        with open(path, "w") as f:
            f.write(text)
        return path

    def write_compiled(self, relative, text):
        source = self.write(relative + ".src", text)
        py_compile.compile(source, os.path.join(self.home, relative), doraise=True)
        os.unlink(source)

    def run(self, *args, **kw):
        env = dict(os.environ)
        env.update(kw.pop("env", {}))
        argv0 = kw.pop("argv0", os.path.join(self.home, "tavik"))
        executable = os.path.join(self.home, "tavik")
        if support.EMULATOR:
            # The emulator runs the executable and hands it argv0 as it is.
            return support.run(support.EMULATOR + ["-0", argv0, executable] + list(args), env=env, **kw)
        return support.run([argv0] + list(args), env=env, executable=executable, **kw)

    def remove(self):
        shutil.rmtree(self.root)


class LauncherTest(support.TestCase):

    def setUp(self):
        self.bundle = Bundle()
        self.addCleanup(self.bundle.remove)

    def test_compiled_form_preferred(self):
        self.bundle.write_compiled("base/main.pyo", "print 'compiled'\n")
        self.bundle.write("base/main.py", "print 'source'\n")
        status, out, err = self.bundle.run()
        pyo = os.path.join(self.bundle.home, "base/main.pyo")
        self.assertEqual(out, "running %s\niossupport imported\ncompiled\n" % pyo)
        self.assertEqual(status, 0)

    def test_source_form_alone(self):
        self.bundle.write("base/main.py", "print 'source'\n")
        status, out, err = self.bundle.run()
        py = os.path.join(self.bundle.home, "base/main.py")
        self.assertEqual(out, "running %s\niossupport imported\nsource\n" % py)
        self.assertEqual(status, 0)

    def test_no_start_up_file(self):
        status, out, err = self.bundle.run()
        py = os.path.join(self.bundle.home, "base/main.py")
        self.assertEqual(out, "running %s\niossupport imported\n" % py)
        self.assertEqual(status, 1)

    def test_environment_replaced(self):
        self.bundle.write("base/main.py", "\n".join([
            "import os, sys",
            "for k in ('PYTHONPATH', 'PYTHONOPTIMIZE', 'PYTHONDONTWRITEBYTECODE',",
            "          'TAVIK_IOS', 'GORBLE_IOS', 'TAVIK_RENDERER'):",
            "    print k, os.environ[k]",
            "print 'optimize', sys.flags.optimize",
            "print 'inherited', '/inherited' in sys.path",
            ""]))
        status, out, err = self.bundle.run(env={"PYTHONPATH": "/inherited", "PYTHONOPTIMIZE": "0",
                                                "TAVIK_RENDERER": "gl2", "GORBLE_IOS": "0"})
        lines = out.splitlines()[2:]
        self.assertEqual(lines, [
            "PYTHONPATH %s/ios-python" % self.bundle.home,
            "PYTHONOPTIMIZE 2",
            "PYTHONDONTWRITEBYTECODE 1",
            "TAVIK_IOS 1",
            "GORBLE_IOS 1",
            "TAVIK_RENDERER gl",
            "optimize 2",
            "inherited False",
        ])
        self.assertEqual(status, 0)

    def test_argv_holds_only_the_script(self):
        self.bundle.write("base/main.py", "import sys\nprint sys.argv\nprint sys.path[0]\n")
        status, out, err = self.bundle.run("extra", "--args")
        py = os.path.join(self.bundle.home, "base/main.py")
        self.assertEqual(out.splitlines()[2:], [repr([py]), os.path.dirname(py)])

    def test_iossupport_is_a_global_of_main(self):
        self.bundle.write("base/main.py", "print iossupport.__name__\n")
        status, out, err = self.bundle.run()
        self.assertEqual(out.splitlines()[2:], ["iossupport"])
        self.assertEqual(status, 0)

    def test_failing_iossupport_does_not_stop_start_up(self):
        self.bundle.write("ios-python/iossupport.py", "raise ValueError('no support')\n")
        self.bundle.write("base/main.py", "print 'still running'\n")
        status, out, err = self.bundle.run()
        self.assertIn("ValueError: no support", err)
        self.assertEqual(out.splitlines()[1:], ["still running"])
        self.assertEqual(status, 0)

    def test_uncaught_exception_gives_zero(self):
        self.bundle.write("base/main.py", "raise KeyError('lost')\n")
        status, out, err = self.bundle.run()
        self.assertIn("KeyError: 'lost'", err)
        self.assertEqual(status, 0)

    def test_system_exit_gives_its_code(self):
        self.bundle.write("base/main.py", "import sys\nprint 'leaving'\nsys.exit(3)\n")
        status, out, err = self.bundle.run()
        self.assertEqual(out.splitlines()[2:], ["leaving"])
        self.assertEqual(status, 3)

    def test_argv0_without_a_slash(self):
        self.bundle.write("base/main.py", "import os\nprint os.environ['PYTHONPATH']\n")
        status, out, err = self.bundle.run(argv0="tavik", cwd=self.bundle.home)
        self.assertEqual(out, "running ./base/main.py\niossupport imported\n./ios-python\n")
        self.assertEqual(status, 0)


class LongPathTest(support.TestCase):

    def test_paths_are_cut_at_1023_characters(self):
        root = tempfile.mkdtemp(prefix="launcher")
        self.addCleanup(shutil.rmtree, root)
        # A home whose start-up path is longer than the launcher's buffer.
        home = root
        while len(home) < 1015:
            home = os.path.join(home, "d" * min(100, 1015 - len(home) - 1))
        bundle = Bundle(home)
        bundle.write("base/main.py", "print 'never'\n")
        status, out, err = bundle.run()
        expected = (home + "/base/main.py")[:1023]
        self.assertEqual(out.splitlines()[0], "running " + expected)
        self.assertEqual(status, 1)


class ShippedModulesTest(support.TestCase):
    """The shipped executable has every module but the test-only ones, which
    only the test executable behind run-python has."""

    SCRIPT = "\n".join([
        "for name in %r:",
        "    try:",
        "        __import__(name)",
        "        print name, 'imported'",
        "    except ImportError as e:",
        "        print name, e",
        ""])

    def test_test_only_modules_are_left_out(self):
        bundle = Bundle()
        self.addCleanup(bundle.remove)
        tests = [name for name, init, test in support.native_modules() if test]
        self.assertTrue(tests)
        names = ["_tavikbidi"] + tests
        for name in names:
            bundle.write("ios-python/%s.so" % name, "")
        bundle.write("base/main.py", self.SCRIPT % names)
        status, out, err = bundle.run()
        self.assertEqual(status, 0, err)
        expected = ["_tavikbidi imported"] + [
            "%s dynamic module does not define init function (init%s)" % (name, name) for name in tests]
        self.assertEqual(out.splitlines()[2:], expected)


class RegistrationTest(support.TestCase):

    SCRIPT = "import sys\nprint ' '.join(sys.builtin_module_names)\n"

    def registered(self, env):
        bundle = Bundle()
        self.addCleanup(bundle.remove)
        bundle.write("base/main.py", self.SCRIPT)
        status, out, err = bundle.run(env=env)
        self.assertEqual(status, 0, err)
        return out.splitlines()[2].split()

    def test_rows_registered_twice_only_when_asked(self):
        rows = [name for name, init in support.registration_rows()]
        self.assertEqual(len(rows), 62)
        names = self.registered({"THIS SHOULD NEVER BE SET": ""})
        for name in rows:
            self.assertEqual(names.count(name), 2, name)
        names = self.registered({})
        for name in rows:
            self.assertNotIn(name, names)


if __name__ == "__main__":
    unittest.main()
