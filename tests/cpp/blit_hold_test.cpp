// The process-wide blit hold: a surface freed, or given a colour key or an
// alpha, while another thread's blit holds it waits for that blit to end,
// since each rewrites blit maps the blit may be using.
//
// The other thread holds it as a blit does (the hold taken, the interpreter
// lock let go) until this thread has the interpreter lock back; then it asks
// for the interpreter lock itself.  This thread lets that go only where it
// waits for the hold, or once its call is over: what the other thread sees
// when it gets it says which, with no clock and no sampling.
#include "src/gorble_sdl2/surface.h"

#include "capi/capi.h"
#include "tests/embedded.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

class Interpreter : public ::testing::Environment {
public:
    void SetUp() override {
        embedded::start();
        PyEval_InitThreads();  // the other thread takes the interpreter lock
    }
};
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// A flag one thread raises and another waits for.
class signal {
public:
    void raise() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Runs `call` on this thread while another thread holds the blit hold as
// its blit does; whether `call` had returned when that thread, still
// holding, next got the interpreter lock.
bool returned_under_another_blit(const std::function<void()>& call) {
    signal holding, back;
    bool returned = false, seen_returned = true;
    std::thread blitter([&] {
        const capi::with_gil locked;
        const capi::thread_hold blitting(gorble_sdl2::blit_state());
        {
            const capi::without_gil unlocked;
            holding.raise();
            back.wait();
        }
        seen_returned = returned;
    });
    {
        const capi::without_gil unlocked;
        holding.wait();
    }
    back.raise();
    call();  // C calls only: no bytecode, which could let the lock go by itself
    returned = true;
    {
        const capi::without_gil unlocked;
        blitter.join();
    }
    return seen_returned;
}

PyObject* globals() { return PyModule_GetDict(embedded::import("__main__")); }

void run(const char* source) {
    PyObject* d = globals();
    PyObject* result = PyRun_String(source, Py_file_input, d, d);
    if (!result) PyErr_Print();
    ASSERT_NE(result, nullptr) << source;
    Py_DECREF(result);
}

PyObject* named(const char* name) { return PyDict_GetItemString(globals(), name); }

// A source whose last blit went through SDL's own blitter, which links its
// blit map into the destination (a 32-bit opaque surface onto a 16-bit
// one): `into` names that destination.
std::string surfaces(const char* into) {
    return std::string(R"(
from gorble_sdl2.surface import Surface
source = Surface((8, 8), 0, 32, (0xFF0000, 0xFF00, 0xFF, 0))
target = Surface((8, 8), 0, 16)
part = target.subsurface((2, 2, 4, 4))
)") + into +
        ".blit(source, (0, 0))\n";
}

// Drops the namespace's reference from C: the last one, so the Surface is
// freed then.
void drop(const char* name) {
    PyObject* o = named(name);
    ASSERT_NE(o, nullptr);
    Py_INCREF(o);
    ASSERT_EQ(PyDict_DelItemString(globals(), name), 0);
    ASSERT_EQ(Py_REFCNT(o), 1) << name;
    Py_DECREF(o);
}

struct Case {
    const char* what;
    const char* into;            // where the source last blitted
    const char* before;          // run first, not under the other blit
    std::function<void()> call;  // under it
    const char* check;           // raises if the change was not made
};

const Case cases[] = {
    {"colour key", "target", "", [] { capi::call_method(named("source"), "set_colorkey", capi::tuple_of(1, 2, 3)); },
     "assert source.get_colorkey() == (1, 2, 3, 255)"},
    {"alpha", "target", "", [] { capi::call_method(named("source"), "set_alpha", 128); },
     "assert source.get_alpha() == 128"},
    {"freeing the destination", "target", "del part", [] { drop("target"); }, ""},
    {"freeing a subsurface", "part", "", [] { drop("part"); }, ""},
    {"freeing the source", "target", "", [] { drop("source"); }, ""},
};

TEST(BlitHold, ChangesWaitForAnotherThreadsBlit) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(surfaces(c.into).c_str());
        run(c.before);
        EXPECT_FALSE(returned_under_another_blit(c.call));
        ASSERT_FALSE(PyErr_Occurred());
        run(c.check);
        // Given back: this thread is not left holding it, and a blit runs.
        EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
        run("source = Surface((8, 8), 0, 32)\nSurface((8, 8), 0, 16).blit(source, (0, 0))");
    }
}

// The other way: where no other blit holds it, the same calls go on at once.
TEST(BlitHold, ChangesGoOnWhenNoBlitHolds) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(surfaces(c.into).c_str());
        run(c.before);
        c.call();
        ASSERT_FALSE(PyErr_Occurred());
        run(c.check);
        EXPECT_FALSE(capi::held_here(gorble_sdl2::blit_state()));
    }
}

}  // namespace
