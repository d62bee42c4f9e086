// gorble_sdl2.color: the binding's colour Color (four byte channels and a
// sequence length), its colour spaces and arithmetic, the named-colour
// table, and the conversions map_color, get_color and to_sdl_color for the
// binding's other native modules.
//
// As for Rect, derived attributes and operators read the stored channels
// but reach other attributes by ordinary lookup, so a Python subclass's
// override takes part.  The colour spaces are in color_spaces.cpp.
#include "src/gorble_sdl2/color_module.h"

#include "capi/gc_fields.h"
#include "capi/number.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace gorble_sdl2::color_module {

// Filled by make_constants while the module is imported, so nothing that reads it may run earlier.
// It sits outside the unnamed namespace, which gives it external linkage.
color_constants constants;

namespace {

// One row of the table below. A row has no alpha: set_from_name supplies 255 for every named
// colour.
struct named_color {
    const char* name;
    Uint8 r, g, b;
};

const named_color color_table[] = {
#include "include/color_dict"
};
// The rows come from an included file, so an entry lost or added there stops the build here.
static_assert(std::size(color_table) == 676);

// Module state, made once at import.
capi::module_handle this_module;  // from_hex looks binascii and struct up here at every call
PyObject* named_colors;           // the named-colour dictionary; None until the import ends
// Filled by init_body. The number slots are instantiated with the addresses of these variables,
// because the objects themselves are not known until import; through_int reads the current value
// at each call.
PyObject* builtin_hex;
PyObject* builtin_oct;

// The order is that of the stored channels: index i here, in `channels` and in `sdl_channels` must
// mean the same channel, since the loops below use one index for all of them.
constexpr const char* const channel_names[] = {"r", "g", "b", "a"};

// Nothing is checked here, so the caller must already know that the object is a Color, from the
// slot it was called through or from is_color.
Color* as_color(PyObject* o) { return reinterpret_cast<Color*>(o); }
bool is_color(PyObject* o) { return capi::is_instance(o, &ColorType); }

// Calls a slot of the native method table, which reports failure by a
// null result.
void slot(PyObject* result) { capi::check(result); }

// ------------------------------------------------------------ native methods

PyObject* assign_rgba(Color* self, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    self->r = r;
    self->g = g;
    self->b = b;
    self->a = a;
    Py_RETURN_NONE;
}

// The name without white space, lower-cased, looked up in the table.
void set_from_name(Color* self, PyObject* name) {
    owned words = capi::call_method(name, "split");
    owned joined = capi::call_method(constants.empty, "join", words.get());
    owned key = capi::call_method(joined.get(), "lower");
    // A name that is not found becomes a ValueError carrying the normalised key, not the text the
    // caller passed.
    owned found = capi::subscript_or_null(named_colors, key.get());
    if (!found) capi::raise_with(PyExc_ValueError, key.get());
    auto rgb = capi::unpack<3>(found.get());
    // All three conversions come before the assignment, so a failing one leaves the colour as it
    // was.
    Uint8 r = byte(rgb[0]), g = byte(rgb[1]), b = byte(rgb[2]);
    slot(self->vtab->assign_rgba(self, r, g, b, 255));
}

// Every character twice: "f0a" becomes "ff00aa".
owned doubled(PyObject* text) {
    owned doubled_characters = capi::check(PyList_New(0));
    capi::iterate characters(text);
    owned two = capi::py_int(2);
    for (owned character : characters) {
        // Multiplying a string by two repeats it, so "f" gives "ff"; this works for str and
        // unicode alike and keeps the text's own type.
        owned twice = capi::multiply(character.get(), two.get());
        capi::append(doubled_characters.get(), twice.get());
    }
    return capi::call_method(constants.empty, "join", doubled_characters.get());
}

// RRGGBB or RRGGBBAA (or the short forms RGB and RGBA) in hexadecimal.
void set_from_hex(Color* self, PyObject* hex) {
    // `text` takes its own reference because the short forms replace it with a new string. Errors
    // raised after that point carry the doubled text: "xyz" is reported as "xxyyzz".
    owned text = owned::borrow(hex);
    Py_ssize_t n = capi::length(text.get());
    if (n == 3 || n == 4) {
        text = doubled(text.get());
        n = capi::length(text.get());
    }
    if (n != 6 && n != 8) capi::raise_with(PyExc_ValueError, text.get());
    // A TypeError is what binascii says of a character that is no
    // hexadecimal digit.
    owned values = capi::or_null_on(PyExc_TypeError, [&] {
        owned binascii = this_module.global("binascii");
        owned struct_ = this_module.global("struct");
        owned bytes = capi::call_method(binascii.get(), "unhexlify", text.get());
        owned unpack = capi::getattr(struct_.get(), "unpack");
        // The format has to match the byte count exactly: six digits make three bytes and eight
        // make four. "ff8000" unpacks to (255, 128, 0), and alpha then stays at the 255 preset
        // below.
        return capi::call(unpack.get(), n == 6 ? constants.three_bytes : constants.four_bytes, bytes.get());
    });
    if (!values) capi::raise_with(PyExc_ValueError, text.get());
    Uint8 rgba[4] = {0, 0, 0, 255};
    if (n == 6) {
        auto items = capi::unpack<3>(values.get());
        for (int i = 0; i < 3; i++) rgba[i] = byte(items[i]);
    } else {
        auto items = capi::unpack<4>(values.get());
        for (int i = 0; i < 4; i++) rgba[i] = byte(items[i]);
    }
    slot(self->vtab->assign_rgba(self, rgba[0], rgba[1], rgba[2], rgba[3]));
}

// Entries of the native method table report failure by a null result, so the throwing helper runs
// inside a guard. `slot` turns the null back into an exception for callers in this file.
PyObject* from_name(Color* self, PyObject* name) {
    return capi::guard([&] { set_from_name(self, name); });
}

PyObject* from_hex(Color* self, PyObject* text) {
    return capi::guard([&] { set_from_hex(self, text); });
}

// The entries are positional and must follow the member order of ColorVtable. Every Color gets a
// pointer to this table in color_new, and init_body hands the same table over with the type.
ColorVtable color_vtable{assign_rgba, from_name, from_hex};

// ------------------------------------------------------------ construction

PyObject* color_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    // The table pointer has to be set here and not in color_init, which already calls through it.
    // An object whose __init__ has not run is therefore usable too, with alpha 255 and all four
    // channels showing.
    return capi::new_instance<Color>(type, [](Color* self) {
        self->vtab = &color_vtable;
        self->a = 255;
        self->length = 4;
    });
}

