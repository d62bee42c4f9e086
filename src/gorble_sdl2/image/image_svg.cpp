// The SVG walks: the size the vector reader inside the image library
// takes, and what of a document it would read wrong.  The document is read
// as that reader reads it: up to its first NUL, in tags from '<' to '>'.
//
// It takes the size from the width and height of the last svg element
// that gives them, else from its view box, else from the extent of the
// drawing; units are converted at 96 dots an inch.
#include "src/gorble_sdl2/image/image_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace gorble_sdl2::header_walk {
namespace {

bool svg_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A number as the reader parses it (no leading blanks), and what follows.
const char* svg_number(const char* s, float& value) {
    const char* start = s;
    double v = 0, sign = 1;
    if (*s == '-' || *s == '+') sign = *s++ == '-' ? -1 : 1;
    while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
    if (*s == '.') {
        double scale = 0.1;
        for (++s; *s >= '0' && *s <= '9'; ++s, scale /= 10) v += (*s - '0') * scale;
    }
    if ((*s == 'e' || *s == 'E') && s[1] != 'm' && s[1] != 'x') {
        const char* e = s + 1;
        int exponent_sign = 1, exponent = 0;
        if (*e == '-' || *e == '+') exponent_sign = *e++ == '-' ? -1 : 1;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9') exponent = std::min(exponent * 10 + (*e++ - '0'), 400);
            if (v != 0) v *= std::pow(10.0, exponent_sign * exponent);
            s = e;
        }
    }
    value = s == start ? 0.0f : float(sign * v);
    return s;
}

float svg_length(const char* s, float font_size) {
    float v;
    const char* u = svg_number(s, v);
    auto unit = [u](const char* name) { return u[0] == name[0] && (name[1] == 0 || u[1] == name[1]); };
    if (unit("pt")) return v / 72.0f * 96.0f;
    if (unit("pc")) return v / 6.0f * 96.0f;
    if (unit("mm")) return v / 25.4f * 96.0f;
    if (unit("cm")) return v / 2.54f * 96.0f;
    if (unit("in")) return v * 96.0f;
    if (unit("%")) return 0.0f;  // of a length the document has none of yet
    if (unit("em")) return v * font_size;
    if (unit("ex")) return v * font_size * 0.52f;
    return v;
}

// The four numbers of a view box, taken in turn: false when it ends early,
// having set what it got to.
bool view_box(const char* v, float& width, float& height) {
    float* fields[4] = {nullptr, nullptr, &width, &height};
    for (int i = 0; i < 4; i++) {
        float number;
        v = svg_number(v, number);
        if (fields[i]) *fields[i] = number;
        if (i == 3) break;
        while (*v && (svg_space(*v) || *v == '%' || *v == ',')) v++;
        if (!*v) return false;
    }
    return true;
}

// The most attributes the reader keeps of a tag: it reads no further.
constexpr std::size_t kMostSvgAttributes = 127;

// A tag as the reader splits it.  Its name runs to the first blank, so
// "<style/>" is named "style/"; an end tag ("</name>") has no attributes;
// a '/' where an attribute would start ends the element it starts ("<defs
// />"), if the reader gets that far.
struct svg_tag {
    std::string name;
    bool starts = false, ends = false;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The text between '<' and '>' as the reader splits it: false for a tag it
// passes over (a comment, a declaration, character data, nothing).
bool split_svg_tag(const std::string& text, svg_tag& tag) {
    tag = {};
    const char* s = text.c_str();
    while (*s && svg_space(*s)) s++;
    tag.ends = *s == '/';
    tag.starts = !tag.ends;
    if (tag.ends) s++;
    if (!*s || *s == '?' || *s == '!') return false;
    const char* name = s;
    while (*s && !svg_space(*s)) s++;
    tag.name.assign(name, s);
    while (tag.starts && *s && tag.attributes.size() < kMostSvgAttributes) {
        while (*s && svg_space(*s)) s++;
        if (!*s) break;
        if (*s == '/') {
            tag.ends = true;
            break;
        }
        const char* key = s;
        while (*s && !svg_space(*s) && *s != '=') s++;
        std::string attribute(key, s);
        while (*s && *s != '"' && *s != '\'') s++;
        if (!*s) break;
        const char quote = *s++;
        const char* value = s;
        while (*s && *s != quote) s++;
        tag.attributes.emplace_back(std::move(attribute), std::string(value, s));
        if (*s) s++;
    }
    return true;
}

}  // namespace

