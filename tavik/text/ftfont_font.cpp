// tavik.text.ftfont's FTFont: a face at one size and style, made and
// remade by __init__, and its methods, which make glyph lists, measure them
// and draw them into 32-bit surfaces.  Each call pins the font, so that
// __init__ cannot replace what the call is using.
#include "tavik/text/ftfont_module.h"

#include "capi/gc_fields.h"
#include "src/gorble_sdl2/surface.h"

#include FT_BITMAP_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tavik::text::ftfont_module {
namespace {

// The only Python reference a font owns. FTFont::face beside it is a bare FreeType pointer that
// the FTFace closes when it is deallocated, so the pointer is good only while this reference is
// held; face_of checks both before a setup or a glyph lookup.
constexpr PyObject* FTFont::*const font_references[] = {&FTFont::face_object};
using font_gc = capi::gc_fields<FTFont, font_references>;

// Prepares what deallocation and the native table need even if __init__ never runs or fails.
// Bitmaps and the GSUB table are initialised so that they can be released. Slots start at -1
// because 0 is a real glyph index, and an empty slot marked 0 would be taken for a rendered glyph
// 0.
PyObject* font_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<FTFont>(type, [](FTFont* self) {
        self->vtab = &font_vtable;
        font_gc::set_none(self);
        for (GlyphCacheEntry& entry : self->cache) {
            entry.index = -1;
            FT_Bitmap_Init(&entry.bitmap);
        }
        init_gsubtable(&self->gsub);
    });
}

// Python equality with a hinting name.
bool equals(PyObject* o, const char* text) { return capi::holds(o, capi::py_str(text).get(), Py_EQ); }

// A GSUB table read before it replaces the font's own.
struct loaded_gsub {
    GsubTable table{};
    loaded_gsub() { init_gsubtable(&table); }
    // Frees whatever the holder has at the end: the new table if the construction fails before the
    // swap, or the font's former table after it.
    ~loaded_gsub() { free_gsubtable(&table); }
    // Copying is refused because two holders would free the same table.
    loaded_gsub(const loaded_gsub&) = delete;
    loaded_gsub& operator=(const loaded_gsub&) = delete;
};

