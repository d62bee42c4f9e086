// The GSUB reader behind vertical text, fed the bytes of a table directly.
//
// The input is the table itself, copied to a buffer of exactly its length so
// that any read past its end is seen.  A table the reader accepts is then
// asked for the vertical form of many glyphs (the first 512, and every 16-bit
// value the table holds, which covers the glyphs its coverage tables name),
// and each answer is checked against a second reading made straight from
// the bytes: the record the reader keeps must say what the table says.
#include "tavik/text/gsub.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

// The table's bytes as the format defines them; a read past the end makes
// the whole reference answer void (a table the reader accepted never needs
// one).
struct table_bytes {
    const std::uint8_t* data;
    std::size_t size;
    bool overrun = false;

    unsigned u16(std::size_t at) {
        if (at > size || size - at < 2) {
            overrun = true;
            return 0;
        }
        return unsigned{data[at]} << 8 | data[at + 1];
    }
    std::uint32_t u32(std::size_t at) { return std::uint32_t{u16(at)} << 16 | u16(at + 2); }
};

// The coverage index of glyph in the coverage table at `at`, or -1.
long coverage(table_bytes& t, std::size_t at, unsigned glyph) {
    // A coverage of another format covers nothing, and holds nothing more
    // to read.
    const unsigned format = t.u16(at);
    if (format != 1 && format != 2) return -1;
    const unsigned count = t.u16(at + 2);
    for (unsigned i = 0; i < count && !t.overrun; i++) {
        if (format == 1 && t.u16(at + 4 + 2 * i) == glyph) return i;
        if (format == 2) {
            const std::size_t r = at + 4 + 6 * std::size_t{i};
            const unsigned start = t.u16(r), end = t.u16(r + 2);
            if (start <= glyph && glyph <= end) return long{t.u16(r + 4)} + (glyph - start);
        }
    }
    return -1;
}

// The vertical form of glyph under the features with `tag`, or -1.
long under_feature(table_bytes& t, std::uint32_t tag, unsigned glyph) {
    const std::size_t features = t.u16(6), lookups = t.u16(8);
    const unsigned feature_count = t.u16(features), lookup_count = t.u16(lookups);
    for (unsigned i = 0; i < feature_count && !t.overrun; i++) {
        if (t.u32(features + 2 + 6 * std::size_t{i}) != tag) continue;
        const std::size_t feature = features + t.u16(features + 6 + 6 * std::size_t{i});
        const unsigned indices = t.u16(feature + 2);
        for (unsigned j = 0; j < indices && !t.overrun; j++) {
            const unsigned index = t.u16(feature + 4 + 2 * std::size_t{j});
            if (index >= lookup_count) continue;
            const std::size_t lookup = lookups + t.u16(lookups + 2 + 2 * std::size_t{index});
            if (t.u16(lookup) != 1) continue;
            const unsigned subtables = t.u16(lookup + 4);
            for (unsigned k = 0; k < subtables && !t.overrun; k++) {
                const std::size_t sub = lookup + t.u16(lookup + 6 + 2 * std::size_t{k});
                const unsigned format = t.u16(sub);
                if (format != 1 && format != 2) continue;
                const long c = coverage(t, sub + t.u16(sub + 2), glyph);
                if (c < 0) continue;
                if (format == 1) return (glyph + t.u16(sub + 4)) & 0xFFFF;
                if (c < long{t.u16(sub + 4)}) return t.u16(sub + 6 + 2 * std::size_t(c));
            }
        }
    }
    return -1;
}

long reference(table_bytes& t, unsigned glyph) {
    const long vrt2 = under_feature(t, tag_vrt2, glyph);
    return vrt2 >= 0 ? vrt2 : under_feature(t, tag_vert, glyph);
}

[[noreturn]] void finding(const char* what, unsigned glyph, long expected, long got) {
    std::fprintf(stderr, "gsub: %s: glyph %u, the table says %ld, the reader %ld\n", what, glyph, expected, got);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> copy(data, data + size);
    GsubTable t;
    init_gsubtable(&t);
    const bool accepted = Parse(&t, copy.data(), copy.size()) == 0;
    t.loaded = 1;  // so that free_gsubtable releases a half-read record too
    if (accepted) {
        std::set<unsigned> glyphs;
        for (unsigned g = 0; g < 512; g++) glyphs.insert(g);
        for (std::size_t at = 0; at + 1 < size && glyphs.size() < 1024; at++)
            glyphs.insert(unsigned{data[at]} << 8 | data[at + 1]);
        glyphs.insert(0xFFFF);
        for (unsigned g : glyphs) {
            table_bytes bytes{copy.data(), copy.size()};
            const long expected = reference(bytes, g);
            if (bytes.overrun) finding("an accepted table ends before what it names", g, expected, -2);
            unsigned out = 0;
            const long got = GetVerticalGlyph(&t, g, &out) == 0 ? long{out} : -1;
            if (got != expected) finding("wrong vertical form", g, expected, got);
        }
    }
    free_gsubtable(&t);
    return 0;
}
