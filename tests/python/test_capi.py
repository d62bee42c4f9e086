"""The shared C API layer, through the test-only module _capitest."""

import os
import pickle
import subprocess
import sys
import tempfile
import threading
import traceback
import unittest

import _capitest
from _capitest import Probe, Handle

import support

# Names with two leading underscores would be mangled inside the classes.
UNPICKLE = getattr(_capitest, "__pyx_unpickle_Probe")
COUNT = "%s() takes %s %d positional argument%s (%d given)"


class ArgumentTest(support.TestCase):
    # parse_probe(a, b, c=None, d=None)

    def test_binding(self):
        cases = [
            ((1, 2), {}, (1, 2, None, None)),
            ((1, 2, 3, 4), {}, (1, 2, 3, 4)),
            ((1,), {"b": 2}, (1, 2, None, None)),
            ((), {"b": 2, "a": 1, "d": 4}, (1, 2, None, 4)),
            ((1, 2), {"c": 3}, (1, 2, 3, None)),
            ((1,), {u"b": 2}, (1, 2, None, None)),
        ]
        for args, kwds, expected in cases:
            self.assertEqual(_capitest.parse_probe(*args, **kwds), expected)

    def test_defaults(self):
        # defaults_probe(a, b=7, c=None)
        for args, kwds, expected in [((1,), {}, (1, 7, None)), ((1, 2), {}, (1, 2, None)),
                                     ((1,), {"c": 3}, (1, 7, 3)), ((), {"a": 1, "b": 2, "c": 3}, (1, 2, 3))]:
            self.assertEqual(_capitest.defaults_probe(*args, **kwds), expected)
        self.assertRaisesMessage(TypeError, COUNT % ("defaults_probe", "at least", 1, "", 0), _capitest.defaults_probe)

    def test_refusals(self):
        cases = [
            ((), {}, COUNT % ("parse_probe", "at least", 2, "s", 0)),
            ((1,), {}, COUNT % ("parse_probe", "at least", 2, "s", 1)),
            ((1, 2, 3, 4, 5), {}, COUNT % ("parse_probe", "at most", 4, "s", 5)),
            ((), {"b": 2}, COUNT % ("parse_probe", "at least", 2, "s", 0)),
            ((), {"a": 1, "c": 3}, COUNT % ("parse_probe", "at least", 2, "s", 1)),
            ((1, 2), {"e": 5}, "parse_probe() got an unexpected keyword argument 'e'"),
            ((1, 2), {"a": 5}, "parse_probe() got multiple values for keyword argument 'a'"),
            ((1, 2), {5: 5}, "parse_probe() keywords must be strings"),
        ]
        for args, kwds, message in cases:
            with self.assertRaises(TypeError) as caught:
                _capitest.parse_probe(*args, **kwds)
            self.assertEqual(str(caught.exception), message)

    def test_keywords_are_matched_by_their_text(self):
        # A str subclass with a hash or equality of its own misses the
        # dictionary lookup; its value must still be used, never dropped.
        class Hashed(str):
            __hash__ = lambda self: 1

        class Unequal(str):
            __eq__ = lambda self, other: False
            __hash__ = str.__hash__

        for kind in (Hashed, Unequal):
            self.assertEqual(_capitest.parse_probe(1, 2, **{kind("d"): 4}), (1, 2, None, 4))
            self.assertEqual(_capitest.parse_probe(1, **{kind("b"): 2}), (1, 2, None, None))
            self.assertEqual(_capitest.parse_probe(**{kind("a"): 1, "b": 2}), (1, 2, None, None))
            for kwds, message in [
                ({kind("a"): 5}, "parse_probe() got multiple values for keyword argument 'a'"),
                ({kind("e"): 5}, "parse_probe() got an unexpected keyword argument 'e'"),
                ({kind("c"): 3, "c": 4}, "parse_probe() got multiple values for keyword argument 'c'"),
            ]:
                with self.assertRaises(TypeError) as caught:
                    _capitest.parse_probe(1, 2, **kwds)
                self.assertEqual(str(caught.exception), message)

    def test_non_ascii_keyword_is_a_type_error(self):
        for args in [(1, 2), (1,)]:
            with self.assertRaises(TypeError) as caught:
                _capitest.parse_probe(*args, **{u"\xe9": 1})
            if len(args) == 2:
                self.assertEqual(str(caught.exception),
                                 "parse_probe() got an unexpected keyword argument '\\xe9'")

    def test_exact_count_wording(self):
        with self.assertRaises(TypeError) as caught:
            _capitest.unpack(1)
        self.assertEqual(str(caught.exception), COUNT % ("unpack", "exactly", 2, "s", 1))

    def test_values_outlive_a_conversion_that_clears_the_callers_dict(self):
        # f(**d) hands the function d itself; converting one argument may
        # empty it while another is still to be used.
        log = []

        class Gone(object):
            def __del__(self):
                log.append("freed")

        class Clearing(object):
            def __float__(self):
                d.clear()
                log.append("cleared")
                return 1.0

        class ClearingKey(str):
            pass

        for key in ("value", ClearingKey("value")):
            del log[:]
            d = {"number": Clearing(), key: Gone()}
            result = _capitest.convert_then_return(**d)
            self.assertEqual(log, ["cleared"])
            self.assertIs(type(result), Gone)
            del result
            self.assertEqual(log, ["cleared", "freed"])

    def test_keyword_items_are_held(self):
        log = []

        class Value(object):
            def __init__(self, name):
                self.name = name

            def __call__(self):
                d.clear()

            def __del__(self):
                log.append(self.name)

        d = dict((name, Value(name)) for name in ("a", "b", "c"))
        pairs = _capitest.keyword_pairs(**d)
        self.assertEqual(log, [])
        self.assertEqual(sorted((k, v.name) for k, v in pairs), [("a", "a"), ("b", "b"), ("c", "c")])
        self.assertEqual(_capitest.keyword_pairs(), [])

    def test_star_args_take_no_keywords(self):
        self.assertEqual(_capitest.star_args(1, 2), (1, 2))
        with self.assertRaises(TypeError) as caught:
            _capitest.star_args(1, k=2)
        self.assertEqual(str(caught.exception), "star_args() got an unexpected keyword argument 'k'")

    def test_one_argument_functions_use_the_interpreters_messages(self):
        with self.assertRaises(TypeError) as caught:
            _capitest.to_float(1, 2)
        self.assertEqual(str(caught.exception), "to_float() takes exactly one argument (2 given)")
        with self.assertRaises(TypeError) as caught:
            _capitest.probe_size(1)
        self.assertEqual(str(caught.exception), "probe_size() takes no arguments (1 given)")


