#include "tavik/gl2/polygon_clip.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <utility>

namespace tavik::gl2::polygon_clip {

namespace {

struct point2 {
    float x, y;
};

point2 point_of(points_view p, int i) {
    const float* f = p.data + static_cast<std::ptrdiff_t>(i) * p.stride;
    return {f[0], f[1]};
}

points_view view_of(const point_list& p) { return {p.data.data(), p.points, p.stride}; }

// The crossing of the edge line e1-e2 with the line from p3 to p4, all in
// single precision.  Parallel lines have none: p4 stands in for it, as the
// point still counts and its own place is as good as any.
point2 crossing(point2 e1, point2 e2, point2 p3, point2 p4, int& parallel) {
    float x1 = e1.x, y1 = e1.y, x2 = e2.x, y2 = e2.y, x3 = p3.x, y3 = p3.y, x4 = p4.x, y4 = p4.y;
    float d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    if (d == 0.0f) {
        parallel++;
        return p4;
    }
    float c12 = x1 * y2 - y1 * x2;
    float c34 = x3 * y4 - y3 * x4;
    return {(c12 * (x3 - x4) - (x1 - x2) * c34) / d, (c12 * (y3 - y4) - (y1 - y2) * c34) / d};
}

// Which points of p lie inside the edge e1-e2 of a polygon of the given
// winding; false when all do.
bool mark_outside(double winding, point2 e1, point2 e2, points_view p, std::vector<char>& inside) {
    inside.assign(static_cast<std::size_t>(p.points), 0);
    bool any_outside = false;
    for (int j = 0; j < p.points; j++) {
        point2 q = point_of(p, j);
        float ex = e2.x - e1.x, qy = q.y - e1.y;
        float across = (e2.y - e1.y) * (q.x - e1.x);
        double s = winding * (static_cast<double>(ex) * static_cast<double>(qy) - static_cast<double>(across));
        bool in = s <= 0.00001;
        inside[static_cast<std::size_t>(j)] = in ? 1 : 0;
        any_outside = any_outside || !in;
    }
    return any_outside;
}

// p cut by one edge, its points marked by mark_outside.
point_list cut_once(point2 e1, point2 e2, points_view p, const std::vector<char>& inside, int new_stride,
                    int& parallel) {
    const int m = p.points;
    point_list result;
    result.stride = new_stride;
    // Each side adds at most two points.
    result.data.assign(static_cast<std::size_t>(new_stride) * 2 * static_cast<std::size_t>(m), 0.0f);
    auto append = [&](point2 q) {
        float* f = result.data.data() + static_cast<std::ptrdiff_t>(result.points) * new_stride;
        f[0] = q.x;
        f[1] = q.y;
        result.points++;
    };
    int prev = m - 1;
    for (int k = 0; k < m; k++) {
        bool prev_in = inside[static_cast<std::size_t>(prev)], k_in = inside[static_cast<std::size_t>(k)];
        if (prev_in != k_in) append(crossing(e1, e2, point_of(p, prev), point_of(p, k), parallel));
        if (k_in) append(point_of(p, k));
        prev = k;
    }
    result.data.resize(static_cast<std::size_t>(result.points) * new_stride);
    return result;
}

// Whether the polygon encloses nothing: twice its signed area is exactly
// zero.  A box with a side of no length has its corners in equal pairs,
// which a transform keeps equal, and each pair's terms cancel to the bit;
// so does a polygon of one or two points.  Its edges have no turn to tell
// inside from outside, and would keep a half-plane or everything.
bool encloses_nothing(points_view a) {
    double twice_area = 0.0;
    point2 prev = point_of(a, a.points - 1);
    for (int i = 0; i < a.points; i++) {
        point2 p = point_of(a, i);
        // float times float is exact in double
        twice_area += static_cast<double>(prev.x) * p.y - static_cast<double>(p.x) * prev.y;
        prev = p;
    }
    return twice_area == 0.0;
}

}  // namespace

clip_result clip(points_view a, points_view b, int new_stride) {
    clip_result result;
    point_list current;
    points_view view = b;
    bool was_cut = false;
    std::vector<char> inside;
    const int n = a.points;
    if (n > 0 && encloses_nothing(a)) {
        result.kind = outcome::outside;
        return result;
    }
    if (n > 0) {
        // With fewer than two points the point "before the last" wraps
        // round instead of reading before the first.
        point2 p0 = point_of(a, (n - 2 + n) % n);
        point2 p1 = point_of(a, n - 1);
        for (int i = 0; i < n; i++) {
            point2 p2 = point_of(a, i);
            float dy = p1.y - p0.y, dx = p1.x - p0.x;
            double turn = (static_cast<double>(p2.x) - static_cast<double>(p0.x)) * static_cast<double>(dy) -
                (static_cast<double>(p2.y) - static_cast<double>(p0.y)) * static_cast<double>(dx);
            float c = static_cast<float>(turn);
            double winding = c > 0.0f ? 1.0 : c < 0.0f ? -1.0 : std::signbit(c) ? -1.0 : 1.0;
            if (mark_outside(winding, p1, p2, view, inside)) {
                if (static_cast<long long>(new_stride) * 2 * view.points > INT_MAX) {
                    result.kind = outcome::too_large;
                    return result;
                }
                current = cut_once(p1, p2, view, inside, new_stride, result.parallel_crossings);
                view = view_of(current);
                was_cut = true;
            }
            if (view.points < 3) {
                result.kind = outcome::outside;
                return result;
            }
            p0 = p1;
            p1 = p2;
        }
    }
    if (was_cut) {
        result.kind = outcome::cut;
        result.cut = std::move(current);
    }
    return result;
}

void restride(points_view p, float* to, int new_stride) {
    for (int i = 0; i < p.points; i++) {
        const float* from = p.data + static_cast<std::ptrdiff_t>(i) * p.stride;
        float* into = to + static_cast<std::ptrdiff_t>(i) * new_stride;
        into[0] = from[0];
        into[1] = from[1];
        into[2] = from[2];
    }
}

void barycentric(points_view a, float* b, int b_points, int b_stride, int offset) {
    if (a.points < 3) return;
    const int as = a.stride;
    const float* a0 = a.data;
    for (int k = 2; k < a.points; k++) {
        const float* am = a.data + static_cast<std::ptrdiff_t>(k - 1) * as;
        const float* ae = a.data + static_cast<std::ptrdiff_t>(k) * as;
        float dxm = am[0] - a0[0], dym = am[1] - a0[1], dzm = am[2] - a0[2];
        float dxe = ae[0] - a0[0], dye = ae[1] - a0[1], dze = ae[2] - a0[2];
        float d00 = dxm * dxm + dym * dym;
        float d01 = dxm * dxe + dym * dye;
        float d11 = dxe * dxe + dye * dye;
        float den2 = d00 * d11 - d01 * d01;
        float D00 = dzm * dzm + d00;
        float D01 = d01 + dzm * dze;
        float D11 = d11 + dze * dze;
        double den3 = static_cast<double>(D00 * D11 - D01 * D01);
        if (den2 == 0.0f || den3 == 0.0) continue;
        for (int l = 0; l < b_points; l++) {
            float* p = b + static_cast<std::ptrdiff_t>(l) * b_stride;
            float ex = p[0] - a0[0], ey = p[1] - a0[1];
            float e0 = dxm * ex + dym * ey;
            float e1 = dxe * ex + dye * ey;
            float b1 = (d11 * e0 - d01 * e1) / den2;
            float b2 = (d00 * e1 - d01 * e0) / den2;
            double w1 = b1, w2 = b2;
            if (!(w1 >= -0.00001 && w1 <= 1.00001 && w2 >= -0.00001 && w2 <= 1.00001)) continue;
            float b0 = static_cast<float>((1.0 - w1) - w2);
            float z = ((a0[2] * b0) + (b1 * am[2])) + (b2 * ae[2]);
            p[2] = z;
            p[3] = 1.0f;
            float dz = static_cast<float>(static_cast<double>(z) - static_cast<double>(a0[2]));
            float E0 = e0 + dzm * dz;
            float E1 = e1 + dze * dz;
            float g1 = static_cast<float>(static_cast<double>(D11 * E0 - D01 * E1) / den3);
            float g2 = static_cast<float>(static_cast<double>(D00 * E1 - D01 * E0) / den3);
            float g0 = static_cast<float>((1.0 - static_cast<double>(g1)) - static_cast<double>(g2));
            for (int j = 3; j < as; j++) p[offset + j] = ((a0[j] * g0) + (am[j] * g1)) + (ae[j] * g2);
        }
    }
}

}  // namespace tavik::gl2::polygon_clip
