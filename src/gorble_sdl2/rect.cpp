// gorble_sdl2.rect: the binding's mutable integer rectangle Rect, the helper
// flatten, and to_sdl_rect, through which the binding's other native modules
// take rectangle arguments.
//
// Derived attributes and methods read the four stored fields directly but
// reach every other attribute or method by ordinary attribute lookup, so a
// Python subclass that overrides one takes part.  That is why most of the
// arithmetic below is the interpreter's, on attribute values.  The
// collision tests are in rect_collisions.cpp.
#include "src/gorble_sdl2/rect_module.h"

#include "capi/gc_fields.h"
#include "capi/number.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace gorble_sdl2::rect_module {

owned rect_of(PyObject* other) {
    if (is_rect(other)) return owned::borrow(other);
    return capi::call(rect_type, other);
}

namespace {

constexpr int Rect::*const stored_fields[] = {&Rect::x, &Rect::y, &Rect::w, &Rect::h};
constexpr const char* const stored_names[] = {"x", "y", "w", "h"};

// The field conversion: an int, a long or anything with __int__ / __long__
// (floats truncate toward zero), within the signed 32-bit range.
int field(PyObject* v) { return capi::to_int<int>(v); }
int field(const owned& v) { return field(v.get()); }

void set_attr(PyObject* o, const char* name, const owned& v) { capi::setattr(o, name, v.get()); }

std::array<int, 4> fields_of(Rect* r) { return {r->x, r->y, r->w, r->h}; }

void store(Rect* r, const std::array<int, 4>& f) {
    for (std::size_t i = 0; i < 4; i++) r->*stored_fields[i] = f[i];
}

// ------------------------------------------------------------ construction

// Each unpacks its value fully before converting the items.
std::array<int, 4> convert_four(PyObject* value) {
    auto items = capi::unpack<4>(value);
    return {field(items[0]), field(items[1]), field(items[2]), field(items[3])};
}

std::array<int, 2> convert_pair(PyObject* value) {
    auto items = capi::unpack<2>(value);
    return {field(items[0]), field(items[1])};
}

// The fields of the constructor's arguments; every conversion is done
// before anything is stored.
std::array<int, 4> construct(PyObject* args) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == 1) {
        PyObject* value = PyTuple_GET_ITEM(args, 0);
        if (is_rect(value)) return fields_of(as_rect(value));
        if (capi::length(value) == 4) return convert_four(value);
        if (capi::length(value) == 2) {
            auto [x, y] = convert_pair(value);
            return {x, y, 0, 0};
        }
    } else if (n == 2) {
        auto [x, y] = convert_pair(PyTuple_GET_ITEM(args, 0));
        auto [w, h] = convert_pair(PyTuple_GET_ITEM(args, 1));
        return {x, y, w, h};
    } else if (n == 4) {
        return convert_four(args);
    }
    capi::raise(PyExc_TypeError, "Argument must be a rect style object.");
}

int rect_init(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        capi::no_keywords("__init__", kwds);
        store(as_rect(self), construct(args));
    });
}

constexpr auto rect_dealloc = capi::weak_referenced<Rect, &Rect::weakreflist>::dealloc;

PyObject* rect_repr(PyObject* self) noexcept {
    Rect* r = as_rect(self);
    return PyString_FromFormat("<rect(%d, %d, %d, %d)>", r->x, r->y, r->w, r->h);
}

// Only == and != mean anything; the others give None, after the other
// operand has been made a rectangle like for every operator.
PyObject* rect_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return capi::guard([&] {
        owned o = rect_of(other);
        if (op != Py_EQ && op != Py_NE) return capi::none();
        Rect* r = as_rect(self);
        bool equal = true;
        for (std::size_t i = 0; equal && i < 4; i++)
            equal = capi::holds(capi::py_int(r->*stored_fields[i]).get(), attr(o, stored_names[i]).get(), Py_EQ);
        return capi::py_bool(equal == (op == Py_EQ));
    });
}

// ------------------------------------------------------------ as a sequence
// Reading goes through the tuple (x, y, w, h), so indexes and slices follow
// the interpreter's rules for tuples.

