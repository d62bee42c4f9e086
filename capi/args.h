// Argument binding with the messages every module gives:
//   "%.200s() takes %.8s %zd positional argument%.1s (%zd given)"
//   "%.200s() got an unexpected keyword argument '%.200s'"
//   "%s() got multiple values for keyword argument '%s'"
//   "%.200s() keywords must be strings"
//
//   auto [x, y] = capi::parse("move", args, kwds, {"x", "y"});
//   auto [a, b] = capi::parse("f", args, kwds, {"a", "b"}, 1);  // b optional
//   auto [a, b, c] = capi::parse("f", args, kwds, {"a", "b", "c"}, capi::defaults(Py_None, 0));
//
// Parameters are positional-or-keyword.  An optional one that is not given
// comes back null, or as its default: `defaults` gives the last parameters'
// values (objects or C values, as tuple_of takes them), and the ones before
// them are required.  Every value is held by the parser's result: `f(**d)`
// hands the function the caller's own dict, and a conversion of one argument
// (a __float__, an __index__, an __eq__) may clear it while the others are
// still to be read.
#pragma once

#include "capi/object.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

namespace capi {

// Its own namespace, so that argument-dependent lookup does not add capi's
// functions to every unqualified call made with an argument.
namespace argument {

// One argument value, owned, used wherever a PyObject* is: it converts
// implicitly (so truth tests, comparisons with pointers and calls taking a
// PyObject* read as before) and supports ->.  Assigning a pointer, as a
// default for a missing argument, takes a reference of its own.
class arg {
public:
    arg() noexcept = default;
    explicit arg(owned value) noexcept : value_(std::move(value)) {}
    arg& operator=(PyObject* value) noexcept {
        value_ = owned::borrow(value);
        return *this;
    }
    arg& operator=(owned value) noexcept {
        value_ = std::move(value);
        return *this;
    }

    operator PyObject*() const noexcept { return value_.get(); }  // NOLINT(google-explicit-constructor)
    PyObject* operator->() const noexcept { return value_.get(); }
    PyObject* get() const noexcept { return value_.get(); }
    const owned& held() const noexcept { return value_; }

private:
    owned value_;
};

}  // namespace argument
using argument::arg;

void parse_into(const char* function, PyObject* args, PyObject* kwds, const char* const* names, std::size_t count,
                std::size_t required, arg* values);

template <std::size_t N>
std::array<arg, N> parse(const char* function, PyObject* args, PyObject* kwds, const char* const (&names)[N],
                         std::size_t required = N) {
    std::array<arg, N> values{};
    parse_into(function, args, kwds, names, N, required, values.data());
    return values;
}

// The defaults of a function's last parameters, in order.
template <class... D>
struct defaults_of {
    std::tuple<D...> values;
};
template <class... D>
defaults_of<D...> defaults(const D&... values) {
    return {{values...}};
}

template <std::size_t N, class... D>
std::array<arg, N> parse(const char* function, PyObject* args, PyObject* kwds, const char* const (&names)[N],
                         const defaults_of<D...>& given) {
    constexpr std::size_t optional = sizeof...(D);
    static_assert(optional <= N, "more defaults than parameters");
    std::array<arg, N> values = parse(function, args, kwds, names, N - optional);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((values[N - optional + I] ? void()
                                   : void(values[N - optional + I] = detail::item_value(std::get<I>(given.values)))),
         ...);
    }
    (std::index_sequence_for<D...>());
    return values;
}

// For functions that take any number of positional arguments and no keywords.
void no_keywords(const char* function, PyObject* kwds);

// The keyword arguments as held (key, value) pairs in the dictionary's order,
// for functions that take any keyword: the caller's dict may change under the
// first call made with them.
std::vector<std::pair<owned, owned>> keyword_items(PyObject* kwds);

// Whether a count must be met exactly ("exactly") or lies in a range ("at
// least" / "at most").
enum class count_is { exact, ranged };

// The argument count message on its own, for hand-written slots.
[[noreturn]] void raise_argument_count(const char* function, count_is count, Py_ssize_t min, Py_ssize_t max,
                                       Py_ssize_t given);

// Whether a check lets None through.  Every call says so: an enum class, so
// neither a bare bool nor a forgotten argument compiles.
enum class none_is { allowed, refused };

// Whether a type check takes subtypes; built-in types such as unicode are
// checked exactly.
enum class subtypes_are { accepted, refused };

// "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)".
void check_argument_type(PyObject* o, const char* name, PyTypeObject* type, none_is none,
                         subtypes_are subtypes = subtypes_are::accepted);

// "Cannot convert %.200s to %.200s": a cast to an extension type.
void check_cast(PyObject* o, PyTypeObject* type, none_is none);

// "Expected %.16s, got %.200s": an exact built-in type (tuple, list, dict).
void check_exact(PyObject* o, PyTypeObject* type, none_is none);

}  // namespace capi
