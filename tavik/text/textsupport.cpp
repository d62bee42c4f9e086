// tavik.text.textsupport: the records of laid-out text (Glyph, Line) and the
// steps of the layout pipeline that work on them: the tokenizer of text with
// tags, placement, ruby, alignment and justification, display times and
// hyperlink areas.  Line-break classification and greedy breaking are
// textsupport_breaking.cpp.
//
// The functions keep no state between calls apart from the tailoring table.
// Their loops run no script code, so a glyph list cannot change under them;
// items are still read through a bounds-checked accessor.
#include "capi/gc_fields.h"
#include "tavik/text/line_break.h"
#include "tavik/text/textsupport_module.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
namespace tavik::text::support {

// Handle to the Python module, bound first thing in init_body. append_token looks up TEXT, TAG and
// PARAGRAPH through it on every call, so no token can be made before the module is bound and those
// names are added.
capi::module_handle this_module;

// The length is passed explicitly, so text with embedded NUL characters or no characters at all
// converts in full. Returns a new reference.
owned unicode_of(const ustring& s) {
    return capi::check(PyUnicode_FromUnicode(s.data(), static_cast<Py_ssize_t>(s.size())));
}

namespace {

namespace lb = line_break;

// ------------------------------------------------------------ Glyph

PyObject* glyph_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    // tweak_glyph_spacing writes delta_x_offset only where the shift grows, so a glyph it passes
    // over keeps this zero.
    return capi::new_instance<Glyph>(type, [](Glyph* self) { self->delta_x_offset = 0; });
}

owned glyph_draw_get(Glyph* self) { return capi::py_bool(self->draw); }
void glyph_draw_set(Glyph* self, PyObject* value) { self->draw = capi::truth(value); }

// The character is shown as its code number. The time goes through Python's own float formatting
// because PyString_FromFormat has no floating-point conversion. Both strings stay owned until the
// format call has copied them.
PyObject* glyph_repr(PyObject* o) noexcept {
    return capi::guard([&] {
        auto* self = reinterpret_cast<Glyph*>(o);
        owned character = capi::repr(capi::py_int(self->character).get());
        owned time = capi::str(capi::py_float(self->time).get());
        return capi::check(PyString_FromFormat("<Glyph %s time=%s>", PyString_AS_STRING(character.get()),
                                               PyString_AS_STRING(time.get())));
    });
}

const capi::field glyph_fields[] = {
    capi::member<&Glyph::x>("x"),
    capi::member<&Glyph::y>("y"),
    capi::member<&Glyph::delta_x_offset>("delta_x_offset"),
    capi::member<&Glyph::character>("character"),
    capi::member<&Glyph::ascent>("ascent"),
    capi::member<&Glyph::line_spacing>("line_spacing"),
    capi::member<&Glyph::width>("width"),
    capi::member<&Glyph::advance>("advance"),
    capi::member<&Glyph::time>("time"),
    capi::member<&Glyph::hyperlink>("hyperlink"),
    capi::accessor<&glyph_draw_get, &glyph_draw_set>("draw"),
};

constexpr capi::pickle_refusal glyph_refusal = capi::native_constructor();

PyMethodDef glyph_methods[] = {
    capi::refuse_reduce<glyph_refusal>(),
    capi::refuse_setstate<glyph_refusal>(),
    capi::end_of_methods,
};

}  // namespace

PyTypeObject GlyphType = {
    CAPI_TYPE_HEAD,        .tp_name = "tavik.text.textsupport.Glyph", .tp_basicsize = sizeof(Glyph),
    .tp_repr = glyph_repr, .tp_flags = capi::default_flags,           .tp_new = glyph_new,
};

namespace {

// ------------------------------------------------------------ Line

constexpr PyObject* Line::*const line_references[] = {&Line::glyphs};
using line_gc = capi::gc_fields<Line, line_references>;

// glyphs starts as None, not as a null pointer, so a Line whose __init__ has not run can still be
// tested against Py_None as the layout functions do.
PyObject* line_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Line>(type, [](Line* self) { line_gc::set_none(self); });
}

// All arguments are converted and checked before the first field is written, so a failing call
// leaves the line as it was. Calling __init__ again on a line clears eop but does not touch
// max_time.
int line_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [y, height, glyphs] = capi::parse("__init__", args, kwds, {"y", "height", "glyphs"});
        int y_value = capi::to_int<int>(y);
        int height_value = capi::to_int<int>(height);
        check_list(glyphs, "glyphs");
        auto* self = reinterpret_cast<Line*>(o);
        self->y = low16(y_value);
        self->height = low16(height_value);
        capi::set_field(self->glyphs, glyphs);
        self->eop = 0;
    });
}

