// Surface primitives: triangle and polygon outlines, the scan-line fill and
// the textured fill, Bézier curves, pies and rounded rectangles.
#include "src/gorble_sdl2/primitives/primitives.h"

#include "src/gorble_sdl2/primitives/primitives_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace gorble_sdl2::primitives {

using namespace detail;

// ------------------------------------------------------------ outlines

int trigonRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3, Sint16 y3, Uint8 r, Uint8 g,
               Uint8 b, Uint8 a) {
    // The calls are joined with | rather than ||, so a failing edge does not stop the others. -1
    // has all bits set, so once one edge returns it the combined result stays -1.
    const Uint32 color = pack(r, g, b, a);
    return lineColor(dst, x1, y1, x2, y2, color) | lineColor(dst, x2, y2, x3, y3, color) |
        lineColor(dst, x3, y3, x1, y1, color);
}

int aatrigonRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3, Sint16 y3, Uint8 r, Uint8 g,
                 Uint8 b, Uint8 a) {
    const Uint32 color = pack(r, g, b, a);
    return _aalineColor(dst, x1, y1, x2, y2, color, 0) | _aalineColor(dst, x2, y2, x3, y3, color, 0) |
        _aalineColor(dst, x3, y3, x1, y1, color, 0);
}

namespace {

// The closed outline through the vertices, edge by edge.
template <class Edge>
int outline(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Edge&& edge) {
    // The empty clip rectangle is tested first, so it gives 0 even when the vertex arguments would
    // be rejected with -1.
    if (clip_empty(dst)) return 0;
    if (!vx || !vy || n < 3) return -1;
    int result = 0;
    for (int i = 1; i < n; ++i) result |= edge(vx[i - 1], vy[i - 1], vx[i], vy[i]);
    // Joins the last vertex back to the first, so callers need not repeat the first vertex at the
    // end of their arrays.
    result |= edge(vx[n - 1], vy[n - 1], vx[0], vy[0]);
    return result;
}

}  // namespace

int polygonRGBA(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    const Uint32 color = pack(r, g, b, a);
    return outline(dst, vx, vy, n,
                   [&](Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2) { return lineColor(dst, x1, y1, x2, y2, color); });
}

int aapolygonRGBA(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    const Uint32 color = pack(r, g, b, a);
    return outline(dst, vx, vy, n, [&](Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2) {
        return _aalineColor(dst, x1, y1, x2, y2, color, 0);
    });
}

// ------------------------------------------------------------ scan-line fills

