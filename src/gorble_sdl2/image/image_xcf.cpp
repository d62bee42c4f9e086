// The XCF walk: the reader follows the offsets the file gives to its layers,
// their tile hierarchies and tiles, and to its channels; it allocates as
// it goes and uses what it gets unchecked.  It copies every layer onto
// the canvas and fills and copies every channel, reads a tile without
// compression as long as its pixels whatever its length, and looks every
// pixel of an indexed picture up in a colour map of any length.
#include "src/gorble_sdl2/image/image_header.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace gorble_sdl2::header_walk {
namespace {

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

declared_size xcf(header& f) { return xcf_walk(f).walk(); }

}  // namespace gorble_sdl2::header_walk
