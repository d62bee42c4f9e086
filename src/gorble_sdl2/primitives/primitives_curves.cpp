// Surface primitives: circle outlines, arcs, filled circles, ellipse
// outlines, filled ellipses and the anti-aliased ellipse.
#include "src/gorble_sdl2/primitives/primitives.h"

#include "src/gorble_sdl2/primitives/primitives_common.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace gorble_sdl2::primitives {

using namespace detail;

namespace {

// True when the shape's bounding box misses the clip rectangle, in 16-bit
// arithmetic.
bool outside_box(const SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry) {
    // Clip edges are inclusive, so a box that just touches one still counts as visible. The
    // callers test clip_empty first, because a clip rectangle of width 0 gives a right edge one
    // less than its left.
    const Clip c = clip_of(dst);
    return Sint16(x + rx) < c.left || Sint16(x - rx) > c.right || Sint16(y + ry) < c.top || Sint16(y - ry) > c.bottom;
}

// The midpoint circle walk; `visit(cx, cy)` for every step, cx from 0 up
// to the diagonal.  The terms are 16-bit as the walk has always kept them.
template <class Visit>
void midpoint_circle(Sint16 rad, Visit&& visit) {
    Sint16 cx = 0, cy = rad;
    // d is the circle equation at the midpoint between the two candidate pixels, less a constant
    // quarter; negative means the midpoint is inside, so cy stays. dE and dSE are the amounts d
    // grows by on a straight and a diagonal step. Radius 3 starts with d = -2 and visits (0,3),
    // (1,3), (2,2).
    Sint16 d = Sint16(1 - rad), dE = 3, dSE = Sint16(5 - 2 * rad);
    do {
        visit(cx, cy);
        if (d < 0) {
            d = Sint16(d + dE);
            dE = Sint16(dE + 2);
            dSE = Sint16(dSE + 2);
        } else {
            // dSE must be added before it is updated. It then grows by 4 rather than 2, since both
            // cx and cy have moved.
            d = Sint16(d + dSE);
            dE = Sint16(dE + 2);
            dSE = Sint16(dSE + 4);
            cy = Sint16(cy - 1);
        }
        cx = Sint16(cx + 1);
    } while (cx <= cy);
}

}  // namespace

// Walks one eighth of the outline and mirrors each step into the other octants. An empty clip
// rectangle is tested before the radius, so a negative radius then gives 0, not -1.
int circleColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint32 color) {
    if (clip_empty(dst)) return 0;
    if (rad < 0) return -1;
    // Radius 0 leaves before the Lock below, as single_pixel takes its own.
    if (rad == 0) return single_pixel(dst, x, y, color);
    if (outside_box(dst, x, y, rad, rad)) return 0;
    Lock lock(dst);
    if (lock.failed()) return -1;
    PixelWriter put(dst, color);
    midpoint_circle(rad, [&](int cx, int cy) {
        // At cx 0 the left and right mirrors are the same pixel; plotting both would blend a
        // translucent colour twice there.
        if (cx > 0) {
            put(x - cx, y + cy);
            put(x + cx, y + cy);
            put(x - cx, y - cy);
            put(x + cx, y - cy);
        } else {
            put(x, y - cy);
            put(x, y + cy);
        }
        // On the diagonal, where cx equals cy, swapping the two gives the points just plotted, so
        // this group is skipped. At cx 0 it shrinks to the leftmost and rightmost points.
        if (cx > 0 && cx != cy) {
            put(x - cy, y + cx);
            put(x + cy, y + cx);
            put(x - cy, y - cx);
            put(x + cy, y - cx);
        } else if (cx == 0) {
            put(x - cy, y);
            put(x + cy, y);
        }
    });
    return put.result();
}

int circleRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return circleColor(dst, x, y, rad, pack(r, g, b, a));
}

