// A module that exists only for the tests of the shared C API layer: a type
// with fields, a native method table and checksummed pickling, a type that
// refuses pickling, published native functions, and entry points that run
// the layer's argument, conversion, import and lock helpers.
#include "capi/capi.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

struct Probe;
struct ProbeVtable {
    double (*scaled)(Probe* self, double factor);
};

struct Probe {
    PyObject_HEAD ProbeVtable* vtab;
    int count;
    double ratio;
    float scale;
    std::uint8_t level;
    PyObject* payload;
};

double probe_scaled(Probe* self, double factor) { return self->ratio * factor * self->count; }
ProbeVtable probe_vtable{&probe_scaled};

const capi::field probe_fields[] = {
    capi::member<&Probe::count>("count"),     capi::member<&Probe::ratio>("ratio", capi::readonly),
    capi::member<&Probe::scale>("scale"),     capi::member<&Probe::level>("level"),
    capi::member<&Probe::payload>("payload"),
};

extern PyTypeObject ProbeType;  // defined below; the pickling layout needs its address
capi::pickle_spec probe_pickle{"Probe", &ProbeType, probe_fields};

PyObject* probe_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Probe>(type, [](Probe* self) {
        self->vtab = &probe_vtable;
        self->payload = Py_None;
        Py_INCREF(Py_None);
    });
}

int probe_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [count, ratio] = capi::parse("__init__", args, kwds, {"count", "ratio"}, 0);
        auto* self = reinterpret_cast<Probe*>(o);
        if (count) self->count = capi::to_int<int>(count);
        if (ratio) self->ratio = capi::to_double(ratio);
    });
}

void probe_dealloc(PyObject* o) noexcept {
    auto* self = reinterpret_cast<Probe*>(o);
    Py_CLEAR(self->payload);
    Py_TYPE(o)->tp_free(o);
}

capi::owned probe_scaled_method(Probe* self, PyObject* factor) {
    return capi::py_float(self->vtab->scaled(self, capi::to_double(factor)));
}

PyMethodDef probe_methods[] = {
    capi::method<&probe_scaled_method>("scaled"),
    capi::end_of_methods,
};

PyTypeObject ProbeType = {
    CAPI_TYPE_HEAD,
    .tp_name = "_capitest.Probe",
    .tp_basicsize = sizeof(Probe),
    .tp_dealloc = probe_dealloc,
    .tp_flags = capi::default_flags,
    .tp_init = probe_init,
    .tp_new = probe_new,
};

// A type holding a native handle: it refuses to be pickled.  Its `items`
// takes exact dictionaries or None.
struct Handle {
    PyObject_HEAD void* handle;
    PyObject* items;
};
constexpr capi::pickle_refusal handle_refusal = capi::unconvertible("self.handle");
PyMethodDef handle_methods[] = {
    capi::refuse_reduce<handle_refusal>(),
    capi::refuse_setstate<handle_refusal>(),
    capi::end_of_methods,
};
const capi::field handle_fields[] = {
    capi::member<&Handle::items, capi::exactly<&PyDict_Type>>("items"),
};
void handle_dealloc(PyObject* o) noexcept {
    Py_CLEAR(reinterpret_cast<Handle*>(o)->items);
    Py_TYPE(o)->tp_free(o);
}
PyTypeObject HandleType = {
    CAPI_TYPE_HEAD,
    .tp_name = "_capitest.Handle",
    .tp_basicsize = sizeof(Handle),
    .tp_dealloc = handle_dealloc,
    .tp_flags = capi::default_flags,
    .tp_new = PyType_GenericNew,
};

// Published for importing modules.
int capi_add(int a, int b) { return a + b; }
int capi_counter = 41;
constexpr capi::published_function<int(int, int)> capi_add_entry{"_capitest", "capi_add", "int (int, int)"};
constexpr capi::published_variable<int> capi_counter_entry{"_capitest", "capi_counter", "int"};

// --- module functions

