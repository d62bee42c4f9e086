// The native half of every fuzz target written in Python: starts the
// embedded interpreter, imports the target module (fuzz/targets/<name>.py)
// and hands it each input.  The target catches the errors that refusing bad
// input raises; anything that escapes it is a finding, and so is a
// SystemError (native code that failed without saying why).
//
// Targets that must write files (the image writers take only names) get a
// scratch folder of their own, fuzzsupport.scratch, removed at exit.
#include "tests/embedded.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

PyObject* fuzz_one = nullptr;  // the target's entry, held for the whole run
std::string scratch;

[[noreturn]] void finding() {
    capi::print_exception();
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/tavik-fuzz-" TAVIK_FUZZ_TARGET "-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    scratch = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    });
    setenv("TAVIK_FUZZ_SCRATCH", folder, 1);
    embedded::start();
    PyObject* path = PySys_GetObject(const_cast<char*>("path"));
    PyObject* targets = PyString_FromString(TAVIK_FUZZ_DIR "/targets");
    PyObject* support = PyString_FromString(TAVIK_FUZZ_DIR);
    if (!path || !targets || !support || PyList_Insert(path, 0, targets) < 0 || PyList_Insert(path, 0, support) < 0)
        finding();
    Py_DECREF(targets);
    Py_DECREF(support);
    PyObject* module = embedded::import(TAVIK_FUZZ_TARGET);
    fuzz_one = PyObject_GetAttrString(module, "fuzz_one");  // idioms: by hand, before any boundary exists
    if (!fuzz_one) finding();
    Py_DECREF(module);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PyObject* input = PyString_FromStringAndSize(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size));
    if (!input) finding();
    try {
        capi::call(fuzz_one, input);
    } catch (const capi::python_error&) {
        finding();
    }
    Py_DECREF(input);
    return 0;
}