class ReturnsNonInt(object):
    def __int__(self):
        return "seven"


class HasLong(object):
    def __long__(self):
        return 7L


class ConversionTest(support.TestCase):

    def test_integers(self):
        cases = [
            ("int", 5, 5),
            ("int", True, 1),
            ("int", 1.9, 1),
            ("int", -1.9, -1),
            ("int", 2 ** 31 - 1, 2 ** 31 - 1),
            ("int", -2 ** 31, -2 ** 31),
            ("int", 7L, 7),
            ("int", HasLong(), 7),
            ("uint8_t", 255L, 255),
            ("uint8_t", 0, 0),
            ("Uint32", 2 ** 32 - 1, 2 ** 32 - 1),
            ("unsigned long", 2 ** 64 - 1, 2 ** 64 - 1),
            ("long", -2 ** 63, -2 ** 63),
        ]
        for kind, value, expected in cases:
            self.assertEqual(_capitest.to_int(kind, value), expected, (kind, value))

    def test_integer_refusals(self):
        cases = [
            ("int", 2 ** 31, OverflowError, "value too large to convert to int"),
            ("int", -2 ** 31 - 1, OverflowError, "value too large to convert to int"),
            ("int", "7", TypeError, "an integer is required"),
            ("int", None, TypeError, "an integer is required"),
            ("int", ReturnsNonInt(), TypeError, "__int__ returned non-int (type str)"),
            ("uint8_t", -1, OverflowError, "can't convert negative value to uint8_t"),
            ("uint8_t", -1L, OverflowError, "can't convert negative value to uint8_t"),
            ("uint8_t", 256, OverflowError, "value too large to convert to uint8_t"),
            ("Uint32", 2 ** 32, OverflowError, "value too large to convert to Uint32"),
            ("Uint32", -5, OverflowError, "can't convert negative value to Uint32"),
        ]
        for kind, value, error, message in cases:
            with self.assertRaises(error) as caught:
                _capitest.to_int(kind, value)
            self.assertEqual(str(caught.exception), message, (kind, value))

    def test_interpreter_errors_pass_through(self):
        self.assertRaises(OverflowError, _capitest.to_int, "long", 2 ** 70)
        self.assertRaises(ValueError, _capitest.to_int, "int", float("nan"))
        self.assertRaises(OverflowError, _capitest.to_int, "int", float("inf"))

    def test_floats_round_to_32_bits(self):
        self.assertEqual(_capitest.to_float(0.1), 0.10000000149011612)
        self.assertEqual(_capitest.to_float(3), 3.0)
        self.assertRaises(TypeError, _capitest.to_float, "x")

    def test_unpacking(self):
        self.assertEqual(_capitest.unpack((1, 2), 2), (1, 2))
        self.assertEqual(_capitest.unpack([1, 2, 3, 4], 4), (1, 2, 3, 4))
        self.assertEqual(_capitest.unpack("ab", 2), ("a", "b"))
        self.assertEqual(_capitest.unpack(xrange(4), 4), (0, 1, 2, 3))
        cases = [
            ([1, 2, 3], 2, ValueError, "too many values to unpack (expected 2)"),
            (xrange(5), 4, ValueError, "too many values to unpack (expected 4)"),
            ((1,), 2, ValueError, "need more than 1 value to unpack"),
            ((), 2, ValueError, "need more than 0 values to unpack"),
            (iter([1, 2, 3]), 4, ValueError, "need more than 3 values to unpack"),
            (5, 2, TypeError, "'int' object is not iterable"),
        ]
        for value, count, error, message in cases:
            with self.assertRaises(error) as caught:
                _capitest.unpack(value, count)
            self.assertEqual(str(caught.exception), message)


