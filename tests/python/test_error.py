"""gorble_sdl2.error: the binding's error class and SDL's error text."""

import unittest

import gorble_sdl2.error
from gorble_sdl2.error import error, get_error, set_error

import support


class ErrorTextTest(support.TestCase):

    def test_set_and_get(self):
        cases = [
            ("disk full", "disk full"),
            ("100%s done %d", "100%s done %d"),
            (42, "42"),
            (None, "None"),
            (u"plain", "plain"),
            ("before\0after", "before"),
            ("", ""),
        ]
        for message, expected in cases:
            self.assertIsNone(set_error(message))
            self.assertEqual(get_error(), expected, message)
            self.assertIs(type(get_error()), str)

    def test_unencodable_text_keeps_the_previous_one(self):
        set_error("kept")
        self.assertRaises(UnicodeEncodeError, set_error, u"caf\xe9")
        self.assertEqual(get_error(), "kept")

    def test_str_failures_propagate(self):
        class Unprintable(object):
            def __str__(self):
                raise KeyError("no text")
        set_error("kept")
        self.assertRaises(KeyError, set_error, Unprintable())
        self.assertEqual(get_error(), "kept")

    def test_argument_counts(self):
        self.assertRaises(TypeError, get_error, 1)
        self.assertRaises(TypeError, set_error)
        self.assertRaises(TypeError, set_error, "a", "b")

    def test_no_error_since_start(self):
        status, out, err = support.run_source("import sys\n"
                                              "from gorble_sdl2.error import error, get_error\n"
                                              "sys.stdout.write(repr((get_error(), error().args)))\n")
        self.assertEqual(status, 0, err)
        self.assertIn("('', ('',))", out)


class ErrorClassTest(support.TestCase):

    def test_class(self):
        self.assertTrue(issubclass(error, RuntimeError))
        self.assertEqual(error.__bases__, (RuntimeError,))
        self.assertEqual(error.__name__, "error")
        self.assertEqual(error.__module__, "gorble_sdl2.error")
        self.assertIs(gorble_sdl2.error.error, error)

    def test_default_message_is_sdls_text_at_construction(self):
        set_error("disk full")
        for e in (error(), error(None), error(message=None)):
            self.assertEqual(e.args, ("disk full",))
            self.assertEqual(str(e), "disk full")
        e = error()
        set_error("something else")
        self.assertEqual(e.args, ("disk full",))

    def test_given_messages_pass_unchanged(self):
        set_error("disk full")
        cases = [("boom", ("boom",)), (5, (5,)), (u"\xe9t\xe9", (u"\xe9t\xe9",)), ((1, 2), ((1, 2),))]
        for message, args in cases:
            self.assertEqual(error(message).args, args)
            self.assertEqual(error(message=message).args, args)
        self.assertIs(type(error(u"x").args[0]), unicode)

    def test_raising(self):
        set_error("no video mode")
        try:
            raise error
        except RuntimeError as e:
            self.assertIs(type(e), error)
            self.assertEqual(str(e), "no video mode")

    def test_argument_errors(self):
        cases = [
            ((1, 2), {}, "__init__() takes at most 2 positional arguments (3 given)"),
            ((), {"text": 1}, "__init__() got an unexpected keyword argument 'text'"),
            ((1,), {"message": 2}, "__init__() got multiple values for keyword argument 'message'"),
        ]
        for args, kwds, message in cases:
            # error takes a keyword `message`: no helper that has one itself.
            with self.assertRaises(TypeError) as caught:
                error(*args, **kwds)
            self.assertEqual(str(caught.exception), message)

    def test_subclasses(self):
        class Special(error):
            pass
        set_error("from SDL")
        self.assertEqual(Special().args, ("from SDL",))
        self.assertEqual(Special("own").args, ("own",))


if __name__ == "__main__":
    unittest.main()
