// C-level tests of the shared C API layer, against an embedded interpreter.
#include "capi/capi.h"
#include "capi/gc_fields.h"
#include "capi/md5.h"
#include "capi/thread_lock.h"
#include "tests/embedded.h"
#include "tests/thread_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace {

class Interpreter : public ::testing::Environment {
public:
    void SetUp() override { embedded::start(); }
};
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

std::string error_text() {
    capi::fetched_exception error(capi::fetched_exception::normalised);
    std::string text = PyExceptionClass_Name(error.type());
    text = text.substr(text.rfind('.') + 1);
    PyObject* s = error.value() != Py_None ? PyObject_Str(error.value()) : nullptr;  // idioms: by hand, never throws
    if (s && PyString_GET_SIZE(s)) text += std::string(": ") + PyString_AsString(s);
    Py_XDECREF(s);
    return text;
}

TEST(Md5, KnownDigests) {
    EXPECT_EQ(capi::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(capi::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Longer than one block, to cross the padding boundary.
    EXPECT_EQ(capi::md5_hex(std::string(100, 'a')), "36a92cc94a9e0fa21f625f8bfb007adf");
}

TEST(Pickle, LayoutChecksumSortsNames) {
    EXPECT_EQ(capi::layout_checksum({}), 0xd41d8cd);
    EXPECT_EQ(capi::layout_checksum({"y", "max_time", "height", "glyphs", "eop"}), 0xb3f0caf);
}

TEST(Owned, ReleasesItsReference) {
    PyObject* list = PyList_New(0);
    Py_ssize_t before = Py_REFCNT(list);
    {
        capi::owned a = capi::owned::borrow(list);
        capi::owned b = a;
        capi::owned c = std::move(b);
        EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
        EXPECT_EQ(Py_REFCNT(list), before + 2);
    }
    EXPECT_EQ(Py_REFCNT(list), before);
    Py_DECREF(list);
}

TEST(Boundary, TranslatesCppFailures) {
    EXPECT_EQ(capi::guard([]() -> capi::owned { throw std::bad_alloc(); }), nullptr);
    EXPECT_EQ(error_text(), "MemoryError");
    EXPECT_EQ(capi::guard([]() -> capi::owned { throw std::runtime_error("boom"); }), nullptr);
    EXPECT_EQ(error_text(), "SystemError: boom");
    EXPECT_EQ(capi::guard_status([] { capi::raise(PyExc_KeyError, "k"); }), -1);
    EXPECT_EQ(error_text(), "KeyError: 'k'");
    PyObject* none = capi::guard([] {});
    EXPECT_EQ(none, Py_None);
    Py_DECREF(none);
}

// A traceback entry names its source by the tree's path without the
// extension, never the build machine's folders: the caller's own file by
// default, or a source name given as it stands.
TEST(Boundary, TracebackEntriesNameTheTreePath) {
    const auto entry_file = [](auto add) {
        PyErr_SetString(PyExc_ValueError, "x");
        add();
        capi::fetched_exception error(capi::fetched_exception::normalised);
        if (error.traceback() == Py_None) return std::string("(no entry)");
        auto* tb = reinterpret_cast<PyTracebackObject*>(error.traceback());
        return std::string(PyString_AsString(tb->tb_frame->f_code->co_filename));
    };
    // A failure leaving traced's body, which the test catches again.
    const auto failing = [](auto&& name, auto... where) {
        try {
            capi::traced(
                name, [] { capi::fail(); }, where...);
        } catch (const capi::python_error&) {}
    };
    EXPECT_EQ(entry_file([&] { failing("capitest.f"); }), "tests/cpp/capi_test");
    for (const auto& c : {std::pair{"gen/style_functions", "gen/style_functions"},
                          {"include/style_common", "include/style_common"},
                          {"tavik/gl/gldraw_walk.cpp", "tavik/gl/gldraw_walk"},
                          {"../tavik/gl/gldraw_walk.cpp", "tavik/gl/gldraw_walk"},
                          {"tavik/text.d/face", "tavik/text.d/face"}})
        EXPECT_EQ(entry_file([&] { failing("capitest.f", c.first, 0); }), c.second) << c.first;
}

// A name traced makes only on a failure names the entry as a plain one
// does, and is never made while the body succeeds.
TEST(Boundary, TracedMakesItsNameOnlyOnAFailure) {
    int made = 0;
    const auto name = [&made] {
        made++;
        return std::string("capitest.") + "made";
    };
    EXPECT_EQ(capi::traced(name, [] { return 5; }), 5);
    EXPECT_EQ(made, 0);
    PyErr_SetString(PyExc_ValueError, "x");
    EXPECT_THROW(capi::traced(name, [] { capi::fail(); }), capi::python_error);
    EXPECT_EQ(made, 1);
    capi::fetched_exception error(capi::fetched_exception::normalised);
    ASSERT_NE(error.traceback(), Py_None);
    auto* tb = reinterpret_cast<PyTracebackObject*>(error.traceback());
    EXPECT_STREQ(PyString_AsString(tb->tb_frame->f_code->co_name), "capitest.made");
}

TEST(Convert, SaturatesFloats) {
    EXPECT_EQ(capi::saturate<std::uint8_t>(300.0), 255);
    EXPECT_EQ(capi::saturate<std::uint8_t>(-3.0), 0);
    EXPECT_EQ(capi::saturate<int>(1e20), 2147483647);
    EXPECT_EQ(capi::saturate<int>(-1e20), -2147483647 - 1);
    EXPECT_EQ(capi::saturate<int>(-1.9), -1);
}

TEST(Convert, ByteStringsOfStrAndBytearray) {
    capi::owned text = capi::check(PyString_FromStringAndSize("a\0b", 3));
    capi::owned array = capi::check(PyByteArray_FromStringAndSize("xy", 2));
    EXPECT_EQ(capi::byte_string(text.get()), std::string_view("a\0b", 3));
    EXPECT_EQ(capi::byte_string(array.get()), "xy");
    capi::owned number = capi::py_int(5);
    EXPECT_EQ(capi::guard_status([&] { capi::byte_string(number.get()); }), -1);
    EXPECT_EQ(error_text(), "TypeError: expected bytes, int found");
}

TEST(Scope, KeptExceptionComesBackUnlessDropped) {
    PyErr_SetString(PyExc_KeyError, "first");
    {
        capi::keep_exception kept;
        EXPECT_FALSE(PyErr_Occurred());
        PyErr_SetString(PyExc_ValueError, "clean-up");
        PyErr_Clear();  // idioms: by hand, the clean-up's own failure, dropped
    }
    EXPECT_EQ(error_text(), "KeyError: 'first'");

    PyErr_SetString(PyExc_KeyError, "first");
    {
        capi::keep_exception kept;
        PyErr_SetString(PyExc_ValueError, "clean-up");
        kept.drop();
    }
    EXPECT_EQ(error_text(), "ValueError: clean-up");
}

TEST(Scope, FetchedExceptionIsReleasedUnlessRaisedAgain) {
    PyErr_SetString(PyExc_KeyError, "first");
    {
        capi::fetched_exception fetched(capi::fetched_exception::normalised);
        EXPECT_FALSE(PyErr_Occurred());
        EXPECT_EQ(fetched.type(), PyExc_KeyError);
        EXPECT_TRUE(PyObject_IsInstance(fetched.value(), PyExc_KeyError));
        EXPECT_EQ(fetched.traceback(), Py_None);
        // A failure while it is held is the one that stays.
        PyErr_SetString(PyExc_ValueError, "while handling");
    }
    EXPECT_EQ(error_text(), "ValueError: while handling");

    PyErr_SetString(PyExc_KeyError, "first");
    EXPECT_EQ(capi::guard_status([] {
                  capi::fetched_exception fetched;
                  fetched.raise();
              }),
              -1);
    EXPECT_EQ(error_text(), "KeyError: 'first'");

    capi::fetched_exception none_pending;
    EXPECT_EQ(none_pending.type(), Py_None);
    EXPECT_EQ(none_pending.take_value().get(), Py_None);
}

TEST(Scope, HandlingExceptionIsWhatExcInfoSees) {
    capi::owned sys = capi::import_module("sys");
    PyErr_SetString(PyExc_KeyError, "handled");
    {
        capi::handling_exception handling;
        EXPECT_FALSE(PyErr_Occurred());
        capi::owned info = capi::call_method(sys.get(), "exc_info");
        EXPECT_EQ(capi::item(info.get(), 0).get(), PyExc_KeyError);
    }
    EXPECT_FALSE(PyErr_Occurred());
    capi::owned info = capi::call_method(sys.get(), "exc_info");
    EXPECT_EQ(capi::item(info.get(), 0).get(), Py_None);
}

// The thread state owns what the scope puts there: script code that clears
// it (sys.exc_clear) drops the state's references, not the scope's, and the
// exception handled stays alive to the scope's end.
TEST(Scope, HandlingExceptionSurvivesExcClear) {
    capi::owned sys = capi::import_module("sys");
    capi::owned value = capi::call(PyExc_KeyError, capi::py_str("handled"));
    const Py_ssize_t before = Py_REFCNT(value.get());
    try {
        capi::raise_instance(value.get());
    } catch (const capi::python_error&) {}
    {
        capi::handling_exception handling;
        EXPECT_EQ(handling.exception(), value.get());
        capi::call_method(sys.get(), "exc_clear");
        EXPECT_EQ(capi::item(capi::call_method(sys.get(), "exc_info").get(), 0).get(), Py_None);
        EXPECT_GT(Py_REFCNT(handling.exception()), before);
    }
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(Py_REFCNT(value.get()), before);
    EXPECT_EQ(capi::item(capi::call_method(sys.get(), "exc_info").get(), 0).get(), Py_None);
}

// try_except runs its handler only for the class it names (a base class
// matching too), with that exception the one handled; a handler's own
// failure is the one raised, and any other exception passes on untouched.
TEST(Scope, TryExceptHandlesTheNamedClassAlone) {
    capi::owned sys = capi::import_module("sys");
    auto raise_key_error = []() -> int {
        PyErr_SetString(PyExc_KeyError, "k");
        capi::fail();
    };
    PyObject* seen_type = nullptr;
    int got = capi::try_except(PyExc_LookupError, raise_key_error, [&](PyObject* e) {
        capi::owned info = capi::call_method(sys.get(), "exc_info");
        seen_type = capi::item(info.get(), 0).get();
        EXPECT_TRUE(
            PyObject_IsInstance(e, PyExc_KeyError));  // idioms: by hand, the instance as the interpreter sees it
        return 7;
    });
    EXPECT_EQ(got, 7);
    EXPECT_EQ(seen_type, PyExc_KeyError);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(capi::item(capi::call_method(sys.get(), "exc_info").get(), 0).get(), Py_None);

    bool ran = false;
    EXPECT_THROW(capi::try_except(PyExc_ValueError, raise_key_error, [&](PyObject*) { return ran = true, 0; }),
                 capi::python_error);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));  // idioms: by hand, the untouched exception itself
    PyErr_Clear();                                        // idioms: by hand, a clean slate for the next case

    EXPECT_THROW(capi::try_except(PyExc_KeyError, raise_key_error,
                                  [](PyObject*) -> int { capi::raise(PyExc_TypeError, "handler"); }),
                 capi::python_error);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));  // idioms: by hand, the handler's failure is the one raised
    PyErr_Clear();                                         // idioms: by hand, a clean slate for the next case
    EXPECT_EQ(capi::try_except(
                  PyExc_KeyError, [] { return 3; }, [](PyObject*) { return 4; }),
              3);
}