declared_size svg(header& f) {
    std::string text;
    char buffer[65536];
    bool whole = false;  // the document ends inside what was read
    for (std::int64_t at = 0;; at += sizeof buffer) {
        const std::size_t got = f.read_some(at, buffer, sizeof buffer);
        text.append(buffer, got);
        if (std::memchr(buffer, 0, got)) whole = true;
        if (got < sizeof buffer) {
            whole = whole || at + std::int64_t(got) < kFarthestRead;
            break;
        }
        if (whole) break;
    }
    text.resize(std::strlen(text.c_str()));

    float width = 0, height = 0, view_width = 0, view_height = 0, font_size = 16.0f;
    // Inside a defs element the reader reads no svg element.
    bool in_defs = false;
    svg_tag tag;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find('<', at);
        if (open == std::string::npos) break;
        const std::size_t close = text.find('>', open + 1);
        if (close == std::string::npos) break;
        at = close + 1;
        if (!split_svg_tag(text.substr(open + 1, close - open - 1), tag)) continue;
        if (tag.starts && !in_defs && tag.name == "defs") {
            in_defs = true;
        } else if (tag.starts && !in_defs && tag.name == "svg") {
            for (const auto& [attribute, value] : tag.attributes) {
                if (attribute == "width") width = svg_length(value.c_str(), font_size);
                else if (attribute == "height") height = svg_length(value.c_str(), font_size);
                else if (attribute == "font-size") font_size = svg_length(value.c_str(), font_size);
                // A short view box ends the element's attributes.
                else if (attribute == "viewBox" && !view_box(value.c_str(), view_width, view_height)) break;
            }
        }
        if (tag.ends && tag.name == "defs") in_defs = false;
    }
    if (width == 0) width = view_width;
    if (height == 0) height = view_height;
    // A size may yet come past what was read: the budget bounds that.
    if (width == 0 || height == 0) return whole ? undeclared : unknown;
    // The reader refuses a size of zero or less; it rounds up.
    if (!(width > 0) || !(height > 0)) return unknown;
    const float largest = float(kLargestImagePixels) * 2;
    return sized(std::int64_t(std::ceil(std::min(width, largest))), std::int64_t(std::ceil(std::min(height, largest))));
}

namespace {

// ---- SVG transforms: the vector reader parses a transform list function by
// function (matrix, translate, scale, rotate, skewX, skewY): the numbers
// between the first '(' past a function's name and the first ')' past
// that, to the end of the value.  The arguments it does not get it reads
// as its stack holds them: a function with no parentheses gets none;
// rotate takes 1 or 3, translate and scale 1 or 2, a skew 1, a matrix
// 6.  Its picture then follows whatever earlier calls left there, and one
// file gives another picture at another load: such a value is damaged.
// Valid transforms never are.

// Past a number as the reader parses one (it always takes a character).
const char* past_transform_number(const char* s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (*s == '-' || *s == '+') s++;
    while (digit(*s)) s++;
    if (*s == '.')
        for (s++; digit(*s);) s++;
    if ((*s == 'e' || *s == 'E') && s[1] != 'm' && s[1] != 'x') {
        s++;
        if (*s == '-' || *s == '+') s++;
        while (digit(*s)) s++;
    }
    return s;
}

bool transform_reads_unset(const char* value) {
    static constexpr struct {
        const char* name;
        int most;
    } functions[] = {{"matrix", 6}, {"translate", 2}, {"scale", 2}, {"rotate", 3}, {"skewX", 1}, {"skewY", 1}};
    for (const char* s = value; *s;) {
        const auto* f = std::find_if(std::begin(functions), std::end(functions),
                                     [s](const auto& g) { return std::strncmp(s, g.name, std::strlen(g.name)) == 0; });
        if (f == std::end(functions)) {
            s++;
            continue;
        }
        const char* open = s;
        while (*open && *open != '(') open++;
        const char* close = open;
        while (*close && *close != ')') close++;
        int count = 0;
        bool too_many = false;
        if (*close) {
            for (const char* p = open; p < close && !too_many;) {
                if (*p == '-' || *p == '+' || *p == '.' || (*p >= '0' && *p <= '9')) {
                    too_many = count == f->most;
                    if (!too_many) {
                        p = past_transform_number(p);
                        count++;
                    }
                } else {
                    p++;
                }
            }
        }
        // A function of too many arguments is passed over, as the reader does.
        if (too_many) {
            s++;
            continue;
        }
        const bool matrix = f->most == 6, rotate = f->most == 3;
        if (count == 0 || (matrix && count != 6) || (rotate && count == 2)) return true;
        s = close;
    }
    return false;
}

// The declarations of a style (a style attribute, or the text of a style
// element): a "transform" one is a transform, as much of it as the reader
// keeps (511 bytes).
bool style_reads_unset(const std::string& style) {
    std::size_t at = 0;
    while (at < style.size()) {
        std::size_t end = style.find_first_of(";{}", at);
        if (end == std::string::npos) end = style.size();
        const std::size_t colon = style.find(':', at);
        if (colon < end) {
            std::size_t name = at, name_end = colon;
            while (name < name_end && svg_space(style[name])) name++;
            while (name_end > name && svg_space(style[name_end - 1])) name_end--;
            if (style.compare(name, name_end - name, "transform") == 0) {
                std::size_t value = colon + 1;
                while (value < end && svg_space(style[value])) value++;
                if (transform_reads_unset(style.substr(value, std::min<std::size_t>(end - value, 511)).c_str()))
                    return true;
            }
        }
        at = end + 1;
    }
    return false;
}

// A style element's text as the vector reader splits it into rules: at a
// rule's start it passes over blanks, ',' and '{'; a selector runs to a
// blank, ',' or '{' (a '}' belongs to it), and a ',' starts another; the
// block opens at the next '{' and closes at the next '}' (a '}' before any
// '{' gives an empty block).  A selector the text ends inside is dropped.
// A rule the text ends in before its block closes keeps no block at all,
// which the reader follows for an element whose class attribute is what
// one of the rule's selectors names past a '.' (nothing else matches an
// element): those names are added to `classes`.
void add_classes_left_open(const std::string& style, std::unordered_set<std::string>& classes) {
    const std::size_t end = style.size();
    std::size_t at = 0;
    auto pass_over = [&] {
        while (at < end && (svg_space(style[at]) || style[at] == ',' || style[at] == '{')) at++;
    };
    std::vector<std::string> selectors;
    for (;;) {
        pass_over();
        if (at == end) return;
        selectors.clear();
        for (;;) {
            const std::size_t selector = at;
            while (at < end && !svg_space(style[at]) && style[at] != ',' && style[at] != '{') at++;
            if (at == end) break;
            selectors.emplace_back(style, selector, at - selector);
            if (style[at] != ',') break;
            at++;
            pass_over();
        }
        while (at < end && style[at] != '{' && style[at] != '}') at++;
        if (at < end && style[at] == '{') at = style.find('}', at + 1);
        if (at >= end) {
            for (const std::string& selector : selectors)
                if (selector[0] == '.') classes.insert(selector.substr(1));
            return;
        }
        at++;
    }
}

}  // namespace