namespace {

// The process-wide intersection buffer: it grows only and lives until the
// process ends.  Safe because every caller holds the interpreter lock.
Intersection* shared_ints = nullptr;
int shared_allocated = 0;

// Makes room for n crossings; false (the buffer released and empty) when
// memory runs out.
bool reserve(Intersection** ints, int* allocated, int n) {
    if (*allocated >= n) return true;
    void* grown = std::realloc(*ints, sizeof(Intersection) * std::size_t(n));
    if (!grown) {
        // A failed realloc leaves the old block allocated, so it is freed here and the capacity
        // reset to match the null pointer. The next call then starts from nothing.
        std::free(*ints);
        *ints = nullptr;
        *allocated = 0;
        return false;
    }
    *ints = static_cast<Intersection*>(grown);
    *allocated = n;
    return true;
}

// A crossing in 16.16 fixed point to a pixel, halves upwards.
inline Sint16 to_pixel(Intersection v) { return Sint16((v >> 16) + ((v >> 15) & 1)); }

// The scan-line walk shared by the fill and the textured fill: for every
// row from the lowest to the highest vertex, the spans between pairs of
// sorted crossings, each `span(xa, xb, y)`.  Edges are half-open (the top
// end included) except on the last row, which takes the bottom ends.
template <class Span>
int scan(const Sint16* vx, const Sint16* vy, int n, Intersection* ints, Span&& span) {
    int miny = vy[0], maxy = vy[0];
    for (int i = 1; i < n; ++i) {
        miny = std::min<int>(miny, vy[i]);
        maxy = std::max<int>(maxy, vy[i]);
    }
    int result = 0;
    // y is an int so that the loop can end when maxy is 32767, which a Sint16 counter could not
    // pass. Rows off the surface are walked too: no clipping happens here, only in what the span
    // callback calls.
    for (int y = miny; y <= maxy; ++y) {
        int count = 0;
        for (int i = 0; i < n; ++i) {
            // Edge i runs from the previous vertex to vertex i, and edge 0 comes from the last
            // vertex, which closes the polygon. Each edge adds at most one crossing per row, so
            // room for n entries is enough.
            const int i1 = i == 0 ? n - 1 : i - 1, i2 = i;
            int y1 = vy[i1], y2 = vy[i2], x1, x2;
            // Turns every edge to run from its smaller y to its larger one, with x following, so
            // the crossing does not depend on the winding direction.
            if (y1 < y2) {
                x1 = vx[i1];
                x2 = vx[i2];
            } else if (y1 > y2) {
                std::swap(y1, y2);
                x1 = vx[i2];
                x2 = vx[i1];
            } else {
                // A horizontal edge has no single crossing and would divide by zero below. Its row
                // is covered by the crossings of the edges that meet its ends.
                continue;
            }
            // With the bottom end left out, a vertex where one edge ends and the next goes on
            // downward counts once, which keeps the pairs intact. The last row has no edge below
            // it, so there the bottom ends must count or the row would stay empty.
            if ((y >= y1 && y < y2) || (y == maxy && y > y1 && y <= y2)) {
                // The fraction of the height comes first, as 0 to 65536, and is then scaled by the
                // width. For the edge (0,0) to (10,4) at y = 1 it is 65536 / 4 = 16384, times 10
                // is 163840, which is 2.5 in 16.16.
                ints[count++] = ((Intersection(65536) * (y - y1)) / (y2 - y1)) * (x2 - x1) + Intersection(65536) * x1;
            }
        }
        std::qsort(ints, std::size_t(count), sizeof(Intersection), _gfxPrimitivesCompareInt);
        // Pairing sorted crossings gives the even-odd rule: the gap between the second and third
        // crossing stays unfilled. The +1 and -1 only matter at exact halves: a crossing at 2.5
        // becomes pixel 3 as a left end and 2 as a right end, while one at 5.0 is 5 for both.
        for (int k = 0; k + 1 < count; k += 2)
            result |= span(to_pixel(ints[k] + 1), to_pixel(ints[k + 1] - 1), Sint16(y));
    }
    return result;
}

// The caller's buffer when it gives both pointers, else the shared one.
struct Buffer {
    // These point at the owner's variables, not at copies, so that growth in reserve reaches the
    // caller or the shared buffer. The struct owns nothing and frees nothing.
    Intersection** ints;
    int* allocated;
    Buffer(Intersection** caller_ints, int* caller_allocated)
        : ints(caller_ints && caller_allocated ? caller_ints : &shared_ints),
          allocated(caller_ints && caller_allocated ? caller_allocated : &shared_allocated) {}
};

}  // namespace

int _gfxPrimitivesCompareInt(const void* a, const void* b) {
    const Intersection x = *static_cast<const Intersection*>(a), y = *static_cast<const Intersection*>(b);
    // Compares instead of subtracting, since a difference could overflow or be cut when narrowed
    // to the int that qsort expects.
    return (x > y) - (x < y);
}

// Returns 0 for an empty clip rectangle, -1 for bad arguments or lack of memory, and otherwise the
// OR of the span results. A buffer supplied by the caller stays with the caller, who frees it and
// can reuse it between calls.
int filledPolygonColorMT(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Uint32 color,
                         Intersection** polyInts, int* polyAllocated) {
    if (clip_empty(dst)) return 0;
    if (!vx || !vy || n < 3) return -1;
    Buffer buffer(polyInts, polyAllocated);
    if (!reserve(buffer.ints, buffer.allocated, n)) return -1;
    return scan(vx, vy, n, *buffer.ints,
                [&](Sint16 xa, Sint16 xb, Sint16 y) { return hlineColor(dst, xa, xb, y, color); });
}

int filledPolygonRGBA(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return filledPolygonColorMT(dst, vx, vy, n, pack(r, g, b, a), nullptr, nullptr);
}

int filledTrigonRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3, Sint16 y3, Uint8 r,
                     Uint8 g, Uint8 b, Uint8 a) {
    const Sint16 vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
    return filledPolygonColorMT(dst, vx, vy, 3, pack(r, g, b, a), nullptr, nullptr);
}

