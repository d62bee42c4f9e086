// The vertical forms of a face's glyphs: the single substitutions of its
// GSUB table under the features 'vrt2' and 'vert', copied into a record when
// a font is made.  Every count, offset and glyph index is read big-endian
// and bounds-checked against the table's length: a table that would be read
// beyond its end is refused whole, and the face then gets no substitutions.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

extern "C" {

struct RangeRecord {
    std::uint16_t start;
    std::uint16_t end;
    std::uint16_t start_coverage_index;
};

struct Coverage {
    std::int16_t coverage_format;  // 1, 2, or 0 for any other format (covers nothing)
    std::uint16_t glyph_count;
    std::uint16_t* glyphs;
    std::uint16_t range_count;
    RangeRecord* ranges;
};

struct SingleSubst {
    std::int16_t subst_format;  // 1, 2, or 0 for any other format (substitutes nothing)
    Coverage coverage;
    std::int16_t delta_glyph_id;  // format 1
    std::uint16_t glyph_count;    // format 2
    std::uint16_t* substitutes;   // format 2
};

struct Lookup {
    std::uint16_t lookup_type;
    std::uint16_t lookup_flag;
    std::uint16_t subtable_count;
    SingleSubst* subtables;  // filled only for single substitutions (type 1)
};

struct FeatureRecord {
    std::uint32_t tag;
    std::uint16_t feature_params;
    std::uint32_t lookup_index_count;
    std::uint16_t* lookup_indices;
};

struct ScriptRecord {
    std::uint32_t tag;
    std::uint16_t offset;
};

struct GsubTable {
    int loaded;  // 1 when a version 1.0 table was read; every other field is zero otherwise
    std::uint32_t version;
    std::uint16_t script_list_offset;
    std::uint16_t feature_list_offset;
    std::uint16_t lookup_list_offset;
    std::uint16_t script_count;
    ScriptRecord* scripts;
    int feature_count;
    FeatureRecord* features;
    int lookup_count;
    Lookup* lookups;
};

inline constexpr std::uint32_t tag_vert = 0x76657274;  // 'vert'
inline constexpr std::uint32_t tag_vrt2 = 0x76727432;  // 'vrt2'

void init_gsubtable(GsubTable* t);
// Reads the face's table through FreeType's OpenType validation.
void LoadGSUBTable(GsubTable* t, FT_Face face);
// 0 with *out the vertical form of glyph, or -1 when there is none.
int GetVerticalGlyph(const GsubTable* t, unsigned glyph, unsigned* out);
void free_gsubtable(GsubTable* t);

// The parse steps over the table's bytes; each returns 0, or -1 when the
// table is malformed (or memory runs out), leaving what it allocated in the
// record for free_gsubtable's clean-up.  Offsets are from the table's start.
int Parse(GsubTable* t, const unsigned char* table, unsigned long length);
int ParseScript(GsubTable* t, const unsigned char* table, unsigned long length, unsigned long offset);
int ParseFeatureList(GsubTable* t, const unsigned char* table, unsigned long length, unsigned long offset);
int ParseLookupList(GsubTable* t, const unsigned char* table, unsigned long length, unsigned long offset);
int ParseSingleSubst(SingleSubst* s, const unsigned char* table, unsigned long length, unsigned long offset);
int ParseCoverage(Coverage* c, const unsigned char* table, unsigned long length, unsigned long offset);
// The search of one lookup: 0 with *out set at the first covering subtable.
int GetVerticalGlyphSub2(const Lookup* lookup, unsigned glyph, unsigned* out);

}  // extern "C"