// Draws the arc from start to end in degrees, with 0 at the right and angles growing clockwise on
// screen because y points down. The walk is the one for a whole circle; a bit per octant in mask
// decides which mirrors are plotted, and the two octants holding the ends flip their bit on the
// way.
int arcColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint32 color) {
    if (clip_empty(dst)) return 0;
    if (rad < 0) return -1;
    if (rad == 0) return single_pixel(dst, x, y, color);
    if (outside_box(dst, x, y, rad, rad)) return 0;

    // The remainder keeps the sign of the angle, so negatives are lifted afterwards: -450 becomes
    // -90, then 270. An end of 360 becomes 0.
    auto reduce = [](int angle) {
        angle %= 360;
        while (angle < 0) angle += 360;
        return angle % 360;
    };
    const int start_angle = reduce(start), end_angle = reduce(end);
    const int octS = start_angle / 45, octE = end_angle / 45;
    // The cx at which the walk reaches the angle within its octant.
    auto stop_value = [&](int angle, int octant) {
        const double radians = double(angle) * 3.141592653589793 / 180.0;
        double f;
        // cx is the smaller offset from the centre: vertical in octants 0, 3, 4 and 7, hence the
        // sine, and horizontal in the rest, hence the cosine. The sign is chosen so that the
        // result is not negative. At radius 100, 100 degrees lies in octant 2 and gives 17.
        switch (octant) {
            case 0:
            case 3: f = std::sin(radians); break;
            case 1:
            case 6: f = std::cos(radians); break;
            case 2:
            case 5: f = -std::cos(radians); break;
            default: f = -std::sin(radians); break;
        }
        return int(double(rad) * f);
    };
    int mask = 0, stopS = 0, stopE = 0;
    int oct = octS - 1;
    // Sets the bits as they must stand at cx 0, going from the start octant to the end octant and
    // wrapping from 7 to 0. In even octants cx grows with the angle, in odd ones it shrinks, so
    // the starting state of an end octant depends on its parity. From 20 to 100 degrees, bit 0
    // starts off and bits 1 and 2 on, a mask of 6.
    do {
        oct = (oct + 1) % 8;
        if (oct == octS) {
            stopS = stop_value(start_angle, octS);
            if (octS % 2) mask |= 1 << octS;
            else mask &= ~(1 << octS);
        }
        if (oct == octE) {
            stopE = stop_value(end_angle, octE);
            if (octS == octE) {
                // Round the whole circle and back into its own octant.
                if (start_angle > end_angle) mask = 0xFF;
                else mask &= ~(1 << octE);
            } else if (octE % 2) {
                mask &= ~(1 << octE);
            } else {
                mask |= 1 << octE;
            }
        } else if (oct != octS) {
            mask |= 1 << oct;
        }
    } while (oct != octE);

    Lock lock(dst);
    if (lock.failed()) return -1;
    PixelWriter put(dst, color);
    auto on = [&](int octant) { return (mask >> octant) & 1; };
    midpoint_circle(rad, [&](int cx, int cy) {
        if (cx > 0) {
            // Octants 0, 3, 4 and 7 give up the diagonal pixel to their neighbours, so it is
            // plotted once.
            if (cx != cy) {
                if (on(0)) put(x + cy, y + cx);
                if (on(3)) put(x - cy, y + cx);
                if (on(4)) put(x - cy, y - cx);
                if (on(7)) put(x + cy, y - cx);
            }
            if (on(1)) put(x + cx, y + cy);
            if (on(2)) put(x - cx, y + cy);
            if (on(5)) put(x - cx, y - cy);
            if (on(6)) put(x + cx, y - cy);
        } else {
            // Each axis point belongs to two octants and is plotted once if either is on.
            if (on(1) || on(2)) put(x, y + cy);
            if (on(5) || on(6)) put(x, y - cy);
            if (on(3) || on(4)) put(x - cy, y);
            if (on(0) || on(7)) put(x + cy, y);
        }
        // Flipped after plotting, so the change takes effect from the next cx. When both ends fall
        // on the same cx of one octant, the flips cancel.
        if (cx == stopS) mask ^= 1 << octS;
        if (cx == stopE) mask ^= 1 << octE;
    });
    return put.result();
}

int arcRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end, Uint8 r, Uint8 g, Uint8 b,
            Uint8 a) {
    return arcColor(dst, x, y, rad, start, end, pack(r, g, b, a));
}