constexpr auto color_dealloc = capi::weak_referenced<Color, &Color::weakreflist>::dealloc;

bool starts_with(PyObject* text, PyObject* prefix) {
    return capi::truth(capi::call_method(text, "startswith", prefix).get());
}

// A slice end past the text is clipped to its length, so the largest index means "to the end".
owned tail(PyObject* text, Py_ssize_t from) { return capi::check(PySequence_GetSlice(text, from, PY_SSIZE_T_MAX)); }

// Color(x): a name or hexadecimal text, a sequence of three or four
// channels, or anything "%08x" formats (an integer read as 0xRRGGBBAA).
void set_from_one(Color* self, PyObject* x) {
    if (PyString_Check(x) || PyUnicode_Check(x)) {
        // Prefixes are tested before names, and only the lower-case "0x" counts as one; "0XFF0000"
        // goes to the name lookup. "#f00" passes "f00" on, which set_from_hex expands to "ff0000".
        if (starts_with(x, constants.hash)) return slot(self->vtab->from_hex(self, tail(x, 1).get()));
        if (starts_with(x, constants.zero_x)) return slot(self->vtab->from_hex(self, tail(x, 2).get()));
        return slot(self->vtab->from_name(self, x));
    }
    if (PyTuple_Check(x) || PyList_Check(x) || is_color(x)) {
        // For a Color this is its shown length, not its four stored channels. One of length 3 is
        // copied with alpha 255 whatever alpha it stores, and one of length 1 or 2 is refused.
        Py_ssize_t n = capi::length(x);
        if (n != 3 && n != 4) capi::raise_with(PyExc_ValueError, x);
        Uint8 rgba[4] = {0, 0, 0, 255};
        for (Py_ssize_t i = 0; i < n; i++) rgba[i] = byte(capi::item(x, i));
        return slot(self->vtab->assign_rgba(self, rgba[0], rgba[1], rgba[2], rgba[3]));
    }
    // Sequences must be dealt with before this line, since % would read a tuple as its argument
    // list. The integer 255 gives "000000ff", opaque black. A value above 0xFFFFFFFF gives nine
    // digits or more and fails the length check, and -1 gives "-0000001", whose sign is no
    // hexadecimal digit; both end as ValueError.
    owned text = capi::remainder(constants.hex_format, x);
    slot(self->vtab->from_hex(self, text.get()));
}

