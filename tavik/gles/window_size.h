// The window size both renderers ask for: the size script code wants,
// scaled by the DPI factor, held inside what the desktop shows and the
// primary display, fitted to the virtual screen's aspect while GL is not
// yet set up, rounded and at least 256 a side; and the largest window of
// that aspect that fits, which the draw object's `info` publishes.  Sizes
// are script numbers computed with the script language's arithmetic.
// `module` is the renderer's module; `Draw` is the draw object's record
// (virtual_size, dpi_scale, info).
#pragma once

#include "capi/capi.h"
#include "capi/number.h"
#include "tavik/gles/script_values.h"

#include <utility>

namespace tavik::gles {

// The size asked for, in window units, and the virtual screen it shows.
struct size_request {
    capi::number virtual_width, virtual_height;
    capi::number aspect;         // 1.0 * virtual width / virtual height
    capi::number width, height;  // the wish times the DPI scale
};

// `physical_size` is the wish (width, height) in unscaled units; a width of
// None asks for the virtual size, whatever the height.
template <class Draw>
size_request request_of(const Draw* self, PyObject* physical_size) {
    using capi::number;
    size_request r;
    auto [vw, vh] = capi::unpack<2>(self->virtual_size);
    r.virtual_width = number(vw);
    r.virtual_height = number(vh);
    r.aspect = number(1.0) * r.virtual_width / r.virtual_height;
    auto [w, h] = capi::unpack<2>(physical_size);
    number width(w), height(h);
    if (width.get() == Py_None) {
        width = r.virtual_width;
        height = r.virtual_height;
    }
    number dpi(static_cast<double>(self->dpi_scale));
    r.width = width * dpi;
    r.height = height * dpi;
    return r;
}

// Whether a display surface belongs to a maximized window; None (no
// window) does not.
inline bool is_maximized(const capi::module_handle& module, PyObject* surface) {
    if (surface == Py_None) return false;
    capi::owned flags = capi::call_method(surface, "get_flags");
    return capi::truth(capi::bit_and(flags.get(), module.lookup("gorble.WINDOW_MAXIMIZED").get()).get());
}

// The display's current window's.
inline bool current_window_maximized(const capi::module_handle& module) {
    capi::owned surface = capi::call(module.lookup("gorble.display.get_surface").get());
    return is_maximized(module, surface.get());
}

// Where a window may go: the part of the desktop that shows (from `info`,
// the display's description) and the primary display less 102 pixels a
// side, whose bounds are logged.
struct display_area {
    capi::number visible_width, visible_height;
    capi::number monitor_width, monitor_height;
};

inline display_area display_area_of(const capi::module_handle& module, PyObject* info) {
    using capi::number;
    display_area a;
    a.visible_width = number(capi::getattr(info, "current_w"));
    a.visible_height = number(capi::getattr(info, "current_h"));
    capi::owned windows = module.lookup("tavik.windows");
    if (capi::truth(windows.get()) && number(windows) <= number(capi::tuple_of(6, 1)))
        a.visible_height = a.visible_height - number(102);
    capi::owned bounds = capi::call(module.lookup("gorble.display.get_display_bounds").get(), 0);
    log(module, "primary display bounds: %r", bounds);
    a.monitor_width = number(capi::untyped_item(bounds.get(), 2)) - number(102);
    a.monitor_height = number(capi::untyped_item(bounds.get(), 3)) - number(102);
    return a;
}

// int(round(x)), with the interpreter's own rounding.
inline capi::number rounded_int(const capi::number& x) { return capi::int_of(capi::round_of(x.get())); }

// The largest window of the virtual screen's aspect that shows in `area`
// and is no larger than the virtual screen: (width, height).
inline capi::owned largest_window(const size_request& r, const display_area& area) {
    using capi::number;
    number width = capi::smaller(capi::smaller(r.virtual_width, area.visible_width), area.monitor_width);
    number height = capi::smaller(capi::smaller(r.virtual_height, area.visible_height), area.monitor_height);
    return capi::tuple_of(rounded_int(capi::smaller(height * r.aspect, width)),
                          rounded_int(capi::smaller(width / r.aspect, height)));
}

// The window to ask for.  On a desktop (not mobile) a window that is not
// maximized is held inside the visible area, and while GL is not yet set up
// (`first`) inside the primary display too, its longer side shortened to
// the virtual aspect; then the size is rounded and raised to 256 a side.
inline std::pair<capi::number, capi::number> fitted_request(const capi::module_handle& module, const size_request& r,
                                                            const display_area& area, bool maximized, bool first) {
    using capi::number;
    number w = r.width, h = r.height;
    if (!flag(module, "tavik.mobile") && !maximized) {
        w = capi::smaller(area.visible_width, w);
        h = capi::smaller(area.visible_height, h);
        if (first) {
            w = capi::smaller(w, area.monitor_width);
            h = capi::smaller(h, area.monitor_height);
            number fitted_w = capi::smaller(w, h * r.aspect);
            h = capi::smaller(h, w / r.aspect);
            w = fitted_w;
        }
    }
    number least(256);
    return {capi::larger(rounded_int(w), least), capi::larger(rounded_int(h), least)};
}

// info[key] = value, refused as a subscript of None where `info` is None.
template <class Draw>
void set_info(Draw* self, const char* key, PyObject* value) {
    if (self->info == Py_None) capi::not_subscriptable();
    capi::set_dict_item(self->info, key, value);
}

}  // namespace tavik::gles