int _HLineTextured(SDL_Surface* dst, Sint16 x1, Sint16 x2, Sint16 y, SDL_Surface* texture, int tx, int ty) {
    if (!clip_run(dst, x1, x2, y)) return 0;
    const int tw = texture->w, th = texture->h;
    // A zero size would divide by zero in wrap, and a zero width would also keep the loop below
    // from advancing.
    if (tw <= 0 || th <= 0) return 0;
    // The % operator keeps the sign of the dividend, so negative remainders are moved up: -3 with
    // size 8 gives 5.
    auto wrap = [](int value, int size) {
        const int r = value % size;
        return r < 0 ? r + size : r;
    };
    // ty counts upward while rows count down the surface, hence its sign.
    const int tcol = wrap(x1 - tx, tw), trow = wrap(y + ty, th);
    // Only the first piece can start inside the texture; later ones start at column 0. With a
    // width of 8, a start column of 5 and 20 pixels to draw, the pieces are 3, 8, 8 and 1 wide.
    int remaining = x2 - x1 + 1, column = tcol, to_x = x1;
    bool drawn = false;
    while (remaining > 0) {
        const int width = std::min(tw - column, remaining);
        SDL_Rect from{column, trow, width, 1};
        // Built anew for each piece, because SDL writes the clipped rectangle back into the
        // destination rectangle.
        SDL_Rect to{to_x, y, width, 1};
        if (SDL_UpperBlit(texture, &from, dst, &to) == 0) drawn = true;
        remaining -= width;
        to_x += width;
        column = 0;
    }
    return drawn ? 1 : 0;
}

int texturedPolygonMT(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, SDL_Surface* texture, int tx, int ty,
                      Intersection** polyInts, int* polyAllocated) {
    if (clip_empty(dst)) return 0;
    if (!vx || !vy || n < 3) return -1;
    // A texture without pixels would make no progress along a span.
    if (!texture || texture->w <= 0 || texture->h <= 0) return -1;
    Buffer buffer(polyInts, polyAllocated);
    if (!reserve(buffer.ints, buffer.allocated, n)) return -1;
    const auto [minx, maxx] = std::minmax_element(vx, vx + n);
    const auto [miny, maxy] = std::minmax_element(vy, vy + n);
    // This tests the vertex bounds against the surface, not the clip rectangle, and reports a
    // polygon beyond it as -1, whereas an empty clip rectangle gives 0.
    if (*maxx < 0 || *minx > dst->w || *maxy < 0 || *miny > dst->h) return -1;
    return scan(vx, vy, n, *buffer.ints,
                [&](Sint16 xa, Sint16 xb, Sint16 y) { return _HLineTextured(dst, xa, xb, y, texture, tx, ty); });
}

int texturedPolygon(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, SDL_Surface* texture, int tx, int ty) {
    return texturedPolygonMT(dst, vx, vy, n, texture, tx, ty, nullptr, nullptr);
}

// ------------------------------------------------------------ Bézier curves

namespace {

// The Bernstein sum of the m entries of c at t (u = t / m), with the
// binomial factor built up by alternate multiplications and divisions.
double evaluate_bezier(const double* c, int m, double t) {
    if (t < 0.0) return c[0];
    if (t >= double(m)) return c[m - 1];
    const double u = t / double(m);
    double pu = 1.0, pv = std::pow(1.0 - u, double(m - 1));
    double sum = 0.0;
    for (int k = 0; k < m; ++k) {
        double w = pu * pv;
        pu *= u;
        pv /= 1.0 - u;
        int fa = k, fb = m - 1 - k;
        // Multiplies by (m-1)! while dividing by k! and (m-1-k)! in turn, which keeps intermediate
        // values small. For m = 4 and k = 1 the steps are 3, / 2, * 2, * 1, giving the binomial
        // factor 3.
        for (int fm = m - 1; fm >= 1; --fm) {
            w *= fm;
            if (fa > 1) {
                w /= fa;
                --fa;
            }
            if (fb > 1) {
                w /= fb;
                --fb;
            }
        }
        sum += c[k] * w;
    }
    return sum;
}

}  // namespace

int bezierColor(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, int steps, Uint32 color) {
    if (n < 3 || steps < 2) return -1;
    // Extra last entry: vertex 0 again.
    std::unique_ptr<double[]> x(new (std::nothrow) double[std::size_t(n) + 1]);
    if (!x) return -1;
    std::unique_ptr<double[]> y(new (std::nothrow) double[std::size_t(n) + 1]);
    if (!y) return -1;
    for (int i = 0; i < n; ++i) {
        x[i] = vx[i];
        y[i] = vy[i];
    }
    x[n] = vx[0];
    y[n] = vy[0];

    int result = 0;
    Sint16 x1 = Sint16(std::lrint(evaluate_bezier(x.get(), n + 1, 0.0)));
    Sint16 y1 = Sint16(std::lrint(evaluate_bezier(y.get(), n + 1, 0.0)));
    const double dt = 1.0 / steps;
    double t = 0.0;
    // Widened before multiplying, since n * steps can exceed an int.
    const long long segments = static_cast<long long>(n) * steps;
    // One pass more than the segment count makes up for rounding in the summed t. With n = 4 and
    // steps = 5, the 21st pass has t near 4.2, which evaluates to exactly the last vertex.
    for (long long i = 0; i <= segments; ++i) {
        t += dt;
        const Sint16 x2 = Sint16(int(evaluate_bezier(x.get(), n, t)));
        const Sint16 y2 = Sint16(int(evaluate_bezier(y.get(), n, t)));
        result |= lineColor(dst, x1, y1, x2, y2, color);
        x1 = x2;
        y1 = y2;
    }
    return result;
}

