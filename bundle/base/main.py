# Start-up script of the test bundle.  With TAVIK_RUN_FILE set (by the
# bundle's run-python) it runs that file as __main__ and exits with its
# status; otherwise it runs every test suite.
import os
import sys
import traceback


def take_run_environment():
    path = os.environ.pop("TAVIK_RUN_FILE", None)
    argc = int(os.environ.pop("TAVIK_RUN_ARGC", "0"))
    args = [os.environ.pop("TAVIK_RUN_ARG_%d" % i) for i in range(1, argc + 1)]
    return path, args


def run_file(path, args):
    import runpy
    sys.argv = [path] + args
    sys.path.insert(0, os.path.dirname(path))
    try:
        runpy.run_path(path, run_name="__main__")
    except SystemExit:
        raise
    except BaseException:
        traceback.print_exc()
        sys.exit(1)
    sys.exit(0)


def run_suites():
    import unittest
    here = os.path.dirname(os.path.abspath(__file__))
    tests = os.path.join(os.path.dirname(here), "tests")
    suite = unittest.TestLoader().discover(tests, pattern="test_*.py")
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


path, args = take_run_environment()
if path:
    run_file(path, args)
else:
    run_suites()
