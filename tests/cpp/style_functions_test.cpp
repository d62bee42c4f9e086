// Property functions called directly on a cache and its slot priorities:
// what each module registers, the blocks and priority of every function,
// what a failing compound leaves written, how priorities decide, and what
// the writes do to reference counts.
#include "tavik/styledata/property_module.h"
#include "tests/embedded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tavik::styledata;
using capi::owned;

// What each module registered, in order, by module prefix: the modules are
// imported against a tavik.style whose entry records before it registers.
struct registration {
    std::string name;
    tavik::style::property_function* function;
};
std::map<std::string, std::vector<registration>> registrations;
// record() files each registration under this value, so it has to be set before each import.
std::string importing;  // the prefix of the module being imported
tavik::style::register_property_function_type* register_for_real;

// Notes the registration and then passes it on, so the real tavik.style ends up knowing the
// properties as well. The signature must match the published entry, because modules call it
// through a capsule.
void record(PyObject* name, tavik::style::property_function* function) {
    registrations[importing].push_back({PyString_AsString(name), function});
    register_for_real(name, function);
}

constexpr const char* prefixes[] = {"",
                                    "selected_",
                                    "activate_",
                                    "insensitive_",
                                    "idle_",
                                    "hover_",
                                    "selected_insensitive_",
                                    "selected_idle_",
                                    "selected_hover_",
                                    "selected_activate_"};

// Runs once before the first test. It brings up Python, imports the ten property modules through
// the recorder and replaces the colour conversion; the tests below rely on all three.
class Interpreter : public ::testing::Environment {
public:
    void SetUp() override {
        if (!Py_IsInitialized()) embedded::start();
        for (const char* name : {"tavik.easy", "tavik.game", "tavik.style"}) Py_XDECREF(embedded::import(name));
        // Has to happen before the property modules are imported, because record() calls through
        // this pointer.
        capi::import_function(tavik::style::published::register_property_function, register_for_real);
        // The capsule carries the published entry's signature string, so importing modules accept
        // the recorder as the real function.
        owned recorder = capi::capsule(reinterpret_cast<void*>(&record),
                                       tavik::style::published::register_property_function.signature, nullptr);
        capi::set_dict_item(embedded::module_globals("__main__"), "recorder", recorder.get());
        PyRun_SimpleString(
            "import sys, types, tavik.style\n"
            "recording = types.ModuleType('tavik.style')\n"
            "recording.StyleCore = tavik.style.StyleCore\n"
            "recording.__pyx_capi__ = {'register_property_function': recorder}\n");
        for (const char* prefix : prefixes) {
            importing = prefix;
            std::string module = std::string("tavik.styledata.style_") + prefix + "functions";
            // The substitute is in sys.modules only while the property module is imported and
            // binds its entry. The real module is put back straight after, before the result is
            // even checked.
            PyRun_SimpleString("sys.modules['tavik.style'] = recording\n");
            PyObject* imported = PyImport_ImportModule(module.c_str());  // idioms: by hand, printed and fatal
            PyRun_SimpleString("sys.modules['tavik.style'] = tavik.style\n");
            if (!imported) {
                capi::print_exception();
                // No test can run without these modules, so the process stops here instead of
                // failing later on empty registrations.
                std::exit(1);
            }
            Py_DECREF(imported);
        }
        // The colour conversion these tests rely on: tuples only.
        PyRun_SimpleString(
            "import tavik.easy\n"
            "def color(value):\n"
            "    if not isinstance(value, tuple): raise ValueError('not a colour')\n"
            "    return value\n"
            "tavik.easy.color = color\n");
    }
};
// Registers the environment during static initialisation, before main runs the tests. GoogleTest
// takes ownership and deletes it.
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Being constexpr, it can supply the template argument of property_writer. A name that is not in
// the table gives -1.
constexpr int position(std::string_view name) {
    for (int i = 0; i < property_row_count; i++)
        if (name == property_rows[i].name) return i;
    return -1;
}

