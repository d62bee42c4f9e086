// Header readers for every format the image library loads whose header
// carries a size.  Each reads only what it needs, checks every read, and
// walks a file's blocks only forward, so a hostile file ends the walk at its
// own end.
#include "src/gorble_sdl2/image/image_size.h"

#include "src/gorble_sdl2/image/image_guards.h"
#include "src/gorble_sdl2/image/image_streams.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace gorble_sdl2 {
namespace {

// No header is looked for past this offset, nor past the stream's end when
// it tells one: the reader is an early, cheap refusal, and what it cannot
// see is bounded as the decoder allocates it.
constexpr std::int64_t kFarthestRead = std::int64_t(1) << 20;

class header {
public:
    explicit header(SDL_RWops* rw) : rw_(rw), start_(SDL_RWtell(rw)), size_(SDL_RWsize(rw)) {
        look_as_far_as(kFarthestRead);
        SDL_RWseek(rw_, start_, RW_SEEK_SET);
    }

    void look_as_far_as(std::int64_t farthest) {
        limit_ = size_ >= 0 ? std::min<std::int64_t>(farthest, size_ - start_) : farthest;
    }
    ~header() { SDL_RWseek(rw_, start_, RW_SEEK_SET); }
    header(const header&) = delete;
    header& operator=(const header&) = delete;

    bool usable() const { return start_ >= 0; }

    // Where the file starts in its stream: a reader that seeks to an
    // offset the file gives seeks to that position of the stream.
    std::int64_t start() const { return start_; }

    // One of the image library's format tests, from the start of the file.
    bool is(int(SDLCALL* test)(SDL_RWops*)) {
        SDL_RWseek(rw_, start_, RW_SEEK_SET);
        return test(rw_) != 0;
    }

    // The bytes the file holds from `offset` on, as far as the stream tells.
    std::int64_t left_at(std::int64_t offset) const {
        const std::int64_t end =
            size_ >= 0 ? std::min<std::int64_t>(size_ - start_, kLargestImageFile) : kLargestImageFile;
        return std::max<std::int64_t>(end - offset, 0);
    }

    // Up to `n` bytes at `offset` from the start of the file: how many.
    std::size_t read_some(std::int64_t offset, void* out, std::size_t n) {
        if (offset < 0 || offset >= limit_ || SDL_RWseek(rw_, start_ + offset, RW_SEEK_SET) < 0) return 0;
        n = std::size_t(std::min<std::int64_t>(std::int64_t(n), limit_ - offset));
        return SDL_RWread(rw_, out, 1, n);
    }

