// gorble_sdl2.surface: subsurfaces, clipping, and a surface's size and
// pixel format.
#include "src/gorble_sdl2/surface_module.h"

#include <algorithm>

namespace gorble_sdl2::surface_module {

// ------------------------------------------------------------ subsurfaces and clipping

owned subsurface(Surface* self, PyObject* args, PyObject* kwds) {
    capi::no_keywords("subsurface", kwds);
    const surface_pin pin = pinned(self);
    // Both call forms end up here: subsurface((1, 2, 3, 4)) hands over its single argument,
    // subsurface(1, 2, 3, 4) the argument tuple itself.
    SDL_Rect r = rect_argument(PyTuple_GET_SIZE(args) == 1 ? PyTuple_GET_ITEM(args, 0) : args);
    SDL_Surface* s = pin.get();
    if (r.w < 0 || r.h < 0) raise_error("subsurface size must be non-negative.");
    // Summed in 64 bits, since x = 2147483647 with w = 1 would overflow an int and could pass the
    // test. A rectangle that ends exactly on the right or bottom edge is accepted.
    if (r.x < 0 || r.y < 0 || static_cast<long long>(r.x) + r.w > s->w || static_cast<long long>(r.y) + r.h > s->h)
        raise_error("subsurface rectangle outside surface area.");
    // SDL frees and reallocates the plain pixels of a run-length encoded
    // surface as it encodes and decodes it, so a child could not keep
    // pointing into them.
    if (SDL_HasSurfaceRLE(s)) raise_error("subsurface of a run-length encoded surface is not supported.");

    SDL_PixelFormat* f = s->format;
    // Byte address of the child's top left pixel: with a pitch of 400 and 4 bytes a pixel, (10, 5)
    // lies 5 * 400 + 10 * 4 = 2040 bytes in.
    Uint8* first = static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(r.y) * s->pitch +
        static_cast<std::ptrdiff_t>(r.x) * f->BytesPerPixel;
    // No pixels are copied. The child takes the parent's pitch, so stepping down one of its rows
    // steps down one of the parent's, and SDL leaves borrowed pixels alone when the child is
    // freed.
    SDL_Surface* child_surface =
        SDL_CreateRGBSurfaceFrom(first, r.w, r.h, f->BitsPerPixel, s->pitch, f->Rmask, f->Gmask, f->Bmask, f->Amask);
    if (!child_surface) raise_error();

    owned child = shell_for(&SurfaceType, child_surface);
    Surface* c = as_surface(child.get());
    c->sdl_surface = child_surface;
    // This reference keeps the parent, and so the shared pixels, alive as long as the child.
    capi::set_field(c->parent_surface, as_object(self));
    c->offset_x = r.x;
    c->offset_y = r.y;
    // Listed only once the offsets are set, because for_each_subsurface reads them from whatever
    // is listed.
    list_subsurface(self, c);
    // set_alpha stores the value in the child's own SDL surface and also sets its alpha_enabled,
    // so its get_alpha gives a number as the parent's does.
    if (self->alpha_enabled) {
        owned alpha = capi::call_method(as_object(self), "get_alpha");
        capi::call_method(child.get(), "set_alpha", alpha.get());
    }
    return child;
}

owned get_parent(Surface* self) { return owned::borrow(self->parent_surface); }

owned get_abs_parent(Surface* self) { return owned::borrow(as_object(root_of(self))); }

owned get_offset(Surface* self) { return capi::tuple_of(self->offset_x, self->offset_y); }

// Adds up the offsets along the parent chain: a subsurface at (5, 5) of one at (10, 20) gives (15,
// 25). The sums are 64-bit because a chain can be of any length.
owned get_abs_offset(Surface* self) {
    long long x = 0, y = 0;
    for (Surface* s = self;; s = as_surface(s->parent_surface)) {
        x += s->offset_x;
        y += s->offset_y;
        if (s->parent_surface == Py_None) break;
    }
    return capi::tuple_of(x, y);
}

owned set_clip(Surface* self, PyObject* rect) {
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    if (rect == Py_None) {
        SDL_SetClipRect(s, nullptr);
    } else {
        const SDL_Rect r = within_int_range(rect_argument(rect), {0, 0, s->w, s->h});
        // SDL cuts the rectangle to the surface; one wholly outside leaves an empty clip, which
        // lets no drawing through, and is not reported as an error.
        SDL_SetClipRect(s, &r);
    }
    return capi::none();
}

owned get_clip(Surface* self) {
    SDL_Rect r;
    SDL_GetClipRect(sdl(self), &r);
    return capi::tuple_of(r.x, r.y, r.w, r.h);
}

// ------------------------------------------------------------ geometry and format

owned get_size(Surface* self) {
    SDL_Surface* s = sdl(self);
    return capi::tuple_of(s->w, s->h);
}

owned get_width(Surface* self) { return capi::py_int(sdl(self)->w); }
owned get_height(Surface* self) { return capi::py_int(sdl(self)->h); }
owned get_bitsize(Surface* self) { return capi::py_int(sdl(self)->format->BitsPerPixel); }
owned get_bytesize(Surface* self) { return capi::py_int(sdl(self)->format->BytesPerPixel); }
// A subsurface reports its parent's pitch, which can be far more than its width times its bytes
// per pixel.
owned get_pitch(Surface* self) { return capi::py_int(sdl(self)->pitch); }

owned get_rect(Surface* self, PyObject* args, PyObject* kwds) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 0) capi::raise_argument_count("get_rect", capi::count_is::exact, 0, 0, given);
    SDL_Surface* s = sdl(self);
    owned rect = make_rect(0, 0, s->w, s->h);
    // Keywords are set as attributes one after another, so each acts on the rect as the earlier
    // ones left it.
    for (const auto& [key, value] : capi::keyword_items(kwds)) capi::setattr(rect.get(), key.get(), value.get());
    return rect;
}

owned get_flags(Surface* self) {
    // The getter called below can run script code; the pin keeps s valid for the format test after
    // it.
    const surface_pin pin = pinned(self);
    SDL_Surface* s = pin.get();
    owned flags = self->window_flags_getter != Py_None ? capi::call(self->window_flags_getter) : capi::py_int(0);
    if (s->format->Amask || self->alpha_enabled) {
        owned srcalpha = this_module.global("SRCALPHA");
        flags = capi::bit_or(flags.get(), srcalpha.get());
    }
    return flags;
}

owned get_masks(Surface* self) {
    SDL_PixelFormat* f = sdl(self)->format;
    return capi::tuple_of(f->Rmask, f->Gmask, f->Bmask, f->Amask);
}

owned get_shifts(Surface* self) {
    SDL_PixelFormat* f = sdl(self)->format;
    return capi::tuple_of(f->Rshift, f->Gshift, f->Bshift, f->Ashift);
}

// Bits each channel lacks of eight: a red mask of 0xF800 keeps 5 bits, so its loss is 3 and its
// shift 11.
owned get_losses(Surface* self) {
    SDL_PixelFormat* f = sdl(self)->format;
    return capi::tuple_of(f->Rloss, f->Gloss, f->Bloss, f->Aloss);
}

owned set_masks(Surface*, PyObject*) {
    warn("Surface.set_masks is not supported.");
    return capi::none();
}

owned set_shifts(Surface*, PyObject*) {
    warn("Surface.set_shifts is not supported.");
    return capi::none();
}

}  // namespace gorble_sdl2::surface_module
