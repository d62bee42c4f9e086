// Line-breaking classes: the numbering, the pair table that decides a break
// between two classes, and the four per-code-point class tables of the Basic
// Multilingual Plane (Unicode 6.2's Line_Break data with language variants).
#pragma once

#include <array>
#include <cstdint>

namespace tavik::text::line_break {

// The numbering that CLASSES publishes.  Classes below PITCH have a row and
// a column in the pair table; PITCH is the length of a row, no class.
enum : std::int8_t {
    OP,
    CL,
    CP,
    QU,
    GL,
    NS,
    EX,
    SY,
    IS,
    PR,
    PO,
    NU,
    AL,
    HL,
    ID,
    IN,
    HY,
    BA,
    BB,
    B2,
    ZW,
    CM,
    WJ,
    H2,
    H3,
    JL,
    JV,
    JT,
    RI,
    PITCH,
    AI,
    BK,
    CB,
    CJ,
    CR,
    LF,
    NL,
    SA,
    SG,
    SP,
    XX,
};

inline constexpr int class_count = XX + 1;
extern const char* const class_names[class_count];

// Entry before * PITCH + after: '_' break, '%' break only across spaces,
// '^' (and '#', '@' in the CM column) no break.
extern const char pair_table[PITCH * PITCH + 1];

using class_table = std::array<std::int8_t, 0x10000>;

// class_tables[0] is the data with AI as AL and CJ as ID; [1] gives AI as
// ID and CJ as NS; [2] is [1] with CJ and four dashes and marks as ID; [3]
// is [2] with more punctuation, currency and iteration marks as ID.
extern const class_table class_tables[4];

// The data as it stands, AI and CJ included (for tests of the tables).
std::int8_t unicode_class(char32_t c);

}  // namespace tavik::text::line_break
