// Screen geometry as the platform's views describe it: points in doubles,
// a rectangle as an origin and a size.
#pragma once

typedef double CGFloat;

struct CGPoint {
    CGFloat x, y;
};

struct CGSize {
    CGFloat width, height;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{{x, y}, {width, height}};
}

inline bool CGRectEqualToRect(CGRect a, CGRect b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
        a.size.height == b.size.height;
}

inline const CGRect CGRectZero = {{0, 0}, {0, 0}};