capi::owned parse_probe(PyObject*, PyObject* args, PyObject* kwds) {
    auto values = capi::parse("parse_probe", args, kwds, {"a", "b", "c", "d"}, 2);
    capi::owned result = capi::check(PyTuple_New(4));
    for (int i = 0; i < 4; i++) {
        PyObject* v = values[i] ? values[i] : Py_None;
        Py_INCREF(v);
        PyTuple_SET_ITEM(result.get(), i, v);
    }
    return result;
}

// defaults_probe(a, b=7, c=None): the values parse gives parameters not given.
capi::owned defaults_probe(PyObject*, PyObject* args, PyObject* kwds) {
    auto [a, b, c] = capi::parse("defaults_probe", args, kwds, {"a", "b", "c"}, capi::defaults(7, Py_None));
    return capi::tuple_of(a.get(), b.get(), c.get());
}

// convert_then_return(number, value): float(number), then value, as an
// entry that converts one argument before it reads the next.
capi::owned convert_then_return(PyObject*, PyObject* args, PyObject* kwds) {
    auto [number, value] = capi::parse("convert_then_return", args, kwds, {"number", "value"});
    capi::to_double(number);
    return capi::owned::borrow(value);
}

// keyword_pairs(**kwds): the keyword items as a list of pairs, each after a
// call of the first value (which may change the dict).
capi::owned keyword_pairs(PyObject*, PyObject* args, PyObject* kwds) {
    capi::owned result = capi::check(PyList_New(0));
    auto items = capi::keyword_items(kwds);
    if (!items.empty()) capi::call(items.front().second.get());
    for (const auto& [key, value] : items) capi::append(result.get(), capi::tuple_of(key.get(), value.get()).get());
    (void)args;
    return result;
}

// iterate_probe(iterable, callback): [callback(item) for item in iterable].
capi::owned iterate_probe(PyObject*, PyObject* args, PyObject* kwds) {
    auto [iterable, callback] = capi::parse("iterate_probe", args, kwds, {"iterable", "callback"});
    capi::owned result = capi::check(PyList_New(0));
    for (capi::owned item : capi::iterate(iterable)) capi::append(result.get(), capi::call(callback, item.get()).get());
    return result;
}

// first_two(iterable): the first two items stepped by hand from the
// iterable's own iterator, then what is left of that iterator.
capi::owned first_two(PyObject*, PyObject* iterable) {
    capi::owned iterator = capi::iter(iterable);
    auto items = capi::iterate::over(iterator);
    capi::owned a = items.next(), b = items.next();
    return capi::tuple_of(a ? a.get() : Py_None, b ? b.get() : Py_None, iterator.get());
}

capi::owned star_args(PyObject*, PyObject* args, PyObject* kwds) {
    capi::no_keywords("star_args", kwds);
    return capi::owned::borrow(args);
}

capi::owned to_int(PyObject*, PyObject* args, PyObject* kwds) {
    auto [kind_arg, value] = capi::parse("to_int", args, kwds, {"kind", "value"});
    const char* kind = PyString_AsString(kind_arg);
    if (!kind) capi::fail();
    if (!std::strcmp(kind, "int")) return capi::py_int(capi::to_int<int>(value));
    if (!std::strcmp(kind, "long")) return capi::py_int(capi::to_int<long>(value));
    if (!std::strcmp(kind, "uint8_t")) return capi::py_int(capi::to_int<std::uint8_t>(value));
    if (!std::strcmp(kind, "Uint32")) return capi::py_int(capi::to_int<std::uint32_t>(value, "Uint32"));
    if (!std::strcmp(kind, "unsigned long")) return capi::py_int(capi::to_int<unsigned long>(value));
    capi::raise(PyExc_ValueError, "unknown kind");
}

capi::owned to_float(PyObject*, PyObject* value) { return capi::py_float(capi::to_float(value)); }

