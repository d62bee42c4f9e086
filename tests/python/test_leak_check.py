"""The sanitizer build's leak check at exit, seen from outside: in a process
that has had a GL context (and so the driver's threads and their dynamic
thread-local storage, as in the GL suites), a block that nothing points to
is reported and fails the run, and a process that leaks nothing exits
cleanly.  The release build has no leak check."""

import ctypes
import re
import unittest

import support

try:
    ctypes.CDLL(None)["__lsan_do_leak_check"]
    LEAK_CHECK = True
except AttributeError:
    LEAK_CHECK = False

CHILD = """
import ctypes
import _gltest
import tavik.gl2.uguu as u

_gltest.create()
u.load()
u.glClearColor(0, 0, 0, 1)
u.glClear(u.GL_COLOR_BUFFER_BIT)
u.glReadPixels(0, 0, 1, 1, u.GL_RGBA, u.GL_UNSIGNED_BYTE, u.BytesBuffer(4))

# A subclass of c_void_p comes back from a foreign call as itself, not as a
# number: the address lives only inside it and is gone once overwritten.
class Block(ctypes.c_void_p):
    pass

malloc = ctypes.CDLL(None).malloc
malloc.restype = Block
malloc.argtypes = [ctypes.c_size_t]
for i in range(%(blocks)d):
    block = malloc(%(size)d)
    block.value = None
"""

SIZE = 4093  # an odd size, found in the report
LEAKED = "ERROR: LeakSanitizer: detected memory leaks"
CHECKER_FAILED = ("LeakSanitizer has encountered a fatal error", "Tracer caught signal")


@unittest.skipUnless(LEAK_CHECK, "the release build has no leak check")
class LeakCheckAtExit(support.TestCase):
    def child(self, blocks):
        return support.run_source(CHILD % {"blocks": blocks, "size": SIZE})

    def test_a_planted_leak_fails_the_run_and_is_reported(self):
        # Many blocks, so that a stray copy of one address on a stack
        # cannot hide them all.
        status, out, err = self.child(64)
        self.assertIn(LEAKED, err)
        reports = re.findall(r"Direct leak of (\d+) byte\(s\) in (\d+) object\(s\)", err)
        self.assertTrue([n for size, n in reports if int(size) == int(n) * SIZE], err)
        for text in CHECKER_FAILED:
            self.assertNotIn(text, err)
        self.assertNotEqual(status, 0)

    def test_a_process_that_leaks_nothing_exits_cleanly(self):
        # The runtime's own blocks kept for the life of the process are
        # covered by the compiled-in suppressions.
        status, out, err = self.child(0)
        self.assertNotIn(LEAKED, err)
        for text in CHECKER_FAILED:
            self.assertNotIn(text, err)
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main()