// Fills with horizontal runs through hlineColor, ORing their results, and takes no Lock of its own
// around them.
int filledCircleColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint32 color) {
    if (clip_empty(dst)) return 0;
    if (rad < 0) return -1;
    if (rad == 0) return single_pixel(dst, x, y, color);
    if (outside_box(dst, x, y, rad, rad)) return 0;
    int result = 0;
    int previous_cy = -1;
    auto row = [&](int x1, int x2, int row_y) {
        result |= hlineColor(dst, Sint16(x1), Sint16(x2), Sint16(row_y), color);
    };
    // Each row once, so a translucent disc blends every pixel once.
    midpoint_circle(rad, [&](int cx, int cy) {
        // cy can stay the same for several steps, and its rows are drawn at the first of them.
        // Radius 3 gives row offsets 3, 0, 1 and 2 with half widths 0, 3, 3 and 2.
        if (cy != previous_cy) {
            if (cy > 0) {
                row(x - cx, x + cx, y + cy);
                row(x - cx, x + cx, y - cy);
            } else {
                row(x - cx, x + cx, y);
            }
            previous_cy = cy;
        }
        // On the diagonal these rows would repeat the pair at cy.
        if (cx != cy) {
            if (cx > 0) {
                row(x - cy, x + cy, y - cx);
                row(x - cy, x + cy, y + cx);
            } else {
                row(x - cy, x + cy, y);
            }
        }
    });
    return result;
}

int filledCircleRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return filledCircleColor(dst, x, y, rad, pack(r, g, b, a));
}

// ------------------------------------------------------------ ellipses

namespace {

// The ellipse walk in units of 1/64 pixel: `step(P, Q)` with the rounded
// position along each axis, until the diagonal is passed.
template <class Step>
void ellipse_walk(int major, Step&& step) {
    // Each step turns the point by about 1/major of a radian, roughly one pixel along the arc. fy
    // is updated from the new fx, which keeps the radius from drifting. major must be at least 1,
    // since it is a divisor; radius 3 visits (0,3), (1,3), (2,2).
    int fx = 0, fy = major * 64;
    int P, Q;
    do {
        P = (fx + 32) >> 6;
        Q = (fy + 32) >> 6;
        step(P, Q);
        fx += fy / major;
        fy -= fx / major;
    } while (Q > P);
}

// The degenerate ellipses and the rejections every ellipse primitive makes
// first; returns true with `result` set when nothing is left to draw.
bool ellipse_entry(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color, int& result) {
    result = 0;
    if (clip_empty(dst)) return true;
    if (rx < 0 || ry < 0) {
        result = -1;
        return true;
    }
    // Flat shapes become lines before the walk could divide by a zero radius, and before the
    // callers take their Lock. With both radii 0 this gives a vertical line of one pixel.
    if (rx == 0) {
        result = vlineColor(dst, x, Sint16(y - ry), Sint16(y + ry), color);
        return true;
    }
    if (ry == 0) {
        result = hlineColor(dst, Sint16(x - rx), Sint16(x + rx), y, color);
        return true;
    }
    return outside_box(dst, x, y, rx, ry);
}

}  // namespace

int ellipseColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color) {
    int result;
    if (ellipse_entry(dst, x, y, rx, ry, color, result)) return result;
    Lock lock(dst);
    if (lock.failed()) return -1;
    PixelWriter put(dst, color);
    // Four points mirrored about the centre, or the two on the axis.
    auto four = [&](int dx, int dy) {
        if (dy == 0) {
            put(x - dx, y);
            put(x + dx, y);
        } else {
            put(x + dx, y + dy);
            put(x - dx, y + dy);
            put(x + dx, y - dy);
            put(x - dx, y - dy);
        }
    };
    // No step can produce 65535, as radii stop at 32767, so the first step is drawn.
    int lastP = 65535, lastQ = 65535;
    if (rx > ry) {
        ellipse_walk(rx, [&](int P, int Q) {
            // The walk follows the longer radius and the other coordinate is scaled down from it,
            // so neighbouring steps leave no gaps. The products fit in 32 bits.
            const int P2 = P * ry / rx, Q2 = Q * ry / rx;
            // Several columns share a row in a flat ellipse, so a repeated row may still need new
            // points. A step is dropped when Q2 equals P2 and that row was already the last one
            // recorded.
            if ((lastQ != Q2 && lastP != Q2) || (lastP != P2 && lastQ != P2) || Q2 != P2) {
                four(P, Q2);
                lastQ = Q2;
                four(Q, P2);
                lastP = P2;
            }
        });
    } else {
        ellipse_walk(ry, [&](int P, int Q) {
            const int P2 = P * rx / ry, Q2 = Q * rx / ry;
            if ((lastQ != Q && lastP != Q) || (lastP != P && lastQ != P && Q != P)) {
                four(P2, Q);
                lastQ = Q;
                four(Q2, P);
                lastP = P;
            }
        });
    }
    return put.result();
}

int ellipseRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return ellipseColor(dst, x, y, rx, ry, pack(r, g, b, a));
}

int filledEllipseColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color) {
    int result;
    if (ellipse_entry(dst, x, y, rx, ry, color, result)) return result;
    // Rows y + dy and y - dy (only y when dy is 0) from x - half to x + half.
    auto rows = [&](int dy, int half) {
        const Sint16 x1 = Sint16(x - half), x2 = Sint16(x + half);
        if (dy == 0) {
            result |= hlineColor(dst, x1, x2, y, color);
        } else {
            result |= hlineColor(dst, x1, x2, Sint16(y + dy), color);
            result |= hlineColor(dst, x1, x2, Sint16(y - dy), color);
        }
    };
    int lastP = 65535, lastQ = 65535;
    if (rx > ry) {
        ellipse_walk(rx, [&](int P, int Q) {
            const int P2 = P * ry / rx, Q2 = Q * ry / rx;
            // A row is filled when it first appears, and the last rows from both ends of the walk
            // are checked so that it is not blended again. Radii 6 and 3 give row offsets 3, 0, 1
            // and 2 with half widths 0, 6, 6 and 3.
            if (lastQ != Q2 && lastP != Q2) {
                rows(Q2, P);
                lastQ = Q2;
            }
            if (lastP != P2 && lastQ != P2 && Q2 != P2) {
                rows(P2, Q);
                lastP = P2;
            }
        });
    } else {
        ellipse_walk(ry, [&](int P, int Q) {
            const int P2 = P * rx / ry, Q2 = Q * rx / ry;
            // Here the walk coordinates are the rows themselves and the half widths are the scaled
            // values.
            if (lastQ != Q && lastP != Q) {
                rows(Q, P2);
                lastQ = Q;
            }
            if (lastP != P && lastQ != P && Q != P) {
                rows(P, Q2);
                lastP = P;
            }
        });
    }
    return result;
}

int filledEllipseRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return filledEllipseColor(dst, x, y, rx, ry, pack(r, g, b, a));
}

