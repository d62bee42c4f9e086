// The model renderer's clipping arithmetic on small polygons whose cuts are
// worked out by hand.
#include "tavik/gl2/polygon_clip.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

namespace pc = tavik::gl2::polygon_clip;

// A polygon of stride 4 from its corners' x and y (z 0, w 1).
struct polygon {
    std::vector<float> data;
    explicit polygon(std::initializer_list<std::pair<float, float>> corners) {
        for (auto [x, y] : corners) data.insert(data.end(), {x, y, 0.0f, 1.0f});
    }
    pc::points_view view() const { return {data.data(), static_cast<int>(data.size() / 4), 4}; }
};

// l, t, r, b as the module's rectangle() lays them out.
polygon rectangle(float l, float t, float r, float b) { return polygon{{l, t}, {r, t}, {r, b}, {l, b}}; }

std::vector<std::pair<float, float>> corners(const pc::point_list& p) {
    std::vector<std::pair<float, float>> out;
    for (std::size_t i = 0; i < p.data.size(); i += static_cast<std::size_t>(p.stride))
        out.emplace_back(p.data[i], p.data[i + 1]);
    return out;
}

using corner_list = std::vector<std::pair<float, float>>;

const polygon square = rectangle(0, 0, 2, 2);

TEST(PolygonClip, APolygonInsideStandsAsItIs) {
    pc::clip_result r = pc::clip(rectangle(-10, -10, 10, 10).view(), square.view(), 4);
    EXPECT_EQ(r.kind, pc::outcome::inside);
    // Points on an edge count as inside it.
    EXPECT_EQ(pc::clip(square.view(), square.view(), 4).kind, pc::outcome::inside);
}

TEST(PolygonClip, APolygonOutsideLeavesNothing) {
    EXPECT_EQ(pc::clip(rectangle(5, 5, 6, 6).view(), square.view(), 4).kind, pc::outcome::outside);
}

TEST(PolygonClip, OneEdgeCuts) {
    // x <= 1 cuts the sides from (0,0) to (2,0) and from (2,2) to (0,2).
    pc::clip_result r = pc::clip(rectangle(-10, -10, 1, 10).view(), square.view(), 6);
    ASSERT_EQ(r.kind, pc::outcome::cut);
    EXPECT_EQ(corners(r.cut), (corner_list{{0, 0}, {1, 0}, {1, 2}, {0, 2}}));
    // The new stride, with everything past x and y zero.
    EXPECT_EQ(r.cut.stride, 6);
    ASSERT_EQ(r.cut.data.size(), 24u);
    for (int i = 0; i < 4; i++)
        for (int j = 2; j < 6; j++) EXPECT_EQ(r.cut.data[i * 6 + j], 0.0f) << i << "," << j;
    EXPECT_EQ(r.parallel_crossings, 0);
}

TEST(PolygonClip, SeveralEdgesCutInTurn) {
    // x >= 1 first, then y >= 1; the far edges leave the rest alone.
    corner_list expected{{1, 1}, {2, 1}, {2, 2}, {1, 2}};
    pc::clip_result r = pc::clip(rectangle(1, 1, 10, 10).view(), square.view(), 4);
    ASSERT_EQ(r.kind, pc::outcome::cut);
    EXPECT_EQ(corners(r.cut), expected);
    // The other winding meets the same two edges in the same order.
    polygon reversed{{1, 10}, {10, 10}, {10, 1}, {1, 1}};
    r = pc::clip(reversed.view(), square.view(), 4);
    ASSERT_EQ(r.kind, pc::outcome::cut);
    EXPECT_EQ(corners(r.cut), expected);
}

TEST(PolygonClip, DegeneratePolygons) {
    // No clip points: nothing cuts.
    EXPECT_EQ(pc::clip({nullptr, 0, 4}, square.view(), 4).kind, pc::outcome::inside);
    // Fewer than three points are nothing to draw, even inside.
    polygon segment{{0, 0}, {1, 1}};
    EXPECT_EQ(pc::clip(rectangle(-10, -10, 10, 10).view(), segment.view(), 4).kind, pc::outcome::outside);
    // A clip polygon of one point encloses nothing, as a box of no size.
    polygon dot{{5, 5}};
    EXPECT_EQ(pc::clip(dot.view(), square.view(), 4).kind, pc::outcome::outside);
}

