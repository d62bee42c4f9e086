// tavik.text.textsupport's line breaking: each glyph's break class from the
// Unicode tables (or the western rule), the tailoring table that
// language_tailor writes, greedy breaking, and the splits' debugging views.
#include "tavik/text/line_break.h"
#include "tavik/text/textsupport_module.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavik::text::support {
namespace {

namespace lb = line_break;

// Per-code-point overrides of the class; XX means none.  Only
// language_tailor writes it, and only with classes annotate_unicode can use.
std::int8_t tailor_table[0x10000];

// The class annotate_unicode breaks by: the table's (or the tailoring's) for
// the plane it covers, ideographs for plane 2, letters for the rest.
std::int8_t class_of(std::uint32_t c, const lb::class_table& table, bool no_ideographs) {
    std::int8_t cls, tailored = lb::XX;
    if (c >= 0x20000 && c <= 0x2FFFF) {
        cls = lb::ID;
    } else if (c < 0x10000) {
        cls = table[c];
        tailored = tailor_table[c];
    } else {
        cls = lb::AL;
    }
    if (no_ideographs &&
        (cls == lb::H2 || cls == lb::H3 || cls == lb::ID || cls == lb::JL || cls == lb::JV || cls == lb::JT))
        cls = lb::AL;
    if (cls >= lb::PITCH && cls != lb::SP && cls != lb::CB) cls = lb::AL;
    if (tailored != lb::XX) cls = tailored;
    return cls;
}

const lb::class_table& table_for(int cjk) {
    switch (cjk) {
        case 1: return lb::class_tables[3];
        case 2: return lb::class_tables[2];
        case 3: return lb::class_tables[1];
        default: return lb::class_tables[0];
    }
}

// The code point of one item of `chars`, as ord() would take it; a
// surrogate pair in one string stands for the character it encodes.
std::uint32_t code_point_of(PyObject* item) {
    if (PyString_Check(item) || PyByteArray_Check(item)) {
        const Py_ssize_t n = PyString_Check(item) ? PyString_GET_SIZE(item) : PyByteArray_GET_SIZE(item);
        if (n != 1)
            capi::raise_format(PyExc_TypeError, "ord() expected a character, but string of length %zd found", n);
        const char* bytes = PyString_Check(item) ? PyString_AS_STRING(item) : PyByteArray_AS_STRING(item);
        return static_cast<unsigned char>(bytes[0]);
    }
    if (PyUnicode_Check(item)) {
        const Py_ssize_t n = PyUnicode_GET_SIZE(item);
        const Py_UNICODE* u = PyUnicode_AS_UNICODE(item);
        if (n == 1) return u[0];
        if (n == 2 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF)
            return 0x10000 + ((u[0] - 0xD800) << 10) + (u[1] - 0xDC00);
        capi::raise_format(PyExc_ValueError,
                           "only single character unicode strings can be converted to Py_UCS4, got length %zd", n);
    }
    capi::raise_format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found", Py_TYPE(item)->tp_name);
}

// Classes without a row in the pair table cannot be tailored in: only the
// table's own classes, spaces, contingent breaks and XX (no tailoring).
bool tailorable(long cls) { return (cls >= 0 && cls < lb::PITCH) || cls == lb::SP || cls == lb::CB || cls == lb::XX; }

}  // namespace

void clear_tailoring() { std::fill(std::begin(tailor_table), std::end(tailor_table), lb::XX); }

void annotate_unicode(PyObject*, PyObject* args, PyObject* kwds) {
    auto [glyphs, no_ideographs_arg, cjk_arg] =
        capi::parse("annotate_unicode", args, kwds, {"glyphs", "no_ideographs", "cjk"});
    const bool no_ideographs = capi::truth(no_ideographs_arg);
    const int cjk = capi::to_int<int>(cjk_arg);
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) no_len();
    const lb::class_table& table = table_for(cjk);

    const Py_ssize_t n = size(glyphs);
    if (n == 0) return;
    std::int8_t prev = lb::WJ;
    Py_ssize_t space_pos = 0;
    for (Py_ssize_t pos = 1; pos < n; pos++) {
        Glyph* g = glyph_at(glyphs, pos);
        const std::int8_t cls = class_of(g->character, table, no_ideographs);
        if (cls == lb::SP) {
            g->split = SPLIT_NONE;
            space_pos = pos;
        } else if (cls == lb::CM) {
            g->split = SPLIT_NONE;
        } else if (cls == lb::CB) {
            g->split = prev == lb::WJ || prev == lb::GL ? SPLIT_NONE : SPLIT_BEFORE;
        } else {
            const char action = lb::pair_table[prev * lb::PITCH + cls];
            prev = cls;
            if (action == '_') {
                if (space_pos) {
                    glyph_at(glyphs, space_pos)->split = SPLIT_REPLACES;
                    g->split = SPLIT_NONE;
                } else {
                    g->split = SPLIT_BEFORE;
                }
            } else {
                if (action == '%' && space_pos) glyph_at(glyphs, space_pos)->split = SPLIT_REPLACES;
                g->split = SPLIT_NONE;
            }
            space_pos = 0;
        }
    }

    glyph_at(glyphs, 0)->split = SPLIT_NONE;
    Glyph* before = glyph_at(glyphs, 0);
    for (Py_ssize_t pos = 0; pos < n; pos++) {
        Glyph* g = glyph_at(glyphs, pos);
        if (g->character == 0) g->split = SPLIT_BEFORE;
        // Ruby text is never a break, nor is the inside of a run of ruby base text.
        if (is_ruby_top(g->ruby) || (g->ruby == RUBY_KIND_BASE && before->ruby == RUBY_KIND_BASE))
            g->split = SPLIT_NONE;
        before = g;
    }
}

