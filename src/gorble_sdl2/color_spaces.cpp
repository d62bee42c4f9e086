// gorble_sdl2.color: Color's colour spaces, CMY, HSVA, HSLA and I1I2I3,
// as attributes read and assigned, and its normalised and gamma-corrected
// forms.  The arithmetic is double precision in the order written, each
// operation rounded by itself.
#include "src/gorble_sdl2/color_module.h"

#include "capi/number.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace gorble_sdl2::color_module {

namespace {

struct unit_rgba {
    double r, g, b, a;
};

unit_rgba unit(Color* c) { return {c->r / 255.0, c->g / 255.0, c->b / 255.0, c->a / 255.0}; }

// fmod with the result moved into [0, m).
double wrapped(double x, double m) {
    double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

// A computed channel: truncated toward zero into int32 (saturating; NaN
// gives INT32_MIN), then its low eight bits, so 256.0 gives 0 and -1.0 255.
Uint8 low_byte(double x) { return static_cast<Uint8>(static_cast<std::uint32_t>(capi::saturate<std::int32_t>(x))); }

// The components of an assignment, each by the interpreter's float
// conversion, all converted before any channel changes.
template <std::size_t N>
std::array<double, N> components(PyObject* value) {
    auto items = capi::unpack<N>(value);
    std::array<double, N> result;
    for (std::size_t i = 0; i < N; i++) result[i] = capi::to_double(items[i].get());
    return result;
}

// (h, s, v-or-l, alpha): three items mean alpha 0.
std::array<double, 4> hue_components(PyObject* value) {
    if (capi::length(value) == 3) {
        auto [h, s, x] = components<3>(value);
        return {h, s, x, 0.0};
    }
    return components<4>(value);
}

// The sectors of the hue circle, and where chroma and X go in (r, g, b).
struct sector {
    double from, to;
    int chroma_at, x_at;
};
constexpr sector sectors[] = {
    {0, 60, 0, 1}, {60, 120, 1, 0}, {120, 180, 1, 2}, {180, 240, 2, 1}, {240, 300, 2, 0}, {300, 360, 0, 2},
};

// Stores the channels of a hue conversion; a hue in no sector (a NaN, or
// one outside [0, 360)) raises ValueError and changes nothing.
void store_hue(Color* c, double hue, double chroma, double x, double m, double alpha) {
    const sector* found = nullptr;
    for (const sector& s : sectors)
        if (s.from <= hue && hue < s.to) found = &s;
    if (!found) {
        PyErr_SetNone(PyExc_ValueError);
        capi::fail();
    }
    double rgb1[3] = {0.0, 0.0, 0.0};
    rgb1[found->chroma_at] = chroma;
    rgb1[found->x_at] = x;
    c->r = low_byte((m + rgb1[0]) * 255);
    c->g = low_byte((m + rgb1[1]) * 255);
    c->b = low_byte((m + rgb1[2]) * 255);
    c->a = low_byte(alpha * 255);
}

}  // namespace

owned cmy_get(Color* c) {
    unit_rgba u = unit(c);
    return capi::tuple_of(1 - u.r, 1 - u.g, 1 - u.b);
}

// (1 - x) * 255 in the interpreter's arithmetic, stored channel by channel.
void cmy_set(Color* c, PyObject* value) {
    auto items = capi::unpack<3>(value);
    owned one = capi::py_int(1), full = capi::py_int(255);
    for (std::size_t i = 0; i < 3; i++) {
        owned inverse = capi::subtract(one.get(), items[i].get());
        owned scaled = capi::multiply(inverse.get(), full.get());
        c->*channels[i] = byte(scaled);
    }
}

owned hsva_get(Color* c) {
    unit_rgba u = unit(c);
    double cmax = std::max({u.r, u.g, u.b});
    double cmin = std::min({u.r, u.g, u.b});
    double delta = cmax - cmin;
    double h = 0.0, s = 0.0;
    if (!(u.r == u.g && u.g == u.b)) {
        if (cmax == u.r) h = wrapped((u.g - u.b) / delta, 6.0) * 60;
        else if (cmax == u.g) h = ((u.b - u.r) / delta + 2.0) * 60;
        else h = ((u.r - u.g) / delta + 4.0) * 60;
        s = (delta / cmax) * 100;
    }
    return capi::tuple_of(h, s, cmax * 100, u.a * 100);
}

void hsva_set(Color* c, PyObject* value) {
    auto [h, s, v, alpha] = hue_components(value);
    double hue = wrapped(h, 360.0);
    double saturation = s / 100, brightness = v / 100, opacity = alpha / 100;
    double chroma = saturation * brightness;
    double u = wrapped(hue / 60.0, 2.0);
    double x = chroma * (1 - std::fabs(u - 1));
    store_hue(c, hue, chroma, x, brightness - chroma, opacity);
}

owned hsla_get(Color* c) {
    // The hue comes from the object's own hsva, so a subclass's override counts.
    owned hsva = capi::getattr(as_object(c), "hsva");
    owned first = capi::get_item(hsva.get(), capi::py_int(0).get());
    owned wrapped_hue = capi::remainder(first.get(), constants.float_360);
    double h = capi::to_double(wrapped_hue.get());
    unit_rgba u = unit(c);
    double cmax = std::max({u.r, u.g, u.b});
    double cmin = std::min({u.r, u.g, u.b});
    double delta = cmax - cmin;
    double lightness = (cmax + cmin) * 0.5;
    double s = delta == 0 ? 0.0 : (delta / (1 - std::fabs(2 * lightness - 1))) * 100;
    double l = lightness * 100;
    return capi::tuple_of(h, s < 100.0 ? s : 100.0, l < 100.0 ? l : 100.0, u.a * 100);
}

// The hue is not wrapped here: one outside [0, 360) is refused.
void hsla_set(Color* c, PyObject* value) {
    auto [h, s, l, alpha] = hue_components(value);
    double saturation = s / 100, lightness = l / 100, opacity = alpha / 100;
    double chroma = saturation * (1 - std::fabs(2 * lightness - 1));
    double u = wrapped(h / 60.0, 2.0);
    double x = chroma * (1 - std::fabs(u - 1));
    store_hue(c, h, chroma, x, lightness - chroma / 2, opacity);
}

owned i1i2i3_get(Color* c) {
    unit_rgba u = unit(c);
    return capi::tuple_of((u.r + u.g + u.b) / 3, (u.r - u.b) / 2, (u.g + u.g - u.r - u.b) / 4);
}

void i1i2i3_set(Color* c, PyObject* value) {
    auto [i1, i2, i3] = components<3>(value);
    double k = i3 * 0.6666666666666666;  // the double nearest 2/3
    c->r = low_byte(((i1 + i2) - k) * 255);
    c->g = low_byte((i1 + i3 * 1.3333333333333333) * 255);  // 4/3
    c->b = low_byte(((i1 - i2) - k) * 255);
}

owned normalize(Color* c) {
    unit_rgba u = unit(c);
    return capi::tuple_of(u.r, u.g, u.b, u.a);
}

// Each shown channel becomes int(round((x / 255.0) ** gamma * 255)), and
// the object's own type makes the result from the tuple of them.
owned correct_gamma(Color* self, PyObject* gamma) {
    owned shown = capi::check(PySequence_Tuple(as_object(self)));
    const Py_ssize_t n = PyTuple_GET_SIZE(shown.get());
    owned corrected = capi::check(PyTuple_New(n));
    owned full = capi::py_int(255);
    for (Py_ssize_t i = 0; i < n; i++) {
        owned fraction = capi::divide(PyTuple_GET_ITEM(shown.get(), i), constants.float_255);
        owned power = capi::power(fraction.get(), gamma);
        owned scaled = capi::multiply(power.get(), full.get());
        owned rounded = capi::round_of(scaled.get());
        PyTuple_SET_ITEM(corrected.get(), i, capi::int_of(rounded.get()).release());
    }
    return capi::call(reinterpret_cast<PyObject*>(Py_TYPE(self)), corrected.get());
}

}  // namespace gorble_sdl2::color_module
