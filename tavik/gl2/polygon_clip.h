// The arithmetic of tavik.gl2.gl2geometry's clipping: a polygon cut by
// every edge of a convex one, and the transfer of depth and attributes onto
// the points of the cut polygon by the triangles of the uncut ones.  It
// knows nothing of the interpreter, so that it is tested directly; the
// module checks the arguments and makes the Polygons.
//
// Arithmetic is single precision where the results are defined so, with the
// few double-precision steps of the side and turn tests; the order of every
// operation is part of the result.
#pragma once

#include <vector>

namespace tavik::gl2::polygon_clip {

// A polygon's points, `stride` floats each: x, y, z, w, then attributes.
struct points_view {
    const float* data;
    int points;
    int stride;
};

// Points a cut made: x and y set, every other float zero.
struct point_list {
    std::vector<float> data;
    int points = 0;
    int stride = 0;
};

enum class outcome {
    inside,     // no edge cuts the polygon: it stands as it is
    outside,    // nothing is left: fewer than three points after some edge, or `a` encloses no area
    cut,        // `cut` holds what is left
    too_large,  // a cut would need more than INT_MAX floats
};

struct clip_result {
    outcome kind = outcome::inside;
    point_list cut;
    // Crossings with a side parallel to the cutting edge, which have no
    // place of their own: the side's second point stands in for each.
    int parallel_crossings = 0;
};

// `b` cut by every edge of the convex polygon `a`, of either winding; a cut
// polygon has `new_stride` floats a point.  Needs a->stride >= 2 (when a
// has points), b->stride >= 3 and new_stride >= 2.  A point within a small
// tolerance of an edge is inside it.  An `a` of no points cuts nothing; one
// whose points enclose no area (a box with a side of no length) keeps
// nothing.
clip_result clip(points_view a, points_view b, int new_stride);

// x, y and z of p's points into `to`, new_stride floats a point; the rest
// of `to` is left as it is.
void restride(points_view p, float* to, int new_stride);

// Moves z, w = 1 and a's floats from 3 on (to float offset + 3 on) onto
// those of b's points that lie, in x and y, in a triangle of the fan of a
// from its first point.  Needs a.stride >= 3 and b_stride >= offset +
// a.stride and >= 4.
void barycentric(points_view a, float* b, int b_points, int b_stride, int offset);

}  // namespace tavik::gl2::polygon_clip