int color_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        capi::no_keywords("__init__", kwds);
        Color* self = as_color(o);
        // Calling __init__ again on an existing colour undoes an earlier set_length, even if the
        // arguments then turn out to be bad.
        self->length = 4;
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        if (n == 1) return set_from_one(self, PyTuple_GET_ITEM(args, 0));
        // With no arguments the channels stay as color_new left them. Unpickling depends on this,
        // because `reduce` rebuilds the object with a bare Color() call before its state is set.
        if (n != 3 && n != 4) return;
        Uint8 rgba[4] = {0, 0, 0, 255};
        // The channels are gathered in a local array first, so a bad third argument does not leave
        // the first two stored.
        for (Py_ssize_t i = 0; i < n; i++) rgba[i] = byte(PyTuple_GET_ITEM(args, i));
        slot(self->vtab->assign_rgba(self, rgba[0], rgba[1], rgba[2], rgba[3]));
    });
}

// ------------------------------------------------------------ as a sequence
// Only the first `length` channels show; keys select by equality, so 2.0
// and True work like 2 and 1 while negative indexes are refused.

owned channel_tuple(Color* c) { return capi::tuple_of(c->r, c->g, c->b, c->a); }

Py_ssize_t color_length(PyObject* self) noexcept { return as_color(self)->length; }

owned get_item(Color* self, PyObject* key) {
    if (PySlice_Check(key)) {
        // The slice is taken from a tuple made by iterating over the object, so it covers the
        // shown channels and follows the usual tuple rules for bounds, steps and negative indexes.
        owned shown = capi::check(PySequence_Tuple(as_object(self)));
        return capi::get_item(shown.get(), key);
    }
    // This test hides stored channels beyond the length: with length 3, key 3 is refused although
    // alpha exists. The resulting IndexError is also what ends iteration through sq_item.
    if (capi::holds(key, capi::py_int(self->length).get(), Py_GE)) capi::raise_with(PyExc_IndexError, key);
    // A key that equals none of 0 to 3, such as 1.5 or -1, falls out of the loop and becomes an
    // IndexError.
    for (long i = 0; i < 4; i++)
        if (capi::holds(key, capi::py_int(i).get(), Py_EQ)) return capi::py_int(self->*channels[i]);
    capi::raise_with(PyExc_IndexError, key);
}

PyObject* color_subscript(PyObject* self, PyObject* key) noexcept {
    return capi::guard([&] { return get_item(as_color(self), key); });
}

PyObject* color_item(PyObject* self, Py_ssize_t index) noexcept {
    return capi::guard([&] { return get_item(as_color(self), capi::py_int(index).get()); });
}