PyObject* line_repr(PyObject* o) noexcept {
    auto* self = reinterpret_cast<Line*>(o);
    return PyString_FromFormat("<Line y=%d, height=%d>", self->y, self->height);
}

owned line_eop_get(Line* self) { return capi::py_bool(self->eop); }
// Takes the truth value of whatever is assigned. place_vertical bypasses this setter and writes 1
// into the field directly.
void line_eop_set(Line* self, PyObject* value) { self->eop = capi::truth(value); }

const capi::field line_fields[] = {
    capi::member<&Line::y>("y"),
    capi::member<&Line::height>("height"),
    // Deleting the list leaves None, unlike the other fields.
    capi::member<&Line::glyphs, capi::exactly<&PyList_Type>>("glyphs"),
    capi::member<&Line::max_time>("max_time"),
    capi::accessor<&line_eop_get, &line_eop_set>("eop"),
};

capi::pickle_spec line_pickle{"Line", &LineType, line_fields};

}  // namespace

// A line holds a list that can in turn hold the line, so the type takes part in cyclic garbage
// collection. Traverse, clear and dealloc all come from line_gc, which knows the fields named in
// line_references; another owned object pointer in Line has to be added there too.
PyTypeObject LineType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.text.textsupport.Line",
    .tp_basicsize = sizeof(Line),
    .tp_dealloc = line_gc::dealloc,
    .tp_repr = line_repr,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = line_gc::traverse,
    .tp_clear = line_gc::clear,
    .tp_init = line_init,
    .tp_new = line_new,
};

namespace {

// ------------------------------------------------------------ tokenizer

// A token's kind is the module attribute's value when the token is made.
void append_token(PyObject* tokens, const char* kind, const ustring& text) {
    owned value = this_module.global(kind);
    owned token = capi::tuple_of(value.get(), unicode_of(text).get());
    capi::append(tokens, token.get());
}

// Never returns. The repr is held in a local so that its characters stay valid while the message
// is formatted.
[[noreturn]] void malformed(const char* prefix, PyObject* s) {
    owned shown = capi::repr(s);
    capi::raise_format(PyExc_Exception, "%s%s.", prefix, PyString_AS_STRING(shown.get()));
}

// A three-state scan in which buf holds either the pending text run or the tag being read,
// depending on the state. "a{b}c" gives (TEXT, a), (TAG, b), (TEXT, c): the "b" after the brace
// flushes "a" and starts the tag, "}" emits it, and the end of the string flushes "c".
owned tokenize(PyObject*, PyObject* s) {
    capi::check_argument_type(s, "s", &PyUnicode_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    // This function's own wording, without "object", as scripts have seen it.
    if (s == Py_None) capi::raise(PyExc_TypeError, "'NoneType' is not iterable");
    enum { TEXT_STATE = 1, LEFT_BRACE_STATE = 2, TAG_STATE = 3 } state = TEXT_STATE;
    const Py_UNICODE* text = PyUnicode_AS_UNICODE(s);
    const Py_ssize_t n = PyUnicode_GET_SIZE(s);
    owned tokens = capi::check(PyList_New(0));
    ustring buf;
    for (Py_ssize_t i = 0; i < n; i++) {
        const Py_UNICODE c = text[i];
        switch (state) {
            case TEXT_STATE:
                if (c == '{') {
                    // The pending text is not flushed yet, because a second brace would make this
                    // an escaped "{" inside the same run.
                    state = LEFT_BRACE_STATE;
                } else if (c == '\n') {
                    if (!buf.empty()) append_token(tokens.get(), "TEXT", buf);
                    // A paragraph token carries an empty string. Two newlines in a row give two
                    // PARAGRAPH tokens with no TEXT between them.
                    append_token(tokens.get(), "PARAGRAPH", ustring());
                    buf.clear();
                } else {
                    buf += c;
                }
                break;
            case LEFT_BRACE_STATE:
                if (c == '{') {
                    // A doubled brace adds one "{" to the current run, so "a{{b" comes out as the
                    // single text "a{b".
                    buf += c;
                    state = TEXT_STATE;
                } else if (c == '}') {
                    malformed("Empty text tag in ", s);
                } else {
                    if (!buf.empty()) append_token(tokens.get(), "TEXT", buf);
                    // The text before the tag must be emitted before this, since the tag reuses
                    // the same buffer. The character just read is already the first one of the
                    // tag.
                    buf.assign(1, c);
                    state = TAG_STATE;
                }
                break;
            // Only "}" is special inside a tag. A newline or another "{" becomes part of the tag's
            // contents, so "{a{b}" is the tag "a{b".
            case TAG_STATE:
                if (c == '}') {
                    append_token(tokens.get(), "TAG", buf);
                    buf.clear();
                    state = TEXT_STATE;
                } else {
                    buf += c;
                }
                break;
        }
    }
    // Catches both a trailing "{" and an unfinished tag. It has to come before the last flush,
    // which would otherwise emit the tag's contents as text.
    if (state != TEXT_STATE) malformed("Open text tag at end of string ", s);
    if (!buf.empty()) append_token(tokens.get(), "TEXT", buf);
    return tokens;
}

// ------------------------------------------------------------ placement

void kerning(PyObject*, PyObject* args, PyObject* kwds) {
    // Changes only the advance, not the width or any position, so it has an effect on the layout
    // only if it runs before place_horizontal. Ruby glyphs are changed too.
    auto [glyphs, amount_arg] = capi::parse("kerning", args, kwds, {"glyphs", "amount"});
    const float amount = capi::to_float(amount_arg);
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) not_iterable();
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        g->advance += amount;
    }
}

