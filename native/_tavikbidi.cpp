// _tavikbidi: reorders a paragraph of mixed-direction text into visual
// order with FriBidi and reports the paragraph direction it used.
//
// The interpreter's unicode characters are 32-bit code points here, as
// FriBidi's are, so each character crosses unchanged: a character beyond
// U+FFFF is reordered, shaped and mirrored as the one character it is.
#include "native/tavikbidi.h"

#include "capi/capi.h"

#include <fribidi.h>

#include <climits>
#include <vector>

extern "C" PyObject* tavikbidi_log2vis(PyObject* text, std::int32_t* direction) {
    return capi::guard([&] {
        const Py_ssize_t n = PyUnicode_GET_SIZE(text);
        if (n > INT_MAX / 4) capi::raise(PyExc_ValueError, "Argument 's' is too long to reorder");
        const Py_UNICODE* units = PyUnicode_AS_UNICODE(text);
        std::vector<FriBidiChar> logical(units, units + n), visual(static_cast<std::size_t>(n));
        FriBidiParType paragraph = static_cast<FriBidiParType>(*direction);
        if (n > 0) {
            if (!fribidi_log2vis(logical.data(), static_cast<FriBidiStrIndex>(n), &paragraph, visual.data(), nullptr,
                                 nullptr, nullptr))
                return capi::owned::steal(PyErr_NoMemory());
        }
        *direction = static_cast<std::int32_t>(paragraph);
        capi::owned result = capi::check(PyUnicode_FromUnicode(nullptr, n));
        Py_UNICODE* out = PyUnicode_AS_UNICODE(result.get());
        for (Py_ssize_t i = 0; i < n; i++) out[i] = static_cast<Py_UNICODE>(visual[i]);
        return result;
    });
}

namespace {

using capi::owned;

owned log2vis(PyObject*, PyObject* args, PyObject* kwds) {
    auto [s, direction_arg] =
        capi::parse("log2vis", args, kwds, {"s", "direction"}, capi::defaults(static_cast<int>(FRIBIDI_PAR_ON)));
    capi::check_argument_type(s, "s", &PyUnicode_Type, capi::none_is::refused, capi::subtypes_are::refused);
    std::int32_t direction = capi::to_int<int>(direction_arg);
    owned visual = capi::check(tavikbidi_log2vis(s, &direction));
    return capi::tuple_of(visual.get(), direction);
}

PyMethodDef module_methods[] = {
    capi::method<&log2vis>("log2vis"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    capi::add(module, "WLTR", capi::py_int(static_cast<long>(FRIBIDI_PAR_WLTR)));
    capi::add(module, "LTR", capi::py_int(static_cast<long>(FRIBIDI_PAR_LTR)));
    capi::add(module, "ON", capi::py_int(static_cast<long>(FRIBIDI_PAR_ON)));
    capi::add(module, "RTL", capi::py_int(static_cast<long>(FRIBIDI_PAR_RTL)));
    capi::add(module, "WRTL", capi::py_int(static_cast<long>(FRIBIDI_PAR_WRTL)));
}

}  // namespace

PyMODINIT_FUNC init_tavikbidi() { capi::init_module("_tavikbidi", module_methods, init_body); }