// handle_pending takes a pending exception of the named class, and leaves
// any other pending with nothing run.
TEST(Scope, HandlePendingLeavesOtherClassesPending) {
    PyErr_SetString(PyExc_IndexError, "i");
    bool ran = false;
    EXPECT_FALSE(capi::handle_pending(PyExc_KeyError, [&](PyObject*) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(capi::handle_pending(PyExc_LookupError, [&](PyObject*) { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(Scope, RecursionGuardRaisesPastTheLimit) {
    int deepest = 0;
    // The walk never ends by itself: the guard's refusal is what ends it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
    auto descend = [&](auto& self, int depth) -> void {
        capi::recursion_guard guard(" in a test walk");
        deepest = depth;
        self(self, depth + 1);
    };
#pragma GCC diagnostic pop
    EXPECT_EQ(capi::guard_status([&] { descend(descend, 1); }), -1);
    EXPECT_EQ(error_text(), "RuntimeError: maximum recursion depth exceeded in a test walk");
    EXPECT_LE(deepest, Py_GetRecursionLimit());
    // Every level left again: a shallow walk succeeds.
    EXPECT_EQ(capi::guard_status([] { capi::recursion_guard guard(" once"); }), 0);
}

TEST(Scope, ReportFailureSwallowsTheError) {
    bool ran = false;
    capi::owned stderr_before = capi::owned::borrow(PySys_GetObject(const_cast<char*>("stderr")));
    capi::owned string_io = capi::import_module("StringIO");
    capi::owned sink = capi::call_method(string_io.get(), "StringIO");
    PySys_SetObject(const_cast<char*>("stderr"), sink.get());
    bool finished = capi::report_failure("test.where", [&] {
        ran = true;
        capi::raise(PyExc_ValueError, "lost");
    });
    PySys_SetObject(const_cast<char*>("stderr"), stderr_before.get());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(capi::report_failure("test.where", [] {}));
    EXPECT_FALSE(PyErr_Occurred());
    capi::owned text = capi::call_method(sink.get(), "getvalue");
    EXPECT_NE(std::string(PyString_AsString(text.get())).find("test.where"), std::string::npos);
}

// Each way of showing an exception that cannot be raised: what reaches
// stderr before the hook's line, and whether the exception is recorded as
// the interpreter's last one.  None leaves an exception pending.
TEST(Scope, UnraisableIsShownAsAsked) {
    struct row {
        capi::unraisable shown;
        bool traceback_printed;
        bool recorded_as_last;
    };
    for (const row& r : {row{capi::unraisable::noted, false, false}, row{capi::unraisable::printed, true, false},
                         row{capi::unraisable::as_uncaught, true, true}}) {
        PySys_SetObject(const_cast<char*>("last_type"), nullptr);
        PyErr_Clear();  // idioms: by hand, a clean slate for each row
        capi::owned stderr_before = capi::owned::borrow(PySys_GetObject(const_cast<char*>("stderr")));
        capi::owned string_io = capi::import_module("StringIO");
        capi::owned sink = capi::call_method(string_io.get(), "StringIO");
        PySys_SetObject(const_cast<char*>("stderr"), sink.get());
        PyErr_SetString(PyExc_ValueError, "lost");
        capi::write_unraisable("test.where", r.shown);
        EXPECT_FALSE(PyErr_Occurred());
        PySys_SetObject(const_cast<char*>("stderr"), stderr_before.get());
        capi::owned text = capi::call_method(sink.get(), "getvalue");
        const std::string err = PyString_AsString(text.get());
        EXPECT_NE(err.find("in 'test.where' ignored"), std::string::npos) << err;
        EXPECT_EQ(err.find("ValueError: lost\n") != std::string::npos, r.traceback_printed) << err;
        EXPECT_EQ(PySys_GetObject(const_cast<char*>("last_type")) == PyExc_ValueError, r.recorded_as_last) << err;
    }
    PyErr_Clear();  // idioms: by hand, a clean slate after the rows
}

TEST(Object, SetFieldReleasesTheOldValueLast) {
    PyObject* field = PyList_New(0);
    PyObject* replacement = PyDict_New();
    Py_ssize_t before = Py_REFCNT(replacement);
    capi::set_field(field, replacement);
    EXPECT_EQ(field, replacement);
    EXPECT_EQ(Py_REFCNT(replacement), before + 1);
    capi::set_field(field, capi::none());
    EXPECT_EQ(field, Py_None);
    EXPECT_EQ(Py_REFCNT(replacement), before);
    Py_DECREF(field);
    Py_DECREF(replacement);
}

TEST(Object, ContainersRefuseNone) {
    EXPECT_EQ(capi::guard([] { return capi::item(Py_None, 0); }), nullptr);
    EXPECT_EQ(error_text(), "TypeError: 'NoneType' object is not subscriptable");
    EXPECT_EQ(capi::guard([] { return capi::subscript(Py_None, Py_None); }), nullptr);
    EXPECT_EQ(error_text(), "TypeError: 'NoneType' object is not subscriptable");
    EXPECT_EQ(capi::guard_status([] { capi::append(Py_None, Py_None); }), -1);
    EXPECT_EQ(error_text(), "AttributeError: 'NoneType' object has no attribute 'append'");
    capi::owned list = capi::check(PyList_New(0));
    capi::append(list.get(), Py_True);
    EXPECT_EQ(capi::item(list.get(), -1).get(), Py_True);
}

// Containers and calls made from C++ values: each value by its type, an
// owned reference held again, a null object the failure it stands for.
TEST(Object, ContainersAndCallsFromCppValues) {
    capi::owned name = capi::py_str("n");
    const char* nothing = nullptr;
    capi::owned t = capi::tuple_of(1, 2.5, true, "s", nothing, name, Py_None, 4000000000u, -5LL);
    capi::owned r = capi::repr(t.get());
    EXPECT_STREQ(PyString_AsString(r.get()), "(1, 2.5, True, 's', None, 'n', None, 4000000000, -5)");
    EXPECT_STREQ(PyString_AsString(capi::repr(capi::list_of(7).get()).get()), "[7]");
    EXPECT_STREQ(PyString_AsString(capi::repr(capi::tuple_of().get()).get()), "()");
    capi::owned d = capi::dict_of({{"a", name.get()}});
    EXPECT_EQ(PyDict_GetItemString(d.get(), "a"), name.get());  // idioms: by hand, the dict as the interpreter reads it

    PyErr_SetString(PyExc_KeyError, "k");
    EXPECT_THROW(capi::tuple_of(1, static_cast<PyObject*>(nullptr)), capi::python_error);
    EXPECT_EQ(error_text(), "KeyError: 'k'");

    capi::owned text = capi::py_str("{}-{}-{}");
    capi::owned formatted = capi::call_method(text.get(), "format", 1, name, "x");
    EXPECT_STREQ(PyString_AsString(formatted.get()), "1-n-x");
    capi::owned upper = capi::py_str("upper");
    EXPECT_STREQ(PyString_AsString(capi::call_method(name.get(), upper.get()).get()), "N");
    capi::owned length = capi::call(capi::builtin("len").get(), t);
    EXPECT_EQ(capi::to_int<long>(length.get()), 9);
}

// or_null_on takes the one exception it names and passes every other on.
TEST(Object, OrNullOnTakesOnlyItsException) {
    capi::owned d = capi::check(PyDict_New());
    capi::owned key = capi::py_str("missing");
    auto pop = [&] { return capi::call_method(d.get(), "pop", key); };
    EXPECT_FALSE(capi::or_null_on(PyExc_KeyError, pop));
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_FALSE(capi::or_null_on(PyExc_LookupError, pop));  // a base class matches too
    EXPECT_THROW(capi::or_null_on(PyExc_TypeError, pop), capi::python_error);
    EXPECT_EQ(error_text(), "KeyError: 'missing'");
    capi::set_item(d.get(), key.get(), Py_True);
    EXPECT_EQ(capi::or_null_on(PyExc_KeyError, pop).get(), Py_True);
    // or_null takes any Python error, and only a Python error.
    EXPECT_FALSE(capi::or_null(pop));
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_FALSE(capi::or_null([] { return capi::call(capi::builtin("int").get(), "x"); }));
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_THROW(capi::or_null([]() -> capi::owned { throw std::bad_alloc(); }), std::bad_alloc);
    // A test's answer, false when it raised.
    EXPECT_TRUE(capi::or_null([] { return true; }));
    EXPECT_FALSE(capi::or_null([] { return capi::truth(capi::call(capi::builtin("int").get(), "x").get()); }));
    EXPECT_FALSE(PyErr_Occurred());
    capi::set_item(d.get(), key.get(), Py_False);
    EXPECT_EQ(capi::or_null(pop).get(), Py_False);
}

// A text-keyed item as the dict holds it: a subclass's own __getitem__ and
// __setitem__ are not asked, and a missing key is null, not an error.
TEST(Object, DictItemsUnderTextKeys) {
    capi::owned namespace_ = capi::check(PyDict_New());
    capi::set_dict_item(namespace_.get(), "__builtins__", capi::import_module("__builtin__").get());
    capi::owned done =
        capi::check(PyRun_String("class Loud(dict):\n"
                                 "    def __getitem__(self, key): raise KeyError('asked')\n"
                                 "    def __setitem__(self, key, value): raise KeyError('asked')\n"
                                 "loud = Loud()\n",
                                 Py_file_input, namespace_.get(), namespace_.get()));
    capi::owned loud = capi::dict_item(namespace_.get(), "loud");
    ASSERT_TRUE(loud);
    capi::owned value = capi::py_str("v");
    capi::set_dict_item(loud.get(), "k", value.get());
    EXPECT_EQ(capi::dict_item(loud.get(), "k").get(), value.get());
    EXPECT_FALSE(capi::dict_item(loud.get(), "missing"));
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_THROW(capi::set_dict_item(Py_None, "k", value.get()), capi::python_error);
    EXPECT_EQ(error_text().substr(0, 11), "SystemError");
}

TEST(Object, LookupsWithADefaultAndAttributePaths) {
    capi::owned d = capi::dict_of({{"k", Py_True}});
    capi::owned k = capi::py_str("k"), missing = capi::py_str("missing");
    EXPECT_EQ(capi::subscript_or_null(d.get(), k.get()).get(), Py_True);
    EXPECT_FALSE(capi::subscript_or_null(d.get(), missing.get()));
    EXPECT_FALSE(PyErr_Occurred());
    capi::owned list = capi::list_of(1);
    EXPECT_THROW(capi::subscript_or_null(list.get(), k.get()), capi::python_error);  // not a KeyError
    EXPECT_EQ(error_text(), "TypeError: list indices must be integers, not str");

    capi::owned os = capi::import_module("os");
    capi::owned join = capi::attribute_path(os.get(), "path.join");
    EXPECT_EQ(join.get(), capi::attribute_path(os.get(), {"path", "join"}).get());
    EXPECT_EQ(capi::attribute_path(os.get(), "").get(), os.get());
    EXPECT_THROW(capi::attribute_path(os.get(), "path.no_such_name"), capi::python_error);
    EXPECT_EQ(error_text(), "AttributeError: 'module' object has no attribute 'no_such_name'");
}

TEST(Iterate, IterHandsOutTheIterator) {
    capi::owned t = capi::tuple_of(1, 2, 3);
    capi::owned it = capi::iter(t.get());
    auto steps = capi::iterate::over(it);
    EXPECT_EQ(capi::to_int<long>(steps.next().get()), 1);
    EXPECT_EQ(capi::to_int<long>(capi::call_method(it.get(), "next").get()), 2);
    EXPECT_THROW(capi::iter(Py_None), capi::python_error);
    EXPECT_EQ(error_text(), "TypeError: 'NoneType' object is not iterable");
}

// The two rules for the larger of two values differ on equals: max()'s
// keeps the first, the script expression `a if a > b else b` the second.
TEST(Number, LargerOfEqualsByEachRule) {
    capi::owned one = capi::py_int(1), one_f = capi::py_float(1.0), two = capi::py_int(2);
    EXPECT_EQ(capi::larger(one.get(), one_f.get()).get(), one.get());
    EXPECT_EQ(capi::if_larger(one.get(), one_f.get()).get(), one_f.get());
    EXPECT_EQ(capi::smaller(one.get(), one_f.get()).get(), one.get());
    EXPECT_EQ(capi::larger(one.get(), two.get()).get(), two.get());
    EXPECT_EQ(capi::if_larger(two.get(), one.get()).get(), two.get());
}

TEST(Number, IndexesAndTheirOverflow) {
    capi::owned huge = capi::check(PyLong_FromString(const_cast<char*>("1180591620717411303424"), nullptr, 10));
    capi::owned index = capi::index_of(huge.get());
    EXPECT_EQ(capi::to_ssize(index.get(), nullptr), PY_SSIZE_T_MAX);
    EXPECT_EQ(capi::guard_status([&] { capi::to_ssize(index.get(), PyExc_IndexError); }), -1);
    EXPECT_EQ(error_text().substr(0, 11), "IndexError:");
    capi::owned text = capi::py_str("3");
    EXPECT_EQ(capi::guard([&] { return capi::index_of(text.get()); }), nullptr);
    EXPECT_EQ(error_text(), "TypeError: 'str' object cannot be interpreted as an index");
    EXPECT_FALSE(capi::is_number(text.get()));
    EXPECT_TRUE(capi::is_number(huge.get()));
}

// round_of answers as the interpreter's own round(), whatever script code
// has bound to the name since.
TEST(Number, RoundIsTheInterpretersOwn) {
    capi::owned builtins = capi::import_module("__builtin__");
    capi::owned real_round = capi::getattr(builtins.get(), "round");
    capi::owned names = capi::owned::steal(embedded::new_namespace());
    const char* cases[] = {"0.5", "-0.5", "1.5",   "2.5",          "-2.5",          "0.49999999999999994",
                           "7",   "-0.0", "1e300", "float('inf')", "float('-inf')", "4503599627370497.0",
                           "True"};
    for (const char* text : cases) {
        capi::owned value = capi::check(PyRun_String(text, Py_eval_input, names.get(), nullptr));
        capi::owned expected = capi::repr(capi::call(real_round.get(), value.get()).get());
        EXPECT_EQ(std::string(PyString_AS_STRING(capi::repr(capi::round_of(value.get()).get()).get())),
                  PyString_AS_STRING(expected.get()))
            << text;
    }
    capi::owned nan = capi::py_float(std::nan(""));
    EXPECT_TRUE(std::isnan(PyFloat_AS_DOUBLE(capi::round_of(nan.get()).get())));
    capi::owned replaced = capi::check(PyRun_String("lambda x: 'replaced'", Py_eval_input, names.get(), nullptr));
    capi::setattr(builtins.get(), "round", replaced.get());
    capi::owned half = capi::py_float(0.5);
    capi::owned rounded = capi::round_of(half.get());
    capi::setattr(builtins.get(), "round", real_round.get());
    EXPECT_EQ(PyFloat_AS_DOUBLE(rounded.get()), 1.0);
}

TEST(Number, OperatorsAsScriptsHaveThem) {
    capi::owned seven = capi::py_int(7), two = capi::py_int(2), ten = capi::py_int(10);
    EXPECT_EQ(capi::to_int<long>(capi::divide_in_place(seven.get(), two.get()).get()), 3);  // classic division
    EXPECT_EQ(capi::to_int<long>(capi::power(two.get(), ten.get()).get()), 1024);
    EXPECT_EQ(capi::to_int<long>(capi::invert(seven.get()).get()), -8);
    capi::owned zero = capi::py_int(0);
    EXPECT_EQ(capi::guard([&] { return capi::divide(seven.get(), zero.get()); }), nullptr);
    EXPECT_EQ(error_text(), "ZeroDivisionError: integer division or modulo by zero");
}

// capi::number's operators are the script's: a quotient of two integers is
// floored, int_of truncates toward zero, a comparison is compare's (an
// object equals itself), smaller and larger keep the first of equals, and a
// failure is the interpreter's exception.
TEST(Number, NumberOperatorsAreTheScripts) {
    capi::number seven(7), two(2), half(0.5);
    EXPECT_EQ(capi::to_int<long>((seven / two).get()), 3);
    EXPECT_DOUBLE_EQ((capi::number(7.0) / two).as_double(), 3.5);
    EXPECT_DOUBLE_EQ((seven * half - two + 1).as_double(), 2.5);
    capi::number truncated = capi::int_of(-seven * half);
    EXPECT_TRUE(PyInt_CheckExact(truncated.get()));
    EXPECT_EQ(capi::to_int<long>(truncated.get()), -3);

    EXPECT_TRUE(two < seven);
    EXPECT_TRUE(seven <= seven);
    EXPECT_TRUE(seven > half);
    EXPECT_TRUE(two >= 2.0);
    EXPECT_TRUE(two == 2.0);
    EXPECT_TRUE(two != seven);
    capi::number nan(std::nan(""));
    EXPECT_TRUE(nan == nan);
    EXPECT_FALSE(nan == capi::number(std::nan("")));
    EXPECT_TRUE(capi::number(capi::tuple_of(5, 9)) <= capi::number(capi::tuple_of(6, 1)));

    capi::number one(1), one_f(1.0);
    EXPECT_EQ(capi::smaller(one, one_f).get(), one.get());
    EXPECT_EQ(capi::larger(one_f, one).get(), one_f.get());
    EXPECT_EQ(capi::larger(one, two).get(), two.get());
    EXPECT_EQ(capi::smaller(one, two).get(), one.get());

    capi::owned pair = capi::tuple_of(seven, half);
    EXPECT_STREQ(PyString_AsString(capi::repr(pair.get()).get()), "(7, 0.5)");
    EXPECT_EQ(capi::guard([&] { return (seven / capi::number(0)).release(); }), nullptr);
    EXPECT_EQ(error_text(), "ZeroDivisionError: integer division or modulo by zero");
    capi::owned text = capi::py_str("a");
    EXPECT_THROW(seven + text.get(), capi::python_error);
    EXPECT_EQ(error_text(), "TypeError: unsupported operand type(s) for +: 'int' and 'str'");
}

// An object of no declared type without items is refused naming its type;
// a typed field's None alike, while item leaves other types to the
// interpreter's own words.  Both index every container the same way.
TEST(Object, ItemsOfTypedAndUntypedObjects) {
    capi::owned one = capi::py_int(1), list = capi::list_of(7, 8), text = capi::py_str("ab");
    capi::owned dict = capi::check(PyDict_New());
    capi::set_item(dict.get(), capi::py_int(0).get(), Py_True);
    for (auto index : {&capi::item, &capi::untyped_item}) {
        EXPECT_EQ(capi::to_int<long>(index(list.get(), -1).get()), 8);
        EXPECT_STREQ(PyString_AsString(index(text.get(), 1).get()), "b");
        EXPECT_EQ(index(dict.get(), 0).get(), Py_True);
    }
    struct row {
        capi::owned (*index)(PyObject*, Py_ssize_t);
        PyObject* o;
        Py_ssize_t i;
        const char* text;
    };
    const row refused[] = {
        {&capi::item, Py_None, 0, "TypeError: 'NoneType' object is not subscriptable"},
        {&capi::untyped_item, Py_None, 0, "TypeError: 'NoneType' object is not subscriptable"},
        {&capi::item, one.get(), 0, "TypeError: 'int' object has no attribute '__getitem__'"},
        {&capi::untyped_item, one.get(), 0, "TypeError: 'int' object is not subscriptable"},
        {&capi::untyped_item, list.get(), 2, "IndexError: list index out of range"},
        {&capi::untyped_item, dict.get(), 1, "KeyError: 1"},
    };
    for (const row& r : refused) {
        EXPECT_EQ(capi::guard([&] { return r.index(r.o, r.i); }), nullptr);
        EXPECT_EQ(error_text(), r.text);
    }
}

// Each refusal of None is worded once, in capi, as the interpreter words it.
TEST(Object, RefusalsOfNoneWordedOnce) {
    struct row {
        void (*refuse)();
        const char* text;
    };
    const row rows[] = {
        {[] { capi::not_subscriptable(); }, "TypeError: 'NoneType' object is not subscriptable"},
        {[] { capi::not_subscriptable(&PyInt_Type); }, "TypeError: 'int' object is not subscriptable"},
        {[] { capi::not_iterable(); }, "TypeError: 'NoneType' object is not iterable"},
        {[] { capi::no_len(); }, "TypeError: object of type 'NoneType' has no len()"},
        {[] { capi::no_item_assignment(); }, "TypeError: 'NoneType' object does not support item assignment"},
        {[] { capi::no_attribute("append"); }, "AttributeError: 'NoneType' object has no attribute 'append'"},
        {[] { capi::argument_is_none("text"); }, "TypeError: Argument 'text' must not be None"},
        {[] { capi::value_is_none("what"); }, "TypeError: what must not be None"},
        {[] { capi::none_instead_of("environ", "an Environ"); }, "TypeError: environ must be an Environ, not None"},
        {[] { capi::not_iterable(&PyInt_Type); }, "TypeError: 'int' object is not iterable"},
        {[] { capi::no_subscript_deletion(&PyInt_Type); },
         "NotImplementedError: Subscript deletion not supported by int"},
        {[] { capi::float_division_by_zero(); }, "ZeroDivisionError: float division"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(capi::guard_status(r.refuse), -1);
        EXPECT_EQ(error_text(), r.text);
    }
    // The interpreter's own texts for len() and iteration, which these match.
    EXPECT_EQ(PyObject_Size(Py_None), -1);  // idioms: by hand, the interpreter's own answer
    EXPECT_EQ(error_text(), "TypeError: object of type 'NoneType' has no len()");
    EXPECT_EQ(PyObject_GetIter(Py_None), nullptr);  // idioms: by hand, the interpreter's own answer
    EXPECT_EQ(error_text(), "TypeError: 'NoneType' object is not iterable");
}

struct FlagProbe {
    PyObject_HEAD;
    int on;
};

TEST(Type, FlagIsAnIntReadAsABool) {
    constexpr capi::field on = capi::flag<&FlagProbe::on>("on");
    EXPECT_FALSE(on.object);
    FlagProbe probe{};
    auto* o = reinterpret_cast<PyObject*>(&probe);
    capi::owned seven = capi::py_int(7);
    EXPECT_EQ(on.set(o, seven.get(), nullptr), 0);
    EXPECT_EQ(probe.on, 1);
    EXPECT_EQ(capi::owned::steal(on.get(o, nullptr)).get(), Py_True);
    capi::owned empty = capi::check(PyList_New(0));
    EXPECT_EQ(on.set(o, empty.get(), nullptr), 0);
    EXPECT_EQ(probe.on, 0);
    EXPECT_EQ(capi::owned::steal(on.get(o, nullptr)).get(), Py_False);
    EXPECT_EQ(on.set(o, nullptr, nullptr), -1);
    EXPECT_EQ(error_text(), "NotImplementedError: __del__");
}

struct TypedProbe {
    PyObject_HEAD;
    unsigned int name;
};
constexpr char gluint[] = "GLuint";

TEST(Type, TypedMemberNamesItsTypeInOverflow) {
    constexpr capi::field name = capi::typed_member<&TypedProbe::name, gluint>("name");
    TypedProbe probe{};
    auto* o = reinterpret_cast<PyObject*>(&probe);
    capi::owned seven = capi::py_int(7), negative = capi::py_int(-1), huge = capi::py_int(1LL << 40);
    EXPECT_EQ(name.set(o, seven.get(), nullptr), 0);
    EXPECT_EQ(probe.name, 7u);
    EXPECT_EQ(capi::to_int<long>(capi::owned::steal(name.get(o, nullptr)).get()), 7);
    EXPECT_EQ(name.set(o, negative.get(), nullptr), -1);
    EXPECT_EQ(error_text(), "OverflowError: can't convert negative value to GLuint");
    EXPECT_EQ(name.set(o, huge.get(), nullptr), -1);
    EXPECT_EQ(error_text(), "OverflowError: value too large to convert to GLuint");
    EXPECT_EQ(probe.name, 7u);
}

// One accessor serving many fields tells them apart by the closure, which
// the type's attribute table hands on.
PyObject* closure_value(PyObject*, void* closure) noexcept {
    return capi::py_int(*static_cast<int*>(closure)).release();
}
int first_closure = 1, second_closure = 2;
const capi::field closure_fields[] = {
    capi::computed("first", closure_value, nullptr, capi::readonly, capi::contents::value, &first_closure),
    capi::computed("second", closure_value, nullptr, capi::readonly, capi::contents::value, &second_closure),
};
PyTypeObject ClosureProbeType = {
    CAPI_TYPE_HEAD,
    .tp_name = "capitest.ClosureProbe",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = PyType_GenericNew,
};

TEST(Type, ComputedFieldsHandOnTheirClosure) {
    capi::owned module = capi::check(PyModule_New("capitest"));
    capi::add_type(module.get(), "ClosureProbe", &ClosureProbeType, {.fields = closure_fields});
    capi::owned probe = capi::call(reinterpret_cast<PyObject*>(&ClosureProbeType));
    EXPECT_EQ(capi::to_int<long>(capi::getattr(probe.get(), "first").get()), 1);
    EXPECT_EQ(capi::to_int<long>(capi::getattr(probe.get(), "second").get()), 2);
}

struct Marked {
    PyObject_HEAD int marker;
};
PyObject* refusing_alloc(PyTypeObject*, Py_ssize_t) { return PyErr_NoMemory(); }
PyTypeObject MarkedType = {
    CAPI_TYPE_HEAD,
    .tp_name = "capitest.Marked",
    .tp_basicsize = sizeof(Marked),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = capi::new_zeroed<Marked>,
};
PyTypeObject UnallocatableType = {
    CAPI_TYPE_HEAD,
    .tp_name = "capitest.Unallocatable",
    .tp_basicsize = sizeof(Marked),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_alloc = refusing_alloc,
};

TEST(Type, NewInstanceIsSetUpBeforeItIsHandedOut) {
    ASSERT_EQ(PyType_Ready(&MarkedType), 0);  // idioms: by hand, readied without a module, for new_instance alone
    ASSERT_EQ(PyType_Ready(&UnallocatableType), 0);  // idioms: by hand, as the line above
    capi::owned made =
        capi::owned::steal(capi::new_instance<Marked>(&MarkedType, [](Marked* self) { self->marker = 7; }));
    ASSERT_TRUE(made);
    EXPECT_EQ(Py_TYPE(made.get()), &MarkedType);
    EXPECT_EQ(Py_REFCNT(made.get()), 1);
    EXPECT_EQ(reinterpret_cast<Marked*>(made.get())->marker, 7);

    capi::owned zeroed = capi::owned::steal(MarkedType.tp_new(&MarkedType, nullptr, nullptr));
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(reinterpret_cast<Marked*>(zeroed.get())->marker, 0);

    bool set_up = false;
    EXPECT_EQ(capi::new_instance<Marked>(&UnallocatableType, [&](Marked*) { set_up = true; }), nullptr);
    EXPECT_FALSE(set_up);
    EXPECT_EQ(error_text(), "MemoryError");
}

// A type with collector slots must carry the collector's flag, and the flag
// its traverse slot: add_type refuses either half alone while the module
// starts, and takes the whole.
struct Holder {
    PyObject_HEAD;
    PyObject* held;
};
constexpr PyObject* Holder::*const holder_references[] = {&Holder::held};
using holder_gc = capi::gc_fields<Holder, holder_references>;
PyObject* new_holder(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Holder>(type, holder_gc::set_none);
}
PyTypeObject UnflaggedHolderType = {
    CAPI_TYPE_HEAD,
    .tp_name = "capitest.UnflaggedHolder",
    .tp_basicsize = sizeof(Holder),
    .tp_dealloc = holder_gc::dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_traverse = holder_gc::traverse,
    .tp_clear = holder_gc::clear,
    .tp_new = new_holder,
};
PyTypeObject UntraversedHolderType = {
    CAPI_TYPE_HEAD,
    .tp_name = "capitest.UntraversedHolder",
    .tp_basicsize = sizeof(Holder),
    .tp_dealloc = holder_gc::dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_new = new_holder,
};
PyTypeObject HolderType = {
    CAPI_TYPE_HEAD,
    .tp_name = "capitest.Holder",
    .tp_basicsize = sizeof(Holder),
    .tp_dealloc = holder_gc::dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = holder_gc::traverse,
    .tp_clear = holder_gc::clear,
    .tp_new = new_holder,
};

TEST(Type, CollectorSlotsAndFlagGoTogether) {
    capi::owned module = capi::check(PyModule_New("capitest"));
    const struct {
        PyTypeObject* type;
        const char* error;
    } refused[] = {
        {&UnflaggedHolderType,
         "SystemError: type capitest.UnflaggedHolder has collector slots (tp_traverse, "
         "tp_clear) but not Py_TPFLAGS_HAVE_GC"},
        {&UntraversedHolderType,
         "SystemError: type capitest.UntraversedHolder has Py_TPFLAGS_HAVE_GC but no "
         "tp_traverse"},
    };
    for (const auto& c : refused) {
        EXPECT_THROW(capi::add_type(module.get(), "Refused", c.type), capi::python_error) << c.type->tp_name;
        EXPECT_EQ(error_text(), c.error);
    }
    capi::add_type(module.get(), "Holder", &HolderType);
    capi::owned holder = capi::call(reinterpret_cast<PyObject*>(&HolderType));
    capi::set_field(reinterpret_cast<Holder*>(holder.get())->held, holder.get());  // a cycle
    holder = capi::owned();
    EXPECT_GE(PyGC_Collect(), 1);
}

// A class's method table ends like every other table; one without its end
// is refused instead of read past.
PyObject* answer(PyObject*, PyObject*) noexcept { return PyInt_FromLong(42); }
PyMethodDef ended_methods[] = {{"answer", answer, METH_O, nullptr}, capi::end_of_methods};
PyMethodDef unended_methods[] = {{"answer", answer, METH_O, nullptr}};

TEST(PythonClass, MethodTablesEndWithTheMarker) {
    capi::owned cls = capi::make_class("capitest", "Ended", {}, nullptr, ended_methods);
    capi::owned instance = capi::call(cls.get());
    EXPECT_EQ(capi::to_int<long>(capi::call_method(instance.get(), "answer").get()), 42);
    EXPECT_THROW(capi::make_class("capitest", "Unended", {}, nullptr, unended_methods), capi::python_error);
    EXPECT_EQ(error_text(), "SystemError: the method table of class Unended is not ended by capi::end_of_methods");
    capi::owned bare = capi::make_class("capitest", "Bare", {}, nullptr);
    EXPECT_FALSE(capi::getattr_or_null(bare.get(), "answer"));
}

// A module's table and a type's table are checked the same way: the
// interpreter would export whatever follows an unended table.
void no_body(PyObject*) {}
// Held by sys.modules while the test reads it.
PyObject* module_named(const char* name) { return capi::dict_item(PyImport_GetModuleDict(), name).get(); }

TEST(Module, FunctionTablesEndWithTheMarker) {
    capi::init_module("capitest_unended", unended_methods, no_body);
    EXPECT_EQ(error_text(),
              "SystemError: the method table of module capitest_unended is not ended by capi::end_of_methods");
    EXPECT_EQ(module_named("capitest_unended"), nullptr);

    capi::init_module("capitest_ended", ended_methods, no_body);
    ASSERT_FALSE(PyErr_Occurred());
    PyObject* module = module_named("capitest_ended");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(capi::to_int<long>(capi::call_method(module, "answer", 1).get()), 42);
    PyObject *key, *value;
    Py_ssize_t pos = 0, functions_seen = 0;
    PyObject* globals = PyModule_GetDict(module);  // idioms: by hand, the namespace as the interpreter holds it
    while (PyDict_Next(globals, &pos, &key, &value)) functions_seen += PyCFunction_Check(value);
    EXPECT_EQ(functions_seen, 1);  // answer alone, nothing read past the table

    capi::init_module("capitest_bare", capi::no_functions, no_body);
    ASSERT_FALSE(PyErr_Occurred());
    EXPECT_NE(module_named("capitest_bare"), nullptr);

    capi::owned more = capi::check(PyModule_New("capitest_functions"));
    EXPECT_THROW(capi::add_functions(more.get(), "capitest_functions", unended_methods), capi::python_error);
    EXPECT_EQ(error_text(),
              "SystemError: the method table of module capitest_functions is not ended by capi::end_of_methods");
    capi::add_functions(more.get(), "capitest_functions", ended_methods);
    EXPECT_EQ(capi::to_int<long>(capi::call_method(more.get(), "answer", 1).get()), 42);
}

// An end before the last entry would hide every entry after it: `shout`
// would silently never be bound.  Refused by every taker of a table.
PyObject* shout(PyObject*, PyObject*) noexcept { return PyInt_FromLong(43); }
PyMethodDef early_ended_methods[] = {
    {"answer", answer, METH_O, nullptr}, capi::end_of_methods, {"shout", shout, METH_O, nullptr}, capi::end_of_methods};

TEST(Module, AnEndBeforeTheLastEntryIsRefused) {
    capi::init_module("capitest_early", early_ended_methods, no_body);
    EXPECT_EQ(error_text(),
              "SystemError: the method table of module capitest_early has capi::end_of_methods before shout");
    EXPECT_EQ(module_named("capitest_early"), nullptr);
    capi::owned more = capi::check(PyModule_New("capitest_early_functions"));
    EXPECT_THROW(capi::add_functions(more.get(), "capitest_early_functions", early_ended_methods), capi::python_error);
    EXPECT_EQ(error_text(),
              "SystemError: the method table of module capitest_early_functions has "
              "capi::end_of_methods before shout");
    EXPECT_THROW(capi::make_class("capitest", "EarlyEnded", {}, nullptr, early_ended_methods), capi::python_error);
    EXPECT_EQ(error_text(), "SystemError: the method table of class EarlyEnded has capi::end_of_methods before shout");
    // Ends that hide nothing are let through.
    PyMethodDef twice_ended[] = {{"answer", answer, METH_O, nullptr}, capi::end_of_methods, capi::end_of_methods};
    capi::add_functions(more.get(), "capitest_early_functions", twice_ended);
    EXPECT_EQ(capi::to_int<long>(capi::call_method(more.get(), "answer", 1).get()), 42);
}

PyTypeObject type_named(const char* name) {
    return {CAPI_TYPE_HEAD, .tp_name = name, .tp_basicsize = sizeof(PyObject), .tp_flags = Py_TPFLAGS_DEFAULT};
}
PyTypeObject UnendedMethodsType = type_named("capitest.UnendedMethods");
PyTypeObject HandSetMethodsType = [] {
    PyTypeObject type = type_named("capitest.HandSetMethods");
    type.tp_methods = ended_methods;  // idioms: by hand, the refused form
    return type;
}();
PyTypeObject EndedMethodsType = type_named("capitest.EndedMethods");

TEST(Type, MethodTablesAreHandedOverWhole) {
    capi::owned module = capi::check(PyModule_New("capitest"));
    EXPECT_THROW(capi::add_type(module.get(), "Refused", &UnendedMethodsType, {.methods = unended_methods}),
                 capi::python_error);
    EXPECT_EQ(error_text(),
              "SystemError: the method table of type capitest.UnendedMethods is not ended by capi::end_of_methods");
    EXPECT_THROW(capi::add_type(module.get(), "Refused", &HandSetMethodsType), capi::python_error);
    EXPECT_EQ(error_text(),
              "SystemError: type capitest.HandSetMethods sets tp_methods itself; its methods go to capi::add_type");

    capi::add_type(module.get(), "EndedMethods", &EndedMethodsType, {.methods = ended_methods});
    EXPECT_EQ(EndedMethodsType.tp_methods, ended_methods);
    EXPECT_TRUE(capi::getattr_or_null(reinterpret_cast<PyObject*>(&EndedMethodsType), "answer"));
    // A second import of the module finds its types ready.
    capi::add_type(module.get(), "EndedMethods", &EndedMethodsType, {.methods = ended_methods});
    EXPECT_FALSE(PyErr_Occurred());
}

PyTypeObject EarlyEndedType = type_named("capitest.EarlyEnded");

TEST(Type, AnEndBeforeTheLastMethodIsRefused) {
    capi::owned module = capi::check(PyModule_New("capitest"));
    EXPECT_THROW(capi::add_type(module.get(), "EarlyEnded", &EarlyEndedType, {.methods = early_ended_methods}),
                 capi::python_error);
    EXPECT_EQ(error_text(),
              "SystemError: the method table of type capitest.EarlyEnded has capi::end_of_methods before shout");
    EXPECT_EQ(EarlyEndedType.tp_methods, nullptr);
}

// The constructor's documentation is the type's own: the wrapper record it
// replaces is shared by every type's __init__.
int accept_init(PyObject*, PyObject*, PyObject*) noexcept { return 0; }
constexpr char documented_doc[] = "Makes a Documented.";
PyTypeObject DocumentedType = [] {
    PyTypeObject type = type_named("capitest.Documented");
    type.tp_init = accept_init;
    type.tp_new = PyType_GenericNew;
    return type;
}();
PyTypeObject UndocumentableType = type_named("capitest.Undocumentable");

TEST(Type, InitDocumentationIsTheTypesOwn) {
    const auto init_doc = [](PyTypeObject* type) {
        capi::owned doc = capi::attribute_path(reinterpret_cast<PyObject*>(type), "__init__.__doc__");
        return std::string(doc.is_none() ? "(none)" : PyString_AsString(doc.get()));
    };
    const std::string shared = init_doc(&PyBaseObject_Type);
    capi::owned module = capi::check(PyModule_New("capitest"));
    for (int import = 0; import < 2; import++) {
        capi::add_type(module.get(), "Documented", &DocumentedType, {.init_doc = documented_doc});
        EXPECT_EQ(init_doc(&DocumentedType), documented_doc);
    }
    EXPECT_EQ(init_doc(&PyBaseObject_Type), shared);
    EXPECT_THROW(capi::add_type(module.get(), "Undocumentable", &UndocumentableType, {.init_doc = documented_doc}),
                 capi::python_error);
    EXPECT_EQ(error_text(),
              "SystemError: type capitest.Undocumentable documents __init__ but has no tp_init of its own");
}

// `alias = name` in a class body: one object under two names, for a static
// type as for a class made at run time, whose special names fill its slots.
PyTypeObject AliasedType = [] {
    PyTypeObject type = type_named("capitest.Aliased");
    type.tp_new = PyType_GenericNew;
    return type;
}();

TEST(Type, AliasIsTheSameObject) {
    capi::owned module = capi::check(PyModule_New("capitest"));
    capi::add_type(module.get(), "Aliased", &AliasedType, {.methods = ended_methods});
    capi::add_alias(&AliasedType, "reply", "answer");
    EXPECT_EQ(capi::dict_item(AliasedType.tp_dict, "reply").get(),
              capi::dict_item(AliasedType.tp_dict, "answer").get());
    capi::owned instance = capi::call(reinterpret_cast<PyObject*>(&AliasedType));
    EXPECT_EQ(capi::to_int<long>(capi::call_method(instance.get(), "reply", 1).get()), 42);
    EXPECT_THROW(capi::add_alias(&AliasedType, "other", "no_such_method"), capi::python_error);
    EXPECT_EQ(error_text(),
              "SystemError: type capitest.Aliased has no attribute no_such_method of its own to bind as other");

    capi::owned cls = capi::make_class("capitest", "AliasedClass", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)},
                                       nullptr, ended_methods);
    capi::add_alias(reinterpret_cast<PyTypeObject*>(cls.get()), "__len__", "answer");
    capi::owned object = capi::call(cls.get());
    EXPECT_EQ(capi::length(object.get()), 42);
}

TEST(Pickle, RefusalsShareTheirWording) {
    static constexpr capi::pickle_refusal fields = capi::unconvertible("self.a,self.b");
    EXPECT_STREQ(fields.text, "self.a,self.b cannot be converted to a Python object for pickling");
    EXPECT_STREQ(capi::native_constructor().text, "no default __reduce__ due to non-trivial __cinit__");
    PyMethodDef reduce = capi::refuse_reduce<fields>();
    EXPECT_STREQ(reduce.ml_name, "__reduce_cython__");
    EXPECT_EQ(reduce.ml_meth(nullptr, nullptr), nullptr);
    EXPECT_EQ(error_text(), "TypeError: " + std::string(fields.text));
}

// An entry's type is part of its declaration: publishing or importing a
// function of another type does not compile, a noexcept one may be published.
template <class Entry, class F>
concept publishable = requires(PyObject* module, const Entry& entry, F* function) {
    capi::publish(module, entry, function);
};
template <class Entry, class F>
concept importable = requires(const Entry& entry, F*& function) {
    capi::import_function(entry, function);
};
using two_ints = capi::published_function<int(int, int)>;
static_assert(publishable<two_ints, int(int, int)>);
static_assert(publishable<two_ints, int(int, int) noexcept>);
static_assert(!publishable<two_ints, int(int)>);
static_assert(!publishable<two_ints, long(int, int)>);
static_assert(importable<two_ints, int(int, int)>);
static_assert(!importable<two_ints, int(int, long)>);
static_assert(!publishable<capi::published_variable<int>, long>);

// A dotted path from a module's globals: the first name is a global or a
// built-in, the rest attributes; a missing one raises as script code would.
TEST(Module, LookupFollowsADottedPathFromTheGlobals) {
    capi::owned os = capi::import_module("os");
    capi::module_handle handle;
    handle.bind(os.get());
    EXPECT_EQ(handle.lookup("path.join").get(), capi::attribute_path(os.get(), "path.join").get());
    EXPECT_EQ(handle.lookup("sep").get(), capi::getattr(os.get(), "sep").get());
    EXPECT_EQ(handle.lookup("len").get(), capi::builtin("len").get());
    EXPECT_STREQ(PyString_AsString(handle.lookup("len.__name__").get()), "len");
    EXPECT_THROW(handle.lookup("no_such_name.join"), capi::python_error);
    EXPECT_EQ(error_text(), "NameError: name 'no_such_name' is not defined");
    EXPECT_THROW(handle.lookup("path.no_such_name"), capi::python_error);
    EXPECT_EQ(error_text(), "AttributeError: 'module' object has no attribute 'no_such_name'");
}

// A module's import statement calls the built-in __import__ as it is when it
// runs, as the modules' compiled code does, with the module's namespace.
TEST(Module, ImportRelativeCallsTheBuiltinImport) {
    capi::owned builtins = capi::import_module("__builtin__");
    capi::owned real = capi::getattr(builtins.get(), "__import__");
    capi::owned recorder = capi::check(PyDict_New());
    capi::owned result =
        capi::check(PyRun_String("calls = []\n"
                                 "def hook(name, globals=None, locals=None, fromlist=None, level=-1):\n"
                                 "    calls.append((name, globals, locals, fromlist, level))\n"
                                 "    return real(name, globals, locals, fromlist, level)\n",
                                 Py_file_input, recorder.get(), recorder.get()));
    capi::set_item(recorder.get(), capi::py_str("real").get(), real.get());
    capi::set_item(recorder.get(), capi::py_str("__builtins__").get(), builtins.get());
    capi::owned hook = capi::subscript(recorder.get(), capi::py_str("hook").get());
    capi::owned os = capi::import_module("os");
    capi::setattr(builtins.get(), "__import__", hook.get());
    capi::owned path, names = capi::list_of("join");
    try {
        path = capi::import_relative(os.get(), "posixpath", names.get());
        capi::import_relative(os.get(), "sys");
    } catch (const capi::python_error&) {
        ADD_FAILURE() << error_text();
    }
    capi::setattr(builtins.get(), "__import__", real.get());
    EXPECT_EQ(path.get(), capi::import_module("posixpath").get());
    capi::owned calls = capi::subscript(recorder.get(), capi::py_str("calls").get());
    ASSERT_EQ(capi::length(calls.get()), 2);
    for (Py_ssize_t i = 0; i < 2; i++) {
        auto [name, globals, locals, fromlist, level] = capi::unpack<5>(capi::item(calls.get(), i).get());
        EXPECT_STREQ(PyString_AsString(name.get()), i == 0 ? "posixpath" : "sys");
        EXPECT_EQ(globals.get(),
                  PyModule_GetDict(os.get()));  // idioms: by hand, the namespace as the interpreter holds it
        EXPECT_TRUE(PyDict_CheckExact(locals.get()) && PyDict_Size(locals.get()) == 0);
        if (i == 0) {
            EXPECT_EQ(fromlist.get(), names.get());
        } else {
            EXPECT_TRUE(PyList_CheckExact(fromlist.get()) && PyList_GET_SIZE(fromlist.get()) == 0);
        }
        EXPECT_EQ(capi::to_int<long>(level.get()), -1);
    }
}

// A module global bound back while a failure unwinds: the failure stays the
// one pending.
TEST(Module, RestoreGlobalKeepsThePendingError) {
    capi::owned module = capi::check(PyModule_New("capitest_restored"));
    capi::module_handle handle;
    handle.bind(module.get());
    capi::owned name = capi::py_str("sizing");
    PyErr_SetString(PyExc_ValueError, "unwinding");
    handle.restore_global(name.get(), Py_True);
    EXPECT_EQ(error_text(), "ValueError: unwinding");
    EXPECT_EQ(handle.global(name.get()).get(), Py_True);
}

// A native module's built-ins are the interpreter's built-in module, which
// source text run in its namespace finds.
TEST(Module, BindBuiltinsBindsTheModule) {
    capi::owned module = capi::check(PyModule_New("capitest_builtins"));
    capi::bind_builtins(module.get());
    capi::owned builtins = capi::import_module("__builtin__");
    EXPECT_EQ(capi::getattr(module.get(), "__builtins__").get(), builtins.get());
    capi::module_handle handle;
    handle.bind(module.get());
    capi::owned three = capi::check(PyRun_String("len('abc')", Py_eval_input, handle.globals(), handle.globals()));
    EXPECT_EQ(capi::to_int<long>(three.get()), 3);
}

TEST(Module, ImportAttemptsKeepTheFirstFailure) {
    constexpr capi::published_function<int(int)> missing_module{"_no_such_module_", "f", "int (int)"};
    constexpr capi::published_function<int(int)> missing_entry{"sys", "f", "int (int)"};
    int (*f)(int) = nullptr;
    {
        capi::import_attempts attempts;
        EXPECT_TRUE(attempts.attempt([] {}));
        EXPECT_FALSE(attempts.import_function(missing_module, f));
        EXPECT_FALSE(PyErr_Occurred());
        EXPECT_FALSE(attempts.import_function(missing_entry, f));
        EXPECT_FALSE(PyErr_Occurred());
        EXPECT_THROW(attempts.raise_first(), capi::python_error);
        EXPECT_EQ(error_text(), "ImportError: No module named _no_such_module_");
        attempts.raise_first();  // nothing is kept once raised
    }
    {
        capi::import_attempts attempts;
        EXPECT_FALSE(attempts.import_function(missing_module, f));
    }  // dropped unraised
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(f, nullptr);
}

// ------------------------------------------------------------ thread locks

using test_support::signal;

// A wait for another thread's work counts as a wait for that thread: a
// cycle through it is closed by neither wait.  Each thread lets go of the
// interpreter lock only where it waits, and lists its wait before it does,
// so the other sees the wait once it has the interpreter lock back.
TEST(ThreadLock, WaitsForWorkAreSeenByTheCycleCheck) {
    PyEval_InitThreads();
    capi::thread_lock turn{}, work{};
    capi::take_for_work(work);
    EXPECT_FALSE(capi::waiting_for(work)) << "this thread's own work";
    capi::give(work);
    EXPECT_TRUE(capi::waiting_for(work)) << "work nobody does yet";

    // The worker waits for the turn first: this thread's wait for the work
    // is not entered, and the worker takes the turn once it is given.
    capi::take(turn);
    signal started;
    bool took = false;
    std::thread worker([&] {
        capi::take_for_work(work);
        const capi::with_gil locked;
        started.raise();
        const capi::thread_hold held(turn, "held here", "cycle");
        took = true;
        capi::give(work);
    });
    {
        const capi::without_gil unlocked;
        started.wait();
    }
    EXPECT_FALSE(capi::waiting_for(work));
    capi::give(turn);
    {
        const capi::without_gil unlocked;
        worker.join();
    }
    EXPECT_TRUE(took);

    // This thread waits for the work first: the worker's wait for the turn
    // is refused at once, and a second listing of the same wait is that wait.
    capi::take(turn);
    signal working, go;
    std::string refusal;
    worker = std::thread([&] {
        capi::take_for_work(work);
        working.raise();
        go.wait();
        const capi::with_gil locked;
        try {
            const capi::thread_hold held(turn, "held here", "cycle");
        } catch (const capi::python_error&) {
            refusal = error_text();
        }
        capi::give(work);
    });
    {
        const capi::without_gil unlocked;
        working.wait();
    }
    {
        const capi::waiting_for waiting(work);
        EXPECT_TRUE(waiting);
        EXPECT_TRUE(capi::waiting_for(work));
        go.raise();
        const capi::without_gil unlocked;
        worker.join();
    }
    EXPECT_EQ(refusal, "RuntimeError: cycle");
    capi::give(turn);
}

}  // namespace