int color_ass_subscript(PyObject* o, PyObject* key, PyObject* value) noexcept {
    return capi::guard_status([&] {
        // Python uses this same slot for `del c[i]` and passes a null value then, so the test must
        // come before anything looks at the value.
        if (!value) capi::no_subscript_deletion(Py_TYPE(o));
        Color* self = as_color(o);
        // The order of the checks decides which error wins: a value that is not an int is reported
        // before a bad index, and a bad index before a value outside 0 to 255. A Python 2 long is
        // not an int here, while a bool is.
        if (!PyInt_Check(value)) capi::raise_with(PyExc_ValueError, value);
        if (capi::holds(key, capi::py_int(self->length).get(), Py_GE)) capi::raise_with(PyExc_IndexError, key);
        long v = PyInt_AS_LONG(value);
        if (v < 0 || v > 255) capi::raise_with(PyExc_ValueError, value);
        for (long i = 0; i < 4; i++) {
            if (capi::holds(key, capi::py_int(i).get(), Py_EQ)) {
                self->*channels[i] = static_cast<Uint8>(v);
                return;
            }
        }
        capi::raise_with(PyExc_IndexError, key);
    });
}

PyObject* color_repr(PyObject* self) noexcept {
    // All four channels appear whatever the length, unlike iteration or slicing.
    return capi::guard([&] { return capi::repr(channel_tuple(as_color(self)).get()); });
}

// A tuple operand is made a Color first; any other non-colour is unequal.
// The lengths play no part.
PyObject* color_richcompare(PyObject* x, PyObject* y, int op) noexcept {
    return capi::guard([&] {
        // Inequality asks for the full == comparison and negates it, so a subclass that overrides
        // equality gets a matching !=.
        if (op == Py_NE) return capi::py_bool(!capi::holds(x, y, Py_EQ));
        // Only the right operand is converted. The conversion follows the rules of Color(x), so
        // comparing with a tuple of two items raises ValueError instead of answering False.
        owned other = PyTuple_Check(y) ? capi::call(color_type, y) : owned::borrow(y);
        if (!is_color(other.get())) return capi::py_bool(false);
        if (op != Py_EQ) return capi::none();
        Color* self = as_color(x);
        for (std::size_t i = 0; i < 4; i++) {
            // The left side uses its stored bytes and the right side its attributes, so an
            // override in the right operand's class takes part.
            owned theirs = capi::getattr(other.get(), channel_names[i]);
            if (!capi::holds(capi::py_int(self->*channels[i]).get(), theirs.get(), Py_EQ)) return capi::py_bool(false);
        }
        return capi::py_bool(true);
    });
}

// ------------------------------------------------------------ methods

owned set_length(Color* self, PyObject* n) {
    // The range 1 to 4 is checked on the Python object before it is narrowed to a byte. get_item
    // relies on the upper limit, as there are four channels to index.
    if (capi::holds(n, capi::py_int(4).get(), Py_GT) || capi::holds(n, capi::py_int(1).get(), Py_LT))
        capi::raise_with(PyExc_ValueError, n);
    self->length = byte(n);
    return capi::none();
}

// Pickled as Color() plus its four channels; the length is not kept.
owned reduce(Color* self) {
    owned state = capi::check(PyDict_New());
    capi::set_dict_item(state.get(), constants.rgba, channel_tuple(self).get());
    return capi::tuple_of(color_type, capi::tuple_of(), state);
}

owned setstate(Color* self, PyObject* state) {
    owned rgba = capi::get_item(state, constants.rgba);
    // Exactly four items are required, and all are converted before the assignment, so a bad state
    // leaves the colour untouched.
    auto items = capi::unpack<4>(rgba.get());
    Uint8 r = byte(items[0]), g = byte(items[1]), b = byte(items[2]), a = byte(items[3]);
    assign_rgba(self, r, g, b, a);
    return capi::none();
}

// ------------------------------------------------------------ arithmetic
// Channel by channel: the left operand's channels by attribute, the right
// operand's stored bytes, and a new object of the left operand's type.

// Only floor division and remainder treat a zero divisor as giving 0.
owned channel_floor_divide(PyObject* a, PyObject* b) {
    if (capi::holds(b, capi::py_int(0).get(), Py_EQ)) return owned::borrow(b);
    // A stored byte divided by 1 or more cannot exceed 255; the cap matters when a subclass's
    // attribute supplies a larger left value.
    owned q = capi::floor_divide(a, b);
    return capi::holds(q.get(), capi::py_int(255).get(), Py_LT) ? q : capi::py_int(255);
}