owned as_tuple(Rect* r) { return capi::tuple_of(r->x, r->y, r->w, r->h); }

Py_ssize_t rect_length(PyObject*) noexcept { return 4; }

PyObject* rect_iter(PyObject* self) noexcept {
    return capi::guard([&] { return capi::iter(as_tuple(as_rect(self)).get()); });
}

PyObject* rect_subscript(PyObject* self, PyObject* key) noexcept {
    return capi::guard([&] { return capi::get_item(as_tuple(as_rect(self)).get(), key); });
}

PyObject* rect_item(PyObject* self, Py_ssize_t index) noexcept {
    return capi::guard([&] { return capi::item(as_tuple(as_rect(self)).get(), index); });
}

// r[k] = v: k is matched by equality with 0 to 3, so 1.0 and True select
// like 1, while negative indexes and slices are refused.
int rect_ass_subscript(PyObject* self, PyObject* key, PyObject* value) noexcept {
    return capi::guard_status([&] {
        if (!value) capi::no_subscript_deletion(Py_TYPE(self));
        for (std::size_t i = 0; i < 4; i++) {
            if (capi::holds(key, capi::py_int(static_cast<long long>(i)).get(), Py_EQ)) {
                as_rect(self)->*stored_fields[i] = field(value);
                return;
            }
        }
        capi::raise_with(PyExc_IndexError, key);
    });
}

// ------------------------------------------------------------ attributes

// The 22 attributes, one row each, in the order the type declares them.
struct attribute {
    enum kind_t { stored, edge, middle, size, pair };
    const char* name;
    kind_t kind;
    int Rect::*field = nullptr;    // stored, edge, middle: the coordinate
    int Rect::*extent = nullptr;   // middle: the size whose half is added
    const char* first = nullptr;   // edge: the size attribute added; pair: its first attribute
    const char* second = nullptr;  // pair: its second attribute
};

constexpr attribute attributes[] = {
    {.name = "left", .kind = attribute::stored, .field = &Rect::x},
    {.name = "top", .kind = attribute::stored, .field = &Rect::y},
    {.name = "width", .kind = attribute::stored, .field = &Rect::w},
    {.name = "height", .kind = attribute::stored, .field = &Rect::h},
    {.name = "right", .kind = attribute::edge, .field = &Rect::x, .first = "width"},
    {.name = "bottom", .kind = attribute::edge, .field = &Rect::y, .first = "height"},
    {.name = "size", .kind = attribute::size},
    {.name = "topleft", .kind = attribute::pair, .first = "left", .second = "top"},
    {.name = "topright", .kind = attribute::pair, .first = "right", .second = "top"},
    {.name = "bottomright", .kind = attribute::pair, .first = "right", .second = "bottom"},
    {.name = "bottomleft", .kind = attribute::pair, .first = "left", .second = "bottom"},
    {.name = "centerx", .kind = attribute::middle, .field = &Rect::x, .extent = &Rect::w},
    {.name = "centery", .kind = attribute::middle, .field = &Rect::y, .extent = &Rect::h},
    {.name = "center", .kind = attribute::pair, .first = "centerx", .second = "centery"},
    {.name = "midtop", .kind = attribute::pair, .first = "centerx", .second = "top"},
    {.name = "midleft", .kind = attribute::pair, .first = "left", .second = "centery"},
    {.name = "midbottom", .kind = attribute::pair, .first = "centerx", .second = "bottom"},
    {.name = "midright", .kind = attribute::pair, .first = "right", .second = "centery"},
    {.name = "x", .kind = attribute::stored, .field = &Rect::x},
    {.name = "y", .kind = attribute::stored, .field = &Rect::y},
    {.name = "w", .kind = attribute::stored, .field = &Rect::w},
    {.name = "h", .kind = attribute::stored, .field = &Rect::h},
};