// The cache is six state blocks of 96 slots, so slot(5, "xpos") is 480 plus the position of xpos.
// The name must be among the first 96 rows; a later one would land in another block.
constexpr int slot(int block, std::string_view base) { return block * 96 + position(base); }

// Six blocks of 96 make 576 slots. The cache owns one reference for each filled slot and releases
// them at the end; an empty slot is null with priority 0.
struct Cache {
    PyObject* slots[576] = {};
    int priorities[576] = {};
    ~Cache() {
        for (PyObject* p : slots) Py_XDECREF(p);
    }
};

owned number(long v) { return capi::py_int(v); }
owned pair(long a, long b) { return capi::tuple_of(number(a).get(), number(b).get()); }

std::string error_name() {
    capi::fetched_exception error;
    std::string name = error.type() != Py_None ? PyExceptionClass_Name(error.type()) : "";
    // Cuts a qualified name down to the class name. Without a dot, npos + 1 wraps to 0 and the
    // whole name is kept; with no exception the result is empty.
    return name.substr(name.rfind('.') + 1);
}

// Returns -1 for an empty slot, so tests must not store -1 as a value.
long int_at(const Cache& c, int i) { return c.slots[i] ? capi::to_int<long>(c.slots[i]) : -1; }

constexpr auto& plain = style_functions_module;

TEST(PropertyFunction, FailingCompoundKeepsEarlierTargets) {
    Cache c;
    owned value = pair(10, 20);
    // The compound wants more than two elements, so it fails after using 10 and 20. All six blocks
    // hold the early targets, which shows that a target goes to every block before the next
    // element is read.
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
    // A pending exception would otherwise leak into later Python calls.
    PyErr_Clear();  // idioms: by hand, the failure the return value showed
    for (int block = 0; block < 6; block++) EXPECT_EQ(c.slots[slot(block, "color")], nullptr);
}

TEST(PropertyFunction, ComponentBeatsCompoundInEitherOrder) {
    owned five = number(5), both = pair(10, 20);
    for (bool component_first : {true, false}) {
        // A fresh cache for each order, so the second pass cannot lean on what the first one
        // wrote.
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
            // A component set by its own name gets one step more: 1 + 1 = 2 against the compound's
            // 1. The compound therefore loses xpos in both orders but still sets ypos.
            EXPECT_EQ(c.priorities[slot(block, "xpos")], 2);
            EXPECT_EQ(int_at(c, slot(block, "ypos")), 20);
            EXPECT_EQ(c.priorities[slot(block, "ypos")], 1);
        }
    }
}

TEST(PropertyFunction, EachStateDecidedAlone) {
    Cache c;
    // Only the priority is preset, with the slot left empty, so a skipped write shows as a null.
    // The compound at priority 1 loses in block 5 and wins in the other five.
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
        // 9 as passed, plus 2 for the hover prefix, plus 1 for a component set by name, makes 12.
        EXPECT_EQ(c.priorities[slot(block, "xpos")], written ? 12 : 0);
    }
}

TEST(PropertyFunction, ReferencesHeldOncePerSlot) {
    Cache c;
    // A new list has a reference count nobody else changes, unlike a small integer, which CPython
    // shares.
    owned value = capi::check(PyList_New(0));
    const Py_ssize_t before = Py_REFCNT(value.get());
    property_writer<plain, position("font")>(c.slots, c.priorities, 1, value.get());
    // One reference for each of the six blocks.
    EXPECT_EQ(Py_REFCNT(value.get()), before + 6);
    owned other = number(3);
    property_writer<plain, position("font")>(c.slots, c.priorities, 1, other.get());  // equal priority: replaces
    // Replacing a value must release the old one in each block, which brings the count back to
    // where it started.
    EXPECT_EQ(Py_REFCNT(value.get()), before);
    EXPECT_EQ(int_at(c, slot(0, "font")), 3);
}