class NativeTableTest(support.TestCase):

    def test_capsules_are_named_by_their_signature(self):
        table = _capitest.__pyx_capi__
        self.assertEqual(sorted(table), ["capi_add", "capi_counter"])
        self.assertEqual(support.capsule_name(table["capi_add"]), "int (int, int)")
        self.assertEqual(support.capsule_name(table["capi_counter"]), "int")

    def test_import_function(self):
        self.assertEqual(_capitest.import_function("_capitest", "capi_add", "int (int, int)"), 5)
        self.assertEqual(_capitest.import_variable("_capitest", "capi_counter", "int"), 41)

    def test_import_refusals(self):
        cases = [
            (_capitest.import_function, ("_capitest", "nosuch", "int (int, int)"), ImportError,
             "_capitest does not export expected C function nosuch"),
            (_capitest.import_function, ("_capitest", "capi_add", "long (int, int)"), TypeError,
             "C function _capitest.capi_add has wrong signature (expected long (int, int), got int (int, int))"),
            (_capitest.import_variable, ("_capitest", "nosuch", "int"), ImportError,
             "_capitest does not export expected C variable nosuch"),
            (_capitest.import_variable, ("_capitest", "capi_counter", "float"), TypeError,
             "C variable _capitest.capi_counter has wrong signature (expected float, got int)"),
            (_capitest.import_function, ("no_such_module", "f", "int"), ImportError,
             "No module named no_such_module"),
        ]
        for function, args, error, message in cases:
            with self.assertRaises(error) as caught:
                function(*args)
            self.assertEqual(str(caught.exception), message)

    def test_import_type(self):
        size = _capitest.probe_size()
        self.assertIs(_capitest.import_type("_capitest", "Probe", size), Probe)
        with self.assertRaises(ValueError) as caught:
            _capitest.import_type("_capitest", "Probe", size + 8)
        self.assertEqual(str(caught.exception),
                         "_capitest.Probe has the wrong size, try recompiling. Expected %d, got %d"
                         % (size + 8, size))
        with self.assertRaises(TypeError) as caught:
            _capitest.import_type("_capitest", "probe_size", size)
        self.assertEqual(str(caught.exception), "_capitest.probe_size is not a type object")

    def test_vtable(self):
        self.assertEqual(_capitest.scaled_through_vtable(Probe(2, 1.5), 2), 6.0)
        self.assertTrue(_capitest.vtable_of(Probe))

        class Sub(Probe):
            pass
        self.assertEqual(_capitest.scaled_through_vtable(Sub(3, 1.0), 1), 3.0)
        self.assertRaises(KeyError, _capitest.vtable_of, Handle)

        class Bogus(object):
            __pyx_vtable__ = 5
        with self.assertRaises(RuntimeError) as caught:
            _capitest.vtable_of(Bogus)
        self.assertEqual(str(caught.exception), "invalid vtable found for imported type")

    def test_argument_type(self):
        with self.assertRaises(TypeError) as caught:
            _capitest.scaled_through_vtable(None, 1)
        self.assertEqual(str(caught.exception),
                         "Argument 'probe' has incorrect type (expected _capitest.Probe, got NoneType)")