owned read(Rect* r, const attribute& a) {
    PyObject* self = as_object(r);
    switch (a.kind) {
        case attribute::stored: return capi::py_int(r->*a.field);
        case attribute::edge: return capi::plus(capi::py_int(r->*a.field).get(), attr(self, a.first).get());
        case attribute::middle:
            // Halving rounds toward minus infinity; 64 bits keep the sum exact.
            return capi::py_int(static_cast<long long>(r->*a.field) + ((r->*a.extent) >> 1));
        case attribute::size: return capi::tuple_of(r->w, r->h);
        case attribute::pair: {
            owned first = attr(self, a.first);
            owned second = attr(self, a.second);
            return capi::tuple_of(first.get(), second.get());
        }
    }
    return capi::none();
}

void assign(Rect* r, const attribute& a, PyObject* v) {
    PyObject* self = as_object(r);
    switch (a.kind) {
        case attribute::stored: r->*a.field = field(v); return;
        case attribute::edge:
        case attribute::middle: {
            // Moves the rectangle by the difference between the new value and
            // the current one, in the interpreter's arithmetic on v.
            owned coordinate = capi::py_int(r->*a.field);
            owned difference = capi::subtract(v, attr(self, a.name).get());
            r->*a.field = field(capi::plus(coordinate.get(), difference.get()));
            return;
        }
        case attribute::size: {
            auto [w, h] = convert_pair(v);
            r->w = w;
            r->h = h;
            return;
        }
        case attribute::pair: {
            auto items = capi::unpack<2>(v);
            set_attr(self, a.first, items[0]);
            set_attr(self, a.second, items[1]);
            return;
        }
    }
}

template <std::size_t I>
owned read_attribute(Rect* r) {
    return read(r, attributes[I]);
}

template <std::size_t I>
void assign_attribute(Rect* r, PyObject* value) {
    assign(r, attributes[I], value);
}

template <std::size_t... I>
constexpr std::array<capi::field, sizeof...(I)> make_fields(std::index_sequence<I...>) {
    return {capi::accessor<&read_attribute<I>, &assign_attribute<I>>(attributes[I].name)...};
}

constexpr auto rect_fields = make_fields(std::make_index_sequence<std::size(attributes)>());

// ------------------------------------------------------------ methods

// Two numbers or one pair, as flatten gives them.
owned flattened(PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 1) return owned::borrow(PyTuple_GET_ITEM(args, 0));
    return owned::borrow(args);
}

std::array<owned, 2> displacement(PyObject* args) {
    owned flat = flattened(args);
    return capi::unpack<2>(flat.get());
}

// The copying form of an in-place method: the object's copy, changed by
// the copy's own method with the same arguments.
owned on_copy(Rect* self, const char* in_place, PyObject* args) {
    owned copy = capi::call_method(as_object(self), "copy");
    owned method = attr(copy, in_place);
    capi::call_tuple(method.get(), args);
    return copy;
}

owned on_copy_with(Rect* self, const char* in_place, PyObject* other) {
    owned args = capi::tuple_of(other);
    return on_copy(self, in_place, args.get());
}

owned copy(Rect* self) { return capi::call(rect_type, as_object(self)); }

owned move_ip(Rect* self, PyObject* args, PyObject* kwds) {
    capi::no_keywords("move_ip", kwds);
    auto [dx, dy] = displacement(args);
    self->x = field(capi::plus(capi::py_int(self->x).get(), dx.get()));
    self->y = field(capi::plus(capi::py_int(self->y).get(), dy.get()));
    return capi::none();
}

owned move(Rect* self, PyObject* args, PyObject* kwds) {
    capi::no_keywords("move", kwds);
    return on_copy(self, "move_ip", args);
}

// Changes w and h by the whole amount and puts the centre back.
owned inflate_ip(Rect* self, PyObject* args, PyObject* kwds) {
    capi::no_keywords("inflate_ip", kwds);
    auto [dx, dy] = displacement(args);
    owned center = attr(as_object(self), "center");
    self->w = field(capi::plus(capi::py_int(self->w).get(), dx.get()));
    self->h = field(capi::plus(capi::py_int(self->h).get(), dy.get()));
    set_attr(as_object(self), "center", center);
    return capi::none();
}