// Why the vector reader must not read the document, or null: a transform
// of it that reads arguments unset, or a style rule left open that names a
// class an element has.  The document is read as the reader reads it: in
// tags from '<' to '>', to its first NUL, each piece of text between tags
// inside a style element taken as style on its own.  The whole document is
// read: the reader parses all of it.
//
// A rule left open is refused only where a class it names is an element's
// (before the rule or after it, though the reader styles only the elements
// after): the reader ends a block at a '}' inside a comment or a string,
// so a sheet whose rules are all closed can leave one open as it reads it.
const char* svg_refusal(header& f) {
    static constexpr char kDamagedTransform[] = "SVG image transform is damaged.";
    f.look_as_far_as(kLargestImageFile);
    std::string text;
    char buffer[65536];
    for (std::int64_t at = 0;; at += sizeof buffer) {
        const std::size_t got = f.read_some(at, buffer, sizeof buffer);
        const void* nul = std::memchr(buffer, 0, got);
        text.append(buffer, nul ? static_cast<const char*>(nul) - buffer : got);
        if (nul || got < sizeof buffer) break;
    }
    bool in_style = false;
    std::unordered_set<std::string> left_open, of_elements;
    svg_tag tag;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find('<', at);
        if (in_style) {
            const std::string style = text.substr(at, open == std::string::npos ? std::string::npos : open - at);
            if (style_reads_unset(style)) return kDamagedTransform;
            add_classes_left_open(style, left_open);
        }
        if (open == std::string::npos) break;
        const std::size_t close = text.find('>', open + 1);
        if (close == std::string::npos) break;
        at = close + 1;
        const std::string text_of_tag = text.substr(open + 1, close - open - 1);
        const char* s = text_of_tag.c_str();
        while (*s && svg_space(*s)) s++;
        if (*s == '!' && in_style && style_reads_unset(text_of_tag)) return kDamagedTransform;  // character data
        if (!split_svg_tag(text_of_tag, tag)) continue;
        for (const auto& [attribute, value] : tag.attributes) {
            const bool transform = attribute == "transform" || attribute == "gradientTransform";
            if (transform && transform_reads_unset(value.c_str())) return kDamagedTransform;
            if (attribute == "style" && style_reads_unset(value)) return kDamagedTransform;
            if (attribute == "class") of_elements.insert(value);
        }
        if (tag.name == "style") in_style = tag.starts && !tag.ends;
    }
    for (const std::string& name : left_open)
        if (of_elements.count(name)) return "SVG image style rule is not closed.";
    return nullptr;
}

}  // namespace gorble_sdl2::header_walk