capi::owned unpack(PyObject*, PyObject* args, PyObject* kwds) {
    auto [value, count] = capi::parse("unpack", args, kwds, {"value", "count"});
    if (capi::to_int<int>(count) == 2) {
        auto items = capi::unpack<2>(value);
        return capi::tuple_of(items[0].get(), items[1].get());
    }
    auto items = capi::unpack<4>(value);
    return capi::tuple_of(items[0].get(), items[1].get(), items[2].get(), items[3].get());
}

capi::owned import_function(PyObject*, PyObject* args, PyObject* kwds) {
    auto [module, name, signature] = capi::parse("import_function", args, kwds, {"module", "name", "signature"});
    const capi::published_function<int(int, int)> entry{PyString_AsString(module), PyString_AsString(name),
                                                        PyString_AsString(signature)};
    int (*function)(int, int) = nullptr;
    capi::import_function(entry, function);
    return capi::py_int(function(2, 3));
}

capi::owned import_variable(PyObject*, PyObject* args, PyObject* kwds) {
    auto [module, name, signature] = capi::parse("import_variable", args, kwds, {"module", "name", "signature"});
    const capi::published_variable<int> entry{PyString_AsString(module), PyString_AsString(name),
                                              PyString_AsString(signature)};
    int* address = nullptr;
    capi::import_variable(entry, address);
    return capi::py_int(*address);
}

capi::owned import_type(PyObject*, PyObject* args, PyObject* kwds) {
    auto [module, name, size] = capi::parse("import_type", args, kwds, {"module", "name", "size"});
    PyTypeObject* type =
        capi::import_type(PyString_AsString(module), PyString_AsString(name), capi::to_int<std::size_t>(size));
    return capi::owned::borrow(reinterpret_cast<PyObject*>(type));
}

// Calls a Probe's native method through the table its type publishes.
capi::owned scaled_through_vtable(PyObject*, PyObject* args, PyObject* kwds) {
    auto [probe, factor] = capi::parse("scaled_through_vtable", args, kwds, {"probe", "factor"});
    capi::check_argument_type(probe, "probe", &ProbeType, capi::none_is::refused);
    auto* table = capi::import_vtable<ProbeVtable>(&ProbeType);
    return capi::py_float(table->scaled(reinterpret_cast<Probe*>(probe.get()), capi::to_double(factor)));
}

capi::owned vtable_of(PyObject*, PyObject* type) {
    if (!PyType_Check(type)) capi::raise(PyExc_TypeError, "a type is required");
    capi::vtable_of(reinterpret_cast<PyTypeObject*>(type));
    return capi::py_bool(true);
}

capi::owned probe_size(PyObject*) { return capi::py_int(sizeof(Probe)); }

capi::owned checksum(PyObject*, PyObject* names) {
    std::vector<std::string> list;
    Py_ssize_t n = capi::length(names);
    for (Py_ssize_t i = 0; i < n; i++) {
        capi::owned item = capi::item(names, i);
        const char* text = PyString_AsString(item.get());
        if (!text) capi::fail();
        list.emplace_back(text);
    }
    return capi::py_int(capi::layout_checksum(list));
}

// Releases the interpreter lock, then takes it back to call `callable`.
capi::owned call_without_gil(PyObject*, PyObject* callable) {
    capi::owned result;
    {
        capi::without_gil released;
        capi::with_gil held;
        result = capi::call(callable);
    }
    return result;
}

// The lock test's handshake.  wait_for_flag marks itself waiting while it
// still holds the interpreter lock and only then lets go of it; the other
// thread calls set_flag once it has seen that mark, and needs the lock for
// the call.  So the flag is set only inside the wait, and only if the wait
// let the lock go: no ordering is left to the scheduler.
std::mutex flag_mutex;
std::condition_variable flag_changed;
bool waiting = false;
bool flag = false;

capi::owned set_flag(PyObject*) {
    {
        std::lock_guard lock(flag_mutex);
        flag = true;
    }
    flag_changed.notify_all();
    return capi::none();
}