owned inflate(Rect* self, PyObject* args, PyObject* kwds) {
    capi::no_keywords("inflate", kwds);
    return on_copy(self, "inflate_ip", args);
}

// Moves one axis inside `other`: to its low side first, else its high side.
void align(PyObject* self, const owned& other, const char* low, const char* high) {
    if (capi::holds(attr(self, low).get(), attr(other, low).get(), Py_LT)) set_attr(self, low, attr(other, low));
    else if (capi::holds(attr(self, high).get(), attr(other, high).get(), Py_GT))
        set_attr(self, high, attr(other, high));
}

owned clamp_ip(Rect* self, PyObject* other) {
    owned o = rect_of(other);
    PyObject* me = as_object(self);
    if (capi::holds(capi::py_int(self->w).get(), attr(o, "w").get(), Py_GT) ||
        capi::holds(capi::py_int(self->h).get(), attr(o, "h").get(), Py_GT)) {
        // Too large on either axis: centred on both.
        set_attr(me, "center", attr(o, "center"));
        return capi::none();
    }
    align(me, o, "left", "right");
    align(me, o, "top", "bottom");
    return capi::none();
}

owned clamp(Rect* self, PyObject* other) { return on_copy_with(self, "clamp_ip", other); }

// clip's cutting: the leading side (left, top) moves in and shrinks the
// extent; the trailing side (right, bottom) only shrinks it.
void cut_leading(const owned& r, const owned& other, const char* side, const char* extent) {
    if (!capi::holds(attr(r, side).get(), attr(other, side).get(), Py_LT)) return;
    owned d = capi::subtract(attr(other, side).get(), attr(r, side).get());
    set_attr(r.get(), side, capi::plus(attr(r, side).get(), d.get()));
    set_attr(r.get(), extent, capi::subtract(attr(r, extent).get(), d.get()));
}

void cut_trailing(const owned& r, const owned& other, const char* side, const char* extent) {
    if (!capi::holds(attr(r, side).get(), attr(other, side).get(), Py_GT)) return;
    owned d = capi::subtract(attr(r, side).get(), attr(other, side).get());
    set_attr(r.get(), extent, capi::subtract(attr(r, extent).get(), d.get()));
}

owned clip(Rect* self, PyObject* args, PyObject* kwds) {
    auto [other, y, w, h] =
        capi::parse("clip", args, kwds, {"other", "y", "w", "h"}, capi::defaults(Py_None, Py_None, Py_None));
    owned o;
    if (PyInt_CheckExact(other)) {
        o = capi::call(rect_type, other, y.get(), w.get(), h.get());
    } else {
        o = rect_of(other);
    }
    if (!capi::truth(capi::call_method(as_object(self), "colliderect", o.get()).get())) {
        owned zero = capi::py_int(0);
        return capi::call(rect_type, zero.get(), zero.get(), zero.get(), zero.get());
    }
    owned r = capi::call_method(as_object(self), "copy");
    cut_leading(r, o, "left", "width");
    cut_trailing(r, o, "right", "width");
    cut_leading(r, o, "top", "height");
    cut_trailing(r, o, "bottom", "height");
    return r;
}

owned union_ip(Rect* self, PyObject* other) {
    owned o = rect_of(other);
    PyObject* me = as_object(self);
    owned x = capi::py_int(self->x), y = capi::py_int(self->y);
    owned ox = attr(o, "x"), oy = attr(o, "y");
    owned nx = capi::holds(ox.get(), x.get(), Py_LT) ? ox : x;
    owned ny = capi::holds(oy.get(), y.get(), Py_LT) ? oy : y;
    owned right = capi::if_larger(attr(o, "right").get(), attr(me, "right").get());
    owned bottom = capi::if_larger(attr(o, "bottom").get(), attr(me, "bottom").get());
    // Stored one by one: a failure at h leaves the new w.
    self->w = field(capi::subtract(right.get(), nx.get()));
    self->h = field(capi::subtract(bottom.get(), ny.get()));
    self->x = field(nx);
    self->y = field(ny);
    return capi::none();
}