int font_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [face, size_arg, bold_arg, italic_arg, outline_arg, antialias_arg, vertical_arg, hinting] = capi::parse(
            "__init__", args, kwds, {"face", "size", "bold", "italic", "outline", "antialias", "vertical", "hinting"});
        auto* self = reinterpret_cast<FTFont*>(o);
        // A second construction replaces the face, the stroker, the GSUB
        // table and the cache: never under a call using them.  Everything
        // that runs script code comes first, under this construction's own
        // pin; the font is then changed in one step.
        capi::refuse_if_pinned(self->pins,
                               "this FTFont is in use by a call: __init__ cannot run again until that call returns");
        // Taken after the check above, which would otherwise refuse this very construction. A
        // nested __init__ started by one of the conversions below meets this pin and is refused.
        const capi::pin constructing(o, self->pins);
        float size = capi::to_float(size_arg);
        const float bold = capi::to_float(bold_arg);
        const bool italic = capi::truth(italic_arg);
        const int outline = capi::to_int<int>(outline_arg);
        bool antialias = capi::truth(antialias_arg);
        const bool vertical = capi::truth(vertical_arg);

        // The floor applies to the size asked for, before scaling: 0.4 becomes 1.0, and a scale of
        // 1.5 then gives 1.5.
        if (size < 1) size = 1.0f;
        // Any nonzero bold forces antialiasing. Its amount does not matter: render_into takes the
        // strength from the pixel size, so at 24 pixels per em each glyph is emboldened by 24 / 10
        // = 2 pixels.
        if (bold != 0.0f) antialias = true;
        owned fn = capi::getattr(face, "fn");
        // The size is multiplied by the configured scale for this face's fn (1.0 if it has none)
        // and by the font_size preference: 20 with factors 1.5 and 1.0 is stored as 30. The result
        // is fixed here, so a later change of either factor reaches the font only through another
        // __init__.
        owned scaled = capi::multiply(capi::py_float(size).get(), config_scale("ftfont_scale", fn.get()).get());
        scaled = capi::multiply(scaled.get(), preference("font_size").get());
        size = capi::to_float(scaled.get());

        capi::check_cast(face, &FTFaceType, capi::none_is::refused);
        owned new_face = owned::borrow(face.get());
        FT_Face ft_face = reinterpret_cast<FTFace*>(face.get())->face;
        if (!ft_face) capi::raise(PyExc_ValueError, "Argument 'face' holds no open face");
        int hinting_flags;
        // Any value other than "bytecode", None or "none" selects the autohinter. The comparisons
        // can run script code, so they are made before the font is touched.
        if (equals(hinting, "bytecode")) hinting_flags = FT_LOAD_NO_AUTOHINT;
        else if (hinting == Py_None || equals(hinting, "none")) hinting_flags = FT_LOAD_NO_HINTING;
        else hinting_flags = FT_LOAD_FORCE_AUTOHINT;
        loaded_gsub gsub;
        {
            // Reading the table goes through the face's file object, so it needs the hold on the
            // face. It fills a local table, and the font's own stays in place until the swap.
            freetype_call call(face);
            LoadGSUBTable(&gsub.table, ft_face);
        }

        owned old_face = owned::steal(self->face_object);  // released last: its release can run script code
        self->face_object = new_face.release();
        self->face = ft_face;
        self->size = size;
        self->bold = bold;
        self->italic = italic;
        self->outline = outline;
        self->antialias = antialias;
        self->vertical = vertical;
        std::swap(self->gsub, gsub.table);
        if (self->stroker) {
            FT_Stroker_Done(self->stroker);
            self->stroker = nullptr;
        }
        // The stroker's radius is in 64ths of a pixel, and expand counts the growth on both sides.
        // An outline of 2 gives a radius of 128 and an expand of 4: setup_font adds 4 to the
        // ascent and takes 4 from the descent, while render_into adds 4 to each horizontal advance
        // and shifts the bitmap by half, 2.
        if (outline) {
            FT_Stroker_New(library, &self->stroker);
            if (self->stroker)
                FT_Stroker_Set(self->stroker, static_cast<FT_Fixed>(outline) * 64, FT_STROKER_LINECAP_ROUND,
                               FT_STROKER_LINEJOIN_ROUND, 0);
            self->expand = outline * 2;
        } else {
            self->expand = 0;
        }
        // Makes the next setup_font work out the line metrics again from the new size, expand and
        // vertical setting.
        self->has_setup = 0;
        self->hinting = hinting_flags;
        // Glyphs rendered for an earlier face, size or style are not this
        // font's; each slot's bitmap goes when a glyph is rendered into it.
        for (GlyphCacheEntry& entry : self->cache) entry.index = -1;
    });
}

// Releases the cached bitmaps, the stroker and the GSUB table. The FreeType face is not closed
// here: it belongs to the FTFace, which other fonts may share.
void font_dealloc(PyObject* o) noexcept {
    font_gc::dealloc_with(o, [o] {
        auto* self = reinterpret_cast<FTFont*>(o);
        for (GlyphCacheEntry& entry : self->cache) FT_Bitmap_Done(library, &entry.bitmap);
        if (self->stroker) FT_Stroker_Done(self->stroker);
        free_gsubtable(&self->gsub);
    });
}

// ------------------------------------------------------------ FTFont: glyphs, bounds, draw

Glyph* as_glyph(PyObject* o) {
    // Glyph fields are read and written directly through the cast pointer, so any other object has
    // to be refused first.
    capi::check_cast(o, text_types.glyph, capi::none_is::refused);
    return reinterpret_cast<Glyph*>(o);
}

// Zero-width characters. font_glyphs keeps a Glyph for each of them, with no width, no advance and
// draw off, so the list still matches the text item for item.
bool is_invisible(std::uint32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF; }

