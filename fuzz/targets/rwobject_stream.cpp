// Streams of gorble_sdl2.rwobject driven as SDL and its decoders drive them.
//
// The input makes one stream and a run of operations on it: a window into a
// file (the file's bytes, its base and length come from the input), a
// StringIO, or a Python file object whose methods misbehave as the input
// says (short, long, text and wrong-typed reads; failing seeks and tells;
// exceptions of every kind).  Every read goes into a buffer of exactly the
// size asked for, and a window's reads are checked against the file's bytes.
#include "src/gorble_sdl2/rwobject.h"
#include "tests/embedded.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using capi::owned;

gorble_sdl2::to_rwops_function* to_rwops = nullptr;
PyObject* helpers = nullptr;  // the namespace of the Python helpers below; held for the run
std::string window_file;

const char helper_source[] = R"(
import StringIO

class Window(object):
    def __init__(self, name, base, length):
        self.name, self.base, self.length = name, base, length

class ScriptedFile(object):
    """A file whose every call does what the next byte of its script says."""

    def __init__(self, data, script):
        self.data, self.script, self.step, self.position = data, script, 0, 0

    def choice(self):
        c = ord(self.script[self.step % len(self.script)]) if self.script else 0
        self.step += 1
        return c

    def read(self, n=-1):
        c = self.choice() % 10
        end = len(self.data) if n < 0 else self.position + n
        chunk = self.data[self.position:end]
        if c == 1: return chunk + "beyond" * 50
        if c == 2: return chunk.decode("latin-1")
        if c == 3: return bytearray(chunk)
        if c == 4: return len(chunk)
        if c == 5: raise IOError("read refused")
        if c == 6: raise KeyboardInterrupt
        self.position += len(chunk)
        return chunk

    def seek(self, offset, whence=0):
        c = self.choice() % 6
        if c == 1: raise ValueError("seek refused")
        if c == 2: raise SystemExit
        base = (0, self.position, len(self.data))[whence] if whence in (0, 1, 2) else 0
        self.position = max(0, base + offset)

    def tell(self):
        c = self.choice() % 6
        if c == 1: return "here"
        if c == 2: return 2 ** 70
        if c == 3: return -5
        if c == 4: raise IOError("tell refused")
        return self.position

    def write(self, data):
        if self.choice() % 4 == 1: raise IOError("disk full")
        self.data = self.data[:self.position] + data + self.data[self.position + len(data):]
        self.position += len(data)

    def close(self):
        if self.choice() % 4 == 1: raise IOError("close refused")
)";

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "rwobject_stream: %s\n", what);
    std::abort();
}

owned helper(const char* name) { return capi::dict_item(helpers, name); }

owned py_bytes(const std::string& s) {
    return capi::check(PyString_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// A 64-bit position: mostly small, sometimes anything (unless `small`: a
// StringIO written after a far seek fills the gap, as large as asked).
std::int64_t position(FuzzedDataProvider& in, bool small = false) {
    if (in.ConsumeBool() && !small) return in.ConsumeIntegral<std::int64_t>();
    return in.ConsumeIntegralInRange<std::int64_t>(-16, 4200);
}

struct window_model {
    std::string bytes;
    std::int64_t base, length;
};

void drive(SDL_RWops* rw, FuzzedDataProvider& in, const window_model* window, bool small_positions) {
    for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; steps++) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: SDL_RWsize(rw); break;
            case 1: {
                const std::int64_t offset = position(in, small_positions);
                const int whence = in.ConsumeIntegralInRange(0, 3);
                SDL_RWseek(rw, offset, whence);
                break;
            }
            case 2: {
                const std::size_t size = in.ConsumeIntegralInRange<std::size_t>(0, 16);
                const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 512);
                const std::int64_t tell = window ? SDL_RWtell(rw) : 0;
                std::vector<char> buffer(size * count);  // exactly what is asked: overruns show
                const std::size_t got = SDL_RWread(rw, buffer.data(), size, count);
                if (got > count && size != 0) finding("read more elements than asked");
                if (window && got && size) {
                    const std::int64_t bytes = static_cast<std::int64_t>(got * size);
                    if (tell < 0 || tell + bytes > window->length) finding("read outside the window");
                    const std::int64_t at = window->base + tell;
                    if (window->base >= 0 &&
                        (at + bytes > static_cast<std::int64_t>(window->bytes.size()) ||
                         std::memcmp(buffer.data(), window->bytes.data() + at, static_cast<std::size_t>(bytes)) != 0))
                        finding("a window read other bytes than the file's");
                }
                break;
            }
            case 3: {
                if (window) break;  // windows are read-only streams with no write
                std::string data = in.ConsumeRandomLengthString(256);
                const std::size_t size = in.ConsumeIntegralInRange<std::size_t>(1, 4);
                SDL_RWwrite(rw, data.data(), size, data.size() / size);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    embedded::start();
    capi::owned rwobject = capi::owned::steal(embedded::import("gorble_sdl2.rwobject"));
    capi::import_function(gorble_sdl2::published::to_rwops, to_rwops);
    helpers = embedded::new_namespace();
    PyObject* done = PyRun_String(helper_source, Py_file_input, helpers, helpers);
    if (!done) {
        capi::print_exception();
        std::abort();
    }
    Py_DECREF(done);
    char name[] = "/tmp/tavik-fuzz-window-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) finding("no temporary file");
    close(fd);
    window_file = name;
    std::atexit([] { unlink(window_file.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int kind = in.ConsumeIntegralInRange(0, 2);
    std::string content = in.ConsumeRandomLengthString(4096);

    SDL_RWops* rw = nullptr;
    window_model window{};
    try {
        owned filelike;
        if (kind == 0) {
            window = {content, position(in), position(in)};
            std::FILE* f = std::fopen(window_file.c_str(), "wb");
            if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0)
                finding("cannot write the window's file");
            owned name = capi::py_str(window_file.c_str());
            owned base = capi::check(PyLong_FromLongLong(window.base));
            owned length = capi::check(PyLong_FromLongLong(window.length));
            filelike = capi::call(helper("Window").get(), name.get(), base.get(), length.get());
        } else if (kind == 1) {
            owned module = capi::import_module("StringIO");
            owned factory = capi::getattr(module.get(), "StringIO");
            filelike = capi::call(factory.get(), py_bytes(content).get());
        } else {
            owned script = py_bytes(in.ConsumeRandomLengthString(32));
            filelike = capi::call(helper("ScriptedFile").get(), py_bytes(content).get(), script.get());
        }
        rw = to_rwops(filelike.get(), nullptr);
    } catch (const capi::python_error&) {}
    if (!rw) {
        if (!PyErr_Occurred()) finding("no stream and no error");
        PyErr_Clear();  // idioms: by hand, a refused input is an answer, not a finding
        return 0;
    }
    drive(rw, in, kind == 0 ? &window : nullptr, kind == 1);
    SDL_RWclose(rw);
    if (PyErr_Occurred()) finding("a stream left a Python error pending");
    return 0;
}
