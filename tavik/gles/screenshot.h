// Screenshots, alike in both renderers' draw objects: a frame drawn and not
// presented (or none), the drawable read back into a surface of the script
// layer's, the game's part of it cut out and turned upright.  `gl` reaches
// GL as in pixel_store.h; `Draw` is the draw object's record (drawable_size,
// physical_size, physical_box); `module` is the renderer's module.
#pragma once

#include "capi/capi.h"
#include "capi/number.h"
#include "src/gorble_sdl2/surface.h"
#include "tavik/gles/pixel_store.h"

#include <GLES2/gl2.h>
#include <SDL.h>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

namespace tavik::gles {

// How window units scale to drawable pixels on an axis.
enum class window_scale {
    exact,   // 1.0 * drawable / window, truncated to whole pixels (first renderer: as its frame's viewport is placed)
    script,  // drawable / window as script code divides, floored for integers (model renderer: as its crop is defined)
};

// Drawable pixels per window unit on one axis.
template <class Draw>
capi::owned drawable_per_window(const Draw* self, Py_ssize_t axis, window_scale scale) {
    capi::owned drawable = capi::item(self->drawable_size, axis);
    if (scale == window_scale::exact) drawable = capi::multiply(capi::py_float(1.0).get(), drawable.get());
    return capi::divide(drawable.get(), capi::item(self->physical_size, axis).get());
}

// A box (x, y, w, h) of window units in drawable pixels: whole pixels for
// an exact scale, the script's products for the other.
template <class Draw>
std::array<capi::owned, 4> in_drawable_pixels(const Draw* self, window_scale scale,
                                              const std::array<PyObject*, 4>& box) {
    const capi::owned xs = drawable_per_window(self, 0, scale), ys = drawable_per_window(self, 1, scale);
    std::array<capi::owned, 4> scaled;
    for (int i = 0; i < 4; i++) {
        PyObject* per = (i % 2 ? ys : xs).get();
        if (scale == window_scale::exact)
            scaled[i] = capi::py_int(capi::to_int<int>(capi::multiply(per, box[i]).get()));
        else scaled[i] = capi::multiply(box[i], per);
    }
    return scaled;
}

// The rows are copied straight into the surface's pixels, so it must be a
// surface of 4 bytes a pixel with rows at least that wide; GL reckons a
// read's size in 32 bits.
inline void check_screenshot_surface(const SDL_Surface* s) {
    if (!s->pixels) capi::raise(PyExc_ValueError, "surface_unscaled gave a surface without pixels");
    if (s->format->BytesPerPixel != 4)
        capi::raise_format(PyExc_ValueError, "surface_unscaled gave a surface of %d bytes a pixel, not 4",
                           static_cast<int>(s->format->BytesPerPixel));
    if (s->pitch < 4LL * s->w)
        capi::raise_format(PyExc_ValueError,
                           "surface_unscaled gave a surface whose rows are %d bytes apart, fewer than 4 for each of "
                           "its %d pixels",
                           s->pitch, s->w);
    if (4LL * s->w * s->h > INT_MAX) capi::raise(PyExc_ValueError, "the drawable is too large to read back");
}

// `tree` (None: nothing is drawn) and `fullscreen_video` are draw_screen's;
// `require_context` refuses the read-back unless the renderer's context is
// current (the surface's making and the drawing are script code, which may
// quit the display); `own_state` binds the framebuffer frames are drawn
// into, with the state a read-back relies on.
template <class Gl, class Draw, class RequireContext, class OwnState>
capi::owned screenshot(const Gl& gl, const capi::module_handle& module, Draw* self, PyTypeObject* surface_type,
                       PyObject* tree, PyObject* fullscreen_video, window_scale scale, RequireContext&& require_context,
                       OwnState&& own_state) {
    using capi::owned;
    owned pgrender = module.lookup("tavik.display.pgrender");
    owned surf = capi::call_method(pgrender.get(), "surface_unscaled", self->drawable_size, Py_False);
    capi::check_cast(surf.get(), surface_type, capi::none_is::refused);
    // Pinned: drawing the screen below runs script code.
    const gorble_sdl2::surface_pin in_use = gorble_sdl2::pinned_surface(surf.get(), "surface", surface_type);
    SDL_Surface* s = in_use.get();
    check_screenshot_surface(s);
    const int w = s->w, h = s->h;
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    std::vector<unsigned char> buffer(row * static_cast<std::size_t>(h));

    if (tree != Py_None) {
        owned draw_screen = capi::getattr(reinterpret_cast<PyObject*>(self), "draw_screen");
        capi::call_with_keywords(draw_screen.get(), {{"flip", Py_False}}, tree, fullscreen_video);
        gl.glFinish()();
    }
    require_context();
    own_state();
    tight_pixel_rows(gl, true);
    gl.glReadPixels()(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer.data());
    {
        capi::without_gil unlocked;
        auto* pixels = static_cast<unsigned char*>(s->pixels);
        for (int i = 0; i < h; i++)
            std::memcpy(pixels + static_cast<std::size_t>(i) * s->pitch, buffer.data() + row * i, row);
    }
    buffer = {};

    // The rows run bottom to top here, as GL reads them: the box's offset
    // from the window's top is taken from the bottom, before the turn.
    auto [x, y, bw, bh] = capi::unpack<4>(self->physical_box);
    auto area = in_drawable_pixels(self, scale, {x.get(), y.get(), bw.get(), bh.get()});
    owned rect = capi::tuple_of(area[0], area[1], area[2], area[3]);
    owned cut = capi::call_method(surf.get(), "subsurface", rect.get());
    return capi::call_method(pgrender.get(), "flip_unscaled", cut.get(), Py_False, Py_True);
}

}  // namespace tavik::gles
