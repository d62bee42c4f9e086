// The class tables are expanded at compile time from the committed runs of
// Unicode 6.2's Line_Break data (tools/make_line_break_table.py writes them).
#include "tavik/text/line_break.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tavik::text::line_break {

const char* const class_names[class_count] = {
    "OP", "CL",    "CP", "QU", "GL", "NS", "EX", "SY", "IS", "PR", "PO", "NU", "AL", "HL",
    "ID", "IN",    "HY", "BA", "BB", "B2", "ZW", "CM", "WJ", "H2", "H3", "JL", "JV", "JT",
    "RI", "PITCH", "AI", "BK", "CB", "CJ", "CR", "LF", "NL", "SA", "SG", "SP", "XX",
};

const char pair_table[PITCH * PITCH + 1] =
    "^^^^^^^^^^^^^^^^^^^^^@^^^^^^^"   // OP
    "_^^%%^^^^%%_____%%__^#^______"   // CL
    "_^^%%^^^^%%%%%__%%__^#^______"   // CP
    "^^^%%%^^^%%%%%%%%%%%^#^%%%%%%"   // QU
    "%^^%%%^^^%%%%%%%%%%%^#^%%%%%%"   // GL
    "_^^%%%^^^_______%%__^#^______"   // NS
    "_^^%%%^^^_______%%__^#^______"   // EX
    "_^^%%%^^^__%____%%__^#^______"   // SY
    "_^^%%%^^^__%%%__%%__^#^______"   // IS
    "%^^%%%^^^__%%%%_%%__^#^%%%%%_"   // PR
    "%^^%%%^^^__%%%__%%__^#^______"   // PO
    "%^^%%%^^^%%%%%_%%%__^#^______"   // NU
    "%^^%%%^^^__%%%_%%%__^#^______"   // AL
    "%^^%%%^^^__%%%_%%%__^#^______"   // HL
    "_^^%%%^^^_%____%%%__^#^______"   // ID
    "_^^%%%^^^______%%%__^#^______"   // IN
    "_^^%_%^^^__%____%%__^#^______"   // HY
    "_^^%_%^^^_______%%__^#^______"   // BA
    "%^^%%%^^^%%%%%%%%%%%^#^%%%%%%"   // BB
    "_^^%%%^^^_______%%_^^#^______"   // B2
    "____________________^________"   // ZW
    "%^^%%%^^^__%%%_%%%__^#^______"   // CM
    "%^^%%%^^^%%%%%%%%%%%^#^%%%%%%"   // WJ
    "_^^%%%^^^_%____%%%__^#^___%%_"   // H2
    "_^^%%%^^^_%____%%%__^#^____%_"   // H3
    "_^^%%%^^^_%____%%%__^#^%%%%__"   // JL
    "_^^%%%^^^_%____%%%__^#^___%%_"   // JV
    "_^^%%%^^^_%____%%%__^#^____%_"   // JT
    "_^^%%%^^^_______%%__^#^_____%";  // RI

namespace {

struct run {
    char32_t first;
    std::int8_t cls;
};

constexpr run runs[] = {
#define RUN(first, cls) {first, cls},
#include "tavik/text/line_break_6_2.inc"
#undef RUN
};

// Dashes and marks that Japanese text breaks around like ideographs.
constexpr char32_t loose_ideographic[] = {0x2010, 0x2013, 0x301C, 0x30A0};

// Exclamation, infix, nonstarter, postfix and prefix characters that the
// loosest variant breaks around like ideographs.
constexpr char32_t loosest_ideographic[] = {
    0x0021, 0x003F, 0xFF01, 0xFF1F,                                  // EX
    0x2025, 0x2026,                                                  // IN
    0x003A, 0x003B,                                                  // IS
    0x203C, 0x2047, 0x2048, 0x2049, 0x3005, 0x303B, 0x309D, 0x309E,  // NS
    0x30FB, 0x30FD, 0x30FE, 0xFF1A, 0xFF1B, 0xFF65, 0x0025, 0x00A2, 0x00B0,
    0x2030, 0x2032, 0x2033, 0x2103, 0xFF05,                                  // PO
    0xFFE0, 0x0024, 0x00A3, 0x00A5, 0x20AC, 0x2116, 0xFF04, 0xFFE1, 0xFFE5,  // PR
};
static_assert(std::size(loosest_ideographic) == 39);

constexpr class_table expand(int variant) {
    class_table t{};
    std::size_t r = 0;
    for (char32_t c = 0; c < 0x10000; c++) {
        if (r + 1 < std::size(runs) && runs[r + 1].first == c) r++;
        std::int8_t cls = runs[r].cls;
        if (cls == AI) cls = variant == 0 ? AL : ID;
        else if (cls == CJ) cls = variant == 1 ? NS : ID;
        t[c] = cls;
    }
    if (variant >= 2)
        for (char32_t c : loose_ideographic) t[c] = ID;
    if (variant == 3)
        for (char32_t c : loosest_ideographic) t[c] = ID;
    return t;
}

}  // namespace

// Expanded when the program loads: a compiler may or may not evaluate four
// 65,536-step loops at compile time (clang's default budget is smaller).
const class_table class_tables[4] = {expand(0), expand(1), expand(2), expand(3)};

std::int8_t unicode_class(char32_t c) {
    const run* after =
        std::upper_bound(std::begin(runs), std::end(runs), c, [](char32_t v, const run& r) { return v < r.first; });
    return after[-1].cls;
}

}  // namespace tavik::text::line_break