// Walks a fractional pen along the glyphs and returns the furthest right edge, with start_x and
// the indent included. With start_x 0, first_indent 10 and two glyphs of width 7 and advance 8,
// they land at 10 and 18 and the result is 26.0. An empty list or None gives the integer 0.
owned place_horizontal(PyObject*, PyObject* args, PyObject* kwds) {
    auto [glyphs, start_arg, first_arg, rest_arg] =
        capi::parse("place_horizontal", args, kwds, {"glyphs", "start_x", "first_indent", "rest_indent"});
    const float start_x = capi::to_float(start_arg);
    const float first_indent = capi::to_float(first_arg);
    const float rest_indent = capi::to_float(rest_arg);
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None || size(glyphs) == 0) return capi::py_int(0);

    float x = start_x + first_indent;
    float maxx = 0.0f;
    Glyph* old_g = nullptr;
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        // Ruby text takes no room on the line; place_ruby sets its x later from the base glyphs.
        if (is_ruby_top(g->ruby)) continue;
        if (g->split != SPLIT_NONE) {
            // The last glyph of the ending line measures its ink, not its advance.
            if (old_g) old_g->advance = old_g->width;
            x = start_x + rest_indent;
            // The replaced glyph, such as a space at the break, keeps its old x and takes no
            // width. The next glyph therefore starts exactly at the rest indent.
            if (g->split == SPLIT_REPLACES) continue;
        }
        // Adding 0.5 before truncating rounds to the nearest pixel for positions from zero up:
        // 10.5 becomes 11. The pen itself keeps its fraction, so rounding errors do not build up
        // along the line.
        g->x = low16(trunc_int(static_cast<double>(x) + 0.5));
        // Either measure can be the larger one: ink may stick out past the advance, or the advance
        // may leave a gap after the ink.
        maxx = std::max({maxx, x + g->width, x + g->advance});
        x += g->advance;
        // Holds the pen at the limit, so glyphs beyond it share one x. align_and_justify leaves
        // alone any line whose width reaches the same limit.
        if (x > MAX_LINE_WIDTH) x = MAX_LINE_WIDTH;
        old_g = g;
    }
    return capi::py_float(maxx);
}