TEST(PolygonClip, AClipOfNoAreaKeepsNothing) {
    // Boxes with a side of no length, over and beside the square, and the
    // same boxes turned and moved, whose corners are no longer whole
    // numbers but still meet in pairs.
    const std::vector<polygon> boxes = {
        rectangle(0, 0, 0, 0), rectangle(0, 0, 2, 0),   rectangle(0, 0, 0, 2),
        rectangle(1, 1, 1, 1), rectangle(1, -5, 1, 5),  rectangle(-5, 1, 5, 1),
        rectangle(3, 0, 3, 2), polygon{{0, 0}, {2, 2}}, polygon{{0, 0}, {2, 2}, {2, 2}, {0, 0}},
    };
    auto turned = [](const polygon& p) {
        polygon out = p;
        for (std::size_t i = 0; i < out.data.size(); i += 4) {
            float x = out.data[i], y = out.data[i + 1];
            out.data[i] = 0.6f * x - 0.8f * y + 0.3f;
            out.data[i + 1] = 0.8f * x + 0.6f * y - 0.7f;
        }
        return out;
    };
    for (std::size_t k = 0; k < boxes.size(); k++) {
        EXPECT_EQ(pc::clip(boxes[k].view(), square.view(), 4).kind, pc::outcome::outside) << "box " << k;
        polygon subject = turned(square);
        EXPECT_EQ(pc::clip(turned(boxes[k]).view(), subject.view(), 4).kind, pc::outcome::outside)
            << "turned box " << k;
    }
    // A box of area, however small, still cuts as before: one pixel's
    // worth of clip space on a wide screen keeps its pixel.
    const float pixel = 2.0f / 4096;
    pc::clip_result r = pc::clip(rectangle(1, 1, 1 + pixel, 1 + pixel).view(), square.view(), 4);
    ASSERT_EQ(r.kind, pc::outcome::cut);
    // The same four corners, begun where the last edge's cut left off.
    EXPECT_EQ(corners(r.cut), (corner_list{{1, 1 + pixel}, {1, 1}, {1 + pixel, 1}, {1 + pixel, 1 + pixel}}));
}

TEST(PolygonClip, ACutTooLargeForIntIsRefused) {
    EXPECT_EQ(pc::clip(rectangle(1, 1, 10, 10).view(), square.view(), INT_MAX / 4).kind, pc::outcome::too_large);
}

TEST(PolygonClip, AParallelCrossingKeepsItsSecondPoint) {
    // The edge from (0.5, 0) to (2^25, 2^25) and the side from (0, 0) to
    // (2^24, 2^24) are parallel once rounded to float, yet their ends fall
    // on opposite sides of the edge's tolerance: the crossing has no place,
    // and the side's second point stands in for it.
    const float big = 16777216.0f;  // 2^24
    polygon clip{{2 * 2 * big, 0}, {0.5f, 0}, {2 * big, 2 * big}};
    polygon b{{0, 0}, {big, big}, {big, 1}};
    pc::clip_result r = pc::clip(clip.view(), b.view(), 4);
    ASSERT_EQ(r.kind, pc::outcome::cut);
    EXPECT_EQ(r.parallel_crossings, 1);
    auto c = corners(r.cut);
    ASSERT_EQ(c.size(), 4u);
    // The side from (2^24, 1) back to (0, 0) crosses near (0.5, 0).
    EXPECT_NEAR(c[0].first, 0.5f, 1e-6f);
    EXPECT_NEAR(c[0].second, 0.0f, 1e-6f);
    EXPECT_EQ(c[1], std::make_pair(big, big));
    EXPECT_EQ(c[2], std::make_pair(big, big));
    EXPECT_EQ(c[3], std::make_pair(big, 1.0f));
}

TEST(PolygonClip, RestrideCopiesXYZ) {
    std::vector<float> from{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> to(12, -1.0f);
    pc::restride({from.data(), 2, 4}, to.data(), 6);
    EXPECT_EQ(to, (std::vector<float>{1, 2, 3, -1, -1, -1, 5, 6, 7, -1, -1, -1}));
}

TEST(PolygonClip, BarycentricMovesDepthAndAttributes) {
    // x, y, z, w, u: z is 1 throughout, u 10, 20 and 30 at the corners.
    std::vector<float> a{0, 0, 1, 1, 10, 2, 0, 1, 1, 20, 0, 2, 1, 1, 30};
    // (1, 0.5) has weights 0.25, 0.5, 0.25; (5, 5) lies outside.
    std::vector<float> b{1, 0.5f, 0, 0, 0, 5, 5, 0, 0, 0};
    pc::barycentric({a.data(), 3, 5}, b.data(), 2, 5, 0);
    EXPECT_EQ(b, (std::vector<float>{1, 0.5f, 1, 1, 20, 5, 5, 0, 0, 0}));

    // At an offset a's w and attributes land further along; z and w stay put.
    std::vector<float> wide{1, 0.5f, 0, 0, 0, 0, 0};
    pc::barycentric({a.data(), 3, 5}, wide.data(), 1, 7, 2);
    EXPECT_EQ(wide, (std::vector<float>{1, 0.5f, 1, 1, 0, 1, 20}));
}

}  // namespace
