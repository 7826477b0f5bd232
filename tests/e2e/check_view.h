// kivo-verify's check as a person sees it: where its crosses are, worked out
// here from the monitor's rectangle, and whether a cross shows in a picture.
#pragma once

#include <vector>

#include "harness.h"
#include "kivo_fixture.h"

namespace e2e {

inline constexpr int kArm = 20;      // a cross reaches 20 px from its point
inline constexpr int kDotReach = 4;  // a dot of 7 px, and one pixel of slack

// The check's points on the monitor `m`, in the order they are shown: for 5
// the quarter points clockwise from the top-left, then the centre; for 9 the
// grid at the sixths, rows from the top.
std::vector<Point> check_points(int count, const Geometry& m);

bool near(const Point& q, const Point& p, int reach);
bool near_any(const Point& q, const std::vector<Point>& points, int reach);

// The cross at p has both its 41-pixel lines, and nothing beyond their ends;
// dots of touches may cover parts of them.
bool cross_at(const Image& image, const Point& p, const std::vector<Point>& touches);

}  // namespace e2e
