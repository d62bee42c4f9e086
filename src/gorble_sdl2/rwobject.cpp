// gorble_sdl2.rwobject: SDL read/write streams over what script code hands
// over as a file: a file name, a window into a larger file (an object with
// `name`, `base` and `length`), or any object with `read` or `write`.
//
// Window streams read SDL's own file stream with no interpreter call; a
// Python-file stream takes the interpreter lock for each operation, since
// decoder and SDL threads read through it too.
#include "src/gorble_sdl2/rwobject.h"

#include "capi/capi.h"
#include "capi/thread_lock.h"
#include "src/gorble_sdl2/binding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>

namespace gorble_sdl2 {
namespace {

using capi::owned;

capi::module_handle this_module;

bool is_instance_of(PyObject* o, const char* type_name) {
    return gorble_sdl2::is_instance_of(this_module, o, type_name);
}
bool equals(PyObject* a, const char* text) { return equals_text(a, text); }

// The text encoded to UTF-8, as the file name SDL opens.
owned utf8(PyObject* text) {
    owned encoded = capi::call_method(text, "encode", capi::py_str("utf-8").get());
    if (!PyString_Check(encoded.get())) capi::raise(PyExc_TypeError, "encode() did not return a byte string");
    return encoded;
}

owned decoded(PyObject* name) {
    owned encoding = this_module.global("fsencoding");
    return capi::call_method(name, "decode", encoding.get());
}

// `given` is the name as script code handed it over.
SDL_RWops* open_file(PyObject* utf8_name, PyObject* given, const char* mode) {
    const char* name = capi::file_name(utf8_name, given);
    capi::without_gil unlocked;
    return SDL_RWFromFile(name, mode);
}

// The callbacks of one kind of stream.
struct stream_kind {
    Sint64(SDLCALL* size)(SDL_RWops*);
    Sint64(SDLCALL* seek)(SDL_RWops*, Sint64, int);
    size_t(SDLCALL* read)(SDL_RWops*, void*, size_t, size_t);
    size_t(SDLCALL* write)(SDL_RWops*, const void*, size_t, size_t);
    int(SDLCALL* close)(SDL_RWops*);
};

SDL_RWops* new_stream(const stream_kind& kind, void* data) {
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) {
        PyErr_NoMemory();
        capi::fail();
    }
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = kind.size;
    rw->seek = kind.seek;
    rw->read = kind.read;
    rw->write = kind.write;
    rw->close = kind.close;
    rw->hidden.unknown.data1 = data;
    rw->hidden.unknown.data2 = nullptr;
    return rw;
}

// ------------------------------------------------------------ windows into a file

struct subfile {
    SDL_RWops* parent;  // the whole file, opened by name; owned
    Sint64 base;        // offset of the window's first byte in the file
    Sint64 length;
    Sint64 tell;  // relative to base
};

subfile* window_of(SDL_RWops* rw) { return static_cast<subfile*>(rw->hidden.unknown.data1); }

Sint64 SDLCALL subfile_size(SDL_RWops* rw) { return window_of(rw)->length; }

Sint64 SDLCALL subfile_seek(SDL_RWops* rw, Sint64 offset, int whence) {
    subfile* w = window_of(rw);
    Sint64 position;
    switch (whence) {
        case RW_SEEK_SET: position = SDL_RWseek(w->parent, w->base + offset, RW_SEEK_SET); break;
        case RW_SEEK_CUR: position = SDL_RWseek(w->parent, offset, RW_SEEK_CUR); break;
        case RW_SEEK_END: position = SDL_RWseek(w->parent, w->base + w->length + offset, RW_SEEK_SET); break;
        default: return w->tell;
    }
    w->tell = position - w->base;
    return w->tell;
}

size_t SDLCALL subfile_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) {
    subfile* w = window_of(rw);
    // Before the window (a seek may put the position there) or past its
    // end, nothing of the window is left to read.
    if (w->tell < 0 || w->tell >= w->length) return 0;
    const auto left = static_cast<std::uint64_t>(w->length - w->tell);
    if (size > 0 && maxnum > left / size) maxnum = left / size;
    if (maxnum == 0) return 0;
    size_t count = SDL_RWread(w->parent, ptr, size, maxnum);
    w->tell += static_cast<Sint64>(size * count);
    return count;
}