// Each line is scanned before it is placed, because the baseline depends on the largest ascent in
// it. With y 0, leading 2, spacing 3, ascent 15 and line spacing 20, the glyphs get y 17, the Line
// has y 0 and height 25, and the returned y is 25.
owned place_vertical(PyObject*, PyObject* args, PyObject* kwds) {
    auto [glyphs, y_arg, spacing_arg, leading_arg] =
        capi::parse("place_vertical", args, kwds, {"glyphs", "y", "spacing", "leading"});
    const int y_start = capi::to_int<int>(y_arg);
    const int spacing = capi::to_int<int>(spacing_arg);
    const int leading = capi::to_int<int>(leading_arg);
    check_list(glyphs, "glyphs");
    owned lines = capi::check(PyList_New(0));
    if (glyphs == Py_None || size(glyphs) == 0) return capi::tuple_of(lines.get(), y_start);

    // Here y is the top of the glyph area, which lies leading below the top of the line. Hence the
    // Line and the returned value both use y - leading.
    int y = y_start + leading;
    Py_ssize_t sol = 0, pos = 0;
    int ascent = 0, line_spacing = 0;
    // Ruby glyphs are counted too, although their own y is not set here, so they can make a line
    // taller.
    auto count = [&](Glyph* g) {
        ascent = std::max(ascent, int{g->ascent});
        line_spacing = std::max(line_spacing, int{g->line_spacing});
    };
    for (;;) {
        while (pos < size(glyphs)) {
            Glyph* g = glyph_at(glyphs, pos);
            // A split mark belongs to the next line or to none, so it ends this one. A mark on the
            // very first glyph yields an empty line ahead of it.
            if (g->split != SPLIT_NONE) break;
            count(g);
            pos++;
        }
        // The line of the glyphs from sol up to pos.
        owned members = capi::check(PyList_New(0));
        for (Py_ssize_t i = sol; i < pos; i++) {
            Glyph* g = glyph_at(glyphs, i);
            if (!is_ruby_top(g->ruby)) {
                // A glyph with ascent goes on the shared baseline. One with zero ascent goes at
                // the top of the glyph area and takes over the line's ascent.
                if (g->ascent != 0) {
                    g->y = low16(y + ascent);
                } else {
                    g->y = low16(y);
                    g->ascent = low16(ascent);
                }
            }
            capi::append(members.get(), reinterpret_cast<PyObject*>(g));
        }
        const int height = spacing + leading + line_spacing;
        // Calling the type runs line_init, which stores the members list and starts with eop at 0.
        // The line refers to the same Glyph objects as the input list, so later changes to them
        // show in both.
        owned line = capi::call(reinterpret_cast<PyObject*>(&LineType), capi::py_int(y - leading).get(),
                                capi::py_int(height).get(), members.get());
        capi::append(lines.get(), line.get());
        y += height;
        // Must be cleared before count(mark) below, which already measures the first glyph of the
        // next line.
        ascent = line_spacing = 0;

        if (pos >= size(glyphs)) break;
        Glyph* mark = glyph_at(glyphs, pos);
        if (mark->split == SPLIT_REPLACES) {
            // The replaced glyph is in no line. If it was the last glyph, the loop ends without
            // adding an empty line after it.
            sol = pos = pos + 1;
            if (pos >= size(glyphs)) break;
        } else {
            sol = pos;
            // The marked glyph opens the next line. It is counted and stepped over here because
            // the scan above would stop on its mark again and make no progress.
            count(mark);
            pos++;
        }
    }
    // The loop adds at least one line before it can end, so there is a last item. The flag keeps
    // align_and_justify from stretching that line.
    reinterpret_cast<Line*>(PyList_GET_ITEM(lines.get(), size(lines.get()) - 1))->eop = 1;
    return capi::tuple_of(lines.get(), y - leading);
}

// ------------------------------------------------------------ ruby

template <int Kind>
void mark_ruby(PyObject*, PyObject* l) {
    // Kind comes from the template argument, so three module functions share this body. The marks
    // must be set before place_horizontal, which decides from them which glyphs take up room.
    check_list(l, "l");
    if (l == Py_None) not_iterable();
    for (Py_ssize_t i = 0; i < size(l); i++) glyph_at(l, i)->ruby = Kind;
}

// Remembers the span x0 to x1 of the latest base glyphs and centres each following run of ruby
// over it. Base glyphs need their final positions first: align_and_justify does not move ruby
// text, so it has to run earlier. For a base from 10 to 30 and two ruby glyphs of advance 6 and
// width 5, the run is 11 wide, the pen starts at 14.5 and the glyphs land at 15 and 21.
void place_ruby(PyObject*, PyObject* args, PyObject* kwds) {
    auto [glyphs, ruby_arg, altruby_arg, w_arg, h_arg] =
        capi::parse("place_ruby", args, kwds, {"glyphs", "ruby_offset", "altruby_offset", "surf_width", "surf_height"});
    const int ruby_offset = capi::to_int<int>(ruby_arg);
    const int altruby_offset = capi::to_int<int>(altruby_arg);
    // The surface size is converted only so that a wrong type still raises; the values are not
    // used.
    capi::to_int<int>(w_arg);
    capi::to_int<int>(h_arg);
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) no_len();

    const Py_ssize_t n = size(glyphs);
    float x0 = 0.0f, x1 = 0.0f;
    int y0 = 0;
    int previous = RUBY_KIND_NONE;
    Py_ssize_t pos = 0;
    while (pos < n) {
        Glyph* g = glyph_at(glyphs, pos);
        if (g->ruby == RUBY_KIND_NONE) {
            // An unmarked glyph is a span by itself, so ruby right after it is centred over that
            // one glyph.
            x0 = g->x;
            x1 = x0 + g->width;
            y0 = g->y;
            previous = RUBY_KIND_NONE;
            pos++;
            continue;
        }
        if (g->ruby == RUBY_KIND_BASE) {
            // Neighbouring base glyphs extend one span, of which only the first sets the left
            // edge. A base glyph after ruby text starts a new span.
            if (previous != RUBY_KIND_BASE) x0 = g->x;
            x1 = static_cast<float>(g->x) + g->width;
            y0 = g->y;
            previous = RUBY_KIND_BASE;
            pos++;
            continue;
        }
        // A run of ruby text of one kind, centred over the base span.
        const int kind = g->ruby;
        Py_ssize_t end = pos;
        float rw = 0.0f;
        Glyph* last = g;
        while (end < n && (last = glyph_at(glyphs, end))->ruby == kind) {
            rw += last->advance;
            end++;
        }
        // The scan may have stopped on a glyph of another kind, so the last one of the run is
        // fetched again. The run is never empty, since the glyph at pos matches its own kind.
        last = glyph_at(glyphs, end - 1);
        // The final glyph counts by its ink, so that the gap after it does not pull the run off
        // centre.
        rw = rw - last->advance + last->width;
        float pen = static_cast<float>(static_cast<double>(x0 + x1) / 2.0 - static_cast<double>(rw) / 2.0);
        for (Py_ssize_t i = pos; i < end; i++) {
            Glyph* r = glyph_at(glyphs, i);
            r->x = low16(trunc_int(static_cast<double>(pen) + 0.5));
            r->y = low16(y0 + (r->ruby == RUBY_KIND_TOP ? ruby_offset : altruby_offset));
            pen += r->advance;
        }
        // x0, x1 and y0 are left alone, so a run of the other ruby kind that follows directly is
        // centred over the same base.
        previous = kind;
        pos = end;
    }
}

