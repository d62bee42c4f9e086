// tavik.text.ftfont's FTFont as importers use it through its native table:
// the line metrics, set up on first use, and the 256-slot cache of rendered
// glyphs (slot = glyph index & 0xFF), each an 8-bit coverage bitmap with
// its bearings and advance, bounded in size per glyph and in bytes per
// font.
#include "tavik/text/ftfont_module.h"

#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavik::text::ftfont_module {
namespace {

FTFace* face_of(FTFont* self) {
    if (!capi::is_instance(self->face_object, &FTFaceType) || !self->face)
        capi::raise(PyExc_ValueError, "the font's face has been released");
    return reinterpret_cast<FTFace*>(self->face_object);
}

}  // namespace

// Puts the face at this font's size, with no transform, inside a FreeType
// call on it: the FTFonts of one face take turns with it, and another may
// have used it (from script code on this thread or another) since this one
// last did.
void use_size(FTFont* self) {
    FTFace* face_object = reinterpret_cast<FTFace*>(self->face_object);
    if (face_object->current_size != self->size) {
        const long char_size = capi::saturate<long>(std::trunc(static_cast<double>(self->size) * 64));
        check_freetype(FT_Set_Char_Size(self->face, 0, char_size, 0, 0));
        // Recorded once the size is in place, so a refused size is tried again.
        face_object->current_size = self->size;
    }
    FT_Set_Transform(self->face, nullptr, nullptr);
}

void setup_font(FTFont* self) {
    FTFace* face_object = face_of(self);
    FT_Size_Metrics metrics;
    {
        freetype_call call(self->face_object);
        use_size(self);
        metrics = self->face->size->metrics;
    }
    if (self->has_setup) return;
    self->has_setup = 1;

    const double vs = capi::to_double(config_scale("ftfont_vertical_extent_scale", face_object->fn).get());
    const long a = trunc_int(static_cast<double>(metrics.ascender) * vs);
    self->ascent = static_cast<int>((a + 63) >> 6);
    const long d = trunc_int(static_cast<double>(metrics.descender) * vs);
    self->descent = -static_cast<int>(std::labs(d >> 6));
    self->ascent += self->expand;
    self->descent -= self->expand;
    self->height = self->ascent - self->descent;
    const double spacing = capi::to_double(preference("font_line_spacing").get());
    self->lineskip = trunc_int(self->height * spacing);

    FT_Face face = self->face;
    const long u =
        self->vertical ? face->ascender + face->descender - face->underline_position : face->underline_position;
    self->underline_offset = static_cast<int>(FT_MulFix(u, metrics.y_scale) >> 6);
    self->underline_height =
        std::max(1, static_cast<int>(FT_MulFix(face->underline_thickness, metrics.y_scale) >> 6)) + self->expand;
}