owned union_(Rect* self, PyObject* other) { return on_copy_with(self, "union_ip", other); }

// Calls `visit` with each item of a sequence: an exact list or tuple by
// index (its size read again at each step), anything else by iteration.
template <class Visit>
void for_each_item(PyObject* sequence, Visit&& visit) {
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
        for (Py_ssize_t i = 0; i < capi::length(sequence); i++) {
            owned item = capi::item(sequence, i);
            visit(item.get());
        }
        return;
    }
    for (owned item : capi::iterate(sequence)) {
        visit(item.get());
    }
}

owned unionall_ip(Rect* self, PyObject* sequence) {
    for_each_item(sequence, [&](PyObject* item) { capi::call_method(as_object(self), "union_ip", item); });
    return capi::none();
}

owned unionall(Rect* self, PyObject* sequence) { return on_copy_with(self, "unionall_ip", sequence); }

// Scales a copy by one factor to fit inside `other`, from its top-left.
owned fit(Rect* self, PyObject* other) {
    owned o = rect_of(other);
    owned r = capi::call_method(as_object(self), "copy");
    set_attr(r.get(), "topleft", attr(o, "topleft"));
    auto ratio = [&](const char* extent) {
        owned divisor = capi::float_of(attr(r, extent).get());
        return capi::divide(attr(o, extent).get(), divisor.get());
    };
    owned wr = ratio("w");
    owned hr = ratio("h");
    owned factor = capi::holds(hr.get(), wr.get(), Py_LT) ? hr : wr;
    for (const char* extent : {"w", "h"})
        set_attr(r.get(), extent, capi::multiply(attr(r, extent).get(), factor.get()));
    return r;
}

// Two's-complement arithmetic on the stored fields, wrapping as int32 does.
int wrapping_add(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
int wrapping_negate(int a) { return static_cast<int>(0u - static_cast<std::uint32_t>(a)); }

owned normalize(Rect* self) {
    if (self->w < 0) {
        self->x = wrapping_add(self->x, self->w);
        self->w = wrapping_negate(self->w);
    }
    if (self->h < 0) {
        self->y = wrapping_add(self->y, self->h);
        self->h = wrapping_negate(self->h);
    }
    return capi::none();
}

owned contains(Rect* self, PyObject* other) {
    owned o = rect_of(other);
    PyObject* me = as_object(self);
    return all_of([&] { return capi::rich_compare(attr(o, "x").get(), capi::py_int(self->x).get(), Py_GE); },
                  [&] { return capi::rich_compare(attr(o, "right").get(), attr(me, "right").get(), Py_LE); },
                  [&] { return capi::rich_compare(attr(o, "y").get(), capi::py_int(self->y).get(), Py_GE); },
                  [&] { return capi::rich_compare(attr(o, "bottom").get(), attr(me, "bottom").get(), Py_LE); },
                  [&] { return capi::rich_compare(attr(o, "left").get(), attr(me, "right").get(), Py_LT); },
                  [&] { return capi::rich_compare(attr(o, "top").get(), attr(me, "bottom").get(), Py_LT); });
}

// Pickled as the four-argument constructor call, always of the base type.
owned reduce(Rect* self) {
    owned fields = as_tuple(self);
    return capi::tuple_of(rect_type, fields.get());
}

PyMethodDef rect_methods[] = {
    capi::method<&reduce>("__reduce__"),
    capi::method<&copy>("copy"),
    capi::method<&move>("move"),
    capi::method<&move_ip>("move_ip"),
    capi::method<&inflate>("inflate"),
    capi::method<&inflate_ip>("inflate_ip"),
    capi::method<&clamp>("clamp"),
    capi::method<&clamp_ip>("clamp_ip"),
    capi::method<&clip>("clip"),
    capi::method<&union_>("union"),
    capi::method<&union_ip>("union_ip"),
    capi::method<&unionall>("unionall"),
    capi::method<&unionall_ip>("unionall_ip"),
    capi::method<&fit>("fit"),
    capi::method<&normalize>("normalize"),
    capi::method<&contains>("contains"),
    capi::method<&collidepoint>("collidepoint"),
    capi::method<&colliderect>("colliderect"),
    capi::method<&collidelist>("collidelist"),
    capi::method<&collidelistall>("collidelistall"),
    capi::method<&collidedict>("collidedict"),
    capi::method<&collidedictall>("collidedictall"),
    capi::end_of_methods,
};

PySequenceMethods rect_sequence = {
    .sq_length = rect_length,
    .sq_item = rect_item,
};

PyMappingMethods rect_mapping = {
    .mp_length = rect_length,
    .mp_subscript = rect_subscript,
    .mp_ass_subscript = rect_ass_subscript,
};

}  // namespace