// ------------------------------------------------------------ alignment

void align_and_justify(PyObject*, PyObject* args, PyObject* kwds) {
    // Needs the x positions from place_horizontal and the lines from place_vertical. Each line is
    // either justified by widening its spaces or moved as a whole by text_align.
    auto [lines, width_arg, align_arg, justify_arg] =
        capi::parse("align_and_justify", args, kwds, {"lines", "width", "text_align", "justify"});
    const int width = capi::to_int<int>(width_arg);
    const float text_align = capi::to_float(align_arg);
    const bool justify = capi::truth(justify_arg);
    check_list(lines, "lines");
    // Returns before the None test, so lines may be None when there is nothing to align.
    if (text_align == 0.0f && !justify) return;
    if (lines == Py_None) not_iterable();

    for (Py_ssize_t li = 0; li < size(lines); li++) {
        Line* line = line_at(lines, li);
        PyObject* glyphs = line->glyphs;
        if (glyphs == Py_None) not_iterable();
        int line_width = 0, spaces = 0;
        for (Py_ssize_t i = 0; i < size(glyphs); i++) {
            Glyph* g = glyph_at(glyphs, i);
            if (is_ruby_top(g->ruby)) continue;
            if (g->character == 0x20) spaces++;
            // Overwritten by each glyph, so the last non-ruby one decides the width. This relies
            // on the list running from left to right.
            line_width = trunc_int(static_cast<float>(g->x) + g->width);
        }
        if (line_width >= MAX_LINE_WIDTH) continue;

        // The last line of a paragraph and lines without spaces fall through to plain alignment
        // even when justify is set.
        if (justify && spaces && !line->eop) {
            const float extra = static_cast<float>(static_cast<double>(width - line_width) / spaces);
            float shift = 0.5f;
            for (Py_ssize_t i = 0; i < size(glyphs); i++) {
                Glyph* g = glyph_at(glyphs, i);
                if (is_ruby_top(g->ruby)) continue;
                // Added before the glyph is moved, so the space itself moves along with the text
                // after it.
                if (g->character == 0x20) shift += extra;
                g->x = low16(g->x + trunc_int(shift));
            }
        } else {
            const int offset = trunc_int(text_align * static_cast<float>(width - line_width));
            for (Py_ssize_t i = 0; i < size(glyphs); i++) {
                Glyph* g = glyph_at(glyphs, i);
                if (!is_ruby_top(g->ruby)) g->x = low16(g->x + offset);
            }
        }
    }
}

// Collects glyphs until a SPLIT_REPLACES mark, then writes them out backwards, followed by the
// mark in its own place. For a, b, mark, c, d the result is b, a, mark, d, c. Only that kind of
// split ends a run. The list is new, but the glyphs in it are the same objects.
owned reverse_lines(PyObject*, PyObject* glyphs) {
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) not_iterable();
    owned result = capi::check(PyList_New(0));
    std::vector<PyObject*> pending;  // borrowed from the argument list, which this loop does not change
    auto flush = [&] {
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) capi::append(result.get(), *it);
        pending.clear();
    };
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        if (g->split == SPLIT_REPLACES) {
            flush();
            capi::append(result.get(), reinterpret_cast<PyObject*>(g));
        } else {
            pending.push_back(reinterpret_cast<PyObject*>(g));
        }
    }
    // The last run has no mark after it to trigger the flush.
    flush();
    return result;
}