int SDLCALL subfile_close(SDL_RWops* rw) {
    subfile* w = window_of(rw);
    SDL_RWclose(w->parent);
    std::free(w);
    SDL_FreeRW(rw);
    return 0;
}

// A window has no write callback.
constexpr stream_kind subfile_stream{subfile_size, subfile_seek, subfile_read, nullptr, subfile_close};

// A window stream, or null when `filelike`'s name is None; an
// AttributeError when it lacks one of the attributes.
SDL_RWops* window_stream(PyObject* filelike) {
    SDL_RWops* parent = nullptr;
    subfile* record = nullptr;
    try {
        owned name = capi::getattr(filelike, "name");
        owned base = capi::getattr(filelike, "base");
        owned length = capi::getattr(filelike, "length");
        if (name.is_none()) return nullptr;
        owned text = is_instance_of(name.get(), "unicode_") ? name : decoded(name.get());
        parent = open_file(utf8(text.get()).get(), name.get(), "rb");
        if (!parent) {
            owned shown = capi::repr(text.get());
            capi::raise_format(PyExc_IOError, "Could not open %s.", PyString_AS_STRING(shown.get()));
        }
        Sint64 start = capi::to_int<long long>(base.get());
        // A seek before the file's start fails and leaves the parent at 0:
        // the window would show the file's first bytes as its own.
        if (start < 0) capi::raise(PyExc_ValueError, "base of a window must not be negative");
        SDL_RWseek(parent, start, RW_SEEK_SET);
        Sint64 size = capi::to_int<long long>(length.get());
        record = static_cast<subfile*>(std::calloc(1, sizeof(subfile)));
        if (!record) {
            PyErr_NoMemory();
            capi::fail();
        }
        *record = {parent, start, size, 0};
        return new_stream(subfile_stream, record);
    } catch (const capi::python_error&) {
        if (parent) SDL_RWclose(parent);
        std::free(record);
        throw;
    }
}

// A window stream, or null when `filelike` is no window: an AttributeError
// anywhere means none, once the native records are freed.
SDL_RWops* open_window(PyObject* filelike) {
    return capi::try_except(
        PyExc_AttributeError, [&] { return window_stream(filelike); }, [](PyObject*) -> SDL_RWops* { return nullptr; });
}

// ------------------------------------------------------------ Python files

// The file object's own method failed (as opposed to a result this module
// cannot use).
struct method_failure {};

PyObject* file_of(SDL_RWops* rw) { return static_cast<PyObject*>(rw->hidden.unknown.data1); }

// What a stream keeps of its own besides the object, packed into its
// record's second pointer: SDL's record is all it has, and a stream may be
// let go of by SDL_FreeRW alone (the PNG writer's over its caller's object
// is, since closing would close the object).
//
// `at` is where the stream's reads and seeks left the object, known once a
// seek has told it: another stream over the same object may move it, and
// this one seeks back before it reads or writes.  `ended` says that a short
// read met the end, which the reader sees at its next read.
struct stream_place {
    bool ended = false;
    bool known = false;
    std::uint64_t at = 0;
};

constexpr std::uintptr_t ended_bit = 1, known_bit = 2;
constexpr int place_shift = 2;

// The bits are the pointer's bytes: no pointer is ever made of them.
static_assert(sizeof(std::uintptr_t) == sizeof(void*));

stream_place place_of(SDL_RWops* rw) {
    std::uintptr_t bits;
    std::memcpy(&bits, &rw->hidden.unknown.data2, sizeof bits);
    return {(bits & ended_bit) != 0, (bits & known_bit) != 0, bits >> place_shift};
}