int bezierRGBA(SDL_Surface* dst, const Sint16* vx, const Sint16* vy, int n, int steps, Uint8 r, Uint8 g, Uint8 b,
               Uint8 a) {
    return bezierColor(dst, vx, vy, n, steps, pack(r, g, b, a));
}

// ------------------------------------------------------------ pies

int _pieColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint32 color, Uint8 filled) {
    if (clip_empty(dst)) return 0;
    if (rad < 0) return -1;
    // Radius 0 must leave here, whatever the angles, because the step below divides by rad.
    if (rad == 0) return single_pixel(dst, x, y, color);
    const Clip c = clip_of(dst);
    if (Sint16(x + rad) < c.left || Sint16(x - rad) > c.right || Sint16(y + rad) < c.top || Sint16(y - rad) > c.bottom)
        return 0;

    // The remainder keeps the dividend's sign: -90 stays -90.
    const int start_angle = start % 360, end_angle = end % 360;
    const double a0 = start_angle * 0.017453292519943295;
    double a1 = end_angle * 0.017453292519943295;
    // Makes the arc run forward through 0. An end of 360 has become 0 above, so 270 to 360 is
    // restored here to a quarter turn.
    if (start_angle > end_angle) a1 += 6.283185307179586;
    const double step = 3.0 / rad;  // about three pixels of arc

    int count = 2;
    // Counts the center, the first arc point and one point per step, with the same additions as
    // the filling loop so that the two agree. Radius 10 from 0 to 90 degrees has a step of 0.3 and
    // six passes, so count is 8.
    for (double a = a0; a < a1; a += step) ++count;
    std::unique_ptr<Sint16[]> block(new (std::nothrow) Sint16[2 * std::size_t(count)]);
    if (!block) return -1;
    Sint16* vx = block.get();
    Sint16* vy = block.get() + count;
    // Surface rows grow downward, so angles turn clockwise on screen: 180 to 270 is the upper left
    // quarter.
    auto on_arc = [&](int i, double a) {
        vx[i] = Sint16(x + int(rad * std::cos(a)));
        vy[i] = Sint16(y + int(rad * std::sin(a)));
    };
    vx[0] = x;
    vy[0] = y;
    on_arc(1, a0);
    if (count == 2) return lineColor(dst, vx[0], vy[0], vx[1], vy[1], color);

    int i = 2;
    for (double a = a0; a < a1 && i < count;) {
        // Cutting the last step to a1 puts the final point on the end angle itself, and makes the
        // loop condition false.
        a = std::min(a + step, a1);
        on_arc(i++, a);
    }
    count = i;
    if (filled) return filledPolygonColorMT(dst, vx, vy, count, color, nullptr, nullptr);
    int result = 0;
    for (int k = 1; k < count; ++k) result |= lineColor(dst, vx[k - 1], vy[k - 1], vx[k], vy[k], color);
    result |= lineColor(dst, vx[count - 1], vy[count - 1], vx[0], vy[0], color);
    return result;
}

int pieRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint8 r, Uint8 g, Uint8 b,
            Uint8 a) {
    return _pieColor(dst, x, y, rad, start, end, pack(r, g, b, a), 0);
}

int filledPieRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint8 r, Uint8 g, Uint8 b,
                  Uint8 a) {
    return _pieColor(dst, x, y, rad, start, end, pack(r, g, b, a), 1);
}

// ------------------------------------------------------------ rounded rectangles

