// C-level tests of the text modules' tables: the line-break class tables
// built from Unicode 6.2's data, and the GSUB reader behind vertical forms.
#include "tavik/text/gsub.h"
#include "tavik/text/line_break.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

namespace lb = tavik::text::line_break;

// Counts the code points 0 to 0xFFFF whose class in the raw data is cls. The counter is a char32_t
// because a 16-bit one would wrap before reaching 0x10000 and the loop would never end.
int count_class(std::int8_t cls) {
    int n = 0;
    for (char32_t c = 0; c < 0x10000; c++) n += lb::unicode_class(c) == cls;
    return n;
}

// These two classes exist only in the raw data: VariantsDifferByRule checks that class_tables
// resolves them to others. The counts therefore pin how many characters that resolution touches.
TEST(LineBreakTables, AmbiguousAndConditionalCounts) {
    EXPECT_EQ(count_class(lb::AI), 545);
    EXPECT_EQ(count_class(lb::CJ), 51);
}

// The rows are checked against class_tables[0], not the raw data, so a character whose raw class
// is AI or CJ is listed with the class it resolves to.
TEST(LineBreakTables, TellingRows) {
    const std::pair<char32_t, std::int8_t> rows[] = {
        {0x0009, lb::BA}, {0x000A, lb::LF}, {0x000B, lb::BK},          {0x000C, lb::BK},          {0x000D, lb::CR},
        {0x0020, lb::SP}, {0x0085, lb::NL}, {0x00A0, lb::GL},          {0x00AD, lb::BA},          {0x200B, lb::ZW},
        {0x200D, lb::CM}, {0x2028, lb::BK}, {0x2029, lb::BK},          {0x2060, lb::WJ},          {0xFEFF, lb::WJ},
        {0xFFFC, lb::CB}, {0x3000, lb::ID}, {0xD800, lb::SG},          {0xDFFF, lb::SG},          {0x0E01, lb::SA},
        {0x05D0, lb::HL}, {0xAC00, lb::H2}, {0xAC01, lb::H3},          {0x1100, lb::JL},          {0x1160, lb::JV},
        {0x11A8, lb::JT}, {0xFF66, lb::AL}, {0xFF71, lb::AL},          {0xFF9D, lb::AL},          {0x20BA, lb::PR},
        {0x061C, lb::XX}, {0x2066, lb::XX}, {0x4DB6, lb::ID},          {0x9FFF, lb::ID},          {0xFAFF, lb::ID},
        {0xE000, lb::XX}, {0xFFFF, lb::XX}, {0x00A7, lb::AL} /* AI */, {0x3041, lb::ID} /* CJ */,
    };
    for (auto [c, cls] : rows) EXPECT_EQ(lb::class_tables[0][c], cls) << std::hex << unsigned(c);
}

// Checks each table against the one before it (1 against 0, 2 against 1, 3 against 2), so a
// character that changes class outside the expected rules fails here even if no row names it.
TEST(LineBreakTables, VariantsDifferByRule) {
    // Table 2 gives these four ID whatever their raw class is.
    const char32_t loose[] = {0x2010, 0x2013, 0x301C, 0x30A0};
    int ideographic_in_3 = 0;
    for (char32_t c = 0; c < 0x10000; c++) {
        const std::int8_t data = lb::unicode_class(c);
        const std::int8_t t0 = lb::class_tables[0][c], t1 = lb::class_tables[1][c];
        const std::int8_t t2 = lb::class_tables[2][c], t3 = lb::class_tables[3][c];
        // An assert, so the test stops at the first unresolved class. PITCH is refused too:
        // pair_table is indexed by row * PITCH + column, and a column equal to PITCH would land in
        // the next row.
        for (std::int8_t t : {t0, t1, t2, t3}) ASSERT_TRUE(t != lb::AI && t != lb::CJ && t != lb::PITCH);
        if (data == lb::AI) {
            EXPECT_EQ(t0, lb::AL);
            EXPECT_EQ(t1, lb::ID);
        } else if (data == lb::CJ) {
            EXPECT_EQ(t0, lb::ID);
            EXPECT_EQ(t1, lb::NS);
            EXPECT_EQ(t2, lb::ID);
        } else {
            EXPECT_EQ(t1, t0);
        }
        const bool is_loose = std::find(std::begin(loose), std::end(loose), c) != std::end(loose);
        if (is_loose) {
            EXPECT_EQ(t2, lb::ID);
        } else if (data != lb::CJ) {
            // CJ is left out because its table 2 class, checked above, goes back to ID while table
            // 1 has NS.
            EXPECT_EQ(t2, t1);
        }
        // Table 3 may differ from table 2 only by turning a class into ID; the number of such
        // changes is checked after the loop.
        if (t3 != t2) {
            EXPECT_EQ(t3, lb::ID);
            ideographic_in_3++;
        }
    }
    EXPECT_EQ(ideographic_in_3, 39);
    // The exclamation mark is one of those changes: EX in table 2, ID in table 3.
    EXPECT_EQ(lb::class_tables[3][0x0021], lb::ID);
    EXPECT_EQ(lb::class_tables[2][0x0021], lb::EX);
}