// A place past what the bits hold is not kept: such a stream reads and
// writes wherever the object stands.
void set_place(SDL_RWops* rw, const stream_place& place) {
    std::uintptr_t bits = place.ended ? ended_bit : 0;
    if (place.known && place.at <= (std::numeric_limits<std::uintptr_t>::max() >> place_shift))
        bits |= known_bit | static_cast<std::uintptr_t>(place.at) << place_shift;
    std::memcpy(&rw->hidden.unknown.data2, &bits, sizeof bits);
}

// What `step` returns; its Python error is the file method's own failure.
template <class F>
owned of_the_method(F&& step) {
    try {
        return step();
    } catch (const capi::python_error&) {
        throw method_failure{};
    }
}

template <class... A>
owned call_file(SDL_RWops* rw, const char* name, const A&... args) {
    owned method = of_the_method([&] { return capi::getattr(file_of(rw), name); });
    owned arguments = capi::tuple_of(args...);
    return of_the_method([&] { return capi::call_tuple(method.get(), arguments.get()); });
}

// SDL's error text from an exception.
void set_sdl_error(PyObject* exception) {
    owned text = capi::str(exception);
    SDL_SetError("%s", PyString_AS_STRING(text.get()));
}

// Runs one callback's body with the interpreter lock held, leaving the
// thread's pending exception as it found it.  An Exception raised by the
// file's method becomes SDL's error text; every other failure (a result
// this module cannot use, an exception that is no Exception) is printed and
// reported.  Either way the caller is told of a failure: 0 is a position
// and a size, and a reader told its seek went to 0 may loop for ever.
template <class R, class F>
R python_callback(const char* where, R failure, F&& body) {
    capi::with_gil gil;
    capi::keep_exception saved;
    R result = failure;
    try {
        result = body();
    } catch (const method_failure&) {
        // The kind decides between SDL's error text and a report (of the
        // method's failure, or of the text's when it cannot be made);
        // nothing is dropped.
        try {
            if (!capi::handle_pending(PyExc_Exception, set_sdl_error)) capi::fail();
        } catch (const capi::python_error&) {
            capi::write_unraisable(where, capi::unraisable::printed);
        }
    } catch (...) {
        capi::translate_exception();
        capi::write_unraisable(where, capi::unraisable::printed);
    }
    return result;
}

// One operation of a stream on its object, in the stream's turn on it
// (capi::file_turn), with the object first put back where the stream
// stands (`place`, when known) if another stream over it moved it since.  A
// refused turn fails the operation as the object's own method would.
class turn_on_file {
public:
    turn_on_file(SDL_RWops* rw, const stream_place& place) : rw_(rw) {
        try {
            turn_.emplace(file_of(rw), rw);
        } catch (const capi::python_error&) {
            throw method_failure{};
        }
        if (place.known && !turn_->moved_last())
            call_file(rw, "seek", capi::py_int(static_cast<unsigned long long>(place.at)).get(), capi::py_int(0).get());
    }

    // The stream has moved the object to `place`.
    void moved(const stream_place& place) {
        set_place(rw_, place);
        turn_->moved();
    }

private:
    SDL_RWops* rw_;
    std::optional<capi::file_turn> turn_;
};

Sint64 SDLCALL python_size(SDL_RWops* rw) {
    return python_callback<Sint64>("gorble_sdl2.rwobject.python_size", -1, [&]() -> Sint64 {
        owned end;
        try {
            // The object ends where it stood: whoever moved it last still stands.
            const turn_on_file turn(rw, {});
            owned noted = call_file(rw, "tell");
            call_file(rw, "seek", capi::py_int(0).get(), capi::py_int(2).get());
            end = call_file(rw, "tell");
            call_file(rw, "seek", noted.get(), capi::py_int(0).get());
        } catch (const method_failure&) {
            // Whatever went wrong, the size is unknown; SDL's text stays.
            PyErr_Clear();  // idioms: by hand, a failure already turned into SDL's error text
            return -1;
        }
        return capi::to_int<long long>(end.get());
    });
}