class IterateTest(support.TestCase):

    def test_items_in_order(self):
        self.assertEqual(_capitest.iterate_probe(xrange(4), lambda x: x * 2), [0, 2, 4, 6])
        self.assertEqual(_capitest.iterate_probe({}, None), [])

    def test_failures_pass_through(self):
        def failing():
            yield 1
            raise ValueError("third")

        seen = []
        with self.assertRaises(ValueError) as caught:
            _capitest.iterate_probe(failing(), seen.append)
        self.assertEqual(str(caught.exception), "third")
        self.assertEqual(seen, [1])
        with self.assertRaises(TypeError) as caught:
            _capitest.iterate_probe(5, None)
        self.assertEqual(str(caught.exception), "'int' object is not iterable")
        with self.assertRaises(KeyError):
            _capitest.iterate_probe([1], {}.__getitem__)

    def test_items_outlive_the_container(self):
        # The body empties the list it walks: the item in hand stays alive.
        items = [[1], [2], [3]]

        def body(item):
            del items[:]
            return list(item)

        self.assertEqual(_capitest.iterate_probe(items, body), [[1]])

    def test_stepping_by_hand(self):
        a, b, rest = _capitest.first_two([1, 2, 3])
        self.assertEqual((a, b, list(rest)), (1, 2, [3]))
        self.assertEqual(_capitest.first_two([7])[:2], (7, None))


class FieldTest(support.TestCase):

    def test_fields(self):
        p = Probe(3, 0.25)
        self.assertEqual((p.count, p.ratio, p.scale, p.level, p.payload), (3, 0.25, 0.0, 0, None))
        p.count = 7.9
        p.scale = 0.1
        p.level = 200
        p.payload = [1]
        self.assertEqual((p.count, p.scale, p.level, p.payload), (7, 0.10000000149011612, 200, [1]))

    def test_field_refusals(self):
        p = Probe()
        with self.assertRaises(AttributeError):
            p.ratio = 1.0
        with self.assertRaises(NotImplementedError) as caught:
            del p.count
        self.assertEqual(str(caught.exception), "__del__")
        with self.assertRaises(OverflowError):
            p.level = 256
        self.assertEqual(p.level, 0)
        with self.assertRaises(AttributeError):
            p.other = 1


class Derived(Probe):
    pass