namespace {

int setup(FTFont* self) {
    return capi::guard_status([&] { setup_font(self); });
}

// Frees the FreeType glyph however the rendering ends.
struct glyph_owner {
    FT_Glyph glyph = nullptr;
    ~glyph_owner() {
        if (glyph) FT_Done_Glyph(glyph);
    }
};

// A font may scale an outline to FreeType's largest (32767 pixels a side)
// at a modest size, and the cache keeps what it renders: a glyph's bitmap
// and the cache's bytes are bounded.
constexpr long long largest_glyph_side = 32768;
constexpr long long largest_glyph_pixels = 1LL << 24;
constexpr long long largest_glyph_cache_bytes = 1LL << 26;

void check_glyph_size(long long w, long long h) {
    if (w > largest_glyph_side || h > largest_glyph_side || w * h > largest_glyph_pixels)
        capi::raise_format(PyExc_ValueError, "Glyph of %lld x %lld pixels is past the largest rendered (%lld pixels).",
                           w, h, largest_glyph_pixels);
}

long long bitmap_bytes(const FT_Bitmap& b) { return b.buffer ? static_cast<long long>(b.rows) * std::abs(b.pitch) : 0; }

// Makes room for `bytes` more beside every slot but `keep`: the other
// slots are emptied when they hold too much.
void make_room(FTFont* self, const GlyphCacheEntry& keep, long long bytes) {
    long long held = 0;
    for (const GlyphCacheEntry& entry : self->cache)
        if (&entry != &keep) held += bitmap_bytes(entry.bitmap);
    if (held + bytes <= largest_glyph_cache_bytes) return;
    for (GlyphCacheEntry& entry : self->cache) {
        if (&entry == &keep) continue;
        entry.index = -1;
        FT_Bitmap_Done(library, &entry.bitmap);
    }
}

void render_into(FTFont* self, GlyphCacheEntry& entry, unsigned index, int vertical_mode) {
    FT_Face face = self->face;
    glyph_owner owner;
    {
        freetype_call call(self->face_object);
        use_size(self);
        check_freetype(FT_Load_Glyph(face, index, self->hinting));
        check_freetype(FT_Get_Glyph(face->glyph, &owner.glyph));
    }
    if (owner.glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline* outline = &reinterpret_cast<FT_OutlineGlyph>(owner.glyph)->outline;
        if (self->italic) {
            FT_Matrix shear{0x10000, 13565, 0, 0x10000};
            FT_Outline_Transform(outline, &shear);
        }
        if (vertical_mode) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            if (vertical_mode == 1)
                FT_Outline_Translate(outline, m.vertBearingX - m.horiBearingX, -(m.vertBearingY + m.horiBearingY));
            else FT_Outline_Translate(outline, floor_div(-m.horiAdvance, 2), -face->bbox.yMax);
            FT_Matrix quarter_turn{0, -0x10000, 0x10000, 0};
            FT_Outline_Transform(outline, &quarter_turn);
            FT_Outline_Translate(outline, 0, floor_div(face->bbox.yMax + face->bbox.yMin, 2));
        }
    }
    if (owner.glyph->format != FT_GLYPH_FORMAT_BITMAP) {
        if (self->stroker) FT_Glyph_Stroke(&owner.glyph, self->stroker, 1);
        // Measured before it is drawn: drawing is where the time goes.
        FT_BBox box;
        FT_Glyph_Get_CBox(owner.glyph, FT_GLYPH_BBOX_PIXELS, &box);
        check_glyph_size(static_cast<long long>(box.xMax) - box.xMin, static_cast<long long>(box.yMax) - box.yMin);
        FT_Error error =
            FT_Glyph_To_Bitmap(&owner.glyph, self->antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO, nullptr, 1);
        // A glyph FreeType cannot render (one of a format without a
        // renderer) has no bitmap to read.
        if (owner.glyph->format != FT_GLYPH_FORMAT_BITMAP) raise_freetype(error ? error : FT_Err_Invalid_Glyph_Format);
    }
    auto* bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(owner.glyph);
    // A bitmap font may describe a glyph's size and leave out its pixels (a
    // character without its bitmap lines): FreeType hands such a glyph over
    // with no buffer, and there is nothing to copy, convert or draw.
    const FT_Bitmap& source = bitmap_glyph->bitmap;
    if (!source.buffer && source.rows && source.width) raise_freetype(FT_Err_Invalid_Glyph_Format);
    const int strength = self->bold != 0.0f ? static_cast<int>(face->size->metrics.y_ppem / 10) : 0;
    check_glyph_size(static_cast<long long>(source.width) + strength, static_cast<long long>(source.rows));
    make_room(self, entry, (static_cast<long long>(source.width) + strength + 3) * source.rows);

    entry.index = -1;  // marked empty until the slot holds the new glyph whole
    // What the slot held goes first: FreeType copies a glyph of no pixels
    // (a space) by taking its null buffer over the one it would reuse.
    FT_Bitmap_Done(library, &entry.bitmap);
    if (source.pixel_mode == FT_PIXEL_MODE_GRAY) {
        check_freetype(FT_Bitmap_Copy(library, &source, &entry.bitmap));
    } else {
        check_freetype(FT_Bitmap_Convert(library, &source, &entry.bitmap, 4));
        FT_Bitmap& b = entry.bitmap;
        for (unsigned r = 0; r < b.rows; r++) {
            auto* row = const_cast<unsigned char*>(bitmap_row(b, r));
            for (unsigned c = 0; c < b.width; c++)
                if (row[c]) row[c] = 255;
        }
        b.num_grays = 256;
    }
    if (strength) check_freetype(FT_Bitmap_Embolden(library, &entry.bitmap, static_cast<FT_Pos>(strength) * 64, 0));
    if (vertical_mode == 2) {
        entry.advance = static_cast<float>(self->lineskip + strength);
    } else {
        const FT_Pos advance = vertical_mode == 1 ? face->glyph->metrics.vertAdvance : face->glyph->metrics.horiAdvance;
        entry.advance = static_cast<float>(static_cast<double>(advance) / 64.0 + self->expand + strength);
    }
    const int e = static_cast<int>(floor_div(self->expand, 2));
    entry.bitmap_left = bitmap_glyph->left + e;
    entry.bitmap_top = bitmap_glyph->top - e;
    entry.width = entry.bitmap_left + static_cast<int>(entry.bitmap.width);
    entry.index = static_cast<int>(index);
}

}  // namespace

GlyphCacheEntry* find_glyph(FTFont* self, unsigned index) {
    face_of(self);
    int vertical_mode = 0;
    if (self->vertical) {
        unsigned substitute;
        if (GetVerticalGlyph(&self->gsub, index, &substitute) == 0) index = substitute;
        vertical_mode = (self->face->face_flags & FT_FACE_FLAG_VERTICAL) ? 1 : 2;
    }
    GlyphCacheEntry& entry = self->cache[index & 0xFF];
    if (entry.index == static_cast<int>(index)) return &entry;
    render_into(self, entry, index, vertical_mode);
    return &entry;
}

namespace {

GlyphCacheEntry* get_glyph(FTFont* self, unsigned index) {
    return capi::guard_value<GlyphCacheEntry*>(nullptr, [&] { return find_glyph(self, index); });
}

}  // namespace

FTFontVtable font_vtable{setup, get_glyph};

}  // namespace tavik::text::ftfont_module