owned channel_remainder(PyObject* a, PyObject* b) {
    if (capi::holds(b, capi::py_int(0).get(), Py_EQ)) return capi::py_int(0);
    return capi::remainder(a, b);
}

// One bound per operation is enough for byte operands: a sum or product of two bytes can leave the
// range only at the top, and a difference only at the bottom.
enum class limit { none, at_most_255, at_least_0 };

struct operation {
    owned (*combine)(PyObject*, PyObject*);
    limit bound;
};

constexpr operation add_operation{capi::plus, limit::at_most_255};
constexpr operation subtract_operation{capi::subtract, limit::at_least_0};
constexpr operation multiply_operation{capi::multiply, limit::at_most_255};
constexpr operation divide_operation{capi::divide, limit::at_most_255};
constexpr operation floor_divide_operation{channel_floor_divide, limit::none};
constexpr operation remainder_operation{channel_remainder, limit::none};

// For example 200 + 100 = 300 becomes 255, and 50 - 80 = -30 becomes 0. Products are not scaled
// down, so 128 * 2 = 256 also ends at 255.
owned limited(owned value, limit bound) {
    switch (bound) {
        case limit::at_most_255: {
            owned top = capi::py_int(255);
            return capi::holds(value.get(), top.get(), Py_LT) ? value : top;
        }
        case limit::at_least_0: {
            owned bottom = capi::py_int(0);
            return capi::holds(value.get(), bottom.get(), Py_GT) ? value : bottom;
        }
        case limit::none: break;
    }
    return value;
}

// The operation is a template argument because a number slot is a bare function pointer with no
// room for extra data; each instantiation is a separate slot function.
template <const operation& Op>
PyObject* arithmetic(PyObject* self, PyObject* rhs) noexcept {
    return capi::guard([&] {
        if (self == Py_None) capi::argument_is_none("self");
        // The cast of `rhs` below reads its stored bytes directly, so this type check has to come
        // first. `self` is read by attribute and needs no such check.
        capi::check_argument_type(rhs, "rhs", &ColorType, capi::none_is::refused);
        std::array<owned, 4> values;
        for (std::size_t i = 0; i < 4; i++) {
            owned mine = capi::getattr(self, channel_names[i]);
            owned theirs = capi::py_int(as_color(rhs)->*channels[i]);
            values[i] = limited(Op.combine(mine.get(), theirs.get()), Op.bound);
        }
        // Calling the type runs its __init__, so the values pass through the normal byte
        // conversion and a plain Color result has length 4 even if the operands were shorter. A
        // subclass with its own __init__ must accept four arguments.
        return capi::call(reinterpret_cast<PyObject*>(Py_TYPE(self)), values[0].get(), values[1].get(), values[2].get(),
                          values[3].get());
    });
}

// 0xRRGGBBAA of the stored channels, whatever the length.
PyObject* color_int(PyObject* self) noexcept {
    Color* c = as_color(self);
    // Each channel is widened before its shift: a byte would otherwise be promoted to a signed
    // int, where 255 << 24 does not fit. (255, 128, 0, 255) packs to 0xFF8000FF.
    std::uint32_t packed =
        (std::uint32_t{c->r} << 24) | (std::uint32_t{c->g} << 16) | (std::uint32_t{c->b} << 8) | c->a;
    return PyInt_FromLong(static_cast<long>(packed));
}

// float(), oct() and hex() go through int(self), a subclass's __int__ too.
template <PyObject* const* Convert>
PyObject* through_int(PyObject* self) noexcept {
    return capi::guard([&] {
        owned value = capi::int_of(self);
        return capi::call(*Convert, value.get());
    });
}

// through_int takes the address of a variable holding the callable, so the float type needs one as
// well, like the two built-ins.
PyObject* float_type = reinterpret_cast<PyObject*>(&PyFloat_Type);

