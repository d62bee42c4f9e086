// Header readers for every format the image library loads whose header
// carries a size.  Each reads only what it needs, checks every read, and
// walks a file's blocks only forward, so a hostile file ends the walk at its
// own end.
#include "src/gorble_sdl2/image/image_size.h"

#include "src/gorble_sdl2/image/image_gif.h"
#include "src/gorble_sdl2/image/image_header.h"

#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace gorble_sdl2 {

using namespace header_walk;

namespace {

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
    // another format claims too: every match is read and the largest
    // counts, but for a file read as SVG.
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
    // after it.  A file read as SVG is bounded by what the SVG declares
    // alone: a later format's header says nothing of what the vector
    // reader draws.
    if (!other_format && !f.is(IMG_isAVIF) && !f.is(IMG_isJXL) && f.is(IMG_isSVG)) {
        declared_size one = svg(f);
        if (one.undeclared) return one;
        one.refusal = svg_refusal(f);
        one.gradients = kVectorGradients;
        return one;
    }
    if (f.is(IMG_isTIF)) take(tiff(f, h[0] == 'I'));
    if (f.is(IMG_isXV)) take(text_sized(f, 6));
    if (f.is(IMG_isXCF)) take(xcf(f));
    if (f.is(IMG_isXPM)) take(xpm(f));
    if (f.is(IMG_isWEBP)) take(webp(f));
    if (f.is(IMG_isQOI)) take(sized(be32(h + 4), be32(h + 8)));
    // Claimed by a format before SVG too: as any match, its size counts.
    if (f.is(IMG_isSVG)) {
        const declared_size one = svg(f);
        if (one.known) {
            found.known = true;
            found.width = std::max(found.width, one.width);
            found.height = std::max(found.height, one.height);
        }
    }
    return found;
}

}  // namespace gorble_sdl2
