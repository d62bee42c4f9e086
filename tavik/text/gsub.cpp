/*
 * Copies the parts of a font's GSUB table needed for vertical forms into heap arrays owned by a
 * GsubTable, then answers glyph queries from that copy. LoadGSUBTable gets the bytes from
 * FreeType, and Parse fills scripts, features and lookups in turn, descending through subtables to
 * coverages. A failed parse drops the whole record, so queries see either a complete table or an
 * unloaded one. GetVerticalGlyph goes from feature tag to lookup indices to subtables, where a
 * glyph's coverage index selects its substitute. Loading must come before querying, and
 * free_gsubtable ends the record's use.
 */
#include "tavik/text/gsub.h"

#include FT_OPENTYPE_VALIDATE_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <cstdlib>

namespace {

// Big-endian reads that fail instead of leaving the table.
struct reader {
    const unsigned char* data;
    unsigned long length;

    // Testing offset first keeps length - offset from wrapping below zero; adding offset and size
    // instead could overflow and let a bad offset through.
    bool fits(unsigned long offset, unsigned long size) const { return offset <= length && size <= length - offset; }
    bool u16(unsigned long offset, std::uint16_t& v) const {
        if (!fits(offset, 2)) return false;
        v = static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
        return true;
    }
    bool u32(unsigned long offset, std::uint32_t& v) const {
        if (!fits(offset, 4)) return false;
        // The first byte is widened before the shift, because as a promoted int a value of 0x80 or
        // more shifted by 24 would not fit.
        v = std::uint32_t{data[offset]} << 24 | std::uint32_t{data[offset + 1]} << 16 |
            std::uint32_t{data[offset + 2]} << 8 | data[offset + 3];
        return true;
    }
    // count 16-bit values from offset.
    bool u16_array(unsigned long offset, unsigned long count, std::uint16_t* out) const {
        if (!fits(offset, count * 2)) return false;
        for (unsigned long i = 0; i < count; i++) u16(offset + 2 * i, out[i]);
        return true;
    }
};

// calloc that tells an empty array from a failed allocation.
template <class T>
T* zeroed(unsigned long count) {
    // calloc may return null for zero elements, which callers would take for exhausted memory, so
    // at least one is requested. The zero fill matters too: release relies on null pointers in
    // entries the parser never reached.
    return static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
}

void release_coverage(Coverage& c) {
    std::free(c.glyphs);
    std::free(c.ranges);
}

// Frees whatever the record holds, complete or not, and zeroes it.
void release(GsubTable* t) {
    std::free(t->scripts);
    if (t->features)
        for (int i = 0; i < t->feature_count; i++) std::free(t->features[i].lookup_indices);
    std::free(t->features);
    if (t->lookups) {
        for (int i = 0; i < t->lookup_count; i++) {
            Lookup& lookup = t->lookups[i];
            // Null when parsing stopped before reaching this lookup.
            if (!lookup.subtables) continue;
            for (int j = 0; j < lookup.subtable_count; j++) {
                release_coverage(lookup.subtables[j].coverage);
                std::free(lookup.subtables[j].substitutes);
            }
            std::free(lookup.subtables);
        }
    }
    std::free(t->lookups);
    // Clears the freed pointers and the counts, so a second release finds nothing to free.
    init_gsubtable(t);
}

// The coverage index of glyph, or -1.
long coverage_index(const Coverage& c, unsigned glyph) {
    if (c.coverage_format == 1) {
        for (unsigned i = 0; i < c.glyph_count; i++)
            if (c.glyphs[i] == glyph) return i;
    } else if (c.coverage_format == 2) {
        for (unsigned i = 0; i < c.range_count; i++) {
            const RangeRecord& r = c.ranges[i];
            // Indices run on through a range: with start 10, end 14 and start_coverage_index 3,
            // glyph 12 gives 3 + 2 = 5. The result comes from font data and may exceed the
            // substitute array, so GetVerticalGlyphSub2 checks it.
            if (r.start <= glyph && glyph <= r.end) return long{r.start_coverage_index} + (glyph - r.start);
        }
    }
    return -1;
}

// Tries every feature record with this tag, whatever script it belongs to. The first lookup that
// yields a substitute wins, and its result is not passed on to later lookups.
bool search_feature(const GsubTable* t, std::uint32_t tag, unsigned glyph, unsigned* out) {
    for (int i = 0; i < t->feature_count; i++) {
        const FeatureRecord& f = t->features[i];
        if (f.tag != tag) continue;
        for (std::uint32_t j = 0; j < f.lookup_index_count; j++) {
            const unsigned index = f.lookup_indices[j];
            // Parsing stores lookup indices unchecked, since features are read before lookups, so
            // the range test belongs here.
            if (index >= static_cast<unsigned>(t->lookup_count) || t->lookups[index].lookup_type != 1) continue;
            if (GetVerticalGlyphSub2(&t->lookups[index], glyph, out) == 0) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

// Overwrites without freeing, so a record that still owns arrays must be released first.
void init_gsubtable(GsubTable* t) { *t = GsubTable{}; }

int ParseCoverage(Coverage* c, const unsigned char* table, unsigned long length, unsigned long offset) {
    const reader r{table, length};
    std::uint16_t format, count;
    if (!r.u16(offset, format)) return -1;
    if (format != 1 && format != 2) {  // covers nothing; its other fields are never read
        c->coverage_format = 0;
        return 0;
    }
    if (!r.u16(offset + 2, count)) return -1;
    if (format == 1) {
        if (!(c->glyphs = zeroed<std::uint16_t>(count))) return -1;
        c->coverage_format = 1;
        c->glyph_count = count;
        return r.u16_array(offset + 4, count, c->glyphs) ? 0 : -1;
    }
    // The whole range array is checked up front, which is why the reads in the loop can ignore
    // their results.
    if (!r.fits(offset + 4, 6ul * count) || !(c->ranges = zeroed<RangeRecord>(count))) return -1;
    c->coverage_format = 2;
    c->range_count = count;
    for (unsigned i = 0; i < count; i++) {
        const unsigned long at = offset + 4 + 6ul * i;
        RangeRecord& range = c->ranges[i];
        r.u16(at, range.start);
        r.u16(at + 2, range.end);
        r.u16(at + 4, range.start_coverage_index);
    }
    return 0;
}

int ParseSingleSubst(SingleSubst* s, const unsigned char* table, unsigned long length, unsigned long offset) {
    const reader r{table, length};
    std::uint16_t format, coverage_offset, value;
    if (!r.u16(offset, format)) return -1;
    if (format != 1 && format != 2) {
        s->subst_format = 0;
        return 0;
    }
    // The third field depends on the format: a signed delta in format 1, the number of substitutes
    // in format 2.
    if (!r.u16(offset + 2, coverage_offset) || !r.u16(offset + 4, value)) return -1;
    s->subst_format = static_cast<std::int16_t>(format);
    // Coverage offsets count from the subtable: a subtable at 200 with coverage_offset 12 has its
    // coverage at 212.
    if (ParseCoverage(&s->coverage, table, length, offset + coverage_offset) != 0) return -1;
    if (format == 1) {
        // A stored 0xFFFE becomes -2, so the lookup later turns glyph 100 into 98, and glyph 1
        // into 65535.
        s->delta_glyph_id = static_cast<std::int16_t>(value);
        return 0;
    }
    if (!(s->substitutes = zeroed<std::uint16_t>(value))) return -1;
    s->glyph_count = value;
    return r.u16_array(offset + 6, value, s->substitutes) ? 0 : -1;
}

int ParseScript(GsubTable* t, const unsigned char* table, unsigned long length, unsigned long offset) {
    const reader r{table, length};
    std::uint16_t count;
    if (!r.u16(offset, count) || !r.fits(offset + 2, 6ul * count)) return -1;
    if (!(t->scripts = zeroed<ScriptRecord>(count))) return -1;
    t->script_count = count;
    for (unsigned i = 0; i < count; i++) {
        r.u32(offset + 2 + 6ul * i, t->scripts[i].tag);
        r.u16(offset + 6 + 6ul * i, t->scripts[i].offset);
    }
    return 0;
}

int ParseFeatureList(GsubTable* t, const unsigned char* table, unsigned long length, unsigned long offset) {
    const reader r{table, length};
    std::uint16_t count;
    if (!r.u16(offset, count) || !r.fits(offset + 2, 6ul * count)) return -1;
    if (!(t->features = zeroed<FeatureRecord>(count))) return -1;
    // Set before the entries are filled, so that release visits each one after a failure partway;
    // untouched entries hold null, which free accepts.
    t->feature_count = count;
    for (unsigned i = 0; i < count; i++) {
        FeatureRecord& f = t->features[i];
        std::uint16_t feature_offset = 0, lookups;
        r.u32(offset + 2 + 6ul * i, f.tag);
        r.u16(offset + 6 + 6ul * i, feature_offset);
        // Feature offsets are relative to the start of the feature list, not of the table.
        const unsigned long feature = offset + feature_offset;
        if (!r.u16(feature, f.feature_params) || !r.u16(feature + 2, lookups)) return -1;
        if (!(f.lookup_indices = zeroed<std::uint16_t>(lookups))) return -1;
        f.lookup_index_count = lookups;
        if (!r.u16_array(feature + 4, lookups, f.lookup_indices)) return -1;
    }
    return 0;
}

int ParseLookupList(GsubTable* t, const unsigned char* table, unsigned long length, unsigned long offset) {
    const reader r{table, length};
    std::uint16_t count;
    if (!r.u16(offset, count) || !r.fits(offset + 2, 2ul * count)) return -1;
    if (!(t->lookups = zeroed<Lookup>(count))) return -1;
    t->lookup_count = count;
    for (unsigned i = 0; i < count; i++) {
        Lookup& lookup = t->lookups[i];
        std::uint16_t lookup_offset = 0, subtables;
        r.u16(offset + 2 + 2ul * i, lookup_offset);
        const unsigned long at = offset + lookup_offset;
        if (!r.u16(at, lookup.lookup_type) || !r.u16(at + 2, lookup.lookup_flag) || !r.u16(at + 4, subtables) ||
            !r.fits(at + 6, 2ul * subtables))
            return -1;
        if (!(lookup.subtables = zeroed<SingleSubst>(subtables))) return -1;
        lookup.subtable_count = subtables;
        // Subtables of other types stay zeroed; coverage format 0 covers no glyph.
        if (lookup.lookup_type != 1) continue;
        for (unsigned j = 0; j < subtables; j++) {
            std::uint16_t subtable_offset = 0;
            r.u16(at + 6 + 2ul * j, subtable_offset);
            if (ParseSingleSubst(&lookup.subtables[j], table, length, at + subtable_offset) != 0) return -1;
        }
    }
    return 0;
}

int Parse(GsubTable* t, const unsigned char* table, unsigned long length) {
    const reader r{table, length};
    if (!r.u32(0, t->version) || !r.u16(4, t->script_list_offset) || !r.u16(6, t->feature_list_offset) ||
        !r.u16(8, t->lookup_list_offset))
        return -1;
    if (ParseScript(t, table, length, t->script_list_offset) != 0) return -1;
    if (ParseFeatureList(t, table, length, t->feature_list_offset) != 0) return -1;
    return ParseLookupList(t, table, length, t->lookup_list_offset);
}

// Resets the record without freeing it, so a loaded one must go through free_gsubtable before
// being reused.
void LoadGSUBTable(GsubTable* t, FT_Face face) {
    init_gsubtable(t);
    FT_Bytes base = nullptr, gdef = nullptr, gpos = nullptr, gsub = nullptr, jstf = nullptr;
    FT_OpenType_Validate(face, FT_VALIDATE_GSUB, &base, &gdef, &gpos, &gsub, &jstf);
    if (!gsub) return;
    // The validated copy is the whole table; its length is the directory's.
    FT_ULong length = 0;
    // A null buffer with length 0 asks FreeType for the table's size only. On failure the length
    // stays 0, the version read fails and the record remains unloaded.
    if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &length) != 0) length = 0;
    const reader r{gsub, length};
    std::uint32_t version = 0;
    if (r.u32(0, version) && version == 0x00010000) {
        if (Parse(t, gsub, length) == 0) t->loaded = 1;
        else release(t);
    }
    // Parse copied all it needed, so the record keeps no pointer into this buffer.
    FT_OpenType_Free(face, gsub);
}

int GetVerticalGlyphSub2(const Lookup* lookup, unsigned glyph, unsigned* out) {
    if (!lookup->subtables) return -1;
    for (int i = 0; i < lookup->subtable_count; i++) {
        const SingleSubst& s = lookup->subtables[i];
        const long index = coverage_index(s.coverage, glyph);
        if (index < 0) continue;
        if (s.subst_format == 1) {
            // Glyph ids are 16-bit: the delta wraps around.
            *out = (glyph + static_cast<unsigned>(s.delta_glyph_id)) & 0xFFFF;
            return 0;
        }
        // An index beyond the substitutes counts as no match, and the next subtable is tried.
        if (s.subst_format == 2 && index < s.glyph_count) {
            *out = s.substitutes[index];
            return 0;
        }
    }
    return -1;
}

// Searches all 'vrt2' features before any 'vert' one, so 'vert' decides only for glyphs that
// 'vrt2' leaves unsubstituted. On -1, *out is left untouched.
int GetVerticalGlyph(const GsubTable* t, unsigned glyph, unsigned* out) {
    if (!t->loaded || t->feature_count == 0) return -1;
    if (search_feature(t, tag_vrt2, glyph, out)) return 0;
    if (search_feature(t, tag_vert, glyph, out)) return 0;
    return -1;
}

void free_gsubtable(GsubTable* t) {
    // An unloaded record owns nothing after LoadGSUBTable, which releases failed parses itself.
    // Release also clears loaded, making a repeated call harmless.
    if (t->loaded) release(t);
}

}  // extern "C"