void annotate_western(PyObject*, PyObject* glyphs) {
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) not_iterable();
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        if (g->ruby != RUBY_KIND_NONE) continue;
        if (g->character == 0) g->split = SPLIT_BEFORE;
        else if (g->character == 0x20 || g->character == 0x200B) g->split = SPLIT_REPLACES;
        else g->split = SPLIT_NONE;
    }
}

void language_tailor(PyObject*, PyObject* args, PyObject* kwds) {
    auto [chars, cls_arg] = capi::parse("language_tailor", args, kwds, {"chars", "cls"});
    owned classes = this_module.global("CLASSES");
    owned get = capi::getattr(classes.get(), "get");
    owned found = capi::call(get.get(), cls_arg, capi::py_int(int{lb::XX}).get());
    const long cls = capi::to_int<long>(found.get());
    if (!tailorable(cls)) {
        owned shown = capi::repr(cls_arg);
        capi::raise_format(PyExc_ValueError,
                           "Argument 'cls' must be a class of the pair table, SP, CB or XX, not %.200s",
                           PyString_AS_STRING(shown.get()));
    }
    for (owned item : capi::iterate(chars)) {
        const std::uint32_t c = code_point_of(item.get());
        if (c > 0xFFFF) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "U+%X", c);
            capi::raise_format(PyExc_ValueError, "Argument 'chars' holds %s; only U+0000 to U+FFFF can be tailored",
                               shown);
        }
        tailor_table[c] = static_cast<std::int8_t>(cls);
    }
}

// ------------------------------------------------------------ greedy breaking

void linebreak_greedy(PyObject*, PyObject* args, PyObject* kwds) {
    auto [glyphs, first_arg, rest_arg] =
        capi::parse("linebreak_greedy", args, kwds, {"glyphs", "first_width", "rest_width"});
    const int first_width = capi::to_int<int>(first_arg);
    const int rest_width = capi::to_int<int>(rest_arg);
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) not_iterable();

    float width = static_cast<float>(first_width);
    float x = 0.0f, splitx = 0.0f;
    Glyph* split_g = nullptr;
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        if (is_ruby_top(g->ruby)) continue;
        if (split_g && x > width) {
            width = static_cast<float>(rest_width);
            x = splitx;
            split_g = nullptr;
        }
        x += g->advance;
        if (g->split == SPLIT_BEFORE || g->split == SPLIT_REPLACES) {
            if (split_g) split_g->split = SPLIT_NONE;
            split_g = g;
            splitx = g->split == SPLIT_BEFORE ? g->advance : 0.0f;
        } else {
            splitx += g->advance;
        }
    }
    if (split_g && !(x > width)) split_g->split = SPLIT_NONE;
}

void linebreak_nobreak(PyObject*, PyObject* glyphs) {
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) not_iterable();
    for (Py_ssize_t i = 0; i < size(glyphs); i++) glyph_at(glyphs, i)->split = SPLIT_NONE;
}

// The glyph's character as one unicode character, as unichr() gives it.
Py_UNICODE character_of(Glyph* g) {
    if (g->character > 0x10FFFF)
        capi::raise(PyExc_ValueError, "unichr() arg not in range(0x110000) (wide Python build)");
    return static_cast<Py_UNICODE>(g->character);
}

owned linebreak_debug(PyObject*, PyObject* glyphs) {
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) not_iterable();
    ustring shown;
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        if (g->split == SPLIT_REPLACES) {
            shown += '|';
            continue;
        }
        if (g->split == SPLIT_BEFORE) shown += '[';
        shown += character_of(g);
    }
    return unicode_of(shown);
}

owned linebreak_list(PyObject*, PyObject* glyphs) {
    check_list(glyphs, "glyphs");
    if (glyphs == Py_None) not_iterable();
    owned lines = capi::check(PyList_New(0));
    ustring line;
    auto flush = [&] {
        capi::append(lines.get(), unicode_of(line).get());
        line.clear();
    };
    for (Py_ssize_t i = 0; i < size(glyphs); i++) {
        Glyph* g = glyph_at(glyphs, i);
        if (g->split == SPLIT_REPLACES) {
            flush();
            continue;
        }
        if (g->split == SPLIT_BEFORE) flush();
        line += character_of(g);
    }
    if (!line.empty()) flush();
    return lines;
}

void copy_splits(PyObject*, PyObject* args, PyObject* kwds) {
    auto [source, dest] = capi::parse("copy_splits", args, kwds, {"source", "dest"});
    check_list(source, "source");
    check_list(dest, "dest");
    if (dest == Py_None) no_len();
    const Py_ssize_t n = size(dest);
    if (n == 0) return;
    if (source == Py_None) capi::not_subscriptable();
    for (Py_ssize_t i = 0; i < n; i++) {
        Glyph* from = glyph_at(source, i);
        glyph_at(dest, i)->split = from->split;
    }
}

}  // namespace tavik::text::support