PyNumberMethods color_number = {
    .nb_add = arithmetic<add_operation>,
    .nb_subtract = arithmetic<subtract_operation>,
    .nb_multiply = arithmetic<multiply_operation>,
    .nb_divide = arithmetic<divide_operation>,
    .nb_remainder = arithmetic<remainder_operation>,
    .nb_int = color_int,
    .nb_long = color_int,
    .nb_float = through_int<&float_type>,
    .nb_oct = through_int<&builtin_oct>,
    .nb_hex = through_int<&builtin_hex>,
    .nb_floor_divide = arithmetic<floor_divide_operation>,
};

// ------------------------------------------------------------ the type

const capi::field color_fields[] = {
    capi::accessor<&cmy_get, &cmy_set>("cmy"),
    capi::accessor<&hsva_get, &hsva_set>("hsva"),
    capi::accessor<&hsla_get, &hsla_set>("hsla"),
    capi::accessor<&i1i2i3_get, &i1i2i3_set>("i1i2i3"),
    capi::member<&Color::r>("r"),
    capi::member<&Color::g>("g"),
    capi::member<&Color::b>("b"),
    capi::member<&Color::a>("a"),
};

PyMethodDef color_methods[] = {
    capi::method<&reduce>("__reduce__"),     capi::method<&setstate>("__setstate__"),
    capi::method<&normalize>("normalize"),   capi::method<&correct_gamma>("correct_gamma"),
    capi::method<&set_length>("set_length"), capi::end_of_methods,
};

// Reading through either this table or the mapping table ends in get_item, so both follow the same
// rules. Item assignment is offered by the mapping table alone.
PySequenceMethods color_sequence = {
    .sq_length = color_length,
    .sq_item = color_item,
};

PyMappingMethods color_mapping = {
    .mp_length = color_length,
    .mp_subscript = color_subscript,
    .mp_ass_subscript = color_ass_subscript,
};

}  // namespace

// Hashing is refused because equality compares channels that can change, which would break a
// dictionary holding a colour as a key. The methods and fields are not listed here; init_body
// passes them to add_type.
PyTypeObject ColorType = {
    CAPI_TYPE_HEAD,
    .tp_name = "gorble_sdl2.color.Color",
    .tp_basicsize = sizeof(Color),
    .tp_dealloc = color_dealloc,
    .tp_repr = color_repr,
    .tp_as_number = &color_number,
    .tp_as_sequence = &color_sequence,
    .tp_as_mapping = &color_mapping,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = capi::default_flags,
    .tp_richcompare = color_richcompare,
    .tp_weaklistoffset = offsetof(Color, weakreflist),
    .tp_init = color_init,
    .tp_new = color_new,
};