class PickleTest(support.TestCase):

    def reduced(self, p):
        return p.__reduce__()

    def test_round_trip(self):
        p = Probe(3, 0.5)
        p.scale = 2.5
        p.level = 9
        for protocol in (0, 1, 2):
            q = pickle.loads(pickle.dumps(p, protocol))
            self.assertEqual((q.count, q.ratio, q.scale, q.level, q.payload), (3, 0.5, 2.5, 9, None))

    def test_reduced_form(self):
        p = Probe(3, 0.5)
        function, args = p.__reduce__()
        checksum = _capitest.checksum(["count", "ratio", "scale", "level", "payload"])
        self.assertIs(function, UNPICKLE)
        self.assertEqual(args, (Probe, checksum, (3, 0, None, 0.5, 0.0)))
        self.assertEqual(repr(function), "<built-in function __pyx_unpickle_Probe>")

    def test_object_field_goes_through_setstate(self):
        p = Probe(1)
        p.payload = {"k": [1, 2]}
        function, args, state = p.__reduce__()
        self.assertEqual(args[2], None)
        self.assertEqual(state[2], {"k": [1, 2]})
        self.assertEqual(pickle.loads(pickle.dumps(p, 2)).payload, {"k": [1, 2]})

    def test_subclass_dictionary_kept(self):
        d = Derived(4)
        d.extra = "kept"
        q = pickle.loads(pickle.dumps(d, 2))
        self.assertIs(type(q), Derived)
        self.assertEqual((q.count, q.extra), (4, "kept"))

    def test_unpickle_refusals(self):
        checksum = Probe(0).__reduce__()[1][1]
        with self.assertRaises(pickle.PickleError) as caught:
            UNPICKLE(Probe, 1, None)
        self.assertEqual(str(caught.exception),
                         "Incompatible checksums (1 vs 0x%07x = (count, level, payload, ratio, scale))" % checksum)
        with self.assertRaises(TypeError) as caught:
            UNPICKLE(Probe, checksum, [1, 2, 3, 4, 5])
        self.assertEqual(str(caught.exception), "Expected tuple, got list")
        with self.assertRaises(IndexError):
            UNPICKLE(Probe, checksum, (1, 2))
        with self.assertRaises(TypeError):
            UNPICKLE(int, checksum, None)
        with self.assertRaises(TypeError) as caught:
            Probe().__setstate__(None)
        self.assertEqual(str(caught.exception), "'NoneType' object is not subscriptable")

    def test_unpickle_by_keyword(self):
        checksum = Probe(0).__reduce__()[1][1]
        q = UNPICKLE(**{"__pyx_type": Probe, "__pyx_checksum": checksum, "__pyx_state": (5, 1, None, 0.0, 0.0)})
        self.assertEqual((q.count, q.level), (5, 1))

    def test_refused_pickling(self):
        message = "self.handle cannot be converted to a Python object for pickling"
        for attempt in (lambda: pickle.dumps(Handle(), 2), lambda: Handle().__reduce__(),
                        lambda: Handle().__setstate__(())):
            with self.assertRaises(TypeError) as caught:
                attempt()
            self.assertEqual(str(caught.exception), message)


class CheckedFieldTest(support.TestCase):

    def test_a_checked_field_takes_its_type_or_none(self):
        h = Handle()
        self.assertIsNone(h.items)
        d = {"a": 1}
        h.items = d
        self.assertIs(h.items, d)
        del h.items
        self.assertIsNone(h.items)
        for wrong, name in (([], "list"), (Probe(0), "_capitest.Probe"), ("text", "str")):
            with self.assertRaises(TypeError) as caught:
                h.items = wrong
            self.assertEqual(str(caught.exception), "Expected dict, got " + name)
        self.assertIsNone(h.items)

    def test_an_unchecked_reference_field_refuses_deletion(self):
        p = Probe(0)
        with self.assertRaises(NotImplementedError):
            del p.payload


