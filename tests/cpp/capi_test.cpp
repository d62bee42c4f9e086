// C-level tests of the shared C API layer, against an embedded interpreter.
#include "capi/capi.h"
#include "capi/md5.h"
#include "tests/embedded.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class Interpreter : public ::testing::Environment {
public:
    void SetUp() override { embedded::start(); }
};
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

std::string error_text() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    std::string text = PyExceptionClass_Name(type);
    text = text.substr(text.rfind('.') + 1);
    PyObject* s = value ? PyObject_Str(value) : nullptr;
    if (s && PyString_GET_SIZE(s)) text += std::string(": ") + PyString_AsString(s);
    Py_XDECREF(s);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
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
        EXPECT_FALSE(b);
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

TEST(Convert, SaturatesFloats) {
    EXPECT_EQ(capi::saturate<std::uint8_t>(300.0), 255);
    EXPECT_EQ(capi::saturate<std::uint8_t>(-3.0), 0);
    EXPECT_EQ(capi::saturate<int>(1e20), 2147483647);
    EXPECT_EQ(capi::saturate<int>(-1e20), -2147483647 - 1);
    EXPECT_EQ(capi::saturate<int>(-1.9), -1);
}

}  // namespace