// position + int(d * position / extent), in the interpreter's arithmetic.
owned stretched(PyObject* position, PyObject* d, PyObject* extent) {
    // Multiplies before dividing and drops the fraction at the end: position 50 with d 10.0 and
    // extent 200.0 gives 2.5, so the result is 52.
    owned product = capi::multiply(d, position);
    owned quotient = capi::divide(product.get(), extent);
    owned shift = capi::int_of(quotient.get());
    return capi::plus(position, shift.get());
}

// Scales positions in proportion to their distance from the origin, so x 100 with dx 10 and w 200
// moves by 5. The glyphs use C doubles, while the lines go through Python arithmetic.
void tweak_glyph_spacing(PyObject*, PyObject* args, PyObject* kwds) {
    auto [glyphs, lines, dx_arg, dy_arg, w_arg, h_arg] =
        capi::parse("tweak_glyph_spacing", args, kwds, {"glyphs", "lines", "dx", "dy", "w", "h"});
    const double dx = capi::to_double(dx_arg), dy = capi::to_double(dy_arg);
    const double w = capi::to_double(w_arg), h = capi::to_double(h_arg);
    check_list(glyphs, "glyphs");
    check_list(lines, "lines");
    // Protects the divisions below. Nothing is changed for a zero or negative size.
    if (w <= 0 || h <= 0) return;
    if (glyphs == Py_None) not_iterable();

    short p = 0;
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        const int shift = trunc_int(dx * g->x / w);
        g->x = low16(g->x + shift);
        g->y = low16(g->y + trunc_int(dy * g->y / h));
        // Records how much further this glyph moved than the one before it: shifts of 3 and then 5
        // store 2. At the start of a new line the shift normally falls, and then nothing is
        // written.
        if (shift > p) g->delta_x_offset = low16(shift - p);
        p = low16(shift);
    }

    if (lines == Py_None) not_iterable();
    owned dy_value = capi::py_float(dy), h_value = capi::py_float(h);
    for (Py_ssize_t i = 0; i < size(lines); i++) {
        // y and height are read and set as attributes, so any object that has them will do. The
        // reference keeps it alive while those calls run.
        owned line = owned::borrow(PyList_GET_ITEM(lines.get(), i));
        owned y = capi::getattr(line.get(), "y");
        owned height = capi::getattr(line.get(), "height");
        owned bottom = capi::plus(y.get(), height.get());
        owned new_y = stretched(y.get(), dy_value.get(), h_value.get());
        // Both edges are stretched and the height is their difference, so touching lines still
        // touch. With dy 10 and h 200, a line from 0 to 50 becomes 0 to 52, and the next one,
        // which started at 50, also starts at 52.
        owned new_bottom = stretched(bottom.get(), dy_value.get(), h_value.get());
        owned new_height = capi::subtract(new_bottom.get(), new_y.get());
        capi::setattr(line.get(), "y", new_y.get());
        capi::setattr(line.get(), "height", new_height.get());
    }
}

void offset_glyphs(PyObject*, PyObject* args, PyObject* kwds) {
    auto [glyphs, x_arg, y_arg] = capi::parse("offset_glyphs", args, kwds, {"glyphs", "x", "y"});
    // Offsets are converted straight to short, while the sums go through low16 before they are
    // stored.
    const short x = capi::to_int<short>(x_arg);
    const short y = capi::to_int<short>(y_arg);
    check_list(glyphs, "glyphs");
    if (x == 0 && y == 0) return;
    if (glyphs == Py_None) not_iterable();
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        g->x = low16(g->x + x);
        g->y = low16(g->y + y);
    }
}

// ------------------------------------------------------------ timing and hyperlinks

owned assign_times(PyObject*, PyObject* args, PyObject* kwds) {
    // The step is added before the time is stored, so with t 1 and gps 10 the first glyph gets
    // 1.1. The result is the time of the last timed glyph, which can be passed as t for the next
    // block to carry on from it.
    auto [t_arg, gps_arg, glyphs] = capi::parse("assign_times", args, kwds, {"t", "gps", "glyphs"});
    float t = capi::to_float(t_arg);
    const float gps = capi::to_float(gps_arg);
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) not_iterable();
    // A rate of zero means no delay: each glyph outside ruby text gets t itself.
    const float tpg = gps == 0.0f ? 0.0f : 1.0f / gps;
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        if (is_ruby_top(g->ruby)) {
            // Ruby text takes no step of its own, and its negative time can never raise the
            // maximum in max_times.
            g->time = -1.0f;
            continue;
        }
        t += tpg;
        g->time = t;
    }
    return capi::py_float(t);
}

