// The composite graph of a font's glyph table, walked once.
#include "src/gorble_sdl2/font_glyphs.h"

#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace gorble_sdl2 {
namespace {

using u8 = unsigned char;
// Font tables are big-endian: bytes 01 02 give 258. Neither reader checks bounds, so callers make
// sure the bytes exist.
std::uint32_t be16(const u8* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const u8* p) { return be16(p) << 16 | be16(p + 2); }

const char* const kTooManyOutlines = "Font has a glyph made of more than 4096 outlines.";
const char* const kSelfNamed = "Font has a glyph that is its own component.";
static_assert(kMostGlyphOutlines == 4096, "the message names the bound");

// The first call, with no buffer, only asks for the table's length; the second fills the buffer.
// An empty table counts as success.
bool table(FT_Face face, FT_ULong tag, std::vector<u8>& out) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return false;
    out.resize(length);
    return length == 0 || FT_Load_Sfnt_Table(face, tag, 0, out.data(), &length) == 0;
}

// The glyphs a composite glyph names, in the bytes it spans.
void components(const u8* glyph, const u8* end, std::vector<std::uint32_t>& out) {
    out.clear();
    // A glyph opens with a 10-byte header whose first signed 16-bit number is the contour count; a
    // negative count marks a composite.
    if (end - glyph < 10 || std::int16_t(be16(glyph)) >= 0) return;
    const u8* p = glyph + 10;
    for (;;) {
        if (end - p < 4) return;
        const std::uint32_t flags = be16(p);
        out.push_back(be16(p + 2));
        // Flags and glyph index take 4 bytes, then come two arguments, as words or bytes, and an
        // optional scale of 2, 4 or 8 bytes. Flags 0x29 mean word arguments, one scale and more to
        // follow: 4 + 4 + 2 = 10 bytes to the next record.
        p += 4 + ((flags & 0x01) ? 4 : 2);
        if (flags & 0x08) p += 2;
        else if (flags & 0x40) p += 4;
        else if (flags & 0x80) p += 8;
        if (!(flags & 0x20)) return;
    }
}

// FreeType's stream over an SDL stream, from where it was.
struct rw_source {
    SDL_RWops* rw;
    // FreeType's offsets count from here: for a font starting at byte 100, offset 12 is read at
    // 112.
    Sint64 start;
};

// FreeType calls this with a count of 0 to seek only, and then nonzero means failure; otherwise
// the result is the number of bytes read, so failure is 0.
unsigned long read_rw(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
    const auto* source = static_cast<const rw_source*>(stream->descriptor.pointer);
    if (SDL_RWseek(source->rw, source->start + Sint64(offset), RW_SEEK_SET) < 0) return count ? 0 : 1;
    if (count == 0) return 0;
    return SDL_RWread(source->rw, buffer, 1, count);
}

// The SDL stream stays open when the face closes, since the caller goes on to use it.
void close_rw(FT_Stream) {}

}  // namespace

// Null means no objection, which includes fonts without a glyf table and fonts whose tables cannot
// be read here. A refusal is a string literal, not to be freed.
const char* composite_glyph_refusal(FT_Face face) {
    std::vector<u8> glyf, head, maxp, loca;
    if (!FT_IS_SFNT(face) || !table(face, TTAG_glyf, glyf)) return nullptr;
    if (!table(face, TTAG_head, head) || head.size() < 54 || !table(face, TTAG_maxp, maxp) || maxp.size() < 6)
        return nullptr;
    const bool long_offsets = be16(&head[50]) != 0;
    const std::uint32_t glyphs = be16(&maxp[4]);
    if (!table(face, TTAG_loca, loca)) return nullptr;
    // Short loca entries hold half the offset, so 300 means byte 600. A missing entry or one past
    // the table becomes the end of glyf, keeping the pointers formed in `parts` within it.
    auto offset = [&](std::uint32_t i) -> std::uint64_t {
        const std::size_t at = long_offsets ? 4 * std::size_t(i) : 2 * std::size_t(i);
        if (at + (long_offsets ? 4 : 2) > loca.size()) return glyf.size();
        const std::uint64_t value = long_offsets ? be32(&loca[at]) : 2 * std::uint64_t(be16(&loca[at]));
        return std::min<std::uint64_t>(value, glyf.size());
    };
    auto parts = [&](std::uint32_t g, std::vector<std::uint32_t>& out) {
        const std::uint64_t from = offset(g), to = offset(g + 1);
        // Equal offsets are how loca marks an empty glyph.
        if (to <= from) {
            out.clear();
            return;
        }
        components(glyf.data() + from, glyf.data() + to, out);
    };

    // Outlines each glyph loads, its components' and its own; 0 while
    // unknown.  Walked depth first with a stack of its own: a chain may be
    // as long as the font has glyphs.
    std::vector<long> outlines(glyphs, 0);
    // Marks the glyphs now on the stack; meeting one again as a component means a cycle.
    std::vector<bool> on_path(glyphs, false);
    struct step {
        std::uint32_t glyph;
        std::vector<std::uint32_t> parts;
        std::size_t next;
        long sum;
    };
    std::vector<step> path;
    for (std::uint32_t root = 0; root < glyphs; root++) {
        if (outlines[root]) continue;
        path.push_back({root, {}, 0, 1});
        parts(root, path.back().parts);
        on_path[root] = true;
        while (!path.empty()) {
            // This reference dies when `path` grows, so the loop starts over right after each
            // push.
            step& top = path.back();
            if (top.next < top.parts.size()) {
                const std::uint32_t part = top.parts[top.next++];
                // FreeType fails a component past the font's glyphs.
                if (part >= glyphs) continue;
                if (on_path[part]) return kSelfNamed;
                if (outlines[part]) {
                    // Capping at one past the bound prevents overflow yet still shows the excess.
                    // If each glyph names the previous one twice, totals run 1, 3, 7 and so on:
                    // the twelfth, 4095, passes, and the thirteenth is capped at 4097 and refused.
                    top.sum = std::min(top.sum + outlines[part], kMostGlyphOutlines + 1);
                    continue;
                }
                step next{part, {}, 0, 1};
                parts(part, next.parts);
                on_path[part] = true;
                path.push_back(std::move(next));
                continue;
            }
            const std::uint32_t done = top.glyph;
            const long sum = top.sum;
            if (sum > kMostGlyphOutlines) return kTooManyOutlines;
            outlines[done] = sum;
            on_path[done] = false;
            path.pop_back();
            // A finished component adds its total to the glyph that named it; later uses take it
            // from `outlines` without another walk.
            if (!path.empty()) path.back().sum = std::min(path.back().sum + sum, kMostGlyphOutlines + 1);
        }
    }
    return nullptr;
}

const char* composite_glyph_refusal(SDL_RWops* rw, long index) {
    rw_source source{rw, SDL_RWtell(rw)};
    const Sint64 size = SDL_RWsize(rw);
    // A stream that cannot tell its position or size is not examined.
    if (source.start < 0 || size < 0) return nullptr;
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    FT_StreamRec stream{};
    stream.size = static_cast<unsigned long>(size - source.start);
    stream.descriptor.pointer = &source;
    stream.read = read_rw;
    stream.close = close_rw;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &stream;
    FT_Face face = nullptr;
    const char* refusal = nullptr;
    if (FT_Open_Face(library, &args, index, &face) == 0) {
        refusal = composite_glyph_refusal(face);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    // Back to where the caller had it, so the font can next be opened from the same place.
    SDL_RWseek(rw, source.start, RW_SEEK_SET);
    return refusal;
}

}  // namespace gorble_sdl2