// A call's pin on the font: its face, stroker, GSUB table and cache stay
// as they are until it returns.
capi::pin pinned(FTFont* self) { return capi::pin(reinterpret_cast<PyObject*>(self), self->pins); }

// Makes one Glyph for each Py_UNICODE unit, looking one character ahead because a glyph's advance
// depends on the kerning with its successor. Metrics come first, since each Glyph copies the
// font's ascent and lineskip.
owned font_glyphs(FTFont* self, PyObject* s) {
    const capi::pin in_use = pinned(self);
    capi::check_argument_type(s, "s", &PyUnicode_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    setup_font(self);
    if (s == Py_None) capi::no_len();
    const Py_ssize_t n = PyUnicode_GET_SIZE(s);
    owned result = capi::check(PyList_New(0));
    if (n == 0) return result;
    owned text = owned::borrow(s);  // unicode is immutable: its characters stay put
    const Py_UNICODE* chars = PyUnicode_AS_UNICODE(s);
    owned no_args = capi::tuple_of();
    FT_Face face = self->face;

    std::uint32_t c = chars[0];
    FT_UInt g_index;
    {
        // The hold on the face ends with this block; render_into takes its own when find_glyph has
        // to render.
        freetype_call call(self->face_object);
        g_index = FT_Get_Char_Index(face, c);
    }
    // How far the previous glyph's advance was cut by kerning; the next advance is at least this
    // much. With an advance of 10 and kerning of -3, the glyph advances 7 and carries 3. If the
    // next has an advance of 2 and kerning of -1, it advances max(1, 3) = 3 and carries -1.
    float carry = 0.0f;
    for (Py_ssize_t i = 0; i < n; i++) {
        // Read before the allocation below, which can run script code that
        // renders into the same cache slot.
        const GlyphCacheEntry* e = find_glyph(self, g_index);
        const int glyph_width = e->width;
        const float glyph_advance = e->advance;
        owned glyph_object = capi::check(text_types.glyph->tp_new(text_types.glyph, no_args.get(), nullptr));
        Glyph* g = reinterpret_cast<Glyph*>(glyph_object.get());
        g->character = c;
        g->ascent = static_cast<short>(self->ascent);
        g->width = static_cast<float>(glyph_width);
        g->line_spacing = static_cast<short>(self->lineskip);
        g->draw = 1;
        std::uint32_t c2 = 0;
        FT_UInt g2 = 0;
        if (i + 1 < n) {
            c2 = chars[i + 1];
            FT_Vector kern;
            {
                freetype_call call(self->face_object);
                use_size(self);  // kerning is scaled by the face's size
                // Kerning is looked up with the indexes from the character map: find_glyph
                // substitutes a vertical form only in its own copy of the index.
                g2 = FT_Get_Char_Index(face, c2);
                check_freetype(FT_Get_Kerning(face, g_index, g2, FT_KERNING_DEFAULT, &kern));
            }
            // Rounds 64ths of a pixel to the nearest whole pixel: -100 gives (-100 + 32) >> 6 =
            // -2.
            const long kx = (kern.x + 32) >> 6;
            const float a = glyph_advance + static_cast<float>(kx);
            g->advance = std::max(a, carry);
            carry = glyph_advance - g->advance;
        } else {
            g->advance = glyph_advance;
        }
        // Done after the carry is worked out, so the next glyph's carry comes from the advance
        // before it was zeroed.
        if (is_invisible(g->character)) {
            g->width = 0.0f;
            g->advance = 0.0f;
            g->draw = 0;
        }
        capi::append(result.get(), glyph_object.get());
        c = c2;
        g_index = g2;
    }
    return result;
}

// The rendering of a glyph's character (the vertical form is chosen inside).
GlyphCacheEntry* rendering(FTFont* self, std::uint32_t character) {
    FT_UInt index;
    {
        freetype_call call(self->face_object);
        index = FT_Get_Char_Index(self->face, character);
    }
    // The entry lives in the font's cache and is good only until another glyph is rendered: glyphs
    // 5 and 261 share slot 5, and make_room may empty the other slots. Callers finish with one
    // entry before asking for the next.
    return find_glyph(self, index);
}

// Widens the given box to take in every glyph's bitmap and returns it as a new tuple. The box
// never shrinks, so an empty glyph list gives back the corners passed in.
owned font_bounds(FTFont* self, PyObject* args, PyObject* kwds) {
    auto [glyphs, bounds] = capi::parse("bounds", args, kwds, {"glyphs", "bounds"});
    const capi::pin in_use = pinned(self);
    auto corners = capi::unpack<4>(bounds);
    int x0 = capi::to_int<int>(corners[0].get()), y0 = capi::to_int<int>(corners[1].get());
    int x1 = capi::to_int<int>(corners[2].get()), y1 = capi::to_int<int>(corners[3].get());
    setup_font(self);
    for (owned item : capi::iterate(glyphs)) {
        Glyph* g = as_glyph(item.get());
        if (g->split == SPLIT_REPLACES || g->character == 0x200B) continue;
        const GlyphCacheEntry* e = rendering(self, g->character);
        // y grows downwards, while bitmap_top counts up from the baseline. A glyph at x 3.6, y 20
        // with left 1, top 12 and a 10 by 15 bitmap covers x 5 to 15 and y 8 to 23; a box of 0, 0,
        // 0, 0 becomes 0, 0, 15, 23.
        const int bx = trunc_int(g->x + 0.5) + e->bitmap_left;
        const int by = g->y - e->bitmap_top;
        x0 = std::min(x0, bx);
        y0 = std::min(y0, by);
        x1 = std::max(x1, bx + static_cast<int>(e->bitmap.width));
        y1 = std::max(y1, by + static_cast<int>(e->bitmap.rows));
    }
    return capi::tuple_of(x0, y0, x1, y1);
}

// The pixels of a surface, locked while they are written when SDL needs it.
class surface_pixels {
public:
    explicit surface_pixels(SDL_Surface* s) : surface_(s), locked_(SDL_MUSTLOCK(s)) {
        if (locked_ && SDL_LockSurface(s) != 0) capi::raise(PyExc_ValueError, "Argument 'pysurf' cannot be locked");
        // Looked at only after locking, since SDL may supply the pixels of such a surface only
        // while it is locked. The destructor does not run when a constructor throws, so the lock
        // is undone by hand.
        if (!s->pixels) {
            if (locked_) SDL_UnlockSurface(s);
            capi::raise(PyExc_ValueError, "Argument 'pysurf' has no pixels");
        }
    }
    ~surface_pixels() {
        if (locked_) SDL_UnlockSurface(surface_);
    }
    // A copy would unlock the surface a second time.
    surface_pixels(const surface_pixels&) = delete;
    surface_pixels& operator=(const surface_pixels&) = delete;

private:
    SDL_Surface* surface_;
    bool locked_;
};

// A 32-bit Surface pinned, or a refusal naming the argument.
gorble_sdl2::surface_pin target_surface(PyObject* pysurf) {
    gorble_sdl2::surface_pin pin = gorble_sdl2::pinned_surface(pysurf, "pysurf", surface_type);
    SDL_Surface* surface = pin.get();
    // The glyph loop and fill_bar step through a row four bytes at a time, so no other pixel size
    // can be drawn into.
    if (!surface->format || surface->format->BytesPerPixel != 4)
        capi::raise(PyExc_ValueError, "Argument 'pysurf' must be a 32-bit surface");
    return pin;
}

// Fills rows [top, bottom) of columns [left, right) with one colour.
void fill_bar(unsigned char* pixels, int pitch, int h, long left, long right, long top, long bottom,
              const unsigned char colour[4]) {
    // Only rows are clipped here: with top -3 and bottom 2, rows 0 and 1 are filled. The caller
    // must pass columns already inside the surface, as font_draw does.
    top = std::max(top, 0L);
    bottom = std::min(bottom, static_cast<long>(h));
    if (left >= right) return;
    for (long y = top; y < bottom; y++) {
        unsigned char* p = pixels + y * pitch + left * 4;
        // Replaces all four bytes, alpha included, without the comparison the glyph loop makes.
        for (long x = left; x < right; x++, p += 4) std::memcpy(p, colour, 4);
    }
}

// Draws each glyph's coverage in one colour, then its stretch of underline and strikethrough.
// Arguments are converted before the surface is locked, because conversions can run script code.
void font_draw(FTFont* self, PyObject* args, PyObject* kwds) {
    auto [pysurf, xo_arg, yo_arg, color, glyphs, underline_arg, strikethrough_arg, black_color] = capi::parse(
        "draw", args, kwds, {"pysurf", "xo", "yo", "color", "glyphs", "underline", "strikethrough", "black_color"});
    const capi::pin in_use = pinned(self);
    const float xo = capi::to_float(xo_arg);
    const int yo = capi::to_int<int>(yo_arg);
    const int underline = capi::to_int<int>(underline_arg);
    const bool strikethrough = capi::truth(strikethrough_arg);
    capi::check_argument_type(glyphs, "glyphs", &PyList_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    // Pinned: the conversions and the file reads below run script code.
    const gorble_sdl2::surface_pin surface_in_use = target_surface(pysurf);
    SDL_Surface* surface = surface_in_use.get();
    auto channels = capi::unpack<4>(color);
    unsigned int rgba[4];
    for (int i = 0; i < 4; i++) rgba[i] = capi::to_int<unsigned int>(channels[i].get());
    const unsigned int ca = rgba[3];
    // Leaves the surface untouched. Glyph pixels would be skipped at zero alpha anyway, but the
    // bars overwrite what they cover and would erase it.
    if (ca == 0) return;

    setup_font(self);
    if (glyphs == Py_None) capi::not_iterable();
    surface_pixels lock(surface);
    auto* pixels = static_cast<unsigned char*>(surface->pixels);
    const int pitch = surface->pitch, w = surface->w, h = surface->h;
    const unsigned char bar_colour[4] = {static_cast<unsigned char>(rgba[0]), static_cast<unsigned char>(rgba[1]),
                                         static_cast<unsigned char>(rgba[2]), static_cast<unsigned char>(ca)};

    // The length is read again on each pass and the item is held by its own reference, because
    // script code run by a file read may shorten the list or drop the glyph.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(glyphs.get()); i++) {
        owned item = owned::borrow(PyList_GET_ITEM(glyphs.get(), i));
        Glyph* g = as_glyph(item.get());
        if (g->split == SPLIT_REPLACES) continue;
        const long px = trunc_int(xo + static_cast<float>(g->x));
        const long py = static_cast<long>(yo) + g->y;
        // The end of this glyph's bars, exclusive. With expand 4, px 50 and an advance of 12.7 on
        // a surface 200 wide it is 4 + 50 + 12 = 66.
        const long right = std::min(static_cast<long>(w) - 1, self->expand + px + trunc_int(g->advance));

        const GlyphCacheEntry* e = rendering(self, g->character);
        // The glyph list or the surface may have changed while a file read
        // ran script code; the surface's pixels are read again.
        if (binding.as_surface(pysurf) != surface)
            capi::raise(PyExc_ValueError, "Argument 'pysurf' changed while drawing");
        const FT_Bitmap& b = e->bitmap;
        const long bx = e->bitmap_left + static_cast<long>(trunc_int(static_cast<double>(px) + 0.5));
        const long by = py - e->bitmap_top;
        // Clips the bitmap to the surface. At bx -3 a bitmap 10 wide skips 3 columns and draws 7;
        // at bx 95 on a surface 100 wide it draws 5. rows is an end index, not a count: at by -2
        // the loop starts from bitmap row 2.
        const long skip = std::max(-bx, 0L);
        const long rows = std::min(static_cast<long>(h) - by, static_cast<long>(b.rows));
        const long cols = std::min(static_cast<long>(w) - std::max(bx, 0L), static_cast<long>(b.width) - skip);

        if (rows >= 1 && cols >= 1 && g->draw) {
            for (long r = std::max(0L, -by); r < rows; r++) {
                const unsigned char* src = bitmap_row(b, static_cast<unsigned>(r)) + skip;
                unsigned char* dst = pixels + (by + r) * pitch + std::max(bx, 0L) * 4;
                for (long q = 0; q < cols; q++, dst += 4) {
                    // Scales coverage by the colour's alpha without a division. Full coverage
                    // keeps the alpha exactly, (128 * 255 + 128) >> 8 = 128, and zero coverage
                    // gives 0 for alphas up to 255.
                    const unsigned int a = (ca * src[q] + ca) >> 8;
                    // The stronger alpha wins instead of being blended, so where glyphs overlap a
                    // faint edge does not wipe out a solid pixel. The colour is stored without
                    // being multiplied by alpha.
                    if (dst[3] < a) {
                        dst[0] = bar_colour[0];
                        dst[1] = bar_colour[1];
                        dst[2] = bar_colour[2];
                        dst[3] = static_cast<unsigned char>(a);
                    }
                }
            }
        }

        // The bars are outside the test above, so they also run under spaces and glyphs with draw
        // off. They start delta_x_offset pixels before the pen position, clipped to the surface's
        // left edge.
        const long left = std::max(px - g->delta_x_offset, 0L);
        if (underline) {
            // underline multiplies the thickness. An offset of -3 lies below the baseline: with py
            // 40, underline 2 and a height of 1, u0 is 42 and rows 42 and 43 are filled.
            const long u0 = py - self->underline_offset - 1;
            fill_bar(pixels, pitch, h, left, right, u0, u0 + static_cast<long>(underline) * self->underline_height,
                     bar_colour);
        }
        if (strikethrough) {
            // A tenth of the line height, at least one pixel, starting half the height below the
            // line's top. With height 30, ascent 24 and py 40, the bar is 3 thick and fills rows
            // 31 to 33.
            const long thickness = std::max(1L, floor_div(self->height, 10));
            const long top = py - self->ascent + floor_div(self->height, 2);
            fill_bar(pixels, pitch, h, left, right, top, top + thickness, bar_colour);
        }
    }
}

// Apart from expand, which __init__ sets, these are filled in by setup_font. After another
// __init__ they hold the former values until a method or the native setup runs it.
const capi::field font_fields[] = {
    capi::member<&FTFont::underline_offset>("underline_offset"),
    capi::member<&FTFont::underline_height>("underline_height"),
    capi::member<&FTFont::expand>("expand"),
    capi::member<&FTFont::ascent>("ascent"),
    capi::member<&FTFont::descent>("descent"),
    capi::member<&FTFont::height>("height"),
    capi::member<&FTFont::lineskip>("lineskip"),
};

// A font's state is FreeType pointers and rendered bitmaps that mean nothing outside this process,
// so both reduce and setstate are refused.
constexpr capi::pickle_refusal font_refusal = capi::native_constructor();

PyMethodDef font_methods[] = {
    capi::method<&font_glyphs>("glyphs"), capi::method<&font_bounds>("bounds"),  capi::method<&font_draw>("draw"),
    capi::refuse_reduce<font_refusal>(),  capi::refuse_setstate<font_refusal>(), capi::end_of_methods,
};

// Takes part in garbage collection because the face leads to an arbitrary file object, which may
// refer back to the font and form a cycle.
PyTypeObject FTFontType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.text.ftfont.FTFont",
    .tp_basicsize = sizeof(FTFont),
    .tp_dealloc = font_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = font_gc::traverse,
    .tp_clear = font_gc::clear,
    .tp_init = font_init,
    .tp_new = font_new,
};

}  // namespace

void add_font_type(PyObject* module) {
    // Importers get the same table that font_new puts in each instance.
    capi::add_type(module, "FTFont", &FTFontType,
                   {.methods = font_methods, .vtable = &font_vtable, .fields = font_fields});
}

}  // namespace tavik::text::ftfont_module