owned max_times(PyObject*, PyObject* l) {
    check_list(l, "l");
    if (l == Py_None) not_iterable();
    // Not reset between lines, so each line gets the latest time found in it or in any line before
    // it. Lines whose own maxima are 2, 1 and 3 are given 2, 2 and 3.
    float max_time = 0.0f;
    for (Py_ssize_t li = 0; li < size(l); li++) {
        Line* line = line_at(l, li);
        if (line->glyphs == Py_None) not_iterable();
        for (Py_ssize_t i = 0; i < size(line->glyphs); i++) {
            Glyph* g = glyph_at(line->glyphs, i);
            if (g->time > max_time) max_time = g->time;
        }
        line->max_time = max_time;
    }
    return capi::py_float(max_time);
}

// Joins neighbouring glyphs with the same nonzero hyperlink into one rectangle, using the line's y
// and height. Links 0, 3, 3, 4 on one line give two areas, one for 3 and one for 4. Positions must
// be final, since the areas are computed from them once.
owned hyperlink_areas(PyObject*, PyObject* l) {
    check_list(l, "l");
    if (l == Py_None) not_iterable();
    owned areas = capi::check(PyList_New(0));
    // Each area is a new tuple, and making one can run a finaliser that
    // empties the lists: the line and glyph in hand are held.
    for (Py_ssize_t li = 0; li < size(l); li++) {
        Line* line = line_at(l, li);
        owned line_held = owned::borrow(reinterpret_cast<PyObject*>(line));
        if (line->glyphs == Py_None) no_len();
        owned glyphs = owned::borrow(line->glyphs);
        const Py_ssize_t n = size(glyphs.get());
        // The extreme starting values let the first glyph of a link set both edges; emit restores
        // them for the next area.
        int hyperlink = 0, left = 1000000, right = 0;
        auto emit = [&] {
            owned area = capi::tuple_of(hyperlink, left, line->y, right - left, line->height);
            capi::append(areas.get(), area.get());
            left = 1000000;
            right = 0;
        };
        for (Py_ssize_t i = 0; i < n; i++) {
            Glyph* g = glyph_at(glyphs.get(), i);
            owned glyph_held = owned::borrow(reinterpret_cast<PyObject*>(g));
            // Has to run before hyperlink is updated, because emit reads the variable by reference
            // and must see the link that just ended.
            if (hyperlink != 0 && g->hyperlink != hyperlink) emit();
            hyperlink = g->hyperlink;
            if (hyperlink != 0) {
                left = std::min(left, int{g->x});
                if (static_cast<float>(g->x) + g->width > static_cast<float>(right)) right = g->x + trunc_int(g->width);
            }
        }
        // Closes a link that reaches the end of the line. As the state is set up anew for each
        // line, a link that wraps gives one area per line.
        if (hyperlink != 0) emit();
    }
    return areas;
}

// ------------------------------------------------------------ module

#define DOC(...) "\n    " __VA_ARGS__ "\n    "

