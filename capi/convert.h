// Conversions between Python values and C numbers, with the messages the
// system's modules give: "an integer is required", "value too large to
// convert to int", "can't convert negative value to uint8_t", ...
#pragma once

#include "capi/object.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

namespace capi {

// The C type's name as the overflow messages spell it.
template <class T>
constexpr const char* int_name() {
    if constexpr (std::is_same_v<T, int>) return "int";
    else if constexpr (std::is_same_v<T, unsigned int>) return "unsigned int";
    else if constexpr (std::is_same_v<T, long>) return "long";
    else if constexpr (std::is_same_v<T, unsigned long>) return "unsigned long";
    else if constexpr (std::is_same_v<T, long long>) return "PY_LONG_LONG";
    else if constexpr (std::is_same_v<T, unsigned long long>) return "unsigned PY_LONG_LONG";
    else if constexpr (std::is_same_v<T, short>) return "short";
    else if constexpr (std::is_same_v<T, unsigned short>) return "unsigned short";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8_t";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "int8_t";
    else return "integer";
}

namespace detail {
// A number that is not an int or long, through its __int__ (or __long__);
// anything else is "an integer is required".
owned integer_of(PyObject* o);
[[noreturn]] void overflow(const char* type_name, bool negative);
// The value of an int or long; the unsigned form refuses a negative one
// with the overflow message that names type_name.
long long long_value(PyObject* integer);
unsigned long long unsigned_value(PyObject* integer, const char* type_name);
}  // namespace detail

// wraps PyLong_AsLong, PyLong_AsUnsignedLong, PyLong_AsLongLong, PyLong_AsUnsignedLongLong, PyInt_AsLong, PyInt_AsSsize_t: capi::to_int
template <class T>
T to_int(PyObject* o, const char* type_name = int_name<T>()) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    if (!PyInt_Check(o) && !PyLong_Check(o)) {
        owned integer = detail::integer_of(o);
        return to_int<T>(integer.get(), type_name);
    }
    if constexpr (std::is_unsigned_v<T>) {
        unsigned long long v = detail::unsigned_value(o, type_name);
        if (v > std::numeric_limits<T>::max()) detail::overflow(type_name, false);
        return static_cast<T>(v);
    } else {
        long long v = detail::long_value(o);
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) detail::overflow(type_name, false);
        return static_cast<T>(v);
    }
}

// A Python number as a double (a float as it stands, anything else through
// its __float__); a float32 is that double rounded.
// wraps PyFloat_AsDouble
double to_double(PyObject* o);
inline float to_float(PyObject* o) { return static_cast<float>(to_double(o)); }

template <class T>
owned py_int(T v) {
    static_assert(std::is_integral_v<T>);
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(long)) {
        if (v > static_cast<unsigned long>(std::numeric_limits<long>::max()))
            return check(PyLong_FromUnsignedLongLong(v));
    }
    return check(PyInt_FromLong(static_cast<long>(v)));
}

// Unpacking into exactly N items: an exact tuple or list by its length, any
// other object by iteration, with the interpreter's unpacking messages.
void unpack_into(PyObject* o, owned* items, Py_ssize_t n);
template <std::size_t N>
std::array<owned, N> unpack(PyObject* o) {
    std::array<owned, N> items;
    unpack_into(o, items.data(), N);
    return items;
}

// The bytes of a str or bytearray, borrowed from it (read them before any
// script code runs); TypeError "expected bytes, %.200s found" for anything
// else.
std::string_view byte_string(PyObject* o);

// Up to `count` bytes of a file object into `out`, read on past short
// reads: a file object may give fewer bytes than asked without being at
// its end (a pipe, a socket, an archive member read in blocks), and only a
// read that gives nothing is the end.  `read(n)` asks the object for at
// most n bytes and gives its result, a str or bytearray (byte_string's
// TypeError for anything else); bytes past what was asked are dropped.
// How many bytes were copied.
template <class Read>
std::size_t read_fully(char* out, std::size_t count, Read&& read) {
    std::size_t got = 0;
    while (got < count) {
        owned data = read(count - got);
        const std::string_view bytes = byte_string(data.get());
        if (bytes.empty()) break;
        const std::size_t n = bytes.size() < count - got ? bytes.size() : count - got;
        std::memcpy(out + got, bytes.data(), n);
        got += n;
    }
    return got;
}

// The bytes of a file name about to reach C (a str or bytearray holding
// the encoded name).  C stops at the first NUL and would open another file:
// such a name is refused with the TypeError the interpreter's own open
// gives, naming the type of `given`, the name as the caller passed it.
const char* file_name(PyObject* encoded, PyObject* given);

// Clamps a float to an integer range (x86 conversions are not saturating).
template <class T>
T saturate(double v) {
    if (!(v >= static_cast<double>(std::numeric_limits<T>::min()))) return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

}  // namespace capi
