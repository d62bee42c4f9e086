// Property functions called directly on a cache and its slot priorities:
// what a failing compound leaves written, how priorities decide, and what
// the writes do to reference counts.
#include "tavik/styledata/property_module.h"
#include "tests/embedded.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace tavik::styledata;
using capi::owned;

class Interpreter : public ::testing::Environment {
public:
    void SetUp() override {
        if (!Py_IsInitialized()) embedded::start();
        for (const char* name : {"tavik.easy", "tavik.game", "tavik.styledata.style_functions",
                                 "tavik.styledata.style_hover_functions", "tavik.styledata.style_activate_functions"})
            Py_XDECREF(embedded::import(name));
        // The colour conversion these tests rely on: tuples only.
        PyRun_SimpleString(
            "import tavik.easy\n"
            "def color(value):\n"
            "    if not isinstance(value, tuple): raise ValueError('not a colour')\n"
            "    return value\n"
            "tavik.easy.color = color\n");
    }
};
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

constexpr int position(std::string_view name) {
    for (int i = 0; i < property_row_count; i++)
        if (name == property_rows[i].name) return i;
    return -1;
}

constexpr int slot(int block, std::string_view base) { return block * 96 + position(base); }

struct Cache {
    PyObject* slots[576] = {};
    int priorities[576] = {};
    ~Cache() {
        for (PyObject* p : slots) Py_XDECREF(p);
    }
};

owned number(long v) { return capi::py_int(v); }
owned pair(long a, long b) { return capi::make_tuple({number(a).get(), number(b).get()}); }

std::string error_name() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    std::string name = type ? PyExceptionClass_Name(type) : "";
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return name.substr(name.rfind('.') + 1);
}

long int_at(const Cache& c, int i) { return c.slots[i] ? PyInt_AsLong(c.slots[i]) : -1; }

constexpr auto& plain = style_functions_module;

TEST(PropertyFunction, FailingCompoundKeepsEarlierTargets) {
    Cache c;
    owned value = pair(10, 20);
    EXPECT_EQ((property_writer<plain, position("area")>(c.slots, c.priorities, 1, value.get())), -1);
    EXPECT_EQ(error_name(), "IndexError");
    for (int block = 0; block < 6; block++) {
        EXPECT_EQ(int_at(c, slot(block, "xpos")), 10);
        EXPECT_EQ(int_at(c, slot(block, "ypos")), 20);
        EXPECT_EQ(c.slots[slot(block, "xfill")], Py_True);
        EXPECT_NE(c.slots[slot(block, "xanchor")], nullptr);
        EXPECT_EQ(c.priorities[slot(block, "xpos")], 1);
        EXPECT_EQ(c.slots[slot(block, "xmaximum")], nullptr);
        EXPECT_EQ(c.priorities[slot(block, "yminimum")], 0);
    }
}

TEST(PropertyFunction, FailingConversionWritesNothing) {
    Cache c;
    owned value = capi::py_str("not a colour");
    EXPECT_EQ((property_writer<plain, position("color")>(c.slots, c.priorities, 1, value.get())), -1);
    PyErr_Clear();
    for (int block = 0; block < 6; block++) EXPECT_EQ(c.slots[slot(block, "color")], nullptr);
}

TEST(PropertyFunction, ComponentBeatsCompoundInEitherOrder) {
    owned five = number(5), both = pair(10, 20);
    for (bool component_first : {true, false}) {
        Cache c;
        auto component = [&] { property_writer<plain, position("xpos")>(c.slots, c.priorities, 1, five.get()); };
        auto compound = [&] { property_writer<plain, position("pos")>(c.slots, c.priorities, 1, both.get()); };
        if (component_first) {
            component();
            compound();
        } else {
            compound();
            component();
        }
        for (int block = 0; block < 6; block++) {
            EXPECT_EQ(int_at(c, slot(block, "xpos")), 5);
            EXPECT_EQ(c.priorities[slot(block, "xpos")], 2);
            EXPECT_EQ(int_at(c, slot(block, "ypos")), 20);
            EXPECT_EQ(c.priorities[slot(block, "ypos")], 1);
        }
    }
}

TEST(PropertyFunction, EachStateDecidedAlone) {
    Cache c;
    c.priorities[slot(5, "xpos")] = 9;
    owned both = pair(10, 20);
    property_writer<plain, position("pos")>(c.slots, c.priorities, 1, both.get());
    EXPECT_EQ(c.slots[slot(5, "xpos")], nullptr);
    EXPECT_EQ(c.priorities[slot(5, "xpos")], 9);
    for (int block = 0; block < 5; block++) EXPECT_EQ(int_at(c, slot(block, "xpos")), 10);
    for (int block = 0; block < 6; block++) EXPECT_EQ(int_at(c, slot(block, "ypos")), 20);
}

TEST(PropertyFunction, StatePairModuleWritesItsTwoBlocks) {
    Cache c;
    owned seven = number(7);
    property_writer<style_hover_functions_module, position("xpos")>(c.slots, c.priorities, 9, seven.get());
    for (int block = 0; block < 6; block++) {
        bool written = block == 2 || block == 5;
        EXPECT_EQ(int_at(c, slot(block, "xpos")), written ? 7 : -1);
        EXPECT_EQ(c.priorities[slot(block, "xpos")], written ? 12 : 0);
    }
}

TEST(PropertyFunction, ReferencesHeldOncePerSlot) {
    Cache c;
    owned value = capi::check(PyList_New(0));
    const Py_ssize_t before = Py_REFCNT(value.get());
    property_writer<plain, position("font")>(c.slots, c.priorities, 1, value.get());
    EXPECT_EQ(Py_REFCNT(value.get()), before + 6);
    owned other = number(3);
    property_writer<plain, position("font")>(c.slots, c.priorities, 1, other.get());  // equal priority: replaces
    EXPECT_EQ(Py_REFCNT(value.get()), before);
    EXPECT_EQ(int_at(c, slot(0, "font")), 3);
}

TEST(PropertyFunction, ActivateModuleLeavesTheCache) {
    Cache c;
    owned both = pair(1, 2), one = capi::make_tuple({number(1).get()});
    EXPECT_EQ((property_writer<style_activate_functions_module, position("pos")>(c.slots, c.priorities, 1, both.get())), 0);
    EXPECT_EQ((property_writer<style_activate_functions_module, position("offset")>(c.slots, c.priorities, 1, one.get())), -1);
    EXPECT_EQ(error_name(), "IndexError");
    EXPECT_EQ((property_writer<style_activate_functions_module, position("font")>(c.slots, c.priorities, 1, both.get())), 0);
    for (int i = 0; i < 576; i++) {
        EXPECT_EQ(c.slots[i], nullptr);
        EXPECT_EQ(c.priorities[i], 0);
    }
}

TEST(AssignPrefixed, LosingWriteReadsNothingAndNoneIsStored) {
    Cache c;
    const auto names = tavik::style::make_duplication_names();
    owned prefix = capi::py_str("hover_");
    c.priorities[200] = 5;
    owned no_attributes = number(1);  // reading _duplicatable would fail
    tavik::style::assign_prefixed(200, c.slots, c.priorities, 4, no_attributes.get(), prefix.get(), names);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(c.slots[200], nullptr);
    tavik::style::assign_prefixed(200, c.slots, c.priorities, 5, Py_None, prefix.get(), names);
    EXPECT_EQ(c.slots[200], Py_None);
    EXPECT_EQ(c.priorities[200], 5);
}

}  // namespace