TEST(PropertyFunction, ActivateModuleLeavesTheCache) {
    Cache c;
    owned both = pair(1, 2), one = capi::tuple_of(number(1).get());
    EXPECT_EQ((property_writer<style_activate_functions_module, position("pos")>(c.slots, c.priorities, 1, both.get())),
              0);
    // With no block to write, the elements are still read, so a tuple that is too short fails just
    // as in the other modules.
    EXPECT_EQ(
        (property_writer<style_activate_functions_module, position("offset")>(c.slots, c.priorities, 1, one.get())),
        -1);
    EXPECT_EQ(error_name(), "IndexError");
    EXPECT_EQ(
        (property_writer<style_activate_functions_module, position("font")>(c.slots, c.priorities, 1, both.get())), 0);
    for (int i = 0; i < 576; i++) {
        EXPECT_EQ(c.slots[i], nullptr);
        EXPECT_EQ(c.priorities[i], 0);
    }
}

TEST(Registration, EachModuleRegistersTheCatalogueBehindItsPrefix) {
    // Checked first because indexing the map below would quietly add an empty entry for a missing
    // prefix.
    ASSERT_EQ(registrations.size(), std::size(prefixes));
    for (const char* prefix : prefixes) {
        const auto& made = registrations[prefix];
        ASSERT_EQ(made.size(), std::size_t(property_row_count)) << prefix;
        for (int i = 0; i < property_row_count; i++)
            EXPECT_EQ(made[i].name, std::string(prefix) + property_rows[i].name);
    }
}

// Writes slot 0 with a recognisable number, ignoring the value and the existing priority. The
// template argument gives two functions of the same type whose results can be told apart.
template <long Marker>
int mark_first_slot(PyObject** cache, int* slot_priorities, int priority, PyObject*) {
    // The cache owns the old reference, so it is dropped before the slot is overwritten.
    Py_XDECREF(cache[0]);
    cache[0] = PyInt_FromLong(Marker);
    slot_priorities[0] = priority;
    return 0;
}

TEST(Registration, ALaterFunctionOfTheSameNameReplacesTheEarlier) {
    owned name = capi::py_str("registered_twice");
    register_for_real(name.get(), &mark_first_slot<1>);
    register_for_real(name.get(), &mark_first_slot<2>);
    PyObject* main = embedded::module_globals("__main__");
    owned read = capi::check(
        PyRun_String("__import__('tavik.style').style.StyleCore(None, {'registered_twice': 0})._get_unoffset(0)",
                     Py_eval_input, main, main));
    // The style sets the property once and reads slot 0 back; 2 means that the second registration
    // is the one called.
    EXPECT_EQ(capi::to_int<long>(read.get()), 2);
}

// The conversions made identities for the length of a test.
class IdentityConversions {
public:
    // Saves each owner, name and current value in _saved first and only then replaces them, so the
    // destructor can restore exactly what was there. Entries that are None in sys.modules are
    // skipped.
    IdentityConversions() {
        PyRun_SimpleString(
            "import sys, tavik.easy\n"
            "_saved = [(tavik.easy, n, getattr(tavik.easy, n)) for n in ('color', 'displayable_or_none')]\n"
            "for _m in [m for n, m in sys.modules.items() if n.startswith('tavik.styledata.style_') and m]:\n"
            "    _saved += [(_m, n, getattr(_m, n)) for n in\n"
            "               ('none_is_null', 'expand_focus_mask', 'expand_outlines', 'expand_anchor')]\n"
            "for _owner, _name, _ in _saved: setattr(_owner, _name, lambda v: v)\n");
    }
    // Runs on each way out of the test, including the early return of a failed ASSERT, so later
    // tests get the real conversions back.
    ~IdentityConversions() {
        PyRun_SimpleString("for _owner, _name, _value in _saved: setattr(_owner, _name, _value)\n");
    }
};