// The names under which scripts reach the functions. The three mark_ entries are instances of one
// template, and mark_ruby_bottom is the one that marks base glyphs.
PyMethodDef module_methods[] = {
    capi::method<&tokenize>("tokenize",
                            DOC("This tokenizes a unicode string into text tags and tokens. It returns a list\n"
                                "    of pairs, where each pair begins with TEXT, TAG or PARAGRAPH, and then has\n"
                                "    the contents of the text run or tag.")),
    capi::method<&language_tailor>(
        "language_tailor",
        DOC(":doc: other\n"
            "    :args: (chars, cls)\n"
            "\n"
            "    This can be used to override the line breaking class of a character. For\n"
            "    example, the linebreaking class of a character can be set to ID to\n"
            "    treat it as an ideograph, which allows breaks before and after that\n"
            "    character.\n"
            "\n"
            "    `chars`\n"
            "        A string containing each of the characters to tailor.\n"
            "\n"
            "    `cls`\n"
            "        A string giving a character class. This should be one of the classes defined in Table\n"
            "        1 of `UAX #14: Unicode Line Breaking Algorithm\n"
            "        <http://www.unicode.org/reports/tr14/tr14-30.html>`_.")),
    capi::method<&annotate_unicode>("annotate_unicode",
                                    DOC("Annotate unicode characters with information as to if they can be used\n"
                                        "    for linebreaking.")),
    capi::method<&annotate_western>("annotate_western",
                                    DOC("Annotate the characters with line splitting information.")),
    capi::method<&linebreak_greedy>(
        "linebreak_greedy",
        DOC("Starting with a list of glyphs, decides where to split it. The result of\n"
            "    this is the same list of glyphs, but with some of the .split fields set\n"
            "    back to SPLIT_NONE, where we decided not to go ahead with the split after\n"
            "    all.\n"
            "\n"
            "    This is the greedy algorithm, which splits when the line is longer\n"
            "    than a specified width.")),
    capi::method<&linebreak_nobreak>("linebreak_nobreak", DOC("Linebreak without linebreaking.")),
    capi::method<&linebreak_debug>("linebreak_debug",
                                   DOC("Return a string giving the results of linebreaking a list of glyphs.")),
    capi::method<&linebreak_list>("linebreak_list", DOC("Returns a list of unicode strings, one per broken line.")),
    capi::method<&copy_splits>("copy_splits",
                               DOC("Copies break and timing information from one list of glyphs\n"
                                   "    to another.")),
    capi::method<&kerning>("kerning"),
    capi::method<&place_horizontal>("place_horizontal",
                                    DOC("Place the glyphs horizontally, without taking into account the indentation\n"
                                        "    at the start of the line. Returns the width of the laid-out line.")),
    capi::method<&place_vertical>("place_vertical",
                                  DOC("Vertically places the non-ruby glyphs. Returns a list of line end heights,\n"
                                      "    and the y-value for the top of the next line.")),
    capi::method<&mark_ruby<RUBY_KIND_TOP>>("mark_ruby_top"),
    capi::method<&mark_ruby<RUBY_KIND_ALT_TOP>>("mark_altruby_top"),
    capi::method<&mark_ruby<RUBY_KIND_BASE>>("mark_ruby_bottom"),
    capi::method<&place_ruby>("place_ruby"),
    capi::method<&align_and_justify>("align_and_justify", DOC("Handle text alignment and justification.")),
    capi::method<&reverse_lines>("reverse_lines",
                                 DOC("Reverses each line in glyphs, while keeping the lines themselves in\n"
                                     "    order.")),
    capi::method<&tweak_glyph_spacing>("tweak_glyph_spacing"),
    capi::method<&offset_glyphs>("offset_glyphs"),
    capi::method<&assign_times>("assign_times",
                                DOC("Assign times to the glyphs.\n"
                                    "\n"
                                    "    `t`\n"
                                    "        The start time of the first glyph.\n"
                                    "\n"
                                    "    `gps`\n"
                                    "        The number of glyphs per second to show.\n"
                                    "\n"
                                    "    `glyphs`\n"
                                    "        A list of glyphs to apply this to.\n"
                                    "\n"
                                    "    Returns the time of the first glyph in the next block.")),
    capi::method<&max_times>("max_times", DOC("Set the max_time filed on each line.")),
    capi::method<&hyperlink_areas>("hyperlink_areas",
                                   DOC("Returns a list of (hyperlink, x, y, w, h) tuples, where each tuple is a\n"
                                       "    contiguous portion of a hyperlink on the given line.")),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    // The tailoring table outlives single calls, so initialisation starts it from a cleared state.
    clear_tailoring();

    capi::add_type(module, "Glyph", &GlyphType, {.methods = glyph_methods, .fields = glyph_fields});
    capi::add_type(module, "Line", &LineType, {.fields = line_fields, .pickle = &line_pickle});

    capi::add(module, "TEXT", capi::py_int(1));
    capi::add(module, "TAG", capi::py_int(2));
    capi::add(module, "PARAGRAPH", capi::py_int(3));
    // tokenize does not produce this kind; it is only published beside the other three.
    capi::add(module, "DISPLAYABLE", capi::py_int(4));

    owned classes = capi::check(PyDict_New());
    // A name's position in class_names is its published value, so that array has to follow the
    // order of the enum. The loop covers the whole numbering, the PITCH entry included.
    for (int cls = 0; cls < lb::class_count; cls++)
        capi::set_dict_item(classes.get(), lb::class_names[cls], capi::py_int(cls).get());
    capi::add(module, "CLASSES", classes);
}

}  // namespace
}  // namespace tavik::text::support

// Python 2 finds the initialiser by the exported name "init" plus the last part of the module
// name, so this function stands outside the namespaces and must be renamed along with the module.
PyMODINIT_FUNC inittextsupport() {
    namespace support = tavik::text::support;
    capi::init_module("tavik.text.textsupport", support::module_methods, support::init_body);
}