// A seek relative to where the stream stands starts from its own place.
Sint64 SDLCALL python_seek(SDL_RWops* rw, Sint64 offset, int whence) {
    const stream_place was = place_of(rw);
    set_place(rw, {});
    return python_callback<Sint64>("gorble_sdl2.rwobject.python_seek", -1, [&]() -> Sint64 {
        turn_on_file turn(rw, whence == RW_SEEK_CUR ? was : stream_place{});
        call_file(rw, "seek", capi::py_int(static_cast<long long>(offset)).get(), capi::py_int(whence).get());
        owned position = call_file(rw, "tell");
        const long long at = capi::to_int<long long>(position.get());
        turn.moved({false, at >= 0, static_cast<std::uint64_t>(at)});
        return at;
    });
}

// A failed read or write is reported as SDL expects: no elements, with
// SDL's error text set.  A short read is not the end of the file: the
// object is read on until the count or a read that gives nothing.
//
// The end a short read ran into is the reader's to see, at the next read,
// as the object gave it: a reader may note where the end is and read no
// further (a source that grows after its end gives more there).
size_t SDLCALL python_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) {
    stream_place place = place_of(rw);
    if (place.ended) {
        place.ended = false;
        set_place(rw, place);
        return 0;
    }
    return python_callback<size_t>("gorble_sdl2.rwobject.python_read", 0, [&]() -> size_t {
        turn_on_file turn(rw, place);
        size_t wanted;
        if (__builtin_mul_overflow(size, maxnum, &wanted)) wanted = std::numeric_limits<size_t>::max();
        wanted = std::min<size_t>(wanted, PY_SSIZE_T_MAX);
        const size_t copied = capi::read_fully(static_cast<char*>(ptr), wanted, [&](size_t n) {
            owned data = call_file(rw, "read", capi::py_int(static_cast<unsigned long long>(n)).get());
            if (PyUnicode_Check(data.get()))
                data = capi::check(PyUnicode_AsEncodedString(data.get(), nullptr, nullptr));
            if (!PyString_Check(data.get()) && !PyByteArray_Check(data.get()))
                capi::raise_format(PyExc_TypeError, "read() returned %.200s, not a byte string",
                                   Py_TYPE(data.get())->tp_name);
            return data;
        });
        place.at += copied;
        place.ended = copied > 0 && copied < wanted;
        turn.moved(place);
        return size ? copied / size : 0;
    });
}

size_t SDLCALL python_write(SDL_RWops* rw, const void* ptr, size_t size, size_t maxnum) {
    return python_callback<size_t>("gorble_sdl2.rwobject.python_write", 0, [&]() -> size_t {
        size_t total;
        if (__builtin_mul_overflow(size, maxnum, &total) || total > PY_SSIZE_T_MAX)
            capi::raise(PyExc_OverflowError, "write of more bytes than a string holds");
        owned data =
            capi::check(PyString_FromStringAndSize(static_cast<const char*>(ptr), static_cast<Py_ssize_t>(total)));
        stream_place place = place_of(rw);
        turn_on_file turn(rw, place);
        call_file(rw, "write", data.get());
        place.at += total;
        turn.moved(place);
        return size ? maxnum : 0;
    });
}

int SDLCALL python_close(SDL_RWops* rw) {
    return python_callback<int>("gorble_sdl2.rwobject.python_close", -1, [&]() -> int {
        // The stream goes whatever close does.
        struct release {
            SDL_RWops* rw;
            ~release() {
                capi::forget_reader(rw);
                Py_DECREF(file_of(rw));
                SDL_FreeRW(rw);
            }
        } at_exit{rw};
        call_file(rw, "close");
        return 0;
    });
}