namespace {

// The steps both rounded shapes share after their radius-0 case: 0 for an
// empty clip rectangle, the degenerate lines and points, then the corners
// ordered and the radius cut to fit.  Returns true with `result` set when
// the shape is already drawn.
struct Rounded {
    // Callers set the corners and rad; rounded_entry fills xl, xr, yt and yb, the columns and rows
    // of the corner centers, only when it returns false.
    Sint16 x1, y1, x2, y2, rad, xl, xr, yt, yb;
};

bool rounded_entry(SDL_Surface* dst, Rounded& s, Uint32 color, int& result) {
    result = 0;
    if (clip_empty(dst)) return true;
    // The single point must be tested first, since it also meets both line conditions below.
    if (s.x1 == s.x2 && s.y1 == s.y2) {
        result = single_pixel(dst, s.x1, s.y1, color);
        return true;
    }
    if (s.x1 == s.x2) {
        result = vlineColor(dst, s.x1, s.y1, s.y2, color);
        return true;
    }
    if (s.y1 == s.y2) {
        result = hlineColor(dst, s.x1, s.x2, s.y1, color);
        return true;
    }
    if (s.x1 > s.x2) std::swap(s.x1, s.x2);
    if (s.y1 > s.y2) std::swap(s.y1, s.y2);
    const int w = s.x2 - s.x1, h = s.y2 - s.y1;
    int rad = s.rad;
    // The second cut uses the radius left by the first, so both sides fit. For (0,0) to (20,6)
    // with radius 8, the width allows 8 but the height cuts it to 3, giving xl = 3, xr = 17 and yt
    // = yb = 3.
    if (w < 2 * rad) rad = w / 2;
    if (h < 2 * rad) rad = h / 2;
    s.rad = Sint16(rad);
    s.xl = Sint16(s.x1 + rad);
    s.xr = Sint16(s.x2 - rad);
    s.yt = Sint16(s.y1 + rad);
    s.yb = Sint16(s.y2 - rad);
    return false;
}

}  // namespace

int roundedRectangleColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad, Uint32 color) {
    if (!dst || rad < 0) return -1;
    if (rad == 0) return rectangleColor(dst, x1, y1, x2, y2, color);
    Rounded s{x1, y1, x2, y2, rad};
    // Left unset because rounded_entry writes it on every path, with 0 when the shape is still to
    // be drawn.
    int result;
    if (rounded_entry(dst, s, color, result)) return result;
    result |= arcColor(dst, s.xl, s.yt, s.rad, 180, 270, color);
    result |= arcColor(dst, s.xr, s.yt, s.rad, 270, 360, color);
    result |= arcColor(dst, s.xl, s.yb, s.rad, 90, 180, color);
    result |= arcColor(dst, s.xr, s.yb, s.rad, 0, 90, color);
    if (s.xl <= s.xr) {
        result |= hlineColor(dst, s.xl, s.xr, s.y1, color);
        result |= hlineColor(dst, s.xl, s.xr, s.y2, color);
    }
    if (s.yt <= s.yb) {
        result |= vlineColor(dst, s.x1, s.yt, s.yb, color);
        result |= vlineColor(dst, s.x2, s.yt, s.yb, color);
    }
    return result;
}

int roundedRectangleRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad, Uint8 r, Uint8 g,
                         Uint8 b, Uint8 a) {
    return roundedRectangleColor(dst, x1, y1, x2, y2, rad, pack(r, g, b, a));
}

int roundedBoxColor(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad, Uint32 color) {
    if (!dst || rad < 0) return -1;
    if (rad == 0) return boxColor(dst, x1, y1, x2, y2, color);
    Rounded s{x1, y1, x2, y2, rad};
    int result;
    if (rounded_entry(dst, s, color, result)) return result;
    result |= _pieColor(dst, s.xl, s.yt, s.rad, 180, 270, color, 1);
    result |= _pieColor(dst, s.xr, s.yt, s.rad, 270, 360, color, 1);
    result |= _pieColor(dst, s.xl, s.yb, s.rad, 90, 180, color, 1);
    result |= _pieColor(dst, s.xr, s.yb, s.rad, 0, 90, color, 1);
    // The filled corners already cover columns xl and xr, so the middle box starts one inside
    // them, which avoids blending a translucent color twice there. For (0,0) to (20,20) with
    // radius 5 it spans columns 6 to 14 at full height. When xl equals xr the range is empty and
    // the box is skipped.
    if (s.xr - 1 >= s.xl + 1) result |= boxColor(dst, Sint16(s.xl + 1), s.y1, Sint16(s.xr - 1), s.y2, color);
    // The side boxes fill between the corners, leaving out rows yt and yb for the same reason. In
    // that example they cover rows 6 to 14, in columns 0 to 5 and 15 to 20.
    if (s.yb - 1 >= s.yt + 1) {
        result |= boxColor(dst, s.x1, Sint16(s.yt + 1), s.xl, Sint16(s.yb - 1), color);
        result |= boxColor(dst, s.xr, Sint16(s.yt + 1), s.x2, Sint16(s.yb - 1), color);
    }
    return result;
}

int roundedBoxRGBA(SDL_Surface* dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad, Uint8 r, Uint8 g, Uint8 b,
                   Uint8 a) {
    return roundedBoxColor(dst, x1, y1, x2, y2, rad, pack(r, g, b, a));
}

}  // namespace gorble_sdl2::primitives
