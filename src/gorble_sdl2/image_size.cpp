// Header readers for every format the image library loads whose header
// carries a size.  Each reads only what it needs, checks every read, and
// walks a file's blocks only forward, so a hostile file ends the walk at its
// own end.
#include "src/gorble_sdl2/image_size.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace gorble_sdl2 {
namespace {

class header {
public:
    explicit header(SDL_RWops* rw) : rw_(rw), start_(SDL_RWtell(rw)) {}
    ~header() { SDL_RWseek(rw_, start_, RW_SEEK_SET); }
    header(const header&) = delete;
    header& operator=(const header&) = delete;

    bool usable() const { return start_ >= 0; }

    // `n` bytes at `offset` from the start of the file.
    bool at(std::int64_t offset, void* out, std::size_t n) {
        if (offset < 0 || SDL_RWseek(rw_, start_ + offset, RW_SEEK_SET) < 0) return false;
        return SDL_RWread(rw_, out, 1, n) == n;
    }

private:
    SDL_RWops* rw_;
    Sint64 start_;
};

using u8 = unsigned char;
std::uint32_t be16(const u8* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t le16(const u8* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
std::uint32_t be32(const u8* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le32(const u8* p) { return le16(p + 2) << 16 | le16(p); }

constexpr declared_size unknown{false, 0, 0};
declared_size sized(std::int64_t w, std::int64_t h) { return {true, std::llabs(w), std::llabs(h)}; }

// The first image of a GIF: the logical screen and every block up to the
// first image descriptor, whose own size the decoder allocates.
declared_size gif(header& f, const u8* head) {
    std::int64_t w = le16(head + 6), h = le16(head + 8);
    std::int64_t at = 13;
    if (head[10] & 0x80) at += 3 * (std::int64_t(2) << (head[10] & 7));
    for (;;) {
        u8 block[10];
        if (!f.at(at, block, 1)) return sized(w, h);
        if (block[0] == ',') {
            if (!f.at(at, block, 10)) return sized(w, h);
            return sized(std::max<std::int64_t>(w, le16(block + 5)), std::max<std::int64_t>(h, le16(block + 7)));
        }
        if (block[0] != '!') return sized(w, h);
        at += 2;  // introducer and label, then sub-blocks up to an empty one
        for (;;) {
            u8 length;
            if (!f.at(at, &length, 1)) return sized(w, h);
            at += 1 + length;
            if (length == 0) break;
        }
    }
}

bool is_sof(u8 marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

declared_size jpeg(header& f) {
    std::int64_t at = 2;
    for (;;) {
        u8 m[9];
        if (!f.at(at, m, 2)) return unknown;
        if (m[0] != 0xFF) return unknown;
        if (m[1] == 0xFF) {  // fill byte
            at += 1;
            continue;
        }
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD9)) {  // markers without a length
            if (m[1] == 0xD9) return unknown;
            at += 2;
            continue;
        }
        if (!f.at(at, m, 9)) return unknown;
        if (is_sof(m[1])) return sized(be16(m + 7), be16(m + 5));
        const std::uint32_t length = be16(m + 2);
        if (length < 2) return unknown;
        at += 2 + length;
    }
}

declared_size bmp_info(header& f, std::int64_t at) {
    u8 h[12];
    if (!f.at(at, h, 12)) return unknown;
    if (le32(h) == 12) return sized(le16(h + 4), le16(h + 6));
    return sized(std::int32_t(le32(h + 4)), std::int32_t(le32(h + 8)));
}

// Every entry of an icon directory: its picture's own header says what the
// decoder allocates.
declared_size icon(header& f, const u8* head) {
    const std::uint32_t count = le16(head + 4);
    declared_size largest{true, 0, 0};
    for (std::uint32_t i = 0; i < count; i++) {
        u8 entry[16];
        if (!f.at(6 + 16 * std::int64_t(i), entry, 16)) break;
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
    u8 b[12];
    if (!f.at(4, b, 4)) return unknown;
    const std::int64_t ifd = u32(b);
    if (!f.at(ifd, b, 2)) return unknown;
    const std::uint32_t count = u16(b);
    std::int64_t w = 0, h = 0;
    for (std::uint32_t i = 0; i < count; i++) {
        if (!f.at(ifd + 2 + 12 * std::int64_t(i), b, 12)) break;
        const std::uint32_t tag = u16(b), type = u16(b + 2);
        const std::int64_t value = type == 3 ? u16(b + 8) : u32(b + 8);
        if (tag == 256) w = value;
        if (tag == 257) h = value;
    }
    return sized(w, h);
}

declared_size webp(header& f) {
    u8 b[30];
    if (!f.at(0, b, 30)) return unknown;
    if (std::memcmp(b + 12, "VP8X", 4) == 0)
        return sized((b[24] | b[25] << 8 | b[26] << 16) + 1, (b[27] | b[28] << 8 | b[29] << 16) + 1);
    if (std::memcmp(b + 12, "VP8L", 4) == 0) {
        const std::uint32_t bits = le32(b + 21);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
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
    for (;;) {
        u8 chunk[12];
        if (!f.at(at, chunk, 12)) return unknown;
        if (std::memcmp(chunk, "BMHD", 4) == 0) return sized(be16(chunk + 8), be16(chunk + 10));
        at += 8 + ((std::int64_t(be32(chunk + 4)) + 1) & ~std::int64_t(1));
    }
}

}  // namespace

declared_size read_declared_size(SDL_RWops* rw, bool tga) {
    header f(rw);
    if (!f.usable()) return unknown;
    u8 h[32] = {};
    if (tga) {
        if (!f.at(0, h, 18)) return unknown;
        return sized(le16(h + 12), le16(h + 14));
    }
    if (!f.at(0, h, 4)) return unknown;
    f.at(0, h, sizeof h);  // what there is of the rest stays zero
    if (std::memcmp(h, "\x89PNG", 4) == 0) return sized(be32(h + 16), be32(h + 20));
    if (std::memcmp(h, "GIF8", 4) == 0) return gif(f, h);
    if (h[0] == 0xFF && h[1] == 0xD8) return jpeg(f);
    if (h[0] == 'B' && h[1] == 'M') return bmp_info(f, 14);
    if (h[0] == 0 && h[1] == 0 && (h[2] == 1 || h[2] == 2) && h[3] == 0) return icon(f, h);
    if (std::memcmp(h, "II*\0", 4) == 0) return tiff(f, true);
    if (std::memcmp(h, "MM\0*", 4) == 0) return tiff(f, false);
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) return webp(f);
    if (h[0] == 0x0A && h[2] == 1)
        return sized(std::int64_t(le16(h + 8)) - le16(h + 4) + 1, std::int64_t(le16(h + 10)) - le16(h + 6) + 1);
    if (std::memcmp(h, "qoif", 4) == 0) return sized(be32(h + 4), be32(h + 8));
    if (h[0] == 'P' && h[1] >= '1' && h[1] <= '6') return text_sized(f, 2);
    if (std::memcmp(h, "P7 332", 6) == 0) {
        // Comment lines, then the size line.
        std::int64_t at = 6;
        return text_sized(f, at);
    }
    if (std::memcmp(h, "gimp xcf ", 9) == 0) return sized(be32(h + 14), be32(h + 18));
    if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "ILBM", 4) == 0 || std::memcmp(h + 8, "PBM ", 4) == 0))
        return lbm(f);
    return unknown;
}

}  // namespace gorble_sdl2