// Returns once wait_for_flag is waiting.  It lets go of the interpreter lock
// by hand, not through capi::without_gil, which is what the test checks:
// were that broken, this thread would keep the lock too.
capi::owned await_waiter(PyObject*) {
    PyThreadState* state = PyEval_SaveThread();  // idioms: by hand, apart from the without_gil under test
    {
        std::unique_lock lock(flag_mutex);
        flag_changed.wait(lock, [] { return waiting; });
    }
    PyEval_RestoreThread(state);  // idioms: by hand, apart from the without_gil under test
    return capi::none();
}

// Waits, without the interpreter lock, for another Python thread to call
// set_flag; gives up after `seconds`, which only a failure reaches.
capi::owned wait_for_flag(PyObject*, PyObject* seconds) {
    std::chrono::duration<double> limit(capi::to_double(seconds));
    {
        std::lock_guard lock(flag_mutex);
        flag = false;
        waiting = true;
    }
    flag_changed.notify_all();
    bool seen;
    {
        capi::without_gil released;
        std::unique_lock lock(flag_mutex);
        seen = flag_changed.wait_for(lock, limit, [] { return flag; });
        waiting = false;
    }
    return capi::py_bool(seen);
}

capi::owned unraisable(PyObject*, PyObject* where) {
    PyErr_SetString(PyExc_ValueError, "lost");
    capi::write_unraisable(PyString_AsString(where));
    return capi::none();
}

capi::owned throw_cpp(PyObject*, PyObject* kind) {
    long k = capi::to_int<long>(kind);
    if (k == 0) throw std::bad_alloc();
    throw std::runtime_error("a C++ failure");
}

PyMethodDef module_methods[] = {
    capi::method<&parse_probe>("parse_probe"),
    capi::method<&defaults_probe>("defaults_probe"),
    capi::method<&star_args>("star_args"),
    capi::method<&convert_then_return>("convert_then_return"),
    capi::method<&keyword_pairs>("keyword_pairs"),
    capi::method<&iterate_probe>("iterate_probe"),
    capi::method<&first_two>("first_two"),
    capi::method<&to_int>("to_int"),
    capi::method<&to_float>("to_float"),
    capi::method<&unpack>("unpack"),
    capi::method<&import_function>("import_function"),
    capi::method<&import_variable>("import_variable"),
    capi::method<&import_type>("import_type"),
    capi::method<&scaled_through_vtable>("scaled_through_vtable"),
    capi::method<&vtable_of>("vtable_of"),
    capi::method<&probe_size>("probe_size"),
    capi::method<&checksum>("checksum"),
    capi::method<&call_without_gil>("call_without_gil"),
    capi::method<&set_flag>("set_flag"),
    capi::method<&await_waiter>("await_waiter"),
    capi::method<&wait_for_flag>("wait_for_flag"),
    capi::method<&unraisable>("unraisable"),
    capi::method<&throw_cpp>("throw_cpp"),
    capi::end_of_methods,
};

void init_body(PyObject* m) {
    capi::add(m, "token", capi::check(PyDict_New()));  // new at every initialisation
    capi::publish(m, capi_add_entry, &capi_add);
    capi::publish(m, capi_counter_entry, &capi_counter);
    capi::add_type(
        m, "Probe", &ProbeType,
        {.methods = probe_methods, .vtable = &probe_vtable, .fields = probe_fields, .pickle = &probe_pickle});
    capi::add_type(m, "Handle", &HandleType, {.methods = handle_methods, .fields = handle_fields});
}

}  // namespace

PyMODINIT_FUNC init_capitest() { capi::init_module("_capitest", module_methods, init_body); }

// A module whose initialisation fails half-way, for the failure path.
namespace {
PyMethodDef fail_methods[] = {capi::end_of_methods};
void fail_body(PyObject* m) {
    capi::add(m, "partial", capi::py_str("made before the failure"));
    constexpr capi::published_function<int(int)> nosuch{"_capitest", "nosuch", "int (int)"};
    int (*missing)(int) = nullptr;
    capi::import_function(nosuch, missing);
}
}  // namespace

PyMODINIT_FUNC init_capifail() { capi::init_module("_capifail", fail_methods, fail_body); }