PyTypeObject RectType = {
    CAPI_TYPE_HEAD,
    .tp_name = "gorble_sdl2.rect.Rect",
    .tp_basicsize = sizeof(Rect),
    .tp_dealloc = rect_dealloc,
    .tp_repr = rect_repr,
    .tp_as_sequence = &rect_sequence,
    .tp_as_mapping = &rect_mapping,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = capi::default_flags,
    .tp_richcompare = rect_richcompare,
    .tp_weaklistoffset = offsetof(Rect, weakreflist),
    .tp_iter = rect_iter,
    .tp_init = rect_init,
    .tp_new = PyType_GenericNew,
};

namespace {

// ------------------------------------------------------------ C interface

// Reads a rectangle-like value; false when it has neither four nor two
// items.  Exact tuples and lists are read by position, without iterating.
bool read_rect(PyObject* value, SDL_Rect* out) {
    if (is_rect(value)) {
        Rect* r = as_rect(value);
        out->x = r->x;
        out->y = r->y;
        out->w = r->w;
        out->h = r->h;
        return true;
    }
    const bool exact = PyTuple_CheckExact(value) || PyList_CheckExact(value);
    auto size = [&] { return exact ? Py_SIZE(value) : capi::length(value); };
    if (size() == 4) {
        auto f = convert_four(value);
        *out = {f[0], f[1], f[2], f[3]};
        return true;
    }
    if (size() == 2) {
        // A pair (a, b) is read twice, as (a, b, a, b).
        auto [x, y] = convert_pair(value);
        out->x = x;
        out->y = y;
        auto [w, h] = convert_pair(value);
        out->w = w;
        out->h = h;
        return true;
    }
    return false;
}

[[noreturn]] void refuse_rect(PyObject* argname) {
    if (capi::truth(argname)) {
        owned text = capi::py_str("Argument {} must be a rect style object.");
        owned message = capi::call_method(text.get(), "format", argname);
        capi::raise_with(PyExc_TypeError, message.get());
    }
    capi::raise(PyExc_TypeError, "Argument must be a rect style object.");
}

// A Python error that makes the value unreadable is dropped: the caller sees
// only the TypeError that names its argument.  A C++ failure (out of memory)
// is not the value's fault and passes through as itself.
int to_sdl_rect(PyObject* value, SDL_Rect* rect, to_sdl_rect_args* optional) noexcept {
    return capi::guard_value(-1, [&]() -> int {
        if (capi::or_null([&] { return read_rect(value, rect); })) return 0;
        refuse_rect(optional && optional->count >= 1 && optional->argname ? optional->argname : Py_None);
    });
}

// ------------------------------------------------------------ module

owned flatten(PyObject*, PyObject* args, PyObject* kwds) {
    capi::no_keywords("flatten", kwds);
    return flattened(args);
}

PyMethodDef module_methods[] = {
    capi::method<&flatten>("flatten"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    capi::publish(module, published::to_sdl_rect, &to_sdl_rect);
    capi::add_type(module, "Rect", &RectType, {.methods = rect_methods, .fields = rect_fields});
}

}  // namespace
}  // namespace gorble_sdl2::rect_module

PyMODINIT_FUNC initrect() {
    using namespace gorble_sdl2::rect_module;
    capi::init_module("gorble_sdl2.rect", module_methods, init_body);
}