// Whether the attribute can be had; any failure counts as its absence.
bool has_attribute(PyObject* o, const char* name) {
    return bool(capi::or_null([&] { return capi::getattr(o, name); }));
}

constexpr stream_kind python_file_stream{python_size, python_seek, python_read, python_write, python_close};

// The stream holds a reference to the object until it is closed.
SDL_RWops* open_python_file(PyObject* filelike) {
    SDL_RWops* rw = new_stream(python_file_stream, filelike);
    Py_INCREF(filelike);
    return rw;
}

// ------------------------------------------------------------ the published functions

SDL_RWops* open_rwops(PyObject* filelike_arg, PyObject* mode_arg) {
    owned filelike = owned::borrow(filelike_arg);
    owned mode = mode_arg ? owned::borrow(mode_arg) : capi::py_str("rb");
    if (!is_instance_of(mode.get(), "bytes_"))
        mode = capi::call_method(mode.get(), "encode", capi::py_str("ascii").get());
    const bool read_binary = equals(mode.get(), "rb");

    // A built-in file read in binary is opened again by its name.
    if (read_binary && is_instance_of(filelike.get(), "file_type")) filelike = capi::getattr(filelike.get(), "name");

    owned name;
    if (is_instance_of(filelike.get(), "bytes_")) name = decoded(filelike.get());
    else if (is_instance_of(filelike.get(), "unicode_")) name = filelike;
    if (name && capi::truth(name.get())) {
        owned encoded = utf8(name.get());
        const char* mode_text = PyString_AsString(mode.get());
        if (!mode_text) capi::fail();
        SDL_RWops* rw = open_file(encoded.get(), filelike.get(), mode_text);
        if (!rw) {
            owned shown = capi::repr(filelike.get());
            capi::raise_format(PyExc_IOError, "Could not open %s: %s", PyString_AS_STRING(shown.get()), SDL_GetError());
        }
        return rw;
    }

    if (read_binary)
        if (SDL_RWops* rw = open_window(filelike.get())) return rw;

    if (has_attribute(filelike.get(), "read") || has_attribute(filelike.get(), "write"))
        return open_python_file(filelike.get());

    owned shown = capi::repr(filelike.get());
    capi::raise_format(PyExc_IOError, "%s is not a filename or file-like object.", PyString_AS_STRING(shown.get()));
}

SDL_RWops* to_rwops(PyObject* filelike, to_rwops_args* optional) {
    PyObject* mode = optional && optional->count > 0 ? optional->mode : nullptr;
    return capi::guard_value<SDL_RWops*>(nullptr, [&] {
        return capi::traced("gorble_sdl2.rwobject.to_rwops", [&] { return open_rwops(filelike, mode); });
    });
}

SDL_RWops* RWopsFromPython(PyObject* filelike) {
    return capi::guard_value<SDL_RWops*>(nullptr, [&] {
        return capi::traced("gorble_sdl2.rwobject.RWopsFromPython", [&] {
            SDL_RWops* rw = to_rwops(filelike, nullptr);
            if (!rw) capi::fail();
            return rw;
        });
    });
}

// ------------------------------------------------------------ module

PyMethodDef module_methods[] = {capi::end_of_methods};

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::bind_builtins(module);
    capi::publish(module, published::to_rwops, &to_rwops);
    capi::publish(module, published::RWopsFromPython, &RWopsFromPython);

    owned compat = capi::import_module("gorble_sdl2.compat");
    for (const char* name : {"file_type", "bytes_", "unicode_"})
        capi::add(module, name, capi::import_from(compat.get(), name));
    owned sys = capi::import_relative(module, "sys");
    capi::add(module, "sys", sys);
    owned encoding = capi::call_method(sys.get(), "getfilesystemencoding");
    if (encoding.is_none() || !capi::truth(encoding.get())) encoding = capi::py_str("utf-8");
    capi::add(module, "fsencoding", encoding);
    PyEval_InitThreads();
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initrwobject() {
    capi::init_module("gorble_sdl2.rwobject", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
