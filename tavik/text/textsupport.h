// tavik.text.textsupport as other native modules see it: the layouts of the
// laid-out text records Glyph and Line, which the font module and the word
// wrapper read and write directly, and the values of their marks.
//
//   tavik::text::TextTypes types = tavik::text::import_text_types();
#pragma once

#include "capi/capi.h"

#include <cmath>

namespace tavik::text {

// Glyph::split: where a line may break.
enum : int {
    SPLIT_NONE = 0,
    SPLIT_BEFORE = 1,    // a line may end before this glyph, which then begins the next line
    SPLIT_REPLACES = 2,  // a line may end at this glyph, which then takes no room on either line
};

// Glyph::ruby: the role of a glyph in ruby text.  Tops take no room.
enum : int {
    RUBY_KIND_NONE = 0,
    RUBY_KIND_BASE = 1,
    RUBY_KIND_TOP = 2,
    RUBY_KIND_ALT_TOP = 3,
};

// Positions and widths become integers by truncation toward zero; values
// beyond int's range are clamped (x86 conversions are not) and NaN gives 0.
inline int trunc_int(double v) {
    if (std::isnan(v)) return 0;
    return capi::saturate<int>(v);
}

inline bool is_ruby_top(int ruby) { return ruby == RUBY_KIND_TOP || ruby == RUBY_KIND_ALT_TOP; }

// Horizontal placement never moves the pen beyond this, and alignment leaves
// a line at least this wide alone.
inline constexpr int MAX_LINE_WIDTH = 8192;

// The field order and widths are part of the contract with importers.
struct Glyph {
    PyObject_HEAD short x;
    short y;
    short delta_x_offset;
    unsigned int character;
    int split;
    int ruby;
    short ascent;
    short line_spacing;
    float width;
    float advance;
    float time;
    short hyperlink;
    int draw;
};

struct Line {
    PyObject_HEAD short y;
    short height;
    PyObject* glyphs;  // a list or None
    float max_time;
    int eop;
};

struct TextTypes {
    PyTypeObject* glyph;
    PyTypeObject* line;
};

// Imports both types, refusing a module built with other record sizes.
inline TextTypes import_text_types() {
    return {capi::import_type("tavik.text.textsupport", "Glyph", sizeof(Glyph)),
            capi::import_type("tavik.text.textsupport", "Line", sizeof(Line))};
}

}  // namespace tavik::text