// Follows the upper left quarter from the top in two runs, first one column at a time, then one
// row at a time, mirroring into the other quarters. At each step the alpha is split between the
// pixel nearest the edge and its neighbour across it.
int aaellipseColor(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color) {
    int result;
    if (ellipse_entry(dst, x, y, rx, ry, color, result)) return result;
    Lock lock(dst);
    if (lock.failed()) return -1;
    const int a = Uint8(color);
    auto blend = [&](int px, int py, int weight) {
        // The weight goes into the mapped pixel as well as the blend, so the colour is mapped anew
        // for each call.
        result |= _putPixelAlpha(dst, Sint16(px), Sint16(py), map(dst, color, Uint8(weight)), Uint8(weight));
    };
    // 64-bit terms: the squared radii times a radius pass 32 bits.
    const std::int64_t A = std::int64_t(rx) * rx, B = std::int64_t(ry) * ry;
    const double L = std::sqrt(double(A + B));
    const Sint16 over = Sint16(std::lrint(L * 0.01) + 1);
    // The slope of the edge reaches 45 degrees at A / L columns and B / L rows from the centre;
    // each run goes a little beyond its share. For radii of 10, L is about 14.14, over is 1 and
    // both counts are 8.
    const int c1 = int(std::lrint(double(A) / L)) + over, c2 = int(std::lrint(double(B) / L)) + over;
    auto weight_of = [](std::int64_t num, std::int64_t den) {
        float f = den == 0 ? 1.0f : float(std::llabs(num)) / float(std::llabs(den));
        if (f > 1.0f) f = 1.0f;
        return int(f * 255.0f);
    };

    // With X and Y as offsets from the centre, e is A*B - B*X*X - A*Y*Y: positive inside, zero on
    // the edge. ex is 2*B*X and ey is 2*A*Y. All three must move together with px and py.
    std::int64_t ex = 0, ey = -2 * A * ry, e = 0;
    int px = x, py = y - ry;
    const int x2 = 2 * x, y2 = 2 * y;
    blend(px, py, a);
    blend(x2 - px, py, a);
    blend(px, y2 - py, a);
    blend(x2 - px, y2 - py, a);

    for (int i = 0; i < c1; ++i) {
        int qy;
        --px;
        // Uses ex from before the step; ex is advanced further down.
        e += ex - B;
        // Inside or on the edge, so the neighbour is the pixel above. Otherwise e - ey - A is the
        // value one row down: if that is inside, the edge runs between the two and the sign of the
        // sum picks the nearer; if not, py moves down.
        if (e >= 0) {
            qy = py - 1;
        } else if (e - ey - A > 0) {
            if (2 * e - ey - A >= 0) {
                qy = py + 1;
            } else {
                qy = py;
                ++py;
                e -= ey + A;
                ey += 2 * A;
            }
        } else {
            ++py;
            qy = py + 1;
            e -= ey + A;
            ey += 2 * A;
        }
        ex -= 2 * B;
        // Dividing e by the gradient estimates the distance to the edge in pixels. At a quarter
        // pixel and full alpha, w is 63, strong 191 and weak 62.
        const int w = weight_of(e, ey);
        const int strong = ((255 - w) * a) >> 8, weak = (w * a) >> 8;
        blend(px, py, strong);
        blend(x2 - px, py, strong);
        blend(px, qy, weak);
        blend(x2 - px, qy, weak);
        blend(px, y2 - py, strong);
        blend(x2 - px, y2 - py, strong);
        blend(px, y2 - qy, weak);
        blend(x2 - px, y2 - qy, weak);
    }

    for (int i = 0; i < c2; ++i) {
        int qx;
        // The second run carries on from the state the first one left, now stepping rows and
        // choosing columns. The tests are reversed: outside or on the edge, the neighbour is px +
        // 1, towards the centre.
        ++py;
        e -= ey + A;
        if (e <= 0) {
            qx = px + 1;
        } else if (e + ex - B < 0) {
            if (2 * e + ex - B <= 0) {
                qx = px - 1;
            } else {
                qx = px;
                --px;
                e += ex - B;
                ex -= 2 * B;
            }
        } else {
            --px;
            qx = px - 1;
            e += ex - B;
            ex -= 2 * B;
        }
        // Advanced after e has used the old value; the weight below divides by ex, because the
        // distance is now measured across columns.
        ey += 2 * A;
        const int w = weight_of(e, ex);
        const int strong = ((255 - w) * a) >> 8, weak = (w * a) >> 8;
        blend(px, py, strong);
        blend(x2 - px, py, strong);
        blend(px, y2 - py, strong);
        blend(x2 - px, y2 - py, strong);
        blend(qx, py, weak);
        blend(x2 - qx, py, weak);
        blend(qx, y2 - py, weak);
        blend(x2 - qx, y2 - py, weak);
    }
    return result;
}

int aaellipseRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return aaellipseColor(dst, x, y, rx, ry, pack(r, g, b, a));
}

int aacircleRGBA(SDL_Surface* dst, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return aaellipseColor(dst, x, y, rad, rad, pack(r, g, b, a));
}

}  // namespace gorble_sdl2::primitives