TEST(LineBreakTables, PairTable) {
    // 841 is 29 * 29, a square table held as one string, so strlen also shows that no zero byte
    // cuts it short.
    EXPECT_EQ(std::strlen(lb::pair_table), 841u);
    EXPECT_EQ(lb::pair_table[lb::AL * lb::PITCH + lb::AL], '%');
    EXPECT_EQ(lb::pair_table[lb::ID * lb::PITCH + lb::ID], '_');
    EXPECT_EQ(lb::pair_table[lb::OP * lb::PITCH + lb::CM], '@');
    EXPECT_EQ(lb::pair_table[lb::RI * lb::PITCH + lb::RI], '%');
}

// ---------------------------------------------------------------- GSUB

using bytes = std::vector<unsigned char>;

// Appends the low 16 bits, high byte first: 0x1234 becomes 0x12, 0x34. Font tables are big-endian.
void put16(bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
void put32(bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// Overwrites two bytes that must already exist. Offsets are appended as 0 and patched through this
// once the position of their target is known.
void set16(bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

// Format 1 coverage: a glyph's position in the list is its coverage index. Glyphs are written in
// the order given, so callers pass them ascending.
bytes coverage1(std::initializer_list<unsigned> glyphs) {
    bytes b;
    put16(b, 1);
    put16(b, static_cast<unsigned>(glyphs.size()));
    for (unsigned g : glyphs) put16(b, g);
    return b;
}

// Format 2 coverage: each range is first glyph, last glyph and the coverage index of the first.
// The count is of ranges, not of values.
bytes coverage2(std::initializer_list<std::initializer_list<unsigned>> ranges) {
    bytes b;
    put16(b, 2);
    put16(b, static_cast<unsigned>(ranges.size()));
    for (auto r : ranges)
        for (unsigned v : r) put16(b, v);
    return b;
}

// Adds one delta to every covered glyph. The coverage follows the three 16-bit fields, hence
// offset 6; a negative delta is stored in two's complement, -5 as 0xFFFB.
bytes single1(const bytes& coverage, int delta) {
    bytes b;
    put16(b, 1);
    put16(b, 6);
    put16(b, static_cast<unsigned>(delta) & 0xFFFF);
    b.insert(b.end(), coverage.begin(), coverage.end());
    return b;
}

// The substitute array lies between the header and the coverage, so the offset grows with it: 20
// substitutes put the coverage at 46.
bytes single2(const bytes& coverage, const std::vector<unsigned>& substitutes) {
    bytes b;
    put16(b, 2);
    put16(b, static_cast<unsigned>(6 + 2 * substitutes.size()));
    put16(b, static_cast<unsigned>(substitutes.size()));
    for (unsigned s : substitutes) put16(b, s);
    b.insert(b.end(), coverage.begin(), coverage.end());
    return b;
}

// The lookups are indices into the list given to gsub_table, which does not check them, so a test
// can name one that does not exist.
struct feature {
    std::uint32_t tag;
    std::vector<unsigned> lookups;
};
struct lookup {
    unsigned type;
    std::vector<bytes> subtables;
};

// A whole GSUB table with an empty script list.
bytes gsub_table(const std::vector<feature>& features, const std::vector<lookup>& lookups,
                 std::uint32_t version = 0x00010000) {
    bytes b;
    put32(b, version);
    put16(b, 10);  // script list
    put16(b, 0);   // feature list, patched below
    put16(b, 0);   // lookup list, patched below
    put16(b, 0);   // no scripts

    // The feature list offset is at byte 6, after the version and the script list offset. The
    // header takes 10 bytes and the empty script list 2, so the value is 12.
    set16(b, 6, static_cast<unsigned>(b.size()));
    const std::size_t feature_list = b.size();
    put16(b, static_cast<unsigned>(features.size()));
    for (const feature& f : features) {
        put32(b, f.tag);
        put16(b, 0);
    }
    for (std::size_t i = 0; i < features.size(); i++) {
        // A feature record is a 4-byte tag and a 2-byte offset counted from the start of the
        // feature list. With two features the first offset is 2 + 12 = 14.
        set16(b, feature_list + 2 + 6 * i + 4, static_cast<unsigned>(b.size() - feature_list));
        put16(b, 0);
        put16(b, static_cast<unsigned>(features[i].lookups.size()));
        for (unsigned index : features[i].lookups) put16(b, index);
    }

    set16(b, 8, static_cast<unsigned>(b.size()));
    const std::size_t lookup_list = b.size();
    put16(b, static_cast<unsigned>(lookups.size()));
    for (std::size_t i = 0; i < lookups.size(); i++) put16(b, 0);
    for (std::size_t i = 0; i < lookups.size(); i++) {
        const std::size_t at = b.size();
        set16(b, lookup_list + 2 + 2 * i, static_cast<unsigned>(at - lookup_list));
        put16(b, lookups[i].type);
        put16(b, 0);
        put16(b, static_cast<unsigned>(lookups[i].subtables.size()));
        for (std::size_t j = 0; j < lookups[i].subtables.size(); j++) put16(b, 0);
        for (std::size_t j = 0; j < lookups[i].subtables.size(); j++) {
            // Subtable offsets count from their own lookup, not from the lookup list: a lone
            // subtable starts at 6 + 2 = 8.
            set16(b, at + 6 + 2 * j, static_cast<unsigned>(b.size() - at));
            b.insert(b.end(), lookups[i].subtables[j].begin(), lookups[i].subtables[j].end());
        }
    }
    return b;
}

// A parsed table, released at the end of the test.
struct parsed {
    GsubTable t;
    int status;
    // The tests mostly pass a temporary that is gone after this constructor, so a table keeping
    // pointers into b would leave vertical() reading freed memory.
    explicit parsed(const bytes& b) {
        init_gsubtable(&t);
        status = Parse(&t, b.data(), b.size());
        t.loaded = status == 0;
    }
    ~parsed() {
        // Set after a failed Parse too, so free_gsubtable sees the same flag whether parsing
        // finished or stopped part way.
        t.loaded = 1;
        free_gsubtable(&t);
    }
    // Gives the substitute, or -1 when there is none; glyph ids are 16-bit, so -1 cannot be
    // mistaken for one.
    int vertical(unsigned glyph) const {
        unsigned out = 0;
        return GetVerticalGlyph(&t, glyph, &out) == 0 ? static_cast<int>(out) : -1;
    }
};

TEST(Gsub, Vrt2WinsOverVert) {
    // vert comes first in the feature list and its lookup would give 300; vrt2's lookup gives 100
    // + 100 = 200.
    parsed p(gsub_table({{tag_vert, {1}}, {tag_vrt2, {0}}},
                        {{1, {single1(coverage1({100}), 100)}}, {1, {single2(coverage1({100}), {300})}}}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.vertical(100), 200);
    EXPECT_EQ(p.vertical(101), -1);
}

TEST(Gsub, CoverageRangesAndSubstitutes) {
    std::vector<unsigned> substitutes;
    for (unsigned i = 0; i < 20; i++) substitutes.push_back(1000 + i);
    parsed p(gsub_table({{tag_vert, {0}}}, {{1, {single2(coverage2({{10, 19, 0}, {30, 39, 10}}), substitutes)}}}));
    ASSERT_EQ(p.status, 0);
    // Glyph 31 is in the second range: 10 + (31 - 30) = 11, so substitute 1011. Below, 25 falls
    // between the ranges and 40 just past the last.
    EXPECT_EQ(p.vertical(31), 1011);
    EXPECT_EQ(p.vertical(10), 1000);
    EXPECT_EQ(p.vertical(25), -1);
    EXPECT_EQ(p.vertical(40), -1);
}

TEST(Gsub, DeltasAreSignedAndWrap) {
    parsed p(gsub_table({{tag_vert, {0, 1}}},
                        {{1, {single1(coverage1({105}), -5)}}, {1, {single1(coverage1({0xFFF0}), 0x20)}}}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.vertical(105), 100);
    // 0xFFF0 + 0x20 is 0x10010, kept to 16 bits. This is the feature's second lookup, so a miss in
    // the first must not end the search.
    EXPECT_EQ(p.vertical(0xFFF0), 0x10);
}

TEST(Gsub, SkippedLookupsAndFormats) {
    // An index equal to the lookup count, a lookup of another type and a
    // substitute index beyond a format 2 subtable's glyph count are no hits.
    parsed p(gsub_table({{tag_vrt2, {3, 0, 1, 2}}, {0x61616161, {2}}},
                        {{7, {single1(coverage1({5}), 1)}},
                         {1, {single2(coverage1({6, 7}), {60})}},
                         {1, {single1(coverage1({8}), 1)}}}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.vertical(5), -1);
    EXPECT_EQ(p.vertical(6), 60);
    // Glyph 7 is covered with index 1, but the only substitute has index 0.
    EXPECT_EQ(p.vertical(7), -1);
    EXPECT_EQ(p.vertical(8), 9);
}

TEST(Gsub, OtherFormatsMatchNothing) {
    // A coverage of another format is only its format field: one that ends
    // the table does not make the rest of the table unreadable.
    bytes unknown_coverage;
    put16(unknown_coverage, 3);
    bytes unknown_subst;
    put16(unknown_subst, 3);
    // The unknown coverage goes last, so its two bytes end the whole table.
    parsed p(
        gsub_table({{tag_vert, {0, 1, 2}}},
                   {{1, {unknown_subst}}, {1, {single1(coverage1({50}), 1)}}, {1, {single1(unknown_coverage, 1)}}}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.t.lookups[0].subtables[0].subst_format, 0);
    EXPECT_EQ(p.t.lookups[2].subtables[0].coverage.coverage_format, 0);
    EXPECT_EQ(p.vertical(50), 51);
    EXPECT_EQ(p.vertical(3), -1);
}

TEST(Gsub, UnloadedTableAnswersNothing) {
    GsubTable t;
    init_gsubtable(&t);
    // A value other than 0, to show that a miss leaves the output untouched.
    unsigned out = 7;
    EXPECT_EQ(GetVerticalGlyph(&t, 1, &out), -1);
    EXPECT_EQ(out, 7u);
    free_gsubtable(&t);
}

TEST(Gsub, MalformedTablesAreRefusedWithoutReadingPastTheEnd) {
    const bytes whole =
        gsub_table({{tag_vrt2, {0}}, {tag_vert, {1}}},
                   {{1, {single1(coverage1({100}), 1)}}, {1, {single2(coverage2({{1, 3, 0}}), {9, 9, 9})}}});
    // The whole table must parse first, or the refusals below would prove nothing about the cuts.
    ASSERT_EQ(parsed(whole).status, 0);
    // Every shorter table ends before some count, offset or array: each is
    // refused, and the copy on the heap lets a checker see any overread.
    for (std::size_t n = 0; n < whole.size(); n++) {
        bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(parsed(cut).status, -1) << n;
    }
    bytes far = whole;
    set16(far, 8, 0xFFF0);  // the lookup list beyond the end
    EXPECT_EQ(parsed(far).status, -1);
}

}  // namespace