class LockTest(support.TestCase):

    def test_reacquire_inside_release(self):
        self.assertEqual(_capitest.call_without_gil(lambda: 42), 42)
        self.assertRaises(ZeroDivisionError, _capitest.call_without_gil, lambda: 1 / 0)

    def test_other_threads_run_while_released(self):
        # The other thread calls set_flag only once this one is waiting, and
        # needs the interpreter lock for that call: the flag is seen only if
        # the wait let the lock go.  Its bound is reached only then.
        def setter():
            _capitest.await_waiter()
            _capitest.set_flag()
        thread = threading.Thread(target=setter)
        thread.start()
        try:
            self.assertTrue(_capitest.wait_for_flag(support.HANG_GUARD))
        finally:
            thread.join()


class BoundaryTest(support.TestCase):

    def test_cpp_failures_become_exceptions(self):
        self.assertRaises(MemoryError, _capitest.throw_cpp, 0)
        with self.assertRaises(SystemError) as caught:
            _capitest.throw_cpp(1)
        self.assertEqual(str(caught.exception), "a C++ failure")

    def test_unraisable_is_reported(self):
        with support.captured_stderr() as err:
            _capitest.unraisable("_capitest.somewhere")
        text = err.getvalue()
        self.assertIn("ValueError", text)
        self.assertIn("_capitest.somewhere", text)
        self.assertIsNone(sys.exc_info()[0])


class FailedInitialisationTest(support.TestCase):

    def test_failure_names_the_init_frame_and_leaves_no_module(self):
        for attempt in range(2):
            with self.assertRaises(ImportError) as caught:
                import _capifail
            self.assertEqual(str(caught.exception), "_capitest does not export expected C function nosuch")
            entries = [entry for entry in traceback.extract_tb(sys.exc_info()[2]) if entry[2] == "init _capifail"]
            self.assertEqual(len(entries), 1)
            self.assertNotIn("_capifail", sys.modules)
        # The entry stands at the module's init function, in its source.
        source, line = entries[0][:2]
        self.assertEqual(source, "tests/test_modules/capitest")
        with open(os.path.join(support.REPO, source + ".cpp")) as f:
            self.assertIn("init_capifail", f.read().splitlines()[line - 1] if line > 0 else "(line %d)" % line)



class ReleaseChainTest(support.TestCase):
    """Objects whose fields are released by the shared collector slots,
    linked through one of those fields: dropping the head of a long chain
    must not recurse as deep as the chain.  Each chain runs in a fresh
    process, where a stack overflow is a crash."""

    # The length that overflows the stack depends on how small one link's
    # release is: a face without an open font needs a longer chain.
    CASES = [
        ("from tavik.gl.gltexture import TextureCore", "TextureCore(1, 1)", "debug", 300000),
        ("from tavik.gl.gltexture import TextureGrid", "TextureGrid(1, 1)", "debug", 300000),
        ("from tavik.gl.gldraw import GLDraw", "GLDraw()", "rtt", 300000),
        ("from tavik.gl2.gl2draw import GL2Draw", "GL2Draw('gl2', False)", "fullscreen_surface", 300000),
        ("from tavik.gl2.gl2shader import Program", "Program('p', '', '')", "name", 300000),
        ("from tavik.text.ftfont import FTFace", "FTFace.__new__(FTFace)", "fn", 1000000),
    ]

    def test_long_chains_are_released(self):
        # The processes run side by side; each is waited for to its end.
        running = []
        for imports, make, field, length in self.CASES:
            source = support.release_chain_source(
                imports, "link = %s\nlink.%s = head\nhead = link\ndel link" % (make, field), length)
            script = tempfile.NamedTemporaryFile(suffix=".py", delete=False)
            script.write(source)
            script.close()
            process = subprocess.Popen([os.path.join(support.BUNDLE, "run-python"), script.name],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            running.append((make, script.name, process))
        for make, path, process in running:
            out, err = process.communicate()
            os.unlink(path)
            self.assertEqual(process.returncode, 0, "%s: %s" % (make, out + err[-2000:]))

if __name__ == "__main__":
    unittest.main()
