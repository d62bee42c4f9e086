"""The bridge's classes exist in the running executable: script code finds
them through the Objective-C runtime by name, as the bridge does."""

import ctypes
import os
import tempfile
import unittest

import support

runtime = ctypes.CDLL(None)
for name, restype, argtypes in (
        ("objc_lookUpClass", ctypes.c_void_p, [ctypes.c_char_p]),
        ("class_getName", ctypes.c_char_p, [ctypes.c_void_p]),
        ("class_getSuperclass", ctypes.c_void_p, [ctypes.c_void_p]),
        ("sel_registerName", ctypes.c_void_p, [ctypes.c_char_p]),
        ("class_getClassMethod", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_void_p]),
        ("class_getInstanceMethod", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_void_p]),
        ("method_getTypeEncoding", ctypes.c_char_p, [ctypes.c_void_p]),
        ("objc_msg_lookup", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_void_p])):
    function = getattr(runtime, name)
    function.restype = restype
    function.argtypes = argtypes


def encoding(class_name, selector, class_method=False):
    cls = runtime.objc_lookUpClass(class_name)
    look_up = runtime.class_getClassMethod if class_method else runtime.class_getInstanceMethod
    method = look_up(cls, runtime.sel_registerName(selector))
    return runtime.method_getTypeEncoding(method) if method else None


class PlatformClassesTest(support.TestCase):

    def test_registered_at_start_up(self):
        for name, superclass in (("Log", "NSObject"), ("VideoPlayer", "NSObject"),
                                 ("VideoPlayerView", "UIView")):
            cls = runtime.objc_lookUpClass(name)
            self.assertTrue(cls, name)
            self.assertEqual(runtime.class_getName(runtime.class_getSuperclass(cls)), superclass)
        self.assertEqual(encoding("Log", "log:", True), "v24@0:8*16")
        self.assertEqual(encoding("VideoPlayer", "initWithFile:"), "@24@0:8*16")
        self.assertEqual(encoding("VideoPlayer", "isPlaying"), "i16@0:8")

    def test_log_from_script_code(self):
        cls = runtime.objc_lookUpClass("Log")
        selector = runtime.sel_registerName("log:")
        log = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p)(
            runtime.objc_msg_lookup(cls, selector))
        # The platform log goes to standard error here: catch it in a file.
        captured = tempfile.TemporaryFile()
        saved = os.dup(2)
        os.dup2(captured.fileno(), 2)
        try:
            log(cls, selector, "50% of %d")
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        captured.seek(0)
        self.assertTrue(captured.read().endswith("50% of %d\n"))


if __name__ == "__main__":
    unittest.main()