namespace {

// ------------------------------------------------------------ C interface

// A surface whose SDL surface is gone must not reach SDL.
SDL_PixelFormat* format_of(SDL_Surface* surface) {
    if (!surface || !surface->format) capi::raise(PyExc_TypeError, "Argument 'surface' must not be NULL");
    return surface->format;
}

// An integer colour may be any 32-bit value, so the failure value can also be a valid pixel. A
// caller that receives it must ask Python whether an error is set.
Uint32 map_color(SDL_Surface* surface, PyObject* color) noexcept {
    return capi::guard_value(kMapColorFailed, [&]() -> Uint32 {
        if (PyTuple_Check(color) || PyList_Check(color) || is_color(color)) {
            // As in the constructor, a Color counts by its shown length: length 3 maps with alpha
            // 255, and length 1 or 2 drops through to the TypeError at the end. Names and
            // hexadecimal text are not accepted here.
            Py_ssize_t n = capi::length(color);
            if (n == 4) {
                auto items = capi::unpack<4>(color);
                Uint8 r = byte(items[0]), g = byte(items[1]), b = byte(items[2]), a = byte(items[3]);
                return SDL_MapRGBA(format_of(surface), r, g, b, a);
            }
            if (n == 3) {
                auto items = capi::unpack<3>(color);
                Uint8 r = byte(items[0]), g = byte(items[1]), b = byte(items[2]);
                return SDL_MapRGBA(format_of(surface), r, g, b, 255);
            }
        } else if (PyInt_Check(color)) {
            // A pixel value given directly.
            return capi::to_int<std::uint32_t>(color, "uint32_t");
        }
        capi::raise(PyExc_TypeError, "Expected a color.");
    });
}

PyObject* get_color(Uint32 pixel, SDL_Surface* surface) noexcept {
    return capi::guard([&] {
        Uint8 r, g, b, a;
        // For a format without alpha SDL reports alpha 255, so such pixels come back as opaque
        // colours.
        SDL_GetRGBA(pixel, format_of(surface), &r, &g, &b, &a);
        return capi::call(color_type, capi::py_int(r).get(), capi::py_int(g).get(), capi::py_int(b).get(),
                          capi::py_int(a).get());
    });
}

constexpr Uint8 SDL_Color::*const sdl_channels[] = {&SDL_Color::r, &SDL_Color::g, &SDL_Color::b, &SDL_Color::a};

// Stores channel by channel, so a failing attribute leaves the earlier ones.
PyObject* to_sdl_color(PyObject* color, SDL_Color* out) noexcept {
    return capi::guard([&] {
        // Anything that is not yet a Color goes through the constructor, so names, hexadecimal
        // text and integers work here, unlike in map_color. An existing Color is used as it is,
        // and its attributes are read by name so that overrides count.
        owned c = is_color(color) ? owned::borrow(color) : capi::call(color_type, color);
        for (std::size_t i = 0; i < 4; i++) out->*sdl_channels[i] = byte(capi::getattr(c.get(), channel_names[i]));
    });
}

// ------------------------------------------------------------ module

PyObject* interned(const char* text) {
    // The caller receives a reference of its own; make_constants keeps it in `constants`.
    PyObject* s = PyString_InternFromString(text);
    if (!s) capi::fail();
    return s;
}

void make_constants() {
    constants = {
        .empty = interned(""),
        .hash = interned("#"),
        .zero_x = interned("0x"),
        .hex_format = interned("%08x"),
        .rgba = interned("rgba"),
        .three_bytes = interned("BBB"),
        .four_bytes = interned("BBBB"),
        .float_255 = capi::py_float(255.0).release(),
        .float_360 = capi::py_float(360.0).release(),
    };
}

// The dictionary is sized for the whole table up front, so filling it
// never resizes it.
owned make_named_colors() {
    owned table = capi::check(_PyDict_NewPresized(std::size(color_table)));
    for (const named_color& entry : color_table) {
        owned rgb = capi::tuple_of(entry.r, entry.g, entry.b);
        capi::set_dict_item(table.get(), entry.name, rgb.get());
    }
    return table;
}

PyMethodDef module_methods[] = {capi::end_of_methods};

void init_body(PyObject* module) {
    // The order matters: the built-ins are bound before hex and oct are fetched, and the constants
    // exist before the type is added and can be called.
    this_module.bind(module);
    capi::bind_builtins(module);
    builtin_hex = capi::builtin("hex").release();
    builtin_oct = capi::builtin("oct").release();
    make_constants();
    named_colors = capi::none().release();

    capi::publish(module, published::map_color, &map_color);
    capi::publish(module, published::get_color, &get_color);
    capi::publish(module, published::to_sdl_color, &to_sdl_color);
    capi::add_type(module, "Color", &ColorType,
                   {.methods = color_methods, .vtable = &color_vtable, .fields = color_fields});

    // These become attributes of the module because set_from_hex finds them there by name at each
    // call; replacing the attribute changes what it uses.
    for (const char* name : {"binascii", "struct"}) capi::add(module, name, capi::import_relative(module, name));

    // The finished dictionary is stored before the reference to None is dropped, so the variable
    // refers to a live object throughout. If building the table fails, it still holds None.
    PyObject* placeholder = named_colors;
    named_colors = make_named_colors().release();
    Py_DECREF(placeholder);
}

}  // namespace
}  // namespace gorble_sdl2::color_module

// Python 2 finds an extension module's entry point by this name, "init" followed by the last part
// of the module name.
PyMODINIT_FUNC initcolor() {
    using namespace gorble_sdl2::color_module;
    capi::init_module("gorble_sdl2.color", module_methods, init_body);
}