TEST(PropertyFunction, EveryFunctionWritesItsModuleBlocksAtItsPriority) {
    // Each module: its prefix priority and the state blocks it writes.
    struct module_case {
        const char* prefix;
        int priority;
        std::vector<int> blocks;
    };
    // Blocks 0 to 2 are insensitive, idle and hover, and 3 to 5 the same states when selected. A
    // state prefix adds 2 and selected_ adds 4, so both together give 6. The activate modules
    // write no block.
    const module_case modules[] = {
        {"", 0, {5, 4, 3, 1, 2, 0}},   {"selected_", 4, {5, 4, 3}}, {"insensitive_", 2, {0, 3}},
        {"idle_", 2, {1, 4}},          {"hover_", 2, {2, 5}},       {"selected_insensitive_", 6, {3}},
        {"selected_idle_", 6, {4}},    {"selected_hover_", 6, {5}}, {"activate_", 0, {}},
        {"selected_activate_", 0, {}},
    };
    // One step more when set by their own name.
    const std::set<std::string> components = {
        "yanchor",     "xpos",     "bottom_margin", "xanchor",      "bottom_padding", "xfill",   "right_margin",
        "top_padding", "xmaximum", "top_margin",    "ypos",         "left_margin",    "yoffset", "xminimum",
        "yminimum",    "ymaximum", "right_padding", "left_padding", "xoffset",        "yfill"};
    // Must live until the loops end, since the functions look the conversions up while they run.
    IdentityConversions identities;
    // Four elements for the compounds, and plain for the prefixed writes.
    PyRun_SimpleString("class _Plain(tuple): _duplicatable = False\n_value = _Plain((None,) * 4)\n");
    owned value = capi::dict_item(embedded::module_globals("__main__"), "_value");
    for (const module_case& m : modules) {
        const auto& made = registrations[m.prefix];
        ASSERT_EQ(made.size(), std::size_t(property_row_count));
        for (int i = 0; i < property_row_count; i++) {
            const std::string name = made[i].name.substr(std::strlen(m.prefix));
            // For selected_hover_xpos this is 9 + 6 + 1 = 16. Rows from 96 on get no extra step.
            const int expected = 9 + m.priority + (i < 96 && components.count(name));
            Cache c;
            ASSERT_EQ(made[i].function(c.slots, c.priorities, 9, value.get()), 0) << made[i].name;
            int written = 0;
            // This slot is a flat index and hides the slot() function above: dividing by 96 gives
            // the block, and the remainder gives the property's position.
            for (int slot = 0; slot < 576; slot++) {
                if (!c.slots[slot]) {
                    EXPECT_EQ(c.priorities[slot], 0) << made[i].name;
                    continue;
                }
                written++;
                EXPECT_NE(std::find(m.blocks.begin(), m.blocks.end(), slot / 96), m.blocks.end()) << made[i].name;
                EXPECT_EQ(c.priorities[slot], expected) << made[i].name << " slot " << slot;
                if (i < 96) {
                    // The first 96 rows are single properties, each writing its own position;
                    // later rows may reach several positions, so only their blocks and priority
                    // are checked.
                    EXPECT_EQ(slot % 96, i) << made[i].name;
                }
            }
            if (i < 96) {
                EXPECT_EQ(written, int(m.blocks.size())) << made[i].name;
            }
            if (name == "enable_hover") {
                // Accepted and reported as a success, but it touches no slot in any module.
                EXPECT_EQ(written, 0);
            }
        }
    }
}

TEST(AssignPrefixed, LosingWriteReadsNothingAndNoneIsStored) {
    Cache c;
    const auto names = tavik::style::make_duplication_names();
    owned prefix = capi::py_str("hover_");
    c.priorities[200] = 5;
    owned no_attributes = number(1);  // reading _duplicatable would fail
    // Priority 4 loses to the 5 already there, and that must be decided before the value is looked
    // at; the check for a pending error proves it.
    tavik::style::assign_prefixed(200, c.slots, c.priorities, 4, no_attributes.get(), prefix.get(), names);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(c.slots[200], nullptr);
    // An equal priority is enough to write. None is stored as an object of its own, distinct from
    // the null of an empty slot.
    tavik::style::assign_prefixed(200, c.slots, c.priorities, 5, Py_None, prefix.get(), names);
    EXPECT_EQ(c.slots[200], Py_None);
    EXPECT_EQ(c.priorities[200], 5);
}

}  // namespace