    // `n` bytes at `offset` from the start of the file.
    bool at(std::int64_t offset, void* out, std::size_t n) { return read_some(offset, out, n) == n; }

private:
    SDL_RWops* rw_;
    Sint64 start_;
    Sint64 size_;
    std::int64_t limit_ = 0;
};

using u8 = unsigned char;
std::uint32_t be16(const u8* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t le16(const u8* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
std::uint32_t be32(const u8* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le32(const u8* p) { return le16(p + 2) << 16 | le16(p); }

constexpr declared_size unknown{false, 0, 0};
constexpr declared_size undeclared{false, 0, 0, true};
declared_size sized(std::int64_t w, std::int64_t h) { return {true, std::llabs(w), std::llabs(h)}; }

bool is_sof(u8 marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_progressive(u8 marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

// A file's bytes in turn, through a buffer.
class byte_reader {
public:
    byte_reader(header& f, std::int64_t at) : f_(f), at_(at) {}
    bool next(u8& c) {
        if (at_ < buffer_at_ || at_ >= buffer_at_ + buffered_) {
            buffer_at_ = at_;
            buffered_ = std::int64_t(f_.read_some(at_, buffer_, sizeof buffer_));
            if (buffered_ == 0) return false;
        }
        c = buffer_[at_++ - buffer_at_];
        return true;
    }
    std::int64_t tell() const { return at_; }
    void skip(std::int64_t n) { at_ += n; }

private:
    header& f_;
    std::int64_t at_, buffer_at_ = 0, buffered_ = 0;
    u8 buffer_[4096];
};

// The frame's size, and what the decoder keeps when it reads every scan
// before it draws (a progressive file, or a first scan without every
// component): each component's blocks of 64 two-byte coefficients.  The
// decoder's own bound on that memory does not hold in this build, so the
// markers are walked as the decoder walks them (past stray bytes, fill
// bytes and scan data), as far as a file is read.  Every scan walks every
// block of the picture, and the decoder sets no bound on how many a file
// has: the walk counts them to the end of the picture.
declared_size jpeg(header& f) {
    f.look_as_far_as(kLargestImageFile);
    byte_reader in(f, 2);
    declared_size frame = unknown;
    std::int64_t coefficients = 0;
    int components = 0, scans = 0;
    for (;;) {
        u8 marker;
        do {  // past anything up to a marker, as the decoder goes
            if (!in.next(marker)) return frame;
        } while (marker != 0xFF);
        do {
            if (!in.next(marker)) return frame;
        } while (marker == 0xFF);
        if (marker == 0) continue;  // a stuffed zero
        if (marker == 0xD9) return frame;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // markers without a length
        u8 l[3];
        if (!in.next(l[0]) || !in.next(l[1])) return frame;
        const std::uint32_t length = be16(l);
        if (length < 2) {
            // An application segment, a comment or a line count too short
            // to hold its own length: the decoder passes over nothing and
            // reads on after it.  Any other such segment it refuses.
            if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDC) continue;
            return frame;
        }
        if (marker == 0xDA) {
            if (++scans > kLargestJpegScans) {
                frame.refusal = "JPEG image of more scans than any encoder writes.";
                return frame;
            }
            // A first scan without every component: all are kept to the end.
            u8& in_scan = l[2];
            if (length < 3 || !in.next(in_scan)) return frame;
            if (scans == 1 && frame.known && in_scan < components) frame.work_bytes = coefficients;
            in.skip(length - 3);
            continue;
        }
        if (is_sof(marker) && !frame.known) {  // the decoder refuses a second
            u8 h[6 + 3 * 255];
            const std::size_t n = std::min<std::size_t>(length - 2, sizeof h);
            if (length < 8 || f.read_some(in.tell(), h, n) != n) return frame;
            const std::int64_t height = be16(h + 1), width = be16(h + 3);
            frame = sized(width, height);
            components = h[5];
            if (length < 8 + 3 * std::uint32_t(components)) return frame;
            int hmax = 1, vmax = 1;
            for (int i = 0; i < components; i++) {
                hmax = std::max(hmax, h[7 + 3 * i] >> 4);
                vmax = std::max(vmax, h[7 + 3 * i] & 15);
            }
            for (int i = 0; i < components; i++) {
                const std::int64_t hs = std::max(1, h[7 + 3 * i] >> 4), vs = std::max(1, h[7 + 3 * i] & 15);
                const std::int64_t across = std::int64_t(8) * hmax, down = std::int64_t(8) * vmax;
                const std::int64_t bw = (width * hs + across - 1) / across;
                const std::int64_t bh = (height * vs + down - 1) / down;
                coefficients += (bw + hs - 1) / hs * hs * ((bh + vs - 1) / vs * vs) * 128;
            }
            if (is_progressive(marker)) frame.work_bytes = coefficients;
        }
        in.skip(length - 2);
    }
}

declared_size bmp_info(header& f, std::int64_t at) {
    u8 h[12];
    if (!f.at(at, h, 12)) return unknown;
    if (le32(h) == 12) return sized(le16(h + 4), le16(h + 6));
    return sized(std::int32_t(le32(h + 4)), std::int32_t(le32(h + 8)));
}

// Every bitmap entry of an icon directory: its picture's own header says
// what the decoder allocates.
declared_size icon(header& f, const u8* head) {
    const std::uint32_t count = le16(head + 4);
    declared_size largest{true, 0, 0};
    for (std::uint32_t i = 0; i < count; i++) {
        u8 entry[16];
        if (!f.at(6 + 16 * std::int64_t(i), entry, 16)) break;
        // An entry may hold a PNG file instead of a bitmap: the decoder
        // passes over what has no bitmap header.
        u8 header_size[4];
        if (!f.at(le32(entry + 12), header_size, 4) || le32(header_size) < 12 || le32(header_size) > 124) continue;
        declared_size one = bmp_info(f, le32(entry + 12));
        if (!one.known) continue;
        one.height = (one.height + 1) / 2;  // the picture, then its mask
        largest.width = std::max(largest.width, one.width);
        largest.height = std::max(largest.height, one.height);
    }
    return largest;
}

declared_size tiff(header& f, bool little) {
    auto u16 = [little](const u8* p) { return little ? le16(p) : be16(p); };
    auto u32 = [little](const u8* p) { return little ? le32(p) : be32(p); };
    // The directory may be anywhere in the file, and what it says the
    // decoder allocates outside SDL: it is read wherever it is.
    f.look_as_far_as(kLargestImageFile);
    u8 b[12];
    if (!f.at(4, b, 4)) return unknown;
    const std::int64_t ifd = u32(b);
    if (!f.at(ifd, b, 2)) return unknown;
    const std::uint32_t count = u16(b);
    std::int64_t w = 0, h = 0, bits = 0, samples = 0, rows = 0, tile_w = 0, tile_h = 0;
    // The decoder reads every tag's values into memory of its own, and
    // keeps them (a tag it does not know as it was read; strip and tile
    // positions widened to 8 bytes each), several tags may name the same
    // bytes, and it reads what a file holds at most.
    std::int64_t tag_bytes = 0;
    for (std::uint32_t i = 0; i < count; i++) {
        if (!f.at(ifd + 2 + 12 * std::int64_t(i), b, 12)) break;
        const std::uint32_t tag = u16(b), type = u16(b + 2);
        static constexpr std::int64_t type_sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
        const std::int64_t type_size = type < std::size(type_sizes) ? type_sizes[type] : 0;
        if (type_size > 0 && std::int64_t(u32(b + 4)) * type_size > 4) {
            // What it reads in one piece may be past the end; more it reads
            // a step at a time, as far as there is.
            const std::int64_t read = std::min(std::int64_t(u32(b + 4)) * type_size,
                                               std::max<std::int64_t>(f.left_at(u32(b + 8)), std::int64_t(1) << 20));
            const bool positions = tag == 273 || tag == 279 || tag == 324 || tag == 325 || tag == 330;
            tag_bytes += read + (positions ? read / type_size * 8 : read);
        }
        std::int64_t value = type == 3 ? u16(b + 8) : u32(b + 8);
        if (type == 16) {  // an 8-byte value, at the offset the entry holds
            u8 wide[8];
            if (!f.at(u32(b + 8), wide, 8)) continue;
            const std::uint64_t high = u32(little ? wide + 4 : wide), low = u32(little ? wide : wide + 4);
            value = high ? kLargestImagePixels + 1 : std::int64_t(low);
        }
        // The decoder keeps the first of a repeated tag.
        if (tag == 256 && !w) w = value;
        if (tag == 257 && !h) h = value;
        if (tag == 258 && !bits) bits = std::min<std::int64_t>(type == 3 && u32(b + 4) > 2 ? 16 : value, 64);
        if (tag == 277 && !samples) samples = std::min<std::int64_t>(value, 65535);
        if (tag == 278 && !rows) rows = value;
        if (tag == 322 && !tile_w) tile_w = value;
        if (tag == 323 && !tile_h) tile_h = value;
    }
    // The decoder reads a strip whole before it draws it; a tiled picture
    // it reads a tile at a time, whose size has nothing to do with the
    // picture's: a 1x1 picture may come in one tile of 32768x32768.
    declared_size size = sized(w, h);
    const std::int64_t pixel_bits = std::max<std::int64_t>(bits, 8) * std::max<std::int64_t>(samples, 1);
    if (tile_w > 0 && tile_h > 0) {
        // Both sides past the bound are refused as one past it: the product
        // would not fit.
        const std::int64_t across = std::min(tile_w, kLargestImagePixels + 1);
        const std::int64_t down = std::min(tile_h, kLargestImagePixels + 1);
        const std::int64_t row_bytes = (pixel_bits * across + 7) / 8;
        size.work_bytes = row_bytes > std::numeric_limits<std::int64_t>::max() / down
            ? std::numeric_limits<std::int64_t>::max()
            : row_bytes * down;
    } else if (within_bounds(size)) {
        size.work_bytes = (pixel_bits * size.width + 7) / 8 * (rows > 0 ? std::min(rows, size.height) : size.height);
    }
    if (size.work_bytes <= std::numeric_limits<std::int64_t>::max() - tag_bytes) size.work_bytes += tag_bytes;
    return size;
}

declared_size webp(header& f) {
    u8 b[30];
    if (!f.at(0, b, 30)) return unknown;
    // A lossless picture, or one with an alpha plane, is decoded into a
    // buffer of its own as large as the picture before it is drawn.
    if (std::memcmp(b + 12, "VP8X", 4) == 0) {
        declared_size size = sized((b[24] | b[25] << 8 | b[26] << 16) + 1, (b[27] | b[28] << 8 | b[29] << 16) + 1);
        size.work_bytes = size.width * size.height * 4;
        return size;
    }
    if (std::memcmp(b + 12, "VP8L", 4) == 0) {
        const std::uint32_t bits = le32(b + 21);
        declared_size size = sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
        size.work_bytes = size.width * size.height * 4;
        return size;
    }
    if (std::memcmp(b + 12, "VP8 ", 4) == 0) return sized(le16(b + 26) & 0x3FFF, le16(b + 28) & 0x3FFF);
    return unknown;
}

// An ASCII number of a PNM or XV header, past blanks and comments.
bool text_number(header& f, std::int64_t& at, std::int64_t& value) {
    u8 c;
    for (;;) {
        if (!f.at(at, &c, 1)) return false;
        if (c == '#') {
            while (c != '\n' && c != '\r') {
                if (!f.at(++at, &c, 1)) return false;
            }
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            break;
        }
        at++;
    }
    if (c < '0' || c > '9') return false;
    value = 0;
    while (c >= '0' && c <= '9') {
        // Past any bound already: the rest of the digits change nothing.
        if (value <= kLargestImagePixels) value = value * 10 + (c - '0');
        if (!f.at(++at, &c, 1)) break;
    }
    return true;
}

declared_size text_sized(header& f, std::int64_t at) {
    std::int64_t w, h;
    if (!text_number(f, at, w) || !text_number(f, at, h)) return unknown;
    return sized(w, h);
}

// An IFF picture: the bitmap header chunk, wherever it lies.
declared_size lbm(header& f) {
    std::int64_t at = 12;
    declared_size found = unknown;
    for (;;) {
        u8 chunk[12];
        if (!f.at(at, chunk, 12)) return found;
        // The decoder takes the last header before the body.
        if (std::memcmp(chunk, "BODY", 4) == 0) return found;
        if (std::memcmp(chunk, "BMHD", 4) == 0) found = sized(be16(chunk + 8), be16(chunk + 10));
        at += 8 + ((std::int64_t(be32(chunk + 4)) + 1) & ~std::int64_t(1));
    }
}

// ---- SVG: the vector reader inside the image library takes the size from
// the width and height of the last svg element that gives them, else from
// its view box, else from the extent of the drawing; units are converted at
// 96 dots an inch.  The document is read as that reader reads it: up to its
// first NUL, in tags from '<' to '>'.

// Its rasteriser fills a gradient's table of 256 colours from a gradient
// of one stop as if the gradient held 256, entry i from stop i: a gradient
// is a block of 40 bytes (its count of stops at 36) and then 8 a stop.
// Given that stop repeated, it paints the stop's colour, as a gradient of
// one stop is painted.  (A mirror of the parser would miss a stop the
// reader counts or a gradient it takes another's stops from: this holds
// whatever the document says.)
constexpr one_entry_table kGradientOfOneStop{48, 8, 256, 36};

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

// ---- XPM: the reader takes a line from past the next '"' to the one after
// it; the first gives width, height, colours and characters a pixel.  It
// allocates for all of them at once, uses what it gets unchecked, reads
// past a colour line shorter than a key, and with one character a pixel
// reads through a null entry for a pixel whose character has no colour.

constexpr std::int64_t kLargestXpmColours = std::int64_t(1) << 24;

// A header number as the reader's scan takes it: blanks, a sign, digits.
// False for none, or one past an int.
bool xpm_number(const char*& s, std::int64_t& value) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    if (*s < '0' || *s > '9') return false;
    value = 0;
    while (*s >= '0' && *s <= '9') {
        value = value * 10 + (*s++ - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    if (negative) value = -value;
    return true;
}

declared_size xpm(header& f) {
    f.look_as_far_as(kLargestImageFile);
    byte_reader in(f, 0);
    auto past_quote = [&in] {
        u8 c;
        do {
            if (!in.next(c)) return false;
        } while (c != '"');
        return true;
    };
    auto line = [&](std::string& out) {
        out.clear();
        if (!past_quote()) return false;
        for (u8 c; in.next(c);) {
            if (c == '"') return true;
            out.push_back(char(c));
        }
        return false;
    };
    std::string text;
    if (!line(text)) return unknown;
    const char* s = text.c_str();
    std::int64_t w, h, colours, cpp;
    if (!xpm_number(s, w) || !xpm_number(s, h) || !xpm_number(s, colours) || !xpm_number(s, cpp)) {
        declared_size damaged = unknown;
        damaged.refusal = "XPM image header is damaged.";
        return damaged;
    }
    // The reader refuses these itself, before it allocates.
    if (w <= 0 || h <= 0 || colours <= 0 || cpp <= 0) return unknown;
    declared_size size = sized(w, h);
    if (!within_bounds(size)) return size;
    if (colours > kLargestXpmColours) {
        size.refusal = "XPM image of more colours than the most loaded (16777216).";
        return size;
    }
    std::int64_t table = 256;
    while (table < colours) table <<= 1;
    const bool indexed = colours <= 256;
    // The keys, the colour table, the picture (and its palette) and a row.
    size.decoder_bytes =
        colours * cpp + table * 8 + colours * 24 + (indexed ? (w + 3) / 4 * 4 : w * 4) * h + 4096 + w * cpp + 4;
    if (size.decoder_bytes > kLargestImageBytes) return size;

    // With one character a pixel the reader looks a pixel up by its byte;
    // otherwise it walks a chain of keys that share a hash.
    const bool by_byte = cpp == 1 && indexed;
    bool coloured[256] = {};
    std::vector<std::uint32_t> chains(by_byte ? 0 : std::size_t(table));
    std::uint32_t longest_chain = 0;
    std::size_t longest_line = text.size();
    for (std::int64_t i = 0; i < colours; i++) {
        if (!line(text)) return size;  // the reader stops there too
        if (std::int64_t(text.size()) < cpp) {
            size.refusal = "XPM image colour table is damaged.";
            return size;
        }
        longest_line = std::max(longest_line, text.size());
        if (by_byte) {
            coloured[u8(text[0])] = true;
            continue;
        }
        std::uint32_t hash = 0;  // the reader's, on its own char
        for (std::int64_t k = 0; k < cpp; k++) hash = hash * 33 + std::uint32_t(int(text[std::size_t(k)]));
        longest_chain = std::max(longest_chain, ++chains[hash & std::uint32_t(table - 1)]);
    }
    // Its line buffer doubles as a line grows.
    size.decoder_bytes += 2 * std::int64_t(longest_line);
    if (!by_byte) {
        if (double(w) * double(h) * double(cpp) * longest_chain > double(kLargestXpmKeyWork))
            size.refusal = "XPM image colour lookups are past the most allowed.";
        return size;
    }
    // A row is the w bytes past the next '"', and three more.
    for (std::int64_t y = 0; y < h; y++) {
        if (!past_quote()) return size;
        u8 c;
        for (std::int64_t x = 0; x < w + 3; x++) {
            if (!in.next(c)) return size;
            if (x < w && !coloured[c]) {
                size.refusal = "XPM image has pixels of no colour in its table.";
                return size;
            }
        }
    }
    return size;
}

// ---- XCF: the reader follows the offsets the file gives to its layers,
// their tile hierarchies and tiles, and to its channels; it allocates as
// it goes and uses what it gets unchecked.  It copies every layer onto
// the canvas and fills and copies every channel, reads a tile without
// compression as long as its pixels whatever its length, and looks every
// pixel of an indexed picture up in a colour map of any length.

class xcf_walk {
public:
    explicit xcf_walk(header& f) : f_(f) {}

    // A big-endian word at `at` as the reader takes it: 0 past the end.
    std::uint32_t word(std::int64_t at) {
        u8 b[4];
        return f_.at(at - f_.start(), b, 4) ? be32(b) : 0;
    }
    std::uint64_t offset(std::int64_t& at) {
        std::uint64_t value = 0;
        if (wide_) {
            value = std::uint64_t(word(at)) << 32;
            at += 4;
        }
        value |= word(at);
        at += 4;
        return value;
    }

    struct properties {
        bool visible = false, colour_map = false;
        std::uint32_t colours = 0;
        int compression = 0;
    };
    // A property list from `at`, read as the reader reads it; `at` ends past it.
    properties read_properties(std::int64_t& at) {
        properties p;
        for (;;) {
            const std::uint32_t id = word(at), length = word(at + 4);
            at += 8;
            switch (id) {
                case 0: return p;
                case 1:  // a colour map: what it reads wraps at 32 bits
                    p.colour_map = true;
                    p.colours = word(at);
                    colour_bytes_ = std::max(colour_bytes_, std::int64_t(p.colours) * 3);
                    at += 4 + std::uint32_t(p.colours * 3);
                    break;
                case 15: at += 8; break;
                case 6: at += 4; break;
                case 8:
                    p.visible = word(at) != 0;
                    at += 4;
                    break;
                case 16:
                case 17: {  // as much as its record holds, the rest not passed over
                    u8 first = 0;
                    f_.at(at - f_.start(), &first, 1);
                    if (id == 17) p.compression = first;
                    at += std::min<std::uint32_t>(length, 24);
                    break;
                }
                default: at += length;
            }
            if (at - f_.start() > kLargestImageFile) return p;
        }
    }

    // A layer's pixels walked: its tiles, and its copy onto a canvas of
    // `canvas` pixels; the tiles walked so far count against the bound.
    struct layer {
        std::int64_t work = 0, bytes = 0;
        const char* refusal = nullptr;
    };
    layer walk_layer(std::uint32_t from, std::int64_t cw, std::int64_t ch, int compression) {
        layer l;
        std::int64_t at = from;
        const std::int64_t w = word(at), h = word(at + 4);
        at += 12;
        const std::uint32_t name = word(at);
        at += 4;
        const std::int64_t remaining = f_.left_at(at - f_.start());
        if (name > 0 && std::int32_t(name) <= remaining) at += name;
        const properties p = read_properties(at);
        const std::uint64_t hierarchy = offset(at);
        if (p.visible) l.work += std::min(w, cw) * std::min(h, ch);

        std::int64_t hat = std::int64_t(hierarchy);
        if (hierarchy > std::uint64_t(kLargestImageFile) * 4) return l;
        const std::int64_t hw = word(hat), hh = word(hat + 4), bpp = word(hat + 8);
        hat += 12;
        const std::uint64_t level = offset(hat);
        std::int64_t levels = 1;
        for (std::uint64_t more = level; more; levels++) more = offset(hat);
        l.bytes += 8 * levels;
        if (bpp > 4 || hw > 20000 || hh > 20000 || !level || level > std::uint64_t(kLargestImageFile) * 4) return l;

        std::int64_t lat = std::int64_t(level);
        const std::int64_t lw = word(lat), lh = word(lat + 4);
        lat += 8;
        std::uint64_t tile = offset(lat);
        std::int64_t tx = 0, ty = 0, tiles = 0;
        while (tile) {
            const std::uint64_t next = offset(lat);
            if (++tiles_walked_ > kLargestXcfTiles) {
                l.refusal = kPastWork;
                return l;
            }
            const std::int64_t ox = tx + 64 > lw ? lw % 64 : 64, oy = ty + 64 > lh ? lh % 64 : 64;
            const std::uint64_t length = next > tile ? next - tile : std::uint64_t(ox * oy * 6);
            if (compression == 1 && length == 0) break;  // the reader stops the layer
            if (compression == 0 && length < std::uint64_t(ox * oy * bpp)) {
                l.refusal = "XCF image tile is shorter than its pixels.";
                return l;
            }
            l.bytes = std::max<std::int64_t>(
                l.bytes, std::int64_t(std::min<std::uint64_t>(length, kLargestImageBytes)) + ox * oy * 4);
            l.work += ox * oy;
            tiles++;
            tx += 64;
            if (tx >= lw) {
                tx = 0;
                ty += 64;
            }
            if (ty >= lh) break;
            tile = next;
        }
        l.bytes += 8 * (tiles + 1);
        return l;
    }

    declared_size walk() {
        f_.look_as_far_as(kLargestImageFile);
        u8 sign[14];
        if (!f_.at(0, sign, 14)) return unknown;
        auto digit = [](u8 c) { return c >= '0' && c <= '9'; };
        const bool versioned = sign[9] == 'v' && digit(sign[10]) && digit(sign[11]) && digit(sign[12]);
        const int version = versioned ? (sign[10] - '0') * 100 + (sign[11] - '0') * 10 + (sign[12] - '0') : 0;
        wide_ = version >= 11;
        std::int64_t at = f_.start() + 14;
        const std::int64_t w = word(at), h = word(at + 4), type = word(at + 8);
        at += version >= 4 ? 16 : 12;
        declared_size size = sized(w, h);
        if (!within_bounds(size)) return size;
        const properties head = read_properties(at);
        if (head.compression > 1) return size;  // the reader refuses it before it allocates
        if (type == 2) {
            if (!head.colour_map) {
                size.refusal = "XCF image is indexed and has no colour map.";
                return size;
            }
            size.block_slack = std::size_t(3) * 256;
        }
        std::vector<std::uint32_t> layers;
        for (std::uint64_t o; (o = offset(at)) != 0 && at - f_.start() <= kLargestImageFile;)
            layers.push_back(std::uint32_t(o));
        std::int64_t channels = 0;
        while (offset(at) && at - f_.start() <= kLargestImageFile) channels++;

        const std::int64_t canvas = w * h;
        std::int64_t work = 2 * channels * canvas, largest_layer = 0;
        std::unordered_map<std::uint32_t, layer> walked;
        for (std::uint32_t o : layers) {
            auto found = walked.find(o);
            if (found == walked.end()) found = walked.emplace(o, walk_layer(o, w, h, head.compression)).first;
            const layer& l = found->second;
            if (l.refusal) {
                size.refusal = l.refusal;
                return size;
            }
            largest_layer = std::max(largest_layer, l.bytes);
            work += l.work;
            if (work > kLargestXcfWork) {
                size.refusal = kPastWork;
                return size;
            }
        }
        if (work > kLargestXcfWork) size.refusal = kPastWork;
        // The canvas and the layer drawn onto it (and the channel filled
        // onto it), the colour map twice, the lists, the largest layer.
        size.decoder_bytes = canvas * 4 * (channels ? 3 : 2) + 2 * colour_bytes_ + 4 * std::int64_t(layers.size()) +
            8 * channels + largest_layer + 4096;
        return size;
    }

private:
    // The walk itself is bounded: past this many tiles (a valid file at the
    // largest picture holds a few hundred thousand a layer) it refuses.
    static constexpr std::int64_t kLargestXcfTiles = std::int64_t(1) << 24;
    static constexpr const char* kPastWork = "XCF image of more layers, channels and tiles than the most loaded.";
    header& f_;
    bool wide_ = false;
    std::int64_t colour_bytes_ = 0, tiles_walked_ = 0;
};

}  // namespace

declared_size read_declared_size(SDL_RWops* rw, bool tga) {
    header f(rw);
    if (!f.usable()) return unknown;
    u8 h[32] = {};
    if (tga) {
        // Read as TGA whatever the content: the library tries it first.
        if (!f.at(0, h, 18)) return unknown;
        return sized(le16(h + 12), le16(h + 14));
    }
    if (!f.at(0, h, 4)) return unknown;
    f.at(0, h, sizeof h);  // what there is of the rest stays zero

    // The library's own tests say which decoder gets the file.  They are
    // tried in turn and only the text test of SVG can match a file that
    // another format claims too: every match is read, the largest counts.
    declared_size found = unknown;
    bool other_format = false;
    auto take = [&](declared_size one) {
        other_format = true;
        if (one.refusal) found.refusal = one.refusal;
        if (one.known) {
            found.known = true;
            found.width = std::max(found.width, one.width);
            found.height = std::max(found.height, one.height);
            found.work_bytes = std::max(found.work_bytes, one.work_bytes);
            found.decoder_bytes = std::max(found.decoder_bytes, one.decoder_bytes);
            found.block_slack = std::max(found.block_slack, one.block_slack);
        }
    };
    if (f.is(IMG_isCUR) || f.is(IMG_isICO)) take(icon(f, h));
    if (f.is(IMG_isBMP)) take(bmp_info(f, 14));
    if (f.is(IMG_isGIF)) {
        const gif_walk walk = walk_gif(rw, false);
        take(sized(walk.width, walk.height));
    }
    if (f.is(IMG_isJPG)) take(jpeg(f));
    if (f.is(IMG_isLBM)) take(lbm(f));
    if (f.is(IMG_isPCX))
        take(sized(std::int64_t(std::int16_t(le16(h + 8))) - std::int16_t(le16(h + 4)) + 1,
                   std::int64_t(std::int16_t(le16(h + 10))) - std::int16_t(le16(h + 6)) + 1));
    if (f.is(IMG_isPNG)) take(sized(be32(h + 16), be32(h + 20)));
    if (f.is(IMG_isPNM)) take(text_sized(f, 2));
    // The library decodes a file as the first format whose test claims it,
    // in its own order: those above, AVIF and JXL come before SVG, the rest
    // after it, so a file one of those claims too is read as SVG.
    const bool read_as_svg = !other_format && !f.is(IMG_isAVIF) && !f.is(IMG_isJXL);
    if (f.is(IMG_isTIF)) take(tiff(f, h[0] == 'I'));
    if (f.is(IMG_isXV)) take(text_sized(f, 6));
    if (f.is(IMG_isXCF)) take(xcf_walk(f).walk());
    if (f.is(IMG_isXPM)) take(xpm(f));
    if (f.is(IMG_isWEBP)) take(webp(f));
    if (f.is(IMG_isQOI)) take(sized(be32(h + 4), be32(h + 8)));
    if (f.is(IMG_isSVG)) {
        found.table_of_one = kGradientOfOneStop;
        if (read_as_svg) {
            if (const char* why = svg_refusal(f)) found.refusal = why;
        }
        const declared_size one = svg(f);
        if (one.known) {
            found.known = true;
            found.width = std::max(found.width, one.width);
            found.height = std::max(found.height, one.height);
        } else if (one.undeclared && !other_format) {
            return undeclared;
        }
    }
    return found;
}

}  // namespace gorble_sdl2
